#include "execution/run_folder_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "execution/folder_at.hpp"
#include "json/write.hpp"
#include "platform/process.hpp"
#include "util/ids.hpp"
#include "util/result.hpp"

namespace dovex::execution {

namespace fs = std::filesystem;

namespace {

// A tree nested deeper than this is not copied: each level holds descriptors.
constexpr int kMaxCopyDepth = 128;
// Longer script names are cut, so that the folder's name stays a valid name.
constexpr std::size_t kMaxNameBytes = 120;
// How many numbered names are tried before the kept folder is given up.
constexpr int kMaxFolderNameTries = 1000;
// A file is copied a piece at a time, so that the program's end need not
// wait for the rest of a large one.
constexpr std::uint64_t kCopyPiece = 8 * 1024 * 1024;
// Why a copy stopped before its end: the program ends.
constexpr std::string_view kStopped = "the program is ending";

std::unexpected<std::string> os_failure() {
  return fail(platform::os_error_text(errno));
}

std::unexpected<std::string> stopped() {
  return fail(std::string(kStopped));
}

// Why an entry was not moved: another one took its name meanwhile (a process
// the script left running).
std::unexpected<std::string> replaced() {
  return fail("it was replaced while it was being copied");
}

FileIdentity identity_in(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Copies entries as they are, a link as a link, a folder with what it holds;
// a FIFO, socket or device is left out. One buffer serves every file, and
// once the kernel cannot copy between the two disks it is not asked again:
// a script that saved many small files gets no more work per file than the
// copy itself.
class Copier {
 public:
  explicit Copier(std::stop_token stop) : stop_(std::move(stop)) {}

  // A copy of the entry `status` describes (read without following it),
  // under `to_name`: which file the copy is, none when the entry is of a
  // kind never copied. It fails when the entry is no longer that one.
  Result<std::optional<FileIdentity>> entry(int from_folder, const char* name,
                                            const struct stat& status, int to_folder,
                                            const char* to_name, int depth = 0) {
    if (stop_.stop_requested()) return stopped();
    if (S_ISLNK(status.st_mode)) {
      return link(from_folder, name, to_folder, to_name, static_cast<std::size_t>(status.st_size));
    }
    if (S_ISDIR(status.st_mode)) {
      return folder(from_folder, name, status, to_folder, to_name, depth);
    }
    if (S_ISREG(status.st_mode)) return file(from_folder, name, status, to_folder, to_name);
    return std::nullopt;
  }

  // A copy of the regular file `name`, as file() makes it, without a look
  // at it first: the file opened is the source, and `source` tells which
  // file it is. None when it is no longer a regular file.
  Result<std::optional<FileIdentity>> regular_file(int from_folder, const char* name, int to_folder,
                                                   const char* to_name, FileIdentity& source) {
    if (stop_.stop_requested()) return stopped();
    platform::UniqueFd from(
        ::openat(from_folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from && errno == ELOOP) return std::nullopt;  // a link in its place
    if (!from) return os_failure();
    struct stat status {};
    if (::fstat(from.get(), &status) != 0) return os_failure();
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    source = identity_in(status);
    return copy_opened(from.get(), status, to_folder, to_name);
  }

  // The bytes of files copied so far.
  std::uint64_t bytes_copied() const { return bytes_copied_; }

 private:
  static constexpr std::size_t kBufferBytes = 1 << 20;

  // Bytes copied by `call` (from, to, most bytes) while `usable`, which a
  // failure with the error `unable` ends for this file's rest and every
  // file after it. Whether the file is done.
  template <class Call>
  Result<bool> bytes_by(bool& usable, Call call, int unable, std::uint64_t& size) {
    while (size > 0 && usable) {
      if (stop_.stop_requested()) return stopped();
      const ssize_t copied = call(std::min(size, kCopyPiece));
      if (copied > 0) {
        size -= static_cast<std::uint64_t>(copied);
        bytes_copied_ += static_cast<std::uint64_t>(copied);
        continue;
      }
      if (copied == 0) return true;  // the file shrank meanwhile
      if (errno == EINTR) continue;
      if (errno != unable && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        return os_failure();
      }
      usable = false;
    }
    return size == 0;
  }

  // A regular file's bytes, up to the size it had when the copy began: a
  // file that another process still writes to does not keep the copy going.
  // Within the kernel where the two file systems allow it; else by sendfile,
  // one call a small file instead of a read and a write (a script may have
  // saved many thousands); else through a buffer.
  Status bytes(int from, int to, std::uint64_t size) {
    const auto in_kernel = [&](std::uint64_t most) {
      return ::copy_file_range(from, nullptr, to, nullptr, most, 0);
    };
    if (DOVEX_TRY(bytes_by(in_kernel_, in_kernel, EXDEV, size))) return {};
    const auto sent = [&](std::uint64_t most) { return ::sendfile(to, from, nullptr, most); };
    if (DOVEX_TRY(bytes_by(by_sendfile_, sent, EINVAL, size))) return {};
    if (size > 0 && !buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    while (size > 0) {
      if (stop_.stop_requested()) return stopped();
      const ssize_t got = ::read(from, buffer_.get(), std::min<std::uint64_t>(size, kBufferBytes));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return os_failure();
      if (got == 0) return {};
      if (!platform::write_all(to,
                               std::string_view(buffer_.get(), static_cast<std::size_t>(got)))) {
        return os_failure();
      }
      size -= static_cast<std::uint64_t>(got);
      bytes_copied_ += static_cast<std::uint64_t>(got);
    }
    return {};
  }

  Result<std::optional<FileIdentity>> file(int from_folder, const char* name,
                                           const struct stat& listed, int to_folder,
                                           const char* to_name) {
    // Not following a link, nor waiting on a FIFO put in the file's place.
    platform::UniqueFd from(
        ::openat(from_folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from) return os_failure();
    struct stat status {};
    if (::fstat(from.get(), &status) != 0) return os_failure();
    if (identity_in(status) != identity_in(listed)) return replaced();
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    return copy_opened(from.get(), status, to_folder, to_name);
  }

  // The copy of the open regular file `from`, which `status` describes.
  Result<std::optional<FileIdentity>> copy_opened(int from, const struct stat& status,
                                                  int to_folder, const char* to_name) {
    platform::UniqueFd to(::openat(to_folder, to_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                   status.st_mode & 07777));
    if (!to) return os_failure();
    DOVEX_CHECK(bytes(from, to.get(), static_cast<std::uint64_t>(status.st_size)));
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    ::futimens(to.get(), times);
    const std::optional<FileIdentity> copy = identity_of(to.get());
    if (!copy || ::close(to.release()) != 0) return os_failure();
    return copy;
  }

  static Result<std::optional<FileIdentity>> link(int from_folder, const char* name, int to_folder,
                                                  const char* to_name, std::size_t size) {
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
    const std::optional<FileIdentity> copy = identity_at(to_folder, to_name);
    if (!copy) return os_failure();
    return copy;
  }

  Result<std::optional<FileIdentity>> folder(int from_folder, const char* name,
                                             const struct stat& listed, int to_folder,
                                             const char* to_name, int depth) {
    if (depth > kMaxCopyDepth) return fail("the folder is nested too deeply to be copied");
    platform::UniqueFd from = open_folder_at(from_folder, name);
    if (!from) return os_failure();
    if (identity_of(from.get()) != identity_in(listed)) return replaced();
    if (::mkdirat(to_folder, to_name, 0700) != 0) return os_failure();
    platform::UniqueFd to = open_folder_at(to_folder, to_name);
    const std::optional<FileIdentity> copy = to ? identity_of(to.get()) : std::nullopt;
    if (!copy) return os_failure();
    auto names = DOVEX_TRY(names_in(from.get()));
    for (const std::string& inside : names) {
      struct stat status {};
      if (::fstatat(from.get(), inside.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return os_failure();
      }
      DOVEX_TRY(entry(from.get(), inside.c_str(), status, to.get(), inside.c_str(), depth + 1));
    }
    ::fchmod(to.get(), listed.st_mode & 07777);
    return copy;
  }

  std::stop_token stop_;
  bool in_kernel_ = true;
  bool by_sendfile_ = true;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t bytes_copied_ = 0;
};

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

// What is kept of the run folder's entries: the script's files, folders and
// links.
bool is_kept_kind(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode);
}

std::string with_folder_error(const fs::path& path, const std::error_code& error) {
  return fmt::format("{}: {} (os error {})", path.string(), error.message(), error.value());
}

// A folder the program made, opened: the kept folder, or the hidden one
// beside it that takes copies until they are whole.
struct MadeFolder {
  fs::path path;
  platform::UniqueFd fd;
  FileIdentity id;
};

// The folder a note names, while it is the folder that was made there: the
// one noted, or, noted before it was made (a hidden name of the program's
// own, which nobody else uses), an empty folder of this user's there. None
// otherwise: a folder someone else put there keeps what it holds.
std::optional<MadeFolder> made_folder(const fs::path& path,
                                      const std::optional<FileIdentity>& noted) {
  if (!path.is_absolute()) return std::nullopt;
  platform::UniqueFd fd = open_folder(path);
  if (!fd) return std::nullopt;
  auto id = identity_of(fd.get());
  if (!id) return std::nullopt;
  if (noted) {
    if (id != noted) return std::nullopt;
  } else {
    struct stat status {};
    auto names = names_in(fd.get());
    if (::fstat(fd.get(), &status) != 0 || status.st_uid != ::getuid() || !names ||
        !names->empty()) {
      return std::nullopt;
    }
  }
  return MadeFolder{path, std::move(fd), *id};
}

// A name for a folder of the program's that no one else uses.
std::string hidden_name(const std::string& base, std::string_view kind) {
  return fmt::format(".{}.{}-{}", base, kind, new_uuid_v4().substr(0, 8));
}

// Gives the kept folder, made under a hidden name in `root`, its name there,
// numbered when the name is taken; the note follows each step.
Result<MadeFolder> name_kept_folder(const fs::path& root, std::string_view folder_name,
                                    RunRecord& record, MadeFolder hidden) {
  platform::UniqueFd parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return fail(root.string() + ": " + platform::os_error_text(errno));
  const std::string from = hidden.path.filename().string();
  std::string error = fmt::format("{}: every name for the folder is taken", root.string());
  for (int number = 1; number <= kMaxFolderNameTries; ++number) {
    const std::string name =
        number == 1 ? std::string(folder_name) : fmt::format("{} ({})", folder_name, number);
    (void)record.write_kept_note({.folder = hidden.path,
                                  .folder_id = hidden.id,
                                  .named = false,
                                  .renaming_to = root / name});
    if (rename_without_replacing(parent.get(), from.c_str(), parent.get(), name.c_str()) == 0) {
      (void)record.write_kept_note({.folder = root / name, .folder_id = hidden.id, .named = true});
      return MadeFolder{root / name, std::move(hidden.fd), hidden.id};
    }
    if (errno != EEXIST) {
      error = (root / name).string() + ": " + platform::os_error_text(errno);
      break;
    }
  }
  ::unlinkat(parent.get(), from.c_str(), AT_REMOVEDIR);
  record.remove_kept_note();
  return fail(std::move(error));
}

// Makes the kept folder in `root`: under a hidden name, noted before and
// after, then named. A note that cannot be written does not stop the move: a
// move cut short then goes on into a new folder.
Result<MadeFolder> make_kept_folder(const fs::path& root, std::string_view folder_name,
                                    RunRecord& record) {
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return fail(with_folder_error(root, error));
  const fs::path path = root / hidden_name(std::string(folder_name), "new");
  (void)record.write_kept_note({.folder = path});
  if (::mkdir(path.c_str(), 0777) != 0) {
    record.remove_kept_note();
    return fail(root.string() + ": " + platform::os_error_text(errno));
  }
  platform::UniqueFd fd = open_folder(path);
  std::optional<FileIdentity> id = fd ? identity_of(fd.get()) : std::nullopt;
  if (!id) return fail(path.string() + ": " + platform::os_error_text(errno));
  (void)record.write_kept_note({.folder = path, .folder_id = id});
  return name_kept_folder(root, folder_name, record, MadeFolder{path, std::move(fd), *id});
}

// The kept folder a note finds, named (a folder killed while being made is
// named now); none when the note finds none.
std::optional<MadeFolder> noted_kept_folder(const KeptNote& note, std::string_view folder_name,
                                            RunRecord& record) {
  if (note.named) return made_folder(note.folder, note.folder_id);
  if (auto hidden = made_folder(note.folder, note.folder_id)) {
    auto named =
        name_kept_folder(note.folder.parent_path(), folder_name, record, std::move(*hidden));
    if (named) return std::move(*named);
    return std::nullopt;
  }
  // Renamed before the note could tell.
  if (note.folder_id && !note.renaming_to.empty()) {
    if (auto named = made_folder(note.renaming_to, note.folder_id)) {
      (void)record.write_kept_note({.folder = named->path, .folder_id = named->id, .named = true});
      return named;
    }
  }
  return std::nullopt;
}

// How many copies from another disk are put in the kept folder together,
// and how many of their bytes at most: the note that names them is written
// before and after each batch instead of for each entry (every write of it
// waits for the disk), and a program that ends has at most one batch to copy
// again.
constexpr std::size_t kBatchEntries = 1024;
constexpr std::uint64_t kBatchBytes = 64 * 1024 * 1024;

// An entry of the run folder that stays there, and why.
struct NotMoved {
  std::string name;
  std::string error;
};

// Where the entries of one run folder are moved to.
//
// Moved within one disk, an entry is renamed: whole or not at all. Copied
// from another, in batches: each entry is copied whole into the staging
// folder; then the batch is noted (each entry's name, its source and its
// copy, by device and inode), its copies are renamed into the kept folder
// and their sources removed, and the note is written again without them. A
// program that ends at any step leaves each entry either whole in the run
// folder (and at most a copy in the staging folder, which the next try
// empties first) or whole in the kept folder as the copy the note names (and
// perhaps its source, or a part of it, which the next try removes instead of
// copying again). A file that only bears a kept name (the user's, or one
// saved again later) is never taken for such a copy: whatever bears a name
// the kept folder holds stays where it is, as on one disk.
class KeptFolder {
 public:
  KeptFolder(RunRecord& record, MadeFolder folder, platform::UniqueFd beside,
             std::optional<MadeFolder> staging, int from, std::stop_token stop)
      : record_(record),
        folder_(std::move(folder)),
        beside_(std::move(beside)),
        staging_(std::move(staging)),
        from_(from),
        copier_(std::move(stop)) {}

  const MadeFolder& folder() const { return folder_; }
  // What stays in the run folder of what was moved so far, besides what
  // move() answered.
  const std::vector<NotMoved>& not_moved() const { return not_moved_; }

  // Finishes the batch a program's end cut short, as a note names it: the
  // source of each copy now in the kept folder goes; the staging folder is
  // emptied of copies never put there (their sources are still whole).
  // Answers the names whose sources went.
  std::vector<std::string> take_up(const std::vector<MovingEntry>& noted) {
    std::vector<std::string> removed;
    for (const MovingEntry& entry : noted) {
      const std::optional<FileIdentity> kept = identity_at(folder_.fd.get(), entry.name);
      if (!kept || (entry.copy && *kept != *entry.copy) ||
          identity_at(from_, entry.name) != entry.source) {
        continue;
      }
      if (remove_tree_at(from_, entry.name)) {
        removed.push_back(entry.name);
      } else {
        unremoved_.push_back(entry);
      }
    }
    if (staging_) {
      for (const std::string& name :
           names_in(staging_->fd.get()).value_or(std::vector<std::string>{})) {
        (void)remove_tree_at(staging_->fd.get(), name);
      }
    }
    if (!noted.empty()) (void)record_.write_kept_note(note(false));
    return removed;
  }

  // Moves the run folder's entry `name`; a copy from another disk is put in
  // the kept folder with its batch (at the latest by finish()), and what
  // keeps it from that is in not_moved() then.
  // `listed` is the kind the folder's listing gave, when it gave one.
  Status move(const std::string& name, mode_t listed = 0) {
    const char* entry = name.c_str();
    if (!across_) {
      if (rename_without_replacing(from_, entry, folder_.fd.get(), entry) == 0) return {};
      if (errno != EXDEV) return os_failure();
      // The two folders are on different disks: so is every later entry.
      across_ = true;
    }
    DOVEX_CHECK(make_staging());
    const int staging = staging_->fd.get();
    const std::uint64_t before = copier_.bytes_copied();
    // A name the kept folder holds already is found when the copy is put
    // there: looking first would cost every entry a look in a large folder.
    FileIdentity source{};
    Result<std::optional<FileIdentity>> copy = std::optional<FileIdentity>();
    // A file, as listed, is copied as it is opened, with no look before.
    if (S_ISREG(listed)) copy = copier_.regular_file(from_, entry, staging, entry, source);
    if (copy && !*copy) {
      struct stat status {};
      if (::fstatat(from_, entry, &status, AT_SYMLINK_NOFOLLOW) != 0) return os_failure();
      source = identity_in(status);
      copy = copier_.entry(from_, entry, status, staging, entry);
    }
    if (!copy) {
      (void)remove_tree_at(staging, name);
      return fail(std::move(copy.error()));
    }
    if (!*copy) return {};  // no longer a kind that is kept (a FIFO in its place)
    pending_.push_back({name, source, **copy});
    pending_bytes_ += copier_.bytes_copied() - before;
    if (pending_.size() >= kBatchEntries || pending_bytes_ >= kBatchBytes) put_pending();
    return {};
  }

  // Puts the last batch in the kept folder, and the staging folder goes
  // (a copy that failed or stopped took its part along); answers whether
  // none is left.
  bool finish() {
    put_pending();
    if (!staging_) return true;
    const std::string name = staging_->path.filename().string();
    if (identity_at(beside_.get(), name) != staging_->id ||
        ::unlinkat(beside_.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      return false;  // still noted, for the next try
    }
    staging_.reset();
    (void)record_.write_kept_note(note(false));
    return true;
  }

 private:
  // The note, naming the batch being put in the kept folder when `putting`,
  // and always what a removal could not finish.
  KeptNote note(bool putting) const {
    KeptNote noted{.folder = folder_.path, .folder_id = folder_.id, .named = true};
    if (staging_) {
      noted.staging = staging_->path.filename().string();
      noted.staging_id = staging_->id;
    }
    noted.moving = unremoved_;
    if (putting) noted.moving.insert(noted.moving.end(), pending_.begin(), pending_.end());
    return noted;
  }

  // The batch's copies into the kept folder, each one's source removed once
  // it is there; a source replaced meanwhile is another file, and stays.
  void put_pending() {
    if (pending_.empty()) return;
    (void)record_.write_kept_note(note(true));
    const int staging = staging_->fd.get();
    for (MovingEntry& entry : pending_) {
      const char* name = entry.name.c_str();
      if (rename_without_replacing(staging, name, folder_.fd.get(), name) != 0) {
        not_moved_.push_back({entry.name, platform::os_error_text(errno)});
        (void)remove_tree_at(staging, entry.name);
        continue;
      }
      if (Status removed = remove_source(entry); !removed) {
        not_moved_.push_back({entry.name, removed.error()});
        // A removal cut short stays noted: the next try removes the rest.
        if (identity_at(from_, entry.name) == entry.source) unremoved_.push_back(std::move(entry));
      }
    }
    pending_.clear();
    pending_bytes_ = 0;
    (void)record_.write_kept_note(note(false));
  }

  // The source of a copy now in the kept folder, while it is the entry that
  // was copied. One replaced meanwhile (by a process the script left) is
  // another file, and stays.
  Status remove_source(const MovingEntry& entry) {
    struct stat status {};
    if (::fstatat(from_, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? Status{} : os_failure();
    }
    if (identity_in(status) != entry.source) return replaced();
    if (!S_ISDIR(status.st_mode)) {
      if (::unlinkat(from_, entry.name.c_str(), 0) != 0 && errno != ENOENT) return os_failure();
      return {};
    }
    return remove_tree_at(from_, entry.name);
  }

  // A hidden folder of its own beside the kept folder, noted before it is
  // made and again once it is, before anything is copied into it.
  Status make_staging() {
    if (staging_) return {};
    const std::string name = hidden_name(folder_.path.filename().string(), "partial");
    KeptNote noted = note(false);
    noted.staging = name;
    (void)record_.write_kept_note(noted);
    if (::mkdirat(beside_.get(), name.c_str(), 0700) != 0) return os_failure();
    platform::UniqueFd fd = open_folder_at(beside_.get(), name);
    std::optional<FileIdentity> id = fd ? identity_of(fd.get()) : std::nullopt;
    if (!id) return os_failure();
    staging_ = MadeFolder{folder_.path.parent_path() / name, std::move(fd), *id};
    (void)record_.write_kept_note(note(false));
    return {};
  }

  RunRecord& record_;
  MadeFolder folder_;
  platform::UniqueFd beside_;  // the folder that holds the kept folder
  std::optional<MadeFolder> staging_;
  int from_;  // the run folder
  Copier copier_;
  bool across_ = false;
  // Copies whole in the staging folder, not yet put in the kept folder.
  std::vector<MovingEntry> pending_;
  std::uint64_t pending_bytes_ = 0;
  // Copies in the kept folder whose sources could not all be removed.
  std::vector<MovingEntry> unremoved_;
  std::vector<NotMoved> not_moved_;
};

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

platform::UniqueFd open_program_folder(const RunRecordData& record, int folder) {
  const std::string name(kProgramFolder);
  platform::UniqueFd own = open_folder_at(folder, name);
  if (!own) return {};
  struct stat status {};
  if (::fstat(own.get(), &status) != 0 || !is_own_entry(record, name, status)) return {};
  return own;
}

void remove_program_entries(const RunRecordData& record, int folder) {
  auto names = names_in(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_own_entry(record, name, status)) {
      continue;
    }
    if (name != kProgramFolder) {
      (void)remove_tree_at(folder, name);
      continue;
    }
    // An end of the run kept there waits for the next start-up.
    platform::UniqueFd own = open_folder_at(folder, name);
    auto inside = own ? names_in(own.get()) : Result<std::vector<std::string>>(fail(""));
    if (!inside) continue;
    for (const std::string& entry : *inside) {
      if (entry != kUnwrittenEndFile) (void)remove_tree_at(own.get(), entry);
    }
  }
}

KeptFiles keep_script_files(RunRecord& record, int folder, const std::function<fs::path()>& root_of,
                            std::string_view folder_name, std::stop_token stop) {
  KeptFiles result;
  result.left_in = record.data().folder.string();
  auto entries = entries_in(folder);
  if (!entries) return result;
  std::vector<std::pair<std::string, mode_t>> saved;
  for (ListedEntry& entry : *entries) {
    // The listing tells each entry's kind: a look costs a call a file, and a
    // script may have saved many thousands. The names of the program's own
    // entries are looked at, as their inodes are compared with the record's
    // (which a listing on some file systems does not give as a look does).
    struct stat status {};
    status.st_mode = entry.kind;
    if ((entry.kind == 0 || is_own_entry_name(record.data(), entry.name)) &&
        ::fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (!is_kept_kind(status.st_mode) || is_own_entry(record.data(), entry.name, status)) continue;
    saved.emplace_back(std::move(entry.name), status.st_mode & S_IFMT);
  }
  // A move that the program's end cut short goes on into the same folder.
  const std::optional<KeptNote> note = record.kept_note();
  std::optional<MadeFolder> kept =
      note ? noted_kept_folder(*note, folder_name, record) : std::nullopt;
  if (saved.empty() && !kept) return result;
  if (stop.stop_requested()) {
    result.stopped = true;
    return result;
  }

  const auto give_up = [&](std::string error) {
    for (auto& [name, kind] : saved) result.left.push_back(std::move(name));
    result.error = std::move(error);
    result.no_kept_folder = true;
    return std::move(result);
  };
  if (!kept) {
    const fs::path root = root_of();
    if (root.empty()) return give_up("the user has no home folder");
    auto made = make_kept_folder(root, folder_name, record);
    if (!made) return give_up(made.error());
    kept = std::move(*made);
  }
  platform::UniqueFd beside(
      ::open(kept->path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!beside) return give_up(kept->path.string() + ": " + platform::os_error_text(errno));
  // A copy that the program's end cut short left its staging folder: taken
  // up again, while it is still the one the program made.
  std::optional<MadeFolder> staging;
  if (note && note->named && !note->staging.empty() &&
      note->staging.find('/') == std::string::npos) {
    staging = made_folder(kept->path.parent_path() / note->staging, note->staging_id);
  }
  KeptFolder target(record, std::move(*kept), std::move(beside), std::move(staging), folder, stop);
  if (note && note->named) {
    // Those sources are gone now: their copies are kept already.
    std::vector<std::string> removed = target.take_up(note->moving);
    std::ranges::sort(removed);
    std::erase_if(
        saved, [&](const auto& entry) { return std::ranges::binary_search(removed, entry.first); });
  }
  for (auto& [name, kind] : saved) {
    // Between entries, and inside a copy: each one is moved whole or not at all.
    if (stop.stop_requested()) {
      result.stopped = true;
      break;
    }
    if (Status moved = target.move(name, kind); !moved) {
      if (stop.stop_requested()) {
        result.stopped = true;
        break;
      }
      if (result.error.empty()) result.error = name + ": " + moved.error();
      result.left.push_back(std::move(name));
    }
  }
  const bool staging_gone = target.finish();
  for (const NotMoved& stays : target.not_moved()) {
    if (result.error.empty()) result.error = stays.name + ": " + stays.error;
    result.left.push_back(stays.name);
  }
  const MadeFolder& made = target.folder();
  result.kept = kept_listing(made.fd.get(), made.path);
  if (!result.kept && staging_gone) {
    // Nothing in it: the folder goes, while it is still the one made.
    platform::UniqueFd parent(
        ::open(made.path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = made.path.filename().string();
    if (parent && identity_at(parent.get(), name) == made.id &&
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0) {
      record.remove_kept_note();
    }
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
