// The system may refuse a new thread (the user's limit of processes reached by
// a script that forks without end): the operation that wanted one fails,
// saying why, nothing of it is left behind, and it works once threads come
// again.

#include "support/thread_refusal.hpp"

#include "execution/batch_runner.hpp"
#include "execution/run_engine_fixture.hpp"
#include "support/eventually.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::Pair;

const std::string kRefused =
    "A new thread could not be started: Resource temporarily unavailable (os error 11)";

class ThreadRefusalTest : public RunEngineTest {
 protected:
  std::shared_ptr<db::DbState> shared_db() { return app_.states().find<db::DbState>(); }
  std::shared_ptr<execution::RunningProcesses> running() {
    return app_.states().find<execution::RunningProcesses>();
  }
};

// A run started by no command's worker (a launch file, a schedule) needs a
// thread of its own to follow it. Refused, the run ends as an error saying
// why before its child starts: its log row, its notification, no job left.
TEST_F(ThreadRefusalTest, ARunWhoseThreadIsRefusedEndsAsAnErrorSayingWhy) {
  const std::string id = add_script("print('ran')\n", {{"name", "Report"}});
  script_of_last_ = id;
  Result<std::string> started = fail("not started");
  {
    ThreadRefusal refusal;
    started = execution::start_execution(id, json::object(), app_, shared_db(), running(), {});
  }
  const std::string reason = "Failed to start the run: " + kRefused;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), reason);
  const json log = log_row();
  EXPECT_EQ(log["status"], "error");
  EXPECT_EQ(log["stderr"], reason);
  EXPECT_EQ(ok("get_running_scripts", json::object()), json::array());
  EXPECT_THAT(app_.notifications(), Contains(Pair("Dovex", EndsWith(": " + reason))));
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); }));

  EXPECT_EQ(run(id)["status"], "success");
  EXPECT_EQ(log_row()["stdout"], "ran\n");
}

// A command that answers from a worker, or starts a thread that outlives it,
// answers the refusal as its failure, and is not left half started: the same
// call succeeds once threads come again.
TEST_F(ThreadRefusalTest, ACommandWhoseThreadIsRefusedFailsSayingWhy) {
  const std::string id = add_script("print('ran')\n");
  const std::string batch = ok("create_batch", {{"req",
                                                 {{"name", "Nightly"},
                                                  {"mode", "sequential"},
                                                  {"group_name", nullptr},
                                                  {"script_ids", {id}}}}})["id"];
  struct Case {
    std::string command;
    json args;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"execute_script",
       {{"scriptId", id}, {"inputs", json::object()}},
       "Command execute_script could not run: " + kRefused},
      {"execute_batch", {{"batchId", batch}}, kRefused},
  };
  std::size_t ends = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    {
      ThreadRefusal refusal;
      EXPECT_EQ(error(c.command, c.args), c.refusal);
    }
    EXPECT_EQ(ok("get_running_scripts", json::object()), json::array());
    ok(c.command, c.args);
    ++ends;
    EXPECT_TRUE(eventually([&] { return lines("execution-stdout", id).size() == ends; }))
        << "the script did not run once threads came again";
    wait_until_not_running(id);
  }
}

// A start-up keeps what earlier runs saved on a thread of its own. Refused,
// their folders stay as they are, unlocked, saying so on standard error, and
// a later start keeps the files; the interrupted runs are finished all the same.
TEST_F(ThreadRefusalTest, AnEarlierRunsFilesWaitForALaterStartWhenTheirThreadIsRefused) {
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  const std::filesystem::path left = leave_run_folder(script_of_last_, {{"report.txt", "saved"}});
  ASSERT_FALSE(left.empty());
  ::testing::internal::CaptureStderr();
  {
    ThreadRefusal refusal;
    recover_as_a_start_does();
  }
  EXPECT_THAT(
      ::testing::internal::GetCapturedStderr(),
      ::testing::HasSubstr("The files of earlier runs wait for the next start: " + kRefused));
  EXPECT_EQ(log_row()["status"], "error");
  EXPECT_EQ(read_file(left / "report.txt"), "saved");

  recover_as_a_start_does();
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(left); }))
      << "the run folder stayed";
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(documents() / "Dovex")) {
    kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0] / "report.txt"), "saved");
  EXPECT_THAT(log_row()["stdout"].get<std::string>(), ::testing::HasSubstr(kept[0].string()));
}

}  // namespace
}  // namespace dovex::testing
