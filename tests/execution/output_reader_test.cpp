#include "execution/output_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.hpp"

namespace dovex::testing {
namespace {

using execution::LineSplitter;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string> split(const std::string& bytes, std::size_t max_line, std::size_t chunk) {
  std::vector<std::string> lines;
  auto keep = [&](std::string_view line, bool) { lines.emplace_back(line); };
  LineSplitter splitter(max_line);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    splitter.feed(std::string_view(bytes).substr(at, chunk), keep);
  }
  splitter.finish(keep);
  return lines;
}

// Lines of at most four bytes here; each case is fed whole and byte by byte,
// which must cut alike.
TEST(LineSplitter, CutsAtLineFeedsAndAtTheLimitBetweenCharacters) {
  const std::string kanji = "\xE6\x97\xA5";  // three bytes
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"ab\r\ncd\n\nlast", {"ab", "cd", "", "last"}},
      {"abcdefghij", {"abcd", "efgh", "ij"}},
      // A line of exactly the limit is one line, its feed included.
      {"abcd\nef", {"abcd", "ef"}},
      {"abcd\r\n", {"abcd"}},
      {"abcde\nf", {"abcd", "e", "f"}},
      {"abcde", {"abcd", "e"}},
      // The limit falls inside a character: it moves to the next piece whole.
      {"ab" + kanji + "cd", {"ab", kanji + "c", "d"}},
      {"a" + kanji + kanji, {"a" + kanji, kanji}},
      // Bytes that are no characters are cut at the limit and replaced.
      {"\x80\x80\x80\x80\x80",
       {replacement + replacement + replacement + replacement, replacement}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_THAT(split(c.bytes, 4, c.bytes.size()), ElementsAreArray(c.lines));
    EXPECT_THAT(split(c.bytes, 4, 1), ElementsAreArray(c.lines));
  }
}

// The open line is handed on after each chunk here; the pieces show a line's
// end as "\n". What was sent is never sent again, a carriage return that a
// feed may follow and a character not yet complete wait for the next bytes,
// and the pieces joined are the bytes (lines of at most eight bytes).
TEST(LineSplitter, HandsOnAnOpenLineOnceAndItsRestWithItsEnd) {
  const std::string kanji = "\xE6\x97\xA5";
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {{"1%", "\r2%", "\r3%\n"}, {"1%", "\r2%", "\r3%\n"}},
      {{"one\ntw", "o\n"}, {"one\n", "tw", "o\n"}},
      {{"ab\r", "\n"}, {"ab", "\n"}},
      {{"ab\r", "c"}, {"ab", "\rc", "\n"}},
      {{"ab", "", "\n"}, {"ab", "\n"}},
      {{"done"}, {"done", "\n"}},
      {{"x" + kanji.substr(0, 2), kanji.substr(2) + "\n"}, {"x", kanji + "\n"}},
      // A line longer than the limit is cut after what was sent.
      {{"abcdefg", "hij\n"}, {"abcdefg", "h\n", "ij\n"}},
      {{"abcdefghi"}, {"abcdefgh", "\n", "i\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    std::vector<std::string> pieces;
    auto keep = [&](std::string_view text, bool ends) {
      pieces.push_back(std::string(text) + (ends ? "\n" : ""));
    };
    LineSplitter splitter(8);
    for (const std::string& chunk : c.chunks) {
      splitter.feed(chunk, keep);
      splitter.send_open(keep);
    }
    splitter.finish(keep);
    EXPECT_THAT(pieces, ElementsAreArray(c.pieces));
  }
}

// A child that exits while a process it started still holds its output: the
// reader still delivers everything the child wrote, and then stops instead of
// waiting for the other process.
TEST(ReadOutputLines, EndsAfterTheChildExitsThoughItsOutputIsStillHeld) {
  auto child = platform::spawn_with_pipes(
      {.program = "/bin/sh", .args = {"-c", "sleep 100 & printf 'one\\ntwo'"}});
  ASSERT_TRUE(child) << child.error();
  const platform::ChildExitWatch exit(child->pid);
  std::vector<std::string> lines;
  execution::read_output_lines(child->stdout_read.get(), exit, std::chrono::milliseconds(0),
                               [&](std::string_view line, bool) { lines.emplace_back(line); });
  EXPECT_THAT(lines, ElementsAre("one", "two"));
  EXPECT_TRUE(exit.exited());
  platform::kill_process_tree(child->pid);
  platform::reap(child->pid);
}

// Output that never rests at a line end, but whose lines keep ending: each
// line waits far less than the open-line wait, so none is handed on in parts,
// however long the output goes on.
TEST(ReadOutputLines, LinesThatKeepEndingAreNeverHandedOnInParts) {
  // Each line opens and ends within tens of milliseconds, while the whole flood
  // lasts well past the open-line wait: a wait counted from the first open line
  // rather than from the line's own start would cut one. The wait is long, so
  // only a writer stalled for all of it (not a busy machine) can open a part.
  constexpr auto kWait = std::chrono::milliseconds(1500);
  auto child = platform::spawn_with_pipes(
      {.program = "/bin/sh",
       .args = {"-c",
                "printf lin; i=0; while [ $i -lt 60 ]; do sleep 0.05; printf 'e\\nlin'; "
                "i=$((i+1)); done; printf 'e\\n'"}});
  ASSERT_TRUE(child) << child.error();
  const platform::ChildExitWatch exit(child->pid);
  std::vector<std::string> parts;
  std::size_t lines = 0;
  execution::read_output_lines(
      child->stdout_read.get(), exit, std::chrono::milliseconds(0),
      [&](std::string_view text, bool ends) {
        if (ends) {
          ++lines;
        } else {
          parts.emplace_back(text);
        }
      },
      {}, kWait);
  EXPECT_EQ(lines, 61u);
  EXPECT_THAT(parts, ElementsAre());
  platform::reap(child->pid);
}

// Both pipes of a child read on one thread: a stream that ends is done at
// once, its last open line handed on then, while the other is still read; the
// child here writes its output only once the test has seen its errors end.
TEST(ReadOutputStreams, AStreamThatEndsIsDoneWhileTheOtherIsStillRead) {
  auto child = platform::spawn_with_pipes(
      {.program = "/bin/sh",
       .args = {"-c", "printf 'e1\\ne2' >&2; exec 2>&-; read go; printf 'o1\\no2'"},
       .input = platform::ChildStream::Pipe});
  ASSERT_TRUE(child) << child.error();
  const platform::ChildExitWatch exit(child->pid);
  std::vector<std::string> seen;
  int errors_drained = 0;
  execution::OutputStream streams[] = {
      {.fd = child->stdout_read.get(),
       .on_line = [&](std::string_view line, bool) { seen.push_back("out " + std::string(line)); }},
      {.fd = child->stderr_read.get(),
       .on_line =
           [&](std::string_view line, bool ends) {
             seen.push_back("err " + std::string(line));
             // The last line, handed on whole as its stream ends: the child may go on.
             if (line == "e2" && ends) {
               constexpr std::string_view kGo = "go\n";
               ASSERT_EQ(::write(child->stdin_write.get(), kGo.data(), kGo.size()),
                         static_cast<ssize_t>(kGo.size()));
             }
           },
       .on_drained = [&] { ++errors_drained; }}};
  // No open line is handed on in parts, however slow the child.
  execution::read_output_streams(streams, exit, std::chrono::milliseconds(0),
                                 std::chrono::hours(1));
  EXPECT_THAT(seen, ElementsAre("err e1", "err e2", "out o1", "out o2"));
  EXPECT_GE(errors_drained, 1);
  platform::reap(child->pid);
}

// The reader itself held up (here in its drained call, as a slow reader of
// the events holds it) past the open line's wait, while the child writes the
// rest of the line: the rest is read before the wait is looked at, so the line
// still comes whole.
TEST(ReadOutputStreams, ALineIsNotCutWhileTheReaderItselfWasHeldUp) {
  auto child = platform::spawn_with_pipes({.program = "/bin/sh",
                                           .args = {"-c", "printf 'ab'; read go; printf 'cd\\n'"},
                                           .input = platform::ChildStream::Pipe});
  ASSERT_TRUE(child) << child.error();
  const platform::ChildExitWatch exit(child->pid);
  std::vector<std::string> seen;
  bool told = false;
  const int out = child->stdout_read.get();
  execution::OutputStream streams[] = {
      {.fd = out,
       .on_line = [&](std::string_view line,
                      bool ends) { seen.push_back(std::string(line) + (ends ? "|" : "~")); },
       .on_drained =
           [&] {
             if (told) return;
             told = true;
             constexpr std::string_view kGo = "go\n";
             ASSERT_EQ(::write(child->stdin_write.get(), kGo.data(), kGo.size()),
                       static_cast<ssize_t>(kGo.size()));
             // Held until the rest of the line waits in the pipe.
             pollfd ready{.fd = out, .events = POLLIN, .revents = 0};
             ASSERT_EQ(::poll(&ready, 1, -1), 1);
           }}};
  // No wait at all for an open line: only the order of reading keeps it whole.
  execution::read_output_streams(streams, exit, std::chrono::milliseconds(0),
                                 std::chrono::milliseconds(0));
  EXPECT_THAT(seen, ElementsAre("abcd|"));
  platform::reap(child->pid);
}

}  // namespace
}  // namespace dovex::testing
