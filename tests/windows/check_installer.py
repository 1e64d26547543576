#!/usr/bin/env python3
"""The Windows installer under Wine, in a prefix of its own: on a machine without the
WebView2 Runtime it installs nothing and ends with status 3; with one, a silent install puts the
executable under Program Files for all users with a Start-menu entry and an uninstall entry, and
starts nothing at sign-in unless /AUTOSTART asks for it (an all-users Run value, which a later
update keeps, as it keeps the administrator's removal of it); a passive update replaces it in
place, but an update older than the installed version installs nothing and ends with status 4,
one the administrator's HoldUpdates policy holds back ends with status 5, and one that cannot
write its files puts the previous Quorvane.exe back and ends with status 6; the silent
uninstaller removes all of it again, the Run value too.

It runs in a Wine prefix of its own: what it installs and registers (Program Files, the registry,
a runtime for the user) must not be seen by the tests that run beside it in the run's prefix, and
the installer processes it waits for are its prefix's only.

  check_installer.py WINE Quorvane-setup.exe PAYLOAD.exe APP_ID WAIT_FOR_DESKTOP.exe
"""
import filecmp
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing of the run is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from private_prefix import PrivatePrefix  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def main():
    wine, desktop_probe = sys.argv[1], sys.argv[5]
    # The passive update shows its progress: the prefix needs a desktop.
    with PrivatePrefix(wine, desktop_probe) as prefix:
        return check_in(prefix, *sys.argv[1:5])


def check_in(prefix, wine, installer, payload, app_id):
    # No runtime (the tests' own variable that names one is not passed on).
    env = dict(prefix.env)
    env.pop("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", None)
    drive_c = os.path.join(env["WINEPREFIX"], "drive_c")
    program_dir = os.path.join(drive_c, "Program Files", "Quorvane")
    exe = os.path.join(program_dir, "Quorvane.exe")
    shortcut = os.path.join(drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Quorvane.lnk")
    key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + app_id

    def wine_run(*args, wait_for_program=True):
        # An installer that asks for administrator rights may go on in a process of its own
        # after the one started here has returned: wait for it too.
        started = time.monotonic()
        status = subprocess.run([wine, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=240).returncode
        if not wait_for_program:
            return status
        name = os.path.basename(args[0].replace("\\", "/"))
        prefix.wait_until_gone(name, timeout=120)
        print("%s: %.1f s" % (" ".join(args), time.monotonic() - started))
        return status

    def registered():
        return wine_run("reg", "query", key, wait_for_program=False) == 0

    def started_at_sign_in():
        # The Run value's command, or None without one.
        run = subprocess.run([wine, "reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                              "/v", app_id], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=60)
        if run.returncode != 0:
            return None
        for line in run.stdout.splitlines():
            if line.strip().startswith(app_id):
                return line.split("REG_SZ", 1)[1].strip() if "REG_SZ" in line else ""
        return ""

    check(wine_run(installer, "/S") == 3, "without the runtime the install did not end with status 3")
    check(not os.path.exists(exe) and not registered(), "without the runtime something was installed")

    # A runtime installed for this user, as its installer registers it.
    runtime_key = "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
    runtime_dir = os.path.join(drive_c, "quorvane-test-runtime", "120.0.2210.91")
    os.makedirs(os.path.join(runtime_dir, "EBWebView", "x64"), exist_ok=True)
    open(os.path.join(runtime_dir, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"), "wb").close()
    wine_run("reg", "add", runtime_key, "/v", "EBWebView", "/d", "C:\\quorvane-test-runtime\\120.0.2210.91", "/f",
             wait_for_program=False)
    install_update_uninstall(wine_run, registered, started_at_sign_in, installer, payload, app_id, program_dir,
                             exe, shortcut)

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("without the runtime nothing installed; with it installed to Program Files\\Quorvane with a "
              "Start-menu entry; started at sign-in only with /AUTOSTART (kept on and off by updates); "
              "updated passively; an older update refused, a held one too; a failed one kept the previous "
              "version; uninstalled")
    return 1 if failures else 0


def install_update_uninstall(wine_run, registered, started_at_sign_in, installer, payload, app_id, program_dir, exe,
                             shortcut):
    check(wine_run(installer, "/S") == 0, "the silent install failed")
    check(started_at_sign_in() is None, "an install without /AUTOSTART starts the application at sign-in")
    check(os.path.isfile(exe) and filecmp.cmp(exe, payload, shallow=False),
          "Quorvane.exe is not under Program Files\\Quorvane")
    check(os.path.isfile(os.path.join(program_dir, "uninstall.exe")), "no uninstaller")
    restart_helper = os.path.join(program_dir, "restart-after-update.exe")
    check(os.path.isfile(restart_helper), "no restart-after-update.exe beside Quorvane.exe")
    check(os.path.isfile(shortcut), "no Start-menu entry for all users")
    check(registered(), "no uninstall entry")

    # The administrator's option: every user's sign-in starts the installed program.
    check(wine_run(installer, "/S", "/AUTOSTART") == 0, "the silent install with /AUTOSTART failed")
    command = started_at_sign_in()
    check(command == '"C:\\Program Files\\Quorvane\\Quorvane.exe"',
          "/AUTOSTART did not make the all-users Run entry of Quorvane.exe (found: %r)" % command)

    # As the updater starts it: passive, an update of the installed copy.
    os.remove(exe)
    check(wine_run(installer, "/P", "/UPDATE") == 0, "the passive update failed")
    check(os.path.isfile(exe), "the passive update did not put Quorvane.exe back")
    check(started_at_sign_in() == command, "the update dropped the start at sign-in")
    # The administrator switches it off as the README says: updates keep it off.
    run_key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
    wine_run("reg", "delete", run_key, "/v", app_id, "/f", wait_for_program=False)
    check(wine_run(installer, "/S", "/UPDATE") == 0, "the update after switching start at sign-in off failed")
    check(started_at_sign_in() is None, "the update switched start at sign-in on again")
    wine_run("reg", "add", run_key, "/v", app_id, "/d", command, "/f", wait_for_program=False)

    # What an update must not replace, told from the payload by its bytes.
    def put_previous_version():
        with open(payload, "rb") as original, open(exe, "wb") as previous:
            previous.write(original.read() + b"previous release")

    def previous_version_in_place():
        with open(exe, "rb") as installed, open(payload, "rb") as original:
            return installed.read() == original.read() + b"previous release"

    # The administrator's hold: an update installs nothing; the administrator's own install does.
    policy_key = "HKLM\\Software\\Policies\\Quorvane"
    wine_run("reg", "add", policy_key, "/v", "HoldUpdates", "/t", "REG_DWORD", "/d", "1", "/f",
             wait_for_program=False)
    put_previous_version()
    check(wine_run(installer, "/S", "/UPDATE") == 5, "an update held by the policy did not end with 5")
    check(previous_version_in_place(), "an update held by the policy replaced Quorvane.exe")
    check(wine_run(installer, "/S") == 0, "an install (not an update) was held by the policy")
    check(filecmp.cmp(exe, payload, shallow=False), "the install under the hold did not install")
    wine_run("reg", "delete", policy_key, "/v", "HoldUpdates", "/f", wait_for_program=False)

    # An update that cannot write its files: the previous version stays, and goes on starting.
    put_previous_version()
    os.remove(restart_helper)
    os.mkdir(restart_helper)
    check(wine_run(installer, "/S", "/UPDATE") == 6, "an update that could not write its files did not end with 6")
    check(previous_version_in_place(), "a failed update did not leave the previous Quorvane.exe in place")
    check(not os.path.exists(exe + ".previous"), "a failed update left its copy of the previous version")
    os.rmdir(restart_helper)
    check(wine_run(installer, "/S", "/UPDATE") == 0, "the update after a failed one failed")
    check(filecmp.cmp(exe, payload, shallow=False) and os.path.isfile(restart_helper),
          "the update after a failed one did not install")

    # An update older than what is installed (as if a newer version were installed): refused.
    key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + app_id
    wine_run("reg", "add", key, "/v", "DisplayVersion", "/d", "9.0.0", "/f", wait_for_program=False)
    os.remove(exe)
    check(wine_run(installer, "/S", "/UPDATE") == 4, "an update older than the installed version did not end with 4")
    check(not os.path.exists(exe), "an update older than the installed version installed")
    # Not an update: an install of this version, whatever is installed.
    check(wine_run(installer, "/S") == 0, "the silent install over a newer version failed")
    check(os.path.isfile(exe), "the silent install did not put Quorvane.exe back")

    check(wine_run(os.path.join(program_dir, "uninstall.exe"), "/S", "_?=C:\\Program Files\\Quorvane") == 0,
          "the silent uninstall failed")
    check(not os.path.exists(exe) and not os.path.exists(restart_helper) and not os.path.exists(shortcut),
          "the uninstaller left files behind")
    check(not registered(), "the uninstaller left its entry behind")
    check(started_at_sign_in() is None, "the uninstaller left the start at sign-in behind")
    if os.path.isdir(program_dir):
        for name in os.listdir(program_dir):
            os.remove(os.path.join(program_dir, name))
        os.rmdir(program_dir)


if __name__ == "__main__":
    sys.exit(main())
