/*
 * Checks the lock that decides which start of the program on a data folder recovers its runs. The
 * first to acquire it runs the given callback; later ones also succeed, but without recovery, as
 * long as an earlier holder lives. Once the holders are gone, the next start recovers again. The
 * tests play this through within one process, with a child process and with two threads.
 */
#include "platform/data_folder_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

using platform::DataFolderLock;

class DataFolderLockTest : public ::testing::Test {
 protected:
  // Takes the lock; answers whether the recovery ran.
  Result<DataFolderLock> acquire(int* recoveries) {
    return DataFolderLock::acquire(file(), [recoveries] { ++*recoveries; });
  }
  std::filesystem::path file() const { return dir_ / platform::kDataFolderLockName; }

  TempDir dir_;
};

// Each acquisition opens the file anew, so two in one process exclude each
// other as two processes do.
TEST_F(DataFolderLockTest, OnlyTheOneProcessOnTheFolderRecovers) {
  int recoveries = 0;
  {
    // Kept in an optional so that it can be ended before the second lock, which is declared later
    // and would otherwise be destroyed first.
    std::optional<Result<DataFolderLock>> first = acquire(&recoveries);
    ASSERT_TRUE(first->has_value()) << first->error();
    EXPECT_TRUE((*first)->recovers_runs());
    EXPECT_EQ(recoveries, 1);
    struct stat status {};
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    auto second = acquire(&recoveries);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->recovers_runs());
    EXPECT_EQ(recoveries, 1);

    // The first ends; the second still lives, so a third must not recover.
    first.reset();
    auto third = acquire(&recoveries);
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_FALSE(third->recovers_runs());
    EXPECT_EQ(recoveries, 1);
  }
  // The end of the block released the second and third locks, so nobody holds the file and the
  // count goes from 1 to 2.
  auto alone = acquire(&recoveries);
  ASSERT_TRUE(alone.has_value()) << alone.error();
  EXPECT_TRUE(alone->recovers_runs());
  EXPECT_EQ(recoveries, 2);
}

TEST_F(DataFolderLockTest, AnotherProcessSeesTheLockHeld) {
  int recoveries = 0;
  auto held = acquire(&recoveries);
  ASSERT_TRUE(held.has_value()) << held.error();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so no destructors run in it and the temporary folder is left
  // to the parent.
  if (child == 0) {
    int child_recoveries = 0;
    auto lock = acquire(&child_recoveries);
    ::_exit(!lock ? 2 : child_recoveries == 0 && !lock->recovers_runs() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child recovered runs; 2: it failed to lock";
}

// A start meeting another start's recovery waits for it to end, and then
// leaves the runs alone.
TEST_F(DataFolderLockTest, AStartWaitsWhileAnotherRecovers) {
  std::atomic<bool> recovering_done = false;
  std::atomic<bool> second_done_early = false;
  std::optional<Result<DataFolderLock>> second;
  int second_recoveries = 0;
  // Declared after the variables its thread writes: if an assertion ends the test early, it joins
  // before they are destroyed.
  std::jthread second_start;
  auto first = DataFolderLock::acquire(file(), [&] {
    // Starting the second thread inside the first one's recovery makes sure that it meets a
    // recovery under way.
    second_start = std::jthread([&] {
      second.emplace(acquire(&second_recoveries));
      if (!recovering_done) second_done_early = true;
    });
    // Gives a second start that does not wait time to finish and set second_done_early. One that
    // waits finds recovering_done already true.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    recovering_done = true;
  });
  ASSERT_TRUE(first.has_value()) << first.error();
  second_start.join();
  EXPECT_FALSE(second_done_early);
  ASSERT_TRUE(second->has_value()) << second->error();
  EXPECT_FALSE((*second)->recovers_runs());
  EXPECT_EQ(second_recoveries, 0);
}

TEST_F(DataFolderLockTest, AFolderThatCannotHoldTheFileIsAnError) {
  int recoveries = 0;
  auto lock = DataFolderLock::acquire(dir_ / "missing" / "dovex.db.lock", [&] { ++recoveries; });
  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(lock.error().starts_with("Failed to open ")) << lock.error();
  EXPECT_EQ(recoveries, 0);
}

}  // namespace
}  // namespace dovex::testing
