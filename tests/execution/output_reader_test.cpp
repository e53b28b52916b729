#include "execution/output_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  auto keep = [&](std::string_view line) { lines.emplace_back(line); };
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
                               [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_THAT(lines, ElementsAre("one", "two"));
  EXPECT_TRUE(exit.exited());
  platform::kill_process_tree(child->pid);
  platform::reap(child->pid);
}

}  // namespace
}  // namespace dovex::testing
