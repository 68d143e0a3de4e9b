/*
 * Checks start-up helpers that need no connection: joining file names to a driver directory,
 * reading the debug mask from the environment, and naming the library and its version. They work
 * on process-wide state, so the tests that change BVOHINST, BOS_RUNTIME_DEBUG or VO_DEBUGGING
 * restore or clear it before they end.
 */
#include "driver/twlinit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/bosbase.h"
#include "foundation/catstr.h"

namespace {

TEST(TwlUxInitTest, PathsOfTheDriverDirectory) {
  const struct {
    const char *directory, *catalogue, *configuration, *printed;
  } cases[] = {{"/opt/drv/Contents/MacOS", "/opt/drv/Contents/MacOS/oxtwl20i.cat",
                "/opt/drv/Contents/MacOS/oxtwl20.ini", ""},
               {"/opt/drv/", "/opt/drv/oxtwl20i.cat", "/opt/drv/oxtwl20.ini",
                "messagefile : /opt/drv/oxtwl20i.cat"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.directory);
    char catalogue[TWL_PATH_BUFFER], configuration[TWL_PATH_BUFFER];
    testing::internal::CaptureStdout();
    // A separator is added only where the directory lacks one, so "/opt/drv/" does not lead to a
    // double slash.
    TwlUxInit::buildPaths(c.directory, catalogue, configuration);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_STREQ(catalogue, c.catalogue);
    EXPECT_STREQ(configuration, c.configuration);
  }
}

TEST(TwlUxInitTest, OverlongPathsAreCut) {
  std::string directory(1100, 'd');
  char catalogue[TWL_PATH_BUFFER], configuration[TWL_PATH_BUFFER];
  TwlUxInit::buildPaths(directory.c_str(), catalogue, configuration);
  // A length below the buffer size leaves room for the terminator.
  EXPECT_LT(strlen(catalogue), (size_t)TWL_PATH_BUFFER);
  EXPECT_EQ(std::string(catalogue, 10), directory.substr(0, 10));
}

TEST(VoRunTimeDebugTest, MaskFromTheEnvironment) {
  const struct {
    const char *value;
    uint32_t mask;
  } cases[] = {{"ff", 255}, {"0x10", 16}, {"zz", 0}, {nullptr, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value)
      setenv("VO_DEBUGGING", c.value, 1);
    else
      unsetenv("VO_DEBUGGING");
    // A value that no case expects: a mask of 0 then proves that the constructor wrote it.
    BOS_RUNTIME_DEBUG = 0xdead;
    VoRunTimeDebug debug;
    EXPECT_EQ(BOS_RUNTIME_DEBUG, c.mask);
  }
  unsetenv("VO_DEBUGGING");
  BOS_RUNTIME_DEBUG = 0;
}

TEST(DriverIdentityTest, LibraryNameAndFileVersion) {
  const char *saved = BVOHINST;
  BVOHINST = "oxtwl20";
  char name[1025];
  twlDllName(name, sizeof name);
  EXPECT_STREQ(name, "oxtwl20.so");
  BVOHINST = "/opt/lib/oxtwl20";
  // The directory part is dropped before ".so" is added.
  twlDllName(name, sizeof name);
  EXPECT_STREQ(name, "oxtwl20.so");
  BVOHINST = saved;

  testing::internal::CaptureStdout();
  const char *version = getFileVersionString();
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "moduleBuildId:000000gFileVersion:00.00.00");
  EXPECT_STREQ(version, "00.00.00");
  // Compares pointers: the caller gets gFileVersion itself, not a copy.
  EXPECT_EQ(version, gFileVersion);
  SQLLibMain();
}

}  // namespace
