#pragma once

// OpenSSL's objects held by std::unique_ptr, each freed by its own function,
// and the text of OpenSSL's last failure.

#include <memory>
#include <string>

#include "crypto/libcrypto.hpp"

namespace dovex::crypto {

template <auto LibCrypto::*Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* handle) const {
    (libcrypto().*Free)(handle);
  }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<&LibCrypto::EVP_CIPHER_CTX_free>>;
using MdContext = std::unique_ptr<EVP_MD_CTX, OpenSslFree<&LibCrypto::EVP_MD_CTX_free>>;
using Md = std::unique_ptr<EVP_MD, OpenSslFree<&LibCrypto::EVP_MD_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, OpenSslFree<&LibCrypto::EVP_PKEY_free>>;
using Mac = std::unique_ptr<EVP_MAC, OpenSslFree<&LibCrypto::EVP_MAC_free>>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, OpenSslFree<&LibCrypto::EVP_MAC_CTX_free>>;

// Takes the oldest queued OpenSSL error, which names the root cause, and
// empties the queue so it cannot show up behind a later, unrelated failure.
std::string take_openssl_error();

}  // namespace dovex::crypto
