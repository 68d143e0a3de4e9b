/*
 * Checks number conversion between text, integers, reals, packed decimals, numerics and date or
 * time values, using data tables first and direct calls after them. Each table row holds one
 * conversion with its expected return code, output bytes and diagnostics, and runCases receives
 * BaseConvertNum with a whole table. The tables run twice, in the normal locale and in one with a
 * decimal comma, against the same expectations. The later tests call the smaller routines
 * directly: truncation reporting, powers of ten as bytes, digit strings to 16-byte magnitudes and
 * back, and ecvt_r with its lock. The last one runs conversions in four threads at once to show
 * that they don't disturb each other.
 */
#include "odbc/conversion/numengine.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "odbc/tests/convcase.h"
#include "runtime/tests/support/testenv.h"

using namespace conv_test;
using found_test::ScopedErrorList;

namespace {

// Stands in rows as a source or as a target. A row reads: source format, source bytes, target
// format, precision or maximum length, scale, truncation mode, flag word, return code, expected
// bytes, diagnostics. Two optional numbers follow. The first is an expected length, as the 7 for
// "123.456" cut to "123.4", with -1 as a filler. The second matters for numeric targets: with 0
// the precision and scale apply, so 1.2345 at (5, 2) becomes 123, and with 1 all the digits stay,
// 12345.
constexpr InternalType Txt = InternalChar;

// Text sources and their parsing.
const std::vector<Case> kParsing = {
    // Blanks around, a sign, a fraction: cut for an integer, kept by a numeric.
    {Txt, " -12.50 ", InternalInteger, 0, 0, TruncWarn, F3Out, 0, raw<int32_t>(-12), {W14}},
    {Txt, " -12.50 ", InternalNumeric, 5, 1, TruncInputRules, F3In, 0, numeric(2, "125", true),
     {}, -1, 0},
    {Txt, "- 7", InternalInteger, 0, 0, TruncWarn, F3Out, 0, raw<int32_t>(-7), {}},
    {Txt, "+0012", InternalInteger, 0, 0, TruncWarn, F3Out, 0, raw<int32_t>(12), {}},
    {Txt, "1e3", InternalInteger, 0, 0, TruncWarn, F3Out, 0, raw<int32_t>(1000), {}},
    {Txt, "25E-1", InternalInteger, 0, 0, TruncWarn, F3Out, 0, raw<int32_t>(2), {W14}},
    {Txt, "0.000", InternalInteger, 0, 0, TruncWarn, F3Out, 0, raw<int32_t>(0), {}},
    {Txt, ".05", InternalNumeric, 9, 3, TruncWarn, F3Out, 0, numeric(-1, "5"), {}, -1, 0},
    {Txt, "1e9999", InternalNumeric, 0, 0, TruncWarn, F3Out, 0, numeric(10000, "1"), {}, -1, 1},
    // Refused as invalid characters.
    {Txt, "1e12345", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "1e-1234", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "1e", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "1.2.3", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "12a", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "1,5", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "-", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "+  ", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "   ", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, ".", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "4\xC2\xB2", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    // 79 significant digits are read, 80 are not; zeros around them do not count.
    {Txt, "00" + std::string(79, '7') + "000", InternalNumeric, 0, 0, TruncWarn, F3Out, 0,
     numeric(82, std::string(79, '7')), {}, -1, 1},
    {Txt, std::string(80, '7'), InternalNumeric, 0, 0, TruncWarn, F3Out, 1, "",
     {BASE_ERR_BAD_CHARACTER}},
    // Wide text: units of the application's wide characters, and UCS-2.
    {InternalWChar, units("  42 ", sizeof(SQLWCHAR)), InternalInteger, 0, 0, TruncWarn, F3Out, 0,
     raw<int32_t>(42), {}},
    {InternalUCS2, units("-3.5", 2), InternalSmallInt, 0, 0, TruncWarn, F3Out, 0,
     raw<int16_t>(-3), {W14}},
    {InternalUCS2, units("9", 2) + std::string("\x01\x20", 2), InternalSmallInt, 0, 0, TruncWarn,
     F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
};

// Integer, bit, bigint and real targets; the range rule and the flag words.
const std::vector<Case> kRanges = {
    {Txt, "300", InternalTinyInt, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_RIGHT_TRUNCATION}},
    {Txt, "300", InternalTinyInt, 0, 0, TruncWarn, F2In, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    {Txt, "300", InternalTinyInt, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    {InternalSmallInt, raw<int16_t>(300), InternalTinyInt, 0, 0, TruncWarn, F3In, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalSmallInt, raw<int16_t>(-128), InternalTinyInt, 0, 0, TruncWarn, F3In, 0,
     raw<int8_t>(-128), {}},
    {InternalInteger, raw<int32_t>(-1), InternalUSmallInt, 0, 0, TruncWarn, F3In, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalUInteger, raw<uint32_t>(4294967295u), InternalInteger, 0, 0, TruncWarn, F3In, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalUInteger, raw<uint32_t>(4294967295u), InternalUBigInt, 0, 0, TruncWarn, F3In, 0,
     raw<uint64_t>(4294967295u), {}},
    {Txt, "4294967295", InternalUInteger, 0, 0, TruncWarn, F3In, 0, raw<uint32_t>(4294967295u), {}},
    {Txt, "-2147483648", InternalInteger, 0, 0, TruncWarn, F3In, 0, raw<int32_t>(INT32_MIN), {}},
    {Txt, "-2147483649", InternalInteger, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_RIGHT_TRUNCATION}},
    {Txt, "4294967296", InternalUInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    // Bigint from text: 20 digits up to 18446744073709551615.
    {Txt, "18446744073709551615", InternalUBigInt, 0, 0, TruncWarn, F3In, 0,
     raw<uint64_t>(UINT64_MAX), {}},
    {Txt, "18446744073709551616", InternalUBigInt, 0, 0, TruncWarn, F3In, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {Txt, "-9223372036854775808", InternalBigInt, 0, 0, TruncWarn, F3In, 0, raw<int64_t>(INT64_MIN),
     {}},
    {Txt, "9223372036854775808", InternalBigInt, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    {Txt, "-1", InternalUBigInt, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    {Txt, "12e15", InternalBigInt, 0, 0, TruncWarn, F3In, 0, raw<int64_t>(12000000000000000), {}},
    {InternalUBigInt, raw<uint64_t>(1ull << 63), InternalBigInt, 0, 0, TruncWarn, F3In, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalBigInt, raw<int64_t>(-5), InternalUBigInt, 0, 0, TruncWarn, F3Out, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    // Doubles: the upper bounds are exclusive.
    {InternalDouble, raw<double>(9223372036854775808.0), InternalBigInt, 0, 0, TruncWarn, F3Out, 1,
     "", {BASE_ERR_OUT_OF_RANGE}},
    {InternalDouble, raw<double>(-9223372036854775808.0), InternalBigInt, 0, 0, TruncWarn, F3Out, 0,
     raw<int64_t>(INT64_MIN), {}},
    {InternalDouble, raw<double>(18446744073709551616.0), InternalUBigInt, 0, 0, TruncWarn, F3Out,
     1, "", {BASE_ERR_OUT_OF_RANGE}},
    {InternalDouble, raw<double>(4294967296.0), InternalUInteger, 0, 0, TruncWarn, F3Out, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalDouble, raw<double>(NAN), InternalInteger, 0, 0, TruncWarn, F3Out, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    // A double's lost fraction: reported for ODBC 2, towards the application
    // and for bit targets; not for an ODBC 3 application's input.
    {InternalDouble, raw<double>(1.5), InternalInteger, 0, 0, TruncWarn, F3In, 0, raw<int32_t>(1),
     {}},
    {InternalDouble, raw<double>(1.5), InternalInteger, 0, 0, TruncWarn, F2In, 0, raw<int32_t>(1),
     {W14}},
    {InternalDouble, raw<double>(-1.5), InternalInteger, 0, 0, TruncWarn, F3Out, 0,
     raw<int32_t>(-1), {W14}},
    {InternalDouble, raw<double>(0.5), InternalBit, 0, 0, TruncWarn, F3In, 0, raw<uint8_t>(0),
     {W14}},
    {InternalDouble, raw<double>(-0.5), InternalBit, 0, 0, TruncWarn, F3In, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    // Truncation modes on the decimal form: 0 silent, 1 warning, 2 input rules.
    {Txt, "1.5", InternalInteger, 0, 0, TruncSilent, F3In, 0, raw<int32_t>(1), {}},
    {Txt, "1.5", InternalInteger, 0, 0, TruncInputRules, F2In, 0, raw<int32_t>(1), {W14}},
    {Txt, "1.5", InternalInteger, 0, 0, TruncInputRules, F3In, 1, "", {BASE_ERR_RIGHT_TRUNCATION}},
    {Txt, "1.5", InternalInteger, 0, 0, TruncInputRules, F3Out, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    // Bit: a byte above 1 is not a bit; above 1 out of range, negatives by the rule.
    {InternalBit, raw<uint8_t>(2), InternalInteger, 0, 0, TruncWarn, F3In, 1, "",
     {BASE_ERR_BAD_CHARACTER}},
    {InternalBit, raw<uint8_t>(1), InternalDouble, 0, 0, TruncWarn, F3In, 0, raw<double>(1), {}},
    {Txt, "2", InternalBit, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    {Txt, "-1", InternalBit, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_RIGHT_TRUNCATION}},
    {InternalInteger, raw<int32_t>(-1), InternalBit, 0, 0, TruncWarn, F3In, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    // Reals and doubles.
    {InternalDouble, raw<double>(1e39), InternalReal, 0, 0, TruncWarn, F3In, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalDouble, raw<double>(-2.5), InternalReal, 0, 0, TruncWarn, F3In, 0, raw<float>(-2.5f),
     {}},
    {InternalReal, raw<float>(0.1f), InternalReal, 0, 0, TruncWarn, F3In, 0, raw<float>(0.1f), {}},
    {Txt, "123456789", InternalDouble, 0, 0, TruncWarn, F3In, 0, raw<double>(123456789.0), {}},
    {Txt, "-1.25e2", InternalDouble, 0, 0, TruncWarn, F3In, 0, raw<double>(-125.0), {}},
    {Txt, "0.1", InternalDouble, 0, 0, TruncWarn, F3In, 0, raw<double>(0.1), {}},
    {Txt, "1e-400", InternalDouble, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    {Txt, "9e308", InternalDouble, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    {Txt, "1e-307", InternalDouble, 0, 0, TruncWarn, F3In, 0, raw<double>(1e-307), {}},
    {Txt, "12345678901234567890", InternalDouble, 0, 0, TruncWarn, F3In, 0,
     raw<double>(1.234567890123456e19), {}},
    {Txt, "3e38", InternalReal, 0, 0, TruncWarn, F3In, 0, raw<float>(3e38f), {}},
    {Txt, "4e38", InternalReal, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    {InternalInteger, raw<int32_t>(7), InternalDouble, 0, 0, TruncWarn, F3In, 0, raw<double>(7), {}},
    // Formats that are not numbers.
    {InternalInteger, raw<int32_t>(7), InternalGuid, 0, 0, TruncWarn, F3In, 0, "", {}, 0xFFFFFFFF},
    {InternalGuid, raw<int32_t>(7), InternalInteger, 0, 0, TruncWarn, F3In, 1, "",
     {BASE_ERR_NOT_CONVERTIBLE}},
    // A fixed-size source shorter than its format is refused, not read on.
    {InternalDouble, "abc", InternalNumeric, 15, 0, TruncInputRules, F3In, 1, "",
     {BASE_ERR_BAD_CHARACTER}},
    {InternalTimestamp, "abc", InternalNumeric, 23, 0, TruncInputRules, F3In, 1, "",
     {BASE_ERR_BAD_CHARACTER}},
    {InternalInteger, "ab", Txt, 20, 0, TruncSilent, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {InternalBit, "", InternalInteger, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
};

// Packed decimal and numeric forms.
const std::vector<Case> kDecimals = {
    {InternalPackedDecimal, bytes({0x12, 0x34, 0x5D}), Txt, 20, 2, TruncWarn, F3Out, 0,
     "-123.45", {}},
    {InternalPackedDecimal, bytes({0x01, 0x23, 0x4F}), InternalInteger, 0, 0, TruncWarn, F3Out, 0,
     raw<int32_t>(1234), {}},
    {InternalPackedDecimal, bytes({0x1A, 0x0C}), InternalInteger, 0, 0, TruncWarn, F3Out, 1, "",
     {BASE_ERR_BAD_CHARACTER}},
    {Txt, "-123.45", InternalPackedDecimal, 5, 2, TruncWarn, F3In, 0, bytes({0x12, 0x34, 0x5D}), {}},
    {Txt, "12.3", InternalPackedDecimal, 4, 1, TruncWarn, F3In, 0, bytes({0x00, 0x12, 0x3C}), {}},
    {InternalInteger, raw<int32_t>(0), InternalPackedDecimal, 3, 0, TruncWarn, F3In, 0,
     bytes({0x00, 0x0C}), {}},
    {Txt, "1234", InternalPackedDecimal, 4, 2, TruncWarn, F3In, 1, "", {BASE_ERR_RIGHT_TRUNCATION}},
    // Cut digits behind the scale are reported for ODBC 2 only.
    {Txt, "1.234", InternalPackedDecimal, 3, 2, TruncWarn, F3In, 0, bytes({0x12, 0x3C}), {}},
    {Txt, "1.234", InternalPackedDecimal, 3, 2, TruncWarn, F2In, 0, bytes({0x12, 0x3C}), {W14}},
    // Numeric targets: precision and scale only for exact targets.
    {Txt, "1.2345", InternalNumeric, 5, 2, TruncWarn, F3In, 0, numeric(1, "123"), {W14}, -1, 0},
    {InternalDouble, raw<double>(1.2345), InternalNumeric, 5, 2, TruncWarn, F3In, 0,
     numeric(1, "123", false, true), {}, -1, 0},
    {InternalDouble, raw<double>(1.2345), InternalNumeric, 5, 2, TruncWarn, F3In, 0,
     numeric(1, "12345", false, true), {}, -1, 1},
    {Txt, "0.001", InternalNumeric, 5, 2, TruncWarn, F3In, 0, numeric(1, "0"), {W14}, -1, 0},
    {Txt, "123456", InternalNumeric, 5, 0, TruncWarn, F3In, 1, "", {BASE_ERR_RIGHT_TRUNCATION}, -1, 0},
    {Txt, "12300", InternalNumeric, 5, -2, TruncWarn, F3In, 0, numeric(5, "123"), {}, -1, 0},
    {Txt, "12345", InternalNumeric, 5, -2, TruncWarn, F3Out, 1, "", {BASE_ERR_OUT_OF_RANGE}, -1, 0},
    {Txt, "12345", InternalNumeric, 5, -2, TruncInputRules, F3In, 0, numeric(5, "12345"), {}, -1,
     0},
    {Txt, "57", InternalNumeric, 5, -2, TruncWarn, F2In, 1, "", {BASE_ERR_OUT_OF_RANGE}, -1, 0},
    {InternalNumeric, numeric(2, "15", true), InternalInteger, 0, 0, TruncWarn, F3Out, 0,
     raw<int32_t>(-15), {}},
    {InternalNumeric, numeric(2, "15") + "9", InternalSmallInt, 0, 0, TruncWarn, F3Out, 0,
     raw<int16_t>(15), {}},
    {InternalNumeric, numeric(2, "15").substr(0, 9), InternalSmallInt, 0, 0, TruncWarn, F3Out, 1,
     "", {BASE_ERR_BAD_CHARACTER}},
};

// Text targets.
const std::vector<Case> kTextForms = {
    {InternalDouble, raw<double>(0.1), Txt, 22, 0, TruncWarn, F3Out, 0, ".1", {}},
    {InternalDouble, raw<double>(1e25), Txt, 22, 0, TruncWarn, F3Out, 0, "1E25", {}},
    {InternalDouble, raw<double>(123.456), Txt, 22, 0, TruncWarn, F3Out, 0, "123.456", {}},
    {InternalDouble, raw<double>(1.5e-10), Txt, 8, 0, TruncWarn, F3Out, 0, "1.5E-10", {}},
    {InternalDouble, raw<double>(1.5e-10), Txt, 22, 0, TruncWarn, F3Out, 0, ".00000000015", {}},
    {InternalDouble, raw<double>(-2.0), Txt, 22, 3, TruncWarn, F3Out, 0, "-2", {}},
    {InternalDouble, raw<double>(0.0), Txt, 22, 3, TruncWarn, F3Out, 0, "0", {}},
    {InternalReal, raw<float>(0.1f), Txt, 22, 0, TruncWarn, F3Out, 0, ".1", {}},
    {InternalDouble, raw<double>(1.0 / 3), Txt, 22, 0, TruncWarn, F3Out, 0, ".333333333333333", {}},
    {InternalDouble, raw<double>(1.0 / 3), Txt, 38, 0, TruncWarn, F3Out, 0, ".3333333333333333", {}},
    {InternalNumeric, numeric(1, "15"), Txt, 10, 3, TruncWarn, F3Out, 0, "1.500", {}},
    {InternalDouble, raw<double>(1.5), Txt, 10, 3, TruncWarn, F3Out, 0, "1.5", {}},
    {InternalNumeric, numeric(0, "5"), Txt, 10, 0, TruncWarn, F3Out, 0, ".5", {}},
    {InternalInteger, raw<int32_t>(0), Txt, 10, 2, TruncWarn, F3Out, 0, "0.00", {}},
    {InternalInteger, raw<int32_t>(-5), Txt, 2, 0, TruncWarn, F3Out, 0, "-5", {}},
    {InternalInteger, raw<int32_t>(-5), Txt, 1, 0, TruncWarn, F3Out, 0, "5", {}},
    {InternalBigInt, raw<int64_t>(INT64_MIN), Txt, 30, 0, TruncWarn, F3Out, 0,
     "-9223372036854775808", {}},
    // Too long: fraction digits of the form keeping most digits are cut.
    {InternalDouble, raw<double>(123.456), Txt, 5, 0, TruncWarn, F3Out, 0, "123.4", {W14}},
    {InternalDouble, raw<double>(123.456), Txt, 5, 0, TruncSilent, F3Out, 0, "123.4", {}, 7},
    {InternalDouble, raw<double>(123.456), Txt, 5, 0, TruncInputRules, F3Out, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalDouble, raw<double>(123456.0), Txt, 5, 0, TruncWarn, F3Out, 0, "1.2E5", {W14}},
    {InternalDouble, raw<double>(1.25e-10), Txt, 6, 0, TruncWarn, F3Out, 0, "1E-10", {W14}},
    {InternalNumeric, numeric(1, "15"), Txt, 3, 3, TruncWarn, F3Out, 0, "1.5", {}},
    {InternalNumeric, numeric(0, "5"), Txt, 1, 0, TruncWarn, F3Out, 0, "0", {W14}},
    // Not even the integer part fits.
    {InternalInteger, raw<int32_t>(12345), Txt, 4, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    {InternalInteger, raw<int32_t>(12345), Txt, 4, 0, TruncSilent, F3In, 1, "",
     {BASE_ERR_RIGHT_TRUNCATION}},
    {InternalInteger, raw<int32_t>(12345), Txt, 4, 0, TruncWarn, F2In, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    {InternalInteger, raw<int32_t>(1), Txt, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_OUT_OF_RANGE}},
    // Wide targets: the maximum in bytes, units of 2 (21) or the wide width (19).
    {InternalInteger, raw<int32_t>(-42), InternalUCS2, 6, 0, TruncWarn, F3Out, 0, units("-42", 2),
     {}},
    {InternalInteger, raw<int32_t>(-42), InternalUCS2, 4, 0, TruncWarn, F3Out, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalDouble, raw<double>(2.5), InternalWChar, 10 * sizeof(SQLWCHAR), 0, TruncWarn, F3Out, 0,
     units("2.5", sizeof(SQLWCHAR)), {}},
    {InternalDouble, raw<double>(2.25), InternalWChar, 3 * sizeof(SQLWCHAR), 0, TruncSilent, F3Out,
     0, units("2.2", sizeof(SQLWCHAR)), {}, 4 * sizeof(SQLWCHAR)},
    {InternalInteger, raw<int32_t>(7), InternalUTF8, 3, 0, TruncWarn, F3Out, 0, "7", {}},
};

// Dates, times and timestamps as numbers.
const std::vector<Case> kDayNumbers = {
    {InternalInteger, raw<int32_t>(2451545), InternalDate, 0, 0, TruncWarn, F3Out, 0,
     raw(date(2000, 1, 1)), {}},
    {InternalInteger, raw<int32_t>(1721426), InternalDate, 0, 0, TruncWarn, F3Out, 0,
     raw(date(1, 1, 1)), {}},
    {InternalInteger, raw<int32_t>(5373484), InternalDate, 0, 0, TruncWarn, F3Out, 0,
     raw(date(9999, 12, 31)), {}},
    {InternalInteger, raw<int32_t>(1721425), InternalDate, 0, 0, TruncWarn, F3Out, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalInteger, raw<int32_t>(5373485), InternalDate, 0, 0, TruncWarn, F3Out, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalDate, raw(date(1970, 1, 1)), InternalInteger, 0, 0, TruncWarn, F3Out, 0,
     raw<int32_t>(2440588), {}},
    {InternalDate, raw(date(2004, 2, 30)), InternalInteger, 0, 0, TruncWarn, F3Out, 1, "",
     {BASE_ERR_BAD_DATETIME}},
    {InternalInteger, raw<int32_t>(86399), InternalTime, 0, 0, TruncWarn, F3Out, 0,
     raw(timeOf(23, 59, 59)), {}},
    {InternalInteger, raw<int32_t>(86400), InternalTime, 0, 0, TruncWarn, F3Out, 1, "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalTime, raw(timeOf(1, 2, 3)), InternalInteger, 0, 0, TruncWarn, F3Out, 0,
     raw<int32_t>(3723), {}},
    {Txt, "3723.5", InternalTime, 0, 0, TruncWarn, F3Out, 0, raw(timeOf(1, 2, 3)), {W14}},
    {InternalTimestamp, raw(stamp(2000, 1, 1, 0, 0, 0, 0)), InternalInteger, 0, 0, TruncWarn, F3Out,
     0, raw<int32_t>(2451545), {}},
    {InternalTimestamp, raw(stamp(2000, 1, 1, 12, 0, 0, 0)), InternalDouble, 0, 0, TruncWarn,
     F3Out, 0, raw<double>(2451545.5), {}},
    {InternalTimestamp, raw(stamp(2000, 1, 1, 12, 0, 0, 0)), InternalInteger, 0, 0, TruncWarn,
     F3Out, 0, raw<int32_t>(2451545), {W14}},
    {InternalDouble, raw<double>(2451545.75), InternalTimestamp, 0, 0, TruncWarn, F3Out, 0,
     raw(stamp(2000, 1, 1, 18, 0, 0, 0)), {}},
    {InternalInteger, raw<int32_t>(2440588), InternalTimestamp, 0, 0, TruncWarn, F3Out, 0,
     raw(stamp(1970, 1, 1, 0, 0, 0, 0)), {}},
    {Txt, "2451545.5", InternalTimestamp, 0, 0, TruncWarn, F3Out, 0,
     raw(stamp(2000, 1, 1, 12, 0, 0, 0)), {}},
};

// Shared by both locale tests, so a row added to a table is checked in both. A row must therefore
// not depend on the locale in its source or its expected text.
void runNumberTables() {
  // The first argument of numeric() is the position of the decimal point counted from the first
  // digit: numeric(2, "125", true) is -12.5 and numeric(-1, "5") is .05. W14 is expected when
  // nonzero digits are lost, so 25E-1 gives 2 with the warning, while 0.000 gives 0 without it. An
  // exponent of 9999 is read, but 12345 and -1234 are refused as bad characters.
  runCases(BaseConvertNum, kParsing, "parsing");
  // The error number depends on the source as well as the direction. Text "300" into a tinyint
  // with F3In gives BASE_ERR_RIGHT_TRUNCATION, but a smallint 300 with the same flags gives
  // BASE_ERR_OUT_OF_RANGE. Bigint targets don't follow the text rule: "18446744073709551616" with
  // F3In is out of range. The exclusive bounds for doubles matter because 2^63 and 2^64 are exact
  // doubles, one above the largest value of their target.
  runCases(BaseConvertNum, kRanges, "ranges");
  // A packed decimal holds two digits a byte and ends with a sign nibble, D for minus and C or F
  // for plus here: 12 34 5D at scale 2 is -123.45. The precision fixes the size, so 12.3 at (4, 1)
  // is padded to 00 12 3C. Precision less scale limits the integer digits, so 1234 doesn't fit (4,
  // 2). A negative scale needs zeros at the end: at (5, -2) 12300 passes and 12345 fails, unless
  // the input rules keep it whole.
  runCases(BaseConvertNum, kDecimals, "decimals");
  // The plain form is used when it fits and the exponent form otherwise: 1.5e-10 is .00000000015
  // in 22 characters but 1.5E-10 in 8. When neither fits, fraction digits are cut and never
  // integer digits, so 123456 in 5 characters becomes 1.2E5, and the integer 12345 in 4 is an
  // error. The scale pads exact sources with zeros, 1.5 to 1.500, but leaves a double as 1.5.
  runCases(BaseConvertNum, kTextForms, "text forms");
  // Dates map to Julian day numbers, with 2451545 for 2000-01-01, and the limits 1721426 and
  // 5373484 are the first day of year 1 and the last of year 9999. Times are seconds since
  // midnight: 01:02:03 is 3600 + 120 + 3 = 3723. In a timestamp the fraction counts from midnight,
  // not from noon as in astronomy, so .75 is 18:00, and a noon timestamp put into an integer loses
  // .5 and warns.
  runCases(BaseConvertNum, kDayNumbers, "day numbers");
}

TEST(NumericEngine, Tables) { runNumberTables(); }

// The host application's locale has a decimal comma: nothing changes.
class NumericEngineCommaLocale : public tarnw_test::CommaLocaleTest {};

// Number routines of the C library follow the locale, so a conversion that leaned on them could
// write "123,456" or accept the "1,5" that the parsing table refuses. The unchanged expectations
// would show either.
TEST_F(NumericEngineCommaLocale, Tables) {
  // The locale has to be switched before the tables run. Where the machine has none with a decimal
  // comma, GTEST_SKIP leaves the test at once, so it counts as skipped and not as passed.
  if (!useCommaLocale()) GTEST_SKIP() << "no comma-decimal locale";
  runNumberTables();
}

// Passes a null pointer for the output length, which must neither fail the call nor keep the value
// from being written.
TEST(NumericEngine, OutputLengthIsOptional) {
  ScopedErrorList errors;
  // The output starts at a value other than the expected 5, so a call that returned 0 without
  // writing would be noticed.
  int32_t value = 5, out = 0;
  EXPECT_EQ(BaseConvertNum(InternalInteger, &value, 4, InternalInteger, &out, nullptr, 0, 0,
                           TruncWarn, F3Out),
            0);
  EXPECT_EQ(out, 5);
}

// The truncation modes by flag word; default texts keep message number 0.
TEST(NumericEngine, TruncationModes) {
  ScopedErrorList errors;
  // Hides the Case of the tables inside this test. A row here has only the inputs of
  // reportTruncation, its return code and the diagnostics it must leave.
  struct Case {
    uint16_t mode;
    uint16_t flags;
    int rc;
    Diags diags;
  } cases[] = {
      {TruncSilent, F3In, 0, {}},
      {TruncWarn, F3In, 0, {W14}},
      {TruncWarn, F2Out, 0, {W14}},
      {TruncInputRules, F2In, 0, {W14}},
      {TruncInputRules, F2Out, 0, {W14}},
      {TruncInputRules, F3In, 1, {BASE_ERR_RIGHT_TRUNCATION}},
      {TruncInputRules, F3Out, 1, {BASE_ERR_OUT_OF_RANGE}},
  };
  for (const Case &c : cases) {
    // The return code says whether the conversion may go on: 0 after silence or a warning, 1 after
    // an error. TruncInputRules only warns for ODBC 2 and is an error for ODBC 3, with a number
    // that depends on the direction.
    EXPECT_EQ(reportTruncation(c.mode, c.flags), c.rc);
    // The silent case leaves no entry to look at, so errorAt(0) is read only when there is one.
    // This has to come before takeDiags below.
    if (errors.list.count == 1) {
      EXPECT_EQ(errors.list.errorAt(0)->number, 0);
    }
    // Each case expects its own diagnostics alone, so takeDiags must also empty the list.
    // Otherwise the second warning case would find two entries where it expects one.
    EXPECT_EQ(takeDiags(errors), c.diags) << c.mode << " " << c.flags;
  }
  // Of these four combinations, just true with F3In gives the truncation number. It is the same
  // split as in the range table, where text "300" and a smallint 300 fail with different numbers.
  EXPECT_EQ(rangeErrorNumber(true, F3In), BASE_ERR_RIGHT_TRUNCATION);
  EXPECT_EQ(rangeErrorNumber(false, F3In), BASE_ERR_OUT_OF_RANGE);
  EXPECT_EQ(rangeErrorNumber(true, F2In), BASE_ERR_OUT_OF_RANGE);
  EXPECT_EQ(rangeErrorNumber(true, F3Out), BASE_ERR_OUT_OF_RANGE);
}

// ------------------------------------------------------------ small routines

TEST(NumericGrid, PowersOfTenAsBytes) {
  // Row n holds 10^n as a little-endian integer, lowest byte first. Row 0 is therefore a 1
  // followed by zero bytes.
  EXPECT_EQ(NumericConversionGrid[0][0], 1u);
  for (uint32_t b = 1; b < kNumericMagnitudeBytes; b++) EXPECT_EQ(NumericConversionGrid[0][b], 0u);
  // 10^3 = 0x03E8.
  EXPECT_EQ(NumericConversionGrid[3][0], 0xE8u);
  // 3 * 256 + 232 = 1000, which also fixes the byte order: swapped bytes would give 59395.
  EXPECT_EQ(NumericConversionGrid[3][1], 0x03u);
  // 10^38 = 0x4B3B4CA85A86C47A098A224000000000.
  const uint8_t top[16] = {0x00, 0x00, 0x00, 0x00, 0x40, 0x22, 0x8A, 0x09,
                           0x7A, 0xC4, 0x86, 0x5A, 0xA8, 0x4C, 0x3B, 0x4B};
  // 10^38 is the largest power of ten below 2^128, so it is the last one that fits in 16 bytes.
  // The four zero bytes and the 0x40 after them agree with its 38 factors of two: 4 * 8 + 6. The
  // loop also indexes top, so kNumericMagnitudeBytes must not be larger than 16.
  for (uint32_t b = 0; b < kNumericMagnitudeBytes; b++)
    EXPECT_EQ(NumericConversionGrid[38][b], top[b]) << b;
}

// Turns digits into a magnitude and back, so an error in either direction shows up as different
// text. Leading zeros are not kept: "000123" comes back as "123". The last row is 2^128 - 1, the
// largest value that 16 bytes can hold.
TEST(NumericGrid, MagnitudesAndDigitsRoundTrip) {
  ScopedErrorList errors;
  struct Case {
    const char *digits;
    const char *back;
  } cases[] = {
      {"0", "0"},
      {"000123", "123"},
      {"18446744073709551616", "18446744073709551616"},
      {"340282366920938463463374607431768211455", "340282366920938463463374607431768211455"},
  };
  for (const Case &c : cases) {
    uint8_t magnitude[16];
    // Fills the magnitude with ones first. A conversion that set only the low bytes and left the
    // high ones alone would then come back as a huge number.
    memset(magnitude, 0xFF, sizeof magnitude);
    // An ASSERT, because the way back would otherwise work on a magnitude that was never properly
    // filled.
    ASSERT_EQ(BaseConvertNumStringToHexHuge(c.digits, (uint32_t)strlen(c.digits), magnitude), 0);
    // The longest result has 39 digits and a terminator, so 48 bytes are enough.
    char text[48];
    ASSERT_EQ(BaseConvertHexHugeToNumString(magnitude, text), 0);
    EXPECT_STREQ(text, c.back);
  }
  uint8_t magnitude[16] = {};
  // 256 is 0x0100, so the low byte is 0 and the next one is 1. The round trip alone can't show
  // this, since two routines that agreed on the wrong byte order would pass it.
  BaseConvertNumStringToHexHuge("256", 3, magnitude);
  EXPECT_EQ(magnitude[0], 0);
  EXPECT_EQ(magnitude[1], 1);
  // Checked before the failing calls below, so that their three diagnostics are the only ones in
  // the next comparison.
  EXPECT_TRUE(takeDiags(errors).empty());

  // 2^128 and 40 digits pass the magnitude; a letter is no digit.
  EXPECT_EQ(BaseConvertNumStringToHexHuge("340282366920938463463374607431768211456", 39, magnitude),
            1);
  // This is 10^39, well above the limit, whereas the value before it is only one too large.
  EXPECT_EQ(BaseConvertNumStringToHexHuge("1000000000000000000000000000000000000000", 40,
                                          magnitude),
            1);
  EXPECT_EQ(BaseConvertNumStringToHexHuge("12x", 3, magnitude), 1);
  // Each refused call adds exactly one entry, in call order: two overflows and then the letter.
  EXPECT_EQ(takeDiags(errors),
            (Diags{BASE_ERR_OUT_OF_RANGE, BASE_ERR_OUT_OF_RANGE, BASE_ERR_BAD_CHARACTER}));
}

// Skips leading blanks, reads an unsigned 32-bit number and returns the place where reading
// stopped, or null when there is no usable number.
TEST(NumericText, GetNumFromString) {
  uint32_t value = 0;
  const char *text = "  4294967295x";
  // Two blanks and ten digits make 12, so the result points at the x. What follows the number is
  // left to the caller and is no error.
  EXPECT_EQ(getNumFromString(text, &value), text + 12);
  EXPECT_EQ(value, 4294967295u);
  // One above the largest 32-bit value is refused with null and doesn't wrap around to 0.
  EXPECT_EQ(getNumFromString("4294967296", &value), nullptr);
  // Blanks alone don't make a number: the first character after them has to be a digit.
  EXPECT_EQ(getNumFromString("  x1", &value), nullptr);
  EXPECT_EQ(getNumFromString("", &value), nullptr);
}

TEST(NumericText, EcvtCopiesUnderTheLock) {
  char buffer[32];
  int point = 0, sign = 0;
  // The digits come without point or sign, which are returned separately: "314" with the point
  // after the first digit is 3.14, and the sign is nonzero for a negative value.
  EXPECT_STREQ(tarnw::ecvt_r(-3.14159, 3, &point, &sign, buffer, sizeof buffer), "314");
  EXPECT_EQ(point, 1);
  EXPECT_NE(sign, 0);
  // Cut to the buffer, always terminated.
  EXPECT_STREQ(tarnw::ecvt_r(2.5e-3, 6, &point, &sign, buffer, 3), "25");
  // A negative position means zeros between the point and the digits: .25 * 10^-2 is 0.0025. The
  // 3-byte buffer holds two digits and the terminator, although six digits were asked for.
  EXPECT_EQ(point, -2);
  EXPECT_EQ(sign, 0);
  // The lock is free again.
  ECVT_R_LOCK().enter();
  // Without this release the lock would stay taken after the test and block its users in other
  // threads.
  ECVT_R_LOCK().leave();
}

// Each thread converts its own value again and again and compares the text every time. Digits that
// leaked from one thread to another through a shared buffer would give a text that belongs to a
// different value.
TEST(NumericText, ConcurrentConversionsKeepTheirDigits) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  // Each thread writes only its own element, so the counters need no lock. They are read after the
  // threads have been joined.
  int bad[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // The counters can be taken by reference, since they outlive the joined threads.
    threads.emplace_back([t, &bad] {
      ScopedErrorList errors;
      // These four products are exact in binary, so the expected texts don't depend on rounding.
      double value = (t + 1) * 1.125;  // 1.125, 2.25, 3.375, 4.5
      const char *expected[kThreads] = {"1.125", "2.25", "3.375", "4.5"};
      for (int i = 0; i < kRounds; i++) {
        char out[16] = {};
        uint32_t length = 0;
        // The return code is tested first, so the text and its length are looked at only after a
        // successful call. The string is built from the reported length, which checks that length
        // too, and the limit of 15 stays within the 16-byte buffer.
        if (BaseConvertNum(InternalDouble, &value, 8, InternalChar, out, &length, 15, 0,
                           TruncWarn, F3Out) != 0 ||
            std::string(out, length) != expected[t])
          bad[t]++;
      }
    });
  }
  // Joining must come before the counters are read, and before the vector goes away, because
  // destroying a thread that is still joinable ends the program.
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(bad[t], 0) << t;
}

}  // namespace
