// dovex-embed-assets <dist folder> <output .cpp>
//
// Turns the front-end build into a C++ source, so that the program carries
// its pages inside it and needs no files beside it. Each file becomes one
// complete brotli stream; every ".js" file also gets the hash that the
// Content-Security-Policy lists for it. The output is rewritten only when
// its text changes, so that an unchanged front end does not recompile the
// (large) generated object.

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/result.hpp"

namespace fs = std::filesystem;

namespace dovex::embed_assets {
namespace {

// Brotli's best; the front end is built rarely and read often.
constexpr int kQuality = BROTLI_MAX_QUALITY;
// The largest window a standard decoder accepts without extra settings.
constexpr int kWindowBits = BROTLI_MAX_WINDOW_BITS;
// Input bytes per line of the generated literal: long lines keep the
// generated source few lines and quick to compile.
constexpr std::size_t kBytesPerLine = 4096;

struct SourceFile {
  std::string key;  // "/assets/index-x.js"
  fs::path path;
};

struct PackedFile {
  std::string key;
  std::string compressed;
  std::size_t decoded_size = 0;
};

std::string os_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

// Every regular file below the folder, sorted by key so that the same
// folder always gives the same output.
Result<std::vector<SourceFile>> list_files(const fs::path& dist) {
  std::error_code error;
  fs::recursive_directory_iterator entries(dist, error);
  if (error) return fail(fmt::format("cannot read {}: {}", dist.string(), os_text(error)));

  std::vector<SourceFile> files;
  for (const fs::recursive_directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return fail(fmt::format("cannot read below {}: {}", dist.string(), os_text(error)));
    if (!entries->is_regular_file(error)) continue;
    const fs::path relative = entries->path().lexically_relative(dist);
    files.push_back({"/" + relative.generic_string(), entries->path()});
  }
  if (error) return fail(fmt::format("cannot read below {}: {}", dist.string(), os_text(error)));

  std::ranges::sort(files, {}, &SourceFile::key);
  return files;
}

Result<std::string> read_file(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return fail(fmt::format("cannot read {}: {}", path.string(), os_text(error)));
  std::string bytes(size, '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size)) || in.peek() != EOF) {
    return fail(fmt::format("cannot read {}", path.string()));
  }
  return bytes;
}

Result<std::string> compress(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) return fail(fmt::format("{} bytes are too many to compress", bytes.size()));
  std::string compressed(size, '\0');
  const bool done =
      BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<std::uint8_t*>(compressed.data()));
  if (!done) return fail("brotli could not compress");
  compressed.resize(size);
  return compressed;
}

// "'sha256-<standard Base64>'": the form a Content-Security-Policy source takes.
Result<std::string> script_hash(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) !=
      1) {
    return fail("SHA-256 failed");
  }
  // Four characters per three bytes, plus the terminating NUL EVP_EncodeBlock writes.
  std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest.data(),
                                     static_cast<int>(digest_size));
  base64.resize(static_cast<std::size_t>(length));
  return fmt::format("'sha256-{}'", base64);
}

bool is_script(std::string_view key) {
  return key.ends_with(".js");
}

// Printable characters stay as they are; everything else becomes a
// three-digit octal escape, which (unlike "\x") can never swallow the
// character after it. "?" is escaped so no "??" sequence reads as a trigraph.
void append_escaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += fmt::format("\\{:03o}", byte);
    }
  }
}

std::string string_literal(std::string_view bytes) {
  std::string out = "\"";
  append_escaped(out, bytes);
  out += '"';
  return out;
}

void append_byte_array(std::string& out, std::size_t index, std::string_view bytes) {
  out += fmt::format("const unsigned char kAsset{}[] =", index);
  for (std::size_t start = 0; start < bytes.size(); start += kBytesPerLine) {
    out += "\n    ";
    out += string_literal(bytes.substr(start, kBytesPerLine));
  }
  out += ";\n\n";
}

std::string render_source(const std::vector<PackedFile>& files,
                          const std::vector<std::string>& hashes) {
  std::string out =
      "// Written by dovex-embed-assets from the front-end build: edits here are lost.\n"
      "#include \"assets/embedded.hpp\"\n\n"
      "namespace dovex::assets {\n"
      "namespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) append_byte_array(out, i, files[i].compressed);

  out += "const EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += fmt::format("    {{{}, kAsset{}, {}, {}}},\n", string_literal(files[i].key), i,
                       files[i].compressed.size(), files[i].decoded_size);
  }
  out += "};\n\n";

  // An array cannot be empty: a build without scripts answers an empty span.
  if (!hashes.empty()) {
    out += "const std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : hashes) out += fmt::format("    {},\n", string_literal(hash));
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  out += "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n\n";
  out +=
      fmt::format("std::span<const std::string_view> embedded_script_hashes() {{ return {}; }}\n\n",
                  hashes.empty() ? "{}" : "kScriptHashes");
  out += "}  // namespace dovex::assets\n";
  return out;
}

// Leaves the output untouched when the text is the same, so its time stamp
// says when the front end last changed; a new text replaces the old one at
// once through a rename, so a stopped build never leaves half a file.
Status write_if_changed(const fs::path& output, const std::string& text) {
  if (fs::exists(output)) {
    auto current = read_file(output);
    if (current && *current == text) return {};
  }
  std::error_code error;
  if (output.has_parent_path()) fs::create_directories(output.parent_path(), error);
  if (error) {
    return fail(fmt::format("cannot make the folder of {}: {}", output.string(), os_text(error)));
  }

  const fs::path temporary = fs::path(output) += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return fail(fmt::format("cannot write {}", temporary.string()));
  }
  fs::rename(temporary, output, error);
  if (error) return fail(fmt::format("cannot replace {}: {}", output.string(), os_text(error)));
  return {};
}

Status embed(const fs::path& dist, const fs::path& output) {
  const std::vector<SourceFile> files = DOVEX_TRY(list_files(dist));
  // Every app route is answered with index.html: a build without it is broken.
  if (std::ranges::find(files, "/index.html", &SourceFile::key) == files.end()) {
    return fail(fmt::format("{} has no index.html; did the front-end build run?", dist.string()));
  }

  std::vector<PackedFile> packed;
  std::vector<std::string> hashes;
  for (const SourceFile& file : files) {
    const std::string bytes = DOVEX_TRY(read_file(file.path));
    if (is_script(file.key)) hashes.push_back(DOVEX_TRY(script_hash(bytes)));
    packed.push_back({file.key, DOVEX_TRY(compress(bytes)), bytes.size()});
  }
  return write_if_changed(output, render_source(packed, hashes));
}

}  // namespace
}  // namespace dovex::embed_assets

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: dovex-embed-assets <dist folder> <output .cpp>\n");
    return 2;
  }
  if (auto done = dovex::embed_assets::embed(argv[1], argv[2]); !done) {
    fmt::print(stderr, "dovex-embed-assets: {}\n", done.error());
    return 1;
  }
  return 0;
}
