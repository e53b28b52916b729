/*
 * Tests the lookup, decoding, MIME types and request routing of embedded assets against tables
 * built at run time. Fixture bytes go through brotli() into a FixtureTable, whose entries feed an
 * AssetProvider, and the answers are compared with the plain bytes. A table is declared before its
 * provider and outlives it, because the provider reads the table's buffers. Two tests flip the
 * bytes of a stream behind a live provider to see how it deals with damage.
 */
#include "assets/asset_provider.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dovex::assets {
namespace {

using namespace std::string_literals;

std::vector<unsigned char> brotli(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::vector<unsigned char> compressed(size);
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, compressed.data())) {
    throw std::runtime_error("brotli could not compress the fixture");
  }
  // size went in as the room in the buffer and came back as the bytes written; the unused rest
  // would otherwise count as trailing bytes of the stream.
  compressed.resize(size);
  return compressed;
}

// Three rounds of 0 to 255, 768 bytes in all, so NUL and the bytes above 0x7F are covered too.
std::string every_byte_value() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  }
  return bytes;
}

// Text that brotli cannot shrink to a handful of bytes, so a stream of it has
// many blocks and its corruptions land in real data.
std::string varied_text(std::size_t size) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> word_length(1, 9);
  std::string text;
  while (text.size() < size) {
    for (int i = word_length(random); i > 0; --i) text += static_cast<char>(letter(random));
    // Decided by the length after the word: 165 leaves 5 and gives a line break, 170 leaves 10 and
    // gives a space.
    text += text.size() % 80 < 8 ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

// Works in place and keeps the length, so addresses and sizes held by a table stay right. A second
// call restores the bytes.
void flip_every_byte(std::vector<unsigned char>& stream) {
  for (unsigned char& byte : stream) byte = static_cast<unsigned char>(~byte);
}

struct FixtureFile {
  std::string path;
  std::string bytes;
};

// Files compressed the way the build compresses them, laid out as the
// generated table lays them out. The table points into the fixture's own
// buffers, which a test may change in place.
class FixtureTable {
 public:
  explicit FixtureTable(std::vector<FixtureFile> files) : files_(std::move(files)) {
    // Built in place and never moved: the entries point into the members.
    for (const FixtureFile& file : files_) streams_.push_back(brotli(file.bytes));
    // Starts only once every stream is compressed, so the entries record final addresses and
    // sizes; the decoded size is that of the plain bytes.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      entries_.push_back(
          {files_[i].path, streams_[i].data(), streams_[i].size(), files_[i].bytes.size()});
    }
  }

  FixtureTable(const FixtureTable&) = delete;
  FixtureTable& operator=(const FixtureTable&) = delete;

  std::span<const EmbeddedAsset> entries() const { return entries_; }

  // The compressed bytes of a file; change them in place only, without
  // resizing, since the table holds their address and size.
  std::vector<unsigned char>& stream(std::string_view path) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].path == path) return streams_[i];
    }
    throw std::out_of_range(std::string(path));
  }

 private:
  std::vector<FixtureFile> files_;
  std::vector<std::vector<unsigned char>> streams_;
  std::vector<EmbeddedAsset> entries_;
};

const std::string kIndex = "<!doctype html><div id=\"root\"></div>";
const std::string kScript = "console.log('dovex');";
const std::string kIcon = every_byte_value();
const std::string kRouteLikeFile = "a file whose name has no extension";

// Returned without a copy or move, which the class forbids: the object is built directly in the
// caller's variable, so the addresses in its entries hold.
FixtureTable site() {
  return FixtureTable({
      {"/index.html", kIndex},
      {"/assets/a.js", kScript},
      {"/icon.png", kIcon},
      {"/LICENSE", kRouteLikeFile},
      {"/empty.txt", ""},
      {"/assets/big.css", varied_text(300'000)},
  });
}

constexpr std::array<std::string_view, 2> kHashes = {"'sha256-one'", "'sha256-two'"};

TEST(AssetProviderTest, FindsOnlyTheExactWholePath) {
  const FixtureTable table = site();
  const AssetProvider provider(table.entries(), kHashes);
  struct Case {
    std::string_view path;
    std::optional<std::string> bytes;
  };
  // The misses change a known path in letter case, in its slashes, or by leaving out the folder or
  // extension; the empty path and the bare slash have no index fallback at this level.
  const std::vector<Case> cases = {
      {"/index.html", kIndex},
      {"/assets/a.js", kScript},
      {"/INDEX.HTML", std::nullopt},
      {"/Assets/a.js", std::nullopt},
      {"index.html", std::nullopt},
      {"assets/a.js", std::nullopt},
      {"/index.html/", std::nullopt},
      {"//index.html", std::nullopt},
      {"/index", std::nullopt},
      {"/a.js", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(provider.get(c.path), c.bytes);
    EXPECT_EQ(provider.contains(c.path), c.bytes.has_value());
  }
}

TEST(AssetProviderTest, DecodesEveryFileBitForBit) {
  // The empty file must come back as an empty string, not as no answer. The s suffix keeps all
  // five bytes of the third file, where a plain literal would end at the first NUL.
  const std::vector<FixtureFile> files = {
      {"/icon.png", kIcon},
      {"/empty.txt", ""},
      {"/nul.bin", "\0\0\0a\0"s},
      {"/assets/big.css", varied_text(300'000)},
  };
  const FixtureTable table(files);
  const AssetProvider provider(table.entries(), {});
  for (const FixtureFile& file : files) {
    SCOPED_TRACE(file.path);
    const std::optional<std::string> decoded = provider.get(file.path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), file.bytes.size());
    // Compared inside EXPECT_TRUE, a mismatch does not print both texts, which run to 300000
    // bytes.
    EXPECT_TRUE(*decoded == file.bytes);
  }
}

TEST(AssetProviderTest, DecodesAgainOnEveryRequest) {
  FixtureTable table = site();
  const AssetProvider provider(table.entries(), {});
  const std::optional<std::string> first = provider.get("/assets/big.css");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(provider.get("/assets/big.css") == first);

  // Spoiling the bytes behind the table shows whether a later request reads
  // them again or answers a copy kept from before.
  std::vector<unsigned char>& stream = table.stream("/assets/big.css");
  const std::vector<unsigned char> original = stream;
  flip_every_byte(stream);
  EXPECT_FALSE(provider.get("/assets/big.css").has_value());

  // Written into the existing buffer, since the table still points there.
  std::ranges::copy(original, stream.begin());
  EXPECT_TRUE(provider.get("/assets/big.css") == first);
}

TEST(AssetProviderTest, AnswersNothingForAStreamThatDoesNotDecodeToItsSize) {
  const std::string original = varied_text(50'000);
  const std::vector<unsigned char> good = brotli(original);
  auto inverted = good;
  flip_every_byte(inverted);
  auto first_byte_flipped = good;
  first_byte_flipped[0] ^= 0xFF;
  auto with_trailing_byte = good;
  with_trailing_byte.push_back(0);

  const auto decode = [](const std::vector<unsigned char>& stream, std::size_t decoded_size) {
    const std::array<EmbeddedAsset, 1> entries = {
        EmbeddedAsset{"/assets/big.css", stream.data(), stream.size(), decoded_size}};
    return AssetProvider(entries, {}).get("/assets/big.css");
  };
  // Proves that the undamaged stream decodes through this helper, so the failures below come from
  // the change made in each case.
  ASSERT_TRUE(decode(good, original.size()) == original);

  struct Case {
    std::string name;
    std::vector<unsigned char> stream;
    std::size_t decoded_size;
  };
  // The first six rows damage the stream and keep the true size; the last two keep the stream and
  // declare 49999 and 50001 bytes, so a successful decode alone is not enough.
  const std::vector<Case> cases = {
      {"last byte cut", {good.begin(), good.end() - 1}, original.size()},
      {"cut in half", {good.begin(), good.begin() + good.size() / 2}, original.size()},
      {"no bytes", {}, original.size()},
      {"every byte flipped", inverted, original.size()},
      {"first byte flipped", first_byte_flipped, original.size()},
      {"bytes after the end of the stream", with_trailing_byte, original.size()},
      {"declared one byte short", good, original.size() - 1},
      {"declared one byte long", good, original.size() + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode(c.stream, c.decoded_size).has_value());
  }
}

TEST(AssetProviderTest, AnswersTheScriptHashesInTheirOrder) {
  const FixtureTable table = site();
  const AssetProvider provider(table.entries(), kHashes);
  EXPECT_EQ(provider.script_hashes(), (std::vector<std::string>{"'sha256-one'", "'sha256-two'"}));
}

TEST(AssetMimeTypeTest, FollowsTheExtensionOfTheLastSegment) {
  struct Case {
    std::string_view path;
    std::string_view mime_type;
  };
  // What counts is the text after the last dot of the last segment, in either letter case. So
  // /page.html.map goes by map, /assets.js/file has no extension because its dot is in a folder,
  // and /html has none either. Extensions outside the known set, txt and gz among them, give
  // application/octet-stream.
  const std::vector<Case> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-x.js", "text/javascript"},
      {"/worker.mjs", "text/javascript"},
      {"/assets/index-x.css", "text/css"},
      {"/snake.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/ICON.PNG", "image/png"},
      {"/assets/codicon.ttf", "font/ttf"},
      {"/assets/font.woff2", "font/woff2"},
      {"/manifest.json", "application/json"},
      {"/module.wasm", "application/wasm"},
      {"/notes.txt", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/page.html.map", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/assets.js/file", "application/octet-stream"},
      {"/html", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mime_type_for(c.path), c.mime_type);
  }
}

TEST(AssetRequestTest, AnswersFilesAppRoutesAndMissingFiles) {
  const FixtureTable table = site();
  const AssetProvider provider(table.entries(), {});
  struct Case {
    std::string_view url_path;
    std::optional<std::string> bytes;  // none: 404
    std::string_view mime_type;
  };
  // Query and fragment are cut before the lookup. A known file comes first, even without an
  // extension, as with /LICENSE. An unknown path without an extension is taken as a route and gets
  // the index; one with an extension, such as /assets/missing.js, gets nothing, so a missing
  // script is not answered with HTML.
  const std::vector<Case> cases = {
      {"/", kIndex, "text/html"},
      {"", kIndex, "text/html"},
      {"/?tab=2", kIndex, "text/html"},
      {"/index.html", kIndex, "text/html"},
      {"/runner", kIndex, "text/html"},
      {"/runner?tab=2", kIndex, "text/html"},
      {"/script/x", kIndex, "text/html"},
      {"/script/x#output", kIndex, "text/html"},
      {"/assets/a.js?v=1", kScript, "text/javascript"},
      {"/assets/a.js#top", kScript, "text/javascript"},
      {"/icon.png", kIcon, "image/png"},
      {"/LICENSE", kRouteLikeFile, "application/octet-stream"},
      {"/assets/missing.js", std::nullopt, ""},
      {"/missing.png?v=1", std::nullopt, ""},
      {"/Icon.png", std::nullopt, ""},
      {"/assets/A.js", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_path);
    const std::optional<ResolvedAsset> resolved = resolve_request(provider, c.url_path);
    // ASSERT ends the test here on a mismatch, so the lines below are reached with both sides
    // present or both empty.
    ASSERT_EQ(resolved.has_value(), c.bytes.has_value());
    if (!resolved) continue;
    EXPECT_TRUE(resolved->bytes == *c.bytes);
    EXPECT_EQ(resolved->mime_type, c.mime_type);
  }
}

// The index stands in for unknown paths; a known file that fails to decode gives no answer. The
// index stream is untouched, so /runner still resolves.
TEST(AssetRequestTest, NeverStandsTheIndexInForAFileThatIsThereButBroken) {
  FixtureTable table = site();
  const AssetProvider provider(table.entries(), {});
  flip_every_byte(table.stream("/LICENSE"));  // known, without an extension, now undecodable
  EXPECT_FALSE(resolve_request(provider, "/LICENSE").has_value());
  EXPECT_TRUE(resolve_request(provider, "/runner").has_value());
}

// Without /index.html the fallback has nothing to give, while files in the table are still
// answered.
TEST(AssetRequestTest, AnswersNothingForARouteWhenTheIndexIsMissing) {
  const FixtureTable table({{"/assets/a.js", kScript}});
  const AssetProvider provider(table.entries(), {});
  EXPECT_FALSE(resolve_request(provider, "/").has_value());
  EXPECT_FALSE(resolve_request(provider, "/runner").has_value());
  EXPECT_TRUE(resolve_request(provider, "/assets/a.js").has_value());
}

}  // namespace
}  // namespace dovex::assets
