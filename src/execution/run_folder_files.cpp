#include "execution/run_folder_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "execution/browser_watch.hpp"
#include "json/write.hpp"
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

Status copy_file_at(int from_folder, const char* name, int to_folder, const char* to_name) {
  // Not following a link, nor waiting on a FIFO put in the file's place.
  platform::UniqueFd from(
      ::openat(from_folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!from) return os_failure();
  struct stat status {};
  if (::fstat(from.get(), &status) != 0) return os_failure();
  if (!S_ISREG(status.st_mode)) return {};
  platform::UniqueFd to(::openat(to_folder, to_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                 status.st_mode & 07777));
  if (!to) return os_failure();
  DOVEX_CHECK(copy_bytes(from.get(), to.get(), static_cast<std::uint64_t>(status.st_size)));
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  ::futimens(to.get(), times);
  if (::close(to.release()) != 0) return os_failure();
  return {};
}

Status copy_link_at(int from_folder, const char* name, int to_folder, const char* to_name,
                    std::size_t size) {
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
  if (::symlinkat(target.c_str(), to_folder, to_name) != 0) return os_failure();
  return {};
}

Status copy_entry_at(int from_folder, const char* name, int to_folder, const char* to_name,
                     int depth);

Status copy_folder_at(int from_folder, const char* name, int to_folder, const char* to_name,
                      mode_t mode, int depth) {
  if (depth > kMaxCopyDepth) return fail("the folder is nested too deeply to be copied");
  platform::UniqueFd from = open_folder_at(from_folder, name);
  if (!from) return os_failure();
  if (::mkdirat(to_folder, to_name, 0700) != 0) return os_failure();
  platform::UniqueFd to = open_folder_at(to_folder, to_name);
  if (!to) return os_failure();
  auto names = DOVEX_TRY(names_in(from.get()));
  for (const std::string& inside : names) {
    DOVEX_CHECK(copy_entry_at(from.get(), inside.c_str(), to.get(), inside.c_str(), depth + 1));
  }
  ::fchmod(to.get(), mode & 07777);
  return {};
}

// A copy of the entry as it is, under `to_name`: a link as a link, a folder
// with what it holds; a FIFO, socket or device is left out.
Status copy_entry_at(int from_folder, const char* name, int to_folder, const char* to_name,
                     int depth) {
  struct stat status {};
  if (::fstatat(from_folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return os_failure();
  if (S_ISLNK(status.st_mode)) {
    return copy_link_at(from_folder, name, to_folder, to_name,
                        static_cast<std::size_t>(status.st_size));
  }
  if (S_ISDIR(status.st_mode)) {
    return copy_folder_at(from_folder, name, to_folder, to_name, status.st_mode, depth);
  }
  if (S_ISREG(status.st_mode)) return copy_file_at(from_folder, name, to_folder, to_name);
  return {};
}

bool exists_at(int folder, const char* name) {
  struct stat status {};
  return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Renames without ever replacing what is at the new name; EEXIST when
// something is there.
int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to) {
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system that cannot be asked that: looked at first.
  if (exists_at(to_folder, to)) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_folder, from, to_folder, to);
}

void remove_tree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Where one entry is moved to the kept folder.
struct MoveTarget {
  int from;  // the run folder
  const fs::path& run_folder;
  int to;                   // the kept folder
  int beside;               // the folder that holds the kept folder, on its disk
  const fs::path& staging;  // a hidden name there, for a copy being made
};

// Moved within one disk: the rename is whole or not at all. Copied from
// another: under the staging name, renamed into the kept folder once whole,
// and only then its source removed. A program that ends at any step leaves
// either the source whole (and at most a partial copy under the staging
// name, which the next try removes first) or the copy whole in the kept
// folder (and perhaps a part of its source, which the next try removes
// instead of copying again).
Status move_entry(const MoveTarget& target, const std::string& name) {
  if (rename_without_replacing(target.from, name.c_str(), target.to, name.c_str()) == 0) return {};
  if (errno != EXDEV) return os_failure();
  if (exists_at(target.to, name.c_str())) {
    remove_tree(target.run_folder / name);
    return {};
  }
  remove_tree(target.staging);
  const std::string staging_name = target.staging.filename().string();
  Status copied = copy_entry_at(target.from, name.c_str(), target.beside, staging_name.c_str(), 0);
  if (copied &&
      rename_without_replacing(target.beside, staging_name.c_str(), target.to, name.c_str()) != 0) {
    copied = os_failure();
  }
  if (!copied) {
    remove_tree(target.staging);
    return copied;
  }
  remove_tree(target.run_folder / name);
  return {};
}

// What is kept of the run folder's entries: the script's files, folders and
// links.
bool is_kept_kind(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode);
}

std::string with_folder_error(const fs::path& path, const std::error_code& error) {
  return fmt::format("{}: {} (os error {})", path.string(), error.message(), error.value());
}

std::optional<std::string> read_small_file(const fs::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string content;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(buffer.data(), static_cast<std::size_t>(got));
    if (content.size() > 1024 * 1024) return std::nullopt;  // not one of ours
  }
}

// Written beside and renamed into place: a reader finds the whole text or
// what was there before, however the writer ends.
Status write_whole_file(const fs::path& path, std::string_view content) {
  const fs::path written = path.string() + ".new";
  platform::UniqueFd file(
      ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return os_failure();
  if (!platform::write_all(file.get(), content) || ::close(file.release()) != 0 ||
      ::rename(written.c_str(), path.c_str()) != 0) {
    const int cause = errno;
    ::unlink(written.c_str());
    return fail(platform::os_error_text(cause));
  }
  return {};
}

std::optional<nlohmann::json> read_json_object(const fs::path& path) {
  auto content = read_small_file(path);
  if (!content) return std::nullopt;
  auto value = nlohmann::json::parse(*content, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// The program's own entries of one run folder: as its record lists them, or
// by name without one.
class OwnEntries {
 public:
  explicit OwnEntries(const fs::path& run_folder) {
    auto record = read_json_object(run_folder / kProgramFolder / kRunRecordFile);
    if (!record) return;
    auto own = record->find("own");
    if (own == record->end() || !own->is_array()) return;
    listed_.emplace();
    for (const auto& entry : *own) {
      auto name = entry.find("name");
      auto inode = entry.find("inode");
      if (name == entry.end() || !name->is_string() || inode == entry.end() ||
          !inode->is_number_unsigned()) {
        continue;
      }
      listed_->emplace_back(name->get<std::string>(), inode->get<std::uint64_t>());
    }
  }

  bool recorded() const { return listed_.has_value(); }

  bool contains(std::string_view name, const struct stat& status) const {
    if (!listed_) {
      return name == kProgramFolder || is_program_entry(name, S_ISDIR(status.st_mode));
    }
    return std::ranges::any_of(*listed_, [&](const auto& own) {
      return own.first == name && own.second == static_cast<std::uint64_t>(status.st_ino);
    });
  }

 private:
  std::optional<std::vector<std::pair<std::string, std::uint64_t>>> listed_;
};

// The kept folder a cut-short move noted, while it is still the folder that
// was made then: the same folder where it was noted, or, when the program
// ended between noting its name and making it, an empty folder there.
std::optional<fs::path> noted_kept_folder(const fs::path& note) {
  auto noted = read_json_object(note);
  if (!noted) return std::nullopt;
  auto path = noted->find("folder");
  if (path == noted->end() || !path->is_string()) return std::nullopt;
  fs::path folder = path->get<std::string>();
  struct stat status {};
  if (!folder.is_absolute() || ::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  if (auto inode = noted->find("inode"); inode != noted->end()) {
    if (!inode->is_number_unsigned() ||
        inode->get<std::uint64_t>() != static_cast<std::uint64_t>(status.st_ino)) {
      return std::nullopt;
    }
    return folder;
  }
  std::error_code error;
  if (!fs::is_empty(folder, error) || error) return std::nullopt;
  return folder;
}

// Notes the kept folder in the run folder: its path before it is made, and
// its inode once it is. A note that cannot be written does not stop the move.
void note_kept_folder(const fs::path& note, const fs::path& folder,
                      std::optional<std::uint64_t> inode) {
  nlohmann::json noted = {{"folder", folder.string()}};
  if (inode) noted["inode"] = *inode;
  std::error_code ignored;
  fs::create_directory(note.parent_path(), ignored);
  (void)write_whole_file(note,
                         noted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Makes the kept folder, numbered when its name is taken; answers its path.
Result<fs::path> make_kept_folder(const fs::path& root, std::string_view folder_name,
                                  const fs::path& note) {
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return fail(with_folder_error(root, error));
  for (int number = 1; number <= kMaxFolderNameTries; ++number) {
    fs::path path = root / (number == 1 ? std::string(folder_name)
                                        : fmt::format("{} ({})", folder_name, number));
    note_kept_folder(note, path, std::nullopt);
    if (::mkdir(path.c_str(), 0777) == 0) {
      struct stat status {};
      if (::lstat(path.c_str(), &status) == 0) {
        note_kept_folder(note, path, static_cast<std::uint64_t>(status.st_ino));
      }
      return path;
    }
    if (errno != EEXIST) return fail(path.string() + ": " + platform::os_error_text(errno));
  }
  return fail(fmt::format("{}: every name for the folder is taken", root.string()));
}

// The kept folder's entries as added changes, sorted by name as bytes: the
// first ones, up to the bounds, and the count of the rest.
std::optional<FolderChanges> kept_listing(int folder_fd, const fs::path& folder) {
  auto names = names_in(folder_fd);
  if (!names || names->empty()) return std::nullopt;
  FolderChanges kept{.folder = folder.string(), .changes = {}};
  std::size_t bytes = 0;
  std::size_t looked_at = 0;
  for (; looked_at < names->size(); ++looked_at) {
    const std::string& name = (*names)[looked_at];
    std::string path = (folder / name).string();
    if (kept.changes.size() == kMaxListedKeptEntries ||
        (!kept.changes.empty() && bytes + name.size() + path.size() > kMaxListedKeptBytes)) {
      break;
    }
    struct stat status {};
    if (::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bytes += name.size() + path.size();
    kept.changes.push_back(FileChange{
        .kind = FileChangeKind::Added,
        .name = name,
        .path = std::move(path),
        .is_dir = S_ISDIR(status.st_mode),
        .size = static_cast<std::uint64_t>(status.st_size),
        .old_size = std::nullopt,
    });
  }
  kept.unlisted = names->size() - looked_at;
  if (kept.changes.empty()) return std::nullopt;
  return kept;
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

Status write_run_record(const fs::path& run_folder, const RunRecord& run) {
  const fs::path own = run_folder / kProgramFolder;
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return os_failure();
  platform::UniqueFd folder(
      ::open(run_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return os_failure();
  nlohmann::json entries = nlohmann::json::array();
  for (const std::string& name : DOVEX_TRY(names_in(folder.get()))) {
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return os_failure();
    }
    entries.push_back({{"name", name}, {"inode", static_cast<std::uint64_t>(status.st_ino)}});
  }
  const nlohmann::json record = {{"executionId", run.execution_id},
                                 {"scriptId", run.script_id},
                                 {"scriptName", run.script_name},
                                 {"started", static_cast<std::int64_t>(run.started)},
                                 {"own", std::move(entries)}};
  return write_whole_file(own / kRunRecordFile,
                          record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<RunRecord> read_run_record(const fs::path& run_folder) {
  auto record = read_json_object(run_folder / kProgramFolder / kRunRecordFile);
  if (!record) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    auto member = record->find(key);
    if (member == record->end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  };
  auto started = record->find("started");
  auto execution_id = text("executionId");
  auto script_id = text("scriptId");
  auto script_name = text("scriptName");
  if (!execution_id || !script_id || !script_name || started == record->end() ||
      !started->is_number_integer()) {
    return std::nullopt;
  }
  return RunRecord{.execution_id = std::move(*execution_id),
                   .script_id = std::move(*script_id),
                   .script_name = std::move(*script_name),
                   .started = static_cast<std::time_t>(started->get<std::int64_t>())};
}

void remove_program_entries(const fs::path& run_folder) {
  const OwnEntries own(run_folder);
  platform::UniqueFd folder(
      ::open(run_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  auto names = names_in(folder.get());
  if (!names) return;
  for (const std::string& name : *names) {
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !own.contains(name, status)) {
      continue;
    }
    // An older program's unwritten end waits for the next start-up where it is.
    if (!own.recorded() && name == kUnwrittenEndFile) continue;
    if (name != kProgramFolder) {
      remove_tree(run_folder / name);
      continue;
    }
    std::error_code error;
    for (const auto& inside : fs::directory_iterator(run_folder / name, error)) {
      const std::string inside_name = inside.path().filename().string();
      if (inside_name != kRunRecordFile && inside_name != kUnwrittenEndFile &&
          inside_name != kKeptFolderFile) {
        remove_tree(inside.path());
      }
    }
  }
}

KeptFiles keep_script_files(const fs::path& run_folder, const std::function<fs::path()>& root_of,
                            std::string_view folder_name, std::stop_token stop) {
  KeptFiles result;
  result.left_in = run_folder.string();
  platform::UniqueFd from(
      ::open(run_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) return result;
  auto names = names_in(from.get());
  if (!names) return result;
  const OwnEntries own(run_folder);
  std::vector<std::string> saved;
  for (std::string& name : *names) {
    struct stat status {};
    if (::fstatat(from.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!is_kept_kind(status.st_mode) || own.contains(name, status)) continue;
    saved.push_back(std::move(name));
  }
  // A move that the program's end cut short goes on into the same folder.
  const fs::path note = run_folder / kProgramFolder / kKeptFolderFile;
  std::optional<fs::path> folder = noted_kept_folder(note);
  if (saved.empty() && !folder) return result;
  if (stop.stop_requested()) {
    result.stopped = true;
    return result;
  }

  const auto give_up = [&](std::string error) {
    result.left = std::move(saved);
    result.error = std::move(error);
    return std::move(result);
  };
  if (!folder) {
    const fs::path root = root_of();
    if (root.empty()) return give_up("the user has no home folder");
    auto made = make_kept_folder(root, folder_name, note);
    if (!made) return give_up(made.error());
    folder = std::move(*made);
  }
  platform::UniqueFd to(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  platform::UniqueFd beside(
      ::open(folder->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to || !beside) return give_up(folder->string() + ": " + platform::os_error_text(errno));
  const fs::path staging = folder->parent_path() / ("." + folder->filename().string() + ".partial");
  // A copy that the program's end cut short.
  remove_tree(staging);
  const MoveTarget target{.from = from.get(),
                          .run_folder = run_folder,
                          .to = to.get(),
                          .beside = beside.get(),
                          .staging = staging};
  for (std::string& name : saved) {
    // Between entries: each one is moved whole or not at all.
    if (stop.stop_requested()) {
      result.stopped = true;
      break;
    }
    if (Status moved = move_entry(target, name); !moved) {
      if (result.error.empty()) result.error = name + ": " + moved.error();
      result.left.push_back(std::move(name));
    }
  }
  result.kept = kept_listing(to.get(), *folder);
  if (!result.kept) {
    ::rmdir(folder->c_str());
    std::error_code ignored;
    fs::remove(note, ignored);
  }
  return result;
}

std::string with_kept_folder(const std::optional<std::string>& file_changes,
                             const FolderChanges& kept) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (file_changes) {
    auto earlier = nlohmann::ordered_json::parse(*file_changes, nullptr, false);
    if (earlier.is_array()) {
      for (auto& folder : earlier) {
        auto path = folder.is_object() ? folder.find("folder") : folder.end();
        if (path == folder.end() || *path != kept.folder) list.push_back(std::move(folder));
      }
    }
  }
  list.push_back(to_json(kept));
  return json::compact_text(list);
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

std::optional<std::string> left_files_line(const KeptFiles& files, bool japanese) {
  if (files.left.empty()) return std::nullopt;
  // A few names; the folder holds them all.
  constexpr std::size_t kNamesShown = 10;
  const std::size_t shown = std::min(files.left.size(), kNamesShown);
  std::string names = fmt::format(
      "{}",
      fmt::join(files.left.begin(), files.left.begin() + static_cast<std::ptrdiff_t>(shown), ", "));
  const std::size_t rest = files.left.size() - shown;
  if (japanese) {
    if (rest > 0) names += fmt::format(" ほか {} 件", rest);
    return fmt::format(
        "スクリプトが一時フォルダーに保存したファイルを移動できませんでした（{}）: {}。"
        "ファイルは削除せずに {} に残してあります",
        names, files.error, files.left_in);
  }
  if (rest > 0) names += fmt::format(" and {} more", rest);
  return fmt::format(
      "The files the script saved in its temporary folder could not be moved ({}): {}. They "
      "were not deleted and are still in {}",
      names, files.error, files.left_in);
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
