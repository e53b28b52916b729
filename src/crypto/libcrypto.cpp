#include "crypto/libcrypto.hpp"

#include <stdexcept>
#include <string>

#include "util/shared_library.hpp"

namespace dovex::crypto {

const LibCrypto& libcrypto() {
  // Kept loaded for the program's life: OpenSSL's global state lives in it.
  static SharedLibrary library(DOVEX_CRYPTO_LIBRARY);
  static const LibCrypto functions = [] {
    LibCrypto found;
#define DOVEX_LIBCRYPTO_FIND(name) library.find(#name, found.name);
    DOVEX_LIBCRYPTO_FUNCTIONS(DOVEX_LIBCRYPTO_FIND)
#undef DOVEX_LIBCRYPTO_FIND
    return found;
  }();
  if (!library.ok()) throw std::runtime_error("OpenSSL is unavailable: " + library.error());
  return functions;
}

}  // namespace dovex::crypto
