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
# Those run side by side with this one, each on a
# display of its own, one for every two cores (one after the other on a
# machine of two or three cores); the output of each is shown once it ends.
# Usage (under xvfb-run): desktop_smoke.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
parts_out=$(mktemp -d)
parts_pid=""
trap 'kill "$pid" ${silent:-} 2>/dev/null || true; wait "$pid" 2>/dev/null || true; [ -z "$parts_pid" ] || wait "$parts_pid" 2>/dev/null || true; rm -rf "$parts_out"; remove_scratch_folders "$scratch"' EXIT
. "$here/scratch_folders.sh"
. "$here/windows.sh"
mkdir -p "$build/smoke"

# Longest first, so that the lanes end together.
parts=(runner_smoke typing_smoke titlebar_smoke folder_chooser_smoke no_tray_smoke
  startup_failure_smoke date_field_smoke paste_smoke quit_smoke)
lanes=$(($(nproc) / 2))
[ "$lanes" -ge 1 ] || lanes=1
run_parts() {
  local part running=0
  for part in "${parts[@]}"; do
    if [ "$running" -ge "$lanes" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    (
      set +e
      started=$SECONDS
      "$here/own_display.sh" "$here/$part.sh" "$build" >"$parts_out/$part.log" 2>&1
      echo $? >"$parts_out/$part.status"
      echo "$((SECONDS - started)) s" >"$parts_out/$part.time"
    ) &
    running=$((running + 1))
  done
  wait
}
run_parts &
parts_pid=$!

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

wait "$parts_pid"
parts_pid=""
failed=""
for part in "${parts[@]}"; do
  echo "--- $part.sh ($(cat "$parts_out/$part.time" 2>/dev/null))"
  cat "$parts_out/$part.log"
  [ "$(cat "$parts_out/$part.status" 2>/dev/null)" = 0 ] || failed="$failed $part.sh"
done
if [ -n "$failed" ]; then echo "failed:$failed"; exit 1; fi
