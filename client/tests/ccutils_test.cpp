#include "client/ccutils.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "runtime/tests/support/testenv.h"

namespace {

// Client errors 105 and 12 (global numbers 5105, 5012) and a formatted one.
const char kCatalogue[] =
    "$set 1\n"
    "5105 Out of memory.\n"
    "5012 Internal context error.\n"
    "5300 Code pages: %s\n";

const char kOneMechanism[] =
    "[Logging]\nLogging=7\n"
    "[VGSS]\nanon=\nhost=\n"
    "[anon]\nVGSSMechanismName=ANON\nVGSSProvider=anonprov\nproviderMechanismName=anon1\n"
    "sharedObject=liboxvgan20.so\nsharedObjectInitialization=anonInit\n"
    "[host]\nVGSSMechanismName=HOST\nVGSSProvider=hostprov\nproviderMechanismName=host1\n"
    "sharedObject=liboxvghu20.so\nsharedObjectInitialization=hostInit\n";

// The text without the last occurrence of a part.
std::string withoutLast(std::string text, const std::string &part) {
  size_t at = text.rfind(part);
  return at == std::string::npos ? text : text.erase(at, part.size());
}

class CcuTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gCCU.logMask = CCU_LOG_ALL;
    bundle_ = path("bundle");
    ASSERT_EQ(mkdir(bundle_.c_str(), 0700), 0);
    catalogue_ = buildCatalogue("bundle/oxtwl20i.cat", kCatalogue);
    ASSERT_FALSE(catalogue_.empty());
  }
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    if (started_) CCU_Exit();
    gCCU.logMask = CCU_LOG_ALL;
    TempDirTest::TearDown();
  }
  int32_t start(const std::string &ini, std::string base = "") {
    EXPECT_TRUE(writeFile("bundle/oxtwl20.ini", ini));
    if (base.empty()) base = bundle_;
    config_ = bundle_ + "/oxtwl20.ini";
    TqInitInfo info = {catalogue_.c_str(), base.c_str(), config_.c_str()};
    int32_t r = CCU_Init(&info);
    started_ = r == CCU_STARTED;
    return r;
  }
  void stop() {
    CCU_Exit();
    started_ = false;
  }
  std::string logName() const {
    char name[64];
    CCU_LogFilePath(name, sizeof name, "", (long)getpid());
    return "bundle/" + std::string(name);
  }
  std::string log() const { return readFile(logName()); }

  std::string bundle_, catalogue_, config_;
  bool started_ = false;
};

TEST_F(CcuTest, LogFileNameFromTheProcessId) {
  char name[64];
  CCU_LogFilePath(name, sizeof name, "/b/", 70000);
  EXPECT_STREQ(name, "/b/twx04464.log");
  CCU_LogFilePath(name, sizeof name, "", 65536 + 7);
  EXPECT_STREQ(name, "twx00007.log");
  ASSERT_EQ(start("[VGSS]\n"), 0);
  EXPECT_EQ(gCCU.logPath, bundle_ + "/" + logName().substr(7));
}

TEST_F(CcuTest, StartsAndStopsEveryItem) {
  ASSERT_EQ(start(kOneMechanism, bundle_ + "/"), 0);
  EXPECT_EQ(gCCU.logMask, 7);
  EXPECT_EQ(std::string(gCCU.baseDirectory), bundle_ + "/");
  EXPECT_EQ(std::string(gCCU.configPath), config_);
  EXPECT_NE(gCCU.errorStack, nullptr);
  EXPECT_NE(gCCU.config, nullptr);
  EXPECT_EQ(gCCU.lockMade, 1);
  EXPECT_NE(gCCU.msgManager, nullptr);
  EXPECT_NE(gCCU.root, nullptr);
  ASSERT_NE(gCCU.bufManager, nullptr);
  EXPECT_EQ(gCCU.bufManager->state, BUFMGR_STATE_STARTED);
  EXPECT_NE(gCCU.sesManager, nullptr);
  EXPECT_STRNE(gCCU.codePage, "");
  ASSERT_EQ(gCCU.mechCount, 2);
  const VGSS_MechMapEntry &a = gCCU.mechMap[0], &h = gCCU.mechMap[1];
  EXPECT_STREQ(a.mechanismName, "ANON");
  EXPECT_STREQ(a.providerName, "anonprov");
  EXPECT_STREQ(a.providerMechName, "anon1");
  EXPECT_EQ(std::string(a.libraryPath), bundle_ + "/liboxvgan20.so");
  EXPECT_STREQ(a.entryPoint, "anonInit");
  EXPECT_EQ(a.kind, VGSS_KIND_SHARED_LIBRARY);
  EXPECT_STREQ(h.mechanismName, "HOST");
  EXPECT_EQ(std::string(h.libraryPath), bundle_ + "/liboxvghu20.so");
  stop();
  EXPECT_EQ(gCCU.errorStack, nullptr);
  EXPECT_EQ(gCCU.mechMap, nullptr);
  EXPECT_EQ(gCCU.logPath[0], '\0');
  EXPECT_EQ(gCCU.logMask, 7);  // the configured mask stays
  // A second start begins afresh.
  ASSERT_EQ(start("[Logging]\nLogging=2\n[VGSS]\n"), 0);
  EXPECT_EQ(gCCU.logMask, 2);
  EXPECT_EQ(gCCU.mechCount, 0);
  stop();
  EXPECT_EQ(gCCU.logMask, 2);
}

TEST_F(CcuTest, AFailingStopStepIsDumpedAndTheRestGoesOn) {
  ASSERT_EQ(start("[Logging]\nLogging=2\n[VGSS]\n"), 0);
  // A held lock cannot be deleted.
  ASSERT_EQ(CS_Enter(&gCCU.lock, nullptr), 0);
  stop();
  std::string text = log();
  EXPECT_NE(text.find("CORE: Dump ErrorStack...\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CORE: Origin:\t1\n"), std::string::npos) << text;
  EXPECT_EQ(gCCU.errorStack, nullptr);
  EXPECT_EQ(gCCU.config, nullptr);
  EXPECT_EQ(gCCU.lockMade, 0);
}

TEST_F(CcuTest, ConfigurationVariants) {
  struct Case {
    const char *what;
    std::string ini;
    int32_t result;
    int32_t mask;
    int32_t mechanisms;
  } cases[] = {
      {"no Logging section", "[VGSS]\n", 0, 0, 0},
      {"dumps and traces", "[Logging]\nLogging=6\n[VGSS]\n", 0, 6, 0},
      {"twenty characters", "[Logging]\nLogging=00000000000000000005\n[VGSS]\n", 0, 5, 0},
      {"twenty-one characters", "[Logging]\nLogging=000000000000000000005\n[VGSS]\n", 2, 7, 0},
      {"no VGSS section", "[Logging]\nLogging=0\n", 2, 0, 0},
      {"mechanism section missing", "[VGSS]\nnone=\n", 2, 0, 0},
      {"no entry point", withoutLast(kOneMechanism, "sharedObjectInitialization=hostInit\n"), 2, 7,
       0},
      {"two mechanisms", kOneMechanism, 0, 7, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gCCU.logMask = CCU_LOG_ALL;
    EXPECT_EQ(start(c.ini), c.result);
    EXPECT_EQ(gCCU.logMask, c.mask);
    EXPECT_EQ(gCCU.mechCount, c.mechanisms);
    if (started_) stop();
    EXPECT_EQ(gCCU.errorStack, nullptr);
  }
}

TEST_F(CcuTest, BaseDirectoryOf1011CharactersIsTheLongest) {
  std::string base = bundle_ + "/";
  base += std::string(1011 - base.size(), 'd');
  ASSERT_EQ(start("[VGSS]\n", base), 0);
  EXPECT_EQ(strlen(gCCU.baseDirectory), 1012u);
  stop();
  EXPECT_EQ(start("[VGSS]\n", base + "d"), 2);
  EXPECT_EQ(gCCU.errorStack, nullptr);
  EXPECT_EQ(gCCU.baseDirectory[0], '\0');
  EXPECT_EQ(CCU_Init(nullptr), 2);
}

TEST_F(CcuTest, StartUpFailuresAreLogged) {
  TqInitInfo info = {catalogue_.c_str(), bundle_.c_str(), "/nonexistent/oxtwl20.ini"};
  EXPECT_EQ(CCU_Init(&info), 2);
  std::string text = log();
  EXPECT_NE(text.find("CCU_Init - RSC_Handle_Open() Failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CORE: Dump ErrorStack...\n"), std::string::npos) << text;
  EXPECT_EQ(gCCU.errorStack, nullptr);

  ASSERT_TRUE(writeFile(logName(), ""));
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(start("[VGSS]\n"), 2);
  EXPECT_EQ(log(), "CCU_Init - ERRLIB_ErrorStack_Create() Failed\n");

  ASSERT_TRUE(writeFile(logName(), ""));
  EXPECT_EQ(start("[Logging]\nLogging=0123456789012345678901\n[VGSS]\n"), 2);
  EXPECT_EQ(log().rfind("CCU_Init - RSC_Key_GetValue(Logging) Failed\n", 0), 0u) << log();
}

TEST_F(CcuTest, EveryMemoryShortageUndoesTheStart) {
  // Each request of the start fails once in turn; every failure gives 2 and
  // leaves nothing behind (the leak checker sees the rest).
  int32_t failures = 0;
  for (int pass = 0; pass < 500; pass++) {
    MMFLAT_Test_FailNext(1, pass);
    int32_t r = start(kOneMechanism);
    bool hit = MMFLAT_Test_Pending() == 0;
    MMFLAT_Test_FailNext(0, 0);
    if (r == CCU_STARTED) {
      stop();
      if (!hit) break;  // every request of the start has been made to fail
      continue;
    }
    ASSERT_EQ(r, 2) << pass;
    EXPECT_EQ(gCCU.errorStack, nullptr);
    EXPECT_EQ(gCCU.root, nullptr);
    failures++;
  }
  EXPECT_GT(failures, 20);
  ASSERT_EQ(start(kOneMechanism), 0);
  stop();
}

TEST_F(CcuTest, LogLinesFollowTheMask) {
  CCU_LogMessage(CCU_LOG_MESSAGES, "APP", "before start");
  CCU_LogMessage2(CCU_LOG_MESSAGES, "before start");
  ASSERT_EQ(start("[Logging]\nLogging=6\n[VGSS]\n"), 0);
  EXPECT_EQ(log(), "");
  CCU_LogMessage(CCU_LOG_MESSAGES, "APP", "not written");
  CCU_LogMessage(CCU_LOG_TRACES, nullptr, ">> Enter:12 Logon");
  CCU_LogMessage(CCU_LOG_TRACES, "ADCLIENT", "admin");
  CCU_LogMessage(CCU_LOG_DUMPS, nullptr, "no component");
  CCU_LogMessage(CCU_LOG_TRACES, "X", nullptr);
  CCU_LogMessage2(CCU_LOG_TRACES, "raw");
  CCU_LogMessage2(CCU_LOG_MESSAGES, "not written");
  EXPECT_EQ(log(), "CORE: >> Enter:12 Logon\nADCLIENT: admin\nno component\nX: \nraw");
  stop();
  CCU_LogMessage(CCU_LOG_TRACES, "APP", "after stop");
  EXPECT_EQ(log(), "CORE: >> Enter:12 Logon\nADCLIENT: admin\nno component\nX: \nraw");
}

TEST_F(CcuTest, DumpWritesEveryRecordOldestFirstAndEmptiesTheStack) {
  ERRLIB_ErrorStack *s = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&s), 0);
  ERRLIB_ErrorStack_AddError(s, 50, 7, 4, "own text", "from", "in", 12, "p=1");
  ASSERT_EQ(CCU_DumpErrorStack(s), 0);  // before the start: nothing written
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
  EXPECT_EQ(CCU_DumpErrorStack(nullptr), 0);

  ASSERT_EQ(start("[Logging]\nLogging=2\n[VGSS]\n"), 0);
  ERRLIB_ErrorStack_AddError(s, 50, 7, 4, "own text", "from", "in", 12, "p=1");
  ERRLIB_ErrorStack_AddError(s, 10, 105, MOD_CLIENT, nullptr, nullptr, "CCC_Conn_New", 34, nullptr);
  ASSERT_EQ(CCU_DumpErrorStack(s), 0);
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
  std::string text = log();
  // Blank the two time lines, then compare the whole dump.
  for (size_t at = text.find("CORE: Time:\t"); at != std::string::npos;
       at = text.find("CORE: Time:\t", at + 1))
    text.replace(at + 12, text.find('\n', at) - at - 12, "T");
  EXPECT_EQ(text,
            "CORE: Dump ErrorStack...\n"
            "CORE: # Errors:\t2\n"
            "CORE: Severity:\t50\nCORE: Time:\tT\nCORE: Id:\t7\nCORE: Origin:\t4\n"
            "CORE: Description:\town text\nCORE: FromFunction:\tfrom\nCORE: InFunction:\tin\n"
            "CORE: Line:\t12\nCORE: Params:\tp=1\nCORE: ----------------\n"
            "CORE: Severity:\t10\nCORE: Time:\tT\nCORE: Id:\t105\nCORE: Origin:\t64\n"
            "CORE: Description:\tOut of memory.\nCORE: FromFunction:\t<NULL>\n"
            "CORE: InFunction:\tCCC_Conn_New\nCORE: Line:\t34\nCORE: Params:\t<NULL>\n"
            "CORE: ----------------\n"
            "CORE: ----------------\n");

  // Without a message manager the description says so.
  ASSERT_TRUE(writeFile(logName(), ""));
  MSGMGR_Handle *saved = gCCU.msgManager;
  gCCU.msgManager = nullptr;
  ERRLIB_ErrorStack_AddError(s, 50, 12, MOD_CLIENT, nullptr, nullptr, nullptr, 1, nullptr);
  CCU_DumpErrorStack(s);
  gCCU.msgManager = saved;
  EXPECT_NE(log().find("CORE: Description:\tClient Core is not yet fully initialized. Unable to "
                       "retrieve the error message.\n"),
            std::string::npos);

  // Without mask bit 2 nothing is written, but the stack is emptied.
  gCCU.logMask = CCU_LOG_TRACES;
  ASSERT_TRUE(writeFile(logName(), ""));
  ERRLIB_ErrorStack_AddError(s, 50, 12, MOD_CLIENT, nullptr, nullptr, nullptr, 1, nullptr);
  CCU_DumpErrorStack(s);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
  ERRLIB_ErrorStack_Destroy(s);
}

TEST_F(CcuTest, ErrorString) {
  char buffer[CCU_MESSAGE_CAPACITY];
  CCU_ErrorString(105, MOD_CLIENT, buffer);
  EXPECT_STREQ(buffer,
               "Client Core is not yet fully initialized. Unable to retrieve the error message.");
  ASSERT_EQ(start("[VGSS]\n"), 0);
  CCU_ErrorString(105, MOD_CLIENT, buffer);
  EXPECT_STREQ(buffer, "Out of memory.");
  CCU_ErrorString(300, MOD_CLIENT, buffer, "client codepage=UTF-8, server codepage=X");
  EXPECT_STREQ(buffer, "Code pages: client codepage=UTF-8, server codepage=X");
}

TEST_F(CcuTest, EncryptionKeysAreReadAndWiped) {
  struct Case {
    std::string des, triple;
    int32_t desSet, tripleSet;
  } cases[] = {
      {"0123456789abcDEF", "0123456789abcdef23456789abcdef01456789abcdef0123", 1, 1},
      {"0123456789abcde", "0123456789abcdef23456789abcdef01456789abcdef012", 0, 0},
      {"0123456789abcdeg", "0123456789abcdef23456789abcdef01456789abcdef01234", 0, 0},
      {std::string(300, 'a'), "", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.des);
    ASSERT_EQ(start("[Logging]\nLogging=7\n[VGSS]\n[Encryption]\nDESKey=" + c.des +
                    "\nTripleDESKey=" + c.triple + "\n"),
              0);
    EXPECT_EQ(gCCU.desKeySet, c.desSet);
    EXPECT_EQ(gCCU.tripleDesKeySet, c.tripleSet);
    EXPECT_EQ(tarnw_test::errorCount(gCCU.errorStack), 0);
    if (c.desSet) {
      const uint8_t des[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
      EXPECT_EQ(memcmp(gCCU.desKey, des, 8), 0);
      EXPECT_EQ(gCCU.tripleDesKey[23], 0x23);
    }
    stop();
    EXPECT_EQ(gCCU.desKeySet, 0);
    for (uint8_t b : gCCU.tripleDesKey) EXPECT_EQ(b, 0);
  }
  ASSERT_EQ(start("[VGSS]\n"), 0);
  EXPECT_EQ(gCCU.desKeySet, 0);
  EXPECT_EQ(gCCU.tripleDesKeySet, 0);
  EXPECT_EQ(log().find("0123456789"), std::string::npos);
}

TEST_F(CcuTest, TheInstalledCatalogueHoldsEveryClientText) {
  catalogue_ = std::string(TARNW_BINARY_DIR) + "/messages/oxtwl20i.cat";
  ASSERT_EQ(start("[VGSS]\n"), 0);
  struct Range {
    int32_t module, first, last;
  } ranges[] = {{64, 1, 4},     {64, 11, 15},   {64, 21, 24},   {64, 31, 34},   {64, 44, 47},
                {64, 52, 53},   {64, 58, 60},   {64, 65, 65},   {64, 67, 67},   {64, 69, 69},
                {64, 101, 101}, {64, 103, 113}, {64, 150, 152}, {64, 154, 155}, {64, 163, 163},
                {64, 168, 168}, {64, 200, 206}, {64, 223, 223}, {64, 241, 241}, {64, 270, 270},
                {64, 290, 290}, {64, 300, 302}, {64, 304, 306}, {64, 320, 321}, {64, 330, 331},
                {64, 340, 340}, {64, 350, 350}, {71, 1, 5},     {83, 1, 1},     {83, 3, 4}};
  for (const Range &r : ranges) {
    for (int32_t id = r.first; id <= r.last; id++) {
      char text[CCU_MESSAGE_CAPACITY];
      int32_t capacity = (int32_t)sizeof text;
      EXPECT_EQ(MSGMGR_Message_Get(gCCU.msgManager, r.module, id, MSGMGR_LANG_ENGLISH, text,
                                   &capacity, nullptr, nullptr),
                0)
          << r.module << "/" << id;
    }
  }
  char buffer[CCU_MESSAGE_CAPACITY];
  CCU_ErrorString(44, MOD_CLIENT, buffer);
  EXPECT_STREQ(buffer, "The reply does not follow the protocol.");
  CCU_ErrorString(301, MOD_CLIENT, buffer, "client codepage=UTF-8, server codepage=CP1252");
  EXPECT_STREQ(buffer,
               "The transliteration table file does not hold exactly 512 bytes (client "
               "codepage=UTF-8, server codepage=CP1252).");
  CCU_ErrorString(5, MOD_DES, buffer);
  EXPECT_STREQ(buffer, "The decrypted payload has invalid padding.");
  EXPECT_EQ(tarnw_test::errorCount(gCCU.errorStack), 0);
}

TEST(CcuTables, ErrorMapping) {
  struct Case {
    int32_t kind, code, error;
  } cases[] = {{2, 0, 12},   {2, 1, 13},  {2, 2, 105}, {2, 3, 202}, {2, 4, 203},  {2, 5, 11},
               {2, 6, 204},  {2, 7, 14},  {2, 8, 200}, {2, 9, 201}, {2, 10, 106}, {2, 11, 15},
               {2, 12, 104}, {2, 13, 11}, {2, -1, 11}, {3, 0, 22},  {3, 1, 23},   {3, 2, 105},
               {3, 3, 24},   {3, 4, 21},  {4, 0, 32},  {4, 1, 105}, {4, 2, 33},   {4, 3, 109},
               {4, 4, 34},   {4, 5, 31},  {5, 0, 59},  {5, 1, 105}, {5, 2, 106},  {5, 3, 58},
               {1, 0, 1},    {6, 2, 1},   {0, 0, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(CCU_Error(c.kind, c.code), c.error) << c.kind << "/" << c.code;
}

TEST(CcuTables, ResultUpdateRule) {
  struct Case {
    int32_t result, code, after;
  } cases[] = {{0, 2, 2}, {1, 2, 2}, {2, 1, 2}, {0, 1, 1}, {2, 4, 4}, {5, 2, 5}, {4, 5, 5},
               {5, 4, 4}, {1, 0, 1}, {0, 3, 0}, {4, 1, 4}, {1, 1, 1}, {2, 0, 2}};
  for (const Case &c : cases) {
    int32_t result = c.result;
    CCU_UpdateTSPReturnCode(&result, c.code);
    EXPECT_EQ(result, c.after) << c.result << " <- " << c.code;
  }
}

TEST(CcuTables, TypesAndSizes) {
  struct Case {
    int32_t type, size, valid, sizeAfter;
    int64_t bufferSize;  // with a largest character size of 3
  } cases[] = {{1, 99, 1, 1, 1},    {2, 0, 1, 2, 2},    {3, -5, 1, 4, 4}, {4, 10, 1, 10, 30},
               {4, -1, 0, -1, -3},  {5, 7, 1, 7, 7},    {5, 0, 1, 0, 0},  {6, 1, 1, 4, 4},
               {7, 1, 1, 8, 8},     {8, 1, 1, 6, 6},    {9, 1, 1, 6, 6},  {10, 1, 1, 16, 16},
               {11, 15, 1, 15, 10}, {11, -2, 0, -2, 2}, {0, 5, 0, 5, 0},  {12, 5, 0, 5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type * 1000 + c.size);
    EXPECT_EQ(CCU_ValidTSPType(c.type), c.type >= 1 && c.type <= 11 ? 1 : 0);
    int32_t size = c.size;
    EXPECT_EQ(CCU_ValidTSPSize(c.type, &size), c.valid);
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(CCU_TSPBufferSize(c.type, c.size, 3), c.bufferSize);
  }
  EXPECT_EQ(CCU_TSPBufferSize(4, INT32_MAX, 4), (int64_t)INT32_MAX * 4);
}

TEST(CcuTables, CopyDiagnostic) {
  std::string longText(3000, 'x');
  DLIST_Diag source = {};
  source.text = &longText[0];
  source.messageNumber = 5105;
  source.component = 1;
  source.type = 2;
  source.function = 12;
  source.further1 = 7;
  source.further2 = 8;
  std::vector<char> buffer(TSP_DIAG_TEXT_MAX + 1, '?');
  TSPDiagnostic d = {};
  d.text = buffer.data();
  CCU_CopyTSPDiag(&d, &source);
  EXPECT_EQ(strlen(d.text), 2047u);
  EXPECT_EQ(d.nativeCode, 5105);
  EXPECT_EQ(d.component, 1);
  EXPECT_EQ(d.type, 2);
  EXPECT_EQ(d.function, 12);
  EXPECT_EQ(d.further1, 7);
  EXPECT_EQ(d.further2, 8);

  source.text = nullptr;
  CCU_CopyTSPDiag(&d, &source);
  EXPECT_STREQ(d.text, "");

  TSPDiagnostic numbersOnly = {};
  source.messageNumber = 42;
  CCU_CopyTSPDiag(&numbersOnly, &source);
  EXPECT_EQ(numbersOnly.nativeCode, 42);
  EXPECT_EQ(numbersOnly.text, nullptr);
}

}  // namespace
