#pragma once

// The permission manifests: for each host module, the permissions that allow
// or deny its commands and the named sets that bundle them. They are data; the
// access table the gate consults is derived from them (acl.hpp), so a change
// to a manifest shows up in the table without a second edit.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dovex::config {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  // Scope entries (e.g. {"path": "$APPDATA/**"}) the permission brings along.
  std::optional<std::vector<nlohmann::json>> allow_scope;
  std::optional<std::vector<nlohmann::json>> deny_scope;

  bool operator==(const Permission&) const = default;
};

// Members name permissions or sets of the same manifest; a member holding a
// ":" names one in another manifest ("core:path:default").
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;

  bool operator==(const PermissionSet&) const = default;
};

inline constexpr char kDefaultSetIdentifier[] = "default";

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

// The manifests of the host modules the pages may reach, by key: "core", the
// "core:<module>" ones, and the plugins "dialog", "fs", "log", "notification",
// "process", "shell" and "updater".
std::map<std::string, Manifest> builtin_manifests();

// "allow-" or "deny-" + the command with "_" written as "-": the identifier of
// the permission that allows or denies exactly that command.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

}  // namespace dovex::config
