#include "util/background_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
