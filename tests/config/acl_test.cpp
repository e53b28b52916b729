/*
 * Checks how capabilities and permission manifests turn into an Authority, and how that Authority
 * then answers for a command, a window label and a page origin. The built-in Authority is compared
 * with a table written out by hand, then put through the gate with sample requests. A small
 * made-up set of manifests goes through resolve_authority to reach denials, scopes and bad
 * references. Label patterns, which decide the windows a grant covers, have a test of their own.
 * The tests share only the built-in Authority, which they read but do not change.
 */
#include "config/acl.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dovex::config {
namespace {

// Resolved on the first call and kept for the whole run, so the tests that use it read one and the
// same table. It is const because a change made by one test would leak into the next.
const Authority& builtin() {
  static const Authority authority = builtin_authority();
  return authority;
}

using CommandGrants = std::vector<std::pair<std::string, int>>;

// What the windows may call, module by module, with the number of grants each
// command holds (two where the capability grants it twice).
// clang-format off
const std::map<std::string, CommandGrants> kExpectedGrants = {
    {"app",
     {{"bundle_type", 1}, {"identifier", 1}, {"name", 1}, {"register_listener", 1},
      {"remove_listener", 1}, {"version", 1}, {"framework_version", 1}}},
    {"dialog", {{"ask", 1}, {"confirm", 1}, {"message", 1}, {"open", 1}, {"save", 1}}},
    {"event", {{"emit", 2}, {"emit_to", 2}, {"listen", 2}, {"unlisten", 2}}},
    {"fs",
     {{"exists", 1}, {"mkdir", 1}, {"read_dir", 1}, {"read_file", 1}, {"read_text_file", 1},
      {"read_text_file_lines", 1}, {"read_text_file_lines_next", 1}, {"scope-app-index", 1},
      {"scope-app-recursive", 1}}},
    {"image", {{"from_bytes", 1}, {"from_path", 1}, {"new", 1}, {"rgba", 1}, {"size", 1}}},
    {"log", {{"log", 1}}},
    {"menu",
     {{"new", 1}, {"append", 1}, {"prepend", 1}, {"insert", 1}, {"remove", 1}, {"remove_at", 1},
      {"items", 1}, {"get", 1}, {"popup", 1}, {"create_default", 1}, {"set_as_app_menu", 1},
      {"set_as_window_menu", 1}, {"text", 1}, {"set_text", 1}, {"is_enabled", 1},
      {"set_enabled", 1}, {"set_accelerator", 1}, {"set_as_windows_menu_for_nsapp", 1},
      {"set_as_help_menu_for_nsapp", 1}, {"is_checked", 1}, {"set_checked", 1}, {"set_icon", 1}}},
    {"notification",
     {{"is_permission_granted", 2}, {"notify", 2}, {"request_permission", 2},
      {"register_action_types", 1}, {"register_listener", 1}, {"cancel", 1}, {"get_pending", 1},
      {"remove_active", 1}, {"get_active", 1}, {"check_permissions", 1}, {"show", 1}, {"batch", 1},
      {"list_channels", 1}, {"delete_channel", 1}, {"create_channel", 1}, {"permission_state", 1}}},
    {"path",
     {{"resolve_directory", 1}, {"resolve", 1}, {"normalize", 1}, {"join", 1}, {"dirname", 1},
      {"extname", 1}, {"basename", 1}, {"is_absolute", 1}}},
    {"process", {{"exit", 1}, {"restart", 2}}},
    {"resources", {{"close", 1}}},
    {"shell", {{"open", 1}}},
    {"tray",
     {{"new", 1}, {"get_by_id", 1}, {"remove_by_id", 1}, {"set_icon", 1}, {"set_menu", 1},
      {"set_tooltip", 1}, {"set_title", 1}, {"set_visible", 1}, {"set_temp_dir_path", 1},
      {"set_icon_as_template", 1}, {"set_show_menu_on_left_click", 1}}},
    {"updater", {{"check", 1}, {"download", 1}, {"download_and_install", 1}, {"install", 1}}},
    {"webview",
     {{"get_all_webviews", 1}, {"internal_toggle_devtools", 1}, {"webview_position", 1},
      {"webview_size", 1}}},
    {"window",
     {{"close", 1}, {"hide", 1}, {"minimize", 1}, {"set_always_on_top", 1}, {"set_focus", 1},
      {"set_size", 1}, {"show", 1}, {"start_dragging", 1}, {"toggle_maximize", 1},
      {"get_all_windows", 2}, {"scale_factor", 2}, {"inner_position", 2}, {"outer_position", 2},
      {"inner_size", 2}, {"outer_size", 2}, {"is_fullscreen", 2}, {"is_minimized", 2},
      {"is_maximized", 2}, {"is_focused", 2}, {"is_decorated", 2}, {"is_resizable", 2},
      {"is_maximizable", 2}, {"is_minimizable", 2}, {"is_closable", 2}, {"is_visible", 2},
      {"is_enabled", 2}, {"title", 2}, {"current_monitor", 2}, {"primary_monitor", 2},
      {"monitor_from_point", 2}, {"available_monitors", 2}, {"cursor_position", 2}, {"theme", 2},
      {"is_always_on_top", 2}, {"internal_toggle_maximize", 2}}},
};
// clang-format on

const Grant kWindowsGrant{
    .local_origin = true, .window_patterns = {"main", "runner"}, .webview_patterns = {}};

// Expands kExpectedGrants into the resolver's own form: the row restart, 2 under process becomes
// the key "plugin:process|restart" holding two equal copies of kWindowsGrant.
TEST(AclResolution, DerivesTheExpectedTableFromTheManifests) {
  std::map<std::string, std::vector<Grant>> expected;
  for (const auto& [module, commands] : kExpectedGrants) {
    for (const auto& [command, count] : commands) {
      auto [entry, added] = expected.emplace("plugin:" + module + "|" + command,
                                             std::vector<Grant>(count, kWindowsGrant));
      // emplace keeps the first entry when a key repeats, so a command listed twice under one
      // module would otherwise drop its second count without notice.
      ASSERT_TRUE(added) << entry->first;
    }
  }
  std::size_t doubled = 0;
  std::size_t grants = 0;
  for (const auto& [key, granted] : builtin().allowed) {
    // The comparison adds 1 for a command with two grants and 0 otherwise. With 135 commands and
    // 34 doubled, the sum must be 135 + 34 = 169; a command with three grants would raise the sum
    // but not the doubled count.
    doubled += granted.size() == 2;
    grants += granted.size();
  }
  EXPECT_EQ(builtin().allowed.size(), 135u);
  EXPECT_EQ(doubled, 34u);
  EXPECT_EQ(grants, 169u);
  // The totals say roughly what moved when a manifest changes; this comparison settles it, key by
  // key and grant by grant.
  EXPECT_EQ(builtin().allowed, expected);

  EXPECT_EQ(builtin().manifests.size(), 17u);
  EXPECT_TRUE(builtin().denied.empty());
  EXPECT_TRUE(builtin().command_scopes.empty());
  // fs's default set grants two permissions that name no command.
  EXPECT_EQ(builtin().global_scopes, (std::map<std::string, ResolvedScope>{{"fs", {}}}));
  EXPECT_FALSE(builtin().application_permissions);
}

// A small manifest of its own exercises what the built-in one never uses:
// denials, scoped commands and references across manifests.
std::map<std::string, Manifest> sample_manifests() {
  Manifest tools;
  tools.permissions["allow-run"] = {.identifier = "allow-run", .allowed_commands = {"run"}};
  tools.permissions["deny-run"] = {.identifier = "deny-run", .denied_commands = {"run"}};
  // The one permission here with scopes: it allows a command and also carries an allow path and a
  // deny path, which must travel with the grant for that command.
  tools.permissions["read-home"] = {
      .identifier = "read-home",
      .allowed_commands = {"read"},
      .allow_scope = std::vector<nlohmann::json>{{{"path", "$HOME"}}},
      .deny_scope = std::vector<nlohmann::json>{{{"path", "$HOME/.ssh"}}}};
  // loop-a leads to loop-b and back to loop-a. Neither the loop nor the misspelt member of "typo"
  // disturbs a capability that doesn't reach them, so the good and bad cases can share these
  // manifests.
  tools.permission_sets["loop-a"] = {"loop-a", {"allow-run", "loop-b"}};
  tools.permission_sets["loop-b"] = {"loop-b", {"loop-a"}};
  tools.permission_sets["typo"] = {"typo", {"allow-rnu"}};
  tools.default_set = PermissionSet{"default", {"allow-run"}};
  Manifest bundle;
  // Members that live in another manifest are written with its full key, while the sets of tools
  // name their own members bare.
  bundle.default_set = PermissionSet{"default", {"core:tools:default", "core:tools:read-home"}};
  return {{"core:tools", tools}, {"bundle", bundle}};
}

Capability sample_capability(std::vector<std::string> permissions) {
  return {.identifier = "sample",
          .local_origin = true,
          .window_patterns = {"editor-*"},
          .permissions = std::move(permissions)};
}

TEST(AclResolution, FilesDenialsAndScopesAndRefusesBadReferences) {
  // Three references unfold to four permissions: bundle:default brings allow-run (through the
  // default set of core:tools) and read-home, then deny-run and allow-run follow. So "run" ends
  // with two grants and one denial, since repeated grants are kept and not merged. The resulting
  // keys read "plugin:tools|run", without the "core:" of the manifest key.
  const Capability capability =
      sample_capability({"bundle:default", "core:tools:deny-run", "core:tools:allow-run"});
  Result<Authority> authority =
      resolve_authority(sample_manifests(), std::span<const Capability>(&capability, 1));
  ASSERT_TRUE(authority.has_value()) << authority.error();
  const Grant grant{.local_origin = true, .window_patterns = {"editor-*"}};
  Grant scoped = grant;
  // Same grant as for "run" except for the scope id, which is the key under which command_scopes
  // holds the paths of read-home.
  scoped.scope_id = 0;
  EXPECT_EQ(authority->allowed,
            (std::map<std::string, std::vector<Grant>>{{"plugin:tools|run", {grant, grant}},
                                                       {"plugin:tools|read", {scoped}}}));
  EXPECT_EQ(authority->denied,
            (std::map<std::string, std::vector<Grant>>{{"plugin:tools|run", {grant}}}));
  EXPECT_EQ(authority->command_scopes,
            (std::map<std::size_t, ResolvedScope>{
                {0, {.allow = {{{"path", "$HOME"}}}, .deny = {{{"path", "$HOME/.ssh"}}}}}}));
  // A denial outweighs any number of grants.
  Status denied = check_command_access(*authority, "plugin:tools|run", "editor-1", true);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error(), "Command plugin:tools|run not allowed by ACL");
  // The denial of "run" stays with that command: "read", granted by the same capability to the
  // same window, still passes.
  EXPECT_TRUE(check_command_access(*authority, "plugin:tools|read", "editor-1", true));

  // The last colon parts manifest from name, so "core:tools:typo" means "typo" in "core:tools".
  // For that set the error names the missing member, not the set that lists it. "tools:default"
  // fails because manifests are looked up by full key, though command keys leave "core:" out.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"core:tools:loop-a", "Permission set core:tools:loop-a contains itself"},
      {"core:tools:typo", "Unknown permission core:tools:allow-rnu"},
      {"core:tools:allow-walk", "Unknown permission core:tools:allow-walk"},
      {"tools:default", "Unknown permission manifest tools"},
      {"default", "Permission reference default names no manifest"},
  };
  for (const auto& [reference, error] : refusals) {
    SCOPED_TRACE(reference);
    const Capability bad = sample_capability({reference});
    Result<Authority> refused =
        resolve_authority(sample_manifests(), std::span<const Capability>(&bad, 1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), error);
  }
}

// A pattern has to cover the whole label, with case counting. A star takes any run of characters,
// even none, and a question mark exactly one. In "a*b" against "abab" the star must stretch over
// "ba"; a matcher that stopped at the first b would leave "ab" over and wrongly refuse.
TEST(AclLabel, MatchesWholeLabelsWithStarAndQuestionMark) {
  struct Case {
    std::string pattern;
    std::string label;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"*", "", true},
      {"*", "anything", true},
      {"?", "", false},
      {"?", "a", true},
      {"r?nner", "runner", true},
      {"r?nner", "rnner", false},
      {"main-*", "main-2", true},
      {"main-*", "main", false},
      {"*-log", "run-7-log", true},
      {"*-log", "run-7-logs", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*b", "abab", true},
      {"**", "x", true},
      {"", "", true},
      {"", "main", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
}

// Plugin commands pass only on an exact command key, a granted window and a local page: "Open" for
// "open", "runner2" for "runner" or a remote page is each enough for refusal. Names without the
// "plugin:" prefix, and the internal channel fetch, pass even from an ungranted window on a remote
// page.
TEST(AclGate, AdmitsWhatTheWindowsAreGrantedAndRefusesTheRest) {
  struct Case {
    std::string command;
    std::string window;
    bool local_page;
    std::optional<std::string> refusal;  // none: admitted
  };
  const std::vector<Case> cases = {
      {"plugin:dialog|open", "runner", true, std::nullopt},
      {"plugin:dialog|open", "main", true, std::nullopt},
      {"plugin:dialog|open", "other", true, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|open", "runner2", true, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|open", "main", false, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|Open", "main", true, "Command plugin:dialog|Open not allowed by ACL"},
      {"plugin:window|set_size", "main", true, std::nullopt},
      {"plugin:window|toggle_maximize", "main", true, std::nullopt},
      {"plugin:window|internal_toggle_maximize", "runner", true, std::nullopt},
      {"plugin:window|start_dragging", "runner", true, std::nullopt},
      {"plugin:window|maximize", "main", true, "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|set_title", "main", true,
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|minimize", "main", true, std::nullopt},
      {"plugin:window|minimize ", "main", true,
       "Command plugin:window|minimize  not allowed by ACL"},
      {"plugin:fs|read_text_file", "main", true, std::nullopt},
      {"plugin:fs|write_text_file", "main", true,
       "Command plugin:fs|write_text_file not allowed by ACL"},
      {"plugin:fs|remove", "runner", true, "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:shell|open", "main", true, std::nullopt},
      {"plugin:shell|execute", "main", true, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:process|restart", "main", true, std::nullopt},
      {"plugin:process|exit", "runner", true, std::nullopt},
      {"plugin:updater|check", "main", true, std::nullopt},
      {"plugin:core:window|minimize", "main", true,
       "Command plugin:core:window|minimize not allowed by ACL"},
      {"plugin:", "main", true, "Command plugin: not allowed by ACL"},
      {"list_scripts", "main", true, std::nullopt},
      {"list_scripts", "other", false, std::nullopt},
      {"plugin:__internal|fetch_channel_data", "other", false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make stray blanks visible, as in "minimize " with its trailing space; that space
    // is also kept in the refusal, which therefore has two spaces before "not".
    SCOPED_TRACE(::testing::Message() << '"' << c.command << "\" from " << c.window
                                      << (c.local_page ? " (local)" : " (remote)"));
    Status status = check_command_access(builtin(), c.command, c.window, c.local_page);
    if (!c.refusal) {
      // GoogleTest evaluates the streamed part only on failure, so error() is not asked of a
      // status that succeeded.
      EXPECT_TRUE(status.has_value()) << status.error();
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error(), *c.refusal);
    }
  }
}

}  // namespace
}  // namespace dovex::config
