/*
 * Checks how a message number becomes text: a search picks the bundle directory, a catalogue is
 * opened there and the text is read by number. TARNW_ODBC_HOME decides the search when it is set,
 * so tests remove it to reach the home, object and system directories. Errors built from errno use
 * the same catalogues. A text that cannot be found is usually replaced by its number in digits,
 * which is why many expectations compare with "1509".
 */
#include "foundation/catstr.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/bosbase.h"
#include "foundation/tests/support/foundtest.h"

using found_test::ScopedErrorList;

namespace {

class Catalogue : public found_test::CatalogueTest {
 protected:
  std::string home() const { return dir() + "/Library/ODBC/Tarnfield.bundle/Contents/MacOS"; }
  // A bundle installed on the machine lies outside the temporary tree and would change the last
  // step of the search. Expectations that nothing is found are therefore made only when this gives
  // false.
  static bool systemBundleExists() {
    struct stat st;
    return stat("/Library/ODBC/Tarnfield.bundle/Contents/MacOS/oxtwl20.ini", &st) == 0;
  }
};

}  // namespace

TEST_F(Catalogue, TextsByNumberFromTheEnvironmentBundle) {
  char buf[600];
  EXPECT_EQ(LoadString("oxtwl20", 1509, buf, 0), (int32_t)strlen("The file %s1 was not found."));
  EXPECT_STREQ(buf, "The file %s1 was not found.");
  // Five bytes hold four characters and the NUL, and the result is the length stored, not that of
  // the full text. With size 0 above, the text came back whole.
  EXPECT_EQ(LoadString("oxtwl20", 1509, buf, 5), 4);
  EXPECT_STREQ(buf, "The ");
  EXPECT_EQ(LoadString("oxtwl20", 4711, buf, 0), 4);  // not in the catalogue
  EXPECT_STREQ(buf, "4711");
  EXPECT_EQ(LoadString("nosuch", 1509, buf, 0), 4);  // no such catalogue
  EXPECT_STREQ(buf, "1509");
  EXPECT_EQ(LoadString(nullptr, 1509, buf, 0), 4);
  EXPECT_STREQ(buf, "1509");
  EXPECT_EQ(winGetString(buf, 2710), strlen("The record sort takes at most 64 keys."));
}

TEST_F(Catalogue, EnvironmentBundleNeedNotExist) {
  setenv("TARNW_ODBC_HOME", path("missing").c_str(), 1);
  char buf[64];
  char dirBuf[1025];
  // The variable is taken without looking at the disk, so a wrong value does not lead on to the
  // other directories; the lookup then ends in digits.
  EXPECT_EQ(bosGetBundleDirectory(dirBuf, sizeof dirBuf), BOS_BUNDLE_FROM_ENV);
  EXPECT_EQ(std::string(dirBuf), path("missing") + "/Contents/MacOS");
  EXPECT_EQ(LoadString("oxtwl20", 1509, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "1509");
  // A path that does not fit gives BOS_BUNDLE_NONE, not a shortened directory.
  char tiny[8];
  EXPECT_EQ(bosGetBundleDirectory(tiny, sizeof tiny), BOS_BUNDLE_NONE);
  EXPECT_STREQ(tiny, "");
}

// The same search with the caller's test in place of the configuration
// file: the candidates it saw, in order.
TEST_F(Catalogue, BundleSearchTakesTheCallersTest) {
  // Records the candidates in the order they are offered and accepts only the one equal to pass.
  struct Seen {
    std::vector<std::string> dirs;
    std::string pass;
  } seen;
  // A lambda without captures can serve as a plain function pointer, so its state has to come in
  // through the context argument.
  auto test = [](const char *dir, void *context) {
    Seen *s = static_cast<Seen *>(context);
    s->dirs.push_back(dir);
    return s->pass == dir;
  };
  char dirBuf[1025];
  setenv("TARNW_ODBC_HOME", path("env").c_str(), 1);
  EXPECT_EQ(bosGetBundleDirectory(dirBuf, sizeof dirBuf, test, &seen), BOS_BUNDLE_NONE);
  EXPECT_STREQ(dirBuf, "");
  // One candidate only: even when the test rejects the variable's directory, the search does not
  // go on.
  ASSERT_EQ(seen.dirs.size(), 1u);
  seen.pass = seen.dirs[0];
  EXPECT_EQ(bosGetBundleDirectory(dirBuf, sizeof dirBuf, test, &seen), BOS_BUNDLE_FROM_ENV);
  EXPECT_EQ(std::string(dirBuf), path("env") + "/Contents/MacOS");

  unsetenv("TARNW_ODBC_HOME");
  seen.dirs.clear();
  seen.pass = home();
  // The home bundle passes although it holds no configuration file.
  EXPECT_EQ(bosGetBundleDirectory(dirBuf, sizeof dirBuf, test, &seen), BOS_BUNDLE_FROM_HOME);
  EXPECT_EQ(std::string(dirBuf), home());
  seen.dirs.clear();
  seen.pass = "";
  EXPECT_EQ(bosGetBundleDirectory(dirBuf, sizeof dirBuf, test, &seen), BOS_BUNDLE_NONE);
  ASSERT_GE(seen.dirs.size(), 2u);
  // Home comes next to last and the system directory last. Counting from the end keeps this true
  // whatever candidates precede them.
  EXPECT_EQ(seen.dirs[seen.dirs.size() - 2], home());
  EXPECT_EQ(seen.dirs.back(), std::string(BOS_SYSTEM_BUNDLE_DIR));

  // The function strips "/Contents/MacOS" from the end and fails when the path does not end that
  // way. The suffix alone is accepted and leaves nothing before it.
  struct Case {
    const char *dir;
    bool ok;
    const char *bundle;
  } cases[] = {{"/a/b.bundle/Contents/MacOS", true, "/a/b.bundle"},
               {"/Contents/MacOS", true, ""},
               {"/a/b.bundle/Contents", false, ""},
               {"MacOS", false, ""}};
  for (const Case &c : cases) {
    char bundle[32] = "poison";
    EXPECT_EQ(bosBundleOfDriverDirectory(c.dir, bundle, sizeof bundle), c.ok) << c.dir;
    if (c.ok) {
      EXPECT_STREQ(bundle, c.bundle);
    }
  }
  char tiny[4];
  // "/a/b.bundle" needs 12 bytes with its NUL, so a buffer of 4 makes the call fail.
  EXPECT_FALSE(bosBundleOfDriverDirectory("/a/b.bundle/Contents/MacOS", tiny, sizeof tiny));
}

TEST_F(Catalogue, HomeBundleNeedsTheConfigurationFile) {
  unsetenv("TARNW_ODBC_HOME");
  ASSERT_EQ(makeDirs("Library/ODBC/Tarnfield.bundle/Contents/MacOS"), 0);
  // The catalogue exists from here on, but without oxtwl20.ini beside it the directory is not
  // chosen.
  ASSERT_NE(buildCatalogue("Library/ODBC/Tarnfield.bundle/Contents/MacOS/oxtwl20i.mo",
                           "$set 1\n1509 home text\n"),
            "");
  char buf[64] = "untouched";
  char dirBuf[1025];
  if (!systemBundleExists()) {
    // With no bundle at all the result is -1 and the buffer keeps its content, unlike a missing
    // text, which is replaced by digits.
    EXPECT_EQ(LoadString("oxtwl20", 1509, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(bosGetBundleDirectory(dirBuf, sizeof dirBuf), BOS_BUNDLE_NONE);
  }
  // Adding this file is the only change, so it alone makes the home bundle count.
  ASSERT_TRUE(writeFile("Library/ODBC/Tarnfield.bundle/Contents/MacOS/oxtwl20.ini", "[VGSS]\n"));
  EXPECT_EQ(bosGetBundleDirectory(dirBuf, sizeof dirBuf), BOS_BUNDLE_FROM_HOME);
  EXPECT_EQ(std::string(dirBuf), home());
  EXPECT_EQ(LoadString("oxtwl20", 1509, buf, sizeof buf), 9);
  EXPECT_STREQ(buf, "home text");
}

TEST_F(Catalogue, WithoutHomeTheSystemDirectoryServes) {
  unsetenv("TARNW_ODBC_HOME");
  // Without HOME the search ends differently: a failed lookup gives the digits and length 4, not
  // the -1 of the test above.
  unsetenv("HOME");
  char buf[64] = "untouched";
  EXPECT_EQ(LoadString("oxtwl20", 1509, buf, sizeof buf), 4);
  if (!systemBundleExists()) {
    EXPECT_STREQ(buf, "1509");
  }
}

TEST_F(Catalogue, LongTextsAreCut) {
  std::string source = "$set 1\n100 " + std::string(600, 'x') + "\n";
  ASSERT_NE(buildCatalogue(kBundle + std::string("/oxtwl20i.mo"), source), "");
  char buf[700];
  // The 600 characters are cut to 511, which with the NUL makes 512 bytes. The error list cuts the
  // same text again, to 255.
  EXPECT_EQ(winGetString(buf, 100), 511);
  EXPECT_EQ(strlen(buf), 511u);
  ScopedErrorList e;
  addError(100);
  EXPECT_EQ(strlen(e.lastText()), 255u);
}

TEST_F(Catalogue, MapsErrnoByName) {
  ScopedErrorList e;
  // Each row pairs an errno value with its error number and finished text. The file name replaces
  // the "%s1" of the catalogue text; texts without that mark ignore it.
  struct Case {
    int error;
    uint16_t number;
    const char *text;
  } cases[] = {
      {EACCES, 1508, "Access to odbc.ini was denied."},
      {ENOENT, 1509, "The file odbc.ini was not found."},
      {EBADF, 1507, "An invalid file descriptor was used."},
      {EDEADLK, 1521, "A deadlock was avoided while locking odbc.ini."},
      {EAGAIN, 1512, "The resource is temporarily unavailable; try again."},
      {ENOLCK, 1514, "No record locks are available."},
      {EMFILE, 30045, "Too many files are open."},
      {EROFS, 30049, "The file system holding odbc.ini is read-only."},
  };
  for (const Case &c : cases) {
    bosMapError(c.error, "odbc.ini");
    EXPECT_EQ(e.lastNumber(), c.number) << c.error;
    EXPECT_STREQ(e.lastText(), c.text) << c.error;
  }
  bosMapError(EPERM, nullptr);
  // A null name is inserted as nothing, which leaves the two blanks side by side.
  EXPECT_STREQ(e.lastText(), "The operation on  is not permitted.");
}

TEST_F(Catalogue, OtherErrorsAppendTheSystemText) {
  // The pattern carries "%d" and "%n" on purpose: handed to a printf function they would read or
  // write through arguments that do not exist.
  ASSERT_NE(
      buildCatalogue(kBundle + std::string("/oxutili.mo"), "$set 1\n30050 %s (file: %s) %d %n\n"),
      "");
  ScopedErrorList e;
  char system[256];
  // The GNU strerror_r returns the text and may leave the given array unused, so the returned
  // pointer is what gets copied.
  std::string sys = strerror_r(EXDEV, system, sizeof system);
  bosMapError(EXDEV, "odbc.ini");
  EXPECT_EQ(e.lastNumber(), 30041);
  // The catalogue text is no format: only its first two "%s" are filled.
  EXPECT_EQ(std::string(e.lastText()),
            "An input or output error occurred." + sys + " (file: odbc.ini) %d %n");
  bosMapError(EXDEV, "");
  EXPECT_EQ(std::string(e.lastText()), "An input or output error occurred." + sys);
}

TEST_F(Catalogue, LocaleTreeCatalogues) {
  ASSERT_EQ(makeDirs("inst/locale/de_DE/LC_MESSAGES"), 0);
  ASSERT_EQ(makeDirs("inst/locale/en_US/LC_MESSAGES"), 0);
  ASSERT_NE(buildCatalogue("inst/locale/de_DE/LC_MESSAGES/app.mo", "$set 1\n7 sieben\n"), "");
  ASSERT_NE(buildCatalogue("inst/locale/en_US/LC_MESSAGES/other.cat", "$set 1\n7 seven\n"), "");
  // The trailing slash, blank and tab are removed before the directory is stored, as the next line
  // checks.
  EXPECT_EQ(bosSetInstallDir((path("inst") + "/ \t").c_str()), 0);
  EXPECT_EQ(std::string(InstallDirLocation), path("inst"));
  const char *savedMessages = getenv("LC_MESSAGES");
  // The value is copied before setenv can invalidate the pointer; afterwards the pointer only
  // tells whether the variable was set.
  std::string saved = savedMessages ? savedMessages : "";
  setenv("LC_MESSAGES", "de_DE", 1);
  char buf[32];
  nl_catd cd = OpenStrings("app", nullptr);
  ASSERT_NE(cd, (nl_catd)-1);
  EXPECT_EQ(LoadStringFromOpenFile(cd, 7, buf, 0), 6);
  EXPECT_STREQ(buf, "sieben");
  EXPECT_EQ(LoadStringFromOpenFile(cd, 8, buf, 0), 1);
  EXPECT_STREQ(buf, "8");
  CloseStrings(cd);
  // other.cat exists only under en_US, so this open succeeds only by leaving the de_DE directory.
  cd = OpenStrings("app", "other.cat");  // falls back to en_US
  ASSERT_NE(cd, (nl_catd)-1);
  EXPECT_EQ(LoadStringFromOpenFile(cd, 7, buf, 3), 2);
  EXPECT_STREQ(buf, "se");
  CloseStrings(cd);
  EXPECT_EQ(OpenStrings("none", nullptr), (nl_catd)-1);
  // A handle from a failed open is accepted and gives the number in digits, so callers can read
  // and close without testing it.
  EXPECT_EQ(LoadStringFromOpenFile((nl_catd)-1, 12, buf, 0), 2);
  EXPECT_STREQ(buf, "12");
  CloseStrings((nl_catd)-1);
  if (savedMessages)
    setenv("LC_MESSAGES", saved.c_str(), 1);
  else
    unsetenv("LC_MESSAGES");
  bosSetInstallDir("");
}

namespace {
// Only the address matters: it lies in this executable and so leads the search to the directory of
// the program.
void anchorOfThisProgram() {}
}  // namespace

// Without TARNW_ODBC_HOME the anchor's object directory serves: first when
// it holds the configuration file, last even without it; the variable
// still comes first.
TEST_F(Catalogue, AnchoredObjectDirectoryServes) {
  unsetenv("TARNW_ODBC_HOME");
  char exe[1025];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate its result, so one byte was held back for this NUL.
  exe[n] = '\0';
  // The two pointers are used as a range that ends before the last slash, which gives the
  // directory without it.
  std::string own(exe, strrchr(exe, '/'));
  char dirBuf[1025];
  bosSetModuleAnchor(&anchorOfThisProgram);
  EXPECT_EQ(bosGetBundleDirectory(dirBuf, sizeof dirBuf), BOS_BUNDLE_FROM_OBJECT);
  EXPECT_EQ(std::string(dirBuf), own);
  char path[1100];
  CataloguePath("oxtwl20", path, sizeof path);
  EXPECT_EQ(std::string(path), own + "/oxtwl20i.mo");
  setenv("TARNW_ODBC_HOME", dir().c_str(), 1);
  EXPECT_EQ(bosGetBundleDirectory(dirBuf, sizeof dirBuf), BOS_BUNDLE_FROM_ENV);
  // The anchor is shared by the whole process and would otherwise steer the searches of later
  // tests.
  bosSetModuleAnchor(nullptr);
  unsetenv("TARNW_ODBC_HOME");
  if (!systemBundleExists()) {
    EXPECT_EQ(bosGetBundleDirectory(dirBuf, sizeof dirBuf), BOS_BUNDLE_NONE);
    CataloguePath("oxtwl20", path, sizeof path);
    // With no directory found, the path is the bare file name: the catalogue name followed by
    // "i.mo".
    EXPECT_STREQ(path, "oxtwl20i.mo");
  }
}
