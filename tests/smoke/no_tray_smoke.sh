#!/usr/bin/env bash
# The real program where no panel shows its icon (no session bus, no X tray),
# under a window manager: "--tray" starts the main window minimised, not
# hidden; the title bar shows the waiting input request, and pressing it opens
# the runner window on its pending prompts; closing the main window while a
# script runs (the window manager's close, then the title bar's) asks first:
# Escape keeps program and run, "Quit and stop" ends both, with 0. Then the
# window as it was left: a stored place beyond the screen's edge comes back
# inside it, a maximised window maximised. Keeps no-tray-pending.png,
# no-tray-runner.png, no-tray-question.png and no-tray-maximized.png.
# Usage (under xvfb-run): no_tray_smoke.sh <build folder>
set -euo pipefail
. "$(dirname "$0")/window_smoke_start.sh"
child_pid_file="$scratch/child.pid"

fail() {
  import -window root "$build/smoke/no-tray-failed.png" 2>/dev/null || true
  echo "$1 (screen: no-tray-failed.png)"; cat "$scratch/dovex.log" 2>/dev/null || true; exit 1
}
alive() { kill -0 "$pid" 2>/dev/null; }
ended() { ! alive; }
setting() {
  python3 -c "import sqlite3,sys; r=sqlite3.connect(sys.argv[1]).execute('select value from settings where key=?', (sys.argv[2],)).fetchone(); print(r[0] if r else '')" \
    "$database" "$1" 2>/dev/null || true
}
page_loaded() { [ -n "$(setting language)" ]; }
# The centre ("x y") of the accent-red area (a danger button, the pending
# count) in a box of the screen given as x0 y0 x1 y1; nothing when none is
# there. The theme's red is #C34043; a hovered or fading one is near it.
red_at() {
  import -window root "$scratch/screen.png"
  /usr/bin/python3 - "$scratch/screen.png" "$@" <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
x0, y0, x1, y1 = (int(v) for v in sys.argv[2:6])
found = [(x, y) for y in range(max(y0, 0), min(y1, image.height), 2)
         for x in range(max(x0, 0), min(x1, image.width), 2)
         if (lambda p: abs(p[0] - 0xC3) < 24 and abs(p[1] - 0x40) < 24 and abs(p[2] - 0x43) < 24)(image.getpixel((x, y)))]
if len(found) >= 20:
    xs = sorted(x for x, _ in found)
    ys = sorted(y for _, y in found)
    print(xs[len(xs) // 2], ys[len(ys) // 2])
PY
}
red_in() { [ -n "$(red_at "$@")" ]; }
no_red_in() { [ -z "$(red_at "$@")" ]; }

start_window_manager "$scratch/wm.log"

# A script with a runtime field and its schedule's prompt waiting (Greeter),
# and one that runs until it is ended, started at once from a launch file.
"$here/seed_prompt.py" "$build/dovex-headless" "$database" >/dev/null
python3 - "$build/dovex-headless" "$child_pid_file" "$scratch/sleeper.dovexrun" <<'PY'
import json, subprocess, sys
code = f"import os, time\nopen({sys.argv[2]!r}, 'w').write(str(os.getpid()))\ntime.sleep(600)\n"
requests = [
    {"id": 1, "cmd": "create_script", "args": {"req": {"name": "Sleeper", "description": "", "code": code}}},
    {"id": 2, "cmd": "set_setting", "args": {"key": "show_runner_window", "value": "false"}},
]
out = subprocess.run([sys.argv[1]], input="".join(json.dumps(r) + "\n" for r in requests),
                     capture_output=True, text=True, check=True).stdout
answers = [json.loads(line) for line in out.splitlines() if '"id"' in line]
assert all(a["ok"] for a in answers), answers
with open(sys.argv[3], "w") as launch:
    json.dump({"format": "dovexrun", "version": 1, "script_id": answers[0]["value"]["id"]}, launch)
PY

# "--tray" with nothing to show the program in the notification area: the
# main window waits minimised, where the window manager can bring it back.
"$build/dovex" --tray >"$scratch/dovex.log" 2>&1 &
pid=$!
main=""
# The window the window manager took (the fallback icon's window has the same name).
any_main() {
  for candidate in $(xdotool search --name '^Dovex$' 2>/dev/null); do
    if xprop -id "$candidate" WM_STATE 2>/dev/null | grep -q "window state"; then main=$candidate; return 0; fi
  done
  return 1
}
wait_for "the main window was never made" any_main
iconic() { xprop -id "$main" WM_STATE | grep -q "window state: Iconic"; }
wait_for "\"--tray\" without an icon did not start the main window minimised: $(xprop -id "$main" WM_STATE 2>&1 | tr '\n' ' ')" iconic
echo "\"--tray\" without an icon started the main window minimised"
xdotool windowactivate --sync "$main"
viewable() { xwininfo -id "$main" | grep -q "IsViewable"; }
wait_for "the minimised main window did not come back" viewable
wait_for "the page never loaded" page_loaded
sleep 2  # the page draws
eval "$(xdotool getwindowgeometry --shell "$main")"  # X, Y, WIDTH, HEIGHT
# The first-start disclaimer covers the window until accepted.
click $((X + WIDTH / 2 - 233)) $((Y + HEIGHT * 925 / 1000 - 88))
click $((X + WIDTH / 2)) $((Y + HEIGHT * 925 / 1000 - 35))
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2))

# The waiting input request, in the title bar; it opens the runner window.
wait_for "the title bar shows no waiting input request" red_in "$X" "$Y" $((X + WIDTH - 200)) $((Y + 44))
import -window root -crop "${WIDTH}x44+${X}+${Y}" "$build/smoke/no-tray-pending.png"
read -r px py <<<"$(red_at "$X" "$Y" $((X + WIDTH - 200)) $((Y + 44)))"
click "$px" "$py"
runner=$(find_window '^Dovex Runner$')
[ -n "$runner" ] || fail "the title bar's count did not open the runner window"
sleep 3  # the runner page draws
import -window "$runner" "$build/smoke/no-tray-runner.png"
xdotool windowactivate --sync "$runner"
xdotool key alt+F4
runner_gone() { ! xdotool search --onlyvisible --name '^Dovex Runner$' >/dev/null 2>&1; }
wait_for "the runner window did not close" runner_gone
echo "the title bar's count of waiting input requests opened the runner window (no-tray-runner.png)"

# A run going: the window manager's close asks, Escape keeps everything.
timeout "$window_wait_seconds" "$build/dovex" "$scratch/sleeper.dovexrun" >>"$scratch/dovex.log" 2>&1 || fail "the hand-over failed"
wait_for "the launch file's run never started" test -s "$child_pid_file"
child=$(cat "$child_pid_file")
dialog_box=("$X" $((Y + 60)) $((X + WIDTH)) $((Y + HEIGHT)))
xdotool windowactivate --sync "$main"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + 100))
xdotool key alt+F4
wait_for "closing the main window during a run did not ask" red_in "${dialog_box[@]}"
alive || fail "closing the main window during a run ended the program without asking"
sleep 0.5  # the dialog's fade ends
import -window root "$build/smoke/no-tray-question.png"
xdotool key Escape
wait_for "Escape did not dismiss the question" no_red_in "${dialog_box[@]}"
alive || fail "the program ended though the question was dismissed"
kill -0 "$child" 2>/dev/null || fail "the run ended though the question was dismissed"
echo "the window manager's close asked first (no-tray-question.png); Escape kept the program and its run"

# The title bar's close asks too; "Quit and stop" ends the program and the run.
click $((X + WIDTH - 24)) $((Y + 22))
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + 100))
wait_for "the title bar's close during a run did not ask" red_in "${dialog_box[@]}"
alive || fail "the title bar's close ended the program without asking"
sleep 0.5
read -r qx qy <<<"$(red_at "${dialog_box[@]}")"
click "$qx" "$qy"
wait_for "\"Quit and stop\" did not end the program" ended
set +e
wait "$pid"
code=$?
set -e
pid=""
[ "$code" -eq 0 ] || fail "the program ended with $code after \"Quit and stop\""
child_gone() { ! kill -0 "$child" 2>/dev/null; }
wait_for "the run's process $child outlived the program" child_gone
echo "the title bar's close asked too; \"Quit and stop\" ended the program with 0 and its run"

# The window as the user left it: a stored place whose edges lie beyond the
# screen (1400 x 900) is brought inside it, a window left maximised comes back
# maximised.
store() {
  python3 -c "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('insert or replace into settings (key, value) values (?, ?)', (sys.argv[2], sys.argv[3])); c.commit()" \
    "$database" "$1" "$2"
}
start_main() {
  "$build/dovex" >>"$scratch/dovex.log" 2>&1 &
  pid=$!
  wait_for "the main window was never made" any_main
  wait_for "the main window was never shown" viewable
  wait_for "the page never loaded" page_loaded
}
stop_main() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}
store window_width 1000
store window_height 700
store window_x 1200
store window_y 700
store window_maximized false
start_main
inside() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1400 ] && [ $((Y + HEIGHT)) -le 900 ]
}
wait_for "the window stored at 1200,700 (1000 x 700) was left beyond the screen: $(xdotool getwindowgeometry "$main" | tr '\n' ' ')" inside
stop_main
echo "a stored place beyond the screen's edge was brought inside it"
store window_maximized true
start_main
maximized() { xprop -id "$main" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_VERT.*_NET_WM_STATE_MAXIMIZED_HORZ\\\|_NET_WM_STATE_MAXIMIZED_HORZ.*_NET_WM_STATE_MAXIMIZED_VERT; }
wait_for "the window left maximised came back unmaximised: $(xprop -id "$main" _NET_WM_STATE)" maximized
sleep 2  # the page draws before the picture
import -window root "$build/smoke/no-tray-maximized.png"
stop_main
echo "a window left maximised came back maximised (no-tray-maximized.png)"
