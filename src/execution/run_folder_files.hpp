#pragma once

// What a script finds and leaves in its run's temporary folder. Scripts often
// save beside themselves (os.path.dirname(__file__)), and that folder is
// removed when the run ends: what the script saved there is moved to a folder
// of the user's, listed with the run's file changes and named in the console.
// A script that looked for a file there, or by a relative path, is told where
// it runs from.

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "execution/file_changes.hpp"
#include "execution/run_record.hpp"
#include "platform/user_folders.hpp"
#include "util/result.hpp"

namespace dovex::execution {

// The program's own entries of a run folder: the script and its inputs, and
// the program's folder, all made before the script starts and listed then in
// the run's record (each by its name and inode). Everything else directly
// inside the run folder is the script's.
inline constexpr std::string_view kScriptFile = "script.py";
inline constexpr std::string_view kInputsFile = "inputs.json";
// The program's folder: the browser's profile, the temporary files of the
// browser helper (Playwright's profiles and downloads), the list of browsers
// the script closed, and the end of a run that the data folder's disk could
// not take either.
inline constexpr std::string_view kProgramFolder = ".dovex";
// Inside the program's folder. dovex_browser makes the profile (for its owner
// only) when the script opens a browser.
inline constexpr std::string_view kBrowserProfileFolder = "browser-profile";
// The end of a run that the database could not take (a full disk), for the
// next start-up when this program ends before it can, when the run's record
// could not take it either. Read back only for the run the folder's record
// names.
inline constexpr std::string_view kUnwrittenEndFile = "unwritten-end.json";

// The program's folder inside the run folder `folder`, while it is still the
// one the program made (the script may have put a link in its place).
platform::UniqueFd open_program_folder(const RunRecordData& record, int folder);

// Removes the program's own entries of a run folder (the script, its
// inputs, the browser's profile, ...), but an unwritten end of its run: what
// the script saved stays. Nothing is followed out of the folder.
void remove_program_entries(const RunRecordData& record, int folder);

// Where kept files go, a folder per run: "Dovex" in the user's Documents
// folder (their home folder when they have none); empty when there is no
// home folder at all.
std::filesystem::path kept_files_root(const platform::UserFolders& folders);

// The kept folder's name: the script's name (made a safe file name) and the
// run's local start time, "Report 2026-12-15 14-30-05".
std::string kept_folder_name(std::string_view script_name, std::time_t started);

// How many of a kept folder's entries are listed with the run's file changes,
// and how many bytes of names and paths at most: a script that saves many
// files gets the folder and the count of the rest, not a list that makes
// every read of the run's log slow.
inline constexpr std::size_t kMaxListedKeptEntries = 500;
inline constexpr std::size_t kMaxListedKeptBytes = 128 * 1024;

struct KeptFiles {
  // The folder the files went to, its entries listed as added (at most
  // kMaxListedKeptEntries, the rest counted); none when nothing was kept.
  std::optional<FolderChanges> kept;
  // What could not be moved, left in the run folder `left_in`, and why the
  // first of those could not.
  std::vector<std::string> left;
  std::string left_in;
  std::string error;
  // Nothing could be moved because no kept folder could be made (Documents
  // refused it): the same holds for every other run's files until Documents
  // changes.
  bool no_kept_folder = false;
  // The stop was asked for before every entry was moved: the rest stays in
  // the run folder, to be kept by a later call on it.
  bool stopped = false;
};

// Moves what the script saved in the run folder `folder` (the entries
// directly inside it, less the program's own, which the run's record lists)
// into a new folder `folder_name` in the folder `root_of` answers ("Name
// (2)" when that name is taken), copying when the two are on different
// disks. Links are moved or copied as the links they are, never followed;
// FIFOs, sockets and devices are left behind, never opened; a file copied is
// copied up to the size it had when the copy began. `root_of` is asked only
// when the script saved something: most runs save nothing, and finding the
// user's folders reads a file.
//
// The move survives the program's end at any step: the kept folder is noted
// in the run's record once it is made, and copies from another disk are made
// in a hidden folder of the program's beside the kept folder (noted too) and
// renamed into it whole, a batch at a time (each batch noted, the copies by
// identity, before the first is put there), before their sources go. A file
// that only bears the name of one of them is never taken for its copy.
// Called again on the same record (a start-up), it finishes the move into
// the same folder, without a copy twice, and answers that folder with all it
// holds. Nothing outside the run folder is touched but the folders it made
// itself. Once `stop` is asked for, it stops soon, within a large file's
// copy too, leaving each entry whole where it was (the program ends: a later
// start-up goes on).
KeptFiles keep_script_files(RunRecord& record, int folder,
                            const std::function<std::filesystem::path()>& root_of,
                            std::string_view folder_name, std::stop_token stop = {});

// The run's file changes (the compact JSON text of the log and of
// "execution-done") with the kept folder in place of an earlier listing of it.
std::string with_kept_folder(const std::optional<std::string>& file_changes,
                             const FolderChanges& kept);

// The console line that says where the kept files went; none when nothing
// was kept.
std::optional<std::string> kept_files_line(const KeptFiles& files, bool japanese);
// The one that names what could not be moved, why, and where it was left;
// none when nothing was left.
std::optional<std::string> left_files_line(const KeptFiles& files, bool japanese);

// What a failed run's standard error gets below its traceback when the
// script missed a file by a relative path or a path inside its run folder
// (Python's "No such file or directory: '<path>'"): that scripts run from a
// temporary folder, and what relative paths resolve against. Lines end in
// line feeds, except the last; none for any other failure.
std::optional<std::string> missing_file_hint(std::string_view error_text,
                                             const std::filesystem::path& run_folder,
                                             const std::filesystem::path& working_folder,
                                             bool japanese);

}  // namespace dovex::execution
