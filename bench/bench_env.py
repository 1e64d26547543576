"""What every benchmark here sets up: a private X display, the sample site on its development
port, and the environment a program under test runs in."""
import os
import pathlib
import signal
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def start_display(display):
    return subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_site(build, scenario=None, request_log=None):
    """The sample site on https://localhost:47831, running `scenario` on its club page."""
    argv = [build / "sample-site/quorvane-sample-site", "--port", "47831",
            "--cert", build / "sample-site/cert.pem", "--key", build / "sample-site/key.pem",
            "--root", ROOT / "sample-site/www"]
    if scenario:
        argv += ["--scenario", scenario]
    if request_log:
        argv += ["--request-log", request_log]
    site = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    time.sleep(1.0)
    return site


def program_env(display, home):
    """A fresh home and XDG folders; no accessibility bus (its daemons outlive the program)."""
    home = pathlib.Path(home)
    return dict(os.environ, NO_AT_BRIDGE="1", DISPLAY=display, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                XDG_CACHE_HOME=str(home / "cache"), XDG_CONFIG_HOME=str(home / "config"))


def stop_group(pid):
    """Ends a program's process group: SIGTERM first, so that its session bus removes its socket
    folder, then SIGKILL for whatever lingers."""
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.time() + 3
    while time.time() < deadline:
        try:
            os.killpg(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def in_session_bus(argv):
    """Runs a program in its own session bus, as on a desktop."""
    return ["dbus-run-session", "--"] + [str(a) for a in argv]
