/*
 * Splits a text of key=value items into a dictionary, answers lookups by key and writes the
 * dictionary back as text. Word and quoting characters are set first; initialize then scans the
 * input and finishes by making a set with one bit per attribute, indexed like the dictionary.
 * Value lookups set that bit, and the unused-attribute calls report the attributes whose bit is
 * still clear. Adding and removing attributes must therefore keep the bits and the cursor in step
 * with the dictionary. A syntax error is posted as an error and makes initialize return 1.
 */
#include "foundation/vovalueparser.h"

#include <string.h>

#include "foundation/butil.h"
#include "foundation/ramalloc.h"
#include "foundation/voerror.h"
#include "messages/oxtwl20i_mo_ids.h"

VoValueParser::VoValueParser(const VoSubString &input, char sep, const char *contextText,
                             int duplicates)
    : separator(sep),
      context(contextText),
      scanner(input),
      key(nullptr),
      cpType(input.cpType),
      unusedCursor(0),
      allowDuplicates(duplicates ? 1 : 0) {
  // Must be set before the first key goes in, since duplicate detection and every lookup rely on
  // it.
  dictionary.caseInsensitive = 1;
  token.cpType = cpType;
}

VoValueParser::~VoValueParser() { dictionary.deleteKeyAndData(); }

void VoValueParser::setQuotingChars(uint16_t q1, uint16_t q2, uint16_t q3) {
  scanner.setQuotingChars(q1, q2, q3);
}

// Affects only tokens scanned afterwards, so call it before initialize. If the second step fails,
// the start characters stay added.
int VoValueParser::setValidChars(const char *chars) {
  if (scanner.addWordStartChars(chars) != 0) return 1;
  return scanner.addWordContinueChars(chars);
}

void VoValueParser::resetValidChars() { scanner.resetValidChars(); }

// Returns 1 so that callers can post and fail in one statement. The reported position is that of
// the current token.
int VoValueParser::parseError() {
  if (context != nullptr)
    addError(MSG_PARSE_ERROR_IN) << token.startOffset << context;
  else
    addError(MSG_PARSE_ERROR_AT) << token.startOffset;
  return 1;
}

// Appends a catalogue text to the parse error just posted, as its own
// sentence; its placeholders are numbered from 1.
static VoError &appendToParseError(uint16_t number) {
  // Callers stream arguments into the result, so a reference has to come back even when there is
  // no error that can be extended.
  VoError *last = VoErrorKeeper::getLastError();
  if (last == nullptr || last->isStatic()) return VoErrorKeeper::dummy();
  last->appendText(" ");
  VoError *e = appendTextToLastError(number);
  return e ? *e : VoErrorKeeper::dummy();
}

// A quoted separator is data, and so is one that the valid characters have made part of a word.
static bool isSeparator(const VoToken &t, char sep) {
  return t.length == 1 && t.data[0] == sep && t.type != VoTokQuoted && t.type != VoTokUnclosed &&
         t.type != VoTokWord;
}

static bool beginsWithEquals(const VoToken &t) {
  return t.type == VoTokWord && t.length > 0 && t.data[0] == '=';
}

// Accepts items divided by separators; empty items, as in ";;A=1", are skipped. Pairs stored
// before an error stay in the dictionary.
int VoValueParser::initialize() {
  VoToken value(cpType);
  scanner.getToken(token);
  for (;;) {
    if (token.type == VoTokEnd) break;
    if (isSeparator(token, separator)) {
      scanner.getToken(token);
      continue;
    }
    if (token.type != VoTokWord || beginsWithEquals(token)) return parseError();

    // The key runs over the words that follow one another, blanks included.
    uint32_t keyStart = token.startOffset;
    // The end moves only with a further word, so blanks before "=" stay out: "Host Name =x" gives
    // the key from offset 0 to 9.
    uint32_t keyEnd = token.startOffset + token.length;
    scanner.getToken(token);
    while (token.type == VoTokWord && !beginsWithEquals(token)) {
      keyEnd = token.startOffset + token.length;
      scanner.getToken(token);
    }
    VoSubString keyView(scanner.text + keyStart, keyEnd - keyStart, cpType);
    // Points at a local of this loop pass, so it is cleared on every way out of the pass.
    key = &keyView;
    bool exists = dictionary.getIndexForKey(keyView) < dictionary.count;
    // A repeated "Driver" is tolerated even when duplicates are not allowed.
    if (exists && !allowDuplicates && !strEqualCi(keyView.data, keyView.length, "Driver", 6)) {
      VoToken at(keyView.data, keyView.length, keyStart, cpType);
      // Makes the error report the offset of the repeated key instead of that of the token behind
      // it.
      token = at;
      parseError();
      appendToParseError(MSG_DUPLICATE_KEY) << keyView;
      key = nullptr;
      return 1;
    }
    // "ODBC" takes no value and is not stored; a separator or the end must follow it.
    bool standsAlone = strEqualCi(keyView.data, keyView.length, "ODBC", 4) != 0;
    if (!standsAlone) {
      if (beginsWithEquals(token)) {
        // "=" belongs to words here: go on just behind it.
        scanner.position = token.startOffset + 1;
        // Reading the word may have reached the end of the input; with the flag left on, the value
        // behind "=" could be missed.
        scanner.scanFlags &= (uint8_t)~VO_SCAN_END;
      } else if (token.type != '=') {
        key = nullptr;
        return parseError();
      }
      scanner.getDelimitedToken(value, (uint8_t)separator);
      // "A=" at the end of the input is valid and stores an empty value.
      if (value.type == VoTokEnd || value.type == VoTokNone) value.length = 0;
      // The first value wins: that of a tolerated duplicate is scanned to get past it, then
      // dropped.
      if (!exists) {
        VoSubString *k = new VoSubString(keyView.data, keyView.length, cpType);
        VoSubString *v = k ? new VoSubString(value.data, value.length, cpType) : nullptr;
        if (v == nullptr || dictionary.addAssoc(k, v) != 0) {
          delete k;
          delete v;
          key = nullptr;
          return 1;
        }
      }
      scanner.getToken(token);
    }
    key = nullptr;
    if (token.type == VoTokEnd) break;
    if (!isSeparator(token, separator)) return parseError();
    scanner.getToken(token);
  }
  resetUnused();
  return used.bits == nullptr ? 1 : 0;
}

// ---------------------------------------------------------------- used set

void VoValueParser::resetUnused() {
  ramFree(used.bits);
  used.bitCount = 0;
  // The extra byte covers a partial last byte and keeps the size above zero for an empty
  // dictionary, so null means that the allocation failed.
  used.bits = (uint8_t *)ramAllocZ(dictionary.count / 8 + 1);
  if (used.bits != nullptr) used.bitCount = dictionary.count;
  unusedCursor = 0;
}

// Index 10, for example, is bit 2 of byte 1.
void VoValueParser::markUsed(uint32_t index) {
  if (used.bits != nullptr && index < used.bitCount)
    used.bits[index / 8] |= (uint8_t)(1u << (index % 8));
}

bool VoValueParser::isUsed(uint32_t index) const {
  return used.bits != nullptr && index < used.bitCount &&
         (used.bits[index / 8] & (1u << (index % 8))) != 0;
}

// Covers bitsWanted attributes; new bits are clear.
int VoValueParser::growUsed(uint32_t bitsWanted) {
  // Same size rule as in resetUnused: going from 7 to 8 bits raises the need from 1 byte to 2.
  uint32_t have = used.bits ? used.bitCount / 8 + 1 : 0;
  uint32_t need = bitsWanted / 8 + 1;
  if (need > have) {
    void *block = used.bits;
    if (block == nullptr) {
      block = ramAllocZ(need);
      if (block == nullptr) return 1;
    } else {
      if (ramResize(&block, need) != 0) return 1;
      memset((uint8_t *)block + have, 0, need - have);
    }
    used.bits = (uint8_t *)block;
  }
  for (uint32_t i = used.bitCount; i < bitsWanted; i++)
    used.bits[i / 8] &= (uint8_t) ~(1u << (i % 8));
  if (bitsWanted > used.bitCount) used.bitCount = bitsWanted;
  return 0;
}

// Removes the bit of a removed attribute; the bits above it move down.
void VoValueParser::dropUsedBit(uint32_t index) {
  if (used.bits == nullptr || index >= used.bitCount) return;
  // Dropping index 1 from the bits 1, 0, 1 leaves 1, 1; the vacated top bit is cleared afterwards.
  for (uint32_t i = index; i + 1 < used.bitCount; i++) {
    if (isUsed(i + 1))
      used.bits[i / 8] |= (uint8_t)(1u << (i % 8));
    else
      used.bits[i / 8] &= (uint8_t) ~(1u << (i % 8));
  }
  used.bitCount--;
  used.bits[used.bitCount / 8] &= (uint8_t) ~(1u << (used.bitCount % 8));
}

// Returns each unused key once, then null. It does not mark the key as used, so getUnusedCount
// stays the same; resetUnused rewinds the cursor but also clears the marks.
VoSubString *VoValueParser::getUnusedAttribute() {
  while (unusedCursor < dictionary.count) {
    uint32_t i = unusedCursor++;
    if (!isUsed(i)) return dictionary.getSubKeyAtIndex(i);
  }
  return nullptr;
}

uint32_t VoValueParser::getUnusedCount() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < dictionary.count; i++)
    if (!isUsed(i)) n++;
  return n;
}

// ---------------------------------------------------------------- lookups

uint32_t VoValueParser::find(const char *bytes, uint32_t n) const {
  // An index equal to the count means "not found" to the callers.
  if (bytes == nullptr) return dictionary.count;
  VoSubString view(bytes, n, cpType);
  return dictionary.getIndexForKey(view);
}

// The result belongs to the dictionary and is gone once the attribute is removed or its value
// replaced.
VoSubString *VoValueParser::getAttributeValue(const VoSubString &k) {
  uint32_t i = dictionary.getIndexForKey(k);
  if (i >= dictionary.count) return nullptr;
  markUsed(i);
  return (VoSubString *)dictionary.getPtrDataAtIndex(i);
}

VoSubString *VoValueParser::getAttributeValue(const char *k) {
  if (k == nullptr) return nullptr;
  return getAttributeValue(VoSubString(k, (uint32_t)strlen(k), cpType));
}

int VoValueParser::getAttributeValue(const char *longKey, const char *shortKey,
                                     VoSubString *&value) {
  // Both spellings are looked up before the check, so whichever is present counts as used. With
  // neither present the value is null and the result still 0.
  VoSubString *first = getAttributeValue(longKey);
  VoSubString *second = getAttributeValue(shortKey);
  if (first != nullptr && second != nullptr) {
    value = nullptr;
    parseError();
    appendToParseError(MSG_BOTH_KEYWORDS) << longKey << shortKey;
    return 1;
  }
  value = first ? first : second;
  return 0;
}

// Unlike getAttributeValue, this leaves the attribute's used mark alone.
int VoValueParser::isAttributeValue(const VoSubString &k) const {
  return dictionary.getIndexForKey(k) < dictionary.count ? 1 : 0;
}

int VoValueParser::isAttributeValue(const char *k) const {
  return k != nullptr && find(k, (uint32_t)strlen(k)) < dictionary.count ? 1 : 0;
}

VoSubString *VoValueParser::getAttributeKey(uint16_t index) const {
  return dictionary.getSubKeyAtIndex(index);
}

void VoValueParser::removeAttribute(const char *k) {
  if (k == nullptr) return;
  uint32_t i = find(k, (uint32_t)strlen(k));
  if (i >= dictionary.count) return;
  dictionary.deleteKeyAndDataAtIndex(i);
  dropUsedBit(i);
  // With the cursor at 3 and index 1 removed, the next attribute to visit has moved to 2; without
  // the step back it would be skipped.
  if (unusedCursor > i) unusedCursor--;
}

// Replaces the value of an attribute found under the key or, failing that, the synonym, keeping
// its stored key, position and used mark. Otherwise a new, unused attribute is appended under the
// key.
int VoValueParser::addAttribute(const char *k, uint32_t keyLength, const char *v,
                                uint32_t valueLength, const char *synonym, uint32_t synonymLength) {
  if (k == nullptr) return 1;
  uint32_t i = find(k, keyLength);
  if (i >= dictionary.count && synonym != nullptr) i = find(synonym, synonymLength);

  VoString *value = new VoString(cpType);
  if (value == nullptr) return 1;
  if (value->initialize(v ? v : "", v ? valueLength : 0, cpType) != 0) {
    delete value;
    return 1;
  }
  // Such a value would break up or change its meaning when the written string is parsed again.
  if (value->length != 0 && (memchr(value->data, '\'', value->length) != nullptr ||
                             memchr(value->data, '"', value->length) != nullptr ||
                             memchr(value->data, separator, value->length) != nullptr)) {
    if (value->addQuotes('\'') != 0) {
      delete value;
      return 1;
    }
  }

  if (i < dictionary.count) {
    VoAssociation *pair = dictionary.getAssocAtIndex(i);
    VoObject *old = pair->getPtrData();
    pair->changeData(value);
    delete old;
    return 0;
  }

  VoString *keyCopy = new VoString(cpType);
  // The bit set grows before the pair is added, so a failed allocation here leaves the dictionary
  // untouched.
  if (keyCopy == nullptr || keyCopy->initialize(k, keyLength, cpType) != 0 ||
      growUsed(dictionary.count + 1) != 0) {
    delete keyCopy;
    delete value;
    return 1;
  }
  if (dictionary.addAssoc(keyCopy, value) != 0) {
    // Takes back the bit reserved for the pair that was not added.
    used.bitCount = dictionary.count;
    delete keyCopy;
    delete value;
    return 1;
  }
  return 0;
}

int VoValueParser::addAttribute(const char *k, const char *v, const char *synonym) {
  if (k == nullptr) return 1;
  return addAttribute(k, (uint32_t)strlen(k), v, v ? (uint32_t)strlen(v) : 0, synonym,
                      synonym ? (uint32_t)strlen(synonym) : 0);
}

int VoValueParser::buildString(VoString &out) const {
  out.length = 0;
  for (uint32_t i = 0; i < dictionary.count; i++) {
    const VoSubString *k = dictionary.getSubKeyAtIndex(i);
    const VoSubString *v = (const VoSubString *)dictionary.getPtrDataAtIndex(i);
    // The separator goes between pairs only, giving "A=1;B=2" for ";"; an empty value still writes
    // its key and "=".
    if (i > 0 && out.concat(separator) != 0) return 1;
    if (out.concat(k->data, k->length) != 0 || out.concat('=') != 0) return 1;
    if (v != nullptr && v->length != 0 && out.concat(v->data, v->length) != 0) return 1;
  }
  // The terminator is not counted in the length and is left out when the buffer is full, so
  // readers should go by the length.
  if (out.data != nullptr && out.length < out.capacity) out.data[out.length] = '\0';
  return 0;
}
