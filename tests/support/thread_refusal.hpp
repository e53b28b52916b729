#pragma once

// While one lives, the system refuses every new thread of this process, as it
// does when the user's limit of processes is reached (EAGAIN): the default
// stack of new threads is made larger than the address space, so that
// pthread_create cannot map it. Unlike a lowered RLIMIT_NPROC this holds for
// root too, and for this process alone.

#include <pthread.h>

#include <cstddef>

namespace dovex::testing {

class ThreadRefusal {
 public:
  ThreadRefusal();
  ~ThreadRefusal();
  ThreadRefusal(const ThreadRefusal&) = delete;
  ThreadRefusal& operator=(const ThreadRefusal&) = delete;

 private:
  std::size_t saved_stack_size_ = 0;
};

}  // namespace dovex::testing
