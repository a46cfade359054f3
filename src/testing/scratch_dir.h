// A new empty host directory under /tmp for one test, removed with all in
// it (links as links) when the test is done.
#ifndef KOLDAR_TESTING_SCRATCH_DIR_H_
#define KOLDAR_TESTING_SCRATCH_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace koldar::testing {

class ScratchDir {
 public:
  // name: a word for the directory's name, "/tmp/NAME-XXXXXX".
  explicit ScratchDir(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
    else
      ADD_FAILURE() << "mkdtemp " << pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace koldar::testing

#endif  // KOLDAR_TESTING_SCRATCH_DIR_H_
