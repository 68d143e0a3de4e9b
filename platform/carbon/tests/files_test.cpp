/*
 * Runs the file, folder and process calls against a private directory and compares their results
 * with real paths. The fixture's helpers turn plain strings into what the calls take: makeRef
 * makes an FSRef of a path, and create packs a name, type and creator for FSCreateFileUnicode.
 * Files are reached in two ways, by FSRef and fork or by volume, directory id and Pascal name. The
 * last test ends a process and so uses a death test outside the fixture.
 */
#include "platform/carbon/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/carbon/carbonerr.h"
#include "platform/carbon/foldertable.h"
#include "platform/carbon/process.h"
#include "platform/carbon/tests/carbontest.h"

using tarnw_carbon::kParamErr;

namespace {

class Files : public carbon_test::TempDirTest {
 protected:
  std::u16string units(const std::string &ascii) {
    // Widens byte by byte, which gives the right units for ASCII alone.
    return std::u16string(ascii.begin(), ascii.end());
  }
  OSErr makeRef(const std::string &path, FSRef *ref) {
    return static_cast<OSErr>(
        FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), ref, nullptr));
  }
  OSErr create(const FSRef &parent, const std::string &name, OSType type, OSType creator) {
    FSCatalogInfo info{};
    FileInfo finder{};
    finder.fileType = type;
    finder.fileCreator = creator;
    // finderInfo is passed as raw bytes, so the typed record is copied over it; the mask in the
    // call below tells that this is the field to use.
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    std::u16string n = units(name);
    return FSCreateFileUnicode(&parent, n.size(), reinterpret_cast<const UniChar *>(n.data()),
                               kFSCatInfoFinderInfo, &info, nullptr, nullptr);
  }
};

TEST_F(Files, CreatesExclusivelyAndRecordsTypeAndCreator) {
  FSRef folder;
  ASSERT_EQ(makeRef(dir(), &folder), noErr);
  // Files may have been recorded before this test. The old count is also the index of the next
  // file, which is how the record is fetched below.
  long before = TarnwCarbon_CreatedFileCount();
  ASSERT_EQ(create(folder, "a b", macFourCharCode("TEXT"), macFourCharCode("Xmpl")), noErr);
  EXPECT_EQ(create(folder, "a b", macFourCharCode("TEXT"), macFourCharCode("Xmpl")), dupFNErr);
  // A name may not lead out of its parent folder. Neither this refusal nor the duplicate above is
  // recorded, so the count rises by just one.
  EXPECT_EQ(create(folder, "../x", 0, 0), kParamErr);
  ASSERT_EQ(TarnwCarbon_CreatedFileCount(), before + 1);
  char path[512];
  OSType type = 0, creator = 0;
  ASSERT_EQ(TarnwCarbon_CreatedFile(before, path, sizeof path, &type, &creator), 1);
  EXPECT_EQ(std::string(path), this->path("a b"));
  EXPECT_EQ(type, macFourCharCode("TEXT"));
  EXPECT_EQ(creator, macFourCharCode("Xmpl"));
  struct stat info;
  EXPECT_EQ(::stat(path, &info), 0);
}

TEST_F(Files, ForksReadWriteAndReportEndOfFile) {
  FSRef folder, file;
  ASSERT_EQ(makeRef(dir(), &folder), noErr);
  ASSERT_EQ(create(folder, "data", 0, 0), noErr);
  std::u16string name = units("data");
  ASSERT_EQ(FSMakeFSRefUnicode(&folder, name.size(), reinterpret_cast<const UniChar *>(name.data()),
                               kTextEncodingUnknown, &file),
            noErr);
  HFSUniStr255 fork;
  ASSERT_EQ(FSGetDataForkName(&fork), noErr);
  FSIORefNum ref = 0;
  ASSERT_EQ(FSOpenFork(&file, fork.length, fork.unicode, fsRdWrPerm, &ref), noErr);
  ByteCount done = 99;
  ASSERT_EQ(FSWriteFork(ref, fsFromStart, 0, 5, "hello", &done), noErr);
  EXPECT_EQ(done, 5u);
  char buffer[8];
  std::memset(buffer, 0xFF, sizeof buffer);
  // Eight bytes are asked for from offset 1 of a five-byte file. The four that remain are
  // delivered together with eofErr, so done matters even when the call reports an error.
  EXPECT_EQ(FSReadFork(ref, fsFromStart, 1, sizeof buffer, buffer, &done), eofErr);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, 4), "ello");
  EXPECT_EQ(FSCloseFork(ref), noErr);
  // A reference is dead once closed, and closing it again is an error.
  EXPECT_EQ(FSCloseFork(ref), -51);
  // Read-only forks refuse writes.
  ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdPerm, &ref), noErr);
  EXPECT_EQ(FSWriteFork(ref, fsFromStart, 0, 1, "x", &done), wrPermErr);
  EXPECT_EQ(FSCloseFork(ref), noErr);
  std::u16string missing = units("missing");
  EXPECT_EQ(
      FSMakeFSRefUnicode(&folder, missing.size(), reinterpret_cast<const UniChar *>(missing.data()),
                         kTextEncodingUnknown, &file),
      fnfErr);
}

TEST_F(Files, PreferencesFolderUnderHomeMadeOnRequest) {
  FSRef found;
  // The temporary home starts out empty, so a lookup that may not create anything finds nothing.
  // The next call has to make both Library and Preferences.
  EXPECT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kDontCreateFolder, &found), fnfErr);
  ASSERT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &found), noErr);
  UInt8 path[1024];
  ASSERT_EQ(FSRefMakePath(&found, path, sizeof path), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(path)),
            std::string(std::getenv("HOME")) + "/Library/Preferences");
  // Four bytes cannot hold the path, and the call fails instead of cutting it short.
  EXPECT_EQ(FSRefMakePath(&found, path, 4), kParamErr);
}

TEST_F(Files, FolderTableMapsMacPathsAndDirectoryIds) {
  ASSERT_EQ(::mkdir(path("tmp").c_str(), 0700), 0);
  // From here on, Mac paths under "/tmp/" lead into the test's own tmp folder.
  TarnwCarbon_MapFolder("/tmp/", path("tmp").c_str());
  FSRef ref;
  ASSERT_EQ(makeRef("/tmp/", &ref), noErr);
  UInt8 real[1024];
  ASSERT_EQ(FSRefMakePath(&ref, real, sizeof real), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(real)), path("tmp"));
  // The mapping goes by whole path components: "/tmpx/a" begins with the letters "/tmp" but is
  // left as it is.
  EXPECT_EQ(tarnw_carbon::realPathOf("/tmpx/a"), "/tmpx/a");

  SInt32 id = TarnwCarbon_DirectoryID(path("tmp").c_str());
  ASSERT_NE(id, 0);
  // A trailing slash makes no difference to the id.
  EXPECT_EQ(TarnwCarbon_DirectoryID((path("tmp") + "/").c_str()), id);
  FSSpec fileSpec;
  // A Pascal string: the first byte, 4, is the length of "note". A \x escape swallows all hex
  // digits that follow it, so a name starting with 0-9 or a-f would need the literal split.
  const unsigned char name[] = "\x04note";
  // The spec is filled in although the result is fnfErr, and FSpCreate uses it next to make the
  // file.
  EXPECT_EQ(FSMakeFSSpec(kTarnwCarbonVolume, id, name, &fileSpec), fnfErr);
  ASSERT_EQ(FSpCreate(&fileSpec, macFourCharCode("text"), macFourCharCode("TEXT"), smSystemScript),
            noErr);
  EXPECT_EQ(FSpCreate(&fileSpec, 0, 0, smSystemScript), dupFNErr);
  SInt16 refNum = 0;
  ASSERT_EQ(FSpOpenDF(&fileSpec, fsRdWrPerm, &refNum), noErr);
  long count = 3;
  ASSERT_EQ(FSWrite(refNum, &count, "abc"), noErr);
  long eof = 0;
  ASSERT_EQ(GetEOF(refNum, &eof), noErr);
  EXPECT_EQ(eof, 3);
  EXPECT_EQ(FSClose(refNum), noErr);
  // The directory itself, named in its parent.
  FSSpec self;
  ASSERT_EQ(FSMakeFSSpec(kTarnwCarbonVolume, id, nullptr, &self), noErr);
  EXPECT_EQ(self.parID, TarnwCarbon_DirectoryID(dir().c_str()));
  // name[0] is the length, and the text starts one byte later without a terminator to rely on.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(self.name + 1), self.name[0]), "tmp");
  EXPECT_EQ(FSMakeFSSpec(kTarnwCarbonVolume, 999999, name, &fileSpec), dirNFErr);
}

TEST_F(Files, ProcessReportsTheApplicationFileAndBundle) {
  ASSERT_EQ(::mkdir(path("App.app").c_str(), 0700), 0);
  // Only App.app exists on disk. The executable and the folders above it are never made, so the
  // reports below may not depend on finding them.
  TarnwCarbon_SetApplication(path("App.app/Contents/MacOS/App").c_str(), path("App.app").c_str());
  ProcessSerialNumber psn;
  ASSERT_EQ(GetCurrentProcess(&psn), noErr);
  FSSpec app;
  Str255 name;
  ProcessInfoRec info{};
  info.processInfoLength = sizeof info;
  // The caller provides the storage: the name and the file spec are written through these two
  // pointers.
  info.processName = name;
  info.processAppSpec = &app;
  ASSERT_EQ(GetProcessInformation(&psn, &info), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "App");
  EXPECT_EQ(app.parID, TarnwCarbon_DirectoryID(path("App.app/Contents/MacOS").c_str()));
  FSRef bundle;
  ASSERT_EQ(GetProcessBundleLocation(&psn, &bundle), noErr);
  UInt8 real[1024];
  ASSERT_EQ(FSRefMakePath(&bundle, real, sizeof real), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(real)), path("App.app"));
  ProcessSerialNumber other{0, 77};
  EXPECT_EQ(GetProcessInformation(&other, &info), procNotFound);
}

TEST(ExitToShell, RunsTheHookAndEndsWithItsStatus) {
  // EXPECT_EXIT runs the block in a child process, so the hook and the exit leave the test run
  // alone. The pattern also fixes the order: the hook's line has to reach stderr before the
  // ExitToShell message.
  EXPECT_EXIT(
      {
        TarnwCarbon_SetExitToShellHook([] { std::fputs("hook\n", stderr); });
        ExitToShell();
      },
      ::testing::ExitedWithCode(kTarnwCarbonExitToShellStatus), "hook\nExitToShell");
}

}  // namespace
