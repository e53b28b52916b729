#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace dovex::testing {

// A tmpfs of `bytes` mounted on a folder while the object lives (mounting
// needs root, or a user namespace). Unmounted lazily, so files that are still
// open keep it until they are closed.
class ScopedTmpfs {
 public:
  // `flags` are mount(2)'s (MS_RDONLY: a disk nothing can be written to).
  ScopedTmpfs(const std::filesystem::path& folder, std::size_t bytes, unsigned long flags = 0)
      : folder_(folder) {
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  std::string skip_reason() const {
    return "a tmpfs cannot be mounted here (" + error_ + "): the full-disk cases need one";
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace dovex::testing
