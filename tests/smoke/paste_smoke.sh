#!/usr/bin/env bash
# The code editor's paste in the real program: a clipboard that offers its
# text only as UTF8_STRING (as terminals and many X programs do) pastes into
# the script's code, which is then saved. Keeps paste.png.
# Usage (under xvfb-run): paste_smoke.sh <build folder>
set -euo pipefail
. "$(dirname "$0")/window_smoke_start.sh"

fail() {
  import -window root "$build/smoke/paste-failed.png" 2>/dev/null || true
  echo "$1 (screen: paste-failed.png)"; cat "$scratch/dovex.log" 2>/dev/null || true; exit 1
}
stored_code() {
  python3 -c "import sqlite3,sys; r=sqlite3.connect(sys.argv[1]).execute(\"select code from scripts where name='Paste target'\").fetchone(); print(r[0] if r else '')" "$database"
}
code_has() { stored_code | grep -qF "$1"; }

start_window_manager "$scratch/wm.log"

# One script, no update check (its notice in the title bar is not under test).
python3 - "$build/dovex-headless" <<'PY'
import json, subprocess, sys
core = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
calls = [("create_script", {"req": {"name": "Paste target", "description": "", "code": "# start\n",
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

start_main_window
# Open the script from its row.
xdotool mousemove --sync $((X + 400)) $((Y + 193)) click --repeat 2 --delay 80 1
sleep 5  # the editor loads
xdotool windowactivate --sync "$main" || true
click $((X + 300)) $((Y + 200))
xdotool key ctrl+End

# A terminal's copy: the clipboard offers the text as UTF8_STRING and nothing else.
printf "print('pasted from a terminal')" | xclip -selection clipboard -t UTF8_STRING
targets=$(timeout 5 xclip -o -selection clipboard -t TARGETS 2>/dev/null || true)
if echo "$targets" | grep -qx 'text/plain\|STRING\|TEXT'; then fail "the clipboard offers more than UTF8_STRING: $targets"; fi
xdotool key ctrl+v
wait_for "the paste did not reach the saved code" code_has "print('pasted from a terminal')"
import -window "$main" "$build/smoke/paste.png"
echo "a clipboard offering only UTF8_STRING pasted into the code editor and was saved (paste.png)"
