#include "odbc/statement/basedescparam.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;

namespace {

// What SQLDescribeParam wrote; every field starts as poison.
struct Described {
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT digits;
  SQLSMALLINT nullable;
  Described() { memset(this, 0xFF, sizeof *this); }
};

const SQLSMALLINT kPoison16 = (SQLSMALLINT)0xFFFF;
const SQLULEN kPoisonLen = ~(SQLULEN)0;

class DescribeParamTest : public StmtTest {
 protected:
  // Prepares `sql` and gives the describe-parameter IPD `records`
  // records: record n describes DECIMAL(10 + n, n), nullability n % 3.
  void prepare(const char *sql, uint16_t records) {
    ASSERT_EQ(stmt->SQLPrepare((SQLCHAR *)sql, SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(stmt->allocDescribeParamArrays(records), 0);
    for (uint16_t n = 1; n <= records; n++) {
      BaseRecord *r = BaseTestAccess::describeIpd(stmt)->getRecord(n);
      ASSERT_NE(r, nullptr);
      r->conciseType = SQL_DECIMAL;
      r->precision = (int16_t)(10 + n);
      r->scale = (int16_t)n;
      r->nullable = (int16_t)(n % 3);
    }
  }
  SQLRETURN describe(SQLUSMALLINT parameter, Described *d) {
    return stmt->SQLDescribeParam(parameter, &d->type, &d->size, &d->digits, &d->nullable);
  }
  bool described() const {
    return (BaseTestAccess::execFlags(stmt) & BASE_EXEC_PROC_PARAMS_DESCRIBED) != 0;
  }
  std::vector<std::string> errors() { return states(stmt->getErrorList()); }
  static void expectUntouched(const Described &d) {
    EXPECT_EQ(d.type, kPoison16);
    EXPECT_EQ(d.size, kPoisonLen);
    EXPECT_EQ(d.digits, kPoison16);
    EXPECT_EQ(d.nullable, kPoison16);
  }
};

TEST_F(DescribeParamTest, NothingPreparedIsASequenceError) {
  ASSERT_EQ(stmt->getState(), BASE_STMT_ALLOCATED);
  ASSERT_EQ(stmt->allocDescribeParamArrays(2), 0);
  for (SQLUSMALLINT parameter : {0, 1, 2}) {
    Described d;
    EXPECT_EQ(describe(parameter, &d), SQL_ERROR) << parameter;
    EXPECT_EQ(errors(), std::vector<std::string>{"HY010"}) << parameter;
    expectUntouched(d);
  }
  EXPECT_FALSE(described());
}

TEST_F(DescribeParamTest, NumbersOutsideTheMarkersAreRefused) {
  prepare("INSERT INTO t VALUES (?, ?)", 3);
  ASSERT_EQ(BaseTestAccess::numParams(stmt), 2);
  // Parameter 0 is no parameter: record 0 of the describe IPD is the
  // bookmark record, never read. A third record beyond the markers is not
  // read either.
  for (SQLUSMALLINT parameter : {0, 3, 0xFFFF}) {
    Described d;
    EXPECT_EQ(describe(parameter, &d), SQL_ERROR) << parameter;
    EXPECT_EQ(errors(), std::vector<std::string>{"07009"}) << parameter;
    expectUntouched(d);
    EXPECT_FALSE(described());
  }
  Described d;
  ASSERT_EQ(describe(2, &d), SQL_SUCCESS);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(d.type, SQL_DECIMAL);
  EXPECT_EQ(d.size, 12u);  // the whole SQLULEN: no poison left in the upper bytes
  EXPECT_EQ(d.digits, 2);
  EXPECT_EQ(d.nullable, 2);
  EXPECT_TRUE(described());
  // A reset to allocated forgets it.
  ASSERT_EQ(stmt->resetToAllocated(0, 0), 0);
  EXPECT_FALSE(described());
}

TEST_F(DescribeParamTest, NullOutputsAreSkipped) {
  prepare("UPDATE t SET a = ? WHERE b = ?", 2);
  struct Case {
    bool type, size, digits, nullable;
  } cases[] = {{false, false, false, false},
               {true, false, false, false},
               {false, true, false, true},
               {false, false, true, false}};
  for (const Case &c : cases) {
    Described d;
    ASSERT_EQ(
        stmt->SQLDescribeParam(1, c.type ? &d.type : nullptr, c.size ? &d.size : nullptr,
                               c.digits ? &d.digits : nullptr, c.nullable ? &d.nullable : nullptr),
        SQL_SUCCESS);
    EXPECT_EQ(d.type, c.type ? SQL_DECIMAL : kPoison16);
    EXPECT_EQ(d.size, c.size ? (SQLULEN)11 : kPoisonLen);
    EXPECT_EQ(d.digits, c.digits ? 1 : kPoison16);
    EXPECT_EQ(d.nullable, c.nullable ? 1 : kPoison16);
  }
  EXPECT_TRUE(described());
}

// A record the describe IPD does not hold: the framework's hook fails and
// nothing is written.
TEST_F(DescribeParamTest, MissingDescriptionFailsWithoutWriting) {
  prepare("INSERT INTO t VALUES (?, ?)", 1);
  Described d;
  EXPECT_EQ(describe(2, &d), SQL_ERROR);
  expectUntouched(d);
  EXPECT_FALSE(described());
  ASSERT_EQ(describe(1, &d), SQL_SUCCESS);
  EXPECT_EQ(d.size, 11u);
}

// A removed return value stays parameter 1 for the application; the
// describe IPD holds it in front of the markers, so parameter k is record
// k + 1.
TEST_F(DescribeParamTest, RemovedReturnValueShiftsTheRecord) {
  prepare("INSERT INTO t VALUES (?, ?)", 3);
  BaseTestAccess::bindFlags(stmt) |= BASE_BIND_RETURN_VALUE_REMOVED;
  Described d;
  ASSERT_EQ(describe(1, &d), SQL_SUCCESS);
  EXPECT_EQ(d.size, 12u);
  EXPECT_EQ(d.digits, 2);
  ASSERT_EQ(describe(2, &d), SQL_SUCCESS);
  EXPECT_EQ(d.size, 13u);
  Described zero;
  EXPECT_EQ(describe(0, &zero), SQL_ERROR);
  EXPECT_EQ(errors(), std::vector<std::string>{"07009"});
  expectUntouched(zero);
}

// The keys of a rewritten positioned statement follow the markers: one
// marker and three keys accept parameters 1 to 4.
TEST_F(DescribeParamTest, CurrentOfCursorKeysCountAsParameters) {
  prepare("UPDATE t SET a = ?", 5);
  BaseCofC *keys = nullptr;
  ASSERT_EQ(stmt->allocCofC(&keys), 0);
  ASSERT_EQ(keys->setCount(3), 0);
  BaseTestAccess::cofcDesc(stmt) = keys;
  for (SQLUSMALLINT parameter = 1; parameter <= 4; parameter++) {
    Described d;
    EXPECT_EQ(describe(parameter, &d), SQL_SUCCESS) << parameter;
    EXPECT_EQ(d.size, (SQLULEN)(10 + parameter));
  }
  Described d;
  EXPECT_EQ(describe(5, &d), SQL_ERROR);
  EXPECT_EQ(errors(), std::vector<std::string>{"07009"});
  expectUntouched(d);
}

// A driver's own description replaces the framework's: it gets the
// application's number, and its failure is the call's.
class DescribingStatement : public odbc_test::TestStatement {
 public:
  using TestStatement::TestStatement;
  int doDescrParam(uint16_t parameter, int16_t *dataType, uint32_t *size, int16_t *digits,
                   int16_t *nullable) override {
    asked.push_back(parameter);
    if (fail) {
      addOdbcError(BASE_ERR_NOT_CAPABLE);
      return 1;
    }
    if (dataType != nullptr) *dataType = SQL_VARCHAR;
    if (size != nullptr) *size = 0xFFFFFFFFu;
    if (digits != nullptr) *digits = 0;
    if (nullable != nullptr) *nullable = SQL_NULLABLE_UNKNOWN;
    return 0;
  }
  std::vector<uint16_t> asked;
  bool fail = false;
};

TEST_F(DescribeParamTest, DriverHookDescribes) {
  DescribingStatement *s = new DescribingStatement(conn);
  ASSERT_EQ(s->initialize(), 0);
  ASSERT_EQ(s->SQLPrepare((SQLCHAR *)"INSERT INTO t VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
  Described d;
  ASSERT_EQ(s->SQLDescribeParam(2, &d.type, &d.size, &d.digits, &d.nullable), SQL_SUCCESS);
  EXPECT_EQ(d.type, SQL_VARCHAR);
  EXPECT_EQ(d.size, 0xFFFFFFFFu);  // widened, not sign-extended
  EXPECT_EQ(d.nullable, SQL_NULLABLE_UNKNOWN);
  EXPECT_NE(BaseTestAccess::execFlags(s) & BASE_EXEC_PROC_PARAMS_DESCRIBED, 0);
  // Out-of-range numbers never reach the hook.
  EXPECT_EQ(s->SQLDescribeParam(0, &d.type, &d.size, &d.digits, &d.nullable), SQL_ERROR);
  EXPECT_EQ(s->SQLDescribeParam(3, &d.type, &d.size, &d.digits, &d.nullable), SQL_ERROR);
  EXPECT_EQ(s->asked, std::vector<uint16_t>{2});
  s->fail = true;
  ASSERT_EQ(s->resetToAllocated(0, 0), 0);
  ASSERT_EQ(s->SQLPrepare((SQLCHAR *)"INSERT INTO t VALUES (?)", SQL_NTS), SQL_SUCCESS);
  Described failed;
  EXPECT_EQ(s->SQLDescribeParam(1, &failed.type, &failed.size, &failed.digits, &failed.nullable),
            SQL_ERROR);
  EXPECT_EQ(states(s->getErrorList()), std::vector<std::string>{"IM001"});
  expectUntouched(failed);
  EXPECT_EQ(BaseTestAccess::execFlags(s) & BASE_EXEC_PROC_PARAMS_DESCRIBED, 0);
  ASSERT_EQ(s->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
}

}  // namespace
