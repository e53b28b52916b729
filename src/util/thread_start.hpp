#pragma once

// The system may refuse a new thread: a user's limit of processes reached (a
// script that forks without end), or the system's own. std::thread answers
// that with an exception, which ends the program where nobody catches it;
// here the refusal is a failure with its reason, for the operation that
// wanted the thread to fail alone.

#include <system_error>
#include <thread>
#include <utility>

#include "util/result.hpp"

namespace dovex {

// "A new thread could not be started: Resource temporarily unavailable (os error 11)".
std::string thread_refused_text(const std::system_error& error);

// A new thread that runs `work`, or the reason it could not be started (the
// work is then dropped without running).
template <class Thread = std::thread, class Work>
Result<Thread> start_thread(Work&& work) {
  try {
    return Thread(std::forward<Work>(work));
  } catch (const std::system_error& error) {
    return fail(thread_refused_text(error));
  }
}

}  // namespace dovex
