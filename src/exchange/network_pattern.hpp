#pragma once

// The pattern of network locations that the export dialog warns about: the
// start of a UNC path (\\server\), a host between slashes (//host/), or four
// dotted groups of one to three digits (an IPv4 address or a four-part
// version). White space, digits and word boundaries are Unicode's.

#include <string_view>

namespace dovex::exchange {

inline constexpr std::string_view kNetworkPathPattern =
    R"(\\\\[^\s\\]+\\|//[^\s/]+/|\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)";

// Whether the pattern matches anywhere in the text. Bytes that are not UTF-8
// are read as U+FFFD.
bool mentions_network_path(std::string_view text);

}  // namespace dovex::exchange
