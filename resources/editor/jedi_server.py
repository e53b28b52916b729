# The editor's language server: one JSON request per line on standard input,
# one JSON reply per line on standard output, answered with Jedi. It ends at
# the end of its input. Nothing but replies is ever written to standard output.
import gc
import json
import sys
import sysconfig

_site = sysconfig.get_paths()["purelib"]
if _site not in sys.path:
    sys.path.insert(0, _site)

import jedi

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
