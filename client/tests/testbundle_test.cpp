// The test bundle as the client start-up reads it: its configuration names
// the anonymous mechanism, which loads from the bundle and authenticates.
#include "client/tests/support/testbundle.h"

#include <gtest/gtest.h>

#include <string>

#include "client/vgss.h"
#include "runtime/rsciro.h"
#include "runtime/tests/support/testenv.h"

namespace {

// Both handles start null, so TearDown can tell how far a test got. The error stack is created
// first and destroyed last, because closing and freeing the resource handle still report into it.
class TestBundleTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
  }
  void TearDown() override {
    if (rsc != nullptr) {
      RSC_Handle_Close(rsc, es);
      RSC_Handle_Free(rsc, es);
    }
    ERRLIB_ErrorStack_Destroy(es);
    TempDirTest::TearDown();
  }
  // Reports a failed lookup through EXPECT, since ASSERT cannot be used in a function that returns
  // a value. The buffer starts as an empty string, so there is text to return even when the call
  // wrote nothing.
  std::string value(const char *section, const char *key) {
    char buf[1025] = "";
    EXPECT_EQ(RSC_Key_GetValue(rsc, section, key, RSC_TYPE_TEXT, buf, sizeof buf, nullptr, es), 0)
        << section << "/" << key;
    return buf;
  }
  ERRLIB_ErrorStack *es = nullptr;
  RSC_Handle *rsc = nullptr;
};

TEST_F(TestBundleTest, AnonymousMechanismFromTheBundle) {
  client_test::TestBundle b;
  b.files = {TARNW_ANON_MECHANISM};
  const std::string driverDir = client_test::writeTestBundle(dir(), b);
  ASSERT_EQ(driverDir, dir() + "/Contents/MacOS/");
  ASSERT_EQ(RSC_IRO_AllocHandle(&rsc, (driverDir + client_test::kTestBundleIni).c_str(), es), 0);
  ASSERT_EQ(RSC_Handle_Open(rsc, 0, es), 0);
  EXPECT_EQ(value("Logging", "Logging"), "0");
  int32_t keys = 0, longest = 0;
  ASSERT_EQ(RSC_Section_GetInfo(rsc, "VGSS", &keys, &longest, es), 0);
  EXPECT_EQ(keys, 1);

  // The map row the start-up makes of the section, the path in front.
  std::string path = driverDir + value("Anonymous", "sharedObject");
  // The row holds bare char pointers into these strings, so they must be named locals that live at
  // least until VGSSFactory_Create has returned.
  std::string name = value("Anonymous", "VGSSMechanismName");
  std::string provider = value("Anonymous", "VGSSProvider");
  std::string pmn = value("Anonymous", "providerMechanismName");
  std::string entry = value("Anonymous", "sharedObjectInitialization");
  VGSS_MechMapEntry row = {&name[0], &provider[0], &pmn[0],  VGSS_KIND_SHARED_LIBRARY,
                           nullptr,  &path[0],     &entry[0]};

  CNTXT_Handle *root = nullptr;
  ASSERT_EQ(CNTXT_Init(&root, 0, es), 0);
  VGSSFactory *f = nullptr;
  ASSERT_EQ(VGSSFactory_Create(root, &row, 1, &f, es), 0);
  VGSS_Context *c = nullptr;
  // n starts at -1, so the later check for 0 shows that the call wrote the length of an empty
  // token.
  int32_t minor = 0, n = -1;
  void *token = nullptr;
  ASSERT_EQ(VGSS_Create(f, "Anonymous", &c, &minor), 0u);
  EXPECT_EQ(VGSS_EstablishClientContext(c, nullptr, "", 0, 0, nullptr, &n, &token, &minor), 0u);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(c->state, VGSS_STATE_ESTABLISHED);
  // The context goes before its factory, and the factory before the root it was created under.
  EXPECT_EQ(VGSS_Destroy(c, &minor), 0u);
  EXPECT_EQ(VGSSFactory_Destroy(f, es), 0);
  EXPECT_EQ(CNTXT_Exit(root, 1, es), 0);
}

TEST_F(TestBundleTest, WithoutVgssSection) {
  client_test::TestBundle b;
  b.withVgss = false;
  b.logging = "6";
  const std::string driverDir = client_test::writeTestBundle(dir(), b);
  ASSERT_FALSE(driverDir.empty());
  ASSERT_EQ(RSC_IRO_AllocHandle(&rsc, (driverDir + client_test::kTestBundleIni).c_str(), es), 0);
  ASSERT_EQ(RSC_Handle_Open(rsc, 0, es), 0);
  EXPECT_EQ(value("Logging", "Logging"), "6");
  int32_t keys = 0, longest = 0;
  // A section that is absent is an error, not a count of 0. The stack is cleared afterwards so the
  // expected error does not linger in it.
  EXPECT_NE(RSC_Section_GetInfo(rsc, "VGSS", &keys, &longest, es), 0);
  ERRLIB_ErrorStack_Clear(es);

  // A listed file that does not exist makes the writer return an empty path, which callers must
  // check before they append the configuration's name.
  b.files = {dir() + "/no-such-file"};
  EXPECT_EQ(client_test::writeTestBundle(dir(), b), "");
}

}  // namespace
