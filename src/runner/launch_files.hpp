#pragma once

// Launch files (".dovexrun"): small JSON files that name one script of the
// library, so that opening the file from a file manager or a shortcut runs it.
//
//   {"format": "dovexrun", "version": 1, "script_id": "<id>"}
//
// or the same three values as an array in that order. Other keys are ignored;
// a key given twice, a missing one or a value of another type makes the file
// invalid.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_state.hpp"
#include "execution/launch_entries.hpp"
#include "util/result.hpp"

namespace dovex::runner {

inline constexpr std::string_view kLaunchFileExtension = ".dovexrun";
inline constexpr std::string_view kLaunchFileFormat = "dovexrun";

// A launch file names one script in a few dozen bytes; a larger one is refused
// rather than read.
inline constexpr std::size_t kMaxLaunchFileBytes = 1 << 20;
inline constexpr std::string_view kLaunchFileTooLarge = "Launch file is too large";
inline constexpr std::string_view kLaunchFileNotRegular = "Launch file is not a regular file";
// The system reads a path only up to its first NUL, so such a path would name
// another file than the one whose name was checked.
inline constexpr std::string_view kLaunchPathHoldsNul = "Launch file path holds a NUL character";

struct DovexRunFile {
  std::string format;
  std::uint32_t version = 0;
  std::string script_id;
};

// The launch file of a script as written: the JSON pretty printer's form with
// a two-space indent and no line feed after the closing brace.
std::string dovexrun_text(const std::string& script_id);

// Writes a launch file for the stored script at `save_path`, with
// ".dovexrun" appended unless the path ends with exactly that; an existing
// file there is replaced. The script is looked up first, so nothing is written
// for one that is not there ("Script not found", or the database's text). A
// write that fails answers "Failed to write file: " and the system's text.
Status create_dovexrun(db::DbState& db, const std::string& script_id, const std::string& save_path);

// Whether a command-line argument names a launch file: it ends with exactly
// ".dovexrun" (case-sensitive), which ".dovexrun" alone also does.
bool is_launch_file_argument(std::string_view argument);

// The launch entry of the file at `path`, or nothing after one stderr line
// "Failed to read .dovexrun file '<path>': <message>", where the message is
// "File not found: <path>", "Failed to read file: <reason>",
// "Invalid .dovexrun file: <reason>" or "Invalid file format". Only a regular
// file of at most kMaxLaunchFileBytes is read, and nothing here waits: a FIFO
// or a device is refused at once. The version is not examined: every version
// so far names a script the same way.
std::optional<execution::LaunchEntry> read_dovexrun_file(const std::string& path);

// Reads every launch-file argument, the program path included, in order; the
// entries of the files that could be read, in that order.
std::vector<execution::LaunchEntry> parse_launch_arguments(const std::vector<std::string>& args);

// Makes the relative launch-file arguments of a second start absolute against
// the folder that start was made in, since the instance that reads them works
// in a folder of its own. Other arguments are kept as they are, and so is
// everything when the folder is not known (empty).
std::vector<std::string> resolve_launch_arguments(std::vector<std::string> args,
                                                  const std::filesystem::path& working_folder);

}  // namespace dovex::runner
