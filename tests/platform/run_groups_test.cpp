// A child tied to the program lists its group, with a descriptor to keep,
// with the process that ends the runs' groups when the program ends. What it
// keeps is let go with the group; a watcher that died is replaced.

#include "platform/run_groups.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace dovex::platform {
namespace {

namespace fs = std::filesystem;
using dovex::testing::eventually;
using namespace std::chrono_literals;

bool lock_free(const fs::path& file) {
  UniqueFd other(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  return other && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
}

// This process's children named as the watcher names itself.
std::vector<pid_t> watchers() {
  std::vector<pid_t> found;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream listed(task.path() / "children");
    for (pid_t pid = 0; listed >> pid;) {
      std::ifstream comm(fs::path("/proc") / std::to_string(pid) / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "dovex-runs-end") found.push_back(pid);
    }
  }
  return found;
}

// Whether a child of this process has exited (it stays a zombie until collected).
bool exited(pid_t pid) {
  std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.substr(name_end + 2, 1) == "Z";
}

TEST(RunGroupsTest, AKeptDescriptorIsLetGoWithItsGroup) {
  testing::TempDir dir;
  const fs::path file = dir.write("record", "");
  UniqueFd lock(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  auto child = spawn_with_pipes(
      {.program = "/bin/true", .tied_to_program = true, .kept_with_group = lock.get()});
  ASSERT_TRUE(child) << child.error();
  lock.reset();

  ASSERT_TRUE(wait_for_exit(child->pid));
  EXPECT_FALSE(lock_free(file)) << "let go before its group was released";
  release_group(child->pid);
  EXPECT_TRUE(eventually([&] { return lock_free(file); })) << "kept after its group was released";
  reap(child->pid);
}

TEST(RunGroupsTest, AWatcherThatDiedIsReplacedForTheNextChild) {
  start_group_watcher();
  // It names itself once it runs.
  ASSERT_TRUE(eventually([] { return watchers().size() == 1; }));
  const pid_t first = watchers()[0];
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return exited(first); }));

  auto child = spawn_with_pipes({.program = "/bin/true", .tied_to_program = true});
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(wait_for_exit(child->pid));
  release_group(child->pid);
  reap(child->pid);
  // The new watcher names itself once it runs.
  std::vector<pid_t> now;
  EXPECT_TRUE(eventually([&] {
    now = watchers();
    return now.size() == 1 && now[0] != first;
  })) << "the dead watcher was not collected, or none replaced it: "
      << now.size() << " found";
}

}  // namespace
}  // namespace dovex::platform
