/*
 * Exercises the client's connection, session and statement objects: their creation, lookup by
 * handle number, diagnostics, variables and release. The fixture builds one object of each kind,
 * each registered under the one before, and the tests reach them either directly or through a
 * Verb, which carries a handle number in and a result out. Lookups fill in the verb's object and
 * connection, and the error functions then record diagnostics on that object. Many tests make a
 * chosen allocation fail and disarm the failure afterwards, so that later steps get memory again.
 */
#include "client/cccntxt.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "client/cctrans.h"
#include "client/tests/support/corefix.h"
#include "foundation/translit.h"
#include "runtime/diagllib.h"
#include "runtime/mmflat.h"

namespace {

using client_test::CoreTest;
using client_test::Verb;

// Holds a fresh connection, session and statement for each test. A test may free the connection
// itself, after which all three pointers are invalid.
class CccTest : public CoreTest {
 protected:
  // The base set-up has to come first because the creations use the client core. The parents
  // follow in order: the session needs the connection, and the statement is created under the
  // session's handle.
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_EQ(CCC_Conn_New(nullptr, &conn_), CCC_OK);
    ASSERT_EQ(CCC_Sess_New(conn_, nullptr, &sess_), CCC_OK);
    ASSERT_EQ(CCC_Stmt_New(sess_->head.handle, "s1", &stmt_), CCC_OK);
  }
  // The number under which the registry knows the object. Read it before the object is freed.
  int16_t id(const CCC_Object &o) const { return o.handle->id; }

  // Diagnostics are numbered from 1, and a number that is not in the list gives null. EXPECT is
  // used since a gtest ASSERT cannot stand in a function that returns a value.
  DLIST_Diag *diag(CCC_Object *o, int32_t number) {
    int32_t found = 0;
    DLIST_Diag *d = nullptr;
    EXPECT_EQ(DLIST_GetDiag(o->diagList, number, &found, &d, gCCU.errorStack), 0);
    return found ? d : nullptr;
  }

  CCC_Conn *conn_ = nullptr;
  CCC_Sess *sess_ = nullptr;
  CCC_Stmt *stmt_ = nullptr;
};

TEST_F(CccTest, ConnectionStartsWithItsValues) {
  EXPECT_EQ(conn_->bufferSize, 32000);
  EXPECT_EQ(conn_->connectTimeout, 2147483647);
  EXPECT_EQ(conn_->chaining, 1);
  EXPECT_EQ(conn_->optionMask, 2047);
  EXPECT_EQ(conn_->encryptionKind, 11);
  EXPECT_EQ(conn_->serverDmVersion, -1);
  EXPECT_EQ(conn_->connected, 0);
  EXPECT_EQ(conn_->dead, 0);
  EXPECT_EQ(conn_->requestPending, 0);
  EXPECT_EQ(conn_->protocolVersion, 0);
  // Fields that must start at zero are added up so that one check covers them.
  EXPECT_EQ(conn_->connected + conn_->ldap + conn_->tokenLength + conn_->clientType, 0);
  EXPECT_EQ(STR_Get(&conn_->host), nullptr);
  EXPECT_EQ(conn_->translitCache, nullptr);
  const uint8_t zero[CCC_KEY_MATERIAL_SIZE] = {};
  EXPECT_EQ(memcmp(conn_->keyMaterial, zero, sizeof zero), 0);
  EXPECT_NE(conn_->session, nullptr);
  EXPECT_NE(conn_->diagStack, nullptr);
  EXPECT_NE(conn_->logStack, nullptr);
  // The two stacks are separate objects, so emptying the diagnostic stack after a network error
  // does not touch the log records.
  EXPECT_NE(conn_->diagStack, conn_->logStack);
  EXPECT_NE(conn_->head.diagList, nullptr);
  EXPECT_EQ(conn_->head.handle->kind, CNTXT2_KIND_CONNECTION);
  // The registry record points back at the object, which ties a handle number to its connection.
  EXPECT_EQ(conn_->head.handle->userData, conn_);
}

TEST_F(CccTest, SessionsAndStatementsRegisterUnderTheirParent) {
  EXPECT_EQ(sess_->head.handle->parent, conn_->head.handle);
  EXPECT_EQ(stmt_->head.handle->parent, sess_->head.handle);
  EXPECT_STREQ(STR_Get(&stmt_->head.handle->name), "s1");
  // Unlike the counters below, this one starts at 1, and closing a cursor brings it back to 1.
  EXPECT_EQ(stmt_->moreRows, 1);
  EXPECT_EQ(stmt_->fetchMode + stmt_->params.count + stmt_->columns.count + stmt_->maxRows +
                stmt_->head.pending + stmt_->outputParams,
            0);
  CCC_Stmt *found = nullptr;
  EXPECT_EQ(CCC_Stmt_Find(id(stmt_->head), &found), CCC_OK);
  EXPECT_EQ(found, stmt_);
  CCC_Sess *notSess = nullptr;
  // A live handle of another kind gives the same code as an unknown one, so the caller cannot tell
  // the two apart.
  EXPECT_EQ(CCC_Sess_Find(id(stmt_->head), &notSess), CCC_NOT_FOUND);
  CCC_Object *o = nullptr;
  CNTXT2_Handle *h = nullptr;
  // This lookup takes a handle of any of the kinds tried here and gives the common head, not the
  // typed object.
  EXPECT_EQ(CCC_Comm_Find(id(sess_->head), &o, &h), CCC_OK);
  EXPECT_EQ(o, &sess_->head);

  // Freeing the connection frees its session and statement.
  const int16_t ids[] = {id(conn_->head), id(sess_->head), id(stmt_->head)};
  // The ids were copied beforehand because the three objects are gone after this call, and the
  // numbers are all that is left to ask the registry with.
  EXPECT_EQ(CCC_Conn_Free(conn_), CCC_OK);
  for (int16_t i : ids) EXPECT_EQ(CNTXT2_Get(i, &h), CNTXT2_NOT_FOUND) << i;
}

TEST_F(CccTest, RegistryCodesBecomeContextCodes) {
  const int32_t cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},  {4, 5},  {5, 1}, {6, 1},
                              {7, 1}, {8, 7}, {9, 1}, {10, 5}, {12, 5}, {-1, 1}};
  // Codes 0 to 3 pass unchanged, 4, 10 and 12 become 5, and 8 becomes 7. The others tried, -1
  // among them, fall back to 1.
  for (const auto &c : cases) EXPECT_EQ(CCC_RegistryCode(c[0]), c[1]) << c[0];
}

TEST_F(CccTest, CreationFailuresUndoEverything) {
  // Every allocation of each creation fails in turn; each failure gives 2
  // and leaves nothing registered (leaks would show under the sanitizer).
  for (int which = 0; which < 3; which++) {
    // pass is the number of allocations let through before one fails. A creation with three
    // allocations would fail in passes 0, 1 and 2 and succeed in pass 3, which ends the loop.
    for (int pass = 0;; pass++) {
      // Stops the test if the failure keeps firing and the creation never gets through.
      ASSERT_LT(pass, 200);
      CNTXT2_Handle *h = nullptr;
      MMFLAT_Test_FailNext(1, pass);
      int32_t code = CCC_OK;
      CCC_Conn *c = nullptr;
      CCC_Sess *s = nullptr;
      CCC_Stmt *t = nullptr;
      if (which == 0) code = CCC_Conn_New(nullptr, &c);
      if (which == 1) code = CCC_Sess_New(conn_, nullptr, &s);
      if (which == 2) code = CCC_Stmt_New(sess_->head.handle, "x", &t);
      // Nothing pending means that the failure was used up by this creation. It must be read
      // before the next line disarms it, or each pass would look like a failed one.
      bool failed = MMFLAT_Test_Pending() == 0;
      MMFLAT_Test_FailNext(0, 0);
      if (!failed) {
        ASSERT_EQ(code, CCC_OK);
        // The object of the successful pass is freed, so the next kind starts again with just the
        // three fixture objects registered.
        if (c != nullptr) CCC_Conn_Free(c);
        if (s != nullptr) CCC_Sess_Free(s);
        if (t != nullptr) CCC_Stmt_Free(t);
        break;
      }
      EXPECT_EQ(code, CCC_NO_MEMORY) << which << " " << pass;
      // The fixture's objects come first in the registry, so a record left behind by an undone
      // creation would be looked for at 4.
      EXPECT_EQ(CNTXT2_Get(4, &h), CNTXT2_NOT_FOUND) << which << " " << pass;
    }
  }
}

TEST_F(CccTest, LookupsCheckKindBusyAndReset) {
  Verb any(id(stmt_->head));
  CCC_Comm_ClientErrorMessage(&any.comm, 12, 8, "earlier");  // needs object: none yet
  EXPECT_EQ(stmt_->head.diagCount, 0);
  // The last two arguments are the reset of the diagnostics and the busy check. Here nothing is
  // reset, but a busy connection would be refused.
  EXPECT_EQ(CCC_Comm_GetVerbCntxt(&any.comm, 0, 1), CCC_FOUND);
  EXPECT_EQ(any.comm.object, &stmt_->head);
  // The verb names a statement, yet its connection is found as well, through the parents.
  EXPECT_EQ(any.comm.conn, conn_);
  // With an object found, the same call now records. This single diagnostic is what the table
  // below watches for unwanted resets.
  CCC_Comm_ClientErrorMessage(&any.comm, 12, 8, "earlier");
  ASSERT_EQ(stmt_->head.diagCount, 1);

  // One lookup: the handle it is given, whether a request is pending, and the outcome. The lambdas
  // capture nothing, so they convert to the plain function pointer.
  struct Case {
    const char *what;
    int16_t handle;
    int32_t pending;
    int32_t (*lookup)(CCC_Comm *);
    int32_t expect;  // verb result; 0 when found
  };
  // Kind 2 asks for a session, without reset and with the busy check.
  auto typedSess = [](CCC_Comm *c) { return CCC_Comm_GetTypedVerbCntxt(c, 2, 0, 1); };
  auto plain = [](CCC_Comm *c) { return CCC_Comm_GetVerbCntxt(c, 0, 1); };
  // Leaves the busy check out, which lets a cancel reach a connection whose request is still
  // running.
  auto cancel = [](CCC_Comm *c) { return CCC_Comm_GetVerbCntxt(c, 0, 0); };
  const Case cases[] = {
      {"handle 0", 0, 0, CCC_Conn_GetVerbCntxt, TQ_INVALID_HANDLE},
      {"handle 0 any kind", 0, 0, plain, TQ_INVALID_HANDLE},
      {"freed id", 99, 0, CCC_Stmt_GetVerbCntxt, TQ_INVALID_HANDLE},
      {"statement to a session verb", id(stmt_->head), 0, CCC_Sess_GetVerbCntxt, TQ_INVALID_HANDLE},
      {"statement, typed session", id(stmt_->head), 0, typedSess, TQ_INVALID_HANDLE},
      {"busy statement", id(stmt_->head), 1, CCC_Stmt_GetVerbCntxt, TQ_BUSY},
      {"busy session", id(sess_->head), 1, plain, TQ_BUSY},
      // Kind first for the kind-specific lookups, busy first for the typed.
      {"busy, wrong kind", id(stmt_->head), 1, CCC_Sess_GetVerbCntxt, TQ_INVALID_HANDLE},
      {"busy, typed wrong kind", id(stmt_->head), 1, typedSess, TQ_BUSY},
      {"cancel reaches a busy connection", id(conn_->head), 1, cancel, 0},
      {"connection", id(conn_->head), 0, CCC_Conn_GetVerbCntxt, 0},
  };
  for (const Case &c : cases) {
    // The pending mark is on the connection even when the handle is a session or statement: one
    // running request makes all objects below it busy.
    conn_->requestPending = c.pending;
    Verb v(c.handle);
    int32_t r = c.lookup(&v.comm);
    // The return value tells only found from refused, while the reason for a refusal is in the
    // verb's result.
    EXPECT_EQ(r, c.expect == 0 ? CCC_FOUND : CCC_REFUSED) << c.what;
    EXPECT_EQ(v.result, c.expect) << c.what;
    // Never a diagnostic; the statement's earlier one stays.
    EXPECT_EQ(stmt_->head.diagCount, 1) << c.what;
  }
  conn_->requestPending = 0;

  // A busy result replaces an error result.
  Verb busy(id(stmt_->head));
  busy.result = TQ_ERROR;
  conn_->requestPending = 1;
  EXPECT_EQ(CCC_Comm_GetTypedVerbCntxt(&busy.comm, 3, 1, 1), CCC_REFUSED);
  EXPECT_EQ(busy.result, TQ_BUSY);
  conn_->requestPending = 0;

  // A cancel running with the lock released keeps away only the verbs that
  // free or replace the session: the diagnostics of the request it cancels
  // must stay readable.
  const struct {
    int32_t verb;
    int16_t handle;
    int32_t expect;
  } whileCancelling[] = {{TSP_VERB_GETDIAGNOSTIC, id(stmt_->head), 0},
                         {TSP_VERB_EXECDIRECT, id(stmt_->head), 0},
                         {TSP_VERB_DISCONNECT, id(conn_->head), TQ_BUSY},
                         {TSP_VERB_DOCONNECT, id(conn_->head), TQ_BUSY}};
  // requestPending is 0 here, so a refusal below can come only from this counter.
  conn_->cancelsRunning = 1;
  for (const auto &w : whileCancelling) {
    Verb v(w.handle, w.verb);
    EXPECT_EQ(CCC_Comm_GetVerbCntxt(&v.comm, 0, 1), w.expect == 0 ? CCC_FOUND : CCC_REFUSED)
        << w.verb;
    EXPECT_EQ(v.result, w.expect) << w.verb;
  }
  conn_->cancelsRunning = 0;

  // Typed without reset keeps the diagnostics, with reset empties them.
  Verb keep(id(stmt_->head));
  EXPECT_EQ(CCC_Comm_GetTypedVerbCntxt(&keep.comm, 3, 0, 1), CCC_FOUND);
  EXPECT_EQ(stmt_->head.diagCount, 1);
  EXPECT_NE(diag(&stmt_->head, 1), nullptr);
  Verb reset(id(stmt_->head));
  // The statement's own lookup resets by itself. The count and the list have to be emptied
  // together, as the next two checks show.
  EXPECT_EQ(CCC_Stmt_GetVerbCntxt(&reset.comm), CCC_FOUND);
  EXPECT_EQ(stmt_->head.diagCount, 0);
  EXPECT_EQ(diag(&stmt_->head, 1), nullptr);
}

TEST_F(CccTest, ClientErrorsAreRecordedOnTheObject) {
  Verb v(id(sess_->head), TSP_VERB_LOGOFF);
  ASSERT_EQ(CCC_Sess_GetVerbCntxt(&v.comm), CCC_FOUND);
  const std::string longText(3000, 'x');
  // The text is 3000 characters long and is cut to 2048 in the diagnostic.
  CCC_Comm_ClientErrorMessage(&v.comm, 205, TSP_VERB_LOGOFF, longText.c_str());
  // A null text is allowed and is recorded as an empty one.
  CCC_Comm_ClientErrorMessage(&v.comm, 206, TSP_VERB_LOGOFF, nullptr);
  // No text is passed: it is found by the number, here 105.
  CCC_Comm_ClientErrorID(&v.comm, 105, TSP_VERB_LOGOFF);
  EXPECT_EQ(v.result, TQ_ERROR);
  ASSERT_EQ(sess_->head.diagCount, 3);
  DLIST_Diag *d = diag(&sess_->head, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(d->text), longText.substr(0, 2048));
  // Client errors are numbered from 5000, so 205 becomes 5205 and 105 becomes 5105.
  EXPECT_EQ(d->messageNumber, 5205);
  EXPECT_EQ(d->component, 1);
  EXPECT_EQ(d->type, 2);
  EXPECT_EQ(d->function, TSP_VERB_LOGOFF);
  EXPECT_EQ(d->further1 + d->further2, 0);
  EXPECT_STREQ(diag(&sess_->head, 2)->text, "");
  EXPECT_STREQ(diag(&sess_->head, 3)->text, "Not enough memory.");
  EXPECT_EQ(diag(&sess_->head, 3)->messageNumber, 5105);

  // Without an object only the result changes.
  Verb none(0);
  CCC_Comm_ClientErrorMessage(&none.comm, 205, 1, "x");
  EXPECT_EQ(none.result, TQ_ERROR);

  // No memory for the diagnostic: dumped, the result is still 2.
  Verb again(id(sess_->head));
  // Looked up without a reset, so the three diagnostics stay and the count at the end shows that
  // no fourth was added.
  ASSERT_EQ(CCC_Comm_GetVerbCntxt(&again.comm, 0, 1), CCC_FOUND);
  MMFLAT_Test_FailNext(1, 0);
  CCC_Comm_ClientErrorMessage(&again.comm, 205, 1, "x");
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(again.result, TQ_ERROR);
  EXPECT_EQ(sess_->head.diagCount, 3);
}

TEST_F(CccTest, NetworkErrorsComeFromTheDiagnosticStackOldestFirst) {
  ERRLIB_ErrorStack *st = conn_->diagStack;
  // Three records come from the session manager and one from module 99. Only the second carries a
  // detail text, which ends up at the end of its diagnostic.
  ERRLIB_ErrorStack_AddError(st, SEV_ERROR, 251, MOD_SESMGR, nullptr, nullptr, "a", 1, nullptr);
  ERRLIB_ErrorStack_AddError(st, SEV_ERROR, 64, MOD_SESMGR, nullptr, nullptr, "b", 2, "reason 40");
  ERRLIB_ErrorStack_AddError(st, SEV_ERROR, 468, MOD_SESMGR, nullptr, nullptr, "c", 3, nullptr);
  ERRLIB_ErrorStack_AddError(st, SEV_ERROR, 5, 99, nullptr, nullptr, "d", 4, nullptr);
  Verb v(id(stmt_->head), TSP_VERB_FETCH);
  ASSERT_EQ(CCC_Stmt_GetVerbCntxt(&v.comm), CCC_FOUND);
  // Moves the stack's records to the statement as diagnostics, empties the stack and marks the
  // connection dead.
  CCC_Comm_NetworkError(&v.comm, st);
  EXPECT_EQ(v.result, TQ_ERROR);
  EXPECT_EQ(conn_->dead, 1);
  int32_t left = -1;
  ERRLIB_ErrorStack_GetNumberofErrors(st, &left);
  EXPECT_EQ(left, 0);
  ASSERT_EQ(stmt_->head.diagCount, 4);
  // Session manager codes get 2000 added, so 251 becomes 2251. The record of module 99 gives
  // number 0, and its text is left unchecked.
  const struct {
    int32_t number;
    const char *text;
  } expect[] = {{2251, "The server closed or aborted the session."},
                {2064, "The server aborted the session: reason 40"},
                {2468, "The session has no server address."},
                {0, nullptr}};
  for (int i = 0; i < 4; i++) {
    DLIST_Diag *d = diag(&stmt_->head, i + 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->messageNumber, expect[i].number) << i;
    if (expect[i].text != nullptr) {
      EXPECT_STREQ(d->text, expect[i].text);
    }
    // Network errors carry component 2, while the client's own errors in the test above carry 1.
    EXPECT_EQ(d->component, 2);
    EXPECT_EQ(d->type, 2);
    EXPECT_EQ(d->function, TSP_VERB_FETCH);
  }
}

TEST_F(CccTest, SecurityFailuresTakeTheLayersTextAndNumber) {
  Verb v(id(conn_->head), TSP_VERB_AUTHENTICATE);
  ASSERT_EQ(CCC_Conn_GetVerbCntxt(&v.comm), CCC_FOUND);
  // The two statuses differ by 1 but give 6504 and 6527, so the number is looked up and not
  // computed by an offset as for client errors.
  CCC_Comm_VGSSError(&v.comm, nullptr, 0x10000, 0);
  CCC_Comm_VGSSError(&v.comm, nullptr, 0x10001, 0);
  EXPECT_EQ(v.result, TQ_ERROR);
  ASSERT_EQ(conn_->head.diagCount, 2);
  DLIST_Diag *d = diag(&conn_->head, 1);
  EXPECT_STREQ(d->text, "The security mechanism is not known or not configured.");
  EXPECT_EQ(d->messageNumber, 6504);
  EXPECT_EQ(d->component, 1);
  EXPECT_EQ(d->function, TSP_VERB_AUTHENTICATE);
  EXPECT_EQ(diag(&conn_->head, 2)->messageNumber, 6527);
}

TEST_F(CccTest, CachedProvidesKeepCopiesOfIntegersAndTexts) {
  int32_t number = 77;
  char textValue[] = "host1";
  // The fields are id, length, type and value. The text's length 5 leaves out the terminator, yet
  // the cached copy is read as a terminated string below.
  const TSPProvide integer = {2026, 4, TSP_PROVIDE_INTEGER, &number};
  const TSPProvide text = {2017, 5, TSP_PROVIDE_STRING, textValue};
  const TSPProvide other = {2017, 8, 7, &number};
  // A type other than integer or string is refused before anything changes: the count and the
  // pending mark stay at zero.
  EXPECT_EQ(CCC_Comm_AddCachedProvide(&sess_->head, &other), CCC_BAD_TYPE);
  EXPECT_EQ(sess_->head.cachedCount, 0);
  EXPECT_EQ(sess_->head.pending & CCC_PENDING_PROVIDES, 0);
  ASSERT_EQ(CCC_Comm_AddCachedProvide(&sess_->head, &integer), CCC_OK);
  ASSERT_EQ(CCC_Comm_AddCachedProvide(&sess_->head, &text), CCC_OK);
  // The sources are changed after caching. The entries must still read 77 and "host1", which shows
  // that they hold copies, not the caller's pointers.
  number = 0;
  textValue[0] = 'X';
  ASSERT_EQ(sess_->head.cachedCount, 2);
  EXPECT_EQ(sess_->head.pending & CCC_PENDING_PROVIDES, CCC_PENDING_PROVIDES);
  EXPECT_EQ(*(int32_t *)sess_->head.cached[0].value, 77);
  EXPECT_STREQ((char *)sess_->head.cached[1].value, "host1");
  EXPECT_EQ(sess_->head.cached[1].id, 2017);
  // Adding a text makes at least two allocations, and each of the first two fails once. Both times
  // the two earlier entries have to survive.
  for (int pass = 0; pass < 2; pass++) {
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(CCC_Comm_AddCachedProvide(&sess_->head, &text), CCC_NO_MEMORY) << pass;
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_EQ(sess_->head.cachedCount, 2);
  }
  // Drops the entries, the array and the pending mark together, so that nobody goes looking for
  // provides that are gone.
  CCC_Comm_RemoveCachedProvides(&sess_->head);
  EXPECT_EQ(sess_->head.cachedCount, 0);
  EXPECT_EQ(sess_->head.cached, nullptr);
  EXPECT_EQ(sess_->head.pending & CCC_PENDING_PROVIDES, 0);
}

// Builds a definition whose other fields are zero, with no caller buffers and no encoding. The
// four fixed numbers are different from each other, so that a mix-up shows when they are read back
// from the variable. The name is not copied here and has to outlive the definition.
TqVarDef varDef(int16_t kind, int16_t type, int32_t size, const char *name = nullptr) {
  TqVarDef d{};
  d.kind = kind;
  d.type = type;
  d.size = size;
  d.name = name;
  d.sqlType = 12;
  d.ordinal = 3;
  d.precision = 10;
  d.scale = 2;
  return d;
}

TEST_F(CccTest, VariablesAreCheckedAndNumberedByPosition) {
  CCC_Var *v = nullptr;
  // The last row is accepted despite its huge size, because creating a column does not yet
  // allocate room for its values.
  const struct {
    int16_t kind, type;
    int32_t size, code;
  } refused[] = {{1, 0, 4, CCC_BAD_TYPE},  {1, 12, 4, CCC_BAD_TYPE}, {1, 4, -1, CCC_BAD_SIZE},
                 {1, 5, -1, CCC_BAD_SIZE}, {3, 3, 4, CCC_BAD_KIND},  {7, 3, 4, CCC_BAD_KIND},
                 {1, 5, INT32_MAX, CCC_OK}};
  for (const auto &c : refused) {
    TqVarDef d = varDef(c.kind, c.type, c.size);
    EXPECT_EQ(CCC_Var_New(stmt_, &d, &v), c.code) << c.kind << " " << c.type << " " << c.size;
  }
  // The accepted row left a variable behind. It has to go, since the ids checked below count from
  // 1.
  ASSERT_EQ(CCC_Stmt_RemoveVars(stmt_, 0), CCC_OK);

  TqVarDef d1 = varDef(TSP_VAR_COLUMN, TSP_TYPE_BCD, 15, "a");
  TqVarDef d2 = varDef(TSP_VAR_COLUMN, TSP_TYPE_INT16, 99, "b");
  TqVarDef d3 = varDef(TSP_VAR_INPUT, TSP_TYPE_DOUBLE, 0, "a");
  ASSERT_EQ(CCC_Var_New(stmt_, &d1, &v), CCC_OK);
  EXPECT_EQ(v->id, 1);
  // The element size depends on the type: BCD with size 15 takes 10 bytes, whereas the INT16 below
  // ignores the given 99 and takes 2.
  EXPECT_EQ(v->elementSize, 10);
  EXPECT_EQ(v->notSent, 1);
  // A column defined without buffers owns its data, length and indicator buffers, so the three
  // flags add up to 3. The input variable further down owns none.
  EXPECT_EQ(v->data.owned + v->lengths.owned + v->indicators.owned, 3);
  ASSERT_EQ(CCC_Var_New(stmt_, &d2, &v), CCC_OK);
  EXPECT_EQ(v->id, 2);
  EXPECT_EQ(v->size, 2);
  EXPECT_EQ(v->elementSize, 2);
  EXPECT_EQ(v->sqlType, 12);
  EXPECT_EQ(v->ordinal, 3);
  EXPECT_EQ(v->precision, 10);
  EXPECT_EQ(v->scale, 2);
  ASSERT_EQ(CCC_Var_New(stmt_, &d3, &v), CCC_OK);
  // Positions are counted separately for columns and parameters, so the first parameter is 1
  // although two columns exist.
  EXPECT_EQ(v->id, 1);
  EXPECT_EQ(v->data.owned + v->lengths.owned + v->indicators.owned, 0);
  EXPECT_EQ(stmt_->outputParams, 0);
  TqVarDef d4 = varDef(TSP_VAR_INOUT, TSP_TYPE_INT32, 0, "c");
  ASSERT_EQ(CCC_Var_New(stmt_, &d4, &v), CCC_OK);
  // An in-out parameter counts as an output parameter, while the input before it did not.
  EXPECT_EQ(stmt_->outputParams, 1);

  // Ids start at 1. Two columns and two parameters exist, so id 3 is past the end of either list;
  // kinds 5 and 6 search the parameters, and kind 3 is refused as such.
  const struct {
    int32_t id, kind, code;
  } finds[] = {{0, 1, CCC_NOT_FOUND}, {-1, 1, CCC_NOT_FOUND}, {3, 1, CCC_NOT_FOUND}, {2, 1, CCC_OK},
               {2, 5, CCC_OK},        {3, 6, CCC_NOT_FOUND},  {1, 3, CCC_BAD_KIND}};
  for (const auto &f : finds)
    EXPECT_EQ(CCC_Var_Find(stmt_, f.id, f.kind, &v), f.code) << f.id << " " << f.kind;
  EXPECT_EQ(CCC_Var_Find(stmt_, 1, 1, nullptr), CCC_NO_OUTPUT);

  ASSERT_EQ(CCC_Var_FindName(stmt_, "b", 1, &v), CCC_OK);
  EXPECT_EQ(v->id, 2);
  // The name "a" belongs to a column and to an input, and the kind decides which list is searched.
  ASSERT_EQ(CCC_Var_FindName(stmt_, "a", 2, &v), CCC_OK);
  EXPECT_EQ(v->kind, TSP_VAR_INPUT);
  // Names are compared with their letter case, so "A" does not find "a".
  EXPECT_EQ(CCC_Var_FindName(stmt_, "A", 1, &v), CCC_NOT_FOUND);
  EXPECT_EQ(CCC_Var_FindName(stmt_, "c", 1, &v), CCC_NOT_FOUND);
  EXPECT_EQ(CCC_Var_FindName(stmt_, "a", 4, &v), CCC_BAD_KIND);
  EXPECT_EQ(CCC_Var_FindName(stmt_, "a", 1, nullptr), CCC_NO_OUTPUT);

  EXPECT_EQ(CCC_Stmt_RemoveVars(stmt_, 3), CCC_BAD_KIND);
  // Removing the parameters also takes back the count of output parameters and leaves the columns
  // alone.
  ASSERT_EQ(CCC_Stmt_RemoveVars(stmt_, 2), CCC_OK);
  EXPECT_EQ(stmt_->params.count, 0);
  EXPECT_EQ(stmt_->outputParams, 0);
  EXPECT_EQ(stmt_->columns.count, 2);
}

TEST_F(CccTest, TextVariablesTakeTheTransliteratorsCharacterSize) {
  // The client code page must be set before the variable is created, because creation picks the
  // transliterator between it and the column's encoding.
  ASSERT_EQ(STR_Set(&conn_->clientCodePage, "UTF-8", gCCU.errorStack), 0);
  TqVarDef d = varDef(TSP_VAR_COLUMN, TSP_TYPE_STRING, 10, "t");
  d.encoding = "ISO-8859-1";
  CCC_Var *v = nullptr;
  ASSERT_EQ(CCC_Var_New(stmt_, &d, &v), CCC_OK);
  ASSERT_NE(v->translit, nullptr);
  ASSERT_NE(conn_->translitCache, nullptr);
  // The variable uses the transliterator held in the connection's cache, which was still empty
  // when the connection was created.
  EXPECT_EQ(v->translit, conn_->translitCache->translit);
  // The size 10 counts characters, and room is made for the longest form of each. At 2 bytes per
  // character that would be 20 bytes.
  EXPECT_EQ(v->elementSize, 10 * v->translit->GetMaxBytesPerCharLocal(v->translit));
  EXPECT_GT(v->elementSize, 10);
}

TEST_F(CccTest, OwnedColumnBuffersGrowByTenValues) {
  TqVarDef d = varDef(TSP_VAR_COLUMN, TSP_TYPE_INT32, 0);
  CCC_Var *v = nullptr;
  ASSERT_EQ(CCC_Var_New(stmt_, &d, &v), CCC_OK);
  void *data = nullptr;
  int32_t *len = nullptr, *ind = nullptr;
  // Rows 0, 10 and 20 make the buffers grow. Data capacity counts bytes (40, 80, 120), and the
  // other two count values (10, 20, 30).
  for (int row = 0; row < 25; row++) {
    // The pointers are fetched anew for each row, since growth may move the buffers. They are
    // compared with the current start of each buffer.
    ASSERT_EQ(CCC_Var_GetPtr(v, &data, &len, &ind), CCC_OK) << row;
    EXPECT_EQ(data, (char *)v->data.data + 4 * row);
    EXPECT_EQ(len, (int32_t *)v->lengths.data + row);
    EXPECT_EQ(ind, (int32_t *)v->indicators.data + row);
    EXPECT_EQ(v->data.capacity, 40 * (row / 10 + 1)) << row;
    EXPECT_EQ(v->lengths.capacity, 10 * (row / 10 + 1)) << row;
    memset(data, 0, 4);
    *len = 4;
    *ind = 0;
    // CCC_Var_GetPtr does not advance by itself. The caller does after storing a value: by 4 bytes
    // for the data, but by 1 for the lengths and indicators.
    v->data.used += 4;
    v->lengths.used++;
    v->indicators.used++;
  }
  // Starting a cursor resets the used counts but keeps the memory, so the capacity of 120 bytes is
  // reused.
  CCC_Stmt_InitCursor(stmt_);
  EXPECT_EQ(v->data.used + v->lengths.used + v->indicators.used, 0);
  EXPECT_EQ(v->data.capacity, 120);

  // A failing growth after ten values: 2, nothing moved.
  CCC_Stmt_FreeIntBuffers(stmt_);
  EXPECT_EQ(v->data.data, nullptr);
  EXPECT_EQ(v->data.capacity, 0);
  // The buffers start from nothing here. One allocation goes through and the second fails, after
  // which the lengths buffer must still be null.
  MMFLAT_Test_FailNext(1, 1);
  EXPECT_EQ(CCC_Var_GetPtr(v, &data, &len, &ind), CCC_NO_MEMORY);
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(v->lengths.data, nullptr);

  // A value larger than the memory manager can give: 10.
  TqVarDef big = varDef(TSP_VAR_COLUMN, TSP_TYPE_BINARY, INT32_MAX / 4);
  // Creation accepts the size; the limit is met when room is needed. Ten values of 536870911 bytes
  // would be 5368709110, more than an int32_t holds.
  ASSERT_EQ(CCC_Var_New(stmt_, &big, &v), CCC_OK);
  EXPECT_EQ(CCC_Var_GetPtr(v, &data, &len, &ind), CCC_TOO_LARGE);

  // The caller's buffers are used as they are, from their used counts.
  int32_t values[4], lengths[4], indicators[4];
  TqVarDef given = varDef(TSP_VAR_COLUMN, TSP_TYPE_INT32, 0);
  given.data = values;
  given.length = lengths;
  given.indicator = indicators;
  ASSERT_EQ(CCC_Var_New(stmt_, &given, &v), CCC_OK);
  // 8 used bytes are two INT32 values, matching the 2 used lengths and indicators, so all three
  // pointers land on index 2.
  v->data.used = 8;
  v->lengths.used = v->indicators.used = 2;
  ASSERT_EQ(CCC_Var_GetPtr(v, &data, &len, &ind), CCC_OK);
  EXPECT_EQ(data, &values[2]);
  EXPECT_EQ(len, &lengths[2]);
  EXPECT_EQ(ind, &indicators[2]);

  // New buffers replace owned ones (which are freed) and reset the counts.
  CCC_Var *owned = nullptr;
  ASSERT_EQ(CCC_Var_Find(stmt_, 1, TSP_VAR_COLUMN, &owned), CCC_OK);
  // Makes the variable allocate buffers of its own, so that the replacement below has something to
  // free.
  ASSERT_EQ(CCC_Var_GetPtr(owned, &data, &len, &ind), CCC_OK);
  // A null argument hands that buffer back to the variable: lengths stays owned and has no memory
  // yet, while data now belongs to the caller.
  ASSERT_EQ(CCC_Var_InitBuffer(owned, values, nullptr, indicators), CCC_OK);
  EXPECT_EQ(owned->data.data, values);
  EXPECT_EQ(owned->data.owned, 0);
  EXPECT_EQ(owned->lengths.owned, 1);
  EXPECT_EQ(owned->lengths.data, nullptr);
  EXPECT_EQ(owned->data.capacity + owned->data.used, 0);
}

TEST_F(CccTest, CloseCursorResetsTheFetchState) {
  // Each field is moved away from its start value first, so that the checks below prove a reset.
  stmt_->fetchMode = 2;
  stmt_->rowsRemaining = 5;
  stmt_->moreRows = 0;
  ASSERT_EQ(STRM_New(&stmt_->fetchStream), 0);
  CCC_Stmt_CloseCursor(stmt_);
  EXPECT_EQ(stmt_->fetchStream, nullptr);
  EXPECT_EQ(stmt_->fetchMode, 0);
  EXPECT_EQ(stmt_->rowsRemaining, 0);
  EXPECT_EQ(stmt_->moreRows, 1);
}

// Builds a holder with its request, text and buffer as separate allocations, so that the sanitizer
// can report each one that is missed. It goes in front of `next`, and the statement it is hung on
// takes over the whole list.
PartialBindHolder *packet(PartialBindHolder *next) {
  auto *p =
      (PartialBindHolder *)MMFLAT_NewClear((int32_t)sizeof(PartialBindHolder), MM_AT(nullptr));
  p->next = next;
  p->request = (TqVerbRequest *)MMFLAT_NewClear((int32_t)sizeof(TqVerbRequest), MM_AT(nullptr));
  p->text = MMFLAT_StrDup("t", MM_AT(nullptr));
  p->buffer = (char *)MMFLAT_New(100, MM_AT(nullptr));
  return p;
}

TEST_F(CccTest, FreeingAConnectionReleasesEverythingItOwns) {
  // Fill every owned item of the three kinds; the sanitizer reports any
  // item the free callbacks miss.
  ERRLIB_ErrorStack *st = gCCU.errorStack;
  int32_t four = 4;
  const TSPProvide provide = {2026, 4, TSP_PROVIDE_INTEGER, &four};
  // All three kinds get a cached provide, as each has its own free callback that must release it.
  // The value is copied, so the local variable is enough.
  for (CCC_Object *o : {&conn_->head, &sess_->head, &stmt_->head})
    ASSERT_EQ(CCC_Comm_AddCachedProvide(o, &provide), CCC_OK);
  Verb v(id(stmt_->head));
  ASSERT_EQ(CCC_Stmt_GetVerbCntxt(&v.comm), CCC_FOUND);
  CCC_Comm_ClientErrorMessage(&v.comm, 12, 1, "x");

  TqVarDef col = varDef(TSP_VAR_COLUMN, TSP_TYPE_INT32, 0, "c");
  TqVarDef par = varDef(TSP_VAR_OUTPUT, TSP_TYPE_INT32, 0, "p");
  CCC_Var *var = nullptr;
  ASSERT_EQ(CCC_Var_New(stmt_, &col, &var), CCC_OK);
  void *data;
  int32_t *len, *ind;
  // Asking for the pointers makes the column allocate its buffers; creating it alone would leave
  // nothing to free.
  ASSERT_EQ(CCC_Var_GetPtr(var, &data, &len, &ind), CCC_OK);
  ASSERT_EQ(CCC_Var_New(stmt_, &par, &var), CCC_OK);
  ASSERT_EQ(STR_Set(&stmt_->sqlText, "select 1", st), 0);
  ASSERT_EQ(STR_Set(&stmt_->cursorName, "c1", st), 0);
  ASSERT_EQ(STRB_New(&stmt_->columnDescr.bag), 0);
  stmt_->paramDescr.array = MMFLAT_New(16, MM_AT(st));
  // The waiting list has two holders, so freeing only its head would leak the second.
  stmt_->bindWaiting = packet(packet(nullptr));
  stmt_->bindSent = packet(nullptr);
  stmt_->partialFetch.buffer = (char *)MMFLAT_New(64, MM_AT(st));
  ASSERT_EQ(STRM_New(&stmt_->fetchStream), 0);
  sess_->columnLayout.items =
      (TqDescribeItem *)MMFLAT_New((int32_t)sizeof(TqDescribeItem), MM_AT(st));

  ASSERT_EQ(STR_Set(&conn_->host, "h", st), 0);
  ASSERT_EQ(STR_Set(&conn_->clientCodePage, "UTF-8", st), 0);
  conn_->conversion = MMFLAT_StrDup("c", MM_AT(st));
  conn_->token = MMFLAT_New(8, MM_AT(st));
  conn_->tokenLength = 8;
  conn_->mechanismName = MMFLAT_StrDup("Anonymous", MM_AT(st));
  ASSERT_EQ(STRM_New(&conn_->stream), 0);
  ASSERT_EQ(BUFMGR_Buf_Alloc(gCCU.bufManager, &conn_->buffer, 64, st), 0);
  conn_->passThrough = AllocTransliterationHandlePassthrough(nullptr, st);
  TransliterationHandle *h = nullptr;
  // The transliterator comes with an entry in the connection's cache and is also set as the
  // connection's own. Releasing it through both would free it twice.
  ASSERT_EQ(CC_LoadTransliterator("UTF-8", "ISO-8859-1", 0, 0, &conn_->translitCache, &h), 0);
  conn_->translit = h;
  ASSERT_EQ(VGSSFactory_Create(gCCU.root, nullptr, 0, &conn_->factory, st), 0);
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(DES_CreateContext(DESC_MODE_SINGLE, DESC_CHAINING_CBC, DESC_PADDING_BLOCK, key, key,
                              &conn_->desEncrypt, st),
            0);
  ASSERT_EQ(ByteSwap_CreateContext(key, &conn_->swap1, st), 0);

  CNTXT2_Handle *record = nullptr;
  const int16_t ids[] = {id(conn_->head), id(sess_->head), id(stmt_->head)};
  // The one call has to release the session and the statement too, with all that was hung on them
  // above.
  EXPECT_EQ(CCC_Conn_Free(conn_), CCC_OK);
  for (int16_t i : ids) EXPECT_EQ(CNTXT2_Get(i, &record), CNTXT2_NOT_FOUND);
}

TEST_F(CccTest, DisconnectReleasesTheLockAndDropsTheSecurityContext) {
  // The session never connected, so its disconnect fails: both stacks are
  // dumped and the rest goes on.
  conn_->connected = 1;
  conn_->token = MMFLAT_New(8, MM_AT(nullptr));
  conn_->tokenLength = 8;
  conn_->mechanismName = MMFLAT_StrDup("Anonymous", MM_AT(nullptr));
  // Called with the client lock held. The lock is released during the disconnect and taken again
  // before the return.
  CCC_Conn_DoDisconnect(conn_);
  // Despite the failed disconnect the connection ends up as not connected, with no request pending
  // and without its token and mechanism name.
  EXPECT_EQ(conn_->connected, 0);
  EXPECT_EQ(conn_->requestPending, 0);
  EXPECT_EQ(conn_->token, nullptr);
  EXPECT_EQ(conn_->tokenLength, 0);
  EXPECT_EQ(conn_->mechanismName, nullptr);
  EXPECT_EQ(conn_->security, nullptr);
  // The lock is held again: this thread can release it.
  EXPECT_EQ(CS_Leave(&gCCU.lock, gCCU.errorStack), 0);
  EXPECT_EQ(CS_Enter(&gCCU.lock, gCCU.errorStack), 0);
}

}  // namespace
