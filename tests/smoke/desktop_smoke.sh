#!/usr/bin/env bash
# Starts the real desktop program under a virtual X display with scratch XDG
# folders and checks that it works end to end: the page loads from the built-in
# assets and reaches the core (it stores the language setting), a second start
# hands over and ends with 0, later starts that stay silent or hand over launch
# files that never end hold up neither the windows nor the memory, a screenshot
# of the screen is kept, the notification-area icon works as a panel sees it,
# a click on the notification of a schedule waiting for input opens the runner,
# start-up failures are shown in a dialog (startup_failure_smoke.sh), and the
# title bar works in the real window (titlebar_smoke.sh), and so do the runner
# window's own title bar and the page's clipboard writes (runner_smoke.sh);
# without an icon in a panel, "--tray", the title bar's count of waiting input
# requests and the question before quitting during a run work
# (no_tray_smoke.sh); the code editor pastes from a clipboard that offers
# only UTF8_STRING (paste_smoke.sh); the runtime-input form's date calendar
# lets the next press and the keys through (date_field_smoke.sh); a folder
# field's chooser opens in its folder and takes a typed folder
# (folder_chooser_smoke.sh); and code typed quickly is all stored or run by
# Back, Execute or closing the window right after it (typing_smoke.sh).
# Usage (under xvfb-run): desktop_smoke.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'kill "$pid" ${silent:-} 2>/dev/null || true; wait "$pid" 2>/dev/null || true; remove_scratch_folders "$scratch"' EXIT
. "$(dirname "$0")/scratch_folders.sh"
. "$(dirname "$0")/windows.sh"
use_scratch_folders "$scratch"
database="$XDG_DATA_HOME/com.dovex.app/dovex.db"

"$build/dovex" >"$scratch/dovex.log" 2>&1 &
pid=$!

language=""
deadline=$((SECONDS + window_wait_seconds))
while [ "$SECONDS" -lt "$deadline" ]; do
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
timeout "$window_wait_seconds" "$build/dovex" >/dev/null 2>&1
second=$?
set -e
if [ "$second" -ne 0 ]; then echo "second start ended with $second, not 0"; exit 1; fi
kill -0 "$pid" || { echo "the first instance did not survive the hand-over"; exit 1; }
echo "second start handed over and ended with 0"

# Later starts that connect and say nothing (read one after the other, they
# would keep the next start waiting beyond its own deadline, and it would run
# as a second instance), then launch files that are a FIFO (opening it waits
# for a writer) and a link to /dev/zero (it never ends). Each later start still
# ends with 0, and a good launch file handed over after them still opens the
# runner window, which only the main thread can do.
python3 -c 'import socket, sys, time
held = [socket.socket(socket.AF_UNIX) for _ in range(3)]
for s in held: s.connect(sys.argv[1])
open(sys.argv[2], "w").close()
time.sleep(60)' "$XDG_RUNTIME_DIR/dovex/instance.sock" "$scratch/silent-connected" &
silent=$!
deadline=$((SECONDS + window_wait_seconds))
until [ -e "$scratch/silent-connected" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
[ -e "$scratch/silent-connected" ] || { echo "the silent starts could not connect"; exit 1; }
mkfifo "$scratch/pipe.dovexrun"
ln -s /dev/zero "$scratch/zero.dovexrun"
printf '{"format":"dovexrun","version":1,"script_id":"smoke"}' >"$scratch/good.dovexrun"
resident_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
resident_before=$(resident_kib)
for name in pipe zero good; do
  set +e
  timeout "$window_wait_seconds" "$build/dovex" "$scratch/$name.dovexrun" >"$scratch/later-$name.log" 2>&1
  code=$?
  set -e
  if [ "$code" -ne 0 ]; then
    echo "the later start with $name.dovexrun ended with $code, not 0"; cat "$scratch/later-$name.log"; exit 1
  fi
done
runner=$(find_window '^Dovex Runner$')
if [ -z "$runner" ]; then
  echo "the runner window did not open: the main thread is held up"; cat "$scratch/dovex.log"; exit 1
fi
# The runner page draws its own title bar, so the window asks for no frame:
# Motif hints with the decorations flag set and no decorations.
hints=$(xprop -id "$runner" _MOTIF_WM_HINTS 2>/dev/null || true)
if ! [[ "$hints" =~ =\ 0x[0-9a-f]*[2367abef],\ 0x[0-9a-f]+,\ 0x0(,|$) ]]; then
  echo "the runner window asks for a frame: $hints"; exit 1
fi
sleep 4  # let the runner page draw before the picture is taken
import -window "$runner" "$build/smoke/runner.png"
growth_mib=$(( ($(resident_kib) - resident_before) / 1024 ))
if [ "$growth_mib" -ge 256 ]; then echo "the instance grew by $growth_mib MiB"; exit 1; fi
for name in pipe zero; do
  if ! grep -qF "$scratch/$name.dovexrun': Failed to read file: Launch file is not a regular file" \
      "$scratch/dovex.log"; then
    echo "$name.dovexrun was not refused as a launch file"; cat "$scratch/dovex.log"; exit 1
  fi
done
kill "$silent"
echo "silent later starts, a FIFO and /dev/zero held up nothing (grew $growth_mib MiB); the runner window opened without a frame (runner.png)"
# The tray check below looks for windows by their titles: none of this instance may be left.
kill "$pid"
wait "$pid" 2>/dev/null || true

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

# A notification server and no panel: the notification of a schedule waiting
# for input opens the runner window when clicked.
mkdir -p "$scratch/notifications"
if ! dbus-run-session -- /usr/bin/python3 "$here/notification_host.py" "$build/dovex" \
    "$build/dovex-headless" "$scratch/notifications" >"$scratch/notifications.log" \
    2>"$scratch/notifications-bus.log"; then
  cat "$scratch/notifications.log" "$scratch/notifications-bus.log"
  exit 1
fi
cat "$scratch/notifications.log"

"$here/startup_failure_smoke.sh" "$build"
"$here/quit_smoke.sh" "$build"
"$here/titlebar_smoke.sh" "$build"
"$here/runner_smoke.sh" "$build"
"$here/no_tray_smoke.sh" "$build"
"$here/paste_smoke.sh" "$build"
"$here/date_field_smoke.sh" "$build"
"$here/folder_chooser_smoke.sh" "$build"
"$here/typing_smoke.sh" "$build"
