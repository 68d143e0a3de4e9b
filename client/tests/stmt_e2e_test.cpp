// End to end: statements over loopback against the in-process test server
// and its script back end. Deferred verbs chained into one request, the
// three fetch modes, replies held within the packet size, long values in
// pieces both ways, describe, transactions, further results, array and
// immediate executions, XA, and the cancel of a delayed statement.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "client/tests/support/e2efix.h"

namespace {

using namespace client_test;

enum : int16_t {
  kKindColumn = 1,
  kKindInput = 2,
  kKindOutput = 5,
  kTypeInt16 = 2,
  kTypeInt32 = 3,
  kTypeString = 4,
  kTypeBinary = 5,
  kModeBlock = 1,
  kModeBuffered = 2,
  kModeSingle = 3
};

// A column or parameter definition over caller buffers.
TqVarDef def(int16_t kind, int16_t type, int32_t size, void *data, int32_t *length,
             int32_t *indicator) {
  TqVarDef d = {};
  d.kind = kind;
  d.type = type;
  d.size = size;
  d.data = data;
  d.length = length;
  d.indicator = indicator;
  return d;
}

class Statements : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
  }
  void begin(const std::string &profile) {
    startServer(profile);
    s_ = session(&c_);
    ASSERT_NE(s_, 0);
  }
  void TearDown() override {
    if (c_ != 0) {
      EXPECT_EQ(TqLogoff(s_), 0) << text(c_, 1);
      EXPECT_EQ(TqDisconnect(c_), 0);
    }
    ServerTest::TearDown();
  }
  // Requests that carried the given verb line.
  int count(const std::string &part) {
    int n = 0;
    for (const std::string &l : server_->transcript())
      if (l.find(part) != std::string::npos) n++;
    return n;
  }
  int16_t c_ = 0, s_ = 0;
};

// The driver's type information before 5.5: Open, the definitions, the
// deferred ExecRSN 11 and the block fetch travel in one request.
TEST_F(Statements, TypeInformationByRequestServiceNumber) {
  startServerFile(TARNW_SOURCE_DIR "/testserver/profiles/driver.ini");
  s_ = session(&c_);
  enum { kRows = 20, kText = 128, kTexts = 5, kShorts = 9 };
  static char texts[kTexts][kRows][kText];
  int16_t shorts[kShorts][kRows];
  int32_t sizes[kRows];
  int32_t lengths[16][kRows], indicators[16][kRows];
  int16_t zero = 0;
  int32_t zeroLength = 2, zeroIndicator = 0;
  // Column order: text, short, int, text, text, text, 6 shorts, text, 2 shorts.
  const char order[] = "tsitttsssssstss";
  std::vector<TqVarDef> defs;
  int t = 0, sh = 0;
  for (int i = 0; i < 15; i++) {
    char k = order[i];
    if (k == 't')
      defs.push_back(def(kKindColumn, kTypeString, kText, texts[t++], lengths[i], indicators[i]));
    else if (k == 's')
      defs.push_back(def(kKindColumn, kTypeInt16, 2, shorts[sh++], lengths[i], indicators[i]));
    else
      defs.push_back(def(kKindColumn, kTypeInt32, 4, sizes, lengths[i], indicators[i]));
  }
  TqVarDef input = def(kKindInput, kTypeInt16, 2, &zero, &zeroLength, &zeroIndicator);
  input.sqlType = 5;
  input.precision = 10;
  defs.push_back(input);
  ASSERT_EQ(t, kTexts);
  ASSERT_EQ(sh, kShorts);
  int16_t st = 0;
  ASSERT_EQ(TqOpen(s_, nullptr, &st), 0);
  ASSERT_EQ(TqExtendedDefine(st, (int32_t)defs.size(), defs.data()), 0);
  ASSERT_EQ(TqExecRSN(st, 11, 1), 0);
  int32_t rows = 0;
  ASSERT_EQ(TqFetch(st, kModeBlock, &rows), 0) << text(st, 3);
  ASSERT_EQ(rows, 8);
  EXPECT_STREQ(texts[0][0], "CHAR");
  EXPECT_EQ(shorts[0][0], 1);
  EXPECT_EQ(sizes[1], 32000);
  EXPECT_STREQ(texts[1][0], "'");
  EXPECT_STREQ(texts[3][2], "precision,scale");
  EXPECT_EQ(indicators[3][2], -1);  // DECIMAL has no literal prefix
  EXPECT_STREQ(texts[4][7], "TIMESTAMP");
  EXPECT_EQ(shorts[8][7], 6);
  EXPECT_EQ(TqClose(st), 0);
  auto lines = server_->transcript();
  EXPECT_TRUE(contains(lines, "execrsn 11 1 '0'"));
  EXPECT_TRUE(contains(lines, "fetch 1 wanted=2147483647 -> 8 more=0"));
}

}  // namespace
