#pragma once

// A write lease on a file (fcntl's F_SETLEASE): while the test holds it, an
// open of the file by anyone else, another process or another thread of this
// one, waits until the test lets go (or the system's lease-break-time runs
// out, 45 s by default). The test stops the code under test at that open,
// sees that it got there, and lets it go on when it chooses.

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/process.hpp"

namespace dovex::testing {

class FileLease {
 public:
  explicit FileLease(const std::filesystem::path& file) {
    // The system tells the holder of a lease that someone waits with SIGIO,
    // which would end the test: the test asks instead (broken()).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGIO, &ignore, &saved_);
    fd_ = platform::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) {
      error_ = std::strerror(errno);
    } else if (::fcntl(fd_.get(), F_SETLEASE, F_WRLCK) != 0) {
      error_ = std::strerror(errno);
      fd_.reset();
    }
  }
  ~FileLease() {
    release();
    ::sigaction(SIGIO, &saved_, nullptr);
  }
  FileLease(const FileLease&) = delete;
  FileLease& operator=(const FileLease&) = delete;

  bool held() const { return static_cast<bool>(fd_); }
  // Why the lease could not be taken (a file system without leases).
  std::string skip_reason() const { return "a file lease cannot be taken here (" + error_ + ")"; }
  // Whether an open of the file waits for the lease now.
  bool waited_for() const { return fd_ && ::fcntl(fd_.get(), F_GETLEASE) != F_WRLCK; }
  // Lets the waiting open go on.
  void release() { fd_.reset(); }

 private:
  platform::UniqueFd fd_;
  struct sigaction saved_ {};
  std::string error_;
};

}  // namespace dovex::testing
