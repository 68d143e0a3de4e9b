/*
 * Answers four administration verbs of the server: admin sub-verbs, management events, monitor
 * objects and event-log queries. Each answer function reads its request from one stream while
 * writing the reply to another, appends a note of the traffic to a text line, and returns false
 * with a failure text when the whole request must fail. An entry is answered from the server's
 * live state (data model, tree snapshot, event log) when the context has it, otherwise from the
 * scripted profile. The reply header goes out before the entries are read, so a failed request
 * leaves a partial reply behind. The context also carries state between requests, namely the log
 * cursor and the data source flag.
 */
#include "testserver/admin/tsadmin.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "admin/ktadmclt.h"
#include "admin/ktadmin.h"
#include "runtime/ktattrl.h"
#include "runtime/mmflat.h"
#include "testserver/core/tsnote.h"
#include "wire/ktadmobj.h"

namespace twts {

namespace {

// The two event kinds bound the sub-verbs whose scripted reply carries events. The time base gives
// those events fixed, increasing times, so replies are the same on every run.
enum : int32_t {
  kMaxEntries = 32767,
  kFlagBytes = 1,
  kFirstEventKind = 1,
  kLastEventKind = 4,
  kEventTimeBase = 1700000000,
  kOptionSources = 1
};

// Management sub-verbs and the start event.
enum : int32_t {
  kMgAgent = 100,
  kMgService = 101,
  kMgPing = 106,
  kMgIsActive = 107,
  kEventStart = 38
};

// Monitoring sub-verbs: refresh, list children, list children with their
// subtrees.
enum : int32_t { kMonRefresh = 103, kMonList = 104, kMonListDeep = 105 };

// Event-log sub-verbs.
enum : int32_t {
  // The four fetching sub-verbs must stay contiguous from 1 to 4: liveEventLog decides by that
  // range whether events follow the count in a reply.
  kElGetFirst = 1,
  kElGetLast = 2,
  kElGetNext = 3,
  kElGetPrevious = 4,
  kElMoveForward = 5,
  kElMoveBackward = 6,
  kElMoveBegin = 7,
  kElMoveEnd = 8,
  kElGetSize = 9,
  kElGetNrEvents = 10,
  kElGetSingleService = 11,
  kElGetServiceId = 12,
  kElGetFreeSpace = 13
};

const char kMalformedAdmin[] = "[08S01]Malformed administration request";

// A string of the request, or "" (bounded like every text the server reads).
std::string text(STRM_Handle *in) {
  // The length is looked at before anything is allocated. A negative or oversized length, or a
  // stream already in error, yields "" and the string is skipped so that the next read starts at
  // the following field. No error is set here, so callers test in->error themselves after reading
  // an entry.
  int32_t n = STRM_GetStringLength(in);
  if (n < 0 || n > 32000 || in->error != 0) {
    STRM_SkipString(in);
    return std::string();
  }
  // One byte more than the length leaves room for the terminator that comes with the text.
  std::string out((size_t)n + 1, '\0');
  STRM_GetString(in, &out[0], n + 1);
  // Drops the terminator, and with it whatever follows an earlier zero byte: the stored length
  // always equals the C string length.
  out.resize(strlen(out.c_str()));
  return out;
}

// Reads the entry count and writes the reply word and the result count.
bool entries(STRM_Handle *in, STRM_Handle *out, const char *verb, uint32_t *n, std::string *line,
             std::string *failure) {
  STRM_GetUInt32(in, n);
  *line += std::string(verb) + " n=" + std::to_string(*n);
  // The count is checked before it is echoed or used as a loop bound; 32767 passes and 32768 is
  // malformed.
  if (in->error != 0 || *n > kMaxEntries) {
    *failure = kMalformedAdmin;
    return false;
  }
  // The reply word 0 and the count promise n results, so a caller that returns true must have
  // written one result per entry. Later trouble with a single entry goes into that entry's own
  // code.
  STRM_PutUInt32(out, 0);
  STRM_PutUInt32(out, *n);
  return true;
}

// A list made and destroyed with its scope.
class List {
 public:
  List() { KTRN_AttrList_Create(&list_); }
  ~List() { KTRN_AttrList_Destroy(list_); }
  // A copy would destroy the same list a second time.
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  KTRN_AttrList *get() { return list_; }
  // Adding to a list can move it, so functions that add take the address and store the new pointer
  // through it. A pointer taken earlier with get() must not be used after an add.
  KTRN_AttrList **address() { return &list_; }
  void add(int32_t id, const ProvideValue &v) {
    if (v.isString)
      KTRN_AttrList_AddString(&list_, id, v.text.c_str());
    else
      KTRN_AttrList_AddInteger(&list_, id, v.number);
  }

 private:
  KTRN_AttrList *list_ = nullptr;
};

// The value in the other value type: a number as its text, a text as 0 (or
// its number when it reads as one).
ProvideValue otherType(const ProvideValue &v) {
  // For example 42 becomes "42", "12ab" becomes 12 because strtol stops at the first non-digit,
  // and "abc" becomes 0.
  ProvideValue w;
  w.isString = !v.isString;
  if (w.isString)
    w.text = std::to_string(v.number);
  else
    w.number = (int32_t)strtol(v.text.c_str(), nullptr, 10);
  return w;
}

// Sub-verb 106: the wanted ids (the integer values of the request list) of
// the data source, in request order; an id it lacks is not answered.
bool dataSource(AdminContext &c, KTRN_AttrList *wanted, List *result, std::string *line,
                std::string *failure) {
  const Profile &p = *c.profile;
  // The first request on a context gets the profile's default source even when a source has been
  // named; the named one counts from the second request on.
  std::string name =
      c.served106 && !c.namedDataSource.empty() ? c.namedDataSource : p.defaultDataSource;
  // Set before the lookup, so a first request that fails on an unknown source still counts as the
  // first.
  c.served106 = true;
  *line += " source=" + name;
  auto it = p.dataSources.find(name);
  if (it == p.dataSources.end()) {
    *failure = "[08001]Unknown data source " + name;
    return false;
  }
  const DataSource &ds = it->second;
  for (KTRN_KeyVal *kv = KTRN_AttrList_GetFirst(wanted); kv != nullptr;
       kv = KTRN_AttrList_GetNext(wanted, kv)) {
    int32_t id = KTRN_KeyVal_GetInteger(kv);
    auto v = ds.values.find(id);
    if (v == ds.values.end()) continue;
    // One id of the source can be set up to come back in the wrong value type, which shows how a
    // client copes with it.
    result->add(id, id == ds.wrongTypeId ? otherType(v->second) : v->second);
  }
  // The extra value goes last and is sent whether or not its id was asked for.
  if (ds.answerExtra) result->add(ds.extraId, ds.extraValue);
  return true;
}

// The values of the listed ids (integer values of the request list) of an
// entity, in request order.
void listedValues(KTRNDM_Entity *e, KTRN_AttrList *ids, KTRN_AttrList **result) {
  // An attribute that occurs several times in the entity contributes each of its values, and an id
  // listed twice contributes them twice. An id the entity lacks adds nothing.
  for (KTRN_KeyVal *id = KTRN_AttrList_GetFirst(ids); id != nullptr;
       id = KTRN_AttrList_GetNext(ids, id)) {
    int32_t attribute = KTRN_KeyVal_GetInteger(id);
    for (KTRN_KeyVal *v = KTRN_AttrList_Find(e->attributes, attribute); v != nullptr;
         v = KTRN_AttrList_FindNext(e->attributes, attribute, v))
      KTRN_AttrList_AddKeyVal(result, v);
  }
}

// Two ranges of sub-verbs go to the local administration code. The two version sub-verbs are cut
// out of the first range, so fromModel declines them and answerAdmin answers them from the
// profile.
bool inLocalTable(int32_t subVerb) {
  return (subVerb >= KTADM_SV_LIST_KEYS && subVerb <= KTADM_SV_FIND_VALUES &&
          subVerb != kSubVerbVersionQuery && subVerb != kSubVerbVersionCheck) ||
         (subVerb >= KTADM_OS_TYPE && subVerb <= KTADM_OS_HOST);
}

// A sub-verb on the server's data model; false when the model does not
// answer it (the profile's rules then do). *code is the entry's result.
bool fromModel(AdminContext &c, int32_t subVerb, int32_t type, KTRN_AttrList *keys,
               KTRN_AttrList *values, KTRN_AttrList **result, InstanceColl *coll, int32_t *code,
               std::string *line, std::string *failure, bool *ok) {
  // Held until return, because the entities found below are pointers into the model and are read
  // after the search.
  std::lock_guard<std::mutex> g(*c.modelLock);
  KTRNDM *dm = c.model;
  // An empty list on the wire is the client's "none".
  KTRN_AttrList *k = KTRN_AttrList_GetNrEntries(keys) > 0 ? keys : nullptr;
  KTRN_AttrList *v = KTRN_AttrList_GetNrEntries(values) > 0 ? values : nullptr;
  if (inLocalTable(subVerb)) {
    // A handle filled in by hand to run the client library's local mode directly on the server's
    // own model. It lives only for this one call.
    KTADM_AdminHandle h = {};
    h.mode = KTADM_MODE_LOCAL;
    h.dataModel = dm;
    h.path = dm->fileName;
    h.open = 1;
    h.borrowed = 1;
    AdminBatchEntry e = {1, subVerb, type, k, v, coll, result, 0};
    ERRLIB_ErrorStack *st = nullptr;
    ERRLIB_ErrorStack_Create(&st);
    if (KTADMCLT_AdminSubVerb_DoLocal(&h, &e, st) != 0) {
      *code = KTADMCLT_MapErrorStack(st);
    } else {
      ERRLIB_ErrorStack_Destroy(st);
    }
    // True means answered, not succeeded: a failed sub-verb travels to the client in *code and the
    // remaining entries are still processed.
    return true;
  }
  // Starts the walk before the first entity; the get-first and get-next calls below advance it.
  int32_t position = -1;
  KTRNDM_Entity *e = nullptr;
  switch (subVerb) {
    case kSubVerbServices:
    // Both sub-verbs collect the services without a filter; they differ only in the flag that asks
    // for whole entities.
    case kSubVerbServicesWhole: {
      ERRLIB_ErrorStack *st = nullptr;
      ERRLIB_ErrorStack_Create(&st);
      if (KTADM_Admin_FindEntities(dm, KTRNDM_TYPE_SERVICE, nullptr, coll,
                                   subVerb == kSubVerbServicesWhole ? 1 : 0, st) != 0)
        *code = KTADMCLT_MapErrorStack(st);
      else
        ERRLIB_ErrorStack_Destroy(st);
      return true;
    }
    case kSubVerbServiceValues:
      // The values of all services run into one flat list, service after service, with nothing
      // marking where one ends.
      for (KTRNDM_GetFirstEntity(dm, KTRNDM_TYPE_SERVICE, &position, &e, nullptr); e != nullptr;
           KTRNDM_GetNextEntity(dm, KTRNDM_TYPE_SERVICE, &position, &e, nullptr))
        listedValues(e, values, result);
      return true;
    case kSubVerbDataSource: {
      // An empty name means the default source. Unlike the profile's version in dataSource, a
      // named source applies from the first request.
      std::string name = c.namedDataSource.empty() ? KTADM_DEFAULT_DATASOURCE : c.namedDataSource;
      *line += " source=" + name;
      List match;
      KTRN_AttrList_AddString(match.address(), KTADM_ATTR_DATASOURCE_NAME, name.c_str());
      // An unknown source fails the whole request, not just the entry: ok turns false, and
      // answerAdmin tests it before it looks at the return value.
      if (KTRNDM_FindFirstEntity(dm, KTRNDM_TYPE_DATA_SOURCE, match.get(), nullptr, &e, nullptr) !=
              0 ||
          e == nullptr) {
        *failure = "[08001]Unknown data source " + name;
        *ok = false;
        return true;
      }
      listedValues(e, values, result);
      return true;
    }
    // Answered with result 0 and no values or entities, so the profile's scripts are not consulted
    // for it.
    case kSubVerbAuthorizations: return true;
    default: return false;
  }
}

// Verb 32 on a server with a data model: 100 the agent takes every event;
// 101 needs the service (named in the entry, or for a start by the event's
// attribute 20) in the model; 106 and 107 answer 0 for services the profile
// lists as running, else 1; other sub-verbs are not known.
int32_t managementCode(AdminContext &c, int32_t subVerb, const std::string &name, int32_t event,
                       KTRN_AttrList *attributes) {
  const std::vector<std::string> &running = c.profile->runningServices;
  switch (subVerb) {
    case kMgAgent: return KTADM_RC_OK;
    case kMgService: {
      std::string target = name;
      KTRN_KeyVal *named = KTRN_AttrList_Find(attributes, KTADM_ATTR_SERVICE_NAME);
      // The attribute stands in only for a missing name, only on a start event, and only when it
      // holds a string. Otherwise the search runs with the name as given, even if empty.
      if (target.empty() && event == kEventStart && named != nullptr &&
          KTRN_KeyVal_GetType(named) == KTRN_TYPE_STRING)
        target = KTRN_KeyVal_GetString(named);
      std::lock_guard<std::mutex> g(*c.modelLock);
      List match;
      KTRN_AttrList_AddString(match.address(), KTADM_ATTR_SERVICE_NAME, target.c_str());
      KTRNDM_Entity *e = nullptr;
      ERRLIB_ErrorStack *st = nullptr;
      ERRLIB_ErrorStack_Create(&st);
      // A search that fails and one that finds nothing give the same answer, so the error records
      // are dropped below.
      bool found =
          KTRNDM_FindFirstEntity(c.model, KTRNDM_TYPE_SERVICE, match.get(), nullptr, &e, st) == 0 &&
          e != nullptr;
      ERRLIB_ErrorStack_Destroy(st);
      return found ? KTADM_RC_OK : KTADM_RC_NO_ENTITY;
    }
    case kMgPing:
    case kMgIsActive:
      return std::find(running.begin(), running.end(), name) != running.end() ? KTADM_RC_OK
                                                                              : KTADM_RC_FAILED;
    default: return KTADM_RC_BAD_ARGUMENT;
  }
}

// Verb 33 on a server with a data model: the result and the objects of one
// entry from a snapshot of the server's state. 103 sends the node at the
// path with its subtree, 104 its children alone, 105 its children with
// their subtrees; a path without a node answers 61 and no objects. The
// result and the number of objects, as noted.
std::string liveObjects(AdminContext &c, int32_t subVerb, const std::string &path,
                        STRM_Handle *out) {
  // The snapshot belongs to this function, which frees it at the end; the walk therefore needs no
  // lock on the live state.
  TREE *tree = c.live->snapshot();
  TREE_NODE *node = nullptr;
  KTADM_ObjectList *objects = nullptr;
  ERRLIB_ErrorStack *st = nullptr;
  ERRLIB_ErrorStack_Create(&st);
  int32_t code = KTADM_RC_OK;
  // The order of these tests matters: the path is looked up only once the tree, the list and the
  // sub-verb are known to be usable, so code OK guarantees a node for the walks below.
  if (tree == nullptr || KTADM_ObjectList_Create(&objects, st) != 0)
    code = KTADM_RC_NO_MEMORY;
  else if (subVerb < kMonRefresh || subVerb > kMonListDeep)
    code = KTADM_RC_BAD_ARGUMENT;
  else if (TREE_GetNode(tree, path.c_str(), &node) != TREE_OK)
    code = KTADM_RC_NO_NODE;
  int32_t count = 0;
  // For a node with three children, 103 adds the node itself and notes n=1, while 104 and 105 add
  // the children and note n=3.
  if (code == KTADM_RC_OK && subVerb == kMonRefresh) {
    KTADM_ObjectList_Add(objects, node, st);
    count = 1;
  } else if (code == KTADM_RC_OK) {
    for (TREE_NODE *n = node->firstChild; n != nullptr; n = n->nextSibling, count++)
      KTADM_ObjectList_Add(objects, n, st);
  }
  STRM_PutInt32(out, code);
  // The last argument asks for subtrees, which only 104 leaves out. On an error the result is
  // followed by a null object list, so the reply keeps its shape.
  KTADM_STRM_PutObjects(out, code == KTADM_RC_OK ? objects : nullptr, subVerb == kMonList ? 0 : 1);
  // The list goes before the tree, so it never outlives the nodes it was given.
  if (objects != nullptr) KTADM_ObjectList_Destroy(objects);
  if (tree != nullptr) TREE_Free(tree);
  ERRLIB_ErrorStack_Destroy(st);
  return std::to_string(code) + " n=" + std::to_string(count);
}

// The filter of an event-log entry: the request's and the entry's, both
// when both are given.
std::string bothFilters(const std::string &request, const std::string &entry) {
  if (request.empty()) return entry;
  if (entry.empty()) return request;
  // The parentheses keep operators inside each filter from binding across the join: "a or b" with
  // "c" gives "(a or b) and (c)".
  return "(" + request + ") and (" + entry + ")";
}

// One event-log sub-verb on the server's log and the connection's cursor
// (the log's lock held): the entry's result, *count its count, *events the
// events of 1 to 4.
int32_t eventLogEntry(AdminContext &c, int32_t subVerb, const char *filter, uint32_t *count,
                      KTEV_Event **events, ERRLIB_ErrorStack *st) {
  KTEVLOG *log = c.live->log();
  // The cursor functions take a signed count, so a wanted count of 4294967295 is cut to
  // 2147483647. The caller's count is then zeroed, and every early return below reports 0.
  int32_t n = (int32_t)std::min<uint32_t>(*count, INT32_MAX);
  *count = 0;
  // Going to the beginning is done by closing the cursor and opening a fresh one, not by moving
  // it.
  bool reopen = subVerb == kElGetFirst || subVerb == kElMoveBegin;
  if (reopen && c.cursor != nullptr) {
    KTEVLOG_Cursor_Close(c.cursor, st);
    c.cursor = nullptr;
  }
  // The cursor is opened on first need and stays in the context, so a later request goes on where
  // this one stopped. The 1 returned here only says that the reason is on the error stack.
  if (c.cursor == nullptr && KTEVLOG_Cursor_Open(log, &c.cursor, st) != 0) return 1;
  int32_t rc = 0;
  uint32_t value = 0;
  int32_t number = 0;
  switch (subVerb) {
    case kElGetFirst:
    // Get-first shares this fetch because its cursor has just been reopened at the beginning.
    case kElGetNext: rc = KTEVLOG_Cursor_FetchNext(c.cursor, events, &n, filter, st); break;
    case kElGetLast:
      // The last events are fetched backwards from the end, so a get-previous after this one
      // continues with older events.
      rc = KTEVLOG_Cursor_ToEnd(c.cursor, st);
      if (rc == 0) rc = KTEVLOG_Cursor_FetchPrevious(c.cursor, events, &n, filter, st);
      break;
    case kElGetPrevious: rc = KTEVLOG_Cursor_FetchPrevious(c.cursor, events, &n, filter, st); break;
    case kElMoveForward: rc = KTEVLOG_Cursor_MoveForward(c.cursor, &n, filter, st); break;
    case kElMoveBackward: rc = KTEVLOG_Cursor_MoveBackward(c.cursor, &n, filter, st); break;
    // The reopening above has already done the work.
    case kElMoveBegin: n = 0; break;
    case kElMoveEnd:
      n = 0;
      rc = KTEVLOG_Cursor_ToEnd(c.cursor, st);
      break;
    case kElGetSize:
      rc = KTEVLOG_GetSize(log, &value, st);
      // The detour through a signed number loses nothing: 3000000000 becomes -1294967296 here and
      // 3000000000 again when stored in *count.
      n = (int32_t)value;
      break;
    case kElGetNrEvents:
      rc = KTEVLOG_GetNrEvents(log, &number, st);
      n = number;
      break;
    case kElGetFreeSpace:
      rc = KTEVLOG_GetFreeSpace(log, &value, st);
      n = (int32_t)value;
      break;
    // The header of the reply carries what these ask.
    case kElGetSingleService:
    case kElGetServiceId: n = 0; break;
    default: return KTADM_RC_BAD_ARGUMENT;
  }
  if (rc != 0) return 1;
  *count = (uint32_t)n;
  return 0;
}

// Verb 36 on a server with a data model and an event log. Option bit 1
// sends the events' sources.
bool liveEventLog(AdminContext &c, uint8_t option, const std::string &filter, uint32_t n,
                  STRM_Handle *in, STRM_Handle *out, std::string *line, std::string *failure) {
  // Held for the whole reply, since eventLogEntry and the header calls all expect the log to stay
  // locked.
  std::lock_guard<std::mutex> g(c.live->logLock());
  KTEVLOG *log = c.live->log();
  ERRLIB_ErrorStack *st = nullptr;
  ERRLIB_ErrorStack_Create(&st);
  int32_t multi = 0;
  KTEVLOG_ServiceId id = {nullptr, nullptr};
  KTEVLOG_GetMultiServiceSetting(log, &multi, st);
  KTEVLOG_GetServiceId(log, &id, st);
  // Failures in reading the header are not reported: the preset values stand, giving the
  // single-service flag 1 and empty names.
  ERRLIB_ErrorStack_Clear(st);
  uint8_t single = multi == 0 ? 1 : 0;
  STRM_PutUInt32(out, 0);
  STRM_PutBinary(out, &single, kFlagBytes);
  STRM_PutString(out, id.userName != nullptr ? id.userName : "");
  STRM_PutString(out, id.hostName != nullptr ? id.hostName : "");
  // The names were allocated for this call and may be freed only now that they have been written.
  MMFLAT_Free(id.userName, MM_AT(nullptr));
  MMFLAT_Free(id.hostName, MM_AT(nullptr));
  // This verb's header puts the flag and names between the reply word and the count, so entries()
  // cannot write it.
  STRM_PutUInt32(out, n);
  bool ok = true;
  for (uint32_t i = 0; i < n && ok; i++) {
    int32_t subVerb = 0;
    uint32_t count = 0;
    STRM_GetInt32(in, &subVerb);
    STRM_GetUInt32(in, &count);
    std::string entryFilter = text(in);
    if (in->error != 0) {
      *failure = kMalformedAdmin;
      ok = false;
      break;
    }
    *line += " [" + std::to_string(subVerb) + " wanted=" + std::to_string(count) + " \"" +
             entryFilter + "\"";
    std::string both = bothFilters(filter, entryFilter);
    KTEV_Event *events = nullptr;
    int32_t code =
        eventLogEntry(c, subVerb, both.empty() ? nullptr : both.c_str(), &count, &events, st);
    // A bad argument is already the final code and has no record on the stack; any other failure
    // gets its code from the stack.
    if (code != 0 && code != KTADM_RC_BAD_ARGUMENT) code = KTADMCLT_MapErrorStack(st);
    ERRLIB_ErrorStack_Clear(st);
    if (code != 0) count = 0;
    // Only sub-verbs 1 to 4 are followed by events. For the others the count is the answer itself,
    // such as a log size or the number of events moved over, and must not be taken as events to
    // send.
    bool withEvents = subVerb >= kElGetFirst && subVerb <= kElGetPrevious;
    STRM_PutInt32(out, code);
    STRM_PutUInt32(out, count);
    for (uint32_t e = 0; withEvents && e < count; e++)
      KTADM_STRM_PutEvent(out, &events[e], option & kOptionSources);
    if (events != nullptr) KTEVLOG_FreeEvents(nullptr, events, (int32_t)count);
    *line += " -> " + std::to_string(code) + " n=" + std::to_string(count) + "]";
  }
  ERRLIB_ErrorStack_Destroy(st);
  return ok;
}

}  // namespace

// Each entry is read completely, then offered to fromModel, and falls to the profile's rules if
// that declines. The reply per entry is the code, the entities and the attributes, in that order.
bool answerAdmin(AdminContext &c, STRM_Handle *in, STRM_Handle *out, std::string *line,
                 std::string *failure) {
  const Profile &p = *c.profile;
  uint32_t n = 0;
  if (!entries(in, out, "admin", &n, line, failure)) return false;
  for (uint32_t i = 0; i < n; i++) {
    int32_t subVerb = 0;
    uint32_t type = 0;
    // Fresh lists per entry, so no value of one entry leaks into the next; they are freed on every
    // way out of the loop body.
    List keys, values, result;
    STRM_GetInt32(in, &subVerb);
    STRM_GetUInt32(in, &type);
    KTADM_STRM_GetAttributes(in, keys.address());
    KTADM_STRM_GetAttributes(in, values.address());
    if (in->error != 0) {
      *failure = kMalformedAdmin;
      return false;
    }
    *line += " [" + std::to_string(subVerb) + " type=" + std::to_string(type) + " keys={" +
             describeList(keys.get()) + " } values={" + describeList(values.get()) + " }";
    int32_t code = 0;
    InstanceColl *coll = nullptr;
    if (c.model != nullptr) InstanceColl_Create(&coll);
    bool ok = true;
    bool answered =
        c.model != nullptr && fromModel(c, subVerb, (int32_t)type, keys.get(), values.get(),
                                        result.address(), coll, &code, line, failure, &ok);
    if (!ok) {
      // The collection has no owning object like List, so it has to be destroyed by hand before
      // leaving.
      InstanceColl_Destroy(coll);
      return false;
    }
    if (!answered) switch (subVerb) {
        case kSubVerbVersionQuery:
          KTRN_AttrList_AddInteger(result.address(), kAttrDataModelVersion, p.dataModelVersion);
          break;
        // Any version the client presents is accepted: code 0 and no values.
        case kSubVerbVersionCheck: break;
        case kSubVerbDataSource:
          // Reached only without a model, because fromModel always answers this sub-verb. The
          // collection is null here, so returning leaves nothing to destroy.
          if (!dataSource(c, values.get(), &result, line, failure)) return false;
          break;
        default: {
          // A sub-verb without a script is no error; it answers code 0 with empty lists.
          auto s = p.adminScripts.find(subVerb);
          if (s != p.adminScripts.end()) {
            code = s->second.result;
            for (const auto &kv : s->second.values) result.add(kv.first, kv.second);
          }
        }
      }
    *line += " -> " + std::to_string(code) + "]";
    STRM_PutInt32(out, code);
    KTADM_STRM_PutEntities(out, coll);
    InstanceColl_Destroy(coll);
    KTADM_STRM_PutAttributes(out, result.get());
  }
  return true;
}

// Takes one event per entry and answers with one code. The profile's result wins when it is not 0;
// a 0 lets the live server decide.
bool answerManagement(AdminContext &c, STRM_Handle *in, STRM_Handle *out, std::string *line,
                      std::string *failure) {
  uint32_t n = 0;
  if (!entries(in, out, "management", &n, line, failure)) return false;
  for (uint32_t i = 0; i < n; i++) {
    // The two reads are separate declarators and so run left to right, which matches the order on
    // the wire.
    std::string name = text(in), qualifier = text(in);
    KTEV_Event event = {};
    List attributes;
    // The event borrows the list while it is read. Its pointer must be written back before any
    // return, or the destructor would work on an outdated one.
    event.attributes = attributes.get();
    KTADM_STRM_GetEvent(in, &event);
    // Reading may have moved the growing list.
    *attributes.address() = event.attributes;
    int32_t id = 0;
    STRM_GetInt32(in, &id);
    if (in->error != 0) {
      // The source text was allocated by reading the event, so both this path and the normal one
      // free it.
      MMFLAT_Free(event.source, MM_AT(nullptr));
      *failure = kMalformedAdmin;
      return false;
    }
    *line += " [" + std::to_string(id) + " " + name + "/" + qualifier +
             " event=" + std::to_string(event.id) + describeList(attributes.get());
    MMFLAT_Free(event.source, MM_AT(nullptr));
    int32_t code = c.profile->managementResult;
    // Live management also needs the context's model, which managementCode searches for the
    // service.
    if (c.live != nullptr && code == 0) {
      code = managementCode(c, id, name, event.id, attributes.get());
      *line += " -> " + std::to_string(code);
    }
    *line += "]";
    STRM_PutInt32(out, code);
  }
  return true;
}

bool answerMonitor(AdminContext &c, STRM_Handle *in, STRM_Handle *out, std::string *line,
                   std::string *failure) {
  uint32_t n = 0;
  if (!entries(in, out, "monitor", &n, line, failure)) return false;
  for (uint32_t i = 0; i < n; i++) {
    int32_t kind = 0;
    STRM_GetInt32(in, &kind);
    std::string path = text(in);
    if (in->error != 0) {
      *failure = kMalformedAdmin;
      return false;
    }
    *line += " [" + std::to_string(kind) + " " + path;
    // liveObjects writes the entry's code and objects itself, so the scripted reply is skipped. A
    // nonzero scripted result takes precedence over the live tree.
    if (c.live != nullptr && c.profile->monitorResult == 0) {
      *line += " -> " + liveObjects(c, kind, path, out) + "]";
      continue;
    }
    *line += "]";
    // The scripted objects, each without attributes or children.
    STRM_PutInt32(out, c.profile->monitorResult);
    STRM_PutFullInt32(out, (int32_t)c.profile->monitorObjects.size());
    for (const std::string &name : c.profile->monitorObjects) {
      STRM_PutString(out, name.c_str());
      KTADM_STRM_PutAttributes(out, nullptr);
      STRM_PutFullInt32(out, 0);
    }
  }
  return true;
}

// Reads its own header, since a flag and a filter precede the count, then passes the rest to the
// live log or plays the scripted one.
bool answerQueryEventLog(AdminContext &c, STRM_Handle *in, STRM_Handle *out, std::string *line,
                         std::string *failure) {
  const Profile &p = *c.profile;
  uint8_t flag = 0;
  int32_t capacity = kFlagBytes;
  STRM_GetBinary(in, &flag, &capacity);
  std::string filter = text(in);
  uint32_t n = 0;
  STRM_GetUInt32(in, &n);
  *line = "queryeventlog flag=" + std::to_string(flag) + " text=\"" + filter +
          "\" n=" + std::to_string(n);
  if (in->error != 0 || n > kMaxEntries) {
    *failure = kMalformedAdmin;
    return false;
  }
  // The count has been checked by now, but no reply byte written, so liveEventLog can write the
  // whole header. A scripted error keeps the reply on the profile even when a log exists.
  if (c.live != nullptr && c.live->hasLog() && p.eventLogResult == 0)
    return liveEventLog(c, flag, filter, n, in, out, line, failure);
  uint8_t replyFlag = (uint8_t)p.eventLogFlag;
  STRM_PutUInt32(out, 0);
  STRM_PutBinary(out, &replyFlag, kFlagBytes);
  STRM_PutString(out, p.eventLogUser.c_str());
  STRM_PutString(out, p.eventLogHost.c_str());
  STRM_PutUInt32(out, n);
  for (uint32_t i = 0; i < n; i++) {
    int32_t kind = 0;
    uint32_t wanted = 0;
    STRM_GetInt32(in, &kind);
    STRM_GetUInt32(in, &wanted);
    std::string entryFilter = text(in);
    if (in->error != 0) {
      *failure = kMalformedAdmin;
      return false;
    }
    *line += " [" + std::to_string(kind) + " wanted=" + std::to_string(wanted) + " \"" +
             entryFilter + "\"]";
    bool events = kind >= kFirstEventKind && kind <= kLastEventKind;
    // With 5 scripted events, a wanted count of 3 sends 3 and one of 10 sends 5; a kind outside 1
    // to 4 sends none. The scripted result does not change this number.
    uint32_t k = events ? std::min<uint32_t>((uint32_t)p.eventLogEvents, wanted) : 0;
    STRM_PutInt32(out, p.eventLogResult);
    STRM_PutUInt32(out, k);
    for (uint32_t e = 0; e < k; e++) {
      // Ids count from 1 and times from the base, so the third event has id 3 and time 1700000002.
      // Every entry starts over with the same events, as no cursor is kept here.
      KTEV_Event event = {(int32_t)e + 1, nullptr, kEventTimeBase + (int32_t)e, nullptr};
      KTADM_STRM_PutEvent(out, &event, 1);
    }
  }
  return true;
}

}  // namespace twts
