/*
 * Serves file calls by turning FSRef and FSSpec values into POSIX paths and fork numbers into
 * descriptors. Mac paths are mapped in FSPathMakeRef; from then on an FSRef holds a real path,
 * while an FSSpec is resolved through the folder table each time it is used. Both ways of opening
 * end in openPath, both ways of creating in createExclusive, and FSRead, FSWrite and FSClose go
 * through the fork calls. One State, guarded by its lock, holds the open forks and the record of
 * created files. Creating a file does not leave it open.
 */
#include "platform/carbon/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/carbon/carbonerr.h"
#include "platform/carbon/foldertable.h"

using tarnw_carbon::kParamErr;

namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewFolderMode = 0755;
constexpr FSIORefNum kFirstRefNum = 1;

// The permission is the one asked for at opening, not the mode the descriptor ended up with: a
// fork opened with fsCurPerm keeps fsCurPerm even after the fallback to read-only.
struct OpenFork {
  int fd;
  SInt8 permission;
};

struct Created {
  std::string path;
  OSType type;
  OSType creator;
};

// The lock guards the members below it. Reads and writes take a copy of the fork under the lock
// and then work without it, so a slow transfer does not hold up calls on other forks.
struct State {
  std::mutex lock;
  std::map<FSIORefNum, OpenFork> forks;
  FSIORefNum next = kFirstRefNum;
  std::vector<Created> created;
};

State &state() {
  static State s;
  return s;
}

// Follows symbolic links. A failing stat counts as absent whatever its reason, and isDirectory is
// then left untouched, so callers set it beforehand.
bool exists(const std::string &path, bool *isDirectory = nullptr) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

bool setRef(const std::string &path, FSRef *ref) {
  // The terminating zero has to fit as well, so the longest path is 4095 bytes in the 4096-byte
  // array. A longer one leaves the reference unchanged.
  if (path.size() >= sizeof ref->hidden) return false;
  std::memcpy(ref->hidden, path.c_str(), path.size() + 1);
  return true;
}

// The length is bounded by the array, so a reference without a terminating zero is not read past
// its end.
std::string pathOf(const FSRef *ref) {
  return std::string(ref->hidden, ::strnlen(ref->hidden, sizeof ref->hidden));
}

// The root already ends in a slash: "/" and "a" give "/a", not "//a".
std::string joined(const std::string &directory, const std::string &name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// "/a/b" gives "/a"; "/a" gives "/", because its only slash belongs to the root.
std::string parentOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// UTF-16 to UTF-8; false for a lone surrogate.
bool utf8Of(const UniChar *text, UniCharCount length, std::string *out) {
  out->clear();
  for (UniCharCount i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Joins a surrogate pair and steps over its second half. For D83D DE00 this is 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, which takes the four-byte form below.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // The lead byte holds the high bits and each following byte six more: U+00E9 becomes C3 A9.
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// A name of a directory entry: not empty, no "/", not "." or "..".
bool validName(const std::string &name) {
  // joined() appends the name unchecked, so this test is what keeps the resulting path a direct
  // entry of its directory.
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// The first byte is the length and the text has no terminator. Null reads as an empty name, which
// FSMakeFSSpec takes to mean the directory itself and specPath refuses.
std::string pascalText(ConstStr255Param text) {
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char *>(text + 1), text[0]);
}

OSErr errnoResult(int error) {
  switch (error) {
    case ENOENT: return fnfErr;
    case EEXIST: return dupFNErr;
    case EACCES:
    case EPERM:
    case EROFS: return wrPermErr;
    case EISDIR: return notAFileErr;
    case EMFILE:
    case ENFILE: return tmfoErr;
    default: return ioErr;
  }
}

OSErr createExclusive(const std::string &path, OSType type, OSType creator) {
  bool isDirectory = false;
  // Checked before opening because open reports ENOENT for a missing parent too, which errnoResult
  // would turn into fnfErr instead of dirNFErr.
  if (!exists(parentOf(path), &isDirectory) || !isDirectory) return dirNFErr;
  // O_EXCL makes the test for an existing name and the creation one step, so of two callers racing
  // for a name just one succeeds and the other gets dupFNErr.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return errnoResult(errno);
  ::close(fd);
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  // Recorded only once the file really exists. Entries are appended and not removed, so an index
  // below a count already read stays valid.
  s.created.push_back(Created{path, type, creator});
  return noErr;
}

OSErr openPath(const std::string &path, SInt8 permission, FSIORefNum *refNum) {
  if (refNum == nullptr) return kParamErr;
  bool isDirectory = false;
  if (!exists(path, &isDirectory)) return fnfErr;
  if (isDirectory) return notAFileErr;
  // Read-write is the starting point for both fsRdWrPerm and fsCurPerm; the two narrower
  // permissions replace it.
  int flags = O_RDWR;
  if (permission == fsRdPerm) flags = O_RDONLY;
  if (permission == fsWrPerm) flags = O_WRONLY;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  // fsCurPerm means whatever access can be had, so a file that refuses read-write is tried once
  // more for reading. An explicit fsRdWrPerm gets the error instead.
  if (fd < 0 && permission == fsCurPerm) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoResult(errno);
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  FSIORefNum number = s.next;
  // Numbers rise from 1, and a closed one is not given out again until the counter comes round.
  // After 32767 the cast wraps to -32768, and the second test steps through the negative numbers
  // and zero back to 1; the first skips forks still open.
  while (s.forks.count(number) != 0 || number < kFirstRefNum) {
    number = static_cast<FSIORefNum>(number + 1);
  }
  s.next = static_cast<FSIORefNum>(number + 1);
  s.forks[number] = OpenFork{fd, permission};
  *refNum = number;
  return noErr;
}

bool forkOf(FSIORefNum refNum, OpenFork *fork) {
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  auto found = s.forks.find(refNum);
  if (found == s.forks.end()) return false;
  *fork = found->second;
  return true;
}

constexpr OSErr rfNumErr = -51;

// Moves the mark of a fork as a position mode says.
OSErr seekFork(int fd, UInt16 positionMode, SInt64 offset) {
  int whence = SEEK_CUR;
  // Only the low two bits choose the mode; higher bits are ignored. fsAtMark leaves without
  // seeking, so its offset has no effect. fsFromLEOF with -10 puts the mark ten bytes before the
  // end.
  switch (positionMode & 3) {
    case fsAtMark: return noErr;
    case fsFromStart: whence = SEEK_SET; break;
    case fsFromLEOF: whence = SEEK_END; break;
    default: whence = SEEK_CUR; break;
  }
  return ::lseek(fd, offset, whence) < 0 ? kParamErr : OSErr{noErr};
}

}  // namespace

OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory) {
  if (path == nullptr || ref == nullptr) return kParamErr;
  // The mapping comes first, since the existence test below needs the real path. Final slashes are
  // then cut, or joined() would later make "/a//b" out of "/a/" and "b".
  std::string real = tarnw_carbon::realPathOf(reinterpret_cast<const char *>(path));
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  bool directory = false;
  if (!exists(real, &directory)) return fnfErr;
  if (!setRef(real, ref)) return kParamErr;
  if (isDirectory != nullptr) *isDirectory = directory;
  return noErr;
}

OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize) {
  if (ref == nullptr || path == nullptr) return kParamErr;
  std::string real = pathOf(ref);
  // Counts the terminating zero: a path of 10 bytes needs a maxPathSize of 11. When it does not
  // fit, nothing is written.
  if (real.size() + 1 > maxPathSize) return kParamErr;
  std::memcpy(path, real.c_str(), real.size() + 1);
  return noErr;
}

OSErr FSMakeFSRefUnicode(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                         TextEncoding, FSRef *newRef) {
  std::string utf8;
  if (parentRef == nullptr || newRef == nullptr || name == nullptr ||
      !utf8Of(name, nameLength, &utf8) || !validName(utf8)) {
    return kParamErr;
  }
  std::string path = joined(pathOf(parentRef), utf8);
  // A reference is made only for an entry that exists; a new name goes to FSCreateFileUnicode with
  // the parent's reference.
  if (!exists(path)) return fnfErr;
  return setRef(path, newRef) ? OSErr{noErr} : kParamErr;
}

OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec *fileSpec) {
  if (fileSpec == nullptr) return kParamErr;
  std::string directory;
  if (!tarnw_carbon::directoryOf(vRefNum, dirID, &directory)) return dirNFErr;
  std::string name = pascalText(fileName);
  if (name.empty()) {
    // The directory itself, named in its parent.
    if (!exists(directory)) return fnfErr;
    std::string leaf = directory == "/" ? std::string() : nameOf(directory);
    if (leaf.size() >= sizeof fileSpec->name) return kParamErr;
    fileSpec->vRefNum = vRefNum;
    // For "/a/b" the record becomes the id of "/a" and the name "b". The parent gets an id here if
    // it has none yet. The root has no parent directory, so it takes fsRtParID and an empty name.
    fileSpec->parID = directory == "/" ? static_cast<SInt32>(fsRtParID)
                                       : TarnwCarbon_DirectoryID(parentOf(directory).c_str());
    fileSpec->name[0] = static_cast<unsigned char>(leaf.size());
    std::memcpy(fileSpec->name + 1, leaf.data(), leaf.size());
    return noErr;
  }
  // One byte of the name array is the length, so at most 63 bytes of text fit.
  if (!validName(name) || name.size() >= sizeof fileSpec->name) return kParamErr;
  fileSpec->vRefNum = vRefNum;
  fileSpec->parID = dirID;
  fileSpec->name[0] = static_cast<unsigned char>(name.size());
  std::memcpy(fileSpec->name + 1, name.data(), name.size());
  // The record is already filled when fnfErr comes back, so a caller can pass it on to FSpCreate
  // to make the missing file.
  return exists(joined(directory, name)) ? OSErr{noErr} : OSErr{fnfErr};
}

namespace {

// Does not ask whether the entry exists, because FSpCreate needs the path of a name still to be
// made. The output is written only on success.
OSErr specPath(const FSSpec *fileSpec, std::string *path) {
  if (fileSpec == nullptr) return kParamErr;
  std::string directory;
  if (!tarnw_carbon::directoryOf(fileSpec->vRefNum, fileSpec->parID, &directory)) return dirNFErr;
  std::string name = pascalText(fileSpec->name);
  if (!validName(name)) return kParamErr;
  *path = joined(directory, name);
  return noErr;
}

}  // namespace

OSErr FSpMakeFSRef(const FSSpec *source, FSRef *newRef) {
  std::string path;
  OSErr result = specPath(source, &path);
  if (result != noErr) return result;
  if (newRef == nullptr) return kParamErr;
  if (!exists(path)) return fnfErr;
  return setRef(path, newRef) ? OSErr{noErr} : kParamErr;
}

OSErr FSCreateFileUnicode(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo,
                          FSRef *newRef, FSSpec *newSpec) {
  std::string utf8;
  if (parentRef == nullptr || name == nullptr || !utf8Of(name, nameLength, &utf8) ||
      !validName(utf8)) {
    return kParamErr;
  }
  FileInfo finder{};
  // Both the bit and the pointer are needed; otherwise type and creator stay zero. The copy avoids
  // reading the byte array through a FileInfo pointer, which could be misaligned.
  if ((whichInfo & kFSCatInfoFinderInfo) != 0 && catalogInfo != nullptr) {
    std::memcpy(&finder, catalogInfo->finderInfo, sizeof finder);
  }
  std::string path = joined(pathOf(parentRef), utf8);
  OSErr result = createExclusive(path, finder.fileType, finder.fileCreator);
  if (result != noErr) return result;
  if (newRef != nullptr) setRef(path, newRef);
  if (newSpec != nullptr) {
    std::string parent = pathOf(parentRef);
    newSpec->vRefNum = kTarnwCarbonVolume;
    newSpec->parID = TarnwCarbon_DirectoryID(parent.c_str());
    size_t length = utf8.size() < sizeof newSpec->name - 1 ? utf8.size() : sizeof newSpec->name - 1;
    newSpec->name[0] = static_cast<unsigned char>(length);
    std::memcpy(newSpec->name + 1, utf8.data(), length);
  }
  return noErr;
}

OSErr FSpCreate(const FSSpec *fileSpec, OSType creator, OSType fileType, ScriptCode) {
  std::string path;
  OSErr result = specPath(fileSpec, &path);
  if (result != noErr) return result;
  // The order changes here: this call takes the creator before the type, createExclusive the type
  // before the creator.
  return createExclusive(path, fileType, creator);
}

OSErr FSGetDataForkName(HFSUniStr255 *dataForkName) {
  if (dataForkName == nullptr) return kParamErr;
  // FSOpenFork accepts just this empty name, so the result can be passed straight to it. The
  // characters are left unset.
  dataForkName->length = 0;
  return noErr;
}

OSErr FSOpenFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *, SInt8 permissions,
                 FSIORefNum *forkRefNum) {
  if (ref == nullptr) return kParamErr;
  // Only the data fork (the empty name) exists.
  if (forkNameLength != 0) return fnfErr;
  return openPath(pathOf(ref), permissions, forkRefNum);
}

OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset,
                 ByteCount requestCount, void *buffer, ByteCount *actualCount) {
  // Cleared before the checks, so a refused call still leaves a defined count.
  if (actualCount != nullptr) *actualCount = 0;
  OpenFork fork;
  if (!forkOf(forkRefNum, &fork)) return rfNumErr;
  if (buffer == nullptr && requestCount > 0) return kParamErr;
  OSErr result = seekFork(fork.fd, positionMode, positionOffset);
  if (result != noErr) return result;
  ByteCount done = 0;
  // One read may return less than asked, so it repeats until the request is filled or a zero marks
  // the end of the file. A call interrupted by a signal is tried again.
  while (done < requestCount) {
    ssize_t got = ::read(fork.fd, static_cast<char *>(buffer) + done, requestCount - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ioErr;
    if (got == 0) break;
    done += static_cast<ByteCount>(got);
  }
  if (actualCount != nullptr) *actualCount = done;
  // A short read is eofErr, yet its bytes are good: asking for 16 with 10 left stores 10, sets
  // actualCount to 10 and returns eofErr.
  return done < requestCount ? OSErr{eofErr} : OSErr{noErr};
}

OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset,
                  ByteCount requestCount, const void *buffer, ByteCount *actualCount) {
  if (actualCount != nullptr) *actualCount = 0;
  OpenFork fork;
  if (!forkOf(forkRefNum, &fork)) return rfNumErr;
  if (fork.permission == fsRdPerm) return wrPermErr;
  if (buffer == nullptr && requestCount > 0) return kParamErr;
  OSErr result = seekFork(fork.fd, positionMode, positionOffset);
  if (result != noErr) return result;
  ByteCount done = 0;
  // A write may also take just part of the bytes; the loop goes on from the first one not yet
  // written.
  while (done < requestCount) {
    ssize_t put = ::write(fork.fd, static_cast<const char *>(buffer) + done, requestCount - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return errnoResult(errno);
    done += static_cast<ByteCount>(put);
  }
  if (actualCount != nullptr) *actualCount = done;
  return noErr;
}

OSErr FSCloseFork(FSIORefNum forkRefNum) {
  State &s = state();
  // Held across closing and erasing, so no other call can look up the number while its descriptor
  // is already closed.
  std::lock_guard<std::mutex> hold(s.lock);
  auto found = s.forks.find(forkRefNum);
  if (found == s.forks.end()) return rfNumErr;
  ::close(found->second.fd);
  s.forks.erase(found);
  return noErr;
}

OSErr FSpOpenDF(const FSSpec *fileSpec, SInt8 permission, SInt16 *refNum) {
  std::string path;
  OSErr result = specPath(fileSpec, &path);
  if (result != noErr) return result;
  return openPath(path, permission, refNum);
}

OSErr FSRead(SInt16 refNum, long *count, void *buffer) {
  if (count == nullptr || *count < 0) return kParamErr;
  ByteCount done = 0;
  // The mark is the descriptor's own file offset, so each call goes on where the last one ended.
  // count carries the request in and the bytes moved out.
  OSErr result = FSReadFork(refNum, fsAtMark, 0, static_cast<ByteCount>(*count), buffer, &done);
  *count = static_cast<long>(done);
  return result;
}

OSErr FSWrite(SInt16 refNum, long *count, const void *buffer) {
  if (count == nullptr || *count < 0) return kParamErr;
  ByteCount done = 0;
  OSErr result = FSWriteFork(refNum, fsAtMark, 0, static_cast<ByteCount>(*count), buffer, &done);
  *count = static_cast<long>(done);
  return result;
}

OSErr GetEOF(SInt16 refNum, long *logEOF) {
  OpenFork fork;
  if (!forkOf(refNum, &fork)) return rfNumErr;
  if (logEOF == nullptr) return kParamErr;
  struct stat info;
  if (::fstat(fork.fd, &info) != 0) return ioErr;
  *logEOF = static_cast<long>(info.st_size);
  return noErr;
}

OSErr SetEOF(SInt16 refNum, long logEOF) {
  OpenFork fork;
  if (!forkOf(refNum, &fork)) return rfNumErr;
  if (logEOF < 0) return kParamErr;
  // Leaves the mark where it is, even beyond a shortened end. Growing the file fills the new part
  // with zeros.
  return ::ftruncate(fork.fd, logEOF) == 0 ? OSErr{noErr} : errnoResult(errno);
}

OSErr FSClose(SInt16 refNum) { return FSCloseFork(refNum); }

OSErr FSFindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, FSRef *foundRef) {
  if (foundRef == nullptr) return kParamErr;
  if (vRefNum != kUserDomain || folderType != kPreferencesFolderType) return fnfErr;
  const char *home = std::getenv("HOME");
  // A relative HOME is refused, because the folder table gives ids to absolute paths only.
  if (home == nullptr || home[0] != '/') return fnfErr;
  std::string library = joined(home, "Library");
  std::string preferences = joined(library, "Preferences");
  bool isDirectory = false;
  if (!exists(preferences, &isDirectory)) {
    if (!createFolder) return fnfErr;
    // mkdir makes one level at a time, so Library comes before Preferences. EEXIST is accepted:
    // Library is often there already, and another process may make either folder after the test
    // above.
    if (::mkdir(library.c_str(), kNewFolderMode) != 0 && errno != EEXIST) return fnfErr;
    if (::mkdir(preferences.c_str(), kNewFolderMode) != 0 && errno != EEXIST) return fnfErr;
  } else if (!isDirectory) {
    return fnfErr;
  }
  return setRef(preferences, foundRef) ? OSErr{noErr} : kParamErr;
}

long TarnwCarbon_CreatedFileCount(void) {
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<long>(s.created.size());
}

int TarnwCarbon_CreatedFile(long index, char *path, unsigned long pathSize, OSType *fileType,
                            OSType *fileCreator) {
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (index < 0 || static_cast<size_t>(index) >= s.created.size()) return 0;
  const Created &entry = s.created[index];
  if (path != nullptr && pathSize > 0) {
    // Cuts the path to leave room for the zero: "/tmp/a" with a pathSize of 5 gives "/tmp".
    size_t length = entry.path.size() < pathSize - 1 ? entry.path.size() : pathSize - 1;
    std::memcpy(path, entry.path.data(), length);
    path[length] = '\0';
  }
  if (fileType != nullptr) *fileType = entry.type;
  if (fileCreator != nullptr) *fileCreator = entry.creator;
  return 1;
}
