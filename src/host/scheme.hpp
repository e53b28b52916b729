#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "assets/asset_provider.hpp"

namespace dovex::host {

// The application's pages live at dovex://localhost/ and come from the
// assets built into the program; nothing is read from disk.
inline constexpr std::string_view kAppOrigin = "dovex://localhost";

std::string app_address(std::string_view page);
bool is_app_address(std::string_view uri);

// Serves the "dovex" scheme of the context from the assets.
void register_app_scheme(WebKitWebContext* context,
                         std::shared_ptr<const assets::AssetProvider> assets);

}  // namespace dovex::host
