// Writing a launch file for a stored script, through the command the library
// page calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/command_harness.hpp"
#include "runner/launch_files.hpp"
#include "support/raw_sqlite.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Binary mode and stream buffer iterators keep blanks and line ends as they are. A file that
// cannot be opened reads as "".
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A directory iterator has no fixed order, so the names are sorted to compare with a list.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

class CreateDovexrunTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A folder apart from dir_, which also holds the database, so that files_in(out_) lists
    // nothing but what the command wrote.
    out_ = dir_ / "out";
    fs::create_directories(out_);
    const json req = {{"name", "Report"}, {"description", ""}, {"code", "print(1)\n"}};
    id_ = ok("create_script", {{"req", req}})["id"].get<std::string>();
  }

  json args(const std::string& script_id, const fs::path& path) {
    return {{"scriptId", script_id}, {"savePath", path.string()}};
  }

  fs::path out_;
  std::string id_;
};

TEST_F(CreateDovexrunTest, WritesTheFileByteForByteWithTheExtensionOnce) {
  struct Case {
    std::string save_as;
    std::string written;
  };
  // The extension is added unless the name already ends in exactly it: "report.dovexrun.txt" ends
  // in ".txt" and gets a second one, while ".dovexrun" alone counts as having it.
  const std::vector<Case> cases = {
      {"report", "report.dovexrun"},
      {"report.dovexrun", "report.dovexrun"},
      // The extension is compared byte for byte, as launch-file arguments are.
      {"Report.DOVEXRUN", "Report.DOVEXRUN.dovexrun"},
      {"report.dovexrun.txt", "report.dovexrun.txt.dovexrun"},
      {".dovexrun", ".dovexrun"},
  };
  const std::string expected =
      "{\n  \"format\": \"dovexrun\",\n  \"version\": 1,\n  \"script_id\": \"" + id_ + "\"\n}";
  for (const auto& c : cases) {
    // The first two rows write the same name, so a file left from the first would hide a second
    // call that wrote nothing.
    fs::remove_all(out_);
    fs::create_directories(out_);
    EXPECT_EQ(ok("create_dovexrun", args(id_, out_ / c.save_as)), nullptr) << c.save_as;
    EXPECT_EQ(files_in(out_), std::vector<std::string>{c.written}) << c.save_as;
    EXPECT_EQ(read_file(out_ / c.written), expected) << c.save_as;
  }
}

TEST_F(CreateDovexrunTest, ReplacesAnExistingFileAndReadsBackAsItsScript) {
  const fs::path file = out_ / "report.dovexrun";
  // Far longer than a launch file, so that writing over it without truncating would leave a tail
  // of x. The temporary stream closes at the end of the statement, which puts the bytes on disk
  // before the command runs.
  std::ofstream(file) << std::string(4096, 'x');
  ok("create_dovexrun", args(id_, out_ / "report"));
  EXPECT_EQ(read_file(file), runner::dovexrun_text(id_));

  ::testing::internal::CaptureStderr();
  auto entry = runner::read_dovexrun_file(file.string());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->script_id, id_);
}

// The id is written exactly as given, escaped only where JSON needs it.
TEST_F(CreateDovexrunTest, AnOddIdIsWrittenAsGiven) {
  RawSqlite raw(dir_ / "dovex.db");
  const std::string odd = "id \"quoted\" \\ ü";
  // The row goes in by SQL because create_script hands out the id itself. Within single quotes SQL
  // takes the double quotes and the backslash literally, so the stored id equals odd.
  raw.exec(
      "INSERT INTO scripts (id, origin_id, name, code, created_at, updated_at) VALUES "
      "('id \"quoted\" \\ ü', 'o', 'Odd', '', 't', 't')");
  ok("create_dovexrun", args(odd, out_ / "odd"));
  EXPECT_EQ(read_file(out_ / "odd.dovexrun"),
            "{\n  \"format\": \"dovexrun\",\n  \"version\": 1,\n  \"script_id\": "
            "\"id \\\"quoted\\\" \\\\ ü\"\n}");
  ::testing::internal::CaptureStderr();
  auto entry = runner::read_dovexrun_file((out_ / "odd.dovexrun").string());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->script_id, odd);
}

// The script is looked up first: nothing is written for one that is not there
// or cannot be read.
TEST_F(CreateDovexrunTest, WritesNothingWithoutTheScript) {
  EXPECT_EQ(error("create_dovexrun", args("missing", out_ / "x")), "Script not found");

  RawSqlite raw(dir_ / "dovex.db");
  // SQLite keeps a blob as a blob even in a text column, so the row exists but its name cannot be
  // read as text. The error must therefore differ from the one for a missing script.
  raw.exec("UPDATE scripts SET name = x'00ff' WHERE id = '" + id_ + "'");
  const std::string unreadable = error("create_dovexrun", args(id_, out_ / "x"));
  EXPECT_NE(unreadable, "Script not found");
  EXPECT_FALSE(unreadable.empty());
  EXPECT_THAT(files_in(out_), IsEmpty());
}

TEST_F(CreateDovexrunTest, AFailedWriteSaysWhy) {
  struct Case {
    fs::path save_as;
    std::string error;
  };
  // A folder takes the name the command will write to: "folder" gets the extension, and opening
  // "folder.dovexrun" for writing then fails with error 21.
  fs::create_directories(out_ / "folder.dovexrun");
  const std::vector<Case> cases = {
      {out_ / "no such folder" / "x",
       "Failed to write file: No such file or directory (os error 2)"},
      {out_ / "folder", "Failed to write file: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("create_dovexrun", args(id_, c.save_as)), c.error) << c.save_as;
  }
  // Neither failure leaves a partly written file behind; only the folder made above remains.
  EXPECT_EQ(files_in(out_), std::vector<std::string>{"folder.dovexrun"});
}

}  // namespace
}  // namespace dovex::testing
