// What a run does around its script: the browser it is handed at its start.

#include <filesystem>
#include <string>
#include <vector>

#include "execution/run_engine_fixture.hpp"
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id =
        add_script(c.imports + "import os\nprint(os.environ.get('DOVEX_BROWSER_EXECUTABLE'))\n",
                   {{"script_type", c.script_type}});
    script_of_last_ = id;
    EXPECT_EQ(run(id)["status"], "success") << log_row()["stderr"];
    EXPECT_THAT(lines("execution-stdout", id), ElementsAre(c.handed + "\n"));
  }
}

}  // namespace
}  // namespace dovex::testing
