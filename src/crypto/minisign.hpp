#pragma once

// Verification of minisign signatures with OpenSSL's Ed25519, both forms: the
// legacy "Ed" (the signature covers the file itself) and the pre-hashed "ED"
// (it covers the file's BLAKE2b-512). A signature is valid only when its key
// id is the key's, the file signature verifies and the global signature over
// the file signature and the trusted comment verifies too.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace dovex::crypto {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key from the text of a minisign key file ("untrusted
// comment:" line, then the Base64 line) or from its Base64 line alone.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view text);

// `signature_file` is the text of a ".minisig" file. Answers the trusted
// comment when the file's content is signed by the key.
Result<std::string> verify_minisign_file(const std::filesystem::path& file,
                                         std::string_view signature_file,
                                         const MinisignPublicKey& key);

}  // namespace dovex::crypto
