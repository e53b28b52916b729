/*
 * Exercises the encryption of single text values into stored text and back, under a key derived
 * from the host name and a label. Stored text is a prefix followed by the Base64 of nonce,
 * ciphertext and tag; the helpers take that form apart and rebuild it, so tests can alter single
 * bytes or seal plaintexts of their own. The key follows the environment at the time of the call,
 * so the fixture pins both settings and tests override them in inner scopes. Failures are compared
 * by exact message.
 */
#include "crypto/field_cipher.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/openssl_handles.hpp"
#include "support/scoped_state.hpp"

namespace dovex::crypto {
namespace {

using dovex::testing::ScopedEnvVar;

// Sealing adds these two sizes, 28 bytes in all, to the plaintext, because GCM ciphertext is as
// long as its input.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kDecryptionFailed = "Decryption failed: wrong key or corrupted data";

// Pins the key settings to their defaults whatever the environment running
// the tests holds.
class FieldCipherTest : public ::testing::Test {
 protected:
  // As fixture members these outlive the test body, so a test's own ScopedEnvVar for the same name
  // nests inside them and ends first.
  ScopedEnvVar label_{"DOVEX_FIELD_KEY_LABEL", std::nullopt};
  ScopedEnvVar host_fallback_{"DOVEX_FIELD_KEY_HOST_FALLBACK", std::nullopt};
};

std::string encrypted(std::string_view plain) {
  auto stored = encrypt_field_value(plain);
  // The streamed error() is evaluated only when the expectation fails, so it is not called on a
  // result that holds a value.
  EXPECT_TRUE(stored.has_value()) << stored.error();
  return stored.value_or("");
}

// Needs text that begins with the prefix: the cut goes by length alone, and substr throws when the
// text is shorter than that.
std::vector<std::uint8_t> sealed_bytes_of(const std::string& stored) {
  auto bytes = base64_decode(std::string_view(stored).substr(kEncryptedPrefix.size()));
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// Reverses sealed_bytes_of and takes bytes of any length or content, which lets tests build stored
// texts that encryption would not produce.
std::string stored_from(const std::vector<std::uint8_t>& sealed) {
  return std::string(kEncryptedPrefix) + base64_encode(sealed);
}

std::string host_name() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is withheld, so the name stays terminated even if
  // gethostname cuts it short without adding a terminator.
  EXPECT_EQ(::gethostname(name, sizeof name - 1), 0);
  return name;
}

FieldKey sha256(std::string_view material) {
  FieldKey digest{};
  unsigned int size = 0;
  // Writes 32 bytes straight into the key, so FieldKey must be at least that large.
  EXPECT_EQ(
      EVP_Digest(material.data(), material.size(), digest.data(), &size, EVP_sha256(), nullptr), 1);
  return digest;
}

// Seals arbitrary bytes the way stored values are sealed, independently of
// the code under test, so that plaintexts the product never writes can be fed
// to the decryptor.
std::string seal_by_hand(std::string_view plain, const FieldKey& key) {
  // One buffer holds nonce, ciphertext and tag in that order; for "fine" it is 12 + 4 + 16 = 32
  // bytes.
  std::vector<std::uint8_t> sealed(kNonceSize + plain.size() + kTagSize);
  EXPECT_EQ(RAND_bytes(sealed.data(), static_cast<int>(kNonceSize)), 1);
  CipherContext context(EVP_CIPHER_CTX_new());
  int written = 0;
  int finished = 0;
  std::uint8_t* ciphertext = sealed.data() + kNonceSize;
  // The nonce is read from the front of the same buffer. No nonce length is set, so this relies on
  // OpenSSL's GCM default of 12 bytes, equal to kNonceSize.
  EXPECT_EQ(
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(context.get(), ciphertext, &written,
                              reinterpret_cast<const std::uint8_t*>(plain.data()),
                              static_cast<int>(plain.size())),
            1);
  // GCM has no padding, so this adds no bytes, but it must run before the tag can be fetched.
  EXPECT_EQ(EVP_EncryptFinal_ex(context.get(), ciphertext + written, &finished), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize),
                                ciphertext + plain.size()),
            1);
  return stored_from(sealed);
}

TEST_F(FieldCipherTest, KeyIsSha256OfHostNameAndLabel) {
  const FieldKey default_key = derive_field_key();
  // Host name and label are joined directly, with no separator between them; a change to that
  // would make values stored earlier undecryptable.
  EXPECT_EQ(default_key, sha256(host_name() + std::string(kDefaultFieldKeyLabel)));

  struct Case {
    std::optional<std::string> label;
    std::string expected_label;
  };
  const std::vector<Case> cases = {
      {"", std::string(kDefaultFieldKeyLabel)},
      {"my-own-label", "my-own-label"},
      {"\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB", "\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_label);
    const ScopedEnvVar label("DOVEX_FIELD_KEY_LABEL", c.label);
    EXPECT_EQ(derive_field_key(), sha256(host_name() + c.expected_label));
  }
  const ScopedEnvVar label("DOVEX_FIELD_KEY_LABEL", "my-own-label");
  EXPECT_NE(derive_field_key(), default_key);
}

TEST_F(FieldCipherTest, HostFallbackIsIgnoredWhileTheHostNameCanBeRead) {
  const FieldKey key = derive_field_key();
  const ScopedEnvVar fallback("DOVEX_FIELD_KEY_HOST_FALLBACK", "some-other-host");
  EXPECT_EQ(derive_field_key(), key);
}

TEST_F(FieldCipherTest, EmptyValueIsNeverEncrypted) {
  EXPECT_EQ(encrypt_field_value(""), "");
  EXPECT_EQ(decrypt_field_value(""), "");
}

TEST_F(FieldCipherTest, TextWithoutTheExactPrefixIsAPlainValue) {
  // The prefix must match in case, position and length: "ENC" lacks the colon, "Enc:QUFB" differs
  // in case and " ENC:QUFB" starts with a space.
  for (std::string_view plain : {"hello", "ENC", "EN", "enc:abc", "Enc:QUFB", " ENC:QUFB"}) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(decrypt_field_value(plain), std::string(plain));
  }
}

TEST_F(FieldCipherTest, RoundTripsValues) {
  const std::vector<std::string> values = {
      "x",
      "hello, world",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3"
      "\x83\x88",  // Japanese text
      "ENC:QUFB",
      std::string(100000, 'v') + "\xF0\x9F\x94\x91",
  };
  // The value "ENC:QUFB" already looks encrypted. It must be wrapped like any other, and one
  // decryption must take off one layer only.
  for (const std::string& value : values) {
    // Keeps the trace short, as the last value is over 100,000 bytes long.
    SCOPED_TRACE(value.substr(0, 40));
    const std::string stored = encrypted(value);
    EXPECT_TRUE(stored.starts_with(kEncryptedPrefix));
    // A short value can turn up in random Base64 by chance; a longer one cannot.
    if (value.size() > 8) {
      EXPECT_EQ(stored.find(value), std::string::npos);
    }
    EXPECT_EQ(decrypt_field_value(stored), value);
  }
}

TEST_F(FieldCipherTest, EachEncryptionUsesAFreshNonce) {
  const std::string first = encrypted("same value");
  const std::string second = encrypted("same value");
  EXPECT_NE(first, second);
  const auto first_nonce = sealed_bytes_of(first);
  const auto second_nonce = sealed_bytes_of(second);
  // These checks must stop the test, because the comparison below steps kNonceSize bytes into both
  // vectors.
  ASSERT_GE(first_nonce.size(), kNonceSize);
  ASSERT_GE(second_nonce.size(), kNonceSize);
  EXPECT_FALSE(
      std::equal(first_nonce.begin(), first_nonce.begin() + kNonceSize, second_nonce.begin()));
  EXPECT_EQ(decrypt_field_value(first), "same value");
  EXPECT_EQ(decrypt_field_value(second), "same value");
}

TEST_F(FieldCipherTest, StoredFormIsPrefixNonceCiphertextAndTag) {
  // 12 + 5 + 16 = 33 bytes, 44 Base64 characters, behind "ENC:".
  const std::string stored = encrypted("abcde");
  EXPECT_EQ(stored.size(), 48u);
  EXPECT_EQ(sealed_bytes_of(stored).size(), kNonceSize + 5 + kTagSize);
}

TEST_F(FieldCipherTest, ReportsBadEncryptedTexts) {
  struct Case {
    std::string stored;
    std::string error;
  };
  // A nonce with nothing after it, 12 bytes, counts as too short, while 13 bytes already get as
  // far as decryption in the random data test below. Base64 errors keep their own text and offset,
  // counted from after the prefix.
  const std::vector<Case> cases = {
      {"ENC:", "Invalid encrypted data: too short"},
      {"ENC:" + base64_encode(std::vector<std::uint8_t>(kNonceSize, 7)),
       "Invalid encrypted data: too short"},
      {"ENC:QUE", "Base64 decode failed: Invalid padding"},
      {"ENC:QUFB\nQUFB", "Base64 decode failed: Invalid symbol 10, offset 4."},
      {"ENC:QUFBQUFBQUFBQUFB\n", "Base64 decode failed: Invalid symbol 10, offset 16."},
      {"ENC:QR==", "Base64 decode failed: Invalid last symbol 82, offset 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto plain = decrypt_field_value(c.stored);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), c.error);
  }
}

TEST_F(FieldCipherTest, RandomDataNeverDecrypts) {
  // 13..27 bytes: a nonce but fewer than 16 bytes after it; 28..40: a tag
  // that cannot match.
  std::mt19937 random(7);
  // The distribution yields int because the standard does not allow it to be instantiated for byte
  // types.
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t size = kNonceSize + 1; size <= 40; ++size) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> sealed(size);
    for (auto& b : sealed) b = static_cast<std::uint8_t>(byte(random));
    auto plain = decrypt_field_value(stored_from(sealed));
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), kDecryptionFailed);
  }
}

TEST_F(FieldCipherTest, AnyAlteredByteIsDetected) {
  const std::vector<std::uint8_t> sealed = sealed_bytes_of(encrypted("top secret"));
  ASSERT_EQ(sealed.size(), kNonceSize + 10 + kTagSize);
  // For the 38 bytes here, positions 0 to 11 are the nonce, 12 to 21 the ciphertext and 22 to 37
  // the tag, so a change in each part must be caught.
  for (std::size_t position = 0; position < sealed.size(); ++position) {
    for (std::uint8_t flip : {0x01, 0x80}) {
      SCOPED_TRACE(::testing::Message() << "byte " << position << " ^ " << int{flip});
      // A new copy each time keeps the difference to exactly one bit, the lowest or the highest of
      // the byte.
      std::vector<std::uint8_t> altered = sealed;
      altered[position] ^= flip;
      auto plain = decrypt_field_value(stored_from(altered));
      ASSERT_FALSE(plain.has_value());
      EXPECT_EQ(plain.error(), kDecryptionFailed);
    }
  }
  // Cutting the tag short or appending a byte is an alteration too.
  std::vector<std::uint8_t> cut_short(sealed.begin(), sealed.end() - 1);
  std::vector<std::uint8_t> lengthened = sealed;
  lengthened.push_back(0);
  for (const auto& resized : {cut_short, lengthened}) {
    auto plain = decrypt_field_value(stored_from(resized));
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), kDecryptionFailed);
  }
}

TEST_F(FieldCipherTest, ValueFromAnotherKeyIsRejected) {
  const std::string stored = encrypted("bound to this machine");
  {
    const ScopedEnvVar label("DOVEX_FIELD_KEY_LABEL", "another-label");
    auto plain = decrypt_field_value(stored);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), kDecryptionFailed);
  }
  // With the inner label gone the first key is derived again, so the failure above came from the
  // key and not from the stored text.
  EXPECT_EQ(decrypt_field_value(stored), "bound to this machine");
}

TEST_F(FieldCipherTest, PlaintextThatIsNotUtf8IsReported) {
  struct Case {
    std::string plain;
    std::string error;
  };
  // The first literal is split because a hex escape would otherwise take in the c and d after it.
  // FF stands at index 2, behind a and b; C3 opens a two-byte sequence whose second byte never
  // comes.
  const std::vector<Case> cases = {
      {"ab\xFF"
       "cd",
       "UTF-8 decode failed: invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC3", "UTF-8 decode failed: incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Sealed under the current key, the tag matches, so the error can only come from the text
    // check after decryption.
    auto plain = decrypt_field_value(seal_by_hand(c.plain, derive_field_key()));
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), c.error);
  }
  // The hand-made sealing matches the product's, so a valid text gets through.
  EXPECT_EQ(decrypt_field_value(seal_by_hand("fine", derive_field_key())), "fine");
}

}  // namespace
}  // namespace dovex::crypto
