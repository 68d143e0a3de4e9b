/*
 * Checks reference counting on a bare __CFType and the byte order of four-character codes. Probe's
 * destructor adds one to a counter owned by the test, which tells the release that destroys the
 * object from the one before it.
 */
#include "platform/carbon/cfbase.h"

#include <gtest/gtest.h>

namespace {

struct Probe : __CFType {
  explicit Probe(int *destroyed) : destroyed(destroyed) {}
  ~Probe() override { ++*destroyed; }
  int *destroyed;
};

TEST(CFBase, LastReleaseDestroysTheObjectOnce) {
  int destroyed = 0;
  CFTypeRef object = new Probe(&destroyed);
  EXPECT_EQ(CFGetRetainCount(object), 1);
  EXPECT_EQ(CFRetain(object), object);
  EXPECT_EQ(CFGetRetainCount(object), 2);
  CFRelease(object);
  EXPECT_EQ(destroyed, 0);
  CFRelease(object);
  EXPECT_EQ(destroyed, 1);
  CFRelease(nullptr);
  EXPECT_EQ(CFRetain(nullptr), nullptr);
}

TEST(MacTypes, FourCharCodesPutTheFirstCharacterHigh) {
  EXPECT_EQ(macFourCharCode("cmds"), 0x636d6473u);
  EXPECT_EQ(macFourCharCode("ok  "), 0x6f6b2020u);
}

}  // namespace
