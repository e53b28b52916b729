#!/usr/bin/env bash
# Starts the real desktop program under a virtual X display with scratch XDG
# folders and checks that it works end to end: the page loads from the built-in
# assets and reaches the core (it stores the language setting), a second start
# hands over and ends with 0, a screenshot of the screen is kept, and the
# notification-area icon works as a panel sees it.
# Usage (under xvfb-run): desktop_smoke.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,data,config,runtime}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime"
database="$XDG_DATA_HOME/com.dovex.app/dovex.db"

"$build/dovex" >"$scratch/dovex.log" 2>&1 &
pid=$!

language=""
for _ in $(seq 1 150); do
  if [ -f "$database" ]; then
    language=$(python3 -c "import sqlite3,sys; r=sqlite3.connect(sys.argv[1]).execute(\"select value from settings where key='language'\").fetchone(); print(r[0] if r else '')" "$database" 2>/dev/null || true)
    [ -n "$language" ] && break
  fi
  kill -0 "$pid" 2>/dev/null || { echo "dovex ended early:"; cat "$scratch/dovex.log"; exit 1; }
  sleep 0.2
done
if [ -z "$language" ]; then
  echo "the page never stored its language"; cat "$scratch/dovex.log"; exit 1
fi
echo "page stored language: $language"

mkdir -p "$build/smoke"
sleep 1  # let the page finish drawing before the picture is taken
import -window root "$build/smoke/desktop.png"
echo "screenshot: $build/smoke/desktop.png"

set +e
timeout 20 "$build/dovex" >/dev/null 2>&1
second=$?
set -e
if [ "$second" -ne 0 ]; then echo "second start ended with $second, not 0"; exit 1; fi
kill -0 "$pid" || { echo "the first instance did not survive the hand-over"; exit 1; }
echo "second start handed over and ended with 0"

# The notification-area icon, read the way a panel reads it, on a session bus
# of its own: title, icon and menu without and with pending prompts, and quit.
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$scratch/tray"
if ! dbus-run-session -- /usr/bin/python3 "$here/tray_host.py" "$build/dovex" "$scratch/tray" \
    "$build/smoke/tray-badge.png" >"$scratch/tray.log" 2>"$scratch/tray-bus.log"; then
  cat "$scratch/tray.log" "$scratch/tray-bus.log"
  exit 1
fi
cat "$scratch/tray.log"
