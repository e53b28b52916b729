#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, of the desktop smoke's
# size. The X server picks a free display number itself (-displayfd), so
# smokes started side by side never take the same one. Answers the command's
# status.
# Usage: own_display.sh <command> [arguments...]
set -euo pipefail
numbered=$(mktemp -u)
mkfifo "$numbered"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$numbered" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
display=""
read -r display <"$numbered" || true
rm -f "$numbered"
if [ -z "$display" ]; then echo "Xvfb did not start"; exit 1; fi
set +e
env -u XAUTHORITY DISPLAY=":$display" "$@"
