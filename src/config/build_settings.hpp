#pragma once

// Settings a release build replaces. The values here are placeholders: the
// update feed lives on the reserved ".invalid" domain, so a development build
// can never fetch (let alone install) an update.

#include <string_view>

namespace dovex::config {

inline constexpr std::string_view kUpdaterEndpoint = "https://updates.dovex.invalid/latest.json";

// Standard Base64 of a minisign public-key file (a comment line naming the key
// id, then the Base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key). Its
// secret half was thrown away when it was made: no update can be signed for
// it, so nothing a placeholder build downloads would ever verify.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODMxRDZDQTQzRkNGMjM4OQpSV1NKSTg4L3BHd2Rn"
    "K1Q3ZWtFSFljYk5RVE9XRUZUNWlEeDVCUnNBY3RQRzR4SnExcmRiZVk0Zwo=";

}  // namespace dovex::config
