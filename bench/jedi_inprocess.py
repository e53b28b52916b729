"""Times the completion of bench/editor_bench.cpp with Jedi inside the interpreter:
the same 300-line script, the same position, after the same three warm-up
completions, each turned into the same items the server answers (name, type,
description). Run it with the shipped interpreter:

    build/resources/python/bin/python3 bench/jedi_inprocess.py

With --serve (as editor_bench.cpp runs it, beside the server it times), it
answers each line on its standard input with the milliseconds of one completion.
"""
import pathlib
import statistics
import sys
import time

import jedi

CODE = (pathlib.Path(__file__).parent / "completion_sample.py").read_text()
ENVIRONMENT = jedi.InterpreterEnvironment()
REPETITIONS = 200


def complete():
    found = jedi.Script(CODE, environment=ENVIRONMENT).complete(300, 8)[:50]
    return [{"label": c.name, "kind": c.type, "detail": c.description} for c in found]


if sys.argv[1:] == ["--serve"]:
    for _ in sys.stdin:
        start = time.perf_counter()
        assert complete()
        print(f"{(time.perf_counter() - start) * 1000:.3f}", flush=True)
    sys.exit(0)

for _ in range(3):
    complete()
times = []
for _ in range(REPETITIONS):
    start = time.perf_counter()
    items = complete()
    times.append((time.perf_counter() - start) * 1000)
    assert items
times.sort()
p95 = times[round(0.95 * (len(times) - 1))]
print(f"jedi {jedi.__version__}: median {statistics.median(times):.2f} ms, p95 {p95:.2f} ms "
      f"over {REPETITIONS} completions")
