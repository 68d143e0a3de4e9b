// An SQL statement's text with what the framework learns about it without
// parsing SQL: verb and object, parameter markers, clause flags and the
// places of FOR UPDATE and WHERE CURRENT OF.
#ifndef TARNW_ODBC_STATEMENT_BASESQLS_H
#define TARNW_ODBC_STATEMENT_BASESQLS_H

#include <stdint.h>

#include "foundation/voarray.h"
#include "foundation/vostring.h"
#include "odbc/connection/basestr.h"
#include "odbc/statement/vosqlverb.h"

// Characters that open a quoted token unless the connection says otherwise.
extern const char BaseDefaultQuoteChars[3];

// Bits of the flags of BaseSqlString::scanSql.
enum : uint32_t {
  BASE_SCAN_MARKERS = 0x1,          // record every parameter marker
  BASE_SCAN_POSITIONED = 0x2,       // look for WHERE CURRENT OF
  BASE_SCAN_ORDER_BY = 0x80000000u  // move ORDER BY expressions into the select list
};

// Writes the NUL-terminated replacement of parameter marker `number` (from 1)
// into buffer, which holds BASE_PARAM_FORMAT_BUFFER bytes.
typedef void (*BaseParamFormatter)(char *buffer, uint16_t number);
enum { BASE_PARAM_FORMAT_BUFFER = 64 };

class BaseSqlString : public BaseInString {
 public:
  // Borrow the text (SQL_NTS: NUL-terminated); nothing classified yet.
  BaseSqlString(const char *text, int32_t length);
  BaseSqlString(const char *text, int32_t length, voCPType cp);
  // Empty objects, filled by copyConstruct.
  BaseSqlString();
  explicit BaseSqlString(voCPType cp);
  ~BaseSqlString() override;

  // Classifies the statement by its first two words; the verb.
  VoSqlVerb getVerb();
  // Markers, clauses and positioned-statement parts (flags BASE_SCAN_*);
  // appended (may be null) gets the number of columns the ORDER BY rewrite
  // added. 0, or 1 with a diagnostic.
  int scanSql(uint32_t flags, uint16_t *appended);
  // A describe-only text of the statement into out; 0 or 1.
  int stripParams(VoString &out);
  // A copy into out with the recorded markers replaced by what formatter
  // writes; a non-zero skip keeps the first marker. 0 or 1.
  int paramSubstFmtCnt(VoString &out, BaseParamFormatter formatter, uint16_t skip);
  // Replaces the bytes `part` views in this text; the recorded positions
  // follow. 0, or 1 with every position unchanged.
  int replaceSubString(const VoSubString &part, const char *text, uint32_t textLength);
  // Makes the text the string's own; 0 or 1.
  int makeCopy();
  // Fills an empty string from source (noun and cursor name are not copied).
  int copyConstruct(const BaseSqlString &source);
  // Appends " FOR UPDATE"; 0 or 1 (text unchanged).
  int addForUpdate();
  // Cuts the text before a recorded FOR UPDATE; forUpdatePos.
  uint32_t stripForUpdate();

  VoSqlVerb verb;
  VoSqlNoun noun;
  VoSubString cursorName;   // view into the text after WHERE CURRENT OF
  VoArrayU32 paramOffsets;  // byte offset of every parameter marker
  char quoteChars[3];
  uint32_t forUpdatePos;  // offset of FOR of FOR UPDATE; 0 none
  uint32_t currentOfPos;  // offset of CURRENT of WHERE CURRENT OF; 0 none
  int32_t currentOfLen;   // bytes from currentOfPos to the end of the cursor name
  int32_t hasGroupBy;
  int32_t hasUnion;
  int32_t hasIntersect;
  int32_t hasHaving;
  int32_t multiTable;
};

#endif
