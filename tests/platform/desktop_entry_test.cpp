// The desktop entry and the launch-file type as the desktop reads them: GLib's
// desktop-entry code (what file managers use) finds the program for a launch
// file and starts it with the file's path.

#include "platform/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

fs::path build_folder() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The user's data folder is a fresh one, and the system's hold nothing, so the
// desktop knows only what a test installs. GLib reads both once per process,
// and each test runs in a process of its own.
class DesktopEntryTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }

  // Installs the built MIME package as README says, with update-mime-database.
  void install_mime_package() {
    fs::create_directories(data() / "mime" / "packages");
    fs::copy_file(build_folder() / "share" / "mime" / "packages" / "dovex.xml",
                  data() / "mime" / "packages" / "dovex.xml");
    const std::string command = "update-mime-database '" + (data() / "mime").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Installs an entry as README says, with update-desktop-database, whose
  // index of types is what the desktop looks programs up in.
  void install_entry(const std::string& text) {
    fs::create_directories(data() / "applications");
    std::ofstream(data() / "applications" / "dovex.desktop", std::ios::binary) << text;
    const std::string command =
        "update-desktop-database '" + (data() / "applications").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  TempDir dir_;
  ScopedEnvVar data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  ScopedEnvVar data_dirs_{"XDG_DATA_DIRS", (dir_ / "none").string()};
};

TEST_F(DesktopEntryTest, TheBuildWritesTheEntryForItsProgram) {
  const fs::path entry = build_folder() / "share" / "applications" / "dovex.desktop";
  const std::string validate = "desktop-file-validate '" + entry.string() + "'";
  EXPECT_EQ(std::system(validate.c_str()), 0) << validate;
  const std::string built = read_file(entry);
  EXPECT_EQ(built, platform::application_entry((build_folder() / "dovex").string()));
  EXPECT_THAT(lines_of(built), ::testing::Contains("MimeType=application/x-dovexrun;"));
  EXPECT_THAT(lines_of(built),
              ::testing::Contains("Exec=\"" + (build_folder() / "dovex").string() + "\" %F"));
}

// Names are matched as the program matches its arguments: ".dovexrun" in
// exactly that case.
TEST_F(DesktopEntryTest, LaunchFilesHaveTheirOwnType) {
  install_mime_package();
  struct Case {
    std::string name;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"report.dovexrun", "application/x-dovexrun"},
      {"my report.dovexrun", "application/x-dovexrun"},
      {"report.DOVEXRUN", ""},
      {"report.dovexrun.txt", ""},
  };
  for (const auto& c : cases) {
    gchar* type = g_content_type_guess(c.name.c_str(), nullptr, 0, nullptr);
    if (c.type.empty()) {
      EXPECT_STRNE(type, "application/x-dovexrun") << c.name;
    } else {
      EXPECT_STREQ(type, c.type.c_str()) << c.name;
    }
    g_free(type);
  }
  EXPECT_TRUE(g_content_type_is_a("application/x-dovexrun", "application/json"));
}

// Opening launch files, as a file manager does: the desktop picks this entry
// for their type and starts its program with their paths, whatever they hold.
TEST_F(DesktopEntryTest, OpeningLaunchFilesStartsTheProgramWithTheirPaths) {
  install_mime_package();
  // A stand-in for the program at an awkward path, which notes its arguments.
  const fs::path program = dir_ / "bin \"dir\" $HOME" / "dovex";
  const fs::path noted = dir_ / "arguments";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                         << noted.string() << ".part' && mv '" << noted.string() << ".part' '"
                         << noted.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  install_entry(platform::application_entry(program.string()));

  GAppInfo* chosen = g_app_info_get_default_for_type("application/x-dovexrun", FALSE);
  ASSERT_NE(chosen, nullptr);
  EXPECT_STREQ(g_app_info_get_id(chosen), "dovex.desktop");
  EXPECT_TRUE(g_app_info_supports_files(chosen));

  const fs::path first = dir_ / "a b.dovexrun";
  const fs::path second = dir_ / "100%.dovexrun";
  GList* files = nullptr;
  for (const auto& path : {second, first})
    files = g_list_prepend(files, g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch(chosen, files, nullptr, &error);
  g_list_free_full(files, g_object_unref);
  g_object_unref(chosen);
  ASSERT_TRUE(launched) << (error ? error->message : "");

  for (int i = 0; i < 500 && !fs::exists(noted); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(lines_of(read_file(noted)), ElementsAre(first.string(), second.string()));
}

}  // namespace
}  // namespace dovex::testing
