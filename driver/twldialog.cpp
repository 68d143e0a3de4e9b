/*
 * Asks the user for missing connection values and copies the answers back into the connection.
 * Both dialog functions take the same path: check that a dialog is permitted, fill fixed-size
 * local fields with the current values, show them through the connection's dialogs object, then
 * store copies unless the user cancelled. Cancel counts as success and shows only in the
 * connection's cancelled flag, so a caller has to test that flag besides the result. The
 * connection hook clears the flag before it makes the session, and afterwards writes the resulting
 * values to the attribute parser.
 */
#include "driver/twldialog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "driver/twlconn.h"
#include "driver/twldiag.h"
#include "foundation/ramalloc.h"
#include "foundation/vovalueparser.h"
#include "odbc/connection/baseerror.h"

namespace {

const char kNoDialog[] = "Tarnfield: Couldn't find Bundle/Nib to open dialog!\n";

// 0 when a dialog may be shown; otherwise 1 with driver message 1217.
int refuseDialog(TarnfieldConnection *connection) {
  // A set TERM_PROGRAM refuses the dialog even when dialogs is present, and then without the line
  // on stderr. A result of 0 guarantees non-null dialogs, which the callers dereference without a
  // further test.
  if (getenv("TERM_PROGRAM") == nullptr && connection->dialogs != nullptr) return 0;
  if (getenv("TERM_PROGRAM") == nullptr) fputs(kNoDialog, stderr);
  addOdbcError(BASE_ERR_GENERAL, TWL_MSG_NO_DIALOG);
  return 1;
}

// Null becomes an empty field. A value of more than 512 bytes is cut, since snprintf keeps the
// last of the 513 bytes for the NUL.
void fill(char field[TWL_DIALOG_FIELD], const char *value) {
  snprintf(field, TWL_DIALOG_FIELD, "%s", value != nullptr ? value : "");
}

// The outcome of a shown dialog: 0 when the fields may be read back.
int settle(TarnfieldConnection *connection, TwlDialogOutcome outcome) {
  if (outcome == TWL_DIALOG_CANNOT_SHOW) {
    fputs(kNoDialog, stderr);
    addOdbcError(BASE_ERR_GENERAL, TWL_MSG_NO_DIALOG);
    return 1;
  }
  if (outcome == TWL_DIALOG_CANCELLED) connection->cancelled = 1;
  return 0;
}

// Replaces a member by a copy of the field; false when memory ran out.
bool take(char **member, const char *field) {
  // The copy is made before the old string is freed, so a failed allocation leaves the member
  // valid and unchanged.
  char *copy = ramAllocStr(field);
  if (copy == nullptr) return false;
  ramFree(*member);
  *member = copy;
  return true;
}

// Hands the framework a copy of the field; false when memory ran out.
bool adopt(BaseConnection *c, void (BaseConnection::*set)(char *), const char *field) {
  char *copy = ramAllocStr(field);
  if (copy == nullptr) return false;
  (c->*set)(copy);
  return true;
}

}  // namespace

int showConnectDialog(TarnfieldConnection *c) {
  if (refuseDialog(c) != 0) return 1;
  char host[TWL_DIALOG_FIELD], port[TWL_DIALOG_FIELD], dsn[TWL_DIALOG_FIELD];
  fill(host, c->host);
  fill(port, c->port);
  fill(dsn, c->serverDataSource);
  if (settle(c, c->dialogs->showConnect(c, host, port, dsn)) != 0) return 1;
  if (c->cancelled) return 0;
  // The chain stops at the first failed copy: if port fails, the server data source is already
  // replaced while port and host keep their old values.
  return take(&c->serverDataSource, dsn) && take(&c->port, port) && take(&c->host, host) ? 0 : 1;
}

int showLogonDialog(TarnfieldConnection *c) {
  if (refuseDialog(c) != 0) return 1;
  // The logon id pair is kept by the framework, the database pair here.
  const bool logonIds = (c->logonMethods & TWL_LOGON_UID_PWD) != 0;
  // Both stay null when neither pair applies; the fields then open empty and the answers are
  // dropped. With both method bits set, the logon id pair wins.
  char **user = nullptr, **password = nullptr;
  if (!logonIds && (c->logonMethods & TWL_LOGON_DBUID_DBPWD)) {
    user = &c->dbUserId;
    password = &c->dbPassword;
  }
  char userField[TWL_DIALOG_FIELD], passwordField[TWL_DIALOG_FIELD];
  fill(userField, logonIds ? c->getUserName() : user != nullptr ? *user : nullptr);
  fill(passwordField, logonIds ? c->getPassword() : password != nullptr ? *password : nullptr);
  int rc = settle(c, c->dialogs->showLogon(c, userField, passwordField));
  if (rc == 0 && !c->cancelled && logonIds)
    rc = adopt(c, &BaseConnection::adoptUserName, userField) &&
                 adopt(c, &BaseConnection::adoptPassword, passwordField)
             ? 0
             : 1;
  else if (rc == 0 && !c->cancelled && user != nullptr)
    rc = take(user, userField) && take(password, passwordField) ? 0 : 1;
  memset(passwordField, 0, sizeof passwordField);
  return rc;
}

int TarnfieldConnection::connectLogonDialogStart(void *window, uint16_t completion,
                                                 VoValueParser *parser) {
  cancelled = 0;
  int rc = makeSession(window, completion);
  // A session can be made without a logon. The post-connect work is then skipped, but the
  // attributes below are still written.
  if (rc == 0 && isLoggedOn()) rc = doPostConnectActivity();
  if (rc != 0) return rc;
  // Built only after the session is made: storing a dialog answer frees the old string, so
  // pointers collected earlier could dangle.
  struct OutValue {
    const char *shortKey;
    const char *value;
    const char *longKey;
  } const values[] = {{"DN", distinguishedName, "DistinguishedName"},
                      {"SDSN", serverDataSource, "ServerDataSource"},
                      {"HST", host, "Host"},
                      {"PRT", port, "Port"},
                      {"HUID", hostUserId, "HLogonID"},
                      {"HPWD", hostPassword, "HPassword"},
                      {"DBUID", dbUserId, "DBLogonID"},
                      {"DBPWD", dbPassword, "DBPassword"},
                      {"DB", getDatabaseName(), "Database"}};
  if (parser != nullptr) {
    // Null values add no attribute. A failed add ends the call with 1 and leaves the earlier
    // attributes in the parser.
    for (const OutValue &v : values)
      if (v.value != nullptr && parser->addAttribute(v.shortKey, v.value, v.longKey) != 0) return 1;
    // Removed under both the short and the long key, so neither form of the new password stays
    // among the attributes.
    parser->removeAttribute("NPWD");
    parser->removeAttribute("NewPassword");
  }
  return 0;
}
