/*
 * Feeds connection-string texts to VoValueParser and compares the key and value pairs, the rebuilt
 * string and the posted errors. A test constructs the parser, changes its character settings if
 * needed, calls initialize, and only then looks up, adds or removes attributes. The helpers
 * flatten the parser's dictionary into plain strings, so order and spelling are checked as well. A
 * ScopedErrorList around each parse counts the errors, and the last fixture builds a message
 * catalogue to check the wording.
 */
#include "foundation/vovalueparser.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

namespace {

// The length is passed on because a VoSubString is a pointer and a length, and may end in the
// middle of a larger text. A null pointer becomes visible text instead of a crash.
std::string str(const VoSubString *v) { return v ? std::string(v->data, v->length) : "<null>"; }

std::vector<std::pair<std::string, std::string>> pairs(const VoValueParser &p) {
  std::vector<std::pair<std::string, std::string>> out;
  // Walking by index keeps the dictionary's order, so a comparison also fails when pairs are
  // merely swapped.
  for (uint32_t i = 0; i < p.getCount(); i++)
    out.push_back({str(p.dictionary.getSubKeyAtIndex(i)),
                   str((VoSubString *)p.dictionary.getPtrDataAtIndex(i))});
  return out;
}

std::string built(const VoValueParser &p) {
  VoString out;
  EXPECT_EQ(p.buildString(out), 0);
  // out.data can be null when nothing was written, and std::string must not be built from a null
  // pointer.
  return std::string(out.data ? out.data : "", out.length);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The connection framework's settings.
void frameworkSettings(VoValueParser &p) {
  // These calls come before initialize, which does the parsing. Zeros switch quoting off, and
  // setValidChars lets the given characters be part of words.
  p.setQuotingChars(0, 0, 0);
  // ASSERT_EQ returns from this function only, so the calling test goes on after a failure here.
  ASSERT_EQ(p.setValidChars("_.()"), 0);
}

TEST(VoValueParser, PairsInOrderAndWrittenBack) {
  ScopedErrorList errors;
  std::string text = ";;A=1;;B = two words ;";
  VoValueParser p(VoSubString(text.c_str()), ';', nullptr, 0);
  ASSERT_EQ(p.initialize(), 0);
  // Empty segments between separators are skipped without an error. Blanks around the key and the
  // value are trimmed, but the one inside "two words" stays.
  EXPECT_EQ(pairs(p), (Pairs{{"A", "1"}, {"B", "two words"}}));
  EXPECT_EQ(built(p), "A=1;B=two words");
  EXPECT_EQ(errors.list.count, 0u);
}

TEST(VoValueParser, KeysQuotesAndStandAloneOdbc) {
  ScopedErrorList errors;
  // A quoted value keeps its quotes and may contain the separator. "ODBC" standing alone is
  // dropped, an empty value is stored as such, and a second DRIVER is ignored in favour of the
  // first, even though duplicates are not allowed here.
  struct Case {
    const char *text;
    Pairs expected;
  } cases[] = {
      {"Data Source=x;PWD='a;b'", {{"Data Source", "x"}, {"PWD", "'a;b'"}}},
      {"ODBC;DSN=s", {{"DSN", "s"}}},
      {"UID=;X=\"q;r\" ", {{"UID", ""}, {"X", "\"q;r\""}}},
      {"DRIVER=a;Driver=b", {{"DRIVER", "a"}}},
      {"", {}},
  };
  for (const Case &c : cases) {
    VoValueParser p(VoSubString(c.text), ';', nullptr, 0);
    EXPECT_EQ(p.initialize(), 0) << c.text;
    EXPECT_EQ(pairs(p), c.expected) << c.text;
  }
  EXPECT_EQ(errors.list.count, 0u);
}

TEST(VoValueParser, FrameworkSettings) {
  ScopedErrorList errors;
  std::string text = "DSN=my.dsn;Host=srv(1);Opt_1=a'b";
  VoValueParser p(VoSubString(text.c_str()), ';', nullptr, 0);
  frameworkSettings(p);
  ASSERT_EQ(p.initialize(), 0);
  EXPECT_EQ(pairs(p), (Pairs{{"DSN", "my.dsn"}, {"Host", "srv(1)"}, {"Opt_1", "a'b"}}));

  // Quotes protect nothing: the separator inside ends the value and what
  // follows is a key without "=".
  std::string quoted = "PWD='x;y'";
  VoValueParser q(VoSubString(quoted.c_str()), ';', nullptr, 0);
  frameworkSettings(q);
  EXPECT_EQ(q.initialize(), 1);
  EXPECT_EQ(pairs(q), (Pairs{{"PWD", "'x"}}));  // what was parsed stays
  ASSERT_EQ(errors.list.count, 1u);
  EXPECT_EQ(errors.lastNumber(), 2704);

  // "=" among the word characters: a word beginning with it is rescanned.
  std::string eq = "key =value";
  VoValueParser r(VoSubString(eq.c_str()), ';', nullptr, 0);
  ASSERT_EQ(r.setValidChars("="), 0);
  ASSERT_EQ(r.initialize(), 0);
  EXPECT_EQ(pairs(r), (Pairs{{"key", "value"}}));
}

TEST(VoValueParser, DuplicatesAreErrorsUnlessAllowed) {
  {
    ScopedErrorList errors;
    VoValueParser p(VoSubString("UID=a;uid=b"), ';', nullptr, 0);
    // Keys are compared without regard to case, so uid repeats UID. The pair read before the error
    // remains available.
    EXPECT_EQ(p.initialize(), 1);
    EXPECT_EQ(pairs(p), (Pairs{{"UID", "a"}}));
    ASSERT_EQ(errors.list.count, 1u);
    EXPECT_EQ(errors.lastNumber(), 2704);
  }
  {
    ScopedErrorList errors;
    // The last argument, 1, tolerates duplicates: the first value wins, the repeated pair is
    // dropped, and parsing goes on to PWD.
    VoValueParser p(VoSubString("UID=a;uid=b;PWD=c"), ';', nullptr, 1);
    EXPECT_EQ(p.initialize(), 0);
    EXPECT_EQ(pairs(p), (Pairs{{"UID", "a"}, {"PWD", "c"}}));
    EXPECT_EQ(errors.list.count, 0u);
  }
}

TEST(VoValueParser, SyntaxErrors) {
  // Each text breaks one rule: no key before "=", no "=" at all, another character in place of
  // "=", a value given to ODBC, a quoted key, and a key that starts with a digit.
  const char *bad[] = {"=x", "A", "A=1;B<2", "ODBC=x", "A;'b'=1", "A=1;2=3"};
  for (const char *text : bad) {
    // A new list for each text makes the count of 1 prove that this parse posted exactly one
    // error.
    ScopedErrorList errors;
    VoValueParser p(VoSubString(text), ';', "the test string", 0);
    EXPECT_EQ(p.initialize(), 1) << text;
    ASSERT_EQ(errors.list.count, 1u) << text;
    EXPECT_EQ(errors.lastNumber(), 2705) << text;
    EXPECT_FALSE(errors.list.errorAt(0)->isWarning());
  }
}

TEST(VoValueParser, LookupsAndUnusedAttributes) {
  ScopedErrorList errors;
  VoValueParser p(VoSubString("DSN=d;UID=u;PWD=p;ReportCodepageConversionErrors=1;RCCE=2"), ';',
                  nullptr, 0);
  ASSERT_EQ(p.initialize(), 0);
  EXPECT_EQ(p.getUnusedCount(), 5u);
  EXPECT_EQ(str(p.getAttributeValue("dsn")), "d");
  EXPECT_EQ(p.isAttributeValue("UID"), 1);  // does not mark
  EXPECT_EQ(p.getAttributeValue("missing"), nullptr);
  EXPECT_EQ(str(p.getAttributeValue(VoSubString("PWD"))), "p");
  // Two of the five attributes were fetched, DSN and PWD. The missing key marked nothing, and
  // neither did isAttributeValue.
  EXPECT_EQ(p.getUnusedCount(), 3u);

  // A value that is not null to begin with shows that the failing call really sets it to null.
  VoSubString *value = (VoSubString *)1;
  EXPECT_EQ(p.getAttributeValue("ReportCodepageConversionErrors", "RCCE", value), 1);
  EXPECT_EQ(value, nullptr);
  ASSERT_EQ(errors.list.count, 1u);
  EXPECT_EQ(errors.lastNumber(), 2704);
  EXPECT_EQ(p.getUnusedCount(), 1u);  // both were marked
  // Only the second name is present here, so no conflict arises and its value is returned.
  EXPECT_EQ(p.getAttributeValue("Timeout", "UID", value), 0);
  EXPECT_EQ(str(value), "u");

  p.resetUnused();
  EXPECT_EQ(p.getUnusedCount(), 5u);
  p.getAttributeValue("UID");
  p.getAttributeValue("RCCE");
  std::vector<std::string> unused;
  // Each call hands out the next unused key in dictionary order, and null ends the loop.
  for (VoSubString *k = p.getUnusedAttribute(); k; k = p.getUnusedAttribute())
    unused.push_back(str(k));
  EXPECT_EQ(unused, (std::vector<std::string>{"DSN", "PWD", "ReportCodepageConversionErrors"}));
  EXPECT_EQ(str(p.getAttributeKey(1)), "UID");
  EXPECT_EQ(p.getAttributeKey(9), nullptr);
}

TEST(VoValueParser, AddAndRemoveAttributes) {
  ScopedErrorList errors;
  VoValueParser p(VoSubString("DATABASE=a;UID=u"), ';', nullptr, 0);
  ASSERT_EQ(p.initialize(), 0);
  // Found under the synonym: keeps its place and its key.
  ASSERT_EQ(p.addAttribute("DB", "b;c", "database"), 0);
  ASSERT_EQ(p.addAttribute("PWD", "it's", nullptr), 0);
  ASSERT_EQ(p.addAttribute("Opt", "", nullptr), 0);
  // Values are quoted only where the text needs it: "b;c" contains the separator, and the quote in
  // "it's" is doubled inside the new quotes. An empty value is written bare.
  EXPECT_EQ(built(p), "DATABASE='b;c';UID=u;PWD='it''s';Opt=");
  ASSERT_EQ(p.addAttribute("opt", "plain", nullptr), 0);
  // "opt" matches "Opt" and replaces its value, so the count stays at 4.
  EXPECT_EQ(p.getCount(), 4u);

  // Appended attributes have used bits of their own.
  for (int i = 0; i < 12; i++) {
    std::string k = "K" + std::to_string(i);
    ASSERT_EQ(p.addAttribute(k.c_str(), "v", nullptr), 0);
  }
  // The 4 attributes present and the 12 added make 16, none of them fetched yet.
  EXPECT_EQ(p.getUnusedCount(), 16u);
  EXPECT_NE(p.getAttributeValue("K11"), nullptr);
  EXPECT_EQ(p.getUnusedCount(), 15u);

  // Removing an attribute removes its bit: the others keep theirs.
  p.getAttributeValue("PWD");
  p.removeAttribute("uid");
  EXPECT_EQ(p.isAttributeValue("UID"), 0);
  std::vector<std::string> unused;
  for (VoSubString *k = p.getUnusedAttribute(); k; k = p.getUnusedAttribute())
    unused.push_back(str(k));
  // Of the 15 still unused, PWD was fetched and UID removed, which leaves 13. K11 was fetched
  // earlier, so K10 comes last.
  ASSERT_EQ(unused.size(), 13u);
  EXPECT_EQ(unused[0], "DATABASE");
  EXPECT_EQ(unused[1], "Opt");
  EXPECT_EQ(unused.back(), "K10");
}

TEST(VoValueParser, MemoryShortageLosesNothing) {
  ScopedErrorList errors;
  VoValueParser p(VoSubString("A=1;B=2"), ';', nullptr, 0);
  ASSERT_EQ(p.initialize(), 0);
  for (int pass = 0; pass < 4; pass++) {
    {
      // Each pass lets one more allocation succeed before one fails, so the shortage strikes at a
      // later step of addAttribute every time. The inner block ends the failing before the count
      // is read.
      FailNext fail(1, pass);
      EXPECT_EQ(p.addAttribute("C", "3", nullptr), 1) << pass;
    }
    EXPECT_EQ(p.getCount(), 2u) << pass;
  }
  EXPECT_EQ(built(p), "A=1;B=2");
  EXPECT_TRUE(errors.memoryPending());
  // The same call succeeds once memory is available, so the failed attempts left no half-added C
  // behind.
  ASSERT_EQ(p.addAttribute("C", "3", nullptr), 0);
  EXPECT_EQ(built(p), "A=1;B=2;C=3");

  VoValueParser q(VoSubString("A=1;B=2"), ';', nullptr, 0);
  {
    FailNext fail(1, 0);
    EXPECT_EQ(q.initialize(), 1);
  }
}

TEST(VoValueParser, OddInputInExactBuffers) {
  // Each input sits in a heap block of exactly its length: nothing may be
  // read past it; every input parses or posts one error.
  const std::string inputs[] = {"A='open",    "A=(x;B=1", std::string("A=1;\0B=2", 8),
                                "\x80\xFF=1", "A==;B=;",  "==",
                                "A=1;;;",     "  ;  ",    "Data  Source = x y ;"};
  for (const std::string &in : inputs) {
    ScopedErrorList errors;
    // With no NUL after the text and no spare bytes, a memory checker can notice a read past the
    // end. One input has a NUL in its middle, which is why its length is given explicitly.
    std::unique_ptr<char[]> exact(new char[in.size()]);
    memcpy(exact.get(), in.data(), in.size());
    VoValueParser p(VoSubString(exact.get(), (uint32_t)in.size()), ';', nullptr, 0);
    int rc = p.initialize();
    EXPECT_EQ(errors.list.count, rc == 0 ? 0u : 1u) << in;
    VoString out;
    // Rebuilding must also work on what a failed parse left behind.
    EXPECT_EQ(p.buildString(out), 0);
  }
  ScopedErrorList errors;
  VoValueParser p(VoSubString("A='open;B=1"), ';', nullptr, 0);
  ASSERT_EQ(p.initialize(), 0);
  EXPECT_EQ(pairs(p), (Pairs{{"A", "'open;B=1"}}));  // an unclosed quote keeps the rest
}

// Texts of the parse errors from the catalogue built from our message source.
class ParserTexts : public found_test::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // Lines starting with "$" are dropped from the message source, and this one line puts all its
    // messages into set 1.
    std::string source = "$set 1\n";
    std::ifstream in(std::string(TARNW_SOURCE_DIR) + "/messages/oxtwl20i.mo/27-voparser.msg");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '$') source += line + "\n";
    std::string cat = path(std::string(kBundle) + "/oxtwl20i.mo");
    // Whatever file already stands at this path is removed before the new catalogue is written
    // there.
    unlink(cat.c_str());
    ASSERT_NE(buildCatalogue(std::string(kBundle) + "/oxtwl20i.mo", source), "");
  }
};

TEST_F(ParserTexts, ErrorsNameOffsetContextAndKeys) {
  ScopedErrorList errors;
  VoValueParser p(VoSubString("A=1;a=2"), ';', "the connection string", 0);
  EXPECT_EQ(p.initialize(), 1);
  std::string text = errors.lastText();
  // Offsets count from 0, so the second key of "A=1;a=2" is at 4. The third constructor argument
  // is the description used in the message, and the key appears as typed, in lower case.
  EXPECT_NE(text.find("offset 4 of the connection string"), std::string::npos) << text;
  EXPECT_NE(text.find("keyword a is given more than once"), std::string::npos) << text;

  VoValueParser q(VoSubString("Long=1;S=2"), ';', nullptr, 0);
  ASSERT_EQ(q.initialize(), 0);
  VoSubString *value;
  EXPECT_EQ(q.getAttributeValue("Long", "S", value), 1);
  text = errors.lastText();
  EXPECT_NE(text.find("keywords Long and S"), std::string::npos) << text;
}

}  // namespace
