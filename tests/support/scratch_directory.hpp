// A directory of the test's own for the files it makes: a fresh name under the system's
// temporary directory (mkdtemp), so that tests running at once, in one tree or in several,
// never meet, and removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
