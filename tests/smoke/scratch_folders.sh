# Sourced by the smoke scripts: HOME and the XDG folders the program uses,
# made under a scratch folder and exported, so that nothing of the user's is
# read or written.
# use_scratch_folders <folder>
use_scratch_folders() {
  mkdir -p "$1"/{home,data,config,runtime}
  chmod 700 "$1/runtime"
  export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config"
  export XDG_RUNTIME_DIR="$1/runtime"
}

# remove_scratch_folders <folder>: removes the folder once nothing writes in it
# any more. A program's helpers (the web view's processes, the language
# server) can still be writing their caches for a moment after the program
# itself has ended, and a file made while `rm -rf` walks the tree fails it;
# something still writing after 20 s is a process left behind, and fails the
# smoke with what it left and what still runs.
remove_scratch_folders() {
  local folder=$1
  for _ in $(seq 1 100); do
    rm -rf "$folder" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "$folder could not be removed: something still writes in it"
  find "$folder" -newermt '-20 seconds' 2>/dev/null | head -20
  ps -eo pid,ppid,etimes,args | grep -F "$folder" | grep -v grep || true
  return 1
}
