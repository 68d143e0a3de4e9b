/*
 * Converts text between byte encodings and the UTF-16 units that a string object stores. The
 * creating functions check their arguments, decode into a local buffer and hand it to makeString,
 * so a failed conversion creates no object. Reading back encodes the units into a local string
 * first and copies it out only when the whole text fits. Strings are not changed after creation,
 * which lets constants be shared through one locked table.
 */
#include "platform/carbon/cfstring.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr unsigned kAsciiLimit = 0x80;
constexpr unsigned kLatin1Limit = 0x100;
// High enough that surplus releases do not bring a constant near 0. The shift needs a CFIndex
// wider than 40 bits.
constexpr CFIndex kConstantRetainCount = CFIndex(1) << 40;

// A code point past U+FFFF becomes a surrogate pair. For U+1F600 the remainder is 0xF600, whose
// upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
void appendUnit(std::u16string &out, char32_t cp) {
  if (cp >= kFirstSupplementary) {
    cp -= kFirstSupplementary;
    out.push_back(static_cast<char16_t>(kSurrogateFirst + (cp >> 10)));
    out.push_back(static_cast<char16_t>(kLowSurrogateFirst + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool decodeUtf8(const UInt8 *bytes, size_t n, std::u16string &out) {
  size_t i = 0;
  while (i < n) {
    unsigned b = bytes[i];
    if (b < kAsciiLimit) {
      out.push_back(static_cast<char16_t>(b));
      ++i;
      continue;
    }
    size_t more;
    char32_t cp;
    char32_t least;
    // The lead byte tells how many continuation bytes follow and carries the top bits of the code
    // point. The value in least is the smallest code point that needs this length; a lower result
    // is an overlong form, as with C0 80, which decodes to 0.
    if ((b & 0xE0) == 0xC0) {
      more = 1, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3, cp = b & 0x07, least = kFirstSupplementary;
    } else {
      return false;
    }
    // Since i is below n, the subtraction cannot wrap, and the loop below stays within the bytes.
    if (n - i - 1 < more) {
      return false;
    }
    for (size_t k = 1; k <= more; ++k) {
      unsigned c = bytes[i + k];
      if ((c & 0xC0) != 0x80) {
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least || cp > kLastCodePoint || (cp >= kSurrogateFirst && cp <= kSurrogateLast)) {
      return false;
    }
    appendUnit(out, cp);
    i += more + 1;
  }
  return true;
}

// Does not check for surrogates; toUtf8 has replaced them before it calls. U+20AC gives E2 82 AC.
void encodeUtf8(char32_t cp, std::string &out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < kFirstSupplementary) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string toUtf8(const std::u16string &units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    // Joins a high surrogate with the low one right behind it: D83D DE00 is 0x10000 + (0x3D << 10)
    // + 0x200, which is U+1F600. The extra step of i keeps the low half from being read again as a
    // lone surrogate.
    if (u >= kSurrogateFirst && u < kLowSurrogateFirst && i + 1 < units.size() &&
        units[i + 1] >= kLowSurrogateFirst && units[i + 1] <= kSurrogateLast) {
      u = kFirstSupplementary + ((u - kSurrogateFirst) << 10) + (units[i + 1] - kLowSurrogateFirst);
      ++i;
    } else if (u >= kSurrogateFirst && u <= kSurrogateLast) {
      u = kReplacement;
    }
    encodeUtf8(u, out);
  }
  return out;
}

// Bytes in a single-byte encoding; false for a byte it does not define.
bool decodeSingle(const UInt8 *bytes, size_t n, CFStringEncoding encoding, std::u16string &out) {
  // Latin-1 bytes equal the first 256 code points, so no table is needed. ASCII and Mac Roman both
  // stop below 0x80.
  unsigned limit = encoding == kCFStringEncodingISOLatin1 ? kLatin1Limit : kAsciiLimit;
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] >= limit) {
      return false;
    }
    out.push_back(static_cast<char16_t>(bytes[i]));
  }
  return true;
}

// On false, out keeps the characters converted so far, and the caller must discard it.
bool encodeSingle(const std::u16string &units, CFStringEncoding encoding, std::string &out) {
  unsigned limit = encoding == kCFStringEncodingISOLatin1 ? kLatin1Limit : kAsciiLimit;
  for (char16_t u : units) {
    if (u >= limit) {
      return false;
    }
    out.push_back(static_cast<char>(u));
  }
  return true;
}

bool knownEncoding(CFStringEncoding encoding) {
  return encoding == kCFStringEncodingUTF8 || encoding == kCFStringEncodingASCII ||
         encoding == kCFStringEncodingISOLatin1 || encoding == kCFStringEncodingMacRoman;
}

// The new record starts with a count of 1, and that reference belongs to the caller.
CFStringRef makeString(std::u16string units) {
  __CFString *s = new __CFString;
  s->units = std::move(units);
  return s;
}

}  // namespace

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean) {
  // Null bytes are accepted with a count of 0 and make an empty string. The encoding is checked
  // here because decodeSingle would treat an unknown one as ASCII.
  if ((bytes == nullptr && numBytes != 0) || numBytes < 0 || !knownEncoding(encoding)) {
    return nullptr;
  }
  std::u16string units;
  bool ok = encoding == kCFStringEncodingUTF8
                ? decodeUtf8(bytes, static_cast<size_t>(numBytes), units)
                : decodeSingle(bytes, static_cast<size_t>(numBytes), encoding, units);
  return ok ? makeString(std::move(units)) : nullptr;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char *text,
                                      CFStringEncoding encoding) {
  if (text == nullptr) {
    return nullptr;
  }
  // The length ends at the first NUL; a text that contains NULs has to go through
  // CFStringCreateWithBytes.
  return CFStringCreateWithBytes(allocator, reinterpret_cast<const UInt8 *>(text),
                                 static_cast<CFIndex>(std::strlen(text)), encoding, false);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar *chars, CFIndex numChars) {
  if ((chars == nullptr && numChars != 0) || numChars < 0) {
    return nullptr;
  }
  return makeString(
      std::u16string(reinterpret_cast<const char16_t *>(chars), static_cast<size_t>(numChars)));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef string) {
  // Makes a separate object with its own units, not another reference to the same one.
  return string == nullptr ? nullptr : makeString(string->units);
}

CFIndex CFStringGetLength(CFStringRef string) {
  return string == nullptr ? 0 : static_cast<CFIndex>(string->units.size());
}

UniChar CFStringGetCharacterAtIndex(CFStringRef string, CFIndex index) {
  if (string == nullptr || index < 0 || static_cast<size_t>(index) >= string->units.size()) {
    // The result for a bad index is the same as for a stored NUL unit, so callers that must tell
    // them apart check the length first.
    return 0;
  }
  return string->units[static_cast<size_t>(index)];
}

void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar *buffer) {
  // The location is checked before it is subtracted from the size, so the subtraction cannot wrap.
  // A range that does not fit wholly leaves the buffer untouched.
  if (string == nullptr || buffer == nullptr || range.location < 0 || range.length < 0 ||
      static_cast<size_t>(range.location) > string->units.size() ||
      static_cast<size_t>(range.length) >
          string->units.size() - static_cast<size_t>(range.location)) {
    return;
  }
  // Copies units only; no terminator is written.
  std::memcpy(buffer, string->units.data() + range.location,
              static_cast<size_t>(range.length) * sizeof(UniChar));
}

Boolean CFStringGetCString(CFStringRef string, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
  if (buffer == nullptr || bufferSize <= 0) {
    return false;
  }
  // Emptied before the remaining checks, so every later failure leaves a valid empty text in the
  // buffer.
  buffer[0] = '\0';
  if (string == nullptr || !knownEncoding(encoding)) {
    return false;
  }
  std::string out;
  if (encoding == kCFStringEncodingUTF8) {
    out = toUtf8(string->units);
  } else if (!encodeSingle(string->units, encoding, out)) {
    return false;
  }
  // A text of exactly bufferSize bytes is refused because its NUL needs one more: five bytes of
  // text need a buffer of six.
  if (out.size() >= static_cast<size_t>(bufferSize)) {
    return false;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return true;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  // One unit below 0x10000 takes at most three bytes, and a surrogate pair takes four for its two
  // units. Ten units thus need at most 30 bytes.
  constexpr CFIndex kUtf8PerUnit = 3;
  return encoding == kCFStringEncodingUTF8 ? length * kUtf8PerUnit : length;
}

CFComparisonResult CFStringCompare(CFStringRef first, CFStringRef second,
                                   CFStringCompareFlags options) {
  // Null compares as an empty text. The units are copied so that lowering the case does not alter
  // the strings themselves.
  std::u16string a = first == nullptr ? std::u16string() : first->units;
  std::u16string b = second == nullptr ? std::u16string() : second->units;
  if ((options & kCFCompareCaseInsensitive) != 0) {
    for (std::u16string *s : {&a, &b}) {
      for (char16_t &u : *s) {
        // Only A to Z are folded; accented letters still differ by case.
        if (u >= u'A' && u <= u'Z') {
          u = static_cast<char16_t>(u - u'A' + u'a');
        }
      }
    }
  }
  // The order is that of the unit values and does not depend on a locale.
  int c = a.compare(b);
  return c < 0 ? kCFCompareLessThan : (c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

CFStringRef __CFStringMakeConstantString(const char *text) {
  static std::mutex lock;
  // The map is not destroyed at exit, so constants stay usable in the destructors of static
  // objects.
  static std::map<std::string, CFStringRef> *constants = new std::map<std::string, CFStringRef>;
  // Held from the look-up to the insertion, so two threads asking for the same text get the same
  // object.
  std::lock_guard<std::mutex> guard(lock);
  std::string key(text == nullptr ? "" : text);
  auto found = constants->find(key);
  if (found != constants->end()) {
    return found->second;
  }
  CFStringRef made =
      CFStringCreateWithCString(kCFAllocatorDefault, key.c_str(), kCFStringEncodingUTF8);
  if (made == nullptr) {
    // A text that is not valid UTF-8 is not remembered.
    return nullptr;
  }
  // A constant outlives every release made of it.
  const_cast<__CFString *>(made)->retainCount.store(kConstantRetainCount);
  constants->emplace(key, made);
  return made;
}

std::string carbonStringToUtf8(CFStringRef string) {
  return string == nullptr ? std::string() : toUtf8(string->units);
}
