#pragma once

// Each run has a record of its own in the data folder, beside the database:
// "<data folder>/runs/<execution id>/". Only the program writes there. The
// run's folder in the temporary folder is the script's working folder, and
// anything in it may be the script's, so a start-up that finds a run cut
// short learns from the record alone which log is the run's, which folder is
// its run folder, which of that folder's entries the program made, and where
// their files were being moved. A record lives in the data folder of its
// library: a program on another data folder never finds it.
//
// The record's folder is locked while its run lives. A record that nobody
// holds belongs to a program that ended before its run did, or was left for
// a later start-up (files that could not be moved yet): whichever program on
// the data folder finds it first takes it, one record at a time.

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/folder_at.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace dovex::db {
class DbState;
}

namespace dovex::execution {

// The records' folder in the data folder.
inline constexpr std::string_view kRunRecordsFolder = "runs";

// The records' folder of the library whose database this is; empty for a
// database without a file.
std::filesystem::path run_records_folder(db::DbState& db);

// What names a run's log and its kept folder.
struct RunIdentity {
  std::string execution_id;
  std::string script_id;
  std::string script_name;
  std::time_t started = 0;
  // The schedule's firing the run belongs to, when a schedule started it.
  std::optional<std::string> schedule_run_id;
};

// An entry the program made in the run folder before the script started:
// its name, its inode and whether it is a folder (none for a record an
// earlier version wrote, which did not say).
struct OwnEntry {
  std::string name;
  std::uint64_t inode = 0;
  std::optional<bool> folder;
  bool operator==(const OwnEntry&) const = default;
};

struct RunRecordData {
  RunIdentity run;
  // The run folder: where the program makes it, and once made, which folder it is.
  std::filesystem::path folder;
  std::optional<FileIdentity> folder_id;
  // Listed once the program's entries are in place, before the script
  // starts: a record without them is of a run whose script never ran.
  std::optional<std::vector<OwnEntry>> own;
  // What the script saved could not all be moved: it waits in the run
  // folder for a start-up.
  bool files_left = false;
};

// An entry of the run folder whose whole copy from another disk is being put
// in the kept folder: which entry it copies, and which file the copy is.
struct MovingEntry {
  std::string name;
  FileIdentity source;
  // None in a note an earlier version wrote, which noted one entry at a time
  // and only its source.
  std::optional<FileIdentity> copy;
  bool operator==(const MovingEntry&) const = default;
};

// Where the script's files are being moved. The kept folder is made under a
// hidden name of its own beside where it goes, then renamed to its name:
// noted before each step, so that a program killed at any step leaves a
// note that finds the folder, and never takes a folder it did not make for
// its own. Beside it, a hidden folder of its own takes a copy from another
// disk until the copy is whole.
struct KeptNote {
  // Where the kept folder is, and once made, which folder it is.
  std::filesystem::path folder;
  std::optional<FileIdentity> folder_id;
  // It bears its name; until then `folder` is its hidden name, and this the
  // name it is being renamed to, once one is tried.
  bool named = false;
  std::filesystem::path renaming_to;
  std::string staging;  // a name beside the kept folder; empty: none
  std::optional<FileIdentity> staging_id;
  // The entries whose whole copies are being put in the kept folder, noted
  // before the first of them is put there and until their sources are
  // removed: a copy of such a name in the kept folder is this one, not
  // another file that only bears its name.
  std::vector<MovingEntry> moving;
};

// Whether the entry `name` of the run folder, as `status` tells it, is one
// the record lists as the program's: the same name, inode and kind (a name
// the script replaced may get a freed inode again, not the same kind).
bool is_own_entry(const RunRecordData& record, std::string_view name, const struct stat& status);
// Whether the record lists an entry of the program's under that name.
bool is_own_entry_name(const RunRecordData& record, std::string_view name);

class RunRecord {
 public:
  // Makes the record of a new run in `records` (made when missing), locked
  // from the first moment it bears the run's name.
  static Result<RunRecord> create(const std::filesystem::path& records, RunRecordData data);

  RunRecord(RunRecord&&) noexcept = default;
  RunRecord& operator=(RunRecord&&) = delete;
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;
  // Lets go of the record, which stays for whoever takes it next.
  ~RunRecord();

  const std::filesystem::path& dir() const { return dir_; }
  // The record's folder, locked while this descriptor (or a copy of it) is
  // open: a run's process hands a copy to the watcher of the program's end.
  int lock_descriptor() const { return lock_.get(); }
  const RunRecordData& data() const { return data_; }
  // Changes what the record holds, written whole before this answers.
  Status update(const std::function<void(RunRecordData&)>& change);

  std::optional<KeptNote> kept_note() const;
  Status write_kept_note(const KeptNote& note);
  void remove_kept_note();

  // The end of the run that the database refused, kept for a later try.
  Status write_end(std::string_view end);
  std::optional<nlohmann::json> read_end() const;
  void remove_end();

  // Where the run's output and errors are kept as they are printed.
  std::filesystem::path output_file(bool errors) const;
  // What the run printed there, as far as it was kept (OutputBuffer::read_spool).
  std::optional<std::string> read_output(bool errors) const;
  void remove_output();

  // Removes the record and lets go of it.
  void remove();

 private:
  friend void take_dead_run_records(const std::filesystem::path& records,
                                    const std::function<void(RunRecord&)>& take,
                                    const std::function<bool(const std::string&)>& wanted,
                                    std::chrono::milliseconds wait_for_held,
                                    const std::function<void(const std::string&)>& unreadable);
  RunRecord(std::filesystem::path dir, platform::UniqueFd lock, RunRecordData data)
      : dir_(std::move(dir)), lock_(std::move(lock)), data_(std::move(data)) {}

  std::filesystem::path dir_;
  platform::UniqueFd lock_;  // the record's folder, locked; its files are opened through it
  RunRecordData data_;
};

// The names of the records in `records`, each named after its run's log: the
// runs whose logs a take ends, or else its `unreadable`.
std::vector<std::string> run_record_names(const std::filesystem::path& records);

// Hands `take` each record in `records` that no live run holds, locked for
// the call, one record after another: any number of them costs one
// descriptor at a time. A record whose run never got its name (a program
// killed while making it) is removed on the way. With `wanted`, only the
// records whose names it accepts are opened at all. A record held is waited
// for while `wait_for_held` (counted from the call) lasts: at a start alone
// on the data folder, one still held is a run whose program has just ended,
// held until the last of its processes has exited, a matter of milliseconds.
// A record nobody holds whose own file cannot be read (anything but the small
// regular file the program writes) is left as it stands and its name handed
// to `unreadable`.
void take_dead_run_records(const std::filesystem::path& records,
                           const std::function<void(RunRecord&)>& take,
                           const std::function<bool(const std::string&)>& wanted = {},
                           std::chrono::milliseconds wait_for_held = {},
                           const std::function<void(const std::string&)>& unreadable = {});

}  // namespace dovex::execution
