/*
 * Works out an application's code page from its connection string, then from ini settings, and at
 * last settles for 4. Narrow text is first converted to UTF-16, so a single scanner holds the
 * keyword rules. It yields a code page and, if it passes one on the way, a data-source name, which
 * then picks the ini section to search. In-house numbers go through a sorted table before they
 * count as an answer, while IANA numbers pass as read. Names handed out are malloc blocks the
 * caller must free.
 */
#include "foundation/ucnvapcp.h"

#include <stdlib.h>
#include <string.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "runtime/ianacs.h"
#include "runtime/odbcini.h"

// In-house code-page numbers to IANA numbers, sorted by the in-house number.
const UcnvIdRow OrmilToIANATable[] = {
    {-1, 1015},   {0, 3},       {1, 4},       {2, 2009},    {3, 2011},    {4, 2004},
    {5, 2027},    {6, 17},      {7, 18},      {9, 2025},    {11, 2024},   {12, 5},
    {13, 8},      {14, 9},      {15, 10},     {16, 11},     {17, 12},     {18, 13},
    {19, 6},      {20, 7},      {21, 111},    {32, 2084},   {33, 2259},   {34, 2026},
    {37, 2028},   {42, 109},    {43, 110},    {273, 2030},  {277, 2033},  {278, 2034},
    {284, 2037},  {285, 2038},  {290, 2039},  {297, 2040},  {420, 2041},  {424, 2043},
    {500, 2044},  {852, 2010},  {855, 2046},  {857, 2047},  {860, 2048},  {861, 2049},
    {863, 2050},  {864, 2051},  {865, 2052},  {869, 2054},  {870, 2055},  {871, 2056},
    {874, 111},   {921, 109},   {923, 111},   {932, 17},    {936, 113},   {949, 36},
    {950, 2026},  {954, 18},    {1006, 2053}, {1026, 2063}, {1047, 2102}, {1140, 2091},
    {1141, 2092}, {1142, 2093}, {1143, 2094}, {1144, 2095}, {1145, 2096}, {1146, 2097},
    {1147, 2098}, {1148, 2099}, {1149, 2100}, {1250, 2250}, {1251, 2251}, {1252, 2252},
    {1253, 2253}, {1254, 2254}, {1255, 2255}, {1256, 2256}, {1257, 2257}, {1258, 2258}};
const int32_t OrmilToIANATableSize = sizeof(OrmilToIANATable) / sizeof(OrmilToIANATable[0]);

// IBM code-page numbers to IANA numbers: the rows this table is known to hold.
const UcnvIdRow IBMtoIANATable[] = {{37, 2028},    {38, 2029},    {273, 2030},   {274, 2031},
                                    {275, 2032},   {277, 2033},   {5354, 2258},  {5478, 57},
                                    {13488, 1013}, {13490, 1014}, {17584, 1013}, {17586, 1014}};
const int32_t IBMtoIANATableSize = sizeof(IBMtoIANATable) / sizeof(IBMtoIANATable[0]);

// IANA numbers to IBM code-page numbers; from 2000000000 on, 2000000000 plus
// the number of an IBM code page without an IANA registration.
const UcnvIdRow IANAtoIBMTable[] = {{4, 1252},          {5, 1250},          {6, 913},
                                    {7, 914},           {8, 1251},          {9, 1256},
                                    {10, 1253},         {11, 1255},         {12, 1254},
                                    {13, 1252},         {17, 932},          {18, 954},
                                    {2000001027, 1027}, {2000004396, 4396}, {2000005026, 5026},
                                    {2000005027, 5027}, {2000005035, 5035}, {2000005036, 5036}};
const int32_t IANAtoIBMTableSize = sizeof(IANAtoIBMTable) / sizeof(IANAtoIBMTable[0]);

// ---------------------------------------------------------------- maps

// Binary search of a table of rows sorted by their int32 key: the row, or
// null.
template <class Row>
static const Row *findRow(int32_t key, const Row *table, int32_t rows) {
  int32_t lo = 0, hi = rows - 1;
  // A null table or a row count of zero skips the loop and ends in null, so callers need no check
  // of their own.
  while (table != nullptr && lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (table[mid].key == key) return &table[mid];
    if (table[mid].key < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

// The miss value is INT32_MIN and not -1 because -1 is a real key: the in-house table maps it to
// 1015.
int32_t ucnvMapToIANAID(int32_t key, const UcnvIdRow *table, int32_t rows) {
  const UcnvIdRow *row = findRow(key, table, rows);
  return row ? row->value : UCNV_NOT_FOUND;
}

const char *ucnvMapToName(int32_t key, const UcnvNameRow *table, int32_t rows) {
  const UcnvNameRow *row = findRow(key, table, rows);
  return row ? row->name : nullptr;
}

int32_t ucnvOrmilToIANA(int32_t number) {
  return ucnvMapToIANAID(number, OrmilToIANATable, OrmilToIANATableSize);
}
int32_t ucnvIBMToIANA(int32_t number) {
  return ucnvMapToIANAID(number, IBMtoIANATable, IBMtoIANATableSize);
}
int32_t ucnvIANAToIBM(int32_t number) {
  return ucnvMapToIANAID(number, IANAtoIBMTable, IANAtoIBMTableSize);
}

const char *ucnvIANAidToICUname(int32_t ianaNumber) {
  IANACS_Info info;
  if (IANACS_GetInfo(ianaNumber, &info) != 0) return nullptr;
  return info.name;
}

void ucnv_free(void *block) { free(block); }

// ---------------------------------------------------------------- scanning

int ucnvEquals(const uint16_t *first, const uint16_t *end, const char *upper, const char *lower) {
  // Text that ends inside the keyword still counts as equal, so a caller that needs the whole word
  // must check the remaining length first.
  for (size_t i = 0; upper[i] != '\0'; i++) {
    if (first + i >= end) return 1;
    uint16_t u = first[i];
    if (U16_IS_LEAD(u)) return 0;
    if (u != (unsigned char)upper[i] && u != (unsigned char)lower[i]) return 0;
  }
  return 1;
}

static bool isBlank(uint16_t u) { return u == ' ' || u == '\t' || u == '\r' || u == '\n'; }

static const uint16_t *skipBlanks(const uint16_t *p, const uint16_t *end) {
  while (p < end && isBlank(*p)) p++;
  return p;
}

// Reads an optional-blank, '=', optional-minus, digits sequence and leaves the cursor behind the
// last digit, or at the first non-blank when there is no '='. An '=' without digits gives 0.
int32_t ucnvGetNumericValue(const uint16_t **cursor, const uint16_t *end) {
  const uint16_t *p = skipBlanks(*cursor, end);
  if (p >= end || *p != '=') {
    *cursor = p;
    return UCNV_NOT_FOUND;
  }
  p = skipBlanks(p + 1, end);
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    p++;
  }
  int64_t value = 0;
  bool overflow = false;
  for (; p < end && *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    // Clamping to 2147483648 keeps the 64-bit value from overflowing however many digits follow,
    // and the flag remembers that the true number was larger.
    if (value > (int64_t)INT32_MAX + 1) overflow = true, value = (int64_t)INT32_MAX + 1;
  }
  *cursor = p;
  if (negative) value = -value;
  // INT32_MIN is refused although it fits the type, since it would read as UCNV_NOT_FOUND;
  // -2147483647 is the lowest number accepted.
  if (overflow || value > INT32_MAX || value <= INT32_MIN) return UCNV_NOT_FOUND;
  return (int32_t)value;
}

namespace {
struct Keyword {
  const char *upper;
  const char *lower;
  int kind;  // 0 IANA number, 1 in-house number, 2 data-source name
};
const Keyword kKeywords[] = {{"IANAAPPCODEPAGE", "ianaappcodepage", 0},
                             {"IACP", "iacp", 0},
                             {"APPCODEPAGE", "appcodepage", 1},
                             {"ACP", "acp", 1},
                             {"DSN", "dsn", 2}};
}  // namespace

// Walks the string one ';'-separated entry at a time, testing keywords only at the start of an
// entry. *dsnName is written only when a name was found and copied, so callers set it to null
// beforehand.
int32_t ucnvUnicodeIANAAppCodePage(const uint16_t *connect, int32_t length, uint16_t **dsnName) {
  if (connect == nullptr) return UCNV_NOT_FOUND;
  if (length < 0) length = (int32_t)u_strlen((const UChar *)connect);
  const uint16_t *p = connect;
  const uint16_t *end = connect + length;
  int32_t result = UCNV_NOT_FOUND;
  bool nameFound = false;
  while (p < end) {
    p = skipBlanks(p, end);
    if (p + 1 < end && U16_IS_LEAD(p[0]) && U16_IS_TRAIL(p[1])) p += 2;
    for (const Keyword &k : kKeywords) {
      size_t n = strlen(k.upper);
      // The length test has to come first: without it, an entry "IAC" at the end of the string
      // would match IACP and p + n would point past the end.
      if (p + n > end || !ucnvEquals(p, end, k.upper, k.lower)) continue;
      const uint16_t *after = skipBlanks(p + n, end);
      bool equals = after < end && *after == '=';
      if (!equals) {
        if (k.kind != 2) result = UCNV_NOT_FOUND;
        break;
      }
      if (k.kind == 0) {
        // An IANA keyword ends the scan at once and beats any in-house number before it:
        // "ACP=1;IACP=106" returns 106, although ACP had already given 4.
        const uint16_t *q = p + n;
        int32_t v = ucnvGetNumericValue(&q, end);
        return v;
      }
      if (k.kind == 1) {
        // In-house numbers do not end the scan, so the last one counts: "ACP=1;ACP=2" gives 2009.
        // A number missing from the table sets the result back to UCNV_NOT_FOUND.
        const uint16_t *q = p + n;
        int32_t v = ucnvGetNumericValue(&q, end);
        result = v == UCNV_NOT_FOUND ? UCNV_NOT_FOUND : ucnvOrmilToIANA(v);
        p = q;
        break;
      }
      if (!nameFound) {
        // The name runs up to the ';' with trailing blanks kept, so "DSN= Sales ;" gives "Sales ".
        // Only the first DSN entry is used.
        const uint16_t *start = skipBlanks(after + 1, end);
        const uint16_t *stop = start;
        while (stop < end && *stop != ';') stop++;
        nameFound = true;
        if (dsnName != nullptr) {
          size_t units = (size_t)(stop - start);
          uint16_t *copy = (uint16_t *)malloc((units + 1) * sizeof(uint16_t));
          if (copy != nullptr) {
            memcpy(copy, start, units * sizeof(uint16_t));
            copy[units] = 0;
            *dsnName = copy;
          }
        }
      }
      break;
    }
    while (p < end && *p != ';') p++;
    if (p < end) p++;
  }
  return result;
}

// A narrow copy of a UTF-16 name through ICU's default converter.
static char *narrowCopy(const uint16_t *name) {
  size_t units = (size_t)u_strlen((const UChar *)name);
  // Allows four bytes per UTF-16 unit plus the terminator. The last byte is set by hand below
  // because u_austrncpy does not terminate a copy that fills the buffer.
  size_t size = 4 * units + 1;
  char *copy = (char *)malloc(size);
  if (copy == nullptr) return nullptr;
  u_austrncpy(copy, (const UChar *)name, (int32_t)size);
  copy[size - 1] = '\0';
  return copy;
}

// Converts with ICU's default converter and hands the text to the UTF-16 scanner. Any failure on
// the way returns UCNV_NOT_FOUND with *dsnName untouched, which callers treat like a string
// without a code page.
int32_t ucnvAnsiIANAAppCodePage(const char *connect, int32_t length, char **dsnName) {
  if (connect == nullptr) return UCNV_NOT_FOUND;
  if (length < 0) length = (int32_t)strlen(connect);
  UErrorCode status = U_ZERO_ERROR;
  UConverter *converter = ucnv_open(nullptr, &status);
  if (converter == nullptr || U_FAILURE(status)) {
    if (converter) ucnv_close(converter);
    return UCNV_NOT_FOUND;
  }
  int64_t capacity = 2 * (int64_t)length;
  UChar *wide = (UChar *)malloc((size_t)(capacity + 1) * sizeof(UChar));
  if (wide == nullptr) {
    ucnv_close(converter);
    return UCNV_NOT_FOUND;
  }
  int32_t units = ucnv_toUChars(converter, wide, (int32_t)capacity + 1, connect, length, &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) {
    free(wide);
    return UCNV_NOT_FOUND;
  }
  uint16_t *name = nullptr;
  int32_t result = ucnvUnicodeIANAAppCodePage((const uint16_t *)wide, units, &name);
  // The wide name belongs to this function and is freed below; the caller receives a separate
  // narrow block.
  if (name != nullptr && dsnName != nullptr) *dsnName = narrowCopy(name);
  free(name);
  free(wide);
  return result;
}

// In the ini text -1 means "not set", unlike in a connection string, where "ACP=-1" is looked up
// and gives 1015.
static bool absent(int32_t v) { return v == UCNV_INI_ABSENT || v == -1; }

// Searches the data source's own section before the general "ODBC" one, and within each the IANA
// key before the in-house key. An in-house number without a mapping does not stop the search.
int32_t ucnvGetAppCodePageFromDSN(const char *dsnName) {
  const char *sections[2] = {dsnName, "ODBC"};
  for (const char *section : sections) {
    if (section == nullptr) continue;
    int32_t v = ucnvGetProfileInt(section, "IANAAppCodePage", UCNV_INI_ABSENT);
    if (!absent(v)) return v;
    v = ucnvGetProfileInt(section, "AppCodePage", UCNV_INI_ABSENT);
    if (!absent(v)) {
      int32_t mapped = ucnvOrmilToIANA(v);
      if (mapped != UCNV_NOT_FOUND) return mapped;
    }
  }
  return 4;
}

// The ini text is consulted only if the connection string gave no number. A null name is fine
// there: the lookup then starts with the "ODBC" section.
int32_t ucnvGetAppCodePage(const char *connect, int32_t length, char **dsnName) {
  char *name = nullptr;
  int32_t cp = ucnvAnsiIANAAppCodePage(connect, length, &name);
  if (cp == UCNV_NOT_FOUND) cp = ucnvGetAppCodePageFromDSN(name);
  if (dsnName != nullptr)
    *dsnName = name;
  else
    free(name);
  return cp;
}

int32_t ucnvGetAppCodePageW(const uint16_t *connect, int32_t length, uint16_t **dsnName) {
  uint16_t *name = nullptr;
  int32_t cp = ucnvUnicodeIANAAppCodePage(connect, length, &name);
  if (cp == UCNV_NOT_FOUND) {
    // The ini lookup takes narrow names, so a temporary copy serves it while the caller still gets
    // the UTF-16 original.
    char *narrow = name ? narrowCopy(name) : nullptr;
    cp = ucnvGetAppCodePageFromDSN(narrow);
    free(narrow);
  }
  if (dsnName != nullptr)
    *dsnName = name;
  else
    free(name);
  return cp;
}
