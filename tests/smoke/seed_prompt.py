#!/usr/bin/env python3
"""Seeds a data folder through dovex-headless: a script without fields
("Quick") and one with a runtime field ("Greeter") that has a scheduled prompt
waiting. Prints the id of Quick; with a third argument, writes there the output
that a run of Quick prints.
Usage: seed_prompt.py <dovex-headless> <database> [quick output file]"""
import json
import sqlite3
import subprocess
import sys
from datetime import datetime, timezone

headless, database = sys.argv[1], sys.argv[2]
core = subprocess.Popen([headless], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
next_id = 0


def call(cmd, args):
    global next_id
    next_id += 1
    core.stdin.write(json.dumps({"id": next_id, "window": "main", "cmd": cmd, "args": args}) + "\n")
    core.stdin.flush()
    for line in core.stdout:
        message = json.loads(line)
        if message.get("id") == next_id:
            if not message.get("ok"):
                raise SystemExit(f"{cmd} failed: {message.get('error')}")
            return message.get("value")
    raise SystemExit(f"dovex-headless ended during {cmd}")


def script(name, code):
    return call("create_script", {"req": {"name": name, "description": "", "code": code,
                                          "group_name": None, "script_type": None}})["id"]


# Enough output that the desktop hands it to the page in large batches, with
# text that must cross unchanged: quotes, backslashes, tabs, characters of two
# to four bytes and a right-to-left mark. It ends with "quick".
QUICK = r"""for n in range(4000):
    print(f'line {n} "q" \\ \t é € 😀 \u200f')
print('quick')
"""
quick = script("Quick", QUICK)
if len(sys.argv) > 3:
    with open(sys.argv[3], "w", encoding="utf-8") as expected:
        exec(QUICK, {"print": lambda *values: print(*values, file=expected)})
greeter = script("Greeter", "print('hello')")
call("save_input_fields", {"scriptId": greeter, "fields": [{
    "script_id": greeter, "name": "who", "label": "Who", "field_type": "text", "required": True,
    "sort_order": 0, "timing": "runtime", "multiple": False, "integer_only": False}]})
schedule = call("create_schedule", {"req": {
    "name": "Mornings", "script_id": greeter, "batch_id": None, "trigger_type": "cron",
    "cron_expr": "0 9 * * *", "interval_seconds": None, "enabled": False, "run_once_per_day": False,
    "catch_up": False, "startup_delay_sec": None, "runtime_prompt_mode": "popup"}})
schedule_id = schedule if isinstance(schedule, str) else schedule["id"]
# No update check: its notice in the title bar is not under test.
call("set_setting", {"key": "check_updates", "value": "false"})
core.stdin.close()
core.wait(timeout=20)

now = datetime.now(timezone.utc).isoformat()
with sqlite3.connect(database) as db:
    db.execute("INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, updated_at)"
               " VALUES ('smoke-prompt', ?, ?, ?, 'pending', ?)", (schedule_id, greeter, now, now))
print(quick)
