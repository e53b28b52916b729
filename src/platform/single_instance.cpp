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
#include "util/thread_start.hpp"

namespace dovex::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kSocketName = "instance.sock";
constexpr std::string_view kLockName = "instance.lock";
constexpr char kAcknowledgement = '\x06';
// As many as the system allows: a queue that connections on which nobody
// speaks fill up keeps a real later start from connecting at all.
constexpr int kListenBacklog = SOMAXCONN;
// Later starts read at the same time; each holds at most one message. When
// more come, the oldest is dropped (a real start sent its hand-over as it
// connected, and one dropped unanswered sends it again).
constexpr std::size_t kMaxHandOversAtOnce = 64;
// Connections taken from the queue in one go before those already taken are
// read again.
constexpr std::size_t kAcceptsAtOnce = 64;
// Lines a second that tell why a later start was ignored; more are counted.
constexpr std::size_t kIgnoredLinesPerSecond = 10;
// How often a start that could not hand over yet tries again.
constexpr std::chrono::milliseconds kClaimRetryInterval{20};
// How long the instance waits for a later start's hand-over once it took the
// connection: the start sends it as soon as it is connected, and sends it
// again if it was dropped.
constexpr std::chrono::milliseconds kLaterStartDeadline{1000};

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
// that has room (a full one fails). The answer is 0, or the error.
int send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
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

// How one try to hand over ended.
enum class Attempt {
  kTaken,          // acknowledged
  kDropped,        // closed without the acknowledgement: not taken, may be sent again
  kUnanswered,     // sent but not acknowledged in time: perhaps taken, never sent twice
  kNobodyListens,  // no socket, or nobody behind it
  kFailed,         // this start cannot even try
};

struct AttemptResult {
  Attempt outcome;
  std::string reason;  // why it was not taken
};

bool dropped_by_peer(int error) {
  return error == EPIPE || error == ECONNRESET;
}

void set_socket_timeouts(int socket, Clock::time_point deadline) {
  // At least a millisecond: a zero time-out would mean no time-out.
  const auto left = std::max<std::chrono::microseconds>(
      std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()),
      std::chrono::milliseconds(1));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const timeval limit{.tv_sec = seconds.count(),
                      .tv_usec = static_cast<suseconds_t>((left - seconds).count())};
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Connects, sends the framed hand-over and waits for the acknowledgement, no
// later than `deadline`: a running instance that hangs must not hang this
// start with it.
AttemptResult hand_over_once(const sockaddr_un& address, std::string_view message,
                             Clock::time_point deadline) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    return {Attempt::kFailed, fmt::format("cannot make a socket: {}", os_error_text(errno))};
  }
  set_socket_timeouts(socket.get(), deadline);
  int result;
  do {
    result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Its queue stayed full for the whole time-out: somebody listens.
    if (errno == EAGAIN) {
      return {Attempt::kDropped, "the running instance's queue of later starts stayed full"};
    }
    return {Attempt::kNobodyListens,
            fmt::format("cannot connect to the running instance: {}", os_error_text(errno))};
  }
  // What the connection took counts against the rest.
  set_socket_timeouts(socket.get(), deadline);
  if (const int error = send_all(socket.get(), message); error != 0) {
    if (dropped_by_peer(error)) {
      return {Attempt::kDropped, "the running instance closed the connection before the hand-over"};
    }
    return {Attempt::kUnanswered, "cannot send the hand-over: " + os_error_text(error)};
  }
  char answer = 0;
  ssize_t count;
  do {
    count = ::recv(socket.get(), &answer, 1, 0);
  } while (count < 0 && errno == EINTR);
  // The instance delivers a hand-over only once its acknowledgement is written.
  if (count == 0 || (count < 0 && dropped_by_peer(errno))) {
    return {Attempt::kDropped,
            "the running instance closed the connection without taking the hand-over"};
  }
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return {Attempt::kUnanswered, "the running instance did not acknowledge the hand-over in time"};
  }
  if (count < 0) return {Attempt::kUnanswered, "no acknowledgement: " + os_error_text(errno)};
  if (answer != kAcknowledgement) {
    return {Attempt::kUnanswered, "the running instance answered something unknown"};
  }
  return {Attempt::kTaken, ""};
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
  // Later starts ignored in the current second, logged and only counted: a
  // flood of connections is told in a few lines a second, not a line each.
  Clock::time_point ignored_since{};
  std::size_t ignored_logged = 0;
  std::size_t ignored_unlogged = 0;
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

  // An accepted connection when it comes from this user; nothing when it is
  // refused.
  std::optional<IncomingHandOver> admit(UniqueFd connection) const {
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

  // Takes the connections waiting in the queue, each read at once: a later
  // start has mostly sent its whole hand-over by the time it is taken, so
  // connections that stay silent, however many, neither fill the queue nor
  // keep it waiting there. False when the socket stopped accepting.
  bool accept_waiting(std::vector<IncomingHandOver>& incoming,
                      const std::function<void(HandOver)>& on_hand_over) {
    for (std::size_t taken = 0; taken < kAcceptsAtOnce; ++taken) {
      UniqueFd connection(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        // Out of descriptors: the oldest connection makes room for the next.
        if ((errno == EMFILE || errno == ENFILE) && !incoming.empty()) {
          drop_oldest(incoming);
          continue;
        }
        log_line("The instance socket stopped accepting: " + os_error_text(errno));
        return false;
      }
      auto next = admit(std::move(connection));
      if (!next || !serve(*next, on_hand_over)) continue;
      if (incoming.size() >= kMaxHandOversAtOnce) drop_oldest(incoming);
      incoming.push_back(std::move(*next));
    }
    return true;
  }

  // The one that came first has had the longest to send its hand-over.
  void drop_oldest(std::vector<IncomingHandOver>& incoming) {
    incoming.erase(incoming.begin());
    log_ignored("too many later starts at once");
  }

  // Logs why a later start was ignored, the first few of each second; the
  // rest are counted and their number logged with the next one after it.
  void log_ignored(std::string_view why) {
    const auto now = Clock::now();
    if (now - ignored_since >= std::chrono::seconds(1)) {
      if (ignored_unlogged > 0) {
        log_line(fmt::format("Ignored hand-overs from {} more later starts", ignored_unlogged));
      }
      ignored_since = now;
      ignored_logged = 0;
      ignored_unlogged = 0;
    }
    if (ignored_logged == kIgnoredLinesPerSecond) {
      ++ignored_unlogged;
      return;
    }
    ++ignored_logged;
    log_line(fmt::format("Ignored a hand-over from a later start: {}", why));
  }

  // Reads what the connection has sent; once the hand-over is whole it is
  // acknowledged and given to the receiver. False when the connection is
  // done with, taken or refused.
  bool serve(IncomingHandOver& incoming, const std::function<void(HandOver)>& on_hand_over) {
    auto hand_over = read_available(incoming);
    if (!hand_over) {
      log_ignored(hand_over.error());
      return false;
    }
    if (!*hand_over) return true;
    // Without the acknowledgement the other start runs on its own, so the
    // hand-over must not be carried out here as well.
    if (const int error = send_all(incoming.socket.get(), std::string_view(&kAcknowledgement, 1));
        error != 0) {
      log_line("Could not acknowledge a hand-over: " + os_error_text(error));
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
      fds.push_back({socket.get(), POLLIN, 0});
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
        if (!accept_waiting(incoming, on_hand_over)) return;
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

  void drop_finished_and_late(std::vector<IncomingHandOver>& incoming,
                              const std::vector<bool>& keep) {
    const auto now = Clock::now();
    std::vector<IncomingHandOver> kept;
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      if (!keep[i]) continue;
      if (incoming[i].deadline <= now) {
        log_ignored("the message did not come in time");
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
      DOVEX_TRY(start_thread([listener = listener_.get(), on_hand_over = std::move(on_hand_over)] {
        listener->run_accept_loop(on_hand_over);
      }));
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
  listener->timeout = std::min(timeout, kLaterStartDeadline);
  return InstanceServer(std::move(listener));
}

InstanceClaim try_claim(const HandOver& mine, std::chrono::milliseconds timeout) {
  const fs::path socket_path = instance_socket_path();
  const fs::path folder = socket_path.parent_path();
  if (auto private_folder = ensure_private_folder(folder); !private_folder) {
    return Unguarded{std::move(private_folder.error())};
  }
  auto address = socket_address(socket_path);
  if (!address) return Unguarded{std::move(address.error())};

  const std::string message = encode_hand_over(mine);
  const auto deadline = Clock::now() + timeout;
  while (true) {
    AttemptResult attempt = hand_over_once(*address, message, deadline);
    switch (attempt.outcome) {
      case Attempt::kTaken:
        return HandedOver{};
      case Attempt::kUnanswered:
        return NotHandedOver{std::move(attempt.reason)};
      case Attempt::kFailed:
        return Unguarded{std::move(attempt.reason)};
      case Attempt::kDropped:
        break;
      case Attempt::kNobodyListens: {
        auto lock = try_lock(folder / kLockName);
        if (!lock) return Unguarded{std::move(lock.error())};
        if (*lock) {
          // Nobody else holds the lock: no instance runs, whatever the socket was.
          auto server = listen_at(socket_path, *address, std::move(**lock), timeout);
          if (!server) return Unguarded{std::move(server.error())};
          return std::move(*server);
        }
        // An instance holds the lock: it is about to listen, or is ending.
        attempt.reason = "the running instance holds its lock but does not listen";
        break;
      }
    }
    if (Clock::now() >= deadline) return NotHandedOver{std::move(attempt.reason)};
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
