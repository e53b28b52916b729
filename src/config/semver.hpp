#pragma once

// Semantic versions (major.minor.patch, optional "-pre.release" and
// "+build.metadata"), read strictly: no leading "v", no blanks, no leading
// zeros in numbers, no empty identifiers.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace dovex::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // empty when there is none
  std::string build_metadata;  // empty when there is none

  bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_semver(std::string_view text);

// Precedence: below zero when a comes first, zero when equal (build metadata
// never counts), above zero when a is the later version.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace dovex::config
