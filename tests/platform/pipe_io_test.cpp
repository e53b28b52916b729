/*
 * Checks that pipe reads and writes against a child process deliver everything and stop at a
 * deadline. The process tests start a real program through spawn_with_pipes, put its pid under a
 * guard and hand both pipe ends to feed_and_read_all. The others build a bare pipe and drive
 * LineReader or write_all directly. Failures come back as values carrying a text and a timed-out
 * flag, so a missed deadline can be told from a system error.
 */
#include "platform/pipe_io.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace dovex::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends and reaps a child the test started, also when an assertion fails.
struct Reaped {
  pid_t pid;
  // The kill comes first because a child such as the 30-second sleep is still running when the
  // guard goes. Keep one guard per child: a copy would signal the pid again after it was reaped.
  ~Reaped() {
    kill_process_tree(pid);
    reap(pid);
  }
};

struct Pipe {
  UniqueFd read_end, write_end;
};

// Close-on-exec keeps these ends out of children started meanwhile; an inherited write end would
// hold off the reader's end of input.
Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Gives a fixed point in time, so call it at the wait itself or earlier steps use up the
// allowance.
Deadline in(std::chrono::milliseconds time) {
  return Clock::now() + time;
}

// The child's three streams joined as asked, in the folder asked for.
TEST(ProcessStreams, InputPipeWorkingFolderAndNullStreams) {
  testing::TempDir dir;
  auto child = spawn_with_pipes({.program = "/bin/sh",
                                 .args = {"-c", "pwd; cat; echo lost >&2"},
                                 .working_dir = dir.canonical().string(),
                                 .input = ChildStream::Pipe,
                                 .output = ChildStream::Pipe,
                                 .errors = ChildStream::Null});
  ASSERT_TRUE(child.has_value()) << child.error();
  Reaped guard{child->pid};
  EXPECT_FALSE(child->stderr_read);
  auto output = feed_and_read_all(std::move(child->stdin_write), std::move(child->stdout_read),
                                  "typed\n", in(10s));
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_EQ(*output, dir.canonical().string() + "\ntyped\n");
}

TEST(ProcessStreams, AMissingWorkingFolderFailsTheStart) {
  // The program itself exists, so the error can only come from the folder.
  auto child = spawn_with_pipes({.program = "/bin/true", .working_dir = "/no/such/folder"});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

// More than the pipes hold in both directions at once: the child echoes what it
// reads while it is still being fed.
TEST(PipeIo, FeedingAndReadingAtOnceNeverBlocks) {
  auto child = spawn_with_pipes({.program = "/bin/cat", .input = ChildStream::Pipe});
  ASSERT_TRUE(child.has_value()) << child.error();
  Reaped guard{child->pid};
  std::string input;
  // Numbered lines differ from each other, so a lost, repeated or misplaced chunk shows in the
  // comparison.
  for (int i = 0; input.size() < 3 * 1024 * 1024; ++i) input += "line " + std::to_string(i) + "\n";
  auto output = feed_and_read_all(std::move(child->stdin_write), std::move(child->stdout_read),
                                  input, in(20s));
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_EQ(*output, input);
}

TEST(PipeIo, AChildThatStopsReadingStillGivesItsOutput) {
  auto child = spawn_with_pipes(
      {.program = "/bin/sh", .args = {"-c", "echo early; exec 0<&-"}, .input = ChildStream::Pipe});
  ASSERT_TRUE(child.has_value()) << child.error();
  Reaped guard{child->pid};
  // The shell closes its input unread and 1 MiB exceeds the pipe's default capacity, so feeding
  // must break off without discarding "early".
  auto output = feed_and_read_all(std::move(child->stdin_write), std::move(child->stdout_read),
                                  std::string(1024 * 1024, 'x'), in(10s));
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_EQ(*output, "early\n");
}

TEST(PipeIo, WaitsEndAtTheirDeadline) {
  // The write end stays open here, so the read sees neither data nor end of input.
  Pipe silent = make_pipe();
  LineReader reader(std::move(silent.read_end));
  auto line = reader.read_line(in(50ms));
  ASSERT_FALSE(line.has_value());
  EXPECT_TRUE(line.error().timed_out());

  Pipe full = make_pipe();
  auto written = write_all(full.write_end.get(), std::string(1024 * 1024, 'x'), in(50ms));
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().timed_out());

  auto child =
      spawn_with_pipes({.program = "/bin/sleep", .args = {"30"}, .input = ChildStream::Pipe});
  ASSERT_TRUE(child.has_value());
  Reaped guard{child->pid};
  auto output = feed_and_read_all(std::move(child->stdin_write), std::move(child->stdout_read), "x",
                                  in(50ms));
  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(output.error().timed_out());
  EXPECT_FALSE(wait_until_exited(ChildExitWatch(child->pid), in(50ms)));
}

// A reader that has gone is a failure with the system's text; this process,
// which keeps SIGPIPE's default here, is not ended by it.
TEST(PipeIo, AGoneReaderIsAnErrorNotASignal) {
  ::signal(SIGPIPE, SIG_DFL);
  Pipe pipe = make_pipe();
  pipe.read_end.reset();
  auto written = write_all(pipe.write_end.get(), "request\n", in(1s));
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().timed_out());
  EXPECT_EQ(written.error().text, "Broken pipe (os error 32)");
  // A write that merely blocked SIGPIPE would leave it pending, to strike once unblocked.
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
}

TEST(PipeIo, LinesComeWholeThroughASmallBuffer) {
  Pipe pipe = make_pipe();
  const std::string long_line(100, 'a');
  const std::string text = "first\n" + long_line + "\n\nlast without feed";
  ASSERT_EQ(::write(pipe.write_end.get(), text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  pipe.write_end.reset();
  // With 8 bytes at a time, "first\n" takes six and two of the next line's letters must be carried
  // over.
  LineReader reader(std::move(pipe.read_end), 8);
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) {
    auto line = reader.read_line(in(1s));
    ASSERT_TRUE(line.has_value()) << line.error().text;
    lines.push_back(*line);
  }
  // A blank line is "\n"; the empty string marks the end of input.
  EXPECT_THAT(lines,
              ::testing::ElementsAre("first\n", long_line + "\n", "\n", "last without feed", ""));
}

}  // namespace
}  // namespace dovex::platform
