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
