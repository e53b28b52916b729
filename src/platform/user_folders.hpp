#pragma once

// Finds the user's folders on Linux: the home folder, the XDG base folders for
// configuration and data, and the XDG user folders (Desktop, Documents,
// Downloads) named in "$XDG_CONFIG_HOME/user-dirs.dirs".

#include <functional>
#include <optional>
#include <string>

namespace dovex::platform {

// The user's folders as the platform reports them; an empty text means "not found".
struct UserFolders {
  std::string desktop;
  std::string documents;
  std::string downloads;
  std::string appdata;       // $XDG_CONFIG_HOME
  std::string localappdata;  // $XDG_DATA_HOME
  std::string userprofile;   // $HOME
};

// Answers the value of one environment variable, std::nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The user's folders as the given environment (and the user-dirs.dirs file it
// leads to) describe them:
// - userprofile: $HOME, or the home folder of the password database when $HOME
//   is unset, empty or relative;
// - appdata: $XDG_CONFIG_HOME, default "$HOME/.config";
// - localappdata: $XDG_DATA_HOME, default "$HOME/.local/share";
//   an XDG variable that is empty or relative is ignored and the default applies;
// - desktop, documents, downloads: XDG_DESKTOP_DIR, XDG_DOCUMENTS_DIR and
//   XDG_DOWNLOAD_DIR of "<appdata>/user-dirs.dirs"; a missing entry gives
//   "$HOME/Desktop" for the desktop and "$HOME" for the other two.
// Folders carry no trailing "/" (the root stays "/"); a folder that cannot be
// known (no home folder at all) is empty.
UserFolders read_user_folders(const EnvironmentLookup& getenv_fn);

// The same, from the process's environment.
UserFolders read_user_folders();

}  // namespace dovex::platform
