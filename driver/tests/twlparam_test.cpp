// The driver's parameters against the in-process test server, driven
// through the framework's statement calls (SQLPrepare, SQLBindParameter,
// SQLExecute, SQLExecDirect, SQLFreeStmt): the record a value is converted
// with (after a removed return value, for the keys of positioned
// statements), the signedness by SQL type, packed decimals, long values
// converted into their transfer form, output values, the server's parameter
// description and the encoding taken from it.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/cccntxt.h"
#include "driver/tests/support/stmtserver.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/widetext.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drops a statement as SQLFreeHandle does; one the framework cannot drop
// goes all the same.
struct DropStatement {
  void operator()(TarnfieldStatement *s) const {
    if (s->SQLFreeStmt(SQL_DROP) == SQL_SUCCESS) return;
    ADD_FAILURE() << "the statement could not be dropped";
    delete s;
  }
};

// The parameter scripts of driver-param.ini and the long-value inserts the
// statements below execute.
std::string scriptProfile() {
  std::ifstream in(TARNW_SOURCE_DIR "/testserver/profiles/driver-param.ini");
  std::stringstream text;
  text << in.rdbuf();
  text << "\n[Script.docs-data]\nSQL=INSERT INTO docs (data) VALUES (?)\nCount=1\n"
          "\n[Script.docs-body]\nSQL=INSERT INTO docs (body) VALUES (?)\nCount=1\n";
  return text.str();
}

// A statement server with one statement of the driver, made in SetUp (and
// afresh by renew()) and dropped through the framework at the end. Calls
// of the framework report on the statement's list (stmtStates()); the
// driver's own operations called directly on the connection's (states()).
class ParamTest : public driver_test::StatementServerTest {
 protected:
  void TearDown() override {
    stmt_.reset();
    StatementServerTest::TearDown();
  }
  // A new statement in place of the last.
  TarnfieldStatement *renew() {
    stmt_.reset();
    auto *s = new TarnfieldStatement(conn_);
    stmt_.reset(s);
    EXPECT_EQ(s->initialize(), 0) << joined(states());
    return s;
  }
  TarnfieldStatement *stmt() { return stmt_.get(); }
  SQLRETURN prepare(const char *text) { return stmt()->SQLPrepare((SQLCHAR *)text, SQL_NTS); }
  SQLRETURN bind(SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType,
                 SQLULEN size, SQLSMALLINT digits, void *data, SQLLEN bufferLength,
                 SQLLEN *length) {
    return stmt()->SQLBindParameter(n, io, cType, sqlType, size, digits, data, bufferLength,
                                    length);
  }
  // The statement's diagnostics after a framework call, and their text.
  std::vector<std::string> stmtStates() {
    return odbc_test::diagStates(BaseTestAccess::errorList(stmt()));
  }
  std::string stmtDiag() {
    BaseErrorList &list = BaseTestAccess::errorList(stmt());
    BaseError *e = list.getErrorAtPos((int32_t)list.recordCount());
    return joined(stmtStates()) + (e != nullptr ? e->getErrorText() : "");
  }
  TwlParamInfo *info(uint16_t n) { return twlParamInfo(stmt()->getParam(n)); }
  // The first converted element of parameter n.
  Bytes value(uint16_t n) {
    TwlParamInfo *i = info(n);
    if (i == nullptr || i->valueBuffer == nullptr) return Bytes{};
    return Bytes(i->valueBuffer, i->valueBuffer + i->lengths[0]);
  }
  int count(const std::string &part) {
    int n = 0;
    for (const std::string &l : server_->transcript())
      if (l.find(part) != std::string::npos) n++;
    return n;
  }
  // The last partialbind line since transcript line `from`.
  std::string partialBind(size_t from) {
    std::vector<std::string> lines = server_->transcript();
    std::string sent;
    for (size_t i = from; i < lines.size(); i++)
      if (lines[i].find("partialbind") != std::string::npos) sent = lines[i];
    return sent;
  }
  std::string transcript() { return joined(server_->transcript()); }

  std::unique_ptr<TarnfieldStatement, DropStatement> stmt_;
};

// The server on the parameter scripts, with the session information a
// statement reads.
class DriverParam : public ParamTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_TRUE(writeFile("param.ini", scriptProfile()));
    ASSERT_NO_FATAL_FAILURE(openWithSessionInfo(path("param.ini")));
    renew();
  }
};

// The server over the SQLite back end.
class SqliteParam : public ParamTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open(TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini"));
    ASSERT_EQ(conn_->defineDescribeCursor(), 0);
    ASSERT_EQ(conn_->defineDescribeParam(), 0);
    renew();
  }
};

// After a removed return value ("{? = call f(?)}") the driver's parameter 1
// is the application's parameter 2: its value goes out with that record's
// C type, and the output comes back into that record's buffer, never into
// the return value's.
TEST_F(DriverParam, RemovedReturnValueUsesTheApplicationsRecords) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(prepare("CALL fn(?, ?)"), SQL_SUCCESS) << stmtDiag();
  // What the preparation of "{? = call fn(?, ?)}" leaves when the escape
  // handling removes the return value's marker (this driver's never does:
  // the server reads the escape).
  BaseTestAccess::numParams(s) = 3;
  BaseTestAccess::bindFlags(s) |= BASE_BIND_RETURN_VALUE_REMOVED;
  SQLINTEGER result = -1;
  char in[8] = "42", out[8] = "";
  SQLLEN resultIndicator = 0, inLength = SQL_NTS, outLength = 0;
  ASSERT_EQ(
      bind(1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &result, 0, &resultIndicator),
      SQL_SUCCESS);
  ASSERT_EQ(bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, in, sizeof in, &inLength),
            SQL_SUCCESS);
  ASSERT_EQ(bind(3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, out, sizeof out, &outLength),
            SQL_SUCCESS);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
  EXPECT_EQ(value(1), (Bytes{'4', '2'}));
  EXPECT_EQ(count("'42'"), 1) << transcript();
  EXPECT_STREQ(out, "hello");
  EXPECT_EQ(outLength, 5);
  EXPECT_STREQ(in, "42");
  // The return value is reported NULL (the framework terminates its buffer
  // as a NULL's); no output value comes into it.
  EXPECT_EQ(resultIndicator, SQL_NULL_DATA);
  const uint8_t *kept = (const uint8_t *)&result;
  EXPECT_EQ(Bytes(kept + 1, kept + sizeof result), Bytes(sizeof result - 1, 0xFF));
}

// A key parameter of a positioned statement (numbered past the markers)
// converts with its own record.
TEST_F(DriverParam, PositionedKeyConvertsWithItsRecord) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(prepare("INSERT INTO prices (amount) VALUES (?)"), SQL_SUCCESS) << stmtDiag();
  double amount = 1.5;
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &amount, 0, nullptr),
            SQL_SUCCESS);
  // The key as the framework leaves it once read from the cursor's row.
  BaseCofC *keys = nullptr;
  ASSERT_EQ(s->allocCofC(&keys), 0);
  ASSERT_EQ(keys->setCount(1), 0);
  BaseTestAccess::cofcDesc(s) = BaseTestAccess::cofcOrigDesc(s) = keys;
  BaseCofCRecord *key = static_cast<BaseCofCRecord *>(keys->getRecord(1));
  key->conciseType = SQL_INTEGER;
  key->precision = 10;
  key->valueCType = SQL_C_SLONG;
  const SQLINTEGER id = 4711;
  key->valueBuffer = (char *)ramAlloc(sizeof id);
  ASSERT_NE(key->valueBuffer, nullptr);
  memcpy(key->valueBuffer, &id, sizeof id);
  key->valueMaxLength = key->valueLength = sizeof id;
  clearDiagnostics();
  ASSERT_EQ(s->bindCurrentOfCursorParams(), 0) << joined(states()) << lastText();
  TwlParamInfo *i = twlParamInfo(key);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->clientType, TWL_CT_INT32);
  int32_t sent = 0;
  memcpy(&sent, i->valueBuffer, sizeof sent);
  EXPECT_EQ(sent, 4711);
}

// Only NUMERIC, DECIMAL, SMALLINT, TINYINT and BIGINT take the connection's
// unsigned flag; INTEGER and the rest stay signed (a negative INTEGER goes
// out) even when the connection calls every type unsigned.
TEST_F(DriverParam, UnsignedOnlyWhereTheTypeMayBe) {
  const struct {
    int16_t sqlType;
    SQLULEN size;
    int16_t scale;
    bool isUnsigned;
    int16_t clientType;
  } cases[] = {
      {SQL_INTEGER, 10, 0, false, TWL_CT_INT32}, {SQL_SMALLINT, 5, 0, true, TWL_CT_INT32},
      {SQL_TINYINT, 3, 0, true, TWL_CT_INT16},   {SQL_BIGINT, 20, 0, true, TWL_CT_PACKED},
      {SQL_DECIMAL, 10, 2, true, TWL_CT_PACKED}, {SQL_DOUBLE, 15, 0, false, TWL_CT_DOUBLE},
      {SQL_VARCHAR, 10, 0, false, TWL_CT_TEXT},
  };
  conn_->unsignedTypes = 0x3F;  // every bit: every type unsigned
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sqlType);
    TarnfieldStatement *s = renew();
    ASSERT_EQ(prepare("INSERT INTO prices (amount) VALUES (?)"), SQL_SUCCESS) << stmtDiag();
    SQLINTEGER v = c.isUnsigned ? 5 : -5;
    ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, c.sqlType, c.size, c.scale, &v, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
    EXPECT_EQ((s->getParam(1)->recordFlags & BASE_REC_UNSIGNED) != 0, c.isUnsigned);
    ASSERT_NE(info(1), nullptr);
    EXPECT_EQ(info(1)->clientType, c.clientType);
    if (c.sqlType == SQL_INTEGER) {
      EXPECT_EQ(value(1), (Bytes{0xFB, 0xFF, 0xFF, 0xFF}));
    }
  }
}

// Decimal parameters: text padded to the scale beyond 80 digits, packed
// decimal within, zero as one digit, a value without integer digits.
TEST_F(DriverParam, DecimalTransferForms) {
  const struct {
    const char *name;
    int16_t cType;
    SQLULEN precision;
    int16_t scale;
    double number;     // for SQL_C_DOUBLE
    const char *text;  // for SQL_C_CHAR
    Bytes sent;
  } cases[] = {
      {"text form", SQL_C_DOUBLE, 100, 3, 12.5, nullptr, {'1', '2', '.', '5', '0', '0'}},
      {"packed", SQL_C_DOUBLE, 10, 3, 12.5, nullptr, {3, 1, 0x12, 0x5C}},
      {"zero", SQL_C_DOUBLE, 10, 3, 0, nullptr, {1, 0, 0x0C}},
      {"only fraction digits", SQL_C_CHAR, 5, 5, 0, "0.12345", {5, 5, 0x12, 0x34, 0x5C}},
      {"negative, one digit", SQL_C_CHAR, 1, 1, 0, "-0.7", {1, 1, 0x7D}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TarnfieldStatement *s = renew();
    ASSERT_EQ(prepare("INSERT INTO prices (amount) VALUES (?)"), SQL_SUCCESS) << stmtDiag();
    double number = c.number;
    void *data = c.text != nullptr ? (void *)c.text : (void *)&number;
    SQLLEN length = c.text != nullptr ? SQL_NTS : (SQLLEN)sizeof number;
    ASSERT_EQ(
        bind(1, SQL_PARAM_INPUT, c.cType, SQL_DECIMAL, c.precision, c.scale, data, 0, &length),
        SQL_SUCCESS);
    ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
    EXPECT_EQ(value(1), c.sent);
  }
}

// A DECIMAL(10,2) variable rebound as DECIMAL(8,2) (it still fits) packs
// the value converted with the new precision.
TEST_F(DriverParam, LowerPrecisionOnADefinedVariable) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(prepare("INSERT INTO prices (amount) VALUES (?)"), SQL_SUCCESS) << stmtDiag();
  char amount[16] = "123.45";
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, amount, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
  ASSERT_NE(info(1), nullptr);
  ASSERT_EQ(info(1)->defined, 1);
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 8, 2, amount, 0, nullptr),
            SQL_SUCCESS);
  strcpy(amount, "-98.7");
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
  EXPECT_EQ(value(1), (Bytes{3, 1, 0x98, 0x7D}));
}

// Long values the framework converts into the parameter's form: hexadecimal
// text for a binary column longer than the work buffer, bytes for a text
// column as upper-case hexadecimal digits.
TEST_F(DriverParam, LongValuesInTheirTransferForm) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(prepare("INSERT INTO docs (data) VALUES (?)"), SQL_SUCCESS) << stmtDiag();
  std::string hex;
  for (int i = 0; i < 300; i++) hex += "A5";
  SQLLEN hexLength = (SQLLEN)hex.size();
  ASSERT_EQ(
      bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARBINARY, 1000, 0, &hex[0], 0, &hexLength),
      SQL_SUCCESS);
  size_t before = server_->transcript().size();
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
  EXPECT_NE(partialBind(before).find("total=300 piece=<300 bytes> complete"), std::string::npos)
      << partialBind(before);

  // Bytes for a LONGVARCHAR: two digits a byte, in the work buffer and
  // beyond it.
  for (size_t n : {2u, 200u}) {
    SCOPED_TRACE(n);
    s = renew();
    ASSERT_EQ(prepare("INSERT INTO docs (body) VALUES (?)"), SQL_SUCCESS) << stmtDiag();
    Bytes bytes(n, 0xAB);
    bytes[0] = 0x01;
    SQLLEN length = (SQLLEN)n;
    ASSERT_EQ(
        bind(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARCHAR, 10, 0, bytes.data(), 0, &length),
        SQL_SUCCESS);
    before = server_->transcript().size();
    ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
    std::string total = "total=" + std::to_string(2 * n) + " ";
    EXPECT_NE(partialBind(before).find(total), std::string::npos) << partialBind(before);
  }
}

// Output and input/output values after the execution: an integer, text, a
// packed decimal delivered as text, and a NULL.
TEST_F(DriverParam, OutputValuesAfterExecution) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(prepare("CALL proc(?, ?, ?, ?, ?)"), SQL_SUCCESS) << stmtDiag();
  SQLINTEGER in = 5, out = 0, none = 1;
  char text[11] = "ab", amount[16] = "";
  SQLLEN textLength = SQL_NTS, amountLength = 0, noneIndicator = 0;
  auto bindAll = [&] {
    ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &in, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(bind(2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &out, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(bind(3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text,
                   &textLength),
              SQL_SUCCESS);
    ASSERT_EQ(bind(4, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, amount, sizeof amount,
                   &amountLength),
              SQL_SUCCESS);
    ASSERT_EQ(bind(5, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &none, 0, &noneIndicator),
              SQL_SUCCESS);
  };
  ASSERT_NO_FATAL_FAILURE(bindAll());
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
  EXPECT_EQ(s->outputParams, 1);
  EXPECT_EQ(count("'5' 'ab'"), 1) << transcript();
  EXPECT_EQ(s->outputParamsFetched, 1);
  EXPECT_EQ(out, 77);
  EXPECT_STREQ(text, "xyz");
  EXPECT_EQ(textLength, 3);
  EXPECT_STREQ(amount, "12.50");
  EXPECT_EQ(noneIndicator, SQL_NULL_DATA);
  // Delivered once per execution.
  out = 0;
  EXPECT_EQ(s->getOutputParams(), 0);
  EXPECT_EQ(out, 0);

  // Resetting the parameters frees the variables (on the server with the
  // next request) and the values here; the next execution defines them
  // again.
  EXPECT_EQ(s->SQLFreeStmt(SQL_RESET_PARAMS), SQL_SUCCESS) << stmtDiag();
  EXPECT_EQ(s->paramsDefined, 0);
  EXPECT_EQ(s->outputParams, 0);
  for (uint16_t j = 1; j <= 5; j++) {
    SCOPED_TRACE(j);
    ASSERT_NE(info(j), nullptr);
    EXPECT_EQ(info(j)->defined, 0);
    EXPECT_EQ(info(j)->valueBuffer, nullptr);
  }
  strcpy(text, "cd");
  textLength = SQL_NTS;
  ASSERT_NO_FATAL_FAILURE(bindAll());
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
  EXPECT_EQ(count("free "), 1) << transcript();
  EXPECT_EQ(count("define "), 2) << transcript();
  EXPECT_EQ(count("'5' 'cd'"), 1) << transcript();
}

// The server's description with the size adjustments by type, the
// work-around that keeps decimal sizes, the encoding by server version and
// the failures: the driver's operations called directly, then through the
// framework's SQLDescribeParam.
TEST_F(DriverParam, DescribedParameters) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(prepare("UPDATE t SET a = ?, b = ?, c = ?, d = ?, e = ?, f = ?, g = ?"), SQL_SUCCESS)
      << stmtDiag();
  const struct {
    int16_t type;
    uint32_t size, kept;  // kept: with "WABadParamDescribe54"
    int16_t digits, nullable;
    const char *encoding;
  } cases[] = {
      {SQL_DECIMAL, 10, 12, 2, 1, "UTF-8"},  // signed, scale 2: less 2
      {SQL_DECIMAL, 10, 11, 2, 0, "UTF-8"},  // unsigned, scale 2: less 1
      {SQL_NUMERIC, 10, 11, 0, 1, ""},       // signed, scale 0: less 1
      {SQL_NUMERIC, 8, 9, -2, 1, ""},        // negative scale: less 1
      {SQL_FLOAT, 15, 15, 0, 1, ""},
      {SQL_REAL, 7, 7, 0, 1, ""},
      {SQL_DOUBLE, 15, 15, 0, 0, "ISO-8859-1"},
  };
  clearDiagnostics();
  for (int wa = 0; wa <= 1; wa++) {
    conn_->wabpd54 = wa;
    for (uint16_t j = 1; j <= 7; j++) {
      const auto &c = cases[j - 1];
      SCOPED_TRACE(std::to_string(j) + (wa ? " work-around" : ""));
      int16_t type = 0, digits = 99, nullable = 9;
      uint32_t size = 0;
      char encoding[TWL_DESCRIBE_BUFFER] = "?";
      ASSERT_EQ(s->getDescribeParam(j, &type, &size, &digits, &nullable, encoding), 0)
          << joined(states()) << lastText();
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(size, wa ? c.kept : c.size);
      EXPECT_EQ(digits, c.digits);
      EXPECT_EQ(nullable, c.nullable);
      EXPECT_STREQ(encoding, c.encoding);
    }
  }
  conn_->wabpd54 = 0;
  EXPECT_EQ(s->paramsDescribable, 1);

  // SQLDescribeParam reaches the driver's description for the numbers of
  // the markers, its size written in full.
  SQLSMALLINT type16 = -1, digits16 = -1, nullable16 = -1;
  SQLULEN size64 = ~(SQLULEN)0;
  ASSERT_EQ(s->SQLDescribeParam(1, &type16, &size64, &digits16, &nullable16), SQL_SUCCESS)
      << stmtDiag();
  EXPECT_EQ(type16, SQL_DECIMAL);
  EXPECT_EQ(size64, 10u);
  EXPECT_EQ(digits16, 2);
  EXPECT_EQ(nullable16, SQL_NULLABLE);
  for (SQLUSMALLINT j : {0, 8}) {
    EXPECT_EQ(s->SQLDescribeParam(j, &type16, &size64, &digits16, &nullable16), SQL_ERROR) << j;
    EXPECT_EQ(stmtStates(), std::vector<std::string>{"07009"}) << j;
  }

  // The encoding: the description's; after a failed describe (its
  // diagnostics removed) or before the description, the connection's.
  conn_->describeParamEncoding = ramAllocStr("latin1");
  char encoding[TWL_DESCRIBE_BUFFER] = "";
  clearDiagnostics();
  EXPECT_EQ(s->getParamEncoding(7, encoding), 0);
  EXPECT_STREQ(encoding, "ISO-8859-1");
  EXPECT_EQ(s->getParamEncoding(8, encoding), 0);
  EXPECT_STREQ(encoding, "latin1");
  EXPECT_TRUE(states().empty()) << joined(states());
  s->paramsDescribable = 0;
  EXPECT_EQ(s->getParamEncoding(1, encoding), 0);
  EXPECT_STREQ(encoding, "latin1");
  // A server before 5.4 names the connection's default.
  conn_->serverVersion = TWL_VERSION_5_4 - 1;
  ASSERT_EQ(s->getDescribeParam(1, nullptr, nullptr, nullptr, nullptr, encoding), 0);
  EXPECT_STREQ(encoding, "latin1");
  conn_->serverVersion = TWL_VERSION_5_5;

  // Beyond the count: 07009; a server that does not describe: one error.
  clearDiagnostics();
  int16_t type = 0;
  EXPECT_EQ(s->doDescrParam(8, &type, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(states(), std::vector<std::string>{"07009"});
  clearDiagnostics();
  conn_->describeParamSupported = 0;
  EXPECT_EQ(s->doDescrParam(1, &type, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(states().size(), 1u);
}

// Long parameter values: sent as they are while they fit the parameter's
// size, held to it by the conversion when they do not (an ODBC 3
// application gets 22001 and nothing is sent), whole when no size was
// given, and a NULL as one empty piece.
TEST_F(DriverParam, LongValuesKeepToTheParameterSize) {
  struct Case {
    const char *name;
    bool odbc2;
    int16_t cType, sqlType;
    SQLULEN size;
    std::string value;  // the application's bytes
    bool null;
    SQLRETURN rc;
    std::string state;  // the one diagnostic, "" for none
    std::string sent;   // the partialbind line's ending, "" for none
  };
  const std::string wide = odbc_test::appWideBytes(u"abcde");  // 5 SQLWCHAR units
  const Case cases[] = {
      {"fits", false, SQL_C_CHAR, SQL_LONGVARCHAR, 10, "abcdef", false, SQL_SUCCESS, "",
       "total=6 piece=<6 bytes> complete value=<6 bytes>"},
      {"too long", false, SQL_C_CHAR, SQL_LONGVARCHAR, 5, "abcdefgh", false, SQL_ERROR, "22001",
       ""},
      {"no size", false, SQL_C_CHAR, SQL_LONGVARCHAR, 0, "abcdefgh", false, SQL_SUCCESS, "",
       "total=8 piece=<8 bytes> complete value=<8 bytes>"},
      {"ODBC 2 cut", true, SQL_C_CHAR, SQL_LONGVARCHAR, 5, "abcdefgh", false, SQL_SUCCESS_WITH_INFO,
       "01004", "total=5 piece=<5 bytes> complete value=<5 bytes>"},
      {"wide too long", false, SQL_C_WCHAR, SQL_WLONGVARCHAR, 3, wide, false, SQL_ERROR, "22001",
       ""},
      {"binary too long", false, SQL_C_BINARY, SQL_LONGVARBINARY, 4, "\x01\x02\x03\x04\x05\x06",
       false, SQL_ERROR, "22001", ""},
      {"NULL", false, SQL_C_CHAR, SQL_LONGVARCHAR, 5, "", true, SQL_SUCCESS, "",
       "total=0 piece=<0 bytes> complete value=<0 bytes>"},
  };
  BaseEnv *env = static_cast<BaseEnv *>(env_);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.odbc2)
      env->flags |= BASE_ENV_ODBC2;
    else
      env->flags &= ~BASE_ENV_ODBC2;
    TarnfieldStatement *s = renew();
    ASSERT_EQ(prepare("INSERT INTO docs (body) VALUES (?)"), SQL_SUCCESS) << stmtDiag();
    std::string value = c.value;
    SQLLEN length = c.null ? SQL_NULL_DATA : (SQLLEN)value.size();
    ASSERT_EQ(bind(1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, 0, &value[0],
                   (SQLLEN)value.size(), &length),
              SQL_SUCCESS);
    size_t before = server_->transcript().size();
    EXPECT_EQ(s->SQLExecute(), c.rc) << stmtDiag();
    EXPECT_EQ(stmtStates(),
              c.state.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.state});
    std::string sent = partialBind(before);
    if (c.sent.empty())
      EXPECT_EQ(sent, "");
    else
      EXPECT_NE(sent.find(c.sent), std::string::npos) << sent;
    // Whatever happened, no variable is defined for the value.
    ASSERT_NE(info(1), nullptr);
    EXPECT_EQ(info(1)->longData, 1);
  }
  env->flags &= ~BASE_ENV_ODBC2;
}

// A value given in pieces through SQLPutData goes out piece by piece (a
// partial bind each, and one for the end that brings no bytes) and reaches
// the server whole.
TEST_F(DriverParam, LongValueInPieces) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(prepare("INSERT INTO docs (data) VALUES (?)"), SQL_SUCCESS) << stmtDiag();
  char bytes[3000];
  memset(bytes, 0x5A, sizeof bytes);
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 9000, 0, bytes, 0, &atExec),
            SQL_SUCCESS);
  clearDiagnostics();
  const size_t before = server_->transcript().size();
  ASSERT_EQ(s->SQLExecute(), SQL_NEED_DATA) << stmtDiag();
  SQLPOINTER token = nullptr;
  ASSERT_EQ(s->SQLParamData(&token), SQL_NEED_DATA) << stmtDiag();
  EXPECT_EQ(token, (SQLPOINTER)bytes);
  for (int piece = 0; piece < 3; piece++)
    ASSERT_EQ(s->SQLPutData(bytes, (SQLLEN)sizeof bytes), SQL_SUCCESS) << stmtDiag();
  EXPECT_TRUE(SQL_SUCCEEDED(s->SQLParamData(&token))) << stmtDiag();
  EXPECT_NE(partialBind(before).find("total=9000 piece=<9000 bytes> complete value=<9000 bytes>"),
            std::string::npos)
      << transcript();
  ASSERT_NE(info(1), nullptr);
  EXPECT_EQ(info(1)->longData, 1);
}

// Bytes sent to a CLOB arrive as upper-case hexadecimal text, by the
// framework's way to SQLExecDirect.
TEST_F(SqliteParam, BytesForTextArriveAsHexadecimal) {
  TarnfieldStatement *s = stmt();
  uint8_t bytes[] = {0x01, 0xAB};
  SQLLEN length = sizeof bytes;
  ASSERT_EQ(
      bind(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARCHAR, 10, 0, bytes, sizeof bytes, &length),
      SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(
      s->SQLExecDirect((SQLCHAR *)"INSERT INTO document (id, body) VALUES (7, ?)", SQL_NTS)))
      << stmtDiag();
  s = renew();
  ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecDirect(
      (SQLCHAR *)"SELECT substr(body, 1, 16) FROM document WHERE id = 7", SQL_NTS)))
      << stmtDiag();
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  char text[16] = "";
  SQLLEN got = 0;
  ASSERT_EQ(s->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &got), SQL_SUCCESS);
  EXPECT_STREQ(text, "01AB");
  EXPECT_EQ(got, 4);
}

// Bytes bound for a short character type (what an application binds when
// it cannot learn the parameter's type) arrive as they are, a zero byte
// and bytes that are no text among them.
TEST_F(SqliteParam, BytesForShortTextArriveAsTheyAre) {
  TarnfieldStatement *s = stmt();
  uint8_t bytes[] = {0x00, 0x01, 0xFF, 0x41};
  SQLLEN length = sizeof bytes;
  ASSERT_EQ(
      bind(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARCHAR, 255, 0, bytes, sizeof bytes, &length),
      SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(
      s->SQLExecDirect((SQLCHAR *)"INSERT INTO document (id, body) VALUES (8, ?)", SQL_NTS)))
      << stmtDiag();
  s = renew();
  ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecDirect(
      (SQLCHAR *)"SELECT hex(body) || ' ' || typeof(body) FROM document WHERE id = 8", SQL_NTS)))
      << stmtDiag();
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  char text[32] = "";
  SQLLEN got = 0;
  ASSERT_EQ(s->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &got), SQL_SUCCESS);
  EXPECT_STREQ(text, "0001FF41 blob");
}

// A timestamp keeps the fraction its column size and digits admit: 23/3,
// 26/6 and 29/9 carry milli-, micro- and nanoseconds to the server; 19/0
// none.
TEST_F(SqliteParam, TimestampKeepsItsFraction) {
  struct Case {
    SQLULEN size;
    SQLSMALLINT digits;
    SQLUINTEGER fraction;
    const char *stored;
  };
  const Case cases[] = {
      {23, 3, 123000000, "2024-05-06 07:08:09.123"},
      {26, 6, 123456000, "2024-05-06 07:08:09.123456"},
      {29, 9, 123456789, "2024-05-06 07:08:09.123456789"},
      {19, 0, 0, "2024-05-06 07:08:09"},
  };
  TarnfieldStatement *s = stmt();
  ASSERT_TRUE(SQL_SUCCEEDED(
      s->SQLExecDirect((SQLCHAR *)"CREATE TABLE moment (k INTEGER, t TIMESTAMP)", SQL_NTS)))
      << stmtDiag();
  int key = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    SQL_TIMESTAMP_STRUCT ts = {2024, 5, 6, 7, 8, 9, c.fraction};
    SQLLEN length = sizeof ts;
    ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, c.size, c.digits,
                   &ts, sizeof ts, &length),
              SQL_SUCCESS)
        << stmtDiag();
    std::string insert = "INSERT INTO moment VALUES (" + std::to_string(++key) + ", ?)";
    ASSERT_EQ(prepare(insert.c_str()), SQL_SUCCESS) << stmtDiag();
    ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecute())) << stmtDiag();
    std::string select = "SELECT CAST(t AS TEXT) FROM moment WHERE k = " + std::to_string(key);
    ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecDirect((SQLCHAR *)select.c_str(), SQL_NTS))) << stmtDiag();
    ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
    char text[64] = "";
    SQLLEN got = 0;
    ASSERT_EQ(s->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &got), SQL_SUCCESS);
    EXPECT_STREQ(text, c.stored);
    ASSERT_EQ(s->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS) << stmtDiag();
  }
}

}  // namespace

namespace {

// An array larger than one request goes in several. A request whose every
// set fails is refused whole by the server; the sets of the other requests
// still run and the execution answers as one request of all the sets
// would: each set's status, every set processed, the rows of the sets that
// went through, the server's reason, and an error only when no set went
// through.
class SplitArray : public SqliteParam {
 protected:
  enum { kSets = 20, kNameSize = 8 };
  // A request buffer that holds a few sets of an integer and a short text.
  enum { kSmallBuffer = 100 };

  void SetUp() override {
    SqliteParam::SetUp();
    ASSERT_EQ(CCC_Conn_Find(c_, &client_), CCC_OK);
    savedSize_ = client_->bufferSize;
    client_->bufferSize = kSmallBuffer;
  }
  void TearDown() override {
    if (client_ != nullptr) client_->bufferSize = savedSize_;
    SqliteParam::TearDown();
  }
  void run(const char *sql) {
    TarnfieldStatement *s = stmt();
    ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecDirect((SQLCHAR *)sql, SQL_NTS))) << sql << stmtDiag();
    s->SQLFreeStmt(SQL_CLOSE);
  }
  // An empty table split, the keys of the sets given stored already.
  void freshTable(const std::vector<int> &taken) {
    run("DROP TABLE IF EXISTS split");
    run("CREATE TABLE split (id INTEGER PRIMARY KEY, name VARCHAR(8))");
    for (int set : taken)
      run(("INSERT INTO split VALUES (" + std::to_string(set) + ", 'old')").c_str());
  }
  // Inserts sets 0..kSets-1 (key = set, name "new") as one array; the sets
  // each request carried, read from the server's transcript.
  SQLRETURN insertArray(std::vector<int> *perRequest) {
    TarnfieldStatement *s = stmt();
    for (int set = 0; set < kSets; set++) {
      ids_[set] = set;
      strcpy(names_[set], "new");
      nameLengths_[set] = SQL_NTS;
      status_[set] = SQL_PARAM_UNUSED;
    }
    processed_ = 0;
    EXPECT_EQ(s->SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kSets, 0), SQL_SUCCESS);
    EXPECT_EQ(s->SQLSetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR, status_, 0), SQL_SUCCESS);
    EXPECT_EQ(s->SQLSetStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed_, 0), SQL_SUCCESS);
    EXPECT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids_, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kNameSize, 0, names_, kNameSize,
                   nameLengths_),
              SQL_SUCCESS);
    const size_t from = server_->transcript().size();
    SQLRETURN rc =
        s->SQLExecDirect((SQLCHAR *)"INSERT INTO split (id, name) VALUES (?, ?)", SQL_NTS);
    std::vector<std::string> lines = server_->transcript();
    perRequest->clear();
    for (size_t i = from; i < lines.size(); i++) {
      size_t at = lines[i].find("execarray ");
      if (at == std::string::npos) continue;
      size_t n = lines[i].find(" n=", at);
      perRequest->push_back(n == std::string::npos ? -1 : atoi(lines[i].c_str() + n + 3));
    }
    return rc;
  }
  // Every row of split as "id|name", in key order.
  std::vector<std::string> rows() {
    TarnfieldStatement *s = stmt();
    s->SQLFreeStmt(SQL_CLOSE);
    s->SQLFreeStmt(SQL_RESET_PARAMS);
    s->SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    s->SQLSetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    s->SQLSetStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    std::vector<std::string> got;
    EXPECT_TRUE(SQL_SUCCEEDED(
        s->SQLExecDirect((SQLCHAR *)"SELECT id || '|' || name FROM split ORDER BY id", SQL_NTS)))
        << stmtDiag();
    for (int guard = 0; guard <= kSets && s->SQLFetch() == SQL_SUCCESS; guard++) {
      char text[32] = "";
      SQLLEN length = 0;
      EXPECT_EQ(s->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
      got.push_back(text);
    }
    s->SQLFreeStmt(SQL_CLOSE);
    return got;
  }

  CCC_Conn *client_ = nullptr;
  int32_t savedSize_ = 0;
  SQLINTEGER ids_[kSets];
  char names_[kSets][kNameSize];
  SQLLEN nameLengths_[kSets];
  SQLUSMALLINT status_[kSets];
  SQLULEN processed_ = 0;
};

TEST_F(SplitArray, GoesOnPastARefusedRequest) {
  // The requests the sets take: learnt from an array where none fails.
  std::vector<int> split;
  ASSERT_NO_FATAL_FAILURE(freshTable({}));
  ASSERT_EQ(insertArray(&split), SQL_SUCCESS) << stmtDiag();
  ASSERT_GE(split.size(), 4u) << "the array must take several requests";
  std::vector<int> requestOf;
  for (size_t k = 0; k < split.size(); k++) requestOf.insert(requestOf.end(), split[k], (int)k);
  ASSERT_EQ(requestOf.size(), (size_t)kSets);

  std::vector<int> every;
  for (size_t k = 0; k < split.size(); k++) every.push_back((int)k);
  struct Case {
    const char *name;
    std::vector<int> refused;  // the requests whose every key is stored already
    SQLRETURN rc;
  };
  const Case cases[] = {
      {"a middle one", {1}, SQL_SUCCESS_WITH_INFO},
      {"the first", {0}, SQL_SUCCESS_WITH_INFO},
      {"the first and the last", {0, (int)split.size() - 1}, SQL_SUCCESS_WITH_INFO},
      {"every one", every, SQL_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> taken;
    std::vector<std::string> want;
    std::vector<SQLUSMALLINT> wantStatus;
    for (int set = 0; set < kSets; set++) {
      bool refused =
          std::find(c.refused.begin(), c.refused.end(), requestOf[set]) != c.refused.end();
      if (refused) taken.push_back(set);
      want.push_back(std::to_string(set) + (refused ? "|old" : "|new"));
      wantStatus.push_back(refused ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS);
    }
    ASSERT_NO_FATAL_FAILURE(freshTable(taken));
    std::vector<int> sent;
    EXPECT_EQ(insertArray(&sent), c.rc) << stmtDiag();
    EXPECT_EQ(sent, split);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status_, status_ + kSets), wantStatus);
    EXPECT_EQ(processed_, (SQLULEN)kSets);
    std::vector<std::string> states = stmtStates();
    EXPECT_NE(std::find(states.begin(), states.end(), "23000"), states.end()) << joined(states);
    if (c.rc != SQL_ERROR) {
      SQLLEN count = -1;
      EXPECT_EQ(stmt()->SQLRowCount(&count), SQL_SUCCESS);
      EXPECT_EQ(count, (SQLLEN)(kSets - taken.size()));
    }
    EXPECT_EQ(rows(), want);
  }
}

}  // namespace
