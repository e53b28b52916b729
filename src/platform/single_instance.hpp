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
// How long either side waits for the other during one hand-over.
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
  // destroyed. Several later starts are read at the same time, each within
  // its own deadline, so one that connects and stays silent delays no other.
  // A connection is refused (and logged) when it comes from another user,
  // announces a message that is too large, is late, or sends no hand-over.
  // Refused when the thread runs already.
  Status accept_hand_overs(std::function<void(HandOver)> on_hand_over);

 private:
  std::unique_ptr<Listener> listener_;
};

// The arguments were given to the running instance: this start exits (0).
struct HandedOver {};

// No single instance could be ensured (the folder is not private, the
// running instance refused the hand-over, ...): this start runs on its own.
struct Unguarded {
  std::string reason;
};

using InstanceClaim = std::variant<InstanceServer, HandedOver, Unguarded>;

// Hands `mine` over to the running instance, or becomes the instance when
// nobody listens (a socket file left by an instance that died is replaced).
// An Unguarded answer has been reported on stderr already. `timeout` bounds
// each wait for the other side, here and in the server's reads.
InstanceClaim claim_single_instance(const HandOver& mine,
                                    std::chrono::milliseconds timeout = kHandOverTimeout);

}  // namespace dovex::platform
