// The language server through the command table: real Jedi in the Python
// environment built beside the tests, and fake interpreters that hang, end at
// once or answer garbage.

#include "editor/jedi_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "editor/editor_fixture.hpp"
#include "editor/python_sources.hpp"
#include "execution/run_engine.hpp"
#include "platform/pipe_io.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

json at(const std::string& code, int line, int column) {
  return {{"code", code}, {"line", line}, {"column", column}};
}

std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::vector<std::string> labels_of(const ordered_json& items) {
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item["label"].get<std::string>());
  return labels;
}

class RealServerTest : public EditorTest {
 protected:
  // Started as the program's set-up starts it: the first request, which
  // loads Jedi, is given three times the allowance of a request, so that the
  // cases' requests wait only what the server allows each.
  void SetUp() override {
    EditorTest::SetUp();
    use_built_python();
    auto started = editor::start_jedi_server(app_, *app_.states().find<editor::JediState>());
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  // One case: its reply goes to its check. A call that fails, or a reply the
  // check cannot read, fails this case; the next one still runs.
  void check_case(const std::string& name, std::string_view command, const json& args,
                  const std::function<void(const ordered_json&)>& check) {
    SCOPED_TRACE(name);
    auto reply = call(command, args);
    if (!reply) {
      ADD_FAILURE() << name << ": " << reply.error();
      return;
    }
    try {
      check(*reply);
    } catch (const std::exception& error) {
      ADD_FAILURE() << name << ": " << error.what() << " in " << reply->dump();
    }
  }
};

TEST_F(RealServerTest, CompletionsAreTheServersItemsAtMostFifty) {
  struct Case {
    std::string name;
    json args;
    std::function<void(const ordered_json&)> check;
  };
  const std::vector<Case> cases = {
      {"a module's members", at("import json\njson.lo", 2, 7),
       [](const ordered_json& items) {
         EXPECT_THAT(labels_of(items), ElementsAre("load", "loads"));
         EXPECT_THAT(keys_of(items.at(0)), ElementsAre("label", "kind", "detail"));
         EXPECT_EQ(items.at(1).at("kind"), "function");
         EXPECT_EQ(items.at(1).at("detail"), "def loads");
       }},
      {"hundreds of candidates", at("import os\nos.", 2, 3),
       [](const ordered_json& items) { EXPECT_EQ(items.size(), 50u); }},
      {"Japanese names", at("名前 = 1\n名", 2, 1),
       [](const ordered_json& items) { EXPECT_THAT(labels_of(items), ElementsAre("名前")); }},
      {"line 0: the server's error reply", at("import os\nos.", 0, 0),
       [](const ordered_json& items) { EXPECT_EQ(items, ordered_json::array()); }},
      {"past the end of the line", at("x", 1, 5),
       [](const ordered_json& items) { EXPECT_EQ(items, ordered_json::array()); }},
      {"past the last line", at("x = 1", 9, 0),
       [](const ordered_json& items) { EXPECT_EQ(items, ordered_json::array()); }},
  };
  for (const auto& c : cases) check_case(c.name, "get_completions", c.args, c.check);
}

TEST_F(RealServerTest, HoverDefinitionAndSignatureAnswerTheRepliesAsWritten) {
  // Quotes, backslashes, a line feed inside a string and Japanese text: were
  // any of them changed on the way, the definition would not be on line 4.
  const std::string tricky =
      "a = \"日本語 \\\" \\\\ \\n\"\nb = '''x\ny'''\ndef target(): pass\ntarget";
  struct Case {
    std::string command;
    json args;
    std::function<void(const ordered_json&)> check;
  };
  const std::vector<Case> cases = {
      {"get_hover", at("import json\njson.loads('')", 2, 7),
       [](const ordered_json& reply) {
         EXPECT_THAT(keys_of(reply), ElementsAre("type", "name", "signature", "docstring"));
         EXPECT_EQ(reply.at("name"), "loads");
         EXPECT_THAT(reply.at("signature").get<std::string>(), StartsWith("loads(s"));
         EXPECT_THAT(reply.at("docstring").get<std::string>(), HasSubstr("Deserialize"));
       }},
      {"get_hover", at("x = 1\n\ny = 2\n", 2, 0),
       [](const ordered_json& reply) {
         EXPECT_EQ(reply,
                   ordered_json::parse(
                       R"({"type": "hover", "name": "", "signature": "", "docstring": ""})"));
       }},
      {"get_hover", at("x", 0, 0),
       [](const ordered_json& reply) {
         EXPECT_EQ(reply, ordered_json::parse(R"({"type": "error", "message": ""})"));
       }},
      {"get_definition", at(tricky, 5, 2),
       [](const ordered_json& reply) {
         EXPECT_EQ(reply.dump(), R"({"type":"goto","line":4,"column":4,"module_path":null})");
       }},
      {"get_definition", at("import json\njson.loads", 2, 7),
       [](const ordered_json& reply) {
         EXPECT_THAT(reply.at("module_path").get<std::string>(), EndsWith("/json/__init__.py"));
         EXPECT_TRUE(reply.at("line").is_number_integer());
       }},
      {"get_definition", at("from os import path as p\np", 2, 0),
       [](const ordered_json& reply) {
         EXPECT_THAT(reply.at("module_path").get<std::string>(), EndsWith("path.py"));
       }},
      {"get_definition", at("x = 1\n\n", 2, 0),
       [](const ordered_json& reply) {
         EXPECT_EQ(reply.dump(), R"({"type":"goto","line":null,"column":null,"module_path":null})");
       }},
      {"get_signature", at("def f(a, b=2, *c): pass\nf(1, 2, ", 2, 8),
       [](const ordered_json& reply) {
         EXPECT_EQ(reply.dump(),
                   R"({"type":"signature","name":"f","index":2,"params":[)"
                   R"({"name":"a","description":"param a"},{"name":"b","description":"param b=2"},)"
                   R"({"name":"c","description":"param *c"}]})");
       }},
      {"get_signature", at("x = 1", 1, 0),
       [](const ordered_json& reply) {
         EXPECT_EQ(reply.dump(), R"({"type":"signature","name":"","index":null,"params":[]})");
       }},
  };
  for (const auto& c : cases)
    check_case(c.command + " " + c.args.dump(), c.command, c.args, c.check);
}

// Calls issued together are served one after the other, each with its reply.
TEST_F(RealServerTest, CallsAtTheSameTimeEachGetTheirOwnReply) {
  std::vector<std::future<commands::Reply>> answers;
  const std::vector<std::string> names = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  for (const auto& name : names) {
    answers.push_back(std::async(std::launch::async, [this, name] {
      return call("get_hover", at("def " + name + "(): pass\n" + name, 2, 0));
    }));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto reply = answers[i].get();
    if (!reply) {
      ADD_FAILURE() << names[i] << ": " << reply.error();
      continue;
    }
    EXPECT_EQ(reply->contains("name") ? (*reply)["name"] : ordered_json(), names[i])
        << reply->dump();
  }
}

TEST_F(RealServerTest, TheProgramsEndLeavesNoServer) {
  EXPECT_EQ(own_children().size(), 1u);
  editor::end_jedi_server(*app_.states().find<editor::JediState>());
  EXPECT_TRUE(own_children().empty());
  EXPECT_EQ(error("get_hover", at("x", 1, 0)), "Jedi server not started");
}

// The server script itself, spoken to line by line.
TEST(JediServerScript, AnswersEveryLineWithOneReply) {
  const auto python =
      execution::interpreter_path(std::filesystem::read_symlink("/proc/self/exe").parent_path());
  auto child =
      platform::spawn_with_pipes({.program = python.string(),
                                  .args = {"-c", std::string(editor::jedi_server_source())},
                                  .input = platform::ChildStream::Pipe,
                                  .errors = platform::ChildStream::Null});
  ASSERT_TRUE(child.has_value()) << child.error();
  const std::vector<std::pair<std::string, std::string>> exchanges = {
      {R"({"code": "import json\njson.lo", "line": 2, "column": 7})",
       R"({"type": "complete", "items": [{"label": "load", "kind": "function", "detail": "def load"}, )"
       R"({"label": "loads", "kind": "function", "detail": "def loads"}]})"},
      {R"({"code": "x", "line": 1, "column": 0, "type": "rename"})",
       R"({"type": "error", "message": "unknown type"})"},
      {R"({"code": "x", "line": 1})", R"({"type": "error", "message": ""})"},
      {"not json", R"({"type": "error", "message": ""})"},
      {"", R"({"type": "error", "message": ""})"},
      {R"({"code": "名前 = 1\n名", "line": 2, "column": 1, "type": "complete"})",
       R"({"type": "complete", "items": [{"label": "\u540d\u524d", "kind": "statement", )"
       R"("detail": "\u540d\u524d = 1"}]})"},
  };
  std::string input;
  for (const auto& [request, reply] : exchanges) input += request + "\n";
  auto output = platform::feed_and_read_all(
      std::move(child->stdin_write), std::move(child->stdout_read), input,
      std::chrono::steady_clock::now() + std::chrono::seconds(60));
  platform::reap(child->pid);  // it ends at the end of its input
  ASSERT_TRUE(output.has_value()) << output.error().text;
  std::string expected;
  for (const auto& [request, reply] : exchanges) expected += reply + "\n";
  EXPECT_EQ(*output, expected);
}

// Jedi keeps the modules it parsed as pickles in a cache folder that every
// Jedi process of the user shares. One cut short (read while another process
// wrote it, or left by a crash) is parsed again instead of failing the request.
TEST(JediServerScript, APickleCutShortInTheSharedCacheIsParsedAgain) {
  const auto python =
      execution::interpreter_path(std::filesystem::read_symlink("/proc/self/exe").parent_path());
  const TempDir cache;
  const auto ask = [&](const std::string& request) -> std::string {
    auto child =
        platform::spawn_with_pipes({.program = python.string(),
                                    .args = {"-c", std::string(editor::jedi_server_source())},
                                    .set_env = {{"XDG_CACHE_HOME", cache.path().string()}},
                                    .input = platform::ChildStream::Pipe,
                                    .errors = platform::ChildStream::Null});
    if (!child) return "spawn failed: " + child.error();
    auto output = platform::feed_and_read_all(
        std::move(child->stdin_write), std::move(child->stdout_read), request + "\n",
        std::chrono::steady_clock::now() + std::chrono::seconds(60));
    platform::reap(child->pid);
    return output ? *output : output.error().text;
  };
  // The definition of os.path is in another module of the standard library,
  // which Jedi parses and keeps (posixpath or ntpath: Jedi's order of the two
  // varies from run to run).
  const std::string request =
      R"({"code": "from os import path as p\np", "line": 2, "column": 0, "type": "goto"})";
  const auto found =
      AllOf(StartsWith(R"({"type": "goto", "line": 1, "column": 0, "module_path": ")"),
            EndsWith("path.py\"}\n"));
  ASSERT_THAT(ask(request), found);

  std::size_t cut = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.path())) {
    if (entry.path().extension() != ".pkl") continue;
    std::filesystem::resize_file(entry.path(), entry.file_size() / 2);
    ++cut;
  }
  ASSERT_GT(cut, 0u) << "nothing was kept in " << cache.path();
  EXPECT_THAT(ask(request), found);
}

class ServerCommandsTest : public EditorTest {};

TEST_F(ServerCommandsTest, NothingIsAnsweredBeforeAServerStarts) {
  use_built_python();
  for (const char* command : {"get_completions", "get_hover", "get_definition", "get_signature"}) {
    EXPECT_EQ(error(command, at("x", 1, 0)), "Jedi server not started") << command;
  }
  EXPECT_TRUE(own_children().empty());
}

TEST_F(ServerCommandsTest, TwoStartsStartOneServer) {
  use_built_python();
  EXPECT_EQ(ok("start_lsp", json::object()), nullptr);
  EXPECT_EQ(ok("start_lsp", json::object()), nullptr);
  editor::start_jedi_thread(app_);  // the set-up's start finds it running too
  auto children = own_children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_THAT(children[0].name, StartsWith("python"));
}

TEST_F(ServerCommandsTest, TheSetUpsStartWarmsTheServerUp) {
  use_built_python();
  editor::start_jedi_thread(app_);
  EXPECT_THAT(labels_of(ok("get_completions", at("import json\njson.lo", 2, 7))),
              ElementsAre("load", "loads"));
}

// The desktop program starts the server only after its window's first draw;
// an editor opened before then is answered all the same, whether its request
// comes before the start or while the start holds the server.
TEST_F(ServerCommandsTest, ARequestBeforeTheExpectedStartIsAnswered) {
  use_built_python();
  editor::expect_jedi_start(app_);
  EXPECT_THAT(labels_of(ok("get_completions", at("import json\njson.lo", 2, 7))),
              ElementsAre("load", "loads"));
  editor::start_jedi_thread(app_);  // finds the request's server running
  EXPECT_EQ(own_children().size(), 1u);
}

TEST_F(ServerCommandsTest, ARequestDuringTheExpectedStartWaitsForIt) {
  use_built_python();
  editor::expect_jedi_start(app_);
  auto start = std::async(std::launch::async, [this] { editor::start_jedi_thread(app_); });
  EXPECT_THAT(labels_of(ok("get_completions", at("import json\njson.lo", 2, 7))),
              ElementsAre("load", "loads"));
  start.get();
  EXPECT_EQ(own_children().size(), 1u);
}

TEST_F(ServerCommandsTest, AMissingInterpreterLeavesNoServerAndALaterStartTriesAgain) {
  app_.resource_dir_ = dir_ / "empty";
  std::filesystem::create_directories(app_.resource_dir_);
  editor::start_jedi_thread(app_);  // fails without a trace
  EXPECT_EQ(error("get_hover", at("x", 1, 0)), "Jedi server not started");
  EXPECT_EQ(error("start_lsp", json::object()),
            "Failed to start Jedi server: No such file or directory (os error 2)");
  use_built_python();
  EXPECT_EQ(ok("start_lsp", json::object()), nullptr);
  EXPECT_EQ(ok("get_hover", at("def f(): pass\nf", 2, 0))["name"], "f");
}

TEST_F(ServerCommandsTest, AResourceFolderThatCannotBeToldIsAnsweredWithItsText) {
  app_.resource_dir_.clear();
  EXPECT_EQ(error("start_lsp", json::object()), "no resource folder");
}

// Fake interpreters: each start is counted in a file beside them.
class FakeServerTest : public EditorTest {
 protected:
  void use_fake_server(const std::string& body) {
    use_fake_python("echo started >> '" + starts_file().string() + "'\n" + body);
  }
  std::filesystem::path starts_file() const { return dir_ / "starts"; }
  int starts() const {
    std::ifstream in(starts_file());
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  ScopedEnvVar timeout_{"DOVEX_LSP_TIMEOUT_MS", "300"};
};

// A server that runs past its time-out is ended, as it may still answer to
// the wrong request, and the next request starts another, whose first request
// has the longer allowance of a server's first request.
TEST_F(FakeServerTest, AServerThatDoesNotAnswerInTimeIsReplacedByTheNextRequest) {
  ScopedEnvVar timeout{"DOVEX_LSP_TIMEOUT_MS", "1000"};
  const std::string reply =
      R"(echo '{"type": "hover", "name": "n", "signature": "", "docstring": ""}')";
  // Every server after the first answers its first request after one and a
  // half seconds (past one request's allowance of one, well within a first
  // request's three, even on a busy machine) and the later ones at once.
  const std::string later_servers =
      "read line; sleep 1.5; " + reply + "\nwhile read line; do " + reply + "; done\n";
  const std::string first_server =
      "if [ \"$(wc -l < '" + starts_file().string() + "')\" -eq 1 ]; then\n";
  struct Case {
    std::string name;
    std::string first;  // what the first server does
    std::function<std::string()> start_and_time_out;
  };
  const std::vector<Case> cases = {
      {"a request runs past its time-out", "read line; " + reply + "; exec sleep 600",
       [this] {
         EXPECT_EQ(ok("start_lsp", json::object()), nullptr);
         EXPECT_EQ(ok("get_hover", at("x", 1, 0))["name"], "n");
         return error("get_hover", at("x", 1, 0));
       }},
      {"the set-up's warm-up runs past its time-out", "exec sleep 600",
       [this] {
         auto started = editor::start_jedi_server(app_, *app_.states().find<editor::JediState>());
         return started ? std::string() : started.error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(starts_file());
    use_fake_server(first_server + c.first + "\nfi\n" + later_servers);
    EXPECT_EQ(c.start_and_time_out(), "Jedi server did not answer in time");
    EXPECT_TRUE(no_child_left());
    EXPECT_EQ(starts(), 1);

    EXPECT_EQ(ok("get_signature", at("x", 1, 0))["name"], "n");
    EXPECT_EQ(ok("get_hover", at("x", 1, 0))["name"], "n");
    EXPECT_EQ(starts(), 2);
    editor::end_jedi_server(*app_.states().find<editor::JediState>());
  }
}

// A command that arrives while another waits for the server waits no longer
// than the time-out either.
TEST_F(FakeServerTest, NoCommandWaitsForTheLockBeyondTheTimeOut) {
  use_fake_server("exec sleep 600");
  ASSERT_EQ(ok("start_lsp", json::object()), nullptr);
  auto first = std::async(std::launch::async, [this] { return call("get_hover", at("x", 1, 0)); });
  auto second = std::async(std::launch::async, [this] { return call("get_hover", at("y", 1, 0)); });
  const std::set<std::string> bounded = {"Jedi server did not answer in time",
                                         "Jedi server not started"};
  for (auto* answer : {&first, &second}) {
    auto reply = answer->get();
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(bounded.contains(reply.error())) << reply.error();
  }
  EXPECT_TRUE(no_child_left());
}

TEST_F(FakeServerTest, AnEndedServerIsReplacedOnceAndTheRequestSentAgain) {
  // Answers one request, then ends.
  use_fake_server(
      R"(read line; echo '{"type": "hover", "name": "n", "signature": "", "docstring": ""}')");
  ASSERT_EQ(ok("start_lsp", json::object()), nullptr);
  EXPECT_EQ(ok("get_hover", at("x", 1, 0))["name"], "n");
  EXPECT_EQ(ok("get_hover", at("x", 1, 0))["name"], "n");  // on a new server
  EXPECT_EQ(starts(), 2);
  EXPECT_EQ(own_children().size(), 1u) << "the ended server is reaped";
}

TEST_F(FakeServerTest, AReplacementThatFailsBeforeItsFirstReplyLeavesNoServer) {
  struct Case {
    std::string name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"ends at once", "exit 0"},
      {"reads its request and ends", "read line; exit 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(starts_file());
    use_fake_server(c.body);
    ASSERT_EQ(ok("start_lsp", json::object()), nullptr);
    EXPECT_FALSE(error("get_hover", at("x", 1, 0)).empty());
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(error("get_hover", at("x", 1, 0)), "Jedi server not started");
    EXPECT_TRUE(no_child_left());
    EXPECT_EQ(starts(), 2);
  }
}

TEST_F(FakeServerTest, AStartFindsAnEndedServerAndReplacesIt) {
  use_fake_server("exit 0");
  ASSERT_EQ(ok("start_lsp", json::object()), nullptr);
  ASSERT_TRUE(eventually([] {
    auto children = own_children();
    return children.size() == 1u && is_zombie(children[0].pid);
  }));
  use_fake_server("exec sleep 600");
  ASSERT_EQ(ok("start_lsp", json::object()), nullptr);
  EXPECT_TRUE(eventually([this] { return starts() == 2; }));
  EXPECT_TRUE(eventually([] {
    auto children = own_children();
    return children.size() == 1u && children[0].name == "sleep";
  })) << "the ended server is reaped, the new one runs";
}

TEST_F(FakeServerTest, GarbageIsTheReadersErrorAndTheServerIsKept) {
  use_fake_server("while read line; do echo 'not json'; done");
  ASSERT_EQ(ok("start_lsp", json::object()), nullptr);
  EXPECT_THAT(error("get_hover", at("x", 1, 0)), StartsWith("Invalid JSON: "));
  EXPECT_THAT(error("get_completions", at("x", 1, 0)), StartsWith("Invalid JSON: "));
  EXPECT_EQ(starts(), 1);
}

TEST_F(FakeServerTest, BytesThatAreNotUtf8AreAReadError) {
  use_fake_server(R"(while read line; do printf '"\377"\n'; done)");
  ASSERT_EQ(ok("start_lsp", json::object()), nullptr);
  EXPECT_EQ(error("get_definition", at("x", 1, 0)),
            "Jedi read error: stream did not contain valid UTF-8");
}

// The request line the server receives: compact, in this order, one line.
TEST_F(FakeServerTest, TheRequestIsOneCompactLine) {
  const auto seen = dir_ / "seen";
  use_fake_server("while read -r line; do printf '%s\\n' \"$line\" >> '" + seen.string() +
                  "'; echo '{\"items\": 5}'; done");
  ASSERT_EQ(ok("start_lsp", json::object()), nullptr);
  EXPECT_EQ(ok("get_completions", at("a\n\"b\" \\ 日本", 2, 3)), ordered_json::array());
  std::ifstream in(seen);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, R"({"code":"a\n\"b\" \\ 日本","column":3,"line":2,"type":"complete"})");
}

}  // namespace
}  // namespace dovex::testing
