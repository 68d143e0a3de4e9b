// Case tables of the conversion engines: a case names its source, formats,
// maximum, scale, mode and flag word and the bytes, length, result and
// diagnostics it expects. Outputs are pre-filled with 0xFF and checked for
// writes behind the expected bytes.
#ifndef TARNW_ODBC_TESTS_CONVCASE_H
#define TARNW_ODBC_TESTS_CONVCASE_H

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/tests/support/foundtest.h"
#include "odbc/conversion/numengine.h"

namespace conv_test {

// The four flag words.
constexpr uint16_t F2In = conversionFlags(true, true);
constexpr uint16_t F3In = conversionFlags(false, true);
constexpr uint16_t F2Out = conversionFlags(true, false);
constexpr uint16_t F3Out = conversionFlags(false, false);

// Diagnostics as ODBC error numbers, warnings negative.
using Diags = std::vector<int>;
constexpr int W14 = -BASE_ERR_FRACTION_TRUNCATED;
constexpr int W4 = -BASE_ERR_TRUNCATED;

inline Diags takeDiags(found_test::ScopedErrorList &errors) {
  Diags d;
  for (uint32_t i = 0; i < errors.list.count; i++) {
    VoError *e = errors.list.errorAt(i);
    d.push_back(e->isWarning() ? -(int)e->classNumber : (int)e->classNumber);
  }
  errors.list.deleteContents();
  return d;
}

template <class T>
std::string raw(T value) {
  return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

inline std::string bytes(std::initializer_list<uint8_t> list) {
  return std::string(list.begin(), list.end());
}

// Text in units of `unit` bytes (ASCII characters widened).
inline std::string units(const std::string &text, uint32_t unit) {
  std::string out;
  for (unsigned char c : text) {
    out += (char)c;
    out.append(unit - 1, '\0');
  }
  return out;
}

// Format 12: the header and the digits.
inline std::string numeric(int16_t integerDigits, const std::string &digits, bool negative = false,
                           bool approximate = false) {
  InternalNumericHeader h{integerDigits, (uint16_t)digits.size(), (uint16_t)(negative ? 1 : 0),
                          (uint16_t)(approximate ? 1 : 0)};
  return raw(h) + digits;
}

inline SQL_DATE_STRUCT date(int y, int m, int d) {
  return SQL_DATE_STRUCT{(SQLSMALLINT)y, (SQLUSMALLINT)m, (SQLUSMALLINT)d};
}
inline SQL_TIME_STRUCT timeOf(int h, int m, int s) {
  return SQL_TIME_STRUCT{(SQLUSMALLINT)h, (SQLUSMALLINT)m, (SQLUSMALLINT)s};
}
inline SQL_TIMESTAMP_STRUCT stamp(int y, int mo, int d, int h, int mi, int s, uint32_t f) {
  return SQL_TIMESTAMP_STRUCT{(SQLSMALLINT)y,
                              (SQLUSMALLINT)mo,
                              (SQLUSMALLINT)d,
                              (SQLUSMALLINT)h,
                              (SQLUSMALLINT)mi,
                              (SQLUSMALLINT)s,
                              f};
}

constexpr uint16_t kNoPreset = 0xFFFF;

struct Case {
  InternalType from;
  std::string source;
  InternalType to;
  uint32_t maximum;
  int16_t scale;
  uint16_t mode;
  uint16_t flags;
  int rc;
  std::string expected;  // bytes written (checked when rc is 0)
  Diags diags;
  int64_t length = -1;               // -1: the size of expected
  uint16_t approximate = kNoPreset;  // a format 12 target's approximate field set first
};

using Engine = int (*)(InternalType, const void *, uint32_t, InternalType, void *, uint32_t *,
                       uint32_t, int16_t, uint16_t, uint16_t);

constexpr size_t kOutput = 256;

// Runs every case through the engine; `where` names the table in failures.
inline void runCases(Engine engine, const std::vector<Case> &cases, const char *where) {
  found_test::ScopedErrorList errors;
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(std::string(where) + " case " + std::to_string(i));
    unsigned char out[kOutput];
    memset(out, 0xFF, sizeof out);
    if (c.approximate != kNoPreset) {
      InternalNumericHeader h{0, 0, 0, c.approximate};
      memcpy(out, &h, sizeof h);
    }
    uint32_t length = 0xFFFFFFFFu;
    int rc = engine(c.from, c.source.data(), (uint32_t)c.source.size(), c.to, out, &length,
                    c.maximum, c.scale, c.mode, c.flags);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(takeDiags(errors), c.diags);
    if (rc != 0 || c.rc != 0) continue;
    EXPECT_EQ(std::string((const char *)out, c.expected.size()), c.expected);
    EXPECT_EQ(out[c.expected.size()], 0xFF) << "written behind the value";
    EXPECT_EQ((int64_t)length, c.length < 0 ? (int64_t)c.expected.size() : c.length);
  }
}

}  // namespace conv_test

#endif
