/*
 * Rewrites the ODBC escape sequences of an SQL text into SQLite syntax in one left-to-right pass
 * that leaves quoted text and comments as they are. translateEscapes runs one Translator over the
 * statement; its copy method moves a shared read position forward and calls itself for the content
 * of an escape, so inner escapes are already SQLite text when the outer one's keyword is examined.
 * Literals are checked for shape, while scalar functions and conversions are looked up in the two
 * tables. The first failure ends the pass and reaches the caller as a bracketed SQLSTATE followed
 * by a text.
 */
#include "testserver/backend/tsescape.h"

#include <ctype.h>
#include <string.h>

#include <vector>

namespace twts {

namespace {

// Literal shapes: lengths and the 1-based positions that hold no digit.
enum : size_t {
  kDateLength = 10,
  kTimeLength = 8,
  kTimestampMin = 19,
  kTimestampMax = 29,
  // Position 20 holds the point, so a length of 20 means 19 characters and a bare point. Lengths
  // 21 to 29 carry one to nine fraction digits.
  kTimestampNoFraction = 20  // a point without a digit behind it
};
const size_t kDateSeparators[] = {5, 8};
const size_t kTimeSeparators[] = {3, 6};
const size_t kTimestampSeparators[] = {5, 8, 11, 14, 17, 20};

// The long form of an escape: --(*vendor(Microsoft),product(ODBC) ... *)--
const char kLongStart[] = "--(*";
const char kLongEnd[] = "*)--";
// Upper case and without blanks, because vendorClause upper-cases the text it compares and skips
// the blanks there.
const char kVendorClause[] = "VENDOR(MICROSOFT),PRODUCT(ODBC)";

// Most arguments a scalar function takes.
enum : size_t { kMaxArguments = 4 };

// A scalar function's SQLite form for a number of arguments: $1 .. $4 stand
// for the arguments. A null form: SQLite cannot express it.
struct Function {
  // Upper case, since the lookup upper-cases the name in the statement. A name may have several
  // rows, one for each number of arguments, as LOCATE has.
  const char *name;
  size_t arguments;
  // Arguments are pasted in as text, so arithmetic forms put parentheses around them: MOD(a + 1,
  // 3) becomes ((a + 1) % (3)). A form may use an argument twice or in another order. REPEAT
  // builds its count from a blob: two zero bytes give the hex text 0000, and replacing each 00
  // with 'ab' gives abab.
  const char *form;
};

// strftime yields a text digit with 0 for Sunday, so the comparison is with strings. There is no
// ELSE: a value SQLite cannot read as a date gives NULL.
const char kDayNames[] =
    "(CASE strftime('%w', $1) WHEN '0' THEN 'Sunday' WHEN '1' THEN 'Monday' WHEN '2' THEN "
    "'Tuesday' WHEN '3' THEN 'Wednesday' WHEN '4' THEN 'Thursday' WHEN '5' THEN 'Friday' "
    "WHEN '6' THEN 'Saturday' END)";
// The month number comes with two digits, so the keys need their leading zero.
const char kMonthNames[] =
    "(CASE strftime('%m', $1) WHEN '01' THEN 'January' WHEN '02' THEN 'February' WHEN '03' "
    "THEN 'March' WHEN '04' THEN 'April' WHEN '05' THEN 'May' WHEN '06' THEN 'June' WHEN '07' "
    "THEN 'July' WHEN '08' THEN 'August' WHEN '09' THEN 'September' WHEN '10' THEN 'October' "
    "WHEN '11' THEN 'November' WHEN '12' THEN 'December' END)";

// Every ODBC scalar function; ODBC's date and time functions read the local
// time.
const Function kFunctions[] = {
    {"ASCII", 1, "unicode($1)"},
    {"CHAR", 1, "char($1)"},
    {"CONCAT", 2, "($1 || $2)"},
    {"DIFFERENCE", 2, nullptr},
    {"INSERT", 4, "(substr($1, 1, ($2) - 1) || $4 || substr($1, ($2) + ($3)))"},
    {"LCASE", 1, "lower($1)"},
    {"LEFT", 2, "substr($1, 1, $2)"},
    {"LENGTH", 1, "length(rtrim($1, ' '))"},
    {"LOCATE", 2, "instr($2, $1)"},
    {"LOCATE", 3,
     "(CASE WHEN instr(substr($2, $3), $1) > 0 THEN instr(substr($2, $3), $1) + ($3) - 1 "
     "ELSE 0 END)"},
    {"LTRIM", 1, "ltrim($1, ' ')"},
    {"REPEAT", 2, "replace(hex(zeroblob($2)), '00', $1)"},
    {"REPLACE", 3, "replace($1, $2, $3)"},
    {"RIGHT", 2, "substr($1, max(length($1) - ($2), 0) + 1)"},
    {"RTRIM", 1, "rtrim($1, ' ')"},
    {"SOUNDEX", 1, nullptr},
    {"SPACE", 1, "replace(hex(zeroblob($1)), '00', ' ')"},
    {"SUBSTRING", 2, "substr($1, $2)"},
    {"SUBSTRING", 3, "substr($1, $2, $3)"},
    {"UCASE", 1, "upper($1)"},
    {"BIT_LENGTH", 1, "(8 * length(CAST($1 AS BLOB)))"},
    {"CHAR_LENGTH", 1, "length($1)"},
    {"CHARACTER_LENGTH", 1, "length($1)"},
    {"OCTET_LENGTH", 1, "length(CAST($1 AS BLOB))"},
    {"POSITION", 1, nullptr},
    {"ABS", 1, "abs($1)"},
    {"ACOS", 1, "acos($1)"},
    {"ASIN", 1, "asin($1)"},
    {"ATAN", 1, "atan($1)"},
    {"ATAN2", 2, "atan2($1, $2)"},
    {"CEILING", 1, "ceil($1)"},
    {"COS", 1, "cos($1)"},
    {"COT", 1, "(1.0 / tan($1))"},
    {"DEGREES", 1, "degrees($1)"},
    {"EXP", 1, "exp($1)"},
    {"FLOOR", 1, "floor($1)"},
    {"LOG", 1, "ln($1)"},
    {"LOG10", 1, "log10($1)"},
    {"MOD", 2, "(($1) % ($2))"},
    {"PI", 0, "pi()"},
    {"POWER", 2, "pow($1, $2)"},
    {"RADIANS", 1, "radians($1)"},
    {"RAND", 0, "((random() & 9007199254740991) / 9007199254740992.0)"},
    {"ROUND", 2, "round($1, $2)"},
    {"SIGN", 1, "sign($1)"},
    {"SIN", 1, "sin($1)"},
    {"SQRT", 1, "sqrt($1)"},
    {"TAN", 1, "tan($1)"},
    {"TRUNCATE", 2, "(trunc(($1) * pow(10, $2)) / pow(10, $2))"},
    {"CURDATE", 0, "date('now', 'localtime')"},
    {"CURRENT_DATE", 0, "date('now', 'localtime')"},
    {"CURTIME", 0, "time('now', 'localtime')"},
    {"CURRENT_TIME", 0, "time('now', 'localtime')"},
    {"NOW", 0, "datetime('now', 'localtime')"},
    {"CURRENT_TIMESTAMP", 0, "datetime('now', 'localtime')"},
    {"DAYNAME", 1, kDayNames},
    {"MONTHNAME", 1, kMonthNames},
    {"DAYOFMONTH", 1, "CAST(strftime('%d', $1) AS INTEGER)"},
    {"DAYOFWEEK", 1, "(CAST(strftime('%w', $1) AS INTEGER) + 1)"},
    {"DAYOFYEAR", 1, "CAST(strftime('%j', $1) AS INTEGER)"},
    {"HOUR", 1, "CAST(strftime('%H', $1) AS INTEGER)"},
    {"MINUTE", 1, "CAST(strftime('%M', $1) AS INTEGER)"},
    {"SECOND", 1, "CAST(strftime('%S', $1) AS INTEGER)"},
    {"MONTH", 1, "CAST(strftime('%m', $1) AS INTEGER)"},
    {"YEAR", 1, "CAST(strftime('%Y', $1) AS INTEGER)"},
    {"QUARTER", 1, "((CAST(strftime('%m', $1) AS INTEGER) + 2) / 3)"},
    {"WEEK", 1, nullptr},
    {"EXTRACT", 1, nullptr},
    {"TIMESTAMPADD", 3, nullptr},
    {"TIMESTAMPDIFF", 3, nullptr},
    {"SECONDS_SINCE_MIDNIGHT", 1, "(CAST(strftime('%s', $1) AS INTEGER) % 86400)"},
    {"JULIAN_DAY", 1, nullptr},
    {"USER", 0, nullptr},
    {"DATABASE", 0, nullptr},
    {"IFNULL", 2, "ifnull($1, $2)"},
    {"CONVERT", 2, nullptr},  // the type argument is mapped below
};

// CONVERT's target types and the storage they become.
struct Conversion {
  const char *type;
  // SQLite has no storage class for dates and times, so those types become TEXT like the character
  // types.
  const char *cast;
};
const Conversion kConversions[] = {
    {"SQL_BIGINT", "INTEGER"},      {"SQL_BIT", "INTEGER"},     {"SQL_INTEGER", "INTEGER"},
    {"SQL_SMALLINT", "INTEGER"},    {"SQL_TINYINT", "INTEGER"}, {"SQL_DOUBLE", "REAL"},
    {"SQL_FLOAT", "REAL"},          {"SQL_REAL", "REAL"},       {"SQL_DECIMAL", "NUMERIC"},
    {"SQL_NUMERIC", "NUMERIC"},     {"SQL_CHAR", "TEXT"},       {"SQL_VARCHAR", "TEXT"},
    {"SQL_LONGVARCHAR", "TEXT"},    {"SQL_WCHAR", "TEXT"},      {"SQL_WVARCHAR", "TEXT"},
    {"SQL_WLONGVARCHAR", "TEXT"},   {"SQL_DATE", "TEXT"},       {"SQL_TIME", "TEXT"},
    {"SQL_TIMESTAMP", "TEXT"},      {"SQL_TYPE_DATE", "TEXT"},  {"SQL_TYPE_TIME", "TEXT"},
    {"SQL_TYPE_TIMESTAMP", "TEXT"}, {"SQL_BINARY", "BLOB"},     {"SQL_VARBINARY", "BLOB"},
    {"SQL_LONGVARBINARY", "BLOB"},
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The cast matters: isalnum is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool isWordChar(char c) { return isalnum((unsigned char)c) != 0 || c == '_'; }

std::string trimmed(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) b++;
  while (e > b && isBlank(s[e - 1])) e--;
  return s.substr(b, e - b);
}

std::string upper(std::string s) {
  for (char &c : s) c = (char)toupper((unsigned char)c);
  return s;
}

// The end of the quoted section that starts at text[at] (a doubled quote
// stays inside): the offset behind its closing quote, or the text's end.
size_t quoteEnd(const std::string &text, size_t at) {
  const char quote = text[at];
  size_t p = at + 1;
  for (;;) {
    p = text.find(quote, p);
    if (p == std::string::npos) return text.size();
    // Two quotes in a row are one quote character of the content. In 'it''s' the search stops at
    // offset 3, sees the second quote at 4 and goes on from 5 to the closing quote at 6, so the
    // result is 7.
    if (p + 1 < text.size() && text[p + 1] == quote) {
      p += 2;
      continue;
    }
    return p + 1;
  }
}

bool isQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// The end of a comment that starts at text[at], or at itself when none does.
size_t commentEnd(const std::string &text, size_t at) {
  if (text.compare(at, 2, "--") == 0) {
    size_t e = text.find('\n', at);
    // The line feed is not part of the comment; the caller copies it as an ordinary character.
    return e == std::string::npos ? text.size() : e;
  }
  if (text.compare(at, 2, "/*") == 0) {
    size_t e = text.find("*/", at + 2);
    return e == std::string::npos ? text.size() : e + 2;
  }
  return at;
}

// The arguments of "(a, b)": split at the commas outside quotes and
// parentheses; false when the list is not one parenthesised list.
bool splitArguments(const std::string &list, std::vector<std::string> *arguments) {
  arguments->clear();
  if (list.size() < 2 || list.front() != '(' || list.back() != ')') return false;
  const std::string inner = list.substr(1, list.size() - 2);
  // Empty parentheses mean no arguments. Without this test the last push would report one empty
  // argument.
  if (trimmed(inner).empty()) return true;
  int depth = 0;
  size_t start = 0;
  for (size_t p = 0; p < inner.size();) {
    const char c = inner[p];
    // Skipping the whole quoted section keeps its commas and parentheses from counting: (f(a, b),
    // 'x,y') gives the two arguments f(a, b) and 'x,y'.
    if (isQuote(c)) {
      p = quoteEnd(inner, p);
      continue;
    }
    if (c == '(') depth++;
    // A negative depth shows that the first parenthesis closed before the end, as in (a)(b), which
    // is two lists although it begins and ends correctly.
    if (c == ')' && --depth < 0) return false;
    if (c == ',' && depth == 0) {
      arguments->push_back(trimmed(inner.substr(start, p - start)));
      start = p + 1;
    }
    p++;
  }
  if (depth != 0) return false;
  // The last argument has no comma behind it, so it is added after the loop.
  arguments->push_back(trimmed(inner.substr(start)));
  return true;
}

bool literalShape(const std::string &v, size_t minLength, size_t maxLength,
                  const size_t *separators, size_t separatorCount) {
  if (v.size() < minLength || v.size() > maxLength) return false;
  for (size_t i = 0; i < v.size(); i++) {
    bool separator = false;
    // The separator positions count from 1 and the index from 0. Characters at these positions are
    // exempt from the digit test.
    for (size_t s = 0; s < separatorCount; s++) separator = separator || separators[s] == i + 1;
    if (!separator && !isdigit((unsigned char)v[i])) return false;
  }
  return true;
}

// Good for one run only, since position, marker count and failure are not reset. It keeps a
// reference to the statement, which must outlive it.
class Translator {
 public:
  explicit Translator(const std::string &text) : in_(text) {}

  // With no end delimiter the outermost level reads to the end of the text, and a closing brace
  // outside an escape is copied like any other character.
  bool run(std::string *out) { return copy(out, nullptr); }
  bool sawEscape() const { return escapes_ > 0; }
  const std::string &failure() const { return failure_; }

 private:
  bool fail(const char *state, const std::string &text) {
    // Only the first failure is kept. The constant false result lets callers report and leave in
    // one statement.
    if (failure_.empty()) failure_ = std::string("[") + state + "]" + text;
    return false;
  }

  // Copies the text from pos_ to its end, or (inside an escape) to the
  // escape's end delimiter `end`, translating the escapes on the way.
  bool copy(std::string *out, const char *end) {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      // The position stays on the delimiter and the caller steps over it. Quoted sections and
      // comments are passed as a whole further down, so a delimiter inside them does not end the
      // escape.
      if (end != nullptr && in_.compare(pos_, strlen(end), end) == 0) return true;
      // This has to be known before the comment test: the long form also starts with two hyphens
      // and would otherwise be copied as a comment.
      const bool longForm = in_.compare(pos_, strlen(kLongStart), kLongStart) == 0;
      if (isQuote(c)) {
        const size_t quoted = quoteEnd(in_, pos_);
        out->append(in_, pos_, quoted - pos_);
        pos_ = quoted;
      } else if (c == '{' || longForm) {
        const char *close = longForm ? kLongEnd : "}";
        const size_t start = pos_;
        pos_ += longForm ? strlen(kLongStart) : 1;
        std::string content;
        // The nested call translates from the inside out. For {fn UCASE({fn LCASE(a)})} the inner
        // level yields lower(a), the outer content is then fn UCASE(lower(a)), and the result is
        // upper(lower(a)).
        if (!copy(&content, close)) return false;
        // The nested copy also returns true when the text runs out, so the position is what tells
        // a missing delimiter from a found one.
        if (pos_ >= in_.size())
          return fail("42000", "The escape sequence at offset " + std::to_string(start) +
                                   (longForm ? " has no closing *)--" : " has no closing brace"));
        pos_ += strlen(close);
        escapes_++;
        std::string native;
        // The vendor clause must go first, because escape expects the keyword at the start of the
        // content.
        if ((longForm && !vendorClause(&content)) || !escape(content, &native)) return false;
        out->append(native);
      } else if (commentEnd(in_, pos_) != pos_) {
        const size_t comment = commentEnd(in_, pos_);
        out->append(in_, pos_, comment - pos_);
        pos_ = comment;
      } else if (c == '?') {
        *out += "?" + std::to_string(++markers_);
        pos_++;
      } else {
        out->push_back(c);
        pos_++;
      }
    }
    return true;
  }

  // The long form's content begins with vendor(Microsoft),product(ODBC)
  // (blanks and case aside); it is taken away.
  bool vendorClause(std::string *content) {
    size_t i = 0;
    // Each round skips blanks and then compares one character, so blanks may stand anywhere in the
    // clause. Afterwards i is the length of the clause as written, blanks included, which is what
    // gets erased.
    for (const char *p = kVendorClause; *p != '\0'; p++, i++) {
      while (i < content->size() && isBlank((*content)[i])) i++;
      if (i >= content->size() || toupper((unsigned char)(*content)[i]) != *p)
        return fail("42000",
                    "The escape sequence does not begin with "
                    "vendor(Microsoft),product(ODBC)");
    }
    content->erase(0, i);
    return true;
  }

  // One escape's content (its own escapes and markers written already).
  bool escape(const std::string &content, std::string *native) {
    const std::string body = trimmed(content);
    size_t p = 0;
    // By now copy has turned the marker into ?1 or a later number, hence the skipped digits. The
    // form with CALL is reported as an unsupported feature, anything else as a syntax error.
    if (!body.empty() && body[0] == '?') {  // ?N = call: the marker was numbered
      p = 1;
      while (p < body.size() && isdigit((unsigned char)body[p])) p++;
      while (p < body.size() && isBlank(body[p])) p++;
      if (p < body.size() && body[p] == '=' &&
          upper(trimmed(body.substr(p + 1))).rfind("CALL", 0) == 0)
        return fail("HYC00",
                    "A procedure call with a return value {?=call ...} is not supported: "
                    "SQLite has no procedures");
      return fail("42000", "The escape sequence {" + body + "} is not valid");
    }
    while (p < body.size() && isWordChar(body[p])) p++;
    // The keyword ends at the first character that is no letter, digit or underscore, so no blank
    // is needed before a quote, as in {d'...'}.
    const std::string keyword = upper(body.substr(0, p));
    const std::string rest = trimmed(body.substr(p));
    if (keyword == "D" || keyword == "T" || keyword == "TS") return literal(keyword, rest, native);
    if (keyword == "FN") return function(rest, native);
    // The join inside is passed on unchanged; only the braces and the keyword go.
    if (keyword == "OJ") {
      *native = rest;
      return true;
    }
    if (keyword == "ESCAPE") {
      *native = "ESCAPE " + rest;
      return true;
    }
    if (keyword == "CALL") return call(rest, native);
    if (keyword == "INTERVAL")
      return fail("HYC00",
                  "Interval literals {interval ...} are not supported: SQLite has no "
                  "interval type");
    return fail("42000", "The escape sequence {" + body + "} is not known");
  }

  bool literal(const std::string &keyword, const std::string &rest, std::string *native) {
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    const bool quoted = rest.size() >= 2 && rest.front() == '\'' && rest.back() == '\'';
    const std::string value = quoted ? rest.substr(1, rest.size() - 2) : rest;
    bool valid = false;
    if (keyword == "D")
      valid = literalShape(value, kDateLength, kDateLength, kDateSeparators, 2);
    else if (keyword == "T")
      valid = literalShape(value, kTimeLength, kTimeLength, kTimeSeparators, 2);
    else
      valid = value.size() != kTimestampNoFraction &&
              literalShape(value, kTimestampMin, kTimestampMax, kTimestampSeparators, 6);
    // The quotes stay in the result, as the literal becomes plain SQLite text: {t '12:30:00'}
    // passes with 8 characters and turns into '12:30:00'.
    if (!quoted || !valid)
      return fail("22007", "The literal {" + keyword + " " + rest + "} is not a valid " +
                               (keyword == "D"   ? "date"
                                : keyword == "T" ? "time"
                                                 : "timestamp"));
    *native = rest;
    return true;
  }

  bool function(const std::string &rest, std::string *native) {
    size_t p = 0;
    while (p < rest.size() && isWordChar(rest[p])) p++;
    const std::string name = upper(rest.substr(0, p));
    if (name.empty()) return fail("42000", "The scalar function escape names no function");
    std::vector<std::string> arguments;
    // Parentheses are required even without arguments: {fn PI()} is accepted, {fn PI} is refused
    // here.
    if (!splitArguments(trimmed(rest.substr(p)), &arguments))
      return fail("42000", "The arguments of the scalar function " + name + " are not valid");
    // Separates two failures: a name without any row is a syntax error, while a listed name with
    // no usable row is an unsupported feature. Rows with a null form exist for the second case.
    bool known = false;
    for (const Function &f : kFunctions) {
      if (name != f.name) continue;
      known = true;
      // Must come before the null form test, because CONVERT's own row has a null form and would
      // be passed over.
      if (name == "CONVERT" && arguments.size() == f.arguments) return convert(arguments, native);
      // Goes on to the next row instead of failing: LOCATE with three arguments passes its
      // two-argument row and matches the one after it.
      if (f.form == nullptr || f.arguments != arguments.size()) continue;
      *native = substitute(f.form, arguments);
      return true;
    }
    if (!known) return fail("42000", "The scalar function " + name + " is not known");
    return fail("HYC00", "The scalar function " + name + " with " +
                             std::to_string(arguments.size()) +
                             " arguments is not supported by the SQLite back end");
  }

  bool convert(const std::vector<std::string> &arguments, std::string *native) {
    // The caller has made sure that there are two arguments. CONVERT(a, SQL_INTEGER) becomes
    // CAST(a AS INTEGER).
    const std::string type = upper(arguments[1]);
    for (const Conversion &c : kConversions) {
      if (type != c.type) continue;
      *native = "CAST(" + arguments[0] + " AS " + c.cast + ")";
      return true;
    }
    return fail("HYC00", "The scalar function CONVERT to " + arguments[1] +
                             " is not supported by the SQLite back end");
  }

  // {call p(a, b)}: SQLite has no procedures; its functions run as SELECT.
  bool call(const std::string &rest, std::string *native) {
    size_t p = 0;
    while (p < rest.size() && (isWordChar(rest[p]) || rest[p] == '.')) p++;
    const std::string name = rest.substr(0, p);
    const std::string list = trimmed(rest.substr(p));
    std::vector<std::string> arguments;
    // The split only checks the list, which is then used as it was written. A call without a list
    // gets empty parentheses: {call p} becomes SELECT p().
    if (name.empty() || (!list.empty() && !splitArguments(list, &arguments)))
      return fail("42000", "The procedure call {call " + rest + "} is not valid");
    *native = "SELECT " + name + (list.empty() ? "()" : list);
    return true;
  }

  static std::string substitute(const char *form, const std::vector<std::string> &arguments) {
    std::string out;
    for (const char *f = form; *f != '\0'; f++) {
      const size_t n =
          f[0] == '$' && f[1] >= '1' && f[1] <= '0' + (int)kMaxArguments ? (size_t)(f[1] - '0') : 0;
      // A dollar sign that names no given argument is copied as it stands, like the rest of the
      // form.
      if (n == 0 || n > arguments.size()) {
        out.push_back(*f);
        continue;
      }
      out += arguments[n - 1];
      // Steps over the digit; the loop itself steps over the dollar sign. The inserted argument is
      // not scanned again, so a $1 inside it stays.
      f++;
    }
    return out;
  }

  const std::string &in_;
  // Shared by all nested copy calls, so an outer level resumes where the inner one stopped.
  size_t pos_ = 0;
  // Markers get numbers in reading order because forms may repeat or reorder them: {fn LOCATE(?,
  // ?)} becomes instr(?2, ?1), and each value still reaches its own argument.
  int markers_ = 0;
  int escapes_ = 0;
  std::string failure_;
};

}  // namespace

// On failure only the failure text is set and native keeps its value. A statement without escapes
// comes back exactly as given, with its markers unnumbered.
bool translateEscapes(const std::string &sql, std::string *native, std::string *failure) {
  Translator t(sql);
  std::string out;
  if (!t.run(&out)) {
    *failure = t.failure();
    return false;
  }
  *native = t.sawEscape() ? out : sql;
  return true;
}

}  // namespace twts
