#!/usr/bin/env bash
# Starts the real desktop program on data folders it cannot use, and beside a
# running program that does not take its hand-over, and checks that it tells
# the user: a dialog "Dovex could not start" (kept as a picture in
# <build>/smoke/startup-<case>.png, naming the file or folder and saying
# "read-only folder" or "disk full" where the system said so), the same line on
# standard error as always, and exit code 101 once the dialog is closed.
# Folders are mounted read-only or full in a mount namespace of the program's
# own, so nothing stays mounted whatever happens; where mounting is not allowed
# those cases are skipped with a message.
# Usage (under an X display): startup_failure_smoke.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
. "$(dirname "$0")/scratch_folders.sh"
trap 'remove_scratch_folders "$scratch"' EXIT
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/setup.sh installs it)"; exit 1; }
mkdir -p "$build/smoke"

can_mount=yes
mkdir "$scratch/probe"
if ! unshare -m --propagation private mount -t tmpfs -o size=4k tmpfs "$scratch/probe" 2>/dev/null; then
  can_mount=no
fi

# Polls instead of `xdotool search --sync`: a window that goes away while the
# search walks the tree ends that search with an X BadWindow error, which on a
# loaded machine happens often enough to fail the check.
find_dialog() {
  local pid=$1 found deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    found=$(xdotool search --onlyvisible --name '^Dovex could not start$' 2>/dev/null | head -1 || true)
    if [ -n "$found" ]; then echo "$found"; return 0; fi
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.2
  done
}

# run_case <name> <expected stderr line> <set-up run in the namespace before the start>
run_case() {
  local name=$1 expected=$2 setup=$3 home="$scratch/$1"
  mkdir -p "$home"/{home,data,config,runtime}
  chmod 700 "$home/runtime"
  # A runtime folder of its own: the program must be the instance, not hand over.
  HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/runtime" \
    unshare -m --propagation private bash -c "set -e; $setup; exec \"\$0\"" "$build/dovex" \
    >/dev/null 2>"$home/stderr" &
  local pid=$! dialog=""
  dialog=$(find_dialog "$pid")
  if [ -z "$dialog" ]; then
    kill "$pid" 2>/dev/null || true
    echo "$name: no dialog came up"; cat "$home/stderr"; return 1
  fi
  import -window "$dialog" "$build/smoke/startup-$name.png"
  local line
  line=$(head -n 1 "$home/stderr")
  if [ "$line" != "$expected" ]; then
    kill "$pid" 2>/dev/null || true
    echo "$name: standard error says '$line', not '$expected'"; return 1
  fi
  # The dialog waits for the user: close it as the user would.
  xdotool windowfocus --sync "$dialog" key Escape
  local code=0
  wait "$pid" || code=$?
  if [ "$code" -ne 101 ]; then echo "$name: ended with $code, not 101"; return 1; fi
  echo "$name: dialog shown (startup-$name.png), '$line', exit 101"
}

data=com.dovex.app
# A program that holds the instance lock and listens but never takes a
# hand-over (it lives until the start it faced has ended): the start must not
# run as a second program beside it.
run_case instance-not-answering \
  "Failed to hand over to the running instance: the running instance did not acknowledge the hand-over in time" \
  "mkdir -m 700 \"\$XDG_RUNTIME_DIR/dovex\"
   python3 -c 'import fcntl, os, socket, sys, time
folder = sys.argv[1]
lock = open(os.path.join(folder, \"instance.lock\"), \"w\")
fcntl.flock(lock, fcntl.LOCK_EX)
listening = socket.socket(socket.AF_UNIX)
listening.bind(os.path.join(folder, \"instance.sock\"))
listening.listen(4)
parent = os.getppid()
while os.getppid() == parent:
    time.sleep(0.2)' \"\$XDG_RUNTIME_DIR/dovex\" &
   for _ in \$(seq 1 1200); do [ -S \"\$XDG_RUNTIME_DIR/dovex/instance.sock\" ] && break; sleep 0.1; done"
run_case not-a-database "Failed to initialize database: file is not a database" \
  "mkdir -p \"\$XDG_DATA_HOME/$data\"; printf 'notes, not a database\n%.0s' {1..100} >\"\$XDG_DATA_HOME/$data/dovex.db\""

if [ "$can_mount" = no ]; then
  echo "read-only and full data folders skipped: mounting is not allowed here"
  exit 0
fi
# The data folder exists but may not be written: the database cannot be made.
run_case read-only-folder "Failed to initialize database: unable to open database file" \
  "mkdir -p \"\$XDG_DATA_HOME/$data\"; mount --bind \"\$XDG_DATA_HOME\" \"\$XDG_DATA_HOME\";
   mount -o remount,bind,ro \"\$XDG_DATA_HOME\""
# Not even the data folder can be made.
run_case read-only-parent "Failed to create app data dir: Read-only file system" \
  "mount -t tmpfs -o ro,size=64k tmpfs \"\$XDG_DATA_HOME\""
run_case disk-full "Failed to initialize database: database or disk is full" \
  "mount -t tmpfs -o size=64k tmpfs \"\$XDG_DATA_HOME\";
   dd if=/dev/zero of=\"\$XDG_DATA_HOME/filler\" bs=4k 2>/dev/null || true"
