#include "execution/folder_at.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;

// Whether an entry lies below a folder is told without following a link on
// the way, nor out of the folder: a link, in the middle or last, is no such
// entry, and neither is anything beside the folder.
TEST(FolderAt, AnEntryBelowIsFoundOnlyWithoutALinkOnTheWay) {
  TempDir dir;
  dir.write("inside/run/.dovex/run.json", "{}");
  dir.write("beside.txt", "outside");
  fs::create_directory_symlink(dir / "inside" / "run" / ".dovex", dir / "inside" / "linked");
  fs::create_symlink(dir / "inside" / "run" / ".dovex" / "run.json", dir / "inside" / "link.json");
  ASSERT_EQ(::mkfifo((dir / "inside" / "pipe").c_str(), 0600), 0);
  platform::UniqueFd folder(::open((dir / "inside").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  struct Case {
    std::vector<std::string> names;
    bool found;
  };
  const std::vector<Case> cases = {
      {{"run", ".dovex", "run.json"}, true},
      {{"run", ".dovex"}, true},
      {{"pipe"}, true},
      {{"run", ".dovex", "missing.json"}, false},
      {{"linked", "run.json"}, false},
      {{"link.json"}, false},
      {{"..", "beside.txt"}, false},
      {{"run/.dovex", "run.json"}, false},
      {{""}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    EXPECT_EQ(execution::has_entry_at(folder.get(), c.names), c.found);
  }
}

}  // namespace
}  // namespace dovex::testing
