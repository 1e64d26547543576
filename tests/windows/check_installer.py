#!/usr/bin/env python3
"""The Windows installer under Wine (in the prefix WINEPREFIX names): a silent install puts the
executable under Program Files for all users with a Start-menu entry and an uninstall entry; a
passive update replaces it in place; the silent uninstaller removes all of it again.

  check_installer.py WINE Quorvane-setup.exe PAYLOAD.exe APP_ID
"""
import filecmp
import os
import subprocess
import sys
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def main():
    wine, installer, payload, app_id = sys.argv[1:5]
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    program_dir = os.path.join(drive_c, "Program Files", "Quorvane")
    exe = os.path.join(program_dir, "Quorvane.exe")
    shortcut = os.path.join(drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Quorvane.lnk")
    key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + app_id

    def running(name):
        listing = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
        return any(name in line and "check_installer" not in line for line in listing.splitlines())

    def wine_run(*args, wait_for_program=True):
        # An installer that asks for administrator rights may go on in a process of its own
        # after the one started here has returned: wait for it too.
        started = time.monotonic()
        status = subprocess.run([wine, *args], capture_output=True, text=True, timeout=240).returncode
        if not wait_for_program:
            return status
        name = os.path.basename(args[0].replace("\\", "/"))
        deadline = time.monotonic() + 120
        while running(name) and time.monotonic() < deadline:
            time.sleep(0.2)
        print("%s: %.1f s" % (" ".join(args), time.monotonic() - started))
        return status

    def registered():
        return wine_run("reg", "query", key, wait_for_program=False) == 0

    check(wine_run(installer, "/S") == 0, "the silent install failed")
    check(os.path.isfile(exe) and filecmp.cmp(exe, payload, shallow=False),
          "Quorvane.exe is not under Program Files\\Quorvane")
    check(os.path.isfile(os.path.join(program_dir, "uninstall.exe")), "no uninstaller")
    check(os.path.isfile(shortcut), "no Start-menu entry for all users")
    check(registered(), "no uninstall entry")

    # As the updater starts it: passive, an update of the installed copy.
    os.remove(exe)
    check(wine_run(installer, "/P", "/UPDATE") == 0, "the passive update failed")
    check(os.path.isfile(exe), "the passive update did not put Quorvane.exe back")

    check(wine_run(os.path.join(program_dir, "uninstall.exe"), "/S", "_?=C:\\Program Files\\Quorvane") == 0,
          "the silent uninstall failed")
    check(not os.path.exists(exe) and not os.path.exists(shortcut), "the uninstaller left files behind")
    check(not registered(), "the uninstaller left its entry behind")
    if os.path.isdir(program_dir):
        for name in os.listdir(program_dir):
            os.remove(os.path.join(program_dir, name))
        os.rmdir(program_dir)

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("installed to Program Files\\Quorvane with a Start-menu entry; updated passively; uninstalled")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
