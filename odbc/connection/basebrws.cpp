/*
 * Runs the SQLBrowseConnect dialogue, in which an application supplies connection attributes over
 * several calls. Each call parses its input, merges it into the parser kept in browseState and,
 * once the mandatory rows of the next level have values, raises the level and lets processBrowse
 * act on them. Rows of the following level that still lack a value are written out with
 * SQL_NEED_DATA; when none remain, the full connection string is returned and the state is
 * deleted. browseState and browseFresh carry the dialogue from one call to the next.
 */
#include "odbc/connection/basebrws.h"

#include <string.h>
#include <strings.h>

#include <new>

#include "foundation/ramalloc.h"
#include "foundation/vovalueparser.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basecstr.h"
#include "odbc/connection/basestr.h"

BaseBrowseState::~BaseBrowseState() { delete accumulated; }

namespace {

const VoSubString kNoInput("", 0);

// The key is a counted slice, so the lengths are compared before the text, and case is ignored. A
// null or empty name matches nothing, which keeps a row without a short name from matching an
// empty key.
bool sameKey(const VoSubString *key, const char *name) {
  return name != nullptr && name[0] != '\0' && key->length == strlen(name) &&
         strncasecmp(key->data, name, key->length) == 0;
}

const char *keyOf(const BaseBrowseAttribute &row) {
  return row.shortName != nullptr && row.shortName[0] != '\0' ? row.shortName : row.longName;
}

// A parser holding copies of every pair of another; null on failure.
VoValueParser *copyParser(const VoValueParser &from) {
  VoValueParser *copy = new VoValueParser(kNoInput, ';', nullptr, 0);
  if (copy == nullptr) return nullptr;
  for (uint32_t i = 0; i < from.getCount(); i++) {
    const VoSubString *k = from.dictionary.getSubKeyAtIndex(i);
    const VoSubString *v = (const VoSubString *)from.dictionary.getPtrDataAtIndex(i);
    if (copy->addAttribute(k->data, k->length, v ? v->data : "", v ? v->length : 0, nullptr, 0) !=
        0) {
      delete copy;
      return nullptr;
    }
  }
  return copy;
}

}  // namespace

// With the data source name Sales, the text added after the parser's own is ";DSN=Sales;". The
// closing zero lets callers hand out.data on as C text.
int BaseConnection::buildConnectString(VoString &out, VoValueParser *parser) {
  if (out.reserve(BASE_CONNECT_STRING_ROOM) != 0 || parser->buildString(out) != 0) return 1;
  if (dataSourceName != nullptr &&
      (out.concat(";DSN=") != 0 || out.concat(dataSourceName) != 0 || out.concat(';') != 0))
    return 1;
  return out.concat('\0') == 0 ? 0 : 1;
}

SQLRETURN BaseConnection::SQLBrowseConnect(SQLCHAR *inText, SQLSMALLINT inLength, SQLCHAR *outText,
                                           SQLSMALLINT outBufferLength, SQLSMALLINT *outLength) {
  BaseConnectionCall call(this, SQL_API_SQLBROWSECONNECT);
  if (!call.entered()) return call.finish(SQL_ERROR);
  BaseOutString out(outText, (int16_t)outBufferLength, outLength, voCPLocale);
  BaseInString in((const char *)inText, inLength);
  VoValueParser *input = nullptr, *backup = nullptr;
  VoString result;
  bool needData = false;
  // Every failure after the entrance leaves through here, so input and backup must be either null
  // or owned at all times.
  auto fail = [&]() {
    delete input;
    delete backup;
    resetToAllocated();
    return call.finish(SQL_ERROR);
  };
  bool fresh = browseFresh != 0 || browseState == nullptr;
  if (fresh) {
    delete browseState;
    browseState =
        new (std::nothrow) BaseBrowseState{0, new VoValueParser(kNoInput, ';', nullptr, 0)};
    if (browseState == nullptr || browseState->accumulated == nullptr) return fail();
  }
  VoValueParser *&acc = browseState->accumulated;
  if ((input = baseParseConnectString(in.data, in.length)) == nullptr) return fail();
  VoSubString *dsn = input->getAttributeValue("DSN");
  if (fresh || dsn != nullptr) {
    char *name = dsn != nullptr ? ramAllocStr(dsn->data, dsn->length) : nullptr;
    if (dsn != nullptr && name == nullptr) return fail();
    ramFree(dataSourceName);
    dataSourceName = nullptr;
    int rc = validateDataSourceName(name);
    ramFree(name);
    if (rc != 0) return fail();
  }
  // The row a key names, or null.
  auto rowOf = [this](const VoSubString *key) -> const BaseBrowseAttribute * {
    for (int16_t i = 0; browseTable != nullptr && i < browseRowCount; i++)
      if (sameKey(key, browseTable[i].shortName) || sameKey(key, browseTable[i].longName))
        return &browseTable[i];
    return nullptr;
  };
  int16_t level = browseState->level;
  bool changedValue = false;
  // An attribute of an accepted level may be repeated only with the same bytes. At level 1, a
  // level 1 row kept as "ann" and now given as "bob" sets changedValue, and then nothing from this
  // input is merged. At level 0 nothing has been accepted yet, so the loop is skipped.
  for (uint32_t i = 0; level > 0 && i < input->getCount(); i++) {
    const VoSubString *key = input->getAttributeKey((uint16_t)i);
    const BaseBrowseAttribute *row = rowOf(key);
    if (row == nullptr || row->level > level) continue;
    const VoSubString *given = (const VoSubString *)input->dictionary.getPtrDataAtIndex(i);
    const VoSubString *kept = acc->getAttributeValue(keyOf(*row));
    if (kept == nullptr || given == nullptr || kept->length != given->length ||
        memcmp(kept->data, given->data, kept->length) != 0)
      changedValue = true;
  }
  if (changedValue) {
    addOdbcWarning(BASE_ERR_OPTION_CHANGED);
  } else {
    // Copied before the merge, so that a failed logon can drop this round's values.
    if ((backup = copyParser(*acc)) == nullptr) return fail();
    bool passwordLevel = browsePasswordLevel == level + 1;
    bool onlyDsnOrDriver = true;
    for (uint32_t i = 0; i < input->getCount(); i++) {
      const VoSubString *key = input->getAttributeKey((uint16_t)i);
      const VoSubString *v = (const VoSubString *)input->dictionary.getPtrDataAtIndex(i);
      const char *vd = v ? v->data : "";
      uint32_t vl = v ? v->length : 0;
      bool isDsn = sameKey(key, "DSN"), isDrv = sameKey(key, "DRV");
      bool isPwd = sameKey(key, "PWD") || sameKey(key, "Password");
      if (!isDsn && !isDrv) onlyDsnOrDriver = false;
      const BaseBrowseAttribute *row = rowOf(key);
      int rc = 0;
      if (row != nullptr) {
        // Values for levels further ahead are kept too, so they are not asked for later. Those of
        // accepted levels were found equal above and need no store.
        if (row->level > level)
          rc = acc->addAttribute(keyOf(*row), (uint32_t)strlen(keyOf(*row)), vd, vl, nullptr, 0);
      } else if (isPwd) {
        if (passwordLevel) rc = acc->addAttribute("PWD", 3, vd, vl, nullptr, 0);
      } else if (!isDsn && !isDrv) {
        rc = acc->addAttribute(key->data, key->length, vd, vl, nullptr, 0);
      }
      if (rc != 0) return fail();
    }
    acc->resetUnused();
    ramFree(userName);
    ramFree(password);
    userName = password = nullptr;
    if (processConnectionString(in.data, (int32_t)in.length, acc, 1, 0, nullptr) != 0)
      return fail();
    bool complete = true;
    // Either name of a row satisfies it, and optional rows never hold the level back. A level
    // without rows counts as complete.
    for (int16_t i = 0; browseTable != nullptr && i < browseRowCount; i++) {
      const BaseBrowseAttribute &row = browseTable[i];
      if (row.level == level + 1 && !row.optional && !acc->isAttributeValue(keyOf(row)) &&
          !acc->isAttributeValue(row.longName))
        complete = false;
    }
    // A first call with nothing but DSN or DRV, or with no attributes, does not log on; it goes on
    // to list level 1.
    if (complete && !(fresh && onlyDsnOrDriver)) {
      browseState->level = ++level;
      processBrowse(acc);
      VoErrorList *list = VoErrorKeeper::getCurrentList();
      int mix = list != nullptr ? list->getErrorsMix() : VO_MIX_NONE;
      // Success is judged by the diagnostics list. On errors the level goes back, and the errors
      // become warnings because the call ends in SQL_NEED_DATA.
      if (mix == VO_MIX_BOTH || mix == VO_MIX_ERRORS) {
        browseState->level = --level;
        for (uint32_t i = 0; i < list->count; i++) list->errorAt(i)->flags |= VO_ERR_WARNING;
        delete acc;
        acc = backup;
        // Ownership has moved to the state; without this reset the delete below would free the
        // parser in use.
        backup = nullptr;
        needData = true;
      }
    }
  }
  // level may have been raised above, so this lists the level after the last accepted one. An
  // optional row with short name UID and long name User, without choices or modified text, gives
  // "*UID:User=?;".
  for (int16_t i = 0; browseTable != nullptr && i < browseRowCount; i++) {
    const BaseBrowseAttribute &row = browseTable[i];
    if (row.level != level + 1 || acc->isAttributeValue(keyOf(row)) ||
        acc->isAttributeValue(row.longName))
      continue;
    char *modified = nullptr;
    // Text left in modified replaces the choices or the question mark and is freed here with
    // ramFree.
    modifyBrowse(row.shortName, &modified);
    bool hasShort = row.shortName != nullptr && row.shortName[0] != '\0';
    int rc = (row.optional ? result.concat('*') : 0) |
             (hasShort ? result.concat(row.shortName) | result.concat(':') : 0) |
             result.concat(row.longName) | result.concat('=');
    if (modified != nullptr)
      rc |= result.concat(modified);
    else if (row.valueType == BASE_BROWSE_CHOICES)
      rc |= result.concat('{') | result.concat(row.choices ? row.choices : "") | result.concat('}');
    else
      rc |= result.concat('?');
    rc |= result.concat(';');
    ramFree(modified);
    if (rc != 0) return fail();
  }
  if (browsePasswordLevel == level + 1 && !acc->isAttributeValue("PWD") &&
      ((browsePasswordOptional && result.concat('*') != 0) ||
       result.concat("PWD:Password=?;") != 0))
    return fail();
  browseFresh = 0;
  delete input;
  input = nullptr;
  delete backup;
  backup = nullptr;
  if (result.length != 0 || needData || changedValue) {
    if (result.concat('\0') != 0) return fail();
    out.setStrValue(result.data);
    return call.finish(SQL_NEED_DATA);
  }
  VoString built;
  if (buildConnectString(built, acc) != 0) return fail();
  out.setStrValue(built.data);
  connected = 1;
  browseFresh = 1;
  delete browseState;
  browseState = nullptr;
  return call.finish(SQL_SUCCESS);
}
