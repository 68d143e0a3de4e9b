/*
 * Tests reading and rewriting ini files through caches, the list that shares caches by path, the
 * profile functions on top of both, and the VoIni wrapper. A cache loads its file when it is made,
 * notices outside changes at the next lookup and rewrites the file on each effective update. A
 * snapshot suspends that check for its thread. Lookups copy into the caller's buffer and return a
 * length, while writes return 1 for success and 0 for failure. Each test works in a temporary
 * directory with its own user and system locations.
 */
#include "foundation/voini.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/bos.h"
#include "foundation/catstr.h"
#include "foundation/tests/support/foundtest.h"

using found_test::ScopedErrorList;

namespace {

// Lays out a user directory with an odbc.ini and a separate system directory below the temporary
// one, so lookups by bare file name stay inside the test.
class IniTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first because path() and writeFile() depend on the temporary directory.
    TempDirTest::SetUp();
    ASSERT_EQ(mkdir(path("Library").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("Library/ODBC").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("system").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile("Library/ODBC/odbc.ini", "[ODBC]\n"));
    systemDir_ = path("system") + "/";
    // The text lives in a member, so the pointer passed here stays valid until TearDown resets the
    // directory.
    bosTest_SetSystemIniDir(systemDir_.c_str());
  }
  void TearDown() override {
    bosTest_SetSystemIniDir(nullptr);
    // The trace flags are global. They are cleared here too, in case a test stopped before doing
    // so itself.
    BOS_RUNTIME_DEBUG = 0;
    TempDirTest::TearDown();
  }
  // A private cache on a file of the temporary directory.
  VoIniFileCache *cacheOn(const std::string &name, const std::string &content) {
    // The file is written first because the cache loads it on construction. The caller deletes the
    // cache.
    EXPECT_TRUE(writeFile(name, content));
    return new VoIniFileCache(path(name).c_str(), nullptr);
  }
  std::string get(VoIniFileCache *c, const char *section, const char *key,
                  const char *def = "<def>", int32_t size = 256) {
    // The filler makes it visible when a call leaves the buffer unterminated or too short.
    std::vector<char> buffer((size_t)size, 'x');
    int32_t n = c->bosGetProfileString(section, key, def, buffer.data(), size);
    EXPECT_EQ((size_t)n, strlen(buffer.data()));
    return buffer.data();
  }
  // A key listing as "a|b|c|" with the returned count.
  std::string listing(const char *bytes, int32_t n) {
    std::string out;
    // A listing is a run of zero-terminated keys with one more zero at the end, and n counts them
    // all. The last zero is left out here.
    for (int32_t i = 0; i + 1 < n; i++) out += bytes[i] == '\0' ? '|' : bytes[i];
    return out;
  }
  // Files named like a rewrite's sibling left in the directory.
  int siblings() {
    int n = 0;
    DIR *d = opendir(dir().c_str());
    while (struct dirent *e = readdir(d))
      if (strncmp(e->d_name, ".vo", 3) == 0) n++;
    closedir(d);
    return n;
  }
  std::string systemDir_;
};

TEST_F(IniTest, LookupRules) {
  VoIniFileCache *c = cacheOn("t.ini",
                              "; leading comment\n"
                              "[ODBC]\n"
                              "Key1 = = word\n"
                              "Empty=\n"
                              "  Indented\t=value ; not a comment\n"
                              "#Hidden=x\n"
                              ";Hidden2=x\n"
                              "Trail=abc  \r\n"
                              "\n\n"
                              "After=gap\n"
                              "[ Spaced ]\n"
                              "S=1\n"
                              "[lower]\n"
                              "L=2\n");
  ASSERT_EQ(c->loaded, 1);
  // Section and key names match without regard to case, but blanks inside the brackets count.
  // Blanks and equal signs before a value are skipped, while what follows it is kept, including a
  // carriage return. A comment sign hides a line when it comes first, blank lines do not end a
  // section, and an empty value gives the default.
  struct Case {
    const char *section, *key, *expect;
  } cases[] = {
      {"ODBC", "Key1", "word"},     {"odbc", "key1", "word"},
      {"ODBC", "Empty", "<def>"},   {"ODBC", "Indented", "value ; not a comment"},
      {"ODBC", "Hidden", "<def>"},  {"ODBC", "Hidden2", "<def>"},
      {"ODBC", "#Hidden", "<def>"}, {"ODBC", "Trail", "abc  \r"},
      {"ODBC", "After", "gap"},     {"ODBC", "S", "<def>"},
      {"LOWER", "L", "2"},          {"Spaced", "S", "<def>"},
      {" Spaced ", "S", "1"},       {"Missing", "S", "<def>"},
  };
  for (const Case &k : cases)
    EXPECT_EQ(get(c, k.section, k.key), k.expect) << k.section << "/" << k.key;
  EXPECT_EQ(get(c, nullptr, "Key1"), "<def>");
  // A null default counts as an empty string.
  EXPECT_EQ(get(c, "ODBC", "Missing", nullptr), "");
  // Cut to size - 1 characters.
  EXPECT_EQ(get(c, "ODBC", "After", "<def>", 4), "gap");
  EXPECT_EQ(get(c, "ODBC", "After", "<def>", 3), "ga");
  // The default is cut like a value: a size of 4 leaves room for three characters.
  EXPECT_EQ(get(c, "Missing", "x", "default", 4), "def");
  // Names longer than the comparison buffers never match and never overflow.
  std::string longName(200, 'n');
  EXPECT_EQ(get(c, longName.c_str(), "k"), "<def>");
  EXPECT_EQ(get(c, "ODBC", longName.c_str()), "<def>");
  delete c;
}

TEST_F(IniTest, ValuesAreCutAt2047Characters) {
  VoIniFileCache *c = cacheOn("long.ini", "[S]\nk=" + std::string(3000, 'v') + "\n");
  // The caller's buffer would hold all 3000 characters, so the limit comes from the cache.
  EXPECT_EQ(get(c, "S", "k", "", 4000).size(), 2047u);
  delete c;
}

TEST_F(IniTest, KeyListings) {
  VoIniFileCache *c = cacheOn("l.ini",
                              "[A]  \n"
                              "one=1\n"
                              ";two=2\n"
                              "three = 3\n"
                              "\n"
                              "four=x[y\n"
                              "five=5\n"
                              "[Empty]\n"
                              "[Last]\n");
  char buffer[64];
  // A null key asks for the names of the keys in the section.
  int32_t n = c->bosGetProfileString("A", nullptr, "<def>", buffer, sizeof buffer);
  // A value holding "[" ends the section.
  EXPECT_EQ(listing(buffer, n), "one|three |four|");
  // The three keys take 4, 7 and 5 bytes with their zeros, the blank after "three" included, and
  // the closing zero makes 17.
  EXPECT_EQ(n, 17);
  n = c->bosGetProfileSection("a", buffer, sizeof buffer);
  EXPECT_EQ(listing(buffer, n), "one|three |four|");
  // Missing or empty sections.
  EXPECT_EQ(c->bosGetProfileString("Missing", nullptr, "dflt", buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(c->bosGetProfileString("Last", nullptr, "dflt", buffer, sizeof buffer), 4);
  EXPECT_EQ(c->bosGetProfileSection("Missing", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(c->bosGetProfileSection(nullptr, buffer, sizeof buffer), 0);
  // A full buffer stops the listing at size - 1 bytes.
  memset(buffer, 'x', sizeof buffer);
  n = c->bosGetProfileString("A", nullptr, "", buffer, 7);
  EXPECT_EQ(n, 7);
  // The explicit length keeps the zero inside the literal. Six bytes of listing fit, "one", a zero
  // and "th", and the seventh is the closing zero.
  EXPECT_EQ(std::string(buffer, 7), std::string("one\0thr\0", 7).substr(0, 6) + '\0');
  delete c;
}

TEST_F(IniTest, Integers) {
  VoIniFileCache *c =
      cacheOn("i.ini", "[N]\na=42\nb=-5\nc=12abc\nd=99999999999\ne=4294967295\nf=x\n");
  ScopedErrorList errors;
  EXPECT_EQ(c->bosGetProfileInt("N", "a", 7), 42u);
  // A negative number gives the default, whereas 12abc below is read up to the first character
  // that is not a digit.
  EXPECT_EQ(c->bosGetProfileInt("N", "b", 7), 7u);
  EXPECT_EQ(c->bosGetProfileInt("N", "c", 7), 12u);
  EXPECT_EQ(c->bosGetProfileInt("N", "e", 7), 4294967295u);
  EXPECT_EQ(c->bosGetProfileInt("N", "f", 7), 7u);
  EXPECT_EQ(c->bosGetProfileInt("N", "missing", 7), 7u);
  // Text that is not a number and missing keys are silent. The value too large for 32 bits is read
  // after this check because it does post an error.
  EXPECT_EQ(errors.list.count, 0u);
  EXPECT_EQ(c->bosGetProfileInt("N", "d", 7), 7u);
  EXPECT_EQ(errors.lastNumber(), 2701);
  delete c;
}

TEST_F(IniTest, WritesKeepTheLayout) {
  VoIniFileCache *c = cacheOn("w.ini", "[A]\nx=1\ny=2\n[B]\nz=3");
  // The steps build on one another: each expected text is the whole file after that step and all
  // earlier ones.
  struct Step {
    const char *section, *key, *value, *expect;
  } steps[] = {
      {"A", "y", "22", "[A]\nx=1\ny=22\n[B]\nz=3"},                      // in place
      {"A", "new", "n", "[A]\nnew=n\nx=1\ny=22\n[B]\nz=3"},              // under the header
      {"C", "k", "v", "[A]\nnew=n\nx=1\ny=22\n[B]\nz=3\n[C]\nk=v\n"},    // "\n" before the header
      {"A", "x", nullptr, "[A]\nnew=n\ny=22\n[B]\nz=3\n[C]\nk=v\n"},     // delete an entry
      {"A", "gone", nullptr, "[A]\nnew=n\ny=22\n[B]\nz=3\n[C]\nk=v\n"},  // missing entry
      {"Nope", nullptr, nullptr, "[A]\nnew=n\ny=22\n[B]\nz=3\n[C]\nk=v\n"},  // missing section
      {"Nope", "k", nullptr, "[A]\nnew=n\ny=22\n[B]\nz=3\n[C]\nk=v\n"},
      {"B", nullptr, nullptr, "[A]\nnew=n\ny=22\n[C]\nk=v\n"},  // delete a section
  };
  for (const Step &s : steps) {
    // Deleting something that is not there also succeeds and leaves the file as it was.
    EXPECT_EQ(c->bosPutProfileString(s.section, s.key, s.value), 1) << s.expect;
    EXPECT_EQ(readFile("w.ini"), s.expect);
  }
  EXPECT_EQ(get(c, "A", "new"), "n");
  EXPECT_EQ(get(c, "C", "k"), "v");
  delete c;

  // The header as last line without a newline.
  c = cacheOn("h.ini", "[A]\na=1\n[H]");
  // A newline has to go in before the entry, or it would be joined to the header as [H]k=v.
  EXPECT_EQ(c->bosPutProfileString("H", "k", "v"), 1);
  EXPECT_EQ(readFile("h.ini"), "[A]\na=1\n[H]\nk=v\n");
  EXPECT_EQ(get(c, "H", "k"), "v");
  delete c;
}

TEST_F(IniTest, RewriteKeepsModeAndSeesOutsideChanges) {
  VoIniFileCache *c = cacheOn("m.ini", "[A]\nPWD=secret\n");
  // The rewrite goes through a sibling file, which must take over this mode; otherwise the stored
  // password could become readable by others.
  ASSERT_EQ(chmod(path("m.ini").c_str(), 0600), 0);
  EXPECT_EQ(c->bosPutProfileString("A", "UID", "me"), 1);
  struct stat st;
  ASSERT_EQ(stat(path("m.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No sibling file is left behind.
  EXPECT_EQ(siblings(), 0);
  ASSERT_TRUE(writeFile("m.ini", "[A]\nUID=someone-else\n"));
  EXPECT_EQ(get(c, "A", "UID"), "someone-else");
  // An unloaded cache writes nothing.
  c->Close();
  EXPECT_EQ(c->bosPutProfileString("A", "UID", "x"), 0);
  // After Close a lookup gives the default even though the file still has the key.
  EXPECT_EQ(get(c, "A", "UID"), "<def>");
  delete c;
}

TEST_F(IniTest, FailedRewriteLeavesTheFileUntouched) {
  std::string content = "[A]\nkey=" + std::string(4000, 'v') + "\n";
  VoIniFileCache *c = cacheOn("f.ini", content);
  // Pending output is flushed before the fork so that the child does not inherit a copy of it.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Exceeding the file size limit would normally kill the process. With the signal ignored, the
    // write fails with an error that the code can report.
    signal(SIGXFSZ, SIG_IGN);
    // The content is over 4000 bytes, so a limit of 1000 stops the rewrite partway. It is set in
    // the child and does not touch the test process.
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    ScopedErrorList errors;
    int rc = c->bosPutProfileString("A", "other", "x");
    bool posted = errors.lastNumber() != 0;
    // _exit skips the destructors and the fixture's cleanup, which would remove the directory the
    // parent still needs. The result travels in the exit code.
    _exit(rc == 0 && posted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile("f.ini"), content);
  EXPECT_EQ(siblings(), 0);
  delete c;
}

TEST_F(IniTest, TracesMaskSecrets) {
  VoIniFileCache *c = cacheOn("s.ini", "[DSN]\nPWD=hunter2\nDbPassword=topsecret\nUID=me\n");
  BOS_RUNTIME_DEBUG = BOS_TRACE_INI_UPDATE | BOS_TRACE_INI_LOOKUP;
  testing::internal::CaptureStdout();
  get(c, "DSN", "PWD");
  get(c, "DSN", "UID");
  char buffer[64];
  // The listing traces the entries too, so it is another place where a secret could appear.
  c->bosGetProfileString("DSN", nullptr, "", buffer, sizeof buffer);
  c->bosPutProfileString("DSN", "UserPwd", "newsecret");
  std::string out = testing::internal::GetCapturedStdout();
  BOS_RUNTIME_DEBUG = 0;
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  EXPECT_EQ(out.find("topsecret"), std::string::npos) << out;
  EXPECT_EQ(out.find("newsecret"), std::string::npos) << out;
  // Ordinary values are still traced in full; masking depends on the key name.
  EXPECT_NE(out.find("GetProfileString: Value=me\n"), std::string::npos) << out;
  EXPECT_NE(out.find("GetProfileString: Fecthing all entries for DSN\n"), std::string::npos);
  EXPECT_NE(out.find("PWD=****\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PutProfileString: Entry missing adding it.\n|->UserPwd\n"),
            std::string::npos);
  delete c;
}

TEST_F(IniTest, ListSharesCachesByPath) {
  ASSERT_TRUE(writeFile("Library/ODBC/.volib.ini", "[V]\nk=1\n"));
  VoIniFileCache *a = voPrivateProfileInit(".volib.ini");
  // The bare name above resolves to this same path, so both calls must return one cache with two
  // uses.
  VoIniFileCache *b = voPrivateProfileInit((path("Library/ODBC/.volib.ini")).c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->useCount, 2u);
  voPrivateProfileTerm(b);
  EXPECT_EQ(a->useCount, 1u);
  VoIniFileCacheList *list = voIniFileCacheList();
  uint32_t before = list->caches.count;
  // Giving up the last use takes the cache out of the list.
  voPrivateProfileTerm(a);
  EXPECT_EQ(list->caches.count, before - 1);
  voPrivateProfileTerm(nullptr);
  // A missing private ini file is created empty.
  VoIniFileCache *made = voPrivateProfileInit(path("fresh.ini").c_str());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->loaded, 1);
  EXPECT_TRUE(bosexist(path("fresh.ini").c_str()));
  voPrivateProfileTerm(made);
  // An unreadable one still gets a cache, unloaded and with no path.
  ScopedErrorList errors;
  // The directory does not exist, so the file can be neither read nor created.
  VoIniFileCache *bad = voPrivateProfileInit(path("no-dir/x.ini").c_str());
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->loaded, 0);
  EXPECT_EQ(bad->path, nullptr);
  EXPECT_EQ(errors.lastNumber(), 1509);
  EXPECT_TRUE(errors.list.getLastError()->isWarning());
  // The unloaded cache was handed out like any other and has to be given back.
  voPrivateProfileTerm(bad);
}

TEST_F(IniTest, ListIsCreatedOnceAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<VoIniFileCacheList *> seen(8);
  // The vector is sized beforehand and each thread writes its own element, so the results need no
  // lock.
  for (int i = 0; i < 8; i++) threads.emplace_back([&, i] { seen[i] = voIniFileCacheList(); });
  for (auto &t : threads) t.join();
  for (auto *l : seen) EXPECT_EQ(l, seen[0]);
  EXPECT_EQ(mdsGetPerTaskData(PTD_INI_CACHES), seen[0]);
}

TEST_F(IniTest, ConcurrentWritersAndReadersLoseNothing) {
  std::string file = path("shared.ini");
  ASSERT_TRUE(writeFile("shared.ini", "[S]\nbase=1\n"));
  VoIniFileCache *cache = voPrivateProfileInit(file.c_str());
  ASSERT_NE(cache, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; i++) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        // Even threads write through the shared cache and odd ones by file path. Both routes must
        // update the same file without undoing each other's changes.
        if (t % 2 == 0) {
          voWritePrivateProfileString("S", key.c_str(), "v", cache);
        } else {
          voWritePrivateProfileString("S", key.c_str(), "v", file.c_str());
          char buffer[16];
          voGetPrivateProfileString("S", "base", "", buffer, sizeof buffer, cache);
          // The entry was there before the threads started, so a reader must find it even while
          // others rewrite the file.
          EXPECT_STREQ(buffer, "1");
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  char buffer[16];
  for (int t = 0; t < 4; t++) {
    for (int i = 0; i < 20; i++) {
      std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
      // All 80 keys must be there; one overwritten by a concurrent rewrite would come back empty.
      voGetPrivateProfileString("S", key.c_str(), "", buffer, sizeof buffer, cache);
      EXPECT_STREQ(buffer, "v") << key;
    }
  }
  voPrivateProfileTerm(cache);
}

TEST_F(IniTest, ProfileStringFallsBackToTheSystemDirectory) {
  // ODBCINI takes precedence over the user's file, so it must not be set for the first half.
  unsetenv("ODBCINI");
  ASSERT_TRUE(writeFile("Library/ODBC/odbc.ini", "[DS]\nUser=mine\n"));
  ASSERT_TRUE(writeFile("system/odbc.ini", "[DS]\nUser=theirs\nDriver=/lib/drv.so\n"));
  char buffer[64];
  // Both files have User, and the user's own file wins. Driver exists just in the system file and
  // is found in the second step.
  EXPECT_EQ(voGetProfileString("DS", "User", "", buffer, sizeof buffer, "odbc.ini"), 4);
  EXPECT_STREQ(buffer, "mine");
  EXPECT_EQ(voGetProfileString("DS", "Driver", "", buffer, sizeof buffer, "odbc.ini"), 11);
  EXPECT_STREQ(buffer, "/lib/drv.so");
  EXPECT_EQ(voGetPrivateProfileString("DS", "Driver", "", buffer, sizeof buffer, "odbc.ini"), 11);
  EXPECT_EQ(voGetProfileString("DS", "None", "dflt", buffer, sizeof buffer, "odbc.ini"), 4);
  EXPECT_STREQ(buffer, "dflt");
  // With ODBCINI both steps read the same file.
  ASSERT_TRUE(writeFile("odbc.ini", "[DS]\nUser=env\n"));
  setenv("ODBCINI", path("odbc.ini").c_str(), 1);
  EXPECT_EQ(voGetProfileString("DS", "Driver", "", buffer, sizeof buffer, "odbc.ini"), 0);
  voGetProfileString("DS", "User", "", buffer, sizeof buffer, "odbc.ini");
  EXPECT_STREQ(buffer, "env");
  // A missing odbc.ini gives the default and posts 1509.
  ScopedErrorList errors;
  setenv("ODBCINI", path("absent.ini").c_str(), 1);
  EXPECT_EQ(voGetProfileString("DS", "User", "d", buffer, sizeof buffer, "odbc.ini"), 1);
  EXPECT_STREQ(buffer, "d");
  EXPECT_EQ(errors.lastNumber(), 1509);
}

// Within a snapshot a cache examines its file once: an outside change is
// seen after the snapshot, a write through the cache at once; the names a
// lookup resolved stay resolved, also when the file goes away.
TEST_F(IniTest, SnapshotExaminesTheFilesOnce) {
  VoIniFileCache *c = cacheOn("s.ini", "[A]\nKey=first\n");
  {
    VoIniSnapshot outer;
    EXPECT_EQ(get(c, "A", "Key"), "first");
    // The new content also differs in length, so the old answer below cannot be due to an
    // unnoticed change.
    ASSERT_TRUE(writeFile("s.ini", "[A]\nKey=second-and-longer\n"));
    EXPECT_EQ(get(c, "A", "Key"), "first");
    {
      VoIniSnapshot inner;  // nested: the outer one's view
      EXPECT_EQ(get(c, "A", "Key"), "first");
    }
    // Ending the inner snapshot must not end the outer one.
    EXPECT_EQ(get(c, "A", "Key"), "first");
    EXPECT_EQ(c->bosPutProfileString("A", "Other", "mine"), 1);
    // The write started from the file as it was on disk, so the outside change was kept and is now
    // visible too.
    EXPECT_EQ(get(c, "A", "Key"), "second-and-longer");
    EXPECT_EQ(get(c, "A", "Other"), "mine");
  }
  ASSERT_TRUE(writeFile("s.ini", "[A]\nKey=third\n"));
  EXPECT_EQ(get(c, "A", "Key"), "third");
  {
    // Another thread's snapshot is its own: it reads the file as it is.
    VoIniSnapshot mine;
    EXPECT_EQ(get(c, "A", "Key"), "third");
    ASSERT_TRUE(writeFile("s.ini", "[A]\nKey=fourth\n"));
    std::string seen;
    // The snapshot belongs to the thread that made it, so this lookup on the same cache examines
    // the file again.
    std::thread([&] { seen = get(c, "A", "Key"); }).join();
    EXPECT_EQ(seen, "fourth");
  }
  delete c;

  unsetenv("ODBCINI");
  ASSERT_TRUE(writeFile("Library/ODBC/odbc.ini", "[DS]\nUser=mine\n"));
  char buffer[64];
  {
    VoIniSnapshot connect;
    EXPECT_EQ(voGetProfileString("DS", "User", "", buffer, sizeof buffer, "odbc.ini"), 4);
    // The profile functions use shared caches, and the snapshot covers those as well.
    ASSERT_TRUE(writeFile("Library/ODBC/odbc.ini", "[DS]\nUser=changed\n"));
    EXPECT_EQ(voGetProfileString("DS", "User", "", buffer, sizeof buffer, "odbc.ini"), 4);
    EXPECT_STREQ(buffer, "mine");
  }
  EXPECT_EQ(voGetProfileString("DS", "User", "", buffer, sizeof buffer, "odbc.ini"), 7);
  EXPECT_STREQ(buffer, "changed");
}

TEST_F(IniTest, FileFormsAndInstallDir) {
  std::string file = path("p.ini");
  ASSERT_TRUE(writeFile("p.ini", "[S]\nn=12\n"));
  EXPECT_EQ(voGetPrivateProfileInt("S", "n", 1, file.c_str()), 12u);
  EXPECT_EQ(voWritePrivateProfileString("S", "n", "13", file.c_str()), 1);
  EXPECT_EQ(voGetProfileInt("S", "n", 1, file.c_str()), 13u);
  EXPECT_EQ(voWriteProfileString("S", "m", "x", file.c_str()), 1);
  char buffer[32];
  int32_t n = voGetPrivateProfileSection("S", buffer, sizeof buffer, file.c_str());
  // A new entry goes directly under the header, so m is listed before n.
  EXPECT_EQ(listing(buffer, n), "m|n|");

  // Without a directory the install directory comes from "odbc.ini".
  ASSERT_TRUE(writeFile("odbc.ini", "[ODBC]\nInstallDir=/opt/tarn/ \t\n"));
  EXPECT_EQ(bosSetInstallDir(nullptr), 0);
  // The trailing blank and tab go first, then the slash.
  EXPECT_STREQ(InstallDirLocation, "/opt/tarn");
  ASSERT_TRUE(writeFile("odbc.ini", "[ODBC]\nInstallDir=/\n"));
  bosSetInstallDir(nullptr);
  // A lone slash is trimmed as well and leaves an empty location.
  EXPECT_STREQ(InstallDirLocation, "");
}

TEST_F(IniTest, IniWrapperNeedsAnOpenFile) {
  VoIni ini;
  ScopedErrorList errors;
  char buffer[16];
  // Without an open file the default is still delivered with its length, and the error is posted
  // beside it.
  EXPECT_EQ(ini.getEntryWithLen("S", "k", buffer, sizeof buffer, "dd"), 2);
  EXPECT_STREQ(buffer, "dd");
  EXPECT_EQ(errors.lastNumber(), 2717);
  uint16_t v = 0;
  // The integer form returns a status, so the default arrives through v.
  EXPECT_EQ(ini.getEntry("S", "k", &v, 9), 0);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(ini.writeEntry("S", "k", "v"), 0);
  // Each of the three calls posted its own error.
  EXPECT_EQ(errors.list.count, 3u);

  ASSERT_TRUE(writeFile("w.ini", "[S]\nk=5\n"));
  ASSERT_EQ(ini.open(path("w.ini").c_str()), 0);
  EXPECT_EQ(ini.getEntry("S", "k", &v, 9), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(ini.writeEntry("S", "j", "text"), 1);
  // This form returns 0 for success, not the length that getEntryWithLen gives.
  EXPECT_EQ(ini.getEntry("S", "j", buffer, sizeof buffer, ""), 0);
  EXPECT_STREQ(buffer, "text");
  EXPECT_EQ(ini.deleteEntry("S", "j"), 1);
  EXPECT_EQ(readFile("w.ini"), "[S]\nk=5\n");
  int32_t n = ini.getSectionWithValues("S", buffer, sizeof buffer, "");
  // The listing holds key names without their values.
  EXPECT_EQ(listing(buffer, n), "k|");
  EXPECT_EQ(ini.close(), 0);
  // The count is still 3, so nothing was posted once a file was open.
  EXPECT_EQ(errors.list.count, 3u);
}

}  // namespace
