/*
 * Assembles the host's fixed start-up values from compiled-in constants. build_app_context gathers
 * the parts, and the configuration and the package identity both take their version from kVersion,
 * so the two agree. Building throws std::logic_error when the version does not parse or the
 * built-in permissions do not resolve.
 */
#include "config/app_context.hpp"

#include <stdexcept>

#include "config/build_settings.hpp"

namespace dovex::config {
namespace {

// Set by the build from the project's version.
constexpr char kVersion[] = DOVEX_VERSION;

// The label must match a window pattern of builtin_capability, which lists "main"; under another
// label the page's host commands would be refused.
WindowConfig main_window() {
  return {
      .label = "main",
      .url = "index.html",
      .title = "Dovex",
      .width = 1280,
      .height = 800,
      .min_width = 900,
      .min_height = 600,
      .max_width = std::nullopt,
      .max_height = std::nullopt,
      .x = std::nullopt,
      .y = std::nullopt,
      .center = false,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      // The page draws the title bar in the application's own look.
      .decorations = false,
      .visible = true,
      .focus = true,
      .shadow = true,
      .drag_drop_enabled = true,
      .transparent = false,
      .always_on_top = false,
      .incognito = false,
  };
}

}  // namespace

BuiltinConfig builtin_config() {
  return {
      .product_name = "Dovex",
      .version = kVersion,
      .identifier = "com.dovex.app",
      .main_window = main_window(),
      .security = {.content_security_policy = std::nullopt, .freeze_prototype = false},
      .updater = {.endpoints = {std::string(kUpdaterEndpoint)},
                  .pubkey = std::string(kUpdaterPublicKey)},
  };
}

// Holds the version parsed, where builtin_config keeps the same constant as text.
PackageIdentity package_identity() {
  Result<SemVer> version = parse_semver(kVersion);
  // A constant of this file; a refusal means it was edited into a non-version.
  if (!version) throw std::logic_error(version.error());
  return {
      .name = "Dovex",
      .version = *version,
      .authors = "you",
      .description = "Python script execution engine with embedded Python",
      .package_name = "dovex",
  };
}

// A throw from either part leaves no half-built context behind.
AppContext build_app_context() {
  return {
      .config = builtin_config(),
      .package = package_identity(),
      .default_icon = default_window_icon(),
      .authority = builtin_authority(),
      .assets = nullptr,
  };
}

}  // namespace dovex::config
