// Resource Manager over resource files of our own: text files, one
// resource a line, "#" starting a comment line:
//
//   ALRT <id> <top> <left> <bottom> <right> "<message>"
//   STR# <id> "<string 1>" "<string 2>" ...
//
// Texts are bytes in double quotes ("\"" and "\\" escape), at most 255 each.
// An alert resource holds an AlertTemplate followed by its message as a
// length-prefixed string; a string list a 16-bit count (machine order)
// followed by length-prefixed strings. Open files form a chain: the one
// opened last is searched first.
#ifndef TARNW_PLATFORM_CARBON_RESOURCES_H
#define TARNW_PLATFORM_CARBON_RESOURCES_H

#include "platform/carbon/files.h"
#include "platform/carbon/memory.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef SInt16 ResFileRefNum;
typedef FourCharCode ResType;

enum { mapReadErr = -199, resNotFound = -192, resFNotFound = -193 };

typedef struct AlertTemplate {
  Rect boundsRect;
  SInt16 itemsID;
  UInt16 stages;
} AlertTemplate;

// Opens (parses) a resource file and makes it the current one; a file that
// is missing gives fnfErr, one that does not parse mapReadErr.
OSErr FSOpenResourceFile(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
                         SInt8 permissions, ResFileRefNum *refNum);
// Closes the file and disposes of its resources' handles.
void CloseResFile(ResFileRefNum refNum);
ResFileRefNum CurResFile(void);
void UseResFile(ResFileRefNum refNum);
OSErr ResError(void);
// The resource from the current file or the ones opened before it; the
// handle belongs to its file and stays the same while it is open.
Handle GetResource(ResType theType, short theID);
// The same from the current file alone.
Handle Get1Resource(ResType theType, short theID);
// String index (from 1) of list strListID; empty when there is none.
void GetIndString(Str255 theString, short strListID, short index);

#ifdef __cplusplus
}

constexpr ResType kTarnwAlertResType = macFourCharCode("ALRT");
constexpr ResType kTarnwStringListResType = macFourCharCode("STR#");
#endif

#endif
