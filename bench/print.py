#!/usr/bin/env python3
"""Silent printing speed: print_html call-to-answer time minus the 600 ms settle pause (p50 of
20 sequential calls) and the total time of 20 concurrent calls, side by side with a bare WebKit
print of an already loaded page to the same queue (the floor: print call to "finished").

Needs root (it starts its own CUPS daemon with a cups-pdf queue as default, and removes both
afterwards) and no other CUPS daemon running.

    cmake --preset profile && cmake --build --preset profile
    python3 bench/print.py --build build/profile
"""
import argparse
import json
import os
import pathlib
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

import bench_env

ROOT = bench_env.ROOT
QUEUE = "QuorvaneBench"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=str(ROOT / "build/profile"))
    args = ap.parse_args()
    build = pathlib.Path(args.build).resolve()
    if os.path.exists("/run/cups/cups.sock"):
        sys.exit("a CUPS daemon is already running; stop it first")
    work = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-print-bench-"))
    pdf_dir = pathlib.Path(pwd.getpwuid(os.getuid()).pw_dir) / "PDF"
    before = set(pdf_dir.glob("*.pdf")) if pdf_dir.exists() else set()
    procs = []
    try:
        procs.append(subprocess.Popen(["/usr/sbin/cupsd", "-f"], stderr=subprocess.DEVNULL))
        while not os.path.exists("/run/cups/cups.sock"):
            time.sleep(0.05)
        subprocess.run(["lpadmin", "-p", QUEUE, "-v", "cups-pdf:/", "-E", "-m", "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd",
                        "-o", "pdftops-renderer-default=pdftocairo"], check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["lpadmin", "-d", QUEUE], check=True)
        procs.append(bench_env.start_display(":56"))
        log = work / "requests.log"
        procs.append(bench_env.start_site(build, scenario="bench-print", request_log=log))
        env = bench_env.program_env(":56", work)
        shell = subprocess.Popen(bench_env.in_session_bus([build / "src/Quorvane"]), env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        report, deadline = None, time.time() + 300
        while report is None and time.time() < deadline:
            time.sleep(0.5)
            for line in log.read_text().splitlines() if log.exists() else []:
                if "/report?name=bench-print&value=" in line:
                    report = json.loads(urllib.parse.unquote(line.split("&value=", 1)[1]))
        os.killpg(shell.pid, 9)
        if report is None:
            sys.exit("the shell did not finish the benchmark")
        bare_out = subprocess.run(bench_env.in_session_bus([build / "bench/quorvane-bare-print"]), env=env,
                                  capture_output=True, text=True, timeout=300).stdout
        bare_seq = [float(x) for x in bare_out.split("sequential_ms")[1].split("\n")[0].split()]
        bare_conc = float(bare_out.split("concurrent_ms")[1].split()[0])
        shell_p50 = statistics.median(report["sequential"]) - 600
        bare_p50 = statistics.median(bare_seq)
        print(f"{'path':<34} {'p50 (ms)':>10} {'20 at once (ms)':>16}")
        print(f"{'print_html (answer - 600 ms)':<34} {shell_p50:>10.0f} {report['concurrent']:>16.0f}")
        print(f"{'bare WebKit print (to finished)':<34} {bare_p50:>10.0f} {bare_conc:>16.0f}")
        print(f"ratio shell/bare: p50 {shell_p50 / bare_p50:.2f}, 20 at once {report['concurrent'] / bare_conc:.2f}")
    finally:
        if procs:
            subprocess.run(["lpadmin", "-x", QUEUE], stderr=subprocess.DEVNULL)
        for p in reversed(procs):
            p.terminate()
            p.wait()
        for pdf in (set(pdf_dir.glob("*.pdf")) if pdf_dir.exists() else set()) - before:
            pdf.unlink()
        try:
            os.unlink("/run/cups/cups.sock")
        except OSError:
            pass
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
