// What the driver's end-to-end tests and the dialog runner's tests lay out
// before a connect against the test server program: the server profile
// derived from testserver/profiles/driver.ini, and a private bundle (client
// configuration with the anonymous mechanism, its plug-in, the client
// catalogue; the dialogs' nibs on request). Test code.
#ifndef TARNW_DRIVER_TESTS_SUPPORT_E2EBUNDLE_H
#define TARNW_DRIVER_TESTS_SUPPORT_E2EBUNDLE_H

#include <map>
#include <string>

namespace driver_test {

// The text of a file; empty when it cannot be read.
std::string readText(const std::string &file);

// A profile of testserver/profiles/ with keys changed or added
// ("Section.Key" to value; a key the section lacks goes at its start, a
// section it lacks at the end).
std::string stageProfile(const std::string &name,
                         const std::map<std::string, std::string> &changes);
// The same of driver.ini.
std::string driverProfile(const std::map<std::string, std::string> &changes);

// Fills a bundle's driver directory (<bundle>/Contents/MacOS, which must
// exist): "oxtwl20.ini" naming the anonymous mechanism, its plug-in and the
// client catalogue. "" on success, else what failed.
std::string layOutDriverDirectory(const std::string &driverDirectory);

// Copies the connect and logon nibs into a bundle's resource directory
// (<bundle>/Contents/Resources, made when missing). "" or what failed.
std::string layOutNibs(const std::string &resourceDirectory);

}  // namespace driver_test

#endif
