#pragma once

// Everything the host needs to start that is fixed when the program is built:
// the product's identity, the main window, security and updater settings, the
// default icon and the access table of the windows. Building it reads no file,
// environment variable or setting, so every start begins from the same place.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_provider.hpp"
#include "config/acl.hpp"
#include "config/default_icon.hpp"
#include "config/semver.hpp"

namespace dovex::config {

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the built-in pages
  std::string title;
  double width = 0;  // logical pixels
  double height = 0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  // Both or neither; none lets the platform place the window.
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;  // false: the page draws its own title bar
  bool visible = true;
  bool focus = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool transparent = false;
  bool always_on_top = false;
  bool incognito = false;

  bool operator==(const WindowConfig&) const = default;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;  // none: the pages set no policy
  bool freeze_prototype = false;

  bool operator==(const SecurityConfig&) const = default;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // see kUpdaterPublicKey

  bool operator==(const UpdaterSettings&) const = default;
};

struct BuiltinConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  SecurityConfig security;
  UpdaterSettings updater;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  BuiltinConfig config;
  PackageIdentity package;
  IconImage default_icon;
  Authority authority;
  // The embedded pages. Left empty here: the host's asset code plugs its
  // provider in before the first window opens.
  std::shared_ptr<const assets::AssetProvider> assets;
};

BuiltinConfig builtin_config();
PackageIdentity package_identity();
AppContext build_app_context();

}  // namespace dovex::config
