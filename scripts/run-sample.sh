#!/usr/bin/env bash
# Builds the development shell and runs it on the bundled sample site (https://localhost:47831).
# With no DISPLAY it runs on a private Xvfb screen and saves a screenshot of what it shows.
# Ctrl-C (or closing the window) stops it; the sample site stops with it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset development >/dev/null
cmake --build --preset development --target Quorvane quorvane-sample-site sample-site-certificate

build="$root/build/development"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

requests=$(mktemp)
"$build/sample-site/quorvane-sample-site" --port 47831 --http-port 47832 \
  --cert "$build/sample-site/cert.pem" --key "$build/sample-site/key.pem" \
  --root "$root/sample-site/www" --request-log "$requests" &
pids+=($!)

screenshot=""
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:47
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  screenshot="$build/sample-screenshot.png"
  echo "No DISPLAY: the shell runs on Xvfb $DISPLAY; a screenshot goes to $screenshot"
fi

launch=()
# Outside a desktop session there is no session bus; GTK would wait seconds for one.
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || launch=(dbus-run-session --)
"${launch[@]}" "$build/src/Quorvane" &
shell=$!
pids+=($shell)
if [ -n "$screenshot" ]; then
  # The club page tells the site when it has loaded.
  for _ in $(seq 100); do
    grep -q "beacon?event=loaded" "$requests" && break
    sleep 0.2
  done
  sleep 0.5
  import -window root "$screenshot" && echo "Screenshot saved: $screenshot"
fi
wait "$shell"
