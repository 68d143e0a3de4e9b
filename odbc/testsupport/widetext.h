// Application wide text in the tests, whatever the width of SQLWCHAR: the
// tests write their texts as UTF-16 (u"..."), which these helpers turn into
// the units of the driver manager's SQLWCHAR (UTF-16 with 2 bytes, UTF-32
// with 4) and back. Test code.
#ifndef TARNW_ODBC_TESTSUPPORT_WIDETEXT_H
#define TARNW_ODBC_TESTSUPPORT_WIDETEXT_H

#include <sql.h>
#include <sqlucode.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace odbc_test {

constexpr bool kWideIsUtf16 = sizeof(SQLWCHAR) == 2;

// UTF-16 text as SQLWCHAR units (a surrogate pair becomes one unit of
// UTF-32), without a terminator.
inline std::vector<SQLWCHAR> appUnits(const std::u16string &text) {
  std::vector<SQLWCHAR> out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t c = text[i];
    if (!kWideIsUtf16 && c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t)(text[i + 1] - 0xDC00);
      i++;
    }
    out.push_back((SQLWCHAR)c);
  }
  return out;
}

// How many SQLWCHAR units the UTF-16 text takes, and how many bytes.
inline size_t appUnitCount(const std::u16string &text) { return appUnits(text).size(); }
inline size_t appBytes(const std::u16string &text) { return appUnitCount(text) * sizeof(SQLWCHAR); }

// The bytes of the text's SQLWCHAR units, as a bound value or a cache holds
// them.
inline std::string appWideBytes(const std::u16string &text) {
  std::vector<SQLWCHAR> units = appUnits(text);
  return std::string((const char *)units.data(), units.size() * sizeof(SQLWCHAR));
}

// n SQLWCHAR units as UTF-16 (a unit past U+FFFF becomes a surrogate pair).
inline std::u16string fromAppUnits(const SQLWCHAR *units, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n; i++) {
    uint32_t c = (uint32_t)units[i];
    if (!kWideIsUtf16 && c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out.push_back((char16_t)(0xD800 + (c >> 10)));
      out.push_back((char16_t)(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back((char16_t)c);
    }
  }
  return out;
}

// SQLWCHAR text up to its zero unit, as UTF-16.
inline std::u16string fromAppText(const SQLWCHAR *text) {
  size_t n = 0;
  while (text[n] != 0) n++;
  return fromAppUnits(text, n);
}

// The poison of a SQLWCHAR unit left alone by a call (every byte 0xFF).
constexpr SQLWCHAR kPoisonUnit = (SQLWCHAR)(kWideIsUtf16 ? 0xFFFF : 0xFFFFFFFF);

}  // namespace odbc_test

#endif
