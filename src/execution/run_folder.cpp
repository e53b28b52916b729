#include "execution/run_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/process.hpp"
#include "util/ids.hpp"

namespace dovex::execution {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunFolderPrefix = "dovex-";
constexpr std::size_t kRunFolderNameSize = kRunFolderPrefix.size() + 36;  // and a UUID
// Added to a new folder's name until it is locked: a start-up beside this
// program takes only whole run names, so it never sees the folder unlocked.
constexpr std::string_view kUnlockedSuffix = ".new";

bool is_run_folder_name(std::string_view name) {
  return name.starts_with(kRunFolderPrefix) && name.size() == kRunFolderNameSize;
}

platform::UniqueFd open_folder(const fs::path& path) {
  return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

Result<RunFolder> RunFolder::create() {
  std::error_code error;
  fs::path parent = fs::temp_directory_path(error);
  if (error) return fail(fmt::format("{} (os error {})", error.message(), error.value()));
  return create_in(parent);
}

// Made and locked under a name no start-up takes, then renamed: the lock
// belongs to the folder itself, so it holds under the run's name from the
// first moment that name exists.
Result<RunFolder> RunFolder::create_in(const fs::path& parent) {
  std::error_code error;
  fs::create_directories(parent, error);
  const std::string name = std::string(kRunFolderPrefix) + new_uuid_v4();
  const fs::path unlocked = parent / (name + std::string(kUnlockedSuffix));
  const fs::path path = parent / name;
  if (::mkdir(unlocked.c_str(), 0700) != 0) return fail(platform::os_error_text(errno));
  platform::UniqueFd lock = open_folder(unlocked);
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0 || ::rename(unlocked.c_str(), path.c_str()) != 0) {
    const int cause = errno;
    ::rmdir(unlocked.c_str());
    return fail(platform::os_error_text(cause));
  }
  return RunFolder(path, std::move(lock));
}

RunFolder::RunFolder(RunFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

RunFolder::~RunFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void take_leftover_run_folders(const fs::path& parent, const std::function<void(RunFolder)>& take) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    if (!is_run_folder_name(entry.path().filename().string())) continue;
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::getuid()) {
      continue;
    }
    // A live run holds its folder locked; only a folder nobody holds is a leftover.
    platform::UniqueFd lock = open_folder(entry.path());
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // A run that ended meanwhile removed its folder before letting go of it.
    struct stat held {};
    if (::fstat(lock.get(), &held) != 0 || held.st_nlink == 0 || held.st_ino != status.st_ino ||
        held.st_dev != status.st_dev) {
      continue;
    }
    take(RunFolder(entry.path(), std::move(lock)));
  }
}

}  // namespace dovex::execution
