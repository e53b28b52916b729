/*
 * Builds the permission manifests from constant tables. Most modules go through pair_manifest,
 * which turns a command list into allow and deny permissions plus a default set. The fs module has
 * its own builder, because it adds command groups, path scopes and sets that combine the two. Sets
 * refer to their members by identifier text alone, and nothing here checks that a member exists,
 * so renaming an identifier means updating each set that names it. builtin_manifests assembles a
 * fresh map on every call and keeps no state between calls.
 */
#include "config/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace dovex::config {
namespace {

// Owned lists: a table entry must not outlive the list it points into.
using Names = std::vector<std::string_view>;

// A manifest made only of allow/deny pairs, one pair per command. Its default
// set allows `defaults`, in that order; without them it allows every command.
struct PairManifest {
  // Becomes the manifest's key in the map that builtin_manifests returns. The "core:..." keys are
  // also the part before ":default" in kCoreDefaultMembers, so the two tables have to agree.
  std::string_view key;
  Names commands;
  // An absent list and an empty list differ: nullopt falls back to every command, while an empty
  // list would give a default set without members.
  std::optional<Names> defaults;
};

// clang-format off
const PairManifest kPairManifests[] = {
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
      "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
      "set_app_theme", "set_dock_visibility", "version", "framework_version"},
     Names{"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
           "remove_listener"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     Names{"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     Names{"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
      "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
      "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
     std::nullopt},
    {"core:path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"},
     std::nullopt},
    {"core:resources", {"close"}, std::nullopt},
    {"core:tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
     std::nullopt},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
      "webview_show", "webview_size"},
     Names{"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
      "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
      "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
      "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
      "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
      "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
      "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable",
      "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar",
      "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
      "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
      "unminimize"},
     Names{"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
           "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
           "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
           "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
           "monitor_from_point", "available_monitors", "cursor_position", "theme",
           "is_always_on_top", "internal_toggle_maximize"}},
    {"dialog",
     {"ask", "confirm", "message", "open", "save"},
     Names{"ask", "confirm", "message", "save", "open"}},
    {"log", {"log"}, std::nullopt},
    {"notification",
     {"is_permission_granted", "request_permission", "notify", "register_action_types",
      "register_listener", "cancel", "get_pending", "remove_active", "get_active",
      "check_permissions", "show", "batch", "list_channels", "delete_channel", "create_channel",
      "permission_state"},
     std::nullopt},
    {"process", {"exit", "restart"}, std::nullopt},
    {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, Names{"open"}},
    {"updater",
     {"check", "download", "download_and_install", "install"},
     Names{"check", "download", "install", "download_and_install"}},
};

// "core" holds no command: its default set gathers the core modules' defaults.
const Names kCoreDefaultMembers = {"core:path:default", "core:event:default", "core:window:default",
                                   "core:webview:default", "core:app:default", "core:image:default",
                                   "core:resources:default", "core:menu:default",
                                   "core:tray:default"};
// clang-format on

std::vector<std::string> to_strings(const Names& names) {
  // The tables hold views, but permissions and sets own their strings, so each name is copied
  // here.
  return {names.begin(), names.end()};
}

// Command names use underscores and identifiers use hyphens. Only the identifier is converted; the
// command stored in a permission keeps its underscores.
std::string kebab(std::string_view command) {
  std::string text(command);
  std::ranges::replace(text, '_', '-');
  return text;
}

// Fills in the allowed commands alone. The denied list stays empty and both scopes stay unset,
// which is different from a scope that is present but has no entries.
Permission allowing(std::string identifier, const Names& commands) {
  return {.identifier = std::move(identifier), .allowed_commands = to_strings(commands)};
}

void add_permission(Manifest& manifest, Permission permission) {
  // The key is copied out before the permission is moved into the map, since both come from the
  // same object. emplace leaves an existing entry alone, so a second permission with the same
  // identifier is dropped silently; code that means to replace one has to assign to the map
  // instead.
  std::string identifier = permission.identifier;
  manifest.permissions.emplace(std::move(identifier), std::move(permission));
}

void add_set(Manifest& manifest, std::string identifier, std::vector<std::string> members) {
  // The identifier is stored twice, as the map key and inside the set, and the two must match. As
  // with add_permission, the first set added under a name stays.
  manifest.permission_sets.emplace(identifier, PermissionSet{identifier, std::move(members)});
}

// Gives each command two separate permissions. For "remove_at" these are "allow-remove-at", which
// lists remove_at as allowed, and "deny-remove-at", which lists it as denied.
void add_pairs(Manifest& manifest, const Names& commands) {
  for (std::string_view command : commands) {
    add_permission(manifest, allowing(allow_identifier(command), {command}));
    add_permission(manifest, {.identifier = deny_identifier(command),
                              .denied_commands = {std::string(command)}});
  }
}

// The default set lives in its own field of the manifest rather than in permission_sets, so a
// lookup of "default" has to go to that field.
PermissionSet default_set_of(std::vector<std::string> members) {
  return {kDefaultSetIdentifier, std::move(members)};
}

Manifest pair_manifest(const PairManifest& data) {
  Manifest manifest;
  add_pairs(manifest, data.commands);
  std::vector<std::string> members;
  // Members are identifiers, not commands, and keep the order of the list used. For "shell" the
  // set holds just "allow-open"; "process" has no list of its own, so it gets "allow-exit" and
  // "allow-restart". A default naming a command that is absent from `commands` would yield a
  // member with no permission behind it.
  for (std::string_view command : data.defaults.value_or(data.commands)) {
    members.push_back(allow_identifier(command));
  }
  manifest.default_set = default_set_of(std::move(members));
  return manifest;
}

// ---- fs: pairs, grouped permissions, path scopes and the sets built on them.

// clang-format off
const Names kFsCommands = {
    "copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
    "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
    "remove", "rename", "seek", "size", "stat", "truncate", "unwatch", "watch", "write",
    "write_file", "write_text_file"};
// clang-format on

// Allow permissions of a pair that cover more than their own command, because
// the page-side call cannot work without the others.
const std::pair<std::string_view, Names> kFsWiderAllows[] = {
    {"read_text_file_lines", {"read_text_file_lines", "read_text_file_lines_next"}},
    {"write_file", {"write_file", "open", "write"}},
};

// Permissions that allow several commands under one identifier. add_scoped_folder builds its sets
// from "read-meta", "read-all" and "write-all", and the default set of fs names the two
// "app-specific-dirs" entries, so those identifiers cannot change alone. "read-files" is
// "read-all" without read_dir, watch and unwatch; "write-files" is "write-all" without mkdir.
const std::pair<std::string_view, Names> kFsGroups[] = {
    {"read-all",
     {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"}},
    {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
    {"read-files",
     {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}},
    {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
    {"write-all",
     {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
      "write_file", "write_text_file"}},
    {"write-files",
     {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
      "write_text_file"}},
    {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
    {"read-app-specific-dirs-recursive",
     {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "exists", "scope-app-recursive"}},
};

// These are added with an identifier and nothing else: no commands and no scope. The
// "deny-default" set names the last two, so they must exist for its members to resolve.
const Names kFsEmptyPermissions = {"scope", "deny-webview-data-linux", "deny-webview-data-windows"};

// "app" spans every folder kept for this application; the other bases are one
// folder each, named by the path variable "$" + the base in capitals.
const Names kAppFolderVariables = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
                                   "$APPLOG"};
// Each base yields three scope permissions and six sets through add_scoped_folder. The spelling
// matters twice: it is part of those identifiers, and folder_variable derives the path variable
// from it, so "appdata" gives both "scope-appdata" and "$APPDATA".
const Names kSingleFolderBases = {"appcache",  "appconfig", "appdata",  "applocaldata", "applog",
                                  "audio",     "cache",     "config",   "data",         "desktop",
                                  "document",  "download",  "exe",      "font",         "home",
                                  "localdata", "log",       "picture",  "public",       "resource",
                                  "runtime",   "temp",      "template", "video"};

std::vector<nlohmann::json> path_scope(const std::vector<std::string>& variables,
                                       std::string_view below) {
  std::vector<nlohmann::json> entries;
  for (const std::string& variable : variables) {
    // The doubled braces matter: the JSON library reads a list of key and value pairs as an
    // object, here one with the single key "path".
    entries.push_back({{"path", variable}});
    if (!below.empty()) entries.push_back({{"path", variable + std::string(below)}});
  }
  return entries;
}

// Adds what one folder name needs: permissions that carry paths but no commands, then sets that
// pair such a scope with a command group. A set therefore says both what may be done and where.
// `variables` may name several folders, which then share the same identifiers.
void add_scoped_folder(Manifest& manifest, const std::string& base,
                       const std::vector<std::string>& variables) {
  const std::string scope = "scope-" + base;
  const std::pair<std::string, std::string_view> scopes[] = {
      {scope, "/*"}, {scope + "-index", ""}, {scope + "-recursive", "/**"}};
  for (const auto& [identifier, below] : scopes) {
    add_permission(manifest,
                   {.identifier = identifier, .allow_scope = path_scope(variables, below)});
  }
  const std::string allow = "allow-" + base;
  add_set(manifest, allow + "-meta", {"read-meta", scope + "-index"});
  add_set(manifest, allow + "-meta-recursive", {"read-meta", scope + "-recursive"});
  add_set(manifest, allow + "-read", {"read-all", scope});
  add_set(manifest, allow + "-read-recursive", {"read-all", scope + "-recursive"});
  add_set(manifest, allow + "-write", {"write-all", scope});
  add_set(manifest, allow + "-write-recursive", {"write-all", scope + "-recursive"});
}

std::string folder_variable(std::string_view base) {
  std::string variable = "$" + std::string(base);
  std::ranges::transform(variable, variable.begin(), [](char c) {
    // Converts ASCII letters by hand, so the result does not depend on the locale. The leading "$"
    // falls outside the range and passes through: "home" becomes "$HOME".
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return variable;
}

// Permissions and sets share the "allow-" prefix here but go into separate maps: "allow-read-file"
// is a permission, while "allow-home-read" is a set.
Manifest fs_manifest() {
  Manifest manifest;
  add_pairs(manifest, kFsCommands);
  for (const auto& [command, covered] : kFsWiderAllows) {
    // Assigns instead of calling add_permission, because add_pairs has already stored a
    // one-command entry that emplace would keep. Afterwards "allow-write-file" covers write_file,
    // open and write, while "deny-write-file" still denies write_file alone.
    manifest.permissions[allow_identifier(command)] = allowing(allow_identifier(command), covered);
  }
  for (const auto& [identifier, commands] : kFsGroups) {
    add_permission(manifest, allowing(std::string(identifier), commands));
  }
  for (std::string_view identifier : kFsEmptyPermissions) {
    add_permission(manifest, {.identifier = std::string(identifier)});
  }
  // Five variables go in under the one name "app", so "scope-app-index" has five entries, and
  // "scope-app" and "scope-app-recursive" have ten each.
  add_scoped_folder(manifest, "app", to_strings(kAppFolderVariables));
  for (std::string_view base : kSingleFolderBases) {
    add_scoped_folder(manifest, std::string(base), {folder_variable(base)});
  }
  add_set(manifest, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
  // Mixes two kinds of member: the first two are permissions from kFsGroups, the last is the set
  // added just above. Whoever expands the default set has to look in both maps and follow nested
  // sets.
  manifest.default_set = default_set_of(
      {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return manifest;
}

}  // namespace

// Table building and outside callers share this function, so a name such as "set_icon" maps to
// "allow-set-icon" everywhere. Two commands that differ only in "_" against "-" would end up with
// the same identifier.
std::string allow_identifier(std::string_view command) {
  return "allow-" + kebab(command);
}

std::string deny_identifier(std::string_view command) {
  return "deny-" + kebab(command);
}

std::map<std::string, Manifest> builtin_manifests() {
  std::map<std::string, Manifest> manifests;
  // "core" has no permissions or sets of its own. Its members contain a ":" and point into the
  // "core:..." manifests that the loop below adds.
  manifests["core"].default_set = default_set_of(to_strings(kCoreDefaultMembers));
  for (const PairManifest& data : kPairManifests) {
    // A key listed twice in the table would keep its first manifest, as emplace does not
    // overwrite.
    manifests.emplace(std::string(data.key), pair_manifest(data));
  }
  manifests.emplace("fs", fs_manifest());
  return manifests;
}

}  // namespace dovex::config
