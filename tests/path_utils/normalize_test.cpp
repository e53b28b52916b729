#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "path_utils/path_utils.hpp"
#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::paths {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A temporary folder holding "real/file.txt", a link to that file, a link to
// the folder and a link to nothing. The expected paths start from the folder's
// own real path because the temporary folder may itself sit behind a link.
class PathNormalizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("real/file.txt", "x");
    fs::create_symlink("real/file.txt", dir_.path() / "file-link");
    fs::create_directory_symlink("real", dir_.path() / "folder-link");
    fs::create_symlink("nowhere", dir_.path() / "dangling-link");
  }

  std::string in_dir(const std::string& relative) const {
    return (dir_.path() / relative).string();
  }
  std::string real(const std::string& relative) const {
    return (dir_.canonical() / relative).string();
  }

  dovex::testing::TempDir dir_;
};

TEST_F(PathNormalizeTest, ExistingPathsBecomeTheirRealPath) {
  EXPECT_EQ(normalize_user_path(in_dir("file-link")), real("real/file.txt"));
  EXPECT_EQ(normalize_user_path(in_dir("folder-link/file.txt")), real("real/file.txt"));
  EXPECT_EQ(normalize_user_path(in_dir("folder-link/../real/./file.txt")), real("real/file.txt"));
  EXPECT_EQ(normalize_user_path(in_dir("real/")), real("real"));
  EXPECT_EQ(normalize_user_path("\u3000 " + in_dir("file-link") + "\t"), real("real/file.txt"));
}

TEST_F(PathNormalizeTest, RelativePathsResolveAgainstTheWorkingFolder) {
  const dovex::testing::ScopedWorkingDir working_dir(dir_.path());
  EXPECT_EQ(normalize_user_path("real/file.txt"), real("real/file.txt"));
  EXPECT_EQ(normalize_user_path(" folder-link "), real("real"));
  EXPECT_EQ(normalize_user_path("."), dir_.canonical().string());
  // Missing relative paths are kept as typed, not made absolute.
  EXPECT_EQ(normalize_user_path("real/missing.txt"), "real/missing.txt");
}

TEST_F(PathNormalizeTest, TextsThatNameNoFileComeBackTrimmedAndUnchanged) {
  const dovex::testing::ScopedWorkingDir working_dir(dir_.path());
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {" \u00A0", ""},
      {" ENC:abc== ", "ENC:abc=="},
      {in_dir("missing/../real"), in_dir("missing/../real")},
      {in_dir("dangling-link"), in_dir("dangling-link")},
      {in_dir("real/file.txt/"), in_dir("real/file.txt/")},
      {"real\\file.txt", "real\\file.txt"},
      // The C library would stop reading at the NUL and resolve "real" instead.
      {"real\0/x"s, "real\0/x"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(normalize_user_path(c.input), c.expected);
  }
}

TEST_F(PathNormalizeTest, PathValuesNormalizeEachElement) {
  const std::string value = nlohmann::json::array({in_dir("file-link"), "ENC:abc"}).dump();
  EXPECT_EQ(normalize_path_value(value),
            nlohmann::json::array({real("real/file.txt"), "ENC:abc"}).dump());
  EXPECT_EQ(normalize_path_value(" " + in_dir("folder-link") + " "), real("real"));
}

TEST_F(PathNormalizeTest, RealPathsThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  dir_.write("caf\xE9", "x");
  fs::create_symlink("caf\xE9", dir_.path() / "latin1-link");
  const std::string value = nlohmann::json::array({in_dir("latin1-link")}).dump();
  EXPECT_EQ(normalize_path_value(value), nlohmann::json::array({real("caf\uFFFD")}).dump());
}

}  // namespace
}  // namespace dovex::paths
