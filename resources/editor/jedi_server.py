# The editor's language server: one JSON request per line on standard input,
# one JSON reply per line on standard output, answered with Jedi. It ends at
# the end of its input. Nothing but replies is ever written to standard output.
import contextlib
import gc
import json
import os
import pickle
import sys
import sysconfig
import tempfile

_site = sysconfig.get_paths()["purelib"]
if _site not in sys.path:
    sys.path.insert(0, _site)

import jedi
import parso.cache

# Parso keeps the modules it parsed as pickles in a cache folder that every
# Jedi process of the user shares: this program's, a second instance's, an
# editor's. It writes them in place, so a process that read one while another
# wrote it found it cut short, and its request failed. Here a pickle is
# written whole under another name and then renamed over the old one, and one
# that cannot be read (cut short by a crash or by another writer) is a miss:
# the module is parsed again.
_load_pickle = getattr(parso.cache, "_load_from_file_system", None)
_pickle_path = getattr(parso.cache, "_get_hashed_path", None)


def _load_whole(hashed_grammar, path, p_time, cache_path=None):
    try:
        return _load_pickle(hashed_grammar, path, p_time, cache_path=cache_path)
    except Exception:
        return None


def _save_whole(hashed_grammar, path, item, cache_path=None):
    target = _pickle_path(hashed_grammar, path, cache_path=cache_path)
    handle, written = tempfile.mkstemp(dir=os.path.dirname(target), suffix=".tmp")
    try:
        with os.fdopen(handle, "wb") as out:
            pickle.dump(item, out, pickle.HIGHEST_PROTOCOL)
        os.replace(written, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(written)
        raise


if _load_pickle is not None and _pickle_path is not None and hasattr(parso.cache, "_save_to_file_system"):
    parso.cache._load_from_file_system = _load_whole
    parso.cache._save_to_file_system = _save_whole

MAX_COMPLETIONS = 50
# The running interpreter and the packages it sees, not a separate environment.
ENVIRONMENT = jedi.InterpreterEnvironment()


def complete(script, line, column):
    items = [
        {"label": c.name, "kind": c.type, "detail": c.description}
        for c in script.complete(line, column)[:MAX_COMPLETIONS]
    ]
    return {"type": "complete", "items": items}


def hover(script, line, column):
    names = script.help(line, column)
    if not names:
        return {"type": "hover", "name": "", "signature": "", "docstring": ""}
    first = names[0]
    signatures = first.get_signatures()
    return {
        "type": "hover",
        "name": first.name,
        "signature": signatures[0].to_string() if signatures else "",
        "docstring": first.docstring(),
    }


def goto(script, line, column):
    found = script.goto(line, column, follow_imports=True)
    if not found:
        return {"type": "goto", "line": None, "column": None, "module_path": None}
    first = found[0]
    path = first.module_path
    return {
        "type": "goto",
        "line": first.line,
        "column": first.column,
        "module_path": str(path) if path is not None else None,
    }


def signature(script, line, column):
    found = script.get_signatures(line, column)
    if not found:
        return {"type": "signature", "name": "", "index": None, "params": []}
    first = found[0]
    return {
        "type": "signature",
        "name": first.name,
        "index": first.index,
        "params": [{"name": p.name, "description": p.description} for p in first.params],
    }


HANDLERS = {"complete": complete, "hover": hover, "goto": goto, "signature": signature}


def answer(raw):
    request = json.loads(raw.strip())
    code = request["code"]
    line = request["line"]
    column = request["column"]
    kind = request.get("type", "complete")
    script = jedi.Script(code, environment=ENVIRONMENT)
    handler = HANDLERS.get(kind)
    if handler is None:
        return {"type": "error", "message": "unknown type"}
    return handler(script, line, column)


def main():
    settled = False
    while True:
        raw = sys.stdin.buffer.readline()
        if not raw:
            break
        try:
            reply = json.dumps(answer(raw.decode("utf-8")))
        except Exception:
            reply = json.dumps({"type": "error", "message": ""})
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()
        if not settled:
            # Jedi, parso and their grammar, loaded by the first request, are
            # most of the objects the collector tracks, and they live as long
            # as the server. Set aside once (after the first request's own
            # garbage is gone), they are no longer walked by every full
            # collection, which took tens of milliseconds of some requests.
            gc.collect()
            gc.freeze()
            settled = True


main()
