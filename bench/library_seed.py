"""A large library written straight into a data folder's database, for the
benches that start the program on it (first_draw_bench.py,
desktop_library_bench.py). The database must exist (the program made it)."""

import sqlite3
from pathlib import Path

# A script of a kind users keep: imports, a function, a loop. Cut or repeated
# to the size asked for, with the script's number in it so no two are alike.
_BODY = '''import csv
import json
import sys
from pathlib import Path

with open(sys.argv[1], encoding="utf-8") as f:
    inputs = json.load(f)


def summarise(rows, column):
    """Totals of one column by the first column's value."""
    totals = {{}}
    for row in rows:
        key = row[0]
        totals[key] = totals.get(key, 0) + float(row[column] or 0)
    return totals


source = Path(inputs.get("source", "data_{n}.csv"))
with source.open(newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))[1:]
for key, total in sorted(summarise(rows, 2).items()):
    print(f"{{key}}: {{total:.2f}}")
'''


def script_code(number: int, size: int) -> str:
    if size <= 0:
        return f"print({number})\n"
    text = _BODY.format(n=number)
    while len(text) < size:
        text += f"# report {number}, part {len(text)}\n" + text[: size - len(text)]
    return text[:size]


def seed_scripts(database: Path, count: int, code_bytes: int) -> None:
    """`count` scripts in 10 categories, every other one with a description."""
    with sqlite3.connect(database) as db:
        db.executemany(
            "insert into scripts (id, name, description, code, group_name, created_at, updated_at,"
            " sort_order) values (?, ?, ?, ?, ?, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', ?)",
            [(f"bench-{i:05d}", f"Script {i:05d}", f"Totals of data_{i}.csv" if i % 2 else "",
              script_code(i, code_bytes), f"Group {i % 10}", i) for i in range(count)])
