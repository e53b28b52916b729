#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "platform/process.hpp"
#include "platform/runtime_folder.hpp"

namespace dovex::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kSocketName = "instance.sock";
constexpr std::string_view kLockName = "instance.lock";
constexpr char kAcknowledgement = '\x06';
constexpr int kListenBacklog = 16;
// Later starts read at the same time; each holds at most one message.
constexpr std::size_t kMaxHandOversAtOnce = 16;
// How often a start that finds the lock taken but nobody listening looks again.
constexpr std::chrono::milliseconds kClaimRetryInterval{20};

void log_line(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    return fail(fmt::format("the socket path {} is too long", path.string()));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Writes all of `bytes`: to a socket with a send timeout, or a non-blocking one
// that has room (a full one fails).
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

// ---- the message ----

constexpr json::Member<HandOver> kHandOverMembers[] = {
    json::required_member<&HandOver::args, json::read_texts>("args"),
    json::required_member<&HandOver::working_folder, json::read_text>("cwd"),
};
constexpr json::RecordSpec<HandOver> kHandOverSpec{
    "struct HandOver", "struct HandOver with 2 elements", kHandOverMembers};

std::string encode_hand_over(const HandOver& hand_over) {
  const nlohmann::json message = {{"args", hand_over.args}, {"cwd", hand_over.working_folder}};
  // Arguments are bytes, JSON text is UTF-8: a byte that is not UTF-8 becomes
  // U+FFFD rather than losing the whole hand-over.
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string framed{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                     static_cast<char>(size >> 8), static_cast<char>(size)};
  return framed + body;
}

Result<HandOver> decode_hand_over(const std::string& body) {
  const auto message = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return fail("the message is not JSON");
  if (!message.is_object()) return fail(json::type_failure(message, "a hand-over object"));
  return json::read_record(kHandOverSpec, message);
}

// One later start's connection, read a piece at a time as its bytes come and
// beside the others, so that a start that stays silent holds up only itself.
struct IncomingHandOver {
  UniqueFd socket;
  Clock::time_point deadline;
  std::string bytes;  // the 4-byte length, then the message, as far as they came
};

constexpr std::size_t kLengthBytes = 4;

std::uint32_t announced_size(std::string_view bytes) {
  const auto byte = [&](std::size_t i) {
    return std::uint32_t{static_cast<unsigned char>(bytes[i])};
  };
  return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// Reads what has come: the hand-over once it is whole, nothing while more is
// to come, or why the connection is refused.
Result<std::optional<HandOver>> read_available(IncomingHandOver& incoming) {
  while (true) {
    std::size_t wanted = kLengthBytes;
    if (incoming.bytes.size() >= kLengthBytes) {
      const std::uint32_t size = announced_size(incoming.bytes);
      if (size > kMaxHandOverBytes) {
        return fail(fmt::format("a message of {} bytes is too large", size));
      }
      wanted += size;
      if (incoming.bytes.size() == wanted) {
        return std::optional<HandOver>(
            DOVEX_TRY(decode_hand_over(incoming.bytes.substr(kLengthBytes))));
      }
    }
    std::array<char, 64 * 1024> buffer;
    const std::size_t missing = std::min(wanted - incoming.bytes.size(), buffer.size());
    const ssize_t count = ::recv(incoming.socket.get(), buffer.data(), missing, 0);
    if (count > 0) {
      incoming.bytes.append(buffer.data(), static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0) return fail("the connection ended before the whole message");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<HandOver>();
    return fail(os_error_text(errno));
  }
}

// ---- the client side ----

struct Connection {
  UniqueFd socket;
  int connect_error = 0;  // 0 when connected
};

Result<Connection> connect_to(const sockaddr_un& address, std::chrono::milliseconds timeout) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(fmt::format("cannot make a socket: {}", os_error_text(errno)));
  // A running instance that hangs must not hang this start with it.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timeval limit{
      .tv_sec = seconds.count(),
      .tv_usec = static_cast<suseconds_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds).count())};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int result;
  do {
    result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Connection{{}, errno};
  return Connection{std::move(socket), 0};
}

Status send_hand_over(int socket, const HandOver& mine) {
  if (auto sent = write_all(socket, encode_hand_over(mine)); !sent) {
    return fail("cannot send the hand-over: " + sent.error());
  }
  char answer = 0;
  ssize_t count;
  do {
    count = ::recv(socket, &answer, 1, 0);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return fail("no acknowledgement: " + os_error_text(errno));
  if (count == 0)
    return fail("the running instance closed the connection without taking the hand-over");
  if (answer != kAcknowledgement) return fail("the running instance answered something unknown");
  return {};
}

// ---- the lock ----

// The lock held (an fd), nothing when another process holds it.
Result<std::optional<UniqueFd>> try_lock(const fs::path& path) {
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(fmt::format("cannot open {}: {}", path.string(), os_error_text(errno)));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<UniqueFd>(std::move(lock));
  if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
  return fail(fmt::format("cannot lock {}: {}", path.string(), os_error_text(errno)));
}

}  // namespace

// ---- the server ----

struct InstanceServer::Listener {
  fs::path socket_path;
  UniqueFd socket;
  UniqueFd lock;
  std::chrono::milliseconds timeout{kHandOverTimeout};
  UniqueFd wake;  // an eventfd, while the accept thread runs
  std::thread loop;

  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  ~Listener() {
    if (loop.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof one);
      loop.join();
    }
    // The lock is still ours, so the file at this path is the one we bound.
    ::unlink(socket_path.c_str());
  }

  // The next waiting connection when it comes from this user; nothing when
  // it was gone again or is refused.
  std::optional<IncomingHandOver> accept_next() {
    UniqueFd connection(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) return std::nullopt;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
      log_line("Refused a connection to the instance socket: " + os_error_text(errno));
      return std::nullopt;
    }
    // Even in a private folder: what another user sends is never read.
    if (peer.uid != ::geteuid()) {
      log_line(fmt::format("Refused a connection to the instance socket from uid {}", peer.uid));
      return std::nullopt;
    }
    return IncomingHandOver{std::move(connection), Clock::now() + timeout, {}};
  }

  // Reads what the connection has sent; once the hand-over is whole it is
  // acknowledged and given to the receiver. False when the connection is
  // done with, taken or refused.
  static bool serve(IncomingHandOver& incoming, const std::function<void(HandOver)>& on_hand_over) {
    auto hand_over = read_available(incoming);
    if (!hand_over) {
      log_line("Ignored a hand-over from a later start: " + hand_over.error());
      return false;
    }
    if (!*hand_over) return true;
    // Without the acknowledgement the other start runs on its own, so the
    // hand-over must not be carried out here as well.
    if (auto acknowledged =
            write_all(incoming.socket.get(), std::string_view(&kAcknowledgement, 1));
        !acknowledged) {
      log_line("Could not acknowledge a hand-over: " + acknowledged.error());
      return false;
    }
    incoming.socket.reset();
    deliver(on_hand_over, std::move(**hand_over));
    return false;
  }

  void run_accept_loop(const std::function<void(HandOver)>& on_hand_over) {
    std::vector<IncomingHandOver> incoming;
    std::vector<pollfd> fds;
    while (true) {
      fds.clear();
      fds.push_back({wake.get(), POLLIN, 0});
      // Beyond this many at once, later starts wait in the listening queue.
      const short accepting = incoming.size() < kMaxHandOversAtOnce ? POLLIN : 0;
      fds.push_back({socket.get(), accepting, 0});
      for (const auto& each : incoming) fds.push_back({each.socket.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), milliseconds_to_first_deadline(incoming)) < 0) {
        if (errno == EINTR) continue;
        log_line("The instance socket stopped accepting: " + os_error_text(errno));
        return;
      }
      if (fds[0].revents != 0) return;
      std::vector<bool> keep(incoming.size(), true);
      for (std::size_t i = 0; i < incoming.size(); ++i) {
        if (fds[2 + i].revents != 0) keep[i] = serve(incoming[i], on_hand_over);
      }
      drop_finished_and_late(incoming, keep);
      if ((fds[1].revents & POLLIN) != 0) {
        if (auto next = accept_next()) incoming.push_back(std::move(*next));
      } else if (fds[1].revents != 0) {
        log_line("The instance socket stopped accepting: it failed");
        return;
      }
    }
  }

  static int milliseconds_to_first_deadline(const std::vector<IncomingHandOver>& incoming) {
    if (incoming.empty()) return -1;
    const auto first =
        std::ranges::min_element(incoming, {}, &IncomingHandOver::deadline)->deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(left, 0, std::numeric_limits<int>::max()));
  }

  static void drop_finished_and_late(std::vector<IncomingHandOver>& incoming,
                                     const std::vector<bool>& keep) {
    const auto now = Clock::now();
    std::vector<IncomingHandOver> kept;
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      if (!keep[i]) continue;
      if (incoming[i].deadline <= now) {
        log_line("Ignored a hand-over from a later start: the message did not come in time");
        continue;
      }
      kept.push_back(std::move(incoming[i]));
    }
    incoming = std::move(kept);
  }

  // What the receiver does wrong must not end the accept thread, and with it
  // the program.
  static void deliver(const std::function<void(HandOver)>& on_hand_over, HandOver hand_over) {
    try {
      on_hand_over(std::move(hand_over));
    } catch (const std::exception& error) {
      log_line(fmt::format("A hand-over failed: {}", error.what()));
    } catch (...) {
      log_line("A hand-over failed");
    }
  }
};

InstanceServer::InstanceServer(std::unique_ptr<Listener> listener)
    : listener_(std::move(listener)) {}
InstanceServer::InstanceServer(InstanceServer&&) noexcept = default;
InstanceServer& InstanceServer::operator=(InstanceServer&&) noexcept = default;
InstanceServer::~InstanceServer() = default;

const fs::path& InstanceServer::socket_path() const {
  return listener_->socket_path;
}

Status InstanceServer::accept_hand_overs(std::function<void(HandOver)> on_hand_over) {
  if (listener_->loop.joinable()) return fail("the instance accepts hand-overs already");
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return fail("cannot make an event descriptor: " + os_error_text(errno));
  listener_->wake = std::move(wake);
  listener_->loop =
      std::thread([listener = listener_.get(), on_hand_over = std::move(on_hand_over)] {
        listener->run_accept_loop(on_hand_over);
      });
  return {};
}

// ---- claiming ----

namespace {

Result<InstanceServer> listen_at(const fs::path& socket_path, const sockaddr_un& address,
                                 UniqueFd lock, std::chrono::milliseconds timeout) {
  // With the lock ours, a file at the path was left by an instance that died.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return fail(fmt::format("cannot remove the old socket {}: {}", socket_path.string(),
                            os_error_text(errno)));
  }
  auto listener = std::make_unique<InstanceServer::Listener>();
  listener->socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener->socket) return fail(fmt::format("cannot make a socket: {}", os_error_text(errno)));
  if (::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return fail(fmt::format("cannot bind {}: {}", socket_path.string(), os_error_text(errno)));
  }
  listener->socket_path = socket_path;  // from here on, ours to remove
  // Connecting needs write permission on the file, which the umask may have
  // taken from us; the folder already keeps everybody else out.
  if (::chmod(socket_path.c_str(), 0600) != 0) {
    return fail(
        fmt::format("cannot set the mode of {}: {}", socket_path.string(), os_error_text(errno)));
  }
  if (::listen(listener->socket.get(), kListenBacklog) != 0) {
    return fail(fmt::format("cannot listen on {}: {}", socket_path.string(), os_error_text(errno)));
  }
  listener->lock = std::move(lock);
  listener->timeout = timeout;
  return InstanceServer(std::move(listener));
}

bool nobody_listens(int connect_error) {
  return connect_error == ECONNREFUSED || connect_error == ENOENT;
}

InstanceClaim try_claim(const HandOver& mine, std::chrono::milliseconds timeout) {
  const fs::path socket_path = instance_socket_path();
  const fs::path folder = socket_path.parent_path();
  if (auto private_folder = ensure_private_folder(folder); !private_folder) {
    return Unguarded{std::move(private_folder.error())};
  }
  auto address = socket_address(socket_path);
  if (!address) return Unguarded{std::move(address.error())};

  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto connection = connect_to(*address, timeout);
    if (!connection) return Unguarded{std::move(connection.error())};
    if (connection->socket) {
      if (auto sent = send_hand_over(connection->socket.get(), mine); !sent) {
        return Unguarded{std::move(sent.error())};
      }
      return HandedOver{};
    }
    if (!nobody_listens(connection->connect_error)) {
      return Unguarded{fmt::format("cannot connect to {}: {}", socket_path.string(),
                                   os_error_text(connection->connect_error))};
    }
    auto lock = try_lock(folder / kLockName);
    if (!lock) return Unguarded{std::move(lock.error())};
    if (*lock) {
      auto server = listen_at(socket_path, *address, std::move(**lock), timeout);
      if (!server) return Unguarded{std::move(server.error())};
      return std::move(*server);
    }
    // Another start holds the lock and is about to listen.
    if (Clock::now() >= deadline) {
      return Unguarded{"another start holds the instance lock but does not listen"};
    }
    std::this_thread::sleep_for(kClaimRetryInterval);
  }
}

}  // namespace

HandOver hand_over_of_this_start(std::vector<std::string> args) {
  std::error_code error;
  fs::path folder = fs::current_path(error);
  return HandOver{std::move(args), error ? std::string() : folder.string()};
}

fs::path instance_socket_path() {
  return private_runtime_folder() / kSocketName;
}

InstanceClaim claim_single_instance(const HandOver& mine, std::chrono::milliseconds timeout) {
  InstanceClaim claim = try_claim(mine, timeout);
  if (const auto* unguarded = std::get_if<Unguarded>(&claim)) {
    log_line(fmt::format("Running without the single-instance guard: {}", unguarded->reason));
  }
  return claim;
}

}  // namespace dovex::platform
