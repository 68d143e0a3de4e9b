/*
 * Keeps a table of logged-on sessions and their open statements, writes logon, logoff and
 * execution events to an event-log file, and copies the table into a tree for the monitoring
 * answers. Two locks divide the work: mu_ guards the sessions and the number counter, logMu_
 * guards the log. Methods that change a session and log it leave the mu_ block before append takes
 * logMu_, so the two are not held together here. Without an opened log the sessions are still
 * counted and append does nothing.
 */
#include "testserver/admin/tslive.h"

#include <time.h>

#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "runtime/mmflat.h"

namespace twts {

namespace {

const char kServicesFolder[] = "Services";
const char kSessionsFolder[] = "Sessions";
const char kStatementsFolder[] = "Statements";

// A new child of parent holding a new attribute list; null when the tree
// refuses it.
TREE_NODE *child(TREE *tree, TREE_NODE *parent, const std::string &name) {
  TREE_NODE *node = nullptr;
  if (TREE_CreateChild(tree, parent, nullptr, name.c_str(), &node) != TREE_OK) return nullptr;
  KTRN_AttrList_Create(&node->object->attributes);
  return node;
}

}  // namespace

// No lock is taken here, so threads using the sessions or the log must have finished before the
// object goes.
LiveState::~LiveState() {
  if (log_ == nullptr) return;
  ERRLIB_ErrorStack *st = nullptr;
  ERRLIB_ErrorStack_Create(&st);
  KTEVLOG_Destroy(log_, 1, st);
  ERRLIB_ErrorStack_Destroy(st);
}

bool LiveState::openLog(const std::string &path, uint32_t fileSize, const std::string &user,
                        const std::string &host, std::string *error) {
  std::lock_guard<std::mutex> g(logMu_);
  ERRLIB_ErrorStack *st = nullptr;
  ERRLIB_ErrorStack_Create(&st);
  KTEVLOG_ServiceId id = {const_cast<char *>(user.c_str()), const_cast<char *>(host.c_str())};
  bool ok = KTEVLOG_Create(&log_, path.c_str(), &id, 0, 1, fileSize, 1, st) == 0;
  ERRLIB_ErrorStack_Destroy(st);
  if (!ok) *error = "cannot open the event log " + path;
  return ok;
}

int32_t LiveState::logon(int32_t clientSession, const std::string &user) {
  int32_t number = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Numbers start at 1 and are not reused after a logoff, so within this object's life a number
    // in the log names one session.
    number = next_++;
    Session &s = sessions_[number];
    s.clientSession = clientSession;
    s.user = user;
  }
  append(kEventLogon, number, 0, user);
  return number;
}

void LiveState::logoff(int32_t number) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // An unknown number, or a second logoff of the same one, leaves before an event is written.
    // Erasing the session drops its statements too.
    if (sessions_.erase(number) == 0) return;
  }
  append(kEventLogoff, number, 0, std::string());
}

void LiveState::statementOpened(int32_t number, int32_t statement) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = sessions_.find(number);
  if (it != sessions_.end()) it->second.statements[statement] = 0;
}

void LiveState::statementClosed(int32_t number, int32_t statement) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = sessions_.find(number);
  if (it != sessions_.end()) it->second.statements.erase(statement);
}

void LiveState::executed(int32_t number, int32_t statement) {
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = sessions_.find(number);
    if (it == sessions_.end()) return;
    // The session's count rises even when the statement is not among its open ones. It also keeps
    // the executions of statements closed since, so it can exceed the sum over the Statements
    // folder.
    it->second.executions++;
    auto st = it->second.statements.find(statement);
    if (st != it->second.statements.end()) st->second++;
  }
  append(kEventExecute, number, statement, std::string());
}

void LiveState::append(int32_t event, int32_t number, int32_t statement, const std::string &user) {
  std::lock_guard<std::mutex> g(logMu_);
  if (log_ == nullptr) return;
  KTRN_AttrList *list = nullptr;
  KTRN_AttrList_Create(&list);
  KTRN_AttrList_AddInteger(&list, kAttrSessionId, number);
  // A zero statement or an empty user leaves its attribute out: a logoff event carries the session
  // number alone.
  if (statement != 0) KTRN_AttrList_AddInteger(&list, kAttrStatementId, statement);
  if (!user.empty()) KTRN_AttrList_AddString(&list, kAttrDbmsUser, user.c_str());
  KTEV_Event e = {event, const_cast<char *>(service_.c_str()), (int32_t)time(nullptr), list};
  ERRLIB_ErrorStack *st = nullptr;
  ERRLIB_ErrorStack_Create(&st);
  // A log that has no room for the event loses it, as a full log does.
  KTEVLOG_Add(log_, &e, 1, st);
  ERRLIB_ErrorStack_Destroy(st);
  KTRN_AttrList_Destroy(list);
}

TREE *LiveState::snapshot() const {
  TREE *tree = nullptr;
  if (TREE_Alloc(&tree) != TREE_OK) return nullptr;
  std::lock_guard<std::mutex> g(mu_);
  TREE_NODE *services = child(tree, nullptr, kServicesFolder);
  TREE_NODE *service = services == nullptr ? nullptr : child(tree, services, service_);
  // Without the service node there is nowhere to put the totals, so the whole tree is given up. A
  // failure further down only leaves out that node and what would hang below it.
  if (service == nullptr) {
    TREE_Free(tree);
    return nullptr;
  }
  KTRN_AttrList **serviceList = &service->object->attributes;
  int32_t statements = 0, executions = 0;
  TREE_NODE *sessions = child(tree, service, kSessionsFolder);
  for (const auto &entry : sessions_) {
    const Session &s = entry.second;
    // Summed before the session's node is made, so the service totals include a session whose node
    // could not be created. Sessions with 2 and 1 open statements give 3.
    statements += (int32_t)s.statements.size();
    executions += s.executions;
    TREE_NODE *node =
        sessions == nullptr ? nullptr : child(tree, sessions, std::to_string(entry.first));
    if (node == nullptr) continue;
    KTRN_AttrList_AddInteger(&node->object->attributes, kAttrClientSessionId, s.clientSession);
    KTRN_AttrList_AddString(&node->object->attributes, kAttrDbmsUser, s.user.c_str());
    KTRN_AttrList_AddInteger(&node->object->attributes, kAttrStatementCount,
                             (int32_t)s.statements.size());
    KTRN_AttrList_AddInteger(&node->object->attributes, kAttrExecuteCount, s.executions);
    TREE_NODE *folder = child(tree, node, kStatementsFolder);
    for (const auto &st : s.statements) {
      TREE_NODE *leaf = folder == nullptr ? nullptr : child(tree, folder, std::to_string(st.first));
      if (leaf != nullptr)
        KTRN_AttrList_AddInteger(&leaf->object->attributes, kAttrExecuteCount, st.second);
    }
  }
  KTRN_AttrList_AddInteger(serviceList, kAttrSessionCount, (int32_t)sessions_.size());
  KTRN_AttrList_AddInteger(serviceList, kAttrStatementCount, statements);
  KTRN_AttrList_AddInteger(serviceList, kAttrExecuteCount, executions);
  return tree;
}

}  // namespace twts
