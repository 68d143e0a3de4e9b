/*
 * Tests the scanner that splits a text into typed tokens. Most cases scan a whole text and compare
 * the list of types and texts, and the rest step through it to watch the position, the end flag
 * and pushed-back characters. Settings made before scanning decide whether brackets form one
 * token, comments are reported and which characters belong to words. Tokens refer to places in the
 * scanned text, so functions that extend a token or edit the text must keep token and position in
 * agreement.
 */
#include "foundation/voscan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

namespace {

struct Tok {
  int32_t type;
  std::string text;
  bool operator==(const Tok &o) const { return type == o.type && text == o.text; }
};

// Lets the test framework print readable tokens when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Tok &t) {
  return os << "{" << t.type << ", \"" << t.text << "\"}";
}

std::vector<Tok> scan(VoScanner &s, int searchType = SearchOrdinary) {
  std::vector<Tok> out;
  VoToken t;
  // Stops after 100 tokens in case the end token never arrives; the end token itself is part of
  // the result.
  for (int i = 0; i < 100; i++) {
    s.getToken(t, searchType);
    out.push_back({t.type, std::string(t.data, t.length)});
    if (t.type == VoTokEnd) break;
  }
  return out;
}

std::vector<Tok> scan(const char *text, int searchType = SearchOrdinary) {
  VoScanner s(text);
  return scan(s, searchType);
}

TEST(VoScanner, OperatorTableShape) {
  // The count includes the final zero entry, so the operators are at 0 to 42.
  EXPECT_EQ(VoScanner::OperatorCount, 44u);
  EXPECT_EQ(VoScanner::Operators[0], (uint32_t)'?');
  EXPECT_EQ(VoScanner::Operators[42], (uint32_t)'`');
  EXPECT_EQ(VoScanner::Operators[43], 0u);
}

TEST(VoScanner, DefaultTokens) {
  struct Case {
    const char *text;
    std::vector<Tok> tokens;
  } cases[] = {
      {"a<=b", {{2, "a"}, {15421, "<="}, {2, "b"}, {1, ""}}},
      {"a<b", {{2, "a"}, {60, "<"}, {2, "b"}, {1, ""}}},
      {"x <> 1", {{2, "x"}, {'<' * 256 + '>', "<>"}, {5, "1"}, {1, ""}}},
      {"'it''s' x", {{3, "'it''s'"}, {2, "x"}, {1, ""}}},
      {"'abc", {{4, "'abc"}, {1, ""}}},
      {"\"q\" `r`", {{3, "\"q\""}, {3, "`r`"}, {1, ""}}},
      {"a(+)", {{2, "a"}, {12, "(+)"}, {1, ""}}},
      {"a--b", {{2, "a"}, {11565, "--"}, {2, "b"}, {1, ""}}},
      {"12 3.5 .5", {{5, "12"}, {9, "3.5"}, {9, ".5"}, {1, ""}}},
      {"_id9 ~", {{2, "_id9"}, {10, "~"}, {1, ""}}},
      {"   \t ", {{1, ""}}},
      {"", {{1, ""}}},
      {"f(x)", {{2, "f"}, {'(', "("}, {2, "x"}, {')', ")"}, {1, ""}}},
  };
  // A two-character operator has the type first * 256 + second: "<=" is 60 * 256 + 61 = 15421 and
  // "--" is 45 * 256 + 45 = 11565. A single operator is its own character code, while "(+)" has
  // the fixed type 12. Quoted tokens keep their quotes, and a doubled quote inside does not end
  // them.
  for (const Case &c : cases) EXPECT_EQ(scan(c.text), c.tokens) << c.text;
}

TEST(VoScanner, GroupsAndComments) {
  VoScanner s("a(+) (b (c) ')') {x}");
  s.setGroups(VO_SCAN_PAREN_GROUPS);
  // A group is one token of the same type as a quoted string. Nested parentheses are counted and
  // the one inside quotes is not. "(+)" is now a group instead of an operator, and braces stay
  // single characters because their groups are off.
  EXPECT_EQ(
      scan(s),
      (std::vector<Tok>{
          {2, "a"}, {3, "(+)"}, {3, "(b (c) ')')"}, {'{', "{"}, {2, "x"}, {'}', "}"}, {1, ""}}));
  VoScanner open("{a {b}");
  open.setGroups(VO_SCAN_BRACE_GROUPS);
  // The one closing brace ends the inner group, so the outer one runs to the end of the text as
  // unclosed.
  EXPECT_EQ(scan(open), (std::vector<Tok>{{4, "{a {b}"}, {1, ""}}));

  VoScanner c("a -- note\nb /* x */ c /* open");
  c.setComments(1);
  // A line comment stops before the newline. A block comment that is never closed still has the
  // comment type, not the unclosed one.
  EXPECT_EQ(scan(c), (std::vector<Tok>{{2, "a"},
                                       {11, "-- note"},
                                       {2, "b"},
                                       {11, "/* x */"},
                                       {2, "c"},
                                       {11, "/* open"},
                                       {1, ""}}));
  VoScanner custom("[a [b] c] d");
  custom.setCustomGroup('[', ']');
  EXPECT_EQ(scan(custom), (std::vector<Tok>{{3, "[a [b] c]"}, {2, "d"}, {1, ""}}));
}

TEST(VoScanner, SearchTypesAndCharacterSets) {
  // In this mode a dot belongs to the item, while a space, comma, bracket or bar ends it.
  EXPECT_EQ(scan("ab.c,(d e)|f", SearchListItems), (std::vector<Tok>{{6, "ab.c"},
                                                                     {',', ","},
                                                                     {'(', "("},
                                                                     {6, "d"},
                                                                     {6, "e"},
                                                                     {')', ")"},
                                                                     {'|', "|"},
                                                                     {6, "f"},
                                                                     {1, ""}}));
  EXPECT_EQ(scan("#tmp$1 x", SearchIdentifiers),
            (std::vector<Tok>{{7, "#tmp$1"}, {7, "x"}, {1, ""}}));

  // Word-start characters are never skipped as white space.
  VoScanner s(" a.b (c) ");
  ASSERT_EQ(s.addWordStartChars(".()"), 0);
  ASSERT_EQ(s.addWordContinueChars(".()"), 0);
  EXPECT_EQ(scan(s), (std::vector<Tok>{{2, "a.b"}, {2, "(c)"}, {1, ""}}));
  VoScanner tab("a \tb");
  ASSERT_EQ(tab.addWordStartChars("\t"), 0);
  // The space is skipped, but the tab now starts a word and so becomes part of the token.
  EXPECT_EQ(scan(tab), (std::vector<Tok>{{2, "a"}, {2, "\tb"}, {1, ""}}));
  VoScanner d("a b;c");
  ASSERT_EQ(d.setDelimiters(";"), 0);
  // With delimiters set, a space no longer ends a word and "a b" stays together.
  EXPECT_EQ(scan(d), (std::vector<Tok>{{2, "a b"}, {';', ";"}, {2, "c"}, {1, ""}}));
}

TEST(VoScanner, EndFlagAndPutBack) {
  VoScanner s("ab+");
  VoToken t;
  s.getToken(t);
  EXPECT_EQ(s.position, 2u);  // the '+' that ended the word is put back
  EXPECT_FALSE(s.atEnd());
  s.getToken(t);
  EXPECT_TRUE(s.atEnd());
  // Takes back the "+": the position returns to 2 and the end flag is cleared.
  s.unGetToken(t);
  EXPECT_FALSE(s.atEnd());
  EXPECT_EQ(s.position, 2u);
  // Given 0 and 2, the call hands out the first two bytes although the scanner already stood at 2,
  // and it does not classify them.
  s.getToken(t, 0, 2);
  EXPECT_EQ(std::string(t.data, t.length), "ab");
  EXPECT_EQ(t.type, VoTokNone);
  EXPECT_EQ(s.position, 2u);
}

TEST(VoScanner, DelimitedTokens) {
  VoScanner s("  a 'x;y' (p;q) ; ;last  ");
  s.setGroups(VO_SCAN_PAREN_GROUPS);
  VoToken t;
  s.getDelimitedToken(t, ';');
  EXPECT_EQ(t.type, VoTokDelimited);
  // White space around the item is cut off, and the semicolons inside the quotes and the group do
  // not count as delimiters.
  EXPECT_EQ(std::string(t.data, t.length), "a 'x;y' (p;q)");
  // The delimiter is left in the text and has to be read separately. A caller that skips this step
  // gets the same empty token again, as in the next call but one.
  s.getToken(t);
  EXPECT_EQ(t.type, ';');
  s.getDelimitedToken(t, ';');  // the delimiter comes first
  EXPECT_EQ(t.type, VoTokNone);
  EXPECT_EQ(t.length, 0u);
  s.getToken(t);
  EXPECT_EQ(t.type, ';');
  s.getDelimitedToken(t, ';');
  EXPECT_EQ(std::string(t.data, t.length), "last");
  s.getDelimitedToken(t, ';');
  EXPECT_EQ(t.type, VoTokEnd);

  VoScanner open("(a;b");
  open.setGroups(VO_SCAN_PAREN_GROUPS);
  open.getDelimitedToken(t, ';');
  EXPECT_EQ(t.type, VoTokUnclosed);
  EXPECT_EQ(std::string(t.data, t.length), "(a;b");
}

TEST(VoScanner, MultiWordKeywords) {
  VoScanner s("order  by x");
  VoToken t;
  s.getToken(t);
  EXPECT_EQ(s.isEqual(t, "ORDER BY"), 0);
  // The comparison reads on for the second word and, on success, extends the token over both,
  // including the two spaces between them.
  EXPECT_EQ(s.isEqualCi(t, "ORDER BY"), 1);
  EXPECT_EQ(std::string(t.data, t.length), "order  by");
  VoScanner m("order x");
  m.getToken(t);
  uint32_t pos = m.position;
  EXPECT_EQ(m.isEqualCi(t, "ORDER BY"), 0);
  EXPECT_EQ(m.position, pos);  // restored after the mismatch
  EXPECT_EQ(t.length, 5u);
  // The set is a row of words that each end in a zero byte; the literal's own terminator adds the
  // empty word that closes it.
  EXPECT_EQ(m.isInSetCi(t, "GROUP\0ORDER\0"), 1);
  VoScanner w("select a from b");
  // Reads forward until the word turns up and leaves the scanner right behind it.
  EXPECT_EQ(w.isTokenWithinCi("FROM"), 1);
  w.getToken(t);
  EXPECT_EQ(std::string(t.data, t.length), "b");
  EXPECT_EQ(w.isTokenWithin("where"), 0);
}

TEST(VoScanner, EditingTokens) {
  ScopedErrorList errors;
  VoString text;
  ASSERT_EQ(text.initialize("select ? from t"), 0);
  VoScanner s(text);
  VoToken t;
  s.getToken(t);
  s.getToken(t);
  ASSERT_EQ(t.type, '?');
  ASSERT_EQ(s.changeToken(t, ":p1"), 0);
  EXPECT_EQ(std::string(text.data, text.length), "select :p1 from t");
  // The replacement is two bytes longer than the question mark, so the position has to move along
  // for the next token to be "from".
  s.getToken(t);
  EXPECT_EQ(std::string(t.data, t.length), "from");
  // Inserts in front of the token. The token still denotes "from" at its new place, and scanning
  // continues after it.
  ASSERT_EQ(s.insertToken(t, "x "), 0);
  EXPECT_EQ(std::string(text.data, text.length), "select :p1 x from t");
  EXPECT_EQ(std::string(t.data, t.length), "from");
  s.getToken(t);
  EXPECT_EQ(std::string(t.data, t.length), "t");

  VoScanner ro("a");
  ro.getToken(t);
  // This scanner was built on a plain character string, not on a VoString.
  EXPECT_EQ(ro.changeToken(t, "b"), 1);  // only an editable string can change
}

TEST(VoScanner, ParseLists) {
  ScopedErrorList errors;
  VoScanner s("a, 'b,c' ,,d");
  // The comma in quotes does not split, and two commas in a row give an empty item, so the text
  // has four items.
  VoArray list;
  ASSERT_EQ(s.parseList(list, ','), 0);
  ASSERT_EQ(list.count, 4u);
  auto item = [&](uint32_t i) {
    VoSubString *v = (VoSubString *)list.slots[i];
    return std::string(v->data, v->length);
  };
  EXPECT_EQ(item(0), "a");
  EXPECT_EQ(item(1), "'b,c'");
  EXPECT_EQ(item(2), "");
  EXPECT_EQ(item(3), "d");
  VoScanner c("x,y");
  VoArray copies;
  {
    FailNext fail(1, 0);
    EXPECT_EQ(c.parseListVoString(copies, ','), 1);
  }
  // Sets the scanner back to the start after the failed run. The final count of 2 also shows that
  // the failure left no items in the array.
  c.setScanString("x,y", 3);
  ASSERT_EQ(c.parseListVoString(copies, ','), 0);
  EXPECT_EQ(copies.count, 2u);
}

}  // namespace
