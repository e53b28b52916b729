/*
 * Checks how export text becomes a password-protected Base64 payload and how it is read back. The
 * key tests pin derive_payload_key to fixed digests. seal_export_payload takes its salt and nonce
 * from the caller, so its output can be compared byte for byte, while encrypt_export_payload takes
 * neither and can only be compared with a second run and decrypted. A round count given when
 * sealing has to be given again when decrypting, because it changes the key. Decoded, a payload is
 * 44 bytes longer than its plaintext: 16 of salt, 12 of nonce and 16 of tag.
 */
#include "exchange/encrypted_payload.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crypto/base64.hpp"

namespace dovex::exchange {
namespace {

// Salt 00 01 .. 0f and nonce 10 11 .. 1b.
PayloadSalt test_salt() {
  PayloadSalt salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  return salt;
}

PayloadNonce test_nonce() {
  PayloadNonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0x10 + i);
  return nonce;
}

// Two digits per byte keep leading zeros, so 0x0a gives "0a" and a digest is 64 characters long,
// directly comparable with the pinned strings.
std::string hex(const Digest& digest) {
  std::string text;
  for (const auto byte : digest) text += fmt::format("{:02x}", byte);
  return text;
}

// These 37 bytes make a payload of 16 + 12 + 37 + 16 = 81 bytes. That is a multiple of three, so
// the Base64 text below has 108 characters and no padding.
constexpr std::string_view kGoldenPlain = R"({"format":"dovex-script","version":1})";
constexpr std::string_view kGoldenPayload =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaG7CvgCkLZYedDIIYfD7pwT107qwn3VDdDUr9ak3w/QMXEsFIn0nlaKJJ"
    "E/ee8gaobV197d7x";

constexpr std::string_view kDecryptionFailed =
    "Decryption failed: wrong password or corrupted data";

// One round returns the first HMAC itself, which the last check recomputes without the derivation.
// The two-round value then pins how the chain goes on. The low counts let a broken chain be told
// apart from a wrong default round count, which would fail only the full derivation.
TEST(PayloadKeyTest, FirstRoundsFollowTheChainWithTheSaltAsFirstKey) {
  const auto salt = test_salt();
  EXPECT_EQ(hex(derive_payload_key(salt, "pass", 1)),
            "fbf6a091a3941220f87416da864d690f3a61ab79e4e93051e948e444f4390026");
  EXPECT_EQ(hex(derive_payload_key(salt, "pass", 2)),
            "32ac7817e10937baed40e30eb8c482f04e16c5deada34233024e397c16c11db6");
  // U1 is one HMAC with the salt as key and the password as message.
  const std::string password = "pass";
  EXPECT_EQ(hex(hmac_sha256(salt, std::span(reinterpret_cast<const std::uint8_t*>(password.data()),
                                            password.size()))),
            "fbf6a091a3941220f87416da864d690f3a61ab79e4e93051e948e444f4390026");
}

TEST(PayloadKeyTest, FullDerivationOfEachPassword) {
  struct Case {
    std::string password;
    std::string key;
  };
  // These keys use the default round count. Changing that count changes each key here, and files
  // already exported could no longer be opened. The empty password is derived like the others.
  const std::vector<Case> cases = {
      {"pass", "d02d502809f2d7c92e3a1c985a2beb1b355899f38790cc4ebe7b0de61e76e868"},
      {"", "edc3e7e3ff6166f745ee1d9accdd3596e7b97c471e6dd95e8c43ec397ed7d019"},
      {"パスワード", "261aef047023ed4511e959da4759fb216d69806410acace4d98fc94c11b29942"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(derive_payload_key(test_salt(), c.password)), c.key) << c.password;
  }
}

// PBKDF2 uses the password as the HMAC key and puts the salt in the message; here the first round
// has them the other way round. Replacing the derivation with the library call would therefore
// give other keys, even with the same salt, hash and round count.
TEST(PayloadKeyTest, IsNotPbkdf2) {
  const auto salt = test_salt();
  Digest pbkdf2{};
  ASSERT_EQ(PKCS5_PBKDF2_HMAC("pass", 4, salt.data(), static_cast<int>(salt.size()),
                              static_cast<int>(kPayloadKeyRounds), EVP_sha256(),
                              static_cast<int>(pbkdf2.size()), pbkdf2.data()),
            1);
  EXPECT_EQ(hex(pbkdf2), "377aae419bab6a3328af70f5bf113068344bd0a52ab1da6a48df1bec4f11c6ab");
  EXPECT_NE(hex(derive_payload_key(salt, "pass")), hex(pbkdf2));
}

TEST(EncryptedPayloadTest, GoldenPayloadIsWrittenAndReadBack) {
  auto sealed = seal_export_payload(kGoldenPlain, "pass", test_salt(), test_nonce());
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(*sealed, kGoldenPayload);
  auto opened = decrypt_export_payload(kGoldenPayload, "pass");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, kGoldenPlain);
}

TEST(EncryptedPayloadTest, FreshSaltAndNonceEveryTime) {
  auto first = encrypt_export_payload("same", "pw");
  auto second = encrypt_export_payload("same", "pw");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // 37 Base64 characters carry 222 bits: 27 whole bytes and six bits of the 28th, so the compared
  // prefix ends inside the nonce and takes in no ciphertext.
  EXPECT_NE(first->substr(0, 37), second->substr(0, 37));  // salt and nonce differ
  EXPECT_EQ(decrypt_export_payload(*second, "pw"), "same");
}

// Payloads made with one round keep the table fast; the layout is the same.
std::string payload_of(const std::vector<std::uint8_t>& bytes) {
  return crypto::base64_encode(bytes);
}

TEST(EncryptedPayloadTest, RefusesDamagedPayloads) {
  // Two bytes of plaintext give 46 bytes, one more than a multiple of three, so the Base64 text
  // ends in two padding characters. The case without padding depends on this length.
  auto valid = seal_export_payload("{}", "pw", test_salt(), test_nonce(), 1);
  ASSERT_TRUE(valid);
  auto decoded = *crypto::base64_decode(*valid);
  auto changed = decoded;
  changed[30] ^= 0x01;
  auto changed_tag = decoded;
  changed_tag.back() ^= 0x80;
  std::string with_line_break = *valid;
  with_line_break.insert(8, "\n");
  std::string without_padding = *valid;
  while (without_padding.ends_with('=')) without_padding.pop_back();
  ASSERT_NE(without_padding, *valid) << "the test payload needs padding";

  struct Case {
    std::string name;
    std::string payload;
    std::string password;
    std::string error;
  };
  // The length check turns away 28 bytes, a bare salt and nonce. From 29 bytes on the answer is
  // the decryption failure, even below the 44 bytes that a whole tag needs. A wrong password and
  // damaged bytes share one message, since a failed tag check cannot tell them apart. Base64
  // faults are reported before any of this, with the symbol's code and offset: the line break is
  // symbol 10 at offset 8.
  const std::vector<Case> cases = {
      {"28 bytes", payload_of(std::vector<std::uint8_t>(28, 7)), "pw",
       "Invalid encrypted data: too short"},
      {"empty", "", "pw", "Invalid encrypted data: too short"},
      {"29 bytes", payload_of(std::vector<std::uint8_t>(29, 7)), "pw",
       std::string(kDecryptionFailed)},
      {"43 bytes", payload_of(std::vector<std::uint8_t>(43, 7)), "pw",
       std::string(kDecryptionFailed)},
      {"44 bytes of nothing sealed", payload_of(std::vector<std::uint8_t>(44, 7)), "pw",
       std::string(kDecryptionFailed)},
      {"a changed ciphertext byte", payload_of(changed), "pw", std::string(kDecryptionFailed)},
      {"a changed tag byte", payload_of(changed_tag), "pw", std::string(kDecryptionFailed)},
      {"another password", *valid, "pW", std::string(kDecryptionFailed)},
      {"the empty password", *valid, "", std::string(kDecryptionFailed)},
      {"a line break", with_line_break, "pw", "Base64 decode failed: Invalid symbol 10, offset 8."},
      {"no padding", without_padding, "pw", "Base64 decode failed: Invalid padding"},
  };
  for (const auto& c : cases) {
    auto opened = decrypt_export_payload(c.payload, c.password, 1);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
}

TEST(EncryptedPayloadTest, EmptyPlaintextAndEmptyPasswordAreOrdinary) {
  // 44 bytes: salt, nonce and the tag of nothing.
  auto sealed = seal_export_payload("", "", test_salt(), test_nonce(), 1);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(crypto::base64_decode(*sealed)->size(), 44u);
  EXPECT_EQ(decrypt_export_payload(*sealed, "", 1), "");
  // A single space is a different password from the empty one: passwords are not trimmed before
  // the key is derived.
  EXPECT_EQ(decrypt_export_payload(*sealed, " ", 1),
            Result<std::string>(fail(std::string(kDecryptionFailed))));
}

}  // namespace
}  // namespace dovex::exchange
