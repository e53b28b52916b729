// dovex-desktop-entry PROGRAM OUTPUT: writes the desktop entry of the program
// at PROGRAM to the file OUTPUT, at build time.

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/desktop_entry.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM OUTPUT\n", argc > 0 ? argv[0] : "dovex-desktop-entry");
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << dovex::platform::application_entry(argv[1]);
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
