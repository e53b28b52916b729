// The shipped recorder program (build/resources/recorder/dovex-record) in a
// resource folder of its own, with a fake playwright-core whose command line
// records how it was started.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The "another version" case spells this number out in its expected text, so the two must change
// together.
constexpr const char* kPinned = "1.59.1";

// `errors` holds standard error alone, and an exit_code of -1 means there was no normal exit.
struct Ran {
  int exit_code = -1;
  std::string errors;
};

class RecorderProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Found from the test binary's own path, so the working directory does not matter; /proc makes
    // this Linux only.
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path() / "resources/recorder";
    fs::create_directories(recorder_dir_);
    for (const char* name : {"dovex-record", "record.cjs"}) {
      fs::copy_file(built / name, recorder_dir_ / name);
    }
    browser_ = dir_.write("chromium", "#!/bin/sh\n");
    fs::permissions(browser_, fs::perms::owner_all);
  }

  // The helper's pin and an installed playwright-core whose command line is `cli`.
  void install_helper(const std::string& version, const std::string& cli) {
    // The pin is kPinned whatever `version` says; only the installed package changes, which is how
    // a mismatch is made.
    dir_.write("resources/browser_helper/package.json",
               nlohmann::json{{"dependencies", {{"playwright-core", kPinned}}}}.dump());
    dir_.write("resources/browser_helper/node_modules/playwright-core/package.json",
               nlohmann::json{{"name", "playwright-core"}, {"version", version}}.dump());
    dir_.write("resources/browser_helper/node_modules/playwright-core/cli.js", cli);
  }

  // A recorder that writes its arguments and the browser it was given to `started_`.
  void install_recording_helper(const std::string& version) {
    // dump() turns the path into a quoted, escaped JavaScript string. The file appears only when
    // cli.js runs, so its absence shows that this recorder was not started.
    install_helper(version, "require('fs').writeFileSync(" +
                                nlohmann::json(started_.string()).dump() +
                                ", JSON.stringify({args: process.argv.slice(2), "
                                "browser: process.env.PWTEST_CLI_EXECUTABLE_PATH}));\n");
  }

  Ran record(const std::string& address) const {
    const std::string command = fmt_args({(recorder_dir_ / "dovex-record").string(),
                                          (dir_ / "out.py").string(), browser_.string(), address});
    Ran ran;
    // The order of the redirections matters: standard error joins the pipe first, then standard
    // output is dropped. The other way round both would go to /dev/null.
    FILE* pipe = ::popen((command + " 2>&1 >/dev/null").c_str(), "r");
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      ran.errors.append(buffer, count);
    }
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not an exit code: an exit with 2 arrives as 512 and is decoded
    // here.
    ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
  }

  // Single quotes keep the shell from reading anything in a word; a quote inside closes, escapes
  // and reopens them, so it's becomes 'it'\''s'.
  static std::string fmt_args(std::initializer_list<std::string> words) {
    std::string line;
    for (const auto& word : words) {
      std::string quoted = "'";
      for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      line += quoted + "' ";
    }
    return line;
  }

  // Call it only after a run that started the recorder: parsing throws when the file is not there.
  nlohmann::json started() const {
    std::ifstream in(started_);
    return nlohmann::json::parse(in);
  }

  // Must stay ahead of recorder_dir_ and started_, which are built from it in declaration order.
  TempDir dir_;
  fs::path recorder_dir_ = dir_ / "resources/recorder";
  fs::path browser_;
  fs::path started_ = dir_ / "started.json";
};

// The pinned recorder writes Python to the output file, with the browser it was
// given and the address as one argument, whatever characters it holds.
TEST_F(RecorderProgramTest, RunsThePinnedRecorderOnTheBrowserGiven) {
  install_recording_helper(kPinned);
  // The space, semicolon, command substitution and both kinds of quote would split or change the
  // address if a shell read it unquoted on the way.
  const std::string address = "http://127.0.0.1:8000/a b;$(touch x)'\"";

  const Ran ran = record(address);

  EXPECT_EQ(ran.exit_code, 0) << ran.errors;
  const auto got = started();
  EXPECT_THAT(
      got["args"].get<std::vector<std::string>>(),
      ElementsAre("codegen", "--target", "python", "-o", (dir_ / "out.py").string(), address));
  EXPECT_EQ(got["browser"], browser_.string());
}

// Every refusal is one line, the last the program reads, and runs no recorder.
TEST_F(RecorderProgramTest, RefusesWhatItCannotRecordWithOneLine) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  const fs::path helper = dir_ / "resources/browser_helper";
  const std::string missing =
      "The code recorder cannot start: playwright-core is missing from " + helper.string();
  const Case cases[] = {
      {"no browser helper", [] {}, missing},
      {"helper without playwright-core",
       [this] {
         // Installed first and then stripped, so the pin in package.json is there and only the
         // package is gone.
         install_recording_helper(kPinned);
         fs::remove_all(dir_ / "resources/browser_helper/node_modules");
       },
       missing},
      {"another version", [this] { install_recording_helper("1.58.0"); },
       "The code recorder needs playwright-core 1.59.1, but " +
           (helper / "node_modules/playwright-core").string() + " holds 1.58.0"},
      {"a browser that cannot run",
       [this] {
         install_recording_helper(kPinned);
         fs::permissions(browser_, fs::perms::owner_read | fs::perms::owner_write);
       },
       "The browser " + browser_.string() + " cannot be run"},
      {"the recorder fails",
       [this] {
         // The rejected error holds three lines, of which only the first may be reported. This
         // cli.js writes no started_, so the check for that file holds here although the recorder
         // does run.
         install_helper(kPinned,
                        "Promise.reject(new Error('page.goto: net::ERR_CONNECTION_REFUSED at "
                        "http://127.0.0.1:9/\\nCall log:\\n  - navigating'));\n");
       },
       "page.goto: net::ERR_CONNECTION_REFUSED at http://127.0.0.1:9/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undo the case before: its helper, its started_ file or the browser's lost execute bit could
    // otherwise decide the next result.
    fs::remove_all(dir_ / "resources/browser_helper");
    fs::remove(started_);
    fs::permissions(browser_, fs::perms::owner_all);
    c.arrange();

    const Ran ran = record("http://127.0.0.1:9/");

    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_EQ(ran.errors, c.message + "\n");
    EXPECT_FALSE(fs::exists(started_));
  }
}

}  // namespace
}  // namespace dovex::testing
