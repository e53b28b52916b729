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
