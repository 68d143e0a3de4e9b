/*
 * Checks how environments share one table of driver locks, answer their attributes, hold their
 * connections and clean up behind them. The environment count and the lock table outlive a single
 * object, so a test has to destroy what it creates or the next one starts from a wrong count.
 * Attribute calls work on an environment without initialize and leave their outcome in its
 * diagnostics, which the next call replaces. Connections join the environment they are built with
 * and are deleted ahead of it.
 */
#include "odbc/connection/baseenv.h"

#include <gtest/gtest.h>

#include "foundation/mds.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseconn.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testconn.h"

using odbc_test::OdbcTest;

namespace {

using EnvTest = OdbcTest;

TEST_F(EnvTest, FirstEnvironmentBuildsTheLockTableAndTheLastFreesIt) {
  ASSERT_EQ(BaseEnv::environmentCount(), 0);
  ASSERT_EQ(BaseEnv::driverLock(22), nullptr);
  BaseEnv *first = new BaseEnv(22);
  EXPECT_EQ(first->initialize(), 0);
  VoCriticalSection *table = BaseEnv::driverLock(0);
  ASSERT_NE(table, nullptr);
  // The table is one block of 27 locks: indexes 0 to 26 give addresses inside it, while 27 and -1
  // give null.
  EXPECT_EQ(BaseEnv::driverLock(26), table + 26);
  EXPECT_EQ(BaseEnv::driverLock(27), nullptr);
  EXPECT_EQ(BaseEnv::driverLock(-1), nullptr);
  // The second environment is counted although initialize is not called on it, and it shares the
  // existing table instead of building another.
  BaseEnv *second = new BaseEnv(22);
  EXPECT_EQ(BaseEnv::environmentCount(), 2);
  EXPECT_EQ(BaseEnv::driverLock(0), table);
  delete first;
  EXPECT_EQ(BaseEnv::driverLock(0), table);
  // The locks still work after the first environment went.
  BaseEnv::driverLock(22)->enter();
  BaseEnv::driverLock(22)->leave();
  delete second;
  EXPECT_EQ(BaseEnv::environmentCount(), 0);
  EXPECT_EQ(mdsGetPerTaskData(PTD_DRIVER_LOCKS), nullptr);
}

TEST_F(EnvTest, WithoutLockTableTheEnvironmentDoesNotInitialise) {
  {
    odbc_test::FailNext fail(1, 1);  // the list's slots pass, the table fails
    BaseEnv env(22);
    // A failed build shows as 1 from initialize. The environment is then not counted, so its
    // destructor must not lower the count either; the check after the scope would see -1.
    EXPECT_EQ(env.initialize(), 1);
    EXPECT_EQ(BaseEnv::environmentCount(), 0);
    EXPECT_EQ(BaseEnv::driverLock(22), nullptr);
  }
  EXPECT_EQ(BaseEnv::environmentCount(), 0);
  // A later environment builds the table normally.
  BaseEnv good(22);
  EXPECT_EQ(good.initialize(), 0);
  EXPECT_NE(BaseEnv::driverLock(22), nullptr);
}

TEST_F(EnvTest, OdbcVersionAttribute) {
  // ODBC 3.80 by its number: not every driver manager's headers name it.
  const intptr_t kOdbc380 = 380;
  BaseEnv env(22);
  SQLINTEGER v = -1;
  EXPECT_EQ(env.SQLGetEnvAttr(SQL_ATTR_ODBC_VERSION, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, SQL_OV_ODBC3);
  // 380 follows ODBC 2 in the list, so reading back ODBC 3 proves that the call changed the
  // version and was not just ignored.
  struct Case {
    intptr_t set;
    SQLINTEGER get;
  } cases[] = {{SQL_OV_ODBC2, SQL_OV_ODBC2},
               {SQL_OV_ODBC3, SQL_OV_ODBC3},
               {SQL_OV_ODBC2, SQL_OV_ODBC2},
               {kOdbc380, SQL_OV_ODBC3}};
  for (const Case &c : cases) {
    EXPECT_EQ(env.SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION, (SQLPOINTER)c.set, 0), SQL_SUCCESS);
    v = -1;
    EXPECT_EQ(env.SQLGetEnvAttr(SQL_ATTR_ODBC_VERSION, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, c.get) << c.set;
  }
}

TEST_F(EnvTest, OtherAttributes) {
  BaseEnv env(22);
  for (SQLINTEGER attr : {1065, (int)SQL_ATTR_OUTPUT_NTS}) {
    SQLINTEGER v = -1;
    EXPECT_EQ(env.SQLGetEnvAttr(attr, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
  }
  SQLINTEGER v = -1;
  // A refused read has to leave the caller's variable alone, hence the preset -1.
  EXPECT_EQ(env.SQLGetEnvAttr(SQL_ATTR_CONNECTION_POOLING, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(v, -1);
  char state[6];
  ASSERT_EQ(env.diagnostics.SQLGetDiagRec(1, (SQLCHAR *)state, nullptr, nullptr, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(state, "HYC00");
  EXPECT_EQ(env.diagnostics.currentFunction, SQL_API_SQLGETENVATTR);
  // Setting an unknown attribute succeeds, changes nothing and clears the list.
  EXPECT_EQ(env.SQLSetEnvAttr(SQL_ATTR_CONNECTION_POOLING, (SQLPOINTER)SQL_CP_ONE_PER_DRIVER, 0),
            SQL_SUCCESS);
  EXPECT_EQ(env.diagnostics.recordCount(), 0u);
  EXPECT_EQ(env.diagnostics.currentFunction, SQL_API_SQLSETENVATTR);
  EXPECT_EQ(env.flags, 0u);
  EXPECT_EQ(VoErrorKeeper::getCurrentList(), nullptr);  // given up again
}

TEST_F(EnvTest, ConnectionsJoinAndLeaveTheirEnvironment) {
  BaseEnv env(22);
  auto *a = new odbc_test::TestConnection(&env);
  auto *b = new odbc_test::TestConnection(&env);
  EXPECT_EQ(env.connectionCount, 2);
  EXPECT_EQ(env.connections.count, 2u);
  delete a;
  EXPECT_EQ(env.connectionCount, 1);
  // Removing a closes the gap in the list, so b moves from position 1 to position 0.
  EXPECT_EQ(env.connections.getNodeAtPos(0), b);
  delete b;
  EXPECT_EQ(env.connectionCount, 0);
}

TEST_F(EnvTest, DestructionEmptiesTheStaticTextsAndTypeInfoIsFreed) {
  {
    BaseEnv env(22);
    BaseErrorList list;
    list.enterCall(1);
    // Gives the static record a text to lose; without it the null check after the scope could hold
    // from the start.
    EXPECT_EQ(DummyError.message.initialize("leftover"), 0);
    // Zeroed memory keeps the pointers that are not set here null when the record is freed.
    BaseTypeInfo *info = (BaseTypeInfo *)ramAllocZ(sizeof(BaseTypeInfo));
    info->typeName = ramAllocStr("INTEGER");
    info->literalPrefix = ramAllocStr("'");
    env.deleteTypeInfo(info);  // the sanitizer reports a leak otherwise
    env.deleteTypeInfo(nullptr);
    list.exitCall(SQL_SUCCESS);
  }
  EXPECT_EQ(DummyError.message.data, nullptr);
  EXPECT_EQ(MemoryError.message.data, nullptr);
}

}  // namespace
