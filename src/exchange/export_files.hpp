#pragma once

// Reading and writing export files. Failures are the file layer's texts:
// "<system text> (os error <n>)", or "stream did not contain valid UTF-8".

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace dovex::exchange {

// The whole file, which must be UTF-8.
Result<std::string> read_export_text(const std::filesystem::path& path);

// Writes the bytes to a new file beside the target, flushes it to the disk and
// renames it over the target: a reader, or a failure part-way, never meets half
// a file, and a failure leaves the earlier file whole and no temporary behind.
// A replaced file keeps its permissions.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dovex::exchange
