// The test server's statement, fetch, describe, transaction and XA verbs,
// and the scripted bodies of verbs 32, 33 and 36. Values travel in the
// client data types the statement's entry-7 definitions give.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include "testserver/core/tsconn.h"
#include "testserver/core/tsnote.h"
#include "testserver/core/tsstream.h"
#include "wire/ktadmobj.h"

namespace twts {

namespace {

// Answers one request entry at a time for statements, cursors, transactions and XA. statementVerb
// opens an input stream over the entry's body and an output stream for the reply, then hands XA
// codes to xa and looks the rest up in kVerbs. Each handler reads its fields in wire order, calls
// the connection's back end and writes the reply, with the StatementCall carrying streams, failure
// and transcript line between them. Variable definitions kept per statement on the connection
// decide how later inputs, outputs and records are laid out, so an open and its definitions must
// come before an execution or fetch that uses them.
enum : int32_t {
  kResultSet = 1,
  kNoResultSet = 0,
  kNoMoreResults = 3,  // NextResult's kind when none follows
  kArrayFailed = -2,   // per-row count of an array execution without a script
  kItemInteger = 3,
  kOutputsFollow = 1,
  kNullIndicator = -1,
  kFreeBoth = 0,
  kFreeColumns = 1,
  kFreeParams = 2,
  // Bounds the loops that run to a count taken from a request, whatever number the client sends.
  // 32767 itself is still accepted where the count is checked.
  kMaxCount = 32767,
  kXidPart = 64,
  kSliceMargin = 64,  // a slice's remaining count and length
  // Significant digits that carry a float or a double through text and back
  // unchanged.
  kRealDigits = 9,
  kDoubleDigits = 17
};

const char kCanceled[] = "[HY008]Operation canceled";
const char kMalformed[] = "[08S01]Malformed request entry";
const char kNoStatement[] = "[HY010]No such statement";
const char kRowTooLong[] = "[HY000]A row does not fit a reply";

// A character that is no hexadecimal digit counts as 0 and is not reported, so a caller has to
// check the resulting bytes by other means, as putValue does with the packed length.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Writes a cell's text in the client data type.
void putValue(STRM_Handle *s, int16_t type, const std::string &t) {
  // Numbers and dates are parsed leniently: text that does not parse gives 0, or leaves the
  // remaining date and time parts at 0, without an error. Only a type outside this list or a
  // packed value of the wrong length sets the stream's error, which the caller finds through
  // failed() on its stream.
  switch (type) {
    case kTypeInt8: STRM_PutInt8(s, (int8_t)atoi(t.c_str())); break;
    case kTypeInt16: STRM_PutInt16(s, (int16_t)atoi(t.c_str())); break;
    case kTypeInt32: STRM_PutFullInt32(s, (int32_t)strtol(t.c_str(), nullptr, 10)); break;
    case kTypeString: STRM_PutPString(s, t.data(), (int32_t)t.size()); break;
    case kTypeBinary: STRM_PutBinary(s, t.data(), (int32_t)t.size()); break;
    case kTypeReal: STRM_PutReal(s, strtof(t.c_str(), nullptr)); break;
    case kTypeDouble: STRM_PutDouble(s, strtod(t.c_str(), nullptr)); break;
    case kTypeTime: {
      unsigned h = 0, m = 0, sec = 0;
      sscanf(t.c_str(), "%u:%u:%u", &h, &m, &sec);
      STRM_Time v = {(uint16_t)h, (uint16_t)m, (uint16_t)sec};
      STRM_PutTime(s, &v);
      break;
    }
    case kTypeDate: {
      int y = 0;
      unsigned m = 0, d = 0;
      sscanf(t.c_str(), "%d-%u-%u", &y, &m, &d);
      STRM_Date v = {(int16_t)y, (uint16_t)m, (uint16_t)d};
      STRM_PutDate(s, &v);
      break;
    }
    case kTypeTimestamp: {
      int y = 0;
      unsigned mo = 0, d = 0, h = 0, mi = 0, sec = 0, f = 0;
      sscanf(t.c_str(), "%d-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &sec, &f);
      STRM_Timestamp v = {
          (int16_t)y, (uint16_t)mo, (uint16_t)d, (uint16_t)h, (uint16_t)mi, (uint16_t)sec, f};
      STRM_PutTimestamp(s, &v);
      break;
    }
    case kTypePacked: {
      // The packed bytes in hexadecimal, precision byte first.
      std::string bytes;
      for (size_t i = 0; i + 1 < t.size(); i += 2)
        bytes.push_back((char)(hex(t[i]) << 4 | hex(t[i + 1])));
      // The precision byte fixes the size of the whole value: precision 5 needs 5 / 2 + 3 = 5
      // bytes, so the text must hold 10 hexadecimal digits. Checking here keeps STRM_PutBCD from
      // being handed fewer bytes than the precision calls for. Empty text fails before its first
      // byte is looked at.
      if (bytes.empty() || (size_t)((uint8_t)bytes[0] / 2 + 3) != bytes.size()) {
        s->error = STRM_ERR_LENGTH;
        return;
      }
      STRM_PutBCD(s, (const uint8_t *)bytes.data());
      break;
    }
    default: s->error = STRM_ERR_LENGTH;
  }
}

// Writes a cell in the client data type: a binary form directly, text
// through putValue.
void putCell(STRM_Handle *s, int16_t type, const Cell &c) {
  switch (c.form) {
    case CellForm::kText: putValue(s, type, c.text); return;
    case CellForm::kInteger:
      if (type == kTypeInt8) return STRM_PutInt8(s, (int8_t)c.integer);
      if (type == kTypeInt16) return STRM_PutInt16(s, (int16_t)c.integer);
      if (type == kTypeInt32) return STRM_PutFullInt32(s, (int32_t)c.integer);
      break;
    case CellForm::kDouble:
      if (type == kTypeDouble) return STRM_PutDouble(s, c.real);
      break;
    case CellForm::kTime:
      if (type == kTypeTime) {
        STRM_Time v = {(uint16_t)c.hour, (uint16_t)c.minute, (uint16_t)c.second};
        return STRM_PutTime(s, &v);
      }
      break;
    case CellForm::kDate:
      if (type == kTypeDate) {
        STRM_Date v = {(int16_t)c.year, (uint16_t)c.month, (uint16_t)c.day};
        return STRM_PutDate(s, &v);
      }
      break;
    case CellForm::kTimestamp:
      if (type == kTypeTimestamp) {
        STRM_Timestamp v = {(int16_t)c.year,     (uint16_t)c.month,  (uint16_t)c.day,
                            (uint16_t)c.hour,    (uint16_t)c.minute, (uint16_t)c.second,
                            (uint32_t)c.fraction};
        return STRM_PutTimestamp(s, &v);
      }
      break;
  }
  // Reached when the cell's binary form and the type the client defined do not match, for example
  // an integer cell fetched into a string or a double variable. The value then goes through its
  // text, and putValue converts that to the defined type.
  putValue(s, type, cellText(c));
}

// A record's indicator of a cell: -1 for NULL, else the length of its text.
int32_t indicatorOf(const Cell &c) {
  // An empty text is not NULL: its indicator is 0 and a value of no bytes still follows, while -1
  // means that nothing follows. Readers and writers of records rely on that difference to stay in
  // step.
  if (c.null) return kNullIndicator;
  return c.form == CellForm::kText ? (int32_t)c.text.size() : c.length;
}

// Reads a value of the client data type as text.
std::string getValue(Stream &in, int16_t type) {
  STRM_Handle *s = *in;
  char buf[64] = {};
  switch (type) {
    case kTypeInt8: {
      int8_t v = 0;
      STRM_GetInt8(s, &v);
      return std::to_string(v);
    }
    case kTypeInt16: {
      int16_t v = 0;
      STRM_GetInt16(s, &v);
      return std::to_string(v);
    }
    case kTypeInt32: {
      int32_t v = 0;
      STRM_GetFullInt32(s, &v);
      return std::to_string(v);
    }
    case kTypeString: return in.text();
    case kTypeBinary: {
      int32_t n = STRM_GetBinaryLength(s);
      // The length comes from the request, so it is checked before it sizes the string. Setting
      // the stream's error makes the caller's failed() check reject the entry.
      if (n < 0 || n > kMaxText) {
        s->error = STRM_ERR_LENGTH;
        return std::string();
      }
      std::string out((size_t)n, '\0');
      // A value of no bytes has no first character to write to, so the local buffer stands in as
      // the destination.
      STRM_GetBinary(s, n > 0 ? &out[0] : buf, &n);
      return out;
    }
    case kTypeReal: {
      float v = 0;
      STRM_GetReal(s, &v);
      // Nine significant digits tell any two floats apart, so strtof in putValue gives back the
      // same value; 0.1f becomes "0.100000001". The double below needs 17 for the same reason.
      snprintf(buf, sizeof buf, "%.*g", kRealDigits, (double)v);
      return buf;
    }
    case kTypeDouble: {
      double v = 0;
      STRM_GetDouble(s, &v);
      snprintf(buf, sizeof buf, "%.*g", kDoubleDigits, v);
      return buf;
    }
    case kTypeTime: {
      STRM_Time v = {};
      STRM_GetTime(s, &v);
      snprintf(buf, sizeof buf, "%02u:%02u:%02u", v.hour, v.minute, v.second);
      return buf;
    }
    case kTypeDate: {
      STRM_Date v = {};
      STRM_GetDate(s, &v);
      snprintf(buf, sizeof buf, "%04d-%02u-%02u", v.year, v.month, v.day);
      return buf;
    }
    case kTypeTimestamp: {
      STRM_Timestamp v = {};
      STRM_GetTimestamp(s, &v);
      snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%u", v.year, v.month, v.day, v.hour,
               v.minute, v.second, v.fraction);
      return buf;
    }
    case kTypePacked: {
      uint8_t bytes[64];
      // Goes in as the capacity of the array and is used afterwards as the number of bytes read.
      // Each byte becomes two upper-case digits, the same form putValue takes for a packed value.
      int32_t room = (int32_t)sizeof bytes;
      STRM_GetBCD(s, bytes, &room);
      std::string out;
      for (int32_t i = 0; i < room; i++) {
        snprintf(buf, sizeof buf, "%02X", bytes[i]);
        out += buf;
      }
      return out;
    }
    default: s->error = STRM_ERR_LENGTH; return std::string();
  }
}

bool isInput(const Variable &v) { return v.kind == kKindInput || v.kind == kKindInOut; }
bool isOutput(const Variable &v) { return v.kind == kKindOutput || v.kind == kKindInOut; }

// The input values of one row: per input parameter I32 indicator, then the
// value unless negative.
Row getInputs(Stream &in, const StatementVars &vars, std::string *line) {
  Row row;
  // Cells follow the order in which the parameters were defined, and parameters that are output
  // only take no cell. With an input, an output and an in-out parameter the row has two cells, the
  // second belonging to the third parameter.
  for (const Variable &v : vars.params) {
    if (!isInput(v)) continue;
    int32_t indicator = 0;
    STRM_GetInt32(*in, &indicator);
    Cell c;
    if (indicator >= 0) {
      c.null = false;
      c.text = getValue(in, v.type);
    }
    // Checked before the cell is kept, so a value cut short never enters the row. The caller still
    // has to test the stream, because the rows read so far are returned either way.
    if (in.failed()) break;
    *line += c.null
                 ? " NULL"
                 : (c.text.size() > 64 ? lengthOf(" value", c.text.size()) : " '" + c.text + "'");
    row.push_back(c);
  }
  return row;
}

// FI32 flag, then per output parameter I32 indicator and the value.
void putOutputs(STRM_Handle *s, const StatementVars &vars, const Row &outputs) {
  // Without output values the flag 0 is the whole block, even if the statement defines output
  // parameters.
  if (outputs.empty()) {
    STRM_PutFullInt32(s, 0);
    return;
  }
  STRM_PutFullInt32(s, kOutputsFollow);
  size_t i = 0;
  for (const Variable &v : vars.params) {
    if (!isOutput(v)) continue;
    // Values are matched to output parameters by position among the outputs, not by ordinal. If
    // two output parameters are defined and only one value is given, the second is sent as NULL,
    // so the client still finds an indicator for each parameter.
    const Cell c = i < outputs.size() ? outputs[i] : Cell();
    i++;
    STRM_PutInt32(s, c.null ? kNullIndicator : (int32_t)c.text.size());
    if (!c.null) putValue(s, v.type, c.text);
  }
}

// One record: per defined column I32 indicator and the value unless NULL.
// The client defines no variable for a long column (it reads those
// piecewise), so a variable's cell is the one its ordinal names; one
// defined without an ordinal takes the cell at its position.
void putRecord(STRM_Handle *s, const StatementVars &vars, const Row &row) {
  for (size_t k = 0; k < vars.columns.size(); k++) {
    const Variable &v = vars.columns[k];
    // With columns defined for ordinals 1 and 3 over a row of three cells, cells 0 and 2 are sent
    // and the middle one is left for piecewise reading. An ordinal past the end of the row is sent
    // as NULL below, which keeps the number of columns in a record constant.
    size_t i = v.ordinal >= 1 ? (size_t)v.ordinal - 1 : k;
    if (i >= row.size()) {
      STRM_PutInt32(s, kNullIndicator);
      continue;
    }
    const Cell &c = row[i];
    STRM_PutInt32(s, indicatorOf(c));
    if (!c.null) putCell(s, v.type, c);
  }
}

}  // namespace

// A describe layout: U16 session id, I32 count, per item I32 id, I16 type,
// I32 length; no reply body.
void TestServer::defineDescribe(Connection &c, const Entry &e, Answer *out) {
  Stream in(bm_);
  if (!in.read(e.body)) {
    out->failure = "[HY001]Memory";
    return;
  }
  int32_t kind = e.code == kVerbDefineDescribe ? kDescribeColumns : kDescribeParameters;
  uint16_t session = 0;
  int32_t count = 0;
  STRM_GetPaddedUInt16(*in, &session);
  STRM_GetInt32(*in, &count);
  std::string line = "describe layout session=" + std::to_string(session) +
                     " kind=" + std::to_string(kind) + " count=" + std::to_string(count);
  std::vector<DescribeItem> items;
  for (int32_t i = 0; i < count && i < kMaxCount && !in.failed(); i++) {
    DescribeItem it;
    STRM_GetInt32(*in, &it.id);
    STRM_GetPaddedInt16(*in, &it.type);
    STRM_GetInt32(*in, &it.length);
    line += " " + std::to_string(it.id) + ":" + std::to_string(it.type) + ":" +
            std::to_string(it.length);
    items.push_back(it);
  }
  note(line);
  // The layout is refused as a whole: nothing is stored when a field is missing, the count is zero
  // or negative, or it exceeds the limit. A layout announced earlier for the same session and kind
  // then stays in force.
  if (in.failed() || count <= 0 || count > kMaxCount) {
    out->failure = "[HY024]Malformed describe layout";
    return;
  }
  // Keyed by session and kind, so columns and parameters have separate layouts and a new
  // announcement replaces the old one. answerGetDescribe looks the layout up by the session of the
  // statement.
  c.layouts[{session, kind}] = items;
}

// The XA verbs: the scripted return code ([XA] Code.<verb>), a scripted
// failure (Fail.<verb>) with the code as its body, XaRecover's ids.
void TestServer::xa(Connection &, const Entry &e, Stream &in, Stream &w, Answer *out) {
  int32_t code = (int32_t)e.code;
  uint16_t session = 0;
  int32_t count = 0, rm = 0, flags = 0;
  STRM_GetPaddedUInt16(*in, &session);
  std::string line = "xa " + std::to_string(code) + " session=" + std::to_string(session);
  // The part between the session and the trailing resource manager id and flags depends on the
  // verb: a text for open and close, a count for recover, a transaction id for the others. Reading
  // the wrong one would shift the two numbers that follow.
  if (code == kVerbXaOpen || code == kVerbXaClose) {
    line += " info=\"" + in.text() + "\"";
  } else if (code == kVerbXaRecover) {
    STRM_GetInt32(*in, &count);
    line += " count=" + std::to_string(count);
  } else {
    STRM_XID xid = {};
    STRM_GetXID(*in, &xid);
    // The length is the client's number, so it is held between 0 and 64 before it selects bytes of
    // the id for the transcript.
    line +=
        " xid=" + std::to_string(xid.formatID) + ":" +
        std::string(xid.data, (size_t)std::max(0, std::min<int32_t>(xid.gtridLength, kXidPart))) +
        ":" + std::to_string(xid.bqualLength);
  }
  STRM_GetInt32(*in, &rm);
  STRM_GetInt32(*in, &flags);
  line += " rm=" + std::to_string(rm) + " flags=" + std::to_string(flags);
  note(line);
  if (in.failed()) {
    out->failure = kMalformed;
    return;
  }
  auto rc = profile_.xaCodes.find(code);
  int32_t value = rc == profile_.xaCodes.end() ? 0 : rc->second;
  // A scripted code takes precedence. Without one, recover answers how many ids it returns, at
  // most what the client has space for: 5 scripted ids and a count of 3 give 3.
  if (code == kVerbXaRecover && rc == profile_.xaCodes.end())
    value = std::min(profile_.xaRecover, count);
  auto fail = profile_.xaFailures.find(code);
  // The failure travels with a body of its own that holds the return code, so the client can read
  // the XA code even though the entry failed. The normal output stream is left unused here.
  if (fail != profile_.xaFailures.end()) {
    out->failure = fail->second;
    Stream f(bm_);
    if (f.write()) {
      STRM_PutInt32(*f, value);
      out->failureBody = f.bytes();
    }
    return;
  }
  STRM_PutInt32(*w, value);
  // The number of ids equals the return code, scripted or not, because the client takes that code
  // as the number of ids to read. A zero or negative code sends none.
  for (int32_t i = 0; code == kVerbXaRecover && i < value; i++) {
    // Recovered ids: format 1, "gtrid<i>", "b".
    STRM_XID xid = {};
    std::string gtrid = "gtrid" + std::to_string(i + 1);
    xid.formatID = 1;
    xid.gtridLength = (int32_t)gtrid.size();
    xid.bqualLength = 1;
    // Both parts of the id share one array, the branch qualifier directly behind the global part:
    // "gtrid1" fills bytes 0 to 5 and 'b' is byte 6.
    memcpy(xid.data, gtrid.data(), gtrid.size());
    xid.data[gtrid.size()] = 'b';
    STRM_PutXID(*w, &xid);
  }
  out->tooLong = w.failed();
  out->body = w.bytes();
}

namespace {

// One statement-verb entry under way: its streams, its answer, the
// statement it names and the transcript line it leaves.
struct StatementCall {
  // The references point at the connection and at locals and the answer of statementVerb, so an
  // object of this type must not outlive that call. Writing to failure here sets the failure of
  // the entry's answer directly.
  Connection &c;
  Stream &in, &w;
  // The entry's failure ("[SSSSS]text") and the body that goes with it.
  std::string &failure, &failureBody;
  Backend &b;
  BUFMGR_Handle *bm;
  // Waits for a cancel of the connection's request; true when one came.
  std::function<bool()> waitForCancel;
  int32_t code;
  uint16_t id = 0;
  std::string line;

  StatementCall(Connection &conn, Stream &input, Stream &output, std::string &entryFailure,
                std::string &entryFailureBody, Backend &backend, BUFMGR_Handle *buffers,
                int32_t verb, std::function<bool()> cancelWait)
      : c(conn),
        in(input),
        w(output),
        failure(entryFailure),
        failureBody(entryFailureBody),
        b(backend),
        bm(buffers),
        waitForCancel(std::move(cancelWait)),
        code(verb) {}

  // Every body but ExecRSN's and the session verbs' starts with the id.
  StatementVars *statement() {
    // Entries behind an Open of the same request name the statement 0.
    if (id == 0) id = (uint16_t)c.opened;
    // The pointer returned below leads into the connection's own table, so changes made through it
    // last for later entries. It must not be used after the statement has been closed, since
    // answerClose erases the element.
    auto it = c.vars.find(id);
    if (it == c.vars.end()) {
      failure = kNoStatement;
      return nullptr;
    }
    return &it->second;
  }
  // Stream errors are sticky, so a handler can read several fields and test once. The call also
  // records the failure, replacing an earlier one, and the caller has only to return.
  bool malformed() {
    if (in.failed()) failure = kMalformed;
    return in.failed();
  }
  // Exec, ExecDirect and NextResult under status 2: row count -1, kind 3.
  void failedExecution(bool withCode) {
    // Written to a separate stream because statementVerb drops the normal output once the entry
    // has failed. The extra number is sent for Exec and ExecDirect, whose successful replies have
    // it too, and left out for NextResult.
    Stream f(bm);
    if (!f.write()) return;
    STRM_PutInt32(*f, -1);
    STRM_PutPaddedInt16(*f, kNoMoreResults);
    if (withCode) STRM_PutPaddedInt16(*f, 0);
    failureBody = f.bytes();
  }
  // A scripted delay waits for a cancel; the cancel ends the execution.
  bool delayed(const Outcome &o) {
    // Runs after the back end has executed. If no cancel comes, the result is false and the
    // outcome is answered as it stands; if one comes, the back end is told to interrupt and the
    // outcome is discarded.
    if (!o.delay || !waitForCancel()) return false;
    b.interrupt(id);
    failure = kCanceled;
    return true;
  }
};

void answerOpen(StatementCall &s) {
  uint16_t session = 0;
  STRM_GetPaddedUInt16(*s.in, &session);
  if (s.malformed()) return;
  s.id = (uint16_t)s.b.open(session);
  // Creates the empty set of variables that makes the statement known. Without it statement()
  // would refuse each later verb that names this id.
  s.c.vars[s.id];
  // Lets the entries that follow in the same request use id 0, since the client cannot know the
  // new id before the reply arrives.
  s.c.opened = s.id;
  s.line = "open session=" + std::to_string(session) + " -> " + std::to_string(s.id);
  STRM_PutPaddedUInt16(*s.w, s.id);
}

void answerClose(StatementCall &s) {
  STRM_GetPaddedUInt16(*s.in, &s.id);
  if (s.malformed()) return;
  s.line = "close " + std::to_string(s.id);
  // The failure is asked for while the back end still has the statement. A scripted failure does
  // not keep the statement open: it is closed and its variables are erased in either case.
  s.failure = s.b.closeFailure(s.id);
  s.b.close(s.id);
  s.c.vars.erase(s.id);
}

void answerAssociate(StatementCall &s) {
  STRM_GetPaddedUInt16(*s.in, &s.id);
  std::string sql = s.in.text();
  if (s.malformed() || s.statement() == nullptr) return;
  s.line = "associate " + std::to_string(s.id) + " \"" + sql + "\"";
  s.b.prepare(s.id, sql);
}

// Definitions are added to the ones already held, never replacing one with the same ordinal. A
// client that wants a new set frees the old one first through answerFreeVariables.
void answerExtendedDefine(StatementCall &s) {
  int32_t count = 0;
  STRM_GetPaddedUInt16(*s.in, &s.id);
  STRM_GetFullInt32(*s.in, &count);
  StatementVars *vars = s.statement();
  if (vars == nullptr) return;
  s.line = "define " + std::to_string(s.id) + " count=" + std::to_string(count);
  for (int32_t i = 0; i < count && i < kMaxCount && !s.in.failed(); i++) {
    Variable v;
    STRM_GetPaddedInt16(*s.in, &v.ordinal);
    STRM_GetPaddedInt16(*s.in, &v.type);
    STRM_GetPaddedInt16(*s.in, &v.sqlType);
    STRM_GetPaddedInt16(*s.in, &v.kind);
    STRM_GetInt32(*s.in, &v.size);
    v.name = s.in.text();
    STRM_GetInt32(*s.in, &v.precision);
    STRM_GetInt32(*s.in, &v.scale);
    s.line += " [" + std::to_string(v.kind) + ":" + std::to_string(v.ordinal) +
              " type=" + std::to_string(v.type) + " size=" + std::to_string(v.size) + "]";
    (v.kind == kKindColumn ? vars->columns : vars->params).push_back(v);
    // ---- SQLite back end.
    VarInfo info;
    info.kind = v.kind;
    info.ordinal = v.ordinal;
    info.type = v.type;
    info.sqlType = v.sqlType;
    info.size = v.size;
    info.precision = v.precision;
    info.scale = v.scale;
    // The back end gets the same definition under the same statement id, so the server's reply
    // layout and the back end's view of the variables stay aligned. Both are also cleared together
    // in answerFreeVariables.
    s.b.define(s.id, info);
    // ---- End of SQLite back end.
  }
  s.malformed();
}

void answerFreeVariables(StatementCall &s) {
  int16_t kind = 0;
  STRM_GetPaddedUInt16(*s.in, &s.id);
  STRM_GetPaddedInt16(*s.in, &kind);
  StatementVars *vars = s.statement();
  if (s.malformed() || vars == nullptr) return;
  s.line = "free " + std::to_string(s.id) + " kind=" + std::to_string(kind);
  // Kind 0 clears both lists, 1 the columns and 2 the parameters. Another kind clears nothing
  // here, though the back end is still told.
  if (kind == kFreeBoth || kind == kFreeColumns) vars->columns.clear();
  if (kind == kFreeBoth || kind == kFreeParams) vars->params.clear();
  s.b.freeVariables(s.id, kind);  // ---- SQLite back end.
}

// Exec (the associated text) and ExecDirect (the text in the body).
void answerExec(StatementCall &s) {
  const bool direct = s.code == kVerbExecDirect;
  STRM_GetPaddedUInt16(*s.in, &s.id);
  // The text is in the body for ExecDirect only, ahead of the cursor name. Reading it for Exec
  // would take the cursor name for the statement.
  std::string sql = direct ? s.in.text() : std::string();
  std::string cursor = s.in.text();
  StatementVars *vars = s.statement();
  if (vars == nullptr) return;
  s.line = (direct ? "execdirect " : "exec ") + std::to_string(s.id);
  if (direct) s.line += " \"" + sql + "\"";
  if (!cursor.empty()) s.line += " cursor=" + cursor;
  // The inputs carry no types of their own; the statement's definitions say how to read them. The
  // statement therefore has to be found before the rest of the body can be read.
  Row inputs = getInputs(s.in, *vars, &s.line);
  if (s.malformed()) return;
  // A null text makes the back end run what answerAssociate prepared, and -1 says that no numbered
  // statement is meant.
  Outcome o = s.b.execute(s.id, direct ? &sql : nullptr, -1, inputs);
  // The delay is tested first, so a cancel wins over a failure of the outcome. The back end's text
  // is taken only if the cancel has not already set one.
  if (s.delayed(o) || !o.failure.empty()) {
    if (s.failure.empty()) s.failure = o.failure;
    s.failedExecution(true);
    return;
  }
  STRM_PutInt32(*s.w, o.rowCount);
  STRM_PutPaddedInt16(*s.w, o.resultSet ? kResultSet : kNoResultSet);
  STRM_PutPaddedInt16(*s.w, 0);
  putOutputs(*s.w, *vars, o.outputs);
}

// The number of the statement to run comes before the statement id, unlike the other statement
// verbs. The reply has output values only, with no row count or result kind, and a failure has no
// body.
void answerExecRsn(StatementCall &s) {
  int16_t rsn = 0;
  STRM_GetPaddedInt16(*s.in, &rsn);
  STRM_GetPaddedUInt16(*s.in, &s.id);
  StatementVars *vars = s.statement();
  if (vars == nullptr) return;
  s.line = "execrsn " + std::to_string(rsn) + " " + std::to_string(s.id);
  Row inputs = getInputs(s.in, *vars, &s.line);
  if (s.malformed()) return;
  Outcome o = s.b.execute(s.id, nullptr, rsn, inputs);
  if (s.delayed(o) || !o.failure.empty()) {
    if (s.failure.empty()) s.failure = o.failure;
    return;
  }
  putOutputs(*s.w, *vars, o.outputs);
}

// Reads all rows before executing, so a malformed later row means that none is run. The inputs of
// each row have their own indicators and use the same definitions.
void answerExecArray(StatementCall &s) {
  int32_t n = 0;
  STRM_GetPaddedUInt16(*s.in, &s.id);
  STRM_GetInt32(*s.in, &n);
  StatementVars *vars = s.statement();
  if (vars == nullptr) return;
  s.line = "execarray " + std::to_string(s.id) + " n=" + std::to_string(n);
  std::vector<Row> arrayRows;  // ---- SQLite back end: the rows reach the back end.
  for (int32_t r = 0; r < n && r < kMaxCount && !s.in.failed(); r++) {
    s.line += " {";
    arrayRows.push_back(getInputs(s.in, *vars, &s.line));
    s.line += " }";
  }
  if (s.malformed() || n < 0 || n > kMaxCount) {
    s.failure = kMalformed;
    return;
  }
  Outcome o = s.b.executeArray(s.id, arrayRows);
  if (!o.failure.empty()) {
    s.failure = o.failure;
    return;
  }
  // The script's per-row counts, else -2 for each row.
  int32_t total = 0;
  std::vector<int32_t> counts;
  for (int32_t r = 0; r < n; r++) {
    // A list shorter than the array is filled up with -2, and only positive counts enter the
    // total. With 3 rows and the counts 2 and 0, the reply is total 2, then 3, then 2, 0, -2.
    int32_t k = (size_t)r < o.arrayCounts.size() ? o.arrayCounts[r] : kArrayFailed;
    counts.push_back(k);
    if (k > 0) total += k;
  }
  STRM_PutInt32(*s.w, total);
  STRM_PutInt32(*s.w, (int32_t)counts.size());
  for (int32_t k : counts) STRM_PutInt32(*s.w, k);
}

void answerFetch(StatementCall &s) {
  int32_t wanted = 0;
  STRM_GetPaddedUInt16(*s.in, &s.id);
  STRM_GetInt32(*s.in, &wanted);
  StatementVars *vars = s.statement();
  if (s.malformed() || vars == nullptr) return;
  // Records as long as they fit the room left, written straight into the
  // body behind the count and the more-rows flag, which are patched in
  // front at the end. A row is read into the same cells each time.
  const int32_t countAt = s.w.written();
  STRM_PutFullInt32(*s.w, 0);
  const int32_t moreAt = s.w.written();
  STRM_PutFullInt32(*s.w, 0);
  // Makes the two placeholders permanent, so that a rollback of the first record returns to this
  // point and not to the start of the body.
  STRM_Commit(*s.w);
  const int32_t recordsAt = s.w.written();
  int32_t n = 0, more = 0;
  // Records are measured from recordsAt, so the 16 bytes held back have to cover what lies outside
  // them: the two numbers in front and the output flag at the end.
  int32_t room = s.c.room - 16;
  Row row;
  std::string failure;
  while (n < wanted) {
    // A negative result is a failure, 0 the end of the rows, anything else one row. A failure
    // fails the whole entry, so records already written to this body are not sent.
    int32_t got = s.b.fetch(s.id, &row, &failure);
    if (got < 0) {
      s.failure = failure;
      break;
    }
    if (got == 0) break;
    putRecord(*s.w, *vars, row);
    if (s.w.failed() || s.w.written() - recordsAt > room) {
      // The row waits for the next fetch; one that fits no reply fails.
      STRM_Rollback(*s.w);
      // Gives the row back to the back end, otherwise it would be lost between two replies. If 10
      // rows are wanted and the fourth does not fit, the client gets 3 with the more flag set and
      // receives the fourth with its next fetch.
      s.b.unfetch(s.id);
      if (n == 0) s.failure = kRowTooLong;
      more = 1;
      break;
    }
    STRM_Commit(*s.w);
    n++;
  }
  if (!s.failure.empty()) return;
  // Reached with the flag still 0 when the wanted number was delivered or the rows ran out. The
  // back end then tells whether another fetch would find something.
  if (more == 0) more = s.b.pending(s.id) ? 1 : 0;
  s.line = "fetch " + std::to_string(s.id) + " wanted=" + std::to_string(wanted) + " -> " +
           std::to_string(n) + " more=" + std::to_string(more);
  // Possible only now that the number of records is known; the offsets were taken before the
  // placeholders were written.
  STRM_PutAtInt32(*s.w, n, countAt);
  STRM_PutAtInt32(*s.w, more, moreAt);
  putOutputs(*s.w, *vars, Row());
}

void answerCloseCursor(StatementCall &s) {
  STRM_GetPaddedUInt16(*s.in, &s.id);
  if (s.malformed() || s.statement() == nullptr) return;
  s.line = "closecursor " + std::to_string(s.id);
  s.b.closeCursor(s.id);
}

void answerNextResult(StatementCall &s) {
  STRM_GetPaddedUInt16(*s.in, &s.id);
  StatementVars *vars = s.statement();
  if (s.malformed() || vars == nullptr) return;
  Outcome o = s.b.nextResult(s.id);
  s.line = "nextresult " + std::to_string(s.id) + (o.moved ? " -> moved" : " -> none");
  if (!o.failure.empty()) {
    s.failure = o.failure;
    s.failedExecution(false);
    return;
  }
  STRM_PutInt32(*s.w, o.moved ? o.rowCount : -1);
  // No further result gives row count -1 and kind 3. Otherwise the kind is 1 with a result set and
  // 0 without one, as in the reply to Exec.
  STRM_PutPaddedInt16(*s.w, !o.moved ? kNoMoreResults : o.resultSet ? kResultSet : kNoResultSet);
  putOutputs(*s.w, *vars, o.outputs);
}

// GetDescribe (the columns) and GetDescribeParam (the parameters), in the
// layout the session announced.
void answerGetDescribe(StatementCall &s) {
  int32_t kind = s.code == kVerbGetDescribe ? kDescribeColumns : kDescribeParameters;
  int16_t asked = 0;
  STRM_GetPaddedUInt16(*s.in, &s.id);
  if (kind == kDescribeColumns) STRM_GetPaddedInt16(*s.in, &asked);
  StatementVars *vars = s.statement();
  if (s.malformed() || vars == nullptr) return;
  // The layout belongs to the session and the request names only the statement, so the back end
  // supplies the session. The client has to announce the layout before it describes.
  int32_t session = s.b.session(s.id);
  auto layout = s.c.layouts.find({session, kind});
  DescribeRows rows = s.b.describe(s.id, kind);
  s.line = "describe " + std::to_string(s.id) + " kind=" + std::to_string(kind) + " -> " +
           std::to_string(rows.size());
  if (layout == s.c.layouts.end()) {
    s.failure = "[HY000]No describe layout on the session";
    return;
  }
  STRM_PutInt32(*s.w, (int32_t)rows.size());
  for (const auto &row : rows)
    for (const DescribeItem &item : layout->second) {
      // Values are sent without their ids, so each row must have every item of the layout, in
      // layout order. An item the row lacks is sent as 0 if it is an integer and as an empty
      // string otherwise.
      auto v = row.find(item.id);
      const Cell cell = v == row.end() ? Cell() : v->second;
      if (item.type == kItemInteger)
        STRM_PutInt32(*s.w, (int32_t)strtol(cell.text.c_str(), nullptr, 10));
      else
        STRM_PutString(*s.w, cell.text.c_str());
    }
}

// Commit and Rollback of a session.
void answerEndTransaction(StatementCall &s) {
  const bool commit = s.code == kVerbCommit;
  uint16_t session = 0;
  STRM_GetPaddedUInt16(*s.in, &session);
  if (s.malformed()) return;
  s.line = (commit ? "commit " : "rollback ") + std::to_string(session);
  std::string failure;
  // The reply has no body: success is an empty answer, and a refusal by the back end becomes the
  // entry's failure.
  bool ok = commit ? s.b.commit(session, &failure) : s.b.rollback(session, &failure);
  if (!ok) s.failure = failure;
}

void answerImmediate(StatementCall &s) {
  uint16_t session = 0;
  int32_t n = 0;
  STRM_GetPaddedUInt16(*s.in, &session);
  STRM_GetInt32(*s.in, &n);
  s.line = "immediate " + std::to_string(session) + " n=" + std::to_string(n);
  std::vector<int32_t> counts;
  for (int32_t i = 0; i < n && i < kMaxCount && !s.in.failed(); i++) {
    std::string sql = s.in.text();
    s.line += " \"" + sql + "\"";
    int32_t k = 0;
    std::string failure;
    // Statements run as they are read, and a failing one does not stop those behind it. The first
    // failure is the one reported, and the counts of the statements that worked are then not sent.
    if (!s.b.immediate(sql, &k, &failure) && s.failure.empty()) s.failure = failure;
    counts.push_back(k);
  }
  if (s.malformed() || !s.failure.empty()) return;
  STRM_PutInt32(*s.w, 0);
  for (int32_t k : counts) STRM_PutInt32(*s.w, k);
  STRM_PutPaddedInt16(*s.w, 0);
}

void answerPartialFetch(StatementCall &s) {
  int32_t column = 0, wanted = 0, received = 0;
  int16_t type = 0;
  STRM_GetPaddedUInt16(*s.in, &s.id);
  STRM_GetInt32(*s.in, &column);
  STRM_GetPaddedInt16(*s.in, &type);
  STRM_GetInt32(*s.in, &wanted);
  std::string text = s.in.text();
  STRM_GetInt32(*s.in, &received);
  if (s.malformed() || s.statement() == nullptr) return;
  s.line = "partialfetch " + std::to_string(s.id) + " column=" + std::to_string(column) +
           " type=" + std::to_string(type) + " wanted=" + std::to_string(wanted) +
           " received=" + std::to_string(received);
  // Works on the row the last fetch left current, so long columns are read after their row has
  // been fetched and before the next one is.
  const Row *row = s.b.current(s.id);
  // Negative numbers have to be refused here because they are turned into unsigned sizes below,
  // where -1 would become a huge length. Only strings and binaries can be cut at any byte.
  if (row == nullptr || column < 1 || (size_t)column > row->size() || wanted < 0 || received < 0 ||
      (type != kTypeString && type != kTypeBinary)) {
    s.failure = "[07009]No such long value";
    return;
  }
  const Cell &cell = (*row)[(size_t)column - 1];
  if (cell.null) {
    STRM_PutInt32(*s.w, kNullIndicator);
    return;
  }
  const std::string value = cellText(cell);
  // The slice from the bytes already received, within the room left.
  size_t from = std::min((size_t)received, value.size());
  // Tested before subtracting: with less room than the margin the difference would be negative and
  // become an enormous unsigned value.
  size_t room = s.c.room > kSliceMargin ? (size_t)(s.c.room - kSliceMargin) : 0;
  // For a value of 100 bytes with 40 received and 50 wanted, the slice starts at 40, has 50 bytes
  // and leaves 10. If only 30 fit, 30 are sent and 30 remain. The client asks again with a higher
  // received count until nothing remains.
  size_t n = std::min({(size_t)wanted, value.size() - from, room});
  STRM_PutInt32(*s.w, (int32_t)(value.size() - from - n));
  putValue(*s.w, type, value.substr(from, n));
}

void answerPartialBind(StatementCall &s) {
  int32_t param = 0, total = 0, indicator = 0;
  int16_t type = 0, pieceCode = 0;
  STRM_GetPaddedUInt16(*s.in, &s.id);
  STRM_GetInt32(*s.in, &param);
  STRM_GetPaddedInt16(*s.in, &type);
  STRM_GetPaddedInt16(*s.in, &pieceCode);
  STRM_GetInt32(*s.in, &total);
  std::string text = s.in.text();
  STRM_GetInt32(*s.in, &indicator);
  std::string bytes = indicator == kNullIndicator ? std::string() : getValue(s.in, type);
  if (s.malformed() || s.statement() == nullptr) return;
  // Pieces gather under statement and parameter, so several long values can be in progress at
  // once. The reference is valid only until the element is erased further down.
  PartialValue &pv = s.c.partials[{s.id, param}];
  // The first piece of a value announces its total.
  bool first = pv.bytes.empty() && pv.total == 0;
  // Totals sent with later pieces are ignored; the first one stays the measure for completeness.
  if (first) pv.total = total;
  pv.bytes += bytes;
  s.line = "partialbind " + std::to_string(s.id) + " param=" + std::to_string(param) +
           " type=" + std::to_string(type) + " total=" + std::to_string(total) + " " +
           lengthOf("piece", bytes.size());
  // With a total of 10, pieces of 4, 4 and 2 bytes complete the value, while a third piece of 4
  // makes 12 and fails. The collected bytes are dropped, so the next piece starts a new value.
  if ((int64_t)pv.bytes.size() > pv.total) {
    s.failure = "[22001]Long value beyond its announced total";
    s.c.partials.erase({s.id, param});
    return;
  }
  if ((int64_t)pv.bytes.size() == pv.total || indicator == kNullIndicator) {
    s.line += " complete " + lengthOf("value", pv.bytes.size());
    // ---- SQLite back end: the whole value reaches the back end.
    Cell whole;
    // A NULL completes the value at once, whatever total was announced. An announced total of 0
    // with an empty piece also completes at once, but as an empty value that is not NULL.
    whole.null = indicator == kNullIndicator;
    whole.text = pv.bytes;
    s.b.longValue(s.id, param, type, whole);
    // ---- End of SQLite back end.
    s.c.partials.erase({s.id, param});
  }
}

// The statement verbs and their answers (the XA verbs go to TestServer::xa).
const struct {
  // Verbs that share a handler are told apart there by the code in the StatementCall. A new verb
  // needs its row here, or statementVerb reports it as not its own.
  int32_t verb;
  void (*answer)(StatementCall &);
} kVerbs[] = {
    {kVerbOpen, answerOpen},
    {kVerbClose, answerClose},
    {kVerbAssociate, answerAssociate},
    {kVerbExtendedDefine, answerExtendedDefine},
    {kVerbFreeVariables, answerFreeVariables},
    {kVerbExec, answerExec},
    {kVerbExecDirect, answerExec},
    {kVerbExecRsn, answerExecRsn},
    {kVerbExecArray, answerExecArray},
    {kVerbFetch, answerFetch},
    {kVerbCloseCursor, answerCloseCursor},
    {kVerbNextResult, answerNextResult},
    {kVerbGetDescribe, answerGetDescribe},
    {kVerbGetDescribeParam, answerGetDescribe},
    {kVerbCommit, answerEndTransaction},
    {kVerbRollback, answerEndTransaction},
    {kVerbImmediate, answerImmediate},
    {kVerbPartialFetch, answerPartialFetch},
    {kVerbPartialBind, answerPartialBind},
};

}  // namespace

// True means the entry was dealt with, including when it failed; the failure is in the answer.
// False means the code is not in the table, and nothing has been written to the answer.
bool TestServer::statementVerb(Connection &c, const Entry &e, Answer *out) {
  Stream in(bm_), w(bm_);
  if (!in.read(e.body) || !w.write()) {
    out->failure = "[HY001]Memory";
    return true;
  }
  int32_t code = (int32_t)e.code;
  // Takes the whole range of codes, so the XA verbs must stay contiguous. One that is not open,
  // close or recover is read as carrying a transaction id.
  if (code >= kVerbXaOpen && code <= kVerbXaForget) {
    xa(c, e, in, w, out);
    return true;
  }
  const auto *verb = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                  [code](const auto &v) { return v.verb == code; });
  if (verb == std::end(kVerbs)) return false;
  StatementCall s(c, in, w, out->failure, out->failureBody, *c.backend, bm_, code,
                  [this, &c] { return waitForCancel(c); });
  verb->answer(s);
  if (!s.line.empty()) note(s.line);
  // A failed close is recorded as well, because answerClose has removed the statement despite the
  // failure. Other verbs count only when they succeed.
  if (out->failure.empty() || code == kVerbClose) noteStatement(c, code, s.id);
  if (!out->failure.empty()) return true;
  // The error state is read before bytes() takes the buffer away from the stream. An output that
  // overran its buffer is flagged here for the caller, not turned into a failure text.
  out->tooLong = w.failed();
  out->body = w.bytes();
  return true;
}

}  // namespace twts
