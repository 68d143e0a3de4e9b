/*
 * Cuts text in a given code page into tokens that point into the text instead of copying it, so
 * the text must outlive them. getToken skips white space from position, picks the kind of token by
 * its first characters and extends it; finish then records the token, advances position and
 * updates the end flag. The character helpers decode and measure one character at an offset, which
 * lets the loops step over multi-byte characters whole. Keyword matching may read on through
 * several tokens, and the editing calls need a scanner set on a VoString, whose buffer they reload
 * after a change.
 */
#include "foundation/voscan.h"

#include <string.h>

#include "foundation/butil.h"
#include "foundation/vochar.h"

// Packs the first character into the high byte: >= is 62 * 256 + 61 = 15933, which also becomes
// the token type. Single characters stay at or below 0xFF, which is how getToken tells the two
// kinds apart.
#define OP2(a, b) ((uint32_t)(a)*256u + (uint32_t)(b))

// Order matters: two-character operators must directly follow the entry of their first character,
// because getToken stops looking at the next single one. The final 0 ends that search for the last
// entry.
const uint32_t VoScanner::Operators[] = {'?',           ',',           '(',           ')',
                                         '.',           '=',           OP2('=', '='), OP2('=', '*'),
                                         OP2('=', '<'), OP2('=', '>'), '+',           OP2('+', '+'),
                                         '&',           OP2('&', '&'), '|',           OP2('|', '|'),
                                         '-',           OP2('-', '-'), '/',           OP2('/', '/'),
                                         '*',           OP2('*', '*'), OP2('*', '='), '>',
                                         OP2('>', '='), '<',           OP2('<', '='), OP2('<', '>'),
                                         '!',           OP2('!', '='), OP2('!', '<'), OP2('!', '>'),
                                         ';',           ':',           '{',           '}',
                                         '$',           '#',           '%',           '@',
                                         '"',           '\'',          '`',           0};
const uint32_t VoScanner::OperatorCount = sizeof(VoScanner::Operators) / sizeof(uint32_t);

// 0xFFFF is a noncharacter in Unicode, so it can stand for a custom group that is not set.
static const uint16_t kNoGroup = 0xFFFF;

VoScanner::VoScanner() : text(nullptr), textLength(0), editString(nullptr), cpType(voCPLocale) {
  setDefaults();
}

VoScanner::VoScanner(const char *bytes, uint32_t n, voCPType cp)
    : text(bytes), textLength(n), editString(nullptr), cpType(cp) {
  setDefaults();
}

VoScanner::VoScanner(const char *bytes, voCPType cp)
    : text(bytes),
      textLength(bytes ? (uint32_t)strlen(bytes) : 0),
      editString(nullptr),
      cpType(cp) {
  setDefaults();
}

VoScanner::VoScanner(const VoSubString &view)
    : text(view.data), textLength(view.length), editString(nullptr), cpType(view.cpType) {
  setDefaults();
}

VoScanner::VoScanner(VoString &editable)
    : text(editable.data),
      textLength(editable.length),
      editString(&editable),
      cpType(editable.cpType) {
  setDefaults();
}

void VoScanner::setDefaults() {
  position = 0;
  // Must come before setDefaultQuotes, which clears a bit in scanFlags and would otherwise work on
  // an unset value.
  scanFlags = VO_SCAN_DECIMAL_POINTS;
  lastCharSize = 0;
  setDefaultQuotes();
}

void VoScanner::setScanString(const char *bytes, uint32_t n, voCPType cp) {
  text = bytes;
  textLength = n;
  cpType = cp;
  editString = nullptr;
  position = 0;
  // Quotes, groups and the comment setting carry over to the new text, but decimal points are
  // switched on again even if the caller had turned them off.
  scanFlags = (uint8_t)((scanFlags & ~VO_SCAN_END) | VO_SCAN_DECIMAL_POINTS);
}

void VoScanner::setScanString(VoString &editable) {
  setScanString(editable.data, editable.length, editable.cpType);
  // Set last, because the call above clears editString.
  editString = &editable;
}

void VoScanner::setDefaultQuotes() {
  quotes[0] = '\'';
  quotes[1] = '"';
  quotes[2] = '`';
  groupFlags = 0;
  customOpen = customClose = kNoGroup;
  // Restoring the quotes also switches off groups and comments, so call the setters for those
  // afterwards.
  scanFlags &= (uint8_t)~VO_SCAN_COMMENTS;
}

void VoScanner::setQuotingChars(uint16_t q1, uint16_t q2, uint16_t q3) {
  quotes[0] = q1;
  quotes[1] = q2;
  quotes[2] = q3;
}

void VoScanner::setCustomGroup(uint16_t open, uint16_t close) {
  customOpen = open;
  customClose = close;
}

void VoScanner::setComments(int on) {
  scanFlags =
      on ? (uint8_t)(scanFlags | VO_SCAN_COMMENTS) : (uint8_t)(scanFlags & ~VO_SCAN_COMMENTS);
}

void VoScanner::setDecimalPoints(int on) {
  scanFlags = on ? (uint8_t)(scanFlags | VO_SCAN_DECIMAL_POINTS)
                 : (uint8_t)(scanFlags & ~VO_SCAN_DECIMAL_POINTS);
}

int VoScanner::addWordStartChars(const char *chars) { return wordStart.concat(chars); }
int VoScanner::addWordContinueChars(const char *chars) { return wordContinue.concat(chars); }

int VoScanner::setDelimiters(const char *chars) {
  // With the length at zero, concat starts afresh, so this replaces the set, whereas the word
  // character calls add to theirs.
  delimiters.length = 0;
  return delimiters.concat(chars);
}

void VoScanner::resetValidChars() {
  wordStart.length = 0;
  wordContinue.length = 0;
}

// ---------------------------------------------------------------- characters

uint32_t VoScanner::charSize(uint32_t at) const {
  if (at >= textLength) return 0;
  uint32_t left = textLength - at;
  if (cpType == voCPUCS2) return left >= 2 ? 2 : 1;
  if (left == 1) return 1;
  uint32_t n = (uint32_t)voCharSize(text + at, cpType);
  // Inside the text the size is at least 1, so loops that step by it advance, and at most the
  // bytes left, so a character cut off at the end does not lead past it.
  return n == 0 ? 1 : n > left ? left : n;
}

uint16_t VoScanner::charAt(uint32_t at) const {
  // Giving 0 behind the end lets callers look ahead without a bounds check of their own.
  if (at >= textLength) return 0;
  uint32_t n = charSize(at);
  const unsigned char *p = (const unsigned char *)text + at;
  if (cpType == voCPUCS2) {
    if (n < 2) return p[0];
    uint16_t u;
    // Copied bytewise because the text may start at an odd address; the unit is taken in the byte
    // order of the machine.
    memcpy(&u, p, 2);
    return u;
  }
  if (n == 1) return p[0];
  // Example: the bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
  if (cpType == voCPUTF8 && n == 2) return (uint16_t)(((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu));
  if (cpType == voCPUTF8 && n == 3)
    return (uint16_t)(((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
  // Other multi-byte characters share this one value and cannot be told apart by charAt; outside
  // UCS-2 the class tests below look at the bytes themselves.
  return 0xFFFD;
}

// The character model reads a character through a NUL-padded copy, so that
// a view that is not terminated is never read past its end.
namespace {
struct CharCopy {
  char bytes[8];
  CharCopy(const char *text, uint32_t at, uint32_t n) {
    memset(bytes, 0, sizeof bytes);
    // Four bytes at most go into the eight, so at least four NULs follow.
    memcpy(bytes, text + at, n > 4 ? 4 : n);
  }
};
}  // namespace

bool VoScanner::isWhite(uint32_t at) const {
  if (cpType == voCPUCS2) return iswspace(charAt(at)) != 0;
  return voIsWhiteSpace(CharCopy(text, at, charSize(at)).bytes) != 0;
}

bool VoScanner::isLetter(uint32_t at) const {
  if (cpType == voCPUCS2) return iswalpha(charAt(at)) != 0;
  return voIsAlpha(CharCopy(text, at, charSize(at)).bytes, cpType) != 0;
}

bool VoScanner::isAlnum(uint32_t at) const {
  if (cpType == voCPUCS2) return iswalnum(charAt(at)) != 0;
  return voIsAlphaNumeric(CharCopy(text, at, charSize(at)).bytes, cpType) != 0;
}

bool VoScanner::isQuote(uint16_t c) const {
  // Excluding 0 lets a quote slot be disabled with 0 and keeps the 0 that charAt gives behind the
  // end from matching it.
  return c != 0 && (c == quotes[0] || c == quotes[1] || c == quotes[2]);
}

bool VoScanner::inSet(const VoString &set, uint16_t c) {
  // The sets are compared byte by byte, so a character above 0xFF cannot be a member.
  if (c == 0 || c > 0xFF) return false;
  for (uint32_t i = 0; i < set.length; i++)
    if ((unsigned char)set.data[i] == c) return true;
  return false;
}

static bool isDigit(uint16_t c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------- tokens

// Behind the quoted part that starts at `at`; a doubled quote stays inside.
uint32_t VoScanner::skipQuoted(uint32_t at, bool *closed) const {
  uint16_t q = charAt(at);
  uint32_t p = at + charSize(at);
  while (p < textLength) {
    uint32_t n = charSize(p);
    if (charAt(p) == q) {
      // In 'it''s' the quotes at 3 and 4 form a pair and the scan goes on at 5; the quote at 6
      // stands alone, so the result is 7.
      if (p + n < textLength && charAt(p + n) == q) {
        p += 2 * n;
        continue;
      }
      *closed = true;
      return p + n;
    }
    p += n;
  }
  *closed = false;
  return textLength;
}

// Behind the group that opens at `at`, nested pairs counted, quotes honoured.
uint32_t VoScanner::skipGroup(uint32_t at, uint16_t open, uint16_t close, bool *closed) const {
  uint32_t depth = 0;
  uint32_t p = at;
  while (p < textLength) {
    uint16_t c = charAt(p);
    // The opening character is exempt from the quote and close tests, so a custom group may use
    // the same character for both ends: the first opens and the next one closes.
    if (p != at && isQuote(c)) {
      bool qc = false;
      p = skipQuoted(p, &qc);
      // An unclosed quote has swallowed the rest of the text, so the group cannot close either.
      if (!qc) break;
      continue;
    }
    uint32_t n = charSize(p);
    if (c == close && depth > 0 && p != at) {
      // For (a(b)c) the depth goes 1, 2, 1, 0 and the result is 7, behind the outer parenthesis.
      if (--depth == 0) {
        *closed = true;
        return p + n;
      }
    } else if (c == open) {
      depth++;
    }
    p += n;
  }
  *closed = false;
  return textLength;
}

void VoScanner::finish(VoToken &token, uint32_t start, uint32_t end, int32_t type) {
  token.data = (char *)text + start;
  token.length = token.initialLength = end - start;
  token.cpType = cpType;
  token.startOffset = start;
  token.type = type;
  // Callers that consume more than the token itself, such as a newline or trailing blanks, must
  // move position again after this call.
  position = end;
  if (end >= textLength)
    scanFlags |= VO_SCAN_END;
  else
    scanFlags &= (uint8_t)~VO_SCAN_END;
}

void VoScanner::getToken(VoToken &token, int searchType) {
  // White space listed among the word start characters is not skipped here; it begins a word.
  uint32_t p = position;
  while (p < textLength && isWhite(p) && !inSet(wordStart, charAt(p))) p += charSize(p);
  if (p >= textLength) {
    lastCharSize = 0;
    finish(token, textLength, textLength, VoTokEnd);
    return;
  }
  uint32_t start = p;
  uint16_t c = charAt(p);
  uint32_t n = charSize(p);
  lastCharSize = (uint8_t)n;
  uint16_t next = charAt(p + n);
  bool closed = false;

  if (isQuote(c)) {
    uint32_t end = skipQuoted(p, &closed);
    finish(token, start, end, closed ? VoTokQuoted : VoTokUnclosed);
    return;
  }
  // Stays 0 when no group opens here; with its group flag off, a parenthesis or brace goes on to
  // the tests below.
  uint16_t close = 0;
  if (c == '(' && (groupFlags & VO_SCAN_PAREN_GROUPS))
    close = ')';
  else if (c == '{' && (groupFlags & VO_SCAN_BRACE_GROUPS))
    close = '}';
  else if (customOpen != kNoGroup && c == customOpen)
    close = customClose;
  if (close != 0) {
    uint32_t end = skipGroup(p, c, close, &closed);
    finish(token, start, end, closed ? VoTokQuoted : VoTokUnclosed);
    return;
  }
  if ((scanFlags & VO_SCAN_COMMENTS) && c == '-' && next == '-') {
    uint32_t end = p;
    while (end < textLength && charAt(end) != '\n') end += charSize(end);
    finish(token, start, end, VoTokComment);
    if (end < textLength) {  // the newline is consumed, not part of the comment
      position = end + charSize(end);
      if (position >= textLength) scanFlags |= VO_SCAN_END;
    }
    return;
  }
  if ((scanFlags & VO_SCAN_COMMENTS) && c == '/' && next == '*') {
    uint32_t end = p + 2 * n;
    while (end < textLength && !(charAt(end) == '*' && charAt(end + charSize(end)) == '/'))
      end += charSize(end);
    end = end < textLength ? end + 2 * charSize(end) : textLength;
    finish(token, start, end > textLength ? textLength : end, VoTokComment);
    return;
  }

  int32_t type;
  // The order of these tests decides the type: a list item wins over the rest, so 12 is an item in
  // that mode and a number otherwise.
  if (searchType == SearchListItems && c != ',' && c != '(' && c != ')' && c != '|') {
    type = VoTokListItem;
  } else if (searchType == SearchIdentifiers && (isLetter(p) || c == '_' || c == '#')) {
    type = VoTokIdentifier;
  } else if (delimiters.length != 0 && !inSet(delimiters, c)) {
    // With delimiters set, whatever is not one of them belongs to the word, digits and inner
    // blanks included: with the comma as delimiter, "a b,c" gives the word "a b".
    type = VoTokWord;
  } else if (isLetter(p) || c == '_' || inSet(wordStart, c)) {
    type = VoTokWord;
  } else if (isDigit(c)) {
    type = VoTokNumber;
  } else if ((scanFlags & VO_SCAN_DECIMAL_POINTS) && c == '.' && isDigit(next)) {
    type = VoTokDecimal;
  } else if (c == '(' && next == '+' && charAt(p + 2 * n) == ')') {
    // The three characters (+) become one token; this test must precede the table, which would
    // return the parenthesis alone.
    finish(token, start, p + 3 * n, VoTokOuterJoin);
    return;
  } else {
    type = VoTokOther;
    // Leaves out the closing 0, so entry i + 1 exists. A character that is not in the table
    // becomes a one-character token of type VoTokOther.
    for (uint32_t i = 0; i + 1 < OperatorCount; i++) {
      if (Operators[i] > 0xFF || Operators[i] != c) continue;
      type = (int32_t)c;
      // For <> the search starts behind the < entry, passes <= and matches the second character of
      // <>. Without a match the single character is the token.
      for (uint32_t j = i + 1; Operators[j] > 0xFF; j++) {
        if ((Operators[j] & 0xFF) == next) {
          finish(token, start, p + n + charSize(p + n), (int32_t)Operators[j]);
          return;
        }
      }
      break;
    }
    finish(token, start, p + n, type);
    return;
  }

  // Continuation.
  p += n;
  while (p < textLength) {
    uint16_t d = charAt(p);
    bool more = false;
    switch (type) {
      case VoTokWord:
        more = delimiters.length != 0 ? !inSet(delimiters, d)
                                      : (isAlnum(p) || d == '_' || inSet(wordContinue, d));
        break;
      case VoTokIdentifier: more = isAlnum(p) || d == '_' || d == '#' || d == '$'; break;
      case VoTokListItem:
        more = !isWhite(p) && d >= 0x20 && d != ',' && d != '(' && d != ')' && d != '|';
        break;
      default:  // numbers
        if (isDigit(d)) {
          more = true;
        } else if (d == '.' && type == VoTokNumber && (scanFlags & VO_SCAN_DECIMAL_POINTS)) {
          // The change of type makes a second point end the token: 1.2.3 gives 1.2 and then .3.
          type = VoTokDecimal;
          more = true;
        }
        break;
    }
    if (!more) break;
    p += charSize(p);
  }
  finish(token, start, p, type);
}

void VoScanner::getToken(VoToken &token, uint32_t start, uint32_t n) {
  // Clamped before n, so that the subtraction below cannot wrap. This overload just builds a view;
  // position and the end flag stay as they are.
  if (start > textLength) start = textLength;
  if (n > textLength - start) n = textLength - start;
  token.data = (char *)text + start;
  token.length = token.initialLength = n;
  token.cpType = cpType;
  token.startOffset = start;
  token.type = VoTokNone;
}

void VoScanner::getDelimitedToken(VoToken &token, uint16_t delimiter) {
  uint32_t p = position;
  while (p < textLength && isWhite(p)) p += charSize(p);
  if (p >= textLength) {
    finish(token, textLength, textLength, VoTokEnd);
    return;
  }
  if (charAt(p) == delimiter) {
    // An empty item leaves position on the delimiter. The caller has to read the delimiter before
    // asking for the next item, or it gets the same empty one again.
    finish(token, p, p, VoTokNone);
    return;
  }
  uint32_t start = p;
  uint32_t lastEnd = p;  // behind the last character that is not white space
  int32_t type = VoTokDelimited;
  while (p < textLength) {
    uint16_t c = charAt(p);
    if (c == delimiter) break;
    bool closed = true;
    // Quoted parts and enabled groups are passed over whole, so a delimiter inside them does not
    // split the item.
    if (isQuote(c)) {
      p = skipQuoted(p, &closed);
    } else if (c == '(' && (groupFlags & VO_SCAN_PAREN_GROUPS)) {
      p = skipGroup(p, '(', ')', &closed);
    } else if (c == '{' && (groupFlags & VO_SCAN_BRACE_GROUPS)) {
      p = skipGroup(p, '{', '}', &closed);
    } else {
      bool white = isWhite(p);
      p += charSize(p);
      // Drops trailing white space but keeps inner blanks: "a b , c" split at the comma gives "a
      // b", with position on the comma at 4.
      if (!white) lastEnd = p;
      continue;
    }
    if (!closed) type = VoTokUnclosed;
    lastEnd = p;
  }
  finish(token, start, lastEnd, type);
  position = p;  // the delimiter is read by the next getToken
  // finish judged the end by lastEnd, but trailing white space may have carried p to the end of
  // the text, so the flag is worked out again.
  if (p >= textLength)
    scanFlags |= VO_SCAN_END;
  else
    scanFlags &= (uint8_t)~VO_SCAN_END;
}

void VoScanner::unGetToken(const VoToken &token) {
  position = token.startOffset;
  scanFlags &= (uint8_t)~VO_SCAN_END;
}

int VoScanner::changeToken(VoToken &token, const char *replacement) {
  if (editString == nullptr || replacement == nullptr) return 1;
  uint32_t n = (uint32_t)strlen(replacement);
  uint32_t old = token.length;
  if (editString->changeBytes(token.startOffset, old, replacement, n) != 0) return 1;
  // The edit may have moved the buffer, so the text and this token are pointed at it anew; data
  // pointers of tokens read earlier may be stale.
  text = editString->data;
  textLength = editString->length;
  // Assumes that position lies behind the token: at 10, replacing 3 bytes by 5 gives 12. Signed
  // 64-bit arithmetic covers shorter replacements.
  position = (uint32_t)((int64_t)position + (int64_t)n - (int64_t)old);
  token.data = (char *)text + token.startOffset;
  token.length = token.initialLength = n;
  return 0;
}

int VoScanner::insertToken(VoToken &token, const char *insertion) {
  // Tested before editString, so inserting nothing succeeds on a read-only scanner too.
  if (insertion == nullptr || *insertion == '\0') return 0;
  if (editString == nullptr) return 1;
  uint32_t n = (uint32_t)strlen(insertion);
  if (editString->changeBytes(token.startOffset, 0, insertion, n) != 0) return 1;
  text = editString->data;
  textLength = editString->length;
  position += n;
  // The insertion goes in front, so the token keeps its content and moves n bytes to the right.
  token.startOffset += n;
  token.data = (char *)text + token.startOffset;
  return 0;
}

// Compares the token and the tokens after it with the blank-separated words
// of the keyword.
int VoScanner::matchWords(VoToken &token, const char *keyword, bool ci) {
  if (keyword == nullptr) return 0;
  // Matching several words reads ahead; a mismatch puts position and flags back, as if only the
  // first token had been read.
  uint32_t savedPosition = position;
  uint8_t savedFlags = scanFlags;
  const char *word = keyword;
  const VoSubString *current = &token;
  VoToken next;
  uint32_t end = token.startOffset + token.length;
  for (;;) {
    const char *blank = strchr(word, ' ');
    uint32_t n = blank ? (uint32_t)(blank - word) : (uint32_t)strlen(word);
    bool same = current->length == n && (ci ? strEqualCi(current->data, n, word, n) != 0
                                            : (n == 0 || memcmp(current->data, word, n) == 0));
    if (!same) {
      position = savedPosition;
      scanFlags = savedFlags;
      return 0;
    }
    if (current == &next) end = next.startOffset + next.length;
    if (blank == nullptr) break;
    // Keyword words are separated by exactly one blank; a second one would ask for an empty word,
    // which only an empty token matches.
    word = blank + 1;
    getToken(next);
    current = &next;
  }
  // On success the token spans all matched words and the space between them: ORDER BY found in
  // "ORDER   BY x" gives length 10, and scanning goes on behind BY. The type remains that of the
  // first word.
  token.length = token.initialLength = end - token.startOffset;
  return 1;
}

int VoScanner::isEqual(VoToken &token, const char *keyword) {
  return matchWords(token, keyword, false);
}
int VoScanner::isEqualCi(VoToken &token, const char *keyword) {
  return matchWords(token, keyword, true);
}

int VoScanner::isInSet(VoToken &token, const char *list) {
  // The list is a row of NUL-terminated keywords closed by an empty one, as in "AND\0OR\0". The
  // first match wins, so a longer keyword must precede one that is its beginning: ORDER BY before
  // ORDER.
  for (const char *k = list; k != nullptr && *k != '\0'; k += strlen(k) + 1)
    if (isEqual(token, k)) return 1;
  return 0;
}

int VoScanner::isInSetCi(VoToken &token, const char *list) {
  for (const char *k = list; k != nullptr && *k != '\0'; k += strlen(k) + 1)
    if (isEqualCi(token, k)) return 1;
  return 0;
}

int VoScanner::isTokenWithin(const char *keyword) {
  VoToken token;
  // Searches from position onwards and does not go back: afterwards the scanner stands behind the
  // match or at the end.
  for (getToken(token); token.type != VoTokEnd; getToken(token))
    if (isEqual(token, keyword)) return 1;
  return 0;
}

int VoScanner::isTokenWithinCi(const char *keyword) {
  VoToken token;
  for (getToken(token); token.type != VoTokEnd; getToken(token))
    if (isEqualCi(token, keyword)) return 1;
  return 0;
}

int VoScanner::parseAny(VoArray &array, uint16_t delimiter, bool copies) {
  array.deleteContents();
  array.flags |= VO_ARRAY_OWNS_OBJECTS;
  VoToken token;
  for (;;) {
    getDelimitedToken(token, delimiter);
    // Reached at once for blank text, which gives no items, and also after a final delimiter: "a,"
    // gives one item, while "a,,b" gives three with an empty one in the middle.
    if (token.type == VoTokEnd) break;
    VoSubString *item;
    if (copies) {
      VoString *copy = new VoString(cpType);
      if (copy == nullptr) return 1;
      if (copy->initialize(token.data, token.length, cpType) != 0) {
        delete copy;
        return 1;
      }
      item = copy;
    } else {
      // These items point into the scanned text and hold good only as long as it does.
      item = new VoSubString(token.data, token.length, cpType);
      if (item == nullptr) return 1;
    }
    if (array.addAtIndex(item, array.count) != 0) {
      // The array did not take the item, so it is freed here; items added before the failure stay
      // in the array.
      delete item;
      return 1;
    }
    // Reads the delimiter that getDelimitedToken left in place.
    getToken(token);
    if (token.type == VoTokEnd) break;
  }
  return 0;
}

int VoScanner::parseList(VoArray &array, uint16_t delimiter) {
  return parseAny(array, delimiter, false);
}
int VoScanner::parseListVoString(VoArray &array, uint16_t delimiter) {
  return parseAny(array, delimiter, true);
}
