// Interface Builder's runtime: nib files of a bundle and the windows
// described in them.
//
// A nib is the text file "<name>.nib" in the bundle's resources directory
// (platform/carbon/cfbundle.h). Each line is empty, a comment ("#" first)
// or one of (fields separated by blanks; a four-character code in single
// quotes, a text in double quotes):
//   window <name> "<title>"        starts a window
//   label "<text>"                 a static text
//   text '<signature>' <id>        an edit-text control
//   button '<command>' "<title>"   a push button sending the command
//   end                            ends the window
// Anything else makes the whole nib unreadable.
#ifndef TARNW_PLATFORM_CARBON_IBCARBONRUNTIME_H
#define TARNW_PLATFORM_CARBON_IBCARBONRUNTIME_H

#include "platform/carbon/cfbundle.h"
#include "platform/carbon/macwindows.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueIBNibRef *IBNibRef;

enum {
  kIBCarbonRuntimeCantFindNibFile = -10960,
  kIBCarbonRuntimeObjectNotOfRequestedType = -10961,
  kIBCarbonRuntimeCantFindObject = -10962,
  // The stand-in's own: no window server is attached to show windows on.
  kIBCarbonRuntimeNoWindowServer = -10969
};

// Reads the nib; kIBCarbonRuntimeCantFindNibFile when the file is missing,
// kIBCarbonRuntimeObjectNotOfRequestedType when it is not a readable nib.
OSStatus CreateNibReferenceWithCFBundle(CFBundleRef bundle, CFStringRef nibName,
                                        IBNibRef *outNibRef);
void DisposeNibReference(IBNibRef nibRef);
// A new, hidden window as the nib describes it.
OSStatus CreateWindowFromNib(IBNibRef nibRef, CFStringRef name, WindowRef *outWindow);

#ifdef __cplusplus
}
#endif

#endif
