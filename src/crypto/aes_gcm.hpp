#pragma once

// AES-256-GCM as the stored field values and the encrypted exports use it: a
// 32-byte key, a 12-byte nonce as the IV, and the 16-byte tag after the
// ciphertext.

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/openssl_handles.hpp"
#include "util/result.hpp"

namespace dovex::crypto {

inline constexpr std::size_t kGcmTagSize = 16;

using GcmKey = std::array<std::uint8_t, 32>;

// A key kept no longer than the operation that needs it: wiped when it goes.
class WipedKey {
 public:
  explicit WipedKey(const GcmKey& key) : key_(key) {}
  ~WipedKey() { libcrypto().OPENSSL_cleanse(key_.data(), key_.size()); }
  WipedKey(const WipedKey&) = delete;
  WipedKey& operator=(const WipedKey&) = delete;

  const std::uint8_t* data() const { return key_.data(); }

 private:
  GcmKey key_;
};

// A context keyed for sealing (`encrypt`) or opening under `key` and `nonce`.
Result<CipherContext> gcm_context(const WipedKey& key, const std::uint8_t* nonce, bool encrypt);

// Seals `plain` into `out`: its ciphertext, then the tag (plain.size() +
// kGcmTagSize bytes). The plain text must fit the int lengths of the EVP calls.
Status seal_gcm(EVP_CIPHER_CTX* context, std::string_view plain, std::uint8_t* out);

// Ends an AES-GCM decryption whose context already holds the key and nonce.
// `plain` is filled only when the tag proves the ciphertext unaltered under
// this key; otherwise it is wiped and left empty, so a wrong key or a changed
// byte never surfaces as a wrong plain value.
bool open_gcm(EVP_CIPHER_CTX* context, const std::uint8_t* ciphertext, std::size_t ciphertext_size,
              std::uint8_t* tag, std::string& plain);

}  // namespace dovex::crypto
