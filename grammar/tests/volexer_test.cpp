/*
 * Feeds short strings to the lexer and compares the resulting sequence of token numbers and texts,
 * then does the same after stepping back, restoring a saved position or giving the lexer a new
 * string. The lex helpers drain a lexer into a vector, so a test can read a few tokens by hand,
 * change the state and compare all that is left. The last tests cover the packed table that feeds
 * the keyword list: its byte layout, its size limit, and the copy the list makes of it.
 */
#include "grammar/volexer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/ramalloc.h"
#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

namespace {

// The text is copied, so a token stays comparable after the lexer has moved on.
struct Tok {
  int number;
  std::string text;
  bool operator==(const Tok &o) const { return number == o.number && text == o.text; }
};

std::ostream &operator<<(std::ostream &os, const Tok &t) {
  return os << "{" << t.number << ", \"" << t.text << "\"}";
}

// Tokens up to and including the end; a failing call ends the list with
// {-1, ""}.
std::vector<Tok> lex(VoLexer &lexer, int limit = 100) {
  // The limit ends the loop when a lexer never reports the end. A small limit also stops on
  // purpose in the middle of the text, as the backup test does with 3.
  std::vector<Tok> out;
  for (int i = 0; i < limit; i++) {
    int16_t number = (int16_t)0x7F7F;  // poison
    const char *text = "poison";
    if (lexer.nextToken(number, text) != 0) {
      out.push_back({-1, ""});
      break;
    }
    out.push_back({number, text});
    // The end token is stored before the loop stops, so a complete sequence finishes with {1, ""}.
    if (number == VoLexEnd) break;
  }
  return out;
}

std::vector<Tok> lex(const char *text, VoKeywordList *list = nullptr, bool quotes = true) {
  VoLexer lexer(text, list);
  // Without quote characters the three quotes arrive as ordinary symbols instead of opening a
  // literal.
  if (!quotes) lexer.setLiteralQuoteChars(0, 0, 0);
  return lex(lexer);
}

// A packed list built from records, kept alive by the fixture.
struct Packed {
  char *data = nullptr;
  explicit Packed(std::vector<resourceElement> records) {
    // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(voPackResources(records.data(), (uint16_t)records.size(), data), 0);
  }
  ~Packed() { ramFree(data); }
};

// Nothing is put together here: != arrives as 10 and 23, and 3.5 as 5, 37, 5. A quote that is
// never closed gives the single token 4, which keeps the quote and the text behind it.
TEST(VoLexer, TokenNumbers) {
  struct Case {
    const char *text;
    std::vector<Tok> tokens;
  } cases[] = {
      {"a!=b", {{2, "a"}, {10, "!"}, {23, "="}, {2, "b"}, {1, ""}}},
      {"x(+)", {{2, "x"}, {18, "("}, {22, "+"}, {19, ")"}, {1, ""}}},
      {"3.5", {{5, "3"}, {37, "."}, {5, "5"}, {1, ""}}},
      {".5 12", {{37, "."}, {5, "5"}, {5, "12"}, {1, ""}}},
      // The backquote quotes by default (see QuoteCharactersAreSymbolsWhenCleared).
      {"~ ! @ # $ % ^ &",
       {{8, "~"},
        {10, "!"},
        {11, "@"},
        {12, "#"},
        {13, "$"},
        {14, "%"},
        {15, "^"},
        {16, "&"},
        {1, ""}}},
      {"* ( ) - + = | \\ { [ } ]",
       {{17, "*"},
        {18, "("},
        {19, ")"},
        {20, "-"},
        {22, "+"},
        {23, "="},
        {24, "|"},
        {25, "\\"},
        {26, "{"},
        {27, "["},
        {28, "}"},
        {29, "]"},
        {1, ""}}},
      {": ; < , > . ? /",
       {{30, ":"},
        {31, ";"},
        {34, "<"},
        {35, ","},
        {36, ">"},
        {37, "."},
        {38, "?"},
        {39, "/"},
        {1, ""}}},
      // An underscore begins a word.
      {"_ _x", {{2, "_"}, {2, "_x"}, {1, ""}}},
      {"", {{1, ""}}},
      {"'abc", {{4, "'abc"}, {1, ""}}},
      // A character without a number stops the lexer.
      {"a \x01", {{2, "a"}, {-1, ""}}},
  };
  for (const Case &c : cases) EXPECT_EQ(lex(c.text), c.tokens) << c.text;
}

TEST(VoLexer, SymbolsOfTwoCharactersComeBackOneByOne) {
  const char *pairs[] = {"!<", "!=", "!>", "&&", "**", "*=", "++", "--", "//",
                         "<=", "<>", "=*", "=<", "==", "=>", ">=", "||"};
  for (const char *pair : pairs) {
    std::vector<Tok> got = lex(pair);
    // Two halves and the end token. The assertion must stop the test on any other size, since the
    // elements are indexed below.
    ASSERT_EQ(got.size(), 3u) << pair;
    // Each half is compared with the same character lexed alone, so <> has to give the tokens of <
    // and > without the numbers being repeated here.
    std::vector<Tok> single1 = lex(std::string(1, pair[0]).c_str());
    std::vector<Tok> single2 = lex(std::string(1, pair[1]).c_str());
    EXPECT_EQ(got[0], single1[0]) << pair;
    EXPECT_EQ(got[1], single2[0]) << pair;
    EXPECT_EQ(got[2], (Tok{1, ""})) << pair;
  }
}

TEST(VoLexer, QuoteCharactersAreSymbolsWhenCleared) {
  EXPECT_EQ(lex("\" ' `", nullptr, false),
            (std::vector<Tok>{{32, "\""}, {33, "'"}, {9, "`"}, {1, ""}}));
}

TEST(VoLexer, Keywords) {
  // Twice and twice differ only in case. The exact comparison finds 103 for twice; the comparison
  // without case stops at the earlier record and gives 102.
  Packed words({{"SELECT", 100}, {"from", 101}, {"Twice", 102}, {"twice", 103}});
  VoKeywordList list(words.data);
  EXPECT_EQ(list.caseSensitive, 1);
  // Case-sensitive after construction: only the listed form.
  EXPECT_EQ(
      lex("SELECT select from FROM twice", &list),
      (std::vector<Tok>{
          {100, "SELECT"}, {2, "select"}, {101, "from"}, {2, "FROM"}, {103, "twice"}, {1, ""}}));
  list.setCaseSensitiveCompare(0);
  // Without case the first record that matches wins.
  EXPECT_EQ(
      lex("select From TWICE twice x", &list),
      (std::vector<Tok>{
          {100, "select"}, {101, "From"}, {102, "TWICE"}, {102, "twice"}, {2, "x"}, {1, ""}}));
  // The starting value 77 shows that a failed lookup leaves the number untouched.
  int16_t number = 77;
  EXPECT_EQ(list.lookup("missing", number), 1);
  EXPECT_EQ(number, 77);
}

// A closed literal comes as quote, contents, quote, with the contents lexed into ordinary tokens
// and the blanks dropped. An empty literal still yields one empty identifier between its quotes,
// so '' makes three tokens and not two.
TEST(VoLexer, Literals) {
  struct Case {
    const char *text;
    std::vector<Tok> tokens;
  } cases[] = {
      {"'abc def' x", {{40, "'"}, {2, "abc"}, {2, "def"}, {40, "'"}, {2, "x"}, {1, ""}}},
      {"''", {{40, "'"}, {2, ""}, {40, "'"}, {1, ""}}},
      {"\"\" y", {{40, "\""}, {2, ""}, {40, "\""}, {2, "y"}, {1, ""}}},
      // Inside a literal quotes are symbols and decimals stay off.
      {"`a\"b 1.5`",
       {{40, "`"},
        {2, "a"},
        {32, "\""},
        {2, "b"},
        {5, "1"},
        {37, "."},
        {5, "5"},
        {40, "`"},
        {1, ""}}},
      {"'<='", {{40, "'"}, {34, "<"}, {23, "="}, {40, "'"}, {1, ""}}},
      {"'a' 'b'", {{40, "'"}, {2, "a"}, {40, "'"}, {40, "'"}, {2, "b"}, {40, "'"}, {1, ""}}},
  };
  for (const Case &c : cases) EXPECT_EQ(lex(c.text), c.tokens) << c.text;
}

TEST(VoLexer, ExtraWordCharactersReachLiterals) {
  VoLexer lexer("a-b 'c-d e' $f", nullptr);
  // The first set may begin a word, as in $f; the second may only continue one, as in a-b. Because
  // c-d stays whole, the setting also holds inside the literal.
  ASSERT_EQ(lexer.setValidChars("$", "-", nullptr), 0);
  EXPECT_EQ(lex(lexer),
            (std::vector<Tok>{
                {2, "a-b"}, {40, "'"}, {2, "c-d"}, {2, "e"}, {40, "'"}, {2, "$f"}, {1, ""}}));
}

// The pair <= is read as 34 and then 23. Stepping back undoes one piece and not the whole pair, so
// after the second piece 23 comes again, without 34.
TEST(VoLexer, BackupRepeatsTheLastPiece) {
  VoLexer lexer("a<=b", nullptr);
  int16_t n;
  const char *t;
  ASSERT_EQ(lexer.nextToken(n, t), 0);
  ASSERT_EQ(lexer.nextToken(n, t), 0);
  EXPECT_EQ(n, 34);
  lexer.backup();  // the first piece again
  ASSERT_EQ(lexer.nextToken(n, t), 0);
  EXPECT_EQ(n, 34);
  ASSERT_EQ(lexer.nextToken(n, t), 0);
  EXPECT_EQ(n, 23);
  lexer.backup();  // the second piece again
  EXPECT_EQ(lex(lexer), (std::vector<Tok>{{23, "="}, {2, "b"}, {1, ""}}));
}

TEST(VoLexer, BackupAtTheQuotesOfALiteral) {
  VoLexer lexer("'a' b", nullptr);
  int16_t n;
  const char *t;
  ASSERT_EQ(lexer.nextToken(n, t), 0);
  EXPECT_EQ(n, 40);
  lexer.backup();
  // Three tokens end exactly at the closing quote, so the next backup has to repeat that quote and
  // must not reopen the literal.
  EXPECT_EQ(lex(lexer, 3), (std::vector<Tok>{{40, "'"}, {2, "a"}, {40, "'"}}));
  lexer.backup();
  EXPECT_EQ(lex(lexer), (std::vector<Tok>{{40, "'"}, {2, "b"}, {1, ""}}));

  VoLexer empty("'' c", nullptr);
  ASSERT_EQ(empty.nextToken(n, t), 0);
  ASSERT_EQ(empty.nextToken(n, t), 0);
  EXPECT_EQ(n, 2);
  // The last token was the empty text of the literal; it has to come again before the closing
  // quote does.
  empty.backup();
  EXPECT_EQ(lex(empty), (std::vector<Tok>{{2, ""}, {40, "'"}, {2, "c"}, {1, ""}}));
}

TEST(VoLexer, ThisTokenComputesTheCurrentPieceAgain) {
  Packed words({{"go", 200}});
  VoKeywordList list(words.data);
  VoLexer lexer("go >=", &list);
  int16_t n;
  const char *t;
  ASSERT_EQ(lexer.nextToken(n, t), 0);
  // Cleared so that 200 can only come from thisToken.
  n = 0;
  ASSERT_EQ(lexer.thisToken(n, t, 0), 0);
  EXPECT_EQ(n, 200);
  EXPECT_STREQ(t, "go");
  ASSERT_EQ(lexer.nextToken(n, t), 0);
  EXPECT_EQ(n, 36);
  // thisToken does not advance: it gives the first half of >= again, and the second half, 23, is
  // still to come.
  ASSERT_EQ(lexer.thisToken(n, t, 0), 0);
  EXPECT_EQ(n, 36);
  EXPECT_EQ(lex(lexer), (std::vector<Tok>{{23, "="}, {1, ""}}));
}

// Saves a position after each token, then restores every one of them and
// checks that reading goes on exactly as it did.
void checkEveryPosition(const char *text, const char *middle) {
  // The values that make up a position. The token and the literal scanner belong to the caller,
  // who deletes them; the enclosing token is held by value.
  struct Saved {
    VoToken *token;
    int16_t index;
    VoScanner *literal;
    VoToken enclosing;
  };
  VoLexer lexer(text, nullptr);
  if (middle) {
    ASSERT_EQ(lexer.setValidChars(nullptr, middle, nullptr), 0);
  }
  std::vector<Saved> saved;
  std::vector<Tok> tokens;
  for (int i = 0; i < 100; i++) {
    Saved s{};
    // The position is taken before the token is read, so saved[i] lies directly in front of
    // tokens[i], and the last one in front of the end token.
    ASSERT_EQ(lexer.getPosition(s.token, s.index, s.literal, s.enclosing), 0);
    saved.push_back(s);
    int16_t n;
    const char *t;
    ASSERT_EQ(lexer.nextToken(n, t), 0);
    tokens.push_back({n, t});
    if (n == VoLexEnd) break;
  }
  for (size_t i = 0; i < saved.size(); i++) {
    ASSERT_EQ(
        lexer.setPosition(saved[i].token, saved[i].index, saved[i].literal, saved[i].enclosing), 0);
    // From position i the lexer has to give tokens i to the end. Each round leaves it at the end
    // of the text, so the next setPosition always has to go back from there.
    std::vector<Tok> rest(tokens.begin() + (long)i, tokens.end());
    EXPECT_EQ(lex(lexer), rest) << text << " from position " << i;
  }
  // Deleted only now, after the last setPosition that reads them.
  for (Saved &s : saved) {
    delete s.token;
    delete s.literal;
  }
}

// The texts put positions between the two halves of <=, among the words of a literal and around
// the empty text of ''.
TEST(VoLexer, PositionsRestoreEveryState) {
  checkEveryPosition("a<=b x(+) y", nullptr);
  checkEveryPosition("s 'a b' t '' u", nullptr);
  // After a closing quote the next token follows; the literal is not opened
  // again.
  checkEveryPosition("'x' 'y'", nullptr);
  // The extra word characters reach the literal scanner that a restored
  // position makes afresh.
  checkEveryPosition("p-q 'c-d e-f' g-h", "-");
}

TEST(VoLexer, LiteralContentsConsumeTheLiteral) {
  VoLexer lexer("'abc  d,e' x", nullptr);
  int16_t n;
  const char *t;
  ASSERT_EQ(lexer.nextToken(n, t), 0);
  ASSERT_EQ(lexer.nextToken(n, t), 0);
  EXPECT_EQ(lexer.tokenIsLiteral(), 1);
  // One word of the literal has been read already, yet the contents come back from the beginning
  // and with both blanks. The scan then goes on at the closing quote.
  ASSERT_EQ(lexer.getLiteralContents(t), 0);
  EXPECT_STREQ(t, "abc  d,e");
  EXPECT_EQ(lex(lexer), (std::vector<Tok>{{40, "'"}, {2, "x"}, {1, ""}}));
  EXPECT_EQ(lexer.tokenIsLiteral(), 0);
  // Outside a literal the call fails and returns 1.
  EXPECT_EQ(lexer.getLiteralContents(t), 1);

  VoLexer empty("'' y", nullptr);
  ASSERT_EQ(empty.nextToken(n, t), 0);
  // Called straight after the opening quote. The empty identifier that would otherwise follow is
  // used up, so only the closing quote remains.
  ASSERT_EQ(empty.getLiteralContents(t), 0);
  EXPECT_STREQ(t, "");
  EXPECT_EQ(lex(empty), (std::vector<Tok>{{40, "'"}, {2, "y"}, {1, ""}}));
}

TEST(VoLexer, NewStringStartsAgain) {
  VoLexer lexer("'open", nullptr);
  int16_t n;
  const char *t;
  ASSERT_EQ(lexer.nextToken(n, t), 0);
  // The old text ended in an open quote. None of that may carry over, so the new text is lexed as
  // if by a fresh lexer.
  ASSERT_EQ(lexer.newString("1.5"), 0);
  EXPECT_EQ(lex(lexer), (std::vector<Tok>{{5, "1"}, {37, "."}, {5, "5"}, {1, ""}}));

  VoLexer bare;
  // A lexer without a text fails; it does not report the end token.
  EXPECT_EQ(bare.nextToken(n, t), 1);
  ASSERT_EQ(bare.newString("k"), 0);
  EXPECT_EQ(lex(bare), (std::vector<Tok>{{2, "k"}, {1, ""}}));
}

TEST(VoLexer, OutOfMemoryFailsTheCall) {
  ScopedErrorList errors;
  VoLexer lexer("abc def", nullptr);
  int16_t n;
  const char *t;
  {
    FailNext fail(1, 0);
    EXPECT_EQ(lexer.nextToken(n, t), 1);
  }
  // The return value is not the only sign: the memory error is still pending after the failure
  // switch has gone.
  EXPECT_TRUE(errors.memoryPending());
}

TEST(PackedTable, LayoutOfPackedRecords) {
  resourceElement records[] = {{"ab", 0x1234}, {"c", -2}};
  char *packed = nullptr;
  ASSERT_EQ(voPackResources(records, 2, packed), 0);
  // A record is its text, a zero byte and the number with its low byte first: 0x1234 becomes 34
  // 12, and -2 becomes FE FF. One more zero byte ends the table, giving 5 + 4 + 1 = 10 bytes.
  const unsigned char want[] = {'a', 'b', 0, 0x34, 0x12, 'c', 0, 0xFE, 0xFF, 0};
  EXPECT_EQ(memcmp(packed, want, sizeof want), 0);
  EXPECT_EQ(voPackedSize(packed), sizeof want);
  const char *text;
  int16_t number;
  const char *next;
  // Records are read at any alignment.
  ASSERT_EQ(voPackedRecord(packed + 5, text, number, next), 0);
  EXPECT_STREQ(text, "c");
  EXPECT_EQ(number, -2);
  // The next record would begin at the end byte, where an empty text marks the end of the table,
  // so the call returns 1.
  EXPECT_EQ(voPackedRecord(next, text, number, next), 1);
  ramFree(packed);
}

TEST(PackedTable, SizeAbove65535IsRefused) {
  // count * 3 + 1 + the text lengths: 65,535 fits, 65,536 does not.
  std::string fits(VO_PACKED_MAX_SIZE - 4, 'k');
  // One record costs its text plus 4 bytes: 65,531 letters make 65,535, while 65,532 make 65,536,
  // one too many.
  std::string over(VO_PACKED_MAX_SIZE - 3, 'k');
  resourceElement one[] = {{fits.c_str(), 42}};
  char *packed = (char *)0x1;
  ASSERT_EQ(voPackResources(one, 1, packed), 0);
  EXPECT_EQ(voPackedSize(packed), VO_PACKED_MAX_SIZE);
  ramFree(packed);
  one[0].text = over.c_str();
  EXPECT_EQ(voPackResources(one, 1, packed), 1);
  // The pointer still held the freed table before this call, so the check shows that a refusal
  // resets it to null.
  EXPECT_EQ(packed, nullptr);
  // Many small records whose size, 65,536, wraps to 0 in 16 bits.
  std::vector<resourceElement> many(13107, resourceElement{"ab", 50});  // 13107 * 5 + 1
  EXPECT_EQ(voPackResources(many.data(), (uint16_t)many.size(), packed), 1);
  // One record fewer gives 13106 * 5 + 1 = 65,531 bytes, which fits again.
  many.pop_back();
  ASSERT_EQ(voPackResources(many.data(), (uint16_t)many.size(), packed), 0);
  ramFree(packed);
}

TEST(PackedTable, EmptyTextsAreRefused) {
  // An empty text would end the packed table and drop the records behind it.
  resourceElement records[] = {{"a", 50}, {"", 51}, {"b", 52}};
  char *packed = nullptr;
  EXPECT_EQ(voPackResources(records, 3, packed), 1);
  EXPECT_EQ(packed, nullptr);
  // A null text is refused just like an empty one.
  records[1].text = nullptr;
  EXPECT_EQ(voPackResources(records, 3, packed), 1);
  // No records at all is allowed: the table is then just its end byte.
  ASSERT_EQ(voPackResources(nullptr, 0, packed), 0);
  EXPECT_EQ(voPackedSize(packed), 1u);
  ramFree(packed);
}

TEST(VoKeywordList, KeepsItsOwnCopy) {
  // A table built by hand: the text, its zero byte, the number 60 with the low byte first, and the
  // end byte.
  char packed[] = {'k', 'e', 'y', 0, 60, 0, 0};
  VoKeywordList list(packed);
  packed[0] = 'x';
  int16_t number = 0;
  EXPECT_EQ(list.lookup("key", number), 0);
  EXPECT_EQ(number, 60);
  // A list made without a table has no keywords, so every lookup fails.
  VoKeywordList none(nullptr);
  EXPECT_EQ(none.lookup("key", number), 1);
}

}  // namespace
