#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/pipe_io.hpp"
#include "platform/process.hpp"

namespace dovex::editor {

// The held pipes of a running language server. The server stays unreaped
// while it is held, so its id can never name another process.
struct JediProcess {
  pid_t pid = -1;
  platform::UniqueFd stdin_write;
  platform::LineReader reader;
  // Its first request, which loads Jedi and its caches, has been sent.
  bool warm = false;
};

// The Python language server, when one runs. Its lock is held for a whole
// start and for every request and reply, so the server never sees two
// requests at once; nobody waits for the lock longer than a request's
// time-out.
struct JediState {
  std::timed_mutex mutex;
  std::optional<JediProcess> process;
  // A server was started and not given up, or the program's start is about to
  // start one: a request that finds none held (one discarded since it ran
  // past its time-out, or none started yet) starts it. Cleared when a server
  // cannot be started or replaced, and at the program's end.
  bool restart_on_request = false;
};

// The code-recording process, when one runs: its id is held, unreaped, from
// its start until its watcher has seen it end.
struct CodegenState {
  std::mutex mutex;
  std::optional<std::uint32_t> pid;
  // Set by a cancel: the recorder was asked to end, and is killed with
  // everything it started when it still runs at `kill_at`.
  bool cancelled = false;
  std::optional<std::chrono::steady_clock::time_point> kill_at;
};

}  // namespace dovex::editor
