#include "execution/browser_starts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace dovex::execution {
namespace {

namespace fs = std::filesystem;

void write_list(const fs::path& list, const std::string& lines) {
  std::ofstream(list, std::ios::app) << lines;
}

TEST(BrowserStarts, TheListTellsWhichBrowsersNeverFinishedStarting) {
  testing::TempDir folder;
  const fs::path list = folder / std::string(kBrowserStartsFile);
  EXPECT_FALSE(start_unfinished(list, 10)) << "no list";
  write_list(list,
             "{\"pid\": 10, \"profile\": \"/profiles/a\"}\n"
             "{\"pid\": 11, \"profile\": \"/profiles/b\"}\n"
             "not a record\n{\"pid\": \"12\"}\n{\"pid\": -3, \"profile\": \"/x\"}\n[1]\n"
             "{\"pid\": 11, \"started\": true}\n"
             "{\"pid\": 13, \"profile\": 7}\n");
  EXPECT_TRUE(start_unfinished(list, 10));
  EXPECT_FALSE(start_unfinished(list, 11)) << "its launch answered";
  EXPECT_FALSE(start_unfinished(list, 12)) << "not listed";
  EXPECT_FALSE(start_unfinished(fs::path(), 10));

  const std::vector<BrowserStart> starts = read_browser_starts(list);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].pid, 10);
  EXPECT_EQ(starts[0].profile, "/profiles/a");
  EXPECT_FALSE(starts[0].started);
  EXPECT_EQ(starts[1].pid, 11);
  EXPECT_EQ(starts[1].profile, "/profiles/b");
  EXPECT_TRUE(starts[1].started);
  EXPECT_EQ(starts[2].pid, 13);
  EXPECT_EQ(starts[2].profile, "");
}

// A process id that names no process: a child that has been collected.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string host_name() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ::close(fd);
}

// A browser ended outright leaves its profile's links and, in its temporary
// folder, the socket's folder they name. That folder goes when it is this
// browser's; anything that is not, or may still be in use, stays as it is.
TEST(BrowserStarts, RemovesTheSocketFolderOfEachListedBrowserThatIsItsOwn) {
  struct Case {
    std::string name;
    bool removed;
    // Changes the browser's leftovers (its profile, its socket's folder)
    // before the removal; `listed` says whether the list names the profile.
    std::function<void(const fs::path& profile, const fs::path& socket_folder, bool& listed)>
        change;
  };
  const std::string host = host_name();
  // A browser that has ended, but that its parent (gone with it) has not
  // collected yet.
  const pid_t uncollected = ::fork();
  if (uncollected == 0) ::_exit(0);
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(uncollected), &ended, WEXITED | WNOWAIT), 0);
  const auto lock = [&](const fs::path& profile, const std::string& text) {
    fs::remove(profile / "SingletonLock");
    fs::create_symlink(text, profile / "SingletonLock");
  };
  const std::vector<Case> cases = {
      {"this run's browser", true, [](const fs::path&, const fs::path&, bool&) {}},
      {"no socket left in it", true,
       [](const fs::path&, const fs::path& socket_folder, bool&) {
         fs::remove(socket_folder / "SingletonSocket");
       }},
      {"a browser not collected yet", true,
       [&](const fs::path& profile, const fs::path&, bool&) {
         lock(profile, fmt::format("{}-{}", host, uncollected));
       }},
      {"a profile the list does not name", false,
       [](const fs::path&, const fs::path&, bool& listed) { listed = false; }},
      {"another browser's cookie", false,
       [](const fs::path&, const fs::path& socket_folder, bool&) {
         fs::remove(socket_folder / "SingletonCookie");
         fs::create_symlink("9999", socket_folder / "SingletonCookie");
       }},
      {"no cookie in it", false,
       [](const fs::path&, const fs::path& socket_folder, bool&) {
         fs::remove(socket_folder / "SingletonCookie");
       }},
      {"something else in it", false,
       [](const fs::path&, const fs::path& socket_folder, bool&) {
         std::ofstream(socket_folder / "notes.txt") << "mine";
       }},
      {"a link in place of the socket's folder", false,
       [](const fs::path&, const fs::path& socket_folder, bool&) {
         const fs::path real = socket_folder.parent_path() / "real";
         fs::rename(socket_folder, real);
         fs::create_symlink(real, socket_folder);
       }},
      {"a socket named by a relative link", false,
       [](const fs::path& profile, const fs::path& socket_folder, bool&) {
         fs::remove(profile / "SingletonSocket");
         fs::create_symlink(socket_folder.filename() / "SingletonSocket",
                            profile / "SingletonSocket");
       }},
      {"a profile a live process holds", false,
       [&](const fs::path& profile, const fs::path&, bool&) {
         lock(profile, fmt::format("{}-{}", host, ::getpid()));
       }},
      {"a profile of another machine", false,
       [&](const fs::path& profile, const fs::path&, bool&) {
         lock(profile, fmt::format("{}-x-{}", host, ended_process()));
       }},
      {"a profile without its lock", false,
       [](const fs::path& profile, const fs::path&, bool&) {
         fs::remove(profile / "SingletonLock");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir folder;
    const fs::path profile = folder / "profile";
    const fs::path socket_folder = folder / "tmp" / "org.chromium.Chromium.a1B2c3";
    fs::create_directories(profile);
    fs::create_directories(socket_folder);
    make_socket(socket_folder / "SingletonSocket");
    fs::create_symlink("4242", socket_folder / "SingletonCookie");
    fs::create_symlink(socket_folder / "SingletonSocket", profile / "SingletonSocket");
    fs::create_symlink("4242", profile / "SingletonCookie");
    lock(profile, fmt::format("{}-{}", host, ended_process()));
    // Another browser's, live, beside it.
    const fs::path other = folder / "tmp" / "org.chromium.Chromium.zZ9yY8";
    fs::create_directories(other);
    make_socket(other / "SingletonSocket");
    fs::create_symlink("4242", other / "SingletonCookie");
    bool listed = true;
    c.change(profile, socket_folder, listed);
    const fs::path list = folder / std::string(kBrowserStartsFile);
    write_list(list, "{\"pid\": 5, \"profile\": \"/nowhere\"}\n");
    if (listed)
      write_list(list, fmt::format("{{\"pid\": 6, \"profile\": \"{}\"}}\n", profile.string()));

    remove_browser_sockets(list);

    EXPECT_EQ(fs::exists(fs::symlink_status(socket_folder)), !c.removed);
    EXPECT_TRUE(fs::exists(other / "SingletonSocket")) << "another browser's socket went";
    if (!c.removed && fs::is_directory(socket_folder)) {
      EXPECT_FALSE(fs::is_empty(socket_folder)) << "what it held went";
    }
    if (fs::exists(folder / "tmp" / "real")) {
      EXPECT_TRUE(fs::exists(folder / "tmp" / "real" / "SingletonSocket"))
          << "the link was followed";
    }
  }
  ::waitpid(uncollected, nullptr, 0);
}

}  // namespace
}  // namespace dovex::execution
