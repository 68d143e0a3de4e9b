// One fetched row as the driver holds it (INTEGER, SMALLINT, BIGINT, DOUBLE,
// DECIMAL(12,2) as digit text, VARCHAR(40) UTF-8 text with non-ASCII
// characters, DATE, TIMESTAMP(3), VARBINARY(16)) written into application
// buffers of the common C types through convertInternalToC, beside a plain
// memcpy of the same source bytes into the same buffers. Prints the ratio of
// the two per-row times at the end. Run it from an optimised build without
// the sanitizers:
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target conversion_bench
//   ./build/release/odbc/conversion_bench
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/voerror.h"
#include "odbc/connection/baseenv.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testconn.h"
#include "odbc/testsupport/teststmt.h"

namespace {

// One conversion of the row: the column's SQL side, the value in its
// internal format and the C type it is fetched as.
struct Cell {
  int16_t sqlType;
  int32_t length;  // SQL_DESC_LENGTH of character and binary columns
  int16_t precision;
  int16_t scale;
  InternalType format;
  std::string value;
  int16_t cType;
  int32_t bufferLength;
};

template <class T>
std::string raw(const T &value) {
  return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

std::string decimal(int16_t integerDigits, const std::string &digits) {
  InternalNumericHeader h{integerDigits, (uint16_t)digits.size(), 0, 0};
  return raw(h) + digits;
}

std::vector<Cell> row() {
  const std::string text = "Grüße aus Köln, 12 € für Äpfel";
  const SQL_DATE_STRUCT date{2024, 2, 29};
  const SQL_TIMESTAMP_STRUCT stamp{2024, 2, 29, 23, 59, 58, 123000000};
  std::string binary;
  for (int i = 0; i < 16; i++) binary += (char)(i * 17);
  return {
      {SQL_INTEGER, 4, 10, 0, InternalInteger, raw((int32_t)-1234567), SQL_C_LONG, 4},
      {SQL_SMALLINT, 2, 5, 0, InternalSmallInt, raw((int16_t)4321), SQL_C_SHORT, 2},
      {SQL_BIGINT, 8, 19, 0, InternalBigInt, raw((int64_t)9007199254740993LL), SQL_C_SBIGINT, 8},
      {SQL_DOUBLE, 8, 15, 0, InternalDouble, raw(3.14159265358979), SQL_C_DOUBLE, 8},
      {SQL_INTEGER, 4, 10, 0, InternalInteger, raw((int32_t)-1234567), SQL_C_CHAR, 32},
      {SQL_DECIMAL, 14, 12, 2, InternalNumeric, decimal(8, "1234567891"), SQL_C_CHAR, 32},
      {SQL_DECIMAL, 14, 12, 2, InternalNumeric, decimal(8, "1234567891"), SQL_C_NUMERIC, 19},
      {SQL_VARCHAR, 40, 0, 0, InternalUTF8, text, SQL_C_CHAR, 128},
      {SQL_VARCHAR, 40, 0, 0, InternalUTF8, text, SQL_C_WCHAR, 128},
      {SQL_TYPE_DATE, 6, 10, 0, InternalDate, raw(date), SQL_C_TYPE_DATE, 6},
      {SQL_TYPE_TIMESTAMP, 16, 23, 3, InternalTimestamp, raw(stamp), SQL_C_TYPE_TIMESTAMP, 16},
      {SQL_TYPE_TIMESTAMP, 16, 23, 3, InternalTimestamp, raw(stamp), SQL_C_CHAR, 32},
      {SQL_VARBINARY, 16, 0, 0, InternalBinary, binary, SQL_C_BINARY, 16},
  };
}

// An environment, a test connection with a UTF-8 connection and UTF-16
// application, a statement whose IRD describes the row, and the buffers.
struct Fixture {
  BaseEnv env{22};
  odbc_test::TestConnection *conn;
  BaseStatement *stmt = nullptr;
  std::vector<Cell> cells = row();
  std::vector<std::vector<char>> buffers;
  std::vector<SQLINTEGER> lengths;
  std::vector<BaseOutString> outs;
  VoErrorList list;
  bool ok = false;

  Fixture() : conn(new odbc_test::TestConnection(&env)) {
    BaseTestAccess::unicodeInfo(conn) = voUnicodeInfo{voCPUTF8, voWideUCS2};
    BaseTestAccess::appCodePage(conn) = 106;
    if (conn->allocStatement(&stmt) != 0 ||
        stmt->allocArrays((uint16_t)cells.size(), BASE_ARRAYS_IRD) != 0)
      return;
    buffers.resize(cells.size());
    lengths.resize(cells.size());
    for (size_t i = 0; i < cells.size(); i++) {
      BaseRecord *r = stmt->getIrd()->getRecord((uint32_t)i + 1);
      r->conciseType = cells[i].sqlType;
      r->length = cells[i].length;
      r->precision = cells[i].precision;
      r->scale = cells[i].scale;
      buffers[i].resize((size_t)cells[i].bufferLength);
      outs.emplace_back(buffers[i].data(), cells[i].bufferLength, &lengths[i], nullptr,
                        cells[i].cType == SQL_C_WCHAR ? voCPUCS2 : voCPLocale);
    }
    VoErrorKeeper::setErrorList(&list);
    ok = true;
  }
  ~Fixture() {
    VoErrorKeeper::giveUpErrorList();
    if (stmt != nullptr) {
      stmt->resetToAllocated(1, 0);
      delete stmt;
    }
    delete conn;
  }
};

void BM_ConvertRow(benchmark::State &state) {
  Fixture f;
  if (!f.ok) {
    state.SkipWithError("fixture");
    return;
  }
  for (auto _ : state) {
    for (size_t i = 0; i < f.cells.size(); i++) {
      const Cell &c = f.cells[i];
      if (convertInternalToC(f.stmt, (uint16_t)(i + 1), c.cType, &f.outs[i], c.value.data(),
                             (uint32_t)c.value.size(), c.format, 1) != 0) {
        state.SkipWithError("conversion failed");
        return;
      }
    }
    benchmark::DoNotOptimize(f.buffers.data());
    benchmark::ClobberMemory();
  }
  if (f.list.count != 0) state.SkipWithError("diagnostics were posted");
}

void BM_MemcpyRow(benchmark::State &state) {
  Fixture f;
  if (!f.ok) {
    state.SkipWithError("fixture");
    return;
  }
  for (auto _ : state) {
    for (size_t i = 0; i < f.cells.size(); i++) {
      const Cell &c = f.cells[i];
      size_t n = c.value.size() < f.buffers[i].size() ? c.value.size() : f.buffers[i].size();
      memcpy(f.buffers[i].data(), c.value.data(), n);
      f.lengths[i] = (SQLINTEGER)n;
    }
    benchmark::DoNotOptimize(f.buffers.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ConvertRow);
BENCHMARK(BM_MemcpyRow);

// Keeps each run's time per row so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> perRow;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.iterations > 0) perRow[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double convert = reporter.perRow["BM_ConvertRow"], copy = reporter.perRow["BM_MemcpyRow"];
  if (convert > 0 && copy > 0)
    printf("\nper-row time, conversion / memcpy: %.1f\n", convert / copy);
  benchmark::Shutdown();
  return 0;
}
