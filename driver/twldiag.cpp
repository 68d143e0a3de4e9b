#include "driver/twldiag.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "foundation/catstr.h"
#include "foundation/voutil.h"
#include "messages/oxtwl20i_ids.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/baseerror.h"

namespace {

const char kClientTag[] = "[Tarnfield Client]";
const char kServerTag[] = "[Tarnfield Server]";

// Server components of a diagnostic.
enum : int16_t { TWL_COMPONENT_SERVER_FIRST = 3, TWL_COMPONENT_SERVER_LAST = 5 };

// A server text "[SSSSS]message": the SQLSTATE is characters 1 to 5.
enum { SQLSTATE_LENGTH = 5, SQLSTATE_CLOSE = SQLSTATE_LENGTH + 1 };

// Room for the longest client-core text, the longest tag and the NUL.
enum { DIAG_BUFFER = TSP_DIAG_TEXT_MAX + sizeof kServerTag + 1 };

bool isClient(int16_t component) {
  return component == TSP_COMPONENT_CLIENT || component == TSP_COMPONENT_LOWER;
}

// The client core's numbers for a server that cannot be reached: no such
// host, no route, refused, timed out. A connect that ends with one of them
// answers 08001, the state applications retry on.
const int32_t kUnreachable[] = {2301, 2302, 2303, 2304, 2306, 2308, 2320, 2469, 2470};
const char kUnableToConnect[] = "08001";

// The client core's number for a reply that did not come before its
// deadline (the statement's query time-out): the request was abandoned.
const int32_t kReplyTimedOut = 2200;
const char kTimeoutExpired[] = "HYT00";

// A diagnostic of the session manager after the connect means the link to
// the server failed, and the client core refuses every later request of
// such a connection: both answer 08S01, communication link failure. The
// client core's own numbers are its module's base plus the error id.
const int32_t kClientMessageBase = 5000;
const int32_t kConnectionLost = kClientMessageBase + CCQ_ERR_CONNECTION_LOST;

bool isLinkFailure(int16_t component, int32_t native) {
  return component == TSP_COMPONENT_LOWER || native == kConnectionLost;
}

bool isUnreachable(int32_t native) {
  for (int32_t n : kUnreachable)
    if (n == native) return true;
  return false;
}

}  // namespace

void addComponentToErrorMsg(char *text, const char *tag) {
  size_t tagLength = strlen(tag);
  char *close = strchr(text, ']');
  char *at = close != nullptr ? close + 1 : text;
  memmove(at + tagLength, at, strlen(at) + 1);
  memcpy(at, tag, tagLength);
}

VoError *addTarnfieldDiag(BaseConnection *connection, TSPDiagnostic *d) {
  return addTarnfieldDiag(connection, d, false);
}

VoError *addTarnfieldDiag(BaseConnection *connection, TSPDiagnostic *d, bool connecting) {
  int16_t c = d->component;
  bool server = !isClient(c);
  if (isClient(c))
    addComponentToErrorMsg(d->text, kClientTag);
  else if (c >= TWL_COMPONENT_SERVER_FIRST && c <= TWL_COMPONENT_SERVER_LAST)
    addComponentToErrorMsg(d->text, kServerTag);
  const char *message = d->text;
  char state[SQLSTATE_LENGTH + 1] = "";
  uint16_t odbcError = BASE_ERR_GENERAL;
  if (server && strlen(d->text) > SQLSTATE_CLOSE && d->text[0] == '[' &&
      d->text[SQLSTATE_CLOSE] == ']') {
    memcpy(state, d->text + 1, SQLSTATE_LENGTH);
    state[SQLSTATE_LENGTH] = '\0';
    message = d->text + SQLSTATE_CLOSE + 1;
  } else if (connecting && !server && isUnreachable(d->nativeCode)) {
    memcpy(state, kUnableToConnect, sizeof state);
  } else if (!server && d->nativeCode == kReplyTimedOut) {
    memcpy(state, kTimeoutExpired, sizeof state);
  } else if (!server && isLinkFailure(c, d->nativeCode)) {
    odbcError = BASE_ERR_LINK_FAILURE;
  }
  voCPType cp = connection != nullptr ? connection->getClientCpType() : voCPLocale;
  VoError *posted = nullptr;
  if (d->type == TSP_DIAG_ERROR)
    posted = &addNativeError(odbcError, d->nativeCode, message, cp);
  else if (d->type == TSP_DIAG_WARNING)
    posted = &addNativeWarning(BASE_ERR_GENERAL_WARNING, d->nativeCode, message, cp);
  VoError *last = VoErrorKeeper::getLastError();
  if (last == nullptr || last->isStatic()) return posted;
  if (state[0] != '\0') memcpy(last->sqlState, state, sizeof state);
  last->flags |= BASE_ERR_NO_DATASOURCE_TAG;
  return last;
}

int processTarnfieldDiags(BaseConnection *connection, int16_t handle, int16_t level,
                          int errorFlag) {
  return processTarnfieldDiags(connection, handle, level, errorFlag, false);
}

int processTarnfieldConnectDiags(BaseConnection *connection, int16_t handle) {
  return processTarnfieldDiags(connection, handle, TWL_LEVEL_CONNECTION, 1, true);
}

int processTarnfieldDiags(BaseConnection *connection, int16_t handle, int16_t level, int errorFlag,
                          bool connecting) {
  int32_t count = 0;
  if (TqGetDiagnostic(handle, level, 0, nullptr, &count) != TQ_SUCCESS) count = 0;
  if (count <= 0) {
    addOdbcError(BASE_ERR_GENERAL, TWL_MSG_NO_DIAGNOSTIC);
    return TWL_DIAGS_FAILED;
  }
  int answer = TWL_DIAGS_GO_ON;
  char text[DIAG_BUFFER];
  for (int32_t n = 1; n <= count; n++) {
    TSPDiagnostic d;
    memset(&d, 0, sizeof d);
    text[0] = '\0';
    d.text = text;
    int32_t ignored = 0;
    if (TqGetDiagnostic(handle, level, n, &d, &ignored) != TQ_SUCCESS) continue;
    text[TSP_DIAG_TEXT_MAX] = '\0';
    if (d.type == TSP_DIAG_ERROR && !errorFlag) d.type = TSP_DIAG_WARNING;
    addTarnfieldDiag(connection, &d, connecting);
    if (d.type == TSP_DIAG_ERROR) answer = TWL_DIAGS_FAILED;
  }
  return answer;
}

int processTarnfieldAdminDiags(KTADM_AdminHandle *handle, int32_t adminError) {
  if (adminError == KTADM_RC_REMOTE_ADMIN) {
    int16_t connection = 0;
    Admin_GetConnection(handle, &connection);
    int answer = processTarnfieldDiags(nullptr, connection, TWL_LEVEL_CONNECTION, 1);
    return answer != 0 ? answer : TWL_DIAGS_FAILED;
  }
  addOdbcError(BASE_ERR_GENERAL, TWL_MSG_ADMIN_ERROR) << adminError;
  return TWL_DIAGS_FAILED;
}

namespace {

// Style of a diagnostic's box; the cancel button adds kBoxCancel.
enum : uint16_t { kBoxStyle = 0x2030, kBoxCancel = 1 };
// The box answer that ends the showing.
enum { kBoxStop = 2 };
const char kTarnfieldTag[] = "[Tarnfield";
const char kNumberMark[] = "%ld";

// A catalogue text with its number mark replaced by the number: the text is
// never used as a format.
void withNumber(char *out, size_t size, uint32_t message, long number) {
  char text[TWL_CAPTION_SIZE];
  text[0] = '\0';
  winGetString(text, message);
  std::string filled(text);
  size_t at = filled.find(kNumberMark);
  if (at != std::string::npos) filled.replace(at, sizeof kNumberMark - 1, std::to_string(number));
  snprintf(out, size, "%s", filled.c_str());
}

void logLine(const char *component, const std::string &line) {
  TqLogMessage(component, line.c_str());
}

}  // namespace

void createDialogErrorCaption(char *caption, const char *text, int32_t nativeCode) {
  if (caption == nullptr) return;
  caption[0] = '\0';
  if (nativeCode == 0) {
    winGetString(caption, TWL_MSG_CAPTION_PLAIN);
    return;
  }
  const bool ours = text != nullptr && strncmp(text, kTarnfieldTag, sizeof kTarnfieldTag - 1) == 0;
  withNumber(caption, TWL_CAPTION_SIZE, ours ? TWL_MSG_CAPTION_TARNFIELD : TWL_MSG_CAPTION_SERVER,
             nativeCode);
}

void logDiagnostics(const char *component, int16_t handle, int16_t level) {
  logLine(component, "Start logging Tarnfield diagnostics:");
  int32_t count = 0;
  if (TqGetDiagnostic(handle, level, 0, nullptr, &count) != TQ_SUCCESS) count = 0;
  if (count <= 0) {
    logLine(component, "No diagnostics are available.");
    return;
  }
  char text[DIAG_BUFFER];
  for (int32_t n = 1; n <= count; n++) {
    logLine(component, "Diagnostic nr: " + std::to_string(n));
    TSPDiagnostic d;
    memset(&d, 0, sizeof d);
    text[0] = '\0';
    d.text = text;
    int32_t ignored = 0;
    if (TqGetDiagnostic(handle, level, n, &d, &ignored) != TQ_SUCCESS) {
      logLine(component, "Failed to retrieve diagnostic");
      continue;
    }
    text[TSP_DIAG_TEXT_MAX] = '\0';
    logLine(component, text);
    logLine(component, "ErrorCode: " + std::to_string(d.nativeCode));
    logLine(component, "Component: " + std::to_string(d.component));
    logLine(component, "Type: " + std::to_string(d.type));
    logLine(component, "Function: " + std::to_string(d.function));
  }
}

int displayDiagnostics(void *window, int cancel) {
  BaseErrorList *list = static_cast<BaseErrorList *>(VoErrorKeeper::getCurrentList());
  if (list == nullptr) return 0;
  int answer = 0;
  const uint16_t style = kBoxStyle | (cancel != 0 ? kBoxCancel : 0);
  const uint32_t count = list->recordCount();
  for (uint32_t i = 1; i <= count; i++) {
    BaseError *e = list->getErrorAtPos((int32_t)i);
    if (e == nullptr) break;
    const char *text = e->getErrorText();
    char caption[TWL_CAPTION_SIZE];
    createDialogErrorCaption(caption, text, e->nativeCode);
    char prefix[TWL_CAPTION_SIZE];
    prefix[0] = '\0';
    winGetString(prefix, TWL_MSG_BOX_PREFIX);
    std::string message = std::string(prefix) + (text != nullptr ? text : "");
    if (guiMessageBox(window, message.c_str(), caption, style) == kBoxStop) {
      answer = 1;
      break;
    }
  }
  list->clear();
  return answer;
}
