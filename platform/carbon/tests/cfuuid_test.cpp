/*
 * Checks that equal UUID bytes share one object while it is alive, and that plug-in instances are
 * counted by factory UUID.
 */
#include "platform/carbon/cfuuid.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/carbon/cfplugin.h"

namespace {

TEST(CFUUID, EqualBytesGiveOneObjectWhileAlive) {
  CFUUIDBytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  CFUUIDRef a = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, bytes);
  CFUUIDRef b = CFUUIDCreateWithBytes(kCFAllocatorDefault, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                      13, 14, 15, 16);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Both creations hand out a reference to the same object, so a and b each need a release of
  // their own.
  EXPECT_EQ(CFGetRetainCount(a), 2);
  CFUUIDBytes back = CFUUIDGetUUIDBytes(a);
  EXPECT_EQ(std::memcmp(&back, &bytes, sizeof bytes), 0);
  CFRelease(a);
  CFRelease(b);
  // Made again after the last release: a fresh object with the same bytes.
  CFUUIDRef c = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, bytes);
  EXPECT_EQ(CFGetRetainCount(c), 1);
  CFRelease(c);
  CFUUIDRef constant = IUnknownUUID;
  EXPECT_EQ(IUnknownUUID, constant);
  // The fields count from byte0, so this is the ninth byte, the C0 in the IUnknown identifier of
  // COM.
  EXPECT_EQ(CFUUIDGetUUIDBytes(constant).byte8, 0xC0);
}

TEST(CFPlugIn, CountsInstancesPerFactory) {
  CFUUIDRef factory = CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                                     9, 9, 9, 9, 9, 9, 9);
  EXPECT_EQ(TarnwCarbon_InstanceCountForFactory(factory), 0);
  CFPlugInAddInstanceForFactory(factory);
  CFPlugInAddInstanceForFactory(factory);
  EXPECT_EQ(TarnwCarbon_InstanceCountForFactory(factory), 2);
  CFPlugInRemoveInstanceForFactory(factory);
  CFPlugInRemoveInstanceForFactory(factory);
  // One removal more than there were additions: the count stays at 0 and does not turn negative.
  CFPlugInRemoveInstanceForFactory(factory);
  EXPECT_EQ(TarnwCarbon_InstanceCountForFactory(factory), 0);
}

}  // namespace
