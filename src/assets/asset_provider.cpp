/*
 * Answers a page's request path with the bytes and MIME type of a file held in memory as Brotli
 * data. resolve_request drops the query, settles which path to serve and asks the provider, which
 * finds the entry through an index filled in its constructor. Each get decodes its entry anew and
 * keeps no decoded copy, so repeated requests repeat the work.
 */
#include "assets/asset_provider.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "util/ascii.hpp"

namespace dovex::assets {
namespace {

constexpr std::string_view kIndexPath = "/index.html";

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using DecoderState = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// The stream must fill exactly decoded_size bytes, end, and leave no input
// behind: anything else means the table and its bytes disagree, and a
// half-decoded page is worse than none.
std::optional<std::string> decode(const EmbeddedAsset& asset) {
  DecoderState decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::string decoded(asset.decoded_size, '\0');
  std::size_t available_in = asset.size;
  const std::uint8_t* next_in = asset.data;
  std::size_t available_out = decoded.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(decoded.data());
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);

  // Success alone does not prove the size: with decoded_size 100 and a stream of 90 bytes,
  // available_out ends at 10 and the string would keep 10 zero bytes at its tail. A stream of 110
  // bytes stops for want of room, so its result is not success.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) {
    return std::nullopt;
  }
  return decoded;
}

std::string_view last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension without its dot; empty when the last segment has none.
std::string_view extension_of(std::string_view path) {
  // Only the last segment counts, so the dot in "/v1.2/about" gives no extension.
  const std::string_view segment = last_segment(path);
  const std::size_t dot = segment.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : segment.substr(dot + 1);
}

std::string_view without_query_or_fragment(std::string_view url_path) {
  // With neither mark present the search gives npos, and substr then keeps the whole path.
  return url_path.substr(0, url_path.find_first_of("?#"));
}

}  // namespace

AssetProvider::AssetProvider(std::span<const EmbeddedAsset> assets,
                             std::span<const std::string_view> script_hashes)
    : assets_(assets), script_hashes_(script_hashes.begin(), script_hashes.end()) {
  index_by_path_.reserve(assets_.size());
  for (std::size_t i = 0; i < assets_.size(); ++i) index_by_path_.emplace(assets_[i].path, i);
}

bool AssetProvider::contains(std::string_view path) const {
  return index_by_path_.contains(path);
}

// Empty both for an unknown path and for a failed decode; contains tells the two apart.
std::optional<std::string> AssetProvider::get(std::string_view path) const {
  const auto found = index_by_path_.find(path);
  if (found == index_by_path_.end()) return std::nullopt;
  return decode(assets_[found->second]);
}

std::string_view mime_type_for(std::string_view path) {
  struct Mapping {
    std::string_view extension;
    std::string_view mime_type;
  };
  static constexpr std::array<Mapping, 10> kMappings{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ttf", "font/ttf"},
      {"woff2", "font/woff2"},
      {"json", "application/json"},
      {"wasm", "application/wasm"},
  }};
  // Letter case is ignored, so "/Logo.PNG" is image/png; an empty extension matches no row and
  // gets the fallback.
  const std::string_view extension = extension_of(path);
  for (const Mapping& mapping : kMappings) {
    if (equals_ignoring_ascii_case(extension, mapping.extension)) return mapping.mime_type;
  }
  return "application/octet-stream";
}

std::optional<ResolvedAsset> resolve_request(const AssetProvider& provider,
                                             std::string_view url_path) {
  std::string_view path = without_query_or_fragment(url_path);
  if (path.empty() || path == "/") path = kIndexPath;

  // A known file that fails to decode is an error, not a reason to show the
  // index in its place.
  if (!provider.contains(path) && extension_of(path).empty()) path = kIndexPath;

  // "/settings/profile" has become the index by now, while an unknown "/missing.js" kept its path
  // and ends here with no value.
  auto bytes = provider.get(path);
  if (!bytes) return std::nullopt;
  // The type comes from the path served, so "/settings/profile" is answered as text/html.
  return ResolvedAsset{std::move(*bytes), mime_type_for(path)};
}

}  // namespace dovex::assets
