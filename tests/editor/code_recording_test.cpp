// Code recording through the command table with a fake recorder program in
// place of the shipped one, and a browser laid out under DOVEX_BROWSER_ROOT.

#include "editor/code_recording.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor_fixture.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kRecorded =
    "from playwright.sync_api import Playwright, sync_playwright\n\n"
    "def run(playwright: Playwright) -> None:\n"
    "    page = context.new_page()\n"
    "    page.goto(\"http://127.0.0.1/\")\n"
    "    page.get_by_role(\"button\", name=\"Go\").click()\n";

constexpr const char* kOnlyOpened =
    "def run(playwright: Playwright) -> None:\n"
    "    page = context.new_page()\n"
    "    page.goto(\"http://127.0.0.1/\")\n"
    "    context.close()\n";

std::vector<std::string> lines_of_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CodeRecordingTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    chrome_ = dir_.write("machine/opt/google/chrome/chrome", "");
    script_id_ =
        ok("create_script",
           {{"req",
             {{"name", "B"}, {"description", ""}, {"code", ""}, {"script_type", "browser"}}}})["id"]
            .get<std::string>();
  }

  // The fake recorder: its arguments, one per line, go to `args_`, then the body runs.
  void use_fake_recorder(const std::string& body) {
    use_fake_program(
        "resources/recorder/dovex-record",
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_.string() + "'\n" + body);
  }

  // null once started, else the error's text.
  json start(const std::string& url) {
    auto answer = call("start_codegen", {{"url", url}, {"scriptId", script_id_}});
    if (!answer) return answer.error();
    return json::parse(answer->dump());
  }

  bool recording() {
    auto state = app_.states().find<editor::CodegenState>();
    std::lock_guard lock(state->mutex);
    return state->pid.has_value();
  }

  std::vector<ordered_json> done_events() const {
    std::vector<ordered_json> found;
    for (const auto& event : app_.events()) {
      if (event.name == "codegen-done") found.push_back(event.payload);
    }
    return found;
  }

  // The one "codegen-done" event, once the recorder's id has been cleared.
  ordered_json wait_for_done() {
    EXPECT_TRUE(eventually([this] { return !done_events().empty(); }, std::chrono::seconds(20)));
    auto events = done_events();
    if (events.empty()) return nullptr;
    EXPECT_FALSE(recording());
    return events.front();
  }

  std::filesystem::path args_ = dir_ / "recorder-args";
  std::filesystem::path chrome_;
  std::string script_id_;
  ScopedEnvVar browser_root_{"DOVEX_BROWSER_ROOT", (dir_ / "machine").string()};
};

TEST_F(CodeRecordingTest, TheRecordedCodeArrivesInOneEvent) {
  use_fake_recorder(std::string("cat > \"$1\" <<'EOF'\n") + kRecorded + "EOF");
  EXPECT_EQ(start("127.0.0.1:8000/a b;touch x"), nullptr);
  ordered_json done = wait_for_done();
  EXPECT_EQ(done, (ordered_json{{"code", kRecorded}, {"error", nullptr}, {"channel", "chrome"}}));
  const auto args = lines_of_file(args_);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_THAT(args[0], ::testing::EndsWith("/recording.py"));
  EXPECT_EQ(args[1], chrome_.string());
  EXPECT_EQ(args[2], "http://127.0.0.1:8000/a b;touch x");  // one argument, no shell
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(args[0]).parent_path()))
      << "the recording's folder is removed";
  EXPECT_TRUE(no_child_left());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(done_events().size(), 1u);
}

TEST_F(CodeRecordingTest, WhatEachEndOfTheRecorderAnswers) {
  struct Case {
    std::string name;
    std::string body;
    json error;  // the event's error; its code is empty
  };
  const std::vector<Case> cases = {
      {"only the opening goto", std::string("cat > \"$1\" <<'EOF'\n") + kOnlyOpened + "EOF",
       "NO_CODE_GENERATED"},
      {"nothing written", "exit 0", "NO_CODE_GENERATED"},
      {"a failure's last line", "echo 'first' >&2; printf 'Error: no display\\n  \\n' >&2; exit 1",
       "Error: no display"},
      {"a failure without a word", "exit 3", "The recorder ended with exit code 3"},
      {"killed", "kill -KILL $$", "The recorder ended with exit code 137"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_fake_recorder(c.body);
    const std::size_t before = done_events().size();
    ASSERT_EQ(start("https://example.com"), nullptr);
    ASSERT_TRUE(eventually([&] { return done_events().size() > before; }));
    const ordered_json done = done_events().back();
    EXPECT_EQ(done, (ordered_json{{"code", ""}, {"error", c.error}, {"channel", "chrome"}}));
    EXPECT_TRUE(no_child_left());
  }
}

TEST_F(CodeRecordingTest, OneRecordingAtATime) {
  use_fake_recorder("exec sleep 600");
  EXPECT_EQ(start("example.com"), nullptr);
  EXPECT_THAT(start("example.com"), HasSubstr("CODEGEN_ALREADY_RUNNING"));
  EXPECT_EQ(ok("cancel_codegen", json::object()), nullptr);
  ordered_json done = wait_for_done();
  EXPECT_EQ(done["error"], "NO_CODE_GENERATED");
  EXPECT_TRUE(no_child_left());
  // After the end a new recording starts.
  use_fake_recorder("exit 0");
  EXPECT_EQ(start("example.com"), nullptr);
  EXPECT_TRUE(eventually([this] { return done_events().size() == 2u; }));
}

// A recorder that does not end on SIGTERM gets it once per cancel (the id
// stays), and its whole tree is killed after the grace.
TEST_F(CodeRecordingTest, CancelTwiceThenTheTreeIsKilled) {
  const auto terms = dir_ / "terms";
  // A child of its own that ignores SIGTERM, under a name no other test uses.
  std::filesystem::create_directories(fake_);
  std::filesystem::copy_file("/bin/sleep", fake_ / "rec-child-test");
  // The recorder says it is ready once its trap is set: a SIGTERM before that
  // would end it without a line.
  const auto ready = dir_ / "trap-set";
  use_fake_recorder("trap 'echo term >> \"" + terms.string() +
                    "\"' TERM\n"
                    "(trap '' TERM; exec '" +
                    (fake_ / "rec-child-test").string() +
                    "' 600) &\n"
                    ": > '" +
                    ready.string() +
                    "'\n"
                    "while :; do sleep 0.05; done");
  const auto child_running = [] {
    for (const auto& process : platform::list_processes()) {
      if (process.name == "rec-child-test") return true;
    }
    return false;
  };
  ASSERT_EQ(start("example.com"), nullptr);
  // The child must have become the program that ignores SIGTERM: until then it
  // is a copy of the recorder's shell that may still run the recorder's trap.
  ASSERT_TRUE(eventually([&] {
    return own_children().size() == 1u && std::filesystem::exists(args_) &&
           std::filesystem::exists(ready) && child_running();
  }));
  EXPECT_EQ(ok("cancel_codegen", json::object()), nullptr);
  ASSERT_TRUE(eventually([&] { return lines_of_file(terms).size() == 1u; }));
  EXPECT_EQ(ok("cancel_codegen", json::object()), nullptr);
  ASSERT_TRUE(eventually([&] { return lines_of_file(terms).size() == 2u; }));
  EXPECT_TRUE(recording());
  ordered_json done = wait_for_done();
  EXPECT_EQ(done["error"], "NO_CODE_GENERATED");
  EXPECT_TRUE(no_child_left());
  // Reaped: a cancel now signals nothing.
  EXPECT_EQ(ok("cancel_codegen", json::object()), nullptr);
  EXPECT_THAT(lines_of_file(terms), ElementsAre("term", "term"));
  EXPECT_TRUE(eventually([&] { return !child_running(); }))
      << "the recorder's own children end with it";
}

TEST_F(CodeRecordingTest, CancelWithNothingRecordingDoesNothing) {
  EXPECT_EQ(ok("cancel_codegen", json::object()), nullptr);
  EXPECT_TRUE(done_events().empty());
}

TEST_F(CodeRecordingTest, RefusedStartsLeaveNothingRunning) {
  use_fake_recorder("exit 0");
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a file address", [] {}, "file:///etc/passwd",
       "Only http and https addresses can be recorded"},
      {"script code", [] {}, "javascript:alert(1)",
       "Only http and https addresses can be recorded"},
      {"blanks only", [] {}, "   ", "Only http and https addresses can be recorded"},
      {"no such script", [this] { script_id_ = "nope"; }, "example.com", "Script not found"},
      {"no browser", [this] { std::filesystem::remove(chrome_); }, "example.com",
       "NO_BROWSER_FOUND"},
      {"no recorder",
       [this] {
         dir_.write("machine/opt/google/chrome/chrome", "");
         std::filesystem::remove(fake_ / "resources/recorder/dovex-record");
       },
       "example.com", "Failed to start the recorder: No such file or directory (os error 2)"},
  };
  const std::string script_id = script_id_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_id_ = script_id;
    c.prepare();
    EXPECT_EQ(start(c.url), c.error);
    EXPECT_FALSE(recording());
  }
  EXPECT_TRUE(own_children().empty());
  EXPECT_TRUE(done_events().empty());
}

// The browser is the one of the script's channel, or whichever is installed.
TEST_F(CodeRecordingTest, TheChannelsBrowserRecords) {
  const auto edge = dir_.write("machine/usr/bin/microsoft-edge-stable", "");
  use_fake_recorder("exit 0");
  ok("set_browser_channel", {{"id", script_id_}, {"channel", "msedge"}});
  ASSERT_EQ(start("example.com"), nullptr);
  EXPECT_EQ(wait_for_done()["channel"], "msedge");
  EXPECT_EQ(lines_of_file(args_).at(1), edge.string());

  std::filesystem::remove(edge);
  ASSERT_EQ(start("example.com"), nullptr);
  ASSERT_TRUE(eventually([this] { return done_events().size() == 2u; }));
  EXPECT_EQ(done_events().back()["channel"], "chrome");
  EXPECT_EQ(lines_of_file(args_).at(1), chrome_.string());
}

// A host that ends while a recording runs ends the recorder, and its watcher
// still reports.
TEST_F(CodeRecordingTest, TheProgramsEndEndsTheRecording) {
  use_fake_recorder("trap '' TERM; exec sleep 600");
  ASSERT_EQ(start("example.com"), nullptr);
  editor::end_recording(*app_.states().find<editor::CodegenState>());
  EXPECT_EQ(wait_for_done()["error"], "NO_CODE_GENERATED");
  EXPECT_TRUE(no_child_left());
}

}  // namespace
}  // namespace dovex::testing
