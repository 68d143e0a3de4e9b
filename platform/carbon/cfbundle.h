// Core Foundation bundles: a directory opened as a bundle, its own URL and
// the URLs of its resources (<bundle>/Contents/Resources).
#ifndef TARNW_PLATFORM_CARBON_CFBUNDLE_H
#define TARNW_PLATFORM_CARBON_CFBUNDLE_H

#include "platform/carbon/cfurl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __CFBundle *CFBundleRef;

// The bundle at a directory URL; null when the URL names no directory.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
// New URLs (the caller releases them): the bundle's directory, and the
// directory of its resources (which need not exist).
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
// The URL of resource "<name>.<type>" in the resources directory or its
// subdirectory subDirName (type and subDirName may be null); null when no
// such file exists.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName);

#ifdef __cplusplus
}

#include <string>

struct __CFBundle : __CFType {
  std::string path;  // the bundle directory, absolute, no trailing "/"
};

// Where a bundle keeps its resources, relative to the bundle directory.
extern const char *const kCarbonBundleResourcesDirectory;
// The bundle's resources directory as a path; empty for null.
std::string carbonBundleResourcesPath(CFBundleRef bundle);
#endif

#endif
