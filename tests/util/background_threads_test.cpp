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

// A thread whose work has returned may still be ending (its thread-local
// objects go, or it waits for a processor): new work starts without waiting
// for that end.
TEST(BackgroundThreadsTest, NewWorkStartsWhileAFinishedThreadIsStillEnding) {
  struct EndsWhenReleased {
    std::atomic<bool>* release;
    ~EndsWhenReleased() {
      while (!release->load()) std::this_thread::yield();
    }
  };
  BackgroundThreads threads;
  std::atomic<bool> release = false;
  threads.start([&] {
    thread_local EndsWhenReleased ending{&release};
    (void)ending;
  });
  ASSERT_TRUE(testing::eventually([&] { return threads.working_count() == 0; }));
  std::atomic<bool> ran = false;
  std::thread starter([&] { threads.start([&] { ran = true; }); });
  EXPECT_TRUE(testing::eventually([&] { return ran.load(); }));
  release = true;
  starter.join();
  threads.join_all();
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

// Work a held thread queues for after its current work runs on that same
// thread once the current work has returned, and the thread works (and is
// joined) until it is done; queued from any other thread, it gets a thread of
// its own.
TEST(BackgroundThreadsTest, WorkForAfterTheCurrentFollowsOnTheSameThread) {
  BackgroundThreads threads;
  std::thread::id worker;
  std::thread::id follower;
  std::atomic<bool> current_returned = false;
  std::atomic<bool> followed_after = false;
  std::atomic<bool> release = false;
  threads.start([&] {
    worker = std::this_thread::get_id();
    threads.start_after_current([&] {
      follower = std::this_thread::get_id();
      followed_after = current_returned.load();
      while (!release.load()) std::this_thread::yield();
    });
    current_returned = true;
  });
  ASSERT_TRUE(testing::eventually([&] { return followed_after.load(); }));
  EXPECT_EQ(threads.working_count(), 1u);
  release = true;
  threads.join_all();
  EXPECT_EQ(follower, worker);

  std::thread::id other;
  threads.start_after_current([&] { other = std::this_thread::get_id(); });
  threads.join_all();
  EXPECT_NE(other, std::thread::id());
  EXPECT_NE(other, std::this_thread::get_id());
}

}  // namespace
}  // namespace dovex
