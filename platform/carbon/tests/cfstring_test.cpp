/*
 * Checks the conversions between C strings in several encodings and CFStrings, whose lengths and
 * indexes count UTF-16 units. Buffers are filled with a marker byte first, so that a missing
 * terminator or a write too far shows. Owned releases its object at the end of the scope, also
 * when an assertion leaves the test early.
 */
#include "platform/carbon/cfstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr CFIndex kBuffer = 32;

// Takes over the caller's reference. Null is allowed, so a result can be wrapped before it is
// checked; an Owned must not be copied, or both would release the same object.
struct Owned {
  explicit Owned(CFTypeRef o) : object(o) {}
  ~Owned() {
    if (object != nullptr) {
      CFRelease(object);
    }
  }
  CFTypeRef object;
};

TEST(CFString, Utf8RoundTripKeepsEveryCharacter) {
  // "aé€😀": one, two, three and four UTF-8 bytes; the last is a surrogate pair.
  const char *text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
  ASSERT_NE(s, nullptr);
  Owned owned(s);
  // Four characters make five units, 1 + 1 + 1 + 2. U+1F600 less 0x10000 is 0xF600, whose upper
  // ten bits 0x3D give D83D and lower ten 0x200 give DE00.
  EXPECT_EQ(CFStringGetLength(s), 5);
  EXPECT_EQ(CFStringGetCharacterAtIndex(s, 1), 0xE9);
  EXPECT_EQ(CFStringGetCharacterAtIndex(s, 3), 0xD83D);
  EXPECT_EQ(CFStringGetCharacterAtIndex(s, 4), 0xDE00);
  // One past the end gives 0 and does not fail.
  EXPECT_EQ(CFStringGetCharacterAtIndex(s, 5), 0);
  UniChar units[3];
  std::memset(units, 0xFF, sizeof units);
  CFStringGetCharacters(s, CFRange{1, 2}, units);
  EXPECT_EQ(units[0], 0xE9);
  EXPECT_EQ(units[1], 0x20AC);
  // The marker survives: two units were asked for, and no terminator follows them.
  EXPECT_EQ(units[2], 0xFFFF);
  char out[kBuffer];
  std::memset(out, 0x7F, sizeof out);
  ASSERT_TRUE(CFStringGetCString(s, out, kBuffer, kCFStringEncodingUTF8));
  EXPECT_STREQ(out, text);
  // ASCII has no é. The failed call also empties the buffer, so the text from the call before is
  // gone.
  EXPECT_FALSE(CFStringGetCString(s, out, kBuffer, kCFStringEncodingASCII));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(carbonStringToUtf8(s), text);
}

TEST(CFString, CStringNeedsRoomForTheTerminator) {
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "abcd", kCFStringEncodingASCII);
  Owned owned(s);
  char out[5];
  std::memset(out, 0x7F, sizeof out);
  // "abcd" needs five bytes. With four the call fails and leaves an empty string, and out[4],
  // outside the size given, keeps its marker.
  EXPECT_FALSE(CFStringGetCString(s, out, 4, kCFStringEncodingUTF8));
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[4], 0x7F);
  EXPECT_TRUE(CFStringGetCString(s, out, 5, kCFStringEncodingUTF8));
  EXPECT_STREQ(out, "abcd");
  EXPECT_FALSE(CFStringGetCString(s, out, 0, kCFStringEncodingUTF8));
}

TEST(CFString, InvalidInputGivesNoString) {
  struct Case {
    const char *bytes;
    CFStringEncoding encoding;
  } cases[] = {
      {"\xC3", kCFStringEncodingUTF8},              // cut short
      {"\xC0\xAF", kCFStringEncodingUTF8},          // overlong
      {"\xED\xA0\x80", kCFStringEncodingUTF8},      // surrogate
      {"\xF4\x90\x80\x80", kCFStringEncodingUTF8},  // past U+10FFFF
      {"\x80", kCFStringEncodingUTF8},              // lone continuation
      {"\xE9", kCFStringEncodingASCII},             // 8 bits
      {"a", 0x1234},                                // unknown encoding
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, c.bytes, c.encoding), nullptr)
        << c.bytes;
  }
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8),
            nullptr);
  // The byte refused as ASCII above is U+00E9 in Latin-1.
  CFStringRef latin =
      CFStringCreateWithCString(kCFAllocatorDefault, "\xE9", kCFStringEncodingISOLatin1);
  Owned owned(latin);
  ASSERT_NE(latin, nullptr);
  EXPECT_EQ(carbonStringToUtf8(latin), "\xC3\xA9");
}

TEST(CFString, ConstantsAreSharedAndOutliveReleases) {
  CFStringRef a = CFSTR("nib");
  CFStringRef b = CFSTR("nib");
  EXPECT_EQ(a, b);
  // Releasing a constant must not destroy it: b is the same object and is still read below.
  CFRelease(a);
  EXPECT_EQ(carbonStringToUtf8(b), "nib");
  EXPECT_EQ(CFStringCompare(CFSTR("Nib"), b, kCFCompareCaseInsensitive), kCFCompareEqualTo);
  // 'N' (0x4E) sorts before 'n' (0x6E) when case counts.
  EXPECT_EQ(CFStringCompare(CFSTR("Nib"), b, 0), kCFCompareLessThan);
}

TEST(CFString, CharactersAndCopies) {
  const UniChar units[] = {0x48, 0x00E9};
  CFStringRef s = CFStringCreateWithCharacters(kCFAllocatorDefault, units, 2);
  Owned owned(s);
  CFStringRef copy = CFStringCreateCopy(kCFAllocatorDefault, s);
  Owned ownedCopy(copy);
  // The copy is a separate object, not another reference to s, so it gets its own owner.
  EXPECT_NE(copy, s);
  EXPECT_EQ(carbonStringToUtf8(copy), "H\xC3\xA9");
  // Three bytes a unit is the worst case, 2 * 3 = 6; a surrogate pair takes four bytes for its two
  // units and stays below that.
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(2, kCFStringEncodingUTF8), 6);
}

}  // namespace
