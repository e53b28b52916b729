#pragma once

// What a start-up does about the runs an earlier program left behind: what
// their scripts saved in their run folders is kept as a run's end keeps it
// (a move that the program's end cut short is finished), the end of a run
// that the database refused then (a full disk), kept in the run's folder, is
// written into its log, and rows still "running" are finished as
// interrupted. An end the database still refuses is tried again while the
// program runs, as a run does with its own end.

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

// The ends of earlier runs, kept in their run folders, that the database
// still refused at a start-up. Each folder stays locked while held here, so
// that no other start-up takes it meanwhile; one whose end is written goes,
// and those left when this goes stay for the next start-up.
class KeptRunEnds {
 public:
  KeptRunEnds() = default;
  KeptRunEnds(KeptRunEnds&&) noexcept = default;
  KeptRunEnds& operator=(KeptRunEnds&& other) noexcept;
  ~KeptRunEnds() { leave(); }

  bool empty() const { return ends_.empty(); }
  // Keeps `end` to write later, its folder held until then; a folder that
  // holds files of its script that could not be kept stays once the end is
  // written (`leave`).
  void add(RunFolder folder, nlohmann::json end, bool leave = false);
  // Writes those the database takes now; answers whether none is left.
  bool write_into(db::DbState& db);

 private:
  // Lets go of every folder, leaving it in place.
  void leave();

  struct Kept {
    RunFolder folder;
    nlohmann::json end;
    bool leave = false;
  };
  std::vector<Kept> ends_;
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

// After a start-up: run folders left in the temporary folder by this user,
// which no live run holds, are taken up: what the script saved there is kept
// as a run's end keeps it, the run's log row (when the folder's record names
// one) gets the kept folder as its end would have, the end of its run that
// such a folder kept is written into its log, and the folder is removed,
// unless files of the script could not be kept (then it stays, with them and
// without the program's entries, for the user and the next start-up); logs
// still left "running" by an earlier process are then finished as "error".
// Answers the kept ends the database refused, for retry_kept_run_ends.
KeptRunEnds recover_interrupted_runs(db::DbState& db);

// Writes the ends a start-up could not, trying every second on a thread of
// `threads` until all are written or the program ends (its stop requested).
void retry_kept_run_ends(BackgroundThreads& threads, std::shared_ptr<db::DbState> db,
                         KeptRunEnds ends);

}  // namespace dovex::execution
