#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace dovex::platform {

// The running program's path as its folder names it, read from
// /proc/self/exe the first time it is asked; each program asks at its start,
// before an update can swap its folder. From then on the path names whatever
// version the program folder holds, so a relaunch (and the autostart entry)
// starts the installed one, while /proc/self/exe would name the replaced
// program, deleted.
Result<std::filesystem::path> program_path();

// The folder that holds the programs and what is shipped beside them (the
// Python environment under "resources/python"): $DOVEX_RESOURCE_DIR when set,
// else the program folder (`program_path`'s), which stays whole across an
// update.
Result<std::filesystem::path> program_resource_dir();

}  // namespace dovex::platform
