/*
 * Gives each test a private driver bundle with a message catalogue built from the source tree's
 * parts. SetUp builds the catalogue before it switches the global BVOHINST to the test instance,
 * and TearDown restores the saved pointer.
 */
#include "odbc/testsupport/odbctest.h"

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace odbc_test {

// The top of the source tree: this file is odbc/testsupport/odbctest.cpp.
static std::string sourceDir() {
  std::string file = __FILE__;
  // A path /src/odbc/testsupport/odbctest.cpp gives /src. A relative path starting with odbc/ has
  // no slash to match, so the current directory is used.
  size_t cut = file.rfind("/odbc/testsupport/");
  return cut == std::string::npos ? "." : file.substr(0, cut);
}

std::string catalogueSource() {
  std::string folder = sourceDir() + "/messages/oxtwl20i.mo";
  std::vector<std::string> parts;
  if (DIR *d = opendir(folder.c_str())) {
    while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) parts.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order; sorting makes the joined text the same on each run.
  std::sort(parts.begin(), parts.end());
  std::string all;
  for (const std::string &p : parts) {
    std::ifstream in(folder + "/" + p);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
    // Keeps a part's last line from running into the next part's first.
    if (!all.empty() && all.back() != '\n') all += '\n';
  }
  return all;
}

std::vector<std::string> diagStates(BaseErrorList &list) {
  std::vector<std::string> out;
  // Record positions count from 1, not 0.
  for (uint32_t i = 1; i <= list.recordCount(); i++) {
    // Five characters of SQLSTATE and the NUL.
    char state[6];
    list.getErrorAtPos((int32_t)i)->getSqlState(state);
    out.push_back(state);
  }
  return out;
}

void OdbcTest::SetUp() {
  TempDirTest::SetUp();
  std::error_code failed;
  std::filesystem::create_directories(path(kBundle), failed);
  ASSERT_FALSE(failed) << failed.message();
  std::string source = catalogueSource();
  ASSERT_FALSE(source.empty());
  ASSERT_NE(buildCatalogue(std::string(kBundle) + "/oxtwl20i.mo", source), "");
  savedInstance_ = BVOHINST;
  BVOHINST = "oxtwl20";
}

void OdbcTest::TearDown() {
  BVOHINST = savedInstance_;
  TempDirTest::TearDown();
}

}  // namespace odbc_test
