/*
 * Checks how read_user_folders works out the user's folders from HOME, the XDG variables,
 * user-dirs.dirs and the password database. Every test but the last passes it lookup_in, a lookup
 * over a map, so the machine's own variables stay out of the result. A test that needs a
 * user-dirs.dirs writes it into the fixture's temporary folder before the read and leads the
 * lookup there through XDG_CONFIG_HOME or HOME.
 */
#include "platform/user_folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::platform {
namespace {

using Environment = std::map<std::string, std::string>;

// The lambda keeps its own copy of the map, so the lookup outlives the temporary maps the tests
// pass. A missing name gives nullopt and a name set to "" gives an empty string, which keeps unset
// and empty apart.
EnvironmentLookup lookup_in(const Environment& environment) {
  return [environment](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

// A configuration folder in a temporary folder, where each test writes the
// user-dirs.dirs it needs.
class UserFoldersTest : public ::testing::Test {
 protected:
  std::string config_home() const { return (dir_.path() / "config").string(); }

  // HOME is fixed, so "$HOME/Desk" in the file must come out as "/home/u/Desk". The table test
  // calls this once per row on the same folder, and each write has to replace the file of the row
  // before.
  platform::UserFolders read_with_user_dirs(const std::string& user_dirs) const {
    dir_.write("config/user-dirs.dirs", user_dirs);
    return read_user_folders(lookup_in({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", config_home()}}));
  }

  dovex::testing::TempDir dir_;
};

TEST_F(UserFoldersTest, WithoutXdgSettingsEveryFolderHasItsDefault) {
  const platform::UserFolders folders = read_user_folders(lookup_in({{"HOME", "/home/u/"}}));
  EXPECT_EQ(folders.userprofile, "/home/u");
  EXPECT_EQ(folders.appdata, "/home/u/.config");
  EXPECT_EQ(folders.localappdata, "/home/u/.local/share");
  EXPECT_EQ(folders.desktop, "/home/u/Desktop");
  // Only the desktop defaults to a subfolder; documents and downloads fall back to the home folder
  // itself.
  EXPECT_EQ(folders.documents, "/home/u");
  EXPECT_EQ(folders.downloads, "/home/u");
}

TEST_F(UserFoldersTest, ReadsTheUserFoldersFromTheConfigurationFolder) {
  // The c after the second é is written \x63 because a hex escape takes in every hex digit that
  // follows: \xA9c would be read as one escape.
  dir_.write("config/user-dirs.dirs",
             "# This file is written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
             "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements\"\n"
             "XDG_MUSIC_DIR=\"$HOME/Musique\"\n");
  const platform::UserFolders folders =
      read_user_folders(lookup_in({{"HOME", "/home/u"},
                                   {"XDG_CONFIG_HOME", config_home() + "/"},
                                   {"XDG_DATA_HOME", "/data/share/"}}));
  EXPECT_EQ(folders.appdata, config_home());
  EXPECT_EQ(folders.localappdata, "/data/share");
  EXPECT_EQ(folders.desktop, "/home/u/Bureau");
  EXPECT_EQ(folders.documents, "/srv/docs");
  EXPECT_EQ(folders.downloads, "/home/u/T\xC3\xA9l\xC3\xA9\x63hargements");
}

TEST_F(UserFoldersTest, EmptyOrRelativeXdgFoldersAreIgnored) {
  // The user-dirs.dirs in the default configuration folder is the one read.
  dir_.write("home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // A trap: with the working folder set below, a relative XDG_CONFIG_HOME that was used after all
  // would find this file and give "/wrong".
  dir_.write("relative/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/wrong\"\n");
  const dovex::testing::ScopedWorkingDir working_dir(dir_.path());
  const std::string home = (dir_.path() / "home").string();

  const platform::UserFolders folders = read_user_folders(
      lookup_in({{"HOME", home}, {"XDG_CONFIG_HOME", "relative"}, {"XDG_DATA_HOME", ""}}));
  EXPECT_EQ(folders.appdata, home + "/.config");
  EXPECT_EQ(folders.localappdata, home + "/.local/share");
  EXPECT_EQ(folders.desktop, home + "/Schreibtisch");
}

TEST_F(UserFoldersTest, WithoutUsableHomeTheHomeComesFromThePasswordDatabase) {
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  // getpwuid may reuse its result's storage on a later call, so the folder is copied before
  // read_user_folders runs.
  std::string expected = user->pw_dir;
  while (expected.size() > 1 && expected.ends_with('/')) expected.pop_back();

  for (const Environment& environment :
       {Environment{}, Environment{{"HOME", ""}}, Environment{{"HOME", "u"}}}) {
    const platform::UserFolders folders = read_user_folders(lookup_in(environment));
    EXPECT_EQ(folders.userprofile, expected);
    // With the root as home, plain joining would expect "//.local/share"; the root is dropped to
    // give "/.local/share".
    EXPECT_EQ(folders.localappdata, (expected == "/" ? "" : expected) + "/.local/share");
  }
}

TEST_F(UserFoldersTest, UnderstandsOnlyWellFormedUserDirsLines) {
  struct Case {
    std::string user_dirs;
    std::string expected_desktop;
  };
  // In the row with escapes the file holds \", \$ and \\, which lose their backslash, while \x
  // keeps it because x needs no escape. Of two lines for one folder the last wins, and $HOMEDIR is
  // not $HOME followed by "DIR".
  const std::vector<Case> cases = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", "/home/u/Desk"},
      {"  XDG_DESKTOP_DIR=\"$HOME/Desk\"  # mine\n", "/home/u/Desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\r\n", "/home/u/Desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"", "/home/u/Desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/u"},
      {"XDG_DESKTOP_DIR=\"/\"\n", "/"},
      {"XDG_DESKTOP_DIR=\"/a b/#c\"\n", "/a b/#c"},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\" \\$1 \\\\ \\x\"\n",
       "/home/u/My \"Desk\" $1 \\ \\x"},
      {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"/second\"\n", "/second"},
      {"garbage\nXDG_DESKTOP_DIR=\"/after-garbage\"\n", "/after-garbage"},
      // Malformed or foreign lines leave the default.
      {"# XDG_DESKTOP_DIR=\"/commented\"\n", "/home/u/Desktop"},
      {"XDG_DESKTOP_DIR=$HOME/Desk\n", "/home/u/Desktop"},
      {"XDG_DESKTOP_DIR='/single'\n", "/home/u/Desktop"},
      {"XDG_DESKTOP_DIR=\"relative/Desk\"\n", "/home/u/Desktop"},
      {"XDG_DESKTOP_DIR=\"\"\n", "/home/u/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOMEDIR/Desk\"\n", "/home/u/Desktop"},
      {"XDG_DESKTOP_DIR=\"${HOME}/Desk\"\n", "/home/u/Desktop"},
      {"XDG_DESKTOP_DIR=\"/open\n", "/home/u/Desktop"},
      {"XDG_DESKTOP_DIR = \"/spaced\"\n", "/home/u/Desktop"},
      {"XDG_DESKTOP_DIR=\"/a\" trailing\n", "/home/u/Desktop"},
      {"XDG_DESKTOP_DIRX=\"/other\"\nxdg_desktop_dir=\"/lower\"\n", "/home/u/Desktop"},
      {"", "/home/u/Desktop"},
  };
  for (const Case& c : cases) {
    // The row is printed with its escapes, so that rows differing only in "\r\n" or a missing
    // newline can be told apart in a failure.
    SCOPED_TRACE(::testing::PrintToString(c.user_dirs));
    EXPECT_EQ(read_with_user_dirs(c.user_dirs).desktop, c.expected_desktop);
  }
}

TEST_F(UserFoldersTest, TheRealEnvironmentIsRead) {
  const dovex::testing::ScopedEnvVar home_var("HOME", "/home/real");
  const dovex::testing::ScopedEnvVar config_home_var("XDG_CONFIG_HOME", config_home());
  // A value set on the machine running the tests would otherwise decide localappdata instead of
  // the default below HOME.
  const dovex::testing::ScopedEnvVar data_home_var("XDG_DATA_HOME", std::nullopt);
  dir_.write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");

  const platform::UserFolders folders = read_user_folders();
  EXPECT_EQ(folders.userprofile, "/home/real");
  EXPECT_EQ(folders.appdata, config_home());
  EXPECT_EQ(folders.localappdata, "/home/real/.local/share");
  EXPECT_EQ(folders.documents, "/home/real/Docs");
}

}  // namespace
}  // namespace dovex::platform
