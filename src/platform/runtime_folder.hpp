#pragma once

// The program's folder for files of the running session (the instance socket,
// the tray icon's images): "$XDG_RUNTIME_DIR/dovex", or "/tmp/dovex-<uid>"
// when XDG_RUNTIME_DIR is unset or not absolute.

#include <filesystem>

#include "util/result.hpp"

namespace dovex::platform {

std::filesystem::path private_runtime_folder();

// Creates the folder when missing and checks that it is a real folder (not a
// link) of this user that nobody else can enter.
Status ensure_private_folder(const std::filesystem::path& folder);

}  // namespace dovex::platform
