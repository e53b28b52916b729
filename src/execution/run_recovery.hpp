#pragma once

// What a start-up does about the runs an earlier program left behind. At
// once, before anything else reads the database: the end of a run that the
// database refused then (a full disk), kept in the run's folder, is written
// into its log, rows still "running" are finished as interrupted, and the
// leftover run folders are taken, so that no other program takes them. Then,
// on a thread of the program's, so that its window and its first answers
// never wait for a disk: what the scripts saved in those folders is kept as
// a run's end keeps it (a move that the program's end cut short is
// finished), into each run's log; and an end the database still refuses is
// tried again while the program runs, as a run does with its own end.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_state.hpp"
#include "execution/run_folder.hpp"
#include "execution/run_folder_files.hpp"  // kUnwrittenEndFile

namespace dovex {
class BackgroundThreads;
}

namespace dovex::execution {

// Why a run that an earlier program left "running" was finished at start-up.
inline constexpr std::string_view kInterruptedRunExplanation =
    "The program ended before this run finished.";

// Tries `write` every second until it succeeds; false when `ending` (asked
// between the tries) answers true first.
bool retry_each_second(const std::function<bool()>& write, const std::function<bool()>& ending);

// The run folders an earlier program left, as a start-up took them, with
// what is still to be done about each: keeping what its script saved there,
// and writing the end of its run that the database refused. Each folder
// stays locked while held here, so that no other start-up takes it
// meanwhile; it goes once both are done (or stays for the user, without the
// program's entries, when files of its script could not be kept), and those
// left when the last holder lets go stay in place for the next start-up.
class LeftoverRuns {
 public:
  struct State;

  LeftoverRuns();
  LeftoverRuns(LeftoverRuns&&) noexcept;
  LeftoverRuns& operator=(LeftoverRuns&&) noexcept;
  ~LeftoverRuns();

  bool empty() const;

 private:
  friend LeftoverRuns recover_interrupted_runs(db::DbState& db);
  friend void finish_leftover_runs(BackgroundThreads& threads, std::shared_ptr<db::DbState> db,
                                   LeftoverRuns runs);
  explicit LeftoverRuns(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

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

// At a start-up, quickly: run folders left in the temporary folder by this
// user, which no live run holds, are taken; the end of its run that such a
// folder kept is written into its log; logs still left "running" by an
// earlier process are then finished as "error". Answers the folders, for
// finish_leftover_runs.
LeftoverRuns recover_interrupted_runs(db::DbState& db);

// The rest, on threads of `threads`: folder after folder, what the script
// saved is kept as a run's end keeps it and the run's log row (named by the
// folder's record, or by its kept end) gets the kept folder and the console
// lines as its end would have; each folder is then removed, unless files of
// the script could not be kept (then it stays, with them and without the
// program's entries, for the user and the next start-up). Meanwhile the ends
// the database refused are tried every second until all are written, each
// with its files' lines once they are kept. The program's end (the stop its
// threads watch) stops both: the keeping between two entries, the rest left
// in place for the next start-up. A thread the system refuses leaves its
// part to the next start-up too, with a line on standard error.
void finish_leftover_runs(BackgroundThreads& threads, std::shared_ptr<db::DbState> db,
                          LeftoverRuns runs);

}  // namespace dovex::execution
