#pragma once

// Portable paths: values of file and directory fields are stored with a leading
// user folder replaced by a token ("{{DESKTOP}}/a.txt") so that a stored value
// names the user's folder rather than its location on this machine, and are
// expanded again just before use. None of these operations fails: where the
// file system cannot answer, the text is carried on as it is.
//
// On Linux "/" is the separator and "\" is an ordinary file-name character, so
// no operation converts "\"; folder matching is case-sensitive.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_folders.hpp"

namespace dovex::paths {

// One (token, folder) pair of the folder table.
struct PathToken {
  std::string token;   // e.g. "{{DESKTOP}}"
  std::string folder;  // absolute folder, no trailing "/" (except the root itself)

  bool operator==(const PathToken&) const = default;
};

// Longest folder first; at most six pairs.
using PathTokenTable = std::vector<PathToken>;

// Builds the folder table that makes paths portable from the given folders:
// the six tokens in their fixed order, pairs with an empty folder dropped,
// folders equal to the profile folder dropped (except "{{USERPROFILE}}"
// itself), stable-sorted by folder length in bytes, longest first.
PathTokenTable build_path_token_table(const platform::UserFolders& folders);

// Builds the folder table that expands tokens: every token whose folder is
// known, in the fixed order, a folder equal to the profile folder kept. A value
// holding "{{DOCUMENTS}}" means the folder the system names Documents, even
// when that is the home folder (no folder of its own).
PathTokenTable build_expansion_token_table(const platform::UserFolders& folders);

// The process's folder tables, one per direction (the one that makes portable
// paths is answered here): built once, on first use, from the environment
// (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, the XDG user folders), then never
// changed until reset. The reference stays valid until the next reset.
const PathTokenTable& path_token_table();

// Drops the process's folder tables, so that the next use builds them again
// from the environment as it is then. The tests, which run in one process and
// each set up their own user folders, reset them between tests.
void reset_path_token_table();

// Each operation below exists in two forms: one that takes the table explicitly
// and one that uses the process's table for its direction.

// Trims the text; a leading token is replaced by its folder (no separator inserted).
std::string expand_path_tokens(std::string_view text, const PathTokenTable& table);
std::string expand_path_tokens(std::string_view text);

// Trims the text; a leading folder of the table (longest first, case-sensitive,
// ending at a separator or at the end of the text) is replaced by its token.
std::string to_portable_path(std::string_view text, const PathTokenTable& table);
std::string to_portable_path(std::string_view text);

// Trims the text; an existing path becomes its real path (links resolved,
// relative paths against the working folder); a missing one stays as typed.
std::string normalize_user_path(std::string_view text);

// The same operations on a path value: one path, or a JSON array of strings,
// each of which is one path (written back as a compact JSON array).
std::string expand_path_value(std::string_view value, const PathTokenTable& table);
std::string expand_path_value(std::string_view value);
std::string portable_path_value(std::string_view value, const PathTokenTable& table);
std::string portable_path_value(std::string_view value);
std::string normalize_path_value(std::string_view value);

// Expands the string elements of a list of JSON values (each by
// expand_path_value); other elements are copied unchanged and not entered.
std::vector<nlohmann::json> expand_tokens_in_json(const std::vector<nlohmann::json>& values,
                                                  const PathTokenTable& table);
std::vector<nlohmann::json> expand_tokens_in_json(const std::vector<nlohmann::json>& values);

}  // namespace dovex::paths
