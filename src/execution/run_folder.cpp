#include "execution/run_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "util/ids.hpp"

namespace dovex::execution {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunFolderPrefix = "dovex-";
constexpr std::string_view kUuidForm = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_own(const RunRecordData& record, const std::string& name, const struct stat& status) {
  // A record without the list is of a run whose script never started.
  return !record.own || is_own_entry(record, name, status);
}

}  // namespace

bool is_run_folder_name(std::string_view name) {
  if (!name.starts_with(kRunFolderPrefix)) return false;
  name.remove_prefix(kRunFolderPrefix.size());
  if (name.size() != kUuidForm.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char form = kUuidForm[i];
    const char c = name[i];
    const bool fits = form == 'x'   ? is_lower_hex(c)
                      : form == 'y' ? (c == '8' || c == '9' || c == 'a' || c == 'b')
                                    : c == form;
    if (!fits) return false;
  }
  return true;
}

Result<RunFolder> RunFolder::create(const fs::path& records, RunIdentity run) {
  std::error_code error;
  fs::path parent = fs::temp_directory_path(error);
  if (error) return fail(platform::os_error_text(error.value()));
  return create_in(records, parent, std::move(run));
}

Result<RunFolder> RunFolder::create_in(const fs::path& records, const fs::path& parent,
                                       RunIdentity run) {
  // A name of its own: nothing in it tells which run, or which log, it is.
  const fs::path path = parent / (std::string(kRunFolderPrefix) + new_uuid_v4());
  // The record first: a program killed from here on leaves a record that
  // names the folder, and a start-up finds both.
  RunRecord record = DOVEX_TRY(RunRecord::create(records, RunRecordData{.run = std::move(run),
                                                                        .folder = path,
                                                                        .folder_id = std::nullopt,
                                                                        .own = std::nullopt,
                                                                        .files_left = false}));
  std::error_code ignored;
  fs::create_directories(parent, ignored);
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int cause = errno;
    record.remove();
    return fail(platform::os_error_text(cause));
  }
  platform::UniqueFd folder = open_folder(path);
  std::optional<FileIdentity> id = folder ? identity_of(folder.get()) : std::nullopt;
  Status noted = id && ::flock(folder.get(), LOCK_EX) == 0
                     ? record.update([&](RunRecordData& data) { data.folder_id = id; })
                     : fail(platform::os_error_text(errno));
  if (!noted) {
    ::rmdir(path.c_str());
    record.remove();
    return fail(noted.error());
  }
  return RunFolder(std::move(record), std::move(folder));
}

RunFolder::~RunFolder() {
  if (!folder_ || !record_ || kept_) return;
  // Something written after the script's files were kept stays, with the
  // record, for whoever takes the record next.
  if (remove_run_folder(record_->data(), folder_.get())) record_->remove();
}

Status RunFolder::list_own_entries() {
  std::vector<OwnEntry> own;
  for (const std::string& name : DOVEX_TRY(names_in(folder_.get()))) {
    struct stat status {};
    if (::fstatat(folder_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(platform::os_error_text(errno));
    }
    own.push_back({name, static_cast<std::uint64_t>(status.st_ino), S_ISDIR(status.st_mode)});
  }
  return record_->update([&](RunRecordData& data) { data.own = std::move(own); });
}

platform::UniqueFd open_recorded_folder(const RunRecordData& record) {
  if (!record.folder_id || !record.folder.is_absolute() ||
      !is_run_folder_name(record.folder.filename().string())) {
    return {};
  }
  // Only in the temporary folder, where the program makes its run folders:
  // a record that names any other folder (one of the user's, with its inode)
  // never has the program empty it or move its files.
  std::error_code error;
  const fs::path path = fs::temp_directory_path(error) / record.folder.filename();
  if (error || path.lexically_normal() != record.folder.lexically_normal()) return {};
  platform::UniqueFd folder = open_folder(path);
  if (!folder) return {};
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0 || status.st_uid != ::getuid() ||
      identity_of(folder.get()) != record.folder_id) {
    return {};
  }
  return folder;
}

bool remove_run_folder(const RunRecordData& record, int folder) {
  auto names = names_in(folder);
  if (!names) return false;
  bool emptied = true;
  for (const std::string& name : *names) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool never_kept =
        !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode);
    if (is_own(record, name, status) || never_kept) {
      if (!remove_tree_at(folder, name)) emptied = false;
    } else {
      emptied = false;
    }
  }
  if (!emptied) return false;
  // Through its path only while the path still names this folder.
  platform::UniqueFd parent = open_folder(record.folder.parent_path());
  const std::string name = record.folder.filename().string();
  if (!parent || identity_at(parent.get(), name) != identity_of(folder)) return true;
  return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace dovex::execution
