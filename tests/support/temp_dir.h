// TempDir: a fresh folder for one test (or one fuzz run), removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrel::test {

class TempDir {
 public:
  // A folder named prefix-XXXXXX in parent. Raises std::runtime_error when it cannot be made.
  explicit TempDir(const std::string& prefix = "kestrel-test",
                   const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Root() const { return path_; }
  // The names in the folder itself, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

// Every file below root (relative names, sorted), folders left out.
std::vector<std::string> FilesBelow(const std::filesystem::path& root);

}  // namespace kestrel::test
