/*
 * Turns capabilities into a table of granted commands and answers calls from it. resolve_authority
 * splits each permission reference, has SetExpander walk sets down to single permissions, and lets
 * file_grant enter those under command keys or as module scopes. check_command_access reads only
 * the finished table, looking for a denial before it asks whether a grant reaches the window.
 */
#include "config/acl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace dovex::config {
namespace {

struct Reference {
  std::string manifest_key;
  std::string identifier;
};

// The identifier is what follows the last ":", so manifest keys may hold
// colons themselves ("core:window:default").
Result<Reference> split_reference(std::string_view qualified) {
  // "core:window:allow-close" splits into "core:window" and "allow-close"; ":x", "x:" and a text
  // without a colon are refused.
  std::size_t colon = qualified.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == qualified.size()) {
    return fail(fmt::format("Permission reference {} names no manifest", qualified));
  }
  return Reference{std::string(qualified.substr(0, colon)),
                   std::string(qualified.substr(colon + 1))};
}

// "core:window" becomes "window", while "fs" and plain "core" stay as they are, since the prefix
// includes the colon.
std::string module_of(std::string_view manifest_key) {
  constexpr std::string_view kCorePrefix = "core:";
  if (manifest_key.starts_with(kCorePrefix)) manifest_key.remove_prefix(kCorePrefix.size());
  return std::string(manifest_key);
}

// The pointer leads into the manifests map the expander was given, so that map must outlive it
// unchanged.
struct GrantedPermission {
  std::string manifest_key;
  const Permission* permission;
};

// Walks sets down to permissions, keeping their order and repeats: a
// permission reached twice is granted twice.
class SetExpander {
 public:
  explicit SetExpander(const std::map<std::string, Manifest>& manifests) : manifests_(manifests) {}

  // Appends to out in the order reached. The default set is tried first, then a permission, then a
  // named set, so a permission hides a set of the same name. A manifest without a default set
  // falls through to the two maps.
  Status expand(const Reference& reference, std::vector<GrantedPermission>& out) {
    auto manifest = manifests_.find(reference.manifest_key);
    if (manifest == manifests_.end()) {
      return fail(fmt::format("Unknown permission manifest {}", reference.manifest_key));
    }
    const Manifest& entries = manifest->second;
    if (reference.identifier == kDefaultSetIdentifier && entries.default_set) {
      return expand_set(reference.manifest_key, *entries.default_set, out);
    }
    if (auto permission = entries.permissions.find(reference.identifier);
        permission != entries.permissions.end()) {
      out.push_back({reference.manifest_key, &permission->second});
      return {};
    }
    if (auto set = entries.permission_sets.find(reference.identifier);
        set != entries.permission_sets.end()) {
      return expand_set(reference.manifest_key, set->second, out);
    }
    return fail(
        fmt::format("Unknown permission {}:{}", reference.manifest_key, reference.identifier));
  }

 private:
  // open_sets_ is the path of sets now being expanded, not every set seen: two branches may reach
  // the same set, but a set met again inside itself fails instead of recursing forever. A failure
  // leaves its names on the path; resolve_authority gives the expander up at that point.
  Status expand_set(const std::string& manifest_key, const PermissionSet& set,
                    std::vector<GrantedPermission>& out) {
    std::string qualified = manifest_key + ":" + set.identifier;
    if (std::ranges::find(open_sets_, qualified) != open_sets_.end()) {
      return fail(fmt::format("Permission set {} contains itself", qualified));
    }
    open_sets_.push_back(qualified);
    for (const std::string& member : set.members) {
      // A bare member belongs to the set's own manifest; one with a colon names its manifest
      // itself.
      Reference reference{manifest_key, member};
      if (member.find(':') != std::string::npos) reference = DOVEX_TRY(split_reference(member));
      DOVEX_CHECK(expand(reference, out));
    }
    open_sets_.pop_back();
    return {};
  }

  const std::map<std::string, Manifest>& manifests_;
  std::vector<std::string> open_sets_;
};

void append(std::vector<nlohmann::json>& to,
            const std::optional<std::vector<nlohmann::json>>& from) {
  if (from) to.insert(to.end(), from->begin(), from->end());
}

// A permission without commands only adds to its module's global scope and files no grant.
// Otherwise the grant, taken by value so that each permission can set its own scope_id, is copied
// under every command it allows or denies.
void file_grant(Authority& authority, const GrantedPermission& granted, Grant grant) {
  const Permission& permission = *granted.permission;
  const std::string module = module_of(granted.manifest_key);
  if (permission.allowed_commands.empty() && permission.denied_commands.empty()) {
    ResolvedScope& scope = authority.global_scopes[module];
    append(scope.allow, permission.allow_scope);
    append(scope.deny, permission.deny_scope);
    return;
  }
  if (permission.allow_scope || permission.deny_scope) {
    ResolvedScope scope;
    append(scope.allow, permission.allow_scope);
    append(scope.deny, permission.deny_scope);
    // The map's size serves as the next id: 0 for the first scope, then 1. This stays unique only
    // while nothing is erased.
    grant.scope_id = authority.command_scopes.size();
    authority.command_scopes.emplace(*grant.scope_id, std::move(scope));
  }
  // Module "window" and command "close" give the key "plugin:window|close", the form
  // check_command_access looks up.
  const std::string prefix = fmt::format("{}{}|", kHostCommandPrefix, module);
  for (const std::string& command : permission.allowed_commands) {
    authority.allowed[prefix + command].push_back(grant);
  }
  for (const std::string& command : permission.denied_commands) {
    authority.denied[prefix + command].push_back(grant);
  }
}

// One matching pattern from either list is enough; with both lists empty the grant reaches no
// window.
bool grant_admits(const Grant& grant, std::string_view window_label, bool local_page) {
  if (grant.local_origin && !local_page) return false;
  auto matches = [&](const std::string& pattern) { return label_matches(pattern, window_label); };
  return std::ranges::any_of(grant.window_patterns, matches) ||
         std::ranges::any_of(grant.webview_patterns, matches);
}

}  // namespace

Capability builtin_capability() {
  auto in = [](std::string_view manifest_key, std::string_view identifier) {
    return fmt::format("{}:{}", manifest_key, identifier);
  };
  Capability capability{.identifier = "default",
                        .local_origin = true,
                        .window_patterns = {"main", "runner"},
                        .webview_patterns = {}};
  std::vector<std::string>& granted = capability.permissions;
  granted.push_back(in("core", kDefaultSetIdentifier));
  // The windows draw their own title bar, so its buttons and dragging need
  // these on top of the window defaults.
  granted.push_back(in("core:window", kDefaultSetIdentifier));
  for (std::string_view command : {"close", "hide", "minimize", "set_always_on_top", "set_focus",
                                   "set_size", "show", "start_dragging", "toggle_maximize"}) {
    granted.push_back(in("core:window", allow_identifier(command)));
  }
  granted.push_back(in("core:event", kDefaultSetIdentifier));
  for (std::string_view plugin : {"dialog", "fs", "log", "notification"}) {
    granted.push_back(in(plugin, kDefaultSetIdentifier));
  }
  // A command that the default set already covers is granted twice, which does no more than add a
  // second equal grant.
  for (std::string_view command : {"is_permission_granted", "notify", "request_permission"}) {
    granted.push_back(in("notification", allow_identifier(command)));
  }
  granted.push_back(in("process", kDefaultSetIdentifier));
  granted.push_back(in("process", allow_identifier("restart")));
  for (std::string_view plugin : {"shell", "updater"}) {
    granted.push_back(in(plugin, kDefaultSetIdentifier));
  }
  return capability;
}

Result<Authority> resolve_authority(std::map<std::string, Manifest> manifests,
                                    std::span<const Capability> capabilities) {
  Authority authority;
  authority.manifests = std::move(manifests);
  // Built after the move, since the expander and the pointers it hands out refer to the map inside
  // authority.
  SetExpander expander(authority.manifests);
  for (const Capability& capability : capabilities) {
    std::vector<GrantedPermission> granted;
    for (const std::string& qualified : capability.permissions) {
      // The first bad reference ends the resolving, so no partly filled table is returned.
      DOVEX_CHECK(expander.expand(DOVEX_TRY(split_reference(qualified)), granted));
    }
    const Grant grant{.local_origin = capability.local_origin,
                      .window_patterns = capability.window_patterns,
                      .webview_patterns = capability.webview_patterns};
    for (const GrantedPermission& permission : granted) file_grant(authority, permission, grant);
  }
  return authority;
}

Authority builtin_authority() {
  const Capability capability = builtin_capability();
  // The span covers one local capability; its patterns are copied into the grants, so nothing
  // refers to it after the return.
  Result<Authority> authority =
      resolve_authority(builtin_manifests(), std::span<const Capability>(&capability, 1));
  // Both halves are compiled in and tested together; a failure is a build fault.
  if (!authority) throw std::logic_error(authority.error());
  return std::move(*authority);
}

bool label_matches(std::string_view pattern, std::string_view label) {
  std::size_t p = 0;
  std::size_t l = 0;
  // Where the last "*" was, and the label position it has swallowed up to.
  std::optional<std::size_t> star;
  std::size_t star_label = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (star) {
      // On a mismatch the last star takes one more character and matching resumes behind it. With
      // "a*c" and "abcc", the star first takes "b", the pattern runs out at the third character,
      // and the retry with "bc" matches the final "c".
      p = *star + 1;
      l = ++star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may stand for nothing, so "main*" admits "main"; "main?" does not.
  return p == pattern.size();
}

Status check_command_access(const Authority& authority, std::string_view command,
                            std::string_view window_label, bool local_page) {
  if (!command.starts_with(kHostCommandPrefix)) return {};
  if (command == kFetchChannelDataCommand) return {};
  const std::string key(command);
  // The key alone decides a denial: the windows listed in the denying grants are not consulted.
  if (!authority.denied.contains(key)) {
    if (auto grants = authority.allowed.find(key); grants != authority.allowed.end()) {
      auto admits = [&](const Grant& grant) {
        return grant_admits(grant, window_label, local_page);
      };
      if (std::ranges::any_of(grants->second, admits)) return {};
    }
  }
  // Denied, ungranted and unknown host commands all end here with the same text.
  return fail(fmt::format("Command {} not allowed by ACL", command));
}

}  // namespace dovex::config
