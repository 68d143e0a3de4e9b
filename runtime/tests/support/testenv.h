// Shared test fixture: every test gets a private temporary directory, and
// HOME, ODBCINI, TARNW_ODBC_HOME and VO_TMPDIR point into it. Everything is
// removed afterwards.
#ifndef TARNW_TESTS_TESTENV_H
#define TARNW_TESTS_TESTENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnw_test {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Path of a name inside the private directory.
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  const std::string &dir() const { return dir_; }

  // Writes a file (binary exact); returns false on failure.
  bool writeFile(const std::string &name, const std::string &content) const;
  std::string readFile(const std::string &name) const;

  // Builds an X/Open catalogue with gencat from message source text into
  // the private directory; returns its path, or "" when gencat failed.
  std::string buildCatalogue(const std::string &name, const std::string &source) const;

 private:
  std::string dir_;
  std::string saved_[4];
  bool had_[4] = {false, false, false, false};
};

// A test that runs under a locale with a decimal comma, the way a host
// application may have set one: an installed one, else one compiled with
// localedef into the private directory. The locale and LOCPATH are put back
// afterwards.
class CommaLocaleTest : public TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Switches to a comma-decimal locale; false when none can be had.
  bool useCommaLocale();

 private:
  std::string savedLocale_;
  bool hadLocpath_ = false;
  std::string oldLocpath_;
};

// Removes a directory tree.
void removeTree(const std::string &dir);

// What a program run as a child printed on standard output, and its exit
// code (-1 when it could not start or did not exit).
struct ProgramRun {
  std::string out;
  int status = -1;
};

// Runs a program with the arguments and this process's environment, waits
// for it and collects its standard output.
ProgramRun runProgram(const std::string &program, const std::vector<std::string> &args);

}  // namespace tarnw_test

#endif
