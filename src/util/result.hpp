#pragma once

#include <expected>
#include <string>

namespace dovex {

// Every fallible operation answers its value or the text a page will see.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace dovex

// Unwraps a Result inside a function that itself answers a Result: the value
// when there is one, otherwise the enclosing function returns the failure.
#define DOVEX_TRY(expr)                                                                 \
  __extension__({                                                                       \
    auto dovex_try_result_ = (expr);                                                    \
    if (!dovex_try_result_) return ::dovex::fail(std::move(dovex_try_result_.error())); \
    std::move(*dovex_try_result_);                                                      \
  })

// The same for a Status (no value).
#define DOVEX_CHECK(expr)                                           \
  do {                                                              \
    if (auto dovex_check_result_ = (expr); !dovex_check_result_)    \
      return ::dovex::fail(std::move(dovex_check_result_.error())); \
  } while (false)
