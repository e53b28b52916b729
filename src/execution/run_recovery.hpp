#pragma once

// What becomes of the runs of a program that ended before they did (killed,
// or the machine stopped). Each run's record (RunRecord) tells what it was;
// records nobody holds are taken, one at a time, by whichever program on the
// data folder comes first: a start-up, beside a living program or not, and
// a living program from time to time. All of it on a thread, so that the
// window and the first answers never wait for a disk or for many records:
// first each such run gets its end (the one the database refused, kept for
// it) or is finished as interrupted with what it printed, and the schedule's
// firing it belongs to ends with it, many runs to a commit; then what its
// script saved in its run folder is kept as a run's end keeps it (a move
// that the program's end cut short is finished), into the run's log, and the
// run folder and the record go. A record goes only once its run's end is
// committed and on the disk. What a record keeps for its run's end goes once
// that end is.
//
// Files that Documents refused wait in their run folders: they are tried
// again once Documents can have changed, not at every look.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "db/db_state.hpp"
#include "execution/run_folder_files.hpp"

namespace dovex {
class BackgroundThreads;
}

namespace dovex::execution {

// Why a run that an earlier program left "running" was finished at start-up.
inline constexpr std::string_view kInterruptedRunExplanation =
    "The program ended before this run finished.";

// How often a living program looks for the runs of a program beside it that
// ended before them.
inline constexpr std::chrono::seconds kDeadRunCheckInterval{15};

// Tries `write` every second until it succeeds; false when `ending` (asked
// between the tries) answers true first.
bool retry_each_second(const std::function<bool()>& write, const std::function<bool()>& ending);

// The console lines about kept files added to a run's texts as its end adds
// them: the line that names the kept folder at the end of its output, the
// one about files left at the end of its errors (each only once), and the
// kept folder in its file changes.
void add_kept_files(std::optional<std::string>& output, std::optional<std::string>& errors,
                    std::optional<std::string>& file_changes, const KeptFiles& files,
                    const std::optional<std::string>& kept_line,
                    const std::optional<std::string>& left_line);

// The same, into the log row of a run whose end is already written (or that
// an earlier program left "running"). A log that no row holds is no failure.
Status add_kept_files_to_log(db::DbState& db, const std::string& log_id, const KeptFiles& files,
                             const std::optional<std::string>& kept_line,
                             const std::optional<std::string>& left_line);

// The ids of the runs that have a record, as a JSON array: the logs and the
// firings of those runs are finished from their records (on the start-up's
// thread), so a start alone on the data folder spares them when it finishes
// what an ended program left "running" without a record.
std::string recorded_run_ids(db::DbState& db);

// At a start-up alone on the data folder, before the logs left "running"
// are finished: the run folders an earlier version left in the temporary
// folder, with their record inside, get a record in the data folder when the
// log that record names is this library's and still running (then they are
// finished as any other); any other such folder stays as it is. Answers how
// many were taken.
int adopt_older_run_folders(db::DbState& db);

// What a program knows, from one look to the next, of the runs whose files
// wait in their run folders because Documents could not take them: the
// records tried since Documents last looked different, which a look passes
// by without opening them. Shared by a program's start-up and its looks.
struct FilesWaitingForDocuments;
std::shared_ptr<FilesWaitingForDocuments> files_waiting_for_documents();

// How long records whose files wait are passed by at most, while Documents
// looks the same: some changes (a disk given room elsewhere, a permission
// granted) do not show in what is looked at.
inline constexpr std::chrono::minutes kWaitingFilesRetryInterval{10};

// The start-up's share, on a thread of `threads`, after `first` (when given)
// has run there: the ends of the runs whose records nobody holds, many to a
// commit; then run after run, what the script saved is kept and the run's log
// gets the kept folder and the console lines as its end would have; the run
// folder and the record then go, unless files of the script could not be kept
// (then they stay, without the program's entries, for the user and for a
// later try: the first run whose files wait is tried, and the others only
// when it could be kept). Ends the database refused are tried every second
// until all are written. The program's end stops it between two entries and
// inside a copy, the rest left for the next start-up. A thread the system
// refuses leaves the files to the next start-up, with a line on standard
// error, and the ends are written here and now; the refusal is answered.
// `ended` is called after each pass that wrote ends (a firing's row changes).
// The first pass waits for a record still held while `wait_for_held` lasts
// (take_dead_run_records): after a start alone on the data folder, such a
// record is a run whose program has just ended, held until the last of its
// processes has exited.
Status finish_leftover_runs(BackgroundThreads& threads, std::shared_ptr<db::DbState> db,
                            std::shared_ptr<FilesWaitingForDocuments> waiting = nullptr,
                            std::function<void()> first = {}, std::function<void()> ended = {},
                            std::chrono::milliseconds wait_for_held = {});

// While the program runs: every kDeadRunCheckInterval a thread of the
// program's looks for the runs of a program beside it on the data folder
// that ended before them, and finishes them as a start-up does (their end or
// their output, their firing, their files), within a minute of that
// program's end. A look that finds nothing new opens no record. A host
// without a loop of its own looks for none.
void watch_for_dead_runs(app::AppHandle& app, std::shared_ptr<db::DbState> db,
                         std::shared_ptr<FilesWaitingForDocuments> waiting = nullptr);

}  // namespace dovex::execution
