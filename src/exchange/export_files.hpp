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

// The largest export file: an export refuses to write a larger one and an
// import refuses to read it unread, so that every file an export writes can be
// imported again. It bounds what one import holds in memory (the file's text,
// its records, for an encrypted file its payload and plaintext), and with it
// every text of the file, the scripts' code included.
inline constexpr std::uint64_t kMaxExportFileSize = 256ull * 1024 * 1024;
inline constexpr std::string_view kImportFileTooLarge = "Import file is too large";
inline constexpr std::string_view kImportFileNotRegular = "Import file is not a regular file";

// The whole file, which must be a regular file (after symlinks) of at most
// `max_size` bytes, and UTF-8. The path is opened without blocking, so a FIFO
// or a device is refused at once instead of waited on or read for ever.
Result<std::string> read_export_text(const std::filesystem::path& path,
                                     std::uint64_t max_size = kMaxExportFileSize);

// An export of `size` bytes is written only when an import would read it:
// "Export file would be too large to import (over 256 MiB)" otherwise.
Status check_export_size(std::uint64_t size, std::uint64_t max_size = kMaxExportFileSize);

// Writes the bytes to a new file beside the target, flushes it to the disk and
// renames it over the target: a reader, or a failure part-way, never meets half
// a file, and a failure leaves the earlier file whole and no temporary behind.
// A replaced file keeps its permissions.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dovex::exchange
