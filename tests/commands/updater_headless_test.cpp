// The update commands as a page reaches them through dovex-headless: the
// proxy question and the diagnosis (both answered from a worker), and the
// updater's check and download, configured by the DOVEX_* variables to a
// loopback server, a throwaway CA and a temporary program folder.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/headless_process.hpp"
#include "support/loopback_servers.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class UpdaterHeadlessTest : public ::testing::Test {
 protected:
  void start(const std::string& endpoint, std::vector<std::string> extra = {}) {
    std::vector<std::string> environment = {
        "HOME=" + (home_ / "home").string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
        "DOVEX_UPDATER_ENDPOINT=" + endpoint,
        "DOVEX_UPDATER_CA_FILE=" + test_certificates().ca_file.string(),
        "DOVEX_UPDATE_INSTALL_DIR=" + (home_ / "app").string(),
        // The environment decides the proxy, so the desktop's is never asked.
        "https_proxy=http://127.0.0.1:9", "no_proxy=127.0.0.1"};
    environment.insert(environment.end(), extra.begin(), extra.end());
    program_.emplace(environment, home_.path());
  }

  // The answer to one call; the events that arrive meanwhile are kept.
  json call(const std::string& cmd, const json& args = json::object()) {
    const int id = send(cmd, args);
    while (auto line = program_->read_line(std::chrono::seconds(20))) {
      json value = json::parse(*line);
      if (value.contains("event")) {
        events_.push_back(std::move(value));
      } else if (value["id"] == id) {
        return value;
      }
    }
    ADD_FAILURE() << cmd << " was not answered";
    return nullptr;
  }

  // Sends a call without waiting for its answer.
  int send(const std::string& cmd, const json& args = json::object()) {
    const int id = next_id_++;
    program_->send_line(json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", args}}.dump());
    return id;
  }

  TempDir home_;
  std::optional<HeadlessChild> program_;
  std::vector<json> events_;
  int next_id_ = 1;
};

TEST_F(UpdaterHeadlessTest, ProxyAndDiagnosisAnswerThePage) {
  LoopbackHttpsServer server([](const std::string&) { return CannedResponse{.status = 404}; });
  start(server.url("/latest.json"));
  EXPECT_EQ(call("resolve_update_proxy", {{"url", "https://updates.example.test/latest.json"}}),
            (json{{"id", 1}, {"ok", true}, {"value", "http://127.0.0.1:9"}}));
  EXPECT_EQ(call("resolve_update_proxy", {{"url", server.url("/latest.json")}})["value"], nullptr);
  EXPECT_EQ(
      call("diagnose_update_connection")["value"],
      json::parse(
          R"({"proxy_used":false,"tls_ok":true,"http_status":404,"error_code":"HttpError"})"));
}

TEST_F(UpdaterHeadlessTest, ThePlaceholderEndpointIsNeverLookedUp) {
  start("https://updates.dovex.invalid/latest.json");
  EXPECT_EQ(call("diagnose_update_connection")["value"]["error_code"], "DnsResolutionFailed");
  const json checked = call("plugin:updater|check", {{"timeout", 30000}});
  EXPECT_EQ(checked["ok"], false);
  EXPECT_NE(checked["error"].get<std::string>().find("resolve"), std::string::npos);
}

TEST_F(UpdaterHeadlessTest, CheckThenDownloadAndInstallWithProgressToTheCaller) {
  TempDir keys;
  home_.write("app/dovex", "old program");
  home_.write("new/dovex", "new program");
  const fs::path package = home_ / "package.tar.gz";
  ASSERT_EQ(
      std::system(fmt::format("cd '{}' && minisign -G -W -p k.pub -s k.key >/dev/null && "
                              "tar -czf '{}' -C '{}' . && minisign -S -s k.key -m '{}' >/dev/null",
                              keys.path().string(), package.string(), (home_ / "new").string(),
                              package.string())
                      .c_str()),
      0);
  const std::string bytes = read_file(package);
  const std::string signature = read_file(package.string() + ".minisig");
  std::string package_url;
  LoopbackHttpsServer server([&](const std::string& path) {
    if (path == "/package.tar.gz") return CannedResponse{.status = 200, .body = bytes};
    json manifest{
        {"version", "9.0.0"},
        {"platforms", {{"linux-x86_64", {{"url", package_url}, {"signature", signature}}}}}};
    return CannedResponse{.status = 200, .body = manifest.dump()};
  });
  package_url = server.url("/package.tar.gz");
  start(server.url("/latest.json"), {"DOVEX_UPDATER_PUBLIC_KEY=" + read_file(keys / "k.pub")});

  const json checked =
      call("plugin:updater|check",
           {{"timeout", 30000}, {"headers", {{"User-Agent", "Dovex-Updater/1.0"}}}});
  ASSERT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_EQ(checked["value"]["version"], "9.0.0");
  EXPECT_EQ(checked["value"]["currentVersion"], DOVEX_VERSION);
  const json installed = call("plugin:updater|download_and_install",
                              {{"rid", checked["value"]["rid"]}, {"timeout", 300000}});
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  EXPECT_EQ(read_file(home_ / "app" / "dovex"), "new program");
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(
      events_.front(),
      (json{{"event", "updater-download"},
            {"window", "main"},
            {"payload", {{"event", "Started"}, {"data", {{"contentLength", bytes.size()}}}}}}));
  EXPECT_EQ(events_.back()["payload"], (json{{"event", "Finished"}}));
  std::size_t received = 0;
  for (const json& event : events_) {
    if (event["payload"]["event"] == "Progress")
      received += event["payload"]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, bytes.size());
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", 99}})["error"],
            "No such update was found");
}

// The end of input is the headless program's quit. Work waiting on a server
// that never answers (its own time-out an hour or the diagnosis's 30 s away)
// is cancelled: the program answers the call and ends long before.
TEST_F(UpdaterHeadlessTest, QuitCancelsWorkWaitingOnTheNetwork) {
  constexpr int kHour = 3600000;
  std::string package_url;
  LoopbackHttpsServer server([&](const std::string& path) {
    if (path != "/latest.json") return CannedResponse{.hang = true};
    json manifest{{"version", "9.0.0"},
                  {"platforms", {{"linux-x86_64", {{"url", package_url}, {"signature", "sig"}}}}}};
    return CannedResponse{.status = 200, .body = manifest.dump()};
  });
  package_url = server.url("/package.tar.gz");
  home_.write("app/dovex", "old program");
  const struct {
    std::string endpoint;
    std::string command;
    bool found_update_first;
  } cases[] = {
      {"/hang", "plugin:updater|check", false},
      {"/hang", "diagnose_update_connection", false},
      {"/latest.json", "plugin:updater|download_and_install", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    start(server.url(c.endpoint));
    json args = {{"timeout", kHour}};
    if (c.found_update_first) {
      const json checked = call("plugin:updater|check");
      ASSERT_EQ(checked["ok"], true) << checked.dump();
      args["rid"] = checked["value"]["rid"];
    }
    const std::size_t seen = server.requests().size();
    const int id = send(c.command, args);
    // The request waits at the server before the program is told to end.
    ASSERT_TRUE(eventually([&] { return server.requests().size() == seen + 1; }));
    program_->close_stdin();
    std::optional<json> answer;
    while (auto line = program_->read_line(std::chrono::seconds(15))) {
      json value = json::parse(*line);
      if (value.value("id", json()) == id) answer = std::move(value);
    }
    ASSERT_TRUE(answer) << "no answer before the program ended";
    if (c.command == "diagnose_update_connection") {
      EXPECT_EQ((*answer)["value"]["error_code"], "NetworkError");
    } else {
      EXPECT_EQ((*answer)["ok"], false);
    }
    EXPECT_EQ(program_->wait_for_exit(std::chrono::seconds(15)), std::optional<int>(0));
    program_.reset();
  }
}

}  // namespace
}  // namespace dovex::testing
