/*
 * Checks the INI-file backend mostly through the generic RSC_ front-end calls. A test writes text
 * into a temporary directory, binds a handle to that path and opens it, which parses the file into
 * sections; the queries that follow read the parsed state. One handle and one error stack are
 * shared by the fixture's helpers, so a test that loads twice must free the handle in between and
 * clear old records before it checks records by index. The memory tests make chosen allocations
 * fail and then look straight into the backend's state.
 */
#include "runtime/rsciro.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "runtime/tests/support/testenv.h"

namespace {

// Owns h: a test that frees the handle itself must set h to nullptr, or TearDown frees it a second
// time.
class RsciroTest : public tarnw_test::TempDirStackTest {
 protected:
  // The order matters: pending allocation failures are switched off first so that they cannot hit
  // the cleanup, and the handle goes before the base teardown because the free still reports to s.
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    if (h != nullptr) {
      EXPECT_EQ(RSC_Handle_Free(h, s), 0);
    }
    TempDirStackTest::TearDown();
  }
  // Writes the file and opens a handle on it; the open's result.
  int32_t load(const std::string &text, const char *name = "config.ini") {
    // Setup failures give -1, so a test that expects the open to fail with 1 cannot pass because
    // the file was never written.
    if (!writeFile(name, text)) return -1;
    // The old value of h is overwritten without being freed; a second load in one test needs a
    // free first.
    if (RSC_IRO_AllocHandle(&h, path(name).c_str(), s) != 0) return -1;
    return RSC_Handle_Open(h, 1, s);
  }
  // Folds result and value into one string: the value on success, "<1>" when the lookup returned
  // 1. A size above 2048 would overrun buf, since size is passed on unchecked.
  std::string text(const char *section, const char *key, const char *dflt = nullptr,
                   int32_t size = 2048, int32_t *result = nullptr) {
    // The X filling keeps a buffer that was never written from looking like an empty value.
    std::vector<char> buf(2048, 'X');
    int32_t r = RSC_Key_GetValue(h, section, key, 2, buf.data(), size, dflt, s);
    if (result != nullptr) *result = r;
    if (r != 0) return "<" + std::to_string(r) + ">";
    return buf.data();
  }
  int32_t count() { return tarnw_test::errorCount(s); }
  // Index 0 is the oldest record since the stack was last cleared, so a lower layer's record comes
  // before the one its caller adds.
  [[nodiscard]] ::testing::AssertionResult recordIs(int32_t i, int32_t origin, int32_t id,
                                                    const char *in) {
    return tarnw_test::recordAt(s, i, tarnw_test::Want().origin(origin).id(id).in(in));
  }
  int32_t sections() {
    // Starting from -1 tells a count that was never stored from a real count of 0.
    int32_t n = -1, longest = -1;
    EXPECT_EQ(RSC_Handle_GetInfo(h, &n, &longest, s), 0);
    return n;
  }
  RSC_Handle *h = nullptr;
};

TEST_F(RsciroTest, LookupsIgnoreCase) {
  ASSERT_EQ(load("[Logging]\nLogging = 1\n"), 0);
  EXPECT_EQ(text("Logging", "Logging"), "1");
  EXPECT_EQ(text("logging", "LOGGING"), "1");
  EXPECT_EQ(count(), 0);
}

// One file holds the parser's corner cases. A header counts only when '[' is in the first column,
// so "  [Indented]" is skipped as a line without '=', and the lines after it still belong to Main.
// Blanks around key and value are trimmed, but a carriage return stays in the value. The last line
// has no line feed and must still be parsed.
TEST_F(RsciroTest, LineRules) {
  std::string ini =
      "; comment = not a key\n"
      "[Main]\n"
      "key=a=b\n"
      " \t spaced \t =\t value with blanks \t \n"
      "  [Indented]\n"
      "#x=1\n"
      "cr=v\r\n"
      "no equals sign here\n"
      "=empty name\n"
      "empty=\n"
      " ;x=2\n"
      "dup=first\n"
      "DUP=second\n"
      "[ VGSS ]\n"
      "a=1\n"
      "[main]\n"
      "later=1\n"
      "[Tail] trailing text\n"
      "t=9";
  ASSERT_EQ(load(ini), 0);
  struct Case {
    const char *section, *key, *expected;
  } cases[] = {
      {"Main", "key", "a=b"},   {"Main", "spaced", "value with blanks"},
      {"Main", "#x", "1"},      {"Main", "cr", "v\r"},
      {"Main", "", "<1>"},  // an empty key name is refused by the front end
      {"Main", "empty", ""},    {"Main", ";x", "2"},  // ';' is a comment only in the first column
      {"Main", "dup", "first"}, {"Main", "later", "<1>"},  // the second [main] is never reached
      {" VGSS ", "a", "1"},     {"VGSS", "a", "<1>"},
      {"Tail", "t", "9"},
  };
  for (const Case &c : cases) EXPECT_EQ(text(c.section, c.key), c.expected) << c.key;
  int32_t keys = 0, longest = 0;
  // The count covers stored lines, not distinct names: dup and DUP both count although a lookup
  // finds just the first. The longest name is "spaced", 6 characters.
  ASSERT_EQ(RSC_Section_GetInfo(h, "MAIN", &keys, &longest, s), 0);
  EXPECT_EQ(keys, 9);  // key spaced #x cr "" empty ;x dup DUP
  EXPECT_EQ(longest, 6);
  // Main, " VGSS ", main and Tail: the repeated section is stored and counted on its own, even
  // though lookups stop at the first match.
  EXPECT_EQ(sections(), 4);

  // The empty key name is listed in file order with the others.
  char slots[10][8];
  // n carries the number of slots in and the number of names written out.
  int32_t n = 10;
  ASSERT_EQ(RSC_Section_ListKeys(h, "Main", &slots[0][0], &n, 8, s), 0);
  ASSERT_EQ(n, 9);
  const char *expected[] = {"key", "spaced", "#x", "cr", "", "empty", ";x", "dup", "DUP"};
  for (int i = 0; i < 9; i++) EXPECT_STREQ(slots[i], expected[i]);
  n = 2;
  // Too few slots is not an error: the list stops after two names and the call still returns 0.
  // The slots are now 3 bytes apart, so the second name starts at byte 3 of the array, not in
  // slots[1].
  ASSERT_EQ(RSC_Section_ListKeys(h, "Main", &slots[0][0], &n, 3, s), 0);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(&slots[0][0], "ke");  // cut to slot size - 1
}

TEST_F(RsciroTest, SectionLookupFailures) {
  ASSERT_EQ(load("[ VGSS ]\nk=v\n"), 0);
  int32_t keys, longest, type = 0, length = 0;
  // Blanks inside the brackets are part of the name, so "VGSS" does not match "[ VGSS ]".
  EXPECT_EQ(RSC_Section_GetInfo(h, "VGSS", &keys, &longest, s), 1);
  ASSERT_EQ(count(), 1);
  EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 3, "RSC_IRO_Handle_GetSection"));
  ERRLIB_ErrorStack_Clear(s);

  // A missing section leaves two records here, the section lookup's 3 and then the key lookup's 4;
  // a missing key in a section that exists leaves just the 4.
  EXPECT_EQ(RSC_Key_GetInfo(h, "VGSS", "k", &type, &length, s), 1);
  ASSERT_EQ(count(), 2);
  EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 3, "RSC_IRO_Handle_GetSection"));
  EXPECT_TRUE(recordIs(1, MOD_RSCMGR, 4, "RSC_IRO_Handle_GetKey"));
  ERRLIB_ErrorStack_Clear(s);
  EXPECT_EQ(RSC_Key_GetInfo(h, " VGSS ", "other", &type, &length, s), 1);
  ASSERT_EQ(count(), 1);
  EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 4, "RSC_IRO_Handle_GetKey"));
  ERRLIB_ErrorStack_Clear(s);
  EXPECT_EQ(RSC_Key_GetInfo(h, " vgss ", "K", &type, &length, s), 0);
  EXPECT_EQ(type, 2);
  // The length of "v" is 1, so the terminator is not counted and a caller must add it when sizing
  // a buffer.
  EXPECT_EQ(length, 1);

  char slots[8];
  int32_t n = 1;
  EXPECT_EQ(RSC_Section_ListKeys(h, "nope", slots, &n, 8, s), 1);
  EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 3, "RSC_IRO_Handle_GetSection"));
}

TEST_F(RsciroTest, MissingKeyClearsTheCallersStack) {
  ASSERT_EQ(load("[Logging]\nOther=2\n"), 0);
  // An unrelated record is planted to show that a lookup answered from the default also wipes what
  // the caller had on the stack.
  ERRLIB_ErrorStack_AddError(s, 50, 99, MOD_CLIENT, nullptr, nullptr, "earlier", 1, nullptr);
  char buf[21];
  EXPECT_EQ(RSC_Key_GetValue(h, "Logging", "Logging", 2, buf, sizeof buf, "0", s), 0);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(count(), 0);

  ERRLIB_ErrorStack_AddError(s, 50, 99, MOD_CLIENT, nullptr, nullptr, "earlier", 1, nullptr);
  // Without a default a missing section is reported like a missing key: one record with 4 from the
  // front end, and neither the planted record nor a section error 3 remains.
  EXPECT_EQ(RSC_Key_GetValue(h, "Nowhere", "Logging", 2, buf, sizeof buf, nullptr, s), 1);
  ASSERT_EQ(count(), 1);
  EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 4, "RSC_Key_GetValue"));

  int32_t dflt = 42, value = 0;
  EXPECT_EQ(RSC_Key_GetValue(h, "Logging", "missing", 7, &value, 4, &dflt, s), 0);
  EXPECT_EQ(value, 42);
}

TEST_F(RsciroTest, TypedValues) {
  ASSERT_EQ(load("[N]\nsmall=12abc\nbig=300\nneg=-1\nmax=4294967295\nlong="
                 "abcdefghijklmnopqrstuvwxyz1234\n"),
            0);
  int32_t i32 = 0;
  // Conversion takes the leading number and ignores the rest, so "12abc" gives 12.
  EXPECT_EQ(RSC_Key_GetValue(h, "N", "small", 7, &i32, 4, nullptr, s), 0);
  EXPECT_EQ(i32, 12);
  uint8_t u8 = 0;
  EXPECT_EQ(RSC_Key_GetValue(h, "N", "big", 4, &u8, 1, nullptr, s), 1);
  EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 11, "RSC_Util_Str2Value"));
  uint32_t u32 = 0;
  // A minus sign is refused for the unsigned type instead of wrapping -1 to 4294967295, which the
  // next line shows to be a valid value.
  EXPECT_EQ(RSC_Key_GetValue(h, "N", "neg", 8, &u32, 4, nullptr, s), 1);
  EXPECT_EQ(RSC_Key_GetValue(h, "N", "max", 8, &u32, 4, nullptr, s), 0);
  EXPECT_EQ(u32, 4294967295u);
  int32_t r = 0;
  EXPECT_EQ(text("N", "long", nullptr, 21, &r), "<1>");
  char buf[21];
  // The text helper hides the buffer on failure, so the call is repeated directly. The value has
  // 30 characters; 20 of them and the terminator fill the 21 bytes, and the result is still 1.
  EXPECT_EQ(RSC_Key_GetValue(h, "N", "long", 2, buf, sizeof buf, nullptr, s), 1);
  EXPECT_STREQ(buf, "abcdefghijklmnopqrst");
}

TEST_F(RsciroTest, LongLinesAreCut) {
  // A line is cut after 1024 characters and the rest is parsed as a line of its own. "a=" and 1022
  // x make exactly 1024, so the cut falls just before "b=" and the remaining 476 characters form a
  // second key.
  std::string line = "a=" + std::string(1022, 'x') + "b=" + std::string(474, 'y');
  ASSERT_EQ(line.size(), 1500u);
  ASSERT_EQ(load("[S]\n" + line + "\n"), 0);
  EXPECT_EQ(text("S", "a"), std::string(1022, 'x'));
  EXPECT_EQ(text("S", "b"), std::string(474, 'y'));
  // A line of exactly 1024 characters and its line feed is one line.
  ASSERT_EQ(RSC_Handle_Free(h, s), 0);
  h = nullptr;
  ASSERT_EQ(load("[S]\nk=" + std::string(1022, 'z') + "\nnext=1\n"), 0);
  EXPECT_EQ(text("S", "k"), std::string(1022, 'z'));
  EXPECT_EQ(text("S", "next"), "1");
}

TEST_F(RsciroTest, MalformedFilesFailAndKeepNothing) {
  struct Case {
    const char *text;
    const char *line;
  } cases[] = {
      {"[ok]\na=1\n[broken\nb=2\n", "line 3 of "},
      {"a=1\n[S]\n", "line 1 of "},
      {"; only a comment\n\nx=1\n", "line 3 of "},
  };
  for (const Case &c : cases) {
    ERRLIB_ErrorStack_Clear(s);
    EXPECT_EQ(load(c.text), 1) << c.text;
    ASSERT_EQ(count(), 1);
    EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 19, "RSC_IRO_Handle_FileParse"));
    EXPECT_EQ(std::string(s->records[0]->params), c.line + path("config.ini"));
    // The count must also succeed, so after a failed parse the handle still answers queries; after
    // a missing file its open flag stays 0.
    EXPECT_EQ(sections(), 0);  // nothing half-parsed stays
    EXPECT_EQ(readFile("config.ini"), c.text);
    ASSERT_EQ(RSC_Handle_Free(h, s), 0);
    h = nullptr;
  }
  // An empty file and a file of comments open with no sections.
  ERRLIB_ErrorStack_Clear(s);
  EXPECT_EQ(load(""), 0);
  EXPECT_EQ(sections(), 0);
  EXPECT_EQ(RSC_Handle_Free(h, s), 0);
  h = nullptr;
  // Text without '=' is skipped even before the first section; just a real key line there is an
  // error.
  EXPECT_EQ(load(";x\n\nno key line\n"), 0);
  EXPECT_EQ(sections(), 0);
}

TEST_F(RsciroTest, FileErrors) {
  ASSERT_EQ(RSC_IRO_AllocHandle(&h, path("missing.ini").c_str(), s), 0);
  EXPECT_EQ(RSC_Handle_Open(h, 1, s), 1);
  EXPECT_EQ(h->open, 0);
  ASSERT_EQ(count(), 1);
  // For system failures the record's id is the errno value and its origin is MOD_OS.
  EXPECT_TRUE(recordIs(0, MOD_OS, ENOENT, "FMGR_File_Open"));
  ASSERT_EQ(RSC_Handle_Free(h, s), 0);
  h = nullptr;

  // A directory opens but cannot be read.
  ERRLIB_ErrorStack_Clear(s);
  ASSERT_EQ(mkdir(path("dir.ini").c_str(), 0700), 0);
  ASSERT_EQ(RSC_IRO_AllocHandle(&h, path("dir.ini").c_str(), s), 0);
  EXPECT_EQ(RSC_Handle_Open(h, 1, s), 1);
  // The read failure is recorded first and the loader adds its own record on top; a failed open of
  // the file leaves a single record.
  ASSERT_EQ(count(), 2);
  EXPECT_TRUE(recordIs(0, MOD_OS, EISDIR, "FMGR_NonAnsi_ReadText"));
  EXPECT_TRUE(recordIs(1, MOD_RSCMGR, 8, "RSC_IRO_Handle_FileLoad"));
}

TEST_F(RsciroTest, LargeFilesAreReadWhole) {
  for (size_t target : {size_t(8192), size_t(8193), size_t(40000)}) {
    std::string ini = "[Big]\n";
    int i = 0;
    while (ini.size() + 20 < target) ini += "k" + std::to_string(i++) + "=v\n";
    // Pads the file to exactly target bytes: "last=" and the line feed take 6. The loop adds at
    // most 8 bytes a time and stops with 13 to 20 left, so the value has 7 to 14 characters and
    // the subtraction cannot go below zero.
    std::string last = "last=" + std::string(target - ini.size() - 6, 'L') + "\n";
    ini += last;
    ASSERT_EQ(ini.size(), target);
    ASSERT_EQ(load(ini), 0) << target;
    EXPECT_EQ(text("Big", "last"), last.substr(5, last.size() - 6)) << target;
    EXPECT_EQ(text("Big", "k0"), "v");
    int32_t keys = 0, longest = 0;
    ASSERT_EQ(RSC_Section_GetInfo(h, "Big", &keys, &longest, s), 0);
    // The loop wrote i keys, k0 to k(i-1), and "last" is one more.
    EXPECT_EQ(keys, i + 1);
    ASSERT_EQ(RSC_Handle_Free(h, s), 0);
    h = nullptr;
  }
}

TEST_F(RsciroTest, ListSectionsInBucketOrder) {
  const char *names[] = {"Logging", "VGSS", "translit", "Encryption", "Zeta"};
  std::string ini;
  for (const char *n : names) ini += std::string("[") + n + "]\nk=1\n";
  ASSERT_EQ(load(ini), 0);
  std::vector<std::pair<int32_t, int>> order;
  for (int i = 0; i < 5; i++) order.push_back({RSC_IRO_Bucket(names[i]), i});
  // Listing goes by bucket number, and names that share a bucket keep their file order; a plain
  // sort could swap such names and fail the test at random.
  std::stable_sort(order.begin(), order.end(), [](auto &a, auto &b) { return a.first < b.first; });
  char slots[5][16];
  int32_t n = 5;
  ASSERT_EQ(RSC_Handle_ListSections(h, &slots[0][0], &n, 16, s), 0);
  ASSERT_EQ(n, 5);
  for (int i = 0; i < 5; i++) EXPECT_STREQ(slots[i], names[order[i].second]);
  n = 3;
  ASSERT_EQ(RSC_Handle_ListSections(h, &slots[0][0], &n, 16, s), 0);
  EXPECT_EQ(n, 3);
  int32_t total = 0, longest = 0;
  ASSERT_EQ(RSC_Handle_GetInfo(h, &total, &longest, s), 0);
  EXPECT_EQ(total, 5);
  EXPECT_EQ(longest, 10);
  // The bucket is the case-folding hash, low six bits.
  EXPECT_EQ(RSC_IRO_Bucket("LOGGING"), RSC_IRO_Bucket("logging"));
  // The hash of one letter is its own code: 97 % 64 is 33. A second letter multiplies by 33 first:
  // 97 * 33 + 98 is 3299, and 3299 % 64 is 35.
  EXPECT_EQ(RSC_IRO_Bucket("a"), 'a' % 64);
  EXPECT_EQ(RSC_IRO_Bucket("ab"), ('a' * 33 + 'b') % 64);
}

TEST_F(RsciroTest, WritesAreRefused) {
  ASSERT_EQ(load("[S]\nk=1\n"), 0);
  EXPECT_EQ(RSC_Handle_AddSection(h, "T", s), 1);
  EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 12, "RSC_Handle_AddSection"));
  ASSERT_EQ(RSC_Handle_Close(h, s), 0);
  // Mode 2 opens without error and gets past the mode check that gave 12 above; the writes are
  // then refused with 8 instead.
  ASSERT_EQ(RSC_Handle_Open(h, 2, s), 0);
  ERRLIB_ErrorStack_Clear(s);
  EXPECT_EQ(RSC_Key_SetValue(h, "S", "k", 2, "2", s), 1);
  EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 8, "RSC_Key_SetValue"));
  EXPECT_EQ(RSC_Section_DeleteKey(h, "S", "k", s), 1);
  EXPECT_TRUE(recordIs(1, MOD_RSCMGR, 8, "RSC_Section_DeleteKey"));
  // Reopening read the file again without doubling its sections.
  EXPECT_EQ(sections(), 1);
  EXPECT_EQ(text("S", "k"), "1");
}

TEST_F(RsciroTest, BackendChecksItsState) {
  ASSERT_EQ(load("[S]\nk=1\n"), 0);
  // The copy has the same contents at another address, and that alone must get it refused. It
  // shares its pointers with the real state, so it is never freed.
  RSC_IRO_Handle copy = *(RSC_IRO_Handle *)h->data;
  int32_t n = 0, longest = 0, found = 0;
  EXPECT_EQ(RSC_IRO_Handle_GetInfo(&copy, &n, &longest, s), 1);
  EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 1, "RSC_IRO_Handle_GetInfo"));
  char buf[4];
  EXPECT_EQ(RSC_IRO_Key_GetValue(&copy, "S", "k", 2, buf, 4, &found, s), 1);
  EXPECT_TRUE(recordIs(1, MOD_RSCMGR, 1, "RSC_IRO_Key_GetValue"));
  EXPECT_EQ(RSC_IRO_Handle_Free(nullptr, s), 1);
  EXPECT_TRUE(recordIs(2, MOD_RSCMGR, 1, "RSC_IRO_Handle_Free"));
}

TEST_F(RsciroTest, MemoryShortageDuringLoad) {
  std::string ini = "[A]\nk1=v1\nk2=v2\n[B]\nx=y\n";
  ASSERT_TRUE(writeFile("config.ini", ini));
  ASSERT_EQ(RSC_IRO_AllocHandle(&h, path("config.ini").c_str(), s), 0);
  // Every allocation of the load fails in turn; each failure leaves nothing
  // parsed (and nothing leaked); at last the load succeeds.
  bool succeeded = false;
  for (int pass = 0; pass < 60 && !succeeded; pass++) {
    ERRLIB_ErrorStack_Clear(s);
    ASSERT_EQ(RSC_Handle_Close(h, s), 0);
    // Lets pass allocations succeed and fails the one after, so pass 0 hits the first allocation
    // of the load.
    MMFLAT_Test_FailNext(1, pass);
    int32_t r = RSC_Handle_Open(h, 1, s);
    // Must be read before the reset on the next line, which clears the pending failure as well.
    bool triggered = MMFLAT_Test_Pending() == 0;
    MMFLAT_Test_FailNext(0, 0);
    if (r == 0) {
      // Success is accepted only when the failure was never reached; otherwise the load would have
      // swallowed a failed allocation.
      EXPECT_FALSE(triggered) << pass;
      succeeded = true;
    } else {
      EXPECT_TRUE(triggered) << pass;
      const RSC_IRO_Handle *state = (const RSC_IRO_Handle *)h->data;
      EXPECT_EQ(state->sectionCount, 0) << pass;
      for (LIST_Handle *bucket : state->buckets) EXPECT_EQ(bucket, nullptr) << pass;
      EXPECT_EQ(state->text, nullptr);
      EXPECT_EQ(state->file, nullptr);
    }
  }
  ASSERT_TRUE(succeeded);
  EXPECT_EQ(sections(), 2);
  EXPECT_EQ(text("A", "k2"), "v2");
  EXPECT_EQ(text("b", "X"), "y");
}

TEST_F(RsciroTest, AllocHandleUnderMemoryShortage) {
  for (int pass = 0; pass < 3; pass++) {
    // A non-null start value proves that the call stores nullptr on failure instead of leaving the
    // pointer alone.
    RSC_Handle *other = reinterpret_cast<RSC_Handle *>(0x1);
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(RSC_IRO_AllocHandle(&other, "x.ini", s), 1) << pass;
    EXPECT_EQ(other, nullptr);
  }
  MMFLAT_Test_FailNext(0, 0);
}

}  // namespace

namespace {

// Arbitrary file contents either load or fail with error 19, never leaving a
// half-parsed state; whatever loads answers lookups.
TEST_F(RsciroTest, ArbitraryContents) {
  // Mostly characters that matter to the parser, so short random texts often hit headers, keys,
  // comments and line ends.
  const char alphabet[] = "[]=; \t\r\nab";
  // The fixed seed makes each run produce the same 300 texts, so a failure can be repeated.
  uint32_t seed = 4242;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 300; round++) {
    std::string text;
    size_t n = next() % 120;
    for (size_t i = 0; i < n; i++) text += alphabet[next() % (sizeof alphabet - 1)];
    ERRLIB_ErrorStack_Clear(s);
    int32_t r = load(text);
    ASSERT_TRUE(r == 0 || r == 1) << text;
    if (r == 1) {
      ASSERT_EQ(count(), 1) << text;
      EXPECT_TRUE(recordIs(0, MOD_RSCMGR, 19, "RSC_IRO_Handle_FileParse"));
      EXPECT_EQ(sections(), 0);
    } else {
      int32_t total = sections();
      // One slot more than needed: a result equal to total then shows that the listing ended by
      // itself and not because the slots ran out. It also keeps the array non-empty when there are
      // no sections.
      std::vector<char> slots((size_t)(total + 1) * 8);
      int32_t got = total + 1;
      ASSERT_EQ(RSC_Handle_ListSections(h, slots.data(), &got, 8, s), 0);
      EXPECT_EQ(got, total);
      char buf[8];
      // The result is ignored because the random text may or may not hold this key, or hold a
      // value too long for 8 bytes; the call just has to return.
      RSC_Key_GetValue(h, "a", "b", 2, buf, sizeof buf, "", s);
    }
    ASSERT_EQ(RSC_Handle_Free(h, s), 0);
    h = nullptr;
  }
}

}  // namespace
