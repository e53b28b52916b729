# Sourced first by the smoke scripts that drive the program under a window
# manager, whose first argument is the build folder. Sets build, here, scratch
# and database; HOME and the XDG folders are made under the scratch folder;
# on exit the program ($pid) and openbox ($wm) are ended and the scratch
# folder removed. The shared window helpers come with it.
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d)
pid=""
wm=""
trap 'kill $pid $wm 2>/dev/null || true; wait $pid $wm 2>/dev/null || true; remove_scratch_folders "$scratch"' EXIT
. "$here/scratch_folders.sh"
. "$here/windows.sh"
use_scratch_folders "$scratch"
database="$XDG_DATA_HOME/com.dovex.app/dovex.db"
mkdir -p "$build/smoke"
