# Judges a script's syntax without running it: the code arrives as one JSON
# string on standard input; one line of JSON leaves on standard output, null
# or the first syntax error's line and message.
import json
import sys

code = json.loads(sys.stdin.buffer.read().decode("utf-8"))
try:
    compile(code, "script.py", "exec")
except SyntaxError as error:
    print(json.dumps({"line": error.lineno, "message": error.msg}))
else:
    print("null")
