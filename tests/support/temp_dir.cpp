/*
 * Creates a uniquely named folder for each object and deletes it with its contents when the object
 * goes. Files are written and read in binary mode, so their bytes come back as given.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dovex::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dovex-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and the pattern is the
  // folder's real name only afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative,
                                     const std::string& content) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace dovex::testing
