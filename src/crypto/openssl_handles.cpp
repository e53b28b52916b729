/*
 * Turns OpenSSL's error queue into one message, reading the code before clearing, since clearing
 * would discard it.
 */
#include "crypto/openssl_handles.hpp"

#include <openssl/err.h>

namespace dovex::crypto {

std::string take_openssl_error() {
  const unsigned long code = libcrypto().ERR_get_error();
  libcrypto().ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256] = {};
  libcrypto().ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace dovex::crypto
