/*
 * Plays back results a test has queued per hook name and keeps the order of the calls. A call is
 * recorded first, then its action runs, then the front of its queue decides the outcome. Only the
 * call record is locked; the queues and actions are used without the lock.
 */
#include "odbc/testsupport/hookscript.h"

#include <algorithm>

#include "odbc/connection/baseerror.h"

namespace odbc_test {

void HookScript::record(const char *hook) {
  std::lock_guard<std::mutex> hold(callsLock_);
  calls.push_back(hook);
}

size_t HookScript::countOf(const std::string &hook) {
  std::lock_guard<std::mutex> hold(callsLock_);
  return (size_t)std::count(calls.begin(), calls.end(), hook);
}

void HookScript::script(const std::string &hook, std::initializer_list<int> results) {
  std::deque<int> &q = scripts_[hook];
  q.insert(q.end(), results.begin(), results.end());
}

void HookScript::scriptErrors(const std::string &hook, std::initializer_list<int> errors) {
  std::deque<int> &q = scripts_[hook];
  // The sign marks an error number: 30 is queued as -30, later posted as 30 with result 1. An
  // entry of 0 stays 0 and succeeds.
  for (int e : errors) q.push_back(-e);
}

int HookScript::scripted(const char *hook) {
  record(hook);
  auto d = during.find(hook);
  // The action runs before the queue is looked up and with no lock held, so it can itself script
  // the result of this very call.
  if (d != during.end() && d->second) d->second();
  std::deque<int> &q = scripts_[hook];
  if (q.empty()) return 0;
  int rc = q.front();
  q.pop_front();
  if (rc < 0) {
    addOdbcError((uint16_t)-rc);
    return 1;
  }
  if (rc != 0) addOdbcError(BASE_ERR_GENERAL);
  return rc;
}

int HookScript::scriptedAnswer(const char *hook, int otherwise) {
  record(hook);
  auto d = during.find(hook);
  if (d != during.end() && d->second) d->second();
  std::deque<int> &q = scripts_[hook];
  if (q.empty()) return otherwise;
  int rc = q.front();
  q.pop_front();
  if (rc < 0) {
    addOdbcError((uint16_t)-rc);
    return 1;
  }
  // Unlike in scripted, a positive answer posts no error.
  return rc;
}

int HookScript::entranceHook() {
  record("driverStandardEntrance");
  if (!failEntrance) return 0;
  addOdbcError(BASE_ERR_GENERAL);
  return 1;
}

int HookScript::exitHook() {
  record("driverStandardExit");
  return failExit ? 1 : 0;
}

}  // namespace odbc_test
