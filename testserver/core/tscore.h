// The test server (test code, never installed): answers the client core's
// connect handshake and requests over the session manager's server role on
// 127.0.0.1, as a profile says. State is kept per session; connect data is
// answered as ACCEPT data; requests are read as chains of entries (provide,
// authenticate, logon, logoff), answered in order, diagnostics last; a
// delayed reply waits for a cancel. Tests link it in process; the program
// tw_testserver runs it on a fixed port.
#ifndef TARNW_TESTSERVER_CORE_TSCORE_H
#define TARNW_TESTSERVER_CORE_TSCORE_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/bufmgr.h"
#include "runtime/cntxtlib.h"
#include "runtime/ktattrl.h"
#include "session/testsupport/srvfixture.h"
#include "testserver/admin/tsadmin.h"
#include "testserver/core/tsprofile.h"

namespace twts {

// Wire constants of the client protocol the server answers.
enum : int32_t {
  kVerbChain = 2,
  kVerbDefineDescribe = 6,
  kVerbDiagnostic = 11,
  kVerbLogon = 12,
  kVerbLogoff = 13,
  kVerbProvide = 19,
  kVerbAuthenticate = 37,
  kVerbDefineDescribeParam = 41,
  kVerbAdmin = 31,
  kVerbManagement = 32,
  kVerbMonitor = 33,
  kVerbQueryEventLog = 36,
  kVerbAssociate = 1,
  kVerbClose = 3,
  kVerbCloseCursor = 4,
  kVerbCommit = 5,
  kVerbExtendedDefine = 7,
  kVerbFetch = 8,
  kVerbFreeVariables = 9,
  kVerbGetDescribe = 10,
  kVerbExec = 14,
  kVerbNextResult = 15,
  kVerbOpen = 16,
  kVerbPartialBind = 17,
  kVerbPartialFetch = 18,
  kVerbRollback = 20,
  kVerbXaOpen = 21,
  kVerbXaClose = 22,
  kVerbXaRecover = 28,
  kVerbXaForget = 29,
  kVerbImmediate = 30,
  kVerbExecDirect = 34,
  kVerbExecRsn = 35,
  kVerbGetDescribeParam = 42,
  kVerbExecArray = 47,
  kStatusOk = 0,
  kStatusInfo = 1,
  kStatusError = 2,
  kStatusFailure = 3,
  kEndMarker = -52,
  kConnectItems = 6,
  kReplyLimit = 31900,
  kComponentServer = 3,
  kDiagError = 2,
  kEncryptNone = 0,
  kEncryptDes = 1,
  kEncryptTripleDes = 2,
  kEncryptSwap = 3,
  kDescribeColumns = 1,
  kDescribeParameters = 2
};

// Connect items by tag.
enum : int32_t {
  kItemLowVersion = 1,
  kItemHighVersion = 2,
  kItemProtocolVersion = 3,
  kItemClientType = 4,
  kItemClientVersion = 5,
  kItemServerType = 6,
  kItemServerVersion = 7,
  kItemOfferedMask = 8,
  kItemSelectedMask = 9,
  kItemCodePage = 10,
  kItemEncryption = 11,
  kItemKey = 12,
  kItemDataModel = 13,
  kItemUnknown = 20
};

struct Connection;
struct LoadedMechanism;
class Stream;

class TestServer {
 public:
  explicit TestServer(const Profile &profile);
  ~TestServer();
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  // In process: the fixture server on 127.0.0.1 (port 0: a free one) with
  // `workers` threads (0: as many as the profile says, workerCount()).
  bool start(int workers = 0, int port = 0);
  // Lets held replies go first, so that no exchange outlives the stop;
  // true when the server stopped cleanly.
  bool stop();
  int port() const { return server_.port(); }
  std::string host() const { return "127.0.0.1"; }
  std::string error() const { return srvtest::describe(server_.stack()); }

  // The handler the fixture calls (the program hands it to its main).
  srvtest::SessionHandler handler();
  // Lets every delayed reply go (the server stops).
  void releaseDelays();

  // Decoded requests, one line each; secrets appear as their lengths. Only
  // the newest `lines` lines are kept (by default every one; the program,
  // which has no reader for them, keeps none).
  std::vector<std::string> transcript() const;
  void limitTranscript(size_t lines);
  int cancelsSeen() const;
  // Replies held back by the delay knob right now.
  int heldReplies() const;
  int liveConnections() const;

  // Answers one event of a session (the handler's body); id: the session's
  // id of a request (event 2) or of the request a cancel names (event 3),
  // 0 when unknown.
  bool serve(SESSION *session, int32_t event, const std::string &data, std::string *reply,
             uint32_t id = 0);

 private:
  bool onConnect(SESSION *session, const std::string &data, std::string *reply);
  bool onRequest(SESSION *session, const std::string &data, std::string *reply, uint32_t id);
  void onCancel(SESSION *session, uint32_t named);
  std::shared_ptr<Connection> find(SESSION *session);
  void note(const std::string &line);
  LoadedMechanism *mechanism(const std::string &name, std::string *error);

  struct Entry;
  struct Answer;
  void answer(Connection &c, const Entry &e, Answer *out);
  void provide(Connection &c, const Entry &e, Answer *out);
  void authenticate(Connection &c, const Entry &e, Answer *out);
  void logon(Connection &c, const Entry &e, Answer *out);
  void logoff(Connection &c, const Entry &e, Answer *out);
  // The live state's hooks of the statement verbs.
  void noteStatement(Connection &c, int32_t verb, int32_t statement);
  void defineDescribe(Connection &c, const Entry &e, Answer *out);
  using AdminAnswer = bool (*)(AdminContext &, STRM_Handle *, STRM_Handle *, std::string *,
                               std::string *);
  void adminVerb(Connection &c, const Entry &e, Answer *out, AdminAnswer answerFn);
  // The statement, fetch, describe, transaction and XA verbs (tsverbs.cpp);
  // false for a verb that is none of them.
  bool statementVerb(Connection &c, const Entry &e, Answer *out);
  void xa(Connection &c, const Entry &e, Stream &in, Stream &w, Answer *out);
  bool knownUser(KTRN_AttrList *list) const;
  bool waitForCancel(Connection &c);

  Profile profile_;
  srvtest::Server server_;
  CNTXT_Handle *root_ = nullptr;
  BUFMGR_Handle *bm_ = nullptr;
  ERRLIB_ErrorStack *st_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int cancels_ = 0;
  int held_ = 0;
  std::map<SESSION *, std::shared_ptr<Connection>> conns_;
  std::map<std::string, std::unique_ptr<LoadedMechanism>> mechs_;
  std::deque<std::string> transcript_;
  size_t transcriptLimit_ = SIZE_MAX;
  // The profile's data model: verb 31 works on it (null without one).
  KTRNDM *model_ = nullptr;
  std::mutex modelMu_;
  // Sessions, statements and the event log, as verbs 32, 33 and 36 see
  // them; it outlives every connection.
  LiveState live_;
};

}  // namespace twts

#endif
