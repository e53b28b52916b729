#pragma once

// File operations relative to an open folder that never follow a link: for
// folders whose entries someone else may have put there (a script's run
// folder), where a name replaced by a link must never lead the program out
// of the folder.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace dovex::execution {

// Which file a descriptor or a name is, whatever its path is now.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(int fd);
// The entry itself, a link as the link.
std::optional<FileIdentity> identity_at(int folder, const std::string& name);

// The folder `name` in `parent`, never through a link; none when it is not a folder.
platform::UniqueFd open_folder_at(int parent, const std::string& name);
// The folder at `path`, whose last name is never followed as a link.
platform::UniqueFd open_folder(const std::filesystem::path& path);

// Whether the names, one inside the other, lead to an entry below `folder`
// that is no link, reached without following a link on the way.
bool has_entry_at(int folder, const std::vector<std::string>& names);

// The names directly inside the folder, without "." and "..", sorted as bytes.
Result<std::vector<std::string>> names_in(int folder);

// An entry as the folder lists it: its kind as a mode's file type bits
// (S_IFREG and so on), 0 where the file system does not say.
struct ListedEntry {
  std::string name;
  mode_t kind = 0;
};
// The entries directly inside the folder, as names_in orders them: what a
// look at each would cost many calls for, from the listing alone.
Result<std::vector<ListedEntry>> entries_in(int folder);

// Removes the entry and, when it is a folder, everything below it; a link is
// removed as the link, never followed. A tree nested deeper than a bound
// stays, with the failure.
Status remove_tree_at(int parent, const std::string& name);

// A regular file's bytes, when it is one and holds at most `limit` bytes;
// none for anything else (a link, a FIFO, a folder, a larger file), which is
// never read nor waited for. In a folder of the program's own (`own`), the
// open of a regular file may wait as opens do, for a lease someone holds on
// it; elsewhere nothing makes it wait.
std::optional<std::string> read_small_file_at(int folder, const std::string& name,
                                              std::size_t limit = 1024 * 1024, bool own = false);

// Writes the file whole: beside it under "<name>.new", then renamed into
// place, so a reader finds the whole text or what was there before, however
// the writer ends. For the owner only.
Status write_whole_file_at(int folder, const std::string& name, std::string_view content);

}  // namespace dovex::execution
