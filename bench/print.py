#!/usr/bin/env python3
"""Silent printing speed and memory, the shell side by side with two floors in one run.

Shell: print_html call-to-answer time minus the 600 ms settle pause (p50 of 20 sequential
calls), the total time of 20 concurrent calls, the memory (PSS of the shell and its web
processes) idle, at the peak of the 20 at once and 5 s afterwards, and the time from a call to
its PDF file on the cups-pdf queue.

Floors (bench/bare_print.cpp, no shell): "fair" is what a print window has to do, done as
cheaply as WebKit allows (a hidden view related to a loaded one loads the HTML and prints when
loaded); "loaded" prints an already loaded page (one print at a time on its view).

Needs root: it starts a CUPS daemon of its own (beside any CUPS of the machine) with a PDF queue
as its default printer, which writes into the benchmark's temporary folder, never into a home
folder; both go when it ends.

    cmake --preset profile && cmake --build --preset profile
    python3 bench/print.py --build build/profile
"""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import bench_env

ROOT = bench_env.ROOT
QUEUE = "QuorvaneBench"
SETTLE_MS = 600
MEASURED = ("Quorvane", "WebKitWebProces", "WebKitNetworkP")  # /proc/*/comm is cut at 15 bytes


def session_pss_kb(session, by_name=None):
    """PSS of the shell and its web processes (the session's members of those names)."""
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.getsid(int(entry)) != session:
                continue
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
            if name not in MEASURED:
                continue
            with open(f"/proc/{entry}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        if by_name is not None:
                            by_name[name] = by_name.get(name, 0) + int(line.split()[1])
        except (OSError, ProcessLookupError):
            continue
    return total


class Sampler(threading.Thread):
    """PSS every 100 ms, and the time each beacon of the scenario reached the site."""

    def __init__(self, session, request_log):
        super().__init__(daemon=True)
        self.session, self.log = session, request_log
        self.samples, self.events, self.by_name = [], {}, []
        self.stop = False

    def run(self):
        while not self.stop:
            now = time.time()
            by_name = {}
            self.samples.append((now, session_pss_kb(self.session, by_name)))
            self.by_name.append((now, by_name))
            self.read_events(now)
            time.sleep(0.1)
        # A beacon that came just before the report (seen first by the main thread) counts too.
        self.read_events(self.samples[-1][0] if self.samples else time.time())

    def read_events(self, now):
        if self.log.exists():
            for line in self.log.read_text().splitlines():
                if "/beacon?event=" in line:
                    self.events.setdefault(line.split("event=", 1)[1].split()[0], now)

    def pss_between(self, start, end):
        return [pss for t, pss in self.samples if start <= t <= end]


def new_pdfs(pdf_dir, before):
    return (set(pdf_dir.glob("*.pdf")) if pdf_dir.exists() else set()) - before


def call_to_pdf_ms(pdf_dir, before, call_epoch_ms):
    """From the stamped print call (the first print of its run) to the last write of its PDF."""
    fresh = new_pdfs(pdf_dir, before)
    if not fresh:
        return float("nan")
    return min(p.stat().st_mtime for p in fresh) * 1000 - call_epoch_ms


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=str(ROOT / "build/profile"))
    args = ap.parse_args()
    build = pathlib.Path(args.build).resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-print-bench-"))
    before = set()
    procs = []
    try:
        cupsd, pdf_dir = bench_env.start_private_cups(work)
        procs.append(cupsd)
        subprocess.run(["lpadmin", "-p", QUEUE, "-v", f"quorvane-test-pdf:{pdf_dir}", "-E", "-m",
                        "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd", "-o", "pdftops-renderer-default=pdftocairo"],
                       check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["lpadmin", "-d", QUEUE], check=True)
        procs.append(bench_env.start_display(":56"))
        log = work / "requests.log"
        procs.append(bench_env.start_site(build, scenario="bench-print", request_log=log))
        env = bench_env.program_env(":56", work)
        shell = subprocess.Popen(bench_env.in_session_bus([build / "src/Quorvane"]), env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        sampler = Sampler(shell.pid, log)
        sampler.start()
        report, deadline = None, time.time() + 300
        while report is None and time.time() < deadline:
            time.sleep(0.5)
            for line in log.read_text().splitlines() if log.exists() else []:
                if "/report?name=bench-print&value=" in line:
                    report = json.loads(urllib.parse.unquote(line.split("&value=", 1)[1].split()[0]))
        if report is None:
            bench_env.stop_group(shell.pid)
            sys.exit("the shell did not finish the benchmark")
        shell_pdf_ms = call_to_pdf_ms(pdf_dir, before, report["pdfCall"])
        sampler.stop = True
        sampler.join()
        bench_env.stop_group(shell.pid)
        ev = sampler.events
        idle = statistics.mean(sampler.pss_between(ev["idle-end"] - 2, ev["idle-end"]))
        first = statistics.mean(sampler.pss_between(ev["first-print-end"] - 1, ev["first-print-end"]))
        peak = max(sampler.pss_between(ev["concurrent-start"], ev["concurrent-end"] + 0.5))
        after = statistics.mean(sampler.pss_between(ev["after-end"] - 1, ev["after-end"]))
        later = statistics.mean(sampler.pss_between(ev["later-end"] - 1, ev["later-end"]))

        while subprocess.run(["lpstat", "-o"], capture_output=True, text=True).stdout.strip():
            time.sleep(0.2)  # the shell's jobs are all written
        before = set(pdf_dir.glob("*.pdf")) if pdf_dir.exists() else set()
        bare_out = subprocess.run(bench_env.in_session_bus([build / "bench/quorvane-bare-print"]), env=env,
                                  capture_output=True, text=True, timeout=300).stdout
        keys = ("loaded_sequential_ms", "loaded_queued_ms", "fair_sequential_ms", "fair_concurrent_ms",
                "pdf_call_epoch_ms")
        lines = {line.split()[0]: [float(v) for v in line.split()[1:]]
                 for line in bare_out.splitlines() if line.split() and line.split()[0] in keys}
        if len(lines) != len(keys):
            sys.exit("the floor program did not finish:\n" + bare_out)
        floor_pdf_ms = call_to_pdf_ms(pdf_dir, before, lines["pdf_call_epoch_ms"][0])

        shell_p50 = statistics.median(report["sequential"]) - SETTLE_MS
        fair_p50 = statistics.median(lines["fair_sequential_ms"])
        loaded_p50 = statistics.median(lines["loaded_sequential_ms"])
        fair_20, loaded_20 = lines["fair_concurrent_ms"][0], lines["loaded_queued_ms"][0]
        print(f"{'path':<40} {'p50 (ms)':>9} {'20 at once (ms)':>16} {'call→PDF (ms)':>14}")
        print(f"{'print_html (answer - 600 ms settle)':<40} {shell_p50:>9.0f} {report['concurrent']:>16.0f} "
              f"{shell_pdf_ms:>14.0f}")
        print(f"{'fair floor (related view, load, print)':<40} {fair_p50:>9.0f} {fair_20:>16.0f} {'':>14}")
        print(f"{'loaded-page floor (one view, queued)':<40} {loaded_p50:>9.0f} {loaded_20:>16.0f} "
              f"{floor_pdf_ms:>14.0f}")
        print(f"ratio shell/fair floor: p50 {shell_p50 / fair_p50:.2f} (goal <= 1.3), "
              f"20 at once {report['concurrent'] / fair_20:.2f} (goal <= 1.5)")
        print(f"memory PSS: idle {idle / 1024:.0f} MiB, peak of 20 at once {peak / 1024:.0f} MiB "
              f"({peak / idle:.2f}x, goal <= 1.3), 5 s after {after / 1024:.0f} MiB ({after / idle:.2f}x, goal <= 1.1), "
              f"15 s after {later / 1024:.0f} MiB ({later / idle:.2f}x); after the first print {first / 1024:.0f} MiB")
        print("call→PDF includes the 600 ms settle for the shell; the floor prints a loaded page")
        for label, at in (("idle", ev["idle-end"]), ("after the first print", ev["first-print-end"]),
                          ("5 s after", ev["after-end"])):
            nearest = min(sampler.by_name, key=lambda s: abs(s[0] - at))[1]
            print(f"  {label}: " + ", ".join(f"{n} {v / 1024:.0f} MiB" for n, v in sorted(nearest.items())))
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
