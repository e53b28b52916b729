// dovex-embed-assets run as the build runs it, over a small front end.

#include <brotli/decode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypto/base64.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace dovex::assets {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// /proc/self/exe links to the running test program, so the tool is looked for in the same folder
// whatever the working directory.
fs::path embedder_program() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "dovex-embed-assets";
}

struct Outcome {
  int exit_code = -1;
  std::string errors;
};

// Everything the child writes until it closes its end (it exits).
std::string read_to_end(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    // End of file and any error other than EINTR both end the loop, with the text read so far.
    if (count <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(count));
  }
}

Outcome run_embedder(const std::vector<std::string>& args) {
  auto child = platform::spawn_with_pipes({.program = embedder_program().string(), .args = args});
  if (!child) throw std::runtime_error("cannot start dovex-embed-assets: " + child.error());
  Outcome outcome;
  // Read to the end before waiting: a child that fills the stderr pipe blocks until someone reads,
  // and waiting first would then never end.
  outcome.errors = read_to_end(child->stderr_read.get());
  auto exit_code = platform::wait_for_exit(child->pid);
  // Done before the error check, so the child is reaped even when waiting failed.
  platform::reap(child->pid);
  if (!exit_code) throw std::runtime_error("waiting for dovex-embed-assets: " + exit_code.error());
  outcome.exit_code = *exit_code;
  return outcome;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The form of a Content-Security-Policy hash source, single quotes included: the 32 raw digest
// bytes in Base64, not their hex text.
std::string expected_script_hash(const std::string& bytes) {
  std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return "'sha256-" + crypto::base64_encode(digest) + "'";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The table line of one file: {"<path>", kAssetN, <compressed size>, <decoded size>},
bool has_table_entry(const std::string& text, const std::string& path, std::size_t decoded_size) {
  const std::size_t start = text.find(fmt::format("{{\"{}\", kAsset", path));
  if (start == std::string::npos) return false;
  const std::string line = text.substr(start, text.find('\n', start) - start);
  // Doubled braces in the format stand for one, so a size of 20 must end the line as ", 20},". The
  // comma and space in front keep 20 from matching 120.
  return line.ends_with(fmt::format(", {}}},", decoded_size));
}

// The bytes of a generated array: the string-literal pieces after its name,
// with the escapes a C++ compiler would read.
std::string array_bytes(const std::string& text, const std::string& name) {
  std::size_t at = text.find(fmt::format("const unsigned char {}[] =", name));
  if (at == std::string::npos) throw std::runtime_error("no array " + name);
  at = text.find('=', at) + 1;
  std::string bytes;
  for (;;) {
    // Adjacent literals are joined as the compiler would, with only spaces and line breaks allowed
    // between them, and the semicolon ends the array. If the text runs out, at() throws instead of
    // reading past the end.
    at = text.find_first_not_of(" \n", at);
    if (text.at(at) == ';') return bytes;
    if (text[at] != '"') throw std::runtime_error("unexpected text in " + name);
    for (++at; text.at(at) != '"'; ++at) {
      if (text[at] != '\\') {
        bytes += text[at];
      } else if (text.at(at + 1) >= '0' && text[at + 1] <= '7') {
        // Takes exactly three octal digits: \211 is 137, the byte 0x89. The step of three stops on
        // the last digit, and the loop's own increment moves past it.
        bytes += static_cast<char>(std::stoi(text.substr(at + 1, 3), nullptr, 8));
        at += 3;
      } else {
        bytes += text[++at];  // \" \\ \?
      }
    }
    ++at;
  }
}

// The array that holds a path's stream, named in its table line.
std::string array_name_of(const std::string& text, const std::string& path) {
  const std::string entry = fmt::format("{{\"{}\", ", path);
  const std::size_t start = text.find(entry);
  if (start == std::string::npos) throw std::runtime_error("no table entry for " + path);
  const std::size_t name = start + entry.size();
  return text.substr(name, text.find(',', name) - name);
}

std::optional<std::string> brotli_decode(const std::string& stream, std::size_t decoded_size) {
  std::string decoded(decoded_size, '\0');
  std::size_t size = decoded_size;
  // size goes in as the room and comes back as the bytes decoded, so a stream that decodes to less
  // than the declared size also fails.
  if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()),
                              &size, reinterpret_cast<std::uint8_t*>(decoded.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != decoded_size) {
    return std::nullopt;
  }
  return decoded;
}

class EmbedAssetsTest : public ::testing::Test {
 protected:
  const std::string index_ =
      "<!doctype html><script type=\"module\" src=\"/assets/app.js\"></script>";
  // The text holds double quotes, backslashes, a line break and two question marks before an
  // equals sign, each of which needs care inside a C++ literal. Here the second question mark is
  // escaped so that no trigraph can form.
  const std::string script_ = "document.body.append('dovex \"quoted\" \\\\ ?\?=');\n";
  // The explicit length keeps the NULs, where a C string would end at the first. With the four
  // bytes after it the file has 20 bytes.
  const std::string icon_ = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "\xff\x00\x7f?"s;

  void SetUp() override {
    dist_.write("index.html", index_);
    dist_.write("assets/app.js", script_);
    dist_.write("icon.png", icon_);
  }

  fs::path output() const { return out_ / "generated/embedded_assets.cpp"; }

  testing::TempDir dist_;
  // Kept apart from dist_, so the output is not embedded by a later run.
  testing::TempDir out_;
};

TEST_F(EmbedAssetsTest, WritesEveryFileUnderItsPathAndTheHashOfEachScript) {
  const Outcome outcome = run_embedder({dist_.path().string(), output().string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.errors;
  const std::string text = read_text(output());

  EXPECT_TRUE(has_table_entry(text, "/index.html", index_.size())) << text;
  EXPECT_TRUE(has_table_entry(text, "/assets/app.js", script_.size())) << text;
  EXPECT_TRUE(has_table_entry(text, "/icon.png", icon_.size())) << text;
  EXPECT_EQ(count_of(text, "const unsigned char kAsset"), 3u);
  // Sorted by path, so the same folder always gives the same text.
  EXPECT_LT(text.find("\"/assets/app.js\""), text.find("\"/icon.png\""));
  EXPECT_LT(text.find("\"/icon.png\""), text.find("\"/index.html\""));

  EXPECT_EQ(count_of(text, "'sha256-"), 1u) << "only the script is hashed";
  EXPECT_NE(text.find(expected_script_hash(script_)), std::string::npos) << text;
}

TEST_F(EmbedAssetsTest, EachArrayHoldsTheCompleteStreamOfItsFile) {
  ASSERT_EQ(run_embedder({dist_.path().string(), output().string()}).exit_code, 0);
  const std::string text = read_text(output());
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", index_}, {"/assets/app.js", script_}, {"/icon.png", icon_}};
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    // Turns the literals back into bytes, so a wrong escape shows as a stream that no longer
    // decodes or as a size that differs from the table's.
    const std::string stream = array_bytes(text, array_name_of(text, path));
    EXPECT_NE(text.find(fmt::format("{{\"{}\", {}, {}, ", path, array_name_of(text, path),
                                    stream.size())),
              std::string::npos)
        << "the table's compressed size is the array's";
    EXPECT_EQ(brotli_decode(stream, bytes.size()), bytes);
  }
}

TEST_F(EmbedAssetsTest, RewritesTheOutputOnlyWhenItsTextChanges) {
  ASSERT_EQ(run_embedder({dist_.path().string(), output().string()}).exit_code, 0);
  const std::string first = read_text(output());
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Set a day back so that a rewrite shows without waiting for the clock: an untouched file keeps
  // this exact time.
  fs::last_write_time(output(), long_ago);

  ASSERT_EQ(run_embedder({dist_.path().string(), output().string()}).exit_code, 0);
  EXPECT_EQ(fs::last_write_time(output()), long_ago) << "an unchanged front end was rewritten";
  EXPECT_EQ(read_text(output()), first);

  // One changed script must reach the output, both as a new time and as the hash of the new text.
  dist_.write("assets/app.js", script_ + "// changed\n");
  ASSERT_EQ(run_embedder({dist_.path().string(), output().string()}).exit_code, 0);
  EXPECT_NE(fs::last_write_time(output()), long_ago);
  const std::string changed = read_text(output());
  EXPECT_NE(changed, first);
  EXPECT_NE(changed.find(expected_script_hash(script_ + "// changed\n")), std::string::npos);
}

TEST_F(EmbedAssetsTest, FailsWithoutWritingWhenTheFolderIsNoFrontEndBuild) {
  testing::TempDir without_index;
  // Has a script but no index.html, the file that marks a front-end build.
  without_index.write("assets/app.js", script_);
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  // Each row must end with a non-zero code, a message on stderr and no output file. The last names
  // no output at all, so the file is looked for where the other rows would put it.
  const std::vector<Case> cases = {
      {"missing folder", {(dist_ / "missing").string(), output().string()}},
      {"no index.html", {without_index.path().string(), output().string()}},
      {"no output named", {dist_.path().string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_embedder(c.args);
    EXPECT_NE(outcome.exit_code, 0);
    EXPECT_FALSE(outcome.errors.empty());
    // The fixture is built anew for each test, so a file found here was written by one of these
    // runs.
    EXPECT_FALSE(fs::exists(output()));
  }
}

}  // namespace
}  // namespace dovex::assets
