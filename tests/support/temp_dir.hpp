#pragma once

#include <filesystem>
#include <string>

namespace dovex::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // The folder with every link resolved: what realpath() answers for it.
  std::filesystem::path canonical() const { return std::filesystem::canonical(path_); }

  // Writes a file (its folders created) and answers its path.
  std::filesystem::path write(const std::filesystem::path& relative,
                              const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// A file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace dovex::testing
