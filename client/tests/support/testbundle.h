// Test bundles of the client core: a driver directory
// <dir>/Contents/MacOS/ with the client configuration file oxtwl20.ini
// ([Logging], [VGSS] naming the section of the mechanism "Anonymous", and
// that section's five keys) and the files a test wants there (the anonymous
// plug-in, the client catalogue, ...). Header only, for the client's tests.
#ifndef TARNW_CLIENT_TESTS_TESTBUNDLE_H
#define TARNW_CLIENT_TESTS_TESTBUNDLE_H

#include <errno.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace client_test {

struct TestBundle {
  std::string logging = "0";       // value of [Logging] Logging
  bool withVgss = true;            // false: no [VGSS] section (start-up must fail)
  std::string extraIni;            // appended to oxtwl20.ini as it stands
  std::vector<std::string> files;  // copied into the driver directory
};

inline const char kTestBundleIni[] = "oxtwl20.ini";

// The [VGSS] part of a bundle whose anonymous plug-in lies in the driver
// directory.
inline std::string anonymousMechanismIni() {
  return "[VGSS]\n"
         "Anonymous=Anonymous\n"
         "\n"
         "[Anonymous]\n"
         "VGSSMechanismName=Anonymous\n"
         "VGSSProvider=Anonymous\n"
         "providerMechanismName=anonymous\n"
         "sharedObject=liboxvgan20.so\n"
         "sharedObjectInitialization=CVGSS_Anonymous_Init\n";
}

// The [VGSS] part of a bundle with the anonymous and the test mechanism, in
// this order, both copied into the driver directory from the given paths
// (the tests' TARNW_ANON_MECHANISM and TARNW_TEST_MECHANISM).
inline std::string twoMechanismsIni(const std::string &anonymous, const std::string &test) {
  auto base = [](const std::string &path) { return path.substr(path.find_last_of('/') + 1); };
  return "[VGSS]\nAnonymous=Anonymous\nTest=Test\n\n"
         "[Anonymous]\nVGSSMechanismName=Anonymous\nVGSSProvider=Anonymous\n"
         "providerMechanismName=anonymous\nsharedObject=" +
         base(anonymous) +
         "\nsharedObjectInitialization=CVGSS_Anonymous_Init\n\n"
         "[Test]\nVGSSMechanismName=Test\nVGSSProvider=TestProvider\n"
         "providerMechanismName=tm\nsharedObject=" +
         base(test) + "\nsharedObjectInitialization=TestMech_Init\n\n";
}

inline bool copyTestFile(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

// Lays the bundle out under dir; returns the driver directory with a
// trailing "/", or "" when something could not be written.
inline std::string writeTestBundle(const std::string &dir, const TestBundle &b = TestBundle()) {
  std::string path = dir;
  for (const char *part : {"/Contents", "/MacOS"}) {
    path += part;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "";
  }
  path += "/";
  std::ofstream ini(path + kTestBundleIni, std::ios::trunc);
  ini << "[Logging]\nLogging=" << b.logging << "\n\n";
  if (b.withVgss) ini << anonymousMechanismIni();
  ini << b.extraIni;
  if (!ini) return "";
  ini.close();
  for (const std::string &f : b.files) {
    const std::string name = f.substr(f.find_last_of('/') + 1);
    if (!copyTestFile(f, path + name)) return "";
  }
  return path;
}

}  // namespace client_test

#endif
