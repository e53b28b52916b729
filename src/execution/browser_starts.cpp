/*
 * Turns a run's list of browser launches into one record per process id, then uses those records
 * to tell whether a launch finished and to clear leftover socket folders. Lines are parsed one by
 * one and merged by pid, so facts noted at different moments end up together. Removal reads the
 * list afresh and checks each record against the process table and the disk before it unlinks
 * anything. No state is kept between calls.
 */
#include "execution/browser_starts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "execution/folder_at.hpp"
#include "json/parse.hpp"
#include "platform/process.hpp"

namespace dovex::execution {

namespace fs = std::filesystem;

namespace {

// The names Chromium gives its single-instance files in the socket's folder.
constexpr std::string_view kSocket = "SingletonSocket";
constexpr std::string_view kCookie = "SingletonCookie";

// readlinkat adds no terminating zero and cuts a long target silently, so a result that fills the
// buffer may be incomplete and yields nothing. A name that is not a link yields nothing too.
std::optional<std::string> link_text_at(int folder, const char* name) {
  char text[PATH_MAX];
  const ssize_t length = ::readlinkat(folder, name, text, sizeof text);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
}

// Whether the process has not ended: one that has but is not collected yet
// (the browser of a run that was ended outright, whose parent went with it)
// still answers signals. When its state cannot be read it may live.
bool process_lives(pid_t pid) {
  // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but may
  // not be signalled.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text;
  std::getline(stat, text);
  // "pid (name) state ...": the name may hold spaces and parentheses.
  const auto name_end = text.rfind(')');
  // The state letter sits two places after the last parenthesis: in "812 (chrome) Z 1" that is at
  // index 11, so the letter is read at 13. Text that is missing or too short counts as a living
  // process, which keeps its folder.
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return true;
  const char state = text[name_end + 2];
  return state != 'Z' && state != 'X';
}

// Whether the socket's folder holds nothing but the socket and the cookie
// noted, neither followed.
bool holds_only_this_browsers_files(int folder, const std::string& cookie) {
  // closedir also closes the descriptor under its stream, so the stream gets a duplicate and the
  // caller's folder stays open for the unlinks that follow.
  const int listing = ::dup(folder);
  if (listing < 0) return false;
  DIR* entries = ::fdopendir(listing);
  // fdopendir takes the descriptor over only on success, so after a failure it is still ours to
  // close.
  if (entries == nullptr) {
    ::close(listing);
    return false;
  }
  bool cookie_matches = false;
  bool only_ours = true;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    // An entry that vanished since it was listed fails here as well, and the folder is then kept.
    if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      only_ours = false;
    } else if (name == kSocket) {
      only_ours = only_ours && S_ISSOCK(status.st_mode);
    } else if (name == kCookie) {
      cookie_matches = S_ISLNK(status.st_mode) && link_text_at(folder, entry->d_name) == cookie;
      only_ours = only_ours && cookie_matches;
    } else {
      only_ours = false;
    }
  }
  ::closedir(entries);
  // The cookie must be there and match, while the socket may be missing; an empty folder gives
  // false.
  return only_ours && cookie_matches;
}

void remove_socket_folder(const BrowserStart& start) {
  const fs::path folder(start.socket_folder);
  if (!folder.is_absolute() || !start.socket_folder_id || start.cookie.empty()) return;
  const std::string name = folder.filename();
  if (name.empty() || name == "." || name == "..") return;
  if (process_lives(start.pid)) return;

  // The parent stays open to the end, so the checks and the final removal work in the same
  // directory even if the path is changed meanwhile.
  platform::UniqueFd parent(
      ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return;
  platform::UniqueFd socket_folder = open_folder_at(parent.get(), name);
  if (!socket_folder) return;
  struct stat status {};
  if (::fstat(socket_folder.get(), &status) != 0 || status.st_uid != ::geteuid() ||
      identity_of(socket_folder.get()) != start.socket_folder_id) {
    return;
  }
  if (!holds_only_this_browsers_files(socket_folder.get(), start.cookie)) return;
  ::unlinkat(socket_folder.get(), std::string(kSocket).c_str(), 0);
  ::unlinkat(socket_folder.get(), std::string(kCookie).c_str(), 0);
  // Whatever came into the folder meanwhile keeps it.
  ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
}

std::optional<FileIdentity> identity_from(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto device = value.find("device");
  const auto inode = value.find("inode");
  if (device == value.end() || inode == value.end() || !device->is_number_unsigned() ||
      !inode->is_number_unsigned()) {
    return std::nullopt;
  }
  return FileIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

std::string text_of(const nlohmann::ordered_json& record, const char* key) {
  const auto member = record.find(key);
  return member != record.end() && member->is_string() ? member->get<std::string>() : "";
}

}  // namespace

std::optional<std::string> read_helper_list(const fs::path& list) {
  // A line per browser: far more than a run ever starts.
  constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;
  return read_small_file_at(AT_FDCWD, list.string(), kMaxListBytes);
}

std::vector<BrowserStart> read_browser_starts(const fs::path& list) {
  std::vector<BrowserStart> starts;
  std::istringstream file(read_helper_list(list).value_or(""));
  std::string line;
  while (std::getline(file, line)) {
    auto record = json::parse_untrusted(line);
    if (!record || !record->is_object()) continue;
    const auto pid = record->find("pid");
    // The range is checked on the 64-bit value before the cast to pid_t, which could otherwise
    // turn a large number into another pid. Zero and negatives are refused because kill reads them
    // as process groups.
    if (pid == record->end() || !pid->is_number_integer() || pid->get<std::int64_t>() <= 0 ||
        pid->get<std::int64_t>() > std::numeric_limits<pid_t>::max()) {
      continue;
    }
    const auto browser = static_cast<pid_t>(pid->get<std::int64_t>());
    // Lines for pid 812 with a profile, then a socket, then "started" all fill the one record made
    // at the first of them.
    auto known = std::ranges::find(starts, browser, &BrowserStart::pid);
    if (known == starts.end()) known = starts.insert(starts.end(), BrowserStart{.pid = browser});
    if (known->profile.empty()) known->profile = text_of(*record, "profile");
    // Folder, identity and cookie come from the same line, the first that names a socket, so they
    // are never mixed between lines.
    if (std::string socket = text_of(*record, "socket");
        !socket.empty() && known->socket_folder.empty()) {
      known->socket_folder = std::move(socket);
      const auto id = record->find("socketId");
      if (id != record->end()) known->socket_folder_id = identity_from(*id);
      known->cookie = text_of(*record, "cookie");
    }
    if (const auto started = record->find("started");
        started != record->end() && started->is_boolean()) {
      known->started = known->started || started->get<bool>();
    }
  }
  return starts;
}

bool start_unfinished(const fs::path& list, pid_t browser) {
  if (list.empty()) return false;
  const std::vector<BrowserStart> starts = read_browser_starts(list);
  const auto known = std::ranges::find(starts, browser, &BrowserStart::pid);
  // A browser the list does not name gives false, as does one whose launch answered.
  return known != starts.end() && !known->started;
}

void remove_browser_sockets(const fs::path& list) {
  for (const BrowserStart& start : read_browser_starts(list)) remove_socket_folder(start);
}

}  // namespace dovex::execution
