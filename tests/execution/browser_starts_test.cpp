/*
 * Checks how the list of browser starts is read and how it guides the removal of leftover socket
 * folders. The tests append JSON lines to a list in a temporary folder, hand its path to the code
 * under test, and compare the records returned or what is left on disk. The removal test uses real
 * child processes, sockets and symbolic links, so process state and file identity come from the
 * system. In it a folder must be noted in the list before a case alters it, because the noted
 * identity is what later tells it from a replacement.
 */
#include "execution/browser_starts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/unix_socket.hpp"

namespace dovex::execution {
namespace {

namespace fs = std::filesystem;
using testing::make_socket;

// Appends, creating the file when absent. The stream is a temporary, so it is closed and flushed
// when the statement ends, before the list is read.
void write_list(const fs::path& list, const std::string& lines) {
  std::ofstream(list, std::ios::app) << lines;
}

TEST(BrowserStarts, TheListTellsWhichBrowsersNeverFinishedStarting) {
  testing::TempDir folder;
  const fs::path list = folder / std::string(kBrowserStartsFile);
  EXPECT_FALSE(start_unfinished(list, 10)) << "no list";
  // Process 11 has four lines that must fold into one record, while the quoted pid, the negative
  // pid, the array and the plain text must be passed over without stopping the reading.
  write_list(list,
             "{\"pid\": 10, \"profile\": \"/profiles/a\"}\n"
             "{\"pid\": 11, \"profile\": \"/profiles/b\"}\n"
             "not a record\n{\"pid\": \"12\"}\n{\"pid\": -3, \"profile\": \"/x\"}\n[1]\n"
             "{\"pid\": 11, \"started\": true}\n"
             "{\"pid\": 11, \"socket\": \"/tmp/org.chromium.Chromium.x\", \"socketId\": "
             "{\"device\": 42, \"inode\": 18446744073709551615}, \"cookie\": \"4242\"}\n"
             "{\"pid\": 11, \"socket\": \"/tmp/later\", \"cookie\": \"1\"}\n"
             "{\"pid\": 13, \"profile\": 7}\n");
  EXPECT_TRUE(start_unfinished(list, 10));
  EXPECT_FALSE(start_unfinished(list, 11)) << "its launch answered";
  EXPECT_FALSE(start_unfinished(list, 12)) << "not listed";
  EXPECT_FALSE(start_unfinished(fs::path(), 10));

  const std::vector<BrowserStart> starts = read_browser_starts(list);
  // Pids 10, 11 and 13 remain, in the order they first appear. This is an assertion because the
  // indexing below needs all three.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].pid, 10);
  EXPECT_EQ(starts[0].profile, "/profiles/a");
  EXPECT_FALSE(starts[0].started);
  EXPECT_EQ(starts[1].pid, 11);
  EXPECT_EQ(starts[1].profile, "/profiles/b");
  EXPECT_TRUE(starts[1].started);
  EXPECT_EQ(starts[1].socket_folder, "/tmp/org.chromium.Chromium.x") << "the first one noted";
  // The largest 64-bit inode fits neither a signed integer nor a double exactly, so a lossy parse
  // would show here.
  EXPECT_EQ(starts[1].socket_folder_id,
            (FileIdentity{42, std::numeric_limits<std::uint64_t>::max()}));
  EXPECT_EQ(starts[1].cookie, "4242");
  EXPECT_EQ(starts[0].socket_folder, "");
  EXPECT_FALSE(starts[0].socket_folder_id);
  EXPECT_EQ(starts[2].pid, 13);
  // A profile that is a number leaves the field empty but does not discard the record.
  EXPECT_EQ(starts[2].profile, "");
}

// A process id that names no process: a child that has been collected.
pid_t ended_process() {
  const pid_t child = ::fork();
  // Leaves without running exit handlers or flushing output buffers copied from the parent, which
  // could otherwise print test output twice.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// The line a helper writes once the browser listens in its socket's folder.
std::string socket_line(pid_t pid, const fs::path& folder, const std::string& cookie) {
  // Uses lstat so that the identity is that of the path itself, not of a link's target.
  struct stat status {};
  EXPECT_EQ(::lstat(folder.c_str(), &status), 0);
  // Doubled braces print as single ones. The path goes in unescaped, so it must hold no quotes or
  // backslashes.
  return fmt::format(
      "{{\"pid\": {}, \"socket\": \"{}\", \"socketId\": {{\"device\": {}, \"inode\": {}}}, "
      "\"cookie\": \"{}\"}}\n",
      pid, folder.string(), status.st_dev, status.st_ino, cookie);
}

// A browser ended outright leaves, in its temporary folder, the folder of its
// single-instance socket that its helper noted. That folder goes when it is
// still the one noted and holds only that browser's files, once the browser
// has ended; anything else stays as it is, and nothing but the noted folder
// is looked at (not the profile's links).
TEST(BrowserStarts, RemovesTheNotedSocketFolderOfEachBrowserOnceItHasEnded) {
  struct Case {
    std::string name;
    bool removed;
    // Changes the browser's leftovers before the removal, and the list's
    // line for it (empty: not listed).
    std::function<void(const fs::path& socket_folder, std::string& line)> change;
  };
  // A browser that has ended, but that its parent (gone with it) has not
  // collected yet.
  const pid_t uncollected = ::fork();
  if (uncollected == 0) ::_exit(0);
  siginfo_t ended{};
  // Waits for the exit, but WNOWAIT leaves the child uncollected, so it stays a zombie through the
  // loop until the last waitpid.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(uncollected), &ended, WEXITED | WNOWAIT), 0);
  const pid_t gone = ended_process();
  const std::vector<Case> cases = {
      {"this run's browser", true, [](const fs::path&, std::string&) {}},
      {"no socket left in it", true,
       [](const fs::path& socket_folder, std::string&) {
         fs::remove(socket_folder / "SingletonSocket");
       }},
      {"a browser not collected yet", true,
       [&](const fs::path& socket_folder, std::string& line) {
         // A zombie still answers to its pid, so a bare check that the process exists would take
         // this browser for a living one.
         line = socket_line(uncollected, socket_folder, "4242");
       }},
      {"a folder the list does not note", false,
       [](const fs::path&, std::string& line) { line.clear(); }},
      {"a line without the folder's identity", false,
       [&](const fs::path& socket_folder, std::string& line) {
         line = fmt::format("{{\"pid\": {}, \"socket\": \"{}\", \"cookie\": \"4242\"}}\n", gone,
                            socket_folder.string());
       }},
      {"another browser's cookie", false,
       [](const fs::path& socket_folder, std::string&) {
         fs::remove(socket_folder / "SingletonCookie");
         // The cookie is the link's target text; no file of that name needs to exist.
         fs::create_symlink("9999", socket_folder / "SingletonCookie");
       }},
      {"no cookie in it", false,
       [](const fs::path& socket_folder, std::string&) {
         fs::remove(socket_folder / "SingletonCookie");
       }},
      {"something else in it", false,
       [](const fs::path& socket_folder, std::string&) {
         std::ofstream(socket_folder / "notes.txt") << "mine";
       }},
      {"a link in place of the socket's folder", false,
       [](const fs::path& socket_folder, std::string&) {
         const fs::path real = socket_folder.parent_path() / "real";
         fs::rename(socket_folder, real);
         fs::create_symlink(real, socket_folder);
       }},
      {"another folder in its place, just like it", false,
       [](const fs::path& socket_folder, std::string&) {
         const fs::path real = socket_folder.parent_path() / "real";
         // Renaming rather than deleting keeps the first folder's inode in use, so the new folder
         // cannot receive the same one. Name, cookie and socket all match, and only the identity
         // differs.
         fs::rename(socket_folder, real);
         fs::create_directories(socket_folder);
         make_socket(socket_folder / "SingletonSocket");
         fs::create_symlink("4242", socket_folder / "SingletonCookie");
       }},
      {"a relative path", false,
       [&](const fs::path& socket_folder, std::string& line) {
         line = socket_line(gone, socket_folder, "4242");
         const std::string absolute = socket_folder.string();
         // Only the path is shortened to its last part; pid, identity and cookie still match.
         line.replace(line.find(absolute), absolute.size(), socket_folder.filename().string());
       }},
      {"a browser that still lives", false,
       [&](const fs::path& socket_folder, std::string& line) {
         line = socket_line(::getpid(), socket_folder, "4242");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir folder;
    const fs::path socket_folder = folder / "tmp" / "org.chromium.Chromium.a1B2c3";
    fs::create_directories(socket_folder);
    make_socket(socket_folder / "SingletonSocket");
    fs::create_symlink("4242", socket_folder / "SingletonCookie");
    // Another browser's, live, beside it.
    const fs::path other = folder / "tmp" / "org.chromium.Chromium.zZ9yY8";
    fs::create_directories(other);
    make_socket(other / "SingletonSocket");
    // Carries the same cookie, 4242, so a search by cookie instead of by noted path would wrongly
    // take this folder too.
    fs::create_symlink("4242", other / "SingletonCookie");
    // Built before the change runs, so a case that swaps the folder leaves the original's identity
    // in the list.
    std::string line = socket_line(gone, socket_folder, "4242");
    c.change(socket_folder, line);
    const fs::path list = folder / std::string(kBrowserStartsFile);
    write_list(list, fmt::format("{{\"pid\": {}, \"profile\": \"/nowhere\"}}\n", gone) + line);

    remove_browser_sockets(list);

    // symlink_status does not follow links, so a link left at this path counts as present whatever
    // it points to.
    EXPECT_EQ(fs::exists(fs::symlink_status(socket_folder)), !c.removed);
    EXPECT_TRUE(fs::exists(other / "SingletonSocket")) << "another browser's socket went";
    // is_directory does follow links, so the link case also checks that the target kept its
    // contents.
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
