/*
 * Represents files as objects that hold a path and a matching URL text. The creating functions
 * turn their input into a UTF-8 path and end in carbonURLFromPath, which makes the path absolute
 * and fixes both members. Whether a URL is a directory is what the caller says; the disk is not
 * asked.
 */
#include "platform/carbon/cfurl.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

// Drops the reference taken when the text was created. A string from CFURLGetString ends with its
// URL unless the caller retained it.
__CFURL::~__CFURL() {
  if (text != nullptr) {
    CFRelease(text);
  }
}

namespace {

// Strips slashes from the end only: "/a/b//" becomes "/a/b", while the size test keeps "/" from
// becoming empty. Inner slashes and dots stay as they are.
std::string normalise(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

CFURLRef carbonURLFromPath(const std::string &path, bool isDirectory) {
  if (path.empty()) {
    return nullptr;
  }
  std::string absolute = path;
  // The current directory is read once, here, so a later change of it does not move the URL.
  if (absolute[0] != '/') {
    std::vector<char> cwd(PATH_MAX);
    if (getcwd(cwd.data(), cwd.size()) == nullptr) {
      return nullptr;
    }
    absolute = std::string(cwd.data()) + "/" + path;
  }
  __CFURL *url = new __CFURL;
  url->path = normalise(absolute);
  url->directory = isDirectory;
  std::string text = "file://" + url->path;
  if (isDirectory && url->path != "/") {
    text += "/";
  }
  // The text is null when the path is not valid UTF-8; the path itself is still kept.
  url->text = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
  return url;
}

std::string carbonURLPath(CFURLRef url) { return url == nullptr ? std::string() : url->path; }

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory) {
  if (filePath == nullptr || pathStyle != kCFURLPOSIXPathStyle) {
    return nullptr;
  }
  return carbonURLFromPath(carbonStringToUtf8(filePath), isDirectory != 0);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8 *buffer,
                                                 CFIndex bufLen, Boolean isDirectory) {
  if (buffer == nullptr || bufLen <= 0) {
    return nullptr;
  }
  std::string path(reinterpret_cast<const char *>(buffer), static_cast<size_t>(bufLen));
  // A NUL inside would cut the path short wherever it is used as a C string.
  if (path.find('\0') != std::string::npos) {
    return nullptr;
  }
  return carbonURLFromPath(path, isDirectory != 0);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle) {
  if (url == nullptr || pathStyle != kCFURLPOSIXPathStyle) {
    return nullptr;
  }
  return CFStringCreateWithCString(kCFAllocatorDefault, url->path.c_str(), kCFStringEncodingUTF8);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8 *buffer, CFIndex maxBufLen) {
  if (url == nullptr || buffer == nullptr || maxBufLen <= 0 ||
      url->path.size() >= static_cast<size_t>(maxBufLen)) {
    return false;
  }
  std::memcpy(buffer, url->path.c_str(), url->path.size() + 1);
  return true;
}

Boolean CFURLHasDirectoryPath(CFURLRef url) { return url != nullptr && url->directory; }

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory) {
  if (url == nullptr || pathComponent == nullptr) {
    return nullptr;
  }
  std::string component = carbonStringToUtf8(pathComponent);
  // Emptying the root avoids a double slash. An empty component yields the base path again, since
  // the trailing slash is stripped.
  std::string base = url->path == "/" ? std::string() : url->path;
  return carbonURLFromPath(base + "/" + component, isDirectory != 0);
}

// A borrowed reference: the caller does not release it.
CFStringRef CFURLGetString(CFURLRef url) { return url == nullptr ? nullptr : url->text; }
