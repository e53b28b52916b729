// Whether drawing can use a GPU, read from the DRM device folder: only a
// render node counts (a display card node alone is not opened for drawing by
// an ordinary user), and a missing folder means none.

#include "platform/graphics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

TEST(HasRenderNodeTest, ReadsTheDeviceFolder) {
  struct Case {
    std::string name;
    std::vector<std::string> entries;  // files made in the folder; none: no folder at all
    bool folder_exists;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no folder", {}, false, false},
      {"empty folder", {}, true, false},
      {"display card only", {"card0"}, true, false},
      {"render node", {"card0", "renderD128"}, true, true},
      {"render node alone", {"renderD129"}, true, true},
      {"a name that only contains the word", {"by-path-renderD128.link", "card1"}, true, false},
  };
  for (const auto& c : cases) {
    TempDir temp;
    const auto folder = temp / "dri";
    if (c.folder_exists) std::filesystem::create_directory(folder);
    for (const auto& entry : c.entries) temp.write(std::filesystem::path("dri") / entry, "");
    EXPECT_EQ(platform::has_render_node(folder), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace dovex::testing
