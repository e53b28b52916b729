#include "crypto/field_cipher.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypto/aes_gcm.hpp"
#include "crypto/base64.hpp"
#include "util/utf8.hpp"

namespace dovex::crypto {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = kGcmTagSize;
// The EVP calls take int lengths.
constexpr std::size_t kMaxPlainSize = INT_MAX;

constexpr const char* kLabelVariable = "DOVEX_FIELD_KEY_LABEL";
constexpr const char* kHostFallbackVariable = "DOVEX_FIELD_KEY_HOST_FALLBACK";

constexpr std::string_view kDecryptionFailed = "Decryption failed: wrong key or corrupted data";

std::string_view setting_or(const char* variable, std::string_view built_in) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::string_view(value) : built_in;
}

std::string host_name_or(std::string_view fallback) {
  // Linux caps host names at 64 bytes; the spare room guarantees a terminator.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string(fallback);
  return std::string(name, ::strnlen(name, sizeof name));
}

// AES-256-GCM keyed with the field key, which lives only as long as one
// operation and is wiped afterwards.
Result<CipherContext> new_cipher_context(bool encrypt, const std::uint8_t* nonce) {
  const WipedKey key(derive_field_key());
  return gcm_context(key, nonce, encrypt);
}

// Answers nothing unless the tag proves the data came from this key unaltered,
// so a wrong key can never surface as a wrong plain value.
std::optional<std::string> open_sealed(EVP_CIPHER_CTX* context, std::vector<std::uint8_t>& sealed) {
  if (sealed.size() - kNonceSize < kTagSize) return std::nullopt;
  const std::size_t ciphertext_size = sealed.size() - kNonceSize - kTagSize;
  if (ciphertext_size > kMaxPlainSize) return std::nullopt;  // never written by us
  const std::uint8_t* ciphertext = sealed.data() + kNonceSize;
  std::uint8_t* tag = sealed.data() + kNonceSize + ciphertext_size;

  std::string plain;
  if (!open_gcm(context, ciphertext, ciphertext_size, tag, plain)) return std::nullopt;
  return plain;
}

}  // namespace

FieldKey derive_field_key() {
  const std::string_view label = setting_or(kLabelVariable, kDefaultFieldKeyLabel);
  std::string material = host_name_or(setting_or(kHostFallbackVariable, kDefaultHostFallback));
  material.append(label);

  FieldKey key{};
  unsigned int key_size = 0;
  const bool digested = libcrypto().EVP_Digest(material.data(), material.size(), key.data(),
                                               &key_size, libcrypto().EVP_sha256(), nullptr) == 1;
  libcrypto().OPENSSL_cleanse(material.data(), material.size());
  // SHA-256 only fails when libcrypto itself is broken; going on with a
  // made-up key would lock values away for good.
  if (!digested || key_size != key.size()) {
    throw std::runtime_error("SHA-256 is unavailable: " + take_openssl_error());
  }
  return key;
}

Result<std::string> encrypt_field_value(std::string_view plain) {
  if (plain.empty()) return std::string();
  if (plain.size() > kMaxPlainSize) {
    return fail(
        fmt::format("Encryption failed: a value of {} bytes is larger than the {} bytes "
                    "the cipher takes at once",
                    plain.size(), kMaxPlainSize));
  }
  libcrypto().ERR_clear_error();

  std::vector<std::uint8_t> sealed(kNonceSize + plain.size() + kTagSize);
  // A nonce repeated under the same key would expose both values, so it comes
  // fresh from the CSPRNG every time.
  if (libcrypto().RAND_bytes(sealed.data(), static_cast<int>(kNonceSize)) != 1) {
    return fail("Encryption failed: " + take_openssl_error());
  }
  auto context = new_cipher_context(true, sealed.data());
  if (!context) return fail(std::move(context.error()));
  // sealed = nonce || ciphertext || tag; the nonce is already in place.
  if (auto sealed_ok = seal_gcm(context->get(), plain, sealed.data() + kNonceSize); !sealed_ok) {
    return fail(std::move(sealed_ok.error()));
  }
  return std::string(kEncryptedPrefix) + base64_encode(sealed);
}

Result<std::string> decrypt_field_value(std::string_view stored) {
  // Values saved before encryption existed are read as they are.
  if (!stored.starts_with(kEncryptedPrefix)) return std::string(stored);

  auto sealed = base64_decode(stored.substr(kEncryptedPrefix.size()));
  if (!sealed) return fail("Base64 decode failed: " + sealed.error());
  if (sealed->size() <= kNonceSize) return fail("Invalid encrypted data: too short");
  libcrypto().ERR_clear_error();

  auto context = new_cipher_context(false, sealed->data());
  if (!context) return fail(std::move(context.error()));
  auto plain = open_sealed(context->get(), *sealed);
  if (!plain) return fail(std::string(kDecryptionFailed));
  if (auto error = utf8_error(*plain)) return fail("UTF-8 decode failed: " + *error);
  return std::move(*plain);
}

}  // namespace dovex::crypto
