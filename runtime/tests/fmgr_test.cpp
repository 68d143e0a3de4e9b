/*
 * Tests a file layer whose handles carry a descriptor, a text or binary flag and one character of
 * look-ahead, using real files in a temporary directory. Failures are read from the error stack s:
 * errors of the operating system appear under MOD_OS with errno as the id, and the layer's own
 * numbers under MOD_FMGR. Many tests clear the stack between cases so that record indexes start
 * again at 0. Length and end-flag arguments are often preset to odd values to show that the call
 * really writes them.
 */
#include "runtime/fmgr.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "runtime/tests/support/testenv.h"

namespace {

class FmgrTest : public tarnw_test::TempDirStackTest {
 protected:
  int32_t count() { return tarnw_test::errorCount(s); }
  // The record at index i (0 the oldest) of the stack.
  const ERRLIB_Error *at(int32_t i) { return s->records[i]; }
  [[nodiscard]] ::testing::AssertionResult recordIs(int32_t i, int32_t origin, int32_t id,
                                                    const char *in) {
    return tarnw_test::recordAt(s, i, tarnw_test::Want().origin(origin).id(id).in(in));
  }
  // Inside the fixture this name hides the system's open(). A failed open is reported but does not
  // stop the test, which then goes on with a null handle.
  FMGR_File *open(const std::string &name, const char *mode) {
    FMGR_File *h = nullptr;
    EXPECT_EQ(FMOpen(&h, path(name).c_str(), mode, s), 0) << mode;
    return h;
  }
};

TEST_F(FmgrTest, ModeStrings) {
  ASSERT_TRUE(writeFile("f", "data"));
  struct Case {
    const char *mode;
    int32_t result;
    int32_t textMode;
    int accmode;
  } cases[] = {
      {"r", 0, 1, O_RDONLY},     {"rb", 0, 0, O_RDONLY},      {"r+", 0, 1, O_RDONLY},
      {" r b ", 0, 0, O_RDONLY}, {"r,ccs=x", 0, 1, O_RDONLY}, {"a", 0, 1, O_WRONLY},
      {"wb", 0, 0, O_WRONLY},
  };
  // Blanks are skipped and whatever follows a comma is ignored. A plus is accepted but does not
  // widen the access: "r+" still opens the descriptor read-only.
  for (const Case &c : cases) {
    FMGR_File *h = nullptr;
    ASSERT_EQ(FMOpen(&h, path("f").c_str(), c.mode, s), c.result) << c.mode;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->textMode, c.textMode) << c.mode;
    EXPECT_EQ(fcntl(h->fd, F_GETFL) & O_ACCMODE, c.accmode) << c.mode;
    // A new handle holds no look-ahead character, which is what state -1 stands for.
    EXPECT_EQ(h->lookState, -1);
    EXPECT_EQ(FMClose(h, s), 0);
  }
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(readFile("f"), "");  // "wb" truncated it
}

TEST_F(FmgrTest, BadModesAreRefused) {
  ASSERT_TRUE(writeFile("f", "keep"));
  struct Case {
    const char *mode;
    int32_t parseId;  // 0: no parse record, only 6 under FMGR_File_Open
  } cases[] = {{"rw", 6}, {"rbb", 6}, {"r++", 6}, {"rx", 9}, {"", 0}, {"b+", 0}, {",r", 0}};
  // An error inside the mode string gives two records, the parser's own and then 9 from the open.
  // A string without an access letter in front, such as "b+" or ",r", gives only 6 from the open.
  for (const Case &c : cases) {
    ERRLIB_ErrorStack_Clear(s);
    FMGR_File *h = reinterpret_cast<FMGR_File *>(0x1);
    EXPECT_EQ(FMOpen(&h, path("f").c_str(), c.mode, s), 1) << c.mode;
    EXPECT_EQ(h, nullptr);
    if (c.parseId != 0) {
      ASSERT_EQ(count(), 2) << c.mode;
      EXPECT_TRUE(recordIs(0, MOD_FMGR, c.parseId, "FMGR_ParseMode"));
      EXPECT_STREQ(at(0)->params, c.mode);
      EXPECT_TRUE(recordIs(1, MOD_FMGR, 9, "FMGR_File_Open"));
    } else {
      ASSERT_EQ(count(), 1) << c.mode;
      EXPECT_TRUE(recordIs(0, MOD_FMGR, 6, "FMGR_File_Open"));
    }
  }
  ERRLIB_ErrorStack_Clear(s);
  FMGR_File *h = nullptr;
  EXPECT_EQ(FMOpen(&h, path("f").c_str(), nullptr, s), 1);
  EXPECT_TRUE(recordIs(0, MOD_FMGR, 6, "FMGR_File_Open"));
  // None of the refused modes may touch the file, not even "rw", which contains the letter that
  // truncates.
  EXPECT_EQ(readFile("f"), "keep");
}

TEST_F(FmgrTest, OpenFailurePushesErrno) {
  FMGR_File *h = reinterpret_cast<FMGR_File *>(0x1);
  std::string missing = path("missing");
  EXPECT_EQ(FMOpen(&h, missing.c_str(), "r", s), 1);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(count(), 1);
  EXPECT_TRUE(recordIs(0, MOD_OS, ENOENT, "FMGR_File_Open"));
  EXPECT_STREQ(at(0)->fromFunction, "open");
  EXPECT_STREQ(at(0)->params, missing.c_str());
}

TEST_F(FmgrTest, OpenUnderMemoryShortage) {
  ASSERT_TRUE(writeFile("f", "x"));
  FMGR_File *h = reinterpret_cast<FMGR_File *>(0x1);
  // The first allocation of the open fails, so the error lands in the reserved record of the
  // stack, and the handle must come back null.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(FMOpen(&h, path("f").c_str(), "r", s), 1);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(s->reservedInUse, 1);
}

TEST_F(FmgrTest, ReadSetsEndFlagOnShortCount) {
  ASSERT_TRUE(writeFile("f", std::string(512, 'q')));
  FMGR_File *h = open("f", "rb");
  std::vector<char> buf(600);
  // The length goes in as the number of bytes wanted and comes out as the number read. Asking for
  // 513 of 512 bytes gives a short count, and that sets the end flag.
  int32_t len = 513, end = 7;
  EXPECT_EQ(FMRead(h, buf.data(), &len, &end, s), 0);
  EXPECT_EQ(len, 512);
  EXPECT_EQ(end, 1);
  // Reading again at the end is still a success, with length 0 and the end flag set.
  len = 100;
  EXPECT_EQ(FMRead(h, buf.data(), &len, &end, s), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(end, 1);
  FMClose(h, s);

  h = open("f", "r");
  // A request for exactly the 512 bytes that exist is filled completely, so the end flag stays 0.
  // A caller learns of the end only with the next read.
  len = 512;
  EXPECT_EQ(FMRead(h, buf.data(), &len, &end, s), 0);
  EXPECT_EQ(len, 512);
  EXPECT_EQ(end, 0);
  FMClose(h, s);
  EXPECT_EQ(count(), 0);
}

TEST_F(FmgrTest, ReadErrorNamesTheMode) {
  // A directory can be opened for reading, but reading from it fails with EISDIR, which provokes a
  // genuine read error after a good open.
  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  char buf[8];
  for (const char *mode : {"r", "rb"}) {
    ERRLIB_ErrorStack_Clear(s);
    FMGR_File *h = open("d", mode);
    int32_t len = 8, end = 0;
    EXPECT_EQ(FMRead(h, buf, &len, &end, s), 1);
    EXPECT_EQ(len, 0);
    ASSERT_EQ(count(), 1);
    // The second character of the mode is 'b' for "rb" and the terminator for "r", so it selects
    // the name of the binary or the text function.
    EXPECT_TRUE(
        recordIs(0, MOD_OS, EISDIR, mode[1] ? "FMGR_File_ReadBinary" : "FMGR_NonAnsi_ReadText"));
    FMClose(h, s);
  }
}

TEST_F(FmgrTest, NoHandleIsError5) {
  char buf[4];
  int32_t len = 4, end = 3, c = 9;
  EXPECT_EQ(FMRead(nullptr, buf, &len, &end, s), 1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(end, 0);
  len = 4;
  EXPECT_EQ(FMWrite(nullptr, "abcd", &len, s), 1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(FMPutString(nullptr, "x", s), 1);
  EXPECT_EQ(FMPutChar(nullptr, 'x', s), 1);
  EXPECT_EQ(FMPrintFormatted(nullptr, s, "%d", 1), 1);
  EXPECT_EQ(FMGetChar(nullptr, &c, &end, s), 1);
  EXPECT_EQ(FMPeek(nullptr, &c, &end, s), 1);
  EXPECT_EQ(FMGetLine(nullptr, buf, 4, '\n', &end, s), 1);
  EXPECT_EQ(FMClose(nullptr, s), 1);
  // The names stand in the order of the calls above, so record i belongs to call i. A call added
  // above needs its name at the same position here.
  const char *names[] = {"FMRead",    "FMWrite", "FMPutString", "FMPutChar", "FMPrintFormatted",
                         "FMGetChar", "FMPeek",  "FMGetLine",   "FMClose"};
  ASSERT_EQ(count(), 9);
  for (int i = 0; i < 9; i++) EXPECT_TRUE(recordIs(i, MOD_FMGR, 5, names[i]));
  // A refused write keeps the data it was given as the parameters of its record.
  EXPECT_STREQ(at(1)->params, "abcd");
  // Flushing without a handle is the exception: it counts as success.
  EXPECT_EQ(FMFlush(nullptr, s), 0);
}

TEST_F(FmgrTest, WritingAndAppending) {
  FMGR_File *h = open("out", "w");
  int32_t len = 3;
  EXPECT_EQ(FMWrite(h, "abc", &len, s), 0);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(FMPutString(h, "de", s), 0);
  EXPECT_EQ(FMPutChar(h, 'f', s), 0);
  EXPECT_EQ(FMPrintFormatted(h, s, "[%d:%s]", 42, "x"), 0);
  EXPECT_EQ(FMFlush(h, s), 0);
  EXPECT_EQ(FMClose(h, s), 0);
  EXPECT_EQ(readFile("out"), "abcdef[42:x]");

  // Mode "a" keeps the existing contents and writes behind them.
  h = open("out", "a");
  EXPECT_EQ(FMPutString(h, "\nmore", s), 0);
  EXPECT_EQ(FMClose(h, s), 0);
  EXPECT_EQ(readFile("out"), "abcdef[42:x]\nmore");

  // Formatted output is bounded by the 512-byte buffer: cut at 511 characters.
  h = open("long", "w");
  std::string big(2000, 'z');
  EXPECT_EQ(FMPrintFormatted(h, s, "%s", big.c_str()), 0);
  FMClose(h, s);
  EXPECT_EQ(readFile("long"), std::string(511, 'z'));
  EXPECT_EQ(count(), 0);
}

TEST_F(FmgrTest, WriteToReadOnlyHandleFails) {
  ASSERT_TRUE(writeFile("f", "keep"));
  for (const char *mode : {"r", "rb"}) {
    ERRLIB_ErrorStack_Clear(s);
    FMGR_File *h = open("f", mode);
    int32_t len = 2;
    // The refusal comes from the operating system, as EBADF under MOD_OS, and the file keeps its
    // contents.
    EXPECT_EQ(FMWrite(h, "zz", &len, s), 1);
    ASSERT_EQ(count(), 1);
    EXPECT_TRUE(
        recordIs(0, MOD_OS, EBADF, mode[1] ? "FMGR_File_WriteBinary" : "FMGR_NonAnsi_WriteText"));
    FMClose(h, s);
  }
  EXPECT_EQ(readFile("f"), "keep");
}

TEST_F(FmgrTest, PeekAndGetCharKeepOneLookAhead) {
  // The byte 0xff would become -1 if it were read as a signed char, the same value that marks a
  // read error. It has to arrive as 255.
  ASSERT_TRUE(writeFile("f", "a\xff"));
  FMGR_File *h = open("f", "r");
  int32_t c = -5, end = 0;
  EXPECT_EQ(FMPeek(h, &c, &end, s), 0);
  EXPECT_EQ(c, 'a');
  // Peeking twice gives the same character, and the FMGetChar that follows takes this one before
  // it goes on to the next byte.
  EXPECT_EQ(FMPeek(h, &c, &end, s), 0);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(FMGetChar(h, &c, &end, s), 0);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(FMGetChar(h, &c, &end, s), 0);
  EXPECT_EQ(c, 255);  // bytes come unsigned
  EXPECT_EQ(end, 0);
  // The end of the file is a success with character 0, so only the end flag tells it apart from a
  // real zero byte.
  EXPECT_EQ(FMGetChar(h, &c, &end, s), 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(end, 1);
  FMClose(h, s);

  // A read error: state 1 and character -1, kept by FMPeek, consumed by FMGetChar.
  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  h = open("d", "r");
  EXPECT_EQ(FMPeek(h, &c, &end, s), 1);
  EXPECT_EQ(c, -1);
  // The second peek repeats the stored failure without reading again, which is why there is still
  // just one record.
  EXPECT_EQ(FMPeek(h, &c, &end, s), 1);
  ASSERT_EQ(count(), 1);
  EXPECT_TRUE(recordIs(0, MOD_OS, EISDIR, "FMGR_File_GetChar"));
  EXPECT_EQ(FMGetChar(h, &c, &end, s), 1);
  EXPECT_EQ(count(), 1);  // taken from the look-ahead: no second read
  FMClose(h, s);
}

TEST_F(FmgrTest, GetLine) {
  ASSERT_TRUE(writeFile("f", "abcdefg\nxy\n\nlast"));
  FMGR_File *h = open("f", "r");
  char buf[16];
  int32_t end = 0;
  // Size 5 leaves room for four characters and the terminator. The line "abcdefg" therefore
  // arrives as "abcd" and then "efg", and its newline is consumed but not stored.
  EXPECT_EQ(FMGetLine(h, buf, 5, '\n', &end, s), 0);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(FMGetLine(h, buf, 5, '\n', &end, s), 0);
  EXPECT_STREQ(buf, "efg");
  EXPECT_EQ(FMGetLine(h, buf, 1, '\n', &end, s), 0);  // size 1: empty, nothing read
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(FMGetLine(h, buf, sizeof buf, '\n', &end, s), 0);
  EXPECT_STREQ(buf, "xy");
  // An empty line looks the same as no data in the buffer; the end flag, still 0 here, makes the
  // difference.
  EXPECT_EQ(FMGetLine(h, buf, sizeof buf, '\n', &end, s), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(end, 0);
  // The last line has no newline, so its text and the end flag arrive together. A caller has to
  // use the buffer before it stops at the flag.
  EXPECT_EQ(FMGetLine(h, buf, sizeof buf, '\n', &end, s), 0);
  EXPECT_STREQ(buf, "last");
  EXPECT_EQ(end, 1);
  EXPECT_EQ(count(), 0);
  // Size 0 leaves no room even for the terminator, so it is refused, unlike size 1.
  EXPECT_EQ(FMGetLine(h, buf, 0, '\n', &end, s), 1);
  EXPECT_TRUE(recordIs(0, MOD_FMGR, 7, "FMGetLine"));
  FMClose(h, s);

  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  h = open("d", "r");
  // The old contents show that a failed call empties the buffer, so a caller cannot take stale
  // text for a line.
  strcpy(buf, "junk");
  EXPECT_EQ(FMGetLine(h, buf, sizeof buf, '\n', &end, s), 1);
  EXPECT_STREQ(buf, "");
  FMClose(h, s);
}

TEST_F(FmgrTest, ExistsCreateDeleteRename) {
  int32_t exists = 7;
  // A missing file makes the check itself fail: it answers 1 and pushes ENOENT, besides setting
  // the flag to 0.
  EXPECT_EQ(FMExists(path("n").c_str(), &exists, s), 1);
  EXPECT_EQ(exists, 0);
  EXPECT_TRUE(recordIs(0, MOD_OS, ENOENT, "FMExists"));
  ERRLIB_ErrorStack_Clear(s);

  // With the process mask at 0 the file gets exactly the permissions asked for, 0660. The old mask
  // is put back at once because it applies to the whole process.
  mode_t saved = umask(0);
  EXPECT_EQ(FMCreate(path("n").c_str(), 0, s), 0);
  umask(saved);
  struct stat st;
  ASSERT_EQ(stat(path("n").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(count(), 1);  // the failed existence check stays on the stack
  EXPECT_TRUE(recordIs(0, MOD_OS, ENOENT, "FMExists"));
  ERRLIB_ErrorStack_Clear(s);

  ASSERT_TRUE(writeFile("n", "content"));
  // An existing file is not overwritten. The existence check succeeds this time and pushes
  // nothing, so 11 is the only record.
  EXPECT_EQ(FMCreate(path("n").c_str(), 0, s), 1);
  ASSERT_EQ(count(), 1);
  EXPECT_TRUE(recordIs(0, MOD_FMGR, 11, "FMCreate"));
  EXPECT_EQ(readFile("n"), "content");
  EXPECT_EQ(FMExists(path("n").c_str(), &exists, s), 0);
  EXPECT_EQ(exists, 1);
  ERRLIB_ErrorStack_Clear(s);

  EXPECT_EQ(FMRename(path("n").c_str(), path("m").c_str(), s), 0);
  EXPECT_EQ(readFile("m"), "content");
  EXPECT_EQ(FMRename(path("n").c_str(), path("m").c_str(), s), 1);
  EXPECT_TRUE(recordIs(0, MOD_OS, ENOENT, "FMRename"));
  EXPECT_EQ(FMDelete(path("m").c_str(), s), 0);
  EXPECT_EQ(FMDelete(path("m").c_str(), s), 1);
  // The failed rename still holds index 0, so the failed delete is at index 1.
  EXPECT_TRUE(recordIs(1, MOD_OS, ENOENT, "FMDelete"));
  EXPECT_STREQ(at(1)->fromFunction, "remove");
}

// A file that exists but cannot be read is left untouched by FMCreate. As root
// every file is readable, so the check runs in a child with an unprivileged uid.
TEST_F(FmgrTest, CreateLeavesUnreadableFileUntouched) {
  ASSERT_TRUE(writeFile("locked", "secret"));
  // Mode 0200 gives the owner write access only and everybody else nothing, so reading is denied
  // to an ordinary owner as well as to the switched user.
  ASSERT_EQ(chmod(path("locked").c_str(), 0200), 0);
  // The directory is opened to everyone so that the child can still reach the file after changing
  // its user. The denial then comes from the file and not from the path.
  ASSERT_EQ(chmod(dir().c_str(), 0777), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed before the user, because a process that has given up root may no longer
    // change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    ERRLIB_ErrorStack *cs = nullptr;
    if (ERRLIB_ErrorStack_Create(&cs) != 0) _exit(3);
    int32_t r = FMCreate(path("locked").c_str(), 0, cs);
    // Expected: the failed check (EACCES), then 11.
    bool ok = r == 1 && cs->count == 2 && cs->records[0]->id == EACCES &&
              cs->records[1]->origin == MOD_FMGR && cs->records[1]->id == 11;
    // The child reports through its exit status: 0 for the expected records, 1 for others, 2 if
    // root could not be given up and 3 if there was no stack. _exit keeps it from running the test
    // program's own exit handlers.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Read permission is restored first, or a parent that is not root could not check the contents.
  chmod(path("locked").c_str(), 0600);
  EXPECT_EQ(readFile("locked"), "secret");
}

TEST_F(FmgrTest, PathHelpers) {
  char *out = nullptr;
  EXPECT_EQ(FMGetFullPath("/tmp", "x.ini", &out, s), 0);
  EXPECT_STREQ(out, "/tmp/x.ini");
  // The path is allocated for the caller, who has to free it.
  MMFLAT_Free(out, MM_AT(s));

  std::string dirName(1000, 'd'), name(22, 'n');  // 1000 + 22 + 2 = 1024 fits
  EXPECT_EQ(FMGetFullPath(dirName.c_str(), name.c_str(), &out, s), 0);
  EXPECT_EQ(strlen(out), 1023u);
  MMFLAT_Free(out, MM_AT(s));
  // One more character makes 1000 + 23 + 2 = 1025, just over the limit, so the call fails and sets
  // the result to null.
  name += "n";
  EXPECT_EQ(FMGetFullPath(dirName.c_str(), name.c_str(), &out, s), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(recordIs(0, MOD_FMGR, 14, "FMGetFullPath"));
  ERRLIB_ErrorStack_Clear(s);

  struct Case {
    const char *path;
    int32_t id;
    const char *dir;
    const char *base;
  } cases[] = {{"/tmp/x", 0, "/tmp", "x"},
               {"a/b/c", 0, "a/b", "c"},
               {"/x", 18, nullptr, nullptr},
               {"x", 16, nullptr, nullptr},
               {"/tmp/", 17, nullptr, nullptr}};
  // Both helpers apply the same rules and report the same id: 16 without a slash, 17 with nothing
  // behind the last slash and 18 when the only slash is the first character.
  for (const Case &c : cases) {
    char *d = nullptr, *b = nullptr;
    ERRLIB_ErrorStack_Clear(s);
    EXPECT_EQ(FMGetPathName(c.path, &d, s), c.id ? 1 : 0) << c.path;
    EXPECT_EQ(FMGetBaseName(c.path, &b, s), c.id ? 1 : 0) << c.path;
    if (c.id == 0) {
      EXPECT_STREQ(d, c.dir);
      EXPECT_STREQ(b, c.base);
    } else {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(b, nullptr);
      ASSERT_EQ(count(), 2);
      EXPECT_TRUE(recordIs(0, MOD_FMGR, c.id, "FMGetPathName"));
      EXPECT_TRUE(recordIs(1, MOD_FMGR, c.id, "FMGetBaseName"));
    }
    MMFLAT_Free(d, MM_AT(s));
    MMFLAT_Free(b, MM_AT(s));
  }

  ERRLIB_ErrorStack_Clear(s);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(FMGetPathName("/a/b", &out, s), 1);
  EXPECT_EQ(out, nullptr);
  // Only one allocation fails, so there is still memory to push 15 into the array, while the
  // shortage itself sits in the reserved record.
  EXPECT_TRUE(recordIs(0, MOD_FMGR, 15, "FMGetPathName"));
  EXPECT_EQ(s->reservedInUse, 1);
}

TEST_F(FmgrTest, DirListIsNotSupported) {
  // The directory exists and is still refused, so the answer does not depend on the path.
  EXPECT_EQ(FMDirList(dir().c_str(), s), 1);
  ASSERT_EQ(count(), 1);
  EXPECT_TRUE(recordIs(0, MOD_FMGR, 8, "FMGR_Dir_List"));
}

}  // namespace
