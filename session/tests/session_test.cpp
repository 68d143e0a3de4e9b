/*
 * Tests sessions from creation to destruction: attributes, key, process state, cancel mark, the
 * protocol state machine and the transport channels. SessionTest supplies the context, manager
 * record and buffer manager; MachineTest adds a packet context and an SPDU block that the handlers
 * fill and read, and LoopbackTest adds two connected TCP endpoints. Tests often write session
 * fields directly to reach a state without playing the whole exchange. Refusals are checked by
 * return code 1 and by the records on the error stack s, callee before caller, so clear() has to
 * run before a sequence whose records are compared whole. Sessions from make() are destroyed in
 * TearDown, which first puts them into a state that allows it.
 */
#include "session/session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "messages/oxtwl20i_ids.h"
#include "runtime/mmflat.h"
#include "session/tests/sestest.h"
#include "session/trmgrtcp.h"

namespace {

using sestest::Rec;
using Recs = std::vector<Rec>;

// Several tests depend on these numbers: 211 comes back as the header room and as the smallest
// user buffer accepted, 2 as the transport, and 14 as the option bits 8, 4 and 2. A -1 becomes a
// responder's TSDU size, while an initiator starts with 0.
const SESMGR_SessionDefaults kDefaults = {211, 0, 2, 14, -1, -1};

// A context root, a bare manager record under it and a started buffer manager.
class SessionTest : public sestest::StackTest {
 protected:
  // The base set-up has to come first because the calls below already report on s. Each ASSERT
  // ends the set-up at the first failure, as the later objects are built on root.
  void SetUp() override {
    StackTest::SetUp();
    ASSERT_EQ(CNTXT_Init(&root, 0, s), 0);
    int32_t slot;
    // The new context hangs under root and its handle lands in mgr.context. Sessions created on
    // mgr are counted there, which is what children() reads.
    ASSERT_EQ(CNTXT_New(root, 6, &mgr, 1, &mgr.context, &slot, s), 0);
    ASSERT_EQ(BUFMGR_Create(root, &bufs, s), 0);
    ASSERT_EQ(BUFMGR_Start(bufs, s), 0);
  }
  // Sessions go first, then the buffer manager, then root, so that nothing is removed while
  // something created from it still exists.
  void TearDown() override {
    for (SESSION *sess : made)
      if (sess != nullptr) {
        // SESSION_Destroy refuses a session in the middle of an exchange, as DestroyRules shows
        // with state 11. A state other than 1, 2, 13 and 14 is therefore overwritten with 14, so
        // tests may stop wherever they like.
        if (sess->state != 1 && sess->state != 2 && sess->state != 13 && sess->state != 14)
          sess->state = 14;
        // With an open channel SESSION_Destroy reports an error and leaves the channel records
        // allocated. Clearing the flags avoids that, and it also covers tests that set a flag
        // without having an endpoint.
        sess->firstChannel->open = 0;
        sess->secondChannel->open = 0;
        SESSION_Destroy(sess, s);
      }
    BUFMGR_Stop(bufs, s);
    BUFMGR_Destroy(bufs, s);
    CNTXT_Exit(root, 1, s);
    StackTest::TearDown();
  }
  // The session is recorded for TearDown, so a test that destroys one itself must empty `made`
  // first. EXPECT is used because ASSERT cannot appear in a function that returns a value; after a
  // failed creation a null is recorded, which TearDown skips.
  SESSION *make(int32_t role) {
    SESSION *sess = nullptr;
    EXPECT_EQ(SESSION_Create(&mgr, &kDefaults, &sess, role, s), 0);
    made.push_back(sess);
    return sess;
  }
  // The start value -12345 makes it visible when the call fails to write a value. The attribute id
  // is printed on failure, since many checks share this helper.
  int32_t getInt(SESSION *sess, int32_t id) {
    int32_t v = -12345, len = 0;
    EXPECT_EQ(SESSION_Attribute_Get(sess, id, &v, 4, &len, s), 0) << id;
    return v;
  }
  // Returns the code instead of checking it, so the same helper serves both accepted and refused
  // values.
  int32_t setInt(SESSION *sess, int32_t id, int32_t v) {
    return SESSION_Attribute_Set(sess, id, &v, 4, s);
  }
  // The length passed includes the terminator: "host:123" goes in as 9 bytes, the same 9 that a
  // later read reports as needed.
  int32_t setText(SESSION *sess, int32_t id, const char *t) {
    return SESSION_Attribute_Set(sess, id, t, (int32_t)strlen(t) + 1, s);
  }
  std::string getText(SESSION *sess, int32_t id) {
    char buf[300];
    int32_t len = 0;
    EXPECT_EQ(SESSION_Attribute_Get(sess, id, buf, sizeof(buf), &len, s), 0) << id;
    return buf;
  }
  // Counts the sessions still registered with the manager: 2 after two creations, 0 after a failed
  // creation or a destruction. The start value -1 cannot be mistaken for an empty count.
  int32_t children() {
    int32_t n = -1;
    CNTXT_CountAllInstances(mgr.context, &n, s);
    return n;
  }
  CNTXT_Handle *root = nullptr;
  SESMGR_Head mgr = {nullptr};
  BUFMGR_Handle *bufs = nullptr;
  std::vector<SESSION *> made;
};

TEST_F(SessionTest, DefaultsByRole) {
  SESSION *i = make(0);
  SESSION *r = make(1);
  EXPECT_EQ(children(), 2);
  // The role decides the starting point: an initiator begins in state 2 holding the turn, a
  // responder in state 1 without it.
  EXPECT_EQ(i->state, 2);
  EXPECT_EQ(i->turn, 1);
  EXPECT_EQ(r->state, 1);
  EXPECT_EQ(r->turn, 0);
  // An initiator's process state starts at 0, a value that has no text of its own and so gives the
  // "Unknown" string. A responder starts at 2, passive.
  EXPECT_EQ(i->procState, 0);
  EXPECT_STREQ(SESSION_GetProcStateStr(i->procState), "Unknown process state");
  EXPECT_EQ(r->procState, 2);
  EXPECT_STREQ(SESSION_GetProcStateStr(1), "Active session");
  EXPECT_STREQ(SESSION_GetProcStateStr(2), "Passive session");
  EXPECT_STREQ(SESSION_GetProcStateStr(3), "Pending stop");
  EXPECT_STREQ(SESSION_GetProcStateStr(4), "Session stopped");
  EXPECT_EQ(i->functionalUnits, 53);
  EXPECT_EQ(getInt(i, SESSION_ATTR_PROTOCOL_OPTIONS), 14);
  // Both roles get the same defaults record, but its -1 reaches the responder only; the initiator
  // keeps 0 until a test sets a size.
  EXPECT_EQ(getInt(i, SESSION_ATTR_MAX_TSDU_SIZE1), 0);
  EXPECT_EQ(getInt(r, SESSION_ATTR_MAX_TSDU_SIZE1), -1);
  EXPECT_EQ(getInt(i, SESSION_ATTR_HEADER_ROOM), 211);
  EXPECT_EQ(getInt(i, SESSION_ATTR_RESERVED), 0);
  EXPECT_EQ(getInt(i, SESSION_ATTR_TR_PROTOCOL), 2);
  EXPECT_EQ(getText(i, SESSION_ATTR_OBJECT_KEY), "IIOP:twx::");
  EXPECT_EQ(getText(i, SESSION_ATTR_OPERATION), "TSP");
  SESSION_Conversation c;
  int32_t len;
  ASSERT_EQ(SESSION_Attribute_Get(i, SESSION_ATTR_CONVERSATION, &c, sizeof(c), &len, s), 0);
  // The conversation is exchanged as three 4-byte numbers, framing, major and minor, hence 12
  // bytes.
  EXPECT_EQ(len, 12);
  EXPECT_EQ(c.framing, 0);
  EXPECT_EQ(c.major, 1);
  EXPECT_EQ(c.minor, 1);
  // A selector that was not set has length 0, yet its last byte is a blank and not zero, so the
  // length decides whether there is a value.
  EXPECT_EQ(i->calling.length, 0);
  EXPECT_EQ(i->calling.bytes[15], ' ');
  // SESSION_Attribute_IsSet answers through the flag and returns 0 in both cases. For the TLS
  // context the question itself is refused with 1, so the flag is not looked at there.
  int32_t flag = -1;
  ASSERT_EQ(SESSION_Attribute_IsSet(i, SESSION_ATTR_CALLING_HOST, &flag, s), 0);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(SESSION_Attribute_IsSet(i, SESSION_ATTR_HEADER_ROOM, &flag, s), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(SESSION_Attribute_IsSet(i, SESSION_ATTR_TLS_CONTEXT, &flag, s), 1);
  // Before any abort, the remembered state equals the state given at creation.
  EXPECT_EQ(i->stateBeforeAbort, 2);
}

TEST_F(SessionTest, CreateUndoesEveryStepOnShortage) {
  // Fail each heap request of the creation in turn: each failure names its
  // step and leaves nothing behind.
  int32_t lastId = 0;
  // Pass 0 fails the first heap request, pass 1 the second, and so on. Once `pass` reaches the
  // number of requests that a creation makes, the creation succeeds and the loop ends; 20 is only
  // an upper bound.
  for (int pass = 0; pass < 20; pass++) {
    clear();
    SESSION *sess = nullptr;
    MMFLAT_Test_FailNext(1, pass);
    int32_t rc = SESSION_Create(&mgr, &kDefaults, &sess, 0, s);
    // Disarms the failure before anything else allocates. In the pass that succeeds it has not
    // been used up and would otherwise hit a later, unrelated request.
    MMFLAT_Test_FailNext(0, 0);
    if (rc == 0) {
      made.push_back(sess);
      break;
    }
    // A creation that failed halfway must also have taken its context out of the manager again.
    EXPECT_EQ(children(), 0) << pass;
    Recs r = recs();
    ASSERT_FALSE(r.empty());
    // The outermost record comes from SESSION_Create, and its id tells which step failed. Inner
    // records differ from step to step and are not compared.
    EXPECT_EQ(r.back().in, "SESSION_Create");
    lastId = r.back().id;
    EXPECT_TRUE(lastId == 7 || lastId == 30 || lastId == 8 || lastId == 82) << lastId;
  }
  EXPECT_EQ(lastId, 82);  // the last step to fail is the second channel record
  // Exactly one session shows that the loop ended through a successful creation and not by running
  // out of passes.
  EXPECT_EQ(made.size(), 1u);
}

TEST_F(SessionTest, DestroyRules) {
  SESSION *sess = make(0);
  // State 11 is the middle of data transfer. The refusal leaves the session whole, which is why
  // the same session can be used again below.
  sess->state = 11;
  EXPECT_EQ(SESSION_Destroy(sess, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_Destroy"}}));
  clear();
  // An open first channel: 80 then 82, and neither record is freed.
  sess->state = 13;
  // The flag is set by hand, with no endpoint behind it; the flag alone makes the channel's
  // destruction fail.
  sess->firstChannel->open = 1;
  // The session record is gone after the call, so the channel pointers have to be copied out
  // beforehand to be freed at the end of the test.
  SESSION_Channel *first = sess->firstChannel, *second = sess->secondChannel;
  // The destruction returns 1 but still removes the session, as the count of 0 below confirms.
  // Left in the list, the session would be destroyed a second time in TearDown.
  made.clear();
  EXPECT_EQ(SESSION_Destroy(sess, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_CHANNEL_OPEN, "SESSION_TransportChannel_Destroy"},
                          {MOD_SESPROTO, SES_ERR_CHANNEL, "SESSION_Destroy"}}));
  EXPECT_EQ(children(), 0);
  MMFLAT_Free(first, MM_AT(s));
  MMFLAT_Free(second, MM_AT(s));
}

TEST_F(SessionTest, AttributeRefusals) {
  SESSION *i = make(0);
  SESSION *r = make(1);
  // 65 characters are one more than the longest object key accepted;
  // TextAttributesReportNeededLength stores 64. The same array also serves as the output buffer of
  // the reading cases.
  char big[80];
  memset(big, 'k', sizeof(big));
  big[65] = '\0';
  int32_t v = 0, len = 0;
  // Passed with its full 17 bytes, the value gets past the length check: both selector cases are
  // refused by the setter, for the state or the role, and not by
  // SESSION_Attribute_ValueLen_Validate.
  uint8_t sel[17] = {6};
  // Each case expects two records: the inner function that found the problem, then
  // SESSION_Attribute_Set or SESSION_Attribute_Get. The pair shows which check speaks first. A
  // length of 0, for example, gives SES_ERR_EMPTY_VALUE inside and SES_ERR_VALUE_LENGTH outside,
  // while 3 bytes for a number give SES_ERR_VALUE_LENGTH twice.
  struct Case {
    const char *what;
    std::function<int32_t()> call;
    Recs expect;
  } cases[] = {
      {"length 0",
       [&] { return SESSION_Attribute_Set(i, 13, &v, 0, s); },
       {{MOD_SESPROTO, SES_ERR_EMPTY_VALUE, "SESSION_Attribute_ValueLen_Validate"},
        {MOD_SESPROTO, SES_ERR_VALUE_LENGTH, "SESSION_Attribute_Set"}}},
      {"number of 3 bytes",
       [&] { return SESSION_Attribute_Get(i, 13, &v, 3, &len, s); },
       {{MOD_SESPROTO, SES_ERR_VALUE_LENGTH, "SESSION_Attribute_ValueLen_Validate"},
        {MOD_SESPROTO, SES_ERR_VALUE_LENGTH, "SESSION_Attribute_Get"}}},
      {"handle of 4 bytes",
       [&] { return SESSION_Attribute_Set(i, 14, &v, 4, s); },
       {{MOD_SESPROTO, SES_ERR_VALUE_LENGTH, "SESSION_Attribute_ValueLen_Validate"},
        {MOD_SESPROTO, SES_ERR_VALUE_LENGTH, "SESSION_Attribute_Set"}}},
      {"options 16",
       [&] { return setInt(i, 13, 16); },
       {{MOD_SESPROTO, SES_ERR_OPTION_BITS, "SESSION_ProtocolOptions_Set"},
        {MOD_SESPROTO, SES_ERR_OPTIONS_SET, "SESSION_Attribute_Set"}}},
      {"options on a responder in state 1",
       [&] { return setInt(r, 13, 2); },
       {{MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_ProtocolOptions_Set"},
        {MOD_SESPROTO, SES_ERR_OPTIONS_SET, "SESSION_Attribute_Set"}}},
      {"transport 1",
       [&] { return setInt(i, 2, 1); },
       {{MOD_SESPROTO, SES_ERR_NOT_TCP, "SESSION_TrMgrProtoId_Set"},
        {MOD_SESPROTO, SES_ERR_TRANSPORT_SET, "SESSION_Attribute_Set"}}},
      {"service address on a responder",
       [&] { return setText(r, 1, "h:1"); },
       {{MOD_SESPROTO, SES_ERR_NOT_FOR_RESPONDER, "SESSION_ServiceUrl_Set"},
        {MOD_SESPROTO, SES_ERR_ADDRESS_SET, "SESSION_Attribute_Set"}}},
      {"calling selector in state 2",
       [&] { return SESSION_Attribute_Set(i, 4, sel, 17, s); },
       {{MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_CallingSelector_Set"},
        {MOD_SESPROTO, SES_ERR_CALLING_SELECTOR_SET, "SESSION_Attribute_Set"}}},
      {"called selector on an initiator",
       [&] { return SESSION_Attribute_Set(i, 5, sel, 17, s); },
       {{MOD_SESPROTO, SES_ERR_NOT_FOR_INITIATOR, "SESSION_CalledSelector_Set"},
        {MOD_SESPROTO, SES_ERR_CALLED_SELECTOR_SET, "SESSION_Attribute_Set"}}},
      {"TSDU size on a responder in state 1",
       [&] { return setInt(r, 18, 1000); },
       {{MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_MaxTduSize_Set"},
        {MOD_SESPROTO, SES_ERR_MAX_TSDU_SET, "SESSION_Attribute_Set"}}},
      {"object key of 65",
       [&] { return setText(i, 20, big); },
       {{MOD_SESPROTO, SES_ERR_OBJECT_KEY_LONG, "SESSION_ObjectKey_Set"},
        {MOD_SESPROTO, SES_ERR_OBJECT_KEY_SET, "SESSION_Attribute_Set"}}},
      {"operation of 33",
       [&] {
         // Shortened only when the case runs. Doing it while the table is built would also shorten
         // the 65-character key, because the lambdas share `big` by reference.
         big[33] = '\0';
         return setText(i, 21, big);
       },
       {{MOD_SESPROTO, SES_ERR_OPERATION_LONG, "SESSION_Operation_Set"},
        {MOD_SESPROTO, SES_ERR_OPERATION_SET, "SESSION_Attribute_Set"}}},
      {"read-only header room",
       [&] { return setInt(i, 11, 5); },
       {{MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, "SESSION_Attribute_Id_Validate"},
        {MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, "SESSION_Attribute_Set"}}},
      {"id 27",
       [&] { return SESSION_Attribute_Get(i, 27, &v, 4, &len, s); },
       {{MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, "SESSION_Attribute_Id_Validate"},
        {MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, "SESSION_Attribute_Get"}}},
      {"service address unset",
       [&] { return SESSION_Attribute_Get(i, 1, big, 80, &len, s); },
       {{MOD_SESPROTO, SES_ERR_NO_VALUE, "SESSION_ServiceUrl_Get"},
        {MOD_SESPROTO, SES_ERR_ADDRESS_GET, "SESSION_Attribute_Get"}}},
      {"service address of a responder",
       [&] { return SESSION_Attribute_Get(r, 1, big, 80, &len, s); },
       {{MOD_SESPROTO, SES_ERR_NOT_FOR_RESPONDER, "SESSION_ServiceUrl_Get"},
        {MOD_SESPROTO, SES_ERR_ADDRESS_GET, "SESSION_Attribute_Get"}}},
      {"user buffer unset",
       [&] {
         // Only the size of p matters: a pointer's size passes the length check, so the refusal
         // comes from the missing buffer.
         void *p;
         return SESSION_Attribute_Get(i, 3, &p, sizeof(p), &len, s);
       },
       {{MOD_SESPROTO, SES_ERR_NO_USER_BUFFER, "SESSION_TarnwBuf_Get"},
        {MOD_SESPROTO, SES_ERR_USER_BUFFER_GET, "SESSION_Attribute_Get"}}},
      {"pending cancel without cancel",
       [&] { return SESSION_Attribute_Get(i, 10, &v, 4, &len, s); },
       {{MOD_SESPROTO, SES_ERR_NO_CANCEL, "SESSION_CancelRequest_Get"},
        {MOD_SESPROTO, SES_ERR_CANCEL_ID_GET, "SESSION_Attribute_Get"}}},
      {"TLS information in state 2",
       [&] { return SESSION_Attribute_Get(i, 23, big, 80, &len, s); },
       {{MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_TlsConnInfo_Get"},
        {MOD_SESPROTO, SES_ERR_TLS_INFO_GET, "SESSION_Attribute_Get"}}},
      {"calling selector text unset",
       [&] { return SESSION_Attribute_Get(i, 8, big, 80, &len, s); },
       {{MOD_SESPROTO, SES_ERR_NO_VALUE, "SESSION_CallingSelectorUrl_Get"},
        {MOD_SESPROTO, SES_ERR_CALLING_SELECTOR_TEXT, "SESSION_Attribute_Get"}}},
  };
  // The cases share two sessions and run in order, so a refused call must leave the session as it
  // was. Comparing the whole stack also catches additional records.
  for (Case &c : cases) {
    clear();
    EXPECT_EQ(c.call(), 1) << c.what;
    EXPECT_EQ(recs(), c.expect) << c.what;
  }
  EXPECT_EQ(getInt(i, 13), 14);  // the options kept their value
  EXPECT_EQ(getText(i, 20), "IIOP:twx::");
}

TEST_F(SessionTest, TextAttributesReportNeededLength) {
  SESSION *i = make(0);
  ASSERT_EQ(setText(i, 1, "host:123"), 0);
  // Exactly the room for "host:123" with its terminator. A capacity of 8 is refused although the 8
  // characters alone would fit, and the length still reports the 9 bytes to offer on a second try.
  char buf[9];
  int32_t len = 0;
  EXPECT_EQ(SESSION_Attribute_Get(i, 1, buf, 8, &len, s), 1);
  EXPECT_EQ(len, 9);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_BUFFER_SMALL, "SESSION_ServiceUrl_Get"},
                          {MOD_SESPROTO, SES_ERR_ADDRESS_GET, "SESSION_Attribute_Get"}}));
  ASSERT_EQ(SESSION_Attribute_Get(i, 1, buf, 9, &len, s), 0);
  EXPECT_STREQ(buf, "host:123");
  clear();
  EXPECT_EQ(SESSION_Attribute_Get(i, 20, buf, 5, &len, s), 1);
  // The default key "IIOP:twx::" has 10 characters, plus the terminator.
  EXPECT_EQ(len, 11);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_BUFFER_SMALL, "SESSION_ObjectKey_Get"},
                          {MOD_SESPROTO, SES_ERR_OBJECT_KEY_GET, "SESSION_Attribute_Get"}}));
  // A text value need not carry its terminator within the length.
  ASSERT_EQ(SESSION_Attribute_Set(i, 21, "OPXYZ", 2, s), 0);
  EXPECT_EQ(getText(i, 21), "OP");
  // The longest key accepted; AttributeRefusals holds the other side of the limit, 65.
  ASSERT_EQ(setText(i, 20, std::string(64, 'a').c_str()), 0);
  EXPECT_EQ(getText(i, 20), std::string(64, 'a'));
}

TEST_F(SessionTest, ConversationText) {
  // The name is matched without regard to case, and "tarnw" means the same framing as "KTRN".
  // Without a version "iiop" gives 1.1 and "KTRN" 1.0. A version needs both parts, so "IIOP.1" is
  // refused, as is a minor number too large for 32 bits.
  struct Case {
    const char *text;
    int32_t framing, major, minor;  // framing -1: refused
  } cases[] = {
      {"iiop", 0, 1, 1},
      {"IIOP.1.0", 0, 1, 0},
      {"KTRN", 1, 1, 0},
      {"tarnw", 1, 1, 0},
      {"KTRN.1.7", 1, 1, 7},
      {"KTRN.3.0", 1, 3, 0},
      {"KTRN.2.1", -1, 0, 0},
      {"IIOP.1.2", -1, 0, 0},
      {"IIOP.2.0", -1, 0, 0},
      {"GIOP", -1, 0, 0},
      {"IIO", -1, 0, 0},
      {"IIOP.1", -1, 0, 0},
      {"IIOP.1.99999999999", -1, 0, 0},
  };
  for (const Case &c : cases) {
    clear();
    // A fresh session for each text, so that after a refusal the conversation can be compared with
    // the defaults, framing 0 and version 1.1.
    SESSION *i = make(0);
    int32_t rc = setText(i, SESSION_ATTR_CONVERSATION_TEXT, c.text);
    if (c.framing < 0) {
      EXPECT_EQ(rc, 1) << c.text;
      // Guards the two indexed reads that follow.
      ASSERT_EQ(recs().size(), 2u);
      EXPECT_EQ(recs()[0].id, 86) << c.text;
      // The text form is reported under SES_ERR_OBJECT_KEY_SET, whereas the binary form at the end
      // of this test gives SES_ERR_CONVERSATION_SET.
      EXPECT_EQ(recs()[1], (Rec{MOD_SESPROTO, SES_ERR_OBJECT_KEY_SET, "SESSION_Attribute_Set"}));
      EXPECT_EQ(i->conversation.framing, 0);
      EXPECT_EQ(i->conversation.minor, 1);
    } else {
      EXPECT_EQ(rc, 0) << c.text;
      EXPECT_EQ(i->conversation.framing, c.framing) << c.text;
      EXPECT_EQ(i->conversation.major, c.major) << c.text;
      EXPECT_EQ(i->conversation.minor, c.minor) << c.text;
    }
  }
  SESSION *i = make(0);
  // Attribute 16 takes the binary form. The version is one that framing 1 accepts, so the refusal
  // is due to framing 2.
  SESSION_Conversation bad = {2, 1, 0};
  clear();
  EXPECT_EQ(SESSION_Attribute_Set(i, 16, &bad, sizeof(bad), s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_CONVERSATION, "SESSION_Conversation_Set"},
                          {MOD_SESPROTO, SES_ERR_CONVERSATION_SET, "SESSION_Attribute_Set"}}));
}

TEST_F(SessionTest, UserBufferAndHandles) {
  SESSION *i = make(0);
  BUFMGR_Buf *small = nullptr, *ok = nullptr;
  // The two sizes lie on either side of the limit: the header room is 211, so 210 bytes are
  // refused and 211 are just enough, with no room left for data.
  ASSERT_EQ(BUFMGR_Buf_Alloc(bufs, &small, 210, s), 0);
  ASSERT_EQ(BUFMGR_Buf_Alloc(bufs, &ok, 211, s), 0);
  // Handle attributes are passed by the address of the pointer, with the size of the pointer as
  // the length.
  EXPECT_EQ(SESSION_Attribute_Set(i, 3, &small, sizeof(small), s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_USER_BUFFER_SMALL, "SESSION_TarnwBuf_Set"},
                          {MOD_SESPROTO, SES_ERR_USER_BUFFER_SET, "SESSION_Attribute_Set"}}));
  ASSERT_EQ(SESSION_Attribute_Set(i, 3, &ok, sizeof(ok), s), 0);
  EXPECT_EQ(ok->headerOffset, 0);
  EXPECT_EQ(ok->length, 0);
  BUFMGR_Buf *got = nullptr;
  int32_t len;
  ASSERT_EQ(SESSION_Attribute_Get(i, 3, &got, sizeof(got), &len, s), 0);
  EXPECT_EQ(got, ok);
  // Setting the buffer left the offset at 0. Reading it back moves the offset to 211, behind the
  // header room, with the length still 0, so asking for the buffer changes it.
  EXPECT_EQ(ok->headerOffset, 211);
  EXPECT_EQ(ok->length, 0);
  // The TLS context is set once.
  void *tls = &len;
  clear();
  // The address of a local integer is enough as a value here. The second call is refused although
  // it passes the same value.
  ASSERT_EQ(SESSION_Attribute_Set(i, 24, &tls, sizeof(tls), s), 0);
  EXPECT_EQ(SESSION_Attribute_Set(i, 24, &tls, sizeof(tls), s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_TLS_SET, "SESSION_SSLContext_Set"},
                          {MOD_SESPROTO, SES_ERR_TLS_SET, "SESSION_Attribute_Set"}}));
  // Returned here because TearDown stops and destroys the buffer manager they were allocated from.
  BUFMGR_Buf_Free(small, s);
  BUFMGR_Buf_Free(ok, s);
}

TEST_F(SessionTest, SessionKey) {
  SESSION *i = make(0);
  uint8_t k[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The refusals of this block collect on one stack in call order; the successful registration in
  // the middle adds no record. A second key is refused until the first is deregistered.
  EXPECT_EQ(SESSION_Key_Register(i, k, 0, s), 1);
  EXPECT_EQ(SESSION_Key_Deregister(i, s), 1);
  ASSERT_EQ(SESSION_Key_Register(i, k, 8, s), 0);
  EXPECT_EQ(SESSION_Key_Register(i, k, 8, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_EMPTY_KEY, "SESSION_Key_Register"},
                          {MOD_SESPROTO, SES_ERR_NO_KEY, "SESSION_Key_Deregister"},
                          {MOD_SESPROTO, SES_ERR_KEY_REGISTERED, "SESSION_Key_Register"}}));
  SPDU_SessionKey got;
  ASSERT_EQ(SESSION_Key_Get(i, &got, s), 0);
  EXPECT_EQ(got.length, 8);
  EXPECT_EQ(got.bytes[7], 8);
  clear();
  // Armed before the deregistration on purpose: that call has to succeed without consuming the
  // failure, which shows it needs no heap request. The registration after it then runs into the
  // shortage, giving the heap's own record followed by the session's.
  MMFLAT_Test_FailNext(1, 0);
  ASSERT_EQ(SESSION_Key_Deregister(i, s), 0);
  EXPECT_EQ(SESSION_Key_Register(i, k, 8, s), 1);
  EXPECT_EQ(recs(),
            (Recs{{2, 1, "(memory)"}, {MOD_SESPROTO, SES_ERR_MEMORY, "SESSION_Key_Register"}}));
}

// Tries the lock and, on success, releases it at once, so asking does not change the lock. A test
// may ask about a mutex its own thread holds: trylock then fails without blocking, provided that
// the mutex is not recursive.
bool mutexHeld(SESSION *sess) {
  if (pthread_mutex_trylock(&sess->sync->mutex) == 0) {
    pthread_mutex_unlock(&sess->sync->mutex);
    return false;
  }
  return true;
}

TEST_F(SessionTest, ProcessStateRules) {
  SESSION *r = make(1);
  int32_t was = -1;
  EXPECT_EQ(SESSION_SetProcessState(r, 2, &was, s), 1);  // same value
  ASSERT_EQ(SESSION_SetProcessState(r, 1, &was, s), 0);
  // `was` is not the previous state, which was 2. It tells whether a stop had been asked for: 0
  // here, 1 once the process state is 3.
  EXPECT_EQ(was, 0);
  // Lock and set keeps the lock; unlock sets and releases it.
  ASSERT_EQ(SESSION_LockProcState(r, 2, &was, s), 0);
  // SESSION_LockProcState returns with the mutex held, so its caller has to follow with an unlock;
  // otherwise the next lock would wait for ever.
  EXPECT_TRUE(mutexHeld(r));
  EXPECT_EQ(r->procState, 2);
  ASSERT_EQ(SESSION_UnlockProcState(r, 1, s), 0);
  EXPECT_FALSE(mutexHeld(r));
  // A refused lock-and-set unlocks before it returns.
  clear();
  // The state is already 1, and setting the value it already has is refused under the lock just as
  // it is without it.
  EXPECT_EQ(SESSION_LockProcState(r, 1, &was, s), 1);
  EXPECT_FALSE(mutexHeld(r));
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_PROCESS_STATE, "SESSION_SetProcessState"},
                          {MOD_SESPROTO, SES_ERR_PROCESS_STATE, "SESSION_LockProcState"}}));
  // From "Pending stop" the lock moves on to "Session stopped".
  r->procState = 3;
  // Without the lock a pending stop is only reported: the call succeeds with `was` at 1, and the
  // state stays 3 instead of becoming 1.
  ASSERT_EQ(SESSION_SetProcessState(r, 1, &was, s), 0);
  EXPECT_EQ(was, 1);
  EXPECT_EQ(r->procState, 3);
  ASSERT_EQ(SESSION_LockProcState(r, 1, &was, s), 0);
  EXPECT_EQ(was, 1);
  // With the lock the pending stop is taken: the requested 1 is ignored and the state becomes 4.
  // The mutex stays held, as after an ordinary lock.
  EXPECT_EQ(r->procState, 4);
  clear();
  // A stopped session cannot be made active again, so the new state is refused, but the mutex is
  // released all the same.
  EXPECT_EQ(SESSION_UnlockProcState(r, 1, s), 1);
  EXPECT_FALSE(mutexHeld(r));
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_PROCESS_STATE, "SESSION_UnlockProcState"}}));
  clear();
  // In state 4 setting the state is an error of its own kind, unlike state 3, where the same call
  // succeeds.
  EXPECT_EQ(SESSION_SetProcessState(r, 1, &was, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_STOPPED, "SESSION_SetProcessState"}}));
}

TEST_F(SessionTest, CancelMarkAndWaits) {
  SESSION *r = make(1);
  // Marking and unmarking must alternate: taking the mark off when there is none, or setting it
  // twice, is refused.
  EXPECT_EQ(SESSION_Cancel_Off(r, s), 1);
  ASSERT_EQ(SESSION_Cancel_On(r, s), 0);
  EXPECT_EQ(SESSION_Cancel_On(r, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_NO_CANCEL, "SESSION_Cancel_Off"},
                          {MOD_SESPROTO, SES_ERR_CANCEL_BUSY, "SESSION_Cancel_On"}}));
  clear();
  int32_t v, len;
  // The mark is set but no request id has arrived, hence SES_ERR_CANCEL_ID_ZERO. Without the mark,
  // the same read gives SES_ERR_NO_CANCEL in AttributeRefusals.
  EXPECT_EQ(SESSION_Attribute_Get(r, 10, &v, 4, &len, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_CANCEL_ID_ZERO, "SESSION_CancelRequest_Get"},
                          {MOD_SESPROTO, SES_ERR_CANCEL_ID_GET, "SESSION_Attribute_Get"}}));
  // Stored by hand here; in an exchange the id comes out of an incoming EXPEDITED, as
  // ResponderReplies shows.
  r->cancelRequestId = 17;
  EXPECT_EQ(getInt(r, 10), 17);
  EXPECT_EQ(SESSION_WaitForCancelOff(r, 0, 0, s), 1);  // a time-out of 0 is refused
  clear();
  // The thread gets an error stack of its own because the main thread goes on using s. The short
  // sleep is there so that the wait has normally begun when the notification comes.
  std::thread t([&] {
    ERRLIB_ErrorStack *ts;
    ERRLIB_ErrorStack_Create(&ts);
    usleep(20000);
    EXPECT_EQ(SESSION_NotifyCancelOff(r, 1, ts), 0);
    ERRLIB_ErrorStack_Destroy(ts);
  });
  EXPECT_EQ(SESSION_WaitForCancelOff(r, 30, 0, s), 0);
  t.join();
  // The notification takes the mark off itself, so SESSION_Cancel_Off is not needed afterwards.
  EXPECT_EQ(r->cancelFlag, 0);
  EXPECT_TRUE(recs().empty());
}

// ---- protocol machine ------------------------------------------------------

class MachineTest : public SessionTest {
 protected:
  // One packet context and one SPDU block serve a whole test. Handlers for outgoing traffic write
  // into them and handlers for incoming traffic read them, so a result has to be looked at before
  // the next call.
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(PKTLIB_Create(&pc, 0, s), 0);
    ASSERT_EQ(SPDU_Param_Create(&sp, s), 0);
  }
  void TearDown() override {
    PKTLIB_Destroy(pc, s);
    SPDU_Param_Destroy(sp, s);
    SessionTest::TearDown();
  }
  // A received SPDU of a type, with a plausible block.
  void incoming(int32_t type) {
    SPDU_Selector none;
    memset(&none, 0, sizeof(none));
    // The code byte is followed by the request id, high byte first: 0, 0, 0, 3 is request 3.
    uint8_t exp[SPDU_EXPDATA_LENGTH] = {SPDU_EXPDATA_CANCEL, 0, 0, 0, 3};
    switch (type) {
      case SPDU_CONNECT: SPDU_Param_Connect_Put(sp, 53, &none, &none, 14, 100, 100, s); break;
      case SPDU_ACCEPT: SPDU_Param_Accept_Put(sp, 53, &none, &none, 14, 100, 100, s); break;
      case SPDU_REFUSE: SPDU_Param_Refuse_Put(sp, 42, s); break;
      case SPDU_UABORT: SPDU_Param_UAbort_Put(sp, 4, s); break;
      case SPDU_PABORT: SPDU_Param_PAbort_Put(sp, 9, s); break;
      case SPDU_EXCEPTION_REPORT: SPDU_Param_ExcRpt_Put(sp, 5, s); break;
      case SPDU_EXCEPTION_DATA: SPDU_Param_ExcData_Put(sp, 5, s); break;
      case SPDU_EXPEDITED: SPDU_Param_ExpData_Put(sp, exp, SPDU_EXPDATA_LENGTH, s); break;
      default:
        // These types carry no block. The one left from the previous SPDU is freed and the pointer
        // cleared before the type changes, so that the old data is neither read under the new type
        // nor freed twice.
        MMFLAT_Free(sp->data, MM_AT(s));
        sp->data = nullptr;
        sp->type = type;
    }
  }
  PktCntxt *pc = nullptr;
  SPDU_Param *sp = nullptr;
};

// How a row's event is driven through the handlers.
enum Drive {
  USER_REQ,    // SESSION_HandleUserRequest with the request type in `arg`
  USER_REPLY,  // SESSION_HandleUserReply with the reply kind in `arg`, status in `arg2`
  PEER_SPDU,   // an incoming SPDU of type `arg`
  CLOSE,       // SESSION_Close
  TIMEOUT,     // SESSION_TimeOut
  SPAWN        // SESSION_HandleSpawnRequest
};

TEST_F(MachineTest, TransitionTableByRows) {
  // Short names that keep a table row on one line.
  enum { I = SESSION_ROLE_INITIATOR, R = SESSION_ROLE_RESPONDER };
  // A row gives the starting point, the event and the expected end. The turn says which side may
  // send: row 3 sends DATA and goes from 1 to 0, row 4 receives DATA and goes from 0 to 1. The row
  // number cannot be observed; it labels failures and, together with rc, selects the errors
  // expected: 0 with rc 1 means no transition, another number with rc 1 means the step was made
  // but the call failed afterwards.
  struct Row {
    int32_t row;  // the table row expected to apply, 0 for none
    int32_t role, state, turn, units;
    Drive drive;
    int32_t arg, arg2;
    int32_t nextState, nextTurn, rc;
    // clang-format off
  } rows[] = {
      {1, R, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_DATA, 1, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {2, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_DATA, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {3, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, USER_REQ, SESSION_REQ_DATA, 0, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {4, I, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_DATA, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {6, I, SESSION_STATE_CONNECTED_INITIATOR, 1, SESSION_FU_ALL, USER_REQ, SESSION_REQ_CONNECT, 0, SESSION_STATE_WAIT_ACCEPT, 0, 0},
      {7, I, SESSION_STATE_WAIT_ACCEPT, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_ACCEPT, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {8, I, SESSION_STATE_WAIT_ACCEPT, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_REFUSE, 0, SESSION_STATE_RELEASED, 1, 0},
      {9, I, SESSION_STATE_WAIT_ACCEPT, 0, SESSION_FU_ALL, TIMEOUT, 0, 0, SESSION_STATE_RELEASED, 1, 0},
      {10, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, USER_REQ, SESSION_REQ_FINISH, 0, SESSION_STATE_WAIT_DISCONNECT, 0, 0},
      {12, I, SESSION_STATE_RELEASED, 1, SESSION_FU_ALL, CLOSE, 0, 0, SESSION_STATE_CLOSED, 0, 0},
      {14, R, SESSION_STATE_WAIT_CONNECT, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_CONNECT, 0, SESSION_STATE_CONNECT_RECEIVED, 1, 0},
      {14, R, SESSION_STATE_WAIT_CONNECT, 0, SESSION_FU_ALL, SPAWN, 0, 0, SESSION_STATE_CONNECT_RECEIVED, 1, 0},
      {15, R, SESSION_STATE_CONNECT_RECEIVED, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_CONNECT, 1, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {16, R, SESSION_STATE_CONNECT_RECEIVED, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_CONNECT, 0, SESSION_STATE_RELEASED, 0, 0},
      {16, R, SESSION_STATE_CONNECT_RECEIVED, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_REFUSE, 1, SESSION_STATE_RELEASED, 0, 0},
      {17, R, SESSION_STATE_CONNECT_RECEIVED, 1, SESSION_FU_ALL, CLOSE, 0, 0, SESSION_STATE_CLOSED, 0, 0},
      {18, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_FINISH, 0, SESSION_STATE_FINISH_RECEIVED, 1, 0},
      {19, R, SESSION_STATE_FINISH_RECEIVED, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_DISCONNECT, 1, SESSION_STATE_RELEASED, 0, 0},
      {20, R, SESSION_STATE_WAIT_CONNECT, 0, SESSION_FU_ALL, CLOSE, 0, 0, SESSION_STATE_CLOSED, 0, 0},
      {21, R, SESSION_STATE_RELEASED, 0, SESSION_FU_ALL, CLOSE, 0, 0, SESSION_STATE_CLOSED, 0, 0},
      {22, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, PEER_SPDU, SPDU_UABORT, 0, SESSION_STATE_RELEASED, 1, 0},
      {23, I, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_UABORT, 0, SESSION_STATE_RELEASED, 1, 0},
      {24, I, SESSION_STATE_WAIT_DISCONNECT, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_UABORT, 0, SESSION_STATE_RELEASED, 1, 0},
      {25, R, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, USER_REQ, SESSION_REQ_UABORT, 0, SESSION_STATE_RELEASED, 0, 0},
      {26, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, USER_REQ, SESSION_REQ_UABORT, 0, SESSION_STATE_RELEASED, 0, 0},
      {27, R, SESSION_STATE_FINISH_RECEIVED, 1, SESSION_FU_ALL, USER_REQ, SESSION_REQ_UABORT, 0, SESSION_STATE_RELEASED, 0, 0},
      {28, I, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, USER_REQ, SESSION_REQ_TYPED_DATA, 0, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {29, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, USER_REQ, SESSION_REQ_TYPED_DATA, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {30, I, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_TYPED_DATA, 0, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {31, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, PEER_SPDU, SPDU_TYPED_DATA, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {32, I, SESSION_STATE_WAIT_DISCONNECT, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_TYPED_DATA, 0, SESSION_STATE_WAIT_DISCONNECT, 0, 0},
      {33, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_TYPED_DATA, 1, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {34, R, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_TYPED_DATA, 1, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {35, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_TYPED_DATA, 0, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {36, R, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, PEER_SPDU, SPDU_TYPED_DATA, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {37, R, SESSION_STATE_FINISH_RECEIVED, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_TYPED_DATA, 1, SESSION_STATE_FINISH_RECEIVED, 1, 0},
      {38, I, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, USER_REQ, SESSION_REQ_EXPEDITED, 0, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {39, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, USER_REQ, SESSION_REQ_EXPEDITED, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {40, I, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_EXPEDITED, 0, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {41, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, PEER_SPDU, SPDU_EXPEDITED, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {42, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_EXPEDITED, 1, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {43, R, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_EXPEDITED, 1, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {44, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_EXPEDITED, 0, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {45, R, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, PEER_SPDU, SPDU_EXPEDITED, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {46, I, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_EXCEPTION_REPORT, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {47, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_EXCRPT, 1, SESSION_STATE_DATA_TRANSFER, 0, 0},  // kind 6 takes the turn first
      {49, I, SESSION_STATE_EXCDATA_SENT, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_DATA, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {50, I, SESSION_STATE_EXCDATA_SENT, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_DATA_TRANSFER, 0, SESSION_STATE_EXCDATA_SENT, 0, 0},
      {51, I, SESSION_STATE_EXCDATA_SENT, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_PLEASE_TOKENS, 0, SESSION_STATE_EXCDATA_SENT, 0, 0},
      // EXCEPTION DATA and the turn hand-over step, but stand for no request
      // type: error 13 and 19 after the step.
      {52, R, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, PEER_SPDU, SPDU_EXCEPTION_DATA, 0, SESSION_STATE_EXCDATA_RECEIVED, 1, 1},
      {53, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_EXCEPTION_DATA, 0, SESSION_STATE_DATA_TRANSFER, 0, 1},
      {54, R, SESSION_STATE_EXCDATA_RECEIVED, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_DATA, 1, SESSION_STATE_DATA_TRANSFER, 0, 0},
      {58, I, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_GIVE_TOKENS, 0, SESSION_STATE_DATA_TRANSFER, 1, 0},
      {60, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_GIVE_TOKENS, 0, SESSION_STATE_DATA_TRANSFER, 1, 1},
      // P-ABORT from any side moves straight to 12 without the turn.
      {0, I, SESSION_STATE_WAIT_ACCEPT, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_PABORT, 0, SESSION_STATE_RELEASED, 0, 0},
      {0, R, SESSION_STATE_CONNECT_RECEIVED, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_CONNECT, 4, SESSION_STATE_RELEASED, 0, 0},
      {0, R, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, USER_REPLY, SESSION_REPLY_DATA, 0, SESSION_STATE_RELEASED, 0, 0},
      // No row: the state stays; peer events give this side the turn.
      {0, I, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, USER_REQ, SESSION_REQ_DATA, 0, SESSION_STATE_DATA_TRANSFER, 0, 1},
      {0, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, USER_REQ, SESSION_REQ_UABORT, 0, SESSION_STATE_DATA_TRANSFER, 1, 1},
      {0, I, SESSION_STATE_RELEASED, 0, SESSION_FU_ALL, CLOSE, 0, 0, SESSION_STATE_RELEASED, 0, 1},
      {0, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL & ~SESSION_FU_TYPED_DATA, USER_REQ, SESSION_REQ_TYPED_DATA, 0, SESSION_STATE_DATA_TRANSFER, 1, 1},
      {0, I, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL & ~SESSION_FU_TYPED_DATA, PEER_SPDU, SPDU_TYPED_DATA, 0, SESSION_STATE_DATA_TRANSFER, 1, 1},
      {0, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL & ~SESSION_FU_EXPEDITED, USER_REQ, SESSION_REQ_EXPEDITED, 0, SESSION_STATE_DATA_TRANSFER, 1, 1},
      {0, R, SESSION_STATE_DATA_TRANSFER, 0, SESSION_FU_ALL, CLOSE, 0, 0, SESSION_STATE_DATA_TRANSFER, 1, 1},
      {0, I, SESSION_STATE_DATA_TRANSFER, 1, SESSION_FU_ALL, PEER_SPDU, SPDU_DATA, 0, SESSION_STATE_DATA_TRANSFER, 1, 1},
      {0, I, SESSION_STATE_WAIT_ACCEPT, 0, SESSION_FU_ALL, PEER_SPDU, SPDU_NOT_FINISHED, 0, SESSION_STATE_WAIT_ACCEPT, 1, 1},
      {0, R, SESSION_STATE_IDLE_RESPONDER, 0, SESSION_FU_ALL, SPAWN, 0, 0, SESSION_STATE_IDLE_RESPONDER, 1, 1},
      // clang-format on
  };
  for (const Row &r : rows) {
    clear();
    // A new session per row, placed directly at the starting point, keeps the rows independent of
    // each other.
    SESSION *sess = make(r.role);
    sess->state = r.state;
    sess->turn = r.turn;
    sess->functionalUnits = r.units;
    sess->firstChannel->open = 1;  // for the transport-closed events
    sess->abortSource = 2;         // for the P-ABORT that needs abort values
    sess->abortReason = 7;
    // An EXCEPTION REPORT reply is refused without a value; the row with SESSION_REPLY_EXCRPT
    // needs it.
    sess->excRptValue = 3;
    uint8_t key = 1;
    SESSION_Key_Register(sess, &key, 1, s);  // for DISCONNECT
    // The start value -1 matches no expected code, so a drive without a branch below would fail
    // its row.
    int32_t out = 0, rc = -1;
    switch (r.drive) {
      case USER_REQ: rc = SESSION_HandleUserRequest(sess, r.arg, pc, sp, s); break;
      case USER_REPLY: rc = SESSION_HandleUserReply(sess, r.arg, 1, r.arg2, pc, sp, s); break;
      case PEER_SPDU:
        incoming(r.arg);
        // The same SPDU enters through a different handler for each role: an initiator receives
        // replies, a responder requests.
        rc = r.role == 0 ? SESSION_HandleIncomingReply(sess, pc, sp, &out, s)
                         : SESSION_HandleIncomingRequest(sess, pc, sp, &out, s);
        break;
      case CLOSE: rc = SESSION_Close(sess, s); break;
      case TIMEOUT: rc = SESSION_TimeOut(sess, s); break;
      case SPAWN: rc = SESSION_HandleSpawnRequest(sess, s); break;
    }
    std::string what = "row " + std::to_string(r.row) + " state " + std::to_string(r.state) +
                       " drive " + std::to_string(r.drive) + "/" + std::to_string(r.arg);
    // The error stack is printed as well, since a wrong code alone does not tell which step
    // refused.
    EXPECT_EQ(rc, r.rc) << what << " " << ::testing::PrintToString(recs());
    EXPECT_EQ(sess->state, r.nextState) << what;
    EXPECT_EQ(sess->turn, r.nextTurn) << what;
    Recs got = recs();
    // Without a transition the first record comes from SESSION_Protocol and at least one caller
    // adds its own. The callers differ with the drive, so only the first record is compared. When
    // the step was made, both records are known and compared whole.
    if (r.rc != 0 && r.row == 0) {
      ASSERT_GE(got.size(), 2u) << what;
      EXPECT_EQ(got[0], (Rec{MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_Protocol"})) << what;
    } else if (r.rc != 0) {
      EXPECT_EQ(got,
                (Recs{{MOD_SESPROTO, SES_ERR_NO_UNIT_FOR_EVENT, "SESSION_IndicationToReqType"},
                      {MOD_SESPROTO, SES_ERR_INCOMING_REQUEST, "SESSION_HandleIncomingRequest"}}))
          << what;
    }
  }
}

TEST_F(MachineTest, InitiatorRoad) {
  SESSION *sess = make(0);
  sess->state = 3;  // transport connected
  // An initiator starts with size 0, so both sizes are set here to have something to negotiate
  // against the ACCEPT.
  sess->maxTsduSize1 = 0x7FFFFFFF;
  sess->maxTsduSize2 = 5000;
  ASSERT_EQ(SESSION_HandleUserRequest(sess, 1, pc, sp, s), 0);
  int32_t units, options, s1, s2;
  SPDU_Selector a, c;
  ASSERT_EQ(SPDU_Param_Connect_Get(sp, &units, &a, &c, &options, &s1, &s2), 0);
  EXPECT_EQ(units, 53);
  EXPECT_EQ(options, 14);
  EXPECT_EQ(s1, 0x7FFFFFFF);
  EXPECT_EQ(pc->messageType, 0);
  // The session numbers its own outgoing requests from 1: CONNECT 1, DATA 2, the cancel 3 and the
  // typed data 4 further down.
  EXPECT_EQ(pc->requestId, 1u);
  EXPECT_STREQ(pc->objectKey, "IIOP:twx::");
  // ACCEPT: units and options intersect, each size keeps the smaller (unsigned).
  SPDU_Selector called;
  memset(&called, 0, sizeof(called));
  called.length = 6;
  called.bytes[0] = 10;
  // With the session's own values, 53 & 37 gives 37 and 14 & 6 gives 6. The peer's -1 counts as
  // the largest unsigned number, so the first size stays 0x7FFFFFFF, and the second becomes 1000,
  // the smaller of 5000 and 1000.
  ASSERT_EQ(SPDU_Param_Accept_Put(sp, 37, &a, &called, 6, -1, 1000, s), 0);
  int32_t outcome = 0;
  ASSERT_EQ(SESSION_HandleIncomingReply(sess, pc, sp, &outcome, s), 0);
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(sess->state, 11);
  EXPECT_EQ(sess->turn, 1);
  EXPECT_EQ(sess->functionalUnits, 37);
  EXPECT_EQ(sess->protocolOptions, 6);
  EXPECT_EQ(sess->maxTsduSize1, 0x7FFFFFFF);
  EXPECT_EQ(sess->maxTsduSize2, 1000);
  EXPECT_EQ(sess->called.length, 6);
  EXPECT_EQ(sess->called.bytes[0], 10);
  // DATA, then a cancel while the reply is outstanding: it names the DATA's id.
  ASSERT_EQ(SESSION_HandleUserRequest(sess, 3, pc, sp, s), 0);
  EXPECT_EQ(sp->type, SPDU_DATA);
  EXPECT_EQ(pc->requestId, 2u);
  int32_t pending = 0;
  ASSERT_EQ(SESSION_RequestPending(sess, &pending, s), 0);
  EXPECT_EQ(pending, 1);
  ASSERT_EQ(SESSION_HandleUserRequest(sess, 7, pc, sp, s), 0);
  uint8_t exp[16];
  int32_t len;
  ASSERT_EQ(SPDU_Param_ExpData_Get(sp, exp, 16, &len, s), 0);
  EXPECT_EQ(len, SPDU_EXPDATA_LENGTH);
  EXPECT_EQ(exp[0], SPDU_EXPDATA_CANCEL);
  // The block carries 2, the id of the DATA request to be cancelled, while the packet itself
  // travels under its own id 3.
  EXPECT_EQ(exp[4], 2);
  EXPECT_EQ(pc->requestId, 3u);
  // The responder reports that the cancel failed: outcome 5 at once.
  uint8_t failed[SPDU_EXPDATA_LENGTH] = {SPDU_EXPDATA_CANCEL_FAILED, 0, 0, 1, 0};
  ASSERT_EQ(SPDU_Param_ExpData_Put(sp, failed, SPDU_EXPDATA_LENGTH, s), 0);
  ASSERT_EQ(SESSION_HandleIncomingReply(sess, pc, sp, &outcome, s), 0);
  EXPECT_EQ(outcome, 5);
  EXPECT_EQ(sess->excRptValue, 256);
  // The dead-connection check keeps the turn as it is and records its id.
  sess->turn = 1;
  ASSERT_EQ(SESSION_HandleUserRequest(sess, 8, pc, sp, s), 0);
  EXPECT_EQ(sess->turn, 1);
  EXPECT_EQ(sp->type, SPDU_TYPED_DATA);
  EXPECT_EQ(sess->lastTypedDataId, 4u);
  EXPECT_EQ(getInt(sess, SESSION_ATTR_LAST_TYPED_DATA_ID), 4);
  // FINISH, then DISCONNECT without a key: 32 twice.
  ASSERT_EQ(SESSION_HandleUserRequest(sess, 2, pc, sp, s), 0);
  EXPECT_EQ(sess->state, 6);
  incoming(SPDU_DISCONNECT);
  clear();
  // The key is deregistered only after the step has been made. The call therefore returns 1 for
  // the missing key, yet the state is already 12 and the session counts as released.
  EXPECT_EQ(SESSION_HandleIncomingReply(sess, pc, sp, &outcome, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_NO_KEY, "SESSION_Key_Deregister"},
                          {MOD_SESPROTO, SES_ERR_NO_KEY, "SESSION_HandleIncomingReply"}}));
  EXPECT_EQ(sess->state, 12);
  int32_t released = 0;
  ASSERT_EQ(SESSION_IsReleased(sess, &released, s), 0);
  EXPECT_EQ(released, 1);
}

TEST_F(MachineTest, RefusalsAndAborts) {
  // Refusal reason 42 has an outcome of its own, 2; another refusal, here 7, gives 3, and so does
  // a P-ABORT. The source tells them apart: 6 for a refusal, 1 for the peer's P-ABORT.
  struct Case {
    int32_t type, reason, outcome, source;
  } cases[] = {{SPDU_REFUSE, 42, 2, 6}, {SPDU_REFUSE, 7, 3, 6}, {SPDU_PABORT, 58, 3, 1}};
  for (const Case &c : cases) {
    SESSION *sess = make(0);
    // The position of an initiator that has sent CONNECT and waits for the answer.
    sess->state = 5;
    sess->turn = 0;
    if (c.type == SPDU_REFUSE)
      SPDU_Param_Refuse_Put(sp, c.reason, s);
    else
      SPDU_Param_PAbort_Put(sp, c.reason, s);
    int32_t outcome = 0, src = 0, reason = 0;
    ASSERT_EQ(SESSION_HandleIncomingReply(sess, pc, sp, &outcome, s), 0);
    EXPECT_EQ(outcome, c.outcome);
    ASSERT_EQ(SESSION_AbortParam_Get(sess, &src, &reason, s), 0);
    EXPECT_EQ(src, c.source);
    EXPECT_EQ(reason, c.reason);
    // Starts at 1 so that the 0 has to be written by the call. The session has reached the
    // released state, but being refused or aborted does not count as an orderly release.
    int32_t released = 1;
    SESSION_IsReleased(sess, &released, s);
    EXPECT_EQ(released, 0);
  }
  // After a P-ABORT from the peer, Close finds no row (row 12 needs the turn).
  SESSION *sess = made.back();
  EXPECT_EQ(sess->turn, 0);
  clear();
  EXPECT_EQ(SESSION_Close(sess, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_Protocol"},
                          {MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_Close"}}));
  // Abort values and local abort.
  clear();
  SESSION *a = make(0);
  // Source 7 and reason 62 are out of range. Neither call stores anything, so the SESSION_Abort
  // after them still finds no abort values.
  EXPECT_EQ(SESSION_AbortParam_Set(a, 7, 1, s), 1);
  EXPECT_EQ(SESSION_AbortParam_Set(a, 2, 62, s), 1);
  EXPECT_EQ(SESSION_Abort(a, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_ABORT_SOURCE, "SESSION_AbortParam_Set"},
                          {MOD_SESPROTO, SES_ERR_ABORT_REASON, "SESSION_AbortParam_Set"},
                          {MOD_SESPROTO, SES_ERR_NO_ABORT_VALUES, "SESSION_Abort"}}));
  // Set up as a session in data transfer with an open channel and a key, to show what the abort
  // cleans up.
  a->state = 11;
  a->firstChannel->open = 1;
  uint8_t k = 9;
  ASSERT_EQ(SESSION_Key_Register(a, &k, 1, s), 0);
  // Setting the abort values already closes the first channel, while the state changes only in
  // SESSION_Abort. The gap between the two calls is what
  // StopOfAnExchangeGivingUpItsChannelLeavesTheConnectionToIt examines.
  ASSERT_EQ(SESSION_AbortParam_Set(a, 3, 21, s), 0);
  EXPECT_EQ(a->firstChannel->open, 0);
  ASSERT_EQ(SESSION_Abort(a, s), 0);
  int32_t before = 0, flag = 0;
  ASSERT_EQ(SESSION_AbortProtoState_Get(a, &before, s), 0);
  // The state at the moment of the abort stays readable after the session itself has moved on to
  // 14.
  EXPECT_EQ(before, 11);
  EXPECT_EQ(a->state, 14);
  EXPECT_EQ(a->key.length, 0);
  ASSERT_EQ(SESSION_IsAborted(a, &flag, s), 0);
  EXPECT_EQ(flag, 1);
  clear();
  // Stopping an aborted session is an error, unlike stopping a closed one, which returns 0.
  EXPECT_EQ(SESSION_Stop(a, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_ABORTED, "SESSION_Stop"}}));
}

TEST_F(MachineTest, ResponderReplies) {
  SESSION *r = make(1);
  r->state = 4;
  SPDU_Selector calling, none;
  memset(&calling, 0, sizeof(calling));
  memset(&none, 0, sizeof(none));
  calling.length = 6;
  calling.bytes[5] = 0x33;
  ASSERT_EQ(SPDU_Param_Connect_Put(sp, 53, &calling, &none, 14, 4000, -1, s), 0);
  int32_t req = 0;
  // A value from earlier use, so that the reset by the incoming CONNECT can be seen.
  r->typedDataCount = 5;
  ASSERT_EQ(SESSION_HandleIncomingRequest(r, pc, sp, &req, s), 0);
  EXPECT_EQ(req, 1);
  EXPECT_EQ(r->typedDataCount, 0);
  EXPECT_EQ(r->calling.bytes[5], 0x33);
  // The sizes are compared as unsigned numbers: 4000 against -1 gives 4000, and -1 against -1
  // stays -1.
  EXPECT_EQ(r->maxTsduSize1, 4000);  // the manager's -1 is the largest size
  EXPECT_EQ(r->maxTsduSize2, -1);
  EXPECT_EQ(r->state, 7);
  ASSERT_EQ(SESSION_HandleUserReply(r, 1, 1, 1, pc, sp, s), 0);
  EXPECT_EQ(sp->type, SPDU_ACCEPT);
  EXPECT_EQ(r->deadLimit, 26);  // 1024 / (10 + 29)
  EXPECT_EQ(pc->messageType, 1);
  EXPECT_EQ(pc->requestId, 1u);
  // Own framing: 1024 / (10 + 16).
  SESSION *own = make(1);
  own->conversation = {1, 1, 0};
  // Placed directly behind a received CONNECT, with the turn that the reply needs.
  own->state = 7;
  own->turn = 1;
  ASSERT_EQ(SESSION_HandleUserReply(own, 1, 1, 1, pc, sp, s), 0);
  // The division is cut to a whole number: 1024 / 26 is 39.4 and gives 39. The shorter framing
  // header therefore allows more than the 26 above.
  EXPECT_EQ(own->deadLimit, 39);
  EXPECT_EQ(pc->framing, 1);
  // REFUSE by kind: (6, 42) for kind 1, (6, 6) for kind 9.
  int32_t kinds[2][2] = {{1, 42}, {9, 6}};
  for (auto &k : kinds) {
    SESSION *x = make(1);
    x->state = 7;
    x->turn = 1;
    ASSERT_EQ(SESSION_HandleUserReply(x, k[0], 1, 0, pc, sp, s), 0);
    int32_t reason = 0;
    ASSERT_EQ(SPDU_Param_Refuse_Get(sp, &reason), 0);
    EXPECT_EQ(reason, k[1]);
    EXPECT_EQ(x->abortSource, 6);
  }
  // A DATA reply with a bad status becomes a P-ABORT (2, 58).
  r->turn = 1;
  ASSERT_EQ(SESSION_HandleUserReply(r, 3, 4, 0, pc, sp, s), 0);
  int32_t reason = 0;
  ASSERT_EQ(SPDU_Param_PAbort_Get(sp, &reason), 0);
  EXPECT_EQ(reason, 58);
  EXPECT_EQ(r->abortSource, 2);
  EXPECT_EQ(r->state, 12);
  // EXPEDITED answers the pending cancel and clears its id.
  SESSION *e = make(1);
  e->state = 11;
  e->turn = 0;
  uint8_t cancel[SPDU_EXPDATA_LENGTH] = {SPDU_EXPDATA_CANCEL, 0, 0, 0, 7};
  // The last byte makes 7 the id of the request to cancel. It has to come back in the same place
  // of the EXPEDITED reply below.
  ASSERT_EQ(SPDU_Param_ExpData_Put(sp, cancel, SPDU_EXPDATA_LENGTH, s), 0);
  ASSERT_EQ(SESSION_HandleIncomingRequest(e, pc, sp, &req, s), 0);
  EXPECT_EQ(req, 7);
  EXPECT_EQ(e->cancelRequestId, 7u);
  ASSERT_EQ(SESSION_HandleUserReply(e, 7, 7, 1, pc, sp, s), 0);
  uint8_t out[16];
  int32_t len;
  ASSERT_EQ(SPDU_Param_ExpData_Get(sp, out, 16, &len, s), 0);
  EXPECT_EQ(out[4], 7);
  EXPECT_EQ(e->cancelRequestId, 0u);
  // EXCEPTION REPORT needs a value; a U-ABORT goes as CloseConnection.
  clear();
  e->turn = 0;
  EXPECT_EQ(SESSION_HandleUserReply(e, 6, 1, 1, pc, sp, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_NO_EXCRPT_VALUE, "SESSION_HandleUserReply"}}));
  SESSION *u = make(1);
  u->state = 11;
  // Set beforehand so that the U-ABORT can be seen to clear it: it asks for no answer.
  pc->responseExpected = 1;
  ASSERT_EQ(SESSION_HandleUserRequest(u, 4, pc, sp, s), 0);
  EXPECT_EQ(pc->messageType, 3);
  EXPECT_EQ(pc->responseExpected, 0);
  EXPECT_EQ(u->abortSource, 4);
  EXPECT_EQ(u->abortReason, 4);
  // Roles: a reply handler on an initiator, an incoming reply on a responder.
  clear();
  SESSION *i = make(0);
  int32_t outcome;
  EXPECT_EQ(SESSION_HandleUserReply(i, 3, 1, 1, pc, sp, s), 1);
  EXPECT_EQ(SESSION_HandleIncomingReply(u, pc, sp, &outcome, s), 1);
  EXPECT_EQ(recs(),
            (Recs{{MOD_SESPROTO, SES_ERR_NOT_FOR_INITIATOR, "SESSION_HandleUserReply"},
                  {MOD_SESPROTO, SES_ERR_NOT_FOR_RESPONDER, "SESSION_HandleIncomingReply"}}));
  // A typed-data request keeps the packet's id.
  SESSION *t = make(1);
  t->state = 11;
  // An incoming typed-data request is recorded under the id in the packet, whereas an outgoing one
  // in InitiatorRoad takes the session's own next number.
  pc->requestId = 99;
  // Puts a complete block in place and then strips it, leaving a typed-data SPDU without data. The
  // pointer is cleared after the free because sp still owns it.
  SPDU_Param_PAbort_Put(sp, 1, s);
  sp->type = SPDU_TYPED_DATA;
  MMFLAT_Free(sp->data, MM_AT(s));
  sp->data = nullptr;
  ASSERT_EQ(SESSION_HandleIncomingRequest(t, pc, sp, &req, s), 0);
  EXPECT_EQ(req, 8);
  EXPECT_EQ(t->lastTypedDataId, 99u);
}

TEST_F(MachineTest, UnknownTypesAndKinds) {
  SESSION *i = make(0);
  SESSION *r = make(1);
  int32_t out;
  // None of these three numbers stands for an event. They are turned away while being translated,
  // so SESSION_Protocol leaves no record; each call adds the translator's record and then its own.
  EXPECT_EQ(SESSION_HandleUserRequest(i, 9, pc, sp, s), 1);
  EXPECT_EQ(SESSION_HandleUserReply(r, 4, 1, 1, pc, sp, s), 1);
  sp->type = SPDU_DATA_FIRST;  // no event
  EXPECT_EQ(SESSION_HandleIncomingReply(i, pc, sp, &out, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_REQUEST_TYPE, "SESSION_ReqTypeToIndication"},
                          {MOD_SESPROTO, SES_ERR_USER_REQUEST, "SESSION_HandleUserRequest"},
                          {MOD_SESPROTO, SES_ERR_REQUEST_TYPE, "SESSION_ReplyStatusToIndication"},
                          {MOD_SESPROTO, SES_ERR_USER_REPLY, "SESSION_HandleUserReply"},
                          {MOD_SESPROTO, SES_ERR_SPDU, "SESSION_SpduTypeToIndication"},
                          {MOD_SESPROTO, SES_ERR_INCOMING_SPDU, "SESSION_HandleIncomingReply"}}));
}

}  // namespace

// ---- channels and opens on a loopback connection ---------------------------

namespace {

// Holds both ends of one real TCP connection in a single process: cep, opened as a client, and
// sep, built on the accepted socket. Tests can thus look from one end at what a session does to
// the other.
class LoopbackTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(TRMGR_Create(root, 2, &tm, s), 0);
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    // The port stays 0, so the system picks a free one and getsockname reads it back. Test runs
    // side by side do not collide over a fixed port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(lfd, 4), 0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    port = ntohs(a.sin_port);
    // The system completes a connection to a listening socket before accept is called. One thread
    // can therefore connect first and accept afterwards; the reverse order would block.
    cep = connectClient();
    ASSERT_NE(cep, nullptr);
    sep = acceptServer();
    ASSERT_NE(sep, nullptr);
  }
  void TearDown() override {
    // The transport manager was created under root, so it has to go before the base TearDown exits
    // root.
    TRMGR_Destroy(tm, s);
    close(lfd);
    SessionTest::TearDown();
  }
  TrEndPoint_Handle *connectClient() {
    TrEndPoint_Handle *ep = nullptr;
    TrEndPoint_Param *par = nullptr;
    std::string addr = "127.0.0.1:" + std::to_string(port);
    int32_t status = 0;
    EXPECT_EQ(TrEndPoint_Create(tm, &ep, s), 0);
    EXPECT_EQ(TrEndPoint_Param_Create(tm, 3, &par, s), 0);
    // The address is passed without its terminator; the length says where it ends.
    EXPECT_EQ(TrEndPoint_Param_Set(par, 3, addr.c_str(), (int32_t)addr.size(), s), 0);
    EXPECT_EQ(TrEndPoint_ActiveOpen(ep, par, &status, s), 0);
    // The open reports twice: a return code for the call and a status for the connection. A
    // connection that was made shows as 12.
    EXPECT_EQ(status, 12);
    TrEndPoint_Param_Destroy(par, s);
    return ep;
  }
  // Waits for a client that is already connecting, then gives the accepted descriptor to a new
  // endpoint, which makes it the passive kind that SESSION_PassiveOpen takes.
  TrEndPoint_Handle *acceptServer() {
    int fd = accept(lfd, nullptr, nullptr);
    EXPECT_GE(fd, 0);
    TrEndPoint_Handle *ep = nullptr;
    EXPECT_EQ(TrEndPoint_Create(tm, &ep, s), 0);
    EXPECT_EQ(TrEndPoint_SetId(ep, fd, s), 0);
    return ep;
  }
  std::string numeric(const uint8_t *addr6) {
    char host[32];
    inet_ntop(AF_INET, addr6, host, sizeof(host));
    return std::string(host) + ":" + std::to_string((addr6[4] << 8) | addr6[5]);
  }
  TRMGR_Handle *tm = nullptr;
  int lfd = -1;
  int port = 0;
  TrEndPoint_Handle *cep = nullptr;
  TrEndPoint_Handle *sep = nullptr;
};

TEST_F(LoopbackTest, OpensTakeTheLocalAddressAsSelector) {
  SESSION *i = make(0);
  SESSION *r = make(1);
  // The kind of endpoint must fit the direction. The refusals leave both sessions in their first
  // state, so the proper opens below still find their transition.
  EXPECT_EQ(SESSION_PassiveOpen(r, cep, s), 1);  // a client endpoint
  EXPECT_EQ(SESSION_ActiveOpen(i, sep, s), 1);   // an accepted endpoint
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_ENDPOINT, "SESSION_PassiveOpen"},
                          {MOD_SESPROTO, SES_ERR_ENDPOINT, "SESSION_ActiveOpen"}}));
  clear();
  ASSERT_EQ(SESSION_ActiveOpen(i, cep, s), 0);
  EXPECT_EQ(i->state, 3);
  EXPECT_EQ(i->turn, 1);
  // Opening fills the selector with the local address in six bytes, compared next in binary and as
  // text.
  ASSERT_EQ(i->calling.length, 6);
  uint8_t local[16];
  int32_t len = 0;
  ASSERT_EQ(TrEndPoint_LocalAddrBin_Get(cep, local, 16, &len, s), 0);
  EXPECT_EQ(memcmp(i->calling.bytes, local, 6), 0);
  EXPECT_EQ(getText(i, SESSION_ATTR_CALLING_URL_NUMERIC), numeric(local));
  ASSERT_EQ(SESSION_PassiveOpen(r, sep, s), 0);
  EXPECT_EQ(r->state, 4);
  EXPECT_EQ(r->turn, 0);
  EXPECT_EQ(getText(r, SESSION_ATTR_CALLED_URL_NUMERIC), "127.0.0.1:" + std::to_string(port));
  TrEndPoint_Handle *got = nullptr;
  ASSERT_EQ(SESSION_FirstChannel_Get(i, &got, s), 0);
  EXPECT_EQ(got, cep);
  // A second open finds no row; with the row, the open channel refuses.
  EXPECT_EQ(SESSION_ActiveOpen(i, cep, s), 1);
  EXPECT_EQ(i->turn, 1);
  // Going back to state 2 by hand lets the transition pass, so this time the refusal comes from
  // the channel itself.
  i->state = 2;
  EXPECT_EQ(SESSION_ActiveOpen(i, cep, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_Protocol"},
                          {MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_ActiveOpen"},
                          {MOD_SESPROTO, SES_ERR_CHANNEL_OPEN, "SESSION_TransportChannel_Open"},
                          {MOD_SESPROTO, SES_ERR_CHANNEL, "SESSION_ActiveOpen"}}));
  // TLS information is the endpoint's refusal.
  clear();
  // In state 2 the session would refuse the question itself, as AttributeRefusals shows. State 11
  // lets it through to the endpoint.
  i->state = 11;
  char info[16];
  EXPECT_EQ(SESSION_Attribute_Get(i, SESSION_ATTR_TLS_INFO, info, 16, &len, s), 1);
  Recs got2 = recs();
  ASSERT_GE(got2.size(), 3u);
  EXPECT_EQ(got2[0].origin, 54);
  EXPECT_EQ(got2[0].id, 34);
  EXPECT_EQ(got2.back(), (Rec{MOD_SESPROTO, SES_ERR_TLS_INFO_GET, "SESSION_Attribute_Get"}));
}

TEST_F(LoopbackTest, SecondChannel) {
  SESSION *i = make(0);
  // The defaults are 14, bits 8, 4 and 2. With 4 alone a second channel is refused before the
  // endpoint is used.
  i->protocolOptions = 4;
  int32_t flag = -1;
  EXPECT_EQ(SESSION_SecondChannel_Open(i, cep, s), 1);
  EXPECT_EQ(recs(),
            (Recs{{MOD_SESPROTO, SES_ERR_NO_SECOND_CHANNEL, "SESSION_SecondChannel_Open"}}));
  clear();
  i->protocolOptions = 14;
  ASSERT_EQ(SESSION_SecondChannel_Open(i, cep, s), 0);
  EXPECT_EQ(SESSION_SecondChannel_Open(i, cep, s), 1);
  ASSERT_EQ(SESSION_SecondChannel_IsOpen(i, &flag, s), 0);
  EXPECT_EQ(flag, 1);
  // Closing twice and asking for the endpoint of a closed channel are both refused, but a closed
  // channel can be opened again, as happens below.
  ASSERT_EQ(SESSION_SecondChannel_Close(i, s), 0);
  EXPECT_EQ(SESSION_SecondChannel_Close(i, s), 1);
  TrEndPoint_Handle *got;
  EXPECT_EQ(SESSION_SecondChannel_Get(i, &got, s), 1);
  EXPECT_EQ(recs(),
            (Recs{{MOD_SESPROTO, SES_ERR_CHANNEL_OPEN, "SESSION_TransportChannel_Open"},
                  {MOD_SESPROTO, SES_ERR_CHANNEL, "SESSION_SecondChannel_Open"},
                  {MOD_SESPROTO, SES_ERR_CHANNEL_NOT_OPEN, "SESSION_TransportChannel_Close"},
                  {MOD_SESPROTO, SES_ERR_CHANNEL, "SESSION_SecondChannel_Close"},
                  {MOD_SESPROTO, SES_ERR_CHANNEL_NOT_OPEN, "SESSION_TransportChannel_GetTrEp"},
                  {MOD_SESPROTO, SES_ERR_CHANNEL, "SESSION_SecondChannel_Get"}}));
  // A close notified from another thread ends the wait.
  clear();
  ASSERT_EQ(SESSION_SecondChannel_Open(i, cep, s), 0);
  // Another thread reports the close, with its own error stack, while the main thread waits. After
  // the wait the channel is closed without a call of SESSION_SecondChannel_Close.
  std::thread t([&] {
    ERRLIB_ErrorStack *ts;
    ERRLIB_ErrorStack_Create(&ts);
    usleep(20000);
    EXPECT_EQ(SESSION_SecondChannel_NotifyClose(i, 1, ts), 0);
    ERRLIB_ErrorStack_Destroy(ts);
  });
  EXPECT_EQ(SESSION_SecondChannel_WaitForClose(i, 30, 0, s), 0);
  t.join();
  ASSERT_EQ(SESSION_SecondChannel_IsOpen(i, &flag, s), 0);
  EXPECT_EQ(flag, 0);
  // The channel is closed by now, yet a negative time-out is still refused: the argument is
  // checked before the state of the channel.
  EXPECT_EQ(SESSION_SecondChannel_WaitForClose(i, -1, 0, s), 1);
  EXPECT_EQ(recs(), (Recs{{MOD_SESPROTO, SES_ERR_TIMEOUT, "SESSION_TransportChannel_WaitForClose"},
                          {MOD_SESPROTO, SES_ERR_CHANNEL, "SESSION_SecondChannel_WaitForClose"}}));
}

TEST_F(LoopbackTest, StopWakesTheReaderAndWaitForStopCloses) {
  SESSION *r = make(1);
  ASSERT_EQ(SESSION_PassiveOpen(r, sep, s), 0);
  r->state = 11;
  r->turn = 0;  // waiting for the peer's next request
  int32_t was = 0;
  // A responder starts passive, state 2. Made active here, it runs an exchange that a stop first
  // marks as pending, 3, and that has to be taken before the session counts as stopped.
  ASSERT_EQ(SESSION_SetProcessState(r, 1, &was, s), 0);
  // Written by the helper threads and read by this one. The start value -1 means that no result
  // has come in yet; stopResult is even read while its thread is still running.
  std::atomic<int32_t> readStatus{-1};
  // Plays the exchange's thread, blocked in a read for the peer's next request.
  std::thread reader([&] {
    ERRLIB_ErrorStack *ts;
    ERRLIB_ErrorStack_Create(&ts);
    uint8_t buf[8];
    int32_t status = 0;
    uint32_t count = 0;
    EXPECT_EQ(TrEndPoint_Recv(sep, buf, sizeof(buf), &status, &count, ts), 0);
    readStatus = status;
    ERRLIB_ErrorStack_Destroy(ts);
  });
  std::atomic<int32_t> stopResult{-1};
  // Waits for the session to be stopped, on its own error stack because s belongs to the main
  // thread.
  std::thread waiter([&] {
    ERRLIB_ErrorStack *ts;
    ERRLIB_ErrorStack_Create(&ts);
    int32_t result = 0;
    EXPECT_EQ(SESSION_WaitForStop(r, 60, 0, 0, &result, ts), 0);
    stopResult = result;
    ERRLIB_ErrorStack_Destroy(ts);
  });
  // Gives both threads time to block before the stop arrives, so that the stop has to wake the
  // reader.
  usleep(50000);
  ASSERT_EQ(SESSION_Stop(r, s), 0) << ::testing::PrintToString(recs());
  EXPECT_EQ(r->procState, 3);
  reader.join();
  EXPECT_EQ(readStatus.load(), 3);  // the shut-down connection ended the read
  // The stop is only pending so far, so the waiter must not have returned.
  EXPECT_EQ(stopResult.load(), -1);
  // The exchange thread takes the stop: the waiter closes the transport.
  ASSERT_EQ(SESSION_LockProcState(r, 1, &was, s), 0);
  EXPECT_EQ(was, 1);
  ASSERT_EQ(SESSION_Unlock(r, s), 0);
  waiter.join();
  EXPECT_EQ(stopResult.load(), 2);
  EXPECT_EQ(r->state, 13);
  int32_t open = 1;
  ASSERT_EQ(SESSION_FirstChannel_IsOpen(r, &open, s), 0);
  EXPECT_EQ(open, 0);
  sep = nullptr;  // destroyed by the wait
  // The client sees the end of the connection.
  uint8_t b;
  int32_t status = 0;
  uint32_t count = 0;
  // The call succeeds with status 3, the same end of connection that the reader saw on the other
  // side.
  ASSERT_EQ(TrEndPoint_Recv(cep, &b, 1, &status, &count, s), 0);
  EXPECT_EQ(status, 3);
  // Stopped and closed sessions report so.
  int32_t result = 0;
  // The session is closed, so this wait returns without a stop to wait for. Result 10 sets it
  // apart from the 2 of a wait that closed the transport itself.
  ASSERT_EQ(SESSION_WaitForStop(r, 5, 0, 0, &result, s), 0);
  EXPECT_EQ(result, 10);
  EXPECT_EQ(SESSION_Stop(r, s), 0);  // nothing more to do
}

TEST_F(LoopbackTest, StopOfAnExchangeGivingUpItsChannelLeavesTheConnectionToIt) {
  SESSION *r = make(1);
  ASSERT_EQ(SESSION_PassiveOpen(r, sep, s), 0);
  r->state = 11;
  r->turn = 0;
  int32_t was = 0;
  ASSERT_EQ(SESSION_SetProcessState(r, 1, &was, s), 0);
  // The exchange's thread is aborting: the channel is closed, the session
  // not yet marked aborted.
  ASSERT_EQ(SESSION_AbortParam_Set(r, 3, 1, s), 0);
  ASSERT_EQ(SESSION_Stop(r, s), 0) << ::testing::PrintToString(recs());
  EXPECT_EQ(r->procState, 3);
  int32_t status = 0;
  uint32_t count = 0;
  uint8_t one = 'x';
  ASSERT_EQ(TrEndPoint_Send(cep, &one, 1, &status, &count, s), 0);
  // The stop did not shut the connection down under the exchange's thread.
  uint8_t got = 0;
  // Cleared because the send above left a 1 in it, which would satisfy the check below without a
  // byte having been read.
  count = 0;
  ASSERT_EQ(TrEndPoint_Recv(sep, &got, 1, &status, &count, s), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(got, one);
}

TEST_F(LoopbackTest, WaitForStopWithOrderlyRelease) {
  SESSION *r = make(1);
  ASSERT_EQ(SESSION_PassiveOpen(r, sep, s), 0);
  r->state = 11;
  r->turn = 1;  // holds the turn: the stop does not touch the connection
  int32_t was = 0;
  ASSERT_EQ(SESSION_SetProcessState(r, 1, &was, s), 0);
  ASSERT_EQ(SESSION_Stop(r, s), 0);
  int32_t status = 0;
  uint32_t count = 0;
  uint8_t one = 'x';
  ASSERT_EQ(TrEndPoint_Send(cep, &one, 1, &status, &count, s), 0);  // the connection still works
  // A wait that times out unlocks the synchroniser.
  int32_t result = 0;
  // The stop is pending but no thread has taken it, so the state stays 3 and the short wait runs
  // out.
  EXPECT_EQ(SESSION_WaitForStop(r, 1, 0, 0, &result, s), 1);
  EXPECT_EQ(recs().back(), (Rec{MOD_SESPROTO, SES_ERR_SYNC, "SESSION_WaitForStop"}));
  EXPECT_FALSE(mutexHeld(r));
  clear();
  // The peer closes; the orderly release reads its end of stream.
  uint8_t b;
  // Takes out the byte sent above. The orderly release is then left with nothing but the end of
  // stream caused by the client's close.
  ASSERT_EQ(TrEndPoint_Recv(sep, &b, 1, &status, &count, s), 0);
  ASSERT_EQ(TrEndPoint_Close(cep, s), 0);
  // Supplies what the first wait lacked. The following call passes 1 as its third argument, which
  // asks for the orderly release, and ends with the same result 2 and state 13 as a plain close.
  ASSERT_EQ(SESSION_NotifyStop(r, 1, s), 0);
  ASSERT_EQ(SESSION_WaitForStop(r, 10, 1, 0, &result, s), 0) << ::testing::PrintToString(recs());
  EXPECT_EQ(result, 2);
  EXPECT_EQ(r->state, 13);
  EXPECT_TRUE(recs().empty());
  sep = nullptr;
  // An aborted session gives 3.
  SESSION *a = make(1);
  // Both fields are set by hand to describe an aborted session whose thread has already stopped,
  // so the wait can answer at once.
  a->state = 14;
  a->procState = 4;
  ASSERT_EQ(SESSION_WaitForStop(a, 5, 0, 0, &result, s), 0);
  EXPECT_EQ(result, 3);
}

}  // namespace
