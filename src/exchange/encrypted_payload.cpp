/*
 * Seals an export's text under a password and opens it again. Encrypting draws a salt and a nonce
 * and passes them to seal_export_payload, which derives the key, fills one buffer in the payload's
 * order and encodes it. Decrypting decodes the buffer, derives the key from the salt found there
 * and gives out text only if the tag holds. Both sides share derive_payload_key, so a payload
 * opens only with the password and number of rounds it was sealed with. Failures come back as
 * results, except those of HMAC, which throw.
 */
#include "exchange/encrypted_payload.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "crypto/aes_gcm.hpp"
#include "crypto/base64.hpp"
#include "crypto/openssl_handles.hpp"

namespace dovex::exchange {

namespace {

constexpr std::size_t kTagSize = crypto::kGcmTagSize;
constexpr std::size_t kHeaderSize = kPayloadSaltSize + kPayloadNonceSize;
constexpr std::string_view kDecryptionFailed =
    "Decryption failed: wrong password or corrupted data";

// HMAC itself failing means libcrypto is broken; a made-up key would lock the
// file away for good, so the call ends with an exception (the dispatcher
// answers it).
[[noreturn]] void hmac_unavailable() {
  throw std::runtime_error("HMAC-SHA256 is unavailable: " + crypto::take_openssl_error());
}

// One HMAC-SHA256 context, re-keyed for every value of the chain.
class Hmac {
 public:
  Hmac() {
    crypto::Mac mac(crypto::libcrypto().EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) hmac_unavailable();
    // The context holds its own reference to the algorithm, so the fetched handle may go at the
    // end of the constructor.
    context_.reset(crypto::libcrypto().EVP_MAC_CTX_new(mac.get()));
    if (!context_) hmac_unavailable();
    // A writable array because the parameter takes a char pointer, and a size of 0 there means the
    // text's own length. The parameter only points at it, so it must live until the parameters are
    // set.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        crypto::libcrypto().OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        crypto::libcrypto().OSSL_PARAM_construct_end(),
    };
    if (crypto::libcrypto().EVP_MAC_CTX_set_params(context_.get(), params) != 1) hmac_unavailable();
  }

  void compute(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
               Digest& out) {
    std::size_t written = 0;
    // Initialising with a key starts a new message on the same context, and the null parameters
    // leave the digest chosen in the constructor in place. Fewer than 32 bytes written counts as a
    // failure too.
    if (crypto::libcrypto().EVP_MAC_init(context_.get(), key.data(), key.size(), nullptr) != 1 ||
        crypto::libcrypto().EVP_MAC_update(context_.get(), message.data(), message.size()) != 1 ||
        crypto::libcrypto().EVP_MAC_final(context_.get(), out.data(), &written, out.size()) != 1 ||
        written != out.size()) {
      hmac_unavailable();
    }
  }

 private:
  crypto::MacContext context_;
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whether the tag proves the ciphertext unaltered under this key; only then is
// `plain` filled.
bool open_sealed(EVP_CIPHER_CTX* context, std::vector<std::uint8_t>& sealed, std::string& plain) {
  // The caller must have checked that header and tag fit, or this subtraction wraps round. For 100
  // bytes the ciphertext is 100 - 28 - 16 = 56 long and the tag starts at offset 84.
  const std::size_t ciphertext_size = sealed.size() - kHeaderSize - kTagSize;
  return crypto::open_gcm(context, sealed.data() + kHeaderSize, ciphertext_size,
                          sealed.data() + kHeaderSize + ciphertext_size, plain);
}

}  // namespace

Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  Digest out{};
  Hmac().compute(key, message, out);
  return out;
}

Digest derive_payload_key(std::span<const std::uint8_t> salt, std::string_view password,
                          std::uint32_t rounds) {
  Hmac hmac;
  const auto message = bytes_of(password);
  Digest chained{};
  hmac.compute(salt, message, chained);
  // The first link is already in the key, so the loop starts at 2: with one round the key is U1
  // alone, with three it is U1 ^ U2 ^ U3.
  Digest key = chained;
  for (std::uint32_t round = 2; round <= rounds; ++round) {
    // A copy, because the last link is the key of the next HMAC while its array receives the
    // result.
    const Digest previous = chained;
    hmac.compute(previous, message, chained);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] ^= chained[i];
  }
  // A plain fill of an array about to go out of scope could be optimised away; this call is not.
  crypto::libcrypto().OPENSSL_cleanse(chained.data(), chained.size());
  return key;
}

Result<std::string> decrypt_export_payload(std::string_view payload, std::string_view password,
                                           std::uint32_t rounds) {
  auto sealed = crypto::base64_decode(payload);
  if (!sealed) return fail("Base64 decode failed: " + sealed.error());
  // Up to 28 bytes, a bare header, is reported as too short; 29 to 43 bytes, with no room for a
  // whole tag, get the decryption failure below.
  if (sealed->size() <= kHeaderSize) return fail("Invalid encrypted data: too short");
  // Fewer than a tag's bytes after the nonce, or more than the cipher takes at
  // once: no file we write looks like that.
  if (sealed->size() < kHeaderSize + kTagSize ||
      sealed->size() - kHeaderSize - kTagSize > static_cast<std::size_t>(INT_MAX)) {
    return fail(std::string(kDecryptionFailed));
  }
  const crypto::WipedKey key(
      derive_payload_key(std::span(sealed->data(), kPayloadSaltSize), password, rounds));
  // OpenSSL queues errors per thread, so leftovers from earlier calls are dropped before they can
  // be mistaken for a failure of this one.
  crypto::libcrypto().ERR_clear_error();
  auto context = DOVEX_TRY(crypto::gcm_context(key, sealed->data() + kPayloadSaltSize, false));
  std::string plain;
  // A wrong password and altered data both show only as a tag that does not match, hence one text
  // for the two.
  if (!open_sealed(context.get(), *sealed, plain)) return fail(std::string(kDecryptionFailed));
  return plain;
}

Result<std::string> encrypt_export_payload(std::string_view plaintext, std::string_view password) {
  // GCM must not meet the same nonce twice under one key; the fresh salt also gives each export
  // its own key, even when the password is reused.
  PayloadSalt salt{};
  PayloadNonce nonce{};
  if (crypto::libcrypto().RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
      crypto::libcrypto().RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return fail("Encryption failed: " + crypto::take_openssl_error());
  }
  return seal_export_payload(plaintext, password, salt, nonce);
}

Result<std::string> seal_export_payload(std::string_view plaintext, std::string_view password,
                                        const PayloadSalt& salt, const PayloadNonce& nonce,
                                        std::uint32_t rounds) {
  // OpenSSL takes lengths as int. Checking first also spares the long key derivation for a text
  // that cannot be sealed.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail("Encryption failed: the export is larger than the cipher takes at once");
  }
  const crypto::WipedKey key(derive_payload_key(salt, password, rounds));
  crypto::libcrypto().ERR_clear_error();
  auto context = DOVEX_TRY(crypto::gcm_context(key, nonce.data(), true));

  // Sized in full beforehand, as the parts are written in place: 10 bytes of text need 16 + 12 +
  // 10 + 16 = 54, which become 72 Base64 characters.
  std::vector<std::uint8_t> sealed(kHeaderSize + plaintext.size() + kTagSize);
  std::copy(salt.begin(), salt.end(), sealed.begin());
  std::copy(nonce.begin(), nonce.end(), sealed.begin() + kPayloadSaltSize);
  DOVEX_CHECK(crypto::seal_gcm(context.get(), plaintext, sealed.data() + kHeaderSize));
  return crypto::base64_encode(sealed);
}

}  // namespace dovex::exchange
