"""How long the desktop program takes to be visually complete after its start,
against a bare GTK WebKit window that loads a static page.

Each side is started by first_draw/screen_frames, which grabs the X screen as
fast as it can and notes every change with its time since the start. From
those changes:
  - first draw: the first change of the screen (the window appears);
  - visually complete: the last change larger than a caret's blink, after
    which the screen stays as it is until the end of the recording.
The sides alternate within each round, so both meet the same load.

The desktop program starts as on a user's first day: fresh home, data and
configuration folders in each round (an empty library). The cache folder
(fontconfig's, Mesa's, WebKit's) is shared by all starts and warmed by one
uncounted start of each side, as on a desktop that has run before. With
--library N a further side starts the desktop program on a data folder given
N scripts (of --code-bytes each) by an earlier start, against the same
program on an empty library.

Run from the checkout, after a build, under Xvfb with a 24-bit screen:
    xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/first_draw_bench.py build 7
Options: --seconds S (recording length, default 12), --compare PROGRAM (a
further dovex binary as a third side, e.g. an older build), --show (print the
changes of every recording), --frames FOLDER (keep every changed screen of
every recording there as PPM pictures, to look at).
"""

import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from library_seed import seed_scripts

HERE = Path(__file__).resolve().parent / "first_draw"
# A caret blink or a cursor changes a few dozen pixels; anything larger (a
# word of text) is part of the page being drawn.
SMALL_CHANGE = 100


def compile_tools(out: Path) -> tuple[Path, Path]:
    out.mkdir(parents=True, exist_ok=True)
    frames, bare = out / "screen_frames", out / "bare_window"
    flags = ["-O2", "-Wall", "-Wextra"]
    subprocess.run(["cc", *flags, "-o", frames, HERE / "screen_frames.c", "-lX11", "-lXext"], check=True)
    gtk = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"],
                         check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", *flags, "-o", bare, HERE / "bare_window.c", *gtk], check=True)
    return frames, bare


def scratch_env(folder: Path, cache: Path) -> dict[str, str]:
    env = dict(os.environ)
    env["XDG_CACHE_HOME"] = str(cache)
    for name in ("home", "data", "config", "runtime"):
        (folder / name).mkdir(parents=True, exist_ok=True)
    (folder / "runtime").chmod(0o700)
    env.update(HOME=str(folder / "home"), XDG_DATA_HOME=str(folder / "data"),
               XDG_CONFIG_HOME=str(folder / "config"), XDG_RUNTIME_DIR=str(folder / "runtime"))
    return env


def record(frames: Path, seconds: float, command: list[str], env: dict[str, str]) -> list[tuple[float, int]]:
    done = subprocess.run([frames, str(seconds), *command], env=env, check=True,
                          capture_output=True, text=True)
    changes = []
    for line in done.stdout.splitlines():
        at, changed = line.split()
        changes.append((float(at), int(changed)))
    return changes


def read_changes(changes: list[tuple[float, int]]) -> tuple[float | None, float | None]:
    """(first draw, visually complete) in ms, None when the screen never changed."""
    drawn = [at for at, changed in changes if changed > 0]
    large = [at for at, changed in changes if changed > SMALL_CHANGE]
    return (drawn[0] if drawn else None, large[-1] if large else None)


def seed_library(program: str, env: dict[str, str], count: int, code_bytes: int) -> None:
    """Starts the program once so it makes its database, then adds scripts."""
    database = Path(env["XDG_DATA_HOME"]) / "com.dovex.app" / "dovex.db"
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(600):
            if database.exists():
                try:
                    with sqlite3.connect(database) as db:
                        if db.execute("select value from settings where key='language'").fetchone():
                            break
                except sqlite3.OperationalError:
                    pass  # made, but its tables not yet
            subprocess.run(["sleep", "0.1"])
    finally:
        process.terminate()
        process.wait()
    seed_scripts(database, count, code_bytes)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("rounds", nargs="?", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=12.0)
    parser.add_argument("--compare")
    parser.add_argument("--library", type=int, default=0)
    parser.add_argument("--code-bytes", type=int, default=0)
    parser.add_argument("--show", action="store_true")
    parser.add_argument("--frames")
    options = parser.parse_args()
    if "DISPLAY" not in os.environ:
        sys.exit("run under xvfb-run (see the top of this file)")
    build = Path(options.build).resolve()
    frames, bare = compile_tools(build / "bench-first-draw")
    page = (HERE / "static_page.html").as_uri()
    sides = {"bare WebKit window": None, "dovex": str(build / "dovex")}
    if options.compare:
        sides[f"dovex ({options.compare})"] = str(Path(options.compare).resolve())
    # The sides given a library first: (program, number of scripts).
    libraries = {}
    if options.library:
        for name, program in list(sides.items()):
            if program:
                library_side = f"{name}, {options.library:,} scripts"
                sides[library_side] = program
                libraries[library_side] = options.library

    cache = Path(tempfile.mkdtemp(prefix="first-draw-cache-"))
    results: dict[str, list[tuple[float, float]]] = {name: [] for name in sides}
    # Round -1 warms the shared cache and is not counted.
    for round_number in range(-1, options.rounds):
        names = list(sides)
        if round_number % 2:
            names.reverse()
        for name in names:
            program = sides[name]
            with tempfile.TemporaryDirectory() as scratch:
                env = scratch_env(Path(scratch), cache)
                if name in libraries:
                    seed_library(program, env, libraries[name], options.code_bytes)
                command = [program] if program else [str(bare), page]
                if options.frames:
                    kept = Path(options.frames) / f"{name.replace(' ', '_').replace('/', '_')}-round{round_number + 1}"
                    kept.mkdir(parents=True, exist_ok=True)
                    env["SCREEN_FRAMES_DIR"] = str(kept)
                changes = record(frames, options.seconds, command, env)
            first, complete = read_changes(changes)
            if round_number < 0:
                continue
            if options.show:
                print(f"{name}, round {round_number + 1}: {changes}")
            if first is None or complete is None:
                print(f"{name}, round {round_number + 1}: the screen never changed", file=sys.stderr)
                continue
            if complete > options.seconds * 1000 - 1000:
                print(f"{name}, round {round_number + 1}: still drawing near the end of the recording;"
                      " give it more --seconds", file=sys.stderr)
            results[name].append((first, complete))
            print(f"round {round_number + 1} {name}: first draw {first:.0f} ms, visually complete {complete:.0f} ms",
                  flush=True)

    shutil.rmtree(cache, ignore_errors=True)
    print()
    anchor = statistics.median(complete for _, complete in results["bare WebKit window"])
    for name, figures in results.items():
        if not figures:
            continue
        first = statistics.median(f for f, _ in figures)
        complete = statistics.median(c for _, c in figures)
        against_empty = ""
        empty_side = name.rsplit(", ", 1)[0] if name in libraries else None
        if empty_side and results[empty_side]:
            empty = statistics.median(c for _, c in results[empty_side])
            against_empty = f", {complete / empty:.2f}x the empty library"
        print(f"{name}: median first draw {first:.0f} ms, visually complete {complete:.0f} ms "
              f"({complete / anchor:.2f}x the bare window{against_empty}), {len(figures)} rounds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
