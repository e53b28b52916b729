#pragma once

// For a test program that kills itself (as a kill -9 would cut it) at a
// chosen change of the file system: its own definitions of the C library's
// calls count each change and hand it on, and die at the armed step.

#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>

namespace dovex::testing::killed_at_step {

inline long armed_at = 0;  // the step to die at; 0 while not counting
inline long steps = 0;

// The C library's own definition of the call this program defines.
template <class Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Counts a change; true when it is the one to die at.
inline bool at_the_step() {
  return armed_at > 0 && ++steps == armed_at;
}

[[noreturn]] inline void die() {
  ::raise(SIGKILL);
  std::abort();
}

inline void die_here() {
  if (at_the_step()) die();
}

}  // namespace dovex::testing::killed_at_step
