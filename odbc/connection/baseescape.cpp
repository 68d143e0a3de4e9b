// The framework's default escape processing: finding escapes, checking them
// and handing each to the driver's native form; SQLNativeSql.
#include "odbc/connection/baseescape.h"

#include <string.h>

#include "foundation/butil.h"
#include "foundation/voscan.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basestr.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/conversion/convert.h"

// Names are searched from the top and the first match wins, so LOCATE gives 10 and not the later
// 67; expandEscape picks the two-argument form itself by counting commas. The numbers do not
// follow the order of the rows, so a row must not be found by using its number as an index.
const EscapeFunction EscapeFunctions[] = {
    {1, "ASCII"},
    {2, "CHAR"},
    {3, "CONCAT"},
    {4, "DIFFERENCE"},
    {5, "INSERT"},
    {6, "LCASE"},
    {7, "LEFT"},
    {9, "LENGTH"},
    {10, "LOCATE"},
    {8, "LTRIM"},
    {11, "REPEAT"},
    {12, "REPLACE"},
    {13, "RIGHT"},
    {14, "RTRIM"},
    {15, "SOUNDEX"},
    {16, "SPACE"},
    {17, "SUBSTRING"},
    {18, "UCASE"},
    {19, "ABS"},
    {20, "ACOS"},
    {21, "ASIN"},
    {22, "ATAN"},
    {23, "ATAN2"},
    {24, "CEILING"},
    {25, "COS"},
    {26, "COT"},
    {27, "DEGREES"},
    {28, "EXP"},
    {29, "FLOOR"},
    {30, "LOG"},
    {31, "LOG10"},
    {32, "MOD"},
    {33, "PI"},
    {34, "POWER"},
    {35, "RADIANS"},
    {36, "RAND"},
    {37, "ROUND"},
    {38, "SIGN"},
    {39, "SIN"},
    {40, "SQRT"},
    {41, "TAN"},
    {42, "TRUNCATE"},
    {43, "CURDATE"},
    {44, "CURTIME"},
    {45, "DAYNAME"},
    {46, "DAYOFMONTH"},
    {47, "DAYOFWEEK"},
    {48, "DAYOFYEAR"},
    {49, "HOUR"},
    {50, "MINUTE"},
    {51, "MONTH"},
    {52, "MONTHNAME"},
    {53, "NOW"},
    {54, "QUARTER"},
    {55, "SECOND"},
    {60, "EXTRACT"},
    {56, "TIMESTAMPADD"},
    {57, "TIMESTAMPDIFF"},
    {58, "WEEK"},
    {59, "YEAR"},
    {61, "USER"},
    {62, "DATABASE"},
    {63, "IFNULL"},
    {64, "CONVERT"},
    {65, "SECONDS_SINCE_MIDNIGHT"},
    {66, "JULIAN_DAY"},
    {67, "LOCATE"},
    {68, "BIT_LENGTH"},
    {69, "CHAR_LENGTH"},
    {70, "CHARACTER_LENGTH"},
    {71, "OCTET_LENGTH"},
    {72, "POSITION"},
    {73, "CURRENT_DATE"},
    {74, "CURRENT_TIME"},
    {75, "CURRENT_TIMESTAMP"},
};
// Taken from the array itself, so a new row is searched without another change.
const uint32_t EscapeFunctionCount = sizeof EscapeFunctions / sizeof *EscapeFunctions;

namespace {

const char LongStart[] = "--(*";
const char LongEnd[] = "*)--";
// The lengths of the delimiters. LongStart and LongEnd must both keep four characters, because one
// constant is used to step over either of them.
enum : uint32_t { LONG_DELIMITER = 4, BRACE_DELIMITER = 1 };

// Literal shapes: length range and the 1-based positions that need no digit.
enum {
  // A timestamp has 19 characters without a fraction and up to 29 with a point and nine digits.
  // Length 20 would be a point with no digit after it, so it is refused on its own.
  DATE_LENGTH = 10,
  TIME_LENGTH = 8,
  TIMESTAMP_MIN = 19,
  TIMESTAMP_MAX = 29,
  TIMESTAMP_BAD = 20
};
// In yyyy-mm-dd the fifth and eighth characters are the hyphens. Positions count from 1, while
// literalShape counts from 0 and adds 1 before comparing.
const uint32_t DateSeparators[] = {5, 8};
const uint32_t TimeSeparators[] = {3, 6};
const uint32_t TimestampSeparators[] = {5, 8, 11, 14, 17, 20};

// Interval qualifiers, first match wins; `with` must also be in the text.
struct IntervalRule {
  // The texts are searched as plain substrings, so "MIN" also finds MINUTE and "SEC" finds SECOND.
  const char *qualifier;
  const char *with;
  int32_t kind;
};
// The order carries the meaning: the combined forms must come before the single units they
// contain. "DAY TO SECOND" contains DAY, but the row of "TO SEC" with "DAY" is met first. In the
// same way "YEAR TO MONTH" must meet "TO MONTH" before "YEAR".
const IntervalRule IntervalRules[] = {
    {"TO MONTH", nullptr, ESC_INTERVAL_YEAR_TO_MONTH},
    {"YEAR", nullptr, ESC_INTERVAL_YEAR},
    {"MONTH", nullptr, ESC_INTERVAL_MONTH},
    {"TO HOUR", nullptr, ESC_INTERVAL_DAY_TO_HOUR},
    {"TO MIN", "DAY", ESC_INTERVAL_DAY_TO_MINUTE},
    {"TO MIN", "HOUR", ESC_INTERVAL_HOUR_TO_MINUTE},
    {"TO SEC", "DAY", ESC_INTERVAL_DAY_TO_SECOND},
    {"TO SEC", "HOUR", ESC_INTERVAL_HOUR_TO_SECOND},
    {"TO SEC", "MIN", ESC_INTERVAL_MINUTE_TO_SECOND},
    {"DAY", nullptr, ESC_INTERVAL_DAY},
    {"HOUR", nullptr, ESC_INTERVAL_HOUR},
    {"MIN", nullptr, ESC_INTERVAL_MINUTE},
    {"SEC", nullptr, ESC_INTERVAL_SECOND},
};

// Pairs a word with the kind it stands for. processOuterJoinEscape uses the same type for its join
// keywords, where kind is a join type.
struct Keyword {
  const char *word;
  int32_t kind;
};
// INTERVAL is entered as the YEAR kind only as a start; expandEscape then picks the exact kind
// from the qualifier in the text.
const Keyword Keywords[] = {
    {"D", ESC_DATE},        {"T", ESC_TIME},
    {"TS", ESC_TIMESTAMP},  {"FN", ESC_FUNCTION},
    {"OJ", ESC_OUTER_JOIN}, {"ESCAPE", ESC_LIKE_ESCAPE},
    {"CALL", ESC_CALL},     {"INTERVAL", ESC_INTERVAL_YEAR},
    {"B", ESC_B},           {"L", ESC_L},
};

// One escape translated, or left as it stands.
enum { EXPANDED = 0, FAILED = 1, UNCHANGED = 2 };

// Bytes of the character at text[p]: narrow text steps by the characters of
// the application's code page (a double-byte character's trail byte is never
// a delimiter or quote of its own), UTF-8 by its own.
uint32_t charSize(BaseConnection &c, const VoSubString &text, uint32_t p) {
  if (text.cpType == voCPLocale) return narrowCharSize(&c, text.data, text.length, p);
  if (text.cpType != voCPUTF8 || p >= text.length) return 1;
  uint32_t n = (uint32_t)voCharSize(text.data + p, voCPUTF8);
  // The size is kept between 1 and the bytes that are left. At least 1 keeps the scanning loops
  // moving, and the upper bound keeps a character cut off by the end of the text from carrying the
  // position past it.
  return n < 1 ? 1 : n > text.length - p ? text.length - p : n;
}

bool isQuote(const BaseConnection &c, char ch) {
  // A NUL is never a quote, so an empty place among the three quote characters matches nothing in
  // the text.
  return ch != '\0' &&
         (ch == c.getQuoteChars()[0] || ch == c.getQuoteChars()[1] || ch == c.getQuoteChars()[2]);
}

// Offset of the quote character that closes the one at text[p], or the
// text's length when it is not closed.
uint32_t quoteEnd(BaseConnection &c, const VoSubString &text, uint32_t p) {
  // A doubled quote needs no special case. In 'it''s' the first literal ends at the second
  // apostrophe and the third opens another, so a scan that calls this again passes over all of it.
  uint32_t q = p + 1;
  while (q < text.length && text.data[q] != text.data[p]) q += charSize(c, text, q);
  return q < text.length ? q : text.length;
}

bool isWordTokenCi(VoScanner &scanner, VoToken &t, const char *word) {
  return (t.type == VoTokIdentifier || t.type == VoTokWord) && scanner.isEqualCi(t, word);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool containsCi(const VoSubString &text, const char *word) {
  uint32_t n = (uint32_t)strlen(word);
  // The sum i + n is compared, so a word longer than the text gives no match, where length - n
  // would wrap around.
  for (uint32_t i = 0; i + n <= text.length; i++)
    if (strEqualCi(text.data + i, n, word, n)) return true;
  return false;
}

// The view with leading blanks removed.
VoSubString leftTrimmed(const char *data, uint32_t length, voCPType cp) {
  while (length > 0 && (*data == ' ' || *data == '\t' || *data == '\r' || *data == '\n')) {
    data++;
    length--;
  }
  return VoSubString(data, length, cp);
}

bool literalShape(const VoSubString &v, uint32_t minLength, uint32_t maxLength,
                  const uint32_t *separators, uint32_t separatorCount) {
  // The length is checked first, then every character outside the separator positions must be a
  // digit. For a time, positions 3 and 6 are exempt: "12:34:56" passes and "1a:34:56" fails at
  // position 2.
  if (v.length < minLength || v.length > maxLength) return false;
  for (uint32_t i = 0; i < v.length; i++) {
    bool separator = false;
    for (uint32_t s = 0; s < separatorCount; s++) separator |= separators[s] == i + 1;
    if (!separator && !isDigit(v.data[i])) return false;
  }
  return true;
}

// Checks a literal of kind; its enclosing apostrophes are gone.
bool literalValid(int32_t kind, const VoSubString &v) {
  switch (kind) {
    case ESC_DATE: return literalShape(v, DATE_LENGTH, DATE_LENGTH, DateSeparators, 2);
    case ESC_TIME: return literalShape(v, TIME_LENGTH, TIME_LENGTH, TimeSeparators, 2);
    case ESC_TIMESTAMP:
      return v.length != TIMESTAMP_BAD &&
             literalShape(v, TIMESTAMP_MIN, TIMESTAMP_MAX, TimestampSeparators, 6);
    // Other kinds have no fixed shape to check and pass. literalMessage is therefore reached only
    // for dates, times and timestamps.
    default: return true;
  }
}

uint16_t literalMessage(int32_t kind) {
  return kind == ESC_DATE   ? BASE_MSG_BAD_DATE
         : kind == ESC_TIME ? BASE_MSG_BAD_TIME
                            : BASE_MSG_BAD_TIMESTAMP;
}

// Commas of a function's arguments outside quoted text.
uint32_t countCommas(const VoSubString &args, voCPType cp) {
  // The scanner hands over quoted text as one token, so a comma inside a string is not counted.
  // For "(a, b)" the result is 1.
  VoScanner scanner(args.data, args.length, cp);
  uint32_t commas = 0;
  VoToken t;
  for (scanner.getToken(t); t.type != VoTokEnd; scanner.getToken(t))
    if (t.type == ',') commas++;
  return commas;
}

// VENDOR ( MICROSOFT ) , PRODUCT ( ODBC ): EXPANDED when it is there,
// UNCHANGED for another vendor or product, FAILED when the form is wrong.
int checkVendor(VoScanner &scanner) {
  // A null entry is the place of a name: first the vendor, then the product, compared with
  // Expected in that order.
  static const char *const Shape[] = {"VENDOR",  "(", nullptr, ")", ",",
                                      "PRODUCT", "(", nullptr, ")"};
  static const char *const Expected[] = {"MICROSOFT", "ODBC"};
  bool ours = true;
  int value = 0;
  VoToken t;
  for (const char *part : Shape) {
    scanner.getToken(t, SearchIdentifiers);
    if (part == nullptr) {
      if (t.type != VoTokIdentifier && t.type != VoTokWord) break;
      // Another name is not an error, so the loop goes on: the rest of the form must still be
      // right before UNCHANGED is returned. On EXPANDED the scanner stands just behind the clause,
      // where expandEscape reads the keyword.
      ours &= scanner.isEqualCi(t, Expected[value++]) != 0;
      continue;
    }
    if (!scanner.isEqualCi(t, part)) {
      addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_BAD_LONG_ESCAPE);
      return FAILED;
    }
  }
  // Reached with fewer than two names when something other than a word stood in a name's place and
  // ended the loop.
  if (value != 2) {
    addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_BAD_LONG_ESCAPE);
    return FAILED;
  }
  return ours ? EXPANDED : UNCHANGED;
}

}  // namespace

// A driver that translates escapes writes their native forms; without one
// the escape cannot be sent, and the caller learns why.
int BaseConnection::expandNativeEscape(VoString &, const VoSubString &, int32_t, int32_t) {
  addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
  return 1;
}

// Works in two ways, chosen by *kind. With ESC_SCAN_NONE it looks for the next escape and sets its
// start and form; with a form it looks for the end of the escape at *position. In "a {fn x} ?" the
// first call gives 2 and the second 7. If nothing is found, *position is the length of the text
// and *kind ESC_SCAN_NONE, which a search for an end must treat as an unclosed escape.
void BaseConnection::scanForEscape(const VoSubString &text, uint32_t *markers, uint32_t *position,
                                   int *kind) {
  const char *t = text.data;
  const uint32_t n = text.length;
  const int inside = *kind;
  uint32_t p = *position;
  // Steps over the opening delimiter, which would otherwise be taken for a nested escape at the
  // same place.
  if (inside != ESC_SCAN_NONE) p += inside == ESC_SCAN_LONG ? LONG_DELIMITER : BRACE_DELIMITER;
  while (p < n) {
    char c = t[p];
    const uint32_t size = charSize(*this, text, p);
    // Quotes are tested before anything else, so braces, comment marks and question marks inside
    // them have no effect. An unclosed quote uses up the rest of the text.
    if (isQuote(*this, c)) {
      const uint32_t q = quoteEnd(*this, text, p);
      p = q < n ? q + 1 : n;
      continue;
    }
    int start = ESC_SCAN_NONE;
    if (n - p >= LONG_DELIMITER && memcmp(t + p, LongStart, LONG_DELIMITER) == 0)
      start = ESC_SCAN_LONG;
    else if (c == '{')
      start = ESC_SCAN_BRACE;
    if (inside == ESC_SCAN_NONE) {
      if (start != ESC_SCAN_NONE) {
        *position = p;
        *kind = start;
        return;
      }
      // Markers are counted only in the search for a start, so those inside an escape are not
      // included.
      if (c == '?' && markers != nullptr) ++*markers;
      p += size;
      continue;
    }
    if (start != ESC_SCAN_NONE) {  // a nested escape runs to its own end
      int nested = start;
      uint32_t at = p;
      scanForEscape(text, nullptr, &at, &nested);
      // When the nested escape has no end, the outer one has none either, and the search fails as
      // a whole.
      if (nested == ESC_SCAN_NONE) break;
      p = at + (nested == ESC_SCAN_LONG ? LONG_DELIMITER : BRACE_DELIMITER);
      continue;
    }
    // An escape ends only with the delimiter of its own form: a "}" inside a long escape is
    // ordinary text.
    if ((inside == ESC_SCAN_BRACE && c == '}') ||
        (inside == ESC_SCAN_LONG && n - p >= LONG_DELIMITER &&
         memcmp(t + p, LongEnd, LONG_DELIMITER) == 0)) {
      *position = p;
      return;
    }
    p += size;
  }
  *position = n;
  *kind = ESC_SCAN_NONE;
}

namespace {

// Translates one escape whose content (between the delimiters) is given.
// A rewritten outer join leaves its search condition in condition.
int expandEscape(BaseConnection &c, VoString &out, VoString &condition, const VoSubString &content,
                 int form, uint32_t flags, int *returnValueRemoved, int *procedureKind) {
  VoSubString body = content;
  body.rightBlankTrim();
  const voCPType cp = c.getInputCpType();
  VoScanner scanner(body.data, body.length, cp);
  // The long form names its vendor and product before the keyword. An escape meant for another
  // product returns here as UNCHANGED, before anything is written to out.
  if (form == ESC_SCAN_LONG) {
    int vendor = checkVendor(scanner);
    if (vendor != EXPANDED) return vendor;
  }
  VoToken t;
  scanner.getToken(t, SearchIdentifiers);
  int32_t kind = -1;
  for (const Keyword &k : Keywords)
    if (isWordTokenCi(scanner, t, k.word)) kind = k.kind;
  bool returnMarker = false;
  // The form "? = CALL" begins with a marker and not with a keyword, so it is recognised apart
  // from the table.
  if (kind < 0 && t.type == '?') {
    VoToken eq, call;
    scanner.getToken(eq, SearchIdentifiers);
    scanner.getToken(call, SearchIdentifiers);
    if (eq.type != '=' || !scanner.isEqualCi(call, "CALL")) {
      addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_BAD_ESCAPE);
      return FAILED;
    }
    returnMarker = true;
    // With BASE_ESC_KEEP_RETURN the driver is told of the return value. Otherwise the call is
    // written as a plain one, and returnValueRemoved tells the caller that the marker is gone.
    kind = (flags & BASE_ESC_KEEP_RETURN) ? ESC_CALL_RETURN : ESC_CALL;
  }
  if (kind < 0) {
    // An unknown word in braces may be the database's own syntax and is passed through. In the
    // long form the clause has already claimed the escape for ODBC, so an unknown word is an
    // error.
    if (form == ESC_SCAN_BRACE) return UNCHANGED;
    addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_BAD_ESCAPE);
    return FAILED;
  }
  VoSubString rest = leftTrimmed(body.data + scanner.position, body.length - scanner.position, cp);
  int32_t function = ESC_FN_NONE;
  // Declared outside the switch because rest takes its data from it for a rewritten join and is
  // still used in the last line.
  VoString joins(cp);
  switch (kind) {
    case ESC_DATE:
    case ESC_TIME:
    case ESC_TIMESTAMP:
    case ESC_B:
      // The apostrophes are removed only as a pair, since the shape tables count positions from
      // the first digit. A literal without them is checked as it stands.
      if (rest.length >= 2 && rest.data[0] == '\'' && rest.data[rest.length - 1] == '\'')
        rest = VoSubString(rest.data + 1, rest.length - 2, cp);
      if (!literalValid(kind, rest)) {
        addOdbcError(BASE_ERR_SYNTAX, literalMessage(kind));
        return FAILED;
      }
      break;
    case ESC_FUNCTION: {
      VoToken name;
      scanner.getToken(name, SearchIdentifiers);
      if (name.type != VoTokIdentifier && name.type != VoTokWord) {
        addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_NO_FUNCTION);
        return FAILED;
      }
      for (uint32_t i = 0; i < EscapeFunctionCount && function == ESC_FN_NONE; i++)
        if (scanner.isEqualCi(name, EscapeFunctions[i].name)) function = EscapeFunctions[i].number;
      if (function == ESC_FN_NONE) {
        addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_UNKNOWN_FUNCTION) << name;
        return FAILED;
      }
      rest = leftTrimmed(body.data + scanner.position, body.length - scanner.position, cp);
      // LOCATE has an optional third argument. One comma means two arguments, which get a number
      // of their own so that a driver can write a different native form.
      if (function == ESC_FN_LOCATE && countCommas(rest, cp) == 1) function = ESC_FN_LOCATE2;
      break;
    }
    case ESC_INTERVAL_YEAR:
      for (const IntervalRule &r : IntervalRules) {
        // The search stops at the first rule that fits; the loop variable's kind replaces the
        // provisional one from the keyword table.
        if (containsCi(rest, r.qualifier) && (r.with == nullptr || containsCi(rest, r.with))) {
          kind = r.kind;
          break;
        }
      }
      break;
    case ESC_OUTER_JOIN:
      // The join is checked, and rewritten if the connection needs it, before the driver sees it.
      // A condition left behind is placed later by expandEscapes, since it belongs outside the
      // escape.
      if (c.processOuterJoinEscape(joins, condition, rest) != 0) return FAILED;
      rest = VoSubString(joins.data, joins.length, cp);
      break;
    case ESC_CALL:
    case ESC_CALL_RETURN:
      if (procedureKind != nullptr)
        *procedureKind = returnMarker ? BASE_PROC_CALL_RETURN : BASE_PROC_CALL;
      if (returnMarker && kind == ESC_CALL && returnValueRemoved != nullptr)
        *returnValueRemoved = 1;
      break;
    default: break;
  }
  // The blank keeps the native form from running into a word that stood directly before the
  // escape.
  if (out.concat(" ") != 0) return FAILED;
  return c.expandNativeEscape(out, rest, kind, function) != 0 ? FAILED : EXPANDED;
}

// Words that end a WHERE clause at its own level.
const char *const ClauseEnds[] = {"GROUP",     "HAVING", "ORDER", "UNION",
                                  "INTERSECT", "EXCEPT", "MINUS", "FOR"};

bool isWordChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || isDigit(ch) || ch == '_';
}

// Where a rewritten outer join's condition enters the statement: after the
// WHERE keyword, the clause then being enclosed in parentheses up to
// clauseEnd, or, without a WHERE, " WHERE" and the condition at clauseEnd.
struct WherePlace {
  // Offsets into the whole input. Without a WHERE both are the same place.
  uint32_t whereEnd = 0;
  uint32_t clauseEnd = 0;
  bool hasWhere = false;
  bool operator==(const WherePlace &o) const {
    return whereEnd == o.whereEnd && clauseEnd == o.clauseEnd && hasWhere == o.hasWhere;
  }
};

// Finds the place from `from` on at the level there: quoted text, escapes
// and parenthesised text are passed over; a ")" closing that level ends it.
WherePlace findWherePlace(BaseConnection &c, const VoSubString &text, uint32_t from) {
  const char *t = text.data;
  const uint32_t n = text.length;
  WherePlace place;
  uint32_t end = n;
  uint32_t depth = 0;
  // Tells whether the character before p belonged to a word, so a keyword is recognised only at
  // the start of a word.
  bool afterWord = false;
  for (uint32_t p = from; p < n;) {
    const char ch = t[p];
    int kind = ch == '{' ? ESC_SCAN_BRACE
               : n - p >= LONG_DELIMITER && memcmp(t + p, LongStart, LONG_DELIMITER) == 0
                   ? ESC_SCAN_LONG
                   : ESC_SCAN_NONE;
    const bool word = isWordChar(ch);
    if (isQuote(c, ch)) {
      const uint32_t q = quoteEnd(c, text, p);
      p = q < n ? q + 1 : n;
    } else if (kind != ESC_SCAN_NONE) {
      uint32_t at = p;
      c.scanForEscape(text, nullptr, &at, &kind);
      p = kind == ESC_SCAN_NONE ? n
                                : at + (kind == ESC_SCAN_LONG ? LONG_DELIMITER : BRACE_DELIMITER);
    } else if (ch == ')' && depth == 0) {
      // A ")" at depth 0 closes the subquery that holds the escape, so its clause ends here and
      // not at the end of the statement.
      end = p;
      break;
    } else if (word && !afterWord && depth == 0) {
      uint32_t e = p;
      while (e < n && isWordChar(t[e])) e++;
      bool ends = false;
      for (const char *w : ClauseEnds)
        ends |= strEqualCi(t + p, e - p, w, (uint32_t)strlen(w)) != 0;
      if (ends) {
        end = p;
        break;
      }
      // Only the first WHERE counts. In " WHERE a=1 ORDER BY b", searched from 0, whereEnd is 6;
      // ORDER at 11 ends the clause, and without the blank before it clauseEnd is 10.
      if (!place.hasWhere && strEqualCi(t + p, e - p, "WHERE", 5)) {
        place.hasWhere = true;
        place.whereEnd = e;
      }
      p = e;
    } else {
      if (ch == '(') depth++;
      if (ch == ')') depth--;  // depth 0 ended the level above
      const uint32_t size = charSize(c, text, p);
      p += size;
      // A character of several bytes counts as part of a word, so letters directly after it are
      // not read as a keyword.
      afterWord = word || size > 1;
      continue;
    }
    afterWord = word;
  }
  while (end > from &&
         (t[end - 1] == ' ' || t[end - 1] == '\t' || t[end - 1] == '\r' || t[end - 1] == '\n'))
    end--;
  place.clauseEnd = end;
  if (!place.hasWhere) place.whereEnd = end;
  return place;
}

// The translated text, written from the input with the conditions of
// rewritten outer joins put in their place on the way.
struct Translation {
  // What copyTo has to write next: nothing, the condition at whereEnd, or the closing parenthesis
  // at clauseEnd.
  enum { NOTHING_DUE, WHERE_DUE, CLOSE_DUE };
  explicit Translation(const VoSubString &in) : whole(in), out(in.cpType), condition(in.cpType) {}
  // A reference, so the input must outlive the translation.
  const VoSubString &whole;
  VoString out;
  // The input before this offset is dealt with: copied to out or replaced there by a native form.
  uint32_t copied = 0;
  VoString condition;  // of the outer joins before place
  WherePlace place;
  int due = NOTHING_DUE;

  // Takes on a rewritten outer join's condition, found at `from`.
  int addCondition(BaseConnection &c, const VoString &more, uint32_t from) {
    const WherePlace here = findWherePlace(c, whole, from);
    // Further joins may add to a waiting condition only if they lead to the same clause. Two
    // escapes in one FROM list find the same place, and their conditions are joined by AND; an
    // escape in a subquery finds another and is refused.
    if (due != NOTHING_DUE && !(due == WHERE_DUE && here == place)) {
      addOdbcError(BASE_ERR_NOT_IMPLEMENTED);  // one clause at a time waits for conditions
      return 1;
    }
    if (due == WHERE_DUE && condition.concat(" AND ") != 0) return 1;
    if (due == NOTHING_DUE) {
      condition.unInitialize();
      if (condition.initialize(more.length, whole.cpType) != 0) return 1;
    }
    place = here;
    due = WHERE_DUE;
    return condition.concat(more.data, more.length);
  }

  // Copies the input up to `to`, writing what is due on the way.
  int copyTo(uint32_t to) {
    // Each turn writes one due insertion that lies at or before to. With a WHERE, two turns may
    // follow each other: the condition with "AND (", then the ")". For " WHERE a=1 ORDER BY b" and
    // the condition x=y this gives " WHERE x=y AND ( a=1) ORDER BY b". The parentheses keep an OR
    // in the old clause from taking in the new condition.
    for (;;) {
      const uint32_t at = due == WHERE_DUE   ? place.whereEnd
                          : due == CLOSE_DUE ? place.clauseEnd
                                             : UINT32_MAX;
      if (at > to) break;
      if (out.concat(whole.data + copied, at - copied) != 0) return 1;
      copied = at;
      int rc = 0;
      if (due == CLOSE_DUE) {
        rc = out.concat(")");
        due = NOTHING_DUE;
      } else if (place.hasWhere) {
        // The operator | runs all three calls and gives a nonzero result if one of them fails.
        rc = out.concat(" ") | out.concat(condition.data, condition.length) | out.concat(" AND (");
        due = CLOSE_DUE;
      } else {
        rc = out.concat(" WHERE ") | out.concat(condition.data, condition.length);
        due = NOTHING_DUE;
      }
      if (rc != 0) return 1;
    }
    if (out.concat(whole.data + copied, to - copied) != 0) return 1;
    copied = to;
    return 0;
  }
};

}  // namespace

// Finds each escape with two calls of scanForEscape, one for its start and one for its end, and
// builds the result in tr.out. The optional results are cleared first, so they are defined on
// failure too. A text without escapes is left as it is and needs no copy.
int BaseConnection::expandEscapes(BaseInString *text, uint32_t flags, uint32_t *markers,
                                  int *returnValueRemoved, int32_t, int *procedureKind) {
  if (markers != nullptr) *markers = 0;
  if (returnValueRemoved != nullptr) *returnValueRemoved = 0;
  if (procedureKind != nullptr) *procedureKind = 0;
  const voCPType cp = text->cpType;
  VoSubString whole(text->data, text->length, cp);
  Translation tr(whole);
  VoString condition(cp);
  uint32_t position = 0;
  bool changed = false;
  for (;;) {
    int kind = ESC_SCAN_NONE;
    scanForEscape(whole, markers, &position, &kind);
    if (kind == ESC_SCAN_NONE) break;
    const int form = kind;
    const uint32_t start = position;
    const uint32_t delimiter = form == ESC_SCAN_LONG ? LONG_DELIMITER : BRACE_DELIMITER;
    // position still stands at the opening delimiter and kind holds its form, which makes this
    // call look for the end.
    scanForEscape(whole, nullptr, &position, &kind);
    if (kind == ESC_SCAN_NONE) {
      addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_NO_ESCAPE_END);
      return 1;
    }
    if (!changed && tr.out.initialize(text->length, cp) != 0) return 1;
    changed = true;
    // The text before the escape must be written first, because expandEscape appends its result
    // directly to out.
    if (tr.copyTo(start) != 0) return 1;
    VoSubString content(whole.data + start + delimiter, position - start - delimiter, cp);
    condition.unInitialize();
    int r = expandEscape(*this, tr.out, condition, content, form, flags, returnValueRemoved,
                         procedureKind);
    if (r == FAILED) return 1;
    position += delimiter;
    // A translated escape is skipped in the input. For one left unchanged, copied goes back to its
    // start so that the next line copies it with its delimiters.
    tr.copied = r == UNCHANGED ? start : position;
    if (r == UNCHANGED && tr.copyTo(position) != 0) return 1;
    // The search for the clause begins behind the escape, so the place found is never before
    // copied.
    if (condition.length != 0 && tr.addCondition(*this, condition, position) != 0) return 1;
  }
  if (!changed) return 0;
  if (tr.copyTo(whole.length) != 0) return 1;
  // The input is replaced only now, when the whole translation has succeeded; every earlier
  // failure leaves it as it was.
  text->unInitialize();
  return text->initialize(tr.out.data, tr.out.length, cp);
}

namespace {

enum { OJ_STYLE_ANSI, OJ_STYLE_MARK, OJ_STYLE_OUTER };
// Joins one escape may hold in a rewritten form.
enum : uint32_t { MAX_JOINS = 32 };

// The connection's text chooses the form in which joins are written. A null or unknown text means
// that the standard syntax goes through without rewriting.
int outerJoinStyle(const char *text) {
  if (text != nullptr && strcmp(text, BASE_OJ_MARK_TEXT) == 0) return OJ_STYLE_MARK;
  if (text != nullptr && strcmp(text, BASE_OJ_OUTER_TEXT) == 0) return OJ_STYLE_OUTER;
  return OJ_STYLE_ANSI;
}

// One join of an escape, as offsets into the join text: the joined table
// reference [tableAt, onAt) and its ON condition [conditionAt, conditionEnd).
struct JoinPart {
  // onAt is 0 until an ON is found. An ON comes after a join keyword, so 0 can never be its real
  // offset.
  int32_t type;
  uint32_t tableAt, onAt, conditionAt, conditionEnd;
};

VoSubString trimmedPart(const VoSubString &text, uint32_t from, uint32_t to) {
  VoSubString v = leftTrimmed(text.data + from, to - from, text.cpType);
  v.rightBlankTrim();
  return v;
}

// The name a table reference's columns are qualified by: its last word
// (the correlation name, else the table's own name).
VoSubString correlationName(const VoSubString &table, voCPType cp) {
  // For "s.t" the name is t, and for "s.t AS x" it is x, as each word replaces the one before. A
  // reference without a word gives an empty name.
  VoScanner scanner(table.data, table.length, cp);
  VoSubString name(table.data, 0, cp);
  VoToken t;
  for (scanner.getToken(t, SearchIdentifiers); t.type != VoTokEnd;
       scanner.getToken(t, SearchIdentifiers))
    if (t.type == VoTokIdentifier || t.type == VoTokWord) name = VoSubString(t.data, t.length, cp);
  return name;
}

// Whether one of the text's tokens is the word, ignoring case.
bool hasWordCi(const VoSubString &text, const char *word) {
  // Compares whole tokens, so a name such as ORDERS is not taken for OR, as it would be by
  // containsCi.
  VoScanner scanner(text.data, text.length, text.cpType);
  VoToken t;
  for (scanner.getToken(t, SearchIdentifiers); t.type != VoTokEnd;
       scanner.getToken(t, SearchIdentifiers))
    if (isWordTokenCi(scanner, t, word)) return true;
  return false;
}

bool isComparison(const VoToken &t) {
  static const char *const Operators[] = {"=", "<>", "!=", "<", ">", "<=", ">="};
  for (const char *op : Operators)
    if (t.length == strlen(op) && memcmp(t.data, op, t.length) == 0) return true;
  return false;
}

// One side of a comparison: where it ends, whether it is a column and the
// word before the column's last ".".
struct Operand {
  // end is the offset just behind the operand, where the mark goes. column stays true only for
  // words separated by single dots, so numbers and expressions are never marked.
  uint32_t end = 0;
  uint32_t words = 0;
  bool column = true;
  VoSubString qualifier;
};

// Writes the ON condition with " (+)" after each column of the inner side:
// the joined table's for a LEFT join, the other tables' for a RIGHT join.
int markCondition(VoString &out, const VoSubString &on, const VoSubString &joined, int32_t type,
                  voCPType cp) {
  VoScanner scanner(on.data, on.length, cp);
  uint32_t copied = 0;
  VoToken t;
  scanner.getToken(t, SearchIdentifiers);
  while (t.type != VoTokEnd) {
    // Each turn reads one comparison. For "b" joined to "a" by LEFT, "a.x=b.y AND b.k=1" becomes
    // "a.x=b.y (+) AND b.k (+)=1": only b's columns are marked, and the 1 is no column. With
    // RIGHT, "a.x=b.y" becomes "a.x (+)=b.y".
    Operand sides[2];
    for (int side = 0; side < 2; side++) {
      Operand &o = sides[side];
      VoToken previous;
      bool dot = false;
      for (; t.type != VoTokEnd && !isComparison(t) && !isWordTokenCi(scanner, t, "AND");
           scanner.getToken(t, SearchIdentifiers)) {
        // The marked form is written for comparisons joined by AND only, so OR and parentheses,
        // and with them function calls, end the rewriting with an error.
        if (isWordTokenCi(scanner, t, "OR") || t.type == '(' || t.type == ')') {
          addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_JOIN_NOT_WRITABLE);
          return 1;
        }
        if (t.type == '.') {
          o.column &= o.words > 0 && !dot;
          // Each dot replaces the qualifier, so for "s.b.y" it ends as b, the name that
          // correlationName gives for the table.
          o.qualifier = previous;
          dot = true;
        } else if (t.type == VoTokIdentifier || t.type == VoTokWord) {
          o.column &= o.words == 0 || dot;
          o.words++;
          dot = false;
        } else {
          o.column = false;
        }
        previous = t;
        o.end = t.startOffset + t.length;
      }
      o.column &= o.words > 0 && !dot;
      // The left side must end at a comparison operator; a predicate such as LIKE or IS NULL has
      // none.
      if (side == 0 && !isComparison(t)) {
        addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_JOIN_NOT_WRITABLE);
        return 1;
      }
      if (side == 0) scanner.getToken(t, SearchIdentifiers);
    }
    bool marked = false;
    for (const Operand &o : sides) {
      const bool ofJoined =
          o.qualifier.length == joined.length &&
          strEqualCi(o.qualifier.data, o.qualifier.length, joined.data, joined.length);
      // Skips what is no column and what is on the other side: a LEFT join marks columns qualified
      // by the joined table, a RIGHT join those that are not.
      if (!o.column || ofJoined != (type == OJ_LEFT)) continue;
      if (out.concat(on.data + copied, o.end - copied) != 0 || out.concat(BASE_OJ_MARK_TEXT) != 0)
        return 1;
      copied = o.end;
      marked = true;
    }
    // A comparison without a column of the inner side would filter rows after the join and change
    // its meaning, so it is refused.
    if (!marked) {
      addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_JOIN_NOT_WRITABLE);
      return 1;
    }
    if (t.type != VoTokEnd) scanner.getToken(t, SearchIdentifiers);  // past AND
  }
  return out.concat(on.data + copied, on.length - copied);
}

// Writes the joins in the connection's form: the tables into out, the ON
// conditions, joined by AND, into condition.
int rewriteJoins(VoString &out, VoString &condition, const VoSubString &joins,
                 const JoinPart *parts, uint32_t count, uint32_t leftEnd, uint32_t restAt,
                 int style) {
  const voCPType cp = joins.cpType;
  const VoSubString left = trimmedPart(joins, 0, leftEnd);
  out.unInitialize();
  condition.unInitialize();
  if (out.initialize(joins.length, cp) != 0 || condition.initialize(joins.length, cp) != 0)
    return 1;
  // A RIGHT join first: the joined table leads and the left one is outer.
  const bool rightFirst = style == OJ_STYLE_OUTER && parts[0].type == OJ_RIGHT;
  if (!rightFirst && out.concat(left.data, left.length) != 0) return 1;
  for (uint32_t i = 0; i < count; i++) {
    const JoinPart &j = parts[i];
    if (j.onAt == 0) {
      addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_JOIN_NOT_WRITABLE);
      return 1;
    }
    // A FULL join has no counterpart in either rewritten form. In the OUTER form a RIGHT join
    // works only as the first, where the two tables can change places.
    if (j.type == OJ_FULL || (style == OJ_STYLE_OUTER && j.type == OJ_RIGHT && i > 0)) {
      addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
      return 1;
    }
    const VoSubString table = trimmedPart(joins, j.tableAt, j.onAt);
    const VoSubString on = trimmedPart(joins, j.conditionAt, j.conditionEnd);
    if (i > 0 && condition.concat(" AND ") != 0) return 1;
    // The marked form lists plain tables separated by commas; the kind of join then shows only in
    // the marks of the condition.
    if (style == OJ_STYLE_MARK) {
      if (out.concat(", ") != 0 || out.concat(table.data, table.length) != 0 ||
          markCondition(condition, on, correlationName(table, cp), j.type, cp) != 0)
        return 1;
      continue;
    }
    const bool swap = i == 0 && rightFirst;
    const VoSubString &lead = swap ? table : left;
    const VoSubString &outer = swap ? left : table;
    // A condition with OR keeps its meaning among the others in parentheses.
    const bool enclose = hasWordCi(on, "OR");
    // In this form "a LEFT OUTER JOIN b" gives a, the connection's OUTER text, b and a ")". For a
    // RIGHT join the same is written with b leading and a inside. The text itself opens the
    // parenthesis that is closed here.
    if ((enclose && condition.concat("(") != 0) || condition.concat(on.data, on.length) != 0 ||
        (enclose && condition.concat(")") != 0) ||
        (swap && out.concat(lead.data, lead.length) != 0) || out.concat(BASE_OJ_OUTER_TEXT) != 0 ||
        out.concat(outer.data, outer.length) != 0 || out.concat(")") != 0)
      return 1;
  }
  if (restAt < joins.length) {  // joins after the first stay as written
    if (out.concat(" ") != 0 || out.concat(joins.data + restAt, joins.length - restAt) != 0)
      return 1;
  }
  return 0;
}

}  // namespace

// Reads the join text once, noting where each table and ON condition lies, and rewrites it from
// these offsets. In the standard form the text is copied whole and condition stays empty, so
// expandEscapes puts nothing into the WHERE clause.
int BaseConnection::processOuterJoinEscape(VoString &out, VoString &condition,
                                           const VoSubString &joins) {
  static const Keyword Joins[] = {
      {"LEFT OUTER JOIN", OJ_LEFT}, {"RIGHT OUTER JOIN", OJ_RIGHT}, {"FULL OUTER JOIN", OJ_FULL}};
  const int style = outerJoinStyle(outerJoinText);
  VoScanner scanner(joins.data, joins.length, inputCpType);
  JoinPart parts[MAX_JOINS];
  uint32_t found = 0;
  uint32_t leftEnd = 0;
  uint32_t restAt = joins.length;
  VoToken t;
  for (scanner.getToken(t, SearchIdentifiers); t.type != VoTokEnd;
       scanner.getToken(t, SearchIdentifiers)) {
    // Only the first ON after a join keyword is taken; an escape needs at least one join keyword
    // before an ON means anything.
    if (found > 0 && parts[found - 1].onAt == 0 && isWordTokenCi(scanner, t, "ON")) {
      parts[found - 1].onAt = t.startOffset;
      parts[found - 1].conditionAt = t.startOffset + t.length;
      continue;
    }
    int32_t type = 0;
    for (const Keyword &j : Joins) {
      // The comparison works on a copy, so t changes only when a keyword matched. Its start and
      // length then give the end of the left side and the start of the joined table.
      VoToken candidate = t;
      if (type == 0 && scanner.isEqualCi(candidate, j.word)) {
        type = j.kind;
        t = candidate;
      }
    }
    if (type == 0) continue;
    // With this setting only the first join is rewritten: its condition ends at the second
    // keyword, and the text from there on is kept in restAt.
    if (found > 0 && (workArounds & BASE_WA_FIRST_JOIN_ONLY)) {
      restAt = parts[0].conditionEnd = t.startOffset;
      break;
    }
    if (type == OJ_FULL) {
      intptr_t caps = 0;
      if (getIntInfo(SQL_OJ_CAPABILITIES, &caps) != 0) return 1;
      if ((caps & SQL_OJ_FULL) == 0) {
        addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_FULL_JOIN);
        return 1;
      }
    }
    // The standard form does not use the parts, so more joins do no harm there. A rewritten form
    // would lose them and is refused.
    if (found == MAX_JOINS) {
      if (style != OJ_STYLE_ANSI) {
        addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
        return 1;
      }
      continue;
    }
    if (found == 0)
      leftEnd = t.startOffset;
    else
      parts[found - 1].conditionEnd = t.startOffset;
    // The condition runs to the end of the text until another join keyword shortens it.
    parts[found++] = {type, t.startOffset + t.length, 0, 0, joins.length};
  }
  if (found == 0) {
    addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_NO_JOIN);
    return 1;
  }
  if (style != OJ_STYLE_ANSI)
    return rewriteJoins(out, condition, joins, parts, found, leftEnd, restAt, style);
  out.unInitialize();
  return out.initialize(joins.data, joins.length, joins.cpType);
}

// Appends one argument of a list to out, counted from 1 at *position. For "(a, f(b,c), d)" and
// argument 2, trimmed, this is "f(b,c)", and *position becomes 10, the comma behind it. A next
// call with argument 1 passes that comma and gives "d". On failure *position stays as it was.
int copyEscapeArgument(BaseConnection &c, VoString &out, const VoSubString &content,
                       uint32_t *position, uint32_t argument, uint32_t flags) {
  const char *t = content.data;
  const uint32_t n = content.length;
  uint32_t p = *position;
  while (p < n && (t[p] == ' ' || t[p] == '\t' || t[p] == '\r' || t[p] == '\n')) p++;
  if (p < n && (t[p] == '(' || t[p] == ',')) p++;
  for (uint32_t number = 1; p < n && argument > 0; number++) {
    const uint32_t start = p;
    uint32_t depth = 0;
    for (; p < n; p += charSize(c, content, p)) {
      const char ch = t[p];
      if (isQuote(c, ch)) {
        p = quoteEnd(c, content, p);  // the step passes the closing quote
        if (p >= n) break;
        continue;
      }
      if (ch == '(' || ch == '{') {
        depth++;
      } else if (ch == ')' || ch == '}') {
        // At depth 0 a closing character ends the list; deeper down it closes a nested call or
        // escape, whose commas do not separate arguments.
        if (depth == 0) break;
        depth--;
      } else if (ch == ',' && depth == 0) {
        break;
      }
    }
    if (p >= n) break;  // the list is not closed
    // "()" has no first argument, while an empty place before a comma, as in "(,b)", is one and
    // gives an empty text.
    if (number == 1 && t[p] == ')' && leftTrimmed(t + start, p - start, content.cpType).length == 0)
      break;  // an empty list
    if (number == argument) {
      VoSubString value = (flags & BASE_ESC_ARG_TRIM)
                              ? leftTrimmed(t + start, p - start, content.cpType)
                              : VoSubString(t + start, p - start, content.cpType);
      if (flags & BASE_ESC_ARG_TRIM) value.rightBlankTrim();
      if (out.concat(value.data, value.length) != 0) return 1;
      *position = p;
      return 0;
    }
    // The list ended before the wanted argument, which is reported as a bad escape below.
    if (t[p] == ')') break;
    p++;
  }
  addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_BAD_ESCAPE);
  return 1;
}

SQLRETURN BaseConnection::SQLNativeSql(SQLCHAR *inText, SQLINTEGER inLength, SQLCHAR *outText,
                                       SQLINTEGER outBufferLength, SQLINTEGER *outLength) {
  BaseConnectionCall call(this, SQL_API_SQLNATIVESQL);
  if (!call.entered()) return call.finish(SQL_ERROR);
  // SQL_NTS, meaning text that ends with a NUL, is the only negative length allowed.
  if (inLength < 0 && inLength != SQL_NTS) {
    addOdbcError(BASE_ERR_BAD_LENGTH);
    return call.finish(SQL_ERROR);
  }
  BaseInString in((const char *)inText, inLength, inputCpType);
  BaseOutString out(outText, (int32_t)outBufferLength, outLength, nullptr, outputCpType);
  // The return marker is kept because the application is to see the full native text. Marker
  // counts and the kind of call are not needed here, so null is passed for them.
  if (expandEscapes(&in, BASE_ESC_NATIVE_SQL | BASE_ESC_KEEP_RETURN, nullptr, nullptr,
                    outBufferLength, nullptr) != 0)
    return call.finish(SQL_ERROR);
  out.setStrValue(&in);
  return call.finish(SQL_SUCCESS);
}
