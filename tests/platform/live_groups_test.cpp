// Whether a run's group still has live processes is asked at the end of every
// run, and only a reading of every process of the system answers it: runs
// that end together share a reading rather than each making its own.

#include "platform/live_groups.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace dovex::platform {
namespace {

// The read calls this process has made so far, all its threads together.
std::uint64_t read_calls() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "syscr:") return value;
  }
  return 0;
}

TEST(LiveGroupsTest, AsksThatComeTogetherShareAReading) {
  const pid_t group = ::getpgrp();
  const pid_t self = ::getpid();
  const std::uint64_t before_one = read_calls();
  (void)group_has_live_members(group, self);
  const std::uint64_t one_reading = read_calls() - before_one;
  ASSERT_GT(one_reading, 10u) << "a reading reads each process's stat";

  constexpr int kAskers = 32;
  std::latch asked(kAskers + 1);
  std::vector<std::jthread> askers;
  for (int i = 0; i < kAskers; ++i) {
    askers.emplace_back([&] {
      asked.arrive_and_wait();
      (void)group_has_live_members(group, self);
    });
  }
  const std::uint64_t before = read_calls();
  asked.arrive_and_wait();
  askers.clear();
  const std::uint64_t together = read_calls() - before;
  // One reading under way and the next one for all that came meanwhile; the
  // margin is for askers a busy machine wakes late.
  EXPECT_LT(together, 8 * one_reading)
      << kAskers << " asks cost " << together << " reads, one reading " << one_reading;
}

}  // namespace
}  // namespace dovex::platform
