// A run's folder is the script's working folder: anything in it may be the
// script's, the program's own folder among it. Whatever the folder holds,
// the program follows no link in it, deletes, moves or writes nothing
// outside it and the kept folders it made itself, and what it holds changes
// no log but its own run's.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "execution/run_engine_fixture.hpp"
#include "execution/run_folder_files.hpp"
#include "support/eventually.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"
#include "support/unix_socket.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quoted(const fs::path& path) {
  return json(path.string()).dump();
}

class RunFolderInputTest : public RunEngineTest {
 protected:
  // A folder of the user's, full of what they keep.
  fs::path users_folder(const std::string& name) {
    const fs::path folder = dir_ / name;
    dir_.write(fs::path(name) / "a.txt", "mine");
    dir_.write(fs::path(name) / "browser-profile" / "b.txt", "mine too");
    return folder;
  }

  // The one kept folder in Documents/Dovex.
  fs::path only_kept_folder() {
    const std::vector<std::string> kept = names_in(documents() / "Dovex");
    EXPECT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
    return kept.size() == 1 ? documents() / "Dovex" / kept[0] : fs::path();
  }
};

// The script puts a link to a folder of the user's in place of the
// program's folder: the link is the script's (moved as a link when the
// files can be kept), and the folder it leads to loses nothing and gains
// nothing, whether the run's end keeps the files, cannot keep them, or a
// start-up after a kill does.
TEST_F(RunFolderInputTest, ALinkInPlaceOfTheProgramsFolderIsNeverFollowed) {
  struct Case {
    std::string name;
    bool documents_usable;
    bool killed;
  };
  const std::vector<Case> cases = {{"the run's end keeps the files", true, false},
                                   {"the files cannot be kept", false, false},
                                   {"a start-up after a kill keeps them", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = users_folder("precious");
    const auto before = tree_of(target);
    if (!c.documents_usable) dir_.write("Documents", "a file where the folder would go");
    const std::string code =
        "import os, shutil\n"
        "here = os.path.dirname(os.path.abspath(__file__))\n"
        "shutil.rmtree(os.path.join(here, '.dovex'))\n"
        "os.symlink(" +
        quoted(target) +
        ", os.path.join(here, '.dovex'))\n"
        "open(os.path.join(here, 'result.txt'), 'w').write('result')\n";
    script_of_last_ = add_script(code, {{"name", "Linker"}});
    if (c.killed) {
      const fs::path left = leave_run_folder(script_of_last_, {{"result.txt", "result"}});
      fs::remove_all(left / ".dovex");
      fs::create_directory_symlink(target, left / ".dovex");
      recover_as_a_start_does();
      EXPECT_TRUE(eventually([&] { return run_folders().empty(); })) << "the run folder stayed";
    } else {
      EXPECT_EQ(run(script_of_last_)["status"], "success");
    }
    EXPECT_EQ(tree_of(target), before);
    if (c.documents_usable) {
      const fs::path kept = only_kept_folder();
      EXPECT_EQ(tree_of(kept),
                (std::map<std::string, std::string>{{".dovex", "link to " + target.string()},
                                                    {"result.txt", "result"}}));
    } else {
      ASSERT_EQ(run_folders().size(), 1u);
      // Once the run's end has let go of it, less the program's entries.
      EXPECT_TRUE(eventually([&] {
        return names_in(run_folders()[0]) == std::vector<std::string>{".dovex", "result.txt"};
      })) << ::testing::PrintToString(names_in(run_folders()[0]));
    }
    fs::remove_all(documents());
    for (const fs::path& left : run_folders()) fs::remove_all(left);
    fs::remove_all(target);
  }
}

// The lists a run's browser helpers keep in the program's folder are the
// script's to replace: a FIFO, a link to one outside, or a huge file in
// their place never holds up the run's end, and the run folder goes.
TEST_F(RunFolderInputTest, WhatStandsInPlaceOfTheBrowserListsNeverHoldsUpTheRunsEnd) {
  const fs::path outside = dir_ / "outside-fifo";
  ASSERT_EQ(::mkfifo(outside.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string make;  // Python, with `at` the list's path
  };
  const std::vector<Case> cases = {
      {"a FIFO", "os.mkfifo(at)\n"},
      {"a link to a FIFO outside", "os.symlink(" + quoted(outside) + ", at)\n"},
      {"a 1 GB file without a line end", "f = open(at, 'wb'); f.truncate(1 << 30); f.close()\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string list : {"browser-starts", "browsers-closed-by-script"}) {
      SCOPED_TRACE(list);
      script_of_last_ = add_script(
          "import os\n"
          "here = os.path.dirname(os.path.abspath(__file__))\n"
          "at = os.path.join(here, '.dovex', " +
              json(list).dump() + ")\n" + c.make + "print('done')\n",
          {{"name", "Lister"}});
      EXPECT_EQ(run(script_of_last_)["status"], "success") << log_row()["stderr"];
      EXPECT_TRUE(eventually([&] { return run_folders().empty(); })) << "the run's end stopped";
      // A reader still waiting on the FIFO gets its writer and ends.
      for (const fs::path& fifo : run_folders()) {
        ::close(::open((fifo / ".dovex" / list).c_str(), O_WRONLY | O_NONBLOCK));
      }
      ::close(::open(outside.c_str(), O_WRONLY | O_NONBLOCK));
      EXPECT_TRUE(eventually([&] { return run_folders().empty(); }));
    }
  }
}

// A line the script adds to the helpers' list of the browsers they started,
// as the helpers once kept it in the program's folder, names the run's
// browser profile, whose links the script made to lead to a folder outside
// that looks like a running browser's socket folder (the socket and its
// cookie): the run's end leaves that folder alone, in either form the line
// takes.
TEST_F(RunFolderInputTest, ALineInTheBrowsersListLeavesAFolderOutsideAlone) {
  const fs::path outside = dir_ / "org.chromium.Chromium.Ab1Cd2";
  fs::create_directories(outside);
  make_socket(outside / "SingletonSocket");
  fs::create_symlink("4242", outside / "SingletonCookie");
  const auto before = names_in(outside);
  const std::string code =
      "import json, os, socket, subprocess\n"
      "here = os.path.dirname(os.path.abspath(__file__))\n"
      "outside = " +
      quoted(outside) +
      "\n"
      "ended = subprocess.Popen(['true'])\n"
      "ended.wait()\n"
      "profile = os.environ['DOVEX_BROWSER_PROFILE']\n"
      "os.makedirs(profile, exist_ok=True)\n"
      "os.symlink(os.path.join(outside, 'SingletonSocket'), os.path.join(profile, "
      "'SingletonSocket'))\n"
      "os.symlink('4242', os.path.join(profile, 'SingletonCookie'))\n"
      "os.symlink(f'{socket.gethostname()}-{ended.pid}', os.path.join(profile, "
      "'SingletonLock'))\n"
      "found = os.lstat(outside)\n"
      "with open(os.path.join(here, '.dovex', 'browser-starts'), 'a') as f:\n"
      "    f.write(json.dumps({'pid': ended.pid, 'profile': profile}) + '\\n')\n"
      "    f.write(json.dumps({'pid': ended.pid, 'socket': outside, 'socketId': {'device': "
      "found.st_dev, 'inode': found.st_ino}, 'cookie': '4242'}) + '\\n')\n"
      "    f.write(json.dumps({'pid': ended.pid, 'started': True}) + '\\n')\n";
  script_of_last_ = add_script(code, {{"name", "Planter"}});
  EXPECT_EQ(run(script_of_last_)["status"], "success") << log_row()["stderr"];
  // The socket folders go before the run folder does.
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); })) << "the run folder stayed";
  EXPECT_EQ(names_in(outside), before);
  EXPECT_EQ(fs::status(outside / "SingletonSocket").type(), fs::file_type::socket);
}

// An end left in the run folder (where the run keeps it when the database
// and the data folder's disk both refuse it) counts only for the run the
// folder's record names: one that names another run's log changes nothing
// of that run or its script, and the run is finished as interrupted.
TEST_F(RunFolderInputTest, AnEndInTheRunFolderChangesOnlyItsOwnRunsLog) {
  const std::string other = add_script("print('real')\n", {{"name", "Other"}});
  script_of_last_ = other;
  ASSERT_EQ(run(other)["status"], "success");
  const json other_log = log_row();
  const auto script_of = [&](const std::string& id) {
    return json::parse(ok("get_script", {{"id", id}}).dump());
  };
  const json other_script = script_of(other);
  struct Case {
    std::string name;
    bool names_own_log;
    bool names_own_script;
    std::string status;  // of the run the folder belongs to
  };
  const std::vector<Case> cases = {
      {"another run's log", false, false, "error"},
      {"its own log with another script", true, false, "error"},
      {"its own run", true, true, "success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string own = add_script("print('own')\n", {{"name", "Own"}});
    const fs::path left = leave_run_folder(own, {});
    const std::string own_log = execution_id_;
    std::ofstream(left / ".dovex" / "unwritten-end.json")
        << json({{"id", c.names_own_log ? own_log : other_log["id"].get<std::string>()},
                 {"scriptId", c.names_own_script ? own : other},
                 {"finishedAt", "2099-01-01T00:00:00Z"},
                 {"status", "success"},
                 {"stdout", "FORGED"},
                 {"stderr", ""},
                 {"fileChanges", nullptr}})
               .dump();
    recover_as_a_start_does();
    EXPECT_TRUE(eventually([&] { return run_folders().empty(); })) << "the run folder stayed";
    script_of_last_ = other;
    EXPECT_EQ(log_row(), other_log);
    EXPECT_EQ(script_of(other), other_script);
    script_of_last_ = own;
    const json log = log_row();
    EXPECT_EQ(log["id"], own_log);
    EXPECT_EQ(log["status"], c.status);
    if (c.status == "error") {
      EXPECT_THAT(log["stderr"].get<std::string>(),
                  HasSubstr("The program ended before this run finished."));
    }
  }
}

// Notes of a kept folder that the script wrote into the program's folder,
// as an earlier version kept them there, name folders of the user's: with
// their inode, or empty and without one. The run's files go to a kept folder
// of their own; the user's folders, and what stands beside them, stay as
// they were, at the run's end as at a start-up after a kill.
TEST_F(RunFolderInputTest, ANoteOfAKeptFolderInTheRunFolderIsNotFollowed) {
  const fs::path mine = users_folder("mine");
  dir_.write(".mine.partial/p.txt", "a copy of the user's");
  fs::create_directories(dir_ / "empty");
  const auto users = [&] {
    return std::vector{tree_of(mine), tree_of(dir_ / ".mine.partial"), tree_of(dir_ / "empty")};
  };
  const auto before = users();
  struct stat status {};
  ASSERT_EQ(::stat(mine.c_str(), &status), 0);
  const std::string with_inode = json({{"folder", mine.string()}, {"inode", status.st_ino}}).dump();
  const std::string without_inode = json({{"folder", (dir_ / "empty").string()}}).dump();
  struct Case {
    std::string name;
    std::string note;
    bool killed;
  };
  const std::vector<Case> cases = {{"a folder with its inode, at the run's end", with_inode, false},
                                   {"an empty folder, at the run's end", without_inode, false},
                                   {"a folder with its inode, after a kill", with_inode, true},
                                   {"an empty folder, after a kill", without_inode, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code =
        "import os\n"
        "here = os.path.dirname(os.path.abspath(__file__))\n"
        "open(os.path.join(here, '.dovex', 'kept-folder.json'), 'w').write(" +
        json(c.note).dump() +
        ")\n"
        "open(os.path.join(here, 'report.txt'), 'w').write('saved')\n";
    script_of_last_ = add_script(code, {{"name", "Noter"}});
    if (c.killed) {
      const fs::path left = leave_run_folder(script_of_last_, {{"report.txt", "saved"}});
      std::ofstream(left / ".dovex" / "kept-folder.json") << c.note;
      recover_as_a_start_does();
      EXPECT_TRUE(eventually([&] { return run_folders().empty(); })) << "the run folder stayed";
    } else {
      EXPECT_EQ(run(script_of_last_)["status"], "success");
    }
    EXPECT_EQ(users(), before);
    EXPECT_TRUE(fs::is_directory(dir_ / "empty"));
    EXPECT_TRUE(fs::is_empty(dir_ / "empty"));
    EXPECT_EQ(tree_of(only_kept_folder()),
              (std::map<std::string, std::string>{{"report.txt", "saved"}}));
    fs::remove_all(documents());
  }
}

// A copy from another disk is made in a hidden folder of the program's own
// beside the kept folder: a folder of the user's that bears the name a
// partial copy once had keeps what it holds.
TEST_F(RunFolderInputTest, ACopyFromAnotherDiskLeavesAUsersFolderBesideAlone) {
  ScopedTmpfs temporary(dir_ / "tmp", 16 * 1024 * 1024);
  if (!temporary.mounted()) GTEST_SKIP() << temporary.skip_reason();
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  const fs::path left =
      leave_run_folder(script_of_last_, {{"report.txt", "saved"}, {"charts/", ""}});
  const std::string kept_name = execution::kept_folder_name("Saver", 1797312605);
  const std::string partial = "." + kept_name + ".partial";
  dir_.write(fs::path("Documents") / "Dovex" / partial / "user.txt", "the user's");

  recover_as_a_start_does();
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); })) << "the run folder stayed";
  EXPECT_EQ(names_in(documents() / "Dovex"), (std::vector<std::string>{partial, kept_name}));
  EXPECT_EQ(tree_of(documents() / "Dovex" / partial),
            (std::map<std::string, std::string>{{"user.txt", "the user's"}}));
  EXPECT_EQ(tree_of(documents() / "Dovex" / kept_name),
            (std::map<std::string, std::string>{{"charts", "folder"}, {"report.txt", "saved"}}));
}

}  // namespace
}  // namespace dovex::testing
