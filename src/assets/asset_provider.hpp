#pragma once

// The front end's files as the program carries them: each one a complete
// brotli stream, decoded on every request so that only the compressed bytes
// stay in memory.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dovex::assets {

struct EmbeddedAsset {
  std::string_view path;      // "/index.html", "/assets/index-x.js": "/" separators, leading "/"
  const unsigned char* data;  // one complete brotli stream
  std::size_t size;           // bytes at data
  std::size_t decoded_size;   // bytes the stream decodes to
};

class AssetProvider {
 public:
  // The entries are not copied: they must outlive the provider (the
  // generated table is static, so it always does).
  AssetProvider(std::span<const EmbeddedAsset> assets,
                std::span<const std::string_view> script_hashes);

  // Exact, case-sensitive match of the whole path.
  bool contains(std::string_view path) const;

  // The decoded file; nothing when the path is unknown or its stream does not
  // decode to exactly its declared size.
  std::optional<std::string> get(std::string_view path) const;

  // "'sha256-<Base64>'" for every script, ready for a Content-Security-Policy.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::unordered_map<std::string_view, std::size_t> index_by_path_;
  std::vector<std::string> script_hashes_;
};

// The Content-Type for a file, by its extension (any letter case).
std::string_view mime_type_for(std::string_view path);

struct ResolvedAsset {
  std::string bytes;
  std::string_view mime_type;
};

// What the web view's scheme handler answers for a URL path. The pages route
// on the client, so a path that names no file and has no extension (such as
// "/runner") is an app route and gets index.html; a missing path with an
// extension is a missing file and gets nothing (404).
std::optional<ResolvedAsset> resolve_request(const AssetProvider& provider,
                                             std::string_view url_path);

}  // namespace dovex::assets
