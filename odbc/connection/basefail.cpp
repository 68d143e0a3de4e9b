/*
 * Logs a connection on and, when that fails for a communication reason, tries alternate servers
 * and further passes, with an optional wait between passes. failoverLoadBalance runs the loop: a
 * Failover object first turns the driver's tables into attributes, then the alternate-server text
 * into one row of values per server, row 0 being the primary. For an attempt that needs a chosen
 * server, applyServer resets the connection and lays that row over the parsed connection text. The
 * current error list then decides whether another attempt follows, so it is emptied between
 * attempts. A process-wide seed spreads load-balanced connects over the servers.
 */
#include "odbc/connection/basefail.h"

#include <pthread.h>
#include <string.h>
#include <strings.h>

#include "foundation/bosbase.h"
#include "foundation/ramalloc.h"
#include "foundation/voutil.h"
#include "foundation/vovalueparser.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basecstr.h"

// Holds a seed rather than a server number: the server is the remainder of the seed by the number
// of attempts.
std::atomic<int32_t> FailoverLastServer{-1};

namespace {

// The failover attributes a driver declares.
struct Attribute {
  const char *longName;
  const char *shortName;     // null: none
  const char *defaultValue;  // null: none
  bool optional;
};

// One server's values, by attribute.
struct Value {
  const char *text;
  uint32_t length;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// '=' is not among the ends, so an unquoted value may contain one; the key scan tests for it
// separately.
bool endsWord(char c) { return c == '\0' || c == ':' || c == ',' || c == ')' || isBlank(c); }

// Everything one failover call owns, freed on every exit.
class Failover {
 public:
  explicit Failover(BaseConnection *c) : c_(c) {}
  ~Failover() {
    // Only row 0 owns its texts. The other rows point into the alternate-server text or the
    // driver's default table, which must therefore outlive this object.
    for (uint32_t i = 0; primary_ != nullptr && i < count_; i++) ramFree((void *)primary_[i].text);
    ramFree(attributes_);
    ramFree(values_);
    delete fresh_;
  }

  // Reads the driver's three tables; 0, or 1.
  int readTables(const char *longNames, const char *shortNames, const char *defaults) {
    // Each list is a run of terminated strings closed by an empty one: "Host\0*Port\0\0" gives two
    // attributes, the second optional and named "Port".
    for (const char *p = longNames; *p != '\0'; p += strlen(p) + 1) count_++;
    if (count_ == 0) return 0;
    attributes_ = (Attribute *)ramAllocZ(count_ * sizeof(Attribute));
    if (attributes_ == nullptr) return 1;
    // The three lists run in parallel: an empty short name or default
    // inside them means none.
    const char *l = longNames, *s = shortNames, *d = defaults;
    for (uint32_t i = 0; i < count_; i++) {
      Attribute &a = attributes_[i];
      a.optional = *l == '*';
      a.longName = a.optional ? l + 1 : l;
      l += strlen(l) + 1;
      if (s != nullptr) {
        a.optional = a.optional || *s == '*';
        a.shortName = *s == '*' ? s + 1 : s;
        if (a.shortName[0] == '\0') a.shortName = nullptr;
        s += strlen(s) + 1;
      }
      if (d != nullptr) {
        a.defaultValue = *d != '\0' ? d : nullptr;
        d += strlen(d) + 1;
      }
    }
    return 0;
  }

  // Entry 0 and the alternate servers; 0, or 1 with a diagnostic.
  int buildServers(VoValueParser *parser, const char *text) {
    // Commas inside quoted values are counted too, so this may allocate too many rows but never
    // too few. The count is set again below as rows are completed.
    servers_ = 2;  // the primary and at least one alternate: one more per comma
    for (const char *p = text; *p != '\0'; p++)
      if (*p == ',') servers_++;
    values_ = (Value *)ramAllocZ((size_t)(servers_ * (count_ ? count_ : 1)) * sizeof(Value));
    if (values_ == nullptr) return 1;
    primary_ = values_;
    for (uint32_t i = 0; i < count_; i++) {
      char *v = nullptr;
      if (c_->getConnectionValue(parser, attributes_[i].shortName, attributes_[i].longName,
                                 attributes_[i].defaultValue, &v, nullptr, 0) != 0)
        return 1;
      primary_[i] = {v, v ? (uint32_t)strlen(v) : 0};
    }
    // From here servers_ is the index of the row being filled; it rises only once a row is
    // complete, and so ends as the number of servers.
    servers_ = 1;
    const char *p = text;
    while (isBlank(*p)) p++;
    if (*p++ != '(') return syntax(text);
    for (;;) {
      Value *server = values_ + servers_ * count_;
      for (;;) {
        while (isBlank(*p)) p++;
        const char *key = p;
        while (!endsWord(*p) && *p != '=') p++;
        uint32_t keyLength = (uint32_t)(p - key);
        while (isBlank(*p)) p++;
        if (keyLength == 0 || *p != '=') return syntax(text);
        p++;
        while (isBlank(*p)) p++;
        const char *value = p;
        // Quotes let a value hold blanks, ':', ',' or ')'. Blanks after the opening quote are
        // dropped, those before the closing one are kept: "( Host = b:Port=2, Host=\"c d\")" gives
        // rows {b, 2} and {c d, Port's default}, if Port is optional.
        if (*p == '"') {
          p++;
          while (isBlank(*p)) p++;
          value = p;
          while (*p != '\0' && *p != '"') p++;
          if (*p != '"') return syntax(text);
        } else {
          while (!endsWord(*p)) p++;
        }
        uint32_t valueLength = (uint32_t)(p - value);
        if (*p == '"') p++;
        if (valueLength == 0) return syntax(text);
        int32_t index = find(key, keyLength);
        if (index < 0) {
          addError(BASE_MSG_FAILOVER_UNKNOWN_KEY) << VoSubString(key, keyLength);
          return 1;
        }
        // A null text marks an attribute not yet given, which is why the rows must start zeroed.
        if (server[index].text != nullptr) {
          addError(BASE_MSG_FAILOVER_DUPLICATE_KEY) << VoSubString(key, keyLength);
          return 1;
        }
        server[index] = {value, valueLength};
        while (isBlank(*p)) p++;
        if (*p != ':') break;
        p++;
      }
      for (uint32_t i = 0; i < count_; i++) {
        if (server[i].text != nullptr) continue;
        // A default does not excuse a mandatory attribute: defaults are filled in for optional
        // ones alone. An optional one without a default stays null, and putServer passes over it.
        if (!attributes_[i].optional) {
          addError(BASE_MSG_FAILOVER_MISSING_KEY) << attributes_[i].longName;
          return 1;
        }
        if (attributes_[i].defaultValue != nullptr)
          server[i] = {attributes_[i].defaultValue, (uint32_t)strlen(attributes_[i].defaultValue)};
      }
      servers_++;
      if (*p == ')') return 0;
      if (*p != ',') return syntax(text);
      p++;
    }
  }

  // Adds a server's values to a parser, first dropping every failover
  // attribute when `replace`. Failures to add are turned into warnings when
  // `warnOnly`; 0, or 1.
  int putServer(VoValueParser *parser, uint32_t server, bool replace, bool warnOnly) {
    for (uint32_t i = 0; replace && i < count_; i++) {
      parser->removeAttribute(attributes_[i].longName);
      parser->removeAttribute(attributes_[i].shortName);
    }
    const Value *values = values_ + server * count_;
    for (uint32_t i = 0; i < count_; i++) {
      if (values[i].text == nullptr) continue;
      const char *name = attributes_[i].longName;
      if (parser->addAttribute(name, (uint32_t)strlen(name), values[i].text, values[i].length,
                               nullptr, 0) != 0) {
        if (!warnOnly) return 1;
        VoErrorKeeper::setLastErrorType(ErrTypeWarning);
      }
    }
    return 0;
  }

  // Re-applies the settings of a server before an attempt; 0, or 1.
  int applyServer(uint32_t server, const char *text, int32_t length, uint16_t completion,
                  void *window, bool callerParser) {
    // The reset comes first, since everything after it rebuilds the connection's settings. The row
    // is added after the text has been parsed, so that connectInit sees this server's values.
    if (c_->resetToAllocatedKeepingLogon() != 0) return 1;
    delete fresh_;
    uint32_t n = length == SQL_NTS ? (uint32_t)strlen(text) : (uint32_t)length;
    fresh_ = baseParseConnectString(text, n);
    if (fresh_ == nullptr ||
        c_->processConnectionString(text, (int32_t)n, fresh_, 0, completion, window) != 0)
      return 1;
    if (putServer(fresh_, server, callerParser, false) != 0) return 1;
    fresh_->resetUnused();
    return c_->connectInit(fresh_);
  }

  uint32_t servers() const { return servers_; }

 private:
  int syntax(const char *text) {
    addError(BASE_MSG_FAILOVER_SYNTAX) << text;
    return 1;
  }
  int32_t find(const char *key, uint32_t length) const {
    auto same = [&](const char *name) {
      return name != nullptr && strlen(name) == length && strncasecmp(name, key, length) == 0;
    };
    for (uint32_t i = 0; i < count_; i++)
      if (same(attributes_[i].longName) || same(attributes_[i].shortName)) return (int32_t)i;
    return -1;
  }

  BaseConnection *c_;
  uint32_t count_ = 0;
  Attribute *attributes_ = nullptr;
  uint32_t servers_ = 0;
  Value *values_ = nullptr;   // servers_ x count_, entry 0 first
  Value *primary_ = nullptr;  // entry 0's owned copies
  VoValueParser *fresh_ = nullptr;
};

// Whether the current list holds a communication failure worth a retry.
bool retryable() {
  // One matching entry is enough. A null or empty list counts as not retryable, so a failure
  // without diagnostics ends the call.
  VoErrorList *list = VoErrorKeeper::getCurrentList();
  for (uint32_t i = 0; list != nullptr && i < list->count; i++) {
    uint16_t n = list->errorAt(i)->classNumber;
    if (n == BASE_ERR_CONNECT_FAILED || n == BASE_ERR_LINK_FAILURE || n == BASE_ERR_TIMEOUT)
      return true;
  }
  return false;
}

// Without this, a failed attempt's communication error would still be found by retryable() after a
// later failure of another kind. Static errors are unlinked but not deleted.
void emptyCurrentList() {
  VoErrorList *list = VoErrorKeeper::getCurrentList();
  while (list != nullptr && list->count != 0) {
    VoError *e = list->removeLastError();
    if (e != nullptr && !e->isStatic()) delete e;
  }
}

// Advances the process-wide seed and gives this connect's seed.
int64_t nextSeed() {
  int32_t seed = FailoverLastServer.load(std::memory_order_relaxed);
  if (seed < 0)
    seed = (int32_t)((uint64_t)bosGetThreadID() % ((uint64_t)1 << 31));
  else if (seed <= BASE_SEED_LIMIT)
    seed += BASE_SEED_GROW;
  else
    seed %= BASE_SEED_STEP;
  FailoverLastServer.store(seed, std::memory_order_relaxed);
  return seed;
}

}  // namespace

int BaseConnection::resetToAllocatedKeepingLogon() {
  // The three members are hidden from resetToAllocated by nulling them, then put back even if it
  // fails. Whatever it left in them is freed first.
  char *dsn = dataSourceName, *uid = userName, *pwd = password;
  dataSourceName = userName = password = nullptr;
  int rc = resetToAllocated();
  ramFree(dataSourceName);
  ramFree(userName);
  ramFree(password);
  dataSourceName = dsn;
  userName = uid;
  password = pwd;
  return rc;
}

int BaseConnection::failoverLoadBalance(const char *alternateServers, uint32_t retryCount,
                                        uint32_t retryDelay, int loadBalancing,
                                        const char *connectText, int32_t connectLength,
                                        void *window, uint16_t completion, VoValueParser *parser) {
  bool alternates = alternateServers != nullptr && alternateServers[0] != '\0';
  const char *longNames = getFailoverAttributes();
  if (alternates && longNames == nullptr) {
    addError(BASE_MSG_FAILOVER_NO_TABLE);
    return 1;
  }
  // Prompting is refused only where a repeated logon is possible; a plain single attempt may still
  // prompt.
  if (completion != SQL_DRIVER_NOPROMPT && (alternates || retryCount != 0)) {
    addError(BASE_MSG_FAILOVER_PROMPTING);
    return 1;
  }
  Failover f(this);
  if (alternates &&
      (f.readTables(longNames, getFailoverShortAttributes(), getFailoverDefaultValues()) != 0 ||
       f.buildServers(parser, alternateServers) != 0))
    return 1;
  uint32_t servers = alternates ? f.servers() : 0;
  // With two alternates there are 3 servers. Without retries that makes 4 attempts: the settings
  // as they stand, then rows 0, 1 and 2. With retries it makes 3, using rows 1 and 2 after the
  // first. Without alternates the count is 0 or 1, and both give one attempt per pass.
  uint32_t attempts = loadBalancing ? servers : servers + (retryCount == 0 ? 1 : 0);
  int64_t seed = loadBalancing && alternates ? nextSeed() : 0;
  uint32_t k = 0, r = 0;
  for (;;) {
    if (alternates && (loadBalancing || k != 0)) {
      uint32_t index = 0;
      if (loadBalancing) {
        // The step 9973 is prime, so a pass meets each server once unless their number is a
        // multiple of it. With 3 servers, seed 1000 gives row 1, 10973 row 2 and 20946 row 0.
        // attempts is at least 2 here, as alternates exist.
        index = (uint32_t)(seed % attempts);
        seed += BASE_SEED_STEP;
      } else {
        index = retryCount == 0 ? k - 1 : k;
      }
      // A failure to apply the settings ends the whole call; the next server is not tried.
      if (f.applyServer(index, connectText, connectLength, completion, window, parser != nullptr) !=
          0)
        return 1;
    }
    int rc = 0;
    if (parser != nullptr) {
      rc = connectLogonDialogStart(window, completion, parser);
    } else {
      applySavedConnectOptions();
      rc = connectLogon();
      if (rc == 0) rc = doPostConnectActivity();
    }
    if (rc == 0) break;
    if (!retryable()) return 1;
    if (++k < attempts) {
      emptyCurrentList();
      continue;
    }
    // retryCount counts the extra passes: 2 allows three in all. The last attempt's errors stay in
    // the list for the caller.
    if (++r > retryCount) return 1;
    // The wait is in 16-bit milliseconds: 65 seconds gives 65000 and still fits, while 66 would
    // overflow and becomes 65535.
    if (retryDelay != 0)
      bossleep(retryDelay > BASE_MAX_RETRY_WAIT_SECONDS ? (uint16_t)BASE_MAX_RETRY_WAIT_MS
                                                        : (uint16_t)(retryDelay * 1000));
    emptyCurrentList();
    k = 0;
  }
  if (k != 0 || r != 0) {
    addOdbcWarning(BASE_ERR_GENERAL_WARNING, BASE_MSG_FAILOVER_CONNECTED);
    if (VoErrorList *list = VoErrorKeeper::getCurrentList()) list->moveLastErrorToPos(0);
  }
  // Gives the caller's parser the primary's values again, whichever server answered. The logon has
  // succeeded by now, so a value that cannot be added only yields a warning.
  if (alternates && parser != nullptr) f.putServer(parser, 0, true, true);
  return 0;
}
