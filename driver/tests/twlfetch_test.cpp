// Delivering column values against the in-process test server: a long
// binary value read as hex text in small pieces through the framework's
// SQLGetData (each byte once, in order, on forward and static cursors),
// the length of a long value beside an indicator of its own, translation
// of delivered text only, CHAR padding, the version-dependent
// DEFERRABILITY column and the ODBC 1 scroll options.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "driver/tests/support/stmtserver.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/basexlat.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/widetext.h"

namespace {

using driver_test::DriverStatement;

class Fetch : public DriverStatement {
 protected:
  // A new statement that executed text directly and stands on its first
  // row.
  TarnfieldStatement *onFirstRow(const char *text) {
    TarnfieldStatement *s = renew();
    EXPECT_EQ(s->SQLExecDirect((SQLCHAR *)text, SQL_NTS), SQL_SUCCESS) << stmtDiag();
    EXPECT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
    return s;
  }
};

// The six bytes "abcdef" of the blob column read as hex text through
// SQLGetData with buffers holding one to three bytes' digits: every byte
// comes once and in order, each piece reporting what is left.
TEST_F(Fetch, HexPiecesContinueWhereTheLastStopped) {
  const std::string kDigits = "616263646566";
  const int32_t kBytes = 6;
  struct Case {
    uint32_t cursorType;
    int16_t cType;
    int32_t size;
    int32_t bytesPerPiece;
  } cases[] = {
      {SQL_CURSOR_FORWARD_ONLY, SQL_C_CHAR, 3, 1},
      {SQL_CURSOR_FORWARD_ONLY, SQL_C_CHAR, 4, 1},
      {SQL_CURSOR_FORWARD_ONLY, SQL_C_CHAR, 7, 3},
      {SQL_CURSOR_FORWARD_ONLY, SQL_C_WCHAR, 3 * (int32_t)sizeof(SQLWCHAR), 1},
      {SQL_CURSOR_FORWARD_ONLY, SQL_C_WCHAR, 5 * (int32_t)sizeof(SQLWCHAR), 2},
      {SQL_CURSOR_STATIC, SQL_C_CHAR, 3, 1},
      {SQL_CURSOR_STATIC, SQL_C_WCHAR, 5 * (int32_t)sizeof(SQLWCHAR), 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.cursorType) + " " + std::to_string(c.cType) + " " +
                 std::to_string(c.size));
    TarnfieldStatement *s = renew();
    BaseTestAccess::options(s).cursorType = c.cursorType;
    ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecDirect((SQLCHAR *)"SELECT data FROM blobs", SQL_NTS)))
        << joined(odbc_test::diagStates(BaseTestAccess::errorList(s)));
    ASSERT_EQ(BaseTestAccess::options(s).cursorType, c.cursorType);
    ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS)
        << joined(odbc_test::diagStates(BaseTestAccess::errorList(s)));
    const int32_t unit = c.cType == SQL_C_WCHAR ? (int32_t)sizeof(SQLWCHAR) : 1;
    std::string digits;
    int32_t bytes = 0;
    for (int call = 0; call < 2 * kBytes; call++) {
      std::vector<uint8_t> buffer((size_t)c.size, 0xEE);
      SQLLEN length = 0;
      SQLRETURN rc = s->SQLGetData(1, c.cType, buffer.data(), c.size, &length);
      if (rc == SQL_NO_DATA) break;
      SCOPED_TRACE(call);
      // The digits of what is left from here on.
      EXPECT_EQ(length, (SQLLEN)(kBytes - bytes) * 2 * unit);
      int32_t got = 0;
      for (; got < c.size / unit - 1; got++) {
        SQLWCHAR w = 0;
        memcpy(&w, buffer.data() + got * unit, (size_t)unit);
        if (w == 0) break;
        digits += (char)w;
      }
      EXPECT_EQ(got % 2, 0);
      bytes += got / 2;
      bool last = bytes == kBytes;
      EXPECT_EQ(rc, last ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO)
          << joined(odbc_test::diagStates(BaseTestAccess::errorList(s)));
      if (!last) {
        EXPECT_EQ(got / 2, c.bytesPerPiece);
      }
    }
    EXPECT_EQ(digits, kDigits);
  }
}

// Long text read through SQLGetData in pieces of one to a few bytes or
// wide units, so that pieces end inside a character (a four-byte UTF-8
// one, a surrogate pair): the value arrives whole and exact, every piece
// but the last says there is more, and no piece comes without text.
TEST_F(Fetch, LongTextPiecesSplitCharacters) {
  const std::string kUnicode =
      "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"
      "b\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z";
  const std::string kLatin1 =
      "a\xE4\xF6\xFC\xDF"
      "b\xFF\xD7z";
  const std::string kWide =
      odbc_test::appWideBytes(u"a\u00E4\u20AC\U0001F600b\u00E4\u20AC\U0001F600z");
  struct Case {
    const char *sql;
    const char *appEncoding;
    uint32_t cursorType;
    int16_t cType;
    int32_t size;  // the buffer, its terminator included
    std::string expected;
  } cases[] = {
      {"SELECT note FROM texts", "UTF-8", SQL_CURSOR_FORWARD_ONLY, SQL_C_CHAR, 2, kUnicode},
      {"SELECT note FROM texts", "UTF-8", SQL_CURSOR_FORWARD_ONLY, SQL_C_CHAR, 3, kUnicode},
      {"SELECT note FROM texts", "UTF-8", SQL_CURSOR_FORWARD_ONLY, SQL_C_CHAR, 4, kUnicode},
      {"SELECT note FROM texts", "UTF-8", SQL_CURSOR_FORWARD_ONLY, SQL_C_CHAR, 6, kUnicode},
      {"SELECT note FROM texts", "UTF-8", SQL_CURSOR_STATIC, SQL_C_CHAR, 3, kUnicode},
      {"SELECT note FROM latin", "ISO-8859-1", SQL_CURSOR_FORWARD_ONLY, SQL_C_CHAR, 2, kLatin1},
      {"SELECT note FROM latin", "ISO-8859-1", SQL_CURSOR_FORWARD_ONLY, SQL_C_CHAR, 4, kLatin1},
      {"SELECT note FROM texts", "UTF-8", SQL_CURSOR_FORWARD_ONLY, SQL_C_WCHAR,
       2 * (int32_t)sizeof(SQLWCHAR), kWide},
      {"SELECT note FROM texts", "UTF-8", SQL_CURSOR_FORWARD_ONLY, SQL_C_WCHAR,
       4 * (int32_t)sizeof(SQLWCHAR), kWide},
      {"SELECT note FROM texts", "UTF-8", SQL_CURSOR_STATIC, SQL_C_WCHAR,
       2 * (int32_t)sizeof(SQLWCHAR), kWide},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " " + c.appEncoding + " " + std::to_string(c.cursorType) +
                 " " + std::to_string(c.cType) + " " + std::to_string(c.size));
    ramFree(conn_->ansiCodePageName);
    conn_->ansiCodePageName = ramAllocStr(c.appEncoding);
    TarnfieldStatement *s = renew();
    BaseTestAccess::options(s).cursorType = c.cursorType;
    ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecDirect((SQLCHAR *)c.sql, SQL_NTS)))
        << joined(odbc_test::diagStates(BaseTestAccess::errorList(s)));
    ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS)
        << joined(odbc_test::diagStates(BaseTestAccess::errorList(s)));
    const int32_t unit = c.cType == SQL_C_WCHAR ? (int32_t)sizeof(SQLWCHAR) : 1;
    const int32_t room = c.size - unit;
    std::string got;
    SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
    int calls = 0;
    // Each piece brings at least one byte: never more calls than bytes.
    while (rc == SQL_SUCCESS_WITH_INFO && calls <= (int)c.expected.size()) {
      calls++;
      SCOPED_TRACE(calls);
      std::vector<uint8_t> buffer((size_t)c.size, 0xEE);
      SQLLEN length = 0;
      rc = s->SQLGetData(1, c.cType, buffer.data(), c.size, &length);
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << joined(odbc_test::diagStates(BaseTestAccess::errorList(s)));
      const SQLLEN left = (SQLLEN)(c.expected.size() - got.size());
      if (length != SQL_NO_TOTAL) {
        EXPECT_EQ(length, left);
      }
      // The piece: up to its terminator.
      int32_t n = 0;
      while (n < room && memcmp(buffer.data() + n, "\0\0\0\0", (size_t)unit) != 0) n += unit;
      EXPECT_GT(n, 0);
      EXPECT_EQ(rc, n < left ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
      got.append((const char *)buffer.data(), (size_t)n);
    }
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(got, c.expected);
  }
}

// A long value's length goes to the length target and 0 to an indicator of
// its own, as bound columns with two targets get them; NULL puts -1 in
// both.
TEST_F(Fetch, LongValueLengthBesideItsOwnIndicator) {
  const char *kText = "SELECT id, name, price, memo, flag, note FROM items";
  const uint16_t kNote = 6;
  SQLLEN length = 7, indicator = 7;
  // Column 6 bound into buffer with the indicator apart from the length.
  auto bind = [&](TarnfieldStatement *s, std::vector<char> &buffer) {
    ASSERT_EQ(s->SQLBindCol(kNote, SQL_C_CHAR, buffer.data(), (SQLLEN)buffer.size(), &length),
              SQL_SUCCESS);
    ASSERT_EQ(BaseTestAccess::ard(s)->SQLSetDescField(kNote, SQL_DESC_INDICATOR_PTR, &indicator, 0),
              SQL_SUCCESS);
  };
  for (int32_t size : {300, 100}) {
    SCOPED_TRACE(size);
    TarnfieldStatement *s = renew();
    std::vector<char> buffer((size_t)size);
    ASSERT_NO_FATAL_FAILURE(bind(s, buffer));
    length = indicator = 7;
    ASSERT_EQ(s->SQLExecDirect((SQLCHAR *)kText, SQL_NTS), SQL_SUCCESS) << stmtDiag();
    ASSERT_TRUE(SQL_SUCCEEDED(s->SQLFetch())) << stmtDiag();
    EXPECT_EQ(length, 250);
    EXPECT_EQ(indicator, 0);
    EXPECT_EQ(strlen(buffer.data()), (size_t)(size > 250 ? 250 : size - 1));
  }
  char text[16];
  std::vector<char> buffer(sizeof text);
  ASSERT_NO_FATAL_FAILURE(bind(stmt(), buffer));
  length = indicator = 7;
  ASSERT_TRUE(SQL_SUCCEEDED(stmt()->SQLFetch())) << stmtDiag();
  EXPECT_EQ(length, SQL_NULL_DATA);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
}

// A long column ahead of short ones: the short columns get their own cells
// (the long one has no variable of its own) and the long value comes whole.
TEST_F(Fetch, ShortColumnsBehindALongOne) {
  const int32_t kNoteBytes = 250, kNoteRoom = 300;
  onFirstRow("SELECT note, id, name FROM items");
  // The columns in their order: SQLGetData goes back to no column.
  std::vector<char> note((size_t)kNoteRoom);
  EXPECT_EQ(getData(1, SQL_C_CHAR, note.data(), (SQLLEN)note.size()), kNoteBytes);
  EXPECT_EQ(strlen(note.data()), (size_t)kNoteBytes);
  SQLINTEGER id = 0;
  EXPECT_EQ(getData(2, SQL_C_SLONG, &id, sizeof id), 4);
  EXPECT_EQ(id, 1);
  char name[16] = {};
  EXPECT_EQ(getData(3, SQL_C_CHAR, name, sizeof name), 10);
  EXPECT_STREQ(name, "abc       ");
}

// SQLGetData keeps a column's conversion from one call to the next: another
// C type on the next row, and the next result whose column has another
// scale, are each converted as they are now.
TEST_F(Fetch, GetDataFollowsTheColumnAndTheCType) {
  char text[16];
  SQLINTEGER number = -1;
  onFirstRow("SELECT id, name, price, memo, flag, note FROM items");
  memset(text, 0xFF, sizeof text);
  EXPECT_EQ(getData(1, SQL_C_CHAR, text, sizeof text), 1);
  EXPECT_STREQ(text, "1");
  EXPECT_EQ(getData(3, SQL_C_CHAR, text, sizeof text), 5);
  EXPECT_STREQ(text, "12.50");
  ASSERT_EQ(stmt()->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  EXPECT_EQ(getData(1, SQL_C_SLONG, &number, sizeof number), 4);
  EXPECT_EQ(number, 2);
  memset(text, 0xFF, sizeof text);
  EXPECT_EQ(getData(5, SQL_C_CHAR, text, sizeof text), 1);
  EXPECT_STREQ(text, "7");

  onFirstRow("SELECT amount FROM scaled");
  memset(text, 0xFF, sizeof text);
  EXPECT_EQ(getData(1, SQL_C_CHAR, text, sizeof text), 5);
  EXPECT_STREQ(text, "12.50");
  ASSERT_EQ(stmt()->SQLMoreResults(), SQL_SUCCESS) << stmtDiag();
  ASSERT_EQ(stmt()->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  memset(text, 0xFF, sizeof text);
  EXPECT_EQ(getData(1, SQL_C_CHAR, text, sizeof text), 6);
  EXPECT_STREQ(text, "1.2345");
}

// Bound columns between two fetch calls: a new binding, a C type set
// through the ARD, a moved bind offset or the next result on the same
// statement is what the next row is delivered by.
TEST_F(Fetch, ChangesBetweenFetchesReachTheNextRow) {
  const SQLLEN kText = 16;
  enum Change { kRebind, kDescriptorType, kBindOffset, kNextResult };
  struct Case {
    const char *name;
    const char *sql;
    Change change;
    int16_t firstType;
    std::string first, second;
  } cases[] = {
      {"rebind", "SELECT id, name, price, memo, flag, note FROM items", kRebind, SQL_C_SLONG, "1",
       "2"},
      {"descriptor type", "SELECT id, name, price, memo, flag, note FROM items", kDescriptorType,
       SQL_C_SLONG, "1", "2"},
      {"bind offset", "SELECT id, name, price, memo, flag, note FROM items", kBindOffset,
       SQL_C_SLONG, "1", "2"},
      {"next result", "SELECT id FROM one", kNextResult, SQL_C_CHAR, "5", "second"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SQLINTEGER numbers[4] = {};
    char text[2][kText] = {};
    SQLLEN ind[2] = {};
    SQLLEN offset = 0;
    TarnfieldStatement *s = renew();
    ASSERT_EQ(s->SQLSetStmtAttr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    void *firstBuffer = c.firstType == SQL_C_SLONG ? (void *)numbers : (void *)text[0];
    ASSERT_EQ(s->SQLBindCol(1, c.firstType, firstBuffer, kText, &ind[0]), SQL_SUCCESS);
    ASSERT_EQ(s->SQLExecDirect((SQLCHAR *)c.sql, SQL_NTS), SQL_SUCCESS) << stmtDiag();
    ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
    EXPECT_EQ(c.firstType == SQL_C_SLONG ? std::to_string(numbers[0]) : std::string(text[0]),
              c.first);
    std::string second;
    switch (c.change) {
      case kRebind:
        ASSERT_EQ(s->SQLBindCol(1, SQL_C_CHAR, text[1], kText, &ind[1]), SQL_SUCCESS);
        ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
        second = text[1];
        break;
      case kDescriptorType: {
        BaseDescriptor *ard = BaseTestAccess::ard(s);
        ASSERT_EQ(ard->SQLSetDescField(1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_CHAR, 0),
                  SQL_SUCCESS);
        ASSERT_EQ(ard->SQLSetDescField(1, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)kText, 0),
                  SQL_SUCCESS);
        ASSERT_EQ(ard->SQLSetDescField(1, SQL_DESC_INDICATOR_PTR, &ind[1], 0), SQL_SUCCESS);
        ASSERT_EQ(ard->SQLSetDescField(1, SQL_DESC_OCTET_LENGTH_PTR, &ind[1], 0), SQL_SUCCESS);
        ASSERT_EQ(ard->SQLSetDescField(1, SQL_DESC_DATA_PTR, text[1], 0), SQL_SUCCESS);
        ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
        second = text[1];
        break;
      }
      case kBindOffset:
        // Two numbers on: the indicator moves as far, to the next SQLLEN.
        offset = (SQLLEN)sizeof(SQLLEN);
        ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
        EXPECT_EQ(numbers[0], 1);
        second = std::to_string(numbers[sizeof(SQLLEN) / sizeof(SQLINTEGER)]);
        EXPECT_EQ(ind[1], (SQLLEN)sizeof(SQLINTEGER));
        break;
      case kNextResult:
        ASSERT_EQ(s->SQLMoreResults(), SQL_SUCCESS) << stmtDiag();
        ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
        second = text[0];
        break;
    }
    EXPECT_EQ(second, c.second);
  }
}

// The lengths a translation library was asked to translate.
std::vector<int32_t> translated;

int recordTranslation(uint32_t, int16_t, void *, int32_t inputLength, void *, int32_t,
                      int32_t *returnedLength, unsigned char *, int16_t, int16_t *messageLength) {
  translated.push_back(inputLength);
  *returnedLength = inputLength;
  *messageLength = 0;
  return 1;
}

// Only delivered text is translated, never more than the buffer holds: an
// empty buffer or one with room for the terminator alone is left alone.
TEST_F(Fetch, TranslationCoversTheDeliveredTextOnly) {
  struct Library {
    BaseConnection *c;
    ~Library() { BaseTestAccess::translateLib(c) = BaseTestAccess::toDriverEntry(c) = nullptr; }
  } library{conn_};
  struct Case {
    int32_t size;
    std::vector<int32_t> lengths;
  } cases[] = {{0, {}}, {1, {}}, {5, {4}}, {64, {10}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    // The row afresh for each read; the statement's text is not translated.
    BaseTestAccess::translateLib(conn_) = BaseTestAccess::toDriverEntry(conn_) = nullptr;
    TarnfieldStatement *s = onFirstRow("SELECT id, name, price, memo, flag, note FROM items");
    // Stands for a loaded library; the entry records its calls.
    static int loaded = 0;
    BaseTestAccess::translateLib(conn_) = &loaded;
    BaseTestAccess::toDriverEntry(conn_) = reinterpret_cast<void *>(&recordTranslation);
    translated.clear();
    // No terminator anywhere: nothing may be read beyond what was written.
    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    std::vector<char> big(64, 'x');
    char *target = c.size <= (int32_t)sizeof buffer ? buffer : big.data();
    SQLLEN length = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(s->SQLGetData(2, SQL_C_CHAR, target, c.size, &length))) << stmtDiag();
    EXPECT_EQ(length, 10);
    EXPECT_EQ(translated, c.lengths);
  }
}

// CHAR(10) values are blank-padded to ten characters, counted as UTF-8
// characters on a UTF-8 session and as bytes otherwise, unless
// "FixCharTrim" is set.
TEST_F(Fetch, CharPaddingInCharacters) {
  struct Case {
    int fixCharTrim;
    int32_t clientCodePage;
    std::string value, padded;
  } cases[] = {
      {0, TWL_CLIENT_CP_UTF8, "abc", "abc       "},
      {1, TWL_CLIENT_CP_UTF8, "abc", "abc"},
      {0, TWL_CLIENT_CP_UTF8, "a\xC3\xA9", "a\xC3\xA9        "},
      {0, TWL_CLIENT_CP_APPLICATION, "a\xC3\xA9", "a\xC3\xA9       "},
      {1, TWL_CLIENT_CP_UTF8, "a\xC3\xA9", "a\xC3\xA9"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.padded + "|");
    conn_->fixCharTrim = c.fixCharTrim;
    conn_->clientTextCodePage = c.clientCodePage;
    TarnfieldStatement *s = onFirstRow("SELECT id, name, price, memo, flag, note FROM items");
    TarnfieldIRDRecord *name = s->column(2);
    ASSERT_GE(name->bufferLength, 20);
    memcpy(name->slotData, c.value.data(), c.value.size());
    *name->slotLength = (int32_t)c.value.size();
    char text[64] = "";
    getData(2, SQL_C_CHAR, text, sizeof text);
    EXPECT_EQ(std::string((const char *)name->slotData, (size_t)*name->slotLength), c.padded);
    if (c.value == "abc") {
      EXPECT_EQ(std::string(text), c.padded);
    }
  }
}

// SQLForeignKeys' column 14 is NULL below server version 5.5; elsewhere
// the column is looked up (the result here has six).
TEST_F(Fetch, DeferrabilityOfOlderServersIsNull) {
  struct Case {
    uint16_t function;
    uint32_t version;
    int rc;
  } cases[] = {
      {SQL_API_SQLFOREIGNKEYS, TWL_VERSION_5_4, 0},
      {SQL_API_SQLFOREIGNKEYS, TWL_VERSION_5_5, 1},
      {SQL_API_SQLEXECDIRECT, TWL_VERSION_5_4, 1},
  };
  TarnfieldStatement *s = onFirstRow("SELECT id, name, price, memo, flag, note FROM items");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.function) + " " + std::to_string(c.version));
    BaseTestAccess::functionId(s) = c.function;
    conn_->serverVersion = c.version;
    char text[8] = "x";
    SQLLEN length = 0;
    BaseOutString out(text, sizeof text, nullptr, nullptr);
    out.length64 = &length;
    EXPECT_EQ(s->getData(14, SQL_C_CHAR, &out), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(length, SQL_NULL_DATA);
    }
  }
  conn_->serverVersion = TWL_VERSION_5_5;
}

// SQLSetScrollOptions: forward-only goes straight to the framework; the
// three scrollable keyset arguments set the cursor type and take the type
// the statement settled on; any other argument is refused with HYC00.
TEST_F(Fetch, ScrollOptionsSetTheCursorType) {
  struct Case {
    int keysets;
    SQLLEN keyset;
    int rc;
    uint32_t cursorType;
  } cases[] = {
      {0, SQL_SCROLL_FORWARD_ONLY, 0, SQL_CURSOR_FORWARD_ONLY},
      {0, SQL_SCROLL_STATIC, 0, SQL_CURSOR_STATIC},
      {1, SQL_SCROLL_KEYSET_DRIVEN, 0, SQL_CURSOR_KEYSET_DRIVEN},
      {0, SQL_SCROLL_KEYSET_DRIVEN, 0, SQL_CURSOR_STATIC},
      {1, SQL_SCROLL_DYNAMIC, 0, SQL_CURSOR_KEYSET_DRIVEN},
      {0, 5, 1, SQL_CURSOR_FORWARD_ONLY},
  };
  // The cursor answers come from the logged-on session.
  struct LoggedOn {
    BaseConnection *c;
    ~LoggedOn() { BaseTestAccess::loggedOn(c) = 0; }
  } loggedOn{conn_};
  BaseTestAccess::loggedOn(conn_) = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.keysets) + " " + std::to_string(c.keyset));
    conn_->keysetsSupported = c.keysets;
    TarnfieldStatement *s = renew();
    clearDiagnostics();
    EXPECT_EQ(s->setScrollOptions(SQL_CONCUR_READ_ONLY, c.keyset, 4), c.rc)
        << joined(states()) << lastText();
    EXPECT_EQ(BaseTestAccess::options(s).cursorType, c.cursorType);
    if (c.rc == 0) {
      EXPECT_EQ(BaseTestAccess::options(s).rowsetSize, 4u);
    } else {
      EXPECT_EQ(states(), std::vector<std::string>{"HYC00"});
    }
  }
}

}  // namespace
