#pragma once

// The editor's commands through the real command table, with either the
// Python environment built beside the test program or a folder of fake
// programs in its place.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/command_harness.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {

class EditorTest : public CommandTest {
 protected:
  // The folder of the test program, which holds resources/python.
  static std::filesystem::path built_resources() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
  }

  void use_built_python() { app_.resource_dir_ = built_resources(); }

  // A fake interpreter: a shell script with this body, where the shipped one
  // would be; the resource folder points at it.
  std::filesystem::path use_fake_python(const std::string& body) {
    return use_fake_program("resources/python/bin/python3", body);
  }

  std::filesystem::path use_fake_program(const std::string& relative, const std::string& body) {
    const std::filesystem::path program = fake_ / relative;
    dir_.write(std::filesystem::path("fake") / relative, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    app_.resource_dir_ = fake_;
    return program;
  }

  // Processes whose parent is this test program, zombies included.
  static std::vector<platform::ProcessInfo> own_children() {
    std::vector<platform::ProcessInfo> children;
    for (auto& process : platform::list_processes()) {
      if (process.parent == ::getpid()) children.push_back(process);
    }
    return children;
  }

  // Whether the process has ended and waits to be reaped.
  static bool is_zombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto name_end = text.rfind(')');
    return name_end != std::string::npos && text.size() > name_end + 2 && text[name_end + 2] == 'Z';
  }

  // Every child of this program is gone and reaped, soon.
  static bool no_child_left() {
    return eventually([] { return own_children().empty(); });
  }

  std::filesystem::path fake_ = dir_ / "fake";
};

}  // namespace dovex::testing
