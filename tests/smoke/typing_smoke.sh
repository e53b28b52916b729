#!/usr/bin/env bash
# Code typed quickly into the script page's editor, followed at once by what
# stores or runs it, in the real program: every key typed before it is in
# what is stored or run. The web view hands the page one key at a time, each
# once the page has taken the one before, while a click went to the page at
# once: Back or Execute pressed right after fast typing overtook the last keys,
# which then went nowhere, and closing the window ended the program before
# the page had stored the code. Three ways are tried: Back pressed right
# after the last key, Execute pressed right after it, and the window closed
# by the window manager right after it (which ends the program here, without
# a notification-area icon; the window manager's own key takes the focus from
# the window for a moment, while keys are still on their way). Keeps
# typing.png (the editor before Back).
# Usage (under xvfb-run): typing_smoke.sh <build folder>
set -euo pipefail
. "$(dirname "$0")/window_smoke_start.sh"

fail() {
  keyboard_repeat on
  import -window root "$build/smoke/typing-failed.png" 2>/dev/null || true
  echo "$1 (screen: typing-failed.png; stored code: $(stored_code 2>/dev/null || true))"
  cat "$scratch/dovex.log" 2>/dev/null || true; exit 1
}
stored_code() {
  python3 -c "import sqlite3,sys; r=sqlite3.connect(sys.argv[1]).execute(\"select code from scripts where name='Typed'\").fetchone(); print(r[0] if r else '')" "$database"
}
code_has() { stored_code | grep -qF -- "$1"; }
run_output() {
  python3 -c "import sqlite3,sys; print(''.join(r[0] or '' for r in sqlite3.connect(sys.argv[1]).execute('select stdout from execution_logs')))" "$database"
}
run_printed() { run_output | grep -qxF -- "$1"; }
program_ended() { ! kill -0 "$pid" 2>/dev/null; }

start_window_manager "$scratch/wm.log"

# keyboard_repeat on|off: the X server's repeat of a key held down. Off while
# keys are typed here: on a busy machine xdotool's release of a key can come
# late enough for the server to repeat it, which typed letters twice.
keyboard_repeat() {
  python3 -c 'import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
(x11.XAutoRepeatOn if sys.argv[1] == "on" else x11.XAutoRepeatOff)(display)
x11.XCloseDisplay(display)' "$1"
}
keyboard_repeat off

# One script, no update check (its notice in the title bar is not under test).
python3 - "$build/dovex-headless" <<'PY'
import json, subprocess, sys
core = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
calls = [("create_script", {"req": {"name": "Typed", "description": "", "code": "# start\n",
                                    "group_name": None, "script_type": None}}),
         ("set_setting", {"key": "check_updates", "value": "false"}),
         ("set_setting", {"key": "language", "value": "en"})]
for number, (cmd, args) in enumerate(calls, 1):
    core.stdin.write(json.dumps({"id": number, "window": "main", "cmd": cmd, "args": args}) + "\n")
core.stdin.close()
answers = [json.loads(line) for line in core.stdout]
core.wait(timeout=20)
if len(answers) != len(calls) or not all(answer.get("ok") for answer in answers):
    raise SystemExit(f"seeding failed: {answers}")
PY

# The script page shows its Execute button there, in the theme's blue; the
# library has its dark Import button.
script_page_shown() {
  convert x:root -crop "1x1+$((X + 1060))+$((Y + 60))" -depth 8 txt:- | tail -1 |
    python3 -c "import re,sys; r,g,b=map(int,re.search(r'\((\d+),(\d+),(\d+)',sys.stdin.read()).groups()); sys.exit(0 if b > 150 and b > r + 30 else 1)"
}
library_shown() { ! script_page_shown; }

# open_editor: opens the script from its row and puts the cursor at the end
# of its code, once the script page shows it.
open_editor() {
  xdotool mousemove --sync $((X + 400)) $((Y + 193)) click --repeat 2 --delay 80 1
  editor_drawn() {
    [ "$(convert x:root -crop "400x40+$((X + 60))+$((Y + 100))" -colorspace gray \
      -format '%[fx:int(255*(maxima-minima))]' info:)" -gt 40 ]
  }
  wait_for "the script page did not open" script_page_shown
  wait_for "the editor did not show the code" editor_drawn
  click $((X + 300)) $((Y + 300))
  xdotool key ctrl+End
}

# Back, pressed with no pause after the last of 42 keys typed at about 25 a
# second (xdotool's delay between presses).
start_main_window
open_editor
typed="print(1234567890)  # abcdefghijklmnopqrst.x"
xdotool mousemove --sync $((X + 25)) $((Y + 68))
xdotool type --delay 40 "$typed"
xdotool click 1
wait_for "Back did not store every key typed before it" code_has "# start
$typed"
wait_for "Back did not leave the script page" library_shown
import -window "$main" "$build/smoke/typing.png"
echo "Back right after typing stored every key typed before it"

# Execute, pressed with no pause after the last key: the run is the code with it.
open_editor
xdotool mousemove --sync $((X + 1085)) $((Y + 68))
xdotool key Return
xdotool type --delay 40 "print(4200 + 42)"
xdotool click 1
wait_for "Execute did not run every key typed before it" run_printed 4242
echo "Execute right after typing ran every key typed before it"

# The window closed by the window manager right after the last key: the
# program ends, and stores what was typed first.
kill "$pid"
wait "$pid" 2>/dev/null || true
start_main_window
open_editor
xdotool key Return
xdotool type --delay 40 "# closed right after typing"
xdotool key alt+F4
wait_for "closing the window did not end the program" program_ended
# The window manager takes the keyboard for Alt+F4, which takes the focus
# from the window for a moment: a key the page took meanwhile lost its text
# (one in the middle of the line, some runs in three).
code_has "# closed right after typing" || fail "closing the window did not store every key typed before it"
echo "closing the window right after typing stored every key typed before it"
keyboard_repeat on
