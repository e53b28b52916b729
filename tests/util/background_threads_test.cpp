#include "util/background_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/eventually.hpp"

namespace dovex {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundThreadsTest, JoinAllWaitsForEveryThreadAndWhatTheyStart) {
  BackgroundThreads threads;
  std::atomic<int> done = 0;
  for (int i = 0; i < 8; ++i) {
    threads.start([&] {
      std::this_thread::sleep_for(20ms);
      // A thread started by an owned thread while the owner joins: the round
      // that is joining leaves it for the next one, which must still come.
      threads.start([&] {
        std::this_thread::sleep_for(20ms);
        ++done;
      });
      ++done;
    });
  }
  EXPECT_TRUE(threads.join_started());
  threads.join_all();
  EXPECT_EQ(done.load(), 16);
  EXPECT_EQ(threads.held_count(), 0u);
  EXPECT_FALSE(threads.join_started());
}

TEST(BackgroundThreadsTest, FinishedThreadsAreJoinedOnTheWay) {
  BackgroundThreads threads;
  for (int i = 0; i < 100; ++i) {
    std::atomic<bool> ran = false;
    threads.start([&] { ran = true; });
    while (!ran.load()) std::this_thread::yield();
  }
  // Each start joins those that had finished: only the last few can remain.
  EXPECT_LE(threads.held_count(), 3u);
}

// A thread counts as working until its work returns, though it stays held
// until the next start or join.
TEST(BackgroundThreadsTest, AThreadWorksUntilItsWorkReturns) {
  BackgroundThreads threads;
  std::atomic<bool> release = false;
  threads.start([&] {
    while (!release.load()) std::this_thread::yield();
  });
  EXPECT_EQ(threads.working_count(), 1u);
  release = true;
  ASSERT_TRUE(testing::eventually([&] { return threads.working_count() == 0; }));
  EXPECT_EQ(threads.held_count(), 1u);
  threads.join_all();
  EXPECT_EQ(threads.working_count(), 0u);
}

TEST(BackgroundThreadsTest, TheOwnerJoinsWhatIsLeftWhenItGoes) {
  std::atomic<bool> finished = false;
  {
    BackgroundThreads threads;
    threads.start([&] {
      std::this_thread::sleep_for(30ms);
      finished = true;
    });
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace dovex
