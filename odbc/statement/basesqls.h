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

class BaseSqlString : public BaseInString {
 public:
  // Borrow the text (SQL_NTS: NUL-terminated); nothing classified yet.
  BaseSqlString(const char *text, int32_t length);
  BaseSqlString(const char *text, int32_t length, voCPType cp);
  // Empty objects, filled by copyConstruct.
  BaseSqlString();
  explicit BaseSqlString(voCPType cp);
  ~BaseSqlString() override;

  VoSqlVerb verb;
  VoSqlNoun noun;
  VoSubString cursorName;     // view into the text after WHERE CURRENT OF
  VoArrayU32 paramOffsets;    // byte offset of every parameter marker
  char quoteChars[3];
  uint32_t forUpdatePos;      // offset of FOR of FOR UPDATE; 0 none
  uint32_t currentOfPos;      // offset of CURRENT of WHERE CURRENT OF; 0 none
  int32_t currentOfLen;       // bytes from currentOfPos to the end of the cursor name
  int32_t hasGroupBy;
  int32_t hasUnion;
  int32_t hasIntersect;
  int32_t hasHaving;
  int32_t multiTable;
};

#endif
