#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_utils/path_utils.hpp"
#include "util/utf8.hpp"

namespace dovex::paths {
namespace {

using platform::UserFolders;

struct Case {
  std::string input;
  std::string expected;
};

// A user whose Downloads folder is unknown, so that a token without a folder is
// exercised next to the others.
UserFolders sample_folders() {
  UserFolders folders;
  folders.desktop = "/home/u/Desktop";
  folders.documents = "/home/u/Documents";
  folders.appdata = "/home/u/.config";
  folders.localappdata = "/home/u/.local/share";
  folders.userprofile = "/home/u";
  return folders;
}

class PathTokensTest : public ::testing::Test {
 protected:
  const PathTokenTable table_ = build_path_token_table(sample_folders());
};

TEST(PathTokenTableTest, OrdersByFolderLengthThenTokenOrder) {
  UserFolders folders = sample_folders();
  folders.downloads = "/home/u/Downloads";
  const PathTokenTable expected = {
      {"{{LOCALAPPDATA}}", "/home/u/.local/share"},
      {"{{DOCUMENTS}}", "/home/u/Documents"},  // same length as Downloads: token order
      {"{{DOWNLOADS}}", "/home/u/Downloads"},
      {"{{DESKTOP}}", "/home/u/Desktop"},  // same length as .config: token order
      {"{{APPDATA}}", "/home/u/.config"},
      {"{{USERPROFILE}}", "/home/u"},
  };
  EXPECT_EQ(build_path_token_table(folders), expected);
}

// A user without user-dirs.dirs: Documents and Downloads are the home folder.
// The configuration folder is unknown.
UserFolders folders_with_documents_at_home() {
  UserFolders folders;
  folders.desktop = "/home/u/Desktop";
  folders.documents = "/home/u";
  folders.downloads = "/home/u";
  folders.appdata = "";
  folders.localappdata = "/home/u/.local/share";
  folders.userprofile = "/home/u";
  return folders;
}

TEST(PathTokenTableTest, DropsFoldersEqualToTheProfileAndEmptyFolders) {
  const UserFolders folders = folders_with_documents_at_home();
  const PathTokenTable expected = {
      {"{{LOCALAPPDATA}}", "/home/u/.local/share"},
      {"{{DESKTOP}}", "/home/u/Desktop"},
      {"{{USERPROFILE}}", "/home/u"},
  };
  const PathTokenTable table = build_path_token_table(folders);
  EXPECT_EQ(table, expected);
  // The home folder is therefore always written as the profile, never as Documents.
  EXPECT_EQ(to_portable_path("/home/u/report.pdf", table), "{{USERPROFILE}}/report.pdf");

  EXPECT_TRUE(build_path_token_table(UserFolders{}).empty());
}

// Without a folder of their own, Documents and Downloads are the home folder:
// their tokens still expand there, but a path under home is still written as
// the profile.
TEST(PathTokenTableTest, TokensOfFoldersAtTheHomeFolderExpandButAreNeverWritten) {
  const UserFolders folders = folders_with_documents_at_home();
  const PathTokenTable expansion = build_expansion_token_table(folders);
  const PathTokenTable expected = {
      {"{{DESKTOP}}", "/home/u/Desktop"}, {"{{DOCUMENTS}}", "/home/u"},
      {"{{DOWNLOADS}}", "/home/u"},       {"{{LOCALAPPDATA}}", "/home/u/.local/share"},
      {"{{USERPROFILE}}", "/home/u"},
  };
  EXPECT_EQ(expansion, expected);
  const PathTokenTable portable = build_path_token_table(folders);

  struct RoundTrip {
    std::string stored;
    std::string expanded;
    std::string written_again;
  };
  const std::vector<RoundTrip> cases = {
      {"{{DOCUMENTS}}/r.pdf", "/home/u/r.pdf", "{{USERPROFILE}}/r.pdf"},
      {"{{DOWNLOADS}}/a.zip", "/home/u/a.zip", "{{USERPROFILE}}/a.zip"},
      {"{{DOCUMENTS}}", "/home/u", "{{USERPROFILE}}"},
      {"{{DESKTOP}}/d", "/home/u/Desktop/d", "{{DESKTOP}}/d"},
      {"{{USERPROFILE}}/x", "/home/u/x", "{{USERPROFILE}}/x"},
      {"~/y", "/home/u/y", "{{USERPROFILE}}/y"},
      // A folder the system does not know at all is still never guessed.
      {"{{APPDATA}}/z", "{{APPDATA}}/z", "{{APPDATA}}/z"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(expand_path_tokens(c.stored, expansion), c.expanded);
    EXPECT_EQ(to_portable_path(c.expanded, portable), c.written_again);
    EXPECT_EQ(expand_path_tokens(c.written_again, expansion), c.expanded);
  }

  EXPECT_TRUE(build_expansion_token_table(UserFolders{}).empty());
}

TEST(PathTokenTableTest, SameFolderForTwoTokensIsWrittenAsTheEarlierToken) {
  UserFolders folders = sample_folders();
  folders.downloads = folders.desktop;
  const PathTokenTable table = build_path_token_table(folders);
  EXPECT_EQ(to_portable_path("/home/u/Desktop/a", table), "{{DESKTOP}}/a");
  EXPECT_EQ(expand_path_tokens("{{DOWNLOADS}}/a", table), "/home/u/Desktop/a");
}

TEST_F(PathTokensTest, ExpandReplacesOnlyALeadingKnownToken) {
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n", ""},
      {"\u3000\u00A0", ""},
      {"{{DESKTOP}}/a.txt", "/home/u/Desktop/a.txt"},
      {"{{DESKTOP}}", "/home/u/Desktop"},
      {" {{DESKTOP}}x ", "/home/u/Desktopx"},
      {"\u3000{{DOCUMENTS}}/r.pdf\u00A0", "/home/u/Documents/r.pdf"},
      {"{{LOCALAPPDATA}}/app", "/home/u/.local/share/app"},
      {"{{APPDATA}}/app.ini", "/home/u/.config/app.ini"},
      {"{{USERPROFILE}}/x", "/home/u/x"},
      // The rest after the token is not trimmed again.
      {"{{DESKTOP}} /a b", "/home/u/Desktop /a b"},
      // Only the leading token is replaced.
      {"{{DESKTOP}}/{{DOCUMENTS}}", "/home/u/Desktop/{{DOCUMENTS}}"},
      {"/x/{{DESKTOP}}", "/x/{{DESKTOP}}"},
      // Tokens are case-sensitive; unknown, incomplete and folder-less tokens stay.
      {"{{desktop}}/a.txt", "{{desktop}}/a.txt"},
      {"{{OTHER}}/a", "{{OTHER}}/a"},
      {"{{DESKTOP}/a", "{{DESKTOP}/a"},
      {"{{", "{{"},
      {"{{DOWNLOADS}}/a", "{{DOWNLOADS}}/a"},
      // A leading "~" is the home folder, as in a shell; "~name" and a later "~" stay.
      {"~/a.txt", "/home/u/a.txt"},
      {"~", "/home/u"},
      {" ~/b c ", "/home/u/b c"},
      {"~user/a", "~user/a"},
      {"/x/~/a", "/x/~/a"},
      {"~~/a", "~~/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(expand_path_tokens(c.input, table_), c.expected);
  }
}

TEST_F(PathTokensTest, PortableReplacesTheLongestLeadingFolder) {
  const std::vector<Case> cases = {
      {"", ""},
      {" \u3000", ""},
      {"/home/u/Desktop/a.txt", "{{DESKTOP}}/a.txt"},
      {"/home/u/Desktop", "{{DESKTOP}}"},
      {"\u00A0/home/u/Desktop/a \n", "{{DESKTOP}}/a"},
      {"/home/u/.local/share/x", "{{LOCALAPPDATA}}/x"},
      {"/home/u/.local/x", "{{USERPROFILE}}/.local/x"},
      {"/home/u/.config/app.ini", "{{APPDATA}}/app.ini"},
      {"/home/u", "{{USERPROFILE}}"},
      // A folder is replaced only where it ends: at a separator or at the end.
      {"/home/u/Desktopper/x", "{{USERPROFILE}}/Desktopper/x"},
      {"/home/user2/x", "/home/user2/x"},
      {"/home/u2/data.csv", "/home/u2/data.csv"},
      {"/home/u/.config2/a", "{{USERPROFILE}}/.config2/a"},
      {"/home/u/Desktop/", "{{DESKTOP}}/"},
      // Case-sensitive.
      {"/home/U/desktop/a", "/home/U/desktop/a"},
      {"/home/u/desktop/a", "{{USERPROFILE}}/desktop/a"},
      // "\" is a file-name character here.
      {"/home/u/a\\b", "{{USERPROFILE}}/a\\b"},
      {"/data/x", "/data/x"},
      {"home/u/x", "home/u/x"},
      {"/x/home/u", "/x/home/u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(to_portable_path(c.input, table_), c.expected);
  }
}

TEST_F(PathTokensTest, PortablePathsExpandBackToTheTrimmedPath) {
  const std::vector<std::string> paths = {
      "/home/u/Desktop/a.txt", "/home/u/Desktopper/x", "/home/user2/x", "/home/u/.local/share",
      "/home/u/.localx", "/data/x", " /home/u/a\u3000",
      // "/" is the only separator: a backslash is part of a name.
      "/home/u/Desktop/a\\b/c"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(expand_path_tokens(to_portable_path(path, table_), table_), trim_unicode(path));
  }
}

}  // namespace
}  // namespace dovex::paths
