#pragma once

// The front end built into the program. Defined by the source that
// dovex-embed-assets writes at build time (the dovex_embedded_assets library),
// which only the desktop program links: the core and its tests never need the
// front-end build.

#include <span>
#include <string_view>

#include "assets/asset_provider.hpp"

namespace dovex::assets {

// Every file under ui/dist, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// "'sha256-<Base64>'" of every ".js" file, in the same order.
std::span<const std::string_view> embedded_script_hashes();

}  // namespace dovex::assets
