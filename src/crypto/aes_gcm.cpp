#include "crypto/aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace dovex::crypto {

bool open_gcm(EVP_CIPHER_CTX* context, const std::uint8_t* ciphertext, std::size_t ciphertext_size,
              std::uint8_t* tag, std::string& plain) {
  plain.assign(ciphertext_size, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
  int written = 0;
  int finished = 0;
  const bool opened =
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kGcmTagSize), tag) ==
          1 &&
      (ciphertext_size == 0 || EVP_DecryptUpdate(context, out, &written, ciphertext,
                                                 static_cast<int>(ciphertext_size)) == 1) &&
      EVP_DecryptFinal_ex(context, out + written, &finished) == 1;
  ERR_clear_error();
  if (!opened) {
    // Unauthenticated plaintext must not linger in freed memory.
    OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
  }
  return opened;
}

}  // namespace dovex::crypto
