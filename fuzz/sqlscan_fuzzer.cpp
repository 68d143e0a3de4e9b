// SQL text analysis and escape processing: the input's first byte picks
// the scan flags, the outer-join form and the room of SQLNativeSql's
// buffer; the rest is the statement text. The text is classified and
// scanned, its describe and parameter copies made, its escapes expanded in
// place and through SQLNativeSql into a buffer of exactly that room.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "odbc/connection/baseenv.h"
#include "odbc/connection/baseescape.h"
#include "odbc/statement/basesqls.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testconn.h"

namespace {

constexpr int32_t kOdbcVersion = 22;
constexpr uint8_t kOrderByBit = 0x04;
constexpr uint8_t kKeepReturnBit = 0x08;
constexpr int kJoinShift = 4;
constexpr uint8_t kJoinMask = 0x03;
constexpr int kRoomShift = 6;
constexpr int32_t kRoomStep = 16;
constexpr size_t kFormatRoom = BASE_PARAM_FORMAT_BUFFER;

void formatMarker(char *buffer, uint16_t number) {
  snprintf(buffer, kFormatRoom, ":p%u", (unsigned)number);
}

struct Fixture {
  BaseEnv env{kOdbcVersion};
  odbc_test::TestConnection conn{&env};
  Fixture() {
    memcpy(BaseTestAccess::quoteChars(&conn), "'\"\0", sizeof BaseTestAccess::quoteChars(&conn));
    conn.setInfoText(SQL_OUTER_JOINS, "N");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Fixture *f = new Fixture;
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  const char *const joinForms[] = {"", BASE_OJ_MARK_TEXT, BASE_OJ_OUTER_TEXT, ""};
  BaseTestAccess::outerJoinText(&f->conn) = joinForms[(choice >> kJoinShift) & kJoinMask];

  BaseTestAccess::diagnostics(&f->conn).enterCall(0);
  {
    BaseSqlString s(text.data(), (int32_t)text.size());
    s.getVerb();
    uint32_t flags = (choice & (BASE_SCAN_MARKERS | BASE_SCAN_POSITIONED)) |
                     ((choice & kOrderByBit) ? BASE_SCAN_ORDER_BY : 0u);
    uint16_t appended = 0;
    if (s.scanSql(flags, &appended) == 0) {
      VoString stripped, substituted;
      s.stripParams(stripped);
      s.paramSubstFmtCnt(substituted, formatMarker, choice & 1);
      if (s.makeCopy() == 0 && s.addForUpdate() == 0) s.stripForUpdate();
    }
  }
  {
    BaseInString in(text.data(), (int32_t)text.size());
    uint32_t markers = 0;
    int removed = 0, procedure = 0;
    f->conn.expandEscapes(&in, (choice & kKeepReturnBit) ? BASE_ESC_KEEP_RETURN : 0u, &markers,
                          &removed, 0, &procedure);
  }
  BaseTestAccess::diagnostics(&f->conn).exitCall(SQL_SUCCESS);
  {
    // Exactly the room asked for, so that a write past it is seen.
    const int32_t room = (choice >> kRoomShift) * kRoomStep;
    std::unique_ptr<SQLCHAR[]> out(new SQLCHAR[room > 0 ? room : 1]);
    SQLINTEGER length = 0;
    f->conn.SQLNativeSql((SQLCHAR *)text.data(), (SQLINTEGER)text.size(),
                         room > 0 ? out.get() : nullptr, room, &length);
  }
  return 0;
}
