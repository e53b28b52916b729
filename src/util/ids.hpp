#pragma once

#include <chrono>
#include <string>

namespace dovex {

// A random UUID version 4 in lower-case hyphenated form (36 characters).
std::string new_uuid_v4();

// RFC 3339 text of a UTC instant with nanoseconds and the offset "+00:00",
// e.g. "2026-12-13T13:44:16.123456789+00:00". The width is fixed so that
// texts of the same form sort in time order.
std::string rfc3339_utc(std::chrono::system_clock::time_point instant);
std::string now_rfc3339();

}  // namespace dovex
