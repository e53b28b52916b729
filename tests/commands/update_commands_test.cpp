// The proxy question and the diagnosis wait on the desktop's settings and
// the network: they answer from the host's worker, never on the thread that
// delivers the page's calls (the desktop's main thread).

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "command_harness.hpp"
#include "commands/dispatcher.hpp"
#include "commands/shared_states.hpp"
#include "support/eventually.hpp"
#include "support/loopback_servers.hpp"
#include "support/scoped_state.hpp"
#include "util/background_threads.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;

TEST(UpdateCommands, AnswerFromAWorkerNotTheCallingThread) {
  // The environment decides, so the desktop's resolver is never asked.
  ScopedEnvVar proxy("https_proxy", "http://127.0.0.1:9");
  ScopedEnvVar endpoint("DOVEX_UPDATER_ENDPOINT", "https://updates.dovex.invalid/latest.json");
  const commands::Dispatcher dispatcher(commands::build_command_table());
  RecordingApp app;
  auto threads = std::make_shared<BackgroundThreads>();
  app.states().manage(threads);
  const struct {
    const char* command;
    json args;
    json answer;
  } cases[] = {
      {"resolve_update_proxy",
       {{"url", "https://updates.example.test/latest.json"}},
       "http://127.0.0.1:9"},
      {"diagnose_update_connection", json::object(),
       json::parse(
           R"({"proxy_used":true,"tls_ok":false,"http_status":null,"error_code":"DnsResolutionFailed"})")},
  };
  for (const auto& c : cases) {
    std::promise<std::thread::id> answered_on;
    std::promise<commands::Reply> answer;
    dispatcher.dispatch(c.command, commands::Payload(c.args), app, [&](commands::CallAnswer reply) {
      answered_on.set_value(std::this_thread::get_id());
      answer.set_value(commands::value_of(reply));
    });
    EXPECT_NE(answered_on.get_future().get(), std::this_thread::get_id()) << c.command;
    const commands::Reply reply = answer.get_future().get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(json::parse(reply->dump()), c.answer) << c.command;
    threads->join_all();
  }
}

// The program's end stops a diagnosis waiting on a server that never
// answers: ending does not wait out the probe's 30 s.
TEST(UpdateCommands, TheProgramsEndCancelsADiagnosisInProgress) {
  LoopbackHttpsServer server([](const std::string&) { return CannedResponse{.hang = true}; });
  ScopedEnvVar proxy("https_proxy", "http://127.0.0.1:9");
  ScopedEnvVar direct("no_proxy", "127.0.0.1");
  ScopedEnvVar endpoint("DOVEX_UPDATER_ENDPOINT", server.url("/latest.json"));
  ScopedEnvVar ca("DOVEX_UPDATER_CA_FILE", test_certificates().ca_file.string());
  const commands::Dispatcher dispatcher(commands::build_command_table());
  RecordingApp app;
  commands::register_run_states(app.states());
  std::promise<commands::Reply> answer;
  dispatcher.dispatch(
      "diagnose_update_connection", commands::Payload(json::object()), app,
      [&](commands::CallAnswer reply) { answer.set_value(commands::value_of(reply)); });
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  auto ended =
      std::async(std::launch::async, [&] { commands::shut_down_shared_states(app.states()); });
  EXPECT_TRUE(eventually(
      [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(15)));
  const commands::Reply reply = answer.get_future().get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["error_code"], "NetworkError");
}

}  // namespace
}  // namespace dovex::testing
