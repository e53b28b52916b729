#!/usr/bin/env bash
# Quits the real desktop program while a run prints without end: the program
# must end with 0, end the run's process (not leave it behind), finish the
# run's log row and fold the database's write-ahead log into its file. Run
# against the sanitizer build too, where a thread that outlives the program's
# objects is reported.
# Usage (under xvfb-run): quit_smoke.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; remove_scratch_folders "$scratch"' EXIT
. "$(dirname "$0")/scratch_folders.sh"
use_scratch_folders "$scratch"
database="$XDG_DATA_HOME/com.dovex.app/dovex.db"
child_pid_file="$scratch/child.pid"

# The library, through the headless host on the same data folder: a script
# that says where it is and then prints for ever, and runs started by launch
# files go straight to the run engine.
code="import os, itertools
open('$child_pid_file', 'w').write(str(os.getpid()))
for i in itertools.count():
    print(i)
"
script_id=$(python3 - "$build/dovex-headless" "$code" <<'PY'
import json, subprocess, sys
requests = [
    {"id": 1, "cmd": "create_script", "args": {"req": {"name": "Endless", "description": "", "code": sys.argv[2]}}},
    {"id": 2, "cmd": "set_setting", "args": {"key": "show_runner_window", "value": "false"}},
]
out = subprocess.run([sys.argv[1]], input="".join(json.dumps(r) + "\n" for r in requests),
                     capture_output=True, text=True, check=True).stdout
answers = [json.loads(line) for line in out.splitlines() if '"id"' in line]
assert all(a["ok"] for a in answers), answers
print(answers[0]["value"]["id"])
PY
)
printf '{"format":"dovexrun","version":1,"script_id":"%s"}' "$script_id" >"$scratch/endless.dovexrun"

# LeakSanitizer would report what GTK and its libraries keep until the end.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$build/dovex" "$scratch/endless.dovexrun" >"$scratch/dovex.log" 2>&1 &
pid=$!

# Limits for a busy machine; the polls end as soon as the program has answered.
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  [ -s "$child_pid_file" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "dovex ended early:"; cat "$scratch/dovex.log"; exit 1; }
  sleep 0.1
done
[ -s "$child_pid_file" ] || { echo "the launch file's run never started"; cat "$scratch/dovex.log"; exit 1; }
child=$(cat "$child_pid_file")
sleep 1  # let the run print for a while

kill -TERM "$pid"
set +e
timeout 120 tail --pid="$pid" -f /dev/null
wait "$pid"
code=$?
set -e
pid=""
if [ "$code" -ne 0 ]; then echo "quitting while a run prints ended with $code"; cat "$scratch/dovex.log"; exit 1; fi
if grep -qE "AddressSanitizer|runtime error:" "$scratch/dovex.log"; then cat "$scratch/dovex.log"; exit 1; fi
if kill -0 "$child" 2>/dev/null; then echo "the run's process $child outlived the program"; exit 1; fi
python3 - "$database" <<'PY'
import os, sqlite3, sys
database = sys.argv[1]
wal = database + "-wal"
assert not os.path.exists(wal) or os.path.getsize(wal) == 0, f"{os.path.getsize(wal)} bytes left in the -wal file"
status = sqlite3.connect(database).execute("select status from execution_logs").fetchone()[0]
assert status == "error", f"the run's log row says {status!r}"
PY
echo "quitting while a run printed ended the run and closed the database"
