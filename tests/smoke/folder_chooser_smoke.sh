#!/usr/bin/env bash
# The folder chooser of a folder field in the real program: it opens in the
# folder the field holds (the name of a folder in it, typed, is found there)
# or, for an empty field, in the home folder; and a folder path typed into it
# and ended with Enter is the choice, also while it shows its recent files,
# where GTK left "Open" greyed for it. The run gets the three folders. Keeps
# folder-chooser.png (the chooser opened on the field's folder) and
# folder-form.png (the form with the chosen folders).
# Usage (under xvfb-run): folder_chooser_smoke.sh <build folder>
set -euo pipefail
. "$(dirname "$0")/window_smoke_start.sh"

fail() {
  import -window root "$build/smoke/folder-chooser-failed.png" 2>/dev/null || true
  echo "$1 (screen: folder-chooser-failed.png; the run printed: $(run_output 2>/dev/null || true))"
  cat "$scratch/dovex.log" 2>/dev/null || true; exit 1
}
run_output() {
  python3 -c "import sqlite3,sys; print(''.join(r[0] or '' for r in sqlite3.connect(sys.argv[1]).execute('select stdout from execution_logs')))" "$database"
}
run_got() { run_output | grep -qF "$1"; }
chooser_gone() { [ -z "$(xdotool search --onlyvisible --name '^Choose a folder$' 2>/dev/null || true)" ]; }

# choose <x> <y> <picture or -> <keys...>: presses the Browse button there,
# waits for the chooser (keeping a picture of it when named), gives it the
# keys (xdotool key names, or "type:<text>"), and waits until it has closed.
choose() {
  click "$1" "$2"
  local chooser picture=$3
  shift 3
  chooser=$(find_window '^Choose a folder$')
  [ -n "$chooser" ] || fail "the folder chooser did not open"
  sleep 1  # it lists the folder it opened in
  [ "$picture" = - ] || import -window "$chooser" "$build/smoke/$picture"
  for key in "$@"; do
    case "$key" in
      type:*) xdotool type --delay 40 "${key#type:}" ;;
      *) xdotool key "$key" ;;
    esac
    sleep 0.5
  done
  wait_for "Enter on the typed folder did not choose it" chooser_gone
}

start_window_manager "$scratch/wm.log"
mkdir -p "$HOME/projects/alpha/beta" "$HOME/reports" "$scratch/elsewhere/gamma"

# A script asking for three folders and printing them; no update check (its
# notice is not under test here).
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
       "print('got ' + '|'.join([inputs['source'], inputs['output'], inputs['archive']]))\n"
script = call(1, "create_script", {"req": {"name": "Folders", "description": "", "code": code,
                                           "group_name": None, "script_type": None}})
fields = [{"script_id": script["id"], "name": name, "label": label, "field_type": "directory", "required": True,
           "sort_order": at, "timing": "runtime", "multiple": False, "integer_only": False, "allow_empty": False}
          for at, (name, label) in enumerate([("source", "Source"), ("output", "Output"), ("archive", "Archive")])]
call(2, "save_input_fields", {"scriptId": script["id"], "fields": fields})
call(3, "set_setting", {"key": "check_updates", "value": "false"})
call(4, "set_setting", {"key": "language", "value": "en"})
core.stdin.close()
core.wait(timeout=20)
PY

start_main_window
# Run the script from its row: the form opens.
click $((X + 267)) $((Y + 193))
sleep 1  # the form reads the script's fields

# The form in the 1280 x 800 window: each field's path input with its Browse
# button at its right end.
# Archive: a whole path typed while the chooser shows its recent files (Alt+R),
# where GTK left "Open" greyed for it.
choose $((X + 825)) $((Y + 612)) - alt+r ctrl+l "type:$scratch/elsewhere/gamma" Return
# Output: empty, so its chooser opens in the home folder, where the name of a
# folder in it is enough.
choose $((X + 825)) $((Y + 520)) - ctrl+l type:reports Return
# Source: a whole path typed in the chooser, then the chooser again, which
# opens in that folder: the name of the folder in it is enough.
choose $((X + 825)) $((Y + 428)) - ctrl+l "type:$HOME/projects/alpha" Return
choose $((X + 825)) $((Y + 428)) folder-chooser.png ctrl+l type:beta Return
import -window "$main" "$build/smoke/folder-form.png"
click $((X + 821)) $((Y + 696))  # Execute
wait_for "the run did not get the three chosen folders" \
  run_got "got $HOME/projects/alpha/beta|$HOME/reports|$scratch/elsewhere/gamma"
echo "the folder chooser opened in the field's folder and took the typed folders (folder-chooser.png)"
