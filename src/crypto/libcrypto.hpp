#pragma once

// OpenSSL's libcrypto, loaded the first time a value is sealed, opened,
// hashed or checked rather than with the program: most starts need none of
// it, and mapping and linking it is a large share of a start's cost. Calls go
// through libcrypto(), e.g. libcrypto().EVP_MD_CTX_new(); OpenSSL's headers
// still give the types and constants.

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace dovex::crypto {

// The functions the program uses, each under its own name.
#define DOVEX_LIBCRYPTO_FUNCTIONS(X)  \
  X(ERR_clear_error)                  \
  X(ERR_error_string_n)               \
  X(ERR_get_error)                    \
  X(EVP_CIPHER_CTX_ctrl)              \
  X(EVP_CIPHER_CTX_free)              \
  X(EVP_CIPHER_CTX_new)               \
  X(EVP_CipherInit_ex)                \
  X(EVP_DecryptFinal_ex)              \
  X(EVP_DecryptUpdate)                \
  X(EVP_Digest)                       \
  X(EVP_DigestFinal_ex)               \
  X(EVP_DigestInit_ex)                \
  X(EVP_DigestUpdate)                 \
  X(EVP_DigestVerify)                 \
  X(EVP_DigestVerifyInit)             \
  X(EVP_EncryptFinal_ex)              \
  X(EVP_EncryptUpdate)                \
  X(EVP_MAC_CTX_free)                 \
  X(EVP_MAC_CTX_new)                  \
  X(EVP_MAC_CTX_set_params)           \
  X(EVP_MAC_fetch)                    \
  X(EVP_MAC_final)                    \
  X(EVP_MAC_free)                     \
  X(EVP_MAC_init)                     \
  X(EVP_MAC_update)                   \
  X(EVP_MD_CTX_free)                  \
  X(EVP_MD_CTX_new)                   \
  X(EVP_MD_fetch)                     \
  X(EVP_MD_free)                      \
  X(EVP_PKEY_free)                    \
  X(EVP_PKEY_new_raw_public_key)      \
  X(EVP_aes_256_gcm)                  \
  X(EVP_sha256)                       \
  X(OPENSSL_cleanse)                  \
  X(OSSL_PARAM_construct_end)         \
  X(OSSL_PARAM_construct_utf8_string) \
  X(RAND_bytes)

struct LibCrypto {
#define DOVEX_LIBCRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  DOVEX_LIBCRYPTO_FUNCTIONS(DOVEX_LIBCRYPTO_MEMBER)
#undef DOVEX_LIBCRYPTO_MEMBER
};

// The library, loaded once. Throws std::runtime_error (with the loader's
// reason) when it cannot be loaded or lacks a function: a command then fails
// with that text, as a start without it failed before.
const LibCrypto& libcrypto();

}  // namespace dovex::crypto
