#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace dovex::platform {

// The folder that holds the programs and what is shipped beside them (the
// Python environment under "resources/python"): $DOVEX_RESOURCE_DIR when set,
// else the folder of the running program.
Result<std::filesystem::path> program_resource_dir();

}  // namespace dovex::platform
