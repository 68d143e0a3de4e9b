// Parser of key=value attribute strings (connection strings): an
// insertion-ordered dictionary with case-insensitive keys, lookups that
// record which attributes were asked for, edits and the string written back.
#ifndef TARNW_FOUNDATION_VOVALUEPARSER_H
#define TARNW_FOUNDATION_VOVALUEPARSER_H

#include <stdint.h>

#include "foundation/voarray.h"
#include "foundation/vodict.h"
#include "foundation/voscan.h"
#include "foundation/vostring.h"

// Keys and values found by parsing are views into the input, which must
// outlive the parser; the parser owns every key and value object.
class VoValueParser : public VoObject {
 public:
  VoValueParser(const VoSubString &input, char sep, const char *contextText, int allowDuplicates);
  ~VoValueParser() override;

  void setQuotingChars(uint16_t q1, uint16_t q2, uint16_t q3);
  int setValidChars(const char *chars);
  void resetValidChars();

  int initialize();

  VoSubString *getAttributeValue(const VoSubString &key);
  VoSubString *getAttributeValue(const char *key);
  int getAttributeValue(const char *longKey, const char *shortKey, VoSubString *&value);
  int isAttributeValue(const VoSubString &key) const;
  int isAttributeValue(const char *key) const;
  VoSubString *getAttributeKey(uint16_t index) const;
  void removeAttribute(const char *key);
  int addAttribute(const char *key, uint32_t keyLength, const char *value, uint32_t valueLength,
                   const char *synonym, uint32_t synonymLength);
  int addAttribute(const char *key, const char *value, const char *synonym);
  int buildString(VoString &out) const;

  void resetUnused();
  VoSubString *getUnusedAttribute();
  uint32_t getUnusedCount() const;

  uint32_t getCount() const { return dictionary.count; }

  char separator;
  const char *context;
  VoScanner scanner;
  VoSeqDictionary dictionary;
  VoToken token;
  VoSubString *key;
  voCPType cpType;
  VoBitArray used;
  uint16_t unusedCursor;
  uint8_t allowDuplicates : 1;

 private:
  int parseError();
  void markUsed(uint32_t index);
  bool isUsed(uint32_t index) const;
  int growUsed(uint32_t bitsWanted);
  void dropUsedBit(uint32_t index);
  uint32_t find(const char *bytes, uint32_t n) const;
};

#endif
