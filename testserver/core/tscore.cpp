/*
 * Takes the events of a client's sessions and answers them the way the profile tells. A connect
 * builds a Connection with its keys and back end; a request is decrypted, split into chain entries
 * and answered entry by entry until one fails; the end of a session drops its Connection. The
 * answers, with a diagnostics entry when one failed, go back encrypted with the connection's
 * contexts. Under mu_ lie the connection table, the transcript, the loaded plug-ins and the busy
 * and cancel state; cv_ wakes requests held back on purpose when a cancel or a stop comes.
 */
#include "testserver/core/tscore.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>

#include "client/byteswap.h"
#include "client/descrypt.h"
#include "client/vgssmech.h"
#include "runtime/ktattrl.h"
#include "runtime/msgmgr.h"
#include "runtime/strmlib.h"
#include "testserver/admin/tsadmin.h"
#include "testserver/core/tsconn.h"
#include "testserver/core/tsnote.h"
#include "testserver/core/tsstream.h"
#include "wire/ktadmobj.h"

namespace twts {

namespace {

enum : int32_t {
  kReplyOverhead = 600,  // reply header, entry count and a diagnostics entry
  kEntryOverhead = 12,   // code, length and marker of one entry
  kSwapKeySize = 2,
  kDelayBound = 30,  // seconds a delayed reply waits at most
  kNotedText = 64,   // longer provide texts are noted by length
  kLingerSeconds = 1
};

const char kCanceled[] = "[HY008]Operation canceled";
const char kBadUser[] = "[28000]Invalid user name or password";

// The first two are looked up in a logon's attribute list, the third among the level 1 provides,
// where its text names the data source for the administration verbs.
enum : int32_t { kAttrUser = 3000, kAttrPassword = 3001, kProvideDataSource = 2016 };

// The user access's test seam a plug-in may export.
const char kPamConfDirSeam[] = "UNIXUAM_Test_SetPamConfDir";
const char kAuthenticationFailed[] = "Authentication failed";
enum : int32_t { kMechanismTextSize = 512 };

// The text of a failed exchange, as the mechanism gives it from the
// catalogue; a plain text when it has none.
std::string mechanismError(VGSS_Mechanism *m, void *context, uint32_t status, int32_t minor,
                           const std::string &catalogue) {
  if (m->ErrorMessage == nullptr || catalogue.empty()) return kAuthenticationFailed;
  ERRLIB_ErrorStack *st = nullptr;
  MSGMGR_Handle *messages = nullptr;
  std::string text = kAuthenticationFailed;
  // text keeps the plain wording until both objects exist and the mechanism has completed with a
  // buffer that is not empty, so a failure on the way still leaves something to send.
  if (ERRLIB_ErrorStack_Create(&st) == 0 && MSGMGR_Create(&messages, catalogue.c_str(), st) == 0) {
    char buffer[kMechanismTextSize] = "";
    int32_t capacity = sizeof buffer;
    int32_t outMinor = 0;
    if (m->ErrorMessage(m, context, messages, MSGMGR_LANG_ENGLISH, status, minor, buffer, &capacity,
                        &outMinor) == VGSS_S_COMPLETE &&
        buffer[0] != '\0')
      text = buffer;
  }
  // The message manager goes first, because destroying it still takes the error stack.
  if (messages != nullptr) MSGMGR_Destroy(messages, st);
  ERRLIB_ErrorStack_Destroy(st);
  return text;
}

}  // namespace

// A plug-in loaded by path (RTLD_LOCAL) and its dispatch record.
struct LoadedMechanism {
  void *library = nullptr;
  VGSS_Mechanism record{};
  std::string providerName;
  // DeInit is code of the library, so it has to run before dlclose unmaps it.
  ~LoadedMechanism() {
    int32_t minor = 0;
    if (record.DeInit != nullptr) record.DeInit(&record, &minor);
    if (library != nullptr) dlclose(library);
  }
};

Connection::~Connection() {
  // A connection that goes ends its sessions and its cursor on the log.
  if (admin.live != nullptr) {
    // Only sessions the client left open are still in liveSessions: logoff() erases the ones it
    // ended, so none is logged off twice.
    for (const auto &s : liveSessions) admin.live->logoff(s.second);
    std::lock_guard<std::mutex> g(admin.live->logLock());
    KTEVLOG_Cursor_Close(admin.cursor, st);
  }
  int32_t minor = 0;
  // Context and credential are released through the plug-in's record, so the plug-in has to
  // outlive the connection. The context goes before the credential it was accepted with.
  if (mech != nullptr) {
    if (context != nullptr && mech->record.Delete_sec_context != nullptr)
      mech->record.Delete_sec_context(&mech->record, &context, &minor);
    if (credential != nullptr && mech->record.Release_cred != nullptr)
      mech->record.Release_cred(&mech->record, &credential, &minor);
  }
  if (desIn != nullptr) DES_DeleteContext(desIn, st);
  if (desOut != nullptr) DES_DeleteContext(desOut, st);
  if (swap != nullptr) ByteSwap_DeleteContext(swap, st);
  // Last, since the calls above still report into this stack.
  ERRLIB_ErrorStack_Destroy(st);
}

TestServer::TestServer(const Profile &profile) : profile_(profile) {
  ERRLIB_ErrorStack_Create(&st_);
  // Read again here: the profile checked it, this copy is the server's.
  if (!profile_.dataModelFile.empty() &&
      KTRNDM_INI_Open(&model_, profile_.dataModelFile.c_str(), st_) != 0) {
    // A null model_ stands for having no data model: the log is then not opened below, and
    // onConnect leaves admin.live null, which turns off the bookkeeping of live sessions and
    // statements.
    KTRNDM_Destroy(model_, st_);
    model_ = nullptr;
  }
  live_.setService(profile_.service);
  std::string error;
  // Without its log the server answers the event-log verb as scripted.
  if (model_ != nullptr && !profile_.eventLogFile.empty())
    live_.openLog(profile_.eventLogFile, (uint32_t)profile_.eventLogSize,
                  profile_.eventLogUser.empty() ? profile_.service : profile_.eventLogUser,
                  profile_.eventLogHost.empty() ? "localhost" : profile_.eventLogHost, &error);
  // The buffer manager is created in this context and started after that; the destructor goes the
  // opposite way. The streams of the connect and request code take their buffers from bm_.
  CNTXT_Init(&root_, 0, st_);
  BUFMGR_Create(root_, &bm_, st_);
  BUFMGR_Start(bm_, st_);
}

TestServer::~TestServer() {
  stop();
  {
    std::lock_guard<std::mutex> g(mu_);
    // Connections go before plug-ins: ~Connection calls Delete_sec_context and Release_cred
    // through a record that mechs_ owns.
    conns_.clear();
    mechs_.clear();
  }
  // Every connection's database is closed now: the files go.
  removeDatabases(profile_);
  KTRNDM_Destroy(model_, st_);
  BUFMGR_Stop(bm_, st_);
  BUFMGR_Destroy(bm_, st_);
  CNTXT_Exit(root_, 1, st_);
  ERRLIB_ErrorStack_Destroy(st_);
}

bool TestServer::start(int workers, int port) {
  // A worker that answered a request waits this long on its session for the
  // next one, so that a client's run of requests stays on one thread.
  server_.lingerSeconds = kLingerSeconds;
  // With 0 the profile sets the number of workers, and fewer than two become two. waitForCancel
  // blocks the thread that serves a request, so the cancel that ends the wait must come in on
  // another thread.
  if (workers == 0) workers = workerCount(profile_);
  return server_.start(handler(), workers < 2 ? 2 : workers, port);
}

bool TestServer::stop() {
  // The held requests are woken before the server is told to stop; otherwise one could sit out its
  // wait of up to kDelayBound seconds first.
  releaseDelays();
  return server_.stop();
}

void TestServer::releaseDelays() {
  std::lock_guard<std::mutex> g(mu_);
  // Set under mu_ so that a thread about to wait cannot miss it. start() does not set it back, so
  // after a stop later waits end at once.
  stopping_ = true;
  cv_.notify_all();
}

srvtest::SessionHandler TestServer::handler() {
  return
      [this](SESSION *s, int32_t event, int32_t code, const std::string &data, std::string *reply) {
        // The code is passed on as a request number for requests and cancels only; for other
        // events serve gets 0.
        const bool named = event == SESMGR_EV_REQUEST || event == SESMGR_EV_CANCEL;
        return serve(s, event, data, reply, named ? (uint32_t)code : 0);
      };
}

std::vector<std::string> TestServer::transcript() const {
  std::lock_guard<std::mutex> g(mu_);
  return std::vector<std::string>(transcript_.begin(), transcript_.end());
}

void TestServer::limitTranscript(size_t lines) {
  std::lock_guard<std::mutex> g(mu_);
  // The oldest lines go at once. A limit of 0 empties the transcript and makes note() drop new
  // lines.
  transcriptLimit_ = lines;
  while (transcript_.size() > transcriptLimit_) transcript_.pop_front();
}

int TestServer::cancelsSeen() const {
  std::lock_guard<std::mutex> g(mu_);
  return cancels_;
}

int TestServer::heldReplies() const {
  std::lock_guard<std::mutex> g(mu_);
  return held_;
}

int TestServer::liveConnections() const {
  std::lock_guard<std::mutex> g(mu_);
  return (int)conns_.size();
}

// Takes mu_, which is not recursive, so it must not be called with mu_ held. At the limit the
// oldest line makes way for the new one; the test for 0 comes first, since with that limit there
// is no line to take out.
void TestServer::note(const std::string &line) {
  std::lock_guard<std::mutex> g(mu_);
  if (transcriptLimit_ == 0) return;
  if (transcript_.size() >= transcriptLimit_) transcript_.pop_front();
  transcript_.push_back(line);
}

// Hands out a shared reference, so a request keeps its Connection alive even when the session's
// end erases it from the table meanwhile.
std::shared_ptr<Connection> TestServer::find(SESSION *session) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = conns_.find(session);
  return it == conns_.end() ? nullptr : it->second;
}

bool TestServer::serve(SESSION *session, int32_t event, const std::string &data, std::string *reply,
                       uint32_t id) {
  switch (event) {
    case SESMGR_EV_CONNECT: return onConnect(session, data, reply);
    case SESMGR_EV_REQUEST: return onRequest(session, data, reply, id);
    case SESMGR_EV_CANCEL: onCancel(session, id); return true;
    case SESMGR_EV_RELEASE:
    case SESMGR_EV_ABORTED:
    case SESMGR_EV_STOPPED: {
      std::lock_guard<std::mutex> g(mu_);
      // A request still running holds its own reference, and the Connection then goes with that
      // one. If this was the last reference, ~Connection runs here under mu_, so it must not take
      // mu_ itself.
      conns_.erase(session);
      return true;
    }
    default: return true;
  }
}

/* ----- connect ----- */

bool TestServer::onConnect(SESSION *session, const std::string &data, std::string *reply) {
  Stream in(bm_);
  if (!in.read(data)) return false;
  // Called to move past the leading field; its result is not used.
  STRM_GetASCIITarnfield(*in);
  int32_t count = 0, offered = 0, clientType = 0, clientVersion = 0;
  STRM_GetFullInt32(*in, &count);
  for (int32_t i = 0; i < count && !in.failed(); i++) {
    int32_t tag = 0, length = 0, value = 0;
    STRM_GetFullInt32(*in, &tag);
    STRM_GetFullInt32(*in, &length);
    // An item of another length ends the reading. The values found so far stand and the others
    // stay 0.
    if (length != 4) break;
    STRM_GetFullInt32(*in, &value);
    if (tag == kItemOfferedMask) offered = value;
    if (tag == kItemClientType) clientType = value;
    if (tag == kItemClientVersion) clientVersion = value;
  }
  if (in.failed() || count != kConnectItems) {
    note("connect refused: malformed connect block");
    return false;
  }
  note("connect type=" + std::to_string(clientType) + " version=" + std::to_string(clientVersion) +
       " offered=" + std::to_string(offered));

  // Goes into conns_ only after the whole reply is built, so an early return below simply drops it
  // together with the contexts made so far.
  auto c = std::make_shared<Connection>();
  c->version = profile_.protocolVersion;
  c->kind = profile_.encryption;
  // Copied, so that what this client provides later changes neither the profile nor another
  // connection. Level 0 stays empty.
  for (int level = 1; level <= 3; level++) c->provides[level] = profile_.provides[level];
  c->nextSession = profile_.firstSessionId;
  c->admin.profile = &profile_;
  c->admin.model = model_;
  c->admin.modelLock = &modelMu_;
  if (model_ != nullptr) c->admin.live = &live_;
  // The SQLite back end keeps the pointer to provides and reads the values when statements run, so
  // later provide entries take effect. The array outlives it, because members are destroyed in
  // reverse order of declaration.
  c->backend = makeBackend(profile_, c->provides);  // ---- SQLite back end.

  // Key material for kinds 1 to 3, fresh each connect.
  uint8_t key[kDesIvSize] = {};
  // This is only the length of the key item in the reply; the contexts below get the whole buffer.
  // Swap gives kSwapKeySize, other kinds kDesIvSize, and a profile value of 0 or more replaces
  // either. The cap keeps the item from reading past key: kDesIvSize + 1 becomes kDesIvSize.
  int32_t keyLength = c->kind == kEncryptSwap ? (int32_t)kSwapKeySize : (int32_t)kDesIvSize;
  if (profile_.keyLength >= 0) keyLength = profile_.keyLength;
  if (keyLength > (int32_t)sizeof key) keyLength = (int32_t)sizeof key;
  // A short read counts as a failure too, so a connection does not start on a buffer only partly
  // filled.
  if (getrandom(key, sizeof key, 0) != (ssize_t)sizeof key) return false;
  bool ok = true;
  if (c->kind == kEncryptDes || c->kind == kEncryptTripleDes) {
    bool single = c->kind == kEncryptDes;
    const uint8_t *k = single ? profile_.desKey : profile_.tripleDesKey;
    int32_t mode = single ? DESC_MODE_SINGLE : DESC_MODE_TRIPLE;
    // For DES the random bytes are the initialization vector, while the key k comes from the
    // profile. There is one context for each direction, both begun with the same key and vector:
    // desIn for requests, desOut for replies.
    ok = DES_CreateContext(mode, DESC_CHAINING_CBC, DESC_PADDING_BLOCK, k, key, &c->desIn, c->st) ==
             0 &&
         DES_CreateContext(mode, DESC_CHAINING_CBC, DESC_PADDING_BLOCK, k, key, &c->desOut,
                           c->st) == 0;
  } else if (c->kind == kEncryptSwap) {
    // Here the random bytes are the key itself, and one context serves both directions.
    ok = ByteSwap_CreateContext(key, &c->swap, c->st) == 0;
  }
  if (!ok) return false;

  Stream out(bm_);
  if (!out.write()) return false;
  for (char ch : profile_.magic) STRM_PutInt8(*out, (int8_t)ch);
  struct Item {
    int32_t tag, value;
    std::string bytes;
    bool binary;
  };
  // A selectMask of -1 sends back the mask the client offered; another value is sent as it is.
  std::vector<Item> items = {
      {kItemProtocolVersion, profile_.protocolVersion, "", false},
      {kItemServerType, profile_.serverType, "", false},
      {kItemServerVersion, profile_.serverVersion, "", false},
      {kItemSelectedMask, profile_.selectMask == -1 ? offered : profile_.selectMask, "", false},
      {kItemCodePage, 0, profile_.codePage, true},
  };
  // Leaving out this item or the key changes only the reply: the connection still encrypts and
  // decrypts by c->kind.
  if (!profile_.omitEncryption) items.push_back({kItemEncryption, c->kind, "", false});
  if (c->kind >= kEncryptDes && c->kind <= kEncryptSwap && !profile_.omitKey)
    items.push_back({kItemKey, 0, std::string((const char *)key, (size_t)keyLength), true});
  if (!profile_.omitDataModel)
    items.push_back({kItemDataModel, profile_.dataModelVersion, "", false});
  if (profile_.unknownItem) items.push_back({kItemUnknown, 0, "abcde", true});
  // Reversed before the duplicates go in, so these stay ahead of the real values either way. Each
  // is inserted at the front, so the reply then begins with server type 0, then protocol version
  // 1, then the items proper.
  if (profile_.reverseItems) std::reverse(items.begin(), items.end());
  if (profile_.duplicateItems) {
    // Earlier items that a later one overwrites.
    items.insert(items.begin(), {kItemProtocolVersion, 1, "", false});
    items.insert(items.begin(), {kItemServerType, 0, "", false});
  }
  STRM_PutFullInt32(*out, (int32_t)items.size());
  for (const Item &it : items) {
    STRM_PutFullInt32(*out, it.tag);
    if (it.tag == kItemUnknown) {
      // Plain bytes with no inner length: "abcde" is announced as 5.
      STRM_PutFullInt32(*out, (int32_t)it.bytes.size());
      for (char ch : it.bytes) STRM_PutInt8(*out, (int8_t)ch);
    } else if (it.binary) {
      // The item's length also counts the four-byte length that goes ahead of the data, so a swap
      // key of two bytes is announced as 6.
      STRM_PutFullInt32(*out, 4 + (int32_t)it.bytes.size());
      STRM_PutBinary(*out, it.bytes.data(), (int32_t)it.bytes.size());
    } else if (it.tag == kItemProtocolVersion && profile_.badItemLength) {
      // The odd length is honest: four bytes of value and one zero byte follow, so the items after
      // it still line up.
      STRM_PutFullInt32(*out, 5);
      STRM_PutFullInt32(*out, it.value);
      STRM_PutInt8(*out, 0);
    } else {
      STRM_PutFullInt32(*out, 4);
      STRM_PutFullInt32(*out, it.value);
    }
  }
  if (out.failed()) return false;
  *reply = out.bytes();
  // The contexts are made and the reply has its copy. A plain memset of a buffer not read again
  // could be optimized away; this call is not.
  explicit_bzero(key, sizeof key);
  std::lock_guard<std::mutex> g(mu_);
  conns_[session] = c;
  return true;
}

/* ----- requests ----- */

void TestServer::onCancel(SESSION *session, uint32_t named) {
  std::lock_guard<std::mutex> g(mu_);
  cancels_++;
  auto it = conns_.find(session);
  if (it != conns_.end()) {
    Connection &c = *it->second;
    // The client's cancels take numbers of the same counter as its
    // requests, so one sent after the running request names that request
    // or a later number (other cancels have counted on): all stop it. Only
    // a lower number is late, for a request already answered.
    if (c.busy && (named == 0 || named >= c.requestId)) {
      // With request 7 running, a cancel naming 0, 7 or 9 stops it and one naming 6 does nothing.
      // With 7 answered and nothing running, 8 is kept for later and 7 is only counted.
      c.canceled = true;
      c.backend->cancel();  // ---- SQLite back end: interrupts a running query.
    } else if (!c.busy && named != 0 && named > c.requestId) {
      // It overtook its request, which still travels over the first
      // channel: kept for it. One naming a request already answered is
      // only acknowledged.
      c.cancelAhead = named;
    }
  }
  // Requests of different connections wait on the same cv_, so all are woken and each tests its
  // own flag.
  cv_.notify_all();
}

// Holds the calling request until its cancel, a stop or kDelayBound seconds, and returns true only
// for a cancel. The wait lets go of mu_, so onCancel can set the flag, and the condition is tested
// before waiting, so a cancel already there returns at once. held_ lets heldReplies() show that a
// request has reached this point.
bool TestServer::waitForCancel(Connection &c) {
  std::unique_lock<std::mutex> g(mu_);
  held_++;
  cv_.wait_for(g, std::chrono::seconds(kDelayBound), [&] { return c.canceled || stopping_; });
  held_--;
  return c.canceled;
}

bool TestServer::onRequest(SESSION *session, const std::string &data, std::string *reply,
                           uint32_t id) {
  std::shared_ptr<Connection> c = find(session);
  if (c == nullptr) return false;
  {
    std::lock_guard<std::mutex> g(mu_);
    c->busy = true;
    c->requestId = id;
    // A cancel that came in ahead of this request stands.
    c->canceled = id != 0 && c->cancelAhead == id;
    // Only numbers up to this request are forgotten: with 9 kept, request 7 runs and leaves it,
    // and request 9 starts canceled; a kept 5 is dropped by request 7.
    if (c->cancelAhead <= id) c->cancelAhead = 0;
    c->backend->requestStarts();  // under mu_, so no cancel of this request is lost
    // After requestStarts(), so that the kept cancel counts for this request and not for the one
    // before.
    if (c->canceled) c->backend->cancel();
  }
  struct Idle {
    // Clears busy on whichever way the function is left, so that a finished request is not taken
    // for a running one. It is declared after c, so it is destroyed while the Connection still
    // exists, and after the block above, which has released the mutex its destructor takes.
    TestServer *ts;
    Connection *c;
    ~Idle() {
      std::lock_guard<std::mutex> g(ts->mu_);
      c->busy = false;
    }
  } idle{this, c.get()};

  // Decrypt the whole payload.
  Stream in(bm_);
  // A copy, because decryption works in place and data is const.
  BUFMGR_Buf *b = in.copy(data);
  if (b == nullptr) return false;
  int32_t rc = 0;
  if (c->kind == kEncryptDes || c->kind == kEncryptTripleDes)
    rc = DES_DecryptData(c->desIn, b, b, c->st);
  else if (c->kind == kEncryptSwap)
    rc = ByteSwap_DecryptData(c->swap, b, b, c->st);
  STRM_SetGetMode(*in, b);
  if (rc != 0) {
    ERRLIB_ErrorStack_Clear(c->st);
    note("request refused: cannot decrypt");
    return false;
  }

  int32_t version = 0, verb = 0, count = 0;
  STRM_GetFullInt32(*in, &version);
  STRM_GetFullInt32(*in, &verb);
  std::vector<Entry> entries;
  if (verb == kVerbChain) {
    STRM_GetFullInt32(*in, &count);
    for (int32_t i = 0; i < count && !in.failed(); i++) {
      Entry e;
      int32_t length = 0;
      int16_t marker = 0;
      STRM_GetUInt32(*in, &e.code);
      STRM_GetFullInt32(*in, &length);
      e.body = in.rawBytes(length);
      STRM_GetPaddedInt16(*in, &marker);
      // Stopping here leaves fewer entries than count, which the check below turns into the reply
      // for a malformed request.
      if (marker != kEndMarker) break;
      entries.push_back(e);
    }
  }

  Stream out(bm_);
  if (!out.write()) return false;
  bool tooLong = false;
  int32_t replyVersion = profile_.replyVersion != 0 ? profile_.replyVersion : c->version;
  STRM_PutFullInt32(*out, replyVersion);
  if (in.failed() || verb != kVerbChain || (int32_t)entries.size() != count ||
      version != c->version) {
    // A request that decrypts but does not parse still gets a reply, a failure status with a text;
    // only one that cannot be decrypted is refused outright.
    note("request malformed: verb " + std::to_string(verb));
    STRM_PutFullInt32(*out, kStatusFailure);
    STRM_PutString(*out, "malformed request");
  } else if (profile_.replyStatus == kStatusFailure) {
    STRM_PutFullInt32(*out, kStatusFailure);
    STRM_PutString(*out, profile_.failureText.c_str());
  } else {
    std::string codes = "chain";
    for (const Entry &e : entries) codes += " " + std::to_string(e.code);
    note(codes);
    std::vector<Answer> answers;
    // The number of the failing entry counted from 1, 0 while none has failed. It also ends the
    // loop, so entries after a failure are not carried out.
    int32_t failing = 0;
    // Room for the reply's bodies: the limit less headers, markers and the
    // diagnostics entry.
    c->room = kReplyLimit - kReplyOverhead;
    c->opened = 0;
    for (size_t i = 0; i < entries.size() && failing == 0; i++) {
      Answer a;
      // Asked once for each entry reached, because the counter belongs to the connection and goes
      // on from one request to the next.
      a.faulty = c->faults.hits(profile_.fault, entries[i].code);  // ---- Faulty server.
      if (a.faulty && profile_.fault.kind == FaultKind::kSilence) {
        holdSilently(mu_, cv_, stopping_);
        return false;
      }
      // The first case that applies decides: a cancel during the wait, the entry the profile fails
      // (counted from 1), the fault's error, else the real answer. A wait that ends without a
      // cancel falls through to the later cases, so the entry is merely answered late.
      if (entries[i].code == (uint32_t)profile_.delayVerb && waitForCancel(*c)) {
        a.failure = kCanceled;
      } else if ((int32_t)i + 1 == profile_.failEntry) {
        a.failure = profile_.failureDiagnostic;
      } else if (a.faulty && profile_.fault.kind == FaultKind::kError) {
        a.failure = profile_.fault.diagnostic;
      } else {
        answer(*c, entries[i], &a);
      }
      if (!a.failure.empty()) failing = (int32_t)i + 1;
      tooLong = tooLong || a.tooLong;
      // A body of 100 bytes uses up 112, and the entries after it see what is left in c->room.
      c->room -= (int32_t)a.body.size() + kEntryOverhead;
      answers.push_back(a);
    }
    // A status forced by the profile replaces only this number; the diagnostics entry still
    // depends on a real failure.
    int32_t status = failing != 0 ? kStatusError : kStatusOk;
    if (profile_.replyStatus == kStatusInfo || profile_.replyStatus == kStatusError)
      status = profile_.replyStatus;
    STRM_PutFullInt32(*out, status);
    bool diagnostics = failing != 0;
    // Of three entries with the second failing, two answers and the diagnostics entry give 3, then
    // 2 for the failing one. With no failure the same request gives 3 and 3.
    STRM_PutFullInt32(*out, (int32_t)answers.size() + (diagnostics ? 1 : 0));
    STRM_PutFullInt32(*out, failing != 0 ? failing : (int32_t)answers.size());
    bool cut = false;
    for (size_t i = 0; i < answers.size() && !cut; i++) {
      STRM_PutUInt32(*out, entries[i].code);
      const std::string &body =
          answers[i].failure.empty() ? answers[i].body : answers[i].failureBody;
      EntryShape e = shapeEntry(profile_.fault, answers[i].faulty, body, kEndMarker);
      putShapedBody(*out, e);
      // A cut entry ends the reply where it stands: no marker, no further entries and no
      // diagnostics, although the counts above announced them.
      cut = e.cut;
      if (!cut) STRM_PutPaddedInt16(*out, e.mark);
      if (answers[i].faulty && profile_.fault.kind == FaultKind::kSplit &&
          splitReplies(session, profile_.fault.extra))
        return false;
    }
    if (diagnostics && !cut) {
      // The diagnostics of the failing entry, last.
      Stream d(bm_);
      if (!d.write()) return false;
      STRM_PutInt32(*d, 1);
      STRM_PutString(*d, answers[failing - 1].failure.c_str());
      STRM_PutInt32(*d, 0);
      STRM_PutPaddedInt16(*d, kDiagError);
      STRM_PutPaddedInt16(*d, kComponentServer);
      STRM_PutUInt32(*d, entries[failing - 1].code);
      STRM_PutInt32(*d, 0);
      STRM_PutInt32(*d, 0);
      std::string body = d.bytes();
      // Framed like the other entries, with code, length, body and marker. The body was built in a
      // stream of its own so that its length is known here.
      STRM_PutUInt32(*out, kVerbDiagnostic);
      STRM_PutBinary(*out, body.data(), (int32_t)body.size());
      STRM_PutPaddedInt16(*out, kEndMarker);
    }
  }
  bool failed = out.failed() || tooLong;
  BUFMGR_Buf *r = out.take();
  if (r == nullptr) return false;
  if (failed || r->length > kReplyLimit) {
    // No reply beyond the client's packet size: a failure text instead.
    BUFMGR_Buf_Free(r, nullptr);
    note("reply too long");
    // take() has removed the overlong buffer, so the stream is set up anew and the reply starts
    // again from its version.
    if (!out.write()) return false;
    STRM_PutFullInt32(*out, replyVersion);
    STRM_PutFullInt32(*out, kStatusFailure);
    STRM_PutString(*out, "[HY000]Reply too long");
    r = out.take();
    if (r == nullptr) return false;
  }
  rc = 0;
  if (c->kind == kEncryptDes || c->kind == kEncryptTripleDes)
    rc = DES_EncryptData(c->desOut, r, r, c->st);
  else if (c->kind == kEncryptSwap)
    rc = ByteSwap_EncryptData(c->swap, r, r, c->st);
  // Broken padding: a length that is no multiple of the block size.
  if (rc == 0 && profile_.badPadding && r->headerOffset + r->length < r->size) r->length++;
  // The payload begins headerOffset bytes into the buffer; what lies ahead of it is not sent.
  reply->assign((const char *)r->data + r->headerOffset, (size_t)r->length);
  BUFMGR_Buf_Free(r, c->st);
  ERRLIB_ErrorStack_Clear(c->st);
  return rc == 0;
}

void TestServer::answer(Connection &c, const Entry &e, Answer *out) {
  switch (e.code) {
    case kVerbProvide: provide(c, e, out); break;
    case kVerbAuthenticate: authenticate(c, e, out); break;
    case kVerbLogon: logon(c, e, out); break;
    case kVerbLogoff: logoff(c, e, out); break;
    case kVerbDefineDescribe:
    case kVerbDefineDescribeParam: defineDescribe(c, e, out); break;
    case kVerbAdmin: adminVerb(c, e, out, answerAdmin); break;
    case kVerbManagement: adminVerb(c, e, out, answerManagement); break;
    case kVerbMonitor: adminVerb(c, e, out, answerMonitor); break;
    case kVerbQueryEventLog: adminVerb(c, e, out, answerQueryEventLog); break;
    default:
      // statementVerb returns false for a code it does not serve, and only then does the entry
      // fail as not served.
      if (statementVerb(c, e, out)) break;
      note("verb " + std::to_string(e.code) + " not served");
      out->failure = "[HYC00]Verb " + std::to_string(e.code) + " is not served";
  }
}

void TestServer::provide(Connection &c, const Entry &e, Answer *out) {
  Stream in(bm_), w(bm_);
  if (!in.read(e.body) || !w.write()) {
    out->failure = "[HY001]Memory";
    return;
  }
  uint16_t object = 0;
  int16_t level = 0, op = 0;
  int32_t count = 0;
  STRM_GetPaddedUInt16(*in, &object);
  STRM_GetPaddedInt16(*in, &level);
  STRM_GetPaddedInt16(*in, &op);
  STRM_GetInt32(*in, &count);
  std::string line = "provide level=" + std::to_string(level) + " op=" + std::to_string(op) +
                     " object=" + std::to_string(object);
  // The level indexes provides, so it is checked before use. Op 1 stores values and answers with
  // an empty body, op 2 only reads, and op 3 stores and sends the values back. Entries of op 2
  // therefore carry an id and a type but no value.
  if (in.failed() || level < 1 || level > 3 || op < 1 || op > 3 || count < 0) {
    out->failure = "[HY024]Malformed provide";
    note(line + " malformed");
    return;
  }
  if (op != 1) STRM_PutFullInt32(*w, count);
  for (int32_t i = 0; i < count && !in.failed(); i++) {
    int32_t id = 0;
    int16_t type = 0;
    STRM_GetFullInt32(*in, &id);
    STRM_GetPaddedInt16(*in, &type);
    // A read of an id the server does not hold answers the empty value of
    // the asked type and leaves the id unheld (never stored as 0).
    ProvideValue unheld;
    auto held = c.provides[level].find(id);
    bool known = held != c.provides[level].end();
    // A reference, so the assignments below write straight into the connection's map. Op 2 looks
    // the id up with find, because operator[] would create it.
    ProvideValue &v = op != 2 ? c.provides[level][id] : known ? held->second : unheld;
    if (op != 2) {
      if (type == 4) {
        v.isString = true;
        v.text = in.text();
      } else {
        v.isString = false;
        STRM_GetFullInt32(*in, &v.number);
      }
    }
    line += " " + std::to_string(id);
    if (op == 2 && !known)
      line += " not provided";
    else if (!v.isString)
      line += "=" + std::to_string(v.number);
    else if (v.text.size() > kNotedText)
      line += lengthOf("", v.text.size());
    else
      line += "=\"" + v.text + "\"";
    // The asked type decides the form of the answer, so that the client can read on: a held text
    // asked for as a number gives 0, a held number asked for as text gives an empty string.
    if (op != 1) {
      if (type == 4)
        STRM_PutString(*w, v.isString ? v.text.c_str() : "");
      else
        STRM_PutFullInt32(*w, v.isString ? 0 : v.number);
    }
  }
  note(line);
  if (in.failed()) {
    out->failure = "[HY024]Malformed provide";
    return;
  }
  out->tooLong = w.failed();
  out->body = w.bytes();
}

LoadedMechanism *TestServer::mechanism(const std::string &name, std::string *error) {
  const Mechanism *m = nullptr;
  // Names match without regard to case, and if several match, the last one in the map's order is
  // taken.
  for (auto &kv : profile_.mechanisms)
    if (strcasecmp(kv.first.c_str(), name.c_str()) == 0) m = &kv.second;
  if (m == nullptr) {
    *error = "[28000]Unknown security mechanism";
    return nullptr;
  }
  std::lock_guard<std::mutex> g(mu_);
  // Plug-ins are kept by library path, not by name, so names that share a library share one
  // record, started for whichever was asked for first. mu_ is held through loading and Init, so
  // two connections cannot start the same library twice, and note() must not be called from here.
  auto it = mechs_.find(m->library);
  if (it != mechs_.end()) return it->second.get();
  auto lm = std::make_unique<LoadedMechanism>();
  lm->library = dlopen(m->library.c_str(), RTLD_NOW | RTLD_LOCAL);
  void *entry = lm->library != nullptr ? dlsym(lm->library, m->entry.c_str()) : nullptr;
  if (entry == nullptr) {
    *error = "[28000]Security mechanism cannot be loaded";
    return nullptr;
  }
  // A plug-in built with the user access's test seam logs on with the
  // profile's PAM configuration.
  using SetPamConfDir = void (*)(const char *);
  SetPamConfDir setConfDir = (SetPamConfDir)dlsym(lm->library, kPamConfDirSeam);
  if (setConfDir != nullptr && !profile_.pamConfDir.empty())
    setConfDir(profile_.pamConfDir.c_str());
  lm->providerName = m->providerName;
  lm->record.library = lm->library;
  // Init is called on a record that holds only these two fields; the functions it leaves null are
  // skipped or replaced by the callers.
  lm->record.Init = (VGSS_InitFn)entry;
  int32_t minor = 0;
  if (lm->record.Init(&lm->record, &minor) >= VGSS_FIRST_FAILURE) {
    // Otherwise ~LoadedMechanism would shut down a mechanism that never started. The library is
    // still closed.
    lm->record.DeInit = nullptr;
    *error = "[28000]Security mechanism cannot be started";
    return nullptr;
  }
  // The pointer stays good after the move, since the map takes over the object without moving it,
  // and holds it until the server goes.
  LoadedMechanism *out = lm.get();
  mechs_[m->library] = std::move(lm);
  return out;
}

// Handles one round of a token exchange: the entry brings a mechanism name and the client's token,
// the answer a status and the server's token. While the mechanism asks for more, exchangeOpen
// stays true and the next entry continues with the same context; otherwise the next entry begins
// anew.
void TestServer::authenticate(Connection &c, const Entry &e, Answer *out) {
  Stream in(bm_), w(bm_);
  if (!in.read(e.body) || !w.write()) {
    out->failure = "[HY001]Memory";
    return;
  }
  std::string name = in.text();
  int32_t clientStatus = 0;
  STRM_GetInt32(*in, &clientStatus);
  std::string error;
  LoadedMechanism *lm = mechanism(name, &error);
  if (lm == nullptr) {
    note("authenticate " + name + " refused");
    out->failure = error;
    return;
  }
  VGSS_Mechanism *m = &lm->record;
  int32_t minor = 0;
  if (c.mech != lm) {
    if (c.mech != nullptr) {
      // Another mechanism than last time: the old one's state goes.
      VGSS_Mechanism *old = &c.mech->record;
      if (c.context != nullptr && old->Delete_sec_context != nullptr)
        old->Delete_sec_context(old, &c.context, &minor);
      if (c.credential != nullptr && old->Release_cred != nullptr)
        old->Release_cred(old, &c.credential, &minor);
    }
    c.mech = lm;
    // Cleared even where the old mechanism had no function to release them, since its handles mean
    // nothing to the new one.
    c.credential = c.context = nullptr;
    c.exchangeOpen = false;
    if (m->Acquire_cred != nullptr)
      m->Acquire_cred(m, &c.credential, nullptr, lm->providerName.c_str(), VGSS_CRED_ACCEPT,
                      &minor);
  }
  if (!c.exchangeOpen) {
    // A new authentication: a fresh context for it (the one before, and the
    // user it logged on, go).
    if (c.context != nullptr && m->Delete_sec_context != nullptr)
      m->Delete_sec_context(m, &c.context, &minor);
    c.context = nullptr;
    if (m->Create_sec_context != nullptr)
      m->Create_sec_context(m, lm->providerName.c_str(), &c.context, &minor);
  }
  // The client's token: the mechanism's own form, else a binary value.
  std::string token;
  if (m->UnstreamToken_sec_context != nullptr) {
    void *t = nullptr;
    int32_t n = 0;
    if (m->UnstreamToken_sec_context(m, c.context, *in, &t, &n, &minor) < VGSS_FIRST_FAILURE &&
        t != nullptr && n > 0) {
      // Copied, because the mechanism takes its own token back before Accept sees the data.
      token.assign((const char *)t, (size_t)n);
      if (m->ReleaseUnstreamedToken_sec_context != nullptr)
        m->ReleaseUnstreamedToken_sec_context(m, c.context, t, &minor);
    }
  } else {
    int32_t n = STRM_GetBinaryLength(*in);
    // The length comes from the client, so it is checked before memory is reserved for it. Reading
    // it leaves it in the stream: STRM_GetBinary passes over it itself, and for an empty value the
    // four bytes are skipped by hand.
    if (n > 0 && n <= kMaxText) {
      token.resize((size_t)n);
      STRM_GetBinary(*in, &token[0], &n);
    } else {
      STRM_SkipBytes(*in, 4);
    }
  }
  note("authenticate " + name + " status=" + std::to_string(clientStatus) + " " +
       lengthOf("token", token.size()));
  if (in.failed()) {
    // The context may be halfway through an exchange, so the next entry has to begin with a fresh
    // one.
    c.exchangeOpen = false;
    out->failure = "[08S01]Malformed authentication";
    return;
  }
  int32_t outLength = 0;
  void *outToken = nullptr;
  uint32_t status = m->Accept_sec_context == nullptr
                        ? (uint32_t)VGSS_S_FAILURE
                        : m->Accept_sec_context(m, &c.context, c.credential, (int32_t)token.size(),
                                                token.empty() ? nullptr : token.data(), &outLength,
                                                &outToken, &minor);
  // Set before the failure test, so a failed round closes the exchange as well.
  c.exchangeOpen = status == VGSS_S_CONTINUE_NEEDED;
  if (status >= VGSS_FIRST_FAILURE) {
    out->failure = "[28000]" + mechanismError(m, c.context, status, minor, profile_.catalogue);
    return;
  }
  STRM_PutInt32(*w, (int32_t)status);
  if (m->StreamToken_sec_context != nullptr)
    m->StreamToken_sec_context(m, c.context, *w, outToken, outLength, &minor);
  else
    STRM_PutBinary(*w, outToken, outToken == nullptr ? 0 : outLength);
  // Only after outToken has been written to the reply.
  if (m->Release_buffer != nullptr) m->Release_buffer(m, &c.context, &minor);
  out->body = w.bytes();
}

void TestServer::logon(Connection &c, const Entry &e, Answer *out) {
  Stream in(bm_), w(bm_);
  if (!in.read(e.body) || !w.write()) {
    out->failure = "[HY001]Memory";
    return;
  }
  KTRN_AttrList *list = nullptr;
  KTRN_AttrList_Create(&list);
  KTADM_STRM_GetAttributesEx(*in, &list, KTADM_STRM_SCRAMBLED);
  note("logon" + describeList(list));
  // A profile without users lets everyone log on.
  bool known = profile_.users.empty() || knownUser(list);
  KTRN_KeyVal *named = KTRN_AttrList_Find(list, kAttrUser);
  std::string user = named != nullptr && KTRN_KeyVal_GetType(named) == KTRN_TYPE_STRING
                         ? KTRN_KeyVal_GetString(named)
                         : "";
  // known and user were worked out first because the list ends here; user is a copy of the text.
  KTRN_AttrList_Destroy(list);
  if (in.failed()) {
    out->failure = "[08S01]Malformed logon";
    return;
  }
  if (!known) {
    out->failure = kBadUser;
    return;
  }
  if (!profile_.logonRefusal.empty()) {
    out->failure = profile_.logonRefusal;
    return;
  }
  int32_t id = c.nextSession++;
  c.sessions[id] = true;
  // The log has its own session numbers across connections, so the number returned is kept under
  // the id this client uses.
  if (c.admin.live != nullptr) c.liveSessions[id] = c.admin.live->logon(id, user);
  STRM_PutPaddedUInt16(*w, (uint16_t)id);
  // Only clients of protocol version 9 and up get the code page after the session id.
  if (c.version > 8) STRM_PutString(*w, profile_.logonCodePage.c_str());
  out->body = w.bytes();
}

// The logon's user id and password name a user of [Users].
bool TestServer::knownUser(KTRN_AttrList *list) const {
  // Both attributes must be there and be strings. With no users in the profile this would refuse
  // everyone, so logon() asks only when there are some.
  KTRN_KeyVal *user = KTRN_AttrList_Find(list, kAttrUser);
  KTRN_KeyVal *password = KTRN_AttrList_Find(list, kAttrPassword);
  if (user == nullptr || password == nullptr || KTRN_KeyVal_GetType(user) != KTRN_TYPE_STRING ||
      KTRN_KeyVal_GetType(password) != KTRN_TYPE_STRING)
    return false;
  auto it = profile_.users.find(KTRN_KeyVal_GetString(user));
  return it != profile_.users.end() && it->second == KTRN_KeyVal_GetString(password);
}

// The administration verbs: the connection's context, the answer noted.
void TestServer::adminVerb(Connection &c, const Entry &e, Answer *out, AdminAnswer answerFn) {
  Stream in(bm_), w(bm_);
  if (!in.read(e.body) || !w.write()) {
    out->failure = "[HY001]Memory";
    return;
  }
  // Looked up for each verb, since a provide entry may have changed it in between; if it is not
  // held as text, the name found earlier stays.
  auto named = c.provides[1].find(kProvideDataSource);
  if (named != c.provides[1].end() && named->second.isString)
    c.admin.namedDataSource = named->second.text;
  std::string line;
  // The line is noted whether or not the verb succeeds; on false the function has had out->failure
  // to fill in, and no body is sent.
  bool ok = answerFn(c.admin, *in, *w, &line, &out->failure);
  note(line);
  if (!ok) return;
  out->tooLong = w.failed();
  out->body = w.bytes();
}

void TestServer::logoff(Connection &c, const Entry &e, Answer *out) {
  Stream in(bm_);
  if (!in.read(e.body)) {
    out->failure = "[HY001]Memory";
    return;
  }
  uint16_t id = 0;
  STRM_GetPaddedUInt16(*in, &id);
  note("logoff " + std::to_string(id));
  // erase tells whether the session existed, so a second logoff of the same id fails.
  if (in.failed() || c.sessions.erase(id) == 0) {
    out->failure = "[08003]No such session";
    return;
  }
  auto live = c.liveSessions.find(id);
  // logon() adds an entry only when admin.live is set, so past this point that pointer is not
  // null.
  if (live == c.liveSessions.end()) return;
  c.admin.live->logoff(live->second);
  // Drops the log's record of this session's statements; erase returns the next element, which
  // keeps the loop valid. The back end's statements are not touched here.
  for (auto s = c.liveStatements.begin(); s != c.liveStatements.end();)
    s = s->second == live->second ? c.liveStatements.erase(s) : std::next(s);
  c.liveSessions.erase(live);
}

void TestServer::noteStatement(Connection &c, int32_t verb, int32_t statement) {
  if (c.admin.live == nullptr) return;
  LiveState &live = *c.admin.live;
  if (verb == kVerbOpen) {
    // An open has to be noted after the back end made the statement, because its session is asked
    // for here. Later verbs use the number kept in liveStatements, so a close can be noted even
    // when the back end no longer has the statement.
    auto s = c.liveSessions.find(c.backend->session(statement));
    if (s == c.liveSessions.end()) return;
    c.liveStatements[statement] = s->second;
    live.statementOpened(s->second, statement);
    return;
  }
  auto it = c.liveStatements.find(statement);
  if (it == c.liveStatements.end()) return;
  if (verb == kVerbClose) {
    live.statementClosed(it->second, statement);
    c.liveStatements.erase(it);
  } else if (verb == kVerbExec || verb == kVerbExecDirect || verb == kVerbExecRsn ||
             verb == kVerbExecArray) {
    live.executed(it->second, statement);
  }
}

}  // namespace twts
