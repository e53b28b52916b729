#pragma once

#include <filesystem>
#include <functional>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace dovex::execution {

// A run's temporary folder. It holds decrypted input values, so only its
// owner may enter it; it stays locked while the run lives, so that a start-up
// (of this program or of another one beside it) never mistakes it for a
// leftover; it is removed when dropped.
class RunFolder {
 public:
  // A new folder in the system's temporary folder.
  static Result<RunFolder> create();
  static Result<RunFolder> create_in(const std::filesystem::path& parent);

  RunFolder(RunFolder&& other) noexcept;
  RunFolder& operator=(RunFolder&&) = delete;
  RunFolder(const RunFolder&) = delete;
  ~RunFolder();

  const std::filesystem::path& path() const { return path_; }

  // Leaves the folder in place when dropped; its lock goes, so that a later
  // start-up takes it up as a leftover.
  void keep() { path_.clear(); }

 private:
  friend void take_leftover_run_folders(const std::filesystem::path& parent,
                                        const std::function<void(RunFolder)>& take);
  RunFolder(std::filesystem::path path, platform::UniqueFd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  platform::UniqueFd lock_;
};

// Hands `take` every run folder in `parent` that no live run holds and that
// this user owns, as a RunFolder that holds it locked: removed when dropped,
// left for a later start-up when kept, held meanwhile when moved elsewhere.
void take_leftover_run_folders(const std::filesystem::path& parent,
                               const std::function<void(RunFolder)>& take);

}  // namespace dovex::execution
