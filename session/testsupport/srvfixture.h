// Test server of the session manager's server role (test code, never
// shipped), as a library: starts the server on 127.0.0.1 with a free port,
// hands every request to a handler from request bytes to reply bytes, and
// stops it; a client manager of its own for the other end; and the main of
// a small test server program. The echo program, the session benchmark and
// the tests link it (target tarnw_session_testsupport); the test servers of
// the layers above grow from it.
#ifndef TARNW_SESSION_TESTSUPPORT_SRVFIXTURE_H
#define TARNW_SESSION_TESTSUPPORT_SRVFIXTURE_H

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/bufmgr.h"
#include "runtime/cntxtlib.h"
#include "runtime/errlib.h"
#include "session/sesmgr.h"
#include "session/sesmgrsv.h"

namespace srvtest {

// Request bytes to reply bytes.
using Handler = std::function<std::string(const std::string &request)>;

// The full form: every event of every session (SESMGR_EV_*), with the
// diagnostic code of event 5 and the request or connect data. For a connect
// (event 1) the reply bytes go back as the ACCEPT data and false refuses it;
// for a request (event 2) they are the reply and false aborts the session.
// The result of the other events is not used.
using SessionHandler = std::function<bool(SESSION *session, int32_t event, int32_t code,
                                          const std::string &data, std::string *reply)>;

// The stack's records as text, for messages.
std::string describe(ERRLIB_ErrorStack *e);

// A port of 127.0.0.1 that was free a moment ago (bound and closed again).
int freePort();

class Server {
 public:
  // What the handler saw, for the tests.
  std::atomic<int> connects{0}, requests{0}, cancels{0}, releases{0}, aborts{0};
  std::atomic<int> lastAbortCode{0};
  std::atomic<int> waitTimeouts{0};
  // When above 0: after each reply the server waits that many seconds on the
  // session for its next request before giving it back to the poll set.
  int32_t keepSession = 0;
  // When above 0 (and keepSession is 0): after a reply the worker that sent
  // it waits up to that many seconds on the session for its next request and
  // serves it itself, without a turn through the poll set and another
  // worker; only while two other workers stay free for the poll set.
  int32_t lingerSeconds = 0;
  // A request with exactly these bytes is answered with a provider abort.
  std::string abortOn =
      "\x01"
      "abort";
  // Settings applied before the start (manager attributes by id).
  std::vector<std::pair<int32_t, int32_t>> intAttributes;
  // Accepts a connect unless this says no.
  std::function<bool(const std::string &connectData)> acceptConnect;

  Server() = default;
  ~Server() { stop(); }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Starts on 127.0.0.1 with a free port (port 0) or the given one, with
  // `workers` threads serving requests. The error stack explains a failure.
  bool start(Handler handler, int workers = 2, int port = 0);
  bool start(SessionHandler handler, int workers = 2, int port = 0);
  // Stops within a bounded time and frees everything; true when clean.
  bool stop();

  int port() const { return port_; }
  SESMGR *manager() const { return m_; }
  ERRLIB_ErrorStack *stack() const { return st_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  bool lastIs(int32_t id) const;
  void work();
  static int32_t dispatch(SESSION *, int32_t event, int32_t code, int32_t value, BUFMGR_Buf *buf,
                          ERRLIB_ErrorStack *stack, BUFMGR_Buf **reply, int32_t *status,
                          int32_t *goOn, int32_t *wait);
  // Handler values name servers through a small table.
  static int32_t enroll(Server *sv);
  static void withdraw(int32_t value);
  static Server *find(int32_t value);
  // The sessions whose worker waits on them after a reply (lingerSeconds).
  bool startLinger(SESSION *session);
  void endLinger(SESSION *session);

  SessionHandler serve_;
  ERRLIB_ErrorStack *st_ = nullptr;
  CNTXT_Handle *root_ = nullptr;
  BUFMGR_Handle *bm_ = nullptr;
  SESMGR *m_ = nullptr;
  int32_t value_ = -1;
  int port_ = 0;
  std::atomic<bool> running_{false};
  std::thread listener_;
  std::vector<std::thread> workers_;
  std::mutex lingerLock_;
  std::set<SESSION *> lingering_;
  size_t workerCount_ = 0;
};

// A client manager of its own, with the client road's sessions: the other
// end of the fixture server.
class Client {
 public:
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;
  Client();
  ~Client();
  SESSION *session(const std::string &address);
  int32_t connect(SESSION *s);
  // One request and its reply (rc 1 on failure).
  int32_t call(SESSION *s, const std::string &request, std::string *reply);
  int32_t code() const;
  void clear();
  ERRLIB_ErrorStack *st = nullptr, *cs = nullptr;
  CNTXT_Handle *root = nullptr;
  BUFMGR_Handle *bm = nullptr;
  SESMGR *m = nullptr;
  std::vector<SESSION *> sessions;
};

// The main of a test server program: listens on 127.0.0.1:port, answers with
// the handler, prints one line once it listens, and stops within a bounded
// time on SIGTERM or when its standard input closes. beforeStop (when set)
// runs just before the server stops, to release replies held back.
int serveMain(int port, Handler handler);
int serveMain(int port, SessionHandler handler, const std::function<void()> &beforeStop = {});

}  // namespace srvtest

#endif
