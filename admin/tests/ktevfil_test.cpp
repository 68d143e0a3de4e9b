// Event filters (compiling and evaluating, as two tables of cases), the
// filters of the event-log cursors, action parameter lists and tree paths.
#include "admin/ktevfil.h"

#include <string>
#include <vector>

#include "admin/ktevlog.h"
#include "runtime/ktattrl.h"
#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/modids.h"
#include "runtime/tests/support/errcheck.h"

namespace {

using tarnw_test::Want;

// An expected module-21 record: id and, when not null, its parameter text.
struct Err {
  // Paired with MOD_COMMON in wants(), so the same number from another module does not match.
  int32_t id;
  // Null leaves the text out of the expectation; it does not demand an empty text.
  const char *params;
};

// Turns the table's short form into matchers. The order is kept and matters: the cause comes first
// and the record that closes the failure last, as in {3} and then {65, "5"} for a number that does
// not fit.
std::vector<Want> wants(const std::vector<Err> &errs) {
  std::vector<Want> out;
  for (const Err &e : errs) {
    Want w = Want().origin(MOD_COMMON).id(e.id);
    if (e.params != nullptr) w.params(e.params);
    out.push_back(w);
  }
  return out;
}

class FilterTest : public tarnw_test::StackTest {};

// Each refused case names the records expected on the stack. The text of 65 is a column counted
// from one, and a filter that ends too early is reported one past its last character: "x = 1 and"
// has nine characters and gives 10. One level may not mix operators, so "a = 1 and b = 2 or c = 3"
// stops at the "or" in column 17, while brackets make the same mixture acceptable. A closing
// bracket at the top level ends the filter, and the text behind it is not compiled.
TEST_F(FilterTest, CompilesOrRefusesWithTheColumn) {
  struct Case {
    std::string text;
    int32_t rc;
    std::vector<Err> errs;
  };
  // One word of 256 letters, refused at column 3, where the word begins, and not where it ends.
  std::string longWord(256, 'w');
  std::vector<Case> cases = {
      {"${EventId} = 34", 0, {}},
      {"${eventid} EQUALS 34", 0, {}},
      {"${ServiceName} contains svc", 0, {}},
      {"b = 2 and not a = 1", 0, {}},
      {"(a = 1", 0, {}},
      {"a = 1) and whatever (", 0, {}},
      {"(a = 1 and b = 2) or c = 3", 0, {}},
      {"a = \"unterminated", 0, {}},
      {"x nsmaller \"a b\" and \"y\" >= -5", 0, {}},
      {"   ", 1, {{65, "4"}}},
      {"a = 1 and b = 2 or c = 3", 1, {{65, "17"}}},
      {"not a = 1 and b = 2", 1, {{65, "11"}}},
      {"()", 1, {{65, "2"}}},
      {") a = 1", 1, {{65, "1"}}},
      {"a = 1 , b = 2", 1, {{66, nullptr}}},
      {"a = 1 (b = 2)", 1, {{66, nullptr}}},
      {"a = 1 \"b\"", 1, {{66, nullptr}}},
      {"x = 99999999999", 1, {{3, nullptr}, {65, "5"}}},
      {"x = -2147483649", 1, {{3, nullptr}, {65, "5"}}},
      {"${Nope} = 1", 1, {{60, "${Nope}"}, {65, "11"}}},
      {"x ~ 1", 1, {{65, "3"}}},
      {"x \"=\" 1", 1, {{65, "3"}}},
      {"x =", 1, {{65, "4"}}},
      {"x = (", 1, {{65, "5"}}},
      {"x = 1 not y = 2", 1, {{65, "7"}}},
      {"x = 1 and", 1, {{65, "10"}}},
      {"a " + longWord + " = 1", 1, {{65, "3"}}},
  };
  // In the ${Nope} case the column is 11, the place of the 1, and not 1, the place of the name:
  // the comparison has been read to its end when the failure is reported. The name itself is in
  // record 60.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A marker that is neither null nor a real filter. It shows that a refused compilation writes
    // null to the result instead of leaving it as it was.
    EventFilter *f = (EventFilter *)(uintptr_t)1;
    EXPECT_EQ(EventFilter_Create(c.text.c_str(), &f, s), c.rc);
    if (c.rc == 0) {
      EXPECT_NE(f, nullptr);
    } else {
      EXPECT_EQ(f, nullptr);
    }
    EXPECT_TRUE(tarnw_test::recordsAre(s, wants(c.errs)));
    // If Create left the marker in place, destroying it would touch an invalid address, so null is
    // passed instead. Refused cases hand over null as well.
    EventFilter_Destroy(f == (EventFilter *)(uintptr_t)1 ? nullptr : f, s);
    // recordsAre compares the complete stack, so records of this case must not reach the next one.
    clear();
  }
  // An empty text is a success without a filter, unlike the three blanks in the table, which are
  // refused at column 4. EventFilter_Eval lets events pass when it is given such a null filter.
  EventFilter *f = (EventFilter *)(uintptr_t)1;
  EXPECT_EQ(EventFilter_Create("", &f, s), 0);
  EXPECT_EQ(f, nullptr);
}

// Makes one allocation fail in each pass, a later one each time, until a pass completes with the
// failure still unused. By then each allocation of the compilation has failed once, and each time
// the result had to be null and the code 3, not the 1 of a syntax error.
TEST_F(FilterTest, MemoryShortageLeavesNoFilter) {
  // Two groups, a "not", a quoted text, numbers and plain words, so that the failures strike while
  // different parts of a filter are being built.
  const char *text = "(a = 1 and b = \"x\") or (not c = 3) or d = e";
  bool reachedEnd = false;
  // The limit keeps a compilation that fails for another reason from looping forever; the check
  // after the loop then reports that the end was not reached.
  for (int pass = 0; pass < 100 && !reachedEnd; pass++) {
    SCOPED_TRACE(pass);
    // One failure, after letting as many allocations succeed as there were passes before: pass 0
    // hits the first allocation, pass 1 the second.
    MMFLAT_Test_FailNext(1, pass);
    EventFilter *f = (EventFilter *)(uintptr_t)1;
    int32_t rc = EventFilter_Create(text, &f, s);
    // A failure still pending means the compilation needed no more than pass allocations. This has
    // to be read before the next line disarms the failure, which must itself happen before the
    // checks and the cleanup allocate anything.
    reachedEnd = MMFLAT_Test_Pending() > 0;
    MMFLAT_Test_FailNext(0, 0);
    if (reachedEnd) {
      EXPECT_EQ(rc, 0);
      EventFilter_Destroy(f, s);
    } else {
      EXPECT_EQ(rc, 3);
      EXPECT_EQ(f, nullptr);
    }
    clear();
  }
  EXPECT_TRUE(reachedEnd);
}

// The tab and the blanks count as one column each, so x is in column 12 after the quoted text in
// columns 6 to 10 and the tab in 11. Quotes stay in the token text, which lets a caller tell "="
// in quotes from the operator. A quote left open runs to the end of the text and is still a quoted
// token.
TEST_F(FilterTest, TokensKeepQuotesAndCountColumnsFromOne) {
  const char *text = " (ab,\"c d\"\tx)\"open";
  struct Tok {
    int32_t kind;
    const char *text;
    int32_t column;
  } want[] = {{KTEV_TOKEN_OPEN, "(", 2},         {KTEV_TOKEN_WORD, "ab", 3},
              {KTEV_TOKEN_COMMA, ",", 5},        {KTEV_TOKEN_QUOTED, "\"c d\"", 6},
              {KTEV_TOKEN_WORD, "x", 12},        {KTEV_TOKEN_CLOSE, ")", 13},
              {KTEV_TOKEN_QUOTED, "\"open", 14}, {KTEV_TOKEN_END, "", 19}};
  // The reading position, counted from zero and carried from call to call; the tokens come out in
  // order only because the same variable is passed each time.
  int32_t pos = 0;
  for (const Tok &t : want) {
    char token[KTEV_TOKEN_SIZE];
    // Filled with non-zero bytes, so that a token written without its terminator would not compare
    // equal by luck.
    memset(token, 0xFF, sizeof token);
    int32_t column = -1;
    EXPECT_EQ(ProfileParser_GetNextToken(text, &pos, token, &column), t.kind) << t.text;
    EXPECT_STREQ(token, t.text);
    EXPECT_EQ(column, t.column) << t.text;
  }
}

// The event of the evaluation table: id 34 from "mysvc-1" at time 100 with
// attributes 1005 = 12, 1008 = "hello", 1020 = 1.5.
struct Event {
  KTEV_Event e = {34, nullptr, 100, nullptr};
  // Owns the text that e.source points to. An Event must therefore not be copied: the copy would
  // point into the first one's string, and both destructors would destroy the same attribute list.
  std::string source = "mysvc-1";
  Event() {
    e.source = (char *)source.c_str();
    KTRN_AttrList_Create(&e.attributes);
    KTRN_AttrList_AddInteger(&e.attributes, 1005, 12);
    KTRN_AttrList_AddString(&e.attributes, 1008, "hello");
    KTRN_AttrList_AddDouble(&e.attributes, 1020, 1.5);
  }
  // Only the list is released here; the source text goes with the string member.
  ~Event() { KTRN_AttrList_Destroy(e.attributes); }
};

// A comparison that cannot be evaluated gives passes 0 and result 1, so only the result tells it
// from a filter that does not match. Attribute 1006 is absent and serves as a probe for what is
// evaluated: "${EventId} = 1 and ${1006} = 1" is decided by its first half and succeeds, while
// nand after a true first half, and xor in any case, need the second half and fail with 61.
TEST_F(FilterTest, EvaluatesAgainstAnEvent) {
  struct Case {
    const char *filter;
    // The expected value of the output argument, which is 0 for failed evaluations too.
    int32_t passes;
    std::vector<Err> errs;  // before the closing 63 "34"
  };
  // The numbers in records 61 and 62 identify the parameter: 1 is ${EventId}, ${RowsFetched} is
  // another name for 1005 and ${Text} for 1008. A parameter of the wrong type gives 62 with its
  // number, whereas two constants of different types give 64. The n-forms negate, so 12 nbigger 12
  // is true. Texts are ordered letter by letter: "hello" is below "help" because l comes before p.
  std::vector<Case> cases = {
      {"${EventId} = 34", 1, {}},
      {"${eventid} EQUALS 34", 1, {}},
      {"${EventId} != 34", 0, {}},
      {"34 = ${EventId}", 1, {}},
      {"${ServiceName} contains svc", 1, {}},
      {"${ServiceName} contains xyz", 0, {}},
      {"${ServiceName} = \"mysvc-1\"", 1, {}},
      {"${1005} > 10", 1, {}},
      {"${RowsFetched} bigger 12", 0, {}},
      {"${RowsFetched} nbigger 12", 1, {}},
      {"${RowsFetched} <= 12", 1, {}},
      {"${RowsFetched} >= 13", 0, {}},
      {"${RowsFetched} nsmaller 12", 1, {}},
      {"${1005} smaller 13", 1, {}},
      {"${Text} = hello", 1, {}},
      {"${Text} < help", 1, {}},
      {"${EventId} = ${1005}", 0, {}},
      {"${Text} = ${1008}", 1, {}},
      {"1 < 2", 1, {}},
      {"-3 > -4", 1, {}},
      {"abc < abd", 1, {}},
      {"\"a b\" contains \" \"", 1, {}},
      {"not ${EventId} = 34", 0, {}},
      {"${EventId} = 1 or ${EventId} = 34", 1, {}},
      {"${EventId} = 1 and ${1006} = 1", 0, {}},
      {"${EventId} = 34 or ${1006} = 1", 1, {}},
      {"${EventId} = 34 nand ${1006} = 1", 0, {{61, "1006"}}},
      {"${EventId} = 1 nand ${1006} = 1", 1, {}},
      {"${EventId} = 1 nor ${EventId} = 2", 1, {}},
      {"${EventId} = 34 nor ${1006} = 2", 0, {}},
      {"${EventId} = 34 xor ${EventId} = 34", 0, {}},
      {"${EventId} = 34 xor ${EventId} = 1", 1, {}},
      {"${EventId} = 1 nxor ${EventId} = 2", 1, {}},
      {"${EventId} = 1 xor ${1006} = 1", 0, {{61, "1006"}}},
      {"(${EventId} = 1 or ${EventId} = 34) and not ${Text} = x", 1, {}},
      // The comparison is evaluated before the group, and the group is
      // evaluated even though the comparison already decides.
      {"(${1006} = 1) or ${EventId} = 34", 0, {{61, "1006"}}},
      {"(${EventId} = 34) and ${EventId} = 34", 1, {}},
      {"${1006} > 10", 0, {{61, "1006"}}},
      {"${99} = 1", 0, {{61, "99"}}},
      {"${Timestamp} > 0", 0, {{62, "4"}}},
      {"${Attributes} = 0", 0, {{62, "5"}}},
      {"${Event} = x", 0, {{62, "6"}}},
      {"${1020} = 1", 0, {{62, "1020"}}},
      {"${EventId} contains 3", 0, {{62, "1"}}},
      {"${Text} = 5", 0, {{62, "1008"}}},
      {"${EventId} = ${Text}", 0, {{62, "1008"}}},
      {"abc contains 3", 0, {{64, nullptr}}},
      {"3 contains abc", 0, {{64, nullptr}}},
      {"1 = abc", 0, {{64, nullptr}}},
  };
  Event ev;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filter);
    EventFilter *f = nullptr;
    // Stops the test on failure, because evaluating a null filter succeeds and would hide that the
    // text did not compile.
    ASSERT_EQ(EventFilter_Create(c.filter, &f, s), 0) << tarnw_test::describe(s);
    // Neither 0 nor 1, so a result that was not written is noticed.
    int32_t passes = -1;
    int32_t rc = EventFilter_Eval(&ev.e, f, &passes, s);
    EXPECT_EQ(passes, c.passes);
    if (c.errs.empty()) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(tarnw_test::errorCount(s), 0) << tarnw_test::describe(s);
    } else {
      EXPECT_EQ(rc, 1);
      std::vector<Err> all = c.errs;
      // Record 63 closes each failed evaluation on top of its cause and carries the event's id,
      // here 34.
      all.push_back({63, "34"});
      EXPECT_TRUE(tarnw_test::recordsAre(s, wants(all)));
    }
    // Without a stack the result is the same.
    passes = -1;
    EXPECT_EQ(EventFilter_Eval(&ev.e, f, &passes, nullptr), rc);
    EXPECT_EQ(passes, c.passes);
    EventFilter_Destroy(f, s);
    clear();
  }
}

// The edges of evaluation: no filter, no event, an event without a source, and operator codes put
// into a compiled filter by hand.
TEST_F(FilterTest, NullFilterPassesAndNullEventFails) {
  Event ev;
  int32_t passes = -1;
  EXPECT_EQ(EventFilter_Eval(&ev.e, nullptr, &passes, s), 0);
  EXPECT_EQ(passes, 1);
  EventFilter *f = nullptr;
  ASSERT_EQ(EventFilter_Create("${EventId} = 34", &f, s), 0);
  passes = -1;
  EXPECT_EQ(EventFilter_Eval(nullptr, f, &passes, s), 1);
  EXPECT_EQ(passes, 0);
  // Without an event there is no id to report, so the closing record carries a fixed text in its
  // place.
  EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(63).params("<unknown>")));
  // A source-less event cannot give its service name.
  ev.e.source = nullptr;
  EventFilter_Destroy(f, s);
  ASSERT_EQ(EventFilter_Create("${ServiceName} contains a", &f, s), 0);
  EXPECT_EQ(EventFilter_Eval(&ev.e, f, &passes, s), 1);
  // The 2 in record 61 is the number of ${ServiceName}; a null source is treated like an attribute
  // that is absent.
  EXPECT_TRUE(tarnw_test::recordsAre(s, wants({{61, "2"}, {63, "34"}})));
  EventFilter_Destroy(f, s);
  // Operator codes outside the tables are internal errors.
  clear();
  ASSERT_EQ(EventFilter_Create("a = b", &f, s), 0);
  // Written straight into the compiled filter. Its joining operator is still valid, so the failure
  // comes from the comparison alone.
  f->comparisons[0].code = 10;
  EXPECT_EQ(EventFilter_Eval(&ev.e, f, &passes, s), 1);
  EXPECT_TRUE(tarnw_test::recordsAre(s, wants({{2, nullptr}, {63, "34"}})));
  clear();
  // The comparison gets a valid code again before the joining operator is spoiled. The operator is
  // checked even though this filter has just one comparison and nothing to join.
  f->comparisons[0].code = 1;
  f->op = 8;
  EXPECT_EQ(EventFilter_Eval(&ev.e, f, &passes, s), 1);
  EXPECT_TRUE(tarnw_test::recordsAre(s, wants({{2, nullptr}, {63, "34"}})));
  EventFilter_Destroy(f, s);
}

class LogFilterTest : public tarnw_test::TempDirStackTest {};

// Four events with ids 1 to 4 are written, and three calls filter them. The cursor's position runs
// through the test: the first fetch moves it past 1, 2 and 3, the next two calls leave it there,
// and the final move starts from it.
TEST_F(LogFilterTest, CursorsKeepWhatTheFilterPasses) {
  KTEVLOG_ServiceId id = {(char *)"u", (char *)"h"};
  KTEVLOG *h = nullptr;
  ASSERT_EQ(KTEVLOG_Create(&h, path("f.log").c_str(), &id, 1, 1, 4096, 1, s), 0);
  clear();  // the open that found no file before creating it
  std::string src[] = {"svc-a", "other", "svc-b", "svc-c"};
  for (int i = 0; i < 4; i++) {
    KTEV_Event e = {i + 1, (char *)src[i].c_str(), 10 + i, nullptr};
    // Only event 4 gets an attribute list. The others keep null, so a filter on 1005 cannot be
    // evaluated for them.
    if (i == 3) KTRN_AttrList_Create(&e.attributes);
    if (i == 3) KTRN_AttrList_AddInteger(&e.attributes, 1005, 7);
    ASSERT_EQ(KTEVLOG_Add(h, &e, 1, s), 0);
    // The list is destroyed right after the event was added, yet its value 7 is found again below,
    // so the log does not depend on the caller's list.
    if (e.attributes != nullptr) KTRN_AttrList_Destroy(e.attributes);
  }
  KTEVLOG_Cursor *c = nullptr;
  ASSERT_EQ(KTEVLOG_Cursor_Open(h, &c, s), 0);
  KTEV_Event *events = nullptr;
  // On entry the number of events wanted, on return the number delivered. Events that the filter
  // drops do not use up the 2: "other" is skipped and event 3 fills the second place.
  int32_t n = 2;
  ASSERT_EQ(KTEVLOG_Cursor_FetchNext(c, &events, &n, "${ServiceName} contains svc", s), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(events[0].id, 1);
  EXPECT_EQ(events[1].id, 3);
  // Each successful fetch hands out a new array, so it is released before the pointer is used for
  // the next one.
  KTEVLOG_FreeEvents(nullptr, events, n);
  // Events whose evaluation fails (no attribute 1005) do not pass.
  n = 10;
  // Works on the log and not on the cursor, which therefore still stands at event 4.
  ASSERT_EQ(KTEVLOG_GetLast(h, &events, &n, "${1005} = 7", s), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(events[0].id, 4);
  KTEVLOG_FreeEvents(nullptr, events, n);
  // The failed evaluations of events 1 to 3 leave no records either; a filter that cannot be
  // applied to an event drops it silently.
  EXPECT_EQ(tarnw_test::errorCount(s), 0) << tarnw_test::describe(s);
  // A filter that does not compile fails the call and leaves the cursor.
  n = 10;
  events = (KTEV_Event *)(uintptr_t)1;
  EXPECT_EQ(KTEVLOG_Cursor_FetchPrevious(c, &events, &n, "a = ", s), 1);
  // Count and array are both reset on failure, so a caller that walks n events finds none and does
  // not follow the old pointer.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(events, nullptr);
  EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(65)));
  n = 10;
  // Here n is the greatest number of events to move over and returns how many passed the filter.
  // Event 2 is crossed without being counted.
  ASSERT_EQ(KTEVLOG_Cursor_MoveBackward(c, &n, "${EventId} != 2", s), 0);
  EXPECT_EQ(n, 3);  // 4 (where it stood), 3 and 1 pass
  KTEVLOG_Cursor_Close(c, s);
  EXPECT_EQ(KTEVLOG_Destroy(h, 0, s), 0);
}

class ActionListTest : public tarnw_test::StackTest {
 protected:
  // Collects the entries with the same first and next calls a user of the list makes. The entries
  // are copied, but their text pointers still lead into the list, so the result must be used
  // before the list is destroyed.
  std::vector<ActionParam> entries(ActionParamList *list) {
    std::vector<ActionParam> out;
    ActionParam *e = nullptr;
    // The position of the walk is held by the caller and not by the list.
    int32_t pos = 0;
    for (int32_t rc = ActionParamList_GetFirst(list, &e, &pos, s); rc == 0;
         rc = ActionParamList_GetNext(list, &e, &pos, s))
      out.push_back(*e);
    // Running off the end also sets the entry pointer to null.
    EXPECT_EQ(e, nullptr);
    return out;
  }
};

// A bare number such as 1005 is a reference to that parameter and not an integer constant; names
// are found in any case, and quotes are removed from texts. The lookup then replaces the
// references with the values of one event, leaving the list itself unchanged.
TEST_F(ActionListTest, TranslatesWordsIntoValues) {
  char *words[] = {(char *)"${EventId}", (char *)"\"abc\"", (char *)"1005", (char *)"${text}"};
  ActionParamList *list = nullptr;
  ASSERT_EQ(ActionParamList_TranslateGeneric(4, words, &list, s), 0);
  std::vector<ActionParam> got = entries(list);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].type, KTEV_AP_PARAMREF);
  EXPECT_EQ(got[0].value.word, 1);
  EXPECT_EQ(got[1].type, KTEV_AP_TEXT);
  EXPECT_STREQ(got[1].value.text, "abc");
  EXPECT_EQ(got[2].type, KTEV_AP_PARAMREF);
  EXPECT_EQ(got[2].value.word, 1005);
  EXPECT_EQ(got[3].value.word, 1008);
  int32_t size = -1;
  EXPECT_EQ(ActionParamList_GetSize(list, &size, s), 0);
  EXPECT_EQ(size, 4);

  Event ev;
  ActionParam values[4];
  // Filled with junk, so that the checks below cannot succeed on entries the lookup left out.
  memset(values, 0xFF, sizeof values);
  ASSERT_EQ(ActionParamList_RuntimeLookup(&ev.e, list, 4, values, s), 0);
  EXPECT_EQ(values[0].type, KTEV_AP_INTEGER);
  EXPECT_EQ(values[0].value.word, 34);
  EXPECT_STREQ(values[1].value.text, "abc");
  EXPECT_EQ(values[2].type, KTEV_AP_INTEGER);
  EXPECT_EQ(values[2].value.word, 12);
  EXPECT_EQ(values[3].type, KTEV_AP_TEXT);
  EXPECT_STREQ(values[3].value.text, "hello");
  // Asking for more values than the list has entries is an error, not a shorter answer.
  EXPECT_EQ(ActionParamList_RuntimeLookup(&ev.e, list, 5, values, s), 1);
  clear();
  KTRN_AttrList_Clear(ev.e.attributes);
  // The count of 3 leaves out the reference to 1008, which is now absent too, so 1005 is the one
  // record. The event id still resolves, because it comes from the event and not from its
  // attributes.
  EXPECT_EQ(ActionParamList_RuntimeLookup(&ev.e, list, 3, values, s), 1);
  EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(61).params("1005")));
  EXPECT_EQ(ActionParamList_Destroy(list, s), 0);

  // This translation resolves nothing: "${EventId}" stays a text as written, and only the quotes
  // around abc are dropped.
  ASSERT_EQ(ActionParamList_TranslateNo(2, words, &list, s), 0);
  got = entries(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[0].value.text, "${EventId}");
  EXPECT_STREQ(got[1].value.text, "abc");
  ActionParamList_Destroy(list, s);

  // No words give success with a null list, and the marker shows that the pointer is really set.
  char *none[] = {nullptr};
  list = (ActionParamList *)(uintptr_t)1;
  EXPECT_EQ(ActionParamList_TranslateGeneric(0, none, &list, s), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
}

// A word that is no reference, number or quoted text gives 69. The generic translation returns
// that code itself, the monitor translation returns 1 with the same single record. Failures inside
// a reference or a path return 1 and add a closing record 1 above the cause. Empty path
// components, as in "a..b" or at the end of "a.b.", are refused with 67.
TEST_F(ActionListTest, FailedTranslationsLeaveNoList) {
  struct Case {
    std::vector<const char *> words;
    // Chooses the translation: non-zero takes the one whose first word is a tree path.
    int32_t monitor;
    int32_t rc;
    std::vector<Err> errs;
  };
  std::vector<Case> cases = {
      {{"${EventId}", "abc"}, 0, 69, {{69, "abc"}}},
      {{"-5"}, 0, 69, {{69, "-5"}}},
      {{"\"x\"", "${Nope}"}, 0, 1, {{60, "${Nope}"}, {1, nullptr}}},
      {{"a..b"}, 1, 1, {{67, "a..b"}, {1, nullptr}}},
      {{"a.b."}, 1, 1, {{67, "a.b."}, {1, nullptr}}},
      {{"a.${Nope}"}, 1, 1, {{60, "${Nope}"}, {1, nullptr}}},
      {{"a.b", "abc"}, 1, 1, {{69, "abc"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words[0]);
    std::vector<char *> w;
    for (const char *x : c.words) w.push_back((char *)x);
    ActionParamList *list = (ActionParamList *)(uintptr_t)1;
    int32_t rc = c.monitor
                     ? ActionParamList_TranslateMonitor((int32_t)w.size(), w.data(), &list, s)
                     : ActionParamList_TranslateGeneric((int32_t)w.size(), w.data(), &list, s);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(tarnw_test::recordsAre(s, wants(c.errs)));
    clear();
  }
  // The same word that the generic translation refuses above is accepted as a text when nothing is
  // to be translated.
  char *abc[] = {(char *)"abc"};
  ActionParamList *list = nullptr;
  ASSERT_EQ(ActionParamList_TranslateNo(1, abc, &list, s), 0);
  EXPECT_STREQ(entries(list)[0].value.text, "abc");
  ActionParamList_Destroy(list, s);
}

// Applies the growing failure point to both translations in every pass. The monitor run decides
// when the loop ends; the generic run is armed again with the same number.
TEST_F(ActionListTest, MemoryShortageLeavesNoList) {
  std::vector<char *> words = {(char *)"a.${EventId}.b", (char *)"\"t\""};
  // Twenty more references, so that failures also strike while a long list is being filled.
  for (int i = 0; i < 20; i++) words.push_back((char *)"${Text}");
  bool reachedEnd = false;
  for (int pass = 0; pass < 200 && !reachedEnd; pass++) {
    SCOPED_TRACE(pass);
    MMFLAT_Test_FailNext(1, pass);
    ActionParamList *list = (ActionParamList *)(uintptr_t)1;
    int32_t rc = ActionParamList_TranslateMonitor((int32_t)words.size(), words.data(), &list, s);
    reachedEnd = MMFLAT_Test_Pending() > 0;
    MMFLAT_Test_FailNext(0, 0);
    if (reachedEnd) {
      EXPECT_EQ(rc, 0);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(list, nullptr);
    }
    // On failed passes the list is null here, which Destroy accepts.
    ActionParamList_Destroy(list, s);
    list = (ActionParamList *)(uintptr_t)1;
    MMFLAT_Test_FailNext(1, pass);
    // Starts at the second word, because the first is a path and belongs to the monitor form.
    rc = ActionParamList_TranslateGeneric((int32_t)words.size() - 1, words.data() + 1, &list, s);
    // Kept apart from reachedEnd: this run may complete in an earlier pass than the monitor run,
    // which must still go on.
    bool genericDone = MMFLAT_Test_Pending() > 0;
    MMFLAT_Test_FailNext(0, 0);
    if (genericDone) {
      EXPECT_EQ(rc, 0);
    } else {
      // The code depends on which allocation failed, so either is accepted; the list must be null
      // in both cases.
      EXPECT_TRUE(rc == 1 || rc == 3) << rc;
      EXPECT_EQ(list, nullptr);
    }
    ActionParamList_Destroy(list, s);
    clear();
  }
  EXPECT_TRUE(reachedEnd);
}

// The type decides before the value, so type 3 with 5 is below type 4 with 0. Within a type, words
// compare signed: -5 is below 2. A null text sorts before an empty one and equals another null.
// Types 100 and 102 have no order of their values and give -1 even for equal entries, so the
// result must not be used to test those for equality.
TEST_F(ActionListTest, ComparesByTypeThenValue) {
  auto word = [](int32_t type, int32_t v) {
    ActionParam p;
    // Fills the bytes that the value does not occupy, so that a comparison reading the wrong
    // member would not find zeros there.
    memset(&p, 0xFF, sizeof p);
    p.type = type;
    p.value.word = v;
    return p;
  };
  auto text = [](const char *t) {
    ActionParam p;
    memset(&p, 0xFF, sizeof p);
    p.type = KTEV_AP_TEXT;
    p.value.text = (char *)t;
    return p;
  };
  auto number = [](double d) {
    ActionParam p;
    p.type = KTEV_AP_DOUBLE;
    p.value.number = d;
    return p;
  };
  struct Case {
    ActionParam a, b;
    int32_t want;
  } cases[] = {
      {word(3, 5), word(4, 0), -1},       {word(-1, 0), word(3, 0), 1},  // types compare unsigned
      {word(3, -5), word(3, 2), -1},      {word(3, 2), word(3, 2), 0},
      {word(103, 1005), word(103, 1), 1}, {text("abc"), text("abd"), -1},
      {text("b"), text("a"), 1},          {text(nullptr), text(""), -1},
      {text("x"), text(nullptr), 1},      {text(nullptr), text(nullptr), 0},
      {number(1.5), number(2.5), -1},     {number(-0.5), number(-0.5), 0},
      {word(100, 1), word(100, 1), -1},   {word(102, 1), word(102, 0), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(ActionParam_Compare(&c.a, &c.b), c.want) << c.a.type;
}

// The tree has two branches, svc with child 12 and mysvc-1 with child x. The names are chosen to
// fit Event: 12 is its attribute 1005 and mysvc-1 its source, so paths with references lead to
// known nodes.
class TreePathTest : public tarnw_test::StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    ASSERT_EQ(TREE_Alloc(&tree), TREE_OK);
    TREE_NODE *svc = nullptr, *x = nullptr;
    // A null parent puts the node at the top level, where a path begins.
    ASSERT_EQ(TREE_CreateChild(tree, nullptr, nullptr, "svc", &svc), TREE_OK);
    ASSERT_EQ(TREE_CreateChild(tree, svc, nullptr, "12", &session), TREE_OK);
    ASSERT_EQ(TREE_CreateChild(tree, nullptr, nullptr, "mysvc-1", &named), TREE_OK);
    ASSERT_EQ(TREE_CreateChild(tree, named, nullptr, "x", &x), TREE_OK);
  }
  void TearDown() override {
    TREE_Free(tree);
    StackTest::TearDown();
  }
  TREE *tree = nullptr;
  // Both point into the tree and are not released separately.
  TREE_NODE *session = nullptr, *named = nullptr;
};

// Splitting happens once and needs no event; references are kept as parameter numbers and filled
// in at each lookup. The table covers lookups: a path that leads nowhere gives 67 with the
// complete path, not just the component that was not found.
TEST_F(TreePathTest, SplitsPathsAndFindsNodes) {
  KTEV_TreePathDescriptor *d = nullptr;
  ASSERT_EQ(KTEV_CreateTreePathDescriptor("a.${EventId}.b", &d, s), 0);
  ASSERT_EQ(d->count, 3);
  EXPECT_EQ(d->components[0].isParameter, 0);
  // A fixed component has -1 here, so isParameter and the number agree.
  EXPECT_EQ(d->components[0].parameterId, -1);
  EXPECT_EQ(d->components[1].isParameter, 1);
  EXPECT_EQ(d->components[1].parameterId, 1);
  EXPECT_STREQ(d->components[2].text, "b");
  char *text = nullptr;
  ASSERT_EQ(KTEV_TreePathDescriptor2String(d, &text, s), 0);
  EXPECT_STREQ(text, "a.${EventId}.b");
  // The text is a separate allocation that the caller must release; destroying the descriptor does
  // not do it.
  MMFLAT_Free(text, MM_AT(nullptr));
  KTEV_DestroyTreePathDescriptor(d, s);
  // A dot inside quotes does not separate, so this path has two components and not three.
  ASSERT_EQ(KTEV_CreateTreePathDescriptor("\"a.b\".c", &d, s), 0);
  ASSERT_EQ(d->count, 2);
  EXPECT_STREQ(d->components[1].text, "b");
  KTEV_DestroyTreePathDescriptor(d, s);
  text = (char *)(uintptr_t)1;
  EXPECT_EQ(KTEV_TreePathDescriptor2String(nullptr, &text, s), 0);
  EXPECT_EQ(text, nullptr);

  Event ev;
  struct Case {
    const char *path;
    // False passes a null event. A path with a reference then fails with the internal error 2,
    // because there is nothing to take the value from.
    bool withEvent;
    // The address of the fixture's node pointer, or null when the lookup has to fail.
    TREE_NODE **want;
    std::vector<Err> errs;
  } cases[] = {
      {"svc.${1005}", true, &session, {}},
      {"SVC.12", true, &session, {}},
      {"${ServiceName}", true, &named, {}},
      {"svc.13", true, nullptr, {{67, "svc.13"}}},
      {"svc.12.deeper", true, nullptr, {{67, "svc.12.deeper"}}},
      {"svc.${1006}", true, nullptr, {{61, "1006"}}},
      {"svc.${1008}", true, nullptr, {{62, "1008"}}},
      {"svc.${1005}", false, nullptr, {{2, nullptr}}},
  };
  // In "svc.${1005}" the integer 12 becomes the component "12" and finds session. Attribute 1008
  // is refused with 62 because it is a text, although ${ServiceName}, also a text, may be used.
  // Names match in any case, as SVC shows.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(KTEV_CreateTreePathDescriptor(c.path, &d, s), 0);
    TREE_NODE *node = (TREE_NODE *)(uintptr_t)1;
    int32_t rc = KTEV_LookupTreePathDescriptor(tree, c.withEvent ? &ev.e : nullptr, d, &node, s);
    if (c.want != nullptr) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(node, *c.want);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(node, nullptr);
    }
    EXPECT_TRUE(tarnw_test::recordsAre(s, wants(c.errs)));
    KTEV_DestroyTreePathDescriptor(d, s);
    clear();
  }
}

// Only the first word becomes a path; the second is translated like a generic one. The path holds
// a reference to 1005, which is 12 in the event, so the lookup walks to svc.12.
TEST_F(TreePathTest, MonitorListStartsWithAPath) {
  char *words[] = {(char *)"svc.${RowsFetched}", (char *)"${Text}"};
  ActionParamList *list = nullptr;
  ASSERT_EQ(ActionParamList_TranslateMonitor(2, words, &list, s), 0);
  ActionParam *e = nullptr;
  int32_t pos = 0;
  ASSERT_EQ(ActionParamList_GetFirst(list, &e, &pos, s), 0);
  ASSERT_EQ(e->type, KTEV_AP_TREEPATH);
  Event ev;
  TREE_NODE *node = nullptr;
  // The descriptor is borrowed from the list, which is why the test destroys only the list.
  ASSERT_EQ(KTEV_LookupTreePathDescriptor(tree, &ev.e, e->value.path, &node, s), 0);
  EXPECT_EQ(node, session);
  ASSERT_EQ(ActionParamList_GetNext(list, &e, &pos, s), 0);
  EXPECT_EQ(e->type, KTEV_AP_PARAMREF);
  EXPECT_EQ(e->value.word, 1008);
  // The end of the list is told by the result alone and leaves no record, as the error count below
  // confirms.
  EXPECT_EQ(ActionParamList_GetNext(list, &e, &pos, s), 1);
  EXPECT_EQ(ActionParamList_Destroy(list, s), 0);
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
}

}  // namespace
