/*
 * Checks the built-in permission manifests as data, before a real capability selects from them.
 * Totals catch entries lost or added, and a structural rule covers the manifests outside "fs". For
 * "fs", whose permissions also carry folder scopes and are grouped into named sets, chosen samples
 * are compared in full. The last test hands the sets to resolve_authority, so that references
 * between entries are followed and not just counted.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config/acl.hpp"

namespace dovex::config {
namespace {

using nlohmann::json;

// Built once and shared read-only, since nearly every test here goes through the same manifests.
const std::map<std::string, Manifest>& manifests() {
  static const std::map<std::string, Manifest> built = builtin_manifests();
  return built;
}

// at() throws on an unknown key, so a renamed manifest fails the test instead of yielding an empty
// one.
const Manifest& manifest(const std::string& key) {
  return manifests().at(key);
}

// 17 default sets over 17 manifests means none lacks one, which later tests rely on when they
// dereference default_set. The 151 named sets all belong to "fs", as the next test finds none
// elsewhere.
TEST(PermissionManifests, HoldTheExpectedTotals) {
  std::size_t permissions = 0;
  std::size_t default_sets = 0;
  std::size_t named_sets = 0;
  for (const auto& [key, entries] : manifests()) {
    permissions += entries.permissions.size();
    default_sets += entries.default_set.has_value();
    named_sets += entries.permission_sets.size();
  }
  EXPECT_EQ(manifests().size(), 17u);
  EXPECT_EQ(permissions, 520u);
  EXPECT_EQ(default_sets, 17u);
  EXPECT_EQ(named_sets, 151u);
}

// Outside "fs" a manifest is nothing but one allow and one deny per command.
TEST(PermissionManifests, PairEveryCommandOutsideFs) {
  for (const auto& [key, entries] : manifests()) {
    if (key == "fs") continue;
    SCOPED_TRACE(key);
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
    for (const auto& [identifier, permission] : entries.permissions) {
      SCOPED_TRACE(identifier);
      EXPECT_FALSE(permission.allow_scope || permission.deny_scope);
      // A permission either allows one command or denies one, never both. What fails this
      // condition must be a denial, and the size is asserted first because element 0 is read right
      // after.
      if (permission.allowed_commands.size() == 1 && permission.denied_commands.empty()) {
        // The identifier must follow from the command: "framework_version" gives
        // "allow-framework-version", with hyphens for underscores.
        EXPECT_EQ(identifier, allow_identifier(permission.allowed_commands[0]));
        allowed.push_back(permission.allowed_commands[0]);
      } else {
        ASSERT_EQ(permission.denied_commands.size(), 1u);
        EXPECT_TRUE(permission.allowed_commands.empty());
        EXPECT_EQ(identifier, deny_identifier(permission.denied_commands[0]));
        denied.push_back(permission.denied_commands[0]);
      }
    }
    // Permissions are visited in order of identifier, so sorting by command makes the lists
    // comparable. Equal lists then mean that no command has an allow without its deny, or the
    // reverse.
    std::ranges::sort(allowed);
    std::ranges::sort(denied);
    EXPECT_EQ(allowed, denied);
    EXPECT_TRUE(entries.permission_sets.empty());
  }
}

TEST(PermissionManifests, NameTheFrameworkVersionCommandOfTheirOwn) {
  const Manifest& app = manifest("core:app");
  EXPECT_EQ(app.permissions.at("allow-framework-version").allowed_commands,
            std::vector<std::string>{"framework_version"});
  // Members are compared as a vector, so their order counts as well as their names.
  EXPECT_EQ(app.default_set->members,
            (std::vector<std::string>{"allow-version", "allow-name", "allow-framework-version",
                                      "allow-identifier", "allow-bundle-type",
                                      "allow-register-listener", "allow-remove-listener"}));
}

// Builds the JSON object {"path": text}, the form in which a scope entry is stored; the inner
// braces are read as a key and its value.
json path(const std::string& text) {
  return {{"path", text}};
}

TEST(PermissionManifests, FsPermissionsCoverTheirCommandsAndFolders) {
  const std::vector<Permission> expected = {
      {.identifier = "allow-read-text-file-lines",
       .allowed_commands = {"read_text_file_lines", "read_text_file_lines_next"}},
      {.identifier = "deny-read-text-file-lines", .denied_commands = {"read_text_file_lines"}},
      {.identifier = "allow-write-file", .allowed_commands = {"write_file", "open", "write"}},
      {.identifier = "deny-write-file", .denied_commands = {"write_file"}},
      {.identifier = "allow-copy-file", .allowed_commands = {"copy_file"}},
      {.identifier = "create-app-specific-dirs", .allowed_commands = {"mkdir", "scope-app-index"}},
      {.identifier = "read-meta",
       .allowed_commands = {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
      {.identifier = "deny-webview-data-windows"},
      {.identifier = "scope-app",
       .allow_scope = std::vector<json>{path("$APPCONFIG"), path("$APPCONFIG/*"), path("$APPDATA"),
                                        path("$APPDATA/*"), path("$APPLOCALDATA"),
                                        path("$APPLOCALDATA/*"), path("$APPCACHE"),
                                        path("$APPCACHE/*"), path("$APPLOG"), path("$APPLOG/*")}},
      {.identifier = "scope-app-index",
       .allow_scope = std::vector<json>{path("$APPCONFIG"), path("$APPDATA"), path("$APPLOCALDATA"),
                                        path("$APPCACHE"), path("$APPLOG")}},
      {.identifier = "scope-desktop-recursive",
       .allow_scope = std::vector<json>{path("$DESKTOP"), path("$DESKTOP/**")}},
      {.identifier = "scope-applocaldata-index",
       .allow_scope = std::vector<json>{path("$APPLOCALDATA")}},
  };
  const Manifest& fs = manifest("fs");
  for (const Permission& permission : expected) {
    SCOPED_TRACE(permission.identifier);
    ASSERT_TRUE(fs.permissions.contains(permission.identifier));
    EXPECT_EQ(fs.permissions.at(permission.identifier), permission);
  }
}

TEST(PermissionManifests, FsSetsPairAnAccessWithAFolderScope) {
  // A set name spells out its two members: allow-home-write-recursive joins write-all with
  // scope-home-recursive. The app folders differ when not recursive, as allow-app-meta takes
  // scope-app-index, not scope-app. deny-default pairs no access with a folder but gathers two
  // denials.
  const std::vector<PermissionSet> expected = {
      {"allow-app-meta", {"read-meta", "scope-app-index"}},
      {"allow-home-write-recursive", {"write-all", "scope-home-recursive"}},
      {"allow-template-read", {"read-all", "scope-template"}},
      {"allow-exe-meta-recursive", {"read-meta", "scope-exe-recursive"}},
      {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
  };
  const Manifest& fs = manifest("fs");
  for (const PermissionSet& set : expected) {
    SCOPED_TRACE(set.identifier);
    ASSERT_TRUE(fs.permission_sets.contains(set.identifier));
    EXPECT_EQ(fs.permission_sets.at(set.identifier), set);
  }
  EXPECT_EQ(fs.default_set->members,
            (std::vector<std::string>{"create-app-specific-dirs",
                                      "read-app-specific-dirs-recursive", "deny-default"}));
}

// A misspelt member or a name used twice would only surface when some later
// capability grants the set; granting every set of every manifest finds it now.
TEST(PermissionManifests, EverySetExpandsAndNoNameIsBothPermissionAndSet) {
  Capability everything{.identifier = "everything", .window_patterns = {"main"}};
  for (const auto& [key, entries] : manifests()) {
    everything.permissions.push_back(key + ":" + kDefaultSetIdentifier);
    for (const auto& [identifier, set] : entries.permission_sets) {
      // Both kinds are referred to as manifest key, colon, name, so a name used for both would
      // make that reference ambiguous.
      EXPECT_FALSE(entries.permissions.contains(identifier)) << key << ":" << identifier;
      everything.permissions.push_back(key + ":" + identifier);
    }
  }
  Result<Authority> authority =
      resolve_authority(builtin_manifests(), std::span<const Capability>(&everything, 1));
  // Success is the whole check: an unknown member or a set that contains itself makes
  // resolve_authority fail, and its error names the culprit.
  EXPECT_TRUE(authority.has_value()) << authority.error();
}

}  // namespace
}  // namespace dovex::config
