// End to end: what the test server keeps while clients come and go over
// the client core. A connection that goes leaves nothing behind, and the
// transcript keeps no more than it is allowed; the database file a SQLite
// profile's connections made goes when the last server using it stops. A
// connect without a host is refused with a text naming its keys.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/tests/support/e2efix.h"

namespace {

using namespace client_test;

class ServerLife : public ServerTest {
 protected:
  // The files of database DB (and its journals) in the temporary folder.
  static std::vector<std::string> databaseFiles() {
    std::vector<std::string> names;
    DIR *d = opendir(getenv("VO_TMPDIR"));
    if (d == nullptr) return {"?"};
    while (dirent *e = readdir(d))
      if (strncmp(e->d_name, "DB-", 3) == 0) names.push_back(e->d_name);
    closedir(d);
    return names;
  }
  // Logs on, runs the text, logs off; the client's failure or 0.
  int32_t runOnce(const char *sql) {
    int16_t c = 0;
    int16_t s = session(&c);
    int16_t st = 0;
    int32_t rows = 0;
    int16_t kind = 0, second = 0;
    EXPECT_EQ(TqOpen(s, nullptr, &st), 0);
    int32_t rc = TqExecDirect(st, sql, nullptr, &rows, &kind, &second, 0);
    EXPECT_EQ(TqLogoff(s), 0);
    EXPECT_EQ(TqDisconnect(c), 0);
    return rc;
  }
};

TEST_F(ServerLife, ConnectionsThatGoLeaveNothingBehind) {
  enum { kCycles = 30, kKeptLines = 8 };
  ASSERT_NO_FATAL_FAILURE(startServer(""));
  server_->limitTranscript(kKeptLines);
  for (int i = 0; i < kCycles; i++) {
    int16_t c = 0;
    int16_t s = session(&c);
    ASSERT_NE(s, 0) << i;
    EXPECT_EQ(TqLogoff(s), 0);
    EXPECT_EQ(TqDisconnect(c), 0);
    EXPECT_TRUE(eventually([&] { return server_->liveConnections() == 0; })) << i;
  }
  // The newest lines: the last cycle's.
  std::vector<std::string> lines = server_->transcript();
  EXPECT_EQ(lines.size(), (size_t)kKeptLines);
  EXPECT_TRUE(contains(lines, "logoff 1"));
  server_->limitTranscript(0);
  EXPECT_TRUE(server_->transcript().empty());
}

// Two servers of the same profile in one process share its database file;
// it stays while one of them runs and goes with the last.
TEST_F(ServerLife, TheDatabaseFileGoesWithTheLastServer) {
  ASSERT_TRUE(writeFile("seed.sql", "CREATE TABLE t (v INTEGER);"));
  ASSERT_NO_FATAL_FAILURE(startServer("[SQLite]\nDatabase=DB\n[Databases]\nDB=seed.sql\n"));
  EXPECT_EQ(runOnce("INSERT INTO t VALUES (1)"), 0);
  std::vector<std::string> files = databaseFiles();
  ASSERT_EQ(files.size(), 1u);

  twts::Profile p;
  std::string error;
  ASSERT_TRUE(twts::loadProfile(path("profile.ini"), config_, &p, &error)) << error;
  auto second = std::make_unique<twts::TestServer>(p);
  ASSERT_TRUE(second->start(2)) << second->error();
  const int first = port_;
  port_ = second->port();
  EXPECT_EQ(runOnce("INSERT INTO t VALUES (2)"), 0);
  port_ = first;
  server_->stop();
  server_.reset();
  EXPECT_EQ(databaseFiles(), files);

  port_ = second->port();
  EXPECT_EQ(runOnce("INSERT INTO t VALUES (3)"), 0);
  second->stop();
  second.reset();
  EXPECT_TRUE(databaseFiles().empty()) << databaseFiles().front();
}

// A connect without a host (a data source that names it under a key the
// driver does not read, "Server=") says which keys give it.
TEST_F(ServerLife, AConnectWithoutAHostNamesTheKeysThatGiveIt) {
  ASSERT_NO_FATAL_FAILURE(startServer(""));
  int16_t c = 0;
  ASSERT_EQ(TqAllocConnect(&c), 0);
  std::string port = std::to_string(port_);
  TSPProvide p = {kTSP_PID_PORT, (int32_t)port.size(), TSP_PROVIDE_STRING, (void *)port.c_str()};
  ASSERT_EQ(TqProvide(c, 1, 1, 1, &p, 0), 0);
  EXPECT_EQ(TqDoConnect(c), 2);
  std::string message = text(c, 1);
  EXPECT_EQ(message.substr(0, 5), "5154 ") << message;
  EXPECT_NE(message.find("HST"), std::string::npos) << message;
  EXPECT_NE(message.find("Host"), std::string::npos) << message;
  EXPECT_EQ(TqDisconnect(c), 0);
}

}  // namespace
