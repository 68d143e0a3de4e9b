/*
 * Exercises file URLs and bundles against real directories. directoryURL turns a path into a
 * directory URL and copyPath turns a URL back into a path, so the cases can compare plain strings;
 * both release the CFString they handle, while the URL stays the test's to release. The bundle
 * cases build their tree in a TempDir, whose destructor deletes it at the end of the test.
 */
#include "platform/carbon/cfbundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/carbon_bundle_XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

std::string copyPath(CFURLRef url) {
  CFStringRef s = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
  std::string text = carbonStringToUtf8(s);
  CFRelease(s);
  return text;
}

CFURLRef directoryURL(const std::string &path) {
  CFStringRef s =
      CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, s, kCFURLPOSIXPathStyle, true);
  CFRelease(s);
  return url;
}

// The text of a directory URL ends in one slash and its path in none, however many the input had;
// for the root the slash is the path. The é stays as raw UTF-8 and is not percent-escaped.
TEST(CFURL, PathsComeBackWithoutTrailingSlash) {
  struct Case {
    const char *in;
    const char *path;
    const char *text;
  } cases[] = {
      {"/a/b/", "/a/b", "file:///a/b/"},
      {"/a/b", "/a/b", "file:///a/b/"},
      {"/", "/", "file:///"},
      {"/x\xC3\xA9//", "/x\xC3\xA9", "file:///x\xC3\xA9/"},
  };
  for (const Case &c : cases) {
    CFURLRef url = directoryURL(c.in);
    ASSERT_NE(url, nullptr) << c.in;
    EXPECT_EQ(copyPath(url), c.path);
    // A Get function, not a Copy: the string still belongs to the URL and is not released here.
    EXPECT_EQ(carbonStringToUtf8(CFURLGetString(url)), c.text);
    EXPECT_TRUE(CFURLHasDirectoryPath(url));
    UInt8 buffer[64];
    // Filled with 0xFF so that the string comparison below depends on the call writing the
    // terminator itself.
    std::memset(buffer, 0xFF, sizeof buffer);
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer));
    EXPECT_STREQ(reinterpret_cast<char *>(buffer), c.path);
    // One byte too few: "/a/b" needs five bytes with its terminator and is offered four.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buffer,
                                                  static_cast<CFIndex>(std::strlen(c.path))));
    CFRelease(url);
  }
  CFStringRef empty = CFSTR("");
  EXPECT_EQ(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, empty, kCFURLPOSIXPathStyle, true),
            nullptr);
  EXPECT_EQ(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, CFSTR("/a"), 1, true), nullptr);
}

TEST(CFURL, RelativePathsStartAtTheCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  CFURLRef url = directoryURL("sub");
  EXPECT_EQ(copyPath(url), std::string(cwd) + "/sub");
  CFURLRef child =
      CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, url, CFSTR("f.nib"), false);
  EXPECT_EQ(copyPath(child), std::string(cwd) + "/sub/f.nib");
  EXPECT_FALSE(CFURLHasDirectoryPath(child));
  CFRelease(child);
  CFRelease(url);
}

TEST(CFBundle, OpensOnlyAnExistingDirectory) {
  TempDir dir;
  std::string file = dir.path + "/plain";
  std::ofstream(file) << "x";
  // A path that does not exist and one that names a regular file both make a URL, but neither
  // makes a bundle.
  for (const std::string &path : {dir.path + "/missing", file}) {
    CFURLRef url = directoryURL(path);
    EXPECT_EQ(CFBundleCreate(kCFAllocatorDefault, url), nullptr) << path;
    CFRelease(url);
  }
  EXPECT_EQ(CFBundleCreate(kCFAllocatorDefault, nullptr), nullptr);
}

TEST(CFBundle, FindsResourcesUnderContents) {
  TempDir dir;
  std::string resources = dir.path + "/Contents/Resources";
  ASSERT_EQ(system(("mkdir -p '" + resources + "/sub'").c_str()), 0);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // bundle looks for it.
  std::ofstream(resources + "/logon.nib") << "x";
  std::ofstream(resources + "/sub/Localizable.strings") << "x";
  CFURLRef url = directoryURL(dir.path);
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  // The bundle is used after this, so it may not rely on the caller's reference to the URL.
  CFRelease(url);
  ASSERT_NE(bundle, nullptr);

  CFURLRef own = CFBundleCopyBundleURL(bundle);
  EXPECT_EQ(copyPath(own), dir.path);
  CFRelease(own);
  CFURLRef res = CFBundleCopyResourcesDirectoryURL(bundle);
  EXPECT_EQ(copyPath(res), resources);
  EXPECT_EQ(carbonBundleResourcesPath(bundle), resources);
  CFRelease(res);

  CFURLRef nib = CFBundleCopyResourceURL(bundle, CFSTR("logon"), CFSTR("nib"), nullptr);
  ASSERT_NE(nib, nullptr);
  EXPECT_EQ(copyPath(nib), resources + "/logon.nib");
  CFRelease(nib);
  CFURLRef strings =
      CFBundleCopyResourceURL(bundle, CFSTR("Localizable"), CFSTR("strings"), CFSTR("sub"));
  ASSERT_NE(strings, nullptr);
  CFRelease(strings);
  EXPECT_EQ(CFBundleCopyResourceURL(bundle, CFSTR("connect"), CFSTR("nib"), nullptr), nullptr);
  // This path would lead back to the logon.nib found above, so null means that the name was
  // refused, not that the file is missing.
  EXPECT_EQ(CFBundleCopyResourceURL(bundle, CFSTR("../Resources/logon"), CFSTR("nib"), nullptr),
            nullptr);
  CFRelease(bundle);
}

}  // namespace
