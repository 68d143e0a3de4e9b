/*
 * Checks how settings are read from ini text: which section and entry a name selects, how values
 * are cut or converted, and which file is loaded. Some tests hand text straight to the lookup
 * functions; others write files and create an IniInitialize object, which loads one into the
 * globals Buf and BufSize for ucnvGetProfileString and ucnvGetProfileInt to read. The loaded text
 * lives as long as that object, so files and environment variables must be in place before it is
 * created. A last test feeds pseudo-random texts to the lookup and checks its bounds.
 */
#include "runtime/odbcini.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/tests/support/testenv.h"

namespace {

// Saves and restores one environment variable.
class EnvVar {
 public:
  // The value is copied because a later setenv may invalidate the pointer from getenv. had_ keeps
  // a variable that was unset apart from one set to an empty text, so the destructor can restore
  // either state.
  explicit EnvVar(const char *name) : name_(name) {
    const char *v = getenv(name);
    had_ = v != nullptr;
    if (had_) saved_ = v;
  }
  ~EnvVar() {
    if (had_)
      setenv(name_, saved_.c_str(), 1);
    else
      unsetenv(name_);
  }
  void set(const std::string &v) { setenv(name_, v.c_str(), 1); }
  void unset() { unsetenv(name_); }

 private:
  // Just the pointer is kept, so the name must outlive the object; the fixture passes literals.
  const char *name_;
  bool had_;
  std::string saved_;
};

// sizeof kIni counts the terminating NUL. The profile lookups below are given that size, while
// getSection is given one less.
const char kIni[] =
    "[ODBC Data Sources]\n"
    "Sales=Tarnfield\n"
    "\n"
    "[sales]\n"
    "; a comment=ignored\n"
    "#IANAAppCodePage=1\n"
    "  Driver = /opt/oxtwl20.so  \n"
    "IANAAppCodePage=106\n"
    "AppCodePage = 2252\n"
    "Empty=\n"
    "Equals = = = word\n"
    "Crlf=4\r\n"
    "Negative=-5\n"
    "Mixed=12abc\n"
    "Letters=abc\n"
    "Plus=+5\n"
    "Huge=99999999999\n"
    "Low=-2147483648\n"
    "Long=abcdefghijklmnopqrst\n"
    "IANAAppCodePage=7\n"
    "[ Spaced ]\n"
    "x=1\n"
    "[Hidden]\n"
    "keyonly\n"
    "Wanted=9\n"
    "Other=3\n"
    "[Bracket]\n"
    "a=x[y\n"
    "b=2\n"
    "[SALES]\n"
    "Later=1\n";

class OdbciniTest : public tarnw_test::TempDirTest {
 protected:
  void TearDown() override {
    // Frees whatever a test left loaded.
    free(Buf);
    Buf = nullptr;
    BufSize = 0;
    TempDirTest::TearDown();
  }
  // size must not exceed the 300 bytes of buf, and must be at least 1, or strlen would read an
  // unfilled buffer. The length check holds for single values but not for key listings, which
  // contain NULs, so those call the function directly.
  std::string lookup(const char *section, const char *key, const char *dflt = "dflt",
                     int32_t size = 300, int32_t *len = nullptr) {
    char buf[300];
    int32_t n = ucnvNWGetProfileString(kIni, sizeof kIni, section, key, dflt, buf, size);
    if (len != nullptr) *len = n;
    EXPECT_EQ(n, (int32_t)strlen(buf));
    return buf;
  }
  // As members these save the variables before SetUp runs and restore them after TearDown, when
  // the fixture is destroyed.
  EnvVar odbcIni_{"ODBC_INI"};
  EnvVar odbcIniMain_{"ODBCINI"};
  EnvVar home_{"HOME"};
};

TEST_F(OdbciniTest, EntryLookupRules) {
  // Section and key are compared without regard to case but as whole names: AppCodePage must give
  // 2252, not the 106 of the longer key before it. Blanks and further '=' signs ahead of a value
  // are skipped, so "= = = word" gives "word", while what follows the value up to the line feed is
  // kept, including a carriage return.
  struct Case {
    const char *section, *key, *expected;
  } cases[] = {
      {"Sales", "IANAAppCodePage", "106"},  // lower-case header, first of two keys wins
      {"SALES",
       "iana"
       "appcodepage",
       "106"},
      {"sales", "AppCodePage", "2252"},
      {"sales", "Driver", "/opt/oxtwl20.so  "},  // trailing blanks stay
      {"sales", "Empty", "dflt"},
      {"sales", "Equals", "word"},
      {"sales", "Crlf", "4\r"},
      {"sales", "; a comment", "dflt"},
      {"sales", "#IANAAppCodePage", "dflt"},
      {"sales", "Later", "dflt"},  // the second [SALES] is never reached
      {"Spaced", "x", "dflt"},     // blanks inside the brackets count
      {" Spaced ", "x", "1"},
      {"Hidden", "Wanted", "dflt"},  // a key-only line runs into the next line
      {"Hidden", "Other", "3"},
      {"Bracket", "b", "2"},  // entries are found past a '[' inside a value
      {"Missing", "x", "dflt"},
      {"ODBC Data Sources", "Sales", "Tarnfield"},
  };
  for (const Case &c : cases) EXPECT_EQ(lookup(c.section, c.key), c.expected) << c.key;
  // A null default acts as an empty text.
  EXPECT_EQ(lookup("sales", "Empty", nullptr), "");
}

TEST_F(OdbciniTest, BuffersAndLimits) {
  int32_t n = 0;
  // The value has 20 letters, so size 10 keeps nine and 21 is the smallest size that holds it
  // whole. The returned length is that of the cut text, and the default is cut in the same way.
  EXPECT_EQ(lookup("sales", "Long", "dflt", 10, &n), "abcdefghi");
  EXPECT_EQ(n, 9);
  EXPECT_EQ(lookup("sales", "Long", "dflt", 21, &n), "abcdefghijklmnopqrst");
  EXPECT_EQ(n, 20);
  EXPECT_EQ(lookup("Missing", "x", "default text", 4, &n), "def");
  char buf[4] = "abc";
  // A size below 1 or a null buffer gives 0 and writes nothing.
  EXPECT_EQ(ucnvNWGetProfileString(kIni, sizeof kIni, "sales", "Long", "d", buf, 0), 0);
  EXPECT_EQ(ucnvNWGetProfileString(kIni, sizeof kIni, "sales", "Long", "d", buf, -3), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(ucnvNWGetProfileString(kIni, sizeof kIni, "sales", "Long", "d", nullptr, 4), 0);

  // Names up to 127 characters match, longer ones never; values stop at 255.
  std::string sec125(125, 's'), sec126(126, 's'), key127(127, 'k'), key128(128, 'k');
  std::string value(300, 'v');
  std::string text = "[" + sec125 + "]\n" + key127 + "=1\n" + key128 + "=2\nv=" + value + "\n[" +
                     sec126 + "]\nk=3\n";
  char big[400];
  int32_t size = (int32_t)text.size() + 1;
  EXPECT_EQ(ucnvNWGetProfileString(text.c_str(), size, sec125.c_str(), key127.c_str(), "d", big,
                                   sizeof big),
            1);
  EXPECT_STREQ(big, "1");
  ucnvNWGetProfileString(text.c_str(), size, sec125.c_str(), key128.c_str(), "d", big, sizeof big);
  EXPECT_STREQ(big, "d");
  ucnvNWGetProfileString(text.c_str(), size, sec126.c_str(), "k", "d", big, sizeof big);
  EXPECT_STREQ(big, "d");
  EXPECT_EQ(ucnvNWGetProfileString(text.c_str(), size, sec125.c_str(), "v", "d", big, sizeof big),
            255);
  EXPECT_EQ(std::string(big), value.substr(0, 255));
  // Other limits through the shared lookup.
  EXPECT_EQ(ucnvNWGetProfileStringLimits(text.c_str(), size, sec126.c_str(), "k", "d", big,
                                         sizeof big, 130, 2047),
            1);
  EXPECT_STREQ(big, "3");
}

TEST_F(OdbciniTest, SectionListing) {
  char buf[64];
  // Filling with 'x' keeps a terminator that was not written from passing as one.
  memset(buf, 'x', sizeof buf);
  int32_t n = ucnvNWGetProfileString(kIni, sizeof kIni, "Hidden", nullptr, "d", buf, sizeof buf);
  // "keyonly\nWanted" is one name: a line without '=' joins the next line's.
  const char expected[] = "keyonly\nWanted\0Other\0";
  // Each name is followed by a NUL that counts: 14 + 1 + 5 + 1 = 21. One more NUL closes the list
  // and is not counted, though the comparison below includes it.
  ASSERT_EQ(n, (int32_t)sizeof expected - 1);
  EXPECT_EQ(memcmp(buf, expected, sizeof expected), 0);

  const char text[] = "[S]\n  a = 1\n;c=2\n#d=3\nb=2\n[T]\n[U]\n\n";
  n = ucnvNWGetProfileString(text, sizeof text, "S", nullptr, "d", buf, sizeof buf);
  // Blanks before a name are dropped but the one before '=' stays, so the first name is "a " with
  // two characters. Lines starting with ';' or '#' are left out.
  const char expectedS[] = "a \0b\0";
  ASSERT_EQ(n, 5);
  EXPECT_EQ(memcmp(buf, expectedS, sizeof expectedS), 0);
  // Cut at size - 1 bytes, still ended by a NUL.
  n = ucnvNWGetProfileString(text, sizeof text, "S", nullptr, "d", buf, 4);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(memcmp(buf, "a \0", 4), 0);
  // An empty section (the header line alone) and a missing one give the default.
  n = ucnvNWGetProfileString(text, sizeof text, "T", nullptr, "dflt", buf, sizeof buf);
  EXPECT_EQ(n, 4);
  EXPECT_STREQ(buf, "dflt");
  n = ucnvNWGetProfileString(text, sizeof text, "X", nullptr, "dflt", buf, sizeof buf);
  EXPECT_STREQ(buf, "dflt");
  // A section of blank lines only lists nothing.
  n = ucnvNWGetProfileString(text, sizeof text, "U", nullptr, "dflt", buf, sizeof buf);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(OdbciniTest, SectionAndEntrySteps) {
  const char *start = nullptr, *end = nullptr;
  // The name is passed with its brackets. start points at the '[' of the header line, and end at
  // the character that stopped the search.
  ASSERT_EQ(getSection(kIni, sizeof kIni - 1, "[bracket]", &start, &end, 127), 0);
  EXPECT_EQ(std::string(start, 9), "[Bracket]");
  EXPECT_EQ(*end, '[');
  EXPECT_EQ(std::string(start, end), "[Bracket]\na=x");  // a '[' in a value ends the section
  EXPECT_EQ(getSection(kIni, sizeof kIni - 1, "[nope]", &start, &end, 127), 1);
  // A header inside a line is not a header.
  EXPECT_EQ(getSection("x=[A]\n", 6, "[A]", &start, &end, 127), 1);
  ASSERT_EQ(getSection(kIni, sizeof kIni - 1, "[sales]", &start, &end, 127), 0);
  // getEntry is given a cursor but no end, so it must recognise the next header by itself. It
  // moves the cursor past the entry it found, which lets the same call be repeated for duplicate
  // keys.
  const char *cursor = start, *v = nullptr, *ve = nullptr;
  ASSERT_EQ(getEntry("IANAAppCodePage", &cursor, &v, &ve, 127), 0);
  EXPECT_EQ(std::string(v, ve), "106");
  // Going on from the cursor finds the second occurrence.
  ASSERT_EQ(getEntry("IANAAppCodePage", &cursor, &v, &ve, 127), 0);
  EXPECT_EQ(std::string(v, ve), "7");
  EXPECT_EQ(getEntry("IANAAppCodePage", &cursor, &v, &ve, 127), 1);  // stops at [ Spaced ]
}

TEST_F(OdbciniTest, ProfileIntegers) {
  // The default of -999 stands for a missing or empty entry and for a number too large for 32
  // bits. Text that does not start as a number gives 0 instead, and a leading '+' counts as such.
  // Digits are read up to the first other character, so "12abc" gives 12 and the carriage return
  // after 4 does no harm.
  struct Case {
    const char *key;
    int32_t expected;
  } cases[] = {
      {"IANAAppCodePage", 106}, {"AppCodePage", 2252}, {"Empty", -999}, {"Absent", -999},
      {"Negative", -5},         {"Mixed", 12},         {"Letters", 0},  {"Plus", 0},
      {"Huge", -999},           {"Low", INT32_MIN},    {"Crlf", 4},
  };
  ASSERT_TRUE(writeFile("odbc.ini", kIni));
  IniInitialize load;
  ASSERT_NE(Buf, nullptr);
  // The size includes a NUL added after the file's text, which is why it equals sizeof kIni and
  // not the file length.
  EXPECT_EQ(BufSize, (int32_t)sizeof kIni);
  for (const Case &c : cases)
    EXPECT_EQ(ucnvGetProfileInt("sales", c.key, -999), c.expected) << c.key;
  char buf[16];
  EXPECT_EQ(ucnvGetProfileString("sales", "AppCodePage", "", buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "2252");
}

TEST_F(OdbciniTest, LoadLocations) {
  ASSERT_TRUE(writeFile("odbc.ini", "[ODBC]\nIANAAppCodePage=1\n"));
  ASSERT_TRUE(writeFile("other.ini", "[ODBC]\nIANAAppCodePage=2\n"));
  ASSERT_TRUE(writeFile(".odbc.ini", "[ODBC]\nIANAAppCodePage=3\n"));
  // Each file holds a different number, so the value read tells which one was loaded. ODBCINI is
  // tried first, then ODBC_INI, then .odbc.ini under HOME, and the first variable that is set
  // decides.
  struct Case {
    const char *odbcini;   // null: unset
    const char *odbc_ini;  // null: unset
    bool home;
    int32_t expected;
  } cases[] = {
      {"odbc.ini", "other.ini", true, 1},
      {nullptr, "other.ini", true, 2},
      {nullptr, nullptr, true, 3},
      {"missing.ini", "other.ini", true, -1},  // no fall-back past a named file
      {nullptr, "missing.ini", true, -1},
      {nullptr, nullptr, false, -1},
  };
  for (const Case &c : cases) {
    if (c.odbcini)
      odbcIniMain_.set(path(c.odbcini));
    else
      odbcIniMain_.unset();
    if (c.odbc_ini)
      odbcIni_.set(path(c.odbc_ini));
    else
      odbcIni_.unset();
    if (c.home)
      home_.set(dir());
    else
      home_.unset();
    {
      IniInitialize load;
      EXPECT_EQ(ucnvGetProfileInt("ODBC", "IANAAppCodePage", -1), c.expected)
          << (c.odbcini ? c.odbcini : "-") << " " << (c.odbc_ini ? c.odbc_ini : "-");
    }
    EXPECT_EQ(Buf, nullptr);  // the destructor freed it
    // With nothing loaded a lookup answers with the default.
    EXPECT_EQ(ucnvGetProfileInt("ODBC", "IANAAppCodePage", -1), -1);
  }
  // A HOME whose path does not fit in 1024 bytes loads nothing.
  odbcIniMain_.unset();
  odbcIni_.unset();
  // The file name adds "/.odbc.ini", 10 characters, so the path would need 1030 bytes even without
  // its terminator.
  home_.set(std::string(1020, 'h'));
  IniInitialize load;
  EXPECT_EQ(Buf, nullptr);
}

TEST_F(OdbciniTest, LoadsWholeFile) {
  // Larger than any single pipe or page: the text must arrive complete.
  std::string text = "[ODBC]\n";
  // The lines add up to more than 230,000 bytes, so a loader that stops after one short read would
  // fail the size check.
  for (int i = 0; i < 20000; i++) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  text += "Last=42\n";
  ASSERT_TRUE(writeFile("odbc.ini", text));
  IniInitialize load;
  ASSERT_NE(Buf, nullptr);
  EXPECT_EQ(BufSize, (int32_t)text.size() + 1);
  EXPECT_EQ(std::string(Buf), text);
  // The entry stands on the last line, so the lookup has to go through the whole text to find it.
  EXPECT_EQ(ucnvGetProfileInt("ODBC", "Last", -1), 42);
}

TEST_F(OdbciniTest, EmptyAndUnreadableFiles) {
  ASSERT_TRUE(writeFile("odbc.ini", ""));
  {
    IniInitialize load;
    // An empty file counts as loaded: the buffer exists and holds just the NUL, unlike the null
    // Buf of a failed load below.
    ASSERT_NE(Buf, nullptr);
    EXPECT_EQ(BufSize, 1);
    EXPECT_EQ(ucnvGetProfileInt("ODBC", "x", 5), 5);
  }
  // A directory opens but cannot be read: nothing is loaded.
  odbcIniMain_.set(dir());
  IniInitialize load;
  EXPECT_EQ(Buf, nullptr);
  char buf[8];
  EXPECT_EQ(ucnvGetProfileString("ODBC", "x", "dflt", buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "dflt");
}

}  // namespace

namespace {

// Arbitrary texts built from the characters that matter to the lookup never
// make it read or write out of bounds, and every answer fits its buffer.
TEST(OdbciniRobustness, ArbitraryTexts) {
  const char alphabet[] = "[]=;# \t\r\nabAB";
  // The fixed seed gives the same texts in each run, so a failure can be repeated. The shift drops
  // the low bits, which repeat quickly in this kind of generator.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 2000; round++) {
    std::string text;
    size_t n = next() % 80;
    // The - 1 leaves the terminating NUL of the alphabet out of the choice.
    for (size_t i = 0; i < n; i++) text += alphabet[next() % (sizeof alphabet - 1)];
    const char *sections[] = {"a", "A", "ab", "", " b"};
    const char *keys[] = {"a", "b", "ab", "", nullptr};
    for (const char *section : sections) {
      for (const char *key : keys) {
        // Size 1 has room for the terminator alone, and size 2 already cuts the default "dd". With
        // five sections, five keys and four sizes, each text is looked up 100 times.
        for (int32_t size : {1, 2, 7, 64}) {
          // The eight extra bytes hold a value that is not in the alphabet, so a write past size
          // shows up in the loop below.
          std::vector<char> buf((size_t)size + 8, '\x7f');
          int32_t r = ucnvNWGetProfileString(text.c_str(), (int32_t)text.size() + 1, section, key,
                                             "dd", buf.data(), size);
          ASSERT_GE(r, 0);
          ASSERT_LT(r, size) << text;
          ASSERT_EQ(buf[(size_t)r], '\0');
          for (size_t i = (size_t)size; i < buf.size(); i++) ASSERT_EQ(buf[i], '\x7f') << text;
          // A null key asks for a listing, where NULs separate the names and strlen would stop at
          // the first, so the lengths are compared for real keys alone.
          if (key != nullptr) {
            ASSERT_EQ((size_t)r, strlen(buf.data()));
          }
        }
      }
    }
  }
}

}  // namespace
