#include "client/cctrans.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "client/tests/support/corefix.h"
#include "runtime/diagllib.h"

namespace {

using client_test::CoreTest;
using client_test::Verb;

// A table file: client byte b becomes 255 - b, server byte b becomes b ^ 1.
std::string tableBytes(size_t size) {
  std::string t(size, '\0');
  for (size_t i = 0; i < size; i++) t[i] = (char)(i < 256 ? 255 - i : (i - 256) ^ 1);
  return t;
}

class CcTransTest : public CoreTest {
 protected:
  void SetUp() override {
    extraIni_ =
        "[translit]\n"
        "UTF-8%utf-8=nothere\n"
        "X%Y=tables/xy\n";
    CoreTest::SetUp();
  }
  void TearDown() override {
    CC_FreeTransliteratorCache(&cache_);
    CoreTest::TearDown();
  }
  bool table(const std::string &name, size_t size) {
    return writeFile("b/Contents/MacOS/" + name, tableBytes(size));
  }
  int32_t load(const char *client, const char *server, int32_t serverKind,
               TransliterationHandle **h) {
    return CC_LoadTransliterator(client, server, 0, serverKind, &cache_, h);
  }
  int32_t entries() const {
    int32_t n = 0;
    for (CC_TranslitCacheEntry *e = cache_; e != nullptr; e = e->next) n++;
    return n;
  }
  static std::string l2r(TransliterationHandle *h, const std::string &in) {
    char out[16] = {};
    int32_t n = h->DoL2R(h, in.data(), (int32_t)in.size(), out, sizeof out, nullptr);
    return std::string(out, n > 0 ? n : 0);
  }
  static std::string r2l(TransliterationHandle *h, const std::string &in) {
    char out[16] = {};
    int32_t n = h->DoR2L(h, in.data(), (int32_t)in.size(), out, sizeof out, nullptr);
    return std::string(out, n > 0 ? n : 0);
  }

  CC_TranslitCacheEntry *cache_ = nullptr;
};

TEST_F(CcTransTest, EqualNamesTakeIcuWithoutTheConfiguration) {
  // The configuration names a file that does not exist for this pair: it is
  // never consulted.
  TransliterationHandle *h = nullptr;
  ASSERT_EQ(load("UTF-8", "utf-8", 0, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(l2r(h, "abc"), "abc");
  ASSERT_EQ(entries(), 1);
  EXPECT_STREQ(cache_->clientName, "UTF-8");
  EXPECT_STREQ(cache_->serverName, "utf-8");
}

TEST_F(CcTransTest, ThePairIsCachedPerServerKind) {
  TransliterationHandle *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(load("UTF-8", "ISO-8859-1", 0, &a), 0);
  ASSERT_EQ(load("utf-8", "iso-8859-1", 0, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(entries(), 1);
  // The local kind is not compared.
  ASSERT_EQ(CC_LoadTransliterator("UTF-8", "ISO-8859-1", 2, 0, &cache_, &b), 0);
  EXPECT_EQ(a, b);
  ASSERT_EQ(load("UTF-8", "ISO-8859-1", 1, &c), 0);
  EXPECT_NE(a, c);
  EXPECT_EQ(entries(), 2);
  EXPECT_EQ(cache_->translit, c);  // newest first
  EXPECT_EQ(cache_->serverWorkaround, 1);
}

TEST_F(CcTransTest, TableFilesMustHoldExactly512Bytes) {
  const struct {
    size_t size;
    int32_t id;
  } cases[] = {{511, CC_TRANSLIT_ERR_SIZE},
               {513, CC_TRANSLIT_ERR_SIZE},
               {0, CC_TRANSLIT_ERR_SIZE},
               {512, 0}};
  for (const auto &c : cases) {
    ASSERT_TRUE(table("A%B.t", c.size));
    TransliterationHandle *h = reinterpret_cast<TransliterationHandle *>(1);
    EXPECT_EQ(load("A", "B", 0, &h), c.id) << c.size;
    if (c.id != 0) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(entries(), 0);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(l2r(h, std::string("\x00\x01\xff", 3)), std::string("\xff\xfe\x00", 3));
    EXPECT_EQ(r2l(h, std::string("\x00\x01\xff", 3)), std::string("\x01\x00\xfe", 3));
  }
  // A size failure writes no dump; the global stack holds nothing anyway.
  EXPECT_EQ(log().find("Dump ErrorStack"), std::string::npos);
}

TEST_F(CcTransTest, AConfiguredValueNamesTheFile) {
  ASSERT_EQ(mkdir(path("b/Contents/MacOS/tables").c_str(), 0700), 0);
  ASSERT_TRUE(table("tables/xy.t", 512));
  TransliterationHandle *h = nullptr;
  ASSERT_EQ(load("X", "Y", 0, &h), 0);
  EXPECT_EQ(l2r(h, "\x01"), "\xfe");
}

TEST_F(CcTransTest, WithoutATableFileTheIcuPairServes) {
  TransliterationHandle *h = nullptr;
  ASSERT_EQ(load("ISO-8859-1", "UTF-8", 0, &h), 0);
  EXPECT_EQ(l2r(h, "\xe9"), "\xc3\xa9");
  // Neither a file nor a code page ICU knows.
  EXPECT_EQ(load("no-such-page", "other-page", 0, &h), CC_TRANSLIT_ERR_ICU);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(entries(), 1);
  EXPECT_NE(log().find("Dump ErrorStack"), std::string::npos);
}

TEST_F(CcTransTest, PairNamesNeverLeaveTheDriverDirectory) {
  // Valid tables where an unchecked pair name would lead; the names are no
  // code pages ICU knows, so refusing the file gives 306.
  ASSERT_EQ(mkdir(path("b/Contents/MacOS/A%").c_str(), 0700), 0);
  ASSERT_TRUE(writeFile("b/Contents/t.t", tableBytes(512)));
  ASSERT_TRUE(table(".x%y.t", 512));
  const struct { const char *client, *server; } cases[] = {{"A", "/../../t"}, {".x", "y"}};
  for (const auto &c : cases) {
    TransliterationHandle *h = nullptr;
    EXPECT_EQ(load(c.client, c.server, 0, &h), CC_TRANSLIT_ERR_ICU) << c.client << c.server;
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(entries(), 0);
}

TEST_F(CcTransTest, MemoryShortageLeavesTheCacheAsItWas) {
  TransliterationHandle *h = nullptr;
  ASSERT_EQ(load("UTF-8", "ISO-8859-1", 0, &h), 0);
  for (int pass = 0; pass < 4; pass++) {
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(load("UTF-8", "UTF-16", 0, &h), CLERR_NO_MEMORY) << pass;
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(entries(), 1);
  }
}

TEST_F(CcTransTest, LoaderFailuresBecomeOneDiagnostic) {
  CCC_Conn *conn = nullptr;
  ASSERT_EQ(CCC_Conn_New(nullptr, &conn), CCC_OK);
  Verb v(conn->head.handle->id, TSP_VERB_LOGON);
  ASSERT_EQ(CCC_Conn_GetVerbCntxt(&v.comm), CCC_FOUND);
  CC_LoadTransliterator_Error(&v.comm, CC_TRANSLIT_ERR_SIZE, "A", "B");
  CC_LoadTransliterator_Error(&v.comm, CLERR_NO_MEMORY, "A", "B");
  EXPECT_EQ(v.result, TQ_ERROR);
  ASSERT_EQ(conn->head.diagCount, 2);
  int32_t found = 0;
  DLIST_Diag *d = nullptr;
  ASSERT_EQ(DLIST_GetDiag(conn->head.diagList, 1, &found, &d, nullptr), 0);
  EXPECT_STREQ(d->text,
               "The transliteration table file does not hold exactly 512 bytes (client "
               "codepage=A, server codepage=B).");
  EXPECT_EQ(d->messageNumber, 5301);
  EXPECT_EQ(d->function, TSP_VERB_LOGON);
  ASSERT_EQ(DLIST_GetDiag(conn->head.diagList, 2, &found, &d, nullptr), 0);
  EXPECT_STREQ(d->text, "Not enough memory.");
  EXPECT_EQ(d->messageNumber, 5105);
}

TEST_F(CcTransTest, TextVariablesFindTheirTransliteratorOnTheConnection) {
  CCC_Conn *conn = nullptr;
  ASSERT_EQ(CCC_Conn_New(nullptr, &conn), CCC_OK);
  ASSERT_EQ(STR_Set(&conn->clientCodePage, "UTF-8", gCCU.errorStack), 0);
  TransliterationHandle *current = nullptr;
  ASSERT_EQ(CC_LoadTransliterator("UTF-8", "UTF-8", 0, 0, &conn->translitCache, &current), 0);
  conn->translit = current;

  TransliterationHandle *h = CCU_GetTransliterator(conn, "ISO-8859-1");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h, current);
  EXPECT_EQ(h, conn->translitCache->translit);
  EXPECT_STREQ(conn->translitCache->serverName, "ISO-8859-1");
  EXPECT_EQ(CCU_GetTransliterator(conn, "ISO-8859-1"), h);
  // A name that cannot be loaded, and no name: the current one.
  EXPECT_EQ(CCU_GetTransliterator(conn, "no-such-page"), current);
  EXPECT_EQ(CCU_GetTransliterator(conn, nullptr), current);
  EXPECT_EQ(CCU_GetTransliterator(conn, ""), current);

  // No current one: one loaded for an empty name.
  conn->translit = nullptr;
  h = CCU_GetTransliterator(conn, nullptr);
  if (h != nullptr) {
    EXPECT_EQ(h, conn->translitCache->translit);
    EXPECT_STREQ(conn->translitCache->serverName, "");
  }
}

}  // namespace
