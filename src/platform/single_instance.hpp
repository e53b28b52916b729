#pragma once

// One running program per user. The first start listens on a Unix socket in a
// folder only the user can enter; a later start connects there, hands over its
// arguments and working folder (so that the running program opens its launch
// files) and exits.
//
// Socket: "$XDG_RUNTIME_DIR/dovex/instance.sock", or
// "/tmp/dovex-<uid>/instance.sock" when XDG_RUNTIME_DIR is unset or not
// absolute. Beside it, "instance.lock" is held (flock) by the instance for its
// whole life, so that two starts at the same moment never both listen.
//
// A hand-over is a 4-byte big-endian length and that many bytes of JSON
// {"args": [...], "cwd": "..."}; the instance answers one byte once it has
// taken it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace dovex::platform {

struct HandOver {
  std::vector<std::string> args;  // the whole command line, the program path first
  std::string working_folder;     // where that start was made; empty when unknown
  bool operator==(const HandOver&) const = default;
};

// The largest hand-over an instance reads; no command line comes near it.
inline constexpr std::size_t kMaxHandOverBytes = 1 << 20;
// How long a later start tries to hand over before it gives up.
inline constexpr std::chrono::milliseconds kHandOverTimeout{5000};

// This start's hand-over: the arguments given and the current folder.
HandOver hand_over_of_this_start(std::vector<std::string> args);

// Where the instance listens, from the environment (see above).
std::filesystem::path instance_socket_path();

// The listening socket of the running instance. Owns the socket, the lock and
// the accept thread; on destruction the thread is stopped and the socket file
// removed.
class InstanceServer {
 public:
  struct Listener;  // made by claim_single_instance only
  explicit InstanceServer(std::unique_ptr<Listener> listener);
  InstanceServer(InstanceServer&&) noexcept;
  InstanceServer& operator=(InstanceServer&&) noexcept;
  ~InstanceServer();

  const std::filesystem::path& socket_path() const;

  // Takes connections on a thread of its own and gives each hand-over, once
  // acknowledged, to `on_hand_over` on that thread, until the server is
  // destroyed. Every waiting connection is taken and read at once, each then
  // within a short deadline of its own, and when too many are open the oldest
  // is dropped: connections that stay silent, however many, delay no other.
  // A connection is refused (and logged, a few lines a second at most) when
  // it comes from another user, announces a message that is too large, is
  // late, or sends no hand-over.
  // Refused when the thread runs already.
  Status accept_hand_overs(std::function<void(HandOver)> on_hand_over);

 private:
  std::unique_ptr<Listener> listener_;
};

// The arguments were given to the running instance: this start exits (0).
struct HandedOver {};

// No single instance could be ensured (the folder is not private, no socket
// can be made, ...): this start runs on its own.
struct Unguarded {
  std::string reason;
};

// The program runs already (its lock is held) but did not take the hand-over
// in time: this start must not run beside it on the same data folder; it tells
// the user why and ends.
struct NotHandedOver {
  std::string reason;
};

using InstanceClaim = std::variant<InstanceServer, HandedOver, Unguarded, NotHandedOver>;

// Hands `mine` over to the running instance, or becomes the instance when
// nobody holds its lock (a socket file left by an instance that died is
// replaced). A hand-over the instance dropped unread is sent again until
// `timeout` has passed; one sent but not acknowledged is never sent twice.
// An Unguarded answer has been reported on stderr already; a NotHandedOver is
// for the caller to tell. A server gives each later start at most `timeout`
// (and never more than a second) to send its hand-over.
InstanceClaim claim_single_instance(const HandOver& mine,
                                    std::chrono::milliseconds timeout = kHandOverTimeout);

}  // namespace dovex::platform
