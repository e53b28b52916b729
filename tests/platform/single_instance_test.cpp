#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::platform {
namespace {

namespace fs = std::filesystem;
using dovex::testing::eventually;
using dovex::testing::ScopedEnvVar;
using dovex::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const HandOver kSecondStart{
    {"/usr/bin/dovex", "with space.dovexrun", "日本語/ファイル.dovexrun", "", "--tray", "a\"b\\c"},
    "/home/ユーザー/my folder"};

// Hand-overs received on the server's thread.
class Received {
 public:
  std::function<void(HandOver)> receiver() {
    return [this](HandOver hand_over) {
      std::lock_guard lock(mutex_);
      hand_overs_.push_back(std::move(hand_over));
    };
  }
  std::vector<HandOver> all() const {
    std::lock_guard lock(mutex_);
    return hand_overs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HandOver> hand_overs_;
};

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

UniqueFd connect_raw(const fs::path& path) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(path);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return {};
  return socket;
}

std::string framed(std::string_view body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                  static_cast<char>(size >> 8), static_cast<char>(size)};
  return out + std::string(body);
}

// Every test has a runtime folder of its own, so none meets another's instance.
class SingleInstanceTest : public ::testing::Test {
 protected:
  fs::path folder() const { return runtime_.path() / "dovex"; }
  fs::path socket_file() const { return folder() / "instance.sock"; }

  InstanceServer claim_server(std::chrono::milliseconds timeout = kHandOverTimeout) {
    InstanceClaim claim = claim_single_instance({{"first"}, "/"}, timeout);
    if (auto* unguarded = std::get_if<Unguarded>(&claim)) {
      throw std::runtime_error("no server: " + unguarded->reason);
    }
    if (!std::holds_alternative<InstanceServer>(claim)) throw std::runtime_error("handed over");
    return std::move(std::get<InstanceServer>(claim));
  }

  TempDir runtime_;
  ScopedEnvVar runtime_variable_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

TEST_F(SingleInstanceTest, ALaterStartHandsOverItsArgumentsAndFolderExactly) {
  Received received;
  InstanceServer server = claim_server();
  EXPECT_EQ(server.socket_path(), socket_file());
  ASSERT_TRUE(server.accept_hand_overs(received.receiver()));

  const HandOver other{{"dovex"}, ""};
  EXPECT_TRUE(std::holds_alternative<HandedOver>(claim_single_instance(kSecondStart)));
  EXPECT_TRUE(std::holds_alternative<HandedOver>(claim_single_instance(other)));

  ASSERT_TRUE(eventually([&] { return received.all().size() == 2; }));
  EXPECT_EQ(received.all()[0], kSecondStart);
  EXPECT_EQ(received.all()[1], other);
}

TEST_F(SingleInstanceTest, AStartInAnotherProcessHandsOver) {
  Received received;
  InstanceServer server = claim_server();
  ASSERT_TRUE(server.accept_hand_overs(received.receiver()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceClaim claim = claim_single_instance(kSecondStart);
    ::_exit(std::holds_alternative<HandedOver>(claim) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(eventually([&] { return received.all().size() == 1; }));
  EXPECT_EQ(received.all()[0], kSecondStart);
}

// Starts released together, round after round, so that some of them look for
// the instance while another is between finding nobody and listening.
TEST(SingleInstanceRace, StartsAtTheSameMomentLeaveOneInstance) {
  constexpr int kRounds = 20;
  constexpr int kStarts = 8;
  for (int round = 0; round < kRounds; ++round) {
    TempDir runtime;
    ScopedEnvVar variable("XDG_RUNTIME_DIR", runtime.path().string());
    Received received;
    std::latch ready(kStarts);
    std::vector<std::future<InstanceClaim>> claims;
    for (int i = 0; i < kStarts; ++i) {
      claims.push_back(std::async(std::launch::async, [i, &received, &ready] {
        ready.arrive_and_wait();
        InstanceClaim claim = claim_single_instance({{fmt::format("start {}", i)}, "/"});
        if (auto* server = std::get_if<InstanceServer>(&claim)) {
          EXPECT_TRUE(server->accept_hand_overs(received.receiver()));
        }
        return claim;
      }));
    }
    std::vector<InstanceClaim> outcomes;
    for (auto& claim : claims) outcomes.push_back(claim.get());

    const auto servers = std::ranges::count_if(
        outcomes, [](const auto& claim) { return std::holds_alternative<InstanceServer>(claim); });
    const auto handed_over = std::ranges::count_if(
        outcomes, [](const auto& claim) { return std::holds_alternative<HandedOver>(claim); });
    ASSERT_EQ(servers, 1) << "round " << round;
    ASSERT_EQ(handed_over, kStarts - 1) << "round " << round;
    ASSERT_TRUE(eventually([&] { return received.all().size() == kStarts - 1; }))
        << "round " << round;
  }
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadInstanceIsReplaced) {
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  {
    // Bound and closed without removing the file, as a crash leaves it.
    UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = address_of(socket_file());
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(fs::is_socket(socket_file()));

  {
    Received received;
    InstanceServer server = claim_server();
    ASSERT_TRUE(server.accept_hand_overs(received.receiver()));
    EXPECT_TRUE(std::holds_alternative<HandedOver>(claim_single_instance(kSecondStart)));
    EXPECT_TRUE(eventually([&] { return received.all().size() == 1; }));
  }
  // The instance took its socket file with it, and the next start is the instance again.
  EXPECT_FALSE(fs::exists(socket_file()));
  EXPECT_NO_THROW(claim_server());
}

TEST_F(SingleInstanceTest, TheFolderIsMadeForTheUserAlone) {
  // Even a umask that takes the user's own bits leaves a usable folder and socket.
  const mode_t previous = ::umask(0277);
  InstanceClaim claim = claim_single_instance({{"first"}, "/"});
  ::umask(previous);
  ASSERT_TRUE(std::holds_alternative<InstanceServer>(claim));

  struct stat status {};
  ASSERT_EQ(::lstat(folder().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  ASSERT_EQ(::lstat(socket_file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SingleInstanceTest, AFolderOthersCouldUseIsRefused) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& folder)> make;
    std::string reason;
  };
  const auto folder_with_mode = [](mode_t mode) {
    return [mode](const fs::path& folder) {
      fs::create_directory(folder);
      ::chmod(folder.c_str(), mode);
    };
  };
  std::vector<Case> cases = {
      {"group and others may read", folder_with_mode(0755), "is open to other users (mode 755)"},
      {"group may enter", folder_with_mode(0710), "is open to other users (mode 710)"},
      {"others may write", folder_with_mode(0702), "is open to other users (mode 702)"},
      {"a link to a private folder",
       [](const fs::path& folder) {
         fs::create_directory(folder.string() + "-real");
         ::chmod((folder.string() + "-real").c_str(), 0700);
         fs::create_directory_symlink(folder.string() + "-real", folder);
       },
       "is not a folder"},
      {"a file", [](const fs::path& folder) { std::ofstream(folder) << "x"; }, "is not a folder"},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's folder",
                     [](const fs::path& folder) {
                       fs::create_directory(folder);
                       ::chmod(folder.c_str(), 0700);
                       ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                     },
                     "belongs to another user (uid 65534)"});
  }
  for (const auto& c : cases) {
    TempDir runtime;
    ScopedEnvVar variable("XDG_RUNTIME_DIR", runtime.path().string());
    const fs::path folder = runtime.path() / "dovex";
    c.make(folder);

    ::testing::internal::CaptureStderr();
    InstanceClaim claim = claim_single_instance(kSecondStart);
    const std::string printed = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(std::holds_alternative<Unguarded>(claim)) << c.name;
    EXPECT_EQ(std::get<Unguarded>(claim).reason, folder.string() + " " + c.reason) << c.name;
    EXPECT_EQ(printed, "Running without the single-instance guard: " + folder.string() + " " +
                           c.reason + "\n")
        << c.name;
    struct stat socket_status {};
    EXPECT_NE(::lstat((folder / "instance.sock").c_str(), &socket_status), 0) << c.name;
  }
}

TEST(SingleInstancePlace, FollowsTheRuntimeFolderWhenItIsAbsolute) {
  const std::string fallback = fmt::format("/tmp/dovex-{}/instance.sock", ::geteuid());
  struct Case {
    std::optional<std::string> runtime_folder;
    std::string socket;
  };
  const std::vector<Case> cases = {
      {"/run/user/1000", "/run/user/1000/dovex/instance.sock"},
      {"/run/user/1000/", "/run/user/1000/dovex/instance.sock"},
      {std::nullopt, fallback},
      {"", fallback},
      {"run/user/1000", fallback},
  };
  for (const auto& c : cases) {
    ScopedEnvVar variable("XDG_RUNTIME_DIR", c.runtime_folder);
    EXPECT_EQ(instance_socket_path().lexically_normal(), fs::path(c.socket))
        << c.runtime_folder.value_or("unset");
  }
}

TEST_F(SingleInstanceTest, MessagesThatAreNoHandOverAreRefusedAndTheInstanceGoesOn) {
  Received received;
  InstanceServer server = claim_server();
  ASSERT_TRUE(server.accept_hand_overs(received.receiver()));

  const std::vector<std::string> messages = {
      std::string("\x00\x10\x00\x01", 4),  // 1 MiB and one byte announced
      framed("not json"),
      framed(R"([["dovex"], "/"])"),
      framed(R"({"args": "dovex", "cwd": "/"})"),
      framed(R"({"args": ["dovex", 1], "cwd": "/"})"),
      framed(R"({"args": ["dovex"]})"),
      framed(R"({"args": ["dovex"], "cwd": "/"})").substr(0, 12),  // ends early
      std::string("\x00\x00", 2),
      std::string(),
  };
  for (const auto& message : messages) {
    UniqueFd client = connect_raw(socket_file());
    ASSERT_TRUE(client);
    ASSERT_EQ(::send(client.get(), message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
    ::shutdown(client.get(), SHUT_WR);
    char answer = 0;
    // Closed without the acknowledgement (reset when bytes were left unread).
    EXPECT_LE(::recv(client.get(), &answer, 1, 0), 0) << message;
  }

  EXPECT_TRUE(std::holds_alternative<HandedOver>(claim_single_instance(kSecondStart)));
  ASSERT_TRUE(eventually([&] { return received.all().size() == 1; }));
  EXPECT_EQ(received.all()[0], kSecondStart);
}

TEST_F(SingleInstanceTest, AHandOverMayTakeUpToOneMebibyte) {
  Received received;
  InstanceServer server = claim_server();
  ASSERT_TRUE(server.accept_hand_overs(received.receiver()));

  const std::string hand_over = R"({"args": ["dovex"], "cwd": "/"})";
  for (const std::size_t size : {kMaxHandOverBytes, kMaxHandOverBytes + 1}) {
    // A valid hand-over, padded with white space to the size.
    const std::string message = framed(hand_over + std::string(size - hand_over.size(), ' '));
    UniqueFd client = connect_raw(socket_file());
    ASSERT_TRUE(client);
    // The instance may stop reading (and close) before all is sent.
    (void)::send(client.get(), message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(client.get(), SHUT_WR);
    char answer = 0;
    const bool acknowledged = ::recv(client.get(), &answer, 1, 0) == 1;
    EXPECT_EQ(acknowledged, size <= kMaxHandOverBytes) << size;
  }
  ASSERT_TRUE(eventually([&] { return received.all().size() == 1; }));
  EXPECT_EQ(received.all()[0], (HandOver{{"dovex"}, "/"}));
}

// Silent starts, each connected before the real one: read one after the
// other, they would keep the real start waiting longer than it waits for its
// acknowledgement, and it would run as a second instance.
TEST_F(SingleInstanceTest, StartsThatStaySilentDoNotHoldUpTheNext) {
  constexpr std::chrono::milliseconds kDeadline(1000);
  Received received;
  InstanceServer server = claim_server(kDeadline);
  ASSERT_TRUE(server.accept_hand_overs(received.receiver()));

  const std::vector<std::string> silent_starts_send = {
      "",                                                          // nothing
      std::string("\x00\x00", 2),                                  // half a length
      framed(R"({"args": ["dovex"], "cwd": "/"})").substr(0, 10),  // part of a message
  };
  std::vector<UniqueFd> silent;
  for (const auto& bytes : silent_starts_send) {
    silent.push_back(connect_raw(socket_file()));
    ASSERT_TRUE(silent.back());
    ASSERT_EQ(::send(silent.back().get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(claim_single_instance(kSecondStart, kDeadline)));
  ASSERT_TRUE(eventually([&] { return received.all().size() == 1; }));
  EXPECT_EQ(received.all()[0], kSecondStart);
  // Each silent start is closed at its own deadline, without an acknowledgement.
  for (const auto& start : silent) {
    char answer = 0;
    EXPECT_EQ(::recv(start.get(), &answer, 1, 0), 0);
  }
  const std::string late =
      "Ignored a hand-over from a later start: the message did not come in time\n";
  std::string printed = ::testing::internal::GetCapturedStderr();
  for (std::size_t i = 0; i < silent.size(); ++i) {
    ASSERT_TRUE(printed.starts_with(late)) << printed;
    printed.erase(0, late.size());
  }
  EXPECT_EQ(printed, "");
}

// A process of the user that keeps the instance socket full of connections
// on which it says nothing: it opens them until the listening queue is full
// (or it holds `most`), and opens a new one for each the instance closes,
// until it is killed. Runs in a child, so that its descriptors are its own.
class SilentFlood {
 public:
  SilentFlood(const fs::path& socket_path, std::size_t most) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("no pipe");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("no fork");
    if (child_ == 0) {
      ::close(ready[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      flood(address_of(socket_path), most, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool filled = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!filled) throw std::runtime_error("the flood could not connect");
  }
  SilentFlood(const SilentFlood&) = delete;
  SilentFlood& operator=(const SilentFlood&) = delete;
  ~SilentFlood() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }

 private:
  [[noreturn]] static void flood(const sockaddr_un& address, std::size_t most, int ready) {
    std::vector<pollfd> held;
    held.reserve(most);
    const auto connect_more = [&] {
      while (held.size() < most) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) ::_exit(2);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          ::close(fd);
          if (errno == EAGAIN) return;  // the listening queue is full
          ::_exit(3);
        }
        held.push_back({fd, POLLIN, 0});
      }
    };
    connect_more();
    if (held.empty() || ::write(ready, "x", 1) != 1) ::_exit(4);
    ::close(ready);
    while (true) {
      (void)::poll(held.data(), held.size(), 5);
      std::erase_if(held, [](const pollfd& each) {
        if (each.revents == 0) return false;
        ::close(each.fd);
        return true;
      });
      connect_more();
    }
  }

  pid_t child_ = -1;
};

// Silent connections from a process of the user, more than the instance reads
// at once and more than wait in its listening queue, renewed as the instance
// drops them: a real later start still hands over within two seconds, and
// only once.
TEST_F(SingleInstanceTest, ALaterStartHandsOverThroughAFloodOfSilentConnections) {
  Received received;
  InstanceServer server = claim_server();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(server.accept_hand_overs(received.receiver()));
  {
    SilentFlood flood(socket_file(), 1000);
    EXPECT_TRUE(std::holds_alternative<HandedOver>(
        claim_single_instance(kSecondStart, std::chrono::seconds(2))));
    ASSERT_TRUE(eventually([&] { return !received.all().empty(); }));
  }
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(received.all(), std::vector<HandOver>{kSecondStart});
  // Hundreds were dropped (the flood holds more than the instance keeps open);
  // the log tells a few each second and counts the rest.
  EXPECT_LT(std::ranges::count(printed, '\n'), 200) << printed.substr(0, 2000);
}

// The lock and socket of an instance that does not take hand-overs, made by
// hand: whatever the later start meets, it never runs beside that instance.
TEST_F(SingleInstanceTest, AnInstanceThatDoesNotTakeTheHandOverEndsTheLaterStart) {
  constexpr std::chrono::milliseconds kDeadline(300);
  struct Case {
    std::string name;
    // Given the socket bound at the path (the lock taken), leaves it as the
    // case needs; none: no socket at all.
    std::function<void(int socket, std::vector<UniqueFd>& held)> instance;
  };
  const std::vector<Case> cases = {
      {"the lock is held and nobody listens", nullptr},
      {"it listens and never accepts",
       [](int socket, std::vector<UniqueFd>&) { ASSERT_EQ(::listen(socket, 4), 0); }},
      {"its listening queue is full",
       [this](int socket, std::vector<UniqueFd>& held) {
         ASSERT_EQ(::listen(socket, 0), 0);
         while (true) {
           UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
           const sockaddr_un address = address_of(socket_file());
           if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address),
                         sizeof address) != 0) {
             ASSERT_EQ(errno, EAGAIN);
             return;
           }
           held.push_back(std::move(client));
         }
       }},
  };
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  for (const auto& c : cases) {
    UniqueFd lock(::open((folder() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0) << c.name;
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::vector<UniqueFd> held;
    if (c.instance) {
      const sockaddr_un address = address_of(socket_file());
      ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                0);
      c.instance(socket.get(), held);
    }

    ::testing::internal::CaptureStderr();
    InstanceClaim claim = claim_single_instance(kSecondStart, kDeadline);
    const std::string printed = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(std::holds_alternative<NotHandedOver>(claim)) << c.name << ": " << printed;
    EXPECT_THAT(std::get<NotHandedOver>(claim).reason, ::testing::Not(::testing::IsEmpty()));
    // Whoever runs the start tells the user; the claim prints nothing of its own.
    EXPECT_EQ(printed, "") << c.name;
    ::unlink(socket_file().c_str());
  }
}

// An instance that closes each connection without taking the hand-over (as it
// drops a connection that came too late or found it too busy) is asked again
// until it takes one; a start it took is never handed over twice.
TEST_F(SingleInstanceTest, AHandOverTheInstanceDroppedIsSentAgain) {
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  UniqueFd lock(::open((folder() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(socket_file());
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(::listen(listening.get(), 4), 0);

  // Drops the first two connections unread, then takes one hand-over; a
  // start that does not come again leaves it waiting no longer than a test may.
  auto instance = std::async(std::launch::async, [&]() -> ssize_t {
    const auto next = [&]() -> UniqueFd {
      pollfd waiting{listening.get(), POLLIN, 0};
      if (::poll(&waiting, 1, 10000) != 1) return {};
      return UniqueFd(::accept(listening.get(), nullptr, nullptr));
    };
    for (int dropped = 0; dropped < 2; ++dropped) {
      if (!next()) return -1;
    }
    UniqueFd taken = next();
    if (!taken) return -1;
    std::string bytes(4096, '\0');
    const ssize_t count = ::recv(taken.get(), bytes.data(), bytes.size(), 0);
    (void)::send(taken.get(), "\x06", 1, MSG_NOSIGNAL);
    return count;
  });
  EXPECT_TRUE(std::holds_alternative<HandedOver>(claim_single_instance(kSecondStart)));
  EXPECT_GT(instance.get(), 4);
  // No fourth connection: the acknowledged start is done.
  pollfd more{listening.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&more, 1, 0), 0);
}

TEST_F(SingleInstanceTest, AnotherUserIsNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Received received;
  InstanceServer server = claim_server();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(server.accept_hand_overs(received.receiver()));
  // Let the other user reach the socket, so that only the instance can refuse it.
  ASSERT_EQ(::chmod(runtime_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(folder().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket_file().c_str(), 0777), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    UniqueFd client = connect_raw(socket_file());
    if (!client) ::_exit(3);
    const std::string message = framed(R"({"args": ["intruder"], "cwd": "/"})");
    (void)::send(client.get(), message.data(), message.size(), MSG_NOSIGNAL);
    char answer = 0;
    ::_exit(::recv(client.get(), &answer, 1, 0) <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string printed = ::testing::internal::GetCapturedStderr();

  // The refusal is logged before the connection is closed, which ended the child.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(printed, "Refused a connection to the instance socket from uid 65534\n");
  EXPECT_EQ(received.all(), std::vector<HandOver>());
}

}  // namespace
}  // namespace dovex::platform
