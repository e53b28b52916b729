/*
 * Wraps the libcrypto calls for AES-256-GCM. gcm_context prepares a context for one direction, and
 * the caller passes it to seal_gcm or open_gcm to process a whole message and its tag. Since the
 * nonce is set when the context is made, each message needs a new context. Sealing reports the
 * library's error text, while opening answers only yes or no.
 */
#include "crypto/aes_gcm.hpp"

#include <openssl/err.h>

namespace dovex::crypto {

Result<CipherContext> gcm_context(const WipedKey& key, const std::uint8_t* nonce, bool encrypt) {
  CipherContext context(libcrypto().EVP_CIPHER_CTX_new());
  if (!context) return fail("Failed to create cipher: " + take_openssl_error());
  // GCM's default IV length is the 12-byte nonce.
  if (libcrypto().EVP_CipherInit_ex(context.get(), libcrypto().EVP_aes_256_gcm(), nullptr,
                                    key.data(), nonce, encrypt ? 1 : 0) != 1) {
    return fail("Failed to create cipher: " + take_openssl_error());
  }
  return context;
}

Status seal_gcm(EVP_CIPHER_CTX* context, std::string_view plain, std::uint8_t* out) {
  int written = 0;
  int finished = 0;
  // An empty plain text skips the update call; the final call still runs, so the result is a tag
  // alone.
  if ((!plain.empty() &&
       libcrypto().EVP_EncryptUpdate(context, out, &written,
                                     reinterpret_cast<const std::uint8_t*>(plain.data()),
                                     static_cast<int>(plain.size())) != 1) ||
      libcrypto().EVP_EncryptFinal_ex(context, out + written, &finished) != 1) {
    return fail("Encryption failed: " + take_openssl_error());
  }
  // GCM is a stream mode; any other count would misplace the tag.
  if (static_cast<std::size_t>(written) + static_cast<std::size_t>(finished) != plain.size()) {
    return fail("Encryption failed: unexpected ciphertext length");
  }
  // The tag exists only once the final call has succeeded, so this step cannot move up.
  if (libcrypto().EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kGcmTagSize),
                                      out + plain.size()) != 1) {
    return fail("Encryption failed: " + take_openssl_error());
  }
  return {};
}

bool open_gcm(EVP_CIPHER_CTX* context, const std::uint8_t* ciphertext, std::size_t ciphertext_size,
              std::uint8_t* tag, std::string& plain) {
  plain.assign(ciphertext_size, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
  int written = 0;
  int finished = 0;
  // The expected tag is set before the final call, which does the comparison. Until then the
  // decrypted bytes already sit in `plain` unverified.
  const bool opened = libcrypto().EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG,
                                                      static_cast<int>(kGcmTagSize), tag) == 1 &&
                      (ciphertext_size == 0 ||
                       libcrypto().EVP_DecryptUpdate(context, out, &written, ciphertext,
                                                     static_cast<int>(ciphertext_size)) == 1) &&
                      libcrypto().EVP_DecryptFinal_ex(context, out + written, &finished) == 1;
  // A failed tag check is reported through the return value alone, so its entries are removed from
  // the error queue before a later call could report them as its own.
  libcrypto().ERR_clear_error();
  if (!opened) {
    // Unauthenticated plaintext must not linger in freed memory.
    libcrypto().OPENSSL_cleanse(plain.data(), plain.size());
    // Clearing comes after the wipe, which needs the size that clear resets to zero.
    plain.clear();
  }
  return opened;
}

}  // namespace dovex::crypto
