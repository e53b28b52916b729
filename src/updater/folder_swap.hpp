#pragma once

// Replacing the program's folder in one step, and unpacking an update beside it.

#include <filesystem>

#include "util/result.hpp"

namespace dovex::platform {

// Exchanges two folders of the same file system atomically (renameat2 with
// RENAME_EXCHANGE): at every moment each path names one whole folder.
Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

// Unpacks a gzip-compressed tar archive into an existing empty folder with
// Debian's tar, started directly (no shell). Owners are not restored; tar
// itself refuses member names that climb out with "..".
Status unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace dovex::platform
