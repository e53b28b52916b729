# Sourced by the smoke scripts.
# How long a window or a condition may take to come. The polls end as soon as
# it has; the limit is for a busy machine (CI may have two cores and other
# work), where a window takes many times as long as on a quiet one.
window_wait_seconds=120

# find_window <title pattern>: prints the first visible window whose title
# matches, waiting up to window_wait_seconds; prints nothing if none came.
# Polled rather than `xdotool search --sync`, which a window vanishing while
# it walks the tree ends with an X BadWindow error.
find_window() {
  local found="" deadline=$((SECONDS + window_wait_seconds))
  while :; do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    if [ -n "$found" ] || [ "$SECONDS" -ge "$deadline" ]; then break; fi
    sleep 0.2
  done
  echo "$found"
}

# wait_for <what> <command...>: polls the command for up to
# window_wait_seconds; when it never succeeds, the sourcing script's fail() is
# told what did not come.
wait_for() {
  local what=$1 deadline=$((SECONDS + window_wait_seconds)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what"
    sleep 0.2
  done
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

# start_main_window: starts the program (its output in $scratch/dovex.log,
# its pid in $pid), waits until its page has drawn the first screen (the
# title bar's name and buttons, dimmed under the first-start disclaimer, on
# what was the theme's plain colour) and accepts the disclaimer. The window
# is $main; X, Y, WIDTH and HEIGHT its place.
start_main_window() {
  "$build/dovex" >"$scratch/dovex.log" 2>&1 &
  pid=$!
  main=$(find_window '^Dovex$')
  [ -n "$main" ] || fail "the main window did not open"
  eval "$(xdotool getwindowgeometry --shell "$main")"
  title_bar_drawn() {
    [ "$(convert x:root -crop "${WIDTH}x36+${X}+${Y}" -colorspace gray \
      -format '%[fx:int(255*(maxima-minima))]' info:)" -gt 40 ]
  }
  wait_for "the page never drew its first screen" title_bar_drawn
  # The agreement's box and the accept button at the foot of the dialog,
  # which is centred and 85 % of the window high.
  click $((X + WIDTH / 2 - 233)) $((Y + HEIGHT * 925 / 1000 - 88))
  click $((X + WIDTH / 2)) $((Y + HEIGHT * 925 / 1000 - 35))
}
