/*
 * Answers statement requests from scripts: an execution looks a script up by SQL text or request
 * number, start() records it in the statement's entry, and fetch() then walks its rows by a
 * position counter. Other calls, such as describe, pending and nextResult, read the script
 * remembered there. Scripts are held by pointer, so the profile must outlive the backend and keep
 * its scripts in place. Nothing here locks, so calls on one backend must not overlap.
 */
#include "testserver/backend/tsbackend.h"

#include <utility>

namespace twts {

namespace {

const char kNoScript[] = "[42000]No script for the statement";

// Leading and trailing white space off.
std::string trimmed(const std::string &text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  // Text of white space only ends here; going on would call substr with npos as its start, which
  // throws.
  if (a == std::string::npos) return std::string();
  size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

}  // namespace

ScriptBackend::ScriptBackend(const Profile &profile, int32_t firstStatementId)
    : profile_(profile), next_(firstStatementId) {}

int32_t ScriptBackend::open(int32_t session) {
  int32_t id = next_++;
  statements_[id].session = session;
  return id;
}

void ScriptBackend::close(int32_t statement) { statements_.erase(statement); }

std::string ScriptBackend::closeFailure(int32_t statement) {
  auto it = statements_.find(statement);
  if (it == statements_.end()) return std::string();
  const Script *sc = it->second.script;
  // A statement that was prepared but never executed has no script yet, so its text is looked up
  // instead.
  if (sc == nullptr) sc = find(&it->second.prepared, -1);
  return sc != nullptr ? sc->closeFailure : std::string();
}

int32_t ScriptBackend::session(int32_t statement) {
  auto it = statements_.find(statement);
  return it == statements_.end() ? 0 : it->second.session;
}

void ScriptBackend::prepare(int32_t statement, const std::string &sql) {
  Statement &s = statements_[statement];
  s.prepared = sql;
  s.open = false;
}

const Script *ScriptBackend::find(const std::string *sql, int32_t rsn) const {
  std::string text = sql != nullptr ? trimmed(*sql) : std::string();
  for (const auto &kv : profile_.scripts) {
    const Script &sc = kv.second;
    // A number matches on rsn alone. Text matches only scripts without a number, with outer white
    // space ignored on both sides but case and inner spacing significant. With duplicates, the
    // first in the order of the profile's map wins.
    if (rsn >= 0 ? sc.rsn == rsn : sc.rsn < 0 && trimmed(sc.sql) == text) return &sc;
  }
  return nullptr;
}

Outcome ScriptBackend::start(Statement &s, const Script *script) {
  Outcome o;
  s.script = script;
  s.open = false;
  s.position = 0;
  s.current.clear();
  if (script == nullptr) {
    o.failure = kNoScript;
    return o;
  }
  o.delay = script->delay;
  // The delay is set before this test, so a failing script can still make its answer wait.
  if (!script->failure.empty()) {
    o.failure = script->failure;
    return o;
  }
  o.outputs = script->outputs;
  o.arrayCounts = script->arrayCounts;
  o.resultSet = script->columns > 0;
  // A script counts as a result set by its column count, not its rows, so one with columns and no
  // rows opens an empty result.
  o.rowCount = o.resultSet ? -1 : script->count;
  s.open = o.resultSet;
  return o;
}

Outcome ScriptBackend::execute(int32_t statement, const std::string *sql, int32_t rsn,
                               const Row &) {
  Statement &s = statements_[statement];
  // Direct text replaces the prepared text, so a later execution with neither text nor number runs
  // it again.
  if (sql != nullptr) s.prepared = *sql;
  return start(s, find(rsn >= 0 ? nullptr : &s.prepared, rsn));
}

Outcome ScriptBackend::serve(int32_t statement, Script rows) {
  Statement &s = statements_[statement];
  // The statement shares ownership of these rows because script is a bare pointer; they must live
  // until another execution replaces it.
  s.served = std::make_shared<const Script>(std::move(rows));
  return start(s, s.served.get());
}

bool ScriptBackend::immediate(const std::string &sql, int32_t *count, std::string *failure) {
  const Script *sc = find(&sql, -1);
  // Unknown text succeeds with a count of 0 here, whereas execute() fails for it.
  if (sc == nullptr) {
    *count = 0;
    return true;
  }
  if (!sc->failure.empty()) {
    *failure = sc->failure;
    return false;
  }
  *count = sc->count;
  return true;
}

DescribeRows ScriptBackend::describe(int32_t statement, int32_t kind) {
  DescribeRows rows;
  auto it = statements_.find(statement);
  const Script *sc = it == statements_.end() ? nullptr : it->second.script;
  if (sc == nullptr && it != statements_.end()) sc = find(&it->second.prepared, -1);
  if (sc == nullptr || kind < 1 || kind > 2) return rows;
  for (const auto &item : sc->describe[kind])
    for (size_t r = 0; r < item.second.size(); r++) {
      // The script stores a list of values per item and the answer wants a map per column, so this
      // turns the table round. Lists may differ in length: with 3 names and 2 sizes, the third
      // column has no size.
      if (rows.size() <= r) rows.resize(r + 1);
      rows[r][item.first] = item.second[r];
    }
  return rows;
}

int32_t ScriptBackend::fetch(int32_t statement, Row *row, std::string *failure) {
  auto it = statements_.find(statement);
  if (it == statements_.end() || !it->second.open) return 0;
  Statement &s = it->second;
  const Script &sc = *s.script;
  // The rows are delivered repeat times over without being copied: 3 rows with repeat 2 make 6,
  // and position 4 gives row 4 % 3 = 1. With no rows the total is 0 and the end is reported before
  // the modulo could divide by zero.
  int64_t total = (int64_t)sc.rows.size() * (sc.repeat > 0 ? sc.repeat : 0);
  if (s.position >= total) return 0;
  // failAtRow counts from 1, so 3 fails after two rows. The position does not move, so fetching
  // again fails again.
  if (sc.failAtRow > 0 && s.position + 1 == sc.failAtRow) {
    *failure = sc.fetchFailure;
    return -1;
  }
  s.current = sc.rows[(size_t)(s.position % (int64_t)sc.rows.size())];
  s.current.resize((size_t)sc.columns);
  s.position++;
  *row = s.current;
  return 1;
}

void ScriptBackend::unfetch(int32_t statement) {
  auto it = statements_.find(statement);
  if (it == statements_.end() || it->second.position == 0) return;
  it->second.position--;
  // The row is cleared as well, so current() returns null until the row is fetched again.
  it->second.current.clear();
}

bool ScriptBackend::pending(int32_t statement) {
  auto it = statements_.find(statement);
  if (it == statements_.end() || !it->second.open) return false;
  const Script &sc = *it->second.script;
  return it->second.position < (int64_t)sc.rows.size() * (sc.repeat > 0 ? sc.repeat : 0);
}

const Row *ScriptBackend::current(int32_t statement) {
  auto it = statements_.find(statement);
  return it == statements_.end() || it->second.current.empty() ? nullptr : &it->second.current;
}

void ScriptBackend::closeCursor(int32_t statement) {
  auto it = statements_.find(statement);
  if (it == statements_.end()) return;
  it->second.open = false;
  it->second.current.clear();
}

Outcome ScriptBackend::nextResult(int32_t statement) {
  Statement &s = statements_[statement];
  const Script *sc = s.script;
  if (sc == nullptr || sc->next.empty()) {
    s.open = false;
    s.current.clear();
    return Outcome();
  }
  auto it = profile_.scripts.find(sc->next);
  Outcome o = start(s, it == profile_.scripts.end() ? nullptr : &it->second);
  // A next name with no script behind it comes back from start() as a failure, and moved stays
  // false.
  o.moved = o.failure.empty();
  return o;
}

bool ScriptBackend::commit(int32_t, std::string *) { return true; }

bool ScriptBackend::rollback(int32_t, std::string *) { return true; }

void ScriptBackend::interrupt(int32_t statement) { closeCursor(statement); }

}  // namespace twts
