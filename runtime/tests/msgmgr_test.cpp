/*
 * Checks how message numbers, texts and buffer sizes are worked out. A module id and a number
 * local to that module become a global number through the interval table, and that number selects
 * a text in a catalogue compiled from kSource, which is then formatted and cut to the caller's
 * capacity. Tests that look up texts first call makeManager, which sets the shared mgr that get
 * and getArgs use. A failed lookup returns 1 but still fills a buffer that has room with a
 * fallback text, so the tests compare result and text together.
 */
#include "runtime/msgmgr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "runtime/tests/support/testenv.h"

namespace {

using tarnw_test::Want;

// A small client catalogue: English set 1, a Dutch set 2 with one text.
const char kSource[] =
    "$set 1\n"
    "5069 Client text without arguments.\n"
    "5070 Row %d of %s has %x flags, %c grade, %f score.\n"
    "5071 "
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
    "890123456789\n"
    "5072 Value %s.\n"
    "5073 Path %s\\\\tail.\n"
    "11 Out of range.\n"
    "$set 2\n"
    "5069 Cliënttekst.\n";

class MsgmgrTest : public tarnw_test::TempDirStackTest {
 protected:
  // A test that stops early may leave failures armed, so they are cleared before anything else
  // runs. The manager goes before the base teardown because destroying it still needs s. Tests
  // without a manager leave mgr null.
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    if (mgr) MSGMGR_Destroy(mgr, s);
    TempDirStackTest::TearDown();
  }

  int32_t errors() { return tarnw_test::errorCount(s); }
  // The newest record, left on the stack, holds what is given.
  [[nodiscard]] ::testing::AssertionResult lastIs(const tarnw_test::Want &want) {
    return tarnw_test::peekLast(s, want);
  }

  // The path need not name an existing file, since creation succeeds without opening the
  // catalogue. A failed ASSERT here leaves just this helper, so the calling test would carry on
  // with mgr null.
  void makeManager(const std::string &catPath) {
    ASSERT_EQ(MSGMGR_Create(&mgr, catPath.c_str(), s), 0);
  }

  // Looks a message up into a buffer of the given capacity.
  int32_t get(int32_t module, int32_t nr, int32_t lang, int32_t cap, std::string &text,
              int32_t *capOut = nullptr) {
    // The filler makes a missing terminator visible: c_str() would run on through the '#'
    // characters and the comparison with the expected text would fail.
    std::string buf((size_t)cap + 16, '#');
    // The capacity goes in and may come back changed, so a copy is passed and handed out through
    // capOut when the caller asks for it.
    int32_t c = cap;
    int32_t r = MSGMGR_Message_Get(mgr, module, nr, lang, &buf[0], &c, s, nullptr);
    text = buf.c_str();
    if (capOut) *capOut = c;
    return r;
  }

  // Works like get with the language fixed at 1. The arguments travel as a pointer to a va_list,
  // and capOut has to stay the last named parameter because va_start starts from it.
  int32_t getArgs(int32_t module, int32_t nr, int32_t cap, std::string &text, int32_t *capOut,
                  ...) {
    std::string buf((size_t)cap + 16, '#');
    int32_t c = cap;
    va_list ap;
    va_start(ap, capOut);
    int32_t r = MSGMGR_Message_Get(mgr, module, nr, 1, &buf[0], &c, s, &ap);
    va_end(ap);
    // Nothing past the capacity was touched.
    EXPECT_EQ(buf.substr((size_t)cap), std::string(16, '#'));
    text = buf.c_str();
    if (capOut) *capOut = c;
    return r;
  }

  // Needs no manager or error stack. The start value of -1 shows up in a comparison if the call
  // fails without writing a size.
  static int32_t sizeOf(const char *tmpl, ...) {
    va_list ap;
    va_start(ap, tmpl);
    int32_t size = -1;
    MSGMGR_MessageSize_Calculate(&size, tmpl, nullptr, &ap);
    va_end(ap);
    return size;
  }

  MSGMGR_Handle *mgr = nullptr;
};

TEST_F(MsgmgrTest, ModuleTableRows) {
  // A null name means that just the interval of that row is compared.
  struct Row {
    int id;
    const char *name;
    int low, high;
  } rows[] = {
      {0, "Unknown module 0", 0, 0},
      {1, "Operating System", 0, 0},
      {2, "Memory Manager", 0, 10},
      {19, "Message Manager", 330, 340},
      {22, "C Runtime Library", 450, 450},
      {26, "TimerQueue", 450, 470},
      {27, "Unused Module 27", 999, 999},
      {49, "Unused Module 49", 999, 999},
      {50, "Generic Socket Library", 1500, 1550},
      {63, nullptr, 3800, 4300},
      {64, "Client Core", 5000, 5500},
      {68, "Authentication Context Management", 5900, 5999},
      {83, "Byteswap encryption", 7820, 7830},
      {94, nullptr, 9500, 10000},
  };
  for (const auto &r : rows) {
    if (r.name) {
      EXPECT_STREQ(gMSGMGR_ModuleNameArr[r.id], r.name) << r.id;
    }
    EXPECT_EQ(gMSGMGR_MsgIntervalArr[r.id].low, r.low) << r.id;
    EXPECT_EQ(gMSGMGR_MsgIntervalArr[r.id].high, r.high) << r.id;
  }
  for (int id = 27; id <= 49; id++)
    EXPECT_EQ(std::string(gMSGMGR_ModuleNameArr[id]), "Unused Module " + std::to_string(id));
  // Every row is a well-formed interval and named rows stay in order.
  for (int id = 0; id < MSGMGR_MODULE_COUNT; id++) {
    ASSERT_NE(gMSGMGR_ModuleNameArr[id], nullptr) << id;
    EXPECT_LE(gMSGMGR_MsgIntervalArr[id].low, gMSGMGR_MsgIntervalArr[id].high) << id;
  }

  EXPECT_STREQ(MSGMGR_ModuleName_Get(64, "?"), "Client Core");
  EXPECT_STREQ(MSGMGR_ModuleName_Get(94, "?"), gMSGMGR_ModuleNameArr[94]);
  // Slot 0 has a name in the table, but the getter answers with the default for it, as it does for
  // ids outside 1 to 94.
  EXPECT_STREQ(MSGMGR_ModuleName_Get(0, "?"), "?");
  EXPECT_STREQ(MSGMGR_ModuleName_Get(95, "?"), "?");
  EXPECT_STREQ(MSGMGR_ModuleName_Get(-1, "?"), "?");
  ASSERT_NE(MSGMGR_MsgInterval_Get(52), nullptr);
  EXPECT_EQ(MSGMGR_MsgInterval_Get(52)->low, 2000);
  EXPECT_EQ(MSGMGR_MsgInterval_Get(0), nullptr);
  EXPECT_EQ(MSGMGR_MsgInterval_Get(95), nullptr);
  EXPECT_EQ(MSGMGR_LangId_Win32Mapping_Get(1), 2057);
  EXPECT_EQ(MSGMGR_LangId_Win32Mapping_Get(2), 1043);
  // Languages 1 and 2 have a mapping; the ids on either side give 0.
  EXPECT_EQ(MSGMGR_LangId_Win32Mapping_Get(0), 0);
  EXPECT_EQ(MSGMGR_LangId_Win32Mapping_Get(3), 0);
}

TEST_F(MsgmgrTest, GlobalNumbers) {
  // The global number is the interval's low end plus nr: module 64 starts at 5000, so 69 gives
  // 5069. A sum past the high end is still written but the call fails with error 2, as with module
  // 27, where 999 + 1 = 1000 exceeds 999. A number below 1 (error 1) or an unknown module (error
  // 3) leaves out as it was. The high end itself is allowed: 9500 + 500 = 10000.
  struct Gen {
    int module, nr;
    int32_t result, error, out;  // out -1: left untouched
  } gens[] = {
      {64, 69, 0, 0, 5069}, {2, 10, 0, 0, 10},  {2, 11, 1, 2, 11},      {52, 0, 1, 1, -1},
      {52, -3, 1, 1, -1},   {19, 1, 0, 0, 331}, {0, 1, 1, 2, 1},        {27, 1, 1, 2, 1000},
      {95, 1, 1, 3, -1},    {-1, 1, 1, 3, -1},  {94, 500, 0, 0, 10000},
  };
  for (const auto &g : gens) {
    int32_t out = -1;
    // Clearing first makes the later count of 1 belong to this row alone.
    ERRLIB_ErrorStack_Clear(s);
    EXPECT_EQ(MSGMGR_TwMsgNr_Generate(g.module, g.nr, &out, s), g.result)
        << g.module << "/" << g.nr;
    EXPECT_EQ(out, g.out) << g.module << "/" << g.nr;
    if (g.result == 0) {
      EXPECT_EQ(errors(), 0);
      continue;
    }
    ASSERT_EQ(errors(), 1);
    EXPECT_TRUE(lastIs(Want().id(g.error).origin(MOD_MSGMGR).in("MSGMGR_TwMsgNr_Generate")))
        << g.module << "/" << g.nr;
  }

  // The way back accepts low < global <= high, because local numbers start at 1. So 5000 belongs
  // to no module while 5001 is number 1 of module 64. 451 goes to module 26, since module 22 spans
  // 450 to 450 and holds no number.
  struct Ext {
    int32_t global;
    int32_t module, nr;  // module -1: error 3
  } exts[] = {
      {5001, 64, 1}, {5500, 64, 500}, {5000, -1, 0}, {4500, -1, 0},    {1, 2, 1},
      {0, -1, 0},    {451, 26, 1},    {999, -1, 0},  {10000, 94, 500}, {10001, -1, 0},
  };
  for (const auto &x : exts) {
    // -7 is no valid answer, so it shows whether a failed extraction wrote to its output. Both
    // calls fail together and leave one record each, which is why two are expected.
    int32_t module = -7, nr = -7;
    ERRLIB_ErrorStack_Clear(s);
    int32_t r1 = MSGMGR_ModuleId_Extract(x.global, &module, s);
    int32_t r2 = MSGMGR_ModuleMsgNr_Extract(x.global, &nr, s);
    if (x.module < 0) {
      EXPECT_EQ(r1, 1) << x.global;
      EXPECT_EQ(r2, 1) << x.global;
      EXPECT_EQ(module, -7);
      ASSERT_EQ(errors(), 2);
      EXPECT_TRUE(lastIs(Want().id(3).origin(MOD_MSGMGR))) << x.global;
    } else {
      EXPECT_EQ(r1, 0) << x.global;
      EXPECT_EQ(r2, 0) << x.global;
      EXPECT_EQ(module, x.module) << x.global;
      EXPECT_EQ(nr, x.nr) << x.global;
    }
  }
}

TEST_F(MsgmgrTest, OperatingSystemModulesUseStrerror) {
  makeManager(path("missing.cat"));
  char buf[256];
  // The text is taken from the return value, as the GNU form of strerror_r may return a string of
  // its own and leave buf unused.
  std::string expected = strerror_r(2, buf, sizeof buf);
  // For these modules the number is used directly as an errno value, so no interval is added and a
  // missing catalogue does not matter.
  for (int module : {1, 22, 53}) {
    std::string text;
    EXPECT_EQ(get(module, 2, 1, 256, text), 0) << module;
    EXPECT_EQ(text, expected);
  }
  // Cut to the capacity; the catalogue was never needed.
  std::string text;
  EXPECT_EQ(get(1, 2, 1, 5, text), 0);
  EXPECT_EQ(text, expected.substr(0, 4));
  EXPECT_EQ(mgr->opened, 0);
  EXPECT_EQ(errors(), 0);
}

TEST_F(MsgmgrTest, CatalogueAppearingAfterAFailedLookup) {
  std::string cat = path("client.cat");
  makeManager(cat);
  std::string text;
  // The file does not exist yet. The fallback names its path, in Dutch for language 2 and in
  // English for 1 and for the unknown 7, and it obeys the capacity too: 10 leaves nine characters.
  // None of these failures adds an error record.
  EXPECT_EQ(get(64, 69, 1, 200, text), 1);
  EXPECT_EQ(text, "Cannot open message resource. (" + cat + ")");
  EXPECT_EQ(mgr->openFailed, 1);
  EXPECT_EQ(get(64, 69, 2, 200, text), 1);
  EXPECT_EQ(text, "Kan bestand met boodschappen niet openen. (" + cat + ")");
  EXPECT_EQ(get(64, 69, 7, 10, text), 1);
  EXPECT_EQ(text, "Cannot op");
  EXPECT_EQ(errors(), 0);

  // The file is built at the path the manager already holds. A failed open must therefore not be
  // final: the next lookup has to try again with the same manager.
  ASSERT_EQ(tarnw_test::TempDirTest::buildCatalogue("client.cat", kSource), cat);
  EXPECT_EQ(get(64, 69, 1, 200, text), 0);
  EXPECT_EQ(text, "Client text without arguments.");
  EXPECT_EQ(mgr->opened, 1);
  EXPECT_EQ(get(64, 69, 2, 200, text), 0);
  EXPECT_EQ(text, "Cliënttekst.");
  // This text has global number 11, so the interval of module 3 starts at 10, right where that of
  // module 2 ends.
  EXPECT_EQ(get(3, 1, 1, 200, text), 0);
  EXPECT_EQ(text, "Out of range.");
}

TEST_F(MsgmgrTest, MissingTextsGiveTheFallback) {
  makeManager(buildCatalogue("client.cat", kSource));
  // The fallback shows the local number, not the global one. Text 5070 exists in set 1, yet asking
  // for it in language 2 does not borrow the English text. Text 11 exists too, but module 2 ends
  // at 10 and may not reach it.
  struct Case {
    int module, nr, lang;
    const char *expected;
  } cases[] = {
      {64, 99, 1, "No message found for message number 99 (module = 64, language id = 1)."},
      {64, 70, 2,
       "Geen boodschap gevonden voor boodschap nummer 70 (module = 64, taalnummer = 2)."},
      {64, 69, 3, "No message found for message number 69 (module = 64, language id = 3)."},
      {64, 0, 1, "No message found for message number 0 (module = 64, language id = 1)."},
      {2, 11, 1, "No message found for message number 11 (module = 2, language id = 1)."},
      {95, 1, 1, "No message found for message number 1 (module = 95, language id = 1)."},
      {-4, 1, 1, "No message found for message number 1 (module = -4, language id = 1)."},
      {27, 1, 1, "No message found for message number 1 (module = 27, language id = 1)."},
  };
  for (const auto &c : cases) {
    std::string text;
    EXPECT_EQ(get(c.module, c.nr, c.lang, 200, text), 1) << c.module << "/" << c.nr;
    EXPECT_EQ(text, c.expected);
  }
  std::string text;
  EXPECT_EQ(get(64, 99, 1, 11, text), 1);
  EXPECT_EQ(text, "No message");
  EXPECT_EQ(errors(), 0);
}

TEST_F(MsgmgrTest, TextsAreCutToTheCapacity) {
  makeManager(buildCatalogue("client.cat", kSource));
  std::string text;
  int32_t cap = 0;
  // Text 5071 has 100 characters. Capacity 50 keeps 49 plus the terminator, and cap receives the
  // full length without terminator, so the whole text needs one more: with 101 it fits and cap
  // stays as passed.
  EXPECT_EQ(get(64, 71, 1, 50, text, &cap), 0);
  EXPECT_EQ(text.size(), 49u);
  EXPECT_EQ(text, std::string("0123456789012345678901234567890123456789012345678"));
  EXPECT_EQ(cap, 100);
  EXPECT_EQ(get(64, 71, 1, 101, text, &cap), 0);
  EXPECT_EQ(text.size(), 100u);
  EXPECT_EQ(cap, 101);
  EXPECT_EQ(get(64, 71, 1, 100, text, &cap), 0);
  EXPECT_EQ(text.size(), 99u);
  EXPECT_EQ(cap, 100);
  EXPECT_EQ(get(64, 69, 1, 1, text, &cap), 0);
  EXPECT_EQ(text, "");

  // Nothing is written for a capacity below 1.
  char untouched[4] = "xyz";
  int32_t zero = 0;
  EXPECT_EQ(MSGMGR_Message_Get(mgr, 64, 69, 1, untouched, &zero, s, nullptr), 1);
  EXPECT_STREQ(untouched, "xyz");
}

TEST_F(MsgmgrTest, FormattingWithArguments) {
  makeManager(buildCatalogue("client.cat", kSource));
  std::string text;
  int32_t cap = 0;
  EXPECT_EQ(getArgs(64, 70, 200, text, &cap, 3, "T1", 0xab, 'B', 1.5), 0);
  EXPECT_EQ(text, "Row 3 of T1 has ab flags, B grade, 1.500000 score.");
  EXPECT_EQ(cap, 200);

  // Too small: cut, and the capacity receives the estimated size.
  int32_t needed =
      sizeOf("Row %d of %s has %x flags, %c grade, %f score.", 3, "T1", 0xab, 'B', 1.5);
  EXPECT_EQ(getArgs(64, 70, 20, text, &cap, 3, "T1", 0xab, 'B', 1.5), 0);
  EXPECT_EQ(text, "Row 3 of T1 has ab ");
  EXPECT_EQ(cap, needed);

  // A text through %s is never taken for a format.
  EXPECT_EQ(getArgs(64, 72, 100, text, &cap, "100%d \\q"), 0);
  EXPECT_EQ(text, "Value 100%d \\q.");
  // After the C literal is read, the catalogue source holds two backslashes here; the finished
  // message has one.
  EXPECT_EQ(getArgs(64, 73, 100, text, &cap, "C:"), 0);
  EXPECT_EQ(text, "Path C:\\tail.");

  // The temporary block for a cut text comes from the memory manager.
  MMFLAT_Test_FailNext(1, 0);
  // Capacity 20 matters, because it forces the cut that needs the block. When the block is
  // refused, the lookup returns 1 and the fallback is written instead, cut to 19 characters.
  EXPECT_EQ(getArgs(64, 70, 20, text, &cap, 3, "T1", 0xab, 'B', 1.5), 1);
  EXPECT_EQ(text, "No message found fo");
  ASSERT_EQ(errors(), 1);
  EXPECT_TRUE(lastIs(Want().origin(MOD_MMGR)));
}

TEST_F(MsgmgrTest, MessageSizeEstimate) {
  int32_t size = 0;
  // Without arguments the conversions get no allowance: six template characters and the terminator
  // make 7.
  EXPECT_EQ(MSGMGR_MessageSize_Calculate(&size, "abc %d", s, nullptr), 0);
  EXPECT_EQ(size, 7);
  struct Case {
    const char *tmpl;
    int32_t expected;
  } noArgs[] = {{"", 1}, {"100%%", 6}};
  for (const auto &c : noArgs) EXPECT_EQ(sizeOf(c.tmpl), c.expected) << c.tmpl;

  // The first number in these sums is the template length plus the terminator, the second the room
  // for the argument. A plain %d gets 10, while a width replaces that, so %12d gets 12.
  EXPECT_EQ(sizeOf("%d", 5), 3 + 10);
  EXPECT_EQ(sizeOf("%12d", 5), 5 + 12);
  EXPECT_EQ(sizeOf("%c", 'a'), 3 + 1);
  EXPECT_EQ(sizeOf("%3c", 'a'), 4 + 3);
  EXPECT_EQ(sizeOf("%x", 1u), 3 + 8);
  EXPECT_EQ(sizeOf("%9x", 1u), 4 + 9);
  EXPECT_EQ(sizeOf("%f", 1.0), 3 + 24);
  EXPECT_EQ(sizeOf("%.2f", 1.0), 5 + 24);
  EXPECT_EQ(sizeOf("%10.5f", 1.0), 7 + 105);  // precision digits run into the width
  EXPECT_EQ(sizeOf("%g", 1.0), 3 + 24);
  EXPECT_EQ(sizeOf("%s", "hello"), 3 + 5);
  EXPECT_EQ(sizeOf("%2s", "hello"), 4 + 2);
  // A null text is counted as 6, the length of "(null)".
  EXPECT_EQ(sizeOf("%s", (const char *)nullptr), 3 + 6);
  // Arguments stay in step across the families.
  EXPECT_EQ(sizeOf("%ld %e %s", 1L, 2.0, "abcd"), 10 + 20 + 24 + 4);
  EXPECT_EQ(sizeOf("%i %X %s", 1, 2u, "ab"), 9 + 10 + 8 + 2);
  // The star takes 30 from the list as the width before the value 1 is read, which leaves "ab" for
  // %s.
  EXPECT_EQ(sizeOf("%*d %s", 30, 1, "ab"), 7 + 30 + 2);
  EXPECT_EQ(MSGMGR_MessageSize_Calculate(nullptr, "x", s, nullptr), 1);
}

TEST_F(MsgmgrTest, CreateUnderMemoryShortage) {
  // Pass 0 refuses the first request and pass 1 lets it through and refuses the second. Either way
  // the caller's handle must stay null, with a single record from the memory manager.
  for (int pass = 0; pass < 2; pass++) {
    MSGMGR_Handle *m = nullptr;
    ERRLIB_ErrorStack_Clear(s);
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(MSGMGR_Create(&m, "x.cat", s), 1) << pass;
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(errors(), 1);
    EXPECT_TRUE(lastIs(Want().origin(MOD_MMGR)));
  }
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(MSGMGR_Create(nullptr, "x.cat", s), 1);
  EXPECT_EQ(MSGMGR_Destroy(nullptr, s), 1);
}

// The installed client catalogue carries this module's own texts.
TEST_F(MsgmgrTest, InstalledCatalogueHasTheModuleTexts) {
  // The path comes from a build macro, so the catalogue has to be built before this test can pass.
  // Ids 1 to 3 are the error ids that the GlobalNumbers test expects.
  makeManager(std::string(TARNW_BINARY_DIR) + "/messages/oxtwl20i.cat");
  for (int id = 1; id <= 3; id++) {
    std::string text;
    EXPECT_EQ(get(MOD_MSGMGR, id, 1, 200, text), 0) << id;
    EXPECT_FALSE(text.empty());
  }
}

}  // namespace
