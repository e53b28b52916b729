/*
 * Turns the error number of a refused thread start into text with its description and number.
 */
#include "util/thread_start.hpp"

#include <fmt/format.h>

#include <cstring>

namespace dovex {

std::string thread_refused_text(const std::system_error& error) {
  const int code = error.code().value();
  return fmt::format("A new thread could not be started: {} (os error {})", std::strerror(code),
                     code);
}

}  // namespace dovex
