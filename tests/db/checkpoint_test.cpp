#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "db/db_fixture.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "support/eventually.hpp"

namespace dovex::testing {
namespace {

// Holds every write to one file until let go, through the system calls that
// SQLite's Unix layer lets a program replace. In write-ahead mode only a
// checkpoint writes the database file itself, so holding its writes holds a
// checkpoint half-way, on whichever thread runs it.
class HeldFileWrites {
 public:
  explicit HeldFileWrites(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
      device_ = info.st_dev;
      inode_ = info.st_ino;
    }
    active_ = this;
    vfs_ = sqlite3_vfs_find(nullptr);
    replace("write", reinterpret_cast<sqlite3_syscall_ptr>(&held_write), original_write_);
    replace("pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&held_pwrite), original_pwrite_);
    replace("pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&held_pwrite64), original_pwrite64_);
  }
  HeldFileWrites(const HeldFileWrites&) = delete;
  HeldFileWrites& operator=(const HeldFileWrites&) = delete;
  ~HeldFileWrites() {
    let_go();
    for (const char* name : {"write", "pwrite", "pwrite64"})
      vfs_->xSetSystemCall(vfs_, name, nullptr);
    active_ = nullptr;
  }

  bool a_write_waits() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  void let_go() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  using Write = ssize_t (*)(int, const void*, size_t);
  using PWrite = ssize_t (*)(int, const void*, size_t, off_t);
  using PWrite64 = ssize_t (*)(int, const void*, size_t, off64_t);

  template <class Call>
  void replace(const char* name, sqlite3_syscall_ptr by, Call& original) {
    original = reinterpret_cast<Call>(vfs_->xGetSystemCall(vfs_, name));
    if (original != nullptr) vfs_->xSetSystemCall(vfs_, name, by);
  }

  void wait_if_held(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_dev != device_ || info.st_ino != inode_) return;
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.wait(lock, [&] { return !held_; });
  }

  static ssize_t held_write(int fd, const void* data, size_t size) {
    active_->wait_if_held(fd);
    return active_->original_write_(fd, data, size);
  }
  static ssize_t held_pwrite(int fd, const void* data, size_t size, off_t at) {
    active_->wait_if_held(fd);
    return active_->original_pwrite_(fd, data, size, at);
  }
  static ssize_t held_pwrite64(int fd, const void* data, size_t size, off64_t at) {
    active_->wait_if_held(fd);
    return active_->original_pwrite64_(fd, data, size, at);
  }

  static inline HeldFileWrites* active_ = nullptr;
  sqlite3_vfs* vfs_ = nullptr;
  Write original_write_ = nullptr;
  PWrite original_pwrite_ = nullptr;
  PWrite64 original_pwrite64_ = nullptr;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = true;
  bool waiting_ = false;
};

// A commit that leaves the log long is followed by a checkpoint, which writes
// and syncs the database file: however long the disk takes, the commit itself
// has returned and every other command goes on meanwhile.
TEST_F(DbTest, ACheckpointNeverHoldsTheConnection) {
  db().checkpoint_in_background();  // as the program's start asks once it has answered
  HeldFileWrites held(file());
  // About 1,500 pages of log: past the length that asks for a checkpoint.
  std::promise<Status> committed;
  std::thread writer(
      [&] { committed.set_value(db::upsert_setting(db(), "long", std::string(6 << 20, 'x'))); });
  EXPECT_TRUE(eventually([&] { return held.a_write_waits(); }))
      << "the long log was never moved into the database file";

  auto commit = committed.get_future();
  auto read = std::async(std::launch::async, [&] { return db::select_setting(db(), "long"); });
  const bool commit_returned =
      commit.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool read_answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  held.let_go();
  writer.join();
  EXPECT_TRUE(commit_returned) << "the commit waited for the checkpoint";
  EXPECT_TRUE(read_answered) << "a read waited for the checkpoint";
  ASSERT_TRUE(commit.get().has_value());
  auto value = read.get();
  ASSERT_TRUE(value.has_value()) << value.error();
  ASSERT_TRUE(value->has_value());
  EXPECT_EQ((*value)->size(), std::size_t{6 << 20});

  // Closing waits for the checkpoint under way and moves the rest of the log.
  auto closed = db::close_db(db());
  ASSERT_TRUE(closed.has_value()) << closed.error();
  EXPECT_EQ(raw().scalar("SELECT length(value) FROM settings WHERE key = 'long'"),
            std::to_string(6 << 20));
}

}  // namespace
}  // namespace dovex::testing
