/*
 * Checks the resource manager's front end without files, by plugging an in-memory backend into it
 * through a table of function pointers. The RSC_ calls check arguments, handle and open mode and
 * then pass on to the fake, whose counters show whether a call got that far and whose forced
 * results show how failures travel back. The fixture allocates the handle but leaves it closed, so
 * tests open it in the mode they need. The last two tests call the text and number conversions
 * directly, with an error stack of their own.
 */
#include "runtime/rscmgr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace {

// A backend over a map, counting its calls; its results can be forced.
struct Fake {
  // Section name to key name to value text. The map compares names exactly, so lookups here depend
  // on case.
  std::map<std::string, std::map<std::string, std::string>> sections;
  int opens = 0, closes = 0, frees = 0, writes = 0;
  // A nonzero value makes the matching call fail with that number, which the front end is expected
  // to return unchanged.
  int32_t openResult = 0, closeResult = 0, freeResult = 0;
  // Stays -1 until the first close, so "never closed" differs from "closed unmodified".
  int32_t lastModified = -1;
};

Fake *fake(void *d) { return static_cast<Fake *>(d); }

// Just counts: the Fake belongs to the test, so freeing a handle must leave it alive and later
// checks can still read its counters.
int32_t fFree(void *d, ERRLIB_ErrorStack *) {
  fake(d)->frees++;
  return fake(d)->freeResult;
}
// The backend sets the handle's open flag itself, and only on success; a forced failure leaves the
// handle closed.
int32_t fOpen(void *d, int32_t *open, int32_t, ERRLIB_ErrorStack *) {
  fake(d)->opens++;
  if (fake(d)->openResult == 0) *open = 1;
  return fake(d)->openResult;
}
// Clears the open flag only on success, so a failed close leaves the handle open and the close can
// be tried again.
int32_t fClose(void *d, int32_t *open, int32_t, int32_t modified, ERRLIB_ErrorStack *) {
  fake(d)->closes++;
  fake(d)->lastModified = modified;
  if (fake(d)->closeResult == 0) *open = 0;
  return fake(d)->closeResult;
}
int32_t fGetInfo(void *d, int32_t *n, int32_t *longest, ERRLIB_ErrorStack *) {
  *n = (int32_t)fake(d)->sections.size();
  *longest = 0;
  for (auto &s : fake(d)->sections)
    if ((int32_t)s.first.size() > *longest) *longest = (int32_t)s.first.size();
  return 0;
}
// Indexing the map creates an empty section when the name is new and leaves an existing one as it
// is.
int32_t fAddSection(void *d, const char *section, ERRLIB_ErrorStack *) {
  fake(d)->writes++;
  fake(d)->sections[section];
  return 0;
}
// A miss is not an error here: it returns 0 and leaves *found as it was, and the front end then
// chooses between the default and error 4. A failed conversion does return its error, also without
// setting *found.
int32_t fGetValue(void *d, const char *section, const char *key, int32_t type, void *buffer,
                  int32_t size, int32_t *found, ERRLIB_ErrorStack *stack) {
  auto s = fake(d)->sections.find(section);
  if (s == fake(d)->sections.end()) return 0;
  auto k = s->second.find(key);
  if (k == s->second.end()) return 0;
  int32_t r = RSC_Util_Str2Value(k->second.c_str(), type, buffer, size, stack);
  if (r == 0) *found = 1;
  return r;
}

RSC_Backend fullTable() {
  RSC_Backend b;
  // Operations not filled in below stay null. Deleting sections or keys is among them, and the
  // write test relies on that to get error 8.
  memset(&b, 0, sizeof b);
  b.Free = fFree;
  b.Open = fOpen;
  b.Close = fClose;
  b.GetInfo = fGetInfo;
  b.AddSection = fAddSection;
  b.Key_GetValue = fGetValue;
  return b;
}

class RscmgrTest : public tarnw_test::StackTest {
 protected:
  void SetUp() override {
    tarnw_test::StackTest::SetUp();
    f.sections["Logging"]["Level"] = "3";
    // 30 characters, longer than the 21-byte buffers that read it, so it tests truncation.
    f.sections["Logging"]["Name"] = "a text of thirty characters...";
    f.sections["Nums"]["big"] = "300";
    f.sections["Nums"]["neg"] = "-1";
    f.sections["Nums"]["max"] = "4294967295";
    f.sections["Nums"]["mixed"] = "12abc";
    f.sections["Nums"]["item7"] = "77";
    RSC_Backend b = fullTable();
    ASSERT_EQ(RSC_Handle_AllocCustom(&h, &b, &f, s), 0);
  }
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    if (h != nullptr) {
      // Forced failures must be lifted first, because a handle whose close or free fails is kept
      // and would leak.
      f.closeResult = f.freeResult = 0;
      EXPECT_EQ(RSC_Handle_Free(h, s), 0);
    }
    tarnw_test::StackTest::TearDown();
  }
  int32_t count() { return tarnw_test::errorCount(s); }
  // The newest record, left on the stack, is the manager's (id, in).
  [[nodiscard]] ::testing::AssertionResult lastIs(int32_t id, const char *in) {
    return tarnw_test::peekLast(s, tarnw_test::Want().origin(MOD_RSCMGR).id(id).in(in));
  }
  Fake f;
  RSC_Handle *h = nullptr;
};

// The checks have an order: a null handle gives 14, a wrong self field 1 and a handle that is not
// open 6.
TEST_F(RscmgrTest, HandleChecks) {
  int32_t n, l;
  EXPECT_EQ(RSC_Handle_GetInfo(nullptr, &n, &l, s), 1);
  EXPECT_TRUE(lastIs(14, "RSC_Handle_Translate"));
  // A copy whose self field names another address is not a handle.
  RSC_Handle copy = *h;
  EXPECT_EQ(RSC_Handle_Open(&copy, 1, s), 1);
  EXPECT_TRUE(lastIs(1, "RSC_Handle_Translate"));
  EXPECT_EQ(f.opens, 0);
  EXPECT_EQ(RSC_Handle_GetInfo(h, &n, &l, s), 1);
  EXPECT_TRUE(lastIs(6, "RSC_Handle_Translate"));
  // The handle is still closed, yet the answer is 14 and not 6, so the output pointers are checked
  // before the open state.
  EXPECT_EQ(RSC_Handle_GetInfo(h, nullptr, &l, s), 1);
  EXPECT_TRUE(lastIs(14, "RSC_Handle_GetInfo"));
}

TEST_F(RscmgrTest, AllocCustomChecks) {
  RSC_Handle *other = reinterpret_cast<RSC_Handle *>(0x1);
  RSC_Backend b = fullTable();
  EXPECT_EQ(RSC_Handle_AllocCustom(&other, nullptr, nullptr, s), 1);
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(lastIs(14, "RSC_Handle_AllocCustom"));
  // Backend data without a Free operation is refused with 13, since nothing could release the data
  // later.
  b.Free = nullptr;
  EXPECT_EQ(RSC_Handle_AllocCustom(&other, &b, &f, s), 1);
  EXPECT_TRUE(lastIs(13, "RSC_Handle_AllocCustom"));
  MMFLAT_Test_FailNext(1, 0);
  other = reinterpret_cast<RSC_Handle *>(0x1);
  // The table still lacks Free, but with no data that is allowed, so the call gets as far as the
  // allocation that is set to fail.
  EXPECT_EQ(RSC_Handle_AllocCustom(&other, &b, nullptr, s), 1);
  EXPECT_EQ(other, nullptr);
  ERRLIB_ErrorStack_Clear(s);
  // No backend data, no operations: opens and closes by marking the handle.
  RSC_Backend none;
  memset(&none, 0, sizeof none);
  ASSERT_EQ(RSC_Handle_AllocCustom(&other, &none, nullptr, s), 0);
  EXPECT_EQ(RSC_Handle_Open(other, 1, s), 0);
  EXPECT_EQ(other->open, 1);
  char slots[16] = "junk";
  int32_t slotCount = 2;
  // A missing list operation acts like an empty backend: the count becomes 0 and the old text in
  // the first slot is replaced by an empty string.
  EXPECT_EQ(RSC_Handle_ListSections(other, slots, &slotCount, 8, s), 0);
  EXPECT_EQ(slotCount, 0);
  EXPECT_STREQ(slots, "");
  int32_t type, len;
  EXPECT_EQ(RSC_Key_GetInfo(other, "S", "k", &type, &len, s), 1);
  EXPECT_TRUE(lastIs(4, "RSC_Key_GetInfo"));
  char buf[8];
  // With no operation to ask, the value counts as missing, so the default is used and the call
  // succeeds.
  EXPECT_EQ(RSC_Key_GetValue(other, "S", "k", 2, buf, sizeof buf, "dflt", s), 0);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(RSC_Handle_Close(other, s), 0);
  EXPECT_EQ(other->open, 0);
  EXPECT_EQ(RSC_Handle_Free(other, s), 0);
}

TEST_F(RscmgrTest, OpenAndCloseAreIdempotent) {
  // Closing a handle that is not open succeeds without reaching the backend.
  EXPECT_EQ(RSC_Handle_Close(h, s), 0);
  EXPECT_EQ(f.closes, 0);
  EXPECT_EQ(RSC_Handle_Open(h, 1, s), 0);
  EXPECT_EQ(RSC_Handle_Open(h, 1, s), 0);
  EXPECT_EQ(f.opens, 1);
  EXPECT_EQ(h->mode, 1);
  EXPECT_EQ(RSC_Handle_Close(h, s), 0);
  EXPECT_EQ(RSC_Handle_Close(h, s), 0);
  EXPECT_EQ(f.closes, 1);
  // The backend's own number comes back, and the front end adds no record of its own; reporting is
  // left to the backend.
  f.openResult = 5;
  EXPECT_EQ(RSC_Handle_Open(h, 1, s), 5);
  EXPECT_EQ(h->open, 0);
  EXPECT_EQ(count(), 0);
}

// Freeing closes first and then calls the backend's Free. A failure in either step keeps the
// handle valid so that the caller can try again.
TEST_F(RscmgrTest, FreeKeepsHandleWhenBackendFails) {
  ASSERT_EQ(RSC_Handle_Open(h, 2, s), 0);
  f.closeResult = 3;
  // The failed close stops the free at once, so the backend's Free is not called while the data
  // may still be in use.
  EXPECT_EQ(RSC_Handle_Free(h, s), 3);
  EXPECT_EQ(h->self, h);
  EXPECT_EQ(f.frees, 0);
  f.closeResult = 0;
  f.freeResult = 4;
  // This time the close succeeds and Free fails: the handle remains, but closed. The next try goes
  // on to Free again, hence 2 calls in the end.
  EXPECT_EQ(RSC_Handle_Free(h, s), 4);
  EXPECT_EQ(h->self, h);
  EXPECT_EQ(h->open, 0);
  f.freeResult = 0;
  EXPECT_EQ(RSC_Handle_Free(h, s), 0);
  h = nullptr;
  EXPECT_EQ(f.frees, 2);
}

TEST_F(RscmgrTest, WriteOperations) {
  // Argument checks come before the handle checks.
  EXPECT_EQ(RSC_Handle_AddSection(nullptr, nullptr, s), 1);
  EXPECT_TRUE(lastIs(14, "RSC_Handle_AddSection"));
  // An empty name gives 15 where a null one gives 14, and both win over the fact that the handle
  // is still closed.
  EXPECT_EQ(RSC_Section_AddKey(h, "S", "", s), 1);
  EXPECT_TRUE(lastIs(15, "RSC_Section_AddKey"));
  EXPECT_EQ(RSC_Key_SetValue(h, "S", nullptr, 2, "v", s), 1);
  EXPECT_TRUE(lastIs(14, "RSC_Key_SetValue"));
  EXPECT_EQ(RSC_Handle_AddSection(h, "New", s), 1);
  EXPECT_TRUE(lastIs(6, "RSC_Handle_Translate"));

  ASSERT_EQ(RSC_Handle_Open(h, 1, s), 0);
  // Mode 1 is read-only for the front end: it refuses with 12 before it looks at the backend.
  EXPECT_EQ(RSC_Handle_AddSection(h, "New", s), 1);
  EXPECT_TRUE(lastIs(12, "RSC_Handle_AddSection"));
  EXPECT_EQ(RSC_Key_SetValue(h, "S", "k", 2, "v", s), 1);
  EXPECT_TRUE(lastIs(12, "RSC_Key_SetValue"));
  ASSERT_EQ(RSC_Handle_Close(h, s), 0);

  ASSERT_EQ(RSC_Handle_Open(h, 2, s), 0);
  EXPECT_EQ(h->modified, 0);
  // Mode 2 allows writing, but the fake has no delete operation, so the answer is 8 and the handle
  // is not marked as modified.
  EXPECT_EQ(RSC_Handle_DeleteSection(h, "Nums", s), 1);
  EXPECT_TRUE(lastIs(8, "RSC_Handle_DeleteSection"));
  EXPECT_EQ(RSC_Section_DeleteKey(h, "Nums", "big", s), 1);
  EXPECT_TRUE(lastIs(8, "RSC_Section_DeleteKey"));
  EXPECT_EQ(h->modified, 0);
  EXPECT_EQ(RSC_Handle_AddSection(h, "New", s), 0);
  EXPECT_EQ(f.writes, 1);
  EXPECT_EQ(h->modified, 1);
  ASSERT_EQ(RSC_Handle_Close(h, s), 0);
  // The mark set by the successful write is handed to the backend's close, which can tell from it
  // whether there is anything to save.
  EXPECT_EQ(f.lastModified, 1);
}

TEST_F(RscmgrTest, GetValueDefaultsAndMisses) {
  char buf[21];
  // Size 0 comes first, before any argument check.
  EXPECT_EQ(RSC_Key_GetValue(nullptr, nullptr, nullptr, 2, buf, 0, "0", s), 1);
  EXPECT_TRUE(lastIs(7, "RSC_Key_GetValue"));
  // The default is stored before the argument and handle checks.
  strcpy(buf, "junk");
  // Even a failing call leaves the default in the buffer, so the buffer alone does not tell
  // success from failure.
  EXPECT_EQ(RSC_Key_GetValue(h, "Logging", "", 2, buf, sizeof buf, "0", s), 1);
  EXPECT_TRUE(lastIs(15, "RSC_Key_GetValue"));
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(RSC_Key_GetValue(h, "Logging", "Logging", 2, buf, sizeof buf, "1", s), 1);
  EXPECT_TRUE(lastIs(6, "RSC_Handle_Translate"));
  EXPECT_STREQ(buf, "1");

  ASSERT_EQ(RSC_Handle_Open(h, 1, s), 0);
  ERRLIB_ErrorStack_Clear(s);
  EXPECT_EQ(RSC_Key_GetValue(h, "Logging", "Logging", 2, buf, sizeof buf, "0", s), 0);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(RSC_Key_GetValue(h, "Logging", "Level", 2, buf, sizeof buf, "0", s), 0);
  EXPECT_STREQ(buf, "3");
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(RSC_Key_GetValue(h, "Logging", "Logging", 2, buf, sizeof buf, nullptr, s), 1);
  EXPECT_TRUE(lastIs(4, "RSC_Key_GetValue"));

  int32_t dflt = -77, out = 0;
  // For number types the default is passed as a pointer to a value of that type, not as text.
  EXPECT_EQ(RSC_Key_GetValue(h, "Nums", "absent", 7, &out, sizeof out, &dflt, s), 0);
  EXPECT_EQ(out, -77);
  uint8_t small = 0, smallDefault = 200;
  EXPECT_EQ(RSC_Key_GetValue(h, "Nums", "absent", 4, &small, 1, &smallDefault, s), 0);
  EXPECT_EQ(small, 200);
  // A long default text is cut to the buffer.
  char tiny[4];
  EXPECT_EQ(RSC_Key_GetValue(h, "Nums", "absent", 1, tiny, sizeof tiny, "abcdef", s), 0);
  EXPECT_STREQ(tiny, "abc");
}

TEST_F(RscmgrTest, GetValueConversions) {
  ASSERT_EQ(RSC_Handle_Open(h, 1, s), 0);
  char buf[21];
  // The first 20 characters and a terminator fill the 21 bytes, and the call still fails with 7,
  // so cut text cannot pass for the whole value.
  EXPECT_EQ(RSC_Key_GetValue(h, "Logging", "Name", 2, buf, sizeof buf, nullptr, s), 1);
  EXPECT_TRUE(lastIs(7, "RSC_Util_Str2Value"));
  EXPECT_STREQ(buf, "a text of thirty cha");
  uint8_t u8 = 9;
  EXPECT_EQ(RSC_Key_GetValue(h, "Nums", "big", 4, &u8, 1, nullptr, s), 1);
  EXPECT_TRUE(lastIs(11, "RSC_Util_Str2Value"));
  uint32_t u32 = 0;
  EXPECT_EQ(RSC_Key_GetValue(h, "Nums", "neg", 8, &u32, 4, nullptr, s), 1);
  EXPECT_TRUE(lastIs(11, "RSC_Util_Str2Value"));
  EXPECT_EQ(RSC_Key_GetValue(h, "Nums", "max", 8, &u32, 4, nullptr, s), 0);
  EXPECT_EQ(u32, 4294967295u);
  int32_t i32 = 0;
  EXPECT_EQ(RSC_Key_GetValue(h, "Nums", "mixed", 7, &i32, 4, nullptr, s), 0);
  EXPECT_EQ(i32, 12);
  // The key is built from the stem and the number: "item" and 7 give "item7". The second 7 is the
  // value type; the next call asks for "item8", which does not exist.
  EXPECT_EQ(RSC_Key_GetNextValue(h, "Nums", "item", 7, 7, &i32, 4, nullptr, s), 0);
  EXPECT_EQ(i32, 77);
  EXPECT_EQ(RSC_Key_GetNextValue(h, "Nums", "item", 8, 7, &i32, 4, nullptr, s), 1);
  EXPECT_TRUE(lastIs(4, "RSC_Key_GetValue"));
  // A buffer narrower than the type: 7 and nothing written.
  uint8_t guard[4] = {1, 2, 3, 4};
  // Type 8 needs 4 bytes. The record names RSC_Key_GetValue and not the converter, so the width is
  // checked before any conversion starts.
  EXPECT_EQ(RSC_Key_GetValue(h, "Nums", "max", 8, guard, 2, nullptr, s), 1);
  EXPECT_TRUE(lastIs(7, "RSC_Key_GetValue"));
  EXPECT_EQ(guard[0], 1);
  EXPECT_EQ(guard[1], 2);
}

// Walks the limits of the number types: 3 and 4 are one byte, 5 and 6 two, 7 and 8 four, with the
// odd codes signed. One step past a limit gives 11, and a code outside the known types gives 2.
TEST(RscmgrUtil, Str2Value) {
  struct Case {
    const char *text;
    int32_t type;
    int32_t result;  // 0, or the error id
    // Wide enough for both the int32 and uint32 limits, so one field serves all the types.
    long long value;
  } cases[] = {
      {"127", 3, 0, 127},
      {"-128", 3, 0, -128},
      {"128", 3, 11, 0},
      {"255", 4, 0, 255},
      {"300", 4, 11, 0},
      {"-1", 4, 11, 0},
      {"-32768", 5, 0, -32768},
      {"32768", 5, 11, 0},
      {"65535", 6, 0, 65535},
      {"65536", 6, 11, 0},
      {"2147483647", 7, 0, INT32_MAX},
      {"-2147483648", 7, 0, INT32_MIN},
      {"2147483648", 7, 11, 0},
      {"-2147483649", 7, 11, 0},
      {"12abc", 7, 0, 12},
      {" +42", 7, 0, 42},
      {"99999999999999999999", 7, 11, 0},
      {"4294967295", 8, 0, 4294967295LL},
      {"4294967296", 8, 11, 0},
      {"-1", 8, 11, 0},
      {"99999999999999999999", 8, 11, 0},
      {"5", 9, 2, 0},
      {"5", 0, 2, 0},
  };
  ERRLIB_ErrorStack *s = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&s), 0);
  for (const Case &c : cases) {
    uint8_t buf[8];
    // A known pattern makes stray writes visible, both on failure and beyond the type's width.
    memset(buf, 0xAA, sizeof buf);
    ERRLIB_ErrorStack_Clear(s);
    // The return value is just 0 or 1; the reason has to be read from the record's id.
    EXPECT_EQ(RSC_Util_Str2Value(c.text, c.type, buf, sizeof buf, s), c.result ? 1 : 0)
        << c.text << " as " << c.type;
    if (c.result != 0) {
      EXPECT_EQ(s->records[0]->id, c.result) << c.text << " as " << c.type;
      EXPECT_EQ(buf[0], 0xAA) << "nothing written on failure";
      continue;
    }
    long long got = 0;
    switch (c.type) {
      case 3: got = (int8_t)buf[0]; break;
      case 4: got = buf[0]; break;
      case 5: {
        int16_t v;
        // Copied byte by byte because buf is a plain byte array with no promise of alignment for
        // wider types.
        memcpy(&v, buf, 2);
        got = v;
        break;
      }
      case 6: {
        uint16_t v;
        memcpy(&v, buf, 2);
        got = v;
        break;
      }
      case 7: {
        int32_t v;
        memcpy(&v, buf, 4);
        got = v;
        break;
      }
      case 8: {
        uint32_t v;
        memcpy(&v, buf, 4);
        got = v;
        break;
      }
    }
    EXPECT_EQ(got, c.value) << c.text;
    // The first byte after the value must still hold the pattern; for type 5 that is buf[2].
    int width = c.type <= 4 ? 1 : c.type <= 6 ? 2 : 4;
    EXPECT_EQ(buf[width], 0xAA) << "only the type's width is written";
  }
  char text[4];
  // "abc" and its terminator fill the 4 bytes exactly, which is no error; one more character is
  // cut and gives 1.
  EXPECT_EQ(RSC_Util_Str2Value("abc", 2, text, 4, s), 0);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(RSC_Util_Str2Value("abcd", 2, text, 4, s), 1);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(RSC_Util_Str2Value("abcd", 2, text, 0, s), 1);
  EXPECT_EQ(RSC_Util_Str2Value(nullptr, 2, text, 4, s), 1);
  // The stack is not cleared between these calls, so the newest record is taken from the end.
  EXPECT_EQ(s->records[s->count - 1]->id, 14);
  uint8_t narrow[2] = {7, 7};
  EXPECT_EQ(RSC_Util_Str2Value("1", 7, narrow, 2, s), 1);
  EXPECT_EQ(s->records[s->count - 1]->id, 7);
  EXPECT_EQ(narrow[0], 7);
  ERRLIB_ErrorStack_Destroy(s);
}

TEST(RscmgrUtil, Value2Str) {
  ERRLIB_ErrorStack *s = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&s), 0);
  char buf[16];
  int32_t i32 = -100000;
  EXPECT_EQ(RSC_Util_Value2Str(&i32, 7, buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "-100000");
  uint32_t u32 = 4000000000u;
  EXPECT_EQ(RSC_Util_Value2Str(&u32, 8, buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "4000000000");
  // The lowest signed byte must keep its sign when widened: the text is -128, not 128.
  int8_t i8 = -128;
  EXPECT_EQ(RSC_Util_Value2Str(&i8, 3, buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "-128");
  uint16_t u16 = 65535;
  EXPECT_EQ(RSC_Util_Value2Str(&u16, 6, buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "65535");
  // Five bytes hold "4000" and the terminator. The cut text still looks like a number, so a caller
  // has to check the result before using it.
  EXPECT_EQ(RSC_Util_Value2Str(&u32, 8, buf, 5, s), 1);
  EXPECT_STREQ(buf, "4000");
  EXPECT_EQ(s->records[s->count - 1]->id, 7);
  EXPECT_EQ(RSC_Util_Value2Str("hello", 1, buf, 3, s), 1);
  EXPECT_STREQ(buf, "he");
  EXPECT_EQ(RSC_Util_Value2Str("hello", 1, buf, 0, s), 1);
  // An unknown type code is refused with 2 before a null value is ever considered; the null check
  // below uses a valid type and gives 14.
  EXPECT_EQ(RSC_Util_Value2Str(&u32, 12, buf, sizeof buf, s), 1);
  EXPECT_EQ(s->records[s->count - 1]->id, 2);
  EXPECT_EQ(RSC_Util_Value2Str(nullptr, 7, buf, sizeof buf, s), 1);
  EXPECT_EQ(s->records[s->count - 1]->id, 14);
  EXPECT_STREQ(s->records[s->count - 1]->inFunction, "RSC_Util_Value2Str");
  ERRLIB_ErrorStack_Destroy(s);
}

}  // namespace
