/*
 * Runs a session manager in the server role inside the calling process, and a client manager to
 * talk to it. Server::start builds the context, buffer manager and session manager in that order,
 * then adds one listener thread and the worker threads; stop joins the threads before it takes the
 * layers down in reverse. Events that workers take from the manager come back through the static
 * dispatch, which finds its Server by number, counts the event, runs the handler and packs the
 * reply into a buffer. Handlers can run on several workers at once.
 */
#include "session/testsupport/srvfixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

namespace srvtest {

namespace {

std::mutex &tableLock() {
  static std::mutex mu;
  return mu;
}
std::vector<Server *> &table() {
  static std::vector<Server *> t;
  return t;
}

}  // namespace

// A null or empty stack gives an empty string. A record of origin 5, id 321 and function f reads
// {5:321 f}.
std::string describe(ERRLIB_ErrorStack *e) {
  std::string out;
  for (int32_t i = 0; e != nullptr && i < e->count; i++)
    out += "{" + std::to_string(e->records[i]->origin) + ":" + std::to_string(e->records[i]->id) +
           " " + (e->records[i]->inFunction ? e->records[i]->inFunction : "") + "}";
  return out;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The close
// releases the port again, so another process can take it before the caller binds; Server::start
// retries for that reason. A failure gives 0.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool Server::start(Handler handler, int workers, int port) {
  return start(
      [this, handler](SESSION *, int32_t event, int32_t, const std::string &data,
                      std::string *reply) {
        if (event == SESMGR_EV_CONNECT) return !acceptConnect || acceptConnect(data);
        if (event == SESMGR_EV_REQUEST) *reply = handler(data);
        return true;
      },
      workers, port);
}

bool Server::start(SessionHandler handler, int workers, int port) {
  serve_ = std::move(handler);
  if (ERRLIB_ErrorStack_Create(&st_) != 0) return false;
  if (CNTXT_Init(&root_, 0, st_) != 0 || BUFMGR_Create(root_, &bm_, st_) != 0 ||
      BUFMGR_Start(bm_, st_) != 0 || SESMGR_Create(root_, &m_, st_) != 0)
    return false;
  for (auto &a : intAttributes)
    if (SESMGR_Attribute_Set(m_, a.first, &a.second, 4, st_) != 0) return false;
  value_ = enroll(this);
  bool started = false;
  // A port from freePort can be taken before SESMGR_Start uses it, so a start that fails with 321
  // as the newest id tries another one, up to 20 times in all. A port given by the caller gets one
  // attempt.
  for (int attempt = 0; attempt < 20 && !started; attempt++) {
    port_ = port != 0 ? port : freePort();
    std::string where = "127.0.0.1:" + std::to_string(port_);
    if (SESMGR_Attribute_Set(m_, 7, where.c_str(), (int32_t)where.size() + 1, st_) != 0)
      return false;
    ERRLIB_ErrorStack_Clear(st_);
    started = SESMGR_Start(m_, nullptr, &Server::dispatch, value_, nullptr, nullptr, st_) == 0;
    if (!started && (port != 0 || !lastIs(321))) return false;
  }
  if (!started) return false;
  running_ = true;
  // The listener records into a stack of its own, as st_ belongs to the starting and stopping
  // thread. running_ is set before it starts, since a failed listen with running_ false ends the
  // loop instead of retrying.
  listener_ = std::thread([this] {
    ERRLIB_ErrorStack *s = nullptr;
    ERRLIB_ErrorStack_Create(&s);
    while (SESMGR_Listen(m_, 0, s) != 0) {
      ERRLIB_ErrorStack_Clear(s);
      if (!running_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ERRLIB_ErrorStack_Destroy(s);
  });
  // Set before the threads exist, because startLinger reads it on them to decide how many may
  // wait.
  workerCount_ = (size_t)workers;
  for (int i = 0; i < workers; i++) workers_.emplace_back([this] { work(); });
  return true;
}

// A second call finds m_ null and returns true, so the destructor can follow an explicit stop.
bool Server::stop() {
  if (m_ == nullptr) return true;
  bool ok = true;
  if (running_) {
    ok = SESMGR_Stop(m_, 30, st_) == 0;
    running_ = false;
  }
  if (listener_.joinable()) listener_.join();
  for (std::thread &t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  if (SESMGR_Destroy(m_, st_) != 0) ok = false;
  m_ = nullptr;
  BUFMGR_Stop(bm_, st_);
  BUFMGR_Destroy(bm_, st_);
  CNTXT_Exit(root_, 1, st_);
  withdraw(value_);
  ERRLIB_ErrorStack_Destroy(st_);
  st_ = nullptr;
  return ok;
}

bool Server::lastIs(int32_t id) const {
  return st_->count > 0 && st_->records[st_->count - 1]->id == id;
}

// Failed waits add up over the thread's life and are not reset by a success; the thousandth ends
// the worker. Otherwise it leaves when the wait returns a result other than SESMGR_WAIT_EVENT.
void Server::work() {
  ERRLIB_ErrorStack *d = nullptr, *c = nullptr;
  ERRLIB_ErrorStack_Create(&d);
  ERRLIB_ErrorStack_Create(&c);
  for (int failures = 0; failures < 1000;) {
    int32_t result = 0;
    SESMGR_RpcEvent *ev = nullptr;
    if (SESMGR_WaitForRPC(m_, &result, &ev, d) != 0) {
      failures++;
      ERRLIB_ErrorStack_Clear(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (result != SESMGR_WAIT_EVENT) break;
    SESMGR_DoRPC(m_, ev, nullptr, d, c);
    ERRLIB_ErrorStack_Clear(d);
    ERRLIB_ErrorStack_Clear(c);
  }
  ERRLIB_ErrorStack_Destroy(c);
  ERRLIB_ErrorStack_Destroy(d);
}

int32_t Server::dispatch(SESSION *session, int32_t event, int32_t code, int32_t value,
                         BUFMGR_Buf *buf, ERRLIB_ErrorStack *stack, BUFMGR_Buf **reply,
                         int32_t *status, int32_t *goOn, int32_t *wait) {
  Server *sv = find(value);
  if (sv == nullptr) return 1;
  std::string data;
  if (buf != nullptr) data.assign((const char *)buf->data + buf->headerOffset, buf->length);
  // Every event of the first channel's exchange ends a wait on the session;
  // a cancel comes over the second channel while the wait goes on.
  if (event != SESMGR_EV_CANCEL && event != SESMGR_EV_SPAWN) sv->endLinger(session);
  switch (event) {
    case SESMGR_EV_CONNECT: sv->connects++; break;
    case SESMGR_EV_REQUEST:
      sv->requests++;
      // Compared before the handler runs, so the handler does not see this request, though
      // requests has counted it.
      if (data == sv->abortOn) {
        *status = SESMGR_REPLY_PABORT;
        return 0;
      }
      break;
    case SESMGR_EV_WAIT_TIMEOUT: sv->waitTimeouts++; break;
    case SESMGR_EV_CANCEL: sv->cancels++; break;
    case SESMGR_EV_RELEASE: sv->releases++; break;
    case SESMGR_EV_ABORTED:
      sv->aborts++;
      sv->lastAbortCode = code;
      break;
    default: break;
  }
  std::string out;
  bool ok = sv->serve_(session, event, code, data, &out);
  if (event == SESMGR_EV_CONNECT && !ok) {
    *status = 0;
    return 0;
  }
  if (event == SESMGR_EV_REQUEST && !ok) {
    *status = SESMGR_REPLY_PABORT;
    return 0;
  }
  // An accepted connect without reply bytes goes back with no buffer, while a request gets one
  // even when its reply is empty, with length 0.
  bool answers = event == SESMGR_EV_REQUEST || (event == SESMGR_EV_CONNECT && !out.empty());
  if (!answers) return 0;
  BUFMGR_Buf *b = nullptr;
  if (BUFMGR_Buf_Alloc(sv->bm_, &b, (int32_t)(SESSION_HEADER_ROOM + out.size()), stack) != 0)
    return 1;
  b->headerOffset = SESSION_HEADER_ROOM;
  b->length = (int32_t)out.size();
  if (!out.empty()) memcpy(b->data + SESSION_HEADER_ROOM, out.data(), out.size());
  *reply = b;
  if (event == SESMGR_EV_REQUEST && sv->keepSession > 0) {
    *goOn = 1;
    *wait = sv->keepSession;
  } else if (event == SESMGR_EV_REQUEST && sv->lingerSeconds > 0 && sv->startLinger(session)) {
    *goOn = 1;
    *wait = sv->lingerSeconds;
  }
  return 0;
}

// With 4 workers, 0 + 2 and 1 + 2 stay below 4, so two sessions may linger and a third is refused;
// with 2 workers none can. A session already in the set also gives false.
bool Server::startLinger(SESSION *session) {
  // One worker polls, one more is free to serve what it finds.
  const size_t kFreeWorkers = 2;
  std::lock_guard<std::mutex> g(lingerLock_);
  if (lingering_.size() + kFreeWorkers >= workerCount_) return false;
  return lingering_.insert(session).second;
}

void Server::endLinger(SESSION *session) {
  std::lock_guard<std::mutex> g(lingerLock_);
  lingering_.erase(session);
}

// The value is an index into the table. Slots are neither erased nor reused, so it stays right
// while other servers come and go.
int32_t Server::enroll(Server *sv) {
  std::lock_guard<std::mutex> g(tableLock());
  table().push_back(sv);
  return (int32_t)table().size() - 1;
}

void Server::withdraw(int32_t value) {
  std::lock_guard<std::mutex> g(tableLock());
  if (value >= 0 && value < (int32_t)table().size()) table()[value] = nullptr;
}

// The lock covers the lookup, not the later use of the pointer; stop therefore joins the workers
// before it withdraws the server.
Server *Server::find(int32_t value) {
  std::lock_guard<std::mutex> g(tableLock());
  return value >= 0 && value < (int32_t)table().size() ? table()[value] : nullptr;
}

Client::Client() {
  ERRLIB_ErrorStack_Create(&st);
  ERRLIB_ErrorStack_Create(&cs);
  CNTXT_Init(&root, 0, st);
  BUFMGR_Create(root, &bm, st);
  BUFMGR_Start(bm, st);
  SESMGR_Create(root, &m, st);
}

// Sessions go before the manager that made them, and the stacks last, since the calls before still
// record into st.
Client::~Client() {
  for (SESSION *s : sessions) SESMGR_Session_Destroy(s, st);
  SESMGR_Destroy(m, st);
  BUFMGR_Stop(bm, st);
  BUFMGR_Destroy(bm, st);
  CNTXT_Exit(root, 1, st);
  ERRLIB_ErrorStack_Destroy(cs);
  ERRLIB_ErrorStack_Destroy(st);
}

SESSION *Client::session(const std::string &address) {
  SESSION *s = nullptr;
  if (SESMGR_Session_Create(m, &s, st) != 0) return nullptr;
  sessions.push_back(s);
  int32_t two = 2;
  SESMGR_Session_Attribute_Set(s, 1, &two, 4, st);
  SESMGR_Session_Attribute_Set(s, 3, address.c_str(), (int32_t)address.size(), st);
  return s;
}

int32_t Client::connect(SESSION *s) {
  BUFMGR_Buf *b = nullptr;
  int32_t rc = SESMGR_Session_Connect(s, &b, 10, st, cs);
  if (b != nullptr) BUFMGR_Buf_Free(b, st);
  return rc;
}

int32_t Client::call(SESSION *s, const std::string &request, std::string *reply) {
  BUFMGR_Buf *b = nullptr;
  if (BUFMGR_Buf_Alloc(bm, &b, (int32_t)(SESSION_HEADER_ROOM + request.size()), st) != 0) return 1;
  b->headerOffset = SESSION_HEADER_ROOM;
  b->length = (int32_t)request.size();
  if (!request.empty()) memcpy(b->data + SESSION_HEADER_ROOM, request.data(), request.size());
  if (SESMGR_Session_Send(s, b, nullptr, st, cs) != 0) return 1;
  BUFMGR_Buf *got = nullptr;
  if (SESMGR_Session_Recv(s, &got, st, cs) != 0) return 1;
  reply->assign((const char *)got->data + got->headerOffset, got->length);
  BUFMGR_Buf_Free(got, st);
  return 0;
}

// Id of the newest record in cs, or -1 when there is none.
int32_t Client::code() const { return cs->count > 0 ? cs->records[cs->count - 1]->id : -1; }

void Client::clear() {
  ERRLIB_ErrorStack_Clear(st);
  ERRLIB_ErrorStack_Clear(cs);
}

int serveMain(int port, Handler handler) {
  return serveMain(port, SessionHandler([handler](SESSION *, int32_t event, int32_t,
                                                  const std::string &data, std::string *reply) {
                     if (event == SESMGR_EV_REQUEST) *reply = handler(data);
                     return true;
                   }));
}

int serveMain(int port, SessionHandler handler, const std::function<void()> &beforeStop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr); /* threads started later inherit it */
  Server server;
  if (!server.start(std::move(handler), 4, port)) {
    fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", port, describe(server.stack()).c_str());
    return 1;
  }
  printf("listening on 127.0.0.1:%d\n", server.port());
  fflush(stdout);
  for (;;) {
    struct timespec tick = {0, 100 * 1000 * 1000};
    if (sigtimedwait(&set, nullptr, &tick) == SIGTERM) break;
    // Each round waits up to 100 ms for the signal, then looks at standard input without blocking.
    // A closed input also counts as ready, and read then gives 0, which ends the loop; other input
    // is dropped a byte at a time.
    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1, 0) == 1) {
      char c;
      if (read(0, &c, 1) <= 0) break;
    }
  }
  if (beforeStop) beforeStop();
  return server.stop() ? 0 : 1;
}

}  // namespace srvtest
