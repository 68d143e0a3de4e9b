/*
 * Small grammars, written as text productions, are turned into parsers here, and the trees they
 * build are compared with a one-line text form. numbered() gives the productions their numbers,
 * Parser keeps the tables together with the parser made from them, and check() sends inputs
 * through parse() and dump(). Later tests call VoParser directly to watch its hooks, load a bad
 * grammar, use packed tables and make allocations fail. Productions are numbered in list order
 * from 1000, so the expected numbers 1000 and 1001 mean the first and second text.
 */
#include "grammar/voparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

namespace {

// The tree as text: a production as its name (or number) with its children
// in parentheses, a terminal as its text ("<>" when empty).
std::string dump(const VoReduction *r, const VoGrammar *g) {
  if (r == nullptr) return "null";
  // A terminal with a null text prints as "#", which keeps it apart from one with an empty text;
  // the empty literal in the Literals test needs that difference.
  if (r->terminal) return r->text == nullptr ? "#" : (*r->text ? r->text : "<>");
  // Names are looked up through the grammar's first production, so without a grammar, or with one
  // that has no productions, the number is printed instead.
  const char *name =
      g && g->firstProduction ? g->firstProduction->numberToName(r->number) : nullptr;
  std::string out = name ? name : std::to_string(r->number);
  out += "(";
  for (const VoReduction *c = r->child; c != nullptr; c = c->nextSibling) {
    if (c != r->child) out += " ";
    // A wrong parent link puts a marker into the text, so comparing trees checks these links as
    // well.
    if (c->parent != r) out += "!parent!";
    out += dump(c, g);
  }
  return out + ")";
}

// The text at index i gets VO_FIRST_PRODUCTION_NUMBER + i, so three texts become 1000, 1001 and
// 1002.
std::vector<resourceElement> numbered(const std::vector<const char *> &texts) {
  std::vector<resourceElement> out;
  for (size_t i = 0; i < texts.size(); i++)
    out.push_back({texts[i], (int16_t)(VO_FIRST_PRODUCTION_NUMBER + i)});
  return out;
}

// Owns the parser and the two tables it was built from. The tables are filled before the
// constructor body uses them, and the destructor deletes the parser while they still exist.
struct Parser {
  std::vector<resourceElement> grammar;
  std::vector<resourceElement> words;
  VoParser *parser;
  Parser(const std::vector<const char *> &texts, std::vector<resourceElement> keywords = {})
      : grammar(numbered(texts)), words(std::move(keywords)) {
    parser = new VoParser(grammar.data(), (uint16_t)grammar.size(), words.data(),
                          (uint16_t)words.size());
  }
  ~Parser() { delete parser; }
  // The tree's text, or "fail" when parse returns 1 (with no tree).
  std::string parse(const char *text) {
    // parse must overwrite this pointer even when it fails; if it stayed as it is, the result
    // would read "fail with a tree".
    VoReduction *tree = (VoReduction *)0x1;  // poison
    int rc = parser->parse(text, tree, voCPLocale);
    if (rc != 0) return tree == nullptr ? "fail" : "fail with a tree";
    std::string out = dump(tree, parser->getGrammar());
    delete tree;
    return out;
  }
};

struct Case {
  const char *text;
  const char *tree;
};

// ASSERT_EQ leaves only this function, so after an invalid grammar the cases are skipped but the
// calling test goes on. One parser serves all the cases, so state left behind by a failed parse
// would spoil the case after it.
void check(Parser &p, const std::vector<Case> &cases) {
  ASSERT_EQ(p.parser->isValid(), 1);
  for (const Case &c : cases) EXPECT_EQ(p.parse(c.text), c.tree) << c.text;
}

// These are the token numbers the parser reports; the FailProc test expects 101 for "from".
const std::vector<resourceElement> kSqlWords = {
    {"SELECT", 100}, {"FROM", 101}, {"WHERE", 102}, {"AND", 103}};

// Keywords match in either case and the tree keeps the spelling of the input. In "select a from t
// where" the optional group cannot be completed, and leaving the group out would leave "where"
// unread, so both ways end without a tree.
TEST(VoParser, SmallQueryGrammar) {
  Parser p({"goal ::= SELECT columns FROM alphanum [ WHERE condition ]",
            "columns ::= * | column { , column }*", "column ::= alphanum",
            "condition ::= comparison { AND comparison }*",
            "comparison ::= alphanum = number | alphanum < number"},
           kSqlWords);
  check(p, {
               {"select a from t", "goal(select columns(column(a)) from t)"},
               {"SELECT * FROM t", "goal(SELECT columns(*) FROM t)"},
               {"select a, b ,c from t",
                "goal(select columns(column(a) , column(b) , column(c)) from t)"},
               {"select a from t where x = 1 and y < 2",
                "goal(select columns(column(a)) from t where condition(comparison(x = 1) and "
                "comparison(y < 2)))"},
               // Only a prefix matches: no tree.
               {"select a from t extra", "fail"},
               {"select a from t where", "fail"},
               {"select a from", "fail"},
               {"select from t", "fail"},
               {"select a, from t", "fail"},
               {"", "fail"},
           });
}

// Both alternatives of goal begin with item. For "x D" the parser reads x as item, finds no C,
// goes back and succeeds with the alternative that wants D.
TEST(VoParser, DuplicateTransitionsBacktrack) {
  Parser p({"goal ::= item C | item D", "item ::= alphanum | alphanum alphanum"},
           {{"C", 110}, {"D", 111}});
  check(p, {
               {"x C", "goal(item(x) C)"},
               {"x D", "goal(item(x) D)"},
               // The choice inside item stands once item is reduced: the
               // first reading of item wins.
               {"x y D", "fail"},
               {"x E", "fail"},
           });
}

// No keyword table is passed, so ~a matches the word a itself. "a z" fits only the first
// alternative and "z b" only the second; "a b" fits both and prints the same either way.
TEST(VoParser, FirstTransitionInListOrderWins) {
  Parser p({"goal ::= ~a alphanum | alphanum ~b"});
  check(p, {
               {"a b", "goal(a b)"},
               {"z b", "goal(z b)"},
               {"a z", "goal(a z)"},
           });
}

// Each round can start down A B and find a C instead, so the parser goes back several times at one
// level. All the tokens must still end up as children of a single goal, in input order. "END"
// alone fails because the }+ group needs at least one round.
TEST(VoParser, SeveralRecordsAtOneLevelStillBuildTheWholeTree) {
  Parser p({"goal ::= { A B | A C }+ END"}, {{"A", 110}, {"B", 111}, {"C", 112}, {"END", 113}});
  check(p, {
               {"A C A B END", "goal(A C A B END)"},
               {"A B A C A C END", "goal(A B A C A C END)"},
               {"A C END", "goal(A C END)"},
               {"A D END", "fail"},
               {"END", "fail"},
           });
}

TEST(VoParser, ReduceAtTheGoalOnlyAtTheEndAfterBacktracking) {
  // After x the loop offers two readings of y; when both fail for
  // "x y q" the remaining way out, the goal's reduce, must not accept the
  // prefix "x".
  Parser p({"goal ::= ~x { ~y ~z | ~y ~w }*"});
  check(p, {
               {"x", "goal(x)"},
               {"x y z", "goal(x y z)"},
               {"x y w y z", "goal(x y w y z)"},
               {"x y q", "fail"},
               {"x y", "fail"},
           });
}

// [ ] allows one pass at most, { }* none or more, and { }+ at least one: "A B B D E" fails at the
// second B and "A E" for want of a D.
TEST(VoParser, OptionalAndRepeatedGroups) {
  Parser p({"goal ::= A [ B ] { C }* { D }+ E"},
           {{"A", 110}, {"B", 111}, {"C", 112}, {"D", 113}, {"E", 114}});
  check(p, {
               {"A D E", "goal(A D E)"},
               {"A B C C D D E", "goal(A B C C D D E)"},
               {"A B D E", "goal(A B D E)"},
               {"A E", "fail"},
               {"A B B D E", "fail"},
           });
}

// literal-contents takes everything up to the closing quote as one terminal, blanks included,
// while alphanum takes a single word, so `two words` fails. An empty literal still gives a
// terminal, with empty text.
TEST(VoParser, Literals) {
  Parser p(
      {"goal ::= name = ' literal-contents ' | name = \" literal-contents \" | name = ` alphanum `",
       "name ::= alphanum"});
  check(p, {
               {"a = 'hello,  world'", "goal(name(a) = ' hello,  world ')"},
               {"a = \"x y\"", "goal(name(a) = \" x y \")"},
               {"a = ''", "goal(name(a) = ' <> ')"},
               {"a = `word`", "goal(name(a) = ` word `)"},
               {"a = `two words`", "fail"},
               {"a = 'open", "fail"},
           });
}

// literal-contents matches only after the grammar has consumed the opening quote as a token of its
// own. The first grammar starts with it and fails even on quoted input.
TEST(VoParser, LiteralContentsOutsideALiteralFails) {
  Parser p({"goal ::= literal-contents"});
  check(p, {{"'abc'", "fail"}, {"abc", "fail"}});
  Parser q({"goal ::= ' literal-contents '"});
  check(q, {{"'abc'", "goal(' abc ')"}});
}

TEST(VoParser, LiteralQuoteCharNeverMatches) {
  Parser p({"goal ::= literal-quote-char alphanum literal-quote-char"});
  check(p, {{"'abc'", "fail"}});
}

// With "-" allowed inside words, c-d is one word. The first reading of tail takes c-d and looks
// for "!"; on finding the quote the parser goes back and must read c-d again as one word, still
// inside the literal.
TEST(VoParser, ExtraWordCharactersSurviveBacktrackingInsideALiteral) {
  Parser p({"goal ::= ' alphanum tail '", "tail ::= alphanum ! | alphanum"});
  ASSERT_EQ(p.parser->setValidMiddleChars("-"), 0);
  check(p, {
               {"'a-b c-d'", "goal(' a-b tail(c-d) ')"},
               {"'a-b c-d !'", "goal(' a-b tail(c-d !) ')"},
               {"a-b", "fail"},
           });
}

// Both alternatives of end begin with the closing quote. For "'x' C" the quote is consumed, B does
// not fit, and the same quote must be read as a closing one again, so the literal state has to go
// back with the input position.
TEST(VoParser, BacktrackingAtAClosingQuote) {
  Parser p({"goal ::= ' alphanum end", "end ::= ' B | ' C"}, {{"B", 110}, {"C", 111}});
  check(p, {
               {"'x' B", "goal(' x end(' B))"},
               {"'x' C", "goal(' x end(' C))"},
               {"'x' D", "fail"},
           });
}

TEST(VoParser, QuoteCharactersAndGoal) {
  Parser p({"goal ::= ' alphanum '", "other ::= alphanum alphanum"});
  // Without quote characters the quote is a plain symbol token.
  p.parser->setLiteralQuoteChars(0, 0, 0);
  check(p, {{"' abc '", "goal(' abc ')"}});
  p.parser->setLiteralQuoteChars('\'', 0, 0);
  check(p, {{"'abc'", "goal(' abc ')"}});
  EXPECT_EQ(p.parser->changeGoal("other"), 0);
  check(p, {{"x y", "other(x y)"}, {"'abc'", "fail"}});
  // An unknown goal name returns 1 and leaves the goal set before in force, as the next check
  // shows.
  EXPECT_EQ(p.parser->changeGoal("none"), 1);
  check(p, {{"x y", "other(x y)"}});
}

// Records what the hooks see.
class RecordingParser : public VoParser {
 public:
  using VoParser::VoParser;
  std::vector<int> reduced;
  std::vector<std::string> failures;
  // FailProc returns 1, which ends the reporting, as soon as this many entries have been recorded.
  int stopAfter = 1;
  VoReduction *ReductProc(int16_t number, VoReduction *children) override {
    reduced.push_back(number);
    return VoParser::ReductProc(number, children);
  }
  // An entry holds the token, its text, the production's number and name, then the numbers of the
  // expected transitions. "101 from 1000 goal 2" therefore has one expected transition, number 2.
  int FailProc(int16_t token, const char *text, int16_t number, const char *name,
               VoStateTransition *expected) override {
    std::string entry = std::to_string(token) + " " + text + " " + std::to_string(number) + " " +
                        (name ? name : "?");
    for (VoStateTransition *t = expected; t != nullptr; t = t->next)
      entry += " " + std::to_string(t->number);
    failures.push_back(entry);
    return (int)failures.size() >= stopAfter ? 1 : 0;
  }
};

// Both alternatives of goal need item, yet item must be reported once, before the goal that
// contains it.
TEST(VoParser, ReductProcSeesOnlySettledReductions) {
  auto grammar = numbered({"goal ::= item C | item D", "item ::= alphanum"});
  resourceElement words[] = {{"C", 110}, {"D", 111}};
  RecordingParser p(grammar.data(), (uint16_t)grammar.size(), words, 2);
  ASSERT_EQ(p.isValid(), 1);
  VoReduction *tree = nullptr;
  ASSERT_EQ(p.parse("x D", tree, voCPLocale), 0);
  EXPECT_EQ(dump(tree, p.getGrammar()), "goal(item(x) D)");
  delete tree;
  // The abandoned reading (item then C) made no node.
  EXPECT_EQ(p.reduced, (std::vector<int>{1001, 1000}));
}

// After the comma a column is due, but "from" follows. goal and columns are both open there, and
// each is reported with that same token.
TEST(VoParser, FailProcReportsLevelsFromTheOutermost) {
  auto grammar = numbered({"goal ::= SELECT columns FROM alphanum",
                           "columns ::= column { , column }*", "column ::= alphanum"});
  RecordingParser p(grammar.data(), (uint16_t)grammar.size(), kSqlWords.data(),
                    (uint16_t)kSqlWords.size());
  ASSERT_EQ(p.isValid(), 1);
  VoReduction *tree = (VoReduction *)0x1;
  EXPECT_EQ(p.parse("select a, from t", tree, voCPLocale), 1);
  EXPECT_EQ(tree, nullptr);
  // The default stops after the outermost production.
  ASSERT_EQ(p.failures.size(), 1u);
  EXPECT_EQ(p.failures[0], "101 from 1000 goal 2");
  p.failures.clear();
  p.stopAfter = 10;
  EXPECT_EQ(p.parse("select a, from t", tree, voCPLocale), 1);
  EXPECT_EQ(p.failures,
            (std::vector<std::string>{"101 from 1000 goal 2", "101 from 1001 columns 2"}));
}

TEST(VoParser, InitKeepsTheFailedGrammar) {
  auto good = numbered({"goal ::= alphanum"});
  VoParser p(good.data(), 1, nullptr, 0);
  ASSERT_EQ(p.isValid(), 1);
  // The production begins with itself, so reading it top down would ask for goal again without
  // consuming input; init refuses it. The former grammar is not kept: parse and changeGoal return
  // 1 until a later init succeeds.
  auto bad = numbered({"goal ::= goal alphanum"});
  EXPECT_EQ(p.init(bad.data(), 1, nullptr, 0), 1);
  EXPECT_EQ(p.isValid(), 0);
  ASSERT_NE(p.getGrammar(), nullptr);
  EXPECT_EQ(p.getGrammar()->isValid(), 0);
  EXPECT_EQ(p.getGrammar()->getKeywordList(), nullptr);
  EXPECT_EQ(p.keywordList, nullptr);
  VoReduction *tree = (VoReduction *)0x1;
  EXPECT_EQ(p.parse("x", tree, voCPLocale), 1);
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(p.changeGoal("goal"), 1);
  // A good grammar again.
  EXPECT_EQ(p.init(good.data(), 1, nullptr, 0), 0);
  EXPECT_EQ(p.parse("x", tree, voCPLocale), 0);
  delete tree;
}

TEST(VoParser, PackedFormsAndOversizedTables) {
  const char grammar[] = "goal ::= A number\0\xE8\x03";
  const char words[] = "A\0\x6E\x00";
  VoParser p(grammar, words);
  ASSERT_EQ(p.isValid(), 1);
  VoReduction *tree = nullptr;
  ASSERT_EQ(p.parse("a 12", tree, voCPLocale), 0);
  EXPECT_EQ(dump(tree, p.getGrammar()), "goal(a 12)");
  EXPECT_EQ(tree->child->number, 110);
  EXPECT_EQ(tree->child->nextSibling->number, VoLexInteger);
  delete tree;

  // The keyword text alone fills VO_PACKED_MAX_SIZE, leaving no room for the rest of its entry, so
  // the parser must come out invalid and refuse to parse.
  std::string huge(VO_PACKED_MAX_SIZE, 'k');
  resourceElement big[] = {{huge.c_str(), 110}};
  auto g = numbered({"goal ::= alphanum"});
  VoParser q(g.data(), 1, big, 1);
  EXPECT_EQ(q.isValid(), 0);
  EXPECT_EQ(q.parse("x", tree, voCPLocale), 1);

  VoParser empty;
  EXPECT_EQ(empty.isValid(), 0);
  EXPECT_EQ(empty.parse("x", tree, voCPLocale), 1);
}

// A node made with a null text is a production, even with number 0, and one made with a text is a
// terminal. setReductNumber decides again by the number alone: b becomes a production at 1000
// although it still has its text.
TEST(VoReduction, TreeLinks) {
  VoReduction *root = new VoReduction(1000, nullptr);
  EXPECT_EQ(root->terminal, 0);
  VoReduction *a = new VoReduction(2, "a");
  VoReduction *b = new VoReduction(5, "7");
  EXPECT_EQ(a->terminal, 1);
  root->addChild(a);
  root->addChild(b);
  EXPECT_EQ(b->getGoal(), root);
  EXPECT_EQ(b->prevSibling, a);
  EXPECT_EQ(root->getNextReduction(), 0);
  ASSERT_EQ(b->setString("8"), 0);
  EXPECT_STREQ(b->text, "8");
  b->setReductNumber(0);
  EXPECT_EQ(b->terminal, 1);
  b->setReductNumber(1000);
  EXPECT_EQ(b->terminal, 0);
  VoReduction zero(0, nullptr);
  EXPECT_EQ(zero.terminal, 0);
  // Deleting a child unlinks it.
  delete a;
  EXPECT_EQ(root->child, b);
  EXPECT_EQ(b->prevSibling, nullptr);
  delete root;
}

TEST(VoParser, OutOfMemoryFailsCleanly) {
  ScopedErrorList errors;
  Parser p({"goal ::= { A B | A C }+ name = ' literal-contents '", "name ::= alphanum"},
           {{"A", 110}, {"B", 111}, {"C", 112}});
  ASSERT_EQ(p.parser->isValid(), 1);
  // The injected failure moves one step further in each pass until the parse gets through. Before
  // that, a pass must give exactly "fail"; a damaged tree or "fail with a tree" ends in the
  // comparison below and fails the test.
  for (int pass = 0; pass < 2000; pass++) {
    std::string got;
    {
      // The inner block ends the injection before the result is compared.
      FailNext fail(1, pass);
      got = p.parse("A C A B n = 'v'");
    }
    if (got != "fail") {
      EXPECT_EQ(got, "goal(A C A B name(n) = ' v ')");
      return;
    }
  }
  FAIL() << "the parse never succeeded";
}

}  // namespace
