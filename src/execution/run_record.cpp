#include "execution/run_record.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

#include "db/db_state.hpp"
#include "execution/output_buffer.hpp"

namespace dovex::execution {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kRecordFile = "run.json";
constexpr std::string_view kKeptNoteFile = "kept.json";
constexpr std::string_view kEndFile = "end.json";
constexpr std::string_view kOutputFile = "stdout";
constexpr std::string_view kErrorsFile = "stderr";
// Added to a new record's name until it is locked and whole: a program
// beside takes only whole names, so it never sees the record unlocked.
constexpr std::string_view kUnlockedSuffix = ".new";
// How old, in seconds, such a record must be before it is taken for one that
// its program left unfinished; between its making and its lock it is
// unlocked too.
constexpr std::time_t kUnfinishedRecordAge = 60;
// The most a record's own file and the note of its kept folder hold: a few
// names and numbers. A kept end holds the run's output and errors, each
// within the log's bounds.
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;
constexpr std::size_t kMaxEndBytes = 64 * 1024 * 1024;

// Locks the record's folder, trying again until the deadline while another
// process holds it.
bool lock_by(int folder, std::chrono::steady_clock::time_point deadline) {
  while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json identity_json(const FileIdentity& id) {
  return {{"device", id.device}, {"inode", id.inode}};
}

std::optional<FileIdentity> identity_from(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto device = value.find("device");
  auto inode = value.find("inode");
  if (device == value.end() || inode == value.end() || !device->is_number_unsigned() ||
      !inode->is_number_unsigned()) {
    return std::nullopt;
  }
  return FileIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

std::optional<std::string> text_of(const json& value, const char* key) {
  auto member = value.find(key);
  if (member == value.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

json record_json(const RunRecordData& data) {
  json record = {{"executionId", data.run.execution_id},
                 {"scriptId", data.run.script_id},
                 {"scriptName", data.run.script_name},
                 {"started", static_cast<std::int64_t>(data.run.started)},
                 {"folder", data.folder.string()}};
  if (data.run.schedule_run_id) record["scheduleRunId"] = *data.run.schedule_run_id;
  if (data.folder_id) record["folderId"] = identity_json(*data.folder_id);
  if (data.own) {
    json own = json::array();
    for (const OwnEntry& entry : *data.own) {
      json listed = {{"name", entry.name}, {"inode", entry.inode}};
      if (entry.folder) listed["folder"] = *entry.folder;
      own.push_back(std::move(listed));
    }
    record["own"] = std::move(own);
  }
  if (data.files_left) record["filesLeft"] = true;
  return record;
}

std::optional<RunRecordData> record_from(const json& record) {
  if (!record.is_object()) return std::nullopt;
  auto execution_id = text_of(record, "executionId");
  auto script_id = text_of(record, "scriptId");
  auto script_name = text_of(record, "scriptName");
  auto folder = text_of(record, "folder");
  auto started = record.find("started");
  if (!execution_id || !script_id || !script_name || !folder || started == record.end() ||
      !started->is_number_integer()) {
    return std::nullopt;
  }
  RunRecordData data{.run = {.execution_id = std::move(*execution_id),
                             .script_id = std::move(*script_id),
                             .script_name = std::move(*script_name),
                             .started = static_cast<std::time_t>(started->get<std::int64_t>()),
                             .schedule_run_id = text_of(record, "scheduleRunId")},
                     .folder = std::move(*folder),
                     .folder_id = std::nullopt,
                     .own = std::nullopt,
                     .files_left = false};
  if (auto id = record.find("folderId"); id != record.end()) data.folder_id = identity_from(*id);
  if (auto own = record.find("own"); own != record.end() && own->is_array()) {
    data.own.emplace();
    for (const json& entry : *own) {
      auto name = text_of(entry, "name");
      auto inode = entry.is_object() ? entry.find("inode") : entry.end();
      if (!name || inode == entry.end() || !inode->is_number_unsigned()) continue;
      std::optional<bool> folder;
      if (auto kind = entry.find("folder"); kind != entry.end() && kind->is_boolean()) {
        folder = kind->get<bool>();
      }
      data.own->push_back({std::move(*name), inode->get<std::uint64_t>(), folder});
    }
  }
  if (auto left = record.find("filesLeft"); left != record.end() && left->is_boolean()) {
    data.files_left = left->get<bool>();
  }
  return data;
}

// Whatever stands in the file's place (a link, a FIFO, a folder, a larger
// file) reads as no file: only the program writes a record's files.
std::optional<json> read_json_at(int folder, std::string_view name, std::size_t limit) {
  auto content = read_small_file_at(folder, std::string(name), limit, true);
  if (!content) return std::nullopt;
  auto value = json::parse(*content, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Removes a record's folder `name` in `records`, whose files are all the program's.
void remove_record_folder(int records, const std::string& name) {
  (void)remove_tree_at(records, name);
}

}  // namespace

bool is_own_entry_name(const RunRecordData& record, std::string_view name) {
  return record.own &&
         std::ranges::any_of(*record.own, [&](const OwnEntry& own) { return own.name == name; });
}

bool is_own_entry(const RunRecordData& record, std::string_view name, const struct stat& status) {
  return record.own && std::ranges::any_of(*record.own, [&](const OwnEntry& own) {
           return own.name == name && own.inode == static_cast<std::uint64_t>(status.st_ino) &&
                  (!own.folder || *own.folder == S_ISDIR(status.st_mode));
         });
}

fs::path run_records_folder(db::DbState& db) {
  const fs::path file = db::database_file(db);
  if (file.empty()) return {};
  return file.parent_path() / kRunRecordsFolder;
}

// Made and locked under a name no program takes, written whole, then
// renamed: the lock belongs to the folder, so it holds under the run's name
// from the first moment that name exists.
Result<RunRecord> RunRecord::create(const fs::path& records, RunRecordData data) {
  if (records.empty()) return fail("The data folder has no place for the runs' records");
  std::error_code error;
  fs::create_directories(records, error);
  const std::string name = data.run.execution_id;
  const fs::path unlocked = records / (name + std::string(kUnlockedSuffix));
  const fs::path path = records / name;
  if (::mkdir(unlocked.c_str(), 0700) != 0) return fail(platform::os_error_text(errno));
  platform::UniqueFd lock = open_folder(unlocked);
  Status made =
      lock && ::flock(lock.get(), LOCK_EX) == 0
          ? write_whole_file_at(lock.get(), std::string(kRecordFile), dump(record_json(data)))
          : fail(platform::os_error_text(errno));
  if (made && ::rename(unlocked.c_str(), path.c_str()) != 0) {
    made = fail(platform::os_error_text(errno));
  }
  if (!made) {
    if (platform::UniqueFd parent = open_folder(records)) {
      remove_record_folder(parent.get(), unlocked.filename().string());
    }
    return fail(made.error());
  }
  return RunRecord(path, std::move(lock), std::move(data));
}

Status RunRecord::update(const std::function<void(RunRecordData&)>& change) {
  RunRecordData changed = data_;
  change(changed);
  DOVEX_CHECK(
      write_whole_file_at(lock_.get(), std::string(kRecordFile), dump(record_json(changed))));
  data_ = std::move(changed);
  return {};
}

std::optional<KeptNote> RunRecord::kept_note() const {
  auto note = read_json_at(lock_.get(), kKeptNoteFile, kMaxRecordBytes);
  if (!note || !note->is_object()) return std::nullopt;
  auto folder = text_of(*note, "folder");
  if (!folder || !fs::path(*folder).is_absolute()) return std::nullopt;
  KeptNote kept{.folder = std::move(*folder),
                .folder_id = std::nullopt,
                .named = note->contains("named") && (*note)["named"] == true,
                .renaming_to = text_of(*note, "renamingTo").value_or(""),
                .staging = text_of(*note, "staging").value_or(""),
                .staging_id = std::nullopt};
  if (auto id = note->find("folderId"); id != note->end()) kept.folder_id = identity_from(*id);
  if (auto id = note->find("stagingId"); id != note->end()) kept.staging_id = identity_from(*id);
  if (auto entries = note->find("movingEntries"); entries != note->end() && entries->is_array()) {
    for (const json& entry : *entries) {
      auto name = text_of(entry, "name");
      auto source = entry.is_object() ? entry.find("sourceId") : entry.end();
      auto copy = entry.is_object() ? entry.find("copyId") : entry.end();
      if (!name || source == entry.end() || copy == entry.end()) continue;
      auto source_id = identity_from(*source);
      auto copy_id = identity_from(*copy);
      if (source_id && copy_id) kept.moving.push_back({std::move(*name), *source_id, copy_id});
    }
  } else if (auto name = text_of(*note, "moving"); name && !name->empty()) {
    // An earlier version's note: one entry, its source only.
    if (auto id = note->find("movingId"); id != note->end()) {
      if (auto source = identity_from(*id)) {
        kept.moving.push_back({std::move(*name), *source, std::nullopt});
      }
    }
  }
  return kept;
}

Status RunRecord::write_kept_note(const KeptNote& note) {
  json noted = {{"folder", note.folder.string()}};
  if (note.folder_id) noted["folderId"] = identity_json(*note.folder_id);
  if (note.named) noted["named"] = true;
  if (!note.renaming_to.empty()) noted["renamingTo"] = note.renaming_to.string();
  if (!note.staging.empty()) noted["staging"] = note.staging;
  if (note.staging_id) noted["stagingId"] = identity_json(*note.staging_id);
  if (!note.moving.empty()) {
    json entries = json::array();
    for (const MovingEntry& entry : note.moving) {
      if (!entry.copy) continue;  // only ever read from an earlier version's note
      entries.push_back({{"name", entry.name},
                         {"sourceId", identity_json(entry.source)},
                         {"copyId", identity_json(*entry.copy)}});
    }
    noted["movingEntries"] = std::move(entries);
  }
  return write_whole_file_at(lock_.get(), std::string(kKeptNoteFile), dump(noted));
}

void RunRecord::remove_kept_note() {
  ::unlinkat(lock_.get(), std::string(kKeptNoteFile).c_str(), 0);
}

Status RunRecord::write_end(std::string_view end) {
  return write_whole_file_at(lock_.get(), std::string(kEndFile), end);
}

std::optional<json> RunRecord::read_end() const {
  auto end = read_json_at(lock_.get(), kEndFile, kMaxEndBytes);
  if (!end || !end->is_object()) return std::nullopt;
  return end;
}

void RunRecord::remove_end() {
  ::unlinkat(lock_.get(), std::string(kEndFile).c_str(), 0);
}

fs::path RunRecord::output_file(bool errors) const {
  return dir_ / (errors ? kErrorsFile : kOutputFile);
}

std::optional<std::string> RunRecord::read_output(bool errors) const {
  return OutputBuffer::read_spool(lock_.get(), std::string(errors ? kErrorsFile : kOutputFile));
}

void RunRecord::remove_output() {
  ::unlinkat(lock_.get(), std::string(kOutputFile).c_str(), 0);
  ::unlinkat(lock_.get(), std::string(kErrorsFile).c_str(), 0);
}

RunRecord::~RunRecord() {
  // The lock belongs to the open folder, of which the watcher of the
  // program's end keeps a copy until it hears of the run's end: unlocked
  // here, the record is free at once.
  if (lock_) ::flock(lock_.get(), LOCK_UN);
}

// The record's own file goes last: a program killed on the way leaves a
// record that is taken (and removed) again, or an empty folder.
void RunRecord::remove() {
  if (!lock_) return;
  if (auto names = names_in(lock_.get())) {
    for (const std::string& name : *names) {
      if (name != kRecordFile) (void)remove_tree_at(lock_.get(), name);
    }
  }
  ::unlinkat(lock_.get(), std::string(kRecordFile).c_str(), 0);
  if (platform::UniqueFd parent = open_folder(dir_.parent_path())) {
    ::unlinkat(parent.get(), dir_.filename().string().c_str(), AT_REMOVEDIR);
  }
  lock_.reset();
}

std::vector<std::string> run_record_names(const fs::path& records) {
  std::vector<std::string> found;
  platform::UniqueFd folder = records.empty() ? platform::UniqueFd() : open_folder(records);
  auto names = folder ? names_in(folder.get()) : Result<std::vector<std::string>>(fail(""));
  if (!names) return found;
  for (std::string& name : *names) {
    if (name.starts_with('.') || name.ends_with(kUnlockedSuffix)) continue;
    // Names only, no look inside (a start may find thousands): a record the
    // take cannot read has its log ended by the take's `unreadable`.
    found.push_back(std::move(name));
  }
  return found;
}

void take_dead_run_records(const fs::path& records, const std::function<void(RunRecord&)>& take,
                           const std::function<bool(const std::string&)>& wanted,
                           std::chrono::milliseconds wait_for_held,
                           const std::function<void(const std::string&)>& unreadable) {
  const auto deadline = std::chrono::steady_clock::now() + wait_for_held;
  platform::UniqueFd folder = open_folder(records);
  if (!folder) return;
  auto names = names_in(folder.get());
  if (!names) return;
  for (const std::string& name : *names) {
    if (name.starts_with('.') || (wanted && !wanted(name))) continue;
    platform::UniqueFd lock = open_folder_at(folder.get(), name);
    // A live run holds its record locked; only a record nobody holds is taken.
    if (!lock || !lock_by(lock.get(), deadline)) continue;
    // A run that ended meanwhile removed its record before letting go of it.
    struct stat held {};
    if (::fstat(lock.get(), &held) != 0 || held.st_nlink == 0) continue;
    if (name.ends_with(kUnlockedSuffix)) {
      // Its program ended while making it, and its run never started; one
      // made just now may not be locked yet.
      if (std::time(nullptr) - held.st_ctim.tv_sec > kUnfinishedRecordAge) {
        remove_record_folder(folder.get(), name);
      }
      continue;
    }
    auto data = read_json_at(lock.get(), kRecordFile, kMaxRecordBytes);
    std::optional<RunRecordData> record = data ? record_from(*data) : std::nullopt;
    if (!record) {
      // Emptied by a removal that its program's end cut short; any other
      // folder this program cannot read is left as it is, and told of.
      if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0 && unreadable) unreadable(name);
      continue;
    }
    RunRecord taken(records / name, std::move(lock), std::move(*record));
    take(taken);
  }
}

}  // namespace dovex::execution
