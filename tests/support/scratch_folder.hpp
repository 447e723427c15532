// A folder of its own for the files of one test, removed with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace curve_probe::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = "/tmp/curve_probe_test_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;  // what is left behind in /tmp harms nothing
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes `content` to a new file named `name`; its path.
  std::string file(const std::string& name, const std::string& content) const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  const std::string& path() const noexcept { return dir_; }

 private:
  std::string dir_;
};

}  // namespace curve_probe::testing
