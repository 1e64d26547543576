#!/usr/bin/env python3
"""Quorvane.exe started under Wine, which has no WebView2 runtime: the fatal start-up message on
standard error, saying what to install, a failure status, and no process (so no window) left
behind.

  check_fatal_start.py WINE Quorvane.exe
"""
import subprocess
import sys
import tempfile
import time

PREFIX = "error while running Quorvane desktop application: "
REASON = "the Microsoft Edge WebView2 Runtime is not installed: install the Evergreen WebView2 Runtime"


def quorvane_processes():
    listing = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    return [line for line in listing.splitlines() if "Quorvane.exe" in line and "check_fatal_start" not in line]


def main():
    wine, exe = sys.argv[1], sys.argv[2]
    # Standard error goes to a file and only the program's own end is waited for: a Wine service
    # the start brings up may inherit the handle and keep a pipe open long after the program ended.
    with tempfile.TemporaryFile(mode="w+") as stderr:
        returncode = subprocess.run([wine, exe], stdout=subprocess.DEVNULL, stderr=stderr, timeout=240).returncode
        stderr.seek(0)
        error_text = stderr.read()
    failures = []
    if returncode == 0:
        failures.append("exit status 0")
    lines = error_text.splitlines()
    if len(lines) != 1 or not lines[0].startswith(PREFIX + REASON):
        failures.append("standard error is not the one fatal line: %r" % error_text)
    deadline = time.monotonic() + 10
    while quorvane_processes() and time.monotonic() < deadline:
        time.sleep(0.2)
    if quorvane_processes():
        failures.append("still running: %s" % quorvane_processes())
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("exit status %d, standard error: %s" % (returncode, lines[0]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
