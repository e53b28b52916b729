#pragma once

// The run's list of the browser programs its browser helpers started, kept in
// the run's record in the data folder (never in the run folder, where the
// script writes): a JSON line when a helper starts a browser ({"pid",
// "profile"}: its process and its profile folder), one once the browser
// listens on its single-instance socket ({"pid", "socket", "socketId",
// "cookie"}: the socket's folder, which folder it is, and the cookie beside
// the socket) and one once its launch has answered ({"pid", "started":
// true}). The helper notes the socket's folder only when the kernel shows
// that browser listening on the socket in it. The browser watch reads the
// list to tell a browser that failed to start from one the user closed; the
// run's end, to find the socket folders of browsers that were ended
// outright.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/folder_at.hpp"

namespace dovex::execution {

inline constexpr std::string_view kBrowserStartsFile = "browser-starts";

struct BrowserStart {
  pid_t pid = 0;
  std::string profile;   // the browser's profile folder; empty when not known
  bool started = false;  // its launch has answered
  // The folder of its single-instance socket, as noted while it listened
  // there; empty when not noted.
  std::string socket_folder;
  std::optional<FileIdentity> socket_folder_id;
  std::string cookie;
};

// The text of a list that a run's helpers keep, which the script may have
// replaced (in the program's folder of the run, or through the path its
// environment names): none for a link, a FIFO, a folder or a file larger
// than any such list, so that nothing put in its place makes the reader wait
// or fills its memory.
std::optional<std::string> read_helper_list(const std::filesystem::path& list);

// The browsers the list names, in the order first listed; a line that is not
// such a record is passed over. Empty when there is no list.
std::vector<BrowserStart> read_browser_starts(const std::filesystem::path& list);

// Whether the list names the browser as started but its launch never answered:
// a browser that ends so has failed to start.
bool start_unfinished(const std::filesystem::path& list, pid_t browser);

// A browser ended outright (the run cancelled, the user's closing it) leaves
// the folder of its single-instance socket in its temporary folder: removes
// that folder of each browser the list notes one for, once the browser has
// ended. Only the folder noted is removed: at the path noted, the very
// folder noted (never a link, nor another folder put in its place), of this
// user, holding nothing but the socket and the cookie noted. Nothing else the
// list or a profile names is looked at.
void remove_browser_sockets(const std::filesystem::path& list);

}  // namespace dovex::execution
