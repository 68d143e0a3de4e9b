// The lexer of grammars and of the texts parsed against them: numbered tokens
// from the foundation scanner, keyword lists, quoted literals read as their
// quotes and inside, and saved reading positions for backtracking.
#ifndef TARNW_GRAMMAR_VOLEXER_H
#define TARNW_GRAMMAR_VOLEXER_H

#include <stdint.h>

#include "foundation/voscan.h"

// Token numbers of the lexer. Keywords take the numbers of their list
// (42 to 999 collide with none of these); productions are numbered from
// VO_FIRST_PRODUCTION_NUMBER.
enum VoLexToken : int16_t {
  VoLexEmptyValue = 0,
  VoLexEnd = 1,
  VoLexIdentifier = 2,
  VoLexQuoted = 3,
  VoLexUnterminated = 4,
  VoLexInteger = 5,
  VoLexTilde = 8,
  VoLexBackquote = 9,
  VoLexExclamation = 10,
  VoLexAt = 11,
  VoLexNumberSign = 12,
  VoLexDollar = 13,
  VoLexPercent = 14,
  VoLexCircumflex = 15,
  VoLexAmpersand = 16,
  VoLexAsterisk = 17,
  VoLexOpenParen = 18,
  VoLexCloseParen = 19,
  VoLexHyphen = 20,
  VoLexUnderscore = 21,
  VoLexPlus = 22,
  VoLexEquals = 23,
  VoLexBar = 24,
  VoLexBackslash = 25,
  VoLexOpenBrace = 26,
  VoLexOpenBracket = 27,
  VoLexCloseBrace = 28,
  VoLexCloseBracket = 29,
  VoLexColon = 30,
  VoLexSemicolon = 31,
  VoLexDoubleQuote = 32,
  VoLexSingleQuote = 33,
  VoLexLess = 34,
  VoLexComma = 35,
  VoLexGreater = 36,
  VoLexPeriod = 37,
  VoLexQuestion = 38,
  VoLexSlash = 39,
  VoLexLiteralQuote = 40,
  VoLexLiteralContents = 41
};

// Numbers from here on are productions; below are tokens.
enum : int16_t { VO_FIRST_PRODUCTION_NUMBER = 1000 };

// One record of a grammar or keyword table given as an array.
struct resourceElement {
  const char *text;
  int16_t number;
};

// The largest packed table: its size is a 16-bit quantity.
enum : uint32_t { VO_PACKED_MAX_SIZE = 65535 };

// Packs an array into the packed form (records of a NUL-terminated text and
// a little-endian int16, ended by an empty text) in a new ramAlloc block.
// 1 when an allocation fails, a text is null or empty (the packed form
// cannot hold it) or the packed form would exceed VO_PACKED_MAX_SIZE bytes.
int voPackResources(const resourceElement *elements, uint16_t count, char *&packed);
// Size of a packed table including its final empty text; 0 for null.
uint32_t voPackedSize(const char *packed);
// Reads the record at `record`: its text, its number and the record after it.
// 1 at the final empty text.
int voPackedRecord(const char *record, const char *&text, int16_t &number, const char *&next);

class VoKeywordList : public VoObject {
 public:
  VoKeywordList();
  explicit VoKeywordList(const char *packedList);
  ~VoKeywordList() override;

  // Copies the list (null counts as an empty list); 1 when memory runs out.
  int init(const char *packedList);
  // The number of the first record whose word matches; 1 when none does.
  int lookup(const char *word, int16_t &number) const;
  int lookup(const char *word, uint32_t length, int16_t &number) const;
  void setCaseSensitiveCompare(int32_t flag) { caseSensitive = flag; }

  char *packed;
  int32_t caseSensitive;
};

class VoLexer : public VoObject {
 public:
  VoLexer();
  VoLexer(const char *text, VoKeywordList *list);
  VoLexer(const char *text, voCPType cpType, VoKeywordList *list);
  ~VoLexer() override;

  // The next token; text is the lexer's own copy, valid until the next call.
  int nextToken(int16_t &number, const char *&text);
  // The current token (or piece of a symbol) computed again; with advance 1
  // the piece index moves on as nextToken moves it.
  int thisToken(int16_t &number, const char *&text, int advance);
  // The last token or piece is returned again by the next nextToken.
  void backup();
  // The reading position: a new copy of the current token (null when the
  // current scanner has read nothing), the piece index, a new scanner over
  // the open literal (null outside one) and the literal's quoted token. The
  // caller owns the copies; 1 when memory runs out.
  int getPosition(VoToken *&token, int16_t &subTokenIndex, VoScanner *&literal,
                  VoToken &enclosing) const;
  int setPosition(const VoToken *token, int16_t subTokenIndex, const VoScanner *literal,
                  const VoToken &enclosing);
  // The whole inside of the open literal; its remaining tokens are consumed.
  int getLiteralContents(const char *&text);
  int newString(const char *text);
  int newString(const char *text, voCPType cpType);
  void setLiteralQuoteChars(uint16_t c1, uint16_t c2, uint16_t c3);
  int setValidChars(const char *first, const char *middle, const char *both);
  void setKeywordList(VoKeywordList *list) { keywordList = list; }
  VoScanner *getScanner() { return currentScanner; }
  int tokenIsLiteral() const { return literalScanner != nullptr ? 1 : 0; }

  VoScanner *currentScanner;
  VoScanner *mainScanner;
  VoScanner *literalScanner;
  VoToken currentToken;
  VoToken enclosingToken;
  voCPType cpType;
  char *tokenText;
  int16_t subTokenIndex;
  VoKeywordList *keywordList;
  char *validFirstChars;
  char *validMiddleChars;
  char *validChars;

 private:
  void construct(const char *text, voCPType type, VoKeywordList *list);
  int setText(const char *bytes, uint32_t n);
  int setPieceText(const VoToken &token, int16_t piece);
  VoScanner *newLiteralScanner(const VoToken &quoted) const;
  int isEnclosing(const VoToken &token) const;
  int tokenNumber(const VoToken &token, int16_t piece, int16_t &number) const;
  void restartMain();
};

#endif
