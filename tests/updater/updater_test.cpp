// The updater against a loopback HTTPS server: manifests, downloads with
// progress, minisign signatures made by Debian's minisign at test time, and
// installs into a temporary program folder that every refusal leaves as it was.

#include "updater/updater.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/minisign.hpp"
#include "support/eventually.hpp"
#include "support/loopback_servers.hpp"
#include "support/scoped_tmpfs.hpp"
#include "support/temp_dir.hpp"
#include "updater/staging_folder.hpp"

namespace dovex::shell {
namespace {

namespace fs = std::filesystem;
using testing::CannedResponse;
using testing::LoopbackConnectProxy;
using testing::LoopbackHttpsServer;
using testing::TempDir;

// A failed ASSERT returns from this helper only, so the caller goes on with the failure recorded.
// When that happens in SetUp, GoogleTest skips the test's body.
void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that cannot be opened reads as "", so a missing file shows as a difference in a
// comparison, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file and folder under the root, with the files' bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Names are relative, so trees at different roots compare equal when their contents do, as the
    // installed program and work_/new must.
    const std::string name = fs::relative(entry.path(), root).string();
    entries[name] = entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
  }
  return entries;
}

// nlohmann turns a list of pairs that start with a string into an object, so each nested level
// here has to keep that shape.
std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature) {
  nlohmann::ordered_json body{
      {"version", version},
      {"notes", "Fixes"},
      {"pub_date", "2026-12-01T00:00:00Z"},
      {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  return body.dump();
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Each test gets two fresh key pairs, made without a password (-W) as nobody could type one. The
  // installed program is the "old" tree and the package holds the "new" one; key b exists to sign
  // with a key the updater does not trust.
  void SetUp() override {
    run(
        fmt::format("cd '{}' && minisign -G -W -p a.pub -s a.key >/dev/null && "
                    "minisign -G -W -p b.pub -s b.key >/dev/null",
                    keys_.path().string()));
    program_ = work_ / "app";
    work_.write("app/dovex", "old program");
    work_.write("app/resources/helper.py", "old helper");
    work_.write("new/dovex", "new program");
    work_.write("new/resources/helper.py", "new helper");
    package_path_ = work_ / "package.tar.gz";
    // Packed from inside the folder, so the members are ./dovex and ./resources with no folder
    // above them, the layout the program folder must have after an install.
    run(fmt::format("tar -czf '{}' -C '{}' .", package_path_.string(), (work_ / "new").string()));
    package_ = read_file(package_path_);
  }

  // The package's signature file made with key "a" or "b", in the default
  // (pre-hashed, "ED") form or the legacy one ("Ed"), with this trusted comment.
  std::string sign(const std::string& key = "a", bool legacy = false,
                   const std::string& comment = kComment) {
    // minisign writes its signature beside the package under this name, and a later call
    // overwrites it. The text is returned, so signatures made earlier stay usable.
    const fs::path signature = work_ / "package.tar.gz.minisig";
    // The shell's printf turns the \t of a comment into a real tab. A comment must therefore hold
    // no single quote or percent sign.
    run(fmt::format("minisign -S {} -s '{}' -m '{}' -t \"$(printf '{}')\" >/dev/null",
                    legacy ? "-l" : "", (keys_ / (key + ".key")).string(), package_path_.string(),
                    comment));
    return read_file(signature);
  }

  // As minisign writes its own, with the package's version added.
  static constexpr const char* kComment =
      "timestamp:1764547200\\tfile:package.tar.gz\\tversion:0.2.0";

  // The updater trusts key a alone, and the program folder lies in work_, so whatever an install
  // puts beside it appears there.
  config::UpdaterSettings settings(const LoopbackHttpsServer& server) const {
    return {.endpoint = server.url("/latest.json"),
            .public_key = read_file(keys_ / "a.pub"),
            .ca_file = testing::test_certificates().ca_file.string(),
            .install_dir = program_};
  }

  // A server offering `version` with the given package bytes and signature.
  std::unique_ptr<LoopbackHttpsServer> serve(const std::string& version, std::string package,
                                             std::string signature, bool send_length = true) {
    // The handler outlives this function, so it captures by value and shares the package and
    // signature through a pointer.
    auto state = std::make_shared<std::pair<std::string, std::string>>(std::move(package),
                                                                       std::move(signature));
    // The manifest has to name the server's own port, known only once the server exists. The
    // address is filled in below, before a caller can send the first request.
    auto url = std::make_shared<std::string>();
    auto server = std::make_unique<LoopbackHttpsServer>([=](const std::string& path) {
      if (path == "/latest.json") {
        return CannedResponse{.status = 200, .body = manifest(version, *url, state->second)};
      }
      if (path == "/package.tar.gz") {
        return CannedResponse{.status = 200, .body = state->first, .send_length = send_length};
      }
      return CannedResponse{.status = 404};
    });
    *url = server->url("/package.tar.gz");
    return server;
  }

  // The running version is 0.1.0 in these checks, so a server offering 0.2.0 has an update and one
  // offering 0.1.0 has none.
  Result<std::optional<UpdateDescriptor>> check(const LoopbackHttpsServer& server,
                                                UpdateCheckOptions options = {}) {
    return check_for_update(settings(server), "0.1.0", options);
  }

  // Kept apart from work_, so that the tests can count the entries beside the program folder
  // without the keys.
  TempDir keys_;
  TempDir work_;
  fs::path program_;
  fs::path package_path_;
  std::string package_;
};

// Records what a download reports. The callbacks hold a pointer to this object, so it must live
// until the install returns. Chunks are summed, not listed, because their number depends on how
// the bytes arrive.
struct Events {
  std::vector<std::string> names;
  std::optional<std::uint64_t> content_length;
  std::size_t received = 0;

  DownloadProgress receiver() {
    return {.started =
                [this](std::optional<std::uint64_t> length) {
                  names.push_back("Started");
                  content_length = length;
                },
            .progress = [this](std::size_t chunk) { received += chunk; },
            .finished = [this] { names.push_back("Finished"); }};
  }
};

TEST(ReadUpdateManifest, OffersOnlyANewerVersionOverHttps) {
  const std::string https = "https://example.test/p.tar.gz";
  const struct {
    std::string body;
    std::string expected;  // the offered version, "none", or the failure text
  } cases[] = {
      {manifest("0.2.0", https, "sig"), "0.2.0"},
      {manifest("v0.1.1", https, "sig"), "v0.1.1"},
      {manifest("0.1.0", https, "sig"), "none"},
      {manifest("0.1.0-beta.1", https, "sig"), "none"},
      {manifest("0.0.9", https, "sig"), "none"},
      {manifest("0.2.0", "http://example.test/p.tar.gz", "sig"),
       "The update package is not offered over HTTPS"},
      {manifest("0.2.0", https, ""), "The update manifest gives no signature"},
      {manifest("0.2", https, "sig"),
       "The offered version is not valid: Invalid version \"0.2\": expected major.minor.patch"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{}}})",
       "The update manifest offers nothing for linux-x86_64"},
      {"[1]", "The update manifest is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto update = read_update_manifest(c.body, "0.1.0");
    const std::string got = !update ? update.error() : (*update ? (*update)->version : "none");
    EXPECT_EQ(got, c.expected) << c.body;
  }
}

TEST_F(UpdaterTest, TheCheckKeepsTheWayItReachedTheUpdate) {
  auto server = serve("0.2.0", package_, sign());
  LoopbackConnectProxy proxy;
  // The proxy and the headers are given to the check alone. The install below gets only the
  // descriptor and the settings, so reached_with must carry them over.
  const UpdateCheckOptions options{.timeout = std::chrono::seconds(10),
                                   .headers = {{"User-Agent", "Dovex-Updater/1.0"}},
                                   .proxy = proxy.address()};
  auto update = check(*server, options);
  ASSERT_TRUE(update && *update) << (update ? "none" : update.error());
  EXPECT_EQ((*update)->version, "0.2.0");
  EXPECT_EQ((*update)->reached_with.proxy, proxy.address());
  EXPECT_EQ((*update)->reached_with.headers, options.headers);
  EXPECT_EQ(proxy.tunnels(), 1);
  EXPECT_NE(server->requests()[0].find("User-Agent: Dovex-Updater/1.0\r\n"), std::string::npos);

  // The download goes the same way: through the proxy, with the same agent.
  Events events;
  ASSERT_TRUE(download_and_install(**update, settings(*server), std::chrono::seconds(10),
                                   events.receiver()));
  // One tunnel for the check and one for the download; a direct download would leave the count at
  // 1.
  EXPECT_EQ(proxy.tunnels(), 2);
  EXPECT_NE(server->requests()[1].find("User-Agent: Dovex-Updater/1.0\r\n"), std::string::npos);
}

TEST_F(UpdaterTest, TheSameVersionOrAFailingServerOffersNothing) {
  auto same = serve("0.1.0", package_, sign());
  // Nothing newer is a success holding no descriptor, unlike the 404 below, which is an error with
  // a text.
  auto none = check(*same);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  LoopbackHttpsServer missing([](const std::string&) { return CannedResponse{.status = 404}; });
  auto failed = check(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The update server answered 404");
}

TEST_F(UpdaterTest, InstallsBothSignatureFormsWithProgress) {
  for (bool legacy : {false, true}) {
    for (bool send_length : {true, false}) {
      SCOPED_TRACE(fmt::format("legacy {} length {}", legacy, send_length));
      // The round before has installed the new program, so the old one is set up again. The file
      // old-only is not in the package: it must vanish, which shows that the folder is replaced
      // and not merged.
      fs::remove_all(program_);
      work_.write("app/dovex", "old program");
      work_.write("app/old-only", "gone after the update");
      auto server = serve("0.2.0", package_, sign("a", legacy), send_length);
      auto update = check(*server);
      ASSERT_TRUE(update && *update);
      Events events;
      auto installed = download_and_install(**update, settings(*server), std::chrono::seconds(10),
                                            events.receiver());
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(snapshot(program_), snapshot(work_ / "new"));
      EXPECT_EQ(events.names, (std::vector<std::string>{"Started", "Finished"}));
      // Without a Content-Length the start is still reported, with no total, and the bytes
      // received must add up to the package all the same.
      EXPECT_EQ(events.content_length,
                send_length ? std::optional<std::uint64_t>(package_.size()) : std::nullopt);
      EXPECT_EQ(events.received, package_.size());
      // Nothing is left beside the program folder.
      EXPECT_EQ(std::distance(fs::directory_iterator(work_.path()), fs::directory_iterator()), 4);
    }
  }
}

TEST_F(UpdaterTest, EveryRefusalLeavesTheProgramFolderAsItWas) {
  std::string tampered = package_;
  // One flipped bit in the middle, with the size unchanged, so only the signature can tell.
  tampered[tampered.size() / 2] ^= 0x01;
  std::string signature = sign();
  std::string changed_comment = signature;
  // Both texts have 13 characters. minisign signs the trusted comment as well, so the edit breaks
  // that second signature while the package's own still matches.
  changed_comment.replace(changed_comment.find("version:0.2.0"), 13, "version:9.9.9");
  // The manifest offers 0.2.0 in every case. A valid signature is not enough: the signed comment
  // must name that same version, or an old signed package could pass as the new one. The version
  // is found at the start of the comment, after a tab and after a space.
  const struct {
    std::string name;
    std::string package;
    std::string signature;
    std::string error;
  } cases[] = {
      {"a changed package byte", tampered, signature,
       "The update was refused: The update package does not match its signature"},
      {"a changed trusted comment", package_, changed_comment,
       "The update was refused: The update's trusted comment does not match its signature"},
      {"another key", package_, sign("b"),
       "The update was refused: The update is signed with another key"},
      // Validly signed, but not the version offered.
      {"an older package", package_, sign("a", false, "version:0.1.5"),
       "The update was refused: the package is version 0.1.5, not the offered 0.2.0"},
      {"a pre-release of the version", package_, sign("a", true, "dovex version:0.2.0-rc.1"),
       "The update was refused: the package is version 0.2.0-rc.1, not the offered 0.2.0"},
      {"no version in the comment", package_, sign("a", false, "timestamp:1\\tfile:p.tar.gz"),
       "The update was refused: its signed comment names no version"},
      {"a version that is no version", package_, sign("a", false, "version:latest"),
       "The update was refused: the package is version latest, not the offered 0.2.0"},
  };
  // Taken once for all cases: as no refusal may change the folder, damage done by one case would
  // show in the following ones too.
  const auto before = snapshot(program_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = serve("0.2.0", c.package, c.signature);
    auto update = check(*server);
    ASSERT_TRUE(update && *update);
    Events events;
    auto installed = download_and_install(**update, settings(*server), std::chrono::seconds(10),
                                          events.receiver());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(snapshot(program_), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path()), fs::directory_iterator()), 4);
  }
}

TEST_F(UpdaterTest, APackageOverHttpOrAnUnwritableFolderFailsBeforeTheDownload) {
  auto server = serve("0.2.0", package_, sign());
  auto update = check(*server);
  ASSERT_TRUE(update && *update);
  const auto before = snapshot(program_);

  UpdateDescriptor plain = **update;
  // Replaces the 5 characters of "https", leaving the rest of the address as it was.
  plain.url = server->url("/package.tar.gz").replace(0, 5, "http");
  auto refused = download_and_install(plain, settings(*server), std::chrono::seconds(10), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update package is not offered over HTTPS");

  auto elsewhere = settings(*server);
  // The install does not create a missing program folder; it fails and tells the user which path
  // was wrong.
  elsewhere.install_dir = work_ / "missing";
  refused = download_and_install(**update, elsewhere, std::chrono::seconds(10), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("The update cannot be installed: {} is not a folder. "
                                         "Download the new version by hand.",
                                         elsewhere.install_dir.string()));
  // Root may write regardless of a folder's mode, so this case would not fail for it.
  if (::geteuid() != 0) {
    // The parent loses its write permission, not the program folder, because replacing the folder
    // takes changes beside it.
    fs::permissions(work_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    refused = download_and_install(**update, settings(*server), std::chrono::seconds(10), {});
    // Restored before the assertions: a failing ASSERT leaves the test at once, and work_ could
    // then not be deleted.
    fs::permissions(work_.path(), fs::perms::owner_all);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("cannot be replaced"), std::string::npos);
  }
  EXPECT_EQ(server->requests().size(), 1u);  // the check's, no download
  EXPECT_EQ(snapshot(program_), before);
}

// A package longer than the limit is refused as soon as that shows: from the
// length its head announces, or from the bytes received when it announces
// none (a lying length included); never written in full.
TEST_F(UpdaterTest, APackageOverTheLimitIsRefusedBeforeItIsWrittenInFull) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::string long_package(4 * kMiB, 'p');
  // The first two send 4 MiB against a limit of 1 MiB. The third announces 1024 MiB but sends five
  // bytes, with send_length off so that its own header stands; it is refused for the announced
  // length, against the default limit of 512 MiB.
  const struct {
    std::string name;
    CannedResponse response;
    std::uint64_t limit;
    std::string error;
  } cases[] = {
      {"announced",
       {.body = long_package},
       kMiB,
       "The update package is larger than the 1 MiB an update may have"},
      {"streamed without a length",
       {.body = long_package, .send_length = false},
       kMiB,
       "The update package is larger than the 1 MiB an update may have"},
      {"announced past the program's own limit",
       {.headers = {{"Content-Length", std::to_string(1024 * kMiB)}},
        .body = "short",
        .send_length = false},
       config::kUpdatePackageLimit,
       "The update package is larger than the 512 MiB an update may have"},
  };
  const auto before = snapshot(program_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = std::make_shared<std::string>();
    // The signature here belongs to package_, not to the bytes served. That does not matter, as
    // the size is refused before a signature could be checked.
    LoopbackHttpsServer server([&, url](const std::string& path) {
      if (path == "/latest.json") return CannedResponse{.body = manifest("0.2.0", *url, sign())};
      return c.response;
    });
    *url = server.url("/package.tar.gz");
    auto update = check(server);
    ASSERT_TRUE(update && *update);
    auto limited = settings(server);
    limited.package_limit = c.limit;
    Events events;
    auto installed =
        download_and_install(**update, limited, std::chrono::seconds(10), events.receiver());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    // Progress must not report more than the limit either, so a chunk that crosses it is not
    // counted as received.
    EXPECT_LE(events.received, c.limit);
    EXPECT_EQ(snapshot(program_), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path()), fs::directory_iterator()), 4);
  }
}

// A disk that fills up during the download says so, and leaves nothing of
// the download behind.
TEST_F(UpdaterTest, AFullDiskDuringTheDownloadIsNamed) {
  // 64 KiB of space for a package of 1 MiB, so the disk fills during the download whatever the
  // size of the chunks.
  const testing::ScopedTmpfs disk(work_ / "disk", 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  // Written after the mount, which would otherwise hide it.
  work_.write("disk/app/dovex", "old program");
  auto url = std::make_shared<std::string>();
  LoopbackHttpsServer server([url, this](const std::string& path) {
    if (path == "/latest.json") return CannedResponse{.body = manifest("0.2.0", *url, sign())};
    return CannedResponse{.body = std::string(1024 * 1024, 'p')};
  });
  *url = server.url("/package.tar.gz");
  auto update = check(server);
  ASSERT_TRUE(update && *update);
  auto on_disk = settings(server);
  // The staging folder goes beside the program folder, so this path puts the download on the small
  // disk too.
  on_disk.install_dir = work_ / "disk" / "app";

  auto installed = download_and_install(**update, on_disk, std::chrono::seconds(10), {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "The update package cannot be written: No space left on device (os error 28)");
  EXPECT_EQ(read_file(work_ / "disk" / "app" / "dovex"), "old program");
  // Only app is left on the disk.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "disk"), fs::directory_iterator()), 1);
}

// The staging folders beside the program folder.
std::vector<fs::path> staging_folders(const fs::path& beside) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(beside)) {
    // Matches by prefix alone, so it also lists the lookalikes the tests plant: the link, the
    // longer name and the user's folder.
    if (entry.path().filename().string().starts_with(".app.update-")) found.push_back(entry.path());
  }
  // A directory is listed in no fixed order; sorting lets two results be compared directly.
  std::ranges::sort(found);
  return found;
}

// An install killed midway leaves its staging folder; the next install (and
// the next start) removes it, but never the folder of an install still going,
// nor what merely looks like one, a folder of the user's with that name.
TEST_F(UpdaterTest, AKilledInstallsFolderGoesWithTheNextInstall) {
  auto url = std::make_shared<std::string>();
  // Atomic, as the handler may read it on a server thread while the test changes it. While true,
  // the package does not arrive and the install stays in its download.
  auto hang = std::make_shared<std::atomic<bool>>(true);
  const std::string signature = sign();
  LoopbackHttpsServer server([url, hang, signature, this](const std::string& path) {
    if (path == "/latest.json") return CannedResponse{.body = manifest("0.2.0", *url, signature)};
    return CannedResponse{.body = package_, .hang = hang->load()};
  });
  *url = server.url("/package.tar.gz");
  auto update = check(server);
  ASSERT_TRUE(update && *update);
  // Not the install's: another program's name, a link and a longer name.
  fs::create_directory(work_ / ".other.update-abcdef");
  fs::create_directory(work_ / "outside");
  work_.write("outside/kept", "kept");
  fs::create_directory_symlink(work_ / "outside", work_ / ".app.update-link01");
  fs::create_directory(work_ / ".app.update-longer1");
  work_.write(".app.update-abc123/notes.txt", "the user's");

  // An install in another process, stopped while it downloads.
  const pid_t installer = ::fork();
  // The child leaves through _exit should the install return: a normal return would run its copies
  // of the fixture's destructors and delete the folders the parent still uses.
  if (installer == 0) {
    (void)download_and_install(**update, settings(server), std::chrono::seconds(60), {});
    ::_exit(0);
  }
  ASSERT_GT(installer, 0);
  // The package file appears once the download has begun, so the install is under way when its
  // folder is checked.
  ASSERT_TRUE(testing::eventually([&] {
    for (const fs::path& folder : staging_folders(work_.path())) {
      if (fs::exists(folder / "package.tar.gz")) return true;
    }
    return false;
  }));
  const auto with_install = staging_folders(work_.path());
  // The running install's folder and three lookalikes: abc123, link01 and longer1.
  ASSERT_EQ(with_install.size(), 4u);

  // While it goes, its folder is in use.
  remove_leftover_staging_folders(program_);
  EXPECT_EQ(staging_folders(work_.path()), with_install);

  ::kill(installer, SIGKILL);
  // Waiting for the child makes sure that it is gone, with its open files closed, before the next
  // install looks for leftovers.
  int status = 0;
  ::waitpid(installer, &status, 0);
  // SIGKILL runs no destructor, so the dead install's folder is still there.
  EXPECT_EQ(staging_folders(work_.path()), with_install);

  hang->store(false);
  Events events;
  auto installed =
      download_and_install(**update, settings(server), std::chrono::seconds(10), events.receiver());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(snapshot(program_), snapshot(work_ / "new"));
  // The dead install's folder and the new install's own are gone; the three lookalikes stay.
  EXPECT_EQ(staging_folders(work_.path()).size(), 3u);
  EXPECT_EQ(read_file(work_ / ".app.update-abc123" / "notes.txt"), "the user's");
  EXPECT_TRUE(fs::is_directory(work_ / ".other.update-abcdef"));
  EXPECT_TRUE(fs::is_symlink(work_ / ".app.update-link01"));
  EXPECT_TRUE(fs::is_directory(work_ / ".app.update-longer1"));
  // The link was not followed into the folder it points to.
  EXPECT_EQ(read_file(work_ / "outside" / "kept"), "kept");
}

// What an install left when it died at once (no destructor ran) goes with the
// sweep, and an empty folder of that name (an install that died before its
// mark) too; a folder of the user's that only bears such a name stays with
// what it holds, also one holding a folder named like the mark.
TEST_F(UpdaterTest, TheSweepRemovesOnlyWhatAnInstallMade) {
  const pid_t installer = ::fork();
  if (installer == 0) {
    auto staging = StagingFolder::beside(program_);
    if (!staging) ::_exit(1);
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before _exit, which would flush nothing.
    std::ofstream(staging->path() / "package.tar.gz") << "half downloaded";
    ::_exit(0);
  }
  ASSERT_GT(installer, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(installer, &status, 0), installer);
  // The child exits with 1 when it got no staging folder, which would make the checks below
  // pointless.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto left = staging_folders(work_.path());
  ASSERT_EQ(left.size(), 1u);
  // The mark tells an install's folder from one that merely has such a name, and it must be a
  // regular file: the folder of that name planted below does not count.
  EXPECT_TRUE(fs::is_regular_file(left[0] / kStagingMark));

  work_.write(".app.update-abc123/notes.txt", "the user's");
  work_.write(".app.update-def456/.dovex-update-staging/notes.txt", "the user's too");
  fs::create_directory(work_ / ".app.update-empty1");
  remove_leftover_staging_folders(program_);

  // The marked folder and the empty one are gone. In sorted order abc123 comes before def456.
  EXPECT_EQ(staging_folders(work_.path()),
            (std::vector<fs::path>{work_ / ".app.update-abc123", work_ / ".app.update-def456"}));
  EXPECT_EQ(read_file(work_ / ".app.update-abc123" / "notes.txt"), "the user's");
  EXPECT_EQ(read_file(work_ / ".app.update-def456" / ".dovex-update-staging" / "notes.txt"),
            "the user's too");
  EXPECT_EQ(read_file(program_ / "dovex"), "old program");
}

// Holds the process's private writable memory (heap included) to what it uses
// now plus `room`, until it goes.
class DataLimit {
 public:
  // The limit is relative to current use, since a fixed one could lie below what the process
  // already holds. With a VmData of 50000 kB and a room of 64 MiB it becomes 51200000 + 67108864 =
  // 118308864 bytes.
  explicit DataLimit(rlim_t room) {
    ::getrlimit(RLIMIT_DATA, &before_);
    std::ifstream status("/proc/self/status");
    rlim_t used_kib = 0;
    for (std::string line; std::getline(status, line);) {
      // "VmData:" has 7 characters; stoull skips the blanks after it and stops at the unit, which
      // is kB.
      if (line.starts_with("VmData:")) used_kib = std::stoull(line.substr(7));
    }
    rlimit limited = before_;
    // Only the soft limit goes down. The hard one stays, so the destructor can raise the soft
    // limit again without privileges.
    limited.rlim_cur = used_kib * 1024 + room;
    // A use of 0 means that the line was not found. No limit is set then, and set() lets the test
    // fail instead of passing unlimited.
    set_ = used_kib > 0 && ::setrlimit(RLIMIT_DATA, &limited) == 0;
  }
  ~DataLimit() { ::setrlimit(RLIMIT_DATA, &before_); }
  bool set() const { return set_; }

 private:
  rlimit before_{};
  bool set_ = false;
};

// Checking a signature never takes the package's size in memory, in either
// form: the legacy one signs the whole file, the pre-hashed one its digest.
TEST_F(UpdaterTest, VerifyingAPackageNeverHoldsItInMemory) {
  // Three times the 64 MiB of room given below, so a buffer for the whole package could not be
  // allocated.
  constexpr std::uintmax_t kPackageSize = 192ull * 1024 * 1024;
  fs::resize_file(package_path_, kPackageSize);  // the rest reads as zeros
  const auto key = crypto::read_minisign_public_key(read_file(keys_ / "a.pub"));
  ASSERT_TRUE(key) << key.error();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    // Signed before the limit is set: child processes inherit it, and minisign may need more
    // memory than it allows.
    const std::string signature = sign("a", legacy);
    // Lives for one round, so the next signature is made without it and the use is measured
    // afresh.
    const DataLimit limit(64 * 1024 * 1024);
    ASSERT_TRUE(limit.set());
    auto verified = crypto::verify_minisign_file(package_path_, signature, *key);
    EXPECT_TRUE(verified) << verified.error();
  }
}

}  // namespace
}  // namespace dovex::shell
