// How a run ends when its end is asked for, or cannot be written, at an
// awkward moment, in dovex-headless as the pages drive it: a cancel written
// together with the start of a run or of a batch, a start written the moment
// the end event of the last run is read, and a data disk that is still full
// when the next program starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "execution/run_engine_fixture.hpp"
#include "support/eventually.hpp"
#include "support/headless_process.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class HeadlessRunEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
    fs::create_directories(home_ / "tmp");
  }

  fs::path data_home() const { return home_ / "data"; }
  fs::path temporary() const { return home_ / "tmp"; }

  void start() {
    program_.reset();
    program_.emplace(std::vector<std::string>{"HOME=" + (home_ / "home").string(),
                                              "XDG_DATA_HOME=" + data_home().string(),
                                              "TMPDIR=" + temporary().string()},
                     home_.path());
  }

  // Ends the program as the end of its input does, once it has answered everything.
  void end_program() {
    program_->close_stdin();
    while (program_->read_line(30s)) {
    }
    EXPECT_EQ(program_->wait_for_exit(30s), 0);
    program_.reset();
  }

  std::string request(const std::string& cmd, const json& args) {
    return json{{"id", next_id_++}, {"window", "main"}, {"cmd", cmd}, {"args", args}}.dump();
  }

  // The value of a call that must succeed; events met on the way are dropped.
  json value_of(const std::string& cmd, const json& args) {
    const json answer = program_->call(cmd, args);
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump().substr(0, 300);
    return answer["value"];
  }

  std::string add_script(const std::string& code) {
    return value_of("create_script",
                    {{"req", {{"name", "Script"}, {"description", ""}, {"code", code}}}})["id"];
  }

  std::string add_batch(const std::vector<std::string>& script_ids, const std::string& mode) {
    return value_of("create_batch", {{"req",
                                      {{"name", "Nightly"},
                                       {"mode", mode},
                                       {"group_name", nullptr},
                                       {"script_ids", script_ids}}}})["id"];
  }

  json last_log(const std::string& script_id) {
    const json logs = value_of("get_execution_logs", {{"scriptId", script_id}});
    return logs.empty() ? json() : logs[0];
  }

  std::vector<fs::path> run_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temporary())) found.push_back(entry.path());
    return found;
  }

  TempDir home_;
  std::optional<HeadlessChild> program_;
  // Past the ids that HeadlessChild::call gives its own requests.
  int next_id_ = 1000000;
};

// What became of two requests written at once and of the run they concern.
struct StartAndCancel {
  std::optional<json> start_answer;
  std::optional<json> cancel_answer;
  std::optional<json> done;  // the "execution-done" payload
  std::vector<std::string> printed;
};

// The start of a run and the cancel of its script in one write: however the
// program orders the two, the cancel answers and the run it was meant for is
// ended as a cancel ends it, never left to print on to its end.
TEST_F(HeadlessRunEndTest, ACancelWrittenWithTheStartEndsThatRun) {
  start();
  const std::string id = add_script(
      "import time\n"
      "for i in range(30):\n"
      "    print(i, flush=True)\n"
      "    time.sleep(0.1)\n"
      "print('to the end', flush=True)\n");
  constexpr int kTries = 20;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE(attempt);
    const int start_id = next_id_;
    std::string lines = request("execute_script", {{"scriptId", id}, {"inputs", json::object()}});
    lines += "\n" + request("cancel_execution", {{"scriptId", id}});
    program_->send_line(lines);
    StartAndCancel seen;
    while (!seen.start_answer || !seen.cancel_answer || !seen.done) {
      auto line = program_->read_line();
      ASSERT_TRUE(line) << "the start, the cancel or the run's end did not come";
      json message = json::parse(*line);
      if (message.value("event", "") == "execution-done") {
        seen.done = message["payload"];
      } else if (message.value("event", "") == "execution-stdout") {
        seen.printed.push_back(message["payload"]["data"]);
      } else if (message.contains("id")) {
        (message["id"] == start_id ? seen.start_answer : seen.cancel_answer) = message;
      }
    }
    ASSERT_EQ((*seen.start_answer)["ok"], true) << seen.start_answer->dump();
    EXPECT_EQ(*seen.cancel_answer, json({{"id", start_id + 1}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ((*seen.done)["status"], "error") << "the run went on after its cancel";
    EXPECT_EQ(std::count(seen.printed.begin(), seen.printed.end(), "to the end\n"), 0);
    const json log = last_log(id);
    EXPECT_EQ(log["id"], (*seen.start_answer)["value"]);
    EXPECT_EQ(log["status"], "error");
    ASSERT_TRUE(
        eventually([&] { return value_of("get_running_scripts", json::object()).empty(); }));
  }

  // A cancel with no run of the script, nor one being started, answers as
  // before and is not kept for a later run.
  const std::string quick = add_script("print('ran')\n");
  EXPECT_EQ(value_of("cancel_execution", {{"scriptId", quick}}), nullptr);
  value_of("execute_script", {{"scriptId", quick}, {"inputs", json::object()}});
  EXPECT_TRUE(eventually([&] { return last_log(quick)["status"] != "running"; }, 20s));
  EXPECT_EQ(last_log(quick)["status"], "success");
  EXPECT_EQ(last_log(quick)["stdout"], "ran\n");
}

// A batch's start and a cancel in one write: the cancel of the batch (what
// the pages send for a batch's tab), or of the run of the script it starts
// with, applies to the batch being started. The batch ends in an error, the
// script it was starting never runs to its end, and no script after it starts.
TEST_F(HeadlessRunEndTest, ACancelWrittenWithABatchStartEndsThatBatch) {
  start();
  const std::string slow =
      "import time\n"
      "print('begun', flush=True)\n"
      "time.sleep(1)\n"
      "print('to the end', flush=True)\n";
  const std::string first = add_script(slow);
  const std::string second = add_script(slow);
  struct Case {
    std::string mode;
    bool cancel_the_batch;  // else the first script's run
  };
  const std::vector<Case> cases = {{"sequential", true}, {"sequential", false}, {"parallel", true}};
  constexpr int kTries = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode +
                 (c.cancel_the_batch ? ", the batch cancelled" : ", its script cancelled"));
    const std::string batch = add_batch({first, second}, c.mode);
    for (int attempt = 0; attempt < kTries; ++attempt) {
      SCOPED_TRACE(attempt);
      const int start_id = next_id_;
      std::string lines = request("execute_batch", {{"batchId", batch}});
      lines +=
          "\n" + request("cancel_execution", {{"scriptId", c.cancel_the_batch ? batch : first}});
      program_->send_line(lines);
      std::optional<json> start_answer;
      std::optional<json> cancel_answer;
      std::vector<json> progress;
      std::vector<json> done;
      std::vector<std::string> printed;
      while (!start_answer || !cancel_answer || progress.empty() ||
             progress.back()["status"] == "running") {
        auto line = program_->read_line();
        ASSERT_TRUE(line) << "the start, the cancel or the batch's end did not come";
        json message = json::parse(*line);
        const std::string event = message.value("event", "");
        if (event == "batch-progress" && message["payload"]["batchId"] == batch) {
          progress.push_back(message["payload"]);
        } else if (event == "execution-done") {
          done.push_back(message["payload"]);
        } else if (event == "execution-stdout" || event == "batch-stdout") {
          printed.push_back(message["payload"]["data"]);
        } else if (message.contains("id")) {
          (message["id"] == start_id ? start_answer : cancel_answer) = message;
        }
      }
      EXPECT_EQ(*start_answer, json({{"id", start_id}, {"ok", true}, {"value", batch}}));
      EXPECT_EQ(*cancel_answer, json({{"id", start_id + 1}, {"ok", true}, {"value", nullptr}}));
      EXPECT_EQ(progress.back()["status"], "error") << "the batch went on after its cancel";
      for (const json& end : done) EXPECT_EQ(end["status"], "error") << end.dump();
      EXPECT_EQ(std::count(printed.begin(), printed.end(), "to the end\n"), 0);
      if (c.mode == "sequential") {
        for (const json& step : progress) EXPECT_NE(step["scriptId"], second) << step.dump();
      }
      ASSERT_TRUE(
          eventually([&] { return value_of("get_running_scripts", json::object()).empty(); }));
    }
    if (c.mode == "sequential") {
      EXPECT_EQ(value_of("get_execution_logs", {{"scriptId", second}}), json::array())
          << "a sequential batch went on to its second script";
    }
  }
  for (const std::string& id : {first, second}) {
    for (const json& log : value_of("get_execution_logs", {{"scriptId", id}})) {
      EXPECT_EQ(log["status"], "error") << log.dump();
    }
  }
}

// A start written the moment the end of the last run of the same script, or
// of the same batch, is read is accepted, however often: the run has left the
// table of running jobs (the batch that of running batches) before its end is
// told. A parallel batch's end is also what the pages take from the end
// events of its runs.
TEST_F(HeadlessRunEndTest, AStartWrittenOnTheEndEventIsAccepted) {
  start();
  const std::string code = "print('ran', flush=True)\n";
  const std::string quick = add_script(code);
  struct Case {
    std::string name;
    std::string command;
    json args;
    std::function<bool(const json& message)> ends;  // the end of one start
    int tries;
  };
  const auto is_event = [](const json& message, const std::string& name) {
    return message.value("event", "") == name;
  };
  // Each batch of scripts of its own, so that no event of another case counts.
  const auto batch_case = [&](const std::string& mode) {
    const std::string batch = add_batch({add_script(code), add_script(code)}, mode);
    return Case{mode + " batch",
                "execute_batch",
                {{"batchId", batch}},
                [=](const json& message) {
                  return is_event(message, "batch-progress") &&
                         message["payload"]["batchId"] == batch &&
                         message["payload"]["status"] != "running";
                },
                15};
  };
  const auto parallel_runs_case = [&] {
    const std::vector<std::string> scripts = {add_script(code), add_script(code)};
    const std::string batch = add_batch(scripts, "parallel");
    auto waiting = std::make_shared<std::set<std::string>>();
    return Case{"parallel batch, by its runs' ends",
                "execute_batch",
                {{"batchId", batch}},
                [=](const json& message) {
                  if (!is_event(message, "execution-done")) return false;
                  if (waiting->empty()) waiting->insert(scripts.begin(), scripts.end());
                  return waiting->erase(message["payload"]["scriptId"]) == 1 && waiting->empty();
                },
                15};
  };
  const std::vector<Case> cases = {
      {"script",
       "execute_script",
       {{"scriptId", quick}, {"inputs", json::object()}},
       [&](const json& message) {
         return is_event(message, "execution-done") && message["payload"]["scriptId"] == quick;
       },
       40},
      batch_case("sequential"),
      batch_case("parallel"),
      parallel_runs_case(),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> sent;
    std::map<int, json> answers;
    int ended = 0;
    int refused = 0;
    const auto send = [&] {
      sent.push_back(next_id_);
      program_->send_line(request(c.command, c.args));
    };
    send();
    while (ended + refused < c.tries || answers.size() < sent.size()) {
      auto line = program_->read_line();
      ASSERT_TRUE(line) << "a start or an end did not come";
      const json message = json::parse(*line);
      bool next = false;
      if (message.contains("id") && !message.contains("event")) {
        answers[message["id"].get<int>()] = message;
        if (message["ok"] != true) {
          ++refused;
          next = true;
        }
      } else if (c.ends(message)) {
        ++ended;
        EXPECT_EQ(message["payload"]["status"], "success") << message.dump();
        next = true;
      }
      // Written at once, before any other line is read.
      if (next && static_cast<int>(sent.size()) < c.tries) send();
    }
    EXPECT_EQ(refused, 0);
    for (int id : sent) EXPECT_EQ(answers[id]["ok"], true) << answers[id].dump();
    ASSERT_TRUE(
        eventually([&] { return value_of("get_running_scripts", json::object()).empty(); }));
  }
}

// The data disk fills during a run and is still full when the program ends
// and when the next one starts: that program writes the run's saved end as
// soon as there is room again, as a program does for its own runs, not only
// at the start after it.
TEST_F(HeadlessRunEndTest, AnEndSavedAcrossARestartIsWrittenOnceThereIsRoom) {
  ScopedTmpfs disk(data_home(), 8 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  const fs::path filler = data_home() / "filler";
  const std::string output(1000000, 'o');
  start();
  const std::string id = add_script(
      "import sys\n"
      "print('o' * 1000000, flush=True)\n"
      "with open(" +
      json(filler.string()).dump() +
      ", 'wb', buffering=0) as f:\n"
      "    for size in (65536, 4096, 1):\n"
      "        try:\n"
      "            while True: f.write(b'f' * size)\n"
      "        except OSError:\n"
      "            pass\n");
  value_of("execute_script", {{"scriptId", id}, {"inputs", json::object()}});
  ASSERT_TRUE(
      eventually([&] { return value_of("get_running_scripts", json::object()).empty(); }, 30s));
  ASSERT_EQ(last_log(id)["status"], "running");
  end_program();
  ASSERT_EQ(run_folders().size(), 1u) << "the run's end was not kept in its folder";

  // Room for the program to start, not for the run's output.
  constexpr std::uintmax_t kRoomToStart = 64 * 4096;
  fs::resize_file(filler, fs::file_size(filler) - kRoomToStart);
  start();
  ASSERT_NE(last_log(id)["status"], "success") << "the disk had room for the output after all";

  fs::remove(filler);
  EXPECT_TRUE(eventually([&] { return last_log(id)["status"] == "success"; }, 20s))
      << "the saved end was not written once there was room";
  const json log = last_log(id);
  EXPECT_TRUE(log["stdout"] == output + "\n") << "the output was lost";
  EXPECT_EQ(value_of("get_script", {{"id", id}})["last_status"], "success");
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); }))
      << "the run's folder stayed once its end was written";
}

}  // namespace
}  // namespace dovex::testing
