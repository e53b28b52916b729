// The update commands as a page reaches them through dovex-headless: the
// proxy question and the diagnosis (both answered from a worker), and the
// updater's check and download, configured by the DOVEX_* variables to a
// loopback server, a throwaway CA and a temporary program folder.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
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
#include "updater/staging_folder.hpp"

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

void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A package of a folder's contents with its signature file's text.
struct SignedPackage {
  std::string bytes;
  std::string signature;
};

class UpdaterHeadlessTest : public ::testing::Test {
 protected:
  // Without `installed` the program replaces the folder "app" when it updates;
  // with it, that copy of the program runs and replaces its own folder.
  void start(const std::string& endpoint, std::vector<std::string> extra = {},
             const std::optional<fs::path>& installed = std::nullopt) {
    std::vector<std::string> environment = {
        "HOME=" + (home_ / "home").string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
        "DOVEX_UPDATER_ENDPOINT=" + endpoint,
        "DOVEX_UPDATER_CA_FILE=" + test_certificates().ca_file.string(),
        // The environment decides the proxy, so the desktop's is never asked.
        "https_proxy=http://127.0.0.1:9", "no_proxy=127.0.0.1"};
    if (!installed) environment.push_back("DOVEX_UPDATE_INSTALL_DIR=" + (home_ / "app").string());
    if (fs::exists(keys_ / "k.pub")) {
      environment.push_back("DOVEX_UPDATER_PUBLIC_KEY=" + read_file(keys_ / "k.pub"));
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    program_.emplace(environment, home_.path(), std::vector<std::string>{},
                     installed.value_or(headless_program()));
  }

  // The folder's contents as a package of `version`, signed with a key the
  // program started next trusts.
  SignedPackage package_of(const fs::path& folder, const std::string& version) {
    if (!fs::exists(keys_ / "k.pub")) {
      run(fmt::format("cd '{}' && minisign -G -W -p k.pub -s k.key >/dev/null",
                      keys_.path().string()));
    }
    const fs::path package = keys_ / "package.tar.gz";
    run(
        fmt::format("tar -czf '{0}' -C '{1}' . && minisign -S -s '{2}' -m '{0}' -t "
                    "'dovex version:{3}' >/dev/null",
                    package.string(), folder.string(), (keys_ / "k.key").string(), version));
    return {read_file(package), read_file(package.string() + ".minisig")};
  }

  // A server offering `version` as the package.
  std::unique_ptr<LoopbackHttpsServer> offer(const std::string& version, SignedPackage package) {
    auto url = std::make_shared<std::string>();
    auto server = std::make_unique<LoopbackHttpsServer>(
        [=, package = std::move(package)](const std::string& path) {
          if (path == "/package.tar.gz")
            return CannedResponse{.status = 200, .body = package.bytes};
          json manifest{
              {"version", version},
              {"platforms", {{"linux-x86_64", {{"url", *url}, {"signature", package.signature}}}}}};
          return CannedResponse{.status = 200, .body = manifest.dump()};
        });
    *url = server->url("/package.tar.gz");
    return server;
  }

  // Checks, then installs what the check found.
  void check_and_install(const std::string& version) {
    const json checked = call("plugin:updater|check", {{"timeout", 30000}});
    ASSERT_EQ(checked["ok"], true) << checked.dump();
    ASSERT_EQ(checked["value"]["version"], version);
    const json installed = call("plugin:updater|download_and_install",
                                {{"rid", checked["value"]["rid"]}, {"timeout", 300000}});
    ASSERT_EQ(installed["ok"], true) << installed.dump();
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

  TempDir keys_;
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

// An install killed midway left its folder beside the program folder, with
// the mark it writes first: the next start removes it, and nothing else
// there, not a folder of the user's that bears such a name.
TEST_F(UpdaterHeadlessTest, TheNextStartRemovesWhatAKilledInstallLeft) {
  home_.write("app/dovex", "program");
  home_.write(".app.update-Ab12Cd/" + std::string(shell::kStagingMark), "");
  home_.write(".app.update-Ab12Cd/package.tar.gz", std::string(64 * 1024, 'p'));
  home_.write(".app.update-Ab12Cd/program/dovex", "half unpacked");
  home_.write(".app.update-abc123/notes.txt", "the user's");
  home_.write(".notes.update-Ab12Cd/kept", "not an update of this program");
  start("https://updates.dovex.invalid/latest.json");
  EXPECT_TRUE(eventually([&] { return !fs::exists(home_ / ".app.update-Ab12Cd"); }));
  // The sweep has ended, whatever order it took the folders in.
  EXPECT_TRUE(eventually([&] { return call("headless:working")["value"] == 0; }));
  EXPECT_EQ(read_file(home_ / "app" / "dovex"), "program");
  EXPECT_EQ(read_file(home_ / ".app.update-abc123" / "notes.txt"), "the user's");
  EXPECT_EQ(read_file(home_ / ".notes.update-Ab12Cd" / "kept"), "not an update of this program");
}

TEST_F(UpdaterHeadlessTest, CheckThenDownloadAndInstallWithProgressToTheCaller) {
  home_.write("app/dovex", "old program");
  home_.write("new/dovex", "new program");
  const SignedPackage package = package_of(home_ / "new", "9.0.0");
  const std::string& bytes = package.bytes;
  auto server = offer("9.0.0", package);
  start(server->url("/latest.json"));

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

// The program updating its own folder: a copy of dovex-headless in "app",
// with the shipped Python beside it, installs a package whose program is a
// stand-in that tells its version. The running program goes on running
// scripts, and a relaunch starts the program the folder now holds.
TEST_F(UpdaterHeadlessTest, AfterAnInstallRunsGoOnAndARelaunchStartsTheNewVersion) {
  const fs::path built_resources = headless_program().parent_path() / "resources";
  const fs::path program = home_ / "app" / "dovex-headless";
  fs::create_directories(home_ / "app");
  fs::copy_file(headless_program(), program);
  fs::create_directory_symlink(built_resources, home_ / "app" / "resources");
  const fs::path stand_in = home_.write("new/dovex-headless", "#!/bin/sh\necho 'Dovex 9.0.0'\n");
  fs::permissions(stand_in, fs::perms::owner_all);
  fs::create_directory_symlink(built_resources, home_ / "new" / "resources");
  auto server = offer("9.0.0", package_of(home_ / "new", "9.0.0"));
  start(server->url("/latest.json"), {}, program);

  check_and_install("9.0.0");
  // The folder holds the new version.
  EXPECT_EQ(read_file(program), "#!/bin/sh\necho 'Dovex 9.0.0'\n");

  const json created =
      call("create_script",
           {{"req", {{"name", "After"}, {"description", ""}, {"code", "print('still here')"}}}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  const std::string id = created["value"]["id"];
  const json started = call("execute_script", {{"scriptId", id}, {"inputs", json::object()}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  const auto ended = [&] {
    for (const json& event : events_) {
      if (event["event"] == "execution-done") return true;
    }
    return false;
  };
  while (!ended()) {
    auto line = program_->read_line(std::chrono::seconds(20));
    ASSERT_TRUE(line) << "the run did not end";
    json value = json::parse(*line);
    if (value.contains("event")) events_.push_back(std::move(value));
  }
  const json logs = call("get_execution_logs", {{"scriptId", id}})["value"];
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["status"], "success") << logs[0].dump();
  EXPECT_EQ(logs[0]["stdout"], "still here\n");

  // The autostart entry and a relaunch name the program the folder holds.
  const fs::path installed = home_.canonical() / "app" / "dovex-headless";
  EXPECT_EQ(call("set_autostart_enabled", {{"enabled", true}})["ok"], true);
  const std::string entry = read_file(home_ / "home/.config/autostart/dovex.desktop");
  EXPECT_NE(entry.find(fmt::format("Exec=\"{}\" --tray\n", installed.string())), std::string::npos)
      << entry;
  EXPECT_EQ(call("plugin:process|restart")["ok"], true);
  const json desktop = call("headless:desktop")["value"];
  EXPECT_EQ(desktop["restarts"], 1);
  ASSERT_TRUE(desktop["relaunch_program"].is_string()) << desktop.dump();
  const std::string relaunched = desktop["relaunch_program"];
  EXPECT_EQ(fs::path(relaunched), installed);
  FILE* output = ::popen(("'" + relaunched + "'").c_str(), "r");
  ASSERT_NE(output, nullptr);
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, output) != nullptr;
  ::pclose(output);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(line), "Dovex 9.0.0\n");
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
