// The folder table: how the Mac's view of the file system meets the real
// one. A host maps Mac folder paths ("/tmp/") onto directories of its
// choice and gives directories the (volume, directory id) pairs that
// file records and parameter blocks carry. Every directory reached
// gets an id on first use; there is one volume.
#ifndef TARNW_PLATFORM_CARBON_FOLDERTABLE_H
#define TARNW_PLATFORM_CARBON_FOLDERTABLE_H

#include "platform/carbon/files.h"

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

enum { kTarnwCarbonVolume = -100 };  // the one volume reference

// Stand-in only: a Mac folder path (with or without its final "/") and
// everything below it lead to realDirectory from now on.
void TarnwCarbon_MapFolder(const char *macPath, const char *realDirectory);
// Stand-in only: the directory id of a real directory (made on first use);
// 0 when the path is empty or not absolute.
SInt32 TarnwCarbon_DirectoryID(const char *realDirectory);

#ifdef __cplusplus
}

namespace tarnw_carbon {
// The real path of a Mac path after the mappings.
std::string realPathOf(const std::string &macPath);
// The real directory of a (volume, directory id) pair; false when unknown.
bool directoryOf(SInt16 vRefNum, SInt32 dirID, std::string *path);
}  // namespace tarnw_carbon
#endif

#endif
