// What a run does around its script: the browser it is handed at its start,
// and how its end is recorded.

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "execution/launch_entries.hpp"
#include "execution/run_engine_fixture.hpp"
#include "support/raw_sqlite.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// A script is handed the installed browser only when it may open one: a
// browser script, or a script of another type that imports dovex_browser or
// the Playwright names over it. A plain script's start looks up no browser.
TEST_F(RunEngineTest, OnlyAScriptThatMayOpenABrowserIsHandedOne) {
  const fs::path machine = dir_ / "machine";
  const fs::path chromium = machine / "usr/bin/chromium";
  fs::create_directories(chromium.parent_path());
  fs::copy_file("/bin/true", chromium);
  ScopedEnvVar browsers("DOVEX_BROWSER_ROOT", machine.string());
  struct Case {
    std::string name;
    std::string script_type;
    std::string imports;
    std::string handed;
  };
  const std::vector<Case> cases = {
      {"a plain script", "standard", "", "None"},
      {"a browser script", "browser", "", chromium.string()},
      {"a script that imports dovex_browser", "standard", "import dovex_browser\n",
       chromium.string()},
      {"a script of recorded code", "standard", "from playwright.sync_api import expect\n",
       chromium.string()},
  };
  // Whatever it was handed, the client finds the browser: also a script that
  // reaches it through a name its code does not hold.
  const std::string finds =
      "import importlib\n"
      "print(importlib.import_module('dovex_' + 'browser')._browser_program())\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = add_script(
        c.imports + "import os\nprint(os.environ.get('DOVEX_BROWSER_EXECUTABLE'))\n" + finds,
        {{"script_type", c.script_type}});
    script_of_last_ = id;
    EXPECT_EQ(run(id)["status"], "success") << log_row()["stderr"];
    EXPECT_THAT(lines("execution-stdout", id),
                ElementsAre(c.handed + "\n", chromium.string() + "\n"));
  }
}

int count_commit(void* commits) {
  static_cast<std::atomic<int>*>(commits)->fetch_add(1);
  return 0;  // the commit goes ahead
}

// A run is one commit at each end; at its end, its log row, the script's last
// status and the completion of the pending prompt it answered stand or fall
// together.
TEST_F(RunEngineTest, ARunIsOneCommitAtEachEndAndItsEndHoldsItsLogLastStatusAndPrompt) {
  RawSqlite raw(dir_ / "dovex.db");
  std::atomic<int> commits = 0;
  (void)db().with_connection([&](db::Connection& conn) -> Status {
    sqlite3_commit_hook(conn.raw(), &count_commit, &commits);
    return {};
  });
  struct Case {
    std::string name;
    std::optional<std::string> prompt;
  };
  const std::vector<Case> cases = {{"a run", std::nullopt}, {"a run that answers a prompt", "p1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = add_script("import sys\nprint('out')\nprint('err', file=sys.stderr)\n");
    script_of_last_ = id;
    json args = {{"scriptId", id}, {"inputs", json::object()}};
    if (c.prompt) {
      raw.exec(
          "INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) "
          "VALUES ('sc', 'S', '" +
          id + "', 'startup', 't', 't')");
      raw.exec(
          "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
          "updated_at) VALUES ('" +
          *c.prompt + "', 'sc', '" + id + "', 't', 'opened', 't')");
      app_.states().find<execution::ClaimedPrompts>()->ids.insert(*c.prompt);
      args["pendingPromptId"] = *c.prompt;
      args["source"] = "schedule_popup";
    }
    commits = 0;
    ok("execute_script", args);
    wait_for_done(id);
    EXPECT_EQ(commits, 2) << "one commit at each end of the run";

    const json log = log_row();
    EXPECT_EQ(log["status"], "success");
    EXPECT_EQ(log["stdout"], "out\n");
    EXPECT_EQ(log["stderr"], "err\n");
    EXPECT_TRUE(log["file_changes"].is_null());
    const json script = ok("get_script", {{"id", id}});
    EXPECT_EQ(script["last_status"], "success");
    EXPECT_EQ(script["last_executed_at"], log["finished_at"]);
    if (c.prompt) {
      EXPECT_EQ(raw.query("SELECT status, updated_at FROM pending_prompts WHERE id = '" +
                          *c.prompt + "'"),
                (Rows{{"completed", log["finished_at"].get<std::string>()}}));
    }
  }
}

}  // namespace
}  // namespace dovex::testing
