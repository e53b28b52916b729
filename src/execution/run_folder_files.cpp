#include "execution/run_folder_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "execution/browser_watch.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace dovex::execution {

namespace fs = std::filesystem;

namespace {

// Folders Playwright makes in its temporary folder, which is the run's
// folder (mkdtemp: the prefix and six characters).
constexpr std::array<std::string_view, 3> kPlaywrightFolderPrefixes = {"playwright-", "playwright_",
                                                                       "pw-"};
// A tree nested deeper than this is not copied: each level holds descriptors.
constexpr int kMaxCopyDepth = 128;
// Longer script names are cut, so that the folder's name stays a valid name.
constexpr std::size_t kMaxNameBytes = 120;
// How many numbered names are tried before the kept folder is given up.
constexpr int kMaxFolderNameTries = 1000;

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

Status os_failure() {
  return fail(platform::os_error_text(errno));
}

platform::UniqueFd open_folder_at(int parent, const char* name) {
  return platform::UniqueFd(
      ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names directly inside the folder, without "." and "..", sorted as bytes.
Result<std::vector<std::string>> names_in(int folder) {
  // fdopendir takes the descriptor it is given: a copy, so `folder` stays open.
  const int copy = ::dup(folder);
  if (copy < 0) return fail(platform::os_error_text(errno));
  DirHandle dir(::fdopendir(copy));
  if (!dir) {
    const int cause = errno;
    ::close(copy);
    return fail(platform::os_error_text(cause));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return fail(platform::os_error_text(errno));
  std::ranges::sort(names);
  return names;
}

// A regular file's bytes, up to the size it had when the copy began: a file
// that another process still writes to does not keep the copy going.
Status copy_bytes(int from, int to, std::uint64_t size) {
  while (size > 0) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, size, 0);
    if (copied > 0) {
      size -= static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied == 0) return {};  // the file shrank meanwhile
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      return os_failure();
    }
    // A file system that cannot copy within the kernel: through a buffer.
    std::vector<char> buffer(1 << 20);
    while (size > 0) {
      const ssize_t got = ::read(from, buffer.data(), std::min<std::uint64_t>(size, buffer.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return os_failure();
      if (got == 0) return {};
      if (!platform::write_all(to,
                               std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        return os_failure();
      }
      size -= static_cast<std::uint64_t>(got);
    }
  }
  return {};
}

Status copy_file_at(int from_folder, const char* name, int to_folder) {
  // Not following a link, nor waiting on a FIFO put in the file's place.
  platform::UniqueFd from(
      ::openat(from_folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!from) return os_failure();
  struct stat status {};
  if (::fstat(from.get(), &status) != 0) return os_failure();
  if (!S_ISREG(status.st_mode)) return {};
  platform::UniqueFd to(
      ::openat(to_folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777));
  if (!to) return os_failure();
  DOVEX_CHECK(copy_bytes(from.get(), to.get(), static_cast<std::uint64_t>(status.st_size)));
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  ::futimens(to.get(), times);
  if (::close(to.release()) != 0) return os_failure();
  return {};
}

Status copy_link_at(int from_folder, const char* name, int to_folder, std::size_t size) {
  std::string target(size + 1, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(from_folder, name, target.data(), target.size());
    if (length < 0) return os_failure();
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);  // the link grew meanwhile
  }
  if (::symlinkat(target.c_str(), to_folder, name) != 0) return os_failure();
  return {};
}

Status copy_entry_at(int from_folder, const char* name, int to_folder, int depth);

Status copy_folder_at(int from_folder, const char* name, int to_folder, mode_t mode, int depth) {
  if (depth > kMaxCopyDepth) return fail("the folder is nested too deeply to be copied");
  platform::UniqueFd from = open_folder_at(from_folder, name);
  if (!from) return os_failure();
  if (::mkdirat(to_folder, name, 0700) != 0) return os_failure();
  platform::UniqueFd to = open_folder_at(to_folder, name);
  if (!to) return os_failure();
  auto names = DOVEX_TRY(names_in(from.get()));
  for (const std::string& inside : names) {
    DOVEX_CHECK(copy_entry_at(from.get(), inside.c_str(), to.get(), depth + 1));
  }
  ::fchmod(to.get(), mode & 07777);
  return {};
}

// A copy of the entry as it is: a link as a link, a folder with what it
// holds; a FIFO, socket or device is left out.
Status copy_entry_at(int from_folder, const char* name, int to_folder, int depth) {
  struct stat status {};
  if (::fstatat(from_folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return os_failure();
  if (S_ISLNK(status.st_mode)) {
    return copy_link_at(from_folder, name, to_folder, static_cast<std::size_t>(status.st_size));
  }
  if (S_ISDIR(status.st_mode)) {
    return copy_folder_at(from_folder, name, to_folder, status.st_mode, depth);
  }
  if (S_ISREG(status.st_mode)) return copy_file_at(from_folder, name, to_folder);
  return {};
}

// Moved within one disk; copied from another, a partial copy removed.
Status move_entry(int from_folder, int to_folder, const fs::path& to_path,
                  const std::string& name) {
  if (::renameat(from_folder, name.c_str(), to_folder, name.c_str()) == 0) return {};
  if (errno != EXDEV) return os_failure();
  Status copied = copy_entry_at(from_folder, name.c_str(), to_folder, 0);
  if (!copied) {
    std::error_code ignored;
    fs::remove_all(to_path / name, ignored);
  }
  return copied;
}

// What is kept of the run folder's entries: the script's files, folders and
// links.
bool is_kept_kind(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode);
}

std::string with_folder_error(const fs::path& path, const std::error_code& error) {
  return fmt::format("{}: {} (os error {})", path.string(), error.message(), error.value());
}

// Makes the kept folder, numbered when its name is taken; answers its path.
Result<fs::path> make_kept_folder(const fs::path& root, std::string_view folder_name) {
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return fail(with_folder_error(root, error));
  for (int number = 1; number <= kMaxFolderNameTries; ++number) {
    fs::path path = root / (number == 1 ? std::string(folder_name)
                                        : fmt::format("{} ({})", folder_name, number));
    if (::mkdir(path.c_str(), 0777) == 0) return path;
    if (errno != EEXIST) return fail(path.string() + ": " + platform::os_error_text(errno));
  }
  return fail(fmt::format("{}: every name for the folder is taken", root.string()));
}

// A character that may not stand in a file name here, or that hides a
// name in a terminal.
bool is_unsafe_name_char(char c) {
  return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

std::string safe_name(std::string_view name) {
  std::string safe;
  for (char c : name) safe += is_unsafe_name_char(c) ? '_' : c;
  // A leading dot would hide the folder; surrounding spaces are easy to miss.
  const auto first = safe.find_first_not_of(" .");
  safe.erase(0, first == std::string::npos ? safe.size() : first);
  while (!safe.empty() && safe.back() == ' ') safe.pop_back();
  if (safe.size() > kMaxNameBytes) {
    std::size_t cut = kMaxNameBytes;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  return safe.empty() ? std::string("Script") : safe;
}

// Python's text of the path a FileNotFoundError names: the quoted text after
// "No such file or directory: " on the last line that says it.
std::optional<std::string> missed_path(std::string_view error_text) {
  constexpr std::string_view kMarker = "No such file or directory: ";
  const auto at = error_text.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = error_text.substr(at + kMarker.size());
  if (rest.empty() || (rest.front() != '\'' && rest.front() != '"')) return std::nullopt;
  const char quote = rest.front();
  std::string path;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == quote) return path;
    if (c == '\n') return std::nullopt;
    if (c == '\\' && i + 1 < rest.size()) {
      path += rest[++i];
    } else {
      path += c;
    }
  }
  return std::nullopt;
}

bool is_inside(std::string_view path, const fs::path& folder) {
  const std::string prefix = folder.string() + "/";
  return !folder.empty() && path.starts_with(prefix);
}

}  // namespace

bool is_program_entry(std::string_view name, bool is_dir) {
  for (std::string_view own : {kScriptFile, kInputsFile, kBrowserProfileFolder, kUnwrittenEndFile,
                               kBrowsersClosedByScriptFile, std::string_view("__pycache__")}) {
    if (name == own) return true;
  }
  return is_dir && std::ranges::any_of(kPlaywrightFolderPrefixes, [&](std::string_view prefix) {
           return name.starts_with(prefix);
         });
}

fs::path kept_files_root(const platform::UserFolders& folders) {
  if (folders.documents.empty()) return {};
  return fs::path(folders.documents) / "Dovex";
}

std::string kept_folder_name(std::string_view script_name, std::time_t started) {
  std::tm local{};
  ::localtime_r(&started, &local);
  std::array<char, 32> time_text{};
  std::strftime(time_text.data(), time_text.size(), "%Y-%m-%d %H-%M-%S", &local);
  return fmt::format("{} {}", safe_name(script_name), time_text.data());
}

KeptFiles keep_script_files(const fs::path& run_folder, const std::function<fs::path()>& root_of,
                            std::string_view folder_name) {
  KeptFiles result;
  platform::UniqueFd from(
      ::open(run_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) return result;
  auto names = names_in(from.get());
  if (!names) return result;
  std::vector<std::string> saved;
  for (std::string& name : *names) {
    struct stat status {};
    if (::fstatat(from.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!is_kept_kind(status.st_mode) || is_program_entry(name, S_ISDIR(status.st_mode))) continue;
    saved.push_back(std::move(name));
  }
  if (saved.empty()) return result;

  const fs::path root = root_of();
  auto folder = root.empty() ? Result<fs::path>(fail("the user has no home folder"))
                             : make_kept_folder(root, folder_name);
  platform::UniqueFd to;
  if (folder) {
    to = platform::UniqueFd(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!to) folder = fail(folder->string() + ": " + platform::os_error_text(errno));
  }
  if (!folder) {
    result.lost = std::move(saved);
    result.error = folder.error();
    return result;
  }
  FolderChanges kept{.folder = folder->string(), .changes = {}};
  for (const std::string& name : saved) {
    if (Status moved = move_entry(from.get(), to.get(), *folder, name); !moved) {
      if (result.error.empty()) result.error = name + ": " + moved.error();
      result.lost.push_back(name);
      continue;
    }
    struct stat status {};
    const bool seen = ::fstatat(to.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    kept.changes.push_back(FileChange{
        .kind = FileChangeKind::Added,
        .name = name,
        .path = (*folder / name).string(),
        .is_dir = seen && S_ISDIR(status.st_mode),
        .size = seen ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(status.st_size))
                     : std::nullopt,
        .old_size = std::nullopt,
    });
  }
  if (kept.changes.empty()) {
    ::rmdir(folder->c_str());
  } else {
    result.kept = std::move(kept);
  }
  return result;
}

std::optional<std::string> kept_files_line(const KeptFiles& files, bool japanese) {
  if (!files.kept) return std::nullopt;
  if (japanese) {
    return fmt::format(
        "スクリプトが一時フォルダー（実行の終了時に削除されます）に保存したファイルを {} に"
        "移動しました",
        files.kept->folder);
  }
  return fmt::format(
      "The files the script saved in its temporary folder, which is deleted when the run ends, "
      "were moved to {}",
      files.kept->folder);
}

std::optional<std::string> lost_files_line(const KeptFiles& files, bool japanese) {
  if (files.lost.empty()) return std::nullopt;
  const std::string names = fmt::format("{}", fmt::join(files.lost, ", "));
  if (japanese) {
    return fmt::format(
        "スクリプトが一時フォルダーに保存したファイルを移動できず、一時フォルダーと共に削除"
        "しました（{}）: {}",
        names, files.error);
  }
  return fmt::format(
      "The files the script saved in its temporary folder could not be moved and were deleted "
      "with it ({}): {}",
      names, files.error);
}

std::optional<std::string> missing_file_hint(std::string_view error_text,
                                             const fs::path& run_folder,
                                             const fs::path& working_folder, bool japanese) {
  const std::optional<std::string> path = missed_path(error_text);
  if (!path || path->empty()) return std::nullopt;
  std::error_code ignored;
  const fs::path resolved = fs::weakly_canonical(run_folder, ignored);
  if (path->starts_with('/') && !is_inside(*path, run_folder) && !is_inside(*path, resolved)) {
    return std::nullopt;
  }
  if (japanese) {
    return fmt::format(
        "スクリプトは一時フォルダー（{}）から実行され、そこにはスクリプト自身しかないため、"
        "スクリプトと同じフォルダーに置いたファイルは見つかりません。相対パスはプログラムの"
        "作業フォルダー {} を基準に解決されます。\n"
        "ファイルはフルパスで指定するか、ファイルまたはフォルダーの入力フィールドで選べるように"
        "してください。",
        run_folder.string(), working_folder.string());
  }
  return fmt::format(
      "Scripts run from a temporary folder ({}) that holds only the script itself, so a file "
      "placed beside the script is not found there. Relative paths resolve against the "
      "program's working folder, {}.\n"
      "Give the file's full path, or let the user choose it with a file or folder input field.",
      run_folder.string(), working_folder.string());
}

}  // namespace dovex::execution
