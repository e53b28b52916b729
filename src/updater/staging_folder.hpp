#pragma once

// The folder an update is downloaded and unpacked in, beside the program
// folder it replaces: ".<name>.update-XXXXXX". It is locked while an install
// uses it, so that a folder left by an install that was killed (its lock went
// with its process) can be told from one another program is filling now. Its
// mark, a file the install writes in it first, tells it from a folder of the
// user's that only bears a name of that form.

#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace dovex::shell {

// The file an install writes first into the folder it makes.
inline constexpr std::string_view kStagingMark = ".dovex-update-staging";

// Removes its folder and everything in it when it goes.
class StagingFolder {
 public:
  static Result<StagingFolder> beside(const std::filesystem::path& folder);

  StagingFolder(StagingFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
  StagingFolder(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  StagingFolder(std::filesystem::path path, platform::UniqueFd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  platform::UniqueFd lock_;  // the folder itself, locked while it lives
};

// Removes the staging folders beside `program_folder` that no install holds:
// what an install killed midway left. Only a folder with the mark is one, or
// an empty one (an install killed before it wrote its mark); a folder that
// holds anything else is the user's, and stays. A failure is written to
// standard error and otherwise ignored, as the next install or start tries
// again.
void remove_leftover_staging_folders(const std::filesystem::path& program_folder);

}  // namespace dovex::shell
