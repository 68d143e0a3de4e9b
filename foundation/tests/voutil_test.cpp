/*
 * Drives the helper functions declared in voutil.h with small inputs: truth words, dialog
 * accelerators, the tokenizer, a growing buffer, library loading, profile files and sleeping.
 * Fixtures build what a group of tests needs in a temporary directory, point process-wide state
 * (BVOHINST or the VO variable) at it, and undo that in TearDown. Tests that expect a failure hold
 * a ScopedErrorList and compare the last error number. Within a test the order of calls matters,
 * because key sets, cursors and the mapper carry state from one call to the next.
 */
#include "foundation/voutil.h"

#include <dlfcn.h>
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/ramalloc.h"
#include "foundation/tests/support/foundtest.h"

using found_test::ScopedErrorList;

namespace {

TEST(Utilities, IsTrueStr) {
  for (const char *yes : {"TRUE", "true", "1", "On", "ON", "t", "10"})
    EXPECT_EQ(isTrueStr(yes), 1) << yes;
  // A lone "O" does not count as ON, although "t" is enough for TRUE, and a leading blank is not
  // skipped.
  for (const char *no : {"YES", "0", "", "O", "off", " 1"}) EXPECT_EQ(isTrueStr(no), 0) << no;
  EXPECT_EQ(isTrueStr(nullptr), 0);
}

// The ODBC layers' catalogue built from this module's message source.
class AcceleratorTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // mkdir creates one level at a time, so each parent has to come before its child in this list.
    for (const char *d :
         {"Tarnfield.bundle", "Tarnfield.bundle/Contents", "Tarnfield.bundle/Contents/MacOS"})
      ASSERT_EQ(mkdir(path(d).c_str(), 0700), 0);
    std::ifstream in(std::string(TARNW_SOURCE_DIR) + "/messages/oxtwl20i.mo/52-voutil.msg");
    std::stringstream source;
    source << in.rdbuf();
    ASSERT_NE(buildCatalogue("Tarnfield.bundle/Contents/MacOS/oxtwl20i.mo", source.str()), "");
    // BVOHINST is a global pointer: it is switched only after the catalogue exists, and the old
    // value is kept for TearDown.
    saved_ = BVOHINST;
    BVOHINST = "oxtwl20";
  }
  void TearDown() override {
    BVOHINST = saved_;
    TempDirTest::TearDown();
  }
  // The key set is a bit map with one bit per character code: 'a' is 97, so it sits in byte 12,
  // bit 1. The casts keep codes above 127 from becoming negative indexes.
  static bool used(const uint8_t *keys, char c) {
    return (keys[(unsigned char)c / 8] >> ((unsigned char)c % 8)) & 1;
  }
  const char *saved_ = nullptr;
};

TEST_F(AcceleratorTest, MarkersFromTheCatalogue) {
  char markers[512];
  getMenuAccelerator(markers);
  EXPECT_STREQ(markers, "&");
  char label[] = "Save &As";
  EXPECT_EQ(findMenuAccelerator(label), label + 5);
  char none[] = "Plain";
  EXPECT_EQ(findMenuAccelerator(none), nullptr);
  uint8_t keys[VOUTIL_KEYSET_SIZE] = {};
  EXPECT_EQ(setAcceleratorKey(keys, "Plain"), 0);
  // The letter after the marker is folded to lower case before it is recorded. The result is the
  // mask set within the key's byte, here 1 << 1 = 2, while a label without a marker gives 0.
  EXPECT_EQ(setAcceleratorKey(keys, "Save &As"), 1u << ('a' % 8));
  EXPECT_TRUE(used(keys, 'a'));
}

TEST_F(AcceleratorTest, MakeDialogTextPicksFreeKeys) {
  // One key set serves the whole test, so each label sees the keys taken by those before it.
  // "Open" takes o, which is why "Options" has to move on to p, and "OP" then finds both letters
  // gone.
  uint8_t keys[VOUTIL_KEYSET_SIZE] = {};
  char text[64] = "Open %s";
  EXPECT_NE(makeDialogText(keys, text, "file", sizeof text), 0);
  EXPECT_STREQ(text, "&Open file");
  strcpy(text, "  Options");
  makeDialogText(keys, text, nullptr, sizeof text);
  EXPECT_STREQ(text, "  O&ptions");
  EXPECT_TRUE(used(keys, 'p'));
  // A label with a marker keeps it and records its key.
  strcpy(text, "E&xit");
  makeDialogText(keys, text, nullptr, sizeof text);
  EXPECT_STREQ(text, "E&xit");
  EXPECT_TRUE(used(keys, 'x'));
  // All taken: in front of the first character.
  strcpy(text, "OP");
  makeDialogText(keys, text, nullptr, sizeof text);
  EXPECT_STREQ(text, "&OP");
  // "%%" is a percent sign; other conversions are copied, never interpreted.
  strcpy(text, "%d%% %s %s");
  makeDialogText(keys, text, "A", sizeof text);
  EXPECT_STREQ(text, "&%d% A %s");
  // No room for the marker: the label stays as it is, within its buffer.
  char small[6] = "Hello";
  makeDialogText(keys, small, nullptr, sizeof small);
  EXPECT_STREQ(small, "Hello");
  char cut[8] = "Go %s";
  makeDialogText(keys, cut, "somewhere far", sizeof cut);
  // Seven characters and the NUL use the eight bytes exactly: the inserted argument is cut, and
  // the result stays terminated.
  EXPECT_EQ(strlen(cut), 7u);
}

TEST(Utilities, NoCatalogueMeansNoMarkers) {
  const char *saved = BVOHINST;
  // Without a module name there is no catalogue to take the marker from. The marker string is then
  // empty, and makeDialogText returns 0 and leaves the label alone.
  BVOHINST = nullptr;
  char markers[512];
  getMenuAccelerator(markers);
  EXPECT_STREQ(markers, "");
  uint8_t keys[VOUTIL_KEYSET_SIZE] = {};
  char text[32] = "Label";
  EXPECT_EQ(makeDialogText(keys, text, nullptr, sizeof text), 0);
  EXPECT_STREQ(text, "Label");
  // Restored by hand, since this test has no fixture and later tests read the same global.
  BVOHINST = saved;
}

// One tokenizer call and its outcome: cls is the class reported, and rest is the text the cursor
// must point to afterwards.
struct TokenCase {
  const char *input;
  uint16_t flags;
  const char *token;
  uint16_t cls;
  const char *rest;
};

TEST(Utilities, ButtokenClasses) {
  // The low flag values select a scanning mode: "#tmp" stops after "#" with 0, but with 2 the same
  // start is part of a longer name. Modes 2, 3 and 4 report their own number as the class. Words
  // are folded to upper case unless BUT_KEEP_CASE is given, whereas quoted text, escape clauses
  // and parameters keep their case, and so do bytes outside ASCII.
  const TokenCase cases[] = {
      {"  select x", 0, "SELECT", BUT_WORD, " x"},
      {"select x", BUT_KEEP_CASE, "select", BUT_WORD, " x"},
      {"'it''s' rest", 0, "'it''s'", BUT_QUOTED, " rest"},
      {"\"Col\"", 0, "\"Col\"", BUT_QUOTED, ""},
      {"123.45+", 0, "123.45", BUT_DECIMAL, "+"},
      {"42,", 0, "42", BUT_NUMBER, ","},
      {"42", 4, "42", 4, ""},
      {".5", 0, ".5", BUT_DECIMAL, ""},
      {"a_b1 c", 2, "A_B1", 2, " c"},
      {"#tmp$x\\*y z", 2, "#TMP$X\\*Y", 2, " z"},
      {"#tmp", 0, "#", BUT_CHAR, "tmp"},
      {"sch.tab.col x", 3, "SCH.TAB.COL", 3, " x"},
      {".col", 3, ".COL", 3, ""},
      {":host.ind x", 4, ":HOST.IND", 4, " x"},
      {"{fn now()} x", 0, "{fn now()}", BUT_ESCAPE, " x"},
      {"<>1", 0, "<>", BUT_OPERATOR2, "1"},
      {"||", 0, "||", BUT_OPERATOR2, ""},
      {"*=", 0, "*=", BUT_OPERATOR2, ""},
      {"(+) x", 0, "(+)", BUT_OUTER_JOIN, " x"},
      {"(a", 0, "(", BUT_CHAR, "a"},
      {"?name1 x", 0, "?name1", BUT_PARAMETER, " x"},
      {"abc,def", 1, "ABC", BUT_LIST_ITEM, ",def"},
      {"a`b c`d|e", 1, "A`B C`D", BUT_LIST_ITEM, "|e"},
      {",x", 1, ",", BUT_CHAR, "x"},
      {"   ", 0, "", BUT_EMPTY, ""},
      {"caf\xc3\xa9 x", 0, "CAF\xc3\xa9", BUT_WORD, " x"},
  };
  for (const TokenCase &c : cases) {
    char buffer[64];
    char *cursor = (char *)c.input;
    // Set anew for each row, so that a class left over from the previous row cannot make a
    // comparison pass.
    uint16_t cls = 99;
    ASSERT_EQ(buttoken(buffer, &cursor, c.flags, sizeof buffer, voCPUTF8, &cls), 0) << c.input;
    EXPECT_STREQ(buffer, c.token) << c.input;
    EXPECT_EQ(cls, c.cls) << c.input;
    EXPECT_STREQ(cursor, c.rest) << c.input;
  }
}

TEST(Utilities, ButtokenLongAndUnterminated) {
  ScopedErrorList errors;
  char buffer[10];
  const char *input = "abcdefghijklmnop rest";
  char *cursor = (char *)input;
  // The limit of 8 includes the NUL, so 7 characters fit and the 16-letter word does not. On
  // failure the cursor stays put, which lets the calls below scan the same word again.
  EXPECT_EQ(buttoken(buffer, &cursor, 0, 8, voCPUTF8), 1);
  EXPECT_EQ(errors.lastNumber(), 2700);
  EXPECT_EQ(cursor, input);
  // Cut silently.
  EXPECT_EQ(buttoken(buffer, &cursor, BUT_CUT_LONG, 8, voCPUTF8), 0);
  EXPECT_STREQ(buffer, "ABCDEFG");
  EXPECT_STREQ(cursor, " rest");
  // Never cut inside a two-byte character.
  const char *wide = "abcdef\xc3\xa9xyz";
  cursor = (char *)wide;
  // Six letters and the two-byte character make 8 bytes, one more than fits, so the whole
  // character is dropped and 6 bytes remain.
  EXPECT_EQ(buttoken(buffer, &cursor, BUT_CUT_LONG | BUT_KEEP_CASE, 8, voCPUTF8), 0);
  EXPECT_STREQ(buffer, "abcdef");
  // Moved into a heap copy: first character, NUL, address (unaligned).
  cursor = (char *)input;
  EXPECT_EQ(buttoken(buffer, &cursor, BUT_HEAP_LONG, 10, voCPUTF8), 0);
  EXPECT_EQ(buffer[0], 'A');
  EXPECT_EQ(buffer[1], '\0');
  char *heap = nullptr;
  // The address begins at buffer + 2, where a direct pointer read could be misaligned. With 8-byte
  // pointers, 1 + 1 + 8 bytes fill the buffer of 10 exactly.
  memcpy(&heap, buffer + 2, sizeof heap);
  EXPECT_STREQ(heap, "ABCDEFGHIJKLMNOP");
  // The heap copy belongs to the caller and has to be released through ramFree.
  ramFree(heap);
  EXPECT_STREQ(cursor, " rest");
  // Every mode is bounded by the buffer.
  for (uint16_t mode : {4, 6}) {
    cursor = (char *)input;
    EXPECT_EQ(buttoken(buffer, &cursor, mode, 8, voCPUTF8), 1);
  }
  // Unterminated quotes and escape clauses.
  for (const char *bad : {"'open", "\"x", "{fn x("}) {
    cursor = (char *)bad;
    // A missing end mark gives error 2703, not a shortened token, and the cursor goes back to the
    // opening character.
    EXPECT_EQ(buttoken(buffer, &cursor, 0, sizeof buffer, voCPUTF8), 1) << bad;
    EXPECT_EQ(errors.lastNumber(), 2703);
    EXPECT_EQ(cursor, bad);
  }
}

TEST(Utilities, Butxpand) {
  char *buffer = nullptr, *cursor = nullptr;
  uint16_t capacity = 0;
  // Starting from a null buffer, the first call allocates: 100 bytes are asked for and 512 are
  // provided.
  ASSERT_EQ(butxpand(&buffer, &cursor, &capacity, 100), 0);
  EXPECT_EQ(capacity, 512);
  EXPECT_EQ(cursor, buffer);
  memset(buffer, 'a', 500);
  cursor = buffer + 500;
  ASSERT_EQ(butxpand(&buffer, &cursor, &capacity, 10), 0);  // fits
  EXPECT_EQ(capacity, 512);
  // With 500 bytes in use, 1100 more need 1600, and the capacity becomes 2048. The block may move,
  // so butxpand sets the cursor again at the same offset, 500, and the old contents come along.
  ASSERT_EQ(butxpand(&buffer, &cursor, &capacity, 1100), 0);
  EXPECT_EQ(capacity, 512 + 1024 + 512);
  EXPECT_EQ(cursor, buffer + 500);
  EXPECT_EQ(buffer[499], 'a');
  // A 16-bit capacity cannot pass 65535.
  ScopedErrorList errors;
  EXPECT_EQ(butxpand(&buffer, &cursor, &capacity, 70000), 1);
  EXPECT_TRUE(errors.memoryPending());
  // A refused request leaves the buffer and its capacity as they were, so the buffer still has to
  // be freed below.
  EXPECT_EQ(capacity, 2048);
  ramFree(buffer);
}

class MapperTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Dl_info info;
    double (*f)(double) = cos;
    // dladdr finds the file of the loaded library that holds cos. A link to it named tiny20.so
    // gives the mapper a real library to load without building one. The typed pointer f also
    // selects the double version of cos.
    ASSERT_NE(dladdr((void *)f, &info), 0);
    ASSERT_EQ(mkdir(path("libs").c_str(), 0700), 0);
    ASSERT_EQ(symlink(info.dli_fname, path("libs/tiny20.so").c_str()), 0);
    setenv("VO", path("libs").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VO");
    TempDirTest::TearDown();
  }
};

TEST_F(MapperTest, LoadsOnceAndMapsEntryPoints) {
  ScopedErrorList errors;
  // The mapper has slots 0 and 1. The order it demands is name, initialize, entry points: a lookup
  // before loading, a second initialize and a new name after loading are all refused with 1.
  UtlLibCallMapper mapper(2);
  EXPECT_EQ(mapper.setDLLEntryPoint("cos", 0), 1);  // nothing loaded yet
  EXPECT_EQ(mapper.setDLLName(std::string(1025, 'n').c_str()), 1);
  ASSERT_EQ(mapper.setDLLName("tiny20"), 0);
  ASSERT_EQ(mapper.initialize(), 0);
  void *first = mapper.library;
  EXPECT_EQ(mapper.initialize(), 1);
  EXPECT_EQ(mapper.library, first);
  EXPECT_EQ(mapper.setDLLName("other"), 1);
  EXPECT_EQ(mapper.setDLLEntryPoint("cos", 0), 0);
  EXPECT_EQ(mapper.entries[0], dlsym(first, "cos"));
  EXPECT_EQ(mapper.setDLLEntryPoint("cos", 3), 1);
  // The refusals so far, including the 1025-character name and slot 3, post no error. Only the
  // failed symbol lookup and the failed load below do.
  EXPECT_EQ(errors.list.count, 0u);
  EXPECT_EQ(mapper.setDLLEntryPoint("no_such_symbol_xyz", 1), 1);
  EXPECT_EQ(errors.lastNumber(), 2734);

  UtlLibCallMapper missing(1);
  ASSERT_EQ(missing.setDLLName("absent"), 0);
  EXPECT_EQ(missing.initialize(), 1);
  EXPECT_EQ(errors.lastNumber(), 2733);
}

TEST(Utilities, MessageBoxPrints) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(MessageBox(nullptr, "Body", "Title", 16), 2);
  EXPECT_EQ(MessageBox(nullptr, "Body", nullptr, 16), 2);
  EXPECT_EQ(guiMessageBox(nullptr, "Body", "Title", 0), 2);
  EXPECT_EQ(guiMessageBox(nullptr, "Body", "Title", 8240), 2);
  // MessageBox ends with an empty line and drops the title line when the title is null.
  // guiMessageBox adds no empty line, and prints the title with flags 8240 but not with 0.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Title:\nBody\n\nBody\n\nBody\nTitle:\nBody\n");
  GetWindowRect(nullptr, nullptr);
  EXPECT_EQ(SetWindowPos(nullptr, nullptr, 0, 0, 1, 1, 0), 0);
}

class PrivateProfileTest : public tarnw_test::TempDirTest {};

TEST_F(PrivateProfileTest, WindowsProfileCalls) {
  std::string file = path("w.ini");
  ASSERT_TRUE(writeFile("w.ini", "[S]\nn=5\ns=text\n"));
  char buffer[16];
  // The result is the length without the NUL: 4 for "text", and 1 for the default "d" when the
  // file cannot be found.
  EXPECT_EQ(GetPrivateProfileString("S", "s", "d", buffer, sizeof buffer, file.c_str()), 4);
  EXPECT_STREQ(buffer, "text");
  EXPECT_EQ(GetPrivateProfileInt("S", "n", 1, file.c_str()), 5u);
  EXPECT_EQ(WritePrivateProfileString("S", "n", "6", file.c_str()), 1);
  // The write replaces the value in place, so the other line and the order stay, and the next read
  // sees 6.
  EXPECT_EQ(readFile("w.ini"), "[S]\nn=6\ns=text\n");
  EXPECT_EQ(GetPrivateProfileInt("S", "n", 1, file.c_str()), 6u);
  EXPECT_EQ(
      GetPrivateProfileString("S", "x", "d", buffer, sizeof buffer, path("none/x.ini").c_str()), 1);
  EXPECT_STREQ(buffer, "d");
}

// The handler has nothing to do but must exist, because the default action of SIGALRM ends the
// process.
void onAlarm(int) {}

TEST(Utilities, SleepResumesAfterSignals) {
  bossleep(0);
  struct sigaction action = {}, old = {};
  action.sa_handler = onAlarm;  // no SA_RESTART: nanosleep is interrupted
  sigaction(SIGALRM, &action, &old);
  // An alarm every 2 ms interrupts a 40 ms sleep about twenty times. A sleep that did not resume
  // would return after roughly 2 ms.
  struct itimerval timer = {{0, 2000}, {0, 2000}}, none = {};
  setitimer(ITIMER_REAL, &timer, nullptr);
  struct timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  bossleep(40);
  clock_gettime(CLOCK_MONOTONIC, &after);
  // The timer is stopped before the old handler returns, otherwise a late alarm could meet the
  // default action.
  setitimer(ITIMER_REAL, &none, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  double ms = (double)(after.tv_sec - before.tv_sec) * 1000 +
              (double)(after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_GE(ms, 39.0);  // the whole time despite the interruptions
}

}  // namespace
