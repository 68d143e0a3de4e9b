// A private temporary directory per test, removed afterwards.
#ifndef TARNW_PLATFORM_WIN32_TESTS_TEMPDIR_H
#define TARNW_PLATFORM_WIN32_TESTS_TEMPDIR_H

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace win32test {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/tarnw-w32-XXXXXX";
    // mkdtemp replaces the X's inside pattern itself. dir_ is set only after that succeeds, so
    // TearDown has nothing to remove when it fails.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // FTW_DEPTH hands over a directory after its contents, because remove needs it empty. FTW_PHYS
    // does not follow symbolic links, so their targets outside the tree stay.
    if (!dir_.empty())
      nftw(
          dir_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); },
          16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string &dir() const { return dir_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  bool writeFile(const std::string &name, const std::string &content) const {
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f << content;
    return bool(f);
  }
  // A file that can't be opened reads as an empty string, the same as an empty file.
  std::string readFile(const std::string &name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::string dir_;
};

}  // namespace win32test

#endif
