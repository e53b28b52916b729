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
#include <string>
#include <string_view>
#include <vector>

#include "execution/file_changes.hpp"
#include "platform/user_folders.hpp"

namespace dovex::execution {

// The program's own entries of a run folder, besides what Playwright and
// the browser watch put there.
inline constexpr std::string_view kScriptFile = "script.py";
inline constexpr std::string_view kInputsFile = "inputs.json";
// dovex_browser makes it (for its owner only) when the script opens a browser.
inline constexpr std::string_view kBrowserProfileFolder = "browser-profile";
// The end of a run that the database could not take (a full disk), for the
// next start-up when this program ends before it can.
inline constexpr std::string_view kUnwrittenEndFile = "unwritten-end.json";

// Whether an entry of the run folder is one of the program's own (the
// script, its inputs, the browser's profile and Playwright's working
// folders, the list of browsers the script closed, ...) rather than
// something the script saved.
bool is_program_entry(std::string_view name, bool is_dir);

// Where kept files go, a folder per run: "Dovex" in the user's Documents
// folder (their home folder when they have none); empty when there is no
// home folder at all.
std::filesystem::path kept_files_root(const platform::UserFolders& folders);

// The kept folder's name: the script's name (made a safe file name) and the
// run's local start time, "Report 2026-12-15 14-30-05".
std::string kept_folder_name(std::string_view script_name, std::time_t started);

struct KeptFiles {
  // The folder the files went to, each file listed as added; none when
  // nothing was kept.
  std::optional<FolderChanges> kept;
  // What could not be kept (it goes with the run folder), and why the first
  // of those could not.
  std::vector<std::string> lost;
  std::string error;
};

// Moves what the script saved in `run_folder` (the entries directly inside
// it, less the program's own) into a new folder `folder_name` in the folder
// `root_of` answers ("Name (2)" when that name is taken), copying when the
// two are on different disks. Links are moved or copied as the links they
// are, never followed; FIFOs, sockets and devices are left behind, never
// opened; a file copied is copied up to the size it had when the copy began.
// `root_of` is asked only when the script saved something: most runs save
// nothing, and finding the user's folders reads a file.
KeptFiles keep_script_files(const std::filesystem::path& run_folder,
                            const std::function<std::filesystem::path()>& root_of,
                            std::string_view folder_name);

// The console line that says where the kept files went; none when nothing
// was kept.
std::optional<std::string> kept_files_line(const KeptFiles& files, bool japanese);
// The one that names what could not be kept, and why; none when nothing was lost.
std::optional<std::string> lost_files_line(const KeptFiles& files, bool japanese);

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
