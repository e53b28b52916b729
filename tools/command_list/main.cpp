// dovex-command-list OUTPUT: writes every command of the core with its
// argument keys in reading order (what dovex-headless answers for
// "headless:commands") to the JSON file OUTPUT, at build time, so that the
// pages' unit tests hold their command functions against the core without
// starting it.

#include <cstdio>
#include <fstream>

#include "commands/dispatcher.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argc > 0 ? argv[0] : "dovex-command-list");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << dovex::commands::command_keys(dovex::commands::build_command_table()).dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
