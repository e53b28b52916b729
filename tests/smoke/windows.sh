# Sourced by the smoke scripts.
# find_window <title pattern>: prints the first visible window whose title
# matches, waiting up to 20 s; prints nothing if none came. Polled rather than
# `xdotool search --sync`, which a window vanishing while it walks the tree
# ends with an X BadWindow error.
find_window() {
  local found=""
  for _ in $(seq 1 100); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$found" ] && break
    sleep 0.2
  done
  echo "$found"
}

# wait_for <what> <command...>: polls the command for 20 s; when it never
# succeeds, the sourcing script's fail() is told what did not come.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  fail "$what"
}

# click <x> <y>: a left click there, and a moment for the page to answer it.
click() { xdotool mousemove --sync "$1" "$2" click 1; sleep 0.5; }

# start_window_manager <log file>: openbox, once it manages the screen; its
# pid in $wm, for the sourcing script's trap.
start_window_manager() {
  openbox --sm-disable >"$1" 2>&1 &
  wm=$!
  wait_for "openbox did not start" xprop -root _NET_SUPPORTING_WM_CHECK
}
