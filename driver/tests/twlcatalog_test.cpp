// The driver's catalog requests against the in-process test server's SQLite
// back end: arguments as input variables (texts, NULLs, small integers),
// the described columns defined on the client core and fetched, the
// refusal of a catalog name by a server without catalogs, definitions the
// client core refuses part-way, and the type information collected on the
// first SQLGetTypeInfo.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/clprov.h"
#include "driver/tests/support/stmtserver.h"
#include "odbc/testsupport/testaccess.h"
#include "runtime/mmflat_test.h"

namespace {

using driver_test::OwnedStatementTest;
using driver_test::StatementPtr;

// A result column as the framework's catalog layer describes it.
struct CatalogColumn {
  int16_t type;
  int16_t size;
};

// The driver's statement with the result described as a catalog function
// describes it, without the framework's catalog layer.
class CatalogStatement : public TarnfieldStatement {
 public:
  using TarnfieldStatement::TarnfieldStatement;
  int describeAs(const std::vector<CatalogColumn> &columns) {
    uint16_t n = (uint16_t)columns.size();
    if (allocArrays(n, BASE_ARRAYS_IRD) != 0) return 1;
    markResultDescribed(n);
    for (uint16_t i = 1; i <= n; i++) {
      TarnfieldIRDRecord *r = column(i);
      if (r == nullptr) return 1;
      r->conciseType = columns[i - 1].type;
      r->precision = columns[i - 1].size;
    }
    return 0;
  }
};

const std::vector<CatalogColumn> kTablesColumns = {{SQL_VARCHAR, 128},
                                                   {SQL_VARCHAR, 128},
                                                   {SQL_VARCHAR, 128},
                                                   {SQL_VARCHAR, 128},
                                                   {SQL_VARCHAR, 254}};
const std::vector<CatalogColumn> kPrimaryColumns = {{SQL_VARCHAR, 128}, {SQL_VARCHAR, 128},
                                                    {SQL_VARCHAR, 128}, {SQL_VARCHAR, 128},
                                                    {SQL_SMALLINT, 0},  {SQL_VARCHAR, 128}};

class DriverCatalog : public OwnedStatementTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        openWithSessionInfo(TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini"));
    conn_->catalogsSupported = 1;
    // The text room of a character as the client core's buffers have it,
    // as the logon settles it.
    TSPProvide size{CL_PID_TRANSLIT_SIZE, (int32_t)sizeof(int32_t), TSP_PROVIDE_INTEGER,
                    &conn_->maxBytesPerChar};
    ASSERT_EQ(conn_->connectionProvide(CL_PROVIDE_GET, &size), 0) << joined(states());
    statement_ = StatementPtr(new CatalogStatement(conn_));
    ASSERT_EQ(statement_->initialize(), 0) << joined(states());
  }
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    statement_.reset();
    OwnedStatementTest::TearDown();
  }
  CatalogStatement *cat() { return static_cast<CatalogStatement *>(statement_.get()); }

  // Every row of the request as "a|b|~" lines, the columns read from the
  // row buffer the client core fills.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (int guard = 0; guard < kMaxRows; guard++) {
      uint16_t status = 1;
      if (cat()->fetchRow(&status) != 0) {
        out.push_back("E" + joined(states()) + lastText());
        break;
      }
      if (status != 0) break;
      std::string line;
      for (uint16_t i = 1; i <= BaseTestAccess::numResultCols(cat()); i++) {
        TarnfieldIRDRecord *r = cat()->column(i);
        line += i > 1 ? "|" : "";
        if (*r->slotIndicator < 0)
          line += "~";
        else if (r->clientType == TWL_CT_TEXT)
          line += std::string((const char *)r->slotData, (size_t)*r->slotLength);
        else if (r->clientType == TWL_CT_INT16)
          line += std::to_string(*(const int16_t *)r->slotData);
        else
          line += std::to_string(*(const int32_t *)r->slotData);
      }
      out.push_back(line);
    }
    return out;
  }

  // Whether the client core still holds a variable of kind with this id.
  bool defined(int16_t kind, int16_t id) {
    TqVarDesc d = {};
    d.kind = kind;
    return TqGetVarDef(cat()->statementHandle, &d, id) == TQ_SUCCESS;
  }

  enum { kMaxRows = 100 };
  StatementPtr statement_;
  int sent_ = 0;  // requests in the transcript before the one looked at
};

TEST_F(DriverCatalog, RequestsTravelWithTheirArguments) {
  struct Case {
    const char *what;
    int16_t request;
    std::vector<CatalogColumn> columns;
    std::vector<TwlCatalogArg> args;
    std::vector<std::string> expected;
  };
  static const int16_t kIndexAll = SQL_INDEX_ALL, kQuick = SQL_QUICK;
  const Case kCases[] = {
      {"tables of a pattern, NULL catalog and schema",
       TWL_RSN_TABLES,
       kTablesColumns,
       {{nullptr, TWL_DDA_TEXT},
        {nullptr, TWL_DDA_TEXT},
        {"SAMP%", TWL_DDA_TEXT},
        {nullptr, TWL_DDA_TEXT}},
       {"~|~|sample|TABLE|~"}},
      {"an empty type list is no restriction, an unknown type matches none",
       TWL_RSN_TABLES,
       kTablesColumns,
       {{nullptr, TWL_DDA_TEXT},
        {nullptr, TWL_DDA_TEXT},
        {"person", TWL_DDA_TEXT},
        {"'VIEW'", TWL_DDA_TEXT}},
       {}},
      {"primary keys with a small integer in the result",
       TWL_RSN_PRIMARY_KEYS,
       kPrimaryColumns,
       {{nullptr, TWL_DDA_TEXT}, {"", TWL_DDA_TEXT}, {"sample", TWL_DDA_TEXT}},
       {"~|~|sample|id|1|~"}},
      {"small-integer arguments: every index, and the table row first",
       TWL_RSN_STATISTICS,
       {{SQL_VARCHAR, 128},
        {SQL_VARCHAR, 128},
        {SQL_VARCHAR, 128},
        {SQL_SMALLINT, 0},
        {SQL_VARCHAR, 128},
        {SQL_VARCHAR, 128},
        {SQL_SMALLINT, 0},
        {SQL_SMALLINT, 0},
        {SQL_VARCHAR, 128},
        {SQL_CHAR, 1},
        {SQL_INTEGER, 0},
        {SQL_INTEGER, 0},
        {SQL_VARCHAR, 128}},
       {{nullptr, TWL_DDA_TEXT},
        {nullptr, TWL_DDA_TEXT},
        {"person", TWL_DDA_TEXT},
        {&kIndexAll, TWL_DDA_SMALLINT},
        {&kQuick, TWL_DDA_SMALLINT}},
       {"~|~|person|~|~|~|0|~|~|~|2|~|~", "~|~|person|0|~|sqlite_autoindex_person_1|3|1|id|A|~|~|~",
        "~|~|person|0|~|sqlite_autoindex_person_2|3|1|name|A|~|~|~"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(cat()->describeAs(c.columns), 0);
    ASSERT_EQ(cat()->runCatalogRequest(c.request, c.args.data(), (int16_t)c.args.size(), 0), 0)
        << joined(states()) << lastText();
    // The request waits for the first fetch and goes with it.
    EXPECT_EQ(count("execrsn") - sent_, 0) << transcript();
    EXPECT_EQ(rows(), c.expected) << transcript();
    EXPECT_EQ(cat()->setToAllocatedState(0), 0);
    EXPECT_EQ(cat()->ddaInputs, nullptr);
    sent_ = count("execrsn");
  }
}

// A catalog name for a server that reports no catalogs: error 102 (HYC00)
// and nothing sent.
TEST_F(DriverCatalog, CatalogNameWithoutCatalogsIsRefused) {
  conn_->catalogsSupported = 0;
  ASSERT_EQ(cat()->describeAs(kTablesColumns), 0);
  const TwlCatalogArg args[] = {{"main", TWL_DDA_TEXT},
                                {nullptr, TWL_DDA_TEXT},
                                {"sample", TWL_DDA_TEXT},
                                {nullptr, TWL_DDA_TEXT}};
  EXPECT_EQ(cat()->runCatalogRequest(TWL_RSN_TABLES, args, 4, 1), 1);
  EXPECT_EQ(states(), std::vector<std::string>{"HYC00"});
  EXPECT_EQ(cat()->ddaInputs, nullptr);
  uint16_t status = 0;
  clearDiagnostics();
  sent_ = count("execrsn");
  // No request is waiting either.
  if (cat()->fetchRow(&status) == 0) {
    EXPECT_NE(status, 0);
  }
  EXPECT_EQ(count("execrsn") - sent_, 0) << transcript();
}

// An argument the client core refuses after it defined the ones before
// leaves none of them defined.
TEST_F(DriverCatalog, RefusedArgumentLeavesNoVariable) {
  ASSERT_EQ(cat()->describeAs(kTablesColumns), 0);
  ASSERT_EQ(cat()->allocDDAInputExtVarDefs(2), 0);
  ASSERT_EQ(cat()->initDDAInputParam(1, "sample", TWL_DDA_TEXT), 0);
  ASSERT_EQ(cat()->initDDAInputParam(2, "x", TWL_DDA_TEXT), 0);
  // A size the client core cannot take.
  cat()->ddaInputs[1].size = -1;
  EXPECT_EQ(cat()->executeDDA(TWL_RSN_TABLES), 1);
  EXPECT_FALSE(states().empty());
  EXPECT_NE(cat()->ddaInputs[0].id, 0);
  EXPECT_FALSE(defined(TSP_VAR_INPUT, cat()->ddaInputs[0].id));
  EXPECT_EQ(cat()->paramsDefined, 0);
}

// A column definition refused part-way (memory runs out in the client
// core) leaves neither the request's columns nor its arguments defined,
// wherever it fails.
TEST_F(DriverCatalog, RefusedColumnLeavesNoVariable) {
  const TwlCatalogArg args[] = {{nullptr, TWL_DDA_TEXT},
                                {nullptr, TWL_DDA_TEXT},
                                {"sample", TWL_DDA_TEXT},
                                {nullptr, TWL_DDA_TEXT}};
  enum { kPasses = 40 };
  int failures = 0;
  for (int pass = 0; pass < kPasses; pass++) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(cat()->setToAllocatedState(0), 0) << joined(states());
    clearDiagnostics();
    ASSERT_EQ(cat()->describeAs(kTablesColumns), 0);
    ASSERT_EQ(cat()->allocDDAInputExtVarDefs(4), 0);
    for (int16_t i = 0; i < 4; i++)
      ASSERT_EQ(cat()->initDDAInputParam((int16_t)(i + 1), args[i].value, args[i].kind), 0);
    MMFLAT_Test_FailNext(1, pass);
    int rc = cat()->executeDDA(TWL_RSN_TABLES);
    MMFLAT_Test_FailNext(0, 0);
    if (rc == 0) continue;
    failures++;
    for (int16_t id = 1; id <= (int16_t)kTablesColumns.size(); id++)
      EXPECT_FALSE(defined(TSP_VAR_COLUMN, id)) << id;
    for (int16_t id = 1; id <= 4; id++) EXPECT_FALSE(defined(TSP_VAR_INPUT, id)) << id;
  }
  EXPECT_GT(failures, 1);
}

// The first SQLGetTypeInfo of a connection whose logon collected no type
// information (a server of 5.5) collects it through its statement; later
// calls find it.
TEST_F(DriverCatalog, TypeInformationIsCollectedOnce) {
  ASSERT_EQ(conn_->getTypeTable(), nullptr);
  ASSERT_EQ(cat()->getTypeInfoPreProcess(SQL_TYPE_TIMESTAMP), 0) << joined(states());
  ASSERT_NE(conn_->getTypeTable(), nullptr);
  EXPECT_EQ(count("execrsn") - sent_, 1) << transcript();
  const BaseTypeInfo *timestamp = nullptr;
  for (uint16_t i = 0; i < conn_->getTypeCount(); i++)
    if (conn_->getTypeTable()[i].dataType == SQL_TYPE_TIMESTAMP)
      timestamp = &conn_->getTypeTable()[i];
  ASSERT_NE(timestamp, nullptr);
  EXPECT_EQ(timestamp->columnSize, 26);
  // Every variable of the collection is gone.
  EXPECT_FALSE(defined(TSP_VAR_COLUMN, 1));
  EXPECT_FALSE(defined(TSP_VAR_INPUT, 1));
  sent_ = count("execrsn");
  ASSERT_EQ(cat()->getTypeInfoPreProcess(0), 0);
  EXPECT_EQ(count("execrsn") - sent_, 0) << transcript();
  EXPECT_EQ(cat()->getTypeInfoPostProcess(), 0);
}

}  // namespace
