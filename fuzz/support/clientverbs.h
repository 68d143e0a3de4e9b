// The verbs the client fuzz targets answer with their input: a connection
// and session on the fake road, a statement with two result columns of
// chosen client types, then one verb whose reply comes from the input. The
// input's first three bytes pick the verb, the column types and a variant;
// the rest is the reply: the verb entry's body inside a well-formed chained
// reply, or (raw) the whole reply payload for the chain reader.
#ifndef TARNW_FUZZ_SUPPORT_CLIENTVERBS_H
#define TARNW_FUZZ_SUPPORT_CLIENTVERBS_H

#include <stddef.h>

#include "client/clfetch.h"
#include "client/clprov.h"
#include "fuzz/support/clientfuzz.h"
#include "runtime/ktattrl.h"

namespace client_fuzz {

constexpr int32_t kRows = 4;        // rows a fetch may ask for (maximum rows)
constexpr int32_t kCellBytes = 64;  // room of one column value
constexpr int32_t kColumns = 2;
constexpr int32_t kPieceBytes = 16;  // buffer of a partial fetch
constexpr int32_t kImmediateTexts = 2;
constexpr int32_t kRecoverIds = 2;
constexpr int32_t kArrayRows = 2;
constexpr size_t kHeaderBytes = 3;  // verb, column types, variant

const int16_t kColumnTypes[] = {TSP_TYPE_INT32,  TSP_TYPE_STRING, TSP_TYPE_BINARY,
                                TSP_TYPE_DOUBLE, TSP_TYPE_BCD,    TSP_TYPE_TIMESTAMP,
                                TSP_TYPE_DATE,   TSP_TYPE_TIME,   TSP_TYPE_INT16,
                                TSP_TYPE_INT8,   TSP_TYPE_FLOAT};
constexpr size_t kColumnTypeCount = sizeof kColumnTypes / sizeof kColumnTypes[0];
constexpr int kTypeBits = 4;
constexpr uint8_t kTypeMask = 0x0F;

// The buffers of one iteration.
struct Buffers {
  char data[kColumns][kRows * kCellBytes] = {};
  int32_t lengths[kColumns][kRows] = {};
  int32_t indicators[kColumns][kRows] = {};
  char out[kCellBytes] = {};
  int32_t outLength = 0, outIndicator = 0;
  int32_t param[kArrayRows] = {}, paramLengths[kArrayRows] = {}, paramIndicators[kArrayRows] = {};
};

struct Input {
  uint8_t verb, types, variant;
  Bytes reply;
};

// The reply the verb gets: the input's bytes, wrapped when not raw; a
// non-empty prefix goes in front of the verb's entry (answers of deferred
// entries).
inline void scriptReply(const Input &in, bool raw, uint8_t code,
                        std::vector<Entry> prefix = std::vector<Entry>()) {
  if (raw) {
    gReplies.push_back(in.reply);
    return;
  }
  prefix.push_back({code, in.reply});
  gReplies.push_back(chainReply(0, prefix));
}

inline TqVarDef variable(int16_t kind, int16_t ordinal, int16_t type, Buffers &b, int column) {
  TqVarDef d{};
  d.ordinal = ordinal;
  d.kind = kind;
  d.type = type;
  d.size = kCellBytes;
  d.sqlType = 1;
  d.data = b.data[column];
  d.length = b.lengths[column];
  d.indicator = b.indicators[column];
  return d;
}

// An opened statement with two result columns whose Associate is answered;
// 0 when the road failed.
inline int16_t openStatement(int16_t session, const Input &in, Buffers &b) {
  int16_t st = 0;
  if (TqOpen(session, nullptr, &st) != TQ_SUCCESS) return 0;
  TqVarDef cols[kColumns] = {
      variable(TSP_VAR_COLUMN, 1, kColumnTypes[(in.types & kTypeMask) % kColumnTypeCount], b, 0),
      variable(TSP_VAR_COLUMN, 2, kColumnTypes[(in.types >> kTypeBits) % kColumnTypeCount], b, 1)};
  if (TqExtendedDefine(st, kColumns, cols) != TQ_SUCCESS) return 0;
  int32_t rows = kRows;
  TSPProvide maximum = {CL_PID_MAXROWS, sizeof rows, TSP_PROVIDE_INTEGER, &rows};
  if (TqProvide(st, 3, 1, 1, &maximum, 0) != TQ_SUCCESS) return 0;
  gReplies.push_back(chainReply(0, {{TSP_VERB_OPEN, {kServerStatement}},
                                    {TSP_VERB_EXTENDEDDEFINE, {}},
                                    {TSP_VERB_ASSOCIATE, {}}}));
  if (TqAssociate(st, "q") != TQ_SUCCESS) return 0;
  gReplies.clear();
  return st;
}

enum Verb : uint8_t {
  kExec,
  kFetch,
  kDescribe,
  kPartialFetch,
  kNextResult,
  kCloseCursor,
  kClose,
  kImmediate,
  kRecover,
  kExecArray,
  kProvide,
  kCommit,
  kLogon,
  kExecOutput,
  kVerbCount
};

// One iteration: the road, the verb with the input's reply, a second use
// of the statement (a reader that left something behind shows there) and
// the disconnect.
inline void runVerb(const uint8_t *data, size_t size, bool raw) {
  if (size < kHeaderBytes) return;
  Input in{data[0], data[1], data[2], Bytes(data + kHeaderBytes, data + size)};
  Buffers b;
  int16_t conn = 0, sess = 0;
  if (!connectAndLogon(&conn, &sess)) {
    TqDisconnect(conn);
    return;
  }
  int16_t st = openStatement(sess, in, b);
  int32_t rows = 0, number = 0, rc = 0, returned = 0, remaining = 0, count = 0;
  int16_t kind = 0, second = 0;
  switch (in.verb % kVerbCount) {
    case kExec:
      scriptReply(in, raw, TSP_VERB_EXEC);
      TqExecute(st, nullptr, &rows, &kind, &second, 0);
      break;
    case kFetch: {
      constexpr int16_t kModes[] = {CL_FETCH_BLOCK, CL_FETCH_BUFFERED, CL_FETCH_SINGLE};
      int16_t mode = kModes[in.variant % (sizeof kModes / sizeof kModes[0])];
      scriptReply(in, raw, TSP_VERB_FETCH);
      if (TqFetch(st, mode, &rows) == TQ_SUCCESS && mode != CL_FETCH_BLOCK)
        TqFetch(st, mode, &rows);
      break;
    }
    case kDescribe: {
      struct Record {
        int32_t type;
        char *name;
      };
      constexpr int32_t kNameRoom = 10;
      constexpr int16_t kInteger = 3, kText = 4;
      char name[kNameRoom] = {};
      Record r{0, name};
      TqDescribeItem items[] = {{1, sizeof(int32_t), kInteger, (int32_t)offsetof(Record, type)},
                                {2, kNameRoom, kText, (int32_t)offsetof(Record, name)}};
      gReplies.push_back(chainReply(0, {{TSP_VERB_DEFINEDESCRIBE, {}}}));
      if (TqDefineDescribe(sess, 1, 2, items, (int32_t)sizeof(Record)) != TQ_SUCCESS) break;
      scriptReply(in, raw, TSP_VERB_GETDESCRIBE);
      if (TqGetDescribe(st, 1, 1, &r, &count) == TQ_SUCCESS) TqGetDescribe(st, 1, 2, &r, &count);
      break;
    }
    case kPartialFetch: {
      int16_t type = kColumnTypes[in.variant % kColumnTypeCount];
      scriptReply(in, raw, TSP_VERB_PARTIALFETCH);
      if (TqPartialFetch(st, 1, type, kPieceBytes, nullptr, b.out, &returned, &remaining, 0,
                         nullptr, nullptr) == TQ_SUCCESS &&
          remaining != 0)
        TqPartialFetch(st, 1, type, kPieceBytes, nullptr, b.out, &returned, &remaining, 1, nullptr,
                       nullptr);
      break;
    }
    case kNextResult:
      scriptReply(in, raw, TSP_VERB_NEXTRESULT);
      TqNextResult(st, &rows, &kind);
      break;
    case kCloseCursor:
      scriptReply(in, raw, TSP_VERB_CLOSECURSOR);
      TqCloseCursor(st);
      break;
    case kClose:
      scriptReply(in, raw, TSP_VERB_CLOSE);
      if (TqClose(st) == TQ_SUCCESS) st = 0;
      break;
    case kImmediate: {
      const char *texts[kImmediateTexts] = {"a", "b"};
      int32_t counts[kImmediateTexts] = {};
      scriptReply(in, raw, TSP_VERB_NIMMEDIATE);
      TqnImmediate(sess, kImmediateTexts, texts, counts, &number, &kind);
      break;
    }
    case kRecover: {
      STRM_XID found[kRecoverIds] = {};
      scriptReply(in, raw, TSP_VERB_XARECOVER);
      TqXARecover(sess, found, kRecoverIds, 0, 0, &rc);
      break;
    }
    case kExecArray: {
      TqVarDef p{};
      p.kind = TSP_VAR_INPUT;
      p.type = TSP_TYPE_INT32;
      p.data = b.param;
      p.length = b.paramLengths;
      p.indicator = b.paramIndicators;
      if (TqExtendedDefine(st, 1, &p) != TQ_SUCCESS) break;
      int32_t counts[kArrayRows] = {};
      scriptReply(in, raw, TSP_VERB_EXECARRAY, {{TSP_VERB_EXTENDEDDEFINE, {}}});
      TqExecArray(st, kArrayRows, &rows, counts, &count);
      break;
    }
    case kProvide: {
      int32_t value = 0;
      char text[kCellBytes] = {};
      TSPProvide p[] = {{kRSRVC_PID_QUERYTIMEOUT, sizeof value, TSP_PROVIDE_INTEGER, &value},
                        {kTSP_PID_DBMS_ENCODING, sizeof text, TSP_PROVIDE_STRING, text}};
      scriptReply(in, raw, TSP_VERB_PROVIDE);
      TqProvide(in.variant % 2 == 0 ? conn : sess, in.variant % 2 == 0 ? 1 : 2, 2,
                1 + in.variant % 2, p, 0);
      break;
    }
    case kCommit:
      scriptReply(in, raw, TSP_VERB_COMMIT);
      TqCommit(sess);
      break;
    case kLogon: {
      KTRN_AttrList *list = nullptr;
      if (KTRN_AttrList_Create(&list) != 0) break;
      KTRN_AttrList_AddString(&list, 1, "user");
      int16_t other = 0;
      scriptReply(in, raw, TSP_VERB_LOGON);
      if (TqLogon(conn, list, &other) == TQ_SUCCESS) TqLogoff(other);
      KTRN_AttrList_Destroy(list);
      break;
    }
    case kExecOutput: {
      int16_t type = kColumnTypes[in.variant % kColumnTypeCount];
      TqVarDef p = variable(TSP_VAR_OUTPUT, 1, type, b, 0);
      if (TqExtendedDefine(st, 1, &p) != TQ_SUCCESS) break;
      scriptReply(in, raw, TSP_VERB_EXEC, {{TSP_VERB_EXTENDEDDEFINE, {}}});
      TqExecute(st, nullptr, &rows, &kind, &second, 0);
      break;
    }
    default: break;
  }
  // The connection goes on after whatever the reply did.
  gReplies.clear();
  gReplies.push_back(chainReply(0, {{TSP_VERB_COMMIT, {}}}));
  TqCommit(sess);
  gReplies.clear();
  if (st != 0) {
    gReplies.push_back(chainReply(0, {{TSP_VERB_CLOSE, {}}}));
    TqClose(st);
  }
  gReplies.clear();
  TqDisconnect(conn);
}

}  // namespace client_fuzz

#endif
