#!/usr/bin/env bash
# Builds the Windows preset (cross-built with mingw-w64) and runs its tests under Wine, in a
# Wine prefix of this run's own that is removed at the end, also after a failure or Ctrl-C.
#
#   bash scripts/test-windows.sh            # everything
#   bash scripts/test-windows.sh -R updater # ctest arguments are passed on
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/windows-deps.sh
cmake --preset windows
cmake --build --preset windows

wine=/usr/lib/wine/wine64
run="$(mktemp -d /tmp/quorvane-windows.XXXXXX)"
export WINEPREFIX="$run/prefix"
# Wine keeps its server socket under TMPDIR: inside the run's folder, it goes with it.
export TMPDIR="$run/tmp"
export WINEDEBUG=-all
# No .NET or HTML engine downloads, and no desktop menu entries or icons for the programs the
# installer test installs (Wine's menu builder writes them into the user's own home).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Whatever else Wine would keep per user stays in the run's folder too.
export XDG_DATA_HOME="$run/xdg/data" XDG_CONFIG_HOME="$run/xdg/config" XDG_CACHE_HOME="$run/xdg/cache"
mkdir -p "$TMPDIR" "$WINEPREFIX" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

cleanup() {
  # Ends every program of the prefix, then waits for the server itself to go.
  wineserver -k >/dev/null 2>&1 || true
  timeout 30 wineserver -w >/dev/null 2>&1 || true
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=$(date +%s)
# Wine's server and services start here, detached from ctest's output pipes (ctest would
# otherwise wait for them after every test).
wineserver -p >/dev/null 2>&1 </dev/null
"$wine" wineboot -i >/dev/null 2>&1 </dev/null
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
# A program holding a window keeps the prefix's desktop alive; without one, every program
# that draws waits about ten seconds for a new desktop to start. The desktop must be up before
# ctest runs anything that opens a window: a program whose first window comes too early never
# gets one, so a probe asks, in a new process each time, until a window can be made.
("$wine" notepad >/dev/null 2>&1 </dev/null &)
desktop_up=false
for _ in $(seq 30); do
  if "$wine" build/windows/tests/windows/wait_for_desktop.exe >/dev/null 2>&1 </dev/null; then
    desktop_up=true
    break
  fi
  sleep 1
done
$desktop_up || echo "test-windows: the Wine prefix's desktop did not come up" >&2
echo "test-windows: Wine prefix ready in $(( $(date +%s) - started )) s"

ctest --preset windows "$@"
