#include "foundation/translit.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace {

class TranslitTest : public tarnw_test::StackTest {
 protected:
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    if (h != nullptr) h->Free(h, s);
    tarnw_test::StackTest::TearDown();
  }
  int32_t count() {
    int32_t n = -1;
    ERRLIB_ErrorStack_GetNumberofErrors(s, &n);
    return n;
  }
  TransliterationHandle *icu(const char *local, const char *remote) {
    TranslitCodePages names{local, remote};
    return AllocTransliterationHandleIcu(&names, s);
  }
  static TransliterationInfo info(TransliterationHandle *t) {
    TransliterationInfo i{-1, -1, -1, -1};
    t->GetInfo(t, &i);
    return i;
  }
  static std::string l2r(TransliterationHandle *t, const std::string &in, int32_t cap = 256) {
    char out[512];
    int32_t n = t->DoL2R(t, in.data(), (int32_t)in.size(), out, cap, nullptr);
    return std::string(out, (size_t)(n < cap ? n : cap));
  }
  static std::string r2l(TransliterationHandle *t, const std::string &in, int32_t cap = 256) {
    char out[512];
    int32_t n = t->DoR2L(t, in.data(), (int32_t)in.size(), out, cap, nullptr);
    return std::string(out, (size_t)(n < cap ? n : cap));
  }
  TransliterationHandle *h = nullptr;
};

bool operator==(const TransliterationInfo &a, const TransliterationInfo &b) {
  return a.localMin == b.localMin && a.localMax == b.localMax && a.remoteMin == b.remoteMin &&
         a.remoteMax == b.remoteMax;
}

TEST_F(TranslitTest, PassThroughCopiesTheSmallerLength) {
  h = AllocTransliterationHandlePassthrough(nullptr, s);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->one, 1);
  EXPECT_TRUE(info(h) == (TransliterationInfo{1, 1, 1, 1}));
  char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(h->DoL2R(h, "abcdef", 6, out, 3, nullptr), 3);
  EXPECT_EQ(std::string(out, 5), "abcxx");  // no terminator
  EXPECT_EQ(h->DoR2L(h, "ab", 2, out, -1, nullptr), 2);

  const char *src = "0123456789";
  const char *sp = src;
  char *tp = out;
  EXPECT_EQ(h->ChunkL2R(h, &sp, src + 10, &tp, out + 4, nullptr), 1);
  EXPECT_EQ(sp - src, 4);
  EXPECT_EQ(tp - out, 4);
  tp = out;
  EXPECT_EQ(h->ChunkL2R(h, &sp, src + 10, &tp, out + 8, nullptr), 0);
  EXPECT_EQ(sp - src, 10);
  EXPECT_EQ(std::string(out, 6), "456789");
  EXPECT_EQ(h->FlushL2R(h, &tp, out + 8, nullptr), 0);
  h->ResetR2L(h);
}

TEST_F(TranslitTest, EqualNamesGiveACopyHandle) {
  h = icu("UTF-8", "UTF-8");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(info(h) == (TransliterationInfo{1, 3, 1, 3}));
  EXPECT_EQ(h->GetMaxBytesPerCharRemote(h), 3);
  EXPECT_EQ(l2r(h, "h\xC3\xA9llo", 3), "h\xC3\xA9");  // bytes, not characters
  h->Free(h, s);

  // Letter case counts: two converters, here an ICU pair.
  h = icu("utf-8", "UTF-8");
  ASSERT_NE(h, nullptr);
  char out[4];
  EXPECT_EQ(h->DoL2R(h, "abcdefghij", 10, out, 3, nullptr), 10);
  EXPECT_EQ(count(), 0);
}

TEST_F(TranslitTest, SingleByteCodePagesGiveATableHandle) {
  h = icu("windows-1252", "ISO-8859-1");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(info(h) == (TransliterationInfo{1, 1, 1, 1}));
  // The euro sign has no Latin-1 form: the other side's "?".
  EXPECT_EQ(l2r(h, "a\x80?\xE9"), "a??\xE9");
  EXPECT_EQ(r2l(h, "\xE9\x80"), "\xE9?");  // Latin-1 0x80 is a C1 control, absent in 1252
  char out[2];
  EXPECT_EQ(h->DoL2R(h, "abcdef", 6, out, 2, nullptr), 2);  // table kind: min of both
  h->Free(h, s);

  // EBCDIC against Latin-1: the substitute is each side's own "?".
  h = icu("ISO-8859-1", "IBM037");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(l2r(h, "A?a"), "\xC1\x6F\x81");
  EXPECT_EQ(r2l(h, "\xC1\x6F"), "A?");
  h->Free(h, s);

  // A numeric name ICU does not know is retried as "Cp" + name.
  h = icu("1252", "ISO-8859-1");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(l2r(h, "\x80"), "?");
  EXPECT_EQ(count(), 0);
}

TEST_F(TranslitTest, OpenRetriesOnlyNumericNames) {
  UErrorCode st = U_ZERO_ERROR;
  UConverter *c = ICU_Open("1252", &st);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(U_FAILURE(st));
  ucnv_close(c);
  for (const char *bad : {"0", "abc", "99999"}) {
    EXPECT_EQ(ICU_Open(bad, &st), nullptr) << bad;
    EXPECT_TRUE(U_FAILURE(st));
  }
  EXPECT_EQ(icu("UTF-8", "no-such-codepage"), nullptr);
  EXPECT_EQ(icu("no-such-codepage", "UTF-8"), nullptr);
  EXPECT_EQ(count(), 0);  // the caller reports it
}

TEST_F(TranslitTest, TableFileHalvesAreExact) {
  unsigned char tables[512];
  for (int i = 0; i < 256; i++) {
    tables[i] = (unsigned char)(255 - i);
    tables[256 + i] = (unsigned char)(i ^ 0x55);
  }
  TranslitTables pair{tables, tables + 256};
  h = AllocTransliterationHandleXlat(&pair, s);
  ASSERT_NE(h, nullptr);
  memset(tables, 0, sizeof tables);  // the handle keeps its own copies
  std::string all;
  for (int i = 0; i < 256; i++) all.push_back((char)i);
  std::string a = l2r(h, all), b = r2l(h, all);
  ASSERT_EQ(a.size(), 256u);
  ASSERT_EQ(b.size(), 256u);
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ((unsigned char)a[i], 255 - i);
    EXPECT_EQ((unsigned char)b[i], i ^ 0x55);
  }
  // Piecewise mapping through the same tables.
  const char *sp = all.data();
  char out[16];
  char *tp = out;
  EXPECT_EQ(h->ChunkR2L(h, &sp, all.data() + 256, &tp, out + 16, nullptr), 1);
  EXPECT_EQ((unsigned char)out[15], 15 ^ 0x55);

  TranslitTables half{pair.l2r, nullptr};
  EXPECT_EQ(AllocTransliterationHandleXlat(&half, s), nullptr);
}

TEST_F(TranslitTest, IcuWholeTextReportsTheFullLength) {
  h = icu("UTF-8", "ISO-8859-1");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(info(h) == (TransliterationInfo{1, 3, 1, 1}));
  char out[12];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(h->DoL2R(h, "abcdefghij", 10, out, 3, nullptr), 10);
  EXPECT_EQ(std::string(out, 4), "abcx");
  memset(out, 'x', sizeof out);
  EXPECT_EQ(h->DoL2R(h, "h\xC3\xA9!", 4, out, 12, nullptr), 3);
  EXPECT_EQ(std::string(out, 4), std::string("h\xE9!\0", 4));  // NUL when room remains
  EXPECT_EQ(h->DoR2L(h, "\xE9", 1, out, -1, nullptr), 2);
  EXPECT_EQ(std::string(out, 2), "\xC3\xA9");

  // A text longer than the pivot grows it.
  std::string big(1000, 'q');
  big += "\xC3\xA9";
  char wide[1100];
  EXPECT_EQ(h->DoL2R(h, big.data(), (int32_t)big.size(), wide, sizeof wide, nullptr), 1001);
  EXPECT_EQ((unsigned char)wide[1000], 0xE9);

  // The pivot cannot grow: nothing is converted and the handle keeps working.
  MMFLAT_Test_FailNext(1, 0);
  std::string huge(5000, 'z');
  EXPECT_EQ(h->DoL2R(h, huge.data(), (int32_t)huge.size(), wide, sizeof wide, nullptr), 0);
  EXPECT_EQ(h->DoL2R(h, "ok", 2, out, 12, nullptr), 2);
}

TEST_F(TranslitTest, JapaneseVariantsSubstituteUnits) {
  TranslitCodePages names{"MS932", "EUC-JP"};
  h = AllocTransliterationHandleIcuExtended(&names, 0, 0, s);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(l2r(h, "\x81\x60"), "\xA1\xC1");  // U+FF5E as is
  h->Free(h, s);

  h = AllocTransliterationHandleIcuExtended(&names, 1, 2, s);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(l2r(h, "\x81\x60"), "\xF4\xFE");  // U+FF5E became U+301C
  h->Free(h, s);

  // Lists apply in their own direction only, first matching pair wins.
  static const uint16_t swapAB[2][2] = {{0x0041, 0x0042}, {0x0041, 0x0043}};
  const FixupList list{2, swapAB};
  TranslitIcuRequest req{"UTF-8", "ISO-8859-1", nullptr, &list};
  h = AllocTransliterationHandleIcuInternal(&req, s);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(r2l(h, "AxA"), "BxB");
  EXPECT_EQ(l2r(h, "AxA"), "AxA");
  h->Free(h, s);

  // Two single-byte pages with variant codes still give an ICU pair.
  TranslitCodePages latin{"ISO-8859-1", "windows-1252"};
  h = AllocTransliterationHandleIcuExtended(&latin, 2, 1, s);
  ASSERT_NE(h, nullptr);
  char out[2];
  EXPECT_EQ(h->DoL2R(h, "abcdef", 6, out, 2, nullptr), 6);
}

TEST_F(TranslitTest, CopyFixupIsOneSelfContainedBlock) {
  FixupList *c = CopyFixup(&eucJP_MS932_Fixup, s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->count, 7);
  EXPECT_EQ((const void *)c->pairs, (const void *)(c + 1));
  EXPECT_EQ(c->pairs[6][0], 0x2014);
  EXPECT_EQ(c->pairs[6][1], 0x2015);
  MMFLAT_Free(c, MM_AT(s));
  EXPECT_EQ(MS932_eucJP_Fixup.count, 4);
  EXPECT_EQ(MS932_eucJP_Fixup.pairs[0][0], 0x2225);
  EXPECT_EQ(CopyFixup(nullptr, s), nullptr);
}

TEST_F(TranslitTest, IcuPiecewiseMatchesWholeConversion) {
  h = icu("ISO-8859-1", "UTF-8");
  ASSERT_NE(h, nullptr);
  // 3000 Latin-1 bytes, every third one accented: more than the ring holds.
  std::string src;
  for (int i = 0; i < 3000; i++) src.push_back(i % 3 == 0 ? '\xE9' : (char)('a' + i % 26));
  std::string whole(8000, '\0');
  int32_t n = h->DoL2R(h, src.data(), (int32_t)src.size(), &whole[0], 8000, nullptr);
  whole.resize((size_t)n);

  std::string got;
  const char *sp = src.data();
  const char *se = src.data() + src.size();
  bool sawWaiting = false;
  for (int guard = 0; guard < 10000 && sp < se; guard++) {
    char win[7];
    char *tp = win;
    int32_t rc = h->ChunkL2R(h, &sp, se, &tp, win + sizeof win, nullptr);
    if (rc == 1) sawWaiting = true;
    if (tp < win + sizeof win) {
      EXPECT_EQ(rc, 0);
    }
    got.append(win, (size_t)(tp - win));
  }
  ASSERT_EQ(sp, se);
  for (int guard = 0; guard < 10000; guard++) {
    char win[5];
    char *tp = win;
    int32_t rc = h->FlushL2R(h, &tp, win + sizeof win, nullptr);
    got.append(win, (size_t)(tp - win));
    if (rc == 0) break;
  }
  EXPECT_TRUE(sawWaiting);
  EXPECT_EQ(got, whole);

  // A flush with a full target and nothing waiting gives 0.
  char none[1];
  char *tp = none + 1;
  EXPECT_EQ(h->FlushL2R(h, &tp, none + 1, nullptr), 0);

  // Reset empties the ring: waiting output is dropped.
  sp = src.data();
  char win[4];
  tp = win;
  EXPECT_EQ(h->ChunkL2R(h, &sp, se, &tp, win + 4, nullptr), 1);
  h->ResetL2R(h);
  tp = win;
  EXPECT_EQ(h->FlushL2R(h, &tp, win + 4, nullptr), 0);
  EXPECT_EQ(tp, win);
  h->ResetR2L(h);  // no ring in that direction: nothing happens
}

// A character whose encoding did not fit is half in the caller's window and
// half in the converter: a flush into a full window says it is waiting, the
// next flush delivers it.
TEST_F(TranslitTest, IcuFlushIntoAFullWindowTellsWhatWaits) {
  h = icu("ISO-8859-1", "UTF-8");
  ASSERT_NE(h, nullptr);
  const char src[] = "\xE9";
  const char *sp = src;
  char out[2] = {};
  char *tp = out;
  EXPECT_EQ(h->ChunkL2R(h, &sp, src + 1, &tp, out + 1, nullptr), 1);
  EXPECT_EQ(sp, src + 1);
  EXPECT_EQ(tp, out + 1);
  EXPECT_EQ(h->FlushL2R(h, &tp, out + 1, nullptr), 1);
  EXPECT_EQ(h->FlushL2R(h, &tp, out + 2, nullptr), 0);
  EXPECT_EQ(std::string(out, 2), "\xC3\xA9");
}

TEST_F(TranslitTest, IcuPiecewiseKeepsSplitCharacters) {
  h = icu("UTF-8", "UTF-16BE");
  ASSERT_NE(h, nullptr);
  // Source windows of one byte split every multi-byte character.
  const std::string src = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  std::string got;
  char out[64];
  for (size_t i = 0; i < src.size(); i++) {
    const char *sp = src.data() + i;
    char *tp = out;
    EXPECT_EQ(h->ChunkL2R(h, &sp, src.data() + i + 1, &tp, out + sizeof out, nullptr), 0);
    EXPECT_EQ(sp, src.data() + i + 1);
    got.append(out, (size_t)(tp - out));
  }
  EXPECT_EQ(got, std::string("\x00\x61\x00\xE9\x20\xAC\xD8\x3D\xDE\x00\x00\x7A", 12));
}

// A character whose two UTF-16 units straddle the end of the ring leaves its
// second unit in the decoder; the flush still delivers the whole character.
TEST_F(TranslitTest, IcuFlushDeliversACharacterSplitAtTheRingEnd) {
  h = icu("UTF-8", "UTF-16LE");
  ASSERT_NE(h, nullptr);
  for (int before : {TRANSLIT_RING_UNITS - 1, 2 * TRANSLIT_RING_UNITS - 1}) {
    h->ResetL2R(h);
    const std::string src = std::string((size_t)before, 'a') + "\xF0\x9F\x98\x80";
    std::string expected;
    for (int i = 0; i < before; i++) expected.append("a\0", 2);
    expected.append("\x3D\xD8\x00\xDE", 4);

    std::string got(expected.size() + 16, '\0');
    const char *sp = src.data();
    char *tp = &got[0];
    char *te = &got[0] + got.size();
    while (sp < src.data() + src.size() && tp < te)
      h->ChunkL2R(h, &sp, src.data() + src.size(), &tp, te, nullptr);
    ASSERT_EQ(sp, src.data() + src.size());
    for (int guard = 0; guard < 10 && tp < te; guard++)
      if (h->FlushL2R(h, &tp, te, nullptr) == 0) break;
    got.resize((size_t)(tp - &got[0]));
    ASSERT_EQ(got.size(), expected.size()) << before;
    EXPECT_TRUE(got == expected) << before;
  }
}

TEST_F(TranslitTest, AllocationFailuresFreeWhatWasMade) {
  TranslitCodePages names{"MS932", "EUC-JP"};
  // Record, pivot, first list, second list.
  for (int pass = 0; pass < 4; pass++) {
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(AllocTransliterationHandleIcuExtended(&names, 1, 2, s), nullptr) << pass;
    MMFLAT_Test_FailNext(0, 0);
    ERRLIB_Error *e = nullptr;
    ASSERT_EQ(ERRLIB_ErrorStack_PeekLastError(s, &e), 0);
    EXPECT_EQ(e->origin, 2);
    ERRLIB_ErrorStack_Clear(s);
  }
  // Table handle: temporary tables, record, two tables.
  for (int pass = 0; pass < 4; pass++) {
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(icu("ISO-8859-1", "IBM037"), nullptr) << pass;
    MMFLAT_Test_FailNext(0, 0);
    ERRLIB_ErrorStack_Clear(s);
  }
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(AllocTransliterationHandlePassthrough(nullptr, s), nullptr);
}

}  // namespace
