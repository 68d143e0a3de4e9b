/*
 * Saved-query files are written, opened, changed and saved again in a test directory, and both the
 * object's answers and the bytes on disk are checked. A file has a header line with version and
 * database type, an optional use line, the SQL statement and sections named in brackets. Edits
 * stay in memory until a save call writes them, and sections not yet read must survive that save.
 * The new file is first built under a name ending in .vo$ beside the target, so several tests
 * check that this file is gone and that a failed save leaves the target as it was.
 */
#include "grammar/voquery.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "foundation/tests/support/foundtest.h"
#include "foundation/utscram.h"
#include "runtime/tests/support/testenv.h"

namespace {

using found_test::ScopedErrorList;

// A private bundle with the catalogue part of the saved-query messages, so
// that the posted texts can be read.
class QueryFileTest : public found_test::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    std::ifstream in(std::string(TARNW_SOURCE_DIR) + "/messages/oxtwl20i.mo/53-voquery.msg");
    std::stringstream source;
    source << in.rdbuf();
    // Opening a missing file does not throw, so a wrong source path would show only as an empty
    // text; it is caught here before a catalogue is built from it.
    ASSERT_FALSE(source.str().empty());
    ASSERT_NE(buildCatalogue(kBundle + std::string("/oxtwl20i.mo"), source.str()), "");
  }
  // A section that does not exist is no error and gives an empty string, so a test that must know
  // whether it exists asks doesSectionExist. The data pointer may be null, hence the check before
  // the string is built.
  std::string body(VoQueryFile &q, const char *name) {
    VoString b;
    EXPECT_EQ(q.getSectionChunk(name, b), 0);
    return std::string(b.data ? b.data : "", b.length);
  }
  std::string statement(VoQueryFile &q) {
    VoString s;
    EXPECT_EQ(q.getSqlStmt(s), 0);
    return std::string(s.data ? s.data : "", s.length);
  }
  bool fileExists(const std::string &name) {
    struct stat st;
    return stat(path(name).c_str(), &st) == 0;
  }

  ScopedErrorList errors_;
};

// One file gathers the odd cases: a line ahead of the use line, a line break inside quotes, blanks
// behind the semicolon, text between the statement and the first section, blank lines at the start
// of a section and blanks behind a section name.
const char kSample[] =
    "V+O 7.0 for ORACLE\n"
    "\n"
    "ctvof\n"
    "USE sales;\n"
    "\n"
    "SELECT a, 'x\n"
    "y' FROM t\n"
    "WHERE b = 1 ;  \n"
    "junk between\n"
    "[PAGE_LAYOUT]\n"
    "\n"
    "\n"
    "layout line 1\n"
    "\n"
    "layout line 3\n"
    "[Custom Part]  \n"
    "custom\n"
    "[DEFINITION]\n"
    "SET.QUERY.DESCRIPTION ('old')\n"
    "OTHER.COMMAND ()\n";

TEST_F(QueryFileTest, ReadsHeadStatementAndSections) {
  ASSERT_TRUE(writeFile("q.vof", kSample));
  VoQueryFile q;
  ASSERT_EQ(q.openFile(path("q.vof").c_str()), 0);
  EXPECT_STREQ(q.dbType, "ORACLE");
  EXPECT_EQ(q.majorVersion, 7u);
  EXPECT_EQ(q.minorVersion, 0u);
  EXPECT_EQ(q.markerFlag, 1);
  EXPECT_EQ(q.modeFlag, 0);
  EXPECT_STREQ(q.dbName, "sales");
  // Line breaks outside quotes become blanks; the final ";" goes.
  EXPECT_EQ(statement(q), "SELECT a, 'x\ny' FROM t WHERE b = 1 ");
  // The blank lines at the start of the body are dropped and the one in the middle stays. The body
  // is brought to an ending of two newlines, one more than the file has.
  EXPECT_EQ(body(q, "PAGE_LAYOUT"), "layout line 1\n\nlayout line 3\n\n");
  EXPECT_EQ(body(q, "DEFINITION"), "SET.QUERY.DESCRIPTION ('old')\nOTHER.COMMAND ()\n\n");
  EXPECT_EQ(body(q, "Custom Part"), "custom\n\n");
  EXPECT_EQ(body(q, "custom part"), "");  // names are exact
  EXPECT_EQ(body(q, "NOWHERE"), "");
  // Starting at 7 reveals a call that returns 0 without setting the result.
  int exists = 7;
  ASSERT_EQ(q.doesSectionExist(SectionDefinition, exists), 0);
  EXPECT_EQ(exists, 1);
  ASSERT_EQ(q.doesSectionExist(SectionParameters, exists), 0);
  EXPECT_EQ(exists, 0);
  int64_t first = 0;
  ASSERT_EQ(q.getFirstSectionOffset(first), 0);
  // The offset is that of the opening bracket; the text between the statement and the section is
  // passed over.
  EXPECT_EQ(first, (int64_t)std::string(kSample).find("[PAGE_LAYOUT]"));
  SectionInfo *custom = q.getSectionInfo("Custom Part");
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->kind, VOF_SECTION_OTHER);
  // The length counts the bytes in the file, "custom" and one newline; the body read above is 8
  // bytes because a newline was added.
  EXPECT_EQ(custom->length, 7u);
  EXPECT_EQ(q.getSectionInfo("PAGE_LAYOUT")->kind, VOF_SECTION_KNOWN);
  VoString description;
  ASSERT_EQ(q.getDescription(description), 0);
  EXPECT_EQ(std::string(description.data, description.length), "old");
  char *block = nullptr;
  uint32_t length = 0;
  // The block belongs to the caller and is released with ramFree. For a missing section the call
  // still returns 0, with a null block and length 0, so there is nothing to free.
  ASSERT_EQ(q.getHugeSectionChunk("Custom Part", block, length), 0);
  EXPECT_EQ(std::string(block, length), "custom\n\n");
  ramFree(block);
  ASSERT_EQ(q.getHugeSectionChunk(SectionParameters, block, length), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(length, 0u);
}

// One header line and what openFile should make of it. The defaults serve the refused lines, whose
// values are not compared.
struct HeaderCase {
  const char *line;
  bool ok;
  uint32_t major = 0, minor = 0, release = 0;
  const char *type = nullptr;
  int mode = 0;
};

TEST_F(QueryFileTest, Headers) {
  // A number in parentheses at the end is the scramble mode, 0 when absent, and parentheses inside
  // quotes belong to the type: 'My (odd) type' (2) gives mode 2. Without a version the header
  // counts as 1.0.0. A mode too large for 32 bits is refused along with the malformed ones.
  const HeaderCase cases[] = {
      {"v&o for X", true, 1, 0, 0, "X", 0},
      {"V+O 7.0 for ORACLE", true, 7, 0, 0, "ORACLE", 0},
      {"V+O 7 FOR Sybase SQL Server", true, 7, 0, 0, "Sybase SQL Server", 0},
      {"V+O 1.2.3 x for DB", true, 1, 2, 3, "DB", 0},
      {"V+O 7.0 for 'My (odd) type' (2)", true, 7, 0, 0, "'My (odd) type'", 2},
      {"V&O 2.0 for DB2  ( 1 )  ", true, 2, 0, 0, "DB2", 1},
      {"V+O 7.0 for", false},
      {"V+O 7.0 for   (2)", false},
      {"V+O 7.0 ORACLE", false},
      {"VO 7.0 for ORACLE", false},
      {"V+O 7.0 for ORACLE (2", false},
      {"V+O 7.0 for ORACLE (x)", false},
      {"V+O 7.0 for ORACLE (2) more", false},
      {"V+O 7.0 for ORACLE (99999999999)", false},
      {"", false},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(writeFile("h.vof", std::string(c.line) + "\nSELECT 1;\n"));
    VoQueryFile q;
    // Emptied in each round, so that the last error belongs to this header and not to an earlier
    // one.
    errors_.list.deleteContents();
    int rc = q.openFile(path("h.vof").c_str());
    ASSERT_EQ(rc, c.ok ? 0 : 1);
    if (!c.ok) {
      EXPECT_EQ(errors_.lastNumber(), VO_ERR_QUERY_FILE_HEADER);
      EXPECT_NE(std::string(errors_.lastText()).find(path("h.vof")), std::string::npos)
          << errors_.lastText();
      // A refused header leaves neither a path nor an open file behind; fd 0 stands for no file
      // here.
      EXPECT_EQ(q.path, nullptr);
      EXPECT_EQ(q.reader.fd, 0);
      continue;
    }
    EXPECT_EQ(q.majorVersion, c.major);
    EXPECT_EQ(q.minorVersion, c.minor);
    EXPECT_EQ(q.releaseVersion, c.release);
    EXPECT_STREQ(q.dbType, c.type);
    EXPECT_EQ(q.reader.scrambleMode, c.mode);
  }
}

TEST_F(QueryFileTest, MissingFileAndLongPaths) {
  VoQueryFile q;
  EXPECT_EQ(q.openFile(path("absent.vof").c_str()), 1);
  // The slash and 1024 letters make 1025 bytes, one more than a path may have.
  std::string longPath = "/" + std::string(1024, 'a');
  EXPECT_EQ(q.openFile(longPath.c_str()), 1);
  EXPECT_EQ(q.setWriteFileName(longPath.c_str()), 1);
  // The query is made complete first, so that the two saves below fail because of the path and not
  // for want of a database type.
  ASSERT_EQ(q.initialize("DB", "SELECT 1", 8), 0);
  EXPECT_EQ(q.saveToFile(longPath.c_str()), 1);
  EXPECT_EQ(q.saveAs(longPath.c_str()), 1);
  // 1024 bytes in all is still a path.
  std::string atLimit = dir() + "/" + std::string(1023 - dir().size(), 'b');
  EXPECT_EQ(q.setWriteFileName(atLimit.c_str()), 0);
}

TEST_F(QueryFileTest, NewFileRoundTrip) {
  VoQueryFile q;
  std::string sql =
      "SELECT col_one, col_two, 'a quoted text with blanks that must stay on "
      "one line', col_three FROM some_table WHERE col_one > 10";
  ASSERT_EQ(q.initialize("ORACLE", sql.c_str(), (uint32_t)sql.size()), 0);
  ASSERT_EQ(q.setDbName("sales"), 0);
  // The sections are added in an order that differs from the expected one, so the file shows that
  // the writer sorts them: Zeta goes in first and comes out last.
  ASSERT_EQ(q.setHugeSectionChunk("Zeta", "z\n", 2), 0);
  ASSERT_EQ(q.setHugeSectionChunk(SectionDefinition, "D1", 2), 0);
  ASSERT_EQ(q.setHugeSectionChunk("Alpha", "", 0), 0);
  ASSERT_EQ(q.setHugeSectionChunk("Gone", "x", 1), 0);
  ASSERT_EQ(q.removeSection("Gone"), 0);
  EXPECT_EQ(q.modified, 1);
  ASSERT_EQ(q.saveAs(path("new.vof").c_str()), 0);
  std::string text = readFile("new.vof");
  // The statement broken at blanks outside quotes into lines of at most 79
  // characters; known sections first, sections not from a file by name.
  const std::string head = "V+O 7.0 for ORACLE\n\nuse sales;\n";
  // "D1" had no newline and gets two, "z\n" gets one more, and the empty Alpha is followed by a
  // single blank line. The removed section leaves no trace.
  const std::string tail = "\n[DEFINITION]\nD1\n\n[Alpha]\n\n[Zeta]\nz\n\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  ASSERT_EQ(text.substr(text.size() - tail.size()), tail);
  std::string written = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_EQ(written.back(), '\n');
  size_t start = 0, lines = 0;
  for (size_t nl; (nl = written.find('\n', start)) != std::string::npos; start = nl + 1, lines++)
    EXPECT_LE(nl - start, 79u);
  EXPECT_GE(lines, 2u);
  EXPECT_NE(written.find("'a quoted text with blanks that must stay on one line'"),
            std::string::npos);
  std::string joined = written;
  // A line break takes the place of a blank, so turning the breaks back into blanks must give the
  // original statement. The break behind the semicolon becomes the final blank.
  for (char &c : joined)
    if (c == '\n') c = ' ';
  EXPECT_EQ(joined, sql + "; ");
  EXPECT_EQ(statement(q), sql);
  EXPECT_EQ(body(q, "Zeta"), "z\n\n");
  EXPECT_EQ(body(q, "DEFINITION"), "D1\n\n");
  EXPECT_EQ(body(q, "Gone"), "");
  EXPECT_EQ(q.modified, 0);
  EXPECT_FALSE(fileExists("new.vo$"));
}

// Saving onto the open file while its sections are still unread: the new
// file is written beside it and renamed into place, so nothing of the old
// one is lost.
TEST_F(QueryFileTest, SaveOntoTheOpenFileKeepsUnreadSections) {
  // A newline at index 79 and at each 80th byte after it makes lines of 79 letters. 20000 is 250
  // times 80, so the last byte is a newline too.
  std::string big(20000, 'b');
  for (size_t i = 79; i < big.size(); i += 80) big[i] = '\n';
  ASSERT_TRUE(writeFile("q.vof", std::string("V+O 7.0 for DB\n\nSELECT 1;\n\n[ONE]\n") + big +
                                     "\n[TWO]\ntwo\n[THREE]\nthree\n"));
  // In the file another newline stands before [TWO], so the body already ends in two and gets no
  // more when it is read.
  std::string oneBody = big + "\n";  // big ends with a newline
  {
    VoQueryFile q;
    ASSERT_EQ(q.openFile(path("q.vof").c_str()), 0);
    // Only TWO is set. ONE and THREE have not been read when save starts and have to be carried
    // over from the old file.
    ASSERT_EQ(q.setHugeSectionChunk("TWO", "new two\n", 8), 0);
    ASSERT_EQ(q.save(), 0);
    EXPECT_EQ(body(q, "ONE"), oneBody);
    EXPECT_EQ(body(q, "TWO"), "new two\n\n");
    EXPECT_EQ(body(q, "THREE"), "three\n\n");
    // saveAs of the same path, again with nothing read first.
    VoQueryFile r;
    ASSERT_EQ(r.openFile(path("q.vof").c_str()), 0);
    ASSERT_EQ(r.saveAs(path("q.vof").c_str()), 0);
    EXPECT_EQ(body(r, "ONE"), oneBody);
    EXPECT_EQ(body(r, "THREE"), "three\n\n");
    // save with the open path as the write path.
    VoQueryFile w;
    ASSERT_EQ(w.openFile(path("q.vof").c_str()), 0);
    ASSERT_EQ(w.setWriteFileName(path("q.vof").c_str()), 0);
    ASSERT_EQ(w.save(), 0);
    EXPECT_EQ(body(w, "ONE"), oneBody);
    EXPECT_EQ(body(w, "THREE"), "three\n\n");
    // saveAndClose, then a fresh reader.
    ASSERT_EQ(r.removeSection("THREE"), 0);
    ASSERT_EQ(r.saveAndClose(), 0);
    EXPECT_EQ(r.path, nullptr);
  }
  VoQueryFile q;
  ASSERT_EQ(q.openFile(path("q.vof").c_str()), 0);
  EXPECT_EQ(body(q, "ONE"), oneBody);
  EXPECT_EQ(body(q, "TWO"), "new two\n\n");
  int exists = 1;
  ASSERT_EQ(q.doesSectionExist("THREE", exists), 0);
  EXPECT_EQ(exists, 0);
  EXPECT_FALSE(fileExists("q.vo$"));
}

TEST_F(QueryFileTest, FailedReplaceLeavesTheTarget) {
  ASSERT_TRUE(writeFile("q.vof", "V+O 7.0 for DB\n\nSELECT 1;\n[A]\na\n"));
  VoQueryFile q;
  ASSERT_EQ(q.openFile(path("q.vof").c_str()), 0);
  // A leftover temporary is never overwritten: the save fails.
  ASSERT_TRUE(writeFile("q.vo$", "someone else's"));
  EXPECT_EQ(q.save(), 1);
  EXPECT_EQ(readFile("q.vo$"), "someone else's");
  EXPECT_EQ(readFile("q.vof"), "V+O 7.0 for DB\n\nSELECT 1;\n[A]\na\n");
  ASSERT_EQ(unlink(path("q.vo$").c_str()), 0);
  // The open path has become a directory that the new file cannot replace.
  ASSERT_EQ(rename(path("q.vof").c_str(), path("moved.vof").c_str()), 0);
  ASSERT_EQ(mkdir(path("q.vof").c_str(), 0700), 0);
  // A rename cannot put a file in the place of a directory. The file inside shows afterwards that
  // the directory was not cleared to make room.
  ASSERT_TRUE(writeFile("q.vof/inside", "x"));
  errors_.list.deleteContents();
  EXPECT_EQ(q.saveAndClose(), 1);
  EXPECT_EQ(errors_.lastNumber(), VO_ERR_QUERY_FILE_REPLACE);
  EXPECT_NE(std::string(errors_.lastText()).find(path("q.vof")), std::string::npos);
  // This temporary was made by the save itself and is removed on failure, unlike the leftover one
  // above, which had to stay.
  EXPECT_FALSE(fileExists("q.vo$"));
  EXPECT_EQ(readFile("q.vof/inside"), "x");
  // Still open, edits kept.
  EXPECT_EQ(body(q, "A"), "a\n\n");
}

TEST_F(QueryFileTest, CloseDiscardsEditsAndReopenSeesSaves) {
  ASSERT_TRUE(writeFile("q.vof", "V+O 7.0 for DB\n\nSELECT 1;\n[A]\na\n"));
  VoQueryFile q;
  ASSERT_EQ(q.openFile(path("q.vof").c_str()), 0);
  ASSERT_EQ(q.setHugeSectionChunk("A", "changed\n", 8), 0);
  ASSERT_EQ(q.setSqlStmt("SELECT 2", 8), 0);
  // Closing succeeds although there are unsaved edits, and the file on disk keeps its old section
  // and statement.
  ASSERT_EQ(q.closeFile(), 0);
  ASSERT_EQ(q.openFile(path("q.vof").c_str()), 0);
  EXPECT_EQ(body(q, "A"), "a\n\n");
  EXPECT_EQ(statement(q), "SELECT 1");
  // With a write path the save goes there and that file is reopened.
  ASSERT_EQ(q.setSqlStmt("SELECT 3", 8), 0);
  ASSERT_EQ(q.setWriteFileName(path("other.vof").c_str()), 0);
  ASSERT_EQ(q.save(), 0);
  // After the save the object works on the new file and the write path is used up. The unread
  // section A came across, and q.vof keeps its old content.
  EXPECT_EQ(std::string(q.path), path("other.vof"));
  EXPECT_EQ(q.writePath, nullptr);
  EXPECT_EQ(statement(q), "SELECT 3");
  EXPECT_EQ(body(q, "A"), "a\n\n");
  EXPECT_EQ(readFile("q.vof"), "V+O 7.0 for DB\n\nSELECT 1;\n[A]\na\n");
}

TEST_F(QueryFileTest, StatementWithoutSemicolon) {
  ASSERT_TRUE(writeFile("q.vof", "V+O 7.0 for DB\nSELECT a\n  FROM t\n\n[A]\na\n"));
  VoQueryFile q;
  ASSERT_EQ(q.openFile(path("q.vof").c_str()), 0);
  // The line break becomes a blank and the two blanks of indentation stay, which makes three. The
  // blank line ahead of [A] adds nothing to the statement.
  EXPECT_EQ(statement(q), "SELECT a   FROM t");
  ASSERT_EQ(q.saveToFile(path("out.vof").c_str()), 0);
  // The writer supplies the missing semicolon, and reading the result gives the same statement
  // again.
  EXPECT_EQ(readFile("out.vof"), "V+O 7.0 for DB\n\nSELECT a   FROM t;\n\n[A]\na\n\n");
  VoQueryFile r;
  ASSERT_EQ(r.openFile(path("out.vof").c_str()), 0);
  EXPECT_EQ(statement(r), "SELECT a   FROM t");
}

// encrypt changes the text in place; the parameter is a copy, so the caller's string stays plain.
// Mode 2 has to agree with the "(2)" in the headers used below.
std::string scrambled(std::string text) {
  encrypt(&text[0], (uint32_t)text.size(), 2, nullptr);
  return text;
}

TEST_F(QueryFileTest, ScrambledBodies) {
  std::string plain = "use db;\nSELECT 'x' FROM t;\n[A]\nsecret body\n";
  // The header line stays plain, since the mode needed to read the rest is taken from it.
  ASSERT_TRUE(writeFile("s.vof", "V+O 7.0 for DB (2)\n" + scrambled(plain)));
  VoQueryFile q;
  ASSERT_EQ(q.openFile(path("s.vof").c_str()), 0);
  EXPECT_EQ(q.modeFlag, 1);
  EXPECT_STREQ(q.dbName, "db");
  EXPECT_EQ(statement(q), "SELECT 'x' FROM t");
  EXPECT_EQ(body(q, "A"), "secret body\n\n");
  // Without the scramble flag the saved file is plain, with no mode.
  ASSERT_EQ(q.saveToFile(path("plain.vof").c_str()), 0);
  EXPECT_EQ(readFile("plain.vof"),
            "V+O 7.0 for DB\n\nuse db;\nSELECT 'x' FROM t;\n\n[A]\nsecret body\n\n");
  // With it, everything after the header is scrambled in mode 2.
  q.scramble = 1;
  ASSERT_EQ(q.saveToFile(path("scr.vof").c_str()), 0);
  std::string text = readFile("scr.vof");
  // Here a blank line follows the header and is plain as well, whereas in s.vof the scrambled part
  // began right behind the header line. Both forms can be read.
  std::string head = "V+O 7.0 for DB (2)\n\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(head.size()),
            scrambled("use db;\nSELECT 'x' FROM t;\n\n[A]\nsecret body\n\n"));
  VoQueryFile r;
  ASSERT_EQ(r.openFile(path("scr.vof").c_str()), 0);
  EXPECT_EQ(statement(r), "SELECT 'x' FROM t");
  EXPECT_EQ(body(r, "A"), "secret body\n\n");
}

// In a 2.0 file the lines between the statement and the first bracket are the DEFINITION body,
// while the 7.0 sample above skips such text. Saving writes version 7.0 and gives the section its
// header line.
TEST_F(QueryFileTest, DefinitionWithoutHeaderInVersionTwo) {
  ASSERT_TRUE(writeFile("v2.vof", "V+O 2.0 for DB\nSELECT 1;\n\nSET.X ()\nSET.Y ()\n[A]\na\n"));
  VoQueryFile q;
  ASSERT_EQ(q.openFile(path("v2.vof").c_str()), 0);
  EXPECT_EQ(body(q, "DEFINITION"), "SET.X ()\nSET.Y ()\n\n");
  EXPECT_EQ(body(q, "A"), "a\n\n");
  ASSERT_EQ(q.saveToFile(path("v7.vof").c_str()), 0);
  EXPECT_EQ(readFile("v7.vof"),
            "V+O 7.0 for DB\n\nSELECT 1;\n\n[DEFINITION]\nSET.X ()\nSET.Y ()\n\n[A]\na\n\n");
}

TEST_F(QueryFileTest, Parameters) {
  VoQueryFile q;
  ASSERT_EQ(q.initialize("DB", "SELECT 1", 8), 0);
  VoArray params;
  // The array is told to own its objects, so the parameters added below are not deleted by this
  // test.
  params.flags |= VO_ARRAY_OWNS_OBJECTS;
  // The second row holds what quoting could break: a quote inside, an empty text, a comma and
  // quotes at both ends. Quotes are doubled within the enclosing pair, so it's is written as
  // 'it''s' and 'q' as '''q'''.
  const char *values[2][4] = {{"a", "b", "c", "d"}, {"it's", "", "x, y", "'q'"}};
  for (int i = 0; i < 2; i++) {
    VofParam *p = new VofParam();
    for (int k = 0; k < 4; k++) ASSERT_EQ(p->texts[k].initialize(values[i][k]), 0);
    // 4294967295 is the largest value of 32 bits; the next test shows that one more is refused.
    p->number = i == 0 ? 7 : 4294967295u;
    ASSERT_EQ(params.addAtIndex(p, params.count), 0);
  }
  ASSERT_EQ(q.setParams(params), 0);
  EXPECT_EQ(body(q, "PARAMETERS"),
            "PARAMETER.CLEAR ()\n"
            "PARAMETER.ITEM ('a', 'b', 'c', 'd', 7)\n"
            "PARAMETER.ITEM ('it''s', '', 'x, y', '''q''', 4294967295)\n\n");
  // The parameters are left as they were.
  EXPECT_EQ(std::string(((VofParam *)params.slots[1])->texts[0].data), "it's");
  VoArray back;
  back.flags |= VO_ARRAY_OWNS_OBJECTS;
  ASSERT_EQ(q.getParams(back), 0);
  ASSERT_EQ(back.count, 2u);
  for (int i = 0; i < 2; i++) {
    VofParam *p = (VofParam *)back.slots[i];
    for (int k = 0; k < 4; k++)
      EXPECT_EQ(std::string(p->texts[k].data, p->texts[k].length), values[i][k]);
  }
  EXPECT_EQ(((VofParam *)back.slots[1])->number, 4294967295u);
}

// A parameter line needs four texts and a number that fits 32 bits. The first line lacks the
// number, the second has a letter in its place, the third is one too large, and an empty line is
// refused as well.
TEST_F(QueryFileTest, ParameterLinesThatDoNotParse) {
  const char *bad[] = {"PARAMETER.ITEM ('a', 'b', 'c', 'd')",
                       "PARAMETER.ITEM ('a', 'b', 'c', 'd', x)",
                       "PARAMETER.ITEM ('a', 'b', 'c', 'd', 4294967296)", ""};
  for (const char *line : bad) {
    SCOPED_TRACE(line);
    VofParam p;
    VoSubString view(line, (uint32_t)strlen(line));
    EXPECT_EQ(p.initialize(view), 1);
  }
}

TEST_F(QueryFileTest, Description) {
  ASSERT_TRUE(writeFile("q.vof", kSample));
  VoQueryFile q;
  ASSERT_EQ(q.openFile(path("q.vof").c_str()), 0);
  // The file already holds a description. Each call replaces that one command instead of adding
  // another, and OTHER.COMMAND stays behind it.
  ASSERT_EQ(q.setDescription(VoSubString("first")), 0);
  ASSERT_EQ(q.setDescription(VoSubString("second")), 0);
  EXPECT_EQ(body(q, "DEFINITION"), "SET.QUERY.DESCRIPTION ('second')\nOTHER.COMMAND ()\n\n");
  // A text that would close the command and add one of its own stays text.
  const char *tricky = "x'); DROP.EVERYTHING ('y";
  ASSERT_EQ(q.setDescription(VoSubString(tricky)), 0);
  EXPECT_EQ(body(q, "DEFINITION"),
            "SET.QUERY.DESCRIPTION ('x''); DROP.EVERYTHING (''y')\nOTHER.COMMAND ()\n\n");
  VoString d;
  ASSERT_EQ(q.getDescription(d), 0);
  EXPECT_EQ(std::string(d.data, d.length), tricky);
  // A line break would start a command line of its own: refused.
  EXPECT_EQ(q.setDescription(VoSubString("a\nDROP.EVERYTHING ()")), 1);
  // 255 bytes as written, not more.
  std::string limit(253, 'a');
  limit += "'";  // doubled: 255
  ASSERT_EQ(q.setDescription(VoSubString(limit.c_str())), 0);
  ASSERT_EQ(q.getDescription(d), 0);
  EXPECT_EQ(std::string(d.data, d.length), limit);
  std::string over = limit + "a";
  EXPECT_EQ(q.setDescription(VoSubString(over.c_str())), 1);
  ASSERT_EQ(q.getDescription(d), 0);
  EXPECT_EQ(std::string(d.data, d.length), limit);
  // Saved and read back.
  ASSERT_EQ(q.saveAs(path("d.vof").c_str()), 0);
  ASSERT_EQ(q.getDescription(d), 0);
  EXPECT_EQ(std::string(d.data, d.length), limit);
}

TEST_F(QueryFileTest, DescriptionOfAFileWithoutDefinition) {
  VoQueryFile q;
  ASSERT_EQ(q.initialize("DB", "SELECT 1", 8), 0);
  VoString d;
  // Unlike reading a missing section, asking for a description that is not there returns 1.
  // setDescription then creates the DEFINITION section by itself.
  EXPECT_EQ(q.getDescription(d), 1);
  ASSERT_EQ(q.setDescription(VoSubString("hello")), 0);
  EXPECT_EQ(body(q, "DEFINITION"), "SET.QUERY.DESCRIPTION ('hello')\n\n");
  ASSERT_EQ(q.getDescription(d), 0);
  EXPECT_EQ(std::string(d.data, d.length), "hello");
}

TEST_F(QueryFileTest, LargeBodies) {
  std::string big;
  for (int i = 0; big.size() < 200000; i++) big += "line " + std::to_string(i) + "\n";
  VoQueryFile q;
  ASSERT_EQ(q.initialize("DB", "SELECT 1", 8), 0);
  ASSERT_EQ(q.setHugeSectionChunk("BIG", big.data(), (uint32_t)big.size()), 0);
  ASSERT_EQ(q.saveAs(path("big.vof").c_str()), 0);
  char *block = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(q.getHugeSectionChunk("BIG", block, length), 0);
  ASSERT_NE(block, nullptr);
  // The body ended in one newline when it was set and comes back from the saved file with two.
  EXPECT_EQ(std::string(block, length), big + "\n");
  ramFree(block);
  VoArray lines;
  lines.flags |= VO_ARRAY_OWNS_OBJECTS;
  ASSERT_EQ(q.getLines("BIG", lines), 0);
  ASSERT_GE(lines.count, 2u);
  EXPECT_EQ(std::string(((VoString *)lines.slots[1])->data, ((VoString *)lines.slots[1])->length),
            "line 1");
}

// A statement alone leaves the database type unset, and the header line needs one. The failed save
// must leave neither the target nor its temporary.
TEST_F(QueryFileTest, SaveWithoutDatabaseTypeFails) {
  VoQueryFile q;
  ASSERT_EQ(q.setSqlStmt("SELECT 1", 8), 0);
  EXPECT_EQ(q.saveToFile(path("x.vof").c_str()), 1);
  EXPECT_FALSE(fileExists("x.vof"));
  EXPECT_FALSE(fileExists("x.vo$"));
}

// forceEol works in place and updates the length, so the buffer needs up to two spare bytes behind
// the text. It adds only what is missing to reach two newlines and takes nothing away: three stay
// three.
TEST(QueryFileStatic, ForceEol) {
  char buffer[16];
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"", "\n\n"}, {"a", "a\n\n"}, {"a\n", "a\n\n"}, {"a\n\n", "a\n\n"}, {"a\n\n\n", "a\n\n\n"}};
  for (const auto &c : cases) {
    memset(buffer, 0, sizeof buffer);
    strcpy(buffer, c.in);
    uint32_t n = (uint32_t)strlen(c.in);
    VoQueryFile::forceEol(buffer, n);
    EXPECT_EQ(std::string(buffer, n), c.out);
  }
}

TEST(QueryFileStatic, SectionOrder) {
  SectionInfo a, b;
  // a is named "B" and b "A", so wherever a comes first the kind or the offset has decided and not
  // the name.
  a.name.initialize("B");
  b.name.initialize("A");
  a.kind = b.kind = VOF_SECTION_KNOWN;
  a.fileOffset = 10;
  b.fileOffset = 20;
  EXPECT_LT(a.compare(&b), 0);
  b.fileOffset = 0;  // not in the file: behind
  EXPECT_LT(a.compare(&b), 0);
  EXPECT_GT(b.compare(&a), 0);
  b.kind = VOF_SECTION_OTHER;
  // Offset 5 lies before a's 10, yet b sorts behind: the kind is compared ahead of the offset.
  b.fileOffset = 5;
  EXPECT_LT(a.compare(&b), 0);  // known first
  b.kind = VOF_SECTION_KEY;     // a lookup key: by name
  EXPECT_GT(a.compare(&b), 0);
  SectionInfo prefix;
  // "B" is the beginning of "BB", and the shorter name sorts first.
  prefix.name.initialize("BB");
  prefix.kind = VOF_SECTION_KEY;
  EXPECT_LT(a.compare(&prefix), 0);
}

}  // namespace
