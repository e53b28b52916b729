// The editor's commands end to end through dovex-headless: real Jedi in a
// real Python child, and a recording by a fake recorder program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/pipe_io.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/headless_process.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::ElementsAre;

// Whether the output file of a recording whose folder is in `temp` holds the text.
bool recording_holds(const fs::path& temp, const std::string& text) {
  std::error_code error;
  for (fs::directory_iterator entry(temp, error), end; !error && entry != end;
       entry.increment(error)) {
    std::ifstream file(entry->path() / "recording.py");
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

// A program the test needs running beside it (a display, a web server):
// killed and reaped with the test.
class Companion {
 public:
  Companion(std::string program, std::vector<std::string> args) {
    auto child = platform::spawn_with_pipes({.program = std::move(program),
                                             .args = std::move(args),
                                             .errors = platform::ChildStream::Null});
    if (!child) return;
    pid_ = child->pid;
    output_.emplace(std::move(child->stdout_read));
  }
  ~Companion() {
    if (pid_ <= 0) return;
    platform::kill_process_tree(pid_);
    platform::reap(pid_);
  }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  // The first group of the pattern in the next lines it writes; empty when
  // none came within 20 s.
  std::string find_in_output(const std::regex& pattern) {
    if (!output_) return "";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto line = output_->read_line(deadline);
      if (!line || line->empty()) return "";
      std::smatch match;
      if (std::regex_search(*line, match, pattern)) return match[1];
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<platform::LineReader> output_;
};

// What a command writes on its standard output, without the last line feed.
std::string output_of(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, count);
  }
  ::pclose(pipe);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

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
  ordered_json items =
      value_of("get_completions", {{"code", "import json\njson.lo"}, {"line", 2}, {"column", 7}});
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item["label"]);
  EXPECT_THAT(labels, ElementsAre("load", "loads"));
  EXPECT_EQ(
      value_of("get_definition", {{"code", "def f(): pass\nf"}, {"line", 2}, {"column", 0}}).dump(),
      R"({"type":"goto","line":1,"column":4,"module_path":null})");
  EXPECT_EQ(value_of("check_syntax", {{"code", "a = 1\nb = 2\nprint((a, b)\n"}}).dump(),
            R"({"line":3,"message":"'(' was never closed"})");
  program_->close_stdin();
  EXPECT_EQ(program_->wait_for_exit(), 0);
}

TEST_F(HeadlessEditorTest, ARecordingReportsItsEndAndTheProgramsEndStopsOne) {
  const fs::path chrome = dir_.write("machine/opt/google/chrome/chrome", "");
  const fs::path recorder =
      dir_.write("resources/resources/recorder/dovex-record",
                 "#!/bin/sh\n"
                 "case \"$3\" in *stay*) trap '' TERM; exec sleep 600;; esac\n"
                 "printf 'page.goto(\"%s\")\\npage.click(\"#go\")\\n' \"$3\" > \"$1\"\n");
  fs::permissions(recorder, fs::perms::owner_all);
  start({"DOVEX_RESOURCE_DIR=" + (dir_ / "resources").string(),
         "DOVEX_BROWSER_ROOT=" + (dir_ / "machine").string()});
  const ordered_json script = value_of(
      "create_script",
      {{"req", {{"name", "B"}, {"description", ""}, {"code", ""}, {"script_type", "browser"}}}});

  EXPECT_EQ(value_of("start_codegen", {{"url", "127.0.0.1:9/x"}, {"scriptId", script["id"]}}),
            nullptr);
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

// One real recording: the shipped recorder and browser helper, the machine's
// own browser of the "chrome" channel (Debian's Chromium here), on a display
// of its own; a click on a page served on 127.0.0.1, then the page closed.
TEST_F(HeadlessEditorTest, ARealRecordingOfAClick) {
  const fs::path built = fs::read_symlink("/proc/self/exe").parent_path();
  for (const fs::path& needed :
       {built / "resources/browser_helper/node_modules/playwright-core/cli.js",
        fs::path("/usr/bin/chromium"), fs::path("/usr/bin/Xvfb"), fs::path("/usr/bin/xdotool")}) {
    if (!fs::exists(needed)) GTEST_SKIP() << needed << " is not installed";
  }
  Companion display("/usr/bin/Xvfb",
                    {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  const std::string number = display.find_in_output(std::regex("^([0-9]+)"));
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  dir_.write("site/index.html",
             "<!doctype html><title>page</title><button id=go onclick=\"document.title='clicked'\" "
             "style=\"position:fixed;inset:0\">Go</button>\n");
  Companion site("/usr/bin/python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                      "--directory", (dir_ / "site").string()});
  const std::string port = site.find_in_output(std::regex("port ([0-9]+)"));
  ASSERT_FALSE(port.empty()) << "the page's server did not start";
  const std::string display_name = ":" + number;
  // The recording's own folder is made here, where its output can be read.
  const fs::path temp = dir_ / "tmp";
  fs::create_directories(temp);
  start({"DISPLAY=" + display_name, "DOVEX_RESOURCE_DIR=" + built.string(),
         "TMPDIR=" + temp.string()});
  const ordered_json script = value_of(
      "create_script",
      {{"req", {{"name", "B"}, {"description", ""}, {"code", ""}, {"script_type", "browser"}}}});

  ASSERT_EQ(
      value_of("start_codegen", {{"url", "127.0.0.1:" + port + "/"}, {"scriptId", script["id"]}}),
      nullptr);
  const std::string xdotool = "DISPLAY=" + display_name + " xdotool ";
  // Said when a window does not come: what the display shows, and what the
  // program has sent meanwhile (a recording that failed ends with its error).
  const auto shown = [&] {
    value_of("headless:commands");  // every event sent before it has been read
    std::string sent;
    for (const auto& event : events_) sent += "\n  " + event.dump();
    return "windows shown: [" +
           output_of(xdotool + "search --onlyvisible --name . getwindowname %@ 2>/dev/null") +
           "]; events:" + sent;
  };
  std::string window;
  ASSERT_TRUE(eventually(
      [&] {
        window = output_of(xdotool + "search --onlyvisible --name '^page - Chromium$' | head -1");
        return !window.empty();
      },
      std::chrono::seconds(60)))
      << "the browser did not open the page; " << shown();
  ASSERT_TRUE(eventually(
      [&] {
        return !output_of(xdotool + "search --onlyvisible --name '^Playwright Inspector'").empty();
      },
      std::chrono::seconds(20)))
      << shown();
  // The page listens for the recorder only once it has asked the recorder
  // for its mode, which it does about once a second: a click before that
  // reaches the page unrecorded. The recorder rewrites its output file as
  // it records, so the click is made again until the file holds it.
  const std::string recorded_click = "page.get_by_role(\"button\", name=\"Go\").click()";
  // Raised first: with no window manager on the display, the inspector,
  // mapped after the page, lies over it where the two meet. A click that
  // still comes too early for the page is made again.
  const auto click = [&] {
    std::system(
        (xdotool + "windowraise " + window + " mousemove --window " + window + " 200 300 click 1")
            .c_str());
  };
  const auto page_clicked = [&] {
    return !output_of(xdotool + "search --onlyvisible --name '^clicked - Chromium$'").empty();
  };
  bool clicked = false;
  for (int attempt = 0; attempt < 4 && !clicked; ++attempt) {
    click();
    clicked = eventually(page_clicked, std::chrono::seconds(5));
  }
  ASSERT_TRUE(clicked) << "the click did not reach the page; " << shown();
  bool recorded = eventually([&] { return recording_holds(temp, recorded_click); });
  for (int again = 0; again < 5 && !recorded; ++again) {
    click();
    recorded = eventually([&] { return recording_holds(temp, recorded_click); });
  }
  ASSERT_TRUE(recorded) << "the recorder did not record the click";
  std::system((xdotool + "key --window " + window + " ctrl+w").c_str());

  const ordered_json done = next_event("codegen-done")["payload"];
  EXPECT_EQ(done["error"], nullptr) << done.dump();
  EXPECT_THAT(done["code"].get<std::string>(),
              ::testing::HasSubstr("page.get_by_role(\"button\", name=\"Go\").click()"));
  EXPECT_EQ(done["channel"], "chrome");
  program_->close_stdin();
  EXPECT_EQ(program_->wait_for_exit(), 0);
}

}  // namespace
}  // namespace dovex::testing
