/*
 * Makes version 4 UUIDs from the kernel's random bytes and fixed-width UTC time texts, where the
 * current time goes through the same formatter as a given instant.
 */
#include "util/ids.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <stdexcept>

namespace dovex {

namespace {

void fill_random(std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = getrandom(data + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a random source no identifier can be made safely.
      throw std::runtime_error("getrandom failed");
    }
    // getrandom may give fewer bytes than asked, so the loop goes on behind those already filled.
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  fill_random(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // Floor rounds towards the past, so the fraction is never negative: 0.25 s before 1970 becomes
  // second -1 plus 750000000 ns. A plain cast would round to zero and give -250000000.
  auto secs = floor<seconds>(instant);
  auto nanos = duration_cast<nanoseconds>(instant - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}+00:00", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos);
}

std::string now_rfc3339() {
  return rfc3339_utc(std::chrono::system_clock::now());
}

}  // namespace dovex
