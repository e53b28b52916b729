#!/usr/bin/env bash
# The main window's own title bar in the real program under X: the first-start
# disclaimer covers it until accepted, the acceptance survives a restart (the
# web view keeps its local storage), and on a display scaled to 200 % a size
# given to the window from outside is stored in logical pixels. Keeps
# screenshots of the disclaimer and of the title bar with its settings open.
# Usage (under xvfb-run): titlebar_smoke.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }; remove_scratch_folders "$scratch"' EXIT
. "$(dirname "$0")/scratch_folders.sh"
use_scratch_folders "$scratch"
database="$XDG_DATA_HOME/com.dovex.app/dovex.db"
mkdir -p "$build/smoke"

setting() {
  python3 -c "import sqlite3,sys; r=sqlite3.connect(sys.argv[1]).execute('select value from settings where key=?', (sys.argv[2],)).fetchone(); print(r[0] if r else '')" \
    "$database" "$1" 2>/dev/null || true
}

# How long the program may take to answer. The polls end as soon as it has;
# the limit is for a busy machine (CI may have two cores and other work).
wait_seconds=120

# Waits until the setting holds the value (or wait_seconds have passed); says
# whether it does.
wait_for_setting() {
  local deadline=$((SECONDS + wait_seconds))
  until [ "$(setting "$1")" = "$2" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# How far apart (0 to 255) the lightest and the darkest grey of the window's
# top 36 pixels are.
title_bar_contrast() {
  convert x:root -crop "${WIDTH}x36+${X}+${Y}" -colorspace gray -format '%[fx:int(255*(maxima-minima))]' info:
}

start() {
  "$build/dovex" >>"$scratch/dovex.log" 2>&1 &
  pid=$!
  local deadline=$((SECONDS + wait_seconds))
  window=""
  while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "dovex ended early:"; cat "$scratch/dovex.log"; exit 1; }
    window=$(xdotool search --onlyvisible --name '^Dovex$' 2>/dev/null | head -1 || true)
    sleep 0.2
  done
  [ -n "$window" ] || { echo "the window never opened"; cat "$scratch/dovex.log"; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
  # The window shows the theme's plain colour until the page has loaded and
  # drawn its title bar's name and buttons (dimmed, but there, under the
  # disclaimer). The stored language says nothing here: an earlier start
  # stored it.
  until [ "$(title_bar_contrast)" -gt 40 ]; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "the title bar was never drawn"; cat "$scratch/dovex.log"; exit 1; }
    sleep 0.2
  done
  [ -n "$(setting language)" ] || { echo "the page never stored its language"; cat "$scratch/dovex.log"; exit 1; }
  sleep 1  # the title bar's own settings load
}

stop() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

click() { xdotool mousemove --sync "$1" "$2" click 1; sleep 0.4; }

# The settings button, then the panel's "日本語" button (its row sits a little
# higher in Japanese than in English; this height is in both): it stores the
# language only when nothing covers the title bar.
choose_japanese_in_settings() {
  click $((X + WIDTH - 175)) $((Y + 22))
  click $((X + WIDTH - 70)) $((Y + 515))
}

start
[ "$(setting language)" = "en" ] || { echo "expected an English start, found $(setting language)"; exit 1; }
import -window root "$build/smoke/disclaimer.png"
choose_japanese_in_settings
sleep 1
if [ "$(setting language)" != "en" ]; then
  echo "the title bar could be used while the disclaimer was shown"; exit 1
fi
# The dialog is centred and, with its long text, 85 % of the window high:
# the agreement's box and the accept button sit at its foot.
click $((X + WIDTH / 2 - 233)) $((Y + HEIGHT * 925 / 1000 - 88))
click $((X + WIDTH / 2)) $((Y + HEIGHT * 925 / 1000 - 35))
choose_japanese_in_settings
if ! wait_for_setting language ja; then
  echo "the title bar stayed covered after the disclaimer was accepted"; exit 1
fi
stop
echo "the disclaimer covered the title bar until accepted"

# The next start opens in Japanese, with the disclaimer accepted for good.
start
click $((X + WIDTH - 175)) $((Y + 22))
import -window root -crop "${WIDTH}x600+${X}+${Y}" "$build/smoke/titlebar.png"
click $((X + WIDTH - 70 - 115)) $((Y + 515))  # "English", beside "日本語"
if ! wait_for_setting language en; then
  echo "the disclaimer came back after a restart"; exit 1
fi
stop
echo "the acceptance survived a restart; screenshot: $build/smoke/titlebar.png"

# At 200 %, X counts twice the pixels GTK does: 2000 x 1300 on the screen is
# a window of 1000 x 650, and that is what the next start must open with.
GDK_SCALE=2 start
xdotool windowsize --sync "$window" 2000 1300
if ! wait_for_setting window_width 1000 || ! wait_for_setting window_height 650; then
  echo "stored $(setting window_width) x $(setting window_height) (maximised: $(setting window_maximized)) for 2000 x 1300 at 200 %, not 1000 x 650"
  exit 1
fi
stop
echo "a window resized at 200 % stored its logical size"
