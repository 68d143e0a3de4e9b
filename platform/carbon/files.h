// File Manager over POSIX paths: file references (FSRef) carry a real path,
// file records (FSSpec) a volume, a parent directory id (see
// foldertable.h) and a name. Forks are the data fork only. Finder types and
// creators given at creation are recorded for the host to read.
#ifndef TARNW_PLATFORM_CARBON_FILES_H
#define TARNW_PLATFORM_CARBON_FILES_H

#include "platform/carbon/mactypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ioErr = -36,
  eofErr = -39,
  fnfErr = -43,
  dupFNErr = -48,
  wrPermErr = -61,
  dirNFErr = -120,
  notAFileErr = -1302,
  tmfoErr = -42
};

enum {
  fsRtParID = 1,  // the parent of the root directory
  fsRtDirID = 2   // the root directory
};

enum { fsCurPerm = 0, fsRdPerm = 1, fsWrPerm = 2, fsRdWrPerm = 3 };
enum { fsAtMark = 0, fsFromStart = 1, fsFromLEOF = 2, fsFromMark = 3 };
enum { smSystemScript = -1 };
enum { kTextEncodingUnknown = 0xFFFF };

typedef SInt16 FSIORefNum;
typedef UInt32 FSCatalogInfoBitmap;
enum { kFSCatInfoNone = 0, kFSCatInfoFinderInfo = 0x00000800 };

enum { kTarnwCarbonPathMax = 4096 };

// Opaque to its users: the real path of an existing file or directory.
typedef struct FSRef {
  char hidden[kTarnwCarbonPathMax];
} FSRef;

typedef struct FSSpec {
  SInt16 vRefNum;
  SInt32 parID;
  Str63 name;
} FSSpec;

typedef struct Point {
  SInt16 v;
  SInt16 h;
} Point;

// The Finder information of a file, as the catalog information carries it.
typedef struct FileInfo {
  OSType fileType;
  OSType fileCreator;
  UInt16 finderFlags;
  Point location;
  UInt16 reservedField;
} FileInfo;

typedef struct FSCatalogInfo {
  UInt8 finderInfo[16];  // a FileInfo for files
} FSCatalogInfo;

typedef struct HFSUniStr255 {
  UInt16 length;
  UniChar unicode[255];
} HFSUniStr255;

// References.
OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory);
OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize);
OSErr FSMakeFSRefUnicode(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                         TextEncoding textEncodingHint, FSRef *newRef);
OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec *fileSpec);
OSErr FSpMakeFSRef(const FSSpec *source, FSRef *newRef);

// Creation (exclusive: an existing name gives dupFNErr).
OSErr FSCreateFileUnicode(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo,
                          FSRef *newRef, FSSpec *newSpec);
OSErr FSpCreate(const FSSpec *fileSpec, OSType creator, OSType fileType, ScriptCode scriptTag);

// Forks.
OSErr FSGetDataForkName(HFSUniStr255 *dataForkName);
OSErr FSOpenFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
                 SInt8 permissions, FSIORefNum *forkRefNum);
OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset,
                 ByteCount requestCount, void *buffer, ByteCount *actualCount);
OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset,
                  ByteCount requestCount, const void *buffer, ByteCount *actualCount);
OSErr FSCloseFork(FSIORefNum forkRefNum);
OSErr FSpOpenDF(const FSSpec *fileSpec, SInt8 permission, SInt16 *refNum);
OSErr FSRead(SInt16 refNum, long *count, void *buffer);
OSErr FSWrite(SInt16 refNum, long *count, const void *buffer);
OSErr GetEOF(SInt16 refNum, long *logEOF);
OSErr SetEOF(SInt16 refNum, long logEOF);
OSErr FSClose(SInt16 refNum);

// Folders.
enum { kUserDomain = -32763, kOnSystemDisk = -32768 };
enum { kCreateFolder = 1, kDontCreateFolder = 0 };
#define kPreferencesFolderType ((OSType)0x70726566) /* 'pref' */
// The user domain's Preferences folder is "$HOME/Library/Preferences".
OSErr FSFindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, FSRef *foundRef);

// Stand-in only: the files created so far, in order of creation.
long TarnwCarbon_CreatedFileCount(void);
// The index-th created file's real path, type and creator; 0 when no such.
int TarnwCarbon_CreatedFile(long index, char *path, unsigned long pathSize, OSType *fileType,
                            OSType *fileCreator);

#ifdef __cplusplus
}
#endif

#endif
