#include "driver/twldiag.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "client/ccutils.h"
#include "client/clprov.h"
#include "client/torval.h"
#include "driver/tests/support/drivertest.h"
#include "driver/tests/support/e2ebundle.h"
#include "driver/twlinit.h"

namespace {

using driver_test::DriverTest;

TEST(ComponentTagTest, InsertedAfterTheFirstBracket) {
  const struct {
    const char *text, *tag, *expected;
  } cases[] = {{"[42S02]No table", "[T]", "[42S02][T]No table"},
               {"no bracket", "[T]", "[T]no bracket"},
               {"a]b]c", "[T]", "a][T]b]c"},
               {"", "[T]", "[T]"}};
  for (const auto &c : cases) {
    char buffer[64];
    strcpy(buffer, c.text);
    addComponentToErrorMsg(buffer, c.tag);
    EXPECT_STREQ(buffer, c.expected);
  }
}

namespace fs = std::filesystem;

// One message catalogue and the code that posts its messages by name: the
// header generated from its sources, the sources (all of a folder, or one
// source when the folder holds several modules with ids of their own), the
// module constant its records carry and the layers that post it.
struct Catalogue {
  const char *header;
  const char *folder;
  const char *source;  // null: every source of the folder
  const char *module;  // null: every file of the layers posts it
  std::vector<const char *> layers;
  bool everyMessageNamed;
  size_t leastPosted;  // a floor that shows the search found the layers' names
};

const std::vector<const char *> kOdbcLayers = {"odbc", "driver"};
const std::vector<const char *> kClientLayers = {"client", "wire", "admin"};

const Catalogue kCatalogues[] = {
    {"oxtwl20i_mo_ids.h", "oxtwl20i.mo", nullptr, nullptr, kOdbcLayers, false, 51},
    {"oxtwl20i_ids.h", "oxtwl20i", "64-client.msg", "MOD_CLIENT", kClientLayers, true, 51},
    {"oxtwl20i_ids.h", "oxtwl20i", "56-ktadmin.msg", "MOD_SRVADM", kClientLayers, true, 4},
    {"oxtwl20i_ids.h", "oxtwl20i", "69-vgss.msg", "MOD_VGSS", kClientLayers, true, 5},
    {"oxtwl20i_ids.h", "oxtwl20i", "71-descrypt.msg", "MOD_DES", kClientLayers, true, 5},
    {"oxtwl20i_ids.h", "oxtwl20i", "83-byteswap.msg", "MOD_BYTESWAP", kClientLayers, true, 3}};

std::string label(const Catalogue &c) { return c.source != nullptr ? c.source : c.folder; }

// The text of every source file of the catalogue's layers, tests and test
// support left out, with its path.
std::vector<std::pair<std::string, std::string>> layerSources(const Catalogue &c) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const char *layer : c.layers) {
    for (const auto &entry :
         fs::recursive_directory_iterator(std::string(TARNW_SOURCE_DIR) + "/" + layer)) {
      std::string file = entry.path().string();
      if (file.find("/tests/") != std::string::npos ||
          file.find("/testsupport/") != std::string::npos)
        continue;
      if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      sources.emplace_back(file, text.str());
    }
  }
  return sources;
}

// The catalogue's named ids: NAME = number lines of the header generated
// from its message sources (of its own source's section only, if it has one).
std::map<std::string, int> generatedNames(const Catalogue &c) {
  std::ifstream in(std::string(TARNW_BINARY_DIR) + "/generated/messages/" + c.header);
  const std::regex entry("^\\s*([A-Z][A-Z0-9_]*) = ([0-9]+),$");
  const std::string section = c.source != nullptr ? std::string("/* ") + c.source + " */" : "";
  bool inSection = c.source == nullptr;
  std::map<std::string, int> names;
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (c.source != nullptr && line.rfind("/* ", 0) == 0) inSection = line == section;
    if (inSection && std::regex_match(line, m, entry)) names[m[1].str()] = std::stoi(m[2].str());
  }
  return names;
}

// The message texts of the catalogue's sources, by id (the number less the
// source's "$ base").
std::map<int, std::string> catalogueTexts(const Catalogue &c) {
  std::map<int, std::string> texts;
  for (const auto &entry :
       fs::directory_iterator(std::string(TARNW_SOURCE_DIR) + "/messages/" + c.folder)) {
    if (c.source != nullptr && entry.path().filename() != c.source) continue;
    std::ifstream in(entry.path());
    std::string line;
    int base = 0;
    while (std::getline(in, line)) {
      if (line.rfind("$ base ", 0) == 0) base = std::stoi(line.substr(7));
      size_t digits = 0;
      while (digits < line.size() && isdigit((unsigned char)line[digits])) digits++;
      if (digits == 0 || digits == line.size() || line[digits] != ' ') continue;
      std::string rest = line.substr(digits + 1);
      if (rest.find_first_not_of(' ') != std::string::npos)
        texts[std::stoi(line.substr(0, digits)) - base] = rest;
    }
  }
  return texts;
}

// The words of a source text, each once.
std::set<std::string> wordsOf(const std::string &all) {
  std::set<std::string> words;
  for (size_t i = 0; i < all.size();) {
    if (!isalnum((unsigned char)all[i]) && all[i] != '_') {
      i++;
      continue;
    }
    size_t start = i;
    while (i < all.size() && (isalnum((unsigned char)all[i]) || all[i] == '_')) i++;
    words.insert(all.substr(start, i - start));
  }
  return words;
}

// The family of a message name: the name up to its first ERR_, MSG_ or
// WARN_ (CL_ERR_NO_HOST and CL_ERR_LDAP are both "CL_ERR"); "" for none, as
// for result names such as TQ_ERROR.
std::string familyOf(const std::string &name) {
  size_t end = std::string::npos;
  for (const char *mark : {"ERR_", "MSG_", "WARN_"}) {
    size_t at = name.find(mark);
    if (at != std::string::npos) end = std::min(end, at + strlen(mark) - 1);
  }
  return end != std::string::npos ? name.substr(0, end) : "";
}

// Every message number the layers post (a name of the generated header they
// use, or, for the catalogue that every file of its layers posts, an
// enumerator of their own whose name holds "MSG", e.g.
// TWL_MSG_NO_DIAGNOSTIC = 1221) has a text in the catalogue sources of set
// 1: a diagnostic is never posted with an empty text.
TEST(MessageCatalogue, EveryPostedMessageHasAText) {
  const std::regex named("\\b[A-Za-z_]*MSG[A-Za-z0-9_]*\\s*=\\s*([0-9]+)");
  for (const Catalogue &c : kCatalogues) {
    SCOPED_TRACE(label(c));
    const std::map<std::string, int> names = generatedNames(c);
    ASSERT_FALSE(names.empty());
    std::map<int, std::string> posted;  // number to the file that names it
    for (const auto &[file, all] : layerSources(c)) {
      if (c.module == nullptr)
        for (std::sregex_iterator m(all.begin(), all.end(), named), end; m != end; ++m)
          posted[std::stoi((*m)[1].str())] = file;
      for (const std::string &word : wordsOf(all)) {
        auto name = names.find(word);
        if (name != names.end()) posted[name->second] = file;
      }
    }
    ASSERT_GE(posted.size(), c.leastPosted);
    const std::map<int, std::string> texts = catalogueTexts(c);
    for (const auto &p : posted)
      EXPECT_EQ(texts.count(p.first), 1u) << p.first << " named in " << p.second;
  }
}

// Each message of the catalogue has one name (the client core's catalogues
// name every message), and the layers declare no name of their own for a
// message of the catalogue: a second name for one id is how the same
// diagnostic came to be posted under several names. The client core's ids
// are small numbers of one module each, so there a declaration counts when
// its name is of a family of the catalogue's names (CL_ERR_..., KTADM_ERR_...),
// or has a family and its file posts the catalogue (uses its names or its
// module) and the number is one of the catalogue's.
TEST(MessageCatalogue, EveryMessageHasOneName) {
  const std::regex declared("\\b([A-Za-z0-9_]*(?:ERR|MSG|WARN)[A-Za-z0-9_]*)\\s*=\\s*([0-9]+)\\b");
  for (const Catalogue &c : kCatalogues) {
    SCOPED_TRACE(label(c));
    const std::map<std::string, int> names = generatedNames(c);
    ASSERT_FALSE(names.empty());
    std::map<int, std::string> named;  // number to its first name
    std::set<std::string> families;
    for (const auto &[name, number] : names) {
      auto first = named.emplace(number, name);
      EXPECT_TRUE(first.second) << number << " is named " << first.first->second << " and " << name;
      if (c.module != nullptr) families.insert(familyOf(name));
    }
    const std::map<int, std::string> texts = catalogueTexts(c);
    if (c.everyMessageNamed) {
      for (const auto &t : texts) EXPECT_EQ(named.count(t.first), 1u) << t.first << " has no name";
    }
    for (const auto &[file, all] : layerSources(c)) {
      bool posts = c.module == nullptr;
      for (const std::string &word : wordsOf(all)) {
        if (posts) break;
        posts = word == c.module || names.count(word) != 0 || families.count(familyOf(word)) != 0;
      }
      for (std::sregex_iterator m(all.begin(), all.end(), declared), end; m != end; ++m) {
        const std::string name = (*m)[1].str();
        int number = std::stoi((*m)[2].str());
        bool copy = texts.count(number) != 0;
        if (c.module != nullptr) {
          const std::string family = familyOf(name);
          copy = !family.empty() && (families.count(family) != 0 || (posts && copy));
        }
        EXPECT_FALSE(copy) << file << " names message " << number << " again as " << name;
      }
    }
  }
}

class DiagTest : public DriverTest {};

TEST_F(DiagTest, ClientCoreDiagnosticsBecomeOdbcDiagnostics) {
  const struct {
    const char *text;
    int16_t component, type;
    const char *state, *message;
    bool warning;
  } cases[] = {
      {"[42S02]Table T not found", 3, TSP_DIAG_ERROR, "42S02",
       "[Tarnfield Server]Table T not found", false},
      {"Connection refused", 1, TSP_DIAG_ERROR, "HY000", "[Tarnfield Client]Connection refused",
       false},
      {"[ab]", 4, TSP_DIAG_ERROR, "HY000", "[ab][Tarnfield Server]", false},
      {"Low on space", 2, TSP_DIAG_WARNING, "01000", "[Tarnfield Client]Low on space", true},
      {"[01S07]Cut", 9, TSP_DIAG_WARNING, "01S07", "Cut", true}};
  int32_t n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    char text[TSP_DIAG_TEXT_MAX + 32];
    strcpy(text, c.text);
    TSPDiagnostic d{text, 77, c.component, c.type, 0, 0, 0};
    ASSERT_NE(addTarnfieldDiag(conn, &d), nullptr);
    BaseError *e = record(++n);
    ASSERT_NE(e, nullptr);
    char state[6];
    e->getSqlState(state);
    EXPECT_STREQ(state, c.state);
    EXPECT_EQ(e->nativeCode, 77);
    EXPECT_EQ(e->isWarning(), c.warning);
    EXPECT_STREQ(e->getErrorText(), c.message);
    EXPECT_TRUE(e->flags & BASE_ERR_NO_DATASOURCE_TAG);
  }
}

TEST_F(DiagTest, VerbWithoutDiagnosticsStillReportsOne) {
  // No client core is running: the count cannot be read.
  EXPECT_EQ(processTarnfieldDiags(conn, 12, TWL_LEVEL_CONNECTION, 1), TWL_DIAGS_FAILED);
  ASSERT_EQ(states(), std::vector<std::string>{"HY000"});
  EXPECT_EQ(record(1)->number, TWL_MSG_NO_DIAGNOSTIC);
  EXPECT_EQ(text(1), "A client request failed without a diagnostic.");
}

TEST_F(DiagTest, AdministrationErrorsOtherThanAFailedVerb) {
  KTADM_AdminHandle *admin = nullptr;
  ASSERT_EQ(Admin_AllocRemote(&admin), 0);
  EXPECT_NE(processTarnfieldAdminDiags(admin, KTADM_RC_DM_FAILED), 0);
  ASSERT_EQ(states(), std::vector<std::string>{"HY000"});
  EXPECT_EQ(record(1)->number, TWL_MSG_ADMIN_ERROR);
  EXPECT_EQ(text(1), "The administration request to the server failed with error 7.");
  // 30: the verb's own diagnostics (none here: message 1221).
  EXPECT_NE(processTarnfieldAdminDiags(admin, KTADM_RC_REMOTE_ADMIN), 0);
  EXPECT_EQ(record(2)->number, TWL_MSG_NO_DIAGNOSTIC);
  Admin_Close(admin);
}

}  // namespace

namespace {

TEST_F(DiagTest, DialogCaptionsByNativeCodeAndTag) {
  const struct {
    const char *text;
    int32_t native;
    const char *caption;
  } cases[] = {{"[Tarnfield Client]Connection refused", 0, "Tarnfield message"},
               {"[Tarnfield Client]Connection refused", 5110, "Tarnfield error 5110"},
               {"[Tarnfield Server]x", -7, "Tarnfield error -7"},
               {"[42S02]Table T not found", 208, "Server error 208"},
               {"%s%n", 1, "Server error 1"},
               {nullptr, 3, "Server error 3"}};
  for (const auto &c : cases) {
    char caption[TWL_CAPTION_SIZE];
    memset(caption, 0x7F, sizeof caption);
    createDialogErrorCaption(caption, c.text, c.native);
    EXPECT_STREQ(caption, c.caption) << (c.text ? c.text : "null");
  }
}

TEST_F(DiagTest, DisplayShowsTheFirstDiagnosticAndEmptiesTheList) {
  char one[TSP_DIAG_TEXT_MAX + 32] = "Connection refused";
  char two[TSP_DIAG_TEXT_MAX + 32] = "[42S02]Table T not found";
  TSPDiagnostic d1{one, 5110, 1, TSP_DIAG_ERROR, 0, 0, 0};
  TSPDiagnostic d2{two, 208, 3, TSP_DIAG_ERROR, 0, 0, 0};
  ASSERT_NE(addTarnfieldDiag(conn, &d1), nullptr);
  ASSERT_NE(addTarnfieldDiag(conn, &d2), nullptr);
  ASSERT_EQ(states().size(), 2u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(displayDiagnostics(nullptr, 1), 1);
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown, "Tarnfield error 5110:\nMessage: [Tarnfield Client]Connection refused\n");
  EXPECT_TRUE(states().empty());
  // Nothing to show: nothing shown, answer 0.
  testing::internal::CaptureStdout();
  EXPECT_EQ(displayDiagnostics(nullptr, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

namespace {

// A loopback port nothing listens on: bound, then given up.
int closedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  if (s >= 0 && bind(s, (sockaddr *)&a, sizeof a) == 0 &&
      getsockname(s, (sockaddr *)&a, &length) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

// The client core's log takes the lines only with its message bit (1) set;
// they name the component and give every diagnostic of the handle.
TEST_F(DiagTest, LogDiagnosticsWritesTheClientLog) {
  ASSERT_EQ(driver_test::layOutDriverDirectory(path(kBundle)), "");
  char logName[64];
  CCU_LogFilePath(logName, sizeof logName, "", (long)getpid());
  const std::string log = std::string(kBundle) + "/" + logName;
  for (const char *mask : {"1", "6"}) {
    SCOPED_TRACE(mask);
    std::string ini = readFile(std::string(kBundle) + "/oxtwl20.ini");
    ini.replace(ini.find("Logging="), 9, std::string("Logging=") + mask);
    ASSERT_TRUE(writeFile(std::string(kBundle) + "/oxtwl20.ini", ini));
    std::remove(path(log).c_str());
    auto clientCore = std::make_unique<TwlUxInit>();
    int16_t c = 0;
    ASSERT_EQ(TqAllocConnect(&c), TQ_SUCCESS);
    logDiagnostics("TWLTEST", c, TWL_LEVEL_CONNECTION);
    std::string expected =
        "TWLTEST: Start logging Tarnfield diagnostics:\nTWLTEST: No diagnostics are available.\n";
    // A refused connect leaves the handle's diagnostics.
    const std::string host = "127.0.0.1", port = std::to_string(closedPort());
    TSPProvide where[] = {
        {kTSP_PID_HOST, (int32_t)host.size(), TSP_PROVIDE_STRING, (void *)host.c_str()},
        {kTSP_PID_PORT, (int32_t)port.size(), TSP_PROVIDE_STRING, (void *)port.c_str()}};
    ASSERT_EQ(TqProvide(c, TWL_LEVEL_CONNECTION, CL_PROVIDE_SET, 2, where, 0), TQ_SUCCESS);
    EXPECT_NE(TqDoConnect(c), TQ_SUCCESS);
    int32_t count = 0;
    ASSERT_EQ(TqGetDiagnostic(c, TWL_LEVEL_CONNECTION, 0, nullptr, &count), TQ_SUCCESS);
    ASSERT_GT(count, 0);
    expected += "TWLTEST: Start logging Tarnfield diagnostics:\n";
    for (int32_t n = 1; n <= count; n++) {
      char text[TSP_DIAG_TEXT_MAX + 1] = "";
      TSPDiagnostic d{};
      d.text = text;
      int32_t ignored = 0;
      ASSERT_EQ(TqGetDiagnostic(c, TWL_LEVEL_CONNECTION, n, &d, &ignored), TQ_SUCCESS);
      expected += "TWLTEST: Diagnostic nr: " + std::to_string(n) + "\nTWLTEST: " + text +
                  "\nTWLTEST: ErrorCode: " + std::to_string(d.nativeCode) +
                  "\nTWLTEST: Component: " + std::to_string(d.component) +
                  "\nTWLTEST: Type: " + std::to_string(d.type) +
                  "\nTWLTEST: Function: " + std::to_string(d.function) + "\n";
    }
    logDiagnostics("TWLTEST", c, TWL_LEVEL_CONNECTION);
    EXPECT_EQ(TqDisconnect(c), TQ_SUCCESS);
    clientCore.reset();
    std::string lines;
    std::istringstream in(readFile(log));
    for (std::string l; std::getline(in, l);)
      if (l.rfind("TWLTEST: ", 0) == 0) lines += l + "\n";
    EXPECT_EQ(lines, std::string(mask) == "1" ? expected : "");
  }
}

}  // namespace
