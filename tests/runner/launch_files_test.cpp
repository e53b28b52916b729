/*
 * Checks how launch files are read and how launch arguments are picked and made absolute. Reading
 * reports failures on stderr, so read_outcome captures that stream and turns either result into
 * one string that tables can compare. Files that could block or never end go through
 * guarded_read_outcome instead, which reads them in a forked child under a watchdog and collects
 * the child's stderr through a pipe. The argument tests use small valid files that differ in their
 * script id, so the ids returned show which files were read, and in what order.
 */
#include "runner/launch_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using execution::LaunchEntry;
using execution::LaunchSource;
using ::testing::ElementsAre;

// What reading the file gives: "entry <script id>", or the stderr line
// without its prefix (the message alone).
std::string read_outcome(const std::string& path) {
  ::testing::internal::CaptureStderr();
  const std::optional<LaunchEntry> entry = runner::read_dovexrun_file(path);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  if (entry) {
    EXPECT_EQ(printed, "") << path;
    EXPECT_EQ(entry->source, LaunchSource::DovexRun) << path;
    EXPECT_EQ(entry->pending_prompt_id, std::nullopt) << path;
    return "entry " + entry->script_id;
  }
  // The path is part of the prefix, so a message about another file fails here. The substr below
  // drops the prefix and, through its - 1, the final newline.
  const std::string prefix = "Failed to read .dovexrun file '" + path + "': ";
  EXPECT_TRUE(printed.starts_with(prefix)) << printed;
  EXPECT_TRUE(printed.ends_with("\n")) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  return printed.substr(prefix.size(), printed.size() - prefix.size() - 1);
}

TEST(LaunchFileReading, ContentsGiveAnEntryOrTheReasonTheyCannot) {
  struct Case {
    std::string content;
    std::string outcome;
  };
  const std::string invalid = "Invalid .dovexrun file: ";
  // The rows show the order of the checks. Syntax, types, and missing or duplicate fields come
  // first, in the order the text meets them: {"version":"1",,} reports the string, not the second
  // comma. Only a file that decodes is then checked for its format name, so ["", 1, "s"] gives
  // "Invalid file format". The version only has to fit a u32: 4294967295 passes and 4294967296
  // does not. An array is taken as the three fields in order.
  const std::vector<Case> cases = {
      {R"({"format":"dovexrun","version":1,"script_id":"s1"})", "entry s1"},
      {R"({"script_id":"s2","version":1,"format":"dovexrun"})", "entry s2"},
      // Unknown members are skipped whatever they hold.
      {R"({"name":"x","format":"dovexrun","extra":{"a":[1,{"b":null}],"a":2},"version":1,"script_id":"s3"})",
       "entry s3"},
      {R"({"format":"dovexrun","version":0,"script_id":"v0"})", "entry v0"},
      {R"({"format":"dovexrun","version":2,"script_id":"v2"})", "entry v2"},
      {R"({"format":"dovexrun","version":4294967295,"script_id":"vmax"})", "entry vmax"},
      {" \t\r\n{\"format\":\"dovexrun\",\"version\":1,\"script_id\":\"ws\"}\n\r\t ", "entry ws"},
      {R"(["dovexrun", 1, "s4"])", "entry s4"},
      {R"({"format":"dovexrun","version":1,"script_id":""})", "entry "},

      {R"({"format":"dovexrun","version":-1,"script_id":"s"})",
       invalid + "invalid value: integer `-1`, expected u32"},
      {R"({"format":"dovexrun","version":1.0,"script_id":"s"})",
       invalid + "invalid type: floating point `1.0`, expected u32"},
      {R"({"format":"dovexrun","version":1e0,"script_id":"s"})",
       invalid + "invalid type: floating point `1.0`, expected u32"},
      {R"({"format":"dovexrun","version":4294967296,"script_id":"s"})",
       invalid + "invalid value: integer `4294967296`, expected u32"},
      {R"({"format":"dovexrun","version":"1","script_id":"s"})",
       invalid + R"(invalid type: string "1", expected u32)"},
      {R"({"format":"dovexrun","version":null,"script_id":"s"})",
       invalid + "invalid type: null, expected u32"},
      {R"({"format":"dovexrun","version":1,"script_id":null})",
       invalid + "invalid type: null, expected a string"},
      {R"({"format":["dovexrun"],"version":1,"script_id":"s"})",
       invalid + "invalid type: sequence, expected a string"},
      {R"({"format":"dovexrun","version":1})", invalid + "missing field `script_id`"},
      {R"({})", invalid + "missing field `format`"},
      {R"({"format":"dovexrun","version":1,"script_id":"a","script_id":"b"})",
       invalid + "duplicate field `script_id`"},
      {R"({"format":"dovexrun","format":"dovexrun","version":1,"script_id":"a"})",
       invalid + "duplicate field `format`"},
      {R"(["dovexrun", 1])",
       invalid + "invalid length 2, expected struct DovexRunFile with 3 elements"},
      {R"(["dovexrun", 1, "s", "more"])",
       invalid + "invalid length 4, expected fewer elements in array"},
      {R"(["dovexrun", "1", "s"])", invalid + R"(invalid type: string "1", expected u32)"},
      {R"("dovexrun")",
       invalid + R"(invalid type: string "dovexrun", expected struct DovexRunFile)"},
      {R"(null)", invalid + "invalid type: null, expected struct DovexRunFile"},

      {R"({"format":"DovexRun","version":1,"script_id":"s"})", "Invalid file format"},
      {R"({"format":"dovexrun ","version":1,"script_id":"s"})", "Invalid file format"},
      {R"(["", 1, "s"])", "Invalid file format"},

      // Syntax: what was wrong, and where (columns in bytes).
      {"\xEF\xBB\xBF{\"format\":\"dovexrun\",\"version\":1,\"script_id\":\"s\"}",
       invalid + "unexpected byte order mark at line 1 column 1"},
      {R"({"format":"dovexrun","version":1,"script_id":"s"} x)",
       invalid + "invalid literal; expected end of input at line 1 column 51"},
      {R"(["dovexrun",1,"s"][])",
       invalid + "unexpected '['; expected end of input at line 1 column 19"},
      {"\f{\"format\":\"dovexrun\",\"version\":1,\"script_id\":\"s\"}",
       invalid + "invalid literal at line 1 column 1"},
      {"{\n  \"format\": \"dovexrun\",\n  \"version\": 1,\n  \"script_id\": \"s\",\n}",
       invalid + "unexpected '}'; expected string literal at line 5 column 1"},
      {"", invalid + "unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      // The first fault in the text is the one reported.
      {R"({"version":"1",,})", invalid + R"(invalid type: string "1", expected u32)"},
      {R"({"format":"dovexrun","version":1,"script_id":"s","script_id":"t"} x)",
       invalid + "duplicate field `script_id`"},
  };
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each row gets a file of its own, whose path read_outcome expects in the message.
    const fs::path file = dir.write("case" + std::to_string(i) + ".dovexrun", cases[i].content);
    EXPECT_EQ(read_outcome(file.string()), cases[i].outcome) << cases[i].content;
  }
}

TEST(LaunchFileReading, FilesThatCannotBeReadSayWhy) {
  TempDir dir;
  // The bad byte follows the six bytes {"a":" which are numbered 0 to 5, hence index 6 in the
  // message.
  const fs::path not_utf8 = dir.write("bytes.dovexrun", "{\"a\":\"\xff\"}");
  fs::create_directory(dir / "folder.dovexrun");
  // The link itself exists but its target does not, and the message names the link rather than the
  // target.
  fs::create_symlink(dir / "nowhere.dovexrun", dir / "dangling.dovexrun");
  const std::string missing = (dir / "missing.dovexrun").string();

  EXPECT_EQ(read_outcome(not_utf8.string()),
            "Failed to read file: invalid utf-8 sequence of 1 bytes from index 6");
  EXPECT_EQ(read_outcome((dir / "folder.dovexrun").string()),
            "Failed to read file: Is a directory (os error 21)");
  EXPECT_EQ(read_outcome((dir / "dangling.dovexrun").string()),
            "File not found: " + (dir / "dangling.dovexrun").string());
  EXPECT_EQ(read_outcome(missing), "File not found: " + missing);

  // A loop of links is no missing file.
  fs::create_symlink(dir / "loop-b.dovexrun", dir / "loop-a.dovexrun");
  // The two links point at each other, so following either one fails with error 40 instead of "not
  // found".
  fs::create_symlink(dir / "loop-a.dovexrun", dir / "loop-b.dovexrun");
  EXPECT_EQ(read_outcome((dir / "loop-a.dovexrun").string()),
            "Failed to read file: Too many levels of symbolic links (os error 40)");
}

// A reader that waits for ever or reads without end must fail the test, not
// hang it or fill the machine's memory: such files are read in a child
// process that a watchdog ends beyond these limits.
constexpr std::size_t kChildMemoryLimit = std::size_t{256} << 20;
constexpr auto kChildTimeLimit = std::chrono::seconds(10);

// The second number in statm is the resident size in pages, so with pages of 4096 bytes the limit
// is reached at 65536 pages. If the file cannot be read this gives 0, and only the time limit is
// left to stop the child.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0;
  std::size_t resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs in the forked child and never returns, so the child cannot go on to run the rest of the
// tests. Its stderr becomes the pipe, which carries either the reader's message or the entry line
// printed here to the parent.
[[noreturn]] void read_in_child(const std::string& path, int output) {
  ::dup2(output, STDERR_FILENO);
  // The watchdog has to start after the fork, since a fork copies only the calling thread. It
  // works while the main thread is stuck in open or read, because _exit ends the whole process
  // from whichever thread calls it.
  std::thread([] {
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      // The exit codes 3 and 4 are how guarded_read_outcome learns which limit was passed; 0 means
      // the read returned.
      if (resident_bytes() > kChildMemoryLimit) ::_exit(3);
      if (std::chrono::steady_clock::now() - start > kChildTimeLimit) ::_exit(4);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
  if (auto entry = runner::read_dovexrun_file(path)) {
    fmt::print(stderr, "entry {}\n", entry->script_id);
  }
  // _exit does not flush the stdio buffers, so this is done by hand before it.
  std::fflush(stderr);
  ::_exit(0);
}

// As read_outcome, or what the watchdog stopped.
std::string guarded_read_outcome(const std::string& path) {
  // O_CLOEXEC does not matter to the child, which runs no other program; its copy of the write end
  // as stderr stays open until it exits.
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) read_in_child(path, pipe_ends[1]);
  ::close(pipe_ends[1]);
  // The parent has closed its own write end by now. While it held one, the loop below would never
  // see the end of the pipe, even after the child had exited.
  std::string printed;
  char buffer[4096];
  // Signed, because read gives -1 on failure, which ends the loop as the 0 at the end of the pipe
  // does. The pipe is emptied before waitpid: a child blocked on a full pipe would never exit.
  ssize_t count;
  while ((count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) printed.append(buffer, count);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The exit code has a meaning only if the child exited by itself, so an end by signal is ruled
  // out first.
  if (!WIFEXITED(status)) return fmt::format("ended by signal {}", WTERMSIG(status));
  if (WEXITSTATUS(status) == 3) return "took more than 256 MiB";
  if (WEXITSTATUS(status) == 4) return "did not return within 10 s";
  const std::string prefix = "Failed to read .dovexrun file '" + path + "': ";
  // A success line such as "entry padded" has no prefix and passes unchanged.
  if (printed.starts_with(prefix)) printed.erase(0, prefix.size());
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  if (printed.ends_with('\n')) printed.pop_back();
  return printed;
}

// A valid launch file padded with blanks to `size` bytes.
std::string padded_launch_file(std::size_t size) {
  // JSON allows blanks after the value, so the padded text stays valid. The size must be at least
  // the 54 bytes of the text, since resize would cut it below that.
  std::string text = R"({"format":"dovexrun","version":1,"script_id":"padded"})";
  text.resize(size, ' ');
  return text;
}

TEST(LaunchFileReading, OnlyPlainFilesUpToTheLimitAreReadAndNothingWaits) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string outcome;
  };
  const std::string not_regular = "Failed to read file: Launch file is not a regular file";
  // Gives back a function that writes the file later, when the row's turn comes. It holds a copy
  // of size, as the parameter is gone by then.
  const auto file_of_size = [](std::size_t size) {
    return [size](const fs::path& path) {
      std::ofstream(path, std::ios::binary) << padded_launch_file(size);
    };
  };
  // The two sizes pin the limit as inclusive: a file of exactly kMaxLaunchFileBytes is read and
  // one byte more is refused. The links show that what counts is the kind of file a link leads to,
  // not the link.
  const std::vector<Case> cases = {
      // Opening a FIFO for reading waits for a writer; reading it waits for data.
      {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       not_regular},
      {"a link to a FIFO",
       [](const fs::path& path) {
         // The FIFO gets a name beside path, because path itself has to be the link.
         ASSERT_EQ(::mkfifo((path.string() + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(path.string() + ".fifo", path);
       },
       not_regular},
      // Never ends.
      {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
       not_regular},
      {"a folder", [](const fs::path& path) { fs::create_directory(path); },
       "Failed to read file: Is a directory (os error 21)"},
      {"exactly the limit", file_of_size(runner::kMaxLaunchFileBytes), "entry padded"},
      {"one byte over the limit", file_of_size(runner::kMaxLaunchFileBytes + 1),
       "Failed to read file: Launch file is too large"},
  };
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path path = dir / fmt::format("case{}.dovexrun", i);
    // An ASSERT in one of these functions leaves only that function, so the outcome is still read
    // and compared after a failed setup.
    cases[i].make(path);
    EXPECT_EQ(guarded_read_outcome(path.string()), cases[i].outcome) << cases[i].name;
  }
}

// The three differ only in the script id, so an id in the result names the file it came from.
constexpr std::string_view kValidA = R"({"format":"dovexrun","version":1,"script_id":"A"})";
constexpr std::string_view kValidB = R"({"format":"dovexrun","version":1,"script_id":"B"})";
constexpr std::string_view kValidC = R"({"format":"dovexrun","version":1,"script_id":"C"})";

// Keeps the order of the entries, which the tests compare along with the ids.
std::vector<std::string> script_ids(const std::vector<LaunchEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.script_id);
  return ids;
}

TEST(LaunchArguments, EveryArgumentEndingInTheExtensionIsReadInOrder) {
  TempDir dir;
  const std::string a = dir.write("a.dovexrun", std::string(kValidA)).string();
  // Would give an entry if the extension were matched without case.
  const std::string upper = dir.write("X.DOVEXRUN", std::string(kValidB)).string();
  // Placed between two readable files, so the result "A", "C" shows that a failed file is reported
  // and the arguments after it are still read.
  const std::string missing = (dir / "missing.dovexrun").string();
  const std::string c = dir.write("c.dovexrun", std::string(kValidC)).string();

  ::testing::internal::CaptureStderr();
  const auto entries =
      runner::parse_launch_arguments({"/usr/bin/dovex", "--tray", a, upper, missing, c});
  const std::string printed = ::testing::internal::GetCapturedStderr();

  EXPECT_THAT(script_ids(entries), ElementsAre("A", "C"));
  EXPECT_EQ(printed,
            "Failed to read .dovexrun file '" + missing + "': File not found: " + missing + "\n");
}

TEST(LaunchArguments, TheNameAloneCountsAndTheProgramPathIsReadToo) {
  TempDir dir;
  // The files that must not be read hold valid content with the id "B", so that reading one would
  // show in the result instead of failing quietly.
  dir.write(".dovexrun", std::string(kValidA));
  dir.write("dovexrun", std::string(kValidB));
  dir.write("c.dovexrun.bak", std::string(kValidB));
  const std::string c = dir.write("c.dovexrun", std::string(kValidC)).string();
  ScopedWorkingDir inside(dir.path());

  ::testing::internal::CaptureStderr();
  // The short names are found through the working folder set above. The launch file in the first
  // place, where the program path normally stands, gives "C" like any other argument.
  const auto entries =
      runner::parse_launch_arguments({c, "dovexrun", ".dovexrun", "c.dovexrun.bak"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(script_ids(entries), ElementsAre("C", "A"));
}

// The system reads a path only up to its first NUL: the name checked for the
// extension and the file opened would differ.
TEST(LaunchArguments, AnArgumentHoldingANulIsRefusedUnopened) {
  using namespace std::string_literals;
  TempDir dir;
  const std::string valid = dir.write("v0.dovexrun", std::string(kValidA)).string();
  // Cut at the NUL, the two arguments lead to files that do exist and hold valid content, so
  // opening either would give an entry "A" or "N".
  const std::string not_a_launch_file =
      dir.write("notes.txt", R"({"format":"dovexrun","version":1,"script_id":"N"})").string();
  // The s suffix keeps the length of the literal; as a plain C string "\0.dovexrun" would end at
  // once and add nothing.
  const std::vector<std::string> refused = {valid + "\0.dovexrun"s,
                                            not_a_launch_file + "\0.dovexrun"s};

  ::testing::internal::CaptureStderr();
  const auto entries = runner::parse_launch_arguments({"/usr/bin/dovex", refused[0], refused[1]});
  const std::string printed = ::testing::internal::GetCapturedStderr();

  EXPECT_THAT(script_ids(entries), ::testing::IsEmpty());
  // The message shows the NUL as the two characters \0, so the printed line holds no NUL itself.
  EXPECT_EQ(printed, fmt::format("Failed to read .dovexrun file '{0}\\0.dovexrun': {2}\n"
                                 "Failed to read .dovexrun file '{1}\\0.dovexrun': {2}\n",
                                 valid, not_a_launch_file, runner::kLaunchPathHoldsNul));
}

TEST(LaunchArguments, RelativeLaunchFilesOfASecondStartBecomeAbsolute) {
  struct Case {
    std::vector<std::string> args;
    std::string working_folder;
    std::vector<std::string> resolved;
  };
  // Only arguments that are relative and end in the extension change. The folder is put in front
  // without tidying the path: "../d.dovexrun" becomes "/home/u/work/../d.dovexrun", which stays
  // right even if a folder on the way is a link. A folder that already ends in a slash gets no
  // second one.
  const std::vector<Case> cases = {
      {{"dovex", "--tray", "a.dovexrun", "/abs/b.dovexrun", "sub/c.dovexrun", "../d.dovexrun",
        "E.DOVEXRUN", "notes.txt", ".dovexrun"},
       "/home/u/work",
       {"dovex", "--tray", "/home/u/work/a.dovexrun", "/abs/b.dovexrun",
        "/home/u/work/sub/c.dovexrun", "/home/u/work/../d.dovexrun", "E.DOVEXRUN", "notes.txt",
        "/home/u/work/.dovexrun"}},
      {{"./dovex", "a.dovexrun"}, "/home/u/work/", {"./dovex", "/home/u/work/a.dovexrun"}},
      {{"/opt/dovex/dovex", "ファイル 1.dovexrun"},
       "/home/ユーザー",
       {"/opt/dovex/dovex", "/home/ユーザー/ファイル 1.dovexrun"}},
      // Without the folder nothing better than the path given is known.
      {{"dovex", "a.dovexrun"}, "", {"dovex", "a.dovexrun"}},
      {{}, "/home/u", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runner::resolve_launch_arguments(c.args, c.working_folder), c.resolved)
        << c.working_folder;
  }
}

TEST(LaunchArguments, ResolvedArgumentsAreReadFromTheFolderOfTheSecondStart) {
  TempDir second_start_folder;
  TempDir instance_folder;
  second_start_folder.write("job.dovexrun", std::string(kValidB));
  instance_folder.write("job.dovexrun", std::string(kValidA));
  // The process stands in the folder whose job.dovexrun holds "A", as a running instance would. An
  // argument left relative would therefore give "A" instead of the "B" expected from the other
  // folder.
  ScopedWorkingDir inside(instance_folder.path());

  const auto resolved =
      runner::resolve_launch_arguments({"dovex", "job.dovexrun"}, second_start_folder.path());
  EXPECT_THAT(script_ids(runner::parse_launch_arguments(resolved)), ElementsAre("B"));
}

}  // namespace
}  // namespace dovex::testing
