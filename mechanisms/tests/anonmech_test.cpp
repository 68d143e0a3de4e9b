// The plug-ins as the security layer meets them: loaded by path without
// RTLD_GLOBAL, one exported name, then their operations through the record.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>

#include "client/tests/support/testmech.h"
#include "client/vgssmech.h"

namespace {

// Returns whatever the shell command wrote to standard output. The exit status is dropped and a
// failed popen gives an empty string, so callers see a failed command just as missing output.
std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The names the object defines in its dynamic symbol table.
std::set<std::string> definedDynamicNames(const std::string &file) {
  std::set<std::string> names;
  // The single quotes keep the shell from splitting the path, and -W keeps one symbol per row
  // whatever its length, which the column-wise reading below depends on.
  std::istringstream lines(run("readelf --dyn-syms -W '" + file + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    // A symbol row has seven columns before the name. Blank lines and titles run out of words
    // earlier and are skipped here.
    if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx)) continue;
    // The heading row starts with "Num:", so it passes the colon test and has to be recognised by
    // its "Ndx" column. UND marks a name the object imports, not one it defines.
    if (num.empty() || num.back() != ':' || ndx == "UND" || ndx == "Ndx") continue;
    if (!(f >> name) || type == "SECTION" || type == "FILE") continue;
    // A versioned name such as "f@@V1" becomes "f". Without an '@', find gives npos and substr
    // keeps the whole name.
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

// The libraries the object needs, those of the test tree's sanitizers aside.
std::set<std::string> neededLibraries(const std::string &file) {
  std::set<std::string> libs;
  std::istringstream lines(run("readelf -dW '" + file + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    size_t a = line.find('['), b = line.find(']');
    if (a == std::string::npos || b == std::string::npos) continue;
    // For "[libc.so.6]" the brackets are at a and a + 10, so 9 characters are taken, without the
    // brackets.
    std::string lib = line.substr(a + 1, b - a - 1);
    // rfind with position 0 can match at the start alone, so this is a prefix test and holds for
    // whatever version number follows the library name.
    if (lib.rfind("libasan", 0) == 0 || lib.rfind("libubsan", 0) == 0) continue;
    libs.insert(lib);
  }
  return libs;
}

struct PluginCase {
  const char *file;
  const char *entry;
  const char *hidden[3];  // names the plug-in has but must not export
};

const PluginCase kPlugins[] = {
    {TARNW_ANON_MECHANISM,
     "CVGSS_Anonymous_Init",
     {"CVGSS_Anonymous_DeInit", "CVGSS_Anonymous_Init_sec_context",
      "CVGSS_Anonymous_Query_sec_context"}},
    {TARNW_TEST_MECHANISM, "TestMech_Init", {"Init_sec_context", "readScript", "DeInit"}},
};

// Looks at the exports from two sides: dlsym asks the loader for particular names, while the
// symbol table shows whether some name nobody thought to list is exported as well.
TEST(MechanismPlugin, ExportsOnlyItsEntryAndNeedsOnlyTheCLibrary) {
  for (const PluginCase &c : kPlugins) {
    SCOPED_TRACE(c.file);
    // RTLD_NOW resolves the function references at load time, so a plug-in with an unresolved one
    // fails here and not at its first call.
    void *lib = dlopen(c.file, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, c.entry), nullptr);
    for (const char *name : c.hidden) EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    // Local loading: the entry is not visible to the rest of the process.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, c.entry), nullptr);
    EXPECT_EQ(dlclose(lib), 0);

    EXPECT_EQ(definedDynamicNames(c.file), std::set<std::string>{c.entry});
    for (const std::string &lib : neededLibraries(c.file)) EXPECT_EQ(lib, "libc.so.6");
  }
}

// A loaded plug-in with a fresh record, as the layer makes it.
class Loaded : public ::testing::Test {
 protected:
  // Prepares the record but does not run the entry: the tests call mech.Init themselves, so they
  // can look at the record before and after.
  void load(const char *file, const char *entry) {
    lib_ = dlopen(file, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    // With this fill a slot the entry leaves unwritten holds 0xABAB..., not null. A slot found
    // null afterwards was therefore set to null by the entry.
    memset(&mech, 0xAB, sizeof mech);  // the layer clears nothing but these:
    snprintf(mech.name, sizeof mech.name, "%s", "Provider");
    // The address of a fixture member serves as a value that can be recognised later if the
    // plug-in leaves the word alone.
    mech.privateWord = &privateMarker_;
    mech.library = lib_;
    mech.Init = (VGSS_InitFn)dlsym(lib_, entry);
    ASSERT_NE(mech.Init, nullptr);
  }
  // Also runs when load failed, where lib_ can still be null. After dlclose the function pointers
  // in mech lead nowhere, so a test must finish its calls before it ends.
  void TearDown() override {
    if (lib_ != nullptr) dlclose(lib_);
  }
  VGSS_Mechanism mech;
  int privateMarker_ = 0;
  void *lib_ = nullptr;
  int32_t minor = -1;
};

TEST_F(Loaded, AnonymousFillsThirteenSlotsAndKeepsThePrivateWord) {
  load(TARNW_ANON_MECHANISM, "CVGSS_Anonymous_Init");
  // The entry's own slot lies in the range it fills, so its old value is kept here to show that it
  // comes out unchanged.
  VGSS_InitFn entry = mech.Init;
  EXPECT_EQ(mech.Init(&mech, &minor), 0u);
  EXPECT_EQ(mech.Init, entry);
  EXPECT_EQ(mech.privateWord, &privateMarker_);
  EXPECT_STREQ(mech.name, "Provider");
  EXPECT_EQ(mech.library, lib_);
  // Reads the function pointers as an array, which relies on the slots lying one after another
  // from Init on. Indexes 0 to 12 must be filled and 13 to 18 null.
  void *const *slots = (void *const *)&mech.Init;
  for (int i = 0; i < 13; i++) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  for (int i = 13; i < 19; i++) EXPECT_EQ(slots[i], nullptr) << "slot " << i;
}

TEST_F(Loaded, AnonymousOperations) {
  load(TARNW_ANON_MECHANISM, "CVGSS_Anonymous_Init");
  ASSERT_EQ(mech.Init(&mech, &minor), 0u);
  // Both start as a non-null address, so that a null found later was written by the operation. The
  // same is done before the calls below.
  void *cred = &minor, *ctx = &minor;
  EXPECT_EQ(mech.Acquire_cred(&mech, &cred, "VGSS_DEFAULT_PRINCIPAL", "anon", 1, &minor), 0u);
  EXPECT_EQ(cred, nullptr);
  cred = &minor;
  EXPECT_EQ(mech.Release_cred(&mech, &cred, &minor), 0u);
  EXPECT_EQ(cred, nullptr);
  EXPECT_EQ(mech.Create_sec_context(&mech, "anon", &ctx, &minor), 0u);
  EXPECT_EQ(ctx, nullptr);

  // Both sides complete at once without a token.
  int32_t outLength = 99;
  void *out = &minor;
  ctx = &minor;
  EXPECT_EQ(mech.Init_sec_context(&mech, &ctx, nullptr, 0, "target", "anon", 0, nullptr, &outLength,
                                  &out, &minor),
            0u);
  EXPECT_EQ(outLength, 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ctx, nullptr);
  outLength = 99;
  out = &minor;
  ctx = &minor;
  // The three-byte token "abc" is no error: the accept succeeds and gives no answer.
  EXPECT_EQ(mech.Accept_sec_context(&mech, &ctx, nullptr, 3, "abc", &outLength, &out, &minor), 0u);
  EXPECT_EQ(outLength, 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ctx, nullptr);

  // Operations it does not support: 0xD0000, minor 0.
  minor = 5;
  EXPECT_EQ(mech.Process_context_token(&mech, &ctx, 0, nullptr, &minor), (uint32_t)VGSS_S_FAILURE);
  EXPECT_EQ(minor, 0);
  minor = 5;
  EXPECT_EQ(mech.Impersonate_sec_context(&mech, nullptr, nullptr, &minor),
            (uint32_t)VGSS_S_FAILURE);
  EXPECT_EQ(minor, 0);
  minor = 5;
  EXPECT_EQ(mech.Revert_sec_context(&mech, nullptr, nullptr, &minor), (uint32_t)VGSS_S_FAILURE);
  EXPECT_EQ(minor, 0);

  minor = 5;
  ctx = &minor;
  EXPECT_EQ(mech.Delete_sec_context(&mech, &ctx, &minor), 0u);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(minor, 0);
  minor = 5;
  EXPECT_EQ(mech.Release_buffer(&mech, &ctx, &minor), 0u);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(mech.DeInit(&mech, &minor), 0u);
  EXPECT_EQ(mech.privateWord, &privateMarker_);
}

// The capacity counts the terminating NUL: "anonymous" has 9 letters and fits into 10 bytes, while
// 9 bytes leave room for "anonymou" and its NUL.
TEST_F(Loaded, AnonymousUserNameIsCutToTheBuffer) {
  load(TARNW_ANON_MECHANISM, "CVGSS_Anonymous_Init");
  ASSERT_EQ(mech.Init(&mech, &minor), 0u);
  struct {
    int32_t capacity;
    const char *want;
  } cases[] = {{32, "anonymous"}, {10, "anonymous"}, {9, "anonymou"}, {4, "ano"}, {1, ""}};
  for (const auto &c : cases) {
    char buf[64];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(mech.Query_sec_context(&mech, nullptr, nullptr, buf, c.capacity, 1, &minor), 0u);
    EXPECT_STREQ(buf, c.want) << c.capacity;
    EXPECT_EQ(buf[c.capacity], 'x') << "wrote past the buffer";
  }
  // With capacity 0 there is no room even for the NUL: the call succeeds and writes nothing.
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(mech.Query_sec_context(&mech, nullptr, nullptr, buf, 0, 1, &minor), 0u);
  EXPECT_EQ(buf[0], 'x');
  minor = 5;
  // Selector 2 is refused whatever the room, and the buffer stays as it was.
  EXPECT_EQ(mech.Query_sec_context(&mech, nullptr, nullptr, buf, 4, 2, &minor),
            (uint32_t)VGSS_S_FAILURE);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(buf[0], 'x');
}

class TestMech : public Loaded {
 protected:
  // The script variable belongs to the whole process, so it is removed here lest it steer the next
  // test's plug-in.
  void TearDown() override {
    unsetenv(TESTMECH_SCRIPT_VARIABLE);
    Loaded::TearDown();
  }
  // Usable between a successful Init and DeInit, which sets the private word back to null.
  TestMech_State *state() { return (TestMech_State *)mech.privateWord; }
};

// The client's first call returns 1, meaning it waits for an answer; the server finishes on that
// token with 0, and the client finishes on the server's token without sending another.
TEST_F(TestMech, OneTokenExchangeOnBothSides) {
  load(TARNW_TEST_MECHANISM, "TestMech_Init");
  ASSERT_EQ(mech.Init(&mech, &minor), 0u);
  EXPECT_EQ(mech.StreamToken_sec_context, nullptr);
  EXPECT_EQ(mech.UnstreamToken_sec_context, nullptr);
  void *client = nullptr, *server = nullptr;
  ASSERT_EQ(mech.Create_sec_context(&mech, "tm", &client, &minor), 0u);
  ASSERT_EQ(mech.Create_sec_context(&mech, "tm", &server, &minor), 0u);
  int32_t n1 = 0, n2 = 0, n3 = 0;
  void *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
  ASSERT_EQ(
      mech.Init_sec_context(&mech, &client, nullptr, 0, "", "tm", 0, nullptr, &n1, &t1, &minor),
      1u);
  ASSERT_EQ(std::string((const char *)t1, n1), TESTMECH_CLIENT_TOKEN);
  ASSERT_EQ(mech.Accept_sec_context(&mech, &server, nullptr, n1, t1, &n2, &t2, &minor), 0u);
  ASSERT_EQ(std::string((const char *)t2, n2), TESTMECH_SERVER_TOKEN);
  EXPECT_EQ(mech.Init_sec_context(&mech, &client, nullptr, 0, "", "tm", n2, t2, &n3, &t3, &minor),
            0u);
  EXPECT_EQ(n3, 0);
  // A wrong token is defective.
  EXPECT_EQ(mech.Accept_sec_context(&mech, &server, nullptr, 2, "xx", &n2, &t2, &minor),
            (uint32_t)VGSS_S_DEFECTIVE_TOKEN);
  // The refused token did not cost the server its context: both are still counted until they are
  // deleted.
  EXPECT_EQ(state()->liveContexts, 2);
  EXPECT_EQ(mech.Delete_sec_context(&mech, &client, &minor), 0u);
  EXPECT_EQ(mech.Delete_sec_context(&mech, &server, &minor), 0u);
  EXPECT_EQ(state()->liveContexts, 0);
  EXPECT_EQ(state()->calls[TESTMECH_INIT_SEC_CONTEXT], 2);
  EXPECT_EQ(mech.DeInit(&mech, &minor), 0u);
  EXPECT_EQ(mech.privateWord, nullptr);
}

TEST_F(TestMech, ScriptSetsStatusesAndSlots) {
  // The words are separated by commas: "Name=status" sets what an operation returns, "minor=42"
  // its minor status, "-Name" empties a slot and "+Name" fills one that is otherwise null.
  setenv(TESTMECH_SCRIPT_VARIABLE,
         "Init_sec_context=0x90000,minor=42,-Release_buffer,"
         "+StreamToken_sec_context",
         1);
  load(TARNW_TEST_MECHANISM, "TestMech_Init");
  ASSERT_EQ(mech.Init(&mech, &minor), 0u);
  EXPECT_EQ(mech.Release_buffer, nullptr);
  EXPECT_NE(mech.StreamToken_sec_context, nullptr);
  int32_t n = 0;
  void *t = nullptr, *ctx = nullptr;
  EXPECT_EQ(mech.Init_sec_context(&mech, &ctx, nullptr, 0, "", "tm", 0, nullptr, &n, &t, &minor),
            0x90000u);
  EXPECT_EQ(minor, 42);
  EXPECT_EQ(mech.DeInit(&mech, &minor), 0u);

  // A failing entry, and a script word it does not know.
  for (const char *script : {"Init=0x650000", "Bogus=1"}) {
    // The library stays loaded and just Init runs again, which is enough for the new script to
    // take effect.
    setenv(TESTMECH_SCRIPT_VARIABLE, script, 1);
    // Cleared first, so that the check below shows a failed entry leaves no state behind.
    mech.privateWord = nullptr;
    EXPECT_NE(mech.Init(&mech, &minor), 0u) << script;
    EXPECT_EQ(mech.privateWord, nullptr);
  }
}

}  // namespace
