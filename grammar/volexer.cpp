/*
 * Packs texts with 16-bit numbers into one byte block, looks words up in such a block, and turns
 * scanner tokens into the numbers a parser works with. The lexer draws raw tokens from a main
 * scanner and, when one is a quoted literal, opens a second scanner over its inside until that
 * runs dry. Reading, stepping back and restoring a position share the current token, the enclosing
 * quoted token and the piece index. Which scanner is current, together with the current token,
 * tells where in a literal the reading stands, so a change to one of these has to keep the others
 * in step.
 */
#include "grammar/volexer.h"

#include <string.h>

#include "foundation/butil.h"
#include "foundation/ramalloc.h"

// ---------------------------------------------------------------- packed tables

// A record is its text, the text's NUL and two bytes of number.
static const uint32_t kRecordOverhead = 3;
// The final empty text.
static const uint32_t kTableEnd = 1;

// Measures first and writes second, so nothing is allocated when an element is refused. The single
// record "ab" with number 258 takes 1 + 2 + 3 = 6 bytes: a, b, NUL, 2, 1 and the final NUL. A
// count of 0 gives a table of one NUL byte, even with a null array.
int voPackResources(const resourceElement *elements, uint16_t count, char *&packed) {
  packed = nullptr;
  if (elements == nullptr && count != 0) return 1;
  uint64_t size = kTableEnd;
  for (uint16_t i = 0; i < count; i++) {
    // An empty text would end the table there and lose the records behind.
    const char *text = elements[i].text;
    if (text == nullptr || *text == '\0') return 1;
    size += strlen(text) + kRecordOverhead;
    if (size > VO_PACKED_MAX_SIZE) return 1;
  }
  char *out = (char *)ramAlloc((size_t)size);
  if (out == nullptr) return 1;
  char *p = out;
  for (uint16_t i = 0; i < count; i++) {
    const char *text = elements[i].text;
    size_t n = strlen(text);
    memcpy(p, text, n + 1);
    p += n + 1;
    // Going through an unsigned type splits negative numbers into plain bytes: -2 becomes 0xFFFE
    // and is stored as FE FF.
    uint16_t v = (uint16_t)elements[i].number;
    *p++ = (char)(v & 0xFF);
    *p++ = (char)(v >> 8);
  }
  *p = '\0';
  packed = out;
  return 0;
}

// Callers may pass the same variable as record and next, because record is a copy of the pointer
// and next is written last. At the end of the table no output is touched, which leaves such a
// variable on the final empty text.
int voPackedRecord(const char *record, const char *&text, int16_t &number, const char *&next) {
  if (record == nullptr || *record == '\0') return 1;
  size_t n = strlen(record);
  // Unsigned bytes keep a value such as 0xFE from being sign-extended before the two are joined;
  // FE FF gives 0xFFFE, which is -2 again.
  const unsigned char *num = (const unsigned char *)record + n + 1;
  text = record;
  number = (int16_t)(uint16_t)(num[0] | (num[1] << 8));
  next = record + n + kRecordOverhead;
  return 0;
}

uint32_t voPackedSize(const char *packed) {
  if (packed == nullptr) return 0;
  const char *p = packed;
  const char *text;
  int16_t number;
  // The body is empty because the call itself moves p. In the six-byte table for "ab", p stops at
  // offset 5, and the final NUL makes the size 6.
  while (voPackedRecord(p, text, number, p) == 0) {
  }
  return (uint32_t)(p - packed) + kTableEnd;
}

// ---------------------------------------------------------------- keyword list

VoKeywordList::VoKeywordList() : packed(nullptr), caseSensitive(1) {}

// A constructor cannot report a failure: if memory runs out, packed stays null and lookup finds
// nothing.
VoKeywordList::VoKeywordList(const char *packedList) : packed(nullptr), caseSensitive(1) {
  init(packedList);
}

VoKeywordList::~VoKeywordList() { ramFree(packed); }

// The new copy is complete before the old table is freed, so a failed call leaves the list as it
// was, and the list's own table may be passed in.
int VoKeywordList::init(const char *packedList) {
  static const char kEmpty[1] = {'\0'};
  const char *source = packedList ? packedList : kEmpty;
  uint32_t size = voPackedSize(source);
  char *copy = (char *)ramAlloc(size);
  if (copy == nullptr) return 1;
  memcpy(copy, source, size);
  ramFree(packed);
  packed = copy;
  return 0;
}

int VoKeywordList::lookup(const char *word, int16_t &number) const {
  return lookup(word, word ? (uint32_t)strlen(word) : 0, number);
}

// Walks the records from the front, so the earlier of two equal words wins. The length is in bytes
// and the word needs no NUL, which lets tokenNumber pass a token's bytes straight from the scanned
// text. When nothing matches, number keeps its old value.
int VoKeywordList::lookup(const char *word, uint32_t length, int16_t &number) const {
  if (packed == nullptr || word == nullptr) return 1;
  const char *p = packed;
  const char *text;
  int16_t value;
  while (voPackedRecord(p, text, value, p) == 0) {
    uint32_t n = (uint32_t)strlen(text);
    // Comparing the lengths first keeps memcmp inside the word and stops a mere prefix from
    // matching.
    bool equal = caseSensitive ? (n == length && memcmp(text, word, n) == 0)
                               : strEqualCi(text, n, word, length) != 0;
    if (equal) {
      number = value;
      return 0;
    }
  }
  return 1;
}

// ---------------------------------------------------------------- lexer

namespace {

// Pieces of a symbol the scanner reads as one token.
const int16_t kPairPieces = 2;
const int16_t kOuterJoinPieces = 3;
// Scanner kinds above this are two-character symbols (first * 256 + second).
const int32_t kLastSingleKind = 0xFF;
// Scanner kinds below this that are not listed are not character codes.
const int32_t kFirstCharacterKind = 13;

// Tells how many numbered tokens one scanner token yields. The kind 31868, for instance, is 124 *
// 256 + 124, the symbol ||, and is handed out as two bars.
int16_t pieceCount(const VoToken &token) {
  if (token.type > kLastSingleKind) return kPairPieces;
  if (token.type == VoTokOuterJoin) return kOuterJoinPieces;
  return 1;
}

bool isMultiPiece(const VoToken &token) { return pieceCount(token) > 1; }

uint32_t charBytes(const VoToken &token) { return token.cpType == voCPUCS2 ? 2 : 1; }

// The piece counts characters, not bytes: piece 1 starts at byte 2 in UCS-2 and at byte 1
// otherwise. A piece behind the token's end gives 0, for which symbolNumber has no number.
uint16_t pieceChar(const VoToken &token, int16_t piece) {
  uint32_t at = (uint32_t)piece * charBytes(token);
  if (at >= token.length) return 0;
  if (token.cpType == voCPUCS2 && at + 1 < token.length) {
    uint16_t u;
    // Copied bytewise since the token's data need not be aligned for a 16-bit read; the unit is
    // taken in the machine's own byte order.
    memcpy(&u, token.data + at, 2);
    return u;
  }
  return (unsigned char)token.data[at];
}

// The result 0 says that the character has no number; tokenNumber turns it into a failure.
int16_t symbolNumber(uint16_t c) {
  switch (c) {
    case '~': return VoLexTilde;
    case '`': return VoLexBackquote;
    case '!': return VoLexExclamation;
    case '@': return VoLexAt;
    case '#': return VoLexNumberSign;
    case '$': return VoLexDollar;
    case '%': return VoLexPercent;
    case '^': return VoLexCircumflex;
    case '&': return VoLexAmpersand;
    case '*': return VoLexAsterisk;
    case '(': return VoLexOpenParen;
    case ')': return VoLexCloseParen;
    case '-': return VoLexHyphen;
    case '_': return VoLexUnderscore;
    case '+': return VoLexPlus;
    case '=': return VoLexEquals;
    case '|': return VoLexBar;
    case '\\': return VoLexBackslash;
    case '{': return VoLexOpenBrace;
    case '[': return VoLexOpenBracket;
    case '}': return VoLexCloseBrace;
    case ']': return VoLexCloseBracket;
    case ':': return VoLexColon;
    case ';': return VoLexSemicolon;
    case '"': return VoLexDoubleQuote;
    case '\'': return VoLexSingleQuote;
    case '<': return VoLexLess;
    case ',': return VoLexComma;
    case '>': return VoLexGreater;
    case '.': return VoLexPeriod;
    case '?': return VoLexQuestion;
    case '/': return VoLexSlash;
    default: return 0;
  }
}

// Bytes of the quote character at the start of a quoted token.
uint32_t quoteBytes(const VoToken &quoted) {
  if (quoted.length == 0) return 0;
  uint32_t n = quoted.cpType == voCPUCS2 ? 2 : (uint32_t)voCharSize(quoted.data, quoted.cpType);
  if (n == 0) n = 1;
  // The size is capped by the token's length, so callers that step over the quote stay inside the
  // token.
  return n > quoted.length ? quoted.length : n;
}

// Stands a scanner behind its last character and reads the token found there, the one by which
// nextToken recognises the end of a literal.
void setEnd(VoScanner &scanner, VoToken &end) {
  scanner.position = scanner.textLength;
  scanner.getToken(end);
}

}  // namespace

VoLexer::VoLexer()
    : currentScanner(nullptr),
      mainScanner(nullptr),
      literalScanner(nullptr),
      currentToken(voCPLocale),
      enclosingToken(voCPLocale),
      cpType(voCPLocale),
      tokenText(nullptr),
      subTokenIndex(0),
      keywordList(nullptr),
      validFirstChars(nullptr),
      validMiddleChars(nullptr),
      validChars(nullptr) {}

VoLexer::VoLexer(const char *text, VoKeywordList *list) : VoLexer() {
  construct(text, voCPLocale, list);
}

VoLexer::VoLexer(const char *text, voCPType type, VoKeywordList *list) : VoLexer() {
  construct(text, type, list);
}

// The keyword list is only referred to and the destructor leaves it alone, so its owner must keep
// it for as long as the lexer uses it.
void VoLexer::construct(const char *text, voCPType type, VoKeywordList *list) {
  cpType = type;
  keywordList = list;
  currentToken = VoToken(type);
  enclosingToken = VoToken(type);
  mainScanner = new VoScanner(text ? text : "", type);
  if (mainScanner != nullptr) mainScanner->setDecimalPoints(0);
  currentScanner = mainScanner;
}

VoLexer::~VoLexer() {
  delete literalScanner;
  delete mainScanner;
  ramFree(tokenText);
  ramFree(validFirstChars);
  ramFree(validMiddleChars);
  ramFree(validChars);
}

// The copy is made before the old text goes, so bytes may point into tokenText and a failure
// leaves the last text in place.
int VoLexer::setText(const char *bytes, uint32_t n) {
  char *copy = ramAllocStr(bytes ? bytes : "", n);
  if (copy == nullptr) return 1;
  ramFree(tokenText);
  tokenText = copy;
  return 0;
}

// The text of the token's piece: the whole token, or one character of a
// symbol the scanner read as one.
int VoLexer::setPieceText(const VoToken &token, int16_t piece) {
  if (!isMultiPiece(token)) return setText(token.data, token.length);
  uint32_t width = charBytes(token);
  uint32_t at = (uint32_t)piece * width;
  if (at >= token.length) return setText("", 0);
  return setText(token.data + at, width);
}

// Holds only between the opening quote and the first token of the inside: the literal is open and
// the quoted token is still current. Tokens are compared by place and length, so another literal
// with the same text does not match. After the closing quote the quoted token is current again,
// but literalScanner is null by then.
int VoLexer::isEnclosing(const VoToken &token) const {
  return literalScanner != nullptr && token.type == VoTokQuoted &&
                 token.data == enclosingToken.data && token.length == enclosingToken.length
             ? 1
             : 0;
}

// A scanner over the inside of a quoted token: no decimals, no quotes, the
// lexer's extra word characters.
VoScanner *VoLexer::newLiteralScanner(const VoToken &quoted) const {
  uint32_t q = quoteBytes(quoted);
  // With one-byte quotes, 'ab' has length 4 and an inside of 2 bytes from offset 1. A token too
  // short for two quotes counts as empty.
  uint32_t inside = quoted.length >= 2 * q ? quoted.length - 2 * q : 0;
  VoScanner *scanner = new VoScanner(quoted.data ? quoted.data + q : "", inside, cpType);
  if (scanner == nullptr) return nullptr;
  scanner->setDecimalPoints(0);
  scanner->setQuotingChars(0, 0, 0);
  int rc = 0;
  if (validFirstChars) rc |= scanner->addWordStartChars(validFirstChars);
  if (validMiddleChars) rc |= scanner->addWordContinueChars(validMiddleChars);
  if (validChars) {
    rc |= scanner->addWordStartChars(validChars);
    rc |= scanner->addWordContinueChars(validChars);
  }
  // A scanner that lacks some of the extra characters would split words differently from the main
  // one, so it is not handed out.
  if (rc != 0) {
    delete scanner;
    return nullptr;
  }
  return scanner;
}

int VoLexer::tokenNumber(const VoToken &token, int16_t piece, int16_t &number) const {
  switch (token.type) {
    case VoTokNone: number = VoLexEmptyValue; return 0;
    case VoTokEnd: number = VoLexEnd; return 0;
    case VoTokWord:
      // A failed lookup does not set number, so the identifier number is filled in here. A keyword
      // is recognised inside a literal too, since both scanners' words pass through this case.
      if (keywordList == nullptr || keywordList->lookup(token.data, token.length, number) != 0)
        number = VoLexIdentifier;
      return 0;
    case VoTokQuoted: number = VoLexQuoted; return 0;
    case VoTokUnclosed: number = VoLexUnterminated; return 0;
    case VoTokNumber: number = VoLexInteger; return 0;
    default: break;
  }
  // What remains are symbols, and the kind decides where the character comes from: the token's
  // first character, the character at the piece index, or the kind itself.
  uint16_t c;
  if (token.type == VoTokOther)
    c = pieceChar(token, 0);
  else if (isMultiPiece(token))
    c = pieceChar(token, piece);
  else if (token.type >= kFirstCharacterKind && token.type <= kLastSingleKind)
    c = (uint16_t)token.type;
  else
    return 1;  // comments, decimals, list items, search-mode identifiers
  int16_t n = symbolNumber(c);
  if (n == 0) return 1;
  number = n;
  return 0;
}

// If ab is no keyword, 'ab' comes out in three calls: literal quote, identifier ab, literal quote.
// An empty literal gives the same three with an empty identifier, so a grammar sees one shape for
// both.
int VoLexer::nextToken(int16_t &number, const char *&text) {
  text = "";
  if (currentScanner == nullptr) return 1;
  // After the first bar of || the index is 1, below the piece count 2, so the second bar comes
  // from the current token without a read. At 2 a new token is due. Single-piece tokens stay at
  // index 0 and lead to a read each time.
  if (subTokenIndex == 0 || subTokenIndex >= pieceCount(currentToken)) {
    VoToken raw(cpType);
    currentScanner->getToken(raw);
    if (currentScanner == literalScanner && raw.type == VoTokEnd) {
      if (isEnclosing(currentToken)) {
        // An empty literal: one identifier with an empty text.
        if (setText("", 0) != 0) return 1;
        // With the end token current, isEnclosing fails on the next call, which therefore goes on
        // to the closing quote.
        currentToken = raw;
        subTokenIndex = 0;
        number = VoLexIdentifier;
        text = tokenText;
        return 0;
      }
      // End of the literal: its closing quote, then the main scanner again.
      uint32_t q = quoteBytes(enclosingToken);
      // The text is set before the literal is closed, so a lack of memory leaves the literal open.
      if (setText(enclosingToken.data + enclosingToken.length - q, q) != 0) return 1;
      delete literalScanner;
      literalScanner = nullptr;
      currentScanner = mainScanner;
      currentToken = enclosingToken;
      subTokenIndex = pieceCount(enclosingToken);
      number = VoLexLiteralQuote;
      text = tokenText;
      return 0;
    }
    if (raw.type == VoTokQuoted && literalScanner == nullptr) {
      VoScanner *literal = newLiteralScanner(raw);
      if (literal == nullptr || setText(raw.data, quoteBytes(raw)) != 0) {
        delete literal;
        return 1;
      }
      literalScanner = literal;
      currentScanner = literal;
      // Making the quoted token both enclosing and current is the state isEnclosing recognises as
      // a literal just opened.
      enclosingToken = raw;
      currentToken = raw;
      subTokenIndex = 0;
      number = VoLexLiteralQuote;
      text = tokenText;
      return 0;
    }
    currentToken = raw;
    subTokenIndex = 0;
  }
  // The text has to be set first, because thisToken moves the piece index on.
  if (setPieceText(currentToken, subTokenIndex) != 0) return 1;
  return thisToken(number, text, 1);
}

int VoLexer::thisToken(int16_t &number, const char *&text, int advance) {
  text = tokenText ? tokenText : "";
  if (currentScanner == nullptr) return 1;
  if (currentToken.type == VoTokQuoted) {
    // The quoted token is current only as an opened or closed literal.
    number = VoLexLiteralQuote;
    return 0;
  }
  if (currentScanner == literalScanner && currentToken.type == VoTokEnd) {
    number = VoLexIdentifier;  // the empty literal's identifier
    return 0;
  }
  int16_t piece = subTokenIndex;
  bool multi = isMultiPiece(currentToken);
  // After nextToken the index already points behind the piece returned, so a plain repeat looks
  // one back: after the first bar of || it is 1 and piece 0 is meant.
  if (multi && !advance && piece > 0) piece--;
  if (tokenNumber(currentToken, piece, number) != 0) return 1;
  if (multi && advance) subTokenIndex++;
  return 0;
}

// Each branch restores the state from which nextToken gives the same result again. For a symbol of
// several pieces only the index goes back, from 2 to 1; when it reaches 0, the whole token is
// returned to the scanner.
void VoLexer::backup() {
  if (currentScanner == nullptr) return;
  if (currentToken.type == VoTokQuoted) {
    if (isEnclosing(currentToken)) {
      // Back before the opening quote: the literal is opened again next.
      delete literalScanner;
      literalScanner = nullptr;
      currentScanner = mainScanner;
      mainScanner->unGetToken(currentToken);
      subTokenIndex = 0;
      return;
    }
    // Back before the closing quote: inside the literal at its end.
    VoScanner *literal = newLiteralScanner(currentToken);
    if (literal == nullptr) return;
    VoToken end(cpType);
    // The end token, not the quoted one, must become current here; otherwise nextToken would take
    // the literal for an empty one and return an identifier before the quote.
    setEnd(*literal, end);
    literal->unGetToken(end);
    literalScanner = literal;
    currentScanner = literal;
    enclosingToken = currentToken;
    currentToken = end;
    subTokenIndex = 0;
    return;
  }
  if (subTokenIndex > 0) subTokenIndex--;
  if (subTokenIndex != 0) return;
  currentScanner->unGetToken(currentToken);
  if (currentScanner == literalScanner && currentToken.type == VoTokEnd)
    currentToken = enclosingToken;  // the empty literal's identifier comes again
}

int VoLexer::getPosition(VoToken *&token, int16_t &index, VoScanner *&literal,
                         VoToken &enclosing) const {
  token = nullptr;
  literal = nullptr;
  index = subTokenIndex;
  enclosing = enclosingToken;
  // Right after an opening quote nothing of the inside has been read, so no token is saved. A null
  // token together with a literal means just that state to setPosition.
  bool read = literalScanner != nullptr ? !isEnclosing(currentToken) : currentToken.data != nullptr;
  if (read) {
    token = new VoToken(currentToken);
    if (token == nullptr) return 1;
  }
  if (literalScanner != nullptr) {
    literal = newLiteralScanner(enclosingToken);
    if (literal == nullptr) {
      delete token;
      token = nullptr;
      return 1;
    }
    literal->position = literalScanner->position;
    literal->scanFlags = literalScanner->scanFlags;
  }
  return 0;
}

void VoLexer::restartMain() {
  VoToken start(cpType);
  mainScanner->unGetToken(start);  // offset 0, end flag cleared
}

// Here literal only signals that the position lies inside one: a fresh scanner is built from
// enclosing, and reading the saved token again brings it to its place. The arguments are not
// changed or taken over, so one saved position can be restored repeatedly.
int VoLexer::setPosition(const VoToken *token, int16_t index, const VoScanner *literal,
                         const VoToken &enclosing) {
  delete literalScanner;
  literalScanner = nullptr;
  currentScanner = mainScanner;
  if (mainScanner == nullptr) return 1;
  if (literal != nullptr) {
    VoScanner *fresh = newLiteralScanner(enclosing);
    if (fresh == nullptr) return 1;
    literalScanner = fresh;
    currentScanner = fresh;
    enclosingToken = enclosing;
    // The main scanner goes on behind the quoted token.
    VoToken quoted(cpType);
    mainScanner->unGetToken(enclosing);
    mainScanner->getToken(quoted);
  }
  if (token != nullptr) {
    // The token is read again where it starts, so the scanner stands behind
    // it exactly as it did; the piece index picks up where it was.
    VoToken raw(cpType);
    currentScanner->unGetToken(*token);
    currentScanner->getToken(raw);
    currentToken = raw;
    subTokenIndex = index;
    // A saved quoted token means a closed literal, as getPosition saves none for one just opened;
    // hence the closing quote is the text.
    if (currentToken.type == VoTokQuoted) {
      uint32_t q = quoteBytes(currentToken);
      return setText(currentToken.data + currentToken.length - q, q);
    }
    if (currentScanner == literalScanner && currentToken.type == VoTokEnd) return setText("", 0);
    int16_t piece = index > 0 && isMultiPiece(currentToken) ? (int16_t)(index - 1) : index;
    return setPieceText(currentToken, piece);
  }
  // No token was saved, so either the opening quote was the last thing read or nothing had been
  // read at all.
  subTokenIndex = 0;
  if (literalScanner != nullptr) {
    currentToken = enclosing;
    return setText(enclosing.data, quoteBytes(enclosing));
  }
  restartMain();
  currentToken = VoToken(cpType);
  return setText("", 0);
}

// Cuts the inside out of the quoted token, so it does not matter how many of its tokens were read
// before. The end token then becomes current, and nextToken continues with the closing quote.
int VoLexer::getLiteralContents(const char *&text) {
  text = "";
  if (literalScanner == nullptr) return 1;
  uint32_t q = quoteBytes(enclosingToken);
  uint32_t inside = enclosingToken.length >= 2 * q ? enclosingToken.length - 2 * q : 0;
  if (setText(enclosingToken.data + q, inside) != 0) return 1;
  VoToken end(cpType);
  setEnd(*literalScanner, end);
  currentToken = end;
  subTokenIndex = 0;
  text = tokenText;
  return 0;
}

int VoLexer::newString(const char *text) { return newString(text, cpType); }

// The main scanner is reused for the new text. Extra word characters are added only to a scanner
// made here, because an existing one received them when they were set.
int VoLexer::newString(const char *text, voCPType type) {
  delete literalScanner;
  literalScanner = nullptr;
  cpType = type;
  if (mainScanner == nullptr) {
    mainScanner = new VoScanner();
    if (mainScanner == nullptr) return 1;
    if (setValidChars(validFirstChars, validMiddleChars, validChars) != 0) return 1;
  }
  currentScanner = mainScanner;
  const char *bytes = text ? text : "";
  mainScanner->setScanString(bytes, (uint32_t)strlen(bytes), type);
  mainScanner->setDecimalPoints(0);
  currentToken = VoToken(type);
  subTokenIndex = 0;
  return 0;
}

// The characters go to the scanner in use and are not kept by the lexer, so they have to be set
// before the tokens they should affect are read.
void VoLexer::setLiteralQuoteChars(uint16_t c1, uint16_t c2, uint16_t c3) {
  if (currentScanner != nullptr) currentScanner->setQuotingChars(c1, c2, c3);
}

// A null argument leaves its set alone. The copies are kept for literal scanners opened later,
// while the scanners at hand get the characters at once.
int VoLexer::setValidChars(const char *first, const char *middle, const char *both) {
  const char *in[3] = {first, middle, both};
  char **kept[3] = {&validFirstChars, &validMiddleChars, &validChars};
  for (int i = 0; i < 3; i++) {
    // newString passes the kept copies themselves; they need no new copy but still go to the
    // scanners below.
    if (in[i] == nullptr || in[i] == *kept[i]) continue;
    char *copy = ramAllocStr(in[i]);
    if (copy == nullptr) return 1;
    ramFree(*kept[i]);
    *kept[i] = copy;
  }
  VoScanner *targets[2] = {mainScanner, literalScanner};
  int rc = 0;
  for (VoScanner *s : targets) {
    if (s == nullptr) continue;
    if (first) rc |= s->addWordStartChars(first);
    if (middle) rc |= s->addWordContinueChars(middle);
    if (both) {
      rc |= s->addWordStartChars(both);
      rc |= s->addWordContinueChars(both);
    }
  }
  return rc != 0 ? 1 : 0;
}
