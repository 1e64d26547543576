#!/usr/bin/env python3
"""Quorvane.exe started under Wine, which has no WebView2 runtime: the fatal start-up message on
standard error, saying what to install, a failure status, and no process (so no window) left
behind.

  check_fatal_start.py WINE Quorvane.exe
"""
import subprocess
import sys
import time

PREFIX = "error while running Quorvane desktop application: "
REASON = "the Microsoft Edge WebView2 Runtime is not installed: install the Evergreen WebView2 Runtime"


def quorvane_processes():
    listing = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    return [line for line in listing.splitlines() if "Quorvane.exe" in line and "check_fatal_start" not in line]


def main():
    wine, exe = sys.argv[1], sys.argv[2]
    run = subprocess.run([wine, exe], capture_output=True, text=True, timeout=240)
    failures = []
    if run.returncode == 0:
        failures.append("exit status 0")
    lines = run.stderr.splitlines()
    if len(lines) != 1 or not lines[0].startswith(PREFIX + REASON):
        failures.append("standard error is not the one fatal line: %r" % run.stderr)
    deadline = time.monotonic() + 10
    while quorvane_processes() and time.monotonic() < deadline:
        time.sleep(0.2)
    if quorvane_processes():
        failures.append("still running: %s" % quorvane_processes())
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("exit status %d, standard error: %s" % (run.returncode, lines[0]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
