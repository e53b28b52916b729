/*
 * Checks that start at login is switched on and off through a desktop entry in the autostart
 * folder under XDG_CONFIG_HOME. The fixture points that variable at a temporary folder, so the
 * user's own entry is not touched. Tests write an entry through the enabling functions or lay one
 * down by hand, then look at what the query and the removal make of it. What an entry would start
 * is judged by GLib's reading of its Exec line, and in one test by launching it. Failures are
 * compared by message, which names the failed step and the system's error.
 */
#include "platform/autostart.hpp"

#include <gio/gdesktopappinfo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The arguments GLib's launcher makes of the entry's command line.
std::vector<std::string> exec_arguments(const std::string& entry) {
  GKeyFile* keys = g_key_file_new();
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns nothing. A
  // missing or unparsable command gives an empty list, which then fails the caller's comparison.
  EXPECT_TRUE(
      g_key_file_load_from_data(keys, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
  // This undoes the key file's own escapes, and the shell parse below undoes the quoting. A
  // backslash in a path is thus written as four in the file, read here as two and parsed to one.
  gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(keys);
  std::vector<std::string> arguments;
  if (!exec) return arguments;
  // Field codes are expanded before the line is split; "%%" is the only one here.
  std::string expanded;
  for (const char* p = exec; *p; ++p) {
    // Skipping the first of a pair keeps the second: "%%f" becomes "%f" and "%%%%" becomes "%%".
    // Looking at p[1] is fine on the last character, where it is the closing zero.
    if (p[0] == '%' && p[1] == '%') ++p;
    expanded += *p;
  }
  g_free(exec);
  gchar** argv = nullptr;
  if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** arg = argv; *arg; ++arg) arguments.emplace_back(*arg);
    g_strfreev(argv);
  }
  return arguments;
}

class AutostartTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_ / "config" / "autostart"; }
  fs::path entry() const { return folder() / "dovex.desktop"; }

  testing::TempDir dir_;
  // Declared after dir_, whose path its initializer needs.
  testing::ScopedEnvVar config_home_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
};

TEST_F(AutostartTest, EnableThenDisable) {
  EXPECT_EQ(is_autostart_enabled(), false);
  ASSERT_TRUE(enable_autostart().has_value());
  EXPECT_EQ(is_autostart_enabled(), true);

  // Without a path given, the entry names the running program, which here is the test's own
  // executable.
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  const std::string text = read_file(entry());
  EXPECT_THAT(text, StartsWith("[Desktop Entry]\n"));
  EXPECT_THAT(text, HasSubstr("\nType=Application\n"));
  EXPECT_THAT(text, HasSubstr("\nExec=\"" + program + "\" --tray\n"));
  EXPECT_EQ(exec_arguments(text), (std::vector<std::string>{program, "--tray"}));

  ASSERT_TRUE(disable_autostart().has_value());
  EXPECT_EQ(is_autostart_enabled(), false);
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartTest, EnablingAgainReplacesTheEntry) {
  fs::create_directories(folder());
  std::ofstream(entry()) << "[Desktop Entry]\nExec=/elsewhere/dovex --tray\n";
  // An entry of another copy of the program counts as enabled.
  EXPECT_EQ(is_autostart_enabled(), true);
  ASSERT_TRUE(enable_autostart_for("/opt/dovex/dovex").has_value());
  // The first call replaced a foreign entry; this one replaces an entry the program wrote itself.
  ASSERT_TRUE(enable_autostart_for("/opt/dovex/dovex").has_value());
  EXPECT_EQ(exec_arguments(read_file(entry())),
            (std::vector<std::string>{"/opt/dovex/dovex", "--tray"}));
  // One entry, no leftovers of the replacement.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

// The desktop's own settings switch an entry off without removing it; the
// program reads it as the session will.
TEST_F(AutostartTest, AnEntryTheDesktopSwitchedOffReadsAsDisabled) {
  struct Case {
    std::string lines;  // after the entry's group header and command
    bool enabled;
  };
  // Hidden being true or X-GNOME-Autostart-enabled being false is each enough to switch the entry
  // off, so the case with both keys true reads as disabled. A localized key such as Hidden[ja] is
  // a different key, and keys in a later group do not count.
  const std::vector<Case> cases = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden = true\n", false},
      {"Hidden=false\n", true},
      {"Hidden=yes\n", true},  // not a boolean: not hidden
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled=0\n", false},
      {"X-GNOME-Autostart-enabled=true\n", true},
      {"X-GNOME-Autostart-enabled=true\nHidden=true\n", false},
      {"X-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-enabled=false\n", false},  // the last
      {"hidden=true\nx-gnome-autostart-enabled=false\n", true},  // keys are exact
      {"Hidden[ja]=true\n", true},
      {"[Desktop Action quit]\nHidden=true\nX-GNOME-Autostart-enabled=false\n", true},
  };
  fs::create_directories(folder());
  for (const auto& c : cases) {
    // The stream is a temporary, closed at the end of this statement, so the whole entry is on
    // disk before it is read below.
    std::ofstream(entry(), std::ios::trunc)
        << "[Desktop Entry]\nType=Application\nExec=/opt/dovex/dovex --tray\n"
        << c.lines;
    EXPECT_EQ(is_autostart_enabled(), c.enabled) << c.lines;
  }
  // Switching on again writes an entry the desktop starts.
  ASSERT_TRUE(enable_autostart_for("/opt/dovex/dovex").has_value());
  EXPECT_EQ(is_autostart_enabled(), true);
}

TEST_F(AutostartTest, AnyPathComesBackWhole) {
  // The paths mix characters special to the key file (backslash, tab, newline), to the quoted
  // command (quotes, "$", backquote) and to field codes ("%"), so that a layer escaped in the
  // wrong order or left out shows up as a changed path.
  const std::vector<std::string> paths = {
      "/opt/dovex/dovex",
      "/home/me/My Apps/dovex",
      "/tmp/it's \"quoted\"/dovex",
      "/tmp/$HOME and `date`/dovex",
      "/tmp/back\\slash\\\\/dovex",
      "/tmp/100% %f %u %%/dovex",
      "/tmp/tab\there/new\nline/dovex",
      "/tmp/ leading and trailing /dovex ",
      "/tmp/日本語/dovex",
  };
  for (const auto& path : paths) {
    ASSERT_TRUE(enable_autostart_for(path).has_value()) << path;
    const std::string text = read_file(entry());
    EXPECT_EQ(exec_arguments(text), (std::vector<std::string>{path, "--tray"})) << text;
    // The program is quoted even where the path would not need it, and --tray stays outside the
    // quotes as an argument of its own.
    EXPECT_THAT(text, HasSubstr("\nExec=\"")) << path;
    EXPECT_THAT(text, HasSubstr("\" --tray\n")) << path;
  }
}

// The single byte FF becomes U+FFFD, which is the three bytes EF BF BD in UTF-8.
TEST_F(AutostartTest, BytesThatAreNotUtf8AreReplaced) {
  ASSERT_TRUE(enable_autostart_for("/tmp/bad\xff/dovex").has_value());
  EXPECT_EQ(exec_arguments(read_file(entry())),
            (std::vector<std::string>{"/tmp/bad\xEF\xBF\xBD/dovex", "--tray"}));
}

// The desktop's own launcher starts the program behind an awkward path with
// exactly the arguments of the entry. (GLib looks for the program before it
// expands "%%", so a path with "%" is checked by the parse above only.)
TEST_F(AutostartTest, TheDesktopLauncherStartsTheEntry) {
  const fs::path program_dir = dir_ / "My \"Apps\" $HOME `x` back\\slash it's";
  fs::create_directories(program_dir);
  const fs::path program = program_dir / "dovex";
  // This lies outside the awkward folder because the script puts the path between single quotes,
  // which the "it's" in that folder's name would end.
  const fs::path out = dir_ / "arguments.txt";
  // The script writes to a ".part" file and renames it when done, so the wait below cannot find a
  // half-written list. "$0" records the path the program was started by.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << out.string()
                         << ".part'\nmv '" << out.string() << ".part' '" << out.string() << "'\n";
  // The script has to be executable before the entry is loaded, since GLib looks the program up.
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(enable_autostart_for(program).has_value());

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
  ASSERT_NE(info, nullptr) << read_file(entry());
  GError* error = nullptr;
  const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  ASSERT_TRUE(launched) << (error ? error->message : "");

  // The launch returns without waiting for the program. This allows 500 times 10 ms, about five
  // seconds; after that the file reads as empty and the comparison fails.
  for (int i = 0; i < 500 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(out), program.string() + "\n--tray\n");
}

TEST_F(AutostartTest, MissingFolderOrEntry) {
  // No folder at all.
  EXPECT_EQ(is_autostart_enabled(), false);
  EXPECT_TRUE(disable_autostart().has_value());
  // A folder without the entry.
  fs::create_directories(folder());
  EXPECT_EQ(is_autostart_enabled(), false);
  EXPECT_TRUE(disable_autostart().has_value());
}

// With a plain file in the folder's place there can be no entry, so asking and switching off
// behave as if it were missing. Switching on needs the folder and has to report the failure.
TEST_F(AutostartTest, AFileWhereTheFolderBelongs) {
  fs::create_directories(dir_ / "config");
  std::ofstream(folder()) << "not a folder";
  EXPECT_EQ(is_autostart_enabled(), false);
  EXPECT_TRUE(disable_autostart().has_value());
  auto enabled = enable_autostart_for("/opt/dovex/dovex");
  ASSERT_FALSE(enabled.has_value());
  EXPECT_THAT(enabled.error(), StartsWith("create_subkey: "));
  EXPECT_THAT(enabled.error(), ::testing::EndsWith(")"));
  EXPECT_THAT(enabled.error(), HasSubstr(" (os error "));
}

TEST_F(AutostartTest, AnEntryThatIsNotAFile) {
  fs::create_directories(entry());
  EXPECT_EQ(is_autostart_enabled().error(), "get_value: Is a directory (os error 21)");
  auto written = enable_autostart_for("/opt/dovex/dovex");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "set_value: Is a directory (os error 21)");
  // Switching off removes it.
  EXPECT_TRUE(disable_autostart().has_value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(is_autostart_enabled(), false);
}

// Switching off never claims success while the entry stays in place.
TEST_F(AutostartTest, AnEntryThatCannotBeRemovedIsAnError) {
  // An empty folder in the entry's place is removed, as the test before shows; the one inside it
  // makes the removal fail.
  fs::create_directories(entry() / "inside");
  auto disabled = disable_autostart();
  ASSERT_FALSE(disabled.has_value());
  EXPECT_EQ(disabled.error(), "delete_value: Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(entry()));

  // Root is not held back by folder permissions, so the refusal can only be provoked as another
  // user.
  if (::geteuid() != 0) {
    fs::remove_all(entry());
    ASSERT_TRUE(enable_autostart_for("/opt/dovex/dovex").has_value());
    // Removing a file needs write permission on its folder, not on the file. Read and execute
    // remain, so the entry can still be found and read.
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = disable_autostart();
    // Restored before the assertions, because a failing ASSERT leaves the test at once and the
    // temporary folder must still be removable.
    fs::permissions(folder(), fs::perms::owner_all);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "delete_value: Permission denied (os error 13)");
    EXPECT_EQ(is_autostart_enabled(), true);
  }
}

TEST_F(AutostartTest, WithoutXdgConfigHomeTheHomeFolderIsUsed) {
  testing::ScopedEnvVar home("HOME", (dir_ / "home").string());
  // This overrides the fixture's value for the test. entry() still names the place under the
  // fixture's folder, so its absence below shows that the old value was not used.
  testing::ScopedEnvVar unset("XDG_CONFIG_HOME", std::nullopt);
  ASSERT_TRUE(enable_autostart_for("/opt/dovex/dovex").has_value());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "home" / ".config" / "autostart" / "dovex.desktop"));
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace dovex::platform
