// Writing a static cursor's result as an XML document (statement attribute
// 1053): the documents of both layouts byte for byte, the value texts, the
// NULL rules, the failures that leave neither a work file nor a changed
// target, the writer and spool on their own and the C interface.
#include "odbc/statement/basexml.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtattr.h"
#include "odbc/statement/basexmldoc.h"
#include "odbc/statement/basexmlwriter.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testresult.h"
#include "odbc/testsupport/teststatic.h"
#include "odbc/testsupport/xmldoctext.h"

using odbc_test::StaticStmtTest;
using odbc_test::TestCell;
using odbc_test::TestColumn;
using odbc_test::TestResult;
using odbc_test::TestRow;
using odbc_test::TestValue;

namespace {

using Diags = std::vector<std::pair<int, int>>;

enum : int32_t { CP_LATIN1 = 4 };

// The texts every document of a layout shares.
using odbc_test::kXmlDeclaration;
using odbc_test::xmlEmbeddedHead;

// Stops inside recordType, so a test adds one element per column and then the two closing tags.
// The elements sit one level further left than in the embedded layout, where the schema is nested
// in the table.
const std::string kSeparateSchemaHead =
    "<schema targetNamespace=\"urn:tarnfield:recordset\"\n"
    "        xmlns=\"http://www.w3.org/1999/XMLSchema\"\n"
    "        xmlns:rs=\"urn:tarnfield:recordset\"\n"
    "        elementFormDefault=\"qualified\"\n"
    "        attributeFormDefault=\"qualified\">\n"
    "    <element name=\"table\" type=\"rs:tableType\"/>\n"
    "    <complexType name=\"tableType\">\n"
    "        <element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" "
    "type=\"rs:recordType\"/>\n"
    "    </complexType>\n"
    "    <complexType name=\"recordType\">\n";

// name is the target's file name up to its first dot, without a directory: for sub.set.xml it is
// sub, and the document then points to sub.xsd beside it.
std::string separateHead(const std::string &name) {
  return kXmlDeclaration +
         "<table xmlns =\"urn:tarnfield:recordset\"\n"
         "       xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\"\n"
         "       xsi:schemaLocation=\"urn:tarnfield:recordset " +
         name + ".xsd\">\n";
}

// The names in a directory, sorted.
std::vector<std::string> listDir(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  // A directory that cannot be opened gives an empty list, just as an empty one does.
  if (d == nullptr) return names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
        strcmp(e->d_name, "Tarnfield.bundle") != 0)  // the fixture's catalogue
      names.push_back(e->d_name);
  closedir(d);
  // readdir promises no order, and the callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Looks for the exact pair anywhere in the list, so a test does not depend on the order of the
// records or on others posted with it. A message without an ODBC error has 0 in the first place,
// and the other way round.
bool hasDiag(const Diags &all, int odbcError, int message) {
  return std::find(all.begin(), all.end(), std::make_pair(odbcError, message)) != all.end();
}

// ---------------------------------------------------------------- numbers

TEST(XmlConvertFloat, WidthRuleChoosesPlainOrScientificForm) {
  // The plain form is kept while it fits in 17 characters, and it drops the zero before the point.
  // So 1.5e-7 gives .00000015 with 9 characters, while 1e20 would need 21 digits and 1e-20 a point
  // and 20 digits, so both turn to the E form. The value is first rounded to the given digits, 15
  // for a double and 7 for a float: 123456789012345678 has 18 digits and ends up as
  // 1.23456789012346E17.
  const struct {
    double value;
    int digits;
    const char *text;
  } cases[] = {
      {0.5, 15, ".5"},
      {100, 15, "100"},
      {1.5e-7, 15, ".00000015"},
      {1e20, 15, "1E20"},
      {-2.25, 15, "-2.25"},
      {0.0, 15, "0"},
      {-0.0, 15, "0"},
      {1.0 / 3, 15, ".333333333333333"},
      {1e16, 15, "10000000000000000"},  // 17 characters: still plain
      {-1e16, 15, "-1E16"},             // the sign makes it 18
      {123456789012345678.0, 15, "1.23456789012346E17"},
      {1e-20, 15, "1E-20"},
      {-4.5e-300, 15, "-4.5E-300"},
      {(double)0.1f, 7, ".1"},
      {(double)3.4028235e38f, 7, "3.402823E38"},
      {(double)-1234.5f, 7, "-1234.5"},
  };
  for (const auto &c : cases) {
    char out[XPST_VALUE_TEXT_SIZE];
    // Filled with bytes other than zero, so that a missing terminator shows in the comparison.
    memset(out, 0xFF, sizeof out);
    ASSERT_EQ(XPstHolmvikPersist::convertFloat(c.value, c.digits, out), 0) << c.value;
    EXPECT_STREQ(out, c.text) << c.value;
  }
  char out[XPST_VALUE_TEXT_SIZE];
  // NaN and infinity have no text here: the result is 1, and an export could not write such a
  // value.
  EXPECT_EQ(XPstHolmvikPersist::convertFloat(NAN, 15, out), 1);
  EXPECT_EQ(XPstHolmvikPersist::convertFloat(INFINITY, 15, out), 1);
}

TEST(XmlCTypes, EachSqlTypeIsReadInItsDocumentCType) {
  // The flag matters for the integer types, where it chooses between the signed and the unsigned C
  // type. Numeric and decimal values are read as characters, which keeps their digits as they are
  // (12.50 stays 12.50 in the export below). The result 0 means that the type cannot be exported;
  // the GUID column in UnsupportedColumnTypeFailsTheDeclaration runs into it.
  const struct {
    int32_t sqlType, unsignedFlag;
    int16_t cType;
  } cases[] = {
      {SQL_CHAR, 0, SQL_C_CHAR},
      {SQL_NUMERIC, 0, SQL_C_CHAR},
      {SQL_DECIMAL, 0, SQL_C_CHAR},
      {SQL_VARCHAR, 0, SQL_C_CHAR},
      {SQL_LONGVARCHAR, 0, SQL_C_CHAR},
      {SQL_WCHAR, 0, SQL_C_CHAR},
      {SQL_WVARCHAR, 0, SQL_C_CHAR},
      {SQL_WLONGVARCHAR, 0, SQL_C_CHAR},
      {SQL_INTEGER, 1, SQL_C_ULONG},
      {SQL_INTEGER, 0, SQL_C_SLONG},
      {SQL_SMALLINT, 1, SQL_C_USHORT},
      {SQL_SMALLINT, 0, SQL_C_SSHORT},
      {SQL_TINYINT, 1, SQL_C_UTINYINT},
      {SQL_TINYINT, 0, SQL_C_STINYINT},
      {SQL_BIGINT, 1, SQL_C_UBIGINT},
      {SQL_BIGINT, 0, SQL_C_SBIGINT},
      {SQL_FLOAT, 0, SQL_C_DOUBLE},
      {SQL_DOUBLE, 0, SQL_C_DOUBLE},
      {SQL_REAL, 0, SQL_C_FLOAT},
      {SQL_TYPE_DATE, 0, SQL_C_TYPE_DATE},
      {SQL_TYPE_TIME, 0, SQL_C_TYPE_TIME},
      {SQL_TYPE_TIMESTAMP, 0, SQL_C_TYPE_TIMESTAMP},
      {SQL_BIT, 0, SQL_C_BIT},
      {SQL_BINARY, 0, SQL_C_BINARY},
      {SQL_VARBINARY, 0, SQL_C_BINARY},
      {SQL_LONGVARBINARY, 0, SQL_C_BINARY},
      {SQL_GUID, 0, 0},
      {SQL_INTERVAL_DAY, 0, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(convertSQLToXMLCType(c.sqlType, c.unsignedFlag), c.cType) << c.sqlType;
}

// ---------------------------------------------------------------- export

class XmlExportTest : public StaticStmtTest {
 protected:
  void SetUp() override {
    StaticStmtTest::SetUp();
    BaseTestAccess::options(st).concurrency = SQL_CONCUR_READ_ONLY;
    // open changes IRD records straight after the execution, so the columns have to be described
    // by then.
    st->describeOnExecute = true;
  }
  // Executes a SELECT over columns and rows; nullable[i] becomes the
  // IRD's SQL_DESC_NULLABLE of column i + 1.
  void open(const std::vector<TestColumn> &columns, const std::vector<TestRow> &rows,
            const std::vector<int16_t> &nullable) {
    // Columns and rows must be in place before the execution, which serves them. Nullability is
    // set after it, in the records the execution has filled, and these count from 1. A failed
    // assertion leaves this helper alone and not the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    st->result = columns;
    st->rows = rows;
    ASSERT_EQ(st->SQLExecDirect((SQLCHAR *)"SELECT * FROM t", SQL_NTS), SQL_SUCCESS);
    for (size_t i = 0; i < nullable.size(); i++)
      BaseTestAccess::ird(st)->getRecord((uint32_t)i + 1)->nullable = nullable[i];
  }
  // Setting the second attribute is what runs the export, so its return code is the result of the
  // whole export. The layout has to be set before it; 1 puts the schema inside the document and 2
  // writes it to a file of its own.
  SQLRETURN exportTo(const std::string &target, int32_t layout = 1) {
    EXPECT_EQ(st->SQLSetStmtAttr(BASE_SATTR_XML_LAYOUT, (SQLPOINTER)(intptr_t)layout, 0),
              SQL_SUCCESS);
    return st->SQLSetStmtAttr(BASE_SATTR_PERSIST_XML, (SQLPOINTER)target.c_str(), SQL_NTS);
  }
  // Pairs of ODBC error and message number, in the form hasDiag expects.
  Diags diags() { return diagNumbers(BaseTestAccess::errorList(st)); }

  // id INTEGER not nullable, name CHAR(5), note VARCHAR(10), amount DOUBLE.
  const std::vector<TestColumn> people = {{"id", SQL_INTEGER, 4, 10, 0, 0, ""},
                                          {"name", SQL_CHAR, 5, 5, 0, 0, ""},
                                          {"note", SQL_VARCHAR, 10, 10, 0, 0, ""},
                                          {"amount", SQL_DOUBLE, 8, 15, 0, 0, ""}};
  // The second row has a NULL in a nullable column, the characters that XML needs escaped and a
  // double that takes the E form. The first has a CHAR value shorter than its column.
  const std::vector<TestRow> peopleRows = {{TestCell::of<int32_t>(-5), TestCell::text("ab"),
                                            TestCell::text("a<b"), TestCell::of<double>(0.5)},
                                           {TestCell::of<int32_t>(7), TestCell::null(),
                                            TestCell::text("x&y\"'>"), TestCell::of<double>(1e20)}};
  // The unknown case counts as nullable: amount is declared with minOccurs 0 like name and note.
  const std::vector<int16_t> peopleNullable = {SQL_NO_NULLS, SQL_NULLABLE, SQL_NULLABLE,
                                               SQL_NULLABLE_UNKNOWN};
};

TEST_F(XmlExportTest, EmbeddedLayoutDocumentByteForByte) {
  ASSERT_NO_FATAL_FAILURE(open(people, peopleRows, peopleNullable));
  ASSERT_EQ(exportTo(path("out.xml")), SQL_SUCCESS) << ::testing::PrintToString(diags());
  // The CHAR(5) value ab is padded with three blanks, while the VARCHAR value stays as it is. The
  // NULL name in the second record has no element at all, which the schema permits through
  // minOccurs 0.
  const std::string expected =
      xmlEmbeddedHead("out") +
      "            <element name=\"id\" minOccurs=\"1\" type=\"int\"/>\n"
      "            <element name=\"name\" minOccurs=\"0\">\n"
      "                <simpleType base=\"string\">\n"
      "                    <length value=\"5\"/>\n"
      "                </simpleType>\n"
      "            </element>\n"
      "            <element name=\"note\" minOccurs=\"0\">\n"
      "                <simpleType base=\"string\">\n"
      "                    <maxLength value=\"10\"/>\n"
      "                </simpleType>\n"
      "            </element>\n"
      "            <element name=\"amount\" minOccurs=\"0\" type=\"double\"/>\n"
      "        </complexType>\n"
      "    </schema>\n"
      "    <data>\n"
      "        <record>\n"
      "            <id>-5</id>\n"
      "            <name>ab   </name>\n"
      "            <note>a&lt;b</note>\n"
      "            <amount>.5</amount>\n"
      "        </record>\n"
      "        <record>\n"
      "            <id>7</id>\n"
      "            <note>x&amp;y&quot;&apos;&gt;</note>\n"
      "            <amount>1E20</amount>\n"
      "        </record>\n"
      "    </data>\n"
      "</table>\n";
  EXPECT_EQ(readFile("out.xml"), expected);
  // The work files are gone, and this layout makes no schema file.
  EXPECT_EQ(listDir(dir()), std::vector<std::string>{"out.xml"});
  // The document replaced nothing but itself; a second export replaces it.
  ASSERT_EQ(exportTo(path("out.xml")), SQL_SUCCESS);
  EXPECT_EQ(readFile("out.xml"), expected);
  struct stat info {};
  ASSERT_EQ(stat(path("out.xml").c_str(), &info), 0);
  // The mask can be read only by setting it, so it is put back at once. The document must have the
  // mode of any newly created file, for example 0644 under a mask of 022, and not a narrower one
  // kept from the work file.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST_F(XmlExportTest, SeparateLayoutWritesDocumentAndSchemaFile) {
  const std::vector<TestColumn> columns = {{"n", SQL_NUMERIC, 10, 10, 2, 0, ""},
                                           {"u", SQL_SMALLINT, 2, 5, 0, BASE_REC_UNSIGNED, ""},
                                           {"t", SQL_TINYINT, 1, 3, 0, 0, ""},
                                           {"b", SQL_BIGINT, 8, 19, 0, 0, ""},
                                           {"f", SQL_BIT, 1, 1, 0, 0, ""},
                                           {"r", SQL_REAL, 4, 7, 0, 0, ""},
                                           {"d", SQL_TYPE_DATE, 6, 10, 0, 0, ""},
                                           {"tm", SQL_TYPE_TIME, 6, 8, 0, 0, ""},
                                           {"ts", SQL_TYPE_TIMESTAMP, 16, 23, 0, 0, ""},
                                           {"bin", SQL_BINARY, 4, 4, 0, 0, ""},
                                           {"vb", SQL_VARBINARY, 8, 8, 0, 0, ""},
                                           {"lb", SQL_LONGVARBINARY, 100, 100, 0, 0, ""},
                                           {"lt", SQL_LONGVARCHAR, 100, 100, 0, 0, ""},
                                           {"a&\"b", SQL_WVARCHAR, 6, 6, 0, 0, ""}};
  SQL_DATE_STRUCT date{2004, 12, 27};
  SQL_TIME_STRUCT time{13, 5, 9};
  SQL_TIMESTAMP_STRUCT stamp{2004, 12, 27, 13, 5, 9, 500000000};
  // The binary cells hold raw bytes; the one that starts with a zero byte needs its length given,
  // or the string would end up empty. The wide cell is a single SQLWCHAR with its low byte first.
  // The two empty cells are values of length zero, not NULLs.
  const std::vector<TestRow> rows = {
      {TestCell::text("12.50"), TestCell::of<uint16_t>(65535), TestCell::of<int8_t>(-3),
       TestCell::of<int64_t>(-9000000000LL), TestCell::of<uint8_t>(1), TestCell::of<float>(0.1f),
       TestCell::of(date), TestCell::of(time), TestCell::of(stamp), TestCell::text("\x1F\xA0"),
       TestCell::text(std::string("\0\xFF", 2)), TestCell::text(""), TestCell::text(""),
       TestCell::text(std::string("w\0", sizeof(SQLWCHAR)))}};
  ASSERT_NO_FATAL_FAILURE(open(columns, rows, std::vector<int16_t>(columns.size(), SQL_NO_NULLS)));
  // The target has two dots on purpose: the schema's name is cut at the first one and becomes
  // sub.xsd, not sub.set.xsd.
  ASSERT_EQ(exportTo(path("sub.set.xml"), 2), SQL_SUCCESS) << ::testing::PrintToString(diags());
  // BINARY(4) is filled up with zero bytes, so 1FA0 is written as 1FA00000, while the VARBINARY
  // value keeps its two bytes. The half second of the timestamp is not written. A value of length
  // zero gives an empty element, unlike a NULL, which gives none.
  const std::string document = separateHead("sub") +
                               "    <record>\n"
                               "        <n>12.50</n>\n"
                               "        <u>65535</u>\n"
                               "        <t>-3</t>\n"
                               "        <b>-9000000000</b>\n"
                               "        <f>true</f>\n"
                               "        <r>.1</r>\n"
                               "        <d>2004-12-27</d>\n"
                               "        <tm>13:05:09</tm>\n"
                               "        <ts>2004-12-27T13:05:09</ts>\n"
                               "        <bin>1FA00000</bin>\n"
                               "        <vb>00FF</vb>\n"
                               "        <lb></lb>\n"
                               "        <lt></lt>\n"
                               "        <a&\"b>w</a&\"b>\n"
                               "    </record>\n"
                               "</table>\n";
  // Fixed-length columns are declared with length, variable ones with maxLength and the long types
  // with neither. The numeric column carries its precision and scale, and the unsigned flag turns
  // the SMALLINT into unsignedShort.
  const std::string schema =
      kSeparateSchemaHead +
      "        <element name=\"n\" minOccurs=\"1\">\n"
      "            <simpleType base=\"decimal\">\n"
      "                <precision value=\"10\"/>\n"
      "                <scale value=\"2\"/>\n"
      "            </simpleType>\n"
      "        </element>\n"
      "        <element name=\"u\" minOccurs=\"1\" type=\"unsignedShort\"/>\n"
      "        <element name=\"t\" minOccurs=\"1\" type=\"byte\"/>\n"
      "        <element name=\"b\" minOccurs=\"1\" type=\"long\"/>\n"
      "        <element name=\"f\" minOccurs=\"1\" type=\"boolean\"/>\n"
      "        <element name=\"r\" minOccurs=\"1\" type=\"float\"/>\n"
      "        <element name=\"d\" minOccurs=\"1\" type=\"date\"/>\n"
      "        <element name=\"tm\" minOccurs=\"1\" type=\"time\"/>\n"
      "        <element name=\"ts\" minOccurs=\"1\" type=\"timeInstant\"/>\n"
      "        <element name=\"bin\" minOccurs=\"1\">\n"
      "            <simpleType base=\"binary\">\n"
      "                <encoding value=\"hex\"/>\n"
      "                <length value=\"4\"/>\n"
      "            </simpleType>\n"
      "        </element>\n"
      "        <element name=\"vb\" minOccurs=\"1\">\n"
      "            <simpleType base=\"binary\">\n"
      "                <encoding value=\"hex\"/>\n"
      "                <maxLength value=\"8\"/>\n"
      "            </simpleType>\n"
      "        </element>\n"
      "        <element name=\"lb\" minOccurs=\"1\">\n"
      "            <simpleType base=\"binary\">\n"
      "                <encoding value=\"hex\"/>\n"
      "            </simpleType>\n"
      "        </element>\n"
      "        <element name=\"lt\" minOccurs=\"1\" type=\"string\"/>\n"
      "        <element name=\"a&amp;&quot;b\" minOccurs=\"1\">\n"
      "            <simpleType base=\"string\">\n"
      "                <maxLength value=\"6\"/>\n"
      "            </simpleType>\n"
      "        </element>\n"
      "    </complexType>\n"
      "</schema>\n";
  EXPECT_EQ(readFile("sub.set.xml"), document);
  EXPECT_EQ(readFile("sub.xsd"), schema);
  EXPECT_EQ(listDir(dir()), (std::vector<std::string>{"sub.set.xml", "sub.xsd"}));
}

TEST_F(XmlExportTest, NoRowsGiveTheSchemaAndAnEmptyTable) {
  ASSERT_NO_FATAL_FAILURE(open({people[0]}, {}, {SQL_NO_NULLS}));
  // No row is no failure: the schema is complete and the data element is there, but empty.
  ASSERT_EQ(exportTo(path("empty.xml")), SQL_SUCCESS);
  EXPECT_EQ(readFile("empty.xml"), xmlEmbeddedHead("empty") +
                                       "            <element name=\"id\" minOccurs=\"1\" "
                                       "type=\"int\"/>\n"
                                       "        </complexType>\n"
                                       "    </schema>\n"
                                       "    <data>\n"
                                       "    </data>\n"
                                       "</table>\n");
}

TEST_F(XmlExportTest, CharacterValuesAreWrittenInUtf8) {
  BaseTestAccess::appCodePage(conn) = CP_LATIN1;
  ASSERT_NO_FATAL_FAILURE(
      open({{"w", SQL_CHAR, 4, 4, 0, 0, ""}}, {{TestCell::text("\xE9t\xE9")}}, {SQL_NO_NULLS}));
  // Each \xE9 byte becomes the two bytes C3 A9, so three characters take five bytes. That is
  // already more than the four of CHAR(4), and no blank is added; counted in characters, one would
  // be.
  ASSERT_EQ(exportTo(path("u.xml"), 2), SQL_SUCCESS) << ::testing::PrintToString(diags());
  // Padded to the size in bytes of the UTF-8 text.
  EXPECT_EQ(readFile("u.xml"), separateHead("u") +
                                   "    <record>\n"
                                   "        <w>\xC3\xA9t\xC3\xA9</w>\n"
                                   "    </record>\n"
                                   "</table>\n");
}

TEST_F(XmlExportTest, CursorGoesBackToItsRow) {
  std::vector<TestRow> rows;
  // Values are ten times the row number, so that a position cannot be taken for a value.
  for (int32_t i = 1; i <= 6; i++) rows.push_back({TestCell::of<int32_t>(i * 10)});
  ASSERT_NO_FATAL_FAILURE(open({people[0]}, rows, {SQL_NO_NULLS}));
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 5), SQL_SUCCESS);
  ASSERT_EQ(exportTo(path("rows.xml")), SQL_SUCCESS);
  SQLULEN row = 0;
  ASSERT_EQ(st->SQLGetStmtAttr(SQL_ATTR_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(row, 5u);
  SQLINTEGER value = -1;
  SQLLEN length = 0;
  // The row number alone would not show that the row is loaded again. Reading 50 here and 60 after
  // the next fetch proves that the data and the position both came back.
  ASSERT_EQ(st->SQLGetData(1, SQL_C_SLONG, &value, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(value, 50);
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  ASSERT_EQ(st->SQLGetData(1, SQL_C_SLONG, &value, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(value, 60);
  // The sixth row stands right before the end of the data, so the export read to the end although
  // the cursor stood on row 5.
  EXPECT_NE(readFile("rows.xml").find("            <id>60</id>\n        </record>\n    </data>"),
            std::string::npos);

  // Before the first row the cursor stays before it.
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 0), SQL_NO_DATA);
  ASSERT_EQ(exportTo(path("rows.xml")), SQL_SUCCESS);
  // The export itself has read all the rows, yet the next fetch must deliver the first one, value
  // 10.
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  ASSERT_EQ(st->SQLGetData(1, SQL_C_SLONG, &value, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(value, 10);
}

// The export's diagnostic header counts the rows it wrote, wherever the
// cursor stood, until the next call of the statement.
TEST_F(XmlExportTest, CursorRowCountIsTheRowsExported) {
  enum { kRows = 25 };
  std::vector<TestRow> rows;
  for (int32_t i = 1; i <= kRows; i++) rows.push_back({TestCell::of<int32_t>(i)});
  ASSERT_NO_FATAL_FAILURE(open({people[0]}, rows, {SQL_NO_NULLS}));
  // Record number 0 addresses the header. The count starts at -1, so a field that was not written
  // fails the comparison.
  auto cursorRowCount = [this] {
    SQLLEN count = -1;
    SQLSMALLINT length = 0;
    EXPECT_EQ(BaseTestAccess::errorList(st).SQLGetDiagField(0, SQL_DIAG_CURSOR_ROW_COUNT, &count, 0,
                                                            &length),
              SQL_SUCCESS);
    return count;
  };
  // At 0 nothing has been fetched and the cursor is before the first row; at 3 it stands on a row.
  // Both must give 25, so neither the position nor the rows left after it enter the count.
  for (SQLLEN at : {0, 3}) {
    SCOPED_TRACE(at);
    if (at != 0) {
      ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_ABSOLUTE, at), SQL_SUCCESS);
    }
    ASSERT_EQ(exportTo(path("rows.xml")), SQL_SUCCESS) << ::testing::PrintToString(diags());
    EXPECT_EQ(cursorRowCount(), kRows);
  }
  // The fetch starts a new call of the statement, which resets the header field.
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(cursorRowCount(), 0);
}

// ---- failures: nothing written, the old target untouched

class XmlFailureTest : public XmlExportTest {
 protected:
  // Old files stand at both places an export to out.xml can write, so the same check serves both
  // layouts.
  void SetUp() override {
    XmlExportTest::SetUp();
    ASSERT_TRUE(writeFile("out.xml", "old document"));
    ASSERT_TRUE(writeFile("out.xsd", "old schema"));
  }
  // Compares the names as well as the contents, since a work file left behind would appear as a
  // third name.
  void expectUntouched() {
    EXPECT_EQ(readFile("out.xml"), "old document");
    EXPECT_EQ(readFile("out.xsd"), "old schema");
    EXPECT_EQ(listDir(dir()), (std::vector<std::string>{"out.xml", "out.xsd"}));
  }
};

TEST_F(XmlFailureTest, UnsupportedColumnTypeFailsTheDeclaration) {
  // The id column could be exported by itself, so the failure comes from g. One open cursor serves
  // both passes of the loop, which means that a failed export leaves the statement fit for
  // another.
  ASSERT_NO_FATAL_FAILURE(open({people[0], {"g", SQL_GUID, 16, 36, 0, 0, ""}},
                               {{TestCell::of<int32_t>(1), TestCell::text(std::string(16, 'x'))}},
                               {SQL_NO_NULLS, SQL_NO_NULLS}));
  for (int32_t layout : {1, 2}) {
    SCOPED_TRACE(layout);
    EXPECT_EQ(exportTo(path("out.xml"), layout), SQL_ERROR);
    const Diags d = diags();
    EXPECT_TRUE(hasDiag(d, 0, BASE_MSG_XML_TYPE)) << ::testing::PrintToString(d);
    EXPECT_TRUE(hasDiag(d, 0, BASE_MSG_XML_COLUMN)) << ::testing::PrintToString(d);
    char state[6];
    // Neither message carries an ODBC error of its own, and the record then reports the general
    // state.
    BaseTestAccess::errorList(st).getErrorAtPos(1)->getSqlState(state);
    EXPECT_STREQ(state, "HY000");
    expectUntouched();
  }
}

TEST_F(XmlFailureTest, NullInAColumnThatIsNotNullableFailsTheRow) {
  // The first row is good and the second fails at id, so there is already a row behind the failure
  // when the work files have to go. The other three NULLs are allowed by their columns.
  ASSERT_NO_FATAL_FAILURE(open(
      people,
      {peopleRows[0], {TestCell::null(), TestCell::null(), TestCell::null(), TestCell::null()}},
      peopleNullable));
  // Gives the failing export a position to return to.
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS);
  EXPECT_EQ(exportTo(path("out.xml"), 2), SQL_ERROR);
  const Diags d = diags();
  EXPECT_TRUE(hasDiag(d, 0, BASE_MSG_XML_NULL)) << ::testing::PrintToString(d);
  EXPECT_TRUE(hasDiag(d, 0, BASE_MSG_XML_VALUE)) << ::testing::PrintToString(d);
  // The first record has to name the column, as the row holds four NULLs and only one is at fault.
  EXPECT_NE(std::string(BaseTestAccess::errorList(st).getErrorAtPos(1)->getErrorText()).find("id"),
            std::string::npos);
  expectUntouched();
  // The cursor is back on its row all the same.
  SQLULEN row = 0;
  ASSERT_EQ(st->SQLGetStmtAttr(SQL_ATTR_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(row, 1u);
}

TEST_F(XmlFailureTest, TargetThatCannotBeReplacedKeepsEverything) {
  ASSERT_NO_FATAL_FAILURE(open(people, peopleRows, peopleNullable));
  // A directory in the target's place: the document cannot be moved there.
  ASSERT_EQ(mkdir(path("dir.xml").c_str(), 0755), 0);
  EXPECT_EQ(exportTo(path("dir.xml")), SQL_ERROR);
  EXPECT_TRUE(hasDiag(diags(), 0, BASE_MSG_XML_MOVE_DOCUMENT));
  // In the schema's place: neither file is replaced.
  ASSERT_EQ(mkdir(path("dir2.xsd").c_str(), 0755), 0);
  // With an old document here, the test can tell that the document is not replaced when the schema
  // cannot be: a new document never stands beside an old schema.
  ASSERT_TRUE(writeFile("dir2.xml", "old"));
  EXPECT_EQ(exportTo(path("dir2.xml"), 2), SQL_ERROR);
  EXPECT_TRUE(hasDiag(diags(), 0, BASE_MSG_XML_MOVE_SCHEMA));
  EXPECT_EQ(readFile("dir2.xml"), "old");
  // A directory that does not exist: no work file can be made.
  EXPECT_EQ(exportTo(path("missing/out.xml")), SQL_ERROR);
  EXPECT_TRUE(hasDiag(diags(), 0, BASE_MSG_XML_WORK_DOCUMENT));
  EXPECT_EQ(listDir(dir()),
            (std::vector<std::string>{"dir.xml", "dir2.xml", "dir2.xsd", "out.xml", "out.xsd"}));
  // The document was not moved into the directory either.
  EXPECT_TRUE(listDir(path("dir.xml")).empty());
}

TEST_F(XmlFailureTest, AttributeChecksComeFirst) {
  // Static cursor, nothing executed: 44.
  EXPECT_EQ(
      st->SQLSetStmtAttr(BASE_SATTR_PERSIST_XML, (SQLPOINTER)path("out.xml").c_str(), SQL_NTS),
      SQL_ERROR);
  // The whole list is compared, so the check posts a single record and nothing of the export
  // follows it.
  EXPECT_EQ(diags(), (Diags{{BASE_ERR_CURSOR_STATE, 0}}));
  // Forward-only: 60 with 6085.
  BaseTestAccess::options(st).cursorType = SQL_CURSOR_FORWARD_ONLY;
  EXPECT_EQ(
      st->SQLSetStmtAttr(BASE_SATTR_PERSIST_XML, (SQLPOINTER)path("out.xml").c_str(), SQL_NTS),
      SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{BASE_ERR_GENERAL, BASE_MSG_XML_NEEDS_STATIC}}));
  expectUntouched();
}

TEST_F(XmlExportTest, LengthZeroWritesInternalErrorAndLengthCountsBytes) {
  ASSERT_NO_FATAL_FAILURE(open(people, peopleRows, peopleNullable));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Relative names must end up in the test's own directory. The results are kept in variables and
  // checked after the change back, because an assertion that returned in between would leave the
  // later tests in the wrong directory.
  ASSERT_EQ(chdir(dir().c_str()), 0);
  // With length 0 the given name is not used at all, and the document goes to a file called
  // InternalError.
  SQLRETURN zero = st->SQLSetStmtAttr(BASE_SATTR_PERSIST_XML, (SQLPOINTER) "ignored.xml", 0);
  const std::string given = path("cut.xmlJUNK");
  // The length leaves out the last four bytes, so the target is cut.xml without the JUNK behind
  // it.
  SQLRETURN counted = st->SQLSetStmtAttr(BASE_SATTR_PERSIST_XML, (SQLPOINTER)given.c_str(),
                                         (SQLINTEGER)given.size() - 4);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(zero, SQL_SUCCESS);
  EXPECT_EQ(counted, SQL_SUCCESS);
  // A bare name: work files and document in the current directory.
  EXPECT_EQ(listDir(dir()), (std::vector<std::string>{"InternalError", "cut.xml"}));
  EXPECT_EQ(readFile("InternalError").substr(0, kXmlDeclaration.size()), kXmlDeclaration);
  // The name has no extension to cut off: the file keeps it bare, while the reference inside gets
  // .xml added.
  EXPECT_NE(readFile("InternalError")
                .find("schemaLocation=\"urn:tarnfield:recordset InternalError.xml\""),
            std::string::npos);
}

// ---- a static cursor the driver serves from rows of its own

class XmlDriverCursorTest : public odbc_test::StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    for (int32_t i = 1; i <= 3; i++)
      rows.rows.push_back({TestValue::integer(i), TestValue::text("r" + std::to_string(i))});
    // The cursor type has to be set before the rows are opened on the statement.
    BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_STATIC;
    rows.open(stmt, {{"id", SQL_INTEGER, 4, 10, 0, 0, ""}, {"s", SQL_VARCHAR, 8, 8, 0, 0, ""}});
    BaseTestAccess::ird(stmt)->getRecord(1)->nullable = SQL_NO_NULLS;
    BaseTestAccess::ird(stmt)->getRecord(2)->nullable = SQL_NO_NULLS;
    ASSERT_TRUE(writeFile("out.xml", "old"));
  }
  void TearDown() override {
    // The rows are a member of this fixture, so the statement lets go of them before the base
    // teardown runs.
    stmt->served = nullptr;
    StmtTest::TearDown();
  }
  SQLRETURN exportTo(const std::string &target) {
    return stmt->SQLSetStmtAttr(BASE_SATTR_PERSIST_XML, (SQLPOINTER)target.c_str(), SQL_NTS);
  }
  TestResult rows;
};

TEST_F(XmlDriverCursorTest, RowsAreReadThroughTheDriver) {
  ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
  // Drops the fetch of row 2 above from the record, which leaves the reads of the export alone.
  rows.randomRows.clear();
  ASSERT_EQ(exportTo(path("out.xml")), SQL_SUCCESS)
      << ::testing::PrintToString(diagNumbers(BaseTestAccess::errorList(stmt)));
  // Rows 1 to 3, the probe past the end, then back to row 2.
  EXPECT_EQ(rows.randomRows, (std::vector<uint32_t>{1, 2, 3, 4, 2}));
  EXPECT_NE(readFile("out.xml").find("        <record>\n"
                                     "            <id>3</id>\n"
                                     "            <s>r3</s>\n"
                                     "        </record>\n"
                                     "    </data>\n"),
            std::string::npos);
}

TEST_F(XmlDriverCursorTest, AFailingRowLeavesNothing) {
  // Row 1 is read before the failure, so a work file that already has content must be removed too.
  rows.failingRows = {2};
  EXPECT_EQ(exportTo(path("out.xml")), SQL_ERROR);
  const Diags d = diagNumbers(BaseTestAccess::errorList(stmt));
  EXPECT_TRUE(hasDiag(d, BASE_ERR_GENERAL, 0)) << ::testing::PrintToString(d);
  EXPECT_EQ(readFile("out.xml"), "old");
  EXPECT_EQ(listDir(dir()), std::vector<std::string>{"out.xml"});
}

// ---------------------------------------------------------------- writer

class XmlWriterTest : public odbc_test::OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    // The writer and the spool are used without a statement here, so this thread needs a current
    // list for them to post to. TearDown takes it away again before the list is destroyed with the
    // fixture.
    VoErrorKeeper::setErrorList(&list);
  }
  void TearDown() override {
    VoErrorKeeper::giveUpErrorList();
    OdbcTest::TearDown();
  }
  std::vector<int> numbers() {
    std::vector<int> out;
    for (uint32_t i = 0; i < list.count; i++) out.push_back(list.errorAt(i)->number);
    return out;
  }
  BaseErrorList list;
  char name[2] = "c";
  // The descriptor points to name and does not hold it, so both are kept in the fixture. The
  // column is nullable, which the tests that spool a NULL need.
  XML_PERSIST_COL_DESC column = {name, SQL_INTEGER, 4, 0, 0, SQL_NULLABLE, 0};
};

TEST_F(XmlWriterTest, SpoolKeepsOffsetsSizesAndBytes) {
  XPstTempData spool;
  // The spool's methods return 1 for success and 0 for failure, the reverse of the writer's and of
  // the C interface.
  ASSERT_EQ(spool.initialize(nullptr, nullptr, nullptr, 0, 0, 0), 1);
  // Size -1 with no pointer stands for NULL. It takes no room among the values, but does get an
  // offset and a size, so that reading can go through all three in step.
  ASSERT_EQ(spool.setNextColumnData(nullptr, -1), 1);
  ASSERT_EQ(spool.setNextColumnData("abc", 3), 1);
  EXPECT_EQ(spool.setNextColumnData(nullptr, 2), 0);  // bytes missing
  // The refused value has added nothing: the count is still the three bytes of abc.
  EXPECT_EQ(spool.valueBytes, 3u);
  // Start values that the spool would not write, so an entry it left out would show.
  uint32_t offsets[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  int32_t sizes[2] = {-7, -7};
  ASSERT_EQ(spool.offsets->tmpRead(0, offsets, sizeof offsets), 0);
  ASSERT_EQ(spool.sizes->tmpRead(0, sizes, sizeof sizes), 0);
  EXPECT_EQ(offsets[0], 0u);
  // The NULL before it used no bytes, so abc starts at 0 as well; the sizes 3 and -1 tell the two
  // apart.
  EXPECT_EQ(offsets[1], 0u);
  EXPECT_EQ(sizes[0], -1);
  EXPECT_EQ(sizes[1], 3);

  // Saved and loaded again, it reads back in order, then refuses.
  ASSERT_EQ(spool.save(path("v").c_str(), path("o").c_str(), path("s").c_str()), 1);
  XPstTempData copy;
  ASSERT_EQ(copy.load(path("v").c_str(), path("o").c_str(), path("s").c_str()), 1);
  // Not null to begin with, so the null checked below must come from the call.
  void *bytes = (void *)1;
  int32_t size = 0;
  ASSERT_EQ(copy.getNextColumnData(&bytes, &size), 1);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(size, -1);
  ASSERT_EQ(copy.getNextColumnData(&bytes, &size), 1);
  ASSERT_EQ(size, 3);
  EXPECT_EQ(std::string((char *)bytes, 3), "abc");
  // A value that is read back belongs to the caller, who releases it with XPstFree.
  XPstFree(bytes);
  EXPECT_EQ(copy.getNextColumnData(&bytes, &size), 0);
  EXPECT_EQ(copy.setNextColumnData("x", 1), 0);          // read mode
  EXPECT_EQ(spool.getNextColumnData(&bytes, &size), 0);  // write mode
  // One missing file of the three is enough to fail the load.
  EXPECT_EQ(copy.load(path("v").c_str(), path("none").c_str(), path("s").c_str()), 0);
}

TEST_F(XmlWriterTest, StatesAreCheckedAndCancelLeavesNothing) {
  ASSERT_TRUE(writeFile("t.xml", "old"));
  XPstHolmvikPersist w;
  XPstTempData spool;
  ASSERT_EQ(spool.initialize(nullptr, nullptr, nullptr, 0, 0, 0), 1);
  // The calls have a fixed order: initialize, describeColumns, appendRowData, close. Even with no
  // rows to append the state is checked first.
  EXPECT_EQ(w.appendRowData(spool.values, spool.offsets, spool.sizes, 0, 0, 0, 0),
            XPST_WRONG_STATE);
  EXPECT_EQ(numbers(), std::vector<int>{BASE_MSG_XML_ROWS_STATE});
  ASSERT_EQ(w.initialize(path("t.xml").c_str(), XPST_LAYOUT_SEPARATE), 0);
  // With the separate layout both work files exist as soon as the writer is initialized, in the
  // target's own directory.
  EXPECT_EQ(listDir(dir()).size(), 3u);  // t.xml and the two work files
  EXPECT_EQ(w.initialize(path("t.xml").c_str(), XPST_LAYOUT_SEPARATE), XPST_WRONG_STATE);
  list.clear();
  EXPECT_EQ(w.appendRowData(spool.values, spool.offsets, spool.sizes, 0, 0, 0, 0),
            XPST_WRONG_STATE);
  // Closing needs described columns, so it is refused here, and the refusal must not end or damage
  // the writer: describing still works afterwards.
  EXPECT_EQ(w.close(), XPST_WRONG_STATE);
  EXPECT_EQ(w.writerState, XPST_STATE_OPEN);  // unchanged
  ASSERT_EQ(w.describeColumns(&column, 1), 0);
  EXPECT_EQ(w.describeColumns(&column, 1), XPST_WRONG_STATE);
  for (const std::string &n : listDir(dir()))
    if (n != "t.xml") {
      EXPECT_EQ(n.substr(0, 3), "xps") << n;
    }
  // Cancelling removes both work files, leaves the old target alone and puts the writer back to
  // its first state.
  EXPECT_EQ(w.cancel(), 0);
  EXPECT_EQ(listDir(dir()), std::vector<std::string>{"t.xml"});
  EXPECT_EQ(readFile("t.xml"), "old");
  EXPECT_EQ(w.writerState, XPST_STATE_NEW);
}

TEST_F(XmlWriterTest, SpoolShortOfValuesFailsTheRows) {
  XPstHolmvikPersist w;
  XPstTempData spool;
  ASSERT_EQ(spool.initialize(nullptr, nullptr, nullptr, 0, 0, 0), 1);
  // The four bytes are the integer 1 with its low byte first, a complete value for the one column.
  ASSERT_EQ(spool.setNextColumnData("\x01\0\0\0", 4), 1);
  ASSERT_EQ(w.initialize(path("t.xml").c_str(), XPST_LAYOUT_EMBEDDED), 0);
  ASSERT_EQ(w.describeColumns(&column, 1), 0);
  // Two rows asked, one value spooled.
  EXPECT_EQ(w.appendRowData(spool.values, spool.offsets, spool.sizes, spool.valueLength,
                            spool.offsetLength, spool.sizeLength, 2),
            1);
  EXPECT_EQ(numbers(), std::vector<int>{BASE_MSG_XML_SPOOL_READ});
  // The writer cleans up by itself when appending fails; no call of cancel is needed.
  EXPECT_TRUE(listDir(dir()).empty());
}

TEST_F(XmlWriterTest, CInterfaceChecksItsArgumentsAndEmptiesTheList) {
  void *writer = (void *)1;
  EXPECT_EQ(XPstCreate(nullptr, 1, &writer), 1);
  EXPECT_EQ(numbers(), std::vector<int>{BASE_MSG_XML_ARGUMENT});
  EXPECT_EQ(XPstCreate("", 1, &writer), 1);
  EXPECT_EQ(numbers(), std::vector<int>{BASE_MSG_XML_ARGUMENT});  // the list was emptied first
  // The layout must be 1 or 2.
  EXPECT_EQ(XPstCreate(path("a.xml").c_str(), 3, &writer), 1);
  EXPECT_EQ(numbers(), std::vector<int>{BASE_MSG_XML_LAYOUT});
  EXPECT_NE(std::string(XPstGetErrorMessage()).find("layout"), std::string::npos);
  // A null handle is answered with 1 by each of these functions.
  EXPECT_EQ(XPstDescribeColumns(nullptr, &column, 1), 1);
  EXPECT_EQ(XPstAppendRowData(nullptr, nullptr, 0), 1);
  EXPECT_EQ(XPstClose(nullptr), 1);
  EXPECT_EQ(XPstCancel(nullptr), 1);
  EXPECT_EQ(XPstTmpDataCreate(nullptr), 1);
  EXPECT_EQ(XPstTmpDataSetNextData(nullptr, "x", 1), 1);
  EXPECT_EQ(XPstTmpDataDestroy(nullptr), 1);
  EXPECT_EQ(XPstResetErrors(), 0);
  EXPECT_TRUE(numbers().empty());
  EXPECT_STREQ(XPstGetErrorMessage(), "No XML persistence error has been reported.");

  // A whole document through the interface.
  void *spool = nullptr;
  ASSERT_EQ(XPstCreate(path("a.xml").c_str(), 1, &writer), 0);
  // The refused call does not use up the description: the same writer accepts one column right
  // after it.
  ASSERT_EQ(XPstDescribeColumns(writer, &column, 0), 1);  // no columns
  ASSERT_EQ(XPstDescribeColumns(writer, &column, 1), 0);
  ASSERT_EQ(XPstTmpDataCreate(&spool), 0);
  const int32_t v = 42;
  // Refused and not stored. The spool then holds 42 and a NULL, just the two values that two rows
  // of one column take.
  ASSERT_EQ(XPstTmpDataSetNextData(spool, nullptr, 3), 1);
  ASSERT_EQ(XPstTmpDataSetNextData(spool, &v, sizeof v), 0);
  ASSERT_EQ(XPstTmpDataSetNextData(spool, nullptr, -1), 0);
  ASSERT_EQ(XPstAppendRowData(writer, spool, 2), 0);
  ASSERT_EQ(XPstClose(writer), 0);
  // The spool is the caller's to destroy, after the rows have been appended from it.
  ASSERT_EQ(XPstTmpDataDestroy(spool), 0);
  // The NULL in the second row leaves a record without elements.
  EXPECT_NE(readFile("a.xml").find("        <record>\n            <c>42</c>\n        </record>\n"
                                   "        <record>\n        </record>\n"),
            std::string::npos);
  EXPECT_EQ(listDir(dir()), std::vector<std::string>{"a.xml"});
}

TEST_F(XmlWriterTest, InitAndTerminateOwnTheirList) {
  // The current list belongs to a thread, so a new thread starts without the fixture's list. There
  // XPstInit has to provide one, and XPstTerminate takes it away again; mine is not used after
  // that.
  std::thread t([] {
    EXPECT_EQ(XPstInit(nullptr), 0);
    VoErrorList *mine = VoErrorKeeper::getCurrentList();
    ASSERT_NE(mine, nullptr);
    void *writer = nullptr;
    EXPECT_EQ(XPstCreate(nullptr, 1, &writer), 1);
    EXPECT_EQ(mine->count, 1u);
    EXPECT_EQ(XPstTerminate(), 0);
    EXPECT_EQ(VoErrorKeeper::getCurrentList(), nullptr);
  });
  t.join();
  // The caller's own list is never given up.
  EXPECT_EQ(XPstTerminate(), 0);
  EXPECT_EQ(VoErrorKeeper::getCurrentList(), &list);
}

}  // namespace
