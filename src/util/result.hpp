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
