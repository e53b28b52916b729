/*
 * Makes pthread_create fail by raising the process's default stack size, and puts the earlier size
 * back on destruction. Threads already running keep their stacks.
 */
#include "support/thread_refusal.hpp"

#include <stdexcept>

namespace dovex::testing {

namespace {

// 2^60 bytes is far beyond the 2^47 that an x86-64 process can usually map.
constexpr std::size_t kBeyondAddressSpace = std::size_t(1) << 60;

void set_default_stack_size(std::size_t size) {
  pthread_attr_t attributes;
  // Starts from the current defaults, so that setting them back changes nothing but the stack
  // size.
  if (pthread_getattr_default_np(&attributes) != 0 ||
      pthread_attr_setstacksize(&attributes, size) != 0 ||
      pthread_setattr_default_np(&attributes) != 0) {
    throw std::runtime_error("the default thread attributes cannot be changed");
  }
  pthread_attr_destroy(&attributes);
}

}  // namespace

ThreadRefusal::ThreadRefusal() {
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) != 0 ||
      pthread_attr_getstacksize(&attributes, &saved_stack_size_) != 0) {
    throw std::runtime_error("the default thread attributes cannot be read");
  }
  pthread_attr_destroy(&attributes);
  set_default_stack_size(kBeyondAddressSpace);
}

ThreadRefusal::~ThreadRefusal() {
  set_default_stack_size(saved_stack_size_);
}

}  // namespace dovex::testing
