/*
 * Compiles small grammars from production texts and checks the results: the linked productions,
 * the element trees of their bodies, the lists of first tokens, and the parse states with their
 * transitions. Most of it goes through a helper that packs the keywords, builds the keyword list
 * and hands numbered records to the grammar; others flatten linked lists into vectors that can be
 * compared whole. Structure is looked at only after the grammar has proved valid, since a failed
 * compilation leaves no first production. Further tests cover what must be refused: bad syntax,
 * unresolved names, left recursion and failed allocations.
 */
#include "grammar/vogrammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ramalloc.h"
#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

namespace {

// Keywords of the test grammars (42 to 999 collide with no token).
enum : int16_t { kSelect = 100, kFrom = 101, kA = 110, kB = 111, kC = 112, kD = 113 };

// Keywords are in uppercase, which production names may not use, so a keyword in a test body
// cannot be taken for a reference.
const resourceElement kWords[] = {{"SELECT", kSelect}, {"FROM", kFrom}, {"A", kA},
                                  {"B", kB},           {"C", kC},       {"D", kD}};

// One entry of a first list, copied out of the grammar. A null text is stored as "", so a token
// class such as alphanum appears as {2, ""}.
struct Entry {
  int number;
  std::string text;
  bool operator==(const Entry &o) const { return number == o.number && text == o.text; }
};

std::ostream &operator<<(std::ostream &os, const Entry &e) {
  return os << "{" << e.number << ", \"" << e.text << "\"}";
}

// A production that is not found gives a single entry numbered -1, so the comparison fails with a
// readable message and no null pointer is followed.
std::vector<Entry> firstOf(const VoGrammar &g, const char *name) {
  std::vector<Entry> out;
  VoProduction *p = nullptr;
  if (g.getNonTerminalProduction(name, p) != 0) return {{-1, "no production"}};
  for (VoTokenNode *t = p->first; t != nullptr; t = t->next)
    out.push_back({t->number, t->text ? t->text : ""});
  return out;
}

// A grammar compiled from production texts numbered 1000, 1001, ...
struct Compiled {
  // Owned here and freed in the destructor; the keyword list works from its own copy.
  char *words = nullptr;
  VoKeywordList list;
  VoGrammar *grammar = nullptr;
  explicit Compiled(std::vector<const char *> texts) {
    // Under the memory failure switch any of these may fail.
    if (voPackResources(kWords, sizeof kWords / sizeof kWords[0], words) == 0) list.init(words);
    // The records exist only during construction, while the grammar lives on. Their position sets
    // the number: the first text becomes 1000, the second 1001, and tests rely on this order.
    std::vector<resourceElement> records;
    for (size_t i = 0; i < texts.size(); i++)
      records.push_back({texts[i], (int16_t)(VO_FIRST_PRODUCTION_NUMBER + i)});
    grammar = new VoGrammar(records.data(), (uint16_t)records.size(), &list);
  }
  // The grammar was given a pointer to list, so it is deleted here, before the members themselves
  // are destroyed.
  ~Compiled() {
    delete grammar;
    ramFree(words);
  }
  // The null test comes first, so a grammar that could not be allocated counts as invalid. g()
  // below has no such test.
  bool valid() const { return grammar != nullptr && grammar->isValid() == 1; }
  VoGrammar &g() { return *grammar; }
};

TEST(VoGrammar, CompilesProductionsInOrder) {
  Compiled c(
      {"goal ::= SELECT column-list FROM alphanum", "column-list ::= alphanum { , alphanum }*"});
  ASSERT_TRUE(c.valid());
  VoProduction *goal = nullptr;
  ASSERT_EQ(c.g().getParseTable(goal), 0);
  EXPECT_STREQ(goal->name, "goal");
  EXPECT_EQ(goal->number, 1000);
  VoProduction *list = nullptr;
  // Productions are linked in the order of their records. The goal refers to column-list before
  // that production is defined, so references are resolved across the whole set.
  ASSERT_EQ(goal->getNext(list), 0);
  EXPECT_STREQ(list->name, "column-list");
  EXPECT_EQ(list->number, 1001);
  EXPECT_STREQ(goal->numberToName(1001), "column-list");
  EXPECT_EQ(goal->numberToName(999), nullptr);
  // The body: keyword, reference, keyword, identifier class.
  VoBNFElement *e = goal->body;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->number, kSelect);
  EXPECT_STREQ(e->text, "SELECT");
  e = e->nextElement;
  // A reference carries the same number as an identifier; its text and its nonTerminal pointer
  // tell it apart from alphanum, whose text is null.
  EXPECT_EQ(e->number, VoLexIdentifier);
  EXPECT_STREQ(e->text, "column-list");
  EXPECT_EQ(e->nonTerminal, list);
  e = e->nextElement;
  EXPECT_EQ(e->number, kFrom);
  e = e->nextElement;
  EXPECT_EQ(e->number, VoLexIdentifier);
  EXPECT_EQ(e->text, nullptr);
  EXPECT_EQ(e->nextElement, nullptr);
  EXPECT_EQ(firstOf(c.g(), "goal"), (std::vector<Entry>{{kSelect, "SELECT"}}));
  EXPECT_EQ(c.list.caseSensitive, 0);
}

// A null text stands for a whole class of tokens, a given text for one particular token. Thus
// number and 42 share VoLexInteger and differ only in the text. The tilde forms alone set literal,
// and they keep the spelling as written.
TEST(VoGrammar, Elements) {
  struct Case {
    const char *body;
    int number;
    const char *text;
    int literal;
  } cases[] = {
      {"alphanum", VoLexIdentifier, nullptr, 0},
      {"number", VoLexInteger, nullptr, 0},
      {"literal-contents", VoLexLiteralContents, nullptr, 0},
      {"literal-quote-char", VoLexLiteralQuote, nullptr, 0},
      {"~select", VoLexIdentifier, "select", 1},
      {"~Mixed", VoLexIdentifier, "Mixed", 1},
      {"\\|", VoLexBar, "|", 0},
      {"\\{", VoLexOpenBrace, "{", 0},
      {"\\~", VoLexTilde, "~", 0},
      {"'", VoLexSingleQuote, "'", 0},
      {"\"", VoLexDoubleQuote, "\"", 0},
      {"42", VoLexInteger, "42", 0},
      {"=", VoLexEquals, "=", 0},
      {"A", kA, "A", 0},
  };
  for (const Case &k : cases) {
    std::string text = std::string("goal ::= ") + k.body;
    Compiled c({text.c_str()});
    ASSERT_TRUE(c.valid()) << k.body;
    VoBNFElement *e = c.g().firstProduction->body;
    EXPECT_EQ(e->number, k.number) << k.body;
    if (k.text)
      EXPECT_STREQ(e->text, k.text) << k.body;
    else
      EXPECT_EQ(e->text, nullptr) << k.body;
    EXPECT_EQ(e->literal, k.literal) << k.body;
  }
}

TEST(VoGrammar, GroupsAndClosures) {
  // The bar inside the brackets separates alternatives of that group only; the last bar splits the
  // whole production into a sequence of four groups and a lone B.
  Compiled c({"goal ::= [ A | B ] { C }* { D }+ { A } | B"});
  ASSERT_TRUE(c.valid());
  VoBNFElement *e = c.g().firstProduction->body;
  EXPECT_EQ(e->bracket, BracketOptional);
  EXPECT_EQ(e->contains->number, kA);
  EXPECT_EQ(e->contains->nextAlternative->number, kB);
  e = e->nextElement;
  EXPECT_EQ(e->bracket, BracketBraced);
  EXPECT_EQ(e->closure, ClosureZeroOrMore);
  e = e->nextElement;
  EXPECT_EQ(e->closure, ClosureOneOrMore);
  e = e->nextElement;
  EXPECT_EQ(e->bracket, BracketBraced);
  // Braces with no sign behind them merely group: no repetition, and the group cannot be skipped.
  EXPECT_EQ(e->closure, ClosureNone);
  // The link to the next alternative sits on the first element of a sequence, here the optional
  // group, and not on its last element.
  EXPECT_EQ(c.g().firstProduction->body->nextAlternative->number, kB);
}

TEST(VoGrammar, SyntaxErrorsFail) {
  const char *bad[] = {
      "goal2 ::= A",        // a digit in a name
      "Goal ::= A",         // an uppercase letter
      "goal ::= ",          // no alternative
      "goal ::= A |",       // an empty alternative
      "goal ::= | A",       // an empty first alternative
      "goal := A",          // not ::=
      "goal ::= { A",       // an open group
      "goal ::= [ A }",     // the wrong closing
      "goal ::= { }",       // an empty group
      "goal ::= A ]",       // a closing without opening
      "goal ::= Select",    // a word with capitals that is no keyword
      "goal ::= select_x",  // nor is this one a name
      "goal ::= \\",        // a backslash before the end
      "goal ::= ~",         // a tilde before the end
      "goal ::= missing",   // an unresolved reference
      "start ::= A",        // no production named goal
  };
  for (const char *text : bad) {
    Compiled c({text});
    EXPECT_FALSE(c.valid()) << text;
    // A failed compilation links nothing in, not even a production that was itself well formed, as
    // in the last case.
    EXPECT_EQ(c.g().firstProduction, nullptr) << text;
  }
}

TEST(VoGrammar, EmptyInputFails) {
  VoKeywordList list;
  // Three kinds of empty input: no packed table, a table holding just its end byte, and no
  // records. The casts give the null pointers the type of the intended constructor.
  VoGrammar none(static_cast<const char *>(nullptr), &list);
  EXPECT_EQ(none.isValid(), 0);
  VoGrammar empty("", &list);
  EXPECT_EQ(empty.isValid(), 0);
  VoGrammar noRecords(static_cast<const resourceElement *>(nullptr), 0, &list);
  EXPECT_EQ(noRecords.isValid(), 0);
}

TEST(VoGrammar, KeywordsOnlyInTheirListedForm) {
  // "select" is not the keyword SELECT while compiling: it is a name.
  Compiled asName({"goal ::= select", "select ::= SELECT"});
  ASSERT_TRUE(asName.valid());
  // 1001 is the number of the second record, so the element refers to that production although
  // SELECT is a listed keyword.
  EXPECT_EQ(asName.g().firstProduction->body->nonTerminal->number, 1001);
  // Without such a production the reference is unresolved.
  Compiled unresolved({"goal ::= select"});
  EXPECT_FALSE(unresolved.valid());
  // After compiling the list compares without case, for the parser.
  EXPECT_EQ(asName.list.caseSensitive, 0);
}

TEST(VoGrammar, HyphenIsAWordCharacterOnlyInNames) {
  // A-B after the name is three terms: the hyphen was taken out again.
  Compiled c({"goal ::= A-B x-y", "x-y ::= C"});
  ASSERT_TRUE(c.valid());
  VoBNFElement *e = c.g().firstProduction->body;
  // The body yields A, the hyphen, B and then x-y in one piece: the production name keeps its
  // hyphen while the two keywords are split at theirs.
  EXPECT_EQ(e->number, kA);
  EXPECT_EQ(e->nextElement->number, VoLexHyphen);
  EXPECT_EQ(e->nextElement->nextElement->number, kB);
  EXPECT_STREQ(e->nextElement->nextElement->nextElement->text, "x-y");
}

// Order matters here because a new entry goes in right behind the first one. For A | B | C | D the
// list grows as A, then A B, then A C B, then A D C B. In { A }* [ B ] C both groups may be
// skipped, so B and C are added too, giving A C B; in { A } B the group must be present and B is
// never a first token.
TEST(VoGrammar, FirstLists) {
  struct Case {
    const char *body;
    std::vector<Entry> first;
  } cases[] = {
      // The first entry stays first; later ones go directly behind it.
      {"A | B | C | D", {{kA, "A"}, {kD, "D"}, {kC, "C"}, {kB, "B"}}},
      // One entry per number: the first text seen stays.
      {"~abc A | ~def B", {{2, "abc"}}},
      {"alphanum A | ~def B", {{2, ""}}},
      // Groups that may be skipped add what follows them.
      {"[ A ] B", {{kA, "A"}, {kB, "B"}}},
      {"{ A }* [ B ] C", {{kA, "A"}, {kC, "C"}, {kB, "B"}}},
      {"{ A } B", {{kA, "A"}}},
      {"{ A }+ B", {{kA, "A"}}},
      {"{ A | B } C", {{kA, "A"}, {kB, "B"}}},
      // A reference adds the entries of the production.
      {"part D", {{kB, "B"}, {kC, "C"}}},
  };
  for (const Case &k : cases) {
    std::string text = std::string("goal ::= ") + k.body;
    // Every case is compiled together with part, although only the last one refers to it.
    Compiled c({text.c_str(), "part ::= B | C"});
    ASSERT_TRUE(c.valid()) << k.body;
    EXPECT_EQ(firstOf(c.g(), "goal"), k.first) << k.body;
  }
}

// The cases reach a production again before any token is consumed: directly, through another
// production, behind an optional group that may be skipped, and in a cycle between x and y that
// does not contain the goal itself.
TEST(VoGrammar, LeftRecursionIsRefused) {
  const std::vector<std::vector<const char *>> grammars = {
      {"goal ::= goal A | B"},
      {"goal ::= x A", "x ::= goal B | C"},
      {"goal ::= [ A ] goal B | C"},
      {"goal ::= x", "x ::= { y }* D", "y ::= x"},
  };
  for (const auto &texts : grammars) {
    Compiled c(texts);
    EXPECT_FALSE(c.valid()) << texts[0];
  }
  // Recursion that is not on the left is fine.
  Compiled right({"goal ::= A [ goal ] B"});
  // A is consumed before goal is entered again, so this recursion always makes progress.
  EXPECT_TRUE(right.valid());
}

TEST(VoGrammar, Goal) {
  Compiled c({"goal ::= A", "other ::= B"});
  ASSERT_TRUE(c.valid());
  VoProduction *goal = nullptr;
  ASSERT_EQ(c.g().getParseTable(goal), 0);
  EXPECT_STREQ(goal->name, "goal");
  EXPECT_EQ(c.g().changeGoal("other"), 0);
  ASSERT_EQ(c.g().getParseTable(goal), 0);
  EXPECT_STREQ(goal->name, "other");
  // An unknown name leaves the goal as it was.
  EXPECT_EQ(c.g().changeGoal("nothing"), 1);
  ASSERT_EQ(c.g().getParseTable(goal), 0);
  EXPECT_STREQ(goal->name, "other");

  // A goal chosen before compiling.
  VoKeywordList list;
  VoGrammar g;
  EXPECT_EQ(g.getParseTable(goal), 1);
  // The call reports failure because no production exists yet, but the name is remembered. That is
  // why the grammar below compiles with start alone, which would otherwise be refused for lacking
  // a production named goal.
  EXPECT_EQ(g.changeGoal("start"), 1);
  resourceElement start[] = {{"start ::= number", 1000}};
  char *packed;
  ASSERT_EQ(voPackResources(start, 1, packed), 0);
  // The default constructor received no keyword list, so it is supplied before compile.
  g.setKeywordList(&list);
  EXPECT_EQ(g.compile(packed), 0);
  // The goal's name is read after this, so the grammar may not point into the packed table.
  ramFree(packed);
  ASSERT_EQ(g.getParseTable(goal), 0);
  EXPECT_STREQ(goal->name, "start");
  EXPECT_EQ(g.isValid(), 0);  // compile leaves the flag alone
}

TEST(VoGrammar, CompileAddsProductions) {
  Compiled c({"goal ::= A"});
  ASSERT_TRUE(c.valid());
  // The new production refers to goal from the first compilation, so names are looked up among the
  // older productions as well.
  resourceElement more[] = {{"extra ::= B goal", 1001}};
  char *packed;
  ASSERT_EQ(voPackResources(more, 1, packed), 0);
  EXPECT_EQ(c.g().compile(packed), 0);
  ramFree(packed);
  VoProduction *p = nullptr;
  ASSERT_EQ(c.g().getNonTerminalProduction("extra", p), 0);
  EXPECT_NE(p->topState->transitions, nullptr);
  EXPECT_EQ(firstOf(c.g(), "extra"), (std::vector<Entry>{{kB, "B"}}));

  // A failing compilation adds nothing.
  resourceElement bad[] = {{"fine ::= C", 1002}, {"broken ::= nowhere", 1003}};
  ASSERT_EQ(voPackResources(bad, 2, packed), 0);
  EXPECT_EQ(c.g().compile(packed), 1);
  ramFree(packed);
  // fine is correct by itself but came in the same table as broken, and a table is added as a
  // whole or not at all. What was compiled earlier stays usable.
  EXPECT_EQ(c.g().getNonTerminalProduction("fine", p), 1);
  EXPECT_EQ(c.g().getNonTerminalProduction("extra", p), 0);
  EXPECT_EQ(c.valid(), true);
}

TEST(VoGrammar, IsLegalReductTerm) {
  VoGrammar g;
  for (int n = 0; n < 45; n++) {
    // By the lexer's numbering these are the end (1), the bar (24) and the brackets and braces (26
    // to 29); 4 is the token of a quote that is never closed.
    bool ends = n == 1 || n == 4 || n == 24 || (n >= 26 && n <= 29);
    EXPECT_EQ(g.isLegalReductTerm((int16_t)n), ends ? 0 : 1) << n;
  }
}

struct Trans {
  int number;
  std::string text;
  int action;
  int duplicate;
  bool operator==(const Trans &o) const {
    return number == o.number && text == o.text && action == o.action && duplicate == o.duplicate;
  }
};

std::ostream &operator<<(std::ostream &os, const Trans &t) {
  return os << "{" << t.number << ", \"" << t.text << "\", " << t.action << ", " << t.duplicate
            << "}";
}

// Call this only for a valid grammar, as firstProduction is null otherwise. Transitions are listed
// in the order of the alternatives.
std::vector<Trans> topTransitions(Compiled &c) {
  std::vector<Trans> out;
  for (VoStateTransition *t = c.g().firstProduction->topState->transitions; t; t = t->next)
    out.push_back({t->number, t->text ? t->text : "", t->action, t->duplicate});
  return out;
}

// A transition is marked as duplicate when the next token alone cannot choose between it and
// another. Texts are compared without case, so ~abc and ~ABC collide while ~abc and ~def do not.
// The order counts: alphanum followed by ~def marks both, the reverse marks neither.
TEST(VoGrammar, DuplicateMarking) {
  struct Case {
    const char *body;
    std::vector<Trans> top;
  } cases[] = {
      {"A B | A C", {{kA, "A", ActionGoto, 1}, {kA, "A", ActionGoto, 1}}},
      {"A B | C", {{kA, "A", ActionGoto, 0}, {kC, "C", ActionGoto, 0}}},
      {"~abc | ~ABC", {{2, "abc", ActionGoto, 1}, {2, "ABC", ActionGoto, 1}}},
      {"~abc | ~def", {{2, "abc", ActionGoto, 0}, {2, "def", ActionGoto, 0}}},
      {"alphanum A | ~def B", {{2, "", ActionGoto, 1}, {2, "def", ActionGoto, 1}}},
      // An existing identifier with a text and a new one without: apart.
      {"~def B | alphanum A", {{2, "def", ActionGoto, 0}, {2, "", ActionGoto, 0}}},
      // Literal contents duplicate whatever follows them.
      {"literal-contents | A", {{41, "", ActionGoto, 1}, {kA, "A", ActionGoto, 1}}},
      {"A | literal-contents", {{kA, "A", ActionGoto, 0}, {41, "", ActionGoto, 0}}},
      {"number | 7", {{5, "", ActionGoto, 1}, {5, "7", ActionGoto, 1}}},
  };
  for (const Case &k : cases) {
    std::string text = std::string("goal ::= ") + k.body;
    Compiled c({text.c_str()});
    ASSERT_TRUE(c.valid()) << k.body;
    EXPECT_EQ(topTransitions(c), k.top) << k.body;
  }
}

TEST(VoGrammar, ReferencesPushEveryFirstEntry) {
  Compiled c({"goal ::= part", "part ::= B | C"});
  ASSERT_TRUE(c.valid());
  VoProduction *goal = c.g().firstProduction;
  VoProduction *part = goal->next;
  // goal's top state: gotos to the alternative's start state, which pushes.
  VoStateTransition *t = goal->topState->transitions;
  ASSERT_NE(t, nullptr);
  VoParseState *start = t->nextState;
  VoStateTransition *push = start->transitions;
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->action, ActionPush);
  EXPECT_EQ(push->number, kB);
  EXPECT_EQ(push->nextState, part->topState);
  EXPECT_EQ(push->productionNumber, 1001);
  // The push enters part and carries along the state where goal goes on afterwards. Nothing
  // follows part in goal, so that state simply reduces through its others transition.
  ASSERT_NE(push->pushState, nullptr);
  ASSERT_NE(push->pushState->others, nullptr);
  EXPECT_EQ(push->pushState->others->action, ActionReduce);
  ASSERT_NE(push->next, nullptr);
  EXPECT_EQ(push->next->number, kC);
  // The pushes for B and C differ in the token but share one state to return to, since goal
  // continues the same way after either.
  EXPECT_EQ(push->next->pushState, push->pushState);
}

TEST(VoGrammar, OutOfMemoryFailsCleanly) {
  ScopedErrorList errors;
  // Each pass lets one more allocation succeed before the failure, so the failing point moves
  // through the whole build. The limit of 400 ends the loop in FAIL if the grammar never compiles.
  for (int pass = 0; pass < 400; pass++) {
    // Declared outside the block because the grammar and the failure switch are both gone before
    // the result is tested. The grammar is destroyed first, so a half-built one is cleaned up on
    // every failing pass.
    bool valid;
    {
      FailNext fail(1, pass);
      Compiled c({"goal ::= SELECT { alphanum [ , ] }+ FROM part", "part ::= A | ~b C"});
      valid = c.valid();
    }
    if (valid) return;  // every allocation before this one failed the build cleanly
  }
  FAIL() << "the grammar never compiled";
}

}  // namespace
