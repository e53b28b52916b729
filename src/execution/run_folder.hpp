#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "execution/run_record.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace dovex::execution {

// A run's temporary folder, "dovex-" and a UUID of its own (never the
// execution id) in the system's temporary folder, and its record in the data
// folder (RunRecord), which names the folder. The folder holds
// decrypted input values, so only its owner may enter it. The program
// reaches what is inside only through the folder it made (opened without
// following a link), never by its path again: the script may replace any
// name in it, the folder's own included. While the run lives both are
// locked; dropped, the folder goes (RunFolder::remove_from), then its record.
class RunFolder {
 public:
  // A new run: its record in `records`, then its folder in the system's
  // temporary folder, or in `parent`.
  static Result<RunFolder> create(const std::filesystem::path& records, RunIdentity run);
  static Result<RunFolder> create_in(const std::filesystem::path& records,
                                     const std::filesystem::path& parent, RunIdentity run);

  RunFolder(RunFolder&& other) noexcept = default;
  RunFolder& operator=(RunFolder&&) = delete;
  RunFolder(const RunFolder&) = delete;
  ~RunFolder();

  const std::filesystem::path& path() const { return record_->data().folder; }
  // The folder as it was made, whatever its path holds now.
  int fd() const { return folder_.get(); }
  RunRecord& record() { return *record_; }
  const RunRecord& record() const { return *record_; }

  // Lists what the folder holds now as the program's own entries. Called
  // once they are in place and before the script starts: everything else the
  // folder holds later is the script's.
  Status list_own_entries();

  // Leaves the folder and its record in place when dropped; their locks go,
  // so that a later start-up, or a program beside, takes them up.
  void keep() { kept_ = true; }

 private:
  RunFolder(std::optional<RunRecord> record, platform::UniqueFd folder)
      : record_(std::move(record)), folder_(std::move(folder)) {}
  std::optional<RunRecord> record_;
  platform::UniqueFd folder_;  // the run folder, locked
  bool kept_ = false;
};

// Whether `name` is one the program gives a run folder: "dovex-" and a UUID
// version 4 in lower case.
bool is_run_folder_name(std::string_view name);

// The run folder that a record names, while it is still the folder the
// program made there: a folder of the user's, bearing a run folder's name in
// the system's temporary folder, with the device and inode the record noted
// (never a link, nor another folder put in its place); none otherwise.
platform::UniqueFd open_recorded_folder(const RunRecordData& record);

// Removes the run folder `folder` (opened as open_recorded_folder opens it)
// whose script's files were kept: the program's own entries, what is never
// kept (FIFOs, sockets), then the folder itself. Answers false, leaving the
// folder, when something else is in it (written after the files were kept).
bool remove_run_folder(const RunRecordData& record, int folder);

}  // namespace dovex::execution
