// The stand-in's tests' fixture: a private temporary directory as HOME,
// removed with everything in it afterwards.
#ifndef TARNW_PLATFORM_CARBON_TESTS_CARBONTEST_H
#define TARNW_PLATFORM_CARBON_TESTS_CARBONTEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace carbon_test {

// A fixture that overrides SetUp or TearDown has to call these as well: this SetUp first, this
// TearDown last.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/tarnw-carbon-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The old value is copied before setenv can invalidate getenv's pointer; hadHome_ keeps an
    // unset HOME apart from an empty one.
    const char *home = ::getenv("HOME");
    hadHome_ = home != nullptr;
    if (hadHome_) savedHome_ = home;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadHome_) {
      ::setenv("HOME", savedHome_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // The error_code overload does not throw for a file that cannot be removed.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string &dir() const { return dir_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  bool writeFile(const std::string &name, const std::string &content) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
  }

 private:
  std::string dir_;
  std::string savedHome_;
  bool hadHome_ = false;
};

}  // namespace carbon_test

#endif
