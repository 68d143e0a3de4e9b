/*
 * Builds a statement object by constructor chaining: the constructors end in the one taking text,
 * length and code page, which clears the verb, clause flags and positions and copies in the
 * default quote characters, so a new member needs its default there alone.
 */
#include "odbc/statement/basesqls.h"

#include <string.h>

const char BaseDefaultQuoteChars[3] = {'\'', '"', '`'};

BaseSqlString::BaseSqlString(const char *text, int32_t length)
    : BaseSqlString(text, length, voCPLocale) {}

BaseSqlString::BaseSqlString(const char *text, int32_t length, voCPType cp)
    : BaseInString(text, length, cp),
      verb(VoVerbNone),
      noun(VoNounNone),
      cursorName(cp),
      forUpdatePos(0),
      currentOfPos(0),
      currentOfLen(0),
      hasGroupBy(0),
      hasUnion(0),
      hasIntersect(0),
      hasHaving(0),
      multiTable(0) {
  memcpy(quoteChars, BaseDefaultQuoteChars, sizeof quoteChars);
}

BaseSqlString::BaseSqlString() : BaseSqlString(voCPLocale) {}

BaseSqlString::BaseSqlString(voCPType cp) : BaseSqlString(nullptr, 0, cp) {}

BaseSqlString::~BaseSqlString() = default;
