#include "path_utils/path_utils.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "json/write.hpp"
#include "platform/user_folders.hpp"
#include "util/utf8.hpp"

namespace dovex::paths {
namespace {

using dovex::json::compact_text;
using nlohmann::json;

// Every token begins with this; a text that does not is never expanded, which
// spares it the folder table.
constexpr std::string_view kTokenOpening = "{{";

// The tokens in their fixed order, which also decides between folders of equal length.
std::array<PathToken, 6> tokens_in_order(const platform::UserFolders& folders) {
  return {{
      {"{{DESKTOP}}", folders.desktop},
      {"{{DOCUMENTS}}", folders.documents},
      {"{{DOWNLOADS}}", folders.downloads},
      {"{{APPDATA}}", folders.appdata},
      {"{{LOCALAPPDATA}}", folders.localappdata},
      {"{{USERPROFILE}}", folders.userprofile},
  }};
}

// "~" alone or before "/" is the home folder, as a shell reads it ("~name" is
// left as it stands).
bool starts_with_home_sign(std::string_view path) {
  return path == "~" || path.starts_with("~/");
}

// A pair with an empty folder stands for a folder that is not known: it is
// never expanded to nor produced, even in a table built by hand.
std::string expand_trimmed(std::string_view trimmed, const PathTokenTable& table) {
  if (starts_with_home_sign(trimmed)) {
    for (const auto& [token, folder] : table) {
      if (token == "{{USERPROFILE}}" && !folder.empty()) {
        return folder + std::string(trimmed.substr(1));
      }
    }
  }
  if (trimmed.starts_with(kTokenOpening)) {
    for (const auto& [token, folder] : table) {
      if (!folder.empty() && trimmed.starts_with(token)) {
        return folder + std::string(trimmed.substr(token.size()));
      }
    }
  }
  return std::string(trimmed);
}

// Whether `path` lies in `folder`: the folder's text followed by a separator
// or by nothing. "/home/u2" merely starts with the text of "/home/u", and a
// token there would name another folder wherever the user's folder differs
// ("{{USERPROFILE}}2" reads as "/home/v2" for the user v).
bool in_folder(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

std::string portable_trimmed(std::string_view trimmed, const PathTokenTable& table) {
  for (const auto& [token, folder] : table) {
    if (!folder.empty() && in_folder(trimmed, folder)) {
      return token + std::string(trimmed.substr(folder.size()));
    }
  }
  return std::string(trimmed);
}

// The paths of a value that is a JSON array of strings; std::nullopt for any
// other value, which is then one path.
std::optional<std::vector<std::string>> path_array(std::string_view value) {
  // The parser would skip a leading byte-order mark; only JSON white space may
  // stand around an array of paths.
  if (value.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  json parsed = json::parse(value.begin(), value.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<std::string> paths;
  paths.reserve(parsed.size());
  for (json& element : parsed) {
    if (!element.is_string()) return std::nullopt;
    paths.push_back(std::move(element.get_ref<std::string&>()));
  }
  return paths;
}

// Applies a one-path operation to a path value; an array is written back compact.
template <class PathOperation>
std::string map_path_value(std::string_view value, const PathOperation& operation) {
  std::optional<std::vector<std::string>> paths = path_array(value);
  if (!paths) return operation(value);
  json rewritten = json::array();
  for (const std::string& path : *paths) rewritten.push_back(operation(path));
  return compact_text(rewritten);
}

template <class ValueOperation>
std::vector<json> map_string_elements(const std::vector<json>& values,
                                      const ValueOperation& operation) {
  std::vector<json> mapped;
  mapped.reserve(values.size());
  for (const json& value : values) {
    mapped.push_back(value.is_string() ? json(operation(value.get_ref<const std::string&>()))
                                       : value);
  }
  return mapped;
}

struct FreeDeleter {
  void operator()(char* memory) const noexcept { std::free(memory); }
};

}  // namespace

PathTokenTable build_expansion_token_table(const platform::UserFolders& folders) {
  PathTokenTable table;
  for (PathToken& pair : tokens_in_order(folders)) {
    if (!pair.folder.empty()) table.push_back(std::move(pair));
  }
  return table;
}

PathTokenTable build_path_token_table(const platform::UserFolders& folders) {
  PathTokenTable table = build_expansion_token_table(folders);
  // Folders the system leaves at the home folder (xdg-user-dirs does so for
  // Documents and Downloads) say nothing more than {{USERPROFILE}}.
  std::erase_if(table, [&](const PathToken& pair) {
    return pair.folder == folders.userprofile && pair.token != "{{USERPROFILE}}";
  });
  // Longest first, so that a folder inside another folder wins over it.
  std::stable_sort(table.begin(), table.end(), [](const PathToken& a, const PathToken& b) {
    return a.folder.size() > b.folder.size();
  });
  return table;
}

namespace {

// Both directions' tables, built from one reading of the user's folders.
struct TokenTables {
  PathTokenTable expansion;
  PathTokenTable portable;
};

struct ProcessTables {
  std::mutex mutex;
  std::shared_ptr<const TokenTables> tables;
};

ProcessTables& process_tables() {
  static ProcessTables state;
  return state;
}

// The tables in use; a caller keeps them alive for as long as it reads them, so
// a reset on another thread never pulls them away mid-read.
std::shared_ptr<const TokenTables> current_tables() {
  ProcessTables& state = process_tables();
  std::lock_guard lock(state.mutex);
  if (!state.tables) {
    const platform::UserFolders folders = platform::read_user_folders();
    state.tables = std::make_shared<const TokenTables>(
        TokenTables{build_expansion_token_table(folders), build_path_token_table(folders)});
  }
  return state.tables;
}

}  // namespace

const PathTokenTable& path_token_table() {
  return current_tables()->portable;
}

void reset_path_token_table() {
  ProcessTables& state = process_tables();
  std::lock_guard lock(state.mutex);
  state.tables.reset();
}

std::string expand_path_tokens(std::string_view text, const PathTokenTable& table) {
  return expand_trimmed(trim_unicode(text), table);
}

std::string expand_path_tokens(std::string_view text) {
  std::string trimmed = trim_unicode(text);
  if (!trimmed.starts_with(kTokenOpening) && !starts_with_home_sign(trimmed)) return trimmed;
  return expand_trimmed(trimmed, current_tables()->expansion);
}

std::string to_portable_path(std::string_view text, const PathTokenTable& table) {
  return portable_trimmed(trim_unicode(text), table);
}

std::string to_portable_path(std::string_view text) {
  std::string trimmed = trim_unicode(text);
  if (trimmed.empty()) return trimmed;
  return portable_trimmed(trimmed, current_tables()->portable);
}

std::string normalize_user_path(std::string_view text) {
  std::string trimmed = trim_unicode(text);
  // The C library would read such a path only up to its NUL and so resolve
  // another file; no file is named by a text holding NUL.
  if (trimmed.empty() || trimmed.find('\0') != std::string::npos) return trimmed;
  struct stat status {};
  if (::stat(trimmed.c_str(), &status) != 0) return trimmed;
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(trimmed.c_str(), nullptr));
  if (!resolved) return trimmed;
  return std::string(resolved.get());
}

std::string expand_path_value(std::string_view value, const PathTokenTable& table) {
  return map_path_value(
      value, [&table](std::string_view path) { return expand_path_tokens(path, table); });
}

std::string expand_path_value(std::string_view value) {
  return map_path_value(value, [](std::string_view path) { return expand_path_tokens(path); });
}

std::string portable_path_value(std::string_view value, const PathTokenTable& table) {
  return map_path_value(value,
                        [&table](std::string_view path) { return to_portable_path(path, table); });
}

std::string portable_path_value(std::string_view value) {
  return map_path_value(value, [](std::string_view path) { return to_portable_path(path); });
}

std::string normalize_path_value(std::string_view value) {
  return map_path_value(value, [](std::string_view path) { return normalize_user_path(path); });
}

std::vector<json> expand_tokens_in_json(const std::vector<json>& values,
                                        const PathTokenTable& table) {
  return map_string_elements(
      values, [&table](std::string_view value) { return expand_path_value(value, table); });
}

std::vector<json> expand_tokens_in_json(const std::vector<json>& values) {
  return map_string_elements(values,
                             [](std::string_view value) { return expand_path_value(value); });
}

}  // namespace dovex::paths
