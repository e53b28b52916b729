#include "platform/desktop_notifier.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/session_bus.hpp"
#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

// No notification server is reachable here, so these tests watch what the
// notifier does to the session bus instead: a socket that stands where the
// bus would be and never speaks D-Bus.

namespace dovex::testing {
namespace {

// Only turns a hang into a failure; nothing here measures speed.
constexpr std::chrono::seconds kHangGuard{60};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A listening socket at a path, named as a session bus address.
class BusSocket {
 public:
  explicit BusSocket(const std::filesystem::path& path) : path_(path) {
    listening_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (listening_.get() < 0 || text.size() >= sizeof(address.sun_path)) {
      ADD_FAILURE() << "cannot create a socket at " << text;
      return;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    if (::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        ::listen(listening_.get(), 16) != 0) {
      ADD_FAILURE() << "cannot listen at " << text << ": " << std::strerror(errno);
    }
  }

  std::string address() const { return "unix:path=" + path_.string(); }

  // The next client, or none when nobody connected before the guard ran out.
  FileDescriptor accept_client(std::chrono::milliseconds wait) {
    pollfd ready{listening_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return FileDescriptor();
    return FileDescriptor(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  // Clients connecting from now on are refused.
  void close() { listening_.reset(); }

 private:
  std::filesystem::path path_;
  FileDescriptor listening_;
};

// A bus that hangs up on every client at once, counting them.
class HangingUpBus {
 public:
  explicit HangingUpBus(const std::filesystem::path& path)
      : socket_(path), server_([this](std::stop_token stop) { serve(stop); }) {}

  std::string address() const { return socket_.address(); }
  int clients() const { return clients_.load(); }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      // Short polls so that the stop request is seen; the wait is not measured.
      FileDescriptor client = socket_.accept_client(std::chrono::milliseconds(50));
      if (client.get() >= 0) ++clients_;
    }
  }

  BusSocket socket_;
  std::atomic<int> clients_{0};
  std::jthread server_;
};

TEST(DesktopNotifierTest, ShowReturnsWhileTheWorkerWaitsForTheBus) {
  TempDir dir;
  BusSocket bus(dir / "bus");
  ScopedEnvVar bus_address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  platform::DesktopNotifier notifier("dovex-test");

  std::promise<void> worker_waiting;
  auto shows = std::async(std::launch::async, [&notifier, waiting = worker_waiting.get_future()] {
    notifier.show("first", "reaches the bus");
    waiting.wait();
    for (int i = 0; i < 20; ++i) notifier.show("queued", std::to_string(i));
  });

  // Holding the worker's connection without a greeting keeps it waiting.
  FileDescriptor worker_connection = bus.accept_client(kHangGuard);
  const bool worker_reached_bus = worker_connection.get() >= 0;
  worker_waiting.set_value();
  const auto shows_status = shows.wait_for(kHangGuard);

  // The hang-up fails that notification and refuses the queued ones, so the
  // notifier can be destroyed.
  worker_connection.reset();
  bus.close();
  EXPECT_TRUE(worker_reached_bus);
  EXPECT_EQ(shows_status, std::future_status::ready) << "show waited for the worker";
}

// Without a bus every look for one costs a connection (and, where no address
// is set, a start of dbus-launch): the bus is looked for once, however many
// notifications come from however many threads, and the destructor still
// returns once every one of them was taken from the queue.
TEST(DesktopNotifierTest, WithoutABusItIsLookedForOnceForEveryNotification) {
  TempDir dir;
  HangingUpBus bus(dir / "bus");
  ScopedEnvVar bus_address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  {
    platform::DesktopNotifier notifier("dovex-test");
    std::vector<std::jthread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&notifier, t] {
        for (int i = 0; i < 25; ++i) {
          notifier.show("thread " + std::to_string(t), "notification " + std::to_string(i));
        }
      });
    }
  }
  EXPECT_EQ(bus.clients(), 1);
}

// The notification-area icon looks for the bus first; the notifications that
// follow take its answer instead of looking again.
TEST(DesktopNotifierTest, AnEarlierLookForTheBusIsTakenAsItsAnswer) {
  TempDir dir;
  HangingUpBus bus(dir / "bus");
  ScopedEnvVar bus_address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  std::string missing;
  EXPECT_EQ(platform::session_bus(&missing), nullptr);
  EXPECT_FALSE(missing.empty());
  {
    platform::DesktopNotifier notifier("dovex-test");
    for (int i = 0; i < 10; ++i) notifier.show("title", "body " + std::to_string(i));
  }
  EXPECT_EQ(platform::session_bus(), nullptr);
  EXPECT_EQ(bus.clients(), 1);
}

TEST(DesktopNotifierTest, WithoutASessionBusNotificationsAreDroppedSilently) {
  ScopedEnvVar bus_address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  ::testing::internal::CaptureStderr();
  {
    platform::DesktopNotifier notifier("dovex-test");
    for (int i = 0; i < 10; ++i) notifier.show("title", "body " + std::to_string(i));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace dovex::testing
