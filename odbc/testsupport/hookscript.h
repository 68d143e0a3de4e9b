// Scripted results and a call record for the hooks of the test driver's
// classes.
#ifndef TARNW_ODBC_TESTSUPPORT_HOOKSCRIPT_H
#define TARNW_ODBC_TESTSUPPORT_HOOKSCRIPT_H

#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace odbc_test {

class HookScript {
 public:
  // Results of the next calls of a hook; 0 once used up. A non-zero result
  // posts ODBC error 60 first.
  void script(const std::string &hook, std::initializer_list<int> results);
  // Outcomes of the next calls: 0 succeeds, n fails after posting ODBC
  // error n.
  void scriptErrors(const std::string &hook, std::initializer_list<int> errors);
  // Records the call, runs the hook's `during` action, then takes the next
  // scripted result.
  int scripted(const char *hook);
  void record(const char *hook);
  // The same for a hook whose results are answers rather than failures:
  // the next scripted result is returned as it is (a scriptErrors entry
  // still posts its error and gives 1); `otherwise` once used up.
  int scriptedAnswer(const char *hook, int otherwise);
  // How often a hook was called.
  size_t countOf(const std::string &hook);
  // The driver's entrance and exit hooks: recorded; failEntrance posts ODBC
  // error 60 and refuses, failExit refuses.
  int entranceHook();
  int exitHook();

  int failEntrance = 0;
  int failExit = 0;

  // Runs inside the named hook (before its result is taken).
  std::map<std::string, std::function<void()>> during;
  // Every hook call in order (recording is locked: hooks run on several
  // threads).
  std::vector<std::string> calls;

 private:
  std::mutex callsLock_;
  std::map<std::string, std::deque<int>> scripts_;
};

}  // namespace odbc_test

#endif
