#include "runtime/shlblib.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "runtime/tests/support/testenv.h"

namespace {

class ShlbTest : public tarnw_test::TempDirStackTest {
 protected:
  void SetUp() override {
    TempDirStackTest::SetUp();
    // The build's probe library, copied into the private directory.
    std::ifstream in(TARNW_PROBE_LIBRARY, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ASSERT_TRUE(in.good() || in.eof());
    ASSERT_TRUE(writeFile("libtarnwprobe.so", bytes.str()));
  }
  // Takes the newest record off: (50, origin 12, id 1, in, params), params
  // null when not given.
  [[nodiscard]] ::testing::AssertionResult errorIs(const char *in, const char *params) {
    return tarnw_test::takeLast(s,
                                tarnw_test::Want().origin(MOD_SHLIB).id(1).in(in).params(params));
  }
};

TEST_F(ShlbTest, LoadFindCallAndUnload) {
  void *lib = nullptr;
  ASSERT_EQ(SHLBLoad(path("libtarnwprobe.so").c_str(), &lib, s), 0);
  ASSERT_NE(lib, nullptr);
  void *entry = nullptr;
  ASSERT_EQ(SHLBGetEntryPoint(&lib, "tarnwprobe_answer", &entry, s), 0);
  int (*fn)(int) = (int (*)(int))entry;
  EXPECT_EQ(fn(20), 41);
  EXPECT_EQ(SHLBUnload(&lib, s), 0);

  // Without extension: name + ".so".
  lib = nullptr;
  ASSERT_EQ(SHLBLoadNoExt(path("libtarnwprobe").c_str(), &lib, s), 0);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(SHLBUnload(&lib, s), 0);
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
}

TEST_F(ShlbTest, FailuresNameThePathOrEntry) {
  void *lib = reinterpret_cast<void *>(1);
  std::string missing = path("libmissing.so");
  EXPECT_EQ(SHLBLoad(missing.c_str(), &lib, s), 1);
  EXPECT_EQ(lib, nullptr);
  EXPECT_TRUE(errorIs("SHLBLoad", missing.c_str()));

  lib = reinterpret_cast<void *>(1);
  EXPECT_EQ(SHLBLoadNoExt(path("libmissing").c_str(), &lib, s), 1);
  EXPECT_EQ(lib, nullptr);
  EXPECT_TRUE(errorIs("SHLBLoad", missing.c_str()));

  // An empty or missing path names no library: on this system dlopen would
  // hand out the host program itself, whose symbols are no mechanism's.
  lib = reinterpret_cast<void *>(1);
  EXPECT_EQ(SHLBLoad("", &lib, s), 1);
  EXPECT_EQ(lib, nullptr);
  EXPECT_TRUE(errorIs("SHLBLoad", ""));
  lib = reinterpret_cast<void *>(1);
  EXPECT_EQ(SHLBLoad(nullptr, &lib, s), 1);
  EXPECT_EQ(lib, nullptr);
  EXPECT_TRUE(errorIs("SHLBLoad", nullptr));

  // A file that is not a shared library.
  ASSERT_TRUE(writeFile("libtext.so", "not a library"));
  EXPECT_EQ(SHLBLoad(path("libtext.so").c_str(), &lib, s), 1);
  EXPECT_TRUE(errorIs("SHLBLoad", path("libtext.so").c_str()));

  ASSERT_EQ(SHLBLoad(path("libtarnwprobe.so").c_str(), &lib, s), 0);
  void *entry = reinterpret_cast<void *>(1);
  EXPECT_EQ(SHLBGetEntryPoint(&lib, "no_such_entry_point", &entry, s), 1);
  EXPECT_EQ(entry, nullptr);
  EXPECT_TRUE(errorIs("SHLBGetEntryPoint", "no_such_entry_point"));
  EXPECT_EQ(SHLBUnload(&lib, s), 0);

  // No library (a failed load leaves a null handle): nothing is looked up in
  // the process's global symbols and nothing is closed.
  lib = nullptr;
  entry = reinterpret_cast<void *>(1);
  EXPECT_EQ(SHLBGetEntryPoint(&lib, "printf", &entry, s), 1);
  EXPECT_EQ(entry, nullptr);
  EXPECT_TRUE(errorIs("SHLBGetEntryPoint", "printf"));
  EXPECT_EQ(SHLBUnload(&lib, s), 1);
  EXPECT_TRUE(errorIs("SHLBUnload", nullptr));

  // The name cannot be built: the string library's records, nothing loaded.
  lib = reinterpret_cast<void *>(1);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(SHLBLoadNoExt(path("libtarnwprobe").c_str(), &lib, s), 1);
  EXPECT_EQ(lib, nullptr);
  EXPECT_TRUE(tarnw_test::takeLast(s, tarnw_test::Want().origin(MOD_MMGR)));
}

}  // namespace
