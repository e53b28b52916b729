#pragma once

// Reading and writing export files. Failures are the file layer's texts:
// "<system text> (os error <n>)", or "stream did not contain valid UTF-8",
// and the import file's own two below.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace dovex::exchange {

// Above this an import file is refused unread: it bounds what one import holds
// in memory, and with it every text of the file, the scripts' code included.
inline constexpr std::uint64_t kMaxImportFileSize = 64ull * 1024 * 1024;
inline constexpr std::string_view kImportFileTooLarge = "Import file is too large";
inline constexpr std::string_view kImportFileNotRegular = "Import file is not a regular file";

// The whole file, which must be a regular file (after symlinks) of at most
// kMaxImportFileSize bytes, and UTF-8. The path is opened without blocking, so
// a FIFO or a device is refused at once instead of waited on or read for ever.
Result<std::string> read_export_text(const std::filesystem::path& path);

// Writes the bytes to a new file beside the target, flushes it to the disk and
// renames it over the target: a reader, or a failure part-way, never meets half
// a file, and a failure leaves the earlier file whole and no temporary behind.
// A replaced file keeps its permissions.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dovex::exchange
