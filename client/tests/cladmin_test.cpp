// The administration verbs over the session fake: request bodies written by
// hand from the wire tables, results written back into the batch entries,
// count mismatches bridged and logged, monitor paths looked up in the
// caller's tree, event-log replies with events and service texts.
#include "client/cladmin.h"

#include <unistd.h>

#include "client/tests/support/fakesession.h"
#include "runtime/mmflat.h"
#include "wire/ktadmbatch.h"

namespace {

using namespace client_test;

// Moves the list's position to its end first, because LIST_AddAfter inserts behind the current
// item; the entries so keep the order in which their results come back. The tests read the results
// from their own locals, so an entry must outlive the verb call.
void append(LIST_Handle *list, void *item) {
  LIST_Last(list, nullptr, nullptr);
  ASSERT_EQ(LIST_AddAfter(list, item, nullptr), 0);
}

void putStr(Bytes &b, const std::string &t) { putText(b, t); }

// An attribute list of one integer or one text.
Bytes intList(int8_t id, int32_t v) {
  // The layout is a four-byte count, then a one-byte id, a type byte and the value: intList(1, 76)
  // gives 00 00 00 01, 01, the type byte, 00 00 00 4C.
  Bytes b;
  put32(b, 1);
  b.insert(b.end(), {(uint8_t)id, KTRN_TYPE_INTEGER});
  put32(b, v);
  return b;
}
Bytes textList(int8_t id, const std::string &t) {
  Bytes b;
  put32(b, 1);
  b.insert(b.end(), {(uint8_t)id, KTRN_TYPE_STRING});
  putStr(b, t);
  return b;
}
// A zero count with no records behind it. It stands for an absent attribute list and for an empty
// collection alike, since both begin with a four-byte count.
const Bytes kEmptyList = {0, 0, 0, 0};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class AdminVerbTest : public FakeSessionTest {
 protected:
  void SetUp() override {
    // The base fixture has to be up before connect() can be answered, and the list must exist
    // before a test appends to it.
    FakeSessionTest::SetUp();
    conn_ = connect();
    ASSERT_EQ(LIST_Alloc(&list_, nullptr), 0);
  }
  void TearDown() override {
    // The test body has returned by now, so the local entries the list was given are out of scope
    // and must not be touched here.
    LIST_Free(list_, nullptr);
    FakeSessionTest::TearDown();
  }

  std::string log() const {
    char name[64];
    CCU_LogFilePath(name, sizeof name, "", (long)getpid());
    FILE *f = fopen((dir_ + name).c_str(), "r");
    std::string out;
    // A missing log reads as an empty text, so a test that searches it fails on its own
    // expectation and not on a null stream.
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }

  // The body of the one verb entry of the last request.
  Bytes sentBody(uint32_t verb) {
    // At least one request must have been sent, as back() on an empty vector is undefined.
    auto entries = chainEntries(gFake.sent.back());
    EXPECT_EQ(entries.size(), 1u);
    // EXPECT_EQ does not leave the function, so the empty case needs its own return before
    // entries[0] is read; the caller's comparison then fails against an empty body.
    if (entries.empty()) return {};
    EXPECT_EQ(entries[0].first, verb);
    return entries[0].second;
  }

  int16_t conn_ = 0;
  LIST_Handle *list_ = nullptr;
};

// The caller announces three subverbs but lists two entries, and the reply holds three results.
// The client has to fill the gap when sending, read past the surplus when receiving, and still
// succeed.
TEST_F(AdminVerbTest, AdminBridgesMissingEntriesAndSurplusResults) {
  KTRN_AttrList *ids = nullptr, *keys = nullptr, *result = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&ids), 0);
  KTRN_AttrList_AddInteger(&ids, 1, 76);
  ASSERT_EQ(KTRN_AttrList_Create(&keys), 0);
  KTRN_AttrList_AddString(&keys, 20, "svc");
  ASSERT_EQ(KTRN_AttrList_Create(&result), 0);
  InstanceColl *coll = nullptr;
  ASSERT_EQ(InstanceColl_Create(&coll), 0);
  // The 99 in the result field occurs nowhere in the reply, so an entry that was not written back
  // shows up.
  AdminBatchEntry a = {1, 106, 0, nullptr, ids, nullptr, &result, 99};
  AdminBatchEntry b = {2, 15, 2, keys, nullptr, coll, nullptr, 99};
  append(list_, &a);
  append(list_, &b);

  // The reply opens with the word 7 and the count 3. Each result is then its code, a collection
  // and an attribute list: the first is 0 with no instances and the text 76, the second 31 with
  // one instance of type 2 and an empty list.
  Bytes reply = cat({{7, 3, 0},
                     kEmptyList,
                     textList(76, "Anonymous"),
                     {31},
                     {0, 0, 0, 1, 2},
                     textList(20, "svc"),
                     kEmptyList,
                     {0},  // a third result the batch has no entry for
                     kEmptyList,
                     intList(1, 1)});
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_ADMIN, reply}}));
  uint32_t word = 0;
  // Entry b ends with 31, yet the call returns 0: a subverb's own result does not become the
  // status of the verb.
  EXPECT_EQ(TqAdmin(conn_, 3, list_, &word), 0);

  // The third entry is a placeholder: -1, option word ff ffffffff, two
  // empty lists.
  Bytes expected = cat({{3, 106, 0},
                        kEmptyList,
                        intList(1, 76),
                        {15, 2},
                        textList(20, "svc"),
                        kEmptyList,
                        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                        kEmptyList,
                        kEmptyList});
  EXPECT_EQ(sentBody(TSP_VERB_ADMIN), expected);
  EXPECT_EQ(word, 7u);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(b.result, 31);
  KTRN_KeyVal *v = KTRN_AttrList_Find(result, 76);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(KTRN_KeyVal_GetString(v), "Anonymous");
  ASSERT_EQ(InstanceColl_GetSize(coll), 1);
  int32_t pos = 0;
  EXPECT_EQ(Instance_GetType(InstanceColl_GetFirst(coll, &pos)), 2);
  // Sending compares three announced subverbs with two entries, receiving compares three results
  // with the same two, so both directions log.
  std::string l = log();
  EXPECT_NE(l.find("ADCLIENT: CL_SendAdmin: nr of subverbs mismatch\n"), std::string::npos);
  EXPECT_NE(l.find("ADCLIENT: CL_RcveAdmin: nr of subverbs mismatch\n"), std::string::npos);

  // The entries only lend the verb these objects; they are still the test's to destroy.
  InstanceColl_Destroy(coll);
  KTRN_AttrList_Destroy(ids);
  KTRN_AttrList_Destroy(keys);
  KTRN_AttrList_Destroy(result);
}

TEST_F(AdminVerbTest, ErrorStatusReadsNothingAndBadHandleIsRefused) {
  AdminBatchEntry a = {1, 2, 1285, nullptr, nullptr, nullptr, nullptr, 99};
  append(list_, &a);
  // The body holds a complete result of 0, so the surviving 99 shows that an error status keeps
  // the batch from being read. The last argument names the failing entry, counted from one.
  gFake.replies.push_back(chainReply(2, {{TSP_VERB_ADMIN, {0, 1, 0}}}, 1));
  EXPECT_EQ(TqAdmin(conn_, 1, list_, nullptr), TQ_ERROR);
  EXPECT_EQ(a.result, 99);

  // A reply cut short is a stream failure on the connection.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_ADMIN, {0, 1}}}));
  // The bytes 0 and 1 are the word and a count of one; the result code itself is missing.
  EXPECT_EQ(TqAdmin(conn_, 1, list_, nullptr), TQ_ERROR);
  EXPECT_NE(firstDiagnostic(conn_, 1), 0);

  // Zero and a number one above the open connection are both refused before anything goes out, so
  // the count of sent requests must stand still.
  size_t sent = gFake.sent.size();
  EXPECT_EQ(TqAdmin(0, 1, list_, nullptr), TQ_INVALID_HANDLE);
  EXPECT_EQ(TqQueryEvlog(conn_ + 1, 0, nullptr, 1, list_, nullptr), TQ_INVALID_HANDLE);
  EXPECT_EQ(gFake.sent.size(), sent);
}

TEST_F(AdminVerbTest, ManagementSetsSuccessFlags) {
  KTEV_Event ev = {38, (char *)"src", 5, nullptr};
  // The flags start at -1 so that a written 0 can be told from an untouched flag.
  int32_t okFlag = -1, failFlag = -1;
  ManagementBatchEntry a = {1, 101, (char *)"s", nullptr, &ev, 9, &okFlag};
  ManagementBatchEntry b = {2, 106, nullptr, nullptr, nullptr, 9, &failFlag};
  // This entry gives no address for a flag; its result must still be written.
  ManagementBatchEntry c = {3, 100, nullptr, nullptr, nullptr, 9, nullptr};
  for (auto *e : {&a, &b, &c}) append(list_, e);
  // After the word 0 and the count 3 come the results 0, 5 and 0. A result of 0 sets the flag to
  // 1, and the 5 sets it to 0.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_MANAGEMENT, {0, 3, 0, 5, 0}}}));
  EXPECT_EQ(TqManagement(conn_, 4, list_, nullptr), 0);

  // A null event is still sent in full, with id, source length and time all zero and no
  // attributes, so the fields behind it keep their place.
  const Bytes nullEvent = cat({{0, 0, 0}, kEmptyList});
  // An entry sends its two texts, then its event, and its kind last. The 101 therefore closes the
  // first entry, and the two zeros behind it are the empty texts of the second.
  Bytes expected = cat({{4, 1, 's', 0, 38, 3, 's', 'r', 'c', 5},
                        kEmptyList,
                        {101, 0, 0},
                        nullEvent,
                        {106, 0, 0},
                        nullEvent,
                        {100, 0, 0},  // then the placeholder: empty texts and event, -1
                        nullEvent,
                        {0xFF}});
  EXPECT_EQ(sentBody(TSP_VERB_MANAGEMENT), expected);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(okFlag, 1);
  EXPECT_EQ(b.result, 5);
  EXPECT_EQ(failFlag, 0);
  EXPECT_EQ(c.result, 0);
  EXPECT_NE(log().find("ADCLIENT: CL_SendManagement: nr of subverbs mismatch\n"),
            std::string::npos);
}

TEST_F(AdminVerbTest, MonitorLooksPathsUpInTheCallersTree) {
  TREE *tree = nullptr;
  ASSERT_EQ(TREE_Alloc(&tree), 0);
  TREE_NODE *svc = nullptr, *child = nullptr;
  ASSERT_EQ(TREE_CreateChild(tree, nullptr, nullptr, "svc", &svc), 0);
  ASSERT_EQ(TREE_CreateChild(tree, svc, nullptr, "a", &child), 0);
  // The old value of child goes in as the parent before the call stores the new node in it, so
  // deep ends up below a.
  ASSERT_EQ(TREE_CreateChild(tree, child, nullptr, "deep", &child), 0);
  ASSERT_EQ(TREE_CreateChild(tree, svc, nullptr, "b", &child), 0);

  // The node is named svc, so this entry succeeds only if the lookup ignores case.
  MonitorBatchEntry list = {1, 104, (char *)"root.SVC", 9, tree};
  MonitorBatchEntry bad = {2, 103, (char *)"nope.svc", 9, tree};
  MonitorBatchEntry root = {3, 102, (char *)"root", 9, tree};
  for (auto *e : {&list, &bad, &root}) append(list_, e);

  // Objects: count, then per object name, list, children.
  auto object = [](const std::string &name, const Bytes &attrs) {
    Bytes b = {0, 0, 0, 1};
    putText(b, name);
    b.insert(b.end(), attrs.begin(), attrs.end());
    put32(b, 0);
    return b;
  };
  // The server answers 0 for all three entries; the second fails in the client's own lookup. Its
  // object must still be read and discarded, or the third result would start at the wrong byte.
  Bytes reply = cat({{0, 3, 0},
                     object("x", kEmptyList),
                     {0},
                     object("dropped", intList(1, 1)),
                     {0},
                     object("ignored", intList(1, 9))});
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_MONITOR, reply}}));
  uint32_t word = 77;
  // One path that is not found makes the whole call fail, but the entries before and behind it are
  // carried out.
  EXPECT_EQ(TqMonitoring(conn_, 3, list_, &word), TQ_ERROR);

  // Paths go out in the caller's spelling, even the one that does not exist in the local tree.
  EXPECT_EQ(sentBody(TSP_VERB_MONITOR), cat({{3, 104, 8, 'r', 'o', 'o', 't', '.', 'S', 'V', 'C'},
                                             {103, 8, 'n', 'o', 'p', 'e', '.', 's', 'v', 'c'},
                                             {102, 4, 'r', 'o', 'o', 't'}}));
  EXPECT_EQ(list.result, 0);
  // The local error replaces the 0 the server sent for this entry.
  EXPECT_EQ(bad.result, TREE_ERR_ARGUMENT);
  EXPECT_EQ(root.result, 0);
  EXPECT_EQ(word, 2u);  // the request id of the entry not found
  // Kind 104: the old children went, the returned object is the only one.
  TREE_NODE *first = nullptr, *next = nullptr;
  ASSERT_EQ(TREE_GetFirstChild(tree, svc, &first), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->object->name, "x");
  TREE_GetNextSibling(tree, first, &next);
  EXPECT_EQ(next, nullptr);
  TREE_NODE *gone = nullptr;
  // This node hung below the old child a, so replacing the children removes whole subtrees.
  EXPECT_EQ(TREE_FindNode(tree, nullptr, "deep", &gone), TREE_ERR_NOT_FOUND);
  // Kind 102 refills the root itself.
  KTRN_KeyVal *v = KTRN_AttrList_Find(tree->root->object->attributes, 1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(KTRN_KeyVal_GetInteger(v), 9);
  EXPECT_EQ(TREE_FindNode(tree, nullptr, "dropped", &gone), TREE_ERR_NOT_FOUND);

  auto d = diagnostics(conn_, 1);
  ASSERT_EQ(d.size(), 1u);
  int32_t number = 0;
  // The diagnostic carries a number generated from the module and the tree error, not the bare
  // error code.
  ASSERT_EQ(MSGMGR_TwMsgNr_Generate(MOD_COMMON, TREE_ERR_ARGUMENT, &number, nullptr), 0);
  EXPECT_EQ(d[0].first, number);
  EXPECT_EQ(d[0].second, "An argument is missing or not valid.");
  TREE_Free(tree);
}

// The source and attributes of an event are separate allocations reached through the array, so the
// array goes last. The count must be the one the verb wrote back.
void freeEvents(KTEV_Event *events, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    MMFLAT_Free(events[i].source, MM_AT(nullptr));
    KTRN_AttrList_Destroy(events[i].attributes);
  }
  MMFLAT_Free(events, MM_AT(nullptr));
}

TEST_F(AdminVerbTest, QueryEventLogDeliversEventsFlagAndServiceTexts) {
  uint32_t wanted = 10;
  KTEV_Event *events = nullptr;
  int32_t single = 0;
  char *first[2] = {nullptr, nullptr}, *second[2] = {nullptr, nullptr};
  EvLogBatchEntry get = {2, &wanted, nullptr, 9, &events, nullptr, nullptr};
  EvLogBatchEntry flag = {11, nullptr, (char *)"f1", 9, nullptr, &single, nullptr};
  EvLogBatchEntry id1 = {12, nullptr, nullptr, 9, nullptr, nullptr, first};
  EvLogBatchEntry id2 = {12, nullptr, nullptr, 9, nullptr, nullptr, second};
  for (auto *e : {&get, &flag, &id1, &id2}) append(list_, e);

  Bytes event = cat({{1, 1, 'a', 2}, kEmptyList});
  // Ahead of the results come the flag 0xFF, the two service texts and the count 4. The first
  // result is 0 with 3 events; the six zeros at the end are a result and an event count for each
  // of the other three entries.
  Bytes reply = cat({{0, 0, 0, 0, 1, 0xFF, 3, 'u', 's', 'r', 3, 'h', 's', 't', 4, 0, 3},
                     event,
                     event,
                     event,
                     {0, 0, 0, 0, 0, 0}});
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_QUERYEVENTLOG, reply}}));
  EXPECT_EQ(TqQueryEvlog(conn_, 0xFF, "flt", 5, list_, nullptr), 0);

  // The placeholder's kind is -1 in its own (compact signed) form.
  EXPECT_EQ(sentBody(TSP_VERB_QUERYEVENTLOG), cat({{0, 0, 0, 1, 0xFF, 3, 'f', 'l', 't', 5},
                                                   {2, 10, 0},
                                                   {11, 0, 2, 'f', '1'},
                                                   {12, 0, 0},
                                                   {12, 0, 0},
                                                   {0xFF, 0, 0}}));
  // The field is both input and output: 10 were asked for and 3 came, and freeEvents below relies
  // on the new value.
  EXPECT_EQ(wanted, 3u);
  ASSERT_NE(events, nullptr);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(events[i].id, 1);
    EXPECT_STREQ(events[i].source, "a");
    EXPECT_EQ(events[i].time, 2);
  }
  // The flag comes from the head of the reply, not from the result of the entry that asks for it.
  EXPECT_EQ(single, -1);
  ASSERT_NE(first[0], nullptr);
  EXPECT_STREQ(first[0], "usr");
  EXPECT_STREQ(first[1], "hst");
  ASSERT_NE(second[0], nullptr);
  // Two entries asking for the same texts get their own copies, which is why four pointers are
  // freed below.
  EXPECT_NE(second[0], first[0]);
  EXPECT_STREQ(second[0], "usr");
  EXPECT_STREQ(second[1], "hst");
  freeEvents(events, wanted);
  for (char *t : {first[0], first[1], second[0], second[1]}) MMFLAT_Free(t, MM_AT(nullptr));
}

TEST_F(AdminVerbTest, QueryEventLogRefusesAnEventCountBeyondTheReply) {
  uint32_t wanted = 1;
  KTEV_Event *events = nullptr;
  EvLogBatchEntry get = {1, &wanted, nullptr, 9, &events, nullptr, nullptr};
  append(list_, &get);
  // Service texts no entry takes are freed; 200 events cannot follow.
  Bytes reply = {0, 0, 0, 0, 1, 0, 1, 'u', 0, 1, 0, 200, 1, 1, 'a', 2};
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_QUERYEVENTLOG, reply}}));
  EXPECT_EQ(TqQueryEvlog(conn_, 0, nullptr, 1, list_, nullptr), TQ_ERROR);
  // The caller gets no partial array, so there is nothing to free after the error.
  EXPECT_EQ(events, nullptr);
  EXPECT_NE(firstDiagnostic(conn_, 1), 0);
}

}  // namespace
