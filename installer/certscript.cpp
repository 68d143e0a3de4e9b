#include "installer/certscript.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr UInt32 kMaxTargetPath = 1025;
constexpr int kNameAttempts = 16;
constexpr mode_t kScriptMode = 0644;
// The script's own folder in "/tmp/": the installer's user alone may
// write there, so nobody else can put a script of theirs under its name.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kOthersMask = 0077;
constexpr char kFolderPrefix[] = "certscript-";
constexpr unsigned char kScriptName[] =
    "\x0A"
    "server.txt";
static_assert(kScriptName[0] == sizeof kScriptName - 2, "length byte");
const UInt8 kScriptFolder[] = "/tmp/";

constexpr OSType kScriptType = macFourCharCode("TEXT");
constexpr OSType kScriptCreator = macFourCharCode("text");

// The path as one single-quoted shell word's inside: each "'" closes the
// quote, adds an escaped quote and opens it again.
std::string shellQuoted(const char *path) {
  std::string out;
  for (const char *p = path; *p != '\0'; ++p) {
    if (*p == '\'') {
      out += "'\\''";
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

std::u16string unitsOf(const std::string &name) { return std::u16string(name.begin(), name.end()); }

// A new file of a unique name beside fileName, created exclusively.
bool createUnique(const FSRef &folder, const std::string &fileName, std::string *made, FSRef *ref) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    unsigned char random[8];
    if (getentropy(random, sizeof random) != 0) return false;
    std::string name = "." + fileName + ".";
    for (unsigned char byte : random) name.push_back(kDigits[byte % (sizeof kDigits - 1)]);
    std::u16string units = unitsOf(name);
    FSCatalogInfo info{};
    FileInfo finder{};
    finder.fileType = kScriptType;
    finder.fileCreator = kScriptCreator;
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    OSErr result =
        FSCreateFileUnicode(&folder, units.size(), reinterpret_cast<const UniChar *>(units.data()),
                            kFSCatInfoFinderInfo, &info, ref, nullptr);
    if (result == noErr) {
      *made = name;
      return true;
    }
    if (result != dupFNErr) return false;
  }
  return false;
}

// The private folder of this user in the folder directory: made with mode
// 0700, or taken when it is already a folder (not a link) of this user
// that nobody else may write to.
bool privateFolder(const std::string &directory, std::string *name) {
  *name = kFolderPrefix + std::to_string(static_cast<unsigned long>(geteuid()));
  std::string path = directory + "/" + *name;
  if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & kOthersMask) == 0;
}

}  // namespace

bool WriteUnixScript(long length, const char *text, ConstStr255Param fileName) {
  FSRef tmp;
  UInt8 tmpPath[kTarnwCarbonPathMax];
  if (FSPathMakeRef(kScriptFolder, &tmp, nullptr) != noErr ||
      FSRefMakePath(&tmp, tmpPath, sizeof tmpPath) != noErr) {
    return false;
  }
  std::string folderName;
  FSRef folder;
  if (!privateFolder(reinterpret_cast<const char *>(tmpPath), &folderName)) return false;
  std::u16string folderUnits = unitsOf(folderName);
  if (FSMakeFSRefUnicode(&tmp, folderUnits.size(),
                         reinterpret_cast<const UniChar *>(folderUnits.data()),
                         kTextEncodingUnknown, &folder) != noErr) {
    return false;
  }
  UInt8 folderPath[kTarnwCarbonPathMax];
  if (FSRefMakePath(&folder, folderPath, sizeof folderPath) != noErr) return false;
  std::string name(reinterpret_cast<const char *>(fileName + 1), fileName[0]);
  std::string temporary;
  FSRef file;
  if (!createUnique(folder, name, &temporary, &file)) return false;
  std::string directory = reinterpret_cast<const char *>(folderPath);
  std::string temporaryPath = directory + "/" + temporary;
  HFSUniStr255 dataFork;
  FSIORefNum fork = 0;
  bool written = false;
  if (FSGetDataForkName(&dataFork) == noErr &&
      FSOpenFork(&file, dataFork.length, dataFork.unicode, fsRdWrPerm, &fork) == noErr) {
    ByteCount done = 0;
    written =
        FSWriteFork(fork, fsFromStart, 0, static_cast<ByteCount>(length), text, &done) == noErr &&
        done == static_cast<ByteCount>(length);
    written = FSCloseFork(fork) == noErr && written;
  }
  // The finished script replaces the name whole; a link planted under that
  // name is replaced, never followed. A rename that fails leaves no script.
  if (!written || ::chmod(temporaryPath.c_str(), kScriptMode) != 0 ||
      ::rename(temporaryPath.c_str(), (directory + "/" + name).c_str()) != 0) {
    ::unlink(temporaryPath.c_str());
    return false;
  }
  return true;
}

void CreateOpenSSLShellScript(XcodParamBlock *block) {
  if (block->action != kXcodActionCertificate) return;
  FSSpec target;
  FSRef targetRef;
  UInt8 path[kMaxTargetPath];
  if (FSMakeFSSpec(block->targetVRefNum, block->targetDirID, nullptr, &target) != noErr ||
      FSpMakeFSRef(&target, &targetRef) != noErr ||
      FSRefMakePath(&targetRef, path, sizeof path) != noErr) {
    return;
  }
  // The script stops when the folder is gone, and starts the program of
  // that folder by its full path, never one of wherever it was started.
  std::string quoted = shellQuoted(reinterpret_cast<const char *>(path));
  std::string script =
      "#!/bin/sh\ncd '" + quoted + "' || exit 1\n'" + quoted + "/openssl-new-cert' ";
  if (!WriteUnixScript(static_cast<long>(script.size()), script.c_str(), kScriptName)) {
    block->flags |= kXcodFlagError;
  }
}

const XcodModule gXcodModule = {"certscript", true, CreateOpenSSLShellScript};
