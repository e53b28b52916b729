#pragma once

// The run's list of the browser programs its browser helpers started, in the
// program's folder of the run: a JSON line when a helper starts a browser
// ({"pid", "profile"}: its process and its profile folder) and another once
// its launch has answered ({"pid", "started": true}). The browser watch reads
// it to tell a browser that failed to start from one the user closed; the
// run's end, to find the profiles of browsers that were ended outright.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovex::execution {

inline constexpr std::string_view kBrowserStartsFile = "browser-starts";

struct BrowserStart {
  pid_t pid = 0;
  std::string profile;   // the browser's profile folder; empty when not known
  bool started = false;  // its launch has answered
};

// The text of a list that a run's helpers keep in the program's folder,
// which the script may have replaced: none for a link, a FIFO, a folder or a
// file larger than any such list, so that nothing put in its place makes
// the reader wait or fills its memory.
std::optional<std::string> read_helper_list(const std::filesystem::path& list);

// The browsers the list names, in the order first listed; a line that is not
// such a record is passed over. Empty when there is no list.
std::vector<BrowserStart> read_browser_starts(const std::filesystem::path& list);

// Whether the list names the browser as started but its launch never answered:
// a browser that ends so has failed to start.
bool start_unfinished(const std::filesystem::path& list, pid_t browser);

// A browser ended outright (the run cancelled, the user's closing it) leaves
// the folder of its single-instance socket in its temporary folder, which its
// profile links to: removes that folder of each profile the list names, once
// none of the run's processes is left. Only a folder that is this browser's
// is removed: named by the profile's link, a folder (never a link) of this
// user that holds nothing but the socket and a cookie equal to the profile's,
// and whose profile no process of this machine still holds. Nothing is
// followed that is a link.
void remove_browser_sockets(const std::filesystem::path& list);

}  // namespace dovex::execution
