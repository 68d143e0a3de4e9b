/*
 * Turns an existing directory into a bundle object and builds file URLs below it by joining path
 * strings. The bundle copies the path out of the URL it is created from, so that URL may be
 * released afterwards. The disk is consulted when a bundle is created and when a single resource
 * is looked up; the two directory URLs are computed without checking that anything is there.
 */
#include "platform/carbon/cfbundle.h"

#include <sys/stat.h>

const char *const kCarbonBundleResourcesDirectory = "Contents/Resources";

namespace {

bool isDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  if (bundleURL == nullptr || !isDirectory(bundleURL->path)) {
    return nullptr;
  }
  __CFBundle *bundle = new __CFBundle;
  bundle->path = bundleURL->path;
  return bundle;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
  return bundle == nullptr ? nullptr : carbonURLFromPath(bundle->path, true);
}

std::string carbonBundleResourcesPath(CFBundleRef bundle) {
  if (bundle == nullptr) {
    return std::string();
  }
  // The root is stored as "/" and is emptied first, so it gives "/Contents/Resources" and not
  // "//Contents/Resources".
  return (bundle->path == "/" ? std::string() : bundle->path) + "/" +
         kCarbonBundleResourcesDirectory;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
  return bundle == nullptr ? nullptr : carbonURLFromPath(carbonBundleResourcesPath(bundle), true);
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName) {
  if (bundle == nullptr || resourceName == nullptr) {
    return nullptr;
  }
  std::string name = carbonStringToUtf8(resourceName);
  // The name has to be one path component; folders are passed in subDirName.
  if (name.empty() || name.find('/') != std::string::npos) {
    return nullptr;
  }
  std::string path = carbonBundleResourcesPath(bundle);
  if (subDirName != nullptr) {
    std::string sub = carbonStringToUtf8(subDirName);
    if (!sub.empty()) {
      path += "/" + sub;
    }
  }
  // Subdirectory "art", name "icon" and type "png" end in "Contents/Resources/art/icon.png"; a
  // null or empty type adds no dot.
  path += "/" + name;
  if (resourceType != nullptr) {
    std::string type = carbonStringToUtf8(resourceType);
    if (!type.empty()) {
      path += "." + type;
    }
  }
  return isFile(path) ? carbonURLFromPath(path, false) : nullptr;
}
