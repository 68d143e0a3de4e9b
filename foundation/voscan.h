// The tokenizer of the class layers: tokens are views into the scanned text.
#ifndef TARNW_FOUNDATION_VOSCAN_H
#define TARNW_FOUNDATION_VOSCAN_H

#include <stdint.h>

#include "foundation/voarray.h"
#include "foundation/vostring.h"

// Token types; operators are their character code, or first * 256 + second.
enum VoTokenType : int32_t {
  // The named types stay below 32, the first printable character code, so an operator made of
  // printable characters cannot clash with them: '<' is 60, and '<=' is 60 * 256 + 61 = 15421.
  VoTokNone = 0,
  VoTokEnd = 1,
  VoTokWord = 2,
  VoTokQuoted = 3,
  VoTokUnclosed = 4,
  VoTokNumber = 5,
  VoTokListItem = 6,
  VoTokIdentifier = 7,
  VoTokDelimited = 8,
  VoTokDecimal = 9,
  VoTokOther = 10,
  VoTokComment = 11,
  VoTokOuterJoin = 12
};

enum SearchType { SearchOrdinary = 0, SearchListItems = 1, SearchIdentifiers = 2 };

// A token adds a type and a start offset to a view. It holds no copy of the bytes, so the scanned
// text must outlive it and a buffer that moves leaves it stale.
class VoToken : public VoSubString {
 public:
  VoToken() : type(VoTokNone), startOffset(0) {}
  explicit VoToken(voCPType cp) : VoSubString(cp), type(VoTokNone), startOffset(0) {}
  VoToken(const char *text, uint32_t n, uint32_t start, voCPType cp = voCPLocale)
      : VoSubString(text, n, cp), type(VoTokNone), startOffset(start) {}

  // Whether the token is a number, with or without a decimal point.
  bool isNumber() const { return type == VoTokNumber || type == VoTokDecimal; }

  // An int32_t and not a VoTokenType, because it also carries operator codes, which have no
  // enumerator.
  int32_t type;
  uint32_t startOffset;
};

// Bits of VoScanner::groupFlags.
enum { VO_SCAN_BRACE_GROUPS = 0x01, VO_SCAN_PAREN_GROUPS = 0x02 };
// Bits of VoScanner::scanFlags.
enum { VO_SCAN_COMMENTS = 0x01, VO_SCAN_DECIMAL_POINTS = 0x02, VO_SCAN_END = 0x04 };

// The text and the editable string are held as plain pointers and no destructor is declared to
// release them. The caller keeps both alive while the scanner or its tokens are in use.
class VoScanner : public VoObject {
 public:
  VoScanner();
  VoScanner(const char *text, uint32_t n, voCPType cp = voCPLocale);
  explicit VoScanner(const char *text, voCPType cp = voCPLocale);
  explicit VoScanner(const VoSubString &view);
  explicit VoScanner(VoString &editable);

  void setScanString(const char *text, uint32_t n, voCPType cp = voCPLocale);
  void setScanString(VoString &editable);
  void setDefaultQuotes();

  // Settings (0 disables a quote character; 0xFFFF means no custom group).
  void setQuotingChars(uint16_t q1, uint16_t q2, uint16_t q3);
  // Replaces both bits at once: to have brace and paren groups together pass 0x01 | 0x02 = 0x03,
  // since passing one bit turns the other off.
  void setGroups(uint8_t flags) { groupFlags = flags; }
  void setCustomGroup(uint16_t open, uint16_t close);
  void setComments(int on);
  void setDecimalPoints(int on);
  int addWordStartChars(const char *chars);
  int addWordContinueChars(const char *chars);
  int setDelimiters(const char *chars);
  void resetValidChars();

  void getToken(VoToken &token, int searchType = SearchOrdinary);
  void getToken(VoToken &token, uint32_t start, uint32_t n);
  void getDelimitedToken(VoToken &token, uint16_t delimiter);
  void unGetToken(const VoToken &token);
  int changeToken(VoToken &token, const char *text);
  int insertToken(VoToken &token, const char *text);
  int isEqual(VoToken &token, const char *keyword);
  int isEqualCi(VoToken &token, const char *keyword);
  int isInSet(VoToken &token, const char *list);
  int isInSetCi(VoToken &token, const char *list);
  int isTokenWithin(const char *keyword);
  int isTokenWithinCi(const char *keyword);
  int parseList(VoArray &array, uint16_t delimiter);
  int parseListVoString(VoArray &array, uint16_t delimiter);

  // Reads a flag and does not compare position with textLength, so the answer changes only when
  // VO_SCAN_END is set or cleared.
  bool atEnd() const { return (scanFlags & VO_SCAN_END) != 0; }

  // Declared without a size, so users of this header cannot apply sizeof and need OperatorCount as
  // the loop bound. Table and count have to change together.
  static const uint32_t Operators[];
  static const uint32_t OperatorCount;

  const char *text;
  uint32_t textLength;
  uint16_t quotes[3];
  uint32_t position;
  uint8_t groupFlags;
  VoString *editString;
  VoString wordStart;
  VoString wordContinue;
  VoString delimiters;
  voCPType cpType;
  uint16_t customOpen;
  uint16_t customClose;
  // Settings and the end state share this byte. Change single bits, because a plain assignment
  // would drop the others.
  uint8_t scanFlags;
  uint8_t lastCharSize;

 private:
  void setDefaults();
  uint32_t charSize(uint32_t at) const;
  uint16_t charAt(uint32_t at) const;
  bool isWhite(uint32_t at) const;
  bool isLetter(uint32_t at) const;
  bool isAlnum(uint32_t at) const;
  bool isQuote(uint16_t c) const;
  static bool inSet(const VoString &set, uint16_t c);
  // As const members, this and skipGroup cannot move position; they work from the offset passed in
  // and report through the return value and closed.
  uint32_t skipQuoted(uint32_t at, bool *closed) const;
  uint32_t skipGroup(uint32_t at, uint16_t open, uint16_t close, bool *closed) const;
  void finish(VoToken &token, uint32_t start, uint32_t end, int32_t type);
  int matchWords(VoToken &token, const char *keyword, bool ci);
  int parseAny(VoArray &array, uint16_t delimiter, bool copies);
};

#endif
