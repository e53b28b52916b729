#!/usr/bin/env bash
# The runtime-input form's date field in the real program: its calendar is
# opened, then the user and password fields below it are pressed and typed
# into while it is open, and a day is typed into the date field; the run gets
# all three. The web view's own date picker held the pointer and the keyboard
# until closed: the press only closed it and the keys were lost. Keeps
# date-field.png (the calendar open over the form).
# Usage (under xvfb-run): date_field_smoke.sh <build folder>
set -euo pipefail
. "$(dirname "$0")/window_smoke_start.sh"

fail() {
  import -window root "$build/smoke/date-field-failed.png" 2>/dev/null || true
  echo "$1 (screen: date-field-failed.png; the run printed: $(run_output 2>/dev/null || true))"
  cat "$scratch/dovex.log" 2>/dev/null || true; exit 1
}
run_output() {
  python3 -c "import sqlite3,sys; print(''.join(r[0] or '' for r in sqlite3.connect(sys.argv[1]).execute('select stdout from execution_logs')))" "$database"
}
run_got() { run_output | grep -qF "$1"; }

start_window_manager "$scratch/wm.log"

# A script asking for a day, a user and a password, printing what it got;
# no update check (its notice is not under test here).
python3 - "$build/dovex-headless" <<'PY'
import json, subprocess, sys
core = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
def call(number, cmd, args):
    core.stdin.write(json.dumps({"id": number, "window": "main", "cmd": cmd, "args": args}) + "\n")
    core.stdin.flush()
    answer = json.loads(core.stdout.readline())
    if not answer.get("ok"):
        raise SystemExit(f"seeding failed: {cmd}: {answer}")
    return answer.get("value")
code = "import sys, json\ninputs = json.load(open(sys.argv[1], encoding='utf-8'))\n" \
       "print('got ' + '|'.join([inputs['day'], inputs['user'], inputs['password']]))\n"
script = call(1, "create_script", {"req": {"name": "Sign in", "description": "", "code": code,
                                           "group_name": None, "script_type": None}})
fields = [{"script_id": script["id"], "name": name, "label": label, "field_type": kind, "required": True,
           "sort_order": at, "timing": "runtime", "multiple": False, "integer_only": False, "allow_empty": False}
          for at, (name, label, kind) in enumerate([("day", "Day", "date"), ("user", "User", "username"),
                                                     ("password", "Password", "password")])]
call(2, "save_input_fields", {"scriptId": script["id"], "fields": fields})
call(3, "set_setting", {"key": "check_updates", "value": "false"})
call(4, "set_setting", {"key": "language", "value": "en"})
core.stdin.close()
core.wait(timeout=20)
PY

# A caret that does not blink, so that a window that has drawn what was
# typed looks the same from one moment to the next.
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-cursor-blink=false\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
start_main_window
# type_text <text>: types it and waits until the window has drawn it: on a
# busy machine the page takes in keys late, and a press that comes first
# would move them to another field.
type_text() {
  import -window "$main" "$scratch/before-typing.png"
  xdotool type --delay 40 "$1"
  typed() {
    import -window "$main" "$scratch/typed.png" && sleep 0.4 && import -window "$main" "$scratch/typed-again.png" &&
      [ "$(compare -metric AE "$scratch/before-typing.png" "$scratch/typed-again.png" null: 2>&1 || true)" != 0 ] &&
      [ "$(compare -metric AE "$scratch/typed.png" "$scratch/typed-again.png" null: 2>&1 || true)" = 0 ]
  }
  wait_for "the page did not take in \"$1\"" typed
}
# Run the script from its row: the form opens.
click $((X + 267)) $((Y + 193))
sleep 1  # the form reads the script's fields

# The form in the 1280 x 800 window: the date field at y 429 with its calendar
# button at its right end, the user and password fields below it.
click $((X + 843)) $((Y + 429))
import -window "$main" "$build/smoke/date-field.png"
click $((X + 430)) $((Y + 521))
type_text "alice"
click $((X + 843)) $((Y + 429))
click $((X + 430)) $((Y + 613))
type_text "secret"
click $((X + 600)) $((Y + 429))
type_text "2026-01-05"
click $((X + 821)) $((Y + 697))  # Execute
wait_for "the run did not get the three values typed around the calendar" run_got "got 2026-01-05|alice|secret"
echo "the user and password typed while the calendar was open reached the run (date-field.png)"
