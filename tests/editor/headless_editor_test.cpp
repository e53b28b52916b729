// The editor's commands end to end through dovex-headless: real Jedi in a
// real Python child, and a recording by a fake recorder program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/headless_process.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using nlohmann::json;
using nlohmann::ordered_json;

class HeadlessEditorTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra_environment = {}) {
    std::vector<std::string> environment = {"HOME=" + (dir_ / "home").string(),
                                            "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                            "PATH=/usr/bin:/bin"};
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    program_.emplace(environment, dir_.path());
  }

  // The answer line of one request, its members in the order written;
  // event lines met on the way are kept.
  ordered_json call(const std::string& cmd, const json& args) {
    const int id = next_id_++;
    program_->send_line(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    for (;;) {
      auto line = program_->read_line(std::chrono::seconds(20));
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return nullptr;
      }
      ordered_json value = ordered_json::parse(*line);
      if (!value.contains("event")) return value;
      events_.push_back(std::move(value));
    }
  }

  ordered_json value_of(const std::string& cmd, const json& args = json::object()) {
    ordered_json answer = call(cmd, args);
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    return answer["value"];
  }

  ordered_json error_of(const std::string& cmd, const json& args = json::object()) {
    ordered_json answer = call(cmd, args);
    EXPECT_EQ(answer["ok"], false) << cmd << ": " << answer.dump();
    return answer["error"];
  }

  // The next event line of that name; other lines are skipped.
  ordered_json next_event(const std::string& name) {
    for (auto kept = events_.begin(); kept != events_.end(); ++kept) {
      if ((*kept)["event"] == name) {
        ordered_json found = std::move(*kept);
        events_.erase(kept);
        return found;
      }
    }
    for (;;) {
      auto line = program_->read_line(std::chrono::seconds(20));
      if (!line) {
        ADD_FAILURE() << "no " << name << " event";
        return nullptr;
      }
      ordered_json value = ordered_json::parse(*line);
      if (value.contains("event") && value["event"] == name) return value;
    }
  }

  TempDir dir_;
  std::optional<HeadlessChild> program_;
  std::vector<ordered_json> events_;
  int next_id_ = 1;
};

TEST_F(HeadlessEditorTest, LanguageFeaturesWithTheShippedPython) {
  start();
  // The headless host starts no server: the pages call start_lsp.
  EXPECT_EQ(error_of("get_hover", {{"code", "x"}, {"line", 1}, {"column", 0}}),
            "Jedi server not started");
  EXPECT_EQ(value_of("start_lsp"), nullptr);
  ordered_json items = value_of("get_completions", {{"code", "import json\njson.lo"}, {"line", 2}, {"column", 7}});
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item["label"]);
  EXPECT_THAT(labels, ElementsAre("load", "loads"));
  EXPECT_EQ(value_of("get_definition", {{"code", "def f(): pass\nf"}, {"line", 2}, {"column", 0}})
                .dump(),
            R"({"type":"goto","line":1,"column":4,"module_path":null})");
  EXPECT_EQ(value_of("check_syntax", {{"code", "a = 1\nb = 2\nprint((a, b)\n"}}).dump(),
            R"({"line":3,"message":"'(' was never closed"})");
  program_->close_stdin();
  EXPECT_EQ(program_->wait_for_exit(), 0);
}

TEST_F(HeadlessEditorTest, ARecordingReportsItsEndAndTheProgramsEndStopsOne) {
  const fs::path chrome = dir_.write("machine/opt/google/chrome/chrome", "");
  const fs::path recorder = dir_.write(
      "resources/resources/recorder/dovex-record",
      "#!/bin/sh\n"
      "case \"$3\" in *stay*) trap '' TERM; exec sleep 600;; esac\n"
      "printf 'page.goto(\"%s\")\\npage.click(\"#go\")\\n' \"$3\" > \"$1\"\n");
  fs::permissions(recorder, fs::perms::owner_all);
  start({"DOVEX_RESOURCE_DIR=" + (dir_ / "resources").string(),
         "DOVEX_BROWSER_ROOT=" + (dir_ / "machine").string()});
  const ordered_json script = value_of("create_script", {{"req", {{"name", "B"}, {"description", ""},
                                                          {"code", ""}, {"script_type", "browser"}}}});

  EXPECT_EQ(value_of("start_codegen", {{"url", "127.0.0.1:9/x"}, {"scriptId", script["id"]}}), nullptr);
  const ordered_json done = next_event("codegen-done");
  EXPECT_EQ(done["payload"].dump(),
            R"({"code":"page.goto(\"http://127.0.0.1:9/x\")\npage.click(\"#go\")\n","error":null,)"
            R"("channel":"chrome"})");
  EXPECT_EQ(error_of("start_codegen", {{"url", "file:///etc/passwd"}, {"scriptId", script["id"]}}),
            "Only http and https addresses can be recorded");

  // A recorder that ignores SIGTERM and runs when the program's input ends.
  EXPECT_EQ(value_of("start_codegen", {{"url", "example.com/stay"}, {"scriptId", script["id"]}}),
            nullptr);
  program_->close_stdin();
  EXPECT_EQ(next_event("codegen-done")["payload"]["error"], "NO_CODE_GENERATED");
  EXPECT_EQ(program_->wait_for_exit(), 0);
}

}  // namespace
}  // namespace dovex::testing
