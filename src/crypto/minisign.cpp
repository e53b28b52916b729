/*
 * Checks that a file on disk was signed by a given key, working from the text of the key and of
 * the signature. Both texts are cut into lines, and a Base64 line is accepted only at its exact
 * decoded length, which is what lets later code take fields at fixed offsets. The file's signature
 * is checked first, over a digest or the mapped bytes; a second signature then ties the trusted
 * comment to the first. The comment is handed back only after both hold.
 */
#include "crypto/minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/openssl_handles.hpp"

namespace dovex::crypto {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix, so cutting the prefix off leaves exactly the text that
// the global signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view without_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Blanks around the line go first because the decoder rejects characters outside its alphabet. Bad
// Base64 and a wrong length share one message, with `what` naming the part.
Result<std::vector<std::uint8_t>> decoded(std::string_view line, std::size_t size,
                                          std::string_view what) {
  auto bytes = base64_decode(without_blanks(line));
  if (!bytes || bytes->size() != size) return fail(std::string(what) + " is malformed");
  return bytes;
}

// `signature` must point to at least 64 readable bytes. A failed setup counts as not verified.
bool ed25519_verifies(const MinisignPublicKey& key, const std::uint8_t* signature,
                      const std::uint8_t* message, std::size_t size) {
  Pkey pkey(libcrypto().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(),
                                                    key.key.size()));
  MdContext context(libcrypto().EVP_MD_CTX_new());
  // The digest type stays null because Ed25519 does its own hashing and takes the message in a
  // single call.
  if (!pkey || !context ||
      libcrypto().EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return libcrypto().EVP_DigestVerify(context.get(), signature, 64, message, size) == 1;
}

// A file's bytes mapped read-only. The legacy form signs the file itself and
// Ed25519 reads its message whole, so the file is mapped, never copied into
// the program's memory: the system pages it in and out as the check reads it.
class MappedFile {
 public:
  static Result<MappedFile> open(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("The downloaded package cannot be read");
    struct stat status {};
    MappedFile mapped;
    // mmap refuses a length of zero, so an empty file is left unmapped with size 0.
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
      mapped.size_ = static_cast<std::size_t>(status.st_size);
      void* bytes = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      // MAP_FAILED is not a null pointer; turning it into one gives the check below and the
      // destructor a single test.
      mapped.bytes_ = bytes == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(bytes);
    }
    ::close(fd);
    // The mapping outlives the closed descriptor. A size without bytes means that mmap failed.
    if (mapped.size_ > 0 && !mapped.bytes_) return fail("The downloaded package cannot be read");
    return mapped;
  }
  // Emptying the source leaves one owner, so the mapping is released once.
  MappedFile(MappedFile&& other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (bytes_) ::munmap(const_cast<std::uint8_t*>(bytes_), size_);
  }
  // An empty file gets a readable address instead of null, to go with its size of 0.
  const std::uint8_t* data() const { return bytes_ ? bytes_ : &kEmpty; }
  std::size_t size() const { return size_; }

 private:
  MappedFile() = default;
  static constexpr std::uint8_t kEmpty = 0;
  const std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

Result<std::vector<std::uint8_t>> blake2b_512(const std::filesystem::path& file) {
  Md md(libcrypto().EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr));
  MdContext context(libcrypto().EVP_MD_CTX_new());
  if (!md || !context || libcrypto().EVP_DigestInit_ex(context.get(), md.get(), nullptr) != 1) {
    return fail("BLAKE2b-512 is not available");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("The downloaded package cannot be read");
  std::vector<char> buffer(1 << 16);
  // A short last read puts the stream in a failed state, yet gcount still reports its bytes:
  // 100000 bytes arrive as 65536 and then 34464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0)
      libcrypto().EVP_DigestUpdate(context.get(), buffer.data(),
                                   static_cast<std::size_t>(in.gcount()));
  }
  std::vector<std::uint8_t> digest(64);
  unsigned int size = 0;
  if (libcrypto().EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != 64) {
    return fail("BLAKE2b-512 failed");
  }
  return digest;
}

// The pre-hashed form reads the file piece by piece into its digest; the
// legacy form maps it.
Result<bool> file_signature_holds(const std::filesystem::path& file, bool prehashed,
                                  const MinisignPublicKey& key,
                                  const std::uint8_t* file_signature) {
  if (prehashed) {
    auto digest = DOVEX_TRY(blake2b_512(file));
    return ed25519_verifies(key, file_signature, digest.data(), digest.size());
  }
  auto mapped = DOVEX_TRY(MappedFile::open(file));
  return ed25519_verifies(key, file_signature, mapped.data(), mapped.size());
}

}  // namespace

Result<MinisignPublicKey> read_minisign_public_key(std::string_view text) {
  std::string_view encoded;
  // Takes the first line that is neither blank nor an untrusted comment. With no such line
  // `encoded` stays empty and fails the length check.
  for (std::string_view line : lines_of(text)) {
    if (line.starts_with(kUntrusted) || without_blanks(line).empty()) continue;
    encoded = line;
    break;
  }
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  auto bytes = DOVEX_TRY(decoded(encoded, 42, "The update public key"));
  if (bytes[0] != 'E' || bytes[1] != 'd')
    return fail("The update public key is not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes.begin() + 10, 32, key.key.begin());
  return key;
}

Result<std::string> verify_minisign_file(const std::filesystem::path& file,
                                         std::string_view signature_file,
                                         const MinisignPublicKey& key) {
  // untrusted comment, signature, trusted comment, global signature
  const std::vector<std::string_view> lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("The update signature is malformed");
  }
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  auto signature = DOVEX_TRY(decoded(lines[1], 74, "The update signature"));
  const bool prehashed = signature[0] == 'E' && signature[1] == 'D';
  if (signature[0] != 'E' || (signature[1] != 'd' && !prehashed)) {
    return fail("The update signature uses an unknown algorithm");
  }
  // Compared before the file is read, so another key is reported as such and not as a mismatched
  // package.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature.begin() + 2)) {
    return fail("The update is signed with another key");
  }
  // Points into `signature`, which must stay alive and unchanged until `signed_comment` is built.
  const std::uint8_t* file_signature = signature.data() + 10;
  if (!DOVEX_TRY(file_signature_holds(file, prehashed, key, file_signature))) {
    return fail("The update package does not match its signature");
  }
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  auto global = DOVEX_TRY(decoded(lines[3], 64, "The update's global signature"));
  // The signed message is the 64 signature bytes followed by the comment without its prefix; a
  // 10-byte comment makes 74 bytes.
  std::vector<std::uint8_t> signed_comment(file_signature, file_signature + 64);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (!ed25519_verifies(key, global.data(), signed_comment.data(), signed_comment.size())) {
    return fail("The update's trusted comment does not match its signature");
  }
  return std::string(trusted);
}

}  // namespace dovex::crypto
