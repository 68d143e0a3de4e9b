// Core Foundation URLs of files: made from POSIX paths, read back as paths.
#ifndef TARNW_PLATFORM_CARBON_CFURL_H
#define TARNW_PLATFORM_CARBON_CFURL_H

#include "platform/carbon/cfstring.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFURL *CFURLRef;
typedef CFIndex CFURLPathStyle;
// Only POSIX paths are known to the stand-in.
enum { kCFURLPOSIXPathStyle = 0 };

// A file URL for an absolute path (a relative one is taken against the
// current directory); isDirectory marks it as a directory. Null for another
// path style, a null or empty path.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8 *buffer,
                                                 CFIndex bufLen, Boolean isDirectory);
// The path (without a trailing "/", except for the root) as a new string.
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle);
// The path as a NUL-terminated UTF-8 text; false when it does not fit.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8 *buffer,
                                         CFIndex maxBufLen);
Boolean CFURLHasDirectoryPath(CFURLRef url);
// A new URL one component further down.
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory);
// The URL's text ("file:///dir/"), owned by the URL.
CFStringRef CFURLGetString(CFURLRef url);

#ifdef __cplusplus
}

#include <string>

struct __CFURL : __CFType {
  ~__CFURL() override;
  std::string path;  // absolute, UTF-8, no trailing "/" except the root
  bool directory = false;
  CFStringRef text = nullptr;  // the URL's text, owned
};

// The URL's path as UTF-8; empty for null.
std::string carbonURLPath(CFURLRef url);
// A new file URL for a UTF-8 path.
CFURLRef carbonURLFromPath(const std::string &path, bool isDirectory);
#endif

#endif
