// ODBC escape sequences: their kinds, the scalar functions and the default
// translation's flags.
#ifndef TARNW_ODBC_CONNECTION_BASEESCAPE_H
#define TARNW_ODBC_CONNECTION_BASEESCAPE_H

#include <stdint.h>

enum EscapeType : int32_t {
  ESC_TIME = 0,
  ESC_DATE = 1,
  ESC_TIMESTAMP = 2,
  ESC_FUNCTION = 3,
  ESC_OUTER_JOIN = 4,
  ESC_LIKE_ESCAPE = 5,
  ESC_CALL = 6,
  ESC_CALL_RETURN = 7,
  ESC_INTERVAL_YEAR = 8,
  ESC_INTERVAL_MONTH = 9,
  ESC_INTERVAL_DAY = 10,
  ESC_INTERVAL_HOUR = 11,
  ESC_INTERVAL_MINUTE = 12,
  ESC_INTERVAL_SECOND = 13,
  ESC_INTERVAL_YEAR_TO_MONTH = 14,
  ESC_INTERVAL_DAY_TO_HOUR = 15,
  ESC_INTERVAL_DAY_TO_MINUTE = 16,
  ESC_INTERVAL_DAY_TO_SECOND = 17,
  ESC_INTERVAL_HOUR_TO_MINUTE = 18,
  ESC_INTERVAL_HOUR_TO_SECOND = 19,
  ESC_INTERVAL_MINUTE_TO_SECOND = 20,
  ESC_B = 21,
  ESC_L = 22
};

// Scalar functions of the escape table; the two LOCATE forms are the ones
// the translation itself tells apart.
enum EscapeFunctionType : int32_t { ESC_FN_NONE = 0, ESC_FN_LOCATE = 10, ESC_FN_LOCATE2 = 67 };

struct EscapeFunction {
  int32_t number;
  const char *name;
};
// The 75 functions in search order.
extern const EscapeFunction EscapeFunctions[];
extern const uint32_t EscapeFunctionCount;

enum BaseOuterJoinTypes : int32_t { OJ_LEFT = 1, OJ_RIGHT = 2, OJ_FULL = 3 };

// The connection's outerJoinText chooses the form of outer joins; any other
// text (the default is empty) keeps the ANSI joins as written.
// "t LEFT OUTER JOIN u ON t.a = u.a" becomes "t, u" with the condition
// "t.a = u.a (+)": the inner table's columns are marked.
inline constexpr char BASE_OJ_MARK_TEXT[] = " (+)";
// ... becomes "t, OUTER (u)" with the condition "t.a = u.a".
inline constexpr char BASE_OJ_OUTER_TEXT[] = ", OUTER (";
// The condition joins the statement's WHERE clause: "WHERE c AND (clause)",
// or " WHERE c" before GROUP BY, HAVING, ORDER BY, a set operator, FOR, the
// end of a subquery or the end. Each join of an escape adds its condition
// with AND; a RIGHT join in the OUTER form must be the first of its escape,
// and neither form writes a FULL join (102). A condition that is not a list
// of comparisons joined by AND, or a comparison with no column of the inner
// table to mark, cannot be written in the marking form (51/6047).

// Escape delimiter kinds of scanForEscape.
enum { ESC_SCAN_NONE = 0, ESC_SCAN_LONG = 1, ESC_SCAN_BRACE = 2 };

// Flags of expandEscapes.
enum : uint32_t {
  BASE_ESC_KEEP_RETURN = 0x1,  // {?=call ...} keeps its return marker
  BASE_ESC_NATIVE_SQL = 0x2    // SQLNativeSql: the length is the caller's buffer
                               // room, which the caller cuts to (not a limit)
};

// Procedure kinds reported by expandEscapes.
enum { BASE_PROC_CALL = 1, BASE_PROC_CALL_RETURN = 3 };

// Flags of copyEscapeArgument.
enum : uint32_t {
  BASE_ESC_ARG_TRIM = 0x1  // blanks around the argument are left out
};

class BaseConnection;
class VoString;
class VoSubString;

// For the hooks of expandNativeEscape: appends argument `argument` (1 = the
// next one) of a function escape's argument list `content` ("(a, b)") to out.
// *position is 0 or where a previous call stopped; it is left on the "," or
// ")" after the copied argument. Quoted text and nested parentheses and
// escapes belong to their argument. 0, or 1 with a diagnostic when the list
// has no such argument.
int copyEscapeArgument(BaseConnection &c, VoString &out, const VoSubString &content,
                       uint32_t *position, uint32_t argument, uint32_t flags);

#endif
