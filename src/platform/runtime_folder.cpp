#include "platform/runtime_folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process.hpp"

namespace dovex::platform {

namespace fs = std::filesystem;

fs::path private_runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    const fs::path folder(runtime);
    if (folder.is_absolute()) return folder / "dovex";
  }
  return fs::path("/tmp") / fmt::format("dovex-{}", ::geteuid());
}

// Whoever can write into the folder could put a socket of theirs in our place
// and receive the arguments of our starts, or a link where we write a file, so
// only a folder that is ours alone is used. A link is refused rather than
// followed: in /tmp anybody can make one under the name we use.
Status ensure_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken away our own bits; nobody else can have it yet.
    if (::chmod(folder.c_str(), 0700) != 0) {
      return fail(
          fmt::format("cannot set the mode of {}: {}", folder.string(), os_error_text(errno)));
    }
  } else if (errno != EEXIST) {
    return fail(fmt::format("cannot create {}: {}", folder.string(), os_error_text(errno)));
  }
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    return fail(fmt::format("cannot read {}: {}", folder.string(), os_error_text(errno)));
  }
  if (!S_ISDIR(status.st_mode)) return fail(fmt::format("{} is not a folder", folder.string()));
  if (status.st_uid != ::geteuid()) {
    return fail(fmt::format("{} belongs to another user (uid {})", folder.string(), status.st_uid));
  }
  if ((status.st_mode & 077) != 0) {
    return fail(fmt::format("{} is open to other users (mode {:o})", folder.string(),
                            status.st_mode & 0777));
  }
  return {};
}

}  // namespace dovex::platform
