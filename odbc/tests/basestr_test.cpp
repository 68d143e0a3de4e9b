/*
 * Checks the string helpers at the ODBC interface: BaseOutString, which copies a value into a
 * caller's buffer and reports its length, its NULL state and truncation, and BaseInString, which
 * wraps incoming text. Truncation warnings go to the error list that is current, so the fixture
 * enters a call on its own list first and the tests count what arrives there. Where the extent of
 * a write matters, the buffer is filled with 0xFF beforehand, so untouched bytes can be told
 * apart.
 */
#include "odbc/connection/basestr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foundation/ramalloc.h"
#include "odbc/connection/baseerror.h"
#include "odbc/testsupport/odbctest.h"

using odbc_test::OdbcTest;

namespace {

// Strings post to a framework list made current for the test.
class OutStringTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    list.enterCall(1);
  }
  void TearDown() override {
    list.exitCall(SQL_SUCCESS);
    OdbcTest::TearDown();
  }
  // Number of truncation warnings posted.
  int truncations() {
    int n = 0;
    for (uint32_t i = 0; i < list.count; i++)
      if (list.errorAt(i)->classNumber == BASE_ERR_TRUNCATED && list.errorAt(i)->isWarning()) n++;
    return n;
  }
  BaseErrorList list;
  unsigned char buf[16];
};

TEST_F(OutStringTest, SetValueCutsTerminatesAndReportsTheFullLength) {
  // The terminator's width comes off the room first: 5 bytes with a 2-byte terminator leave 3 for
  // data. With 1 byte not even that terminator fits, and the one byte becomes zero; with zero or
  // negative room nothing is written. The full length of 6 is reported in each case. want holds
  // embedded zeros, so its texts are built with explicit lengths.
  struct Case {
    const char *name;
    int32_t bufferLength;
    voCPType cp;
    const char *value;
    std::string want;  // buffer bytes written
    int warnings;
  } cases[] = {
      {"fits", 10, voCPLocale, "ABCDEF", std::string("ABCDEF\0", 7), 0},
      {"exact", 7, voCPLocale, "ABCDEF", std::string("ABCDEF\0", 7), 0},
      {"cut", 4, voCPLocale, "ABCDEF", std::string("ABC\0", 4), 1},
      {"wide terminator", 5, voCPUCS2, "ABCDEF", std::string("ABC\0\0", 5), 1},
      {"no room for the terminator", 1, voCPUCS2, "ABCDEF", std::string("\0", 1), 1},
      {"zero", 0, voCPLocale, "ABCDEF", "", 1},
      {"negative", -5, voCPLocale, "ABCDEF", "", 1},
  };
  for (const Case &c : cases) {
    list.clear();
    memset(buf, 0xFF, sizeof buf);
    SQLSMALLINT target = -1;
    BaseOutString out(buf, (int16_t)c.bufferLength, &target, c.cp);
    out.setValue(c.value, 6, 1, c.cp == voCPUCS2 ? 2 : 1);
    EXPECT_EQ(target, 6) << c.name;
    EXPECT_EQ(std::string((char *)buf, c.want.size()), c.want) << c.name;
    EXPECT_EQ(buf[c.want.size()], 0xFF) << c.name;
    EXPECT_EQ(truncations(), c.warnings) << c.name;
  }
}

TEST_F(OutStringTest, LengthGoesToTheFirstTargetAndIndicatorGetsZero) {
  SQLINTEGER len32 = -9;
  SQLLEN ind = -9, len64 = -9, ind2 = -9;
  BaseOutString out(buf, (int32_t)sizeof buf, &len32, &ind);
  out.length64 = &len64;
  out.indicator2 = &ind2;
  // length32 comes before length64 and indicator before indicator2; the later targets keep their
  // -9.
  out.setStrValue("abc");
  EXPECT_EQ(len32, 3);
  EXPECT_EQ(len64, -9);
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(ind2, -9);
  EXPECT_STREQ((char *)buf, "abc");
  // Only a 64-bit target: it gets the length; the second indicator gets 0.
  BaseOutString only(nullptr, (int32_t)0, nullptr, nullptr);
  only.length64 = &len64;
  only.indicator2 = &ind2;
  only.setStrValue("hello");
  EXPECT_EQ(len64, 5);
  EXPECT_EQ(ind2, 0);
  EXPECT_EQ(truncations(), 0);  // a null buffer is no truncation
  // An indicator equal to the length target is not kept.
  BaseOutString same(buf, (int32_t)sizeof buf, (SQLINTEGER *)&ind, &ind);
  // Were both kept, the length and the 0 meant for the indicator would compete for one address.
  EXPECT_EQ(same.indicator, nullptr);
}

TEST_F(OutStringTest, SwappedCopyExchangesTheBytesOfEachUnit) {
  SQLSMALLINT len = 0;
  for (int offset = 0; offset < 2; offset++) {  // even and odd addresses
    memset(buf, 0xFF, sizeof buf);
    BaseOutString out(buf + offset, (int16_t)10, &len);
    // Five bytes make two swapped pairs and a single last byte, which is copied as it stands; the
    // two-byte terminator follows it.
    out.setValue("\x01\x02\x03\x04\x05", 5, 1, 2, 1);
    EXPECT_EQ(std::string((char *)buf + offset, 8), std::string("\x02\x01\x04\x03\x05\0\0\xFF", 8));
  }
}

TEST_F(OutStringTest, HugeValuesFillEveryTargetAndLeaveTheIndicators) {
  SQLSMALLINT len16 = -9;
  SQLINTEGER len32 = -9;
  SQLLEN len64 = -9, ind = -9;
  BaseOutString out(buf, (int32_t)4, &len32, &ind);
  out.length16 = &len16;
  out.length64 = &len64;
  memset(buf, 0xFF, sizeof buf);
  // Unlike setValue, this fills all three length targets and leaves the indicator alone. Four
  // bytes of room hold ABC and the one-byte terminator.
  out.setValueHuge("ABCDEF", 6, 1, 1);
  EXPECT_EQ(len16, 6);
  EXPECT_EQ(len32, 6);
  EXPECT_EQ(len64, 6);
  EXPECT_EQ(ind, -9);
  EXPECT_EQ(std::string((char *)buf, 5), std::string("ABC\0\xFF", 5));
  EXPECT_EQ(truncations(), 1);
  // No room beyond the terminator, or a negative length: nothing copied.
  for (int32_t bl : {1, -3}) {
    memset(buf, 0xFF, sizeof buf);
    BaseOutString small(buf, bl, &len32, nullptr);
    small.setValueHuge("ABCDEF", 6, 1, 1);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(len32, 6);
  }
  // The list is not cleared in this test: one warning from the first value plus one from each of
  // the two small buffers.
  EXPECT_EQ(truncations(), 3);
}

TEST_F(OutStringTest, SetNullWritesNullDataAndZeroesTheStart) {
  SQLINTEGER len32 = 0;
  SQLLEN ind = 0;
  memset(buf, 0xFF, sizeof buf);
  BaseOutString out(buf, (int32_t)sizeof buf, &len32, &ind);
  EXPECT_EQ(out.setNull(3), 0);
  EXPECT_EQ(len32, SQL_NULL_DATA);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  EXPECT_EQ(std::string((char *)buf, 4), std::string("\0\0\0\xFF", 4));
  // The zeroing stays inside a small buffer.
  memset(buf, 0xFF, sizeof buf);
  BaseOutString small(buf, (int32_t)1, &len32, nullptr);
  EXPECT_EQ(small.setNull(3), 0);
  EXPECT_EQ(std::string((char *)buf, 2), std::string("\0\xFF", 2));
  // Indicator equal to the length pointer: -1 there.
  SQLLEN both = 0;
  BaseOutString shared(nullptr, (int32_t)0, nullptr, nullptr);
  shared.length64 = &both;
  EXPECT_EQ(shared.setNull(1), 0);
  EXPECT_EQ(both, SQL_NULL_DATA);
  // No length target: error 33 (22002).
  BaseOutString none(buf, (int32_t)sizeof buf, nullptr, &ind);
  // An indicator alone is not enough for NULL; without a length target the call returns 1.
  EXPECT_EQ(none.setNull(1), 1);
  ASSERT_GE(list.count, 1u);
  char state[6];
  ((BaseError *)list.getLastError())->getSqlState(state);
  EXPECT_STREQ(state, "22002");
}

TEST_F(OutStringTest, BumpMovesRowWiseAndColumnWise) {
  char area[400];
  SQLINTEGER lens[10];
  SQLLEN lens64[10], ind = 0;
  SQLSMALLINT len16 = 0;
  BaseOutString out(area, (int32_t)20, lens, &ind);
  out.length64 = lens64;
  out.length16 = &len16;
  // A first argument of 0 means column-wise binding, where each pointer moves by its own element
  // size: 3 * 20 = 60 for the buffer, 3 * 4 = 12 and 3 * 8 = 24 for the lengths. Otherwise the
  // argument is the row size, and the buffer and both lengths move alike, 2 * 32 = 64. length16
  // and indicator stay put in the column-wise step.
  out.bumpUp(0, 3);
  EXPECT_EQ(out.buffer, area + 60);
  EXPECT_EQ((char *)out.length32, (char *)lens + 12);
  EXPECT_EQ((char *)out.length64, (char *)lens64 + 24);
  EXPECT_EQ(out.length16, &len16);
  EXPECT_EQ(out.indicator, &ind);
  out.bumpBack(0, 3);
  out.bumpUp(32, 2);
  EXPECT_EQ(out.buffer, area + 64);
  EXPECT_EQ((char *)out.length32, (char *)lens + 64);
  EXPECT_EQ((char *)out.length64, (char *)lens64 + 64);
  out.bumpBack(32, 2);
  EXPECT_EQ(out.buffer, area);
  EXPECT_EQ(out.length32, lens);
  // Null pointers stay null.
  BaseOutString empty(nullptr, (int32_t)20, nullptr, nullptr);
  empty.bumpUp(0, 5);
  EXPECT_EQ(empty.buffer, nullptr);
  EXPECT_EQ(empty.length32, nullptr);
}

TEST_F(OutStringTest, ReturnLengthReadsTheFirstTargetPresent) {
  SQLSMALLINT l16[3] = {1, 2, 3};
  SQLINTEGER l32[3] = {10, 20, 30};
  SQLLEN l64[3] = {100, 200, 0x100000005};
  BaseOutString out(nullptr, (int16_t)0, l16);
  // The argument is the element index; the targets are tried in the order length16, length32,
  // length64.
  EXPECT_EQ(out.getOdbcReturnLen(1), 2);
  out.length16 = nullptr;
  out.length32 = l32;
  EXPECT_EQ(out.getOdbcReturnLen(2), 30);
  out.length32 = nullptr;
  out.length64 = l64;
  // The result has 32 bits: 0x100000005 comes back as its low half, 5.
  EXPECT_EQ(out.getOdbcReturnLen(2), 5);
  out.length64 = nullptr;
  EXPECT_EQ(out.getOdbcReturnLen(0), -1);
}

TEST_F(OutStringTest, InStringBorrowsAndFreesOnlyItsOwnCopy) {
  char text[] = "abcdef";
  {
    BaseInString nts(text, SQL_NTS);
    EXPECT_EQ(nts.length, 6u);
    EXPECT_EQ(nts.data, text);
    BaseInString part(text, 3, voCPUTF8);
    EXPECT_EQ(part.length, 3u);
    EXPECT_EQ(part.cpType, voCPUTF8);
    BaseInString null(nullptr, 25);
    EXPECT_EQ(null.length, 0u);
    // Re-initialised from the same bytes, the copy is the string's own.
    BaseInString copy(text, 3);
    // copy first borrows text. Initialising it from its own data gives it a separate block, which
    // its destructor frees; part and nts own nothing.
    ASSERT_EQ(copy.initialize(copy.data, copy.length), 0);
    EXPECT_NE(copy.data, text);
    // setStrValue takes the bytes and the input's width.
    SQLSMALLINT len = 0;
    BaseOutString out(buf, (int16_t)sizeof buf, &len);
    out.setStrValue(&part);
    EXPECT_EQ(len, 3);
    EXPECT_STREQ((char *)buf, "abc");
  }
  EXPECT_STREQ(text, "abcdef");  // the caller's text is untouched (and not freed)
}

}  // namespace
