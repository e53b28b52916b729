// A run's output kept on the disk as it prints (its spool): what a start
// after the program's kill finds of it, however the kill cut the writing, and
// what keeping it costs in bytes written.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "execution/output_buffer.hpp"
#include "platform/process.hpp"
#include "support/killed_at_step_run.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using execution::OutputBuffer;

// Read as a start reads it: by its name in its folder.
std::optional<std::string> read_spool(const fs::path& file, std::size_t limit) {
  platform::UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  return OutputBuffer::read_spool(folder.get(), file.filename().string(), limit);
}

fs::path killed_spool_program() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "dovex-killed-spool";
}

// How the program that spools ended, and the text of its last flush.
struct SpoolEnd {
  bool killed = false;  // at its step; else it finished first
  std::optional<std::string> flushed;
};

SpoolEnd spool_killed_at(const fs::path& file, long step) {
  const KilledAtStep ran = run_killed_at(killed_spool_program().string(), {file.string()}, step);
  const std::string& printed = ran.printed;
  SpoolEnd end{.killed = ran.killed};
  // "flushed <size>\n<text>" after each flush.
  for (std::size_t at_line = 0; printed.compare(at_line, 8, "flushed ") == 0;) {
    const std::size_t line_end = printed.find('\n', at_line);
    const std::size_t size = std::stoul(printed.substr(at_line + 8, line_end - at_line - 8));
    end.flushed = printed.substr(line_end + 1, size);
    at_line = line_end + 1 + size;
  }
  return end;
}

// Killed before each change it makes on the disk, and half way through each
// write, one step after another: the spool always reads as the text of the
// last flush that was done (nothing before the first), never a mix of two.
TEST(OutputSpool, CutShortAtAnyStepItReadsAsTheTextOfItsLastFlush) {
  ASSERT_TRUE(fs::exists(killed_spool_program())) << "build the dovex-killed-spool target first";
  TempDir dir;
  const fs::path file = dir / "stdout";
  long step = 1;
  for (;; ++step) {
    SCOPED_TRACE(step);
    fs::remove(file);
    const SpoolEnd end = spool_killed_at(file, step);
    ASSERT_TRUE(end.flushed || end.killed);
    const auto read = read_spool(file, 16);
    if (end.flushed) {
      ASSERT_EQ(read, end.flushed);
    } else {
      ASSERT_EQ(read.value_or(""), "");
    }
    if (!end.killed) break;
  }
  // The output wraps the spool's ring several times over.
  EXPECT_GT(step, 60);
}

// /proc/self/io: the bytes this process handed to write calls.
std::optional<double> bytes_written() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.starts_with("wchar: ")) return std::stod(line.substr(7));
  }
  return std::nullopt;
}

// A flood of short lines, flushed as the reader of a busy pipe would (about
// 4 KiB at a time): each byte reaches the file about once, whether it stays
// (the head, the last part) or not, and the file stays within its bounds.
TEST(OutputSpool, AFloodIsWrittenAboutOnceIntoAFileOfBoundedSize) {
  if (!bytes_written()) GTEST_SKIP() << "no /proc/self/io";
  TempDir dir;
  constexpr std::size_t kLimit = 64 * 1024;
  OutputBuffer empty(kLimit);
  empty.spool_to(dir / "empty");
  OutputBuffer buffer(kLimit);
  buffer.spool_to(dir / "stdout");
  std::string line(99, 'x');
  line += '\n';
  constexpr std::size_t kLines = 60'000;  // 6 MB: the tail turns over about 90 times
  const double before = *bytes_written();
  for (std::size_t i = 0; i < kLines; ++i) {
    const std::string number = fmt::format("{:010}", i);
    line.replace(0, number.size(), number);
    buffer.append(line);
    if (i % 40 == 39) buffer.flush_spool();
  }
  buffer.flush_spool();
  const double written = *bytes_written() - before;
  const double printed = static_cast<double>(kLines * line.size());
  EXPECT_LT(written / printed, 1.1);
  EXPECT_LE(fs::file_size(dir / "stdout"), fs::file_size(dir / "empty") + 3 * kLimit);
  EXPECT_EQ(read_spool(dir / "stdout", kLimit), buffer.text());
}

// What earlier programs wrote is still read at a start after an update; a
// file that is not a spool, or a damaged one, reads as none.
TEST(OutputSpool, EarlierSpoolsReadAndDamagedOnesDoNot) {
  TempDir dir;
  OutputBuffer buffer(5);
  buffer.spool_to(dir / "ring");
  for (const char* text : {"1234\n", "ab\n", "cd\n", "ef\n"}) buffer.append(text);
  buffer.flush_spool();
  const std::string ring = read_file(dir / "ring");
  const std::string first_line = ring.substr(0, ring.find('\n') + 1);
  // Two lines of a state each follow the first; the only flush wrote the second.
  const std::size_t later_state = ring.find('\n', first_line.size()) + 1;
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> text;
  };
  std::string damaged_state = ring;
  damaged_state[later_state + 30] ^= 1;  // its check fails: the first, empty state holds
  std::string beyond = ring;
  beyond.resize(ring.size() - 1);  // the tail's last byte is missing
  const std::vector<Case> cases = {
      {"raw", "dovex-output raw\nab\ncd\n", "ab\ncd\n"},
      {"raw, cut by the limit", "dovex-output raw\n1234\nab\ncd\nef\n",
       "1234\n[... 6 bytes of output omitted ...]\nef\n"},
      {"head and tail", "dovex-output 5 6\n1234\nef\n",
       "1234\n[... 6 bytes of output omitted ...]\nef\n"},
      {"ring", ring, "1234\n[... 6 bytes of output omitted ...]\nef\n"},
      {"ring, its later state damaged", damaged_state, ""},
      {"ring, shorter than its state says", beyond, std::nullopt},
      {"ring, without its states", first_line, std::nullopt},
      {"not a spool", "hello\n", std::nullopt},
      {"head larger than the file", "dovex-output 50 0\n1234\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.write("case", c.content);
    EXPECT_EQ(read_spool(file, 5), c.text);
  }
}

}  // namespace
}  // namespace dovex::testing
