#!/usr/bin/env bash
# The runner window's own title bar in the real program, under a window
# manager: dragging the bar moves the window, the pin keeps it above others and
# lets go again, minimise hides it, and close goes through the close request
# that gives back the prompts the window holds (a prompt opened from its
# pending tab is waiting again afterwards). Closing it through the window
# manager while a launch file's form waits in it asks first. A console copy
# reaches the X clipboard, and closing the main window with no tray to show
# the program ends it. Keeps runner-pending.png and runner-close-question.png.
# Usage (under xvfb-run): runner_smoke.sh <build folder>
set -euo pipefail
. "$(dirname "$0")/window_smoke_start.sh"

fail() {
  import -window root "$build/smoke/runner-failed.png" 2>/dev/null || true
  cp "$scratch/copied.txt" "$scratch/quick-output.txt" "$build/smoke/" 2>/dev/null || true
  echo "$1 (screen: runner-failed.png)"; cat "$scratch/dovex.log" 2>/dev/null || true; exit 1
}
prompt_status() {
  python3 -c "import sqlite3,sys; r=sqlite3.connect(sys.argv[1]).execute(\"select status from pending_prompts where id='smoke-prompt'\").fetchone(); print(r[0] if r else '')" "$database"
}
geometry() { xdotool getwindowgeometry --shell "$runner"; }
above() { xprop -id "$runner" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
not_above() { ! above; }
viewable() { xwininfo -id "$runner" | grep -q "IsViewable"; }
hidden() { ! viewable; }
status_is() { [ "$(prompt_status)" = "$1" ]; }

start_window_manager "$scratch/wm.log"

quick=$("$here/seed_prompt.py" "$build/dovex-headless" "$database" "$scratch/quick-output.txt")
quick_runs() {
  python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"select count(*) from execution_logs where script_id=? and finished_at is not null\", (sys.argv[2],)).fetchone()[0])" "$database" "$quick"
}
"$build/dovex" >"$scratch/dovex.log" 2>&1 &
pid=$!
main=$(find_window '^Dovex$')
[ -n "$main" ] || fail "the main window did not open"
handed_over_runs=$(quick_runs)
printf '{"format":"dovexrun","version":1,"script_id":"%s"}' "$quick" >"$scratch/quick.dovexrun"
timeout "$window_wait_seconds" "$build/dovex" "$scratch/quick.dovexrun" >>"$scratch/dovex.log" 2>&1 ||
  fail "the hand-over failed"
runner=$(find_window '^Dovex Runner$')
[ -n "$runner" ] || fail "the runner window did not open"
managed() { xprop -id "$runner" _NET_FRAME_EXTENTS | grep -q =; }
wait_for "the window manager did not take the runner window" managed
# The page has drawn once the runner's run of Quick has ended.
runner_ran_quick() { [ "$(quick_runs)" -gt "$handed_over_runs" ]; }
wait_for "the runner did not run Quick" runner_ran_quick
eval "$(geometry)"  # X, Y, WIDTH, HEIGHT
bar=$((Y + 18))
# As a user would: the window in front and the pointer resting on it first.
xdotool windowactivate --sync "$runner"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
sleep 1

# Pin, then unpin: the window manager keeps it above the others in between.
click $((X + WIDTH - 86)) $bar
wait_for "the pin did not keep the runner above" above
click $((X + WIDTH - 86)) $bar
wait_for "the runner stayed above after unpinning" not_above

# Dragging the empty part of the bar moves the window with the pointer.
left=$X top=$Y
xdotool mousemove --sync $((X + WIDTH / 2)) $bar mousedown 1
sleep 0.3
xdotool mousemove --sync $((X + WIDTH / 2 + 60)) $((bar + 40))
sleep 0.2
xdotool mousemove --sync $((X + WIDTH / 2 + 120)) $((bar + 80))
sleep 0.3
xdotool mouseup 1
sleep 0.5
eval "$(geometry)"
if [ $((X - left)) -lt 100 ] || [ $((Y - top)) -lt 60 ]; then
  fail "dragging the title bar moved the runner from $left,$top to $X,$Y, not by about 120,80"
fi
bar=$((Y + 18))

# Minimise hides it; the window manager brings it back.
click $((X + WIDTH - 52)) $bar
wait_for "minimise did not hide the runner" hidden
xdotool windowactivate --sync "$runner"
wait_for "the runner did not come back" viewable
sleep 0.5

# The pending tab, and its prompt opened: the window holds it now.
click $((X + 112)) $((Y + 48))
import -window "$runner" "$build/smoke/runner-pending.png"
click $((X + WIDTH - 82)) $((Y + 111))
wait_for "the prompt was not opened from the pending tab" status_is opened

# Closing through the bar gives the prompt back and closes the window.
click $((X + WIDTH - 17)) $bar
wait_for "closing the runner did not give its prompt back" status_is pending
gone() { ! xdotool search --onlyvisible --name '^Dovex Runner$' >/dev/null 2>&1; }
wait_for "the runner window did not close" gone
echo "the runner's title bar pinned, dragged, minimised and closed it; the opened prompt waits again"

# A launch file of Greeter, which asks for a value at run time: its form waits
# in the runner window, which the window manager's close (Alt+F4) does not
# close at once. The page asks over a dimmed window: Escape keeps the window
# and the form, and the question's "Close and drop" closes it.
greeter=$(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"select id from scripts where name='Greeter'\").fetchone()[0])" "$database")
printf '{"format":"dovexrun","version":1,"script_id":"%s"}' "$greeter" >"$scratch/greeter.dovexrun"
timeout "$window_wait_seconds" "$build/dovex" "$scratch/greeter.dovexrun" >>"$scratch/dovex.log" 2>&1 ||
  fail "the hand-over of Greeter failed"
runner=$(find_window '^Dovex Runner$')
[ -n "$runner" ] || fail "the runner window did not open for Greeter"
wait_for "the window manager did not take the runner window" managed
shot() { timeout 5 import -window "$runner" "$scratch/$1.png" 2>/dev/null; }
differing() { compare -metric AE "$scratch/$1.png" "$scratch/$2.png" null: 2>&1 || true; }
# The form is drawn when its Execute button is: the theme's primary colour,
# as a button that waits for a value (#445371), a few thousand pixels. Before
# it, a busy machine shows the empty window or the page waiting for the launch
# for seconds, still enough to look settled.
form_drawn() {
  /usr/bin/python3 - "$scratch/$1.png" <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
button = sum(1 for p in image.getdata()
             if abs(p[0] - 0x44) < 12 and abs(p[1] - 0x53) < 12 and abs(p[2] - 0x71) < 12)
sys.exit(0 if button >= 1000 else 1)
PY
}
# The form has come once it is drawn and the window looks the same for a
# second, but for the caret blinking in the first field, which has the keyboard
# (a line of a few dozen pixels; a page still being drawn changes thousands).
caret=100
settled() {
  shot before && sleep 0.5 && shot middle && sleep 0.5 && shot now &&
    [ "$(differing before middle)" -le $caret ] && [ "$(differing middle now)" -le $caret ] &&
    form_drawn now
}
wait_for "the runner window did not settle on the launch's form" settled
cp "$scratch/now.png" "$scratch/form.png"
eval "$(geometry)"
pixels=$((WIDTH * HEIGHT))
dimmed() { shot now && [ "$(differing form now)" -gt $((pixels / 2)) ]; }
as_before() { shot now && [ "$(differing form now)" -lt $((pixels / 50)) ]; }
xdotool windowactivate --sync "$runner"
xdotool key alt+F4
wait_for "closing the runner with a launch's form open did not ask first" dimmed
import -window "$runner" "$build/smoke/runner-close-question.png"
xdotool key Escape
wait_for "Escape did not keep the runner and its form as they were" as_before
xdotool key alt+F4
wait_for "the runner did not ask again" dimmed
xdotool key Tab Tab Return
wait_for "letting the launch go did not close the runner window" gone
echo "closing the runner with a launch's form open asked first; Escape kept it, letting it go closed it"

# The page's clipboard writes reach the X clipboard from the web view: accept
# the first-start disclaimer, run Quick from the list, copy its output.
runs_before=$(quick_runs)
eval "$(xdotool getwindowgeometry --shell "$main")"
click $((X + WIDTH / 2 - 233)) $((Y + HEIGHT * 925 / 1000 - 88))
click $((X + WIDTH / 2)) $((Y + HEIGHT * 925 / 1000 - 35))
click $((X + 268)) $((Y + 191))
# The copy takes what the console holds: wait for the run's end, not a time.
quick_ran() { [ "$(quick_runs)" -gt "$runs_before" ]; }
wait_for "running Quick from the list did not end" quick_ran
printf 'untouched' | xclip -selection clipboard
# Quick's output is large and varied. The console holds the runner's run of
# it, then this one: the copy begins and ends with the whole output, unchanged.
# The last of the output may reach the console just after the run's end, so
# the copy is clicked again until the clipboard holds it all.
copied() {
  local size
  click $((X + WIDTH - 23)) $((Y + HEIGHT - 158))
  size=$(stat -c %s "$scratch/quick-output.txt")
  timeout 5 xclip -o -selection clipboard >"$scratch/copied.txt" 2>/dev/null &&
    head -c "$size" "$scratch/copied.txt" | cmp -s - "$scratch/quick-output.txt" &&
    tail -c "$size" "$scratch/copied.txt" | cmp -s - "$scratch/quick-output.txt"
}
wait_for "the console's copy did not reach the clipboard unchanged" copied
echo "the console's copy reached the X clipboard with the whole output unchanged"

# No panel shows the program's icon here (no session bus, no X tray): closing
# the main window must end the program, or nothing could reach it again.
xdotool windowactivate --sync "$main"
sleep 0.5
xdotool key alt+F4
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_for "closing the main window without a tray left the program running" ended
set +e
wait "$pid"
code=$?
set -e
pid=""
[ "$code" -eq 0 ] || fail "the program ended with $code after its window was closed"
echo "closing the main window without a tray ended the program with 0"
