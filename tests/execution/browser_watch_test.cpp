#include "execution/browser_watch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "execution/browser_starts.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace dovex::execution {
namespace {

using namespace std::chrono_literals;
using platform::ProcessInfo;
using testing::eventually;

// ---- choosing the browser ----

TEST(BrowserWatchImage, EdgeOnlyForChannelsBeginningWithMsedge) {
  struct Case {
    std::string_view channel, image;
  };
  const std::vector<Case> cases = {
      {"msedge", "msedge"},      {"msedge-beta", "msedge"},
      {"msedge-dev", "msedge"},  {"chrome", "chrome"},
      {"chrome-beta", "chrome"}, {"MSEDGE", "chrome"},
      {"msedg", "chrome"},       {"", "chrome"},
      {" msedge", "chrome"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser_image_name(c.channel), c.image) << "channel '" << c.channel << "'";
  }
}

// The program actually started is looked for too: Debian's Chromium runs as
// "chromium", whatever the channel.
TEST(BrowserWatchImage, TheStartedProgramsNameIsLookedForToo) {
  struct Case {
    std::string_view channel, executable;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"chrome", "/usr/bin/chromium", {"chrome", "chromium"}},
      {"chrome", "/opt/google/chrome/chrome", {"chrome"}},
      {"msedge", "/opt/microsoft/msedge/msedge", {"msedge"}},
      {"chrome", "", {"chrome"}},
      // As /proc shows names: lower-cased, cut to 15 bytes.
      {"chrome", "/usr/bin/Google-Chrome-Stable", {"chrome", "google-chrome-s"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser_image_names(c.channel, c.executable), c.names) << c.executable;
  }
}

// ---- searching the run's tree ----

TEST(BrowserWatchSearch, FindsTheBrowserBelowTheRunOnly) {
  constexpr pid_t run = 100;
  struct Case {
    std::string name;
    std::string_view image;
    std::vector<ProcessInfo> processes;
    std::optional<pid_t> found;
  };
  const std::vector<Case> cases = {
      {"nothing listed", "chrome", {}, std::nullopt},
      {"grandchild through the script's interpreter",
       "chrome",
       {{101, run, "python3"}, {102, 101, "chrome"}},
       102},
      {"browser outside the run's tree",
       "chrome",
       {{101, run, "python3"}, {200, 1, "chrome"}, {201, 200, "chrome"}},
       std::nullopt},
      {"only the exact name matches, not the browser's helpers",
       "chrome",
       {{101, run, "chrome_crashpad"}, {102, run, "chromium"}, {103, 102, "chrome"}},
       103},
      {"the other browser's name is not taken",
       "msedge",
       {{101, run, "chrome"}, {102, run, "msedge"}},
       102},
      {"the run itself is never compared", "chrome", {{run, 1, "chrome"}}, std::nullopt},
      {"a child is answered before a grandchild listed earlier",
       "chrome",
       {{102, 101, "chrome"}, {101, run, "chrome"}},
       101},
      {"children of one process are compared in list order",
       "chrome",
       {{101, run, "chrome"}, {102, run, "chrome"}},
       101},
      {"the child put on the stack last is searched first",
       "chrome",
       {{101, run, "sh"}, {102, run, "sh"}, {103, 101, "chrome"}, {104, 102, "chrome"}},
       104},
      {"a cycle through reused pids ends the search",
       "chrome",
       {{101, run, "sh"}, {102, 101, "sh"}, {101, 102, "sh"}, {run, 102, "sh"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_browser_process(run, c.image, c.processes), c.found) << c.name;
  }
}

TEST(BrowserWatchSearch, AnyOfTheNamesIsTheBrowser) {
  constexpr pid_t run = 100;
  // The script's interpreter, the browser helper, and Chromium below it.
  const std::vector<ProcessInfo> processes = {
      {101, run, "node"}, {102, 101, "chromium"}, {103, 102, "chromium"}};
  EXPECT_EQ(find_browser_process(run, std::vector<std::string>{"chrome", "chromium"}, processes),
            102);
  EXPECT_EQ(find_browser_process(run, std::vector<std::string>{"chrome"}, processes), std::nullopt);
}

// ---- real processes ----

// Ends and reaps the run the test started, also when an assertion fails.
class RunGuard {
 public:
  explicit RunGuard(platform::ChildProcess child) : child_(std::move(child)) {}
  ~RunGuard() {
    platform::kill_process_tree(child_.pid);
    platform::reap(child_.pid);
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  pid_t pid() const { return child_.pid; }

 private:
  platform::ChildProcess child_;
};

RunGuard spawn_run(const std::string& script, const std::filesystem::path& browser = {}) {
  // The browser's path comes in as $0, so the temporary folder needs no quoting.
  auto child =
      platform::spawn_with_pipes({.program = "/bin/sh", .args = {"-c", script, browser.string()}});
  if (!child) throw std::runtime_error("spawn failed: " + child.error());
  return RunGuard(std::move(*child));
}

// A run that starts the browser and goes on sleeping once it is gone, so only
// the watch can end it, and a SIGKILL exit says the watch did.
constexpr const char* kRunWithBrowser = "\"$0\" 100 & wait; sleep 100";

// A stand-in for the browser: a program whose process name is `name`.
std::filesystem::path fake_browser(const testing::TempDir& folder, const std::string& name) {
  const auto program = folder / name;
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  return program;
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

std::size_t count_entries(const std::filesystem::path& folder,
                          const std::function<bool(const std::filesystem::path&)>& accept) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (accept(entry.path())) ++count;
  }
  return count;
}

// The watch holds a pidfd exactly while it waits for the browser to exit;
// the test itself opens none.
std::size_t open_pidfds() {
  return count_entries("/proc/self/fd", [](const std::filesystem::path& fd) {
    std::error_code error;
    return std::filesystem::read_symlink(fd, error).string().find("pidfd") != std::string::npos;
  });
}

// The processes the watch holds pidfds of (each pidfd's fdinfo names its pid).
std::vector<pid_t> watched_processes() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error).string().find("pidfd") ==
        std::string::npos) {
      continue;
    }
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("Pid:")) pids.push_back(std::stoi(line.substr(4)));
    }
  }
  return pids;
}

std::size_t running_threads() {
  return count_entries("/proc/self/task", [](const std::filesystem::path&) { return true; });
}

std::optional<pid_t> browser_of(const RunGuard& run, std::string_view image = "chrome") {
  return find_browser_process(run.pid(), image, platform::list_processes());
}

const BrowserWatchTiming kQuickTiming{
    .search_deadline = 10s, .search_interval = 20ms, .wait_slice = 20ms, .exit_grace = 0ms};

TEST(BrowserWatchProcesses, ProcessNamesAreFoundWhateverTheirCase) {
  testing::TempDir folder;
  RunGuard run = spawn_run(kRunWithBrowser, fake_browser(folder, "Chrome"));
  EXPECT_TRUE(eventually([&] { return browser_of(run).has_value(); }));
}

TEST(BrowserWatchProcesses, ClosingTheBrowserEndsTheRun) {
  testing::TempDir folder;
  const std::size_t pidfds_before = open_pidfds();
  RunGuard run = spawn_run(kRunWithBrowser, fake_browser(folder, "chrome"));
  BrowserWatch watch = start_browser_watch(run.pid(), "chrome-beta", "", kQuickTiming);

  ASSERT_TRUE(eventually([&] { return open_pidfds() > pidfds_before; }))
      << "the watch never found the browser";
  std::optional<pid_t> browser = browser_of(run);
  ASSERT_TRUE(browser);
  ::kill(*browser, SIGKILL);  // the user closes the browser

  ASSERT_TRUE(eventually([&] { return has_exited(run.pid()); })) << "the run was not ended";
  EXPECT_EQ(platform::wait_for_exit(run.pid()), 128 + SIGKILL);
  EXPECT_TRUE(watch.ended_run->load());
}

// A script that closes its browser as its last step ends right after it: the
// watch leaves that run to end by itself instead of ending it as a failure.
TEST(BrowserWatchProcesses, ARunThatEndsRightAfterItsBrowserIsLeftToEnd) {
  testing::TempDir folder;
  const std::size_t pidfds_before = open_pidfds();
  RunGuard run =
      spawn_run("\"$0\" 100 & wait; sleep 0.3; exit 0", fake_browser(folder, "chromium"));
  BrowserWatchTiming timing = kQuickTiming;
  timing.exit_grace = 10s;
  BrowserWatch watch = start_browser_watch(run.pid(), "chrome", "/usr/bin/chromium", timing);

  ASSERT_TRUE(eventually([&] { return open_pidfds() > pidfds_before; }))
      << "the watch never found the browser";
  std::optional<pid_t> browser = browser_of(run, "chromium");
  ASSERT_TRUE(browser);
  ::kill(*browser, SIGKILL);

  ASSERT_TRUE(eventually([&] { return has_exited(run.pid()); }));
  EXPECT_EQ(platform::wait_for_exit(run.pid()), 0);
  ASSERT_TRUE(eventually([&] { return open_pidfds() <= pidfds_before; }))
      << "the watch did not end";
  EXPECT_FALSE(watch.ended_run->load());
}

// A browser the script closed itself (its helper listed it first), or one
// that ended before its launch answered (it failed to start: the script is
// left to report that), ends nothing: the run goes on, and the browser it
// starts next is watched, and once started ends the run when it is closed.
TEST(BrowserWatchProcesses, ABrowserClosedByTheScriptOrThatFailedToStartLeavesTheRunGoingOn) {
  struct Case {
    std::string name;
    std::string_view list;
    // The lines the helper writes about the first browser before it ends, and
    // about the second once it has started.
    std::function<std::string(pid_t)> first, second;
  };
  const std::vector<Case> cases = {
      {"closed by the script", kBrowsersClosedByScriptFile,
       [](pid_t pid) { return fmt::format("1\n{}\n", pid); }, [](pid_t) { return ""; }},
      {"failed to start", kBrowserStartsFile,
       [](pid_t pid) {
         return fmt::format(
             "{{\"pid\": 1, \"profile\": \"/p\"}}\n{{\"pid\": 1, \"started\": "
             "true}}\nnot a record\n{{\"pid\": {}, \"profile\": \"/q\"}}\n",
             pid);
       },
       [](pid_t pid) {
         return fmt::format(
             "{{\"pid\": {0}, \"profile\": \"/r\"}}\n{{\"pid\": {0}, "
             "\"started\": true}}\n",
             pid);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir folder;
    const std::filesystem::path list = folder.path() / c.list;
    RunGuard run = spawn_run("\"$0\" 100 & wait; \"$0\" 100 & wait; sleep 100",
                             fake_browser(folder, "chromium"));
    BrowserWatch watch = start_browser_watch(run.pid(), "chrome", "/usr/bin/chromium", kQuickTiming,
                                             folder.path() / kBrowsersClosedByScriptFile,
                                             folder.path() / kBrowserStartsFile);
    const auto watching = [](pid_t pid) {
      const std::vector<pid_t> watched = watched_processes();
      return std::ranges::find(watched, pid) != watched.end();
    };

    std::optional<pid_t> first;
    ASSERT_TRUE(eventually([&] { return (first = browser_of(run, "chromium")).has_value(); }));
    ASSERT_TRUE(eventually([&] { return watching(*first); })) << "the watch never found it";
    std::ofstream(list, std::ios::app) << c.first(*first);
    ::kill(*first, SIGKILL);  // the script closes it, or it dies while it starts

    std::optional<pid_t> second;
    ASSERT_TRUE(eventually([&] {
      second = browser_of(run, "chromium");
      return second && *second != *first;
    })) << "the run was ended with its first browser";
    ASSERT_TRUE(eventually([&] { return watching(*second); })) << "the next one is not watched";
    EXPECT_FALSE(has_exited(run.pid()));
    std::ofstream(list, std::ios::app) << c.second(*second);
    ::kill(*second, SIGKILL);  // the user closes this one

    ASSERT_TRUE(eventually([&] { return has_exited(run.pid()); })) << "the run was not ended";
    EXPECT_EQ(platform::wait_for_exit(run.pid()), 128 + SIGKILL);
    EXPECT_TRUE(watch.ended_run->load());
  }
}

TEST(BrowserWatchProcesses, StoppedWatchLeavesTheRunAlone) {
  testing::TempDir folder;
  const std::size_t pidfds_before = open_pidfds();
  RunGuard run = spawn_run(kRunWithBrowser, fake_browser(folder, "msedge"));
  BrowserWatch watch = start_browser_watch(run.pid(), "msedge", "", kQuickTiming);

  ASSERT_TRUE(eventually([&] { return open_pidfds() > pidfds_before; }))
      << "the watch never found the browser";
  watch.stop->store(true);  // the run ended by other means
  std::optional<pid_t> browser = browser_of(run, "msedge");
  ASSERT_TRUE(browser);
  ::kill(*browser, SIGKILL);

  // Its pidfd closed: the watch has ended, so whatever it did is done.
  ASSERT_TRUE(eventually([&] { return open_pidfds() <= pidfds_before; }))
      << "the watch did not end";
  EXPECT_FALSE(has_exited(run.pid()));
  EXPECT_FALSE(watch.ended_run->load());
}

TEST(BrowserWatchProcesses, GivesUpWhenNoBrowserAppears) {
  const std::size_t threads_before = running_threads();
  RunGuard run = spawn_run("sleep 100");
  BrowserWatch watch =
      start_browser_watch(run.pid(), "chrome", "",
                          {.search_deadline = 200ms, .search_interval = 20ms, .wait_slice = 20ms});

  ASSERT_TRUE(eventually([&] { return running_threads() <= threads_before; }))
      << "the watch kept searching";
  EXPECT_FALSE(has_exited(run.pid()));
  EXPECT_FALSE(watch.ended_run->load());
}

}  // namespace
}  // namespace dovex::execution
