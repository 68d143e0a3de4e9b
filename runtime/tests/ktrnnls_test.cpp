/*
 * Checks how the code page name is taken from LC_TYPE and turned into an IANA name. The fixture
 * saves the variable before each test and puts it back afterwards, since the environment is shared
 * by the whole process. Both functions write into a caller's buffer and return 0 or 1, and the
 * cases pin down where a short buffer counts as failure.
 */
#include "runtime/ktrnnls.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// LC_TYPE set (or unset) for one test and restored afterwards.
class KtrnnlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *v = getenv("LC_TYPE");
    had_ = v != nullptr;
    // Copied into a string because later setenv calls may invalidate the pointer getenv returned.
    if (had_) saved_ = v;
  }
  void TearDown() override {
    if (had_)
      setenv("LC_TYPE", saved_.c_str(), 1);
    else
      unsetenv("LC_TYPE");
  }
  void set(const char *value) {
    if (value)
      setenv("LC_TYPE", value, 1);
    else
      unsetenv("LC_TYPE");
  }
  bool had_ = false;
  std::string saved_;
};

TEST_F(KtrnnlsTest, OsCodePageName) {
  char buf[32];
  set(nullptr);
  EXPECT_EQ(KTRNNLS_GetOsCodePageName(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "ISO-8859-1");
  set("koi8-r");
  EXPECT_EQ(KTRNNLS_GetOsCodePageName(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "koi8-r");
  // Room for three characters and the NUL: the raw name is cut, yet the result is still 0. The
  // IANA lookup returns 1 for such a cut.
  EXPECT_EQ(KTRNNLS_GetOsCodePageName(buf, 4), 0);
  EXPECT_STREQ(buf, "koi");
  EXPECT_EQ(KTRNNLS_GetOsCodePageName(buf, 0), 1);
  EXPECT_EQ(KTRNNLS_GetOsCodePageName(nullptr, 8), 1);
}

TEST_F(KtrnnlsTest, IanaName) {
  struct Case {
    const char *lcType;  // null: unset
    int32_t size;
    int32_t result;
    const char *expected;
  } cases[] = {
      {nullptr, 257, 0, "ISO-8859-1"},
      {"utf-8", 257, 0, "UTF-8"},
      {"koi8-r", 257, 0, "KOI8-R"},
      {"CP1251", 257, 0, "windows-1251"},
      {"ANSI_X3.4-1968", 257, 0, "US-ASCII"},
      {"EUC-JP", 257, 0, "Extended_UNIX_Code_Packed_Format_for_Japanese"},
      {"ISO-8859-9", 257, 0, "ISO_8859-9"},
      {"TIS-620", 257, 0, "TIS620"},
      {"BIG5HKSCS", 257, 0, "BIG5HKSCS"},  // no MIBenum: the name stays
      {"en_US", 257, 0, "en_US"},          // not an alias: the name stays
      {"CP1251", 8, 1, "CP1251"},          // "windows-1251" does not fit
      {"CP1251", 13, 0, "windows-1251"},   // exactly fits with its NUL
      {"UTF-8", 4, 1, "UTF"},              // the cut name stays
      {"", 257, 0, ""},
  };
  for (const Case &c : cases) {
    set(c.lcType);
    char buf[257];
    // The fill leaves no stray NUL, so the empty-name case passes only if the call writes its own
    // terminator.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(KTRNNLS_GetOsCodePageIanaName(buf, c.size), c.result)
        << (c.lcType ? c.lcType : "(unset)") << " size " << c.size;
    EXPECT_STREQ(buf, c.expected);
  }
  char buf[4] = "abc";
  EXPECT_EQ(KTRNNLS_GetOsCodePageIanaName(buf, 0), 1);
  EXPECT_EQ(KTRNNLS_GetOsCodePageIanaName(nullptr, 10), 1);
  EXPECT_STREQ(buf, "abc");
}

}  // namespace
