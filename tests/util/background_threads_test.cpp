#include "util/background_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/eventually.hpp"
#include "support/thread_refusal.hpp"

namespace dovex {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundThreadsTest, JoinAllWaitsForEveryThreadAndWhatTheyStart) {
  BackgroundThreads threads;
  std::atomic<int> done = 0;
  for (int i = 0; i < 8; ++i) {
    (void)threads.start([&] {
      std::this_thread::sleep_for(20ms);
      // A thread started by an owned thread while the owner joins: the round
      // that is joining leaves it for the next one, which must still come.
      (void)threads.start([&] {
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
    (void)threads.start([&] { ran = true; });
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
  EXPECT_TRUE(threads.start([&] {
    thread_local EndsWhenReleased ending{&release};
    (void)ending;
  }));
  ASSERT_TRUE(testing::eventually([&] { return threads.working_count() == 0; }));
  std::atomic<bool> ran = false;
  std::thread starter([&] { (void)threads.start([&] { ran = true; }); });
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
  EXPECT_TRUE(threads.start([&] {
    while (!release.load()) std::this_thread::yield();
  }));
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
    (void)threads.start([&] {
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
  EXPECT_TRUE(threads.start([&] {
    worker = std::this_thread::get_id();
    (void)threads.start_after_current([&] {
      follower = std::this_thread::get_id();
      followed_after = current_returned.load();
      while (!release.load()) std::this_thread::yield();
    });
    current_returned = true;
  }));
  ASSERT_TRUE(testing::eventually([&] { return followed_after.load(); }));
  EXPECT_EQ(threads.working_count(), 1u);
  release = true;
  threads.join_all();
  EXPECT_EQ(follower, worker);

  std::thread::id other;
  EXPECT_TRUE(threads.start_after_current([&] { other = std::this_thread::get_id(); }));
  threads.join_all();
  EXPECT_NE(other, std::thread::id());
  EXPECT_NE(other, std::this_thread::get_id());
}

// The system may refuse a thread (the user's limit of processes reached):
// each way of asking for one answers the reason, the work never runs, and
// nothing is held; once threads come again, so does the work.
TEST(BackgroundThreadsTest, ARefusedThreadIsAFailureWithItsReason) {
  BackgroundThreads threads;
  std::atomic<int> ran = 0;
  const auto count = [&] { ++ran; };
  {
    testing::ThreadRefusal refusal;
    const std::string reason =
        "A new thread could not be started: Resource temporarily unavailable (os error 11)";
    const Status started = threads.start(count);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), reason);
    const Status following = threads.start_after_current(count);
    ASSERT_FALSE(following);
    EXPECT_EQ(following.error(), reason);
    auto reserved = threads.reserve();
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error(), reason);
  }
  EXPECT_EQ(threads.held_count(), 0u);
  EXPECT_TRUE(threads.start(count));
  threads.join_all();
  EXPECT_EQ(ran.load(), 1);
}

// A held thread that follows with work after its current one needs no new
// thread, so the system's refusal does not touch it.
TEST(BackgroundThreadsTest, WorkAfterTheCurrentNeedsNoNewThread) {
  BackgroundThreads threads;
  std::atomic<bool> refused = false;
  std::atomic<bool> followed = false;
  Status queued = fail("not queued");
  EXPECT_TRUE(threads.start([&] {
    while (!refused.load()) std::this_thread::yield();
    queued = threads.start_after_current([&] { followed = true; });
  }));
  {
    testing::ThreadRefusal refusal;
    refused = true;
    EXPECT_TRUE(testing::eventually([&] { return followed.load(); }));
  }
  threads.join_all();
  EXPECT_TRUE(queued) << queued.error();
}

// A reserved thread runs the work handed to it later, on the calling thread
// after its current work when asked so; one let go without work ends.
TEST(BackgroundThreadsTest, AReservedThreadRunsTheWorkHandedToIt) {
  BackgroundThreads threads;
  std::atomic<int> ran = 0;
  {
    auto reserved = threads.reserve();
    ASSERT_TRUE(reserved);
    reserved->run([&] { ++ran; });
  }
  {
    auto dropped = threads.reserve();
    ASSERT_TRUE(dropped);
  }
  std::thread::id worker;
  std::thread::id follower;
  EXPECT_TRUE(threads.start([&] {
    worker = std::this_thread::get_id();
    auto reserved = threads.reserve(true);
    if (reserved) {
      reserved->run([&] {
        follower = std::this_thread::get_id();
        ++ran;
      });
    }
  }));
  threads.join_all();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(follower, worker);
  EXPECT_EQ(threads.held_count(), 0u);
}

}  // namespace
}  // namespace dovex
