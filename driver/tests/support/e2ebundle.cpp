/*
 * Prepares what a connect against the test server reads from disk. stageProfile splits a profile
 * into sections, applies the changes and hands back the joined text, which the caller has to write
 * to a file; driverProfile does so for one fixed profile. The two layOut functions fill a bundle's
 * directories and stop at the first step that fails, leaving what was already written in place.
 */
#include "driver/tests/support/e2ebundle.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace driver_test {

namespace fs = std::filesystem;

std::string readText(const std::string &file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string driverProfile(const std::map<std::string, std::string> &changes) {
  return stageProfile("driver.ini", changes);
}

std::string stageProfile(const std::string &name,
                         const std::map<std::string, std::string> &changes) {
  std::stringstream in(readText(TARNW_SOURCE_DIR "/testserver/profiles/" + name));
  // A section keeps its header as its first line; the unnamed one collects what comes before the
  // first header.
  std::vector<std::pair<std::string, std::vector<std::string>>> sections{{"", {}}};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[')
      sections.push_back({line.substr(1, line.find(']') - 1), {}});
    sections.back().second.push_back(line);
  }
  for (const auto &c : changes) {
    // The last dot separates the key, so a section name may hold dots: "A.B.Key" is key "Key" of
    // section "A.B".
    size_t dot = c.first.rfind('.');
    std::string section = c.first.substr(0, dot), key = c.first.substr(dot + 1);
    auto s = std::find_if(sections.begin(), sections.end(),
                          [&](const auto &x) { return x.first == section; });
    if (s == sections.end()) {
      sections.push_back({section, {"[" + section + "]"}});
      s = sections.end() - 1;
    }
    // Only a line starting with exactly "key=" matches; one with a space before the '=' counts as
    // lacking.
    auto l = std::find_if(s->second.begin(), s->second.end(),
                          [&](const std::string &x) { return x.rfind(key + "=", 0) == 0; });
    // Position 1 is just below the header. Keys added to one section end up in reverse map order,
    // as each goes in above the one before.
    if (l != s->second.end())
      *l = key + "=" + c.second;
    else
      s->second.insert(s->second.begin() + 1, key + "=" + c.second);
  }
  std::string out;
  for (const auto &s : sections)
    for (const std::string &l : s.second) out += l + "\n";
  return out;
}

std::string layOutDriverDirectory(const std::string &driverDirectory) {
  const std::string dir = driverDirectory + "/";
  std::ofstream ini(dir + "oxtwl20.ini");
  ini << "[Logging]\nLogging=0\n\n[VGSS]\nAnonymous=Anonymous\n\n[Anonymous]\n"
         "VGSSMechanismName=Anonymous\nVGSSProvider=Anonymous\nproviderMechanismName=anonymous\n"
         "sharedObject=liboxvgan20.so\nsharedObjectInitialization=CVGSS_Anonymous_Init\n";
  // Closing flushes the buffer, so a write that fails late still shows in the check.
  ini.close();
  if (!ini) return "cannot write " + dir + "oxtwl20.ini";
  std::error_code failed;
  // copy_file does not overwrite here: laying out the same directory twice reports an error.
  fs::copy_file(TARNW_ANON_MECHANISM, dir + "liboxvgan20.so", failed);
  if (failed) return "liboxvgan20.so: " + failed.message();
  fs::copy_file(TARNW_BINARY_DIR "/messages/oxtwl20i.cat", dir + "oxtwl20i.cat", failed);
  if (failed) return "oxtwl20i.cat: " + failed.message();
  return "";
}

std::string layOutNibs(const std::string &resourceDirectory) {
  std::error_code failed;
  fs::create_directories(resourceDirectory, failed);
  if (failed) return resourceDirectory + ": " + failed.message();
  for (const char *nib : {"connect.nib", "logon.nib"}) {
    fs::copy_file(std::string(TARNW_SOURCE_DIR "/driver/nibs/") + nib,
                  resourceDirectory + "/" + nib, failed);
    if (failed) return std::string(nib) + ": " + failed.message();
  }
  return "";
}

}  // namespace driver_test
