// Classification of an SQL statement by its first two words.
#ifndef TARNW_ODBC_STATEMENT_VOSQLVERB_H
#define TARNW_ODBC_STATEMENT_VOSQLVERB_H

#include <stdint.h>

enum VoSqlVerb : int32_t {
  VoVerbNone = 0,  // not classified yet
  VoVerbAlter = 1,
  VoVerbCreate = 2,
  VoVerbDelete = 3,
  VoVerbDrop = 4,
  VoVerbGrant = 5,
  VoVerbInsert = 6,
  VoVerbRevoke = 7,
  VoVerbSelect = 8,
  VoVerbUpdate = 9,
  VoVerbOther = 10,
  VoVerbNoWord = 11
};

enum VoSqlNoun : int32_t {
  VoNounNone = 0,
  VoNounTable = 1,
  VoNounIndex = 2,
  VoNounView = 3,
  VoNounSynonym = 4,
  VoNounOther = 5,
  VoNounNoWord = 6
};

#endif
