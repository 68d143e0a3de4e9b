#include "driver/twldiag.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "driver/tests/support/drivertest.h"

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

// The text of every source file of the class layers and the driver, tests
// and test support left out, with its path.
std::vector<std::pair<std::string, std::string>> layerSources() {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const char *layer : {"odbc", "driver"}) {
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

// The named ids of the ODBC layers' catalogue: NAME = number lines of the
// header generated from its message sources.
std::map<std::string, int> generatedNames() {
  std::ifstream in(std::string(TARNW_BINARY_DIR) + "/generated/messages/oxtwl20i_mo_ids.h");
  const std::regex entry("^\\s*([A-Z][A-Z0-9_]*) = ([0-9]+),$");
  std::map<std::string, int> names;
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, entry)) names[m[1].str()] = std::stoi(m[2].str());
  return names;
}

// The message texts of the ODBC layers' catalogue sources, by number.
std::map<int, std::string> catalogueTexts() {
  std::map<int, std::string> texts;
  for (const auto &entry :
       fs::directory_iterator(std::string(TARNW_SOURCE_DIR) + "/messages/oxtwl20i.mo")) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      size_t digits = 0;
      while (digits < line.size() && isdigit((unsigned char)line[digits])) digits++;
      if (digits == 0 || digits == line.size() || line[digits] != ' ') continue;
      std::string rest = line.substr(digits + 1);
      if (rest.find_first_not_of(' ') != std::string::npos)
        texts[std::stoi(line.substr(0, digits))] = rest;
    }
  }
  return texts;
}

// Every message number the class layers and the driver post (a name of the
// generated header they use, or an enumerator of their own whose name holds
// "MSG", e.g. TWL_MSG_NO_DIAGNOSTIC = 1221) has a text in the catalogue
// sources of set 1: a diagnostic is never posted with an empty text.
TEST(MessageCatalogue, EveryPostedMessageHasAText) {
  const std::regex named("\\b[A-Za-z_]*MSG[A-Za-z0-9_]*\\s*=\\s*([0-9]+)");
  const std::map<std::string, int> names = generatedNames();
  ASSERT_FALSE(names.empty());
  std::map<int, std::string> posted;  // number to the file that names it
  for (const auto &[file, all] : layerSources()) {
    for (std::sregex_iterator m(all.begin(), all.end(), named), end; m != end; ++m)
      posted[std::stoi((*m)[1].str())] = file;
    for (size_t i = 0; i < all.size();) {
      if (!isalnum((unsigned char)all[i]) && all[i] != '_') {
        i++;
        continue;
      }
      size_t start = i;
      while (i < all.size() && (isalnum((unsigned char)all[i]) || all[i] == '_')) i++;
      auto name = names.find(all.substr(start, i - start));
      if (name != names.end()) posted[name->second] = file;
    }
  }
  ASSERT_GT(posted.size(), 50u);
  const std::map<int, std::string> texts = catalogueTexts();
  for (const auto &p : posted)
    EXPECT_EQ(texts.count(p.first), 1u) << p.first << " named in " << p.second;
}

// Each message of the catalogue has one name, and the layers declare no
// name of their own for a message of the catalogue: a second name for one
// id is how the same diagnostic came to be posted under several names.
TEST(MessageCatalogue, EveryMessageHasOneName) {
  std::map<int, std::string> named;  // number to its first name
  for (const auto &[name, number] : generatedNames()) {
    auto first = named.emplace(number, name);
    EXPECT_TRUE(first.second) << number << " is named " << first.first->second << " and " << name;
  }
  const std::map<int, std::string> texts = catalogueTexts();
  const std::regex declared("\\b([A-Za-z0-9_]*(?:ERR|MSG|WARN)[A-Za-z0-9_]*)\\s*=\\s*([0-9]+)\\b");
  for (const auto &[file, all] : layerSources()) {
    for (std::sregex_iterator m(all.begin(), all.end(), declared), end; m != end; ++m) {
      int number = std::stoi((*m)[2].str());
      EXPECT_EQ(texts.count(number), 0u)
          << file << " names message " << number << " again as " << (*m)[1].str();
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
