// The security-mechanism layer over real plug-ins: the anonymous mechanism
// and the scriptable test mechanism, loaded by path through the loader.
#include "client/vgss.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/tests/support/testmech.h"
#include "runtime/bufmgr.h"
#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/testenv.h"

namespace {

// A provider name this long is cut to 31 characters in the mechanism object, while a provider
// mechanism name of 32 is refused. The two constants reach those two different rules.
const char kLongProvider[] = "AVeryLongProviderNameBeyondThirtyOneCharacters";
const char kLongProviderMech[] = "pmn-of-exactly-thirty-two-chars!";  // 32

int builtInCalls = 0;
// Stands in for a library's entry point and runs inside the test program. It has to be a plain
// function, as the map row holds a function pointer, so its counter is a global that a test resets
// before use.
uint32_t builtInInit(VGSS_Mechanism *mech, int32_t *) {
  builtInCalls++;
  // A built-in mechanism offering nothing but its context.
  mech->Create_sec_context = [](VGSS_Mechanism *, const char *, void **c, int32_t *) -> uint32_t {
    *c = nullptr;
    return 0;
  };
  return 0;
}

// Keeps the path as a string of its own, because the map rows made from it point straight into
// that memory.
struct Row {
  const char *name, *provider, *providerMech;
  int32_t kind;
  std::string path;
  const char *entry;
};

// Each test gets a root, a factory over a fixed set of rows, and a tear-down that also checks for
// leaks: the context tree must be empty once contexts, factories and libraries are gone. Contexts
// made through create() are destroyed here, so a test needs destroy() only when the moment
// matters.
class VgssTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    unsetenv(TESTMECH_SCRIPT_VARIABLE);
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
    ASSERT_EQ(CNTXT_Init(&root, 0, es), 0);
    // The order counts, since tests address row 1 and row 5 by index. Kind 1 loads a library, kind
    // 2 calls a function, and 7 is a kind that must be refused. "Test" and "Test2" name the same
    // provider in different case, which lets them share one object.
    rows = {
        {"Anonymous", "AnonProvider", "anonymous", 1, TARNW_ANON_MECHANISM, "CVGSS_Anonymous_Init"},
        {"Test", "TestProvider", "tm", 1, TARNW_TEST_MECHANISM, "TestMech_Init"},
        {"Test2", "testprovider", "tm2", 1, TARNW_TEST_MECHANISM, "TestMech_Init"},
        {"Missing", "MissingProvider", "m", 1, path("libmissing.so"), "CVGSS_Anonymous_Init"},
        {"BadEntry", "BadEntryProvider", "b", 1, TARNW_ANON_MECHANISM, "NoSuchEntry"},
        {"BuiltIn", "BuiltInProvider", "bi", 2, "", nullptr},
        {"OddKind", "OddProvider", "o", 7, "", nullptr},
        {"Long", kLongProvider, "l", 1, TARNW_TEST_MECHANISM, "TestMech_Init"},
        {"LongPmn", "PmnProvider", kLongProviderMech, 1, TARNW_TEST_MECHANISM, "TestMech_Init"},
    };
    for (const Row &r : rows) {
      VGSS_MechMapEntry e{};
      e.mechanismName = const_cast<char *>(r.name);
      e.providerName = const_cast<char *>(r.provider);
      e.providerMechName = const_cast<char *>(r.providerMech);
      e.kind = r.kind;
      e.initFunction = r.kind == 2 ? builtInInit : nullptr;
      // Points into the strings held by rows, so rows must not change once the map is filled.
      // Built-in rows get an empty path here, and the factory's copy is expected to hold null
      // instead.
      e.libraryPath = const_cast<char *>(r.path.c_str());
      e.entryPoint = const_cast<char *>(r.entry);
      map.push_back(e);
    }
    ASSERT_EQ(VGSSFactory_Create(root, map.data(), (int32_t)map.size(), &factory, es), 0);
  }
  void TearDown() override {
    // Switches off a failure that a test may have left armed, before the clean-up makes calls of
    // its own. After that the order is fixed: contexts, factories, libraries, the count, the root,
    // and the error stack that the calls report into.
    MMFLAT_Test_FailNext(0, 0);
    unsetenv(TESTMECH_SCRIPT_VARIABLE);
    for (VGSS_Context *c : contexts) VGSS_Destroy(c, &minor);
    EXPECT_EQ(VGSSFactory_Destroy(factory, es), 0);
    // Most tests leave this one null, so destroying a null factory has to give 0.
    EXPECT_EQ(VGSSFactory_Destroy(other, es), 0);
    EXPECT_EQ(VGSS_UnloadLibraries(es), 0);
    int32_t left = -1;
    EXPECT_EQ(CNTXT_CountAllInstances(root, &left, es), 0);
    EXPECT_EQ(left, 0) << "nodes left in the context tree";
    EXPECT_EQ(CNTXT_Exit(root, 1, es), 0);
    ERRLIB_ErrorStack_Destroy(es);
    TempDirTest::TearDown();
  }
  // Creates a context that the fixture destroys.
  uint32_t create(const char *name, VGSS_Context **c, VGSSFactory *f = nullptr) {
    *c = nullptr;
    // The context is recorded by its pointer and not by the status, because a creation that
    // reports a failure can still hand one out. A context from a factory that the test destroys
    // itself must be given to destroy() first.
    uint32_t st = VGSS_Create(f != nullptr ? f : factory, name, c, &minor);
    if (*c != nullptr) contexts.push_back(*c);
    return st;
  }
  void destroy(VGSS_Context *c) {
    // Takes the pointer off the list before destroying it, so that TearDown does not destroy it a
    // second time.
    for (auto it = contexts.begin(); it != contexts.end(); ++it)
      if (*it == c) {
        contexts.erase(it);
        break;
      }
    VGSS_Destroy(c, &minor);
  }
  // Counts the mechanism nodes below the factory's own node, so objects of another factory are
  // left out.
  int32_t mechanismObjects(VGSSFactory *f) {
    int32_t n = -1;
    EXPECT_EQ(CNTXT_CountInstances(f->node, CNTXT_TYPE_SECMECH, &n, es), 0);
    return n;
  }
  static bool loaded(const char *file) {
    // RTLD_NOLOAD gives a handle only when the library is already mapped, and does not load it. A
    // handle that is returned counts as one more reference, so it must be closed again or the
    // check itself would keep the library loaded.
    void *h = dlopen(file, RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
  }
  // Valid only for contexts of the test mechanism, which keeps its record in this word; for the
  // others the cast would be meaningless.
  static TestMech_State *state(VGSS_Context *c) {
    return (TestMech_State *)c->mechanism->privateWord;
  }

  ERRLIB_ErrorStack *es = nullptr;
  CNTXT_Handle *root = nullptr;
  std::vector<Row> rows;
  std::vector<VGSS_MechMapEntry> map;
  VGSSFactory *factory = nullptr;
  VGSSFactory *other = nullptr;
  std::vector<VGSS_Context *> contexts;
  int32_t minor = -1;
};

TEST_F(VgssTest, FactoryHoldsADeepCopyUnderTheRoot) {
  EXPECT_EQ(factory->node->type, CNTXT_TYPE_SECFACTORY);
  EXPECT_EQ(factory->node->parent, root);
  EXPECT_EQ(factory->node->userData, factory);
  ASSERT_EQ(factory->entryCount, (int32_t)rows.size());
  // Different pointers with the same text show that the factory does not depend on the caller's
  // map after the call.
  EXPECT_NE(factory->map[1].mechanismName, map[1].mechanismName);
  EXPECT_STREQ(factory->map[1].libraryPath, TARNW_TEST_MECHANISM);
  EXPECT_EQ(factory->map[5].initFunction, builtInInit);
  EXPECT_EQ(factory->map[5].libraryPath, nullptr);  // only kind 1 keeps path and entry

  // Out of memory at any copy: 1 and nothing left behind (the fixture checks
  // the tree).
  for (int pass = 0; pass < 6; pass++) {
    // Starts with a pointer that is not null, so the check below proves that a failed creation
    // clears it. Passes 0 to 5 each let a different allocation fail.
    VGSSFactory *f = reinterpret_cast<VGSSFactory *>(1);
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(VGSSFactory_Create(root, map.data(), (int32_t)map.size(), &f, es), 1) << pass;
    EXPECT_EQ(f, nullptr);
    ERRLIB_ErrorStack_Clear(es);
  }
}

TEST_F(VgssTest, CreateFindsTheRowWithoutRegardToCase) {
  VGSS_Context *c = nullptr;
  EXPECT_EQ(create("nosuch", &c), (uint32_t)VGSS_S_BAD_MECH);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(create("ANONYMOUS", &c), 0u);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->state, VGSS_STATE_NEW);
  EXPECT_STREQ(c->providerMechName, "anonymous");
  EXPECT_STREQ(c->mechanism->name, "AnonProvider");
  EXPECT_NE(c->errors, nullptr);

  // A factory without rows is legal, even with a null map; it just finds no mechanism.
  ASSERT_EQ(VGSSFactory_Create(root, nullptr, 0, &other, es), 0);
  EXPECT_EQ(create("Anonymous", &c, other), (uint32_t)VGSS_S_BAD_MECH);
  EXPECT_EQ(c, nullptr);
}

TEST_F(VgssTest, OneObjectPerProviderAndFactory) {
  VGSS_Context *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(create("Test", &a), 0u);
  ASSERT_EQ(create("test2", &b), 0u);  // the same provider in other case
  EXPECT_EQ(a->mechanism, b->mechanism);
  // The second context reused the object, so the library's init ran once for both. The provider
  // mechanism name belongs to the context and not to the shared object, which is why b still has
  // its own "tm2".
  EXPECT_EQ(state(a)->calls[TESTMECH_INIT], 1);
  EXPECT_EQ(mechanismObjects(factory), 1);
  EXPECT_STREQ(b->providerMechName, "tm2");

  ASSERT_EQ(VGSSFactory_Create(root, map.data(), (int32_t)map.size(), &other, es), 0);
  ASSERT_EQ(create("Test", &c, other), 0u);
  // Objects are shared inside one factory only, so the same row in a second factory gives a new
  // one.
  EXPECT_NE(c->mechanism, a->mechanism);

  // A provider name beyond 31 characters is kept cut and still finds its
  // own object.
  VGSS_Context *l1 = nullptr, *l2 = nullptr;
  ASSERT_EQ(create("Long", &l1), 0u);
  ASSERT_EQ(create("long", &l2), 0u);
  EXPECT_EQ(l1->mechanism, l2->mechanism);
  EXPECT_EQ(strlen(l1->mechanism->name), 31u);
  // One object for "Test" and "Test2" and one for the long name. All of them come from the same
  // library, so it is the provider name that decides and not the file.
  EXPECT_EQ(mechanismObjects(factory), 2);
}

// Each failure must leave the factory as it was, with no half-made object that a later lookup
// could find. minor is set to 5 before each call, so the 0 afterwards was written by the layer.
TEST_F(VgssTest, LoadFailuresLeaveNoObject) {
  struct {
    const char *name;
    uint32_t want;
  } cases[] = {{"Missing", VGSS_S_LOAD_FAILED},
               {"BadEntry", VGSS_S_LOAD_FAILED},
               {"OddKind", VGSS_S_BAD_MECH},
               {"LongPmn", VGSS_S_BAD_MECH}};  // a provider mechanism name that would be cut
  for (const auto &k : cases) {
    VGSS_Context *c = reinterpret_cast<VGSS_Context *>(1);
    minor = 5;
    EXPECT_EQ(create(k.name, &c), k.want) << k.name;
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(mechanismObjects(factory), 0) << k.name;
  }
  // The "BadEntry" row names a library that exists but an entry that does not, so the library must
  // be let go after the failed lookup.
  EXPECT_FALSE(loaded(TARNW_ANON_MECHANISM));

  // A failing init: its status, no object and the library unloaded again.
  setenv(TESTMECH_SCRIPT_VARIABLE, "Init=0x690000,minor=3", 1);
  VGSS_Context *c = nullptr;
  EXPECT_EQ(create("Test", &c), 0x690000u);
  EXPECT_EQ(minor, 3);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(mechanismObjects(factory), 0);
  EXPECT_FALSE(loaded(TARNW_TEST_MECHANISM));
  unsetenv(TESTMECH_SCRIPT_VARIABLE);
  // The failure is not remembered: with the script gone, the same row of the same factory works.
  EXPECT_EQ(create("Test", &c), 0u);
  EXPECT_TRUE(loaded(TARNW_TEST_MECHANISM));
}

TEST_F(VgssTest, BuiltInAndOutOfMemory) {
  builtInCalls = 0;
  VGSS_Context *c = nullptr;
  EXPECT_EQ(create("BuiltIn", &c), 0u);
  EXPECT_EQ(builtInCalls, 1);
  EXPECT_EQ(c->mechanism->library, nullptr);

  // Memory runs out for the error stack, the record, the node or the context.
  for (int pass = 0; pass < 4; pass++) {
    // Every pass takes a new factory, because an object made earlier would be reused and its
    // allocations would not be reached.
    VGSSFactory *f = nullptr;
    ASSERT_EQ(VGSSFactory_Create(root, map.data(), (int32_t)map.size(), &f, es), 0);
    MMFLAT_Test_FailNext(1, pass);
    VGSS_Context *d = nullptr;
    uint32_t st = create("Anonymous", &d, f);
    // Disarmed before the factory is destroyed, so that the failure can only hit the creation.
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_NE(st, 0u) << pass;
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(VGSSFactory_Destroy(f, es), 0);
    ERRLIB_ErrorStack_Clear(es);
  }
}

// A caller must not take a failure status to mean that there is nothing to destroy. Here the
// mechanism object exists and has been given its name, and only its own context could not be made.
TEST_F(VgssTest, FailingCreateSecContextStillHandsOutTheContext) {
  setenv(TESTMECH_SCRIPT_VARIABLE, "Create_sec_context=0xd0000", 1);
  VGSS_Context *c = nullptr;
  EXPECT_EQ(create("Test", &c), (uint32_t)VGSS_S_FAILURE);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->state, VGSS_STATE_NEW);
  EXPECT_STREQ(state(c)->providerMechName, "tm");
}

// Walks the whole client exchange. The first call has no token, returns 1 and gives a token to
// send; the second brings the server's token and returns 0. Calls after that take another path
// through the mechanism, and a few operations become possible that need an established context.
TEST_F(VgssTest, ClientExchangeToEstablished) {
  VGSS_Context *c = nullptr;
  ASSERT_EQ(create("Test", &c), 0u);
  int32_t n = -1;
  void *tok = nullptr;
  EXPECT_EQ(VGSS_EstablishClientContext(c, "", "target", 0, 0, nullptr, &n, &tok, &minor), 1u);
  EXPECT_EQ(std::string((const char *)tok, n), TESTMECH_CLIENT_TOKEN);
  EXPECT_EQ(c->state, VGSS_STATE_NEW);
  EXPECT_STREQ(state(c)->principal, VGSS_DEFAULT_PRINCIPAL);
  EXPECT_EQ(state(c)->usage, VGSS_CRED_INITIATE);
  // The token belongs to the mechanism, so it goes back through the layer, which calls the
  // mechanism's own release slot.
  EXPECT_EQ(VGSS_ReleaseToken(c, &minor), 0u);
  EXPECT_EQ(state(c)->calls[TESTMECH_RELEASE_BUFFER], 1);

  // "someone" has no effect: the credential was acquired in the first call, where the empty name
  // stood for the default principal, and it is kept for the life of the context.
  EXPECT_EQ(VGSS_EstablishClientContext(c, "someone", "target", 0, 4, TESTMECH_SERVER_TOKEN, &n,
                                        &tok, &minor),
            0u);
  EXPECT_EQ(c->state, VGSS_STATE_ESTABLISHED);
  EXPECT_EQ(state(c)->calls[TESTMECH_ACQUIRE_CRED], 1);  // once per context
  EXPECT_STREQ(state(c)->principal, VGSS_DEFAULT_PRINCIPAL);

  // Established: further tokens go to Process_context_token.
  EXPECT_EQ(VGSS_EstablishClientContext(c, "", "", 0, 2, "zz", &n, &tok, &minor), 0u);
  EXPECT_EQ(state(c)->calls[TESTMECH_PROCESS_CONTEXT_TOKEN], 1);
  EXPECT_EQ(state(c)->lastInLength, 2);

  char name[64];
  EXPECT_EQ(VGSS_QueryContext(c, name, sizeof name, VGSS_QUERY_USER_NAME, &minor), 0u);
  EXPECT_STREQ(name, VGSS_DEFAULT_PRINCIPAL);
  EXPECT_EQ(VGSS_Impersonate(c, &minor), 0u);
  EXPECT_EQ(VGSS_RevertImpersonation(c, &minor), 0u);
  KTRN_AttrList *list = reinterpret_cast<KTRN_AttrList *>(1);
  EXPECT_EQ(VGSS_GetAttribs(c, &list, &minor), 0u);
  EXPECT_EQ(list, nullptr);

  // Fetched before the destroy, because c cannot be used afterwards. The record itself stays
  // valid, as it belongs to the mechanism object, which the factory keeps.
  TestMech_State *s = state(c);
  EXPECT_EQ(s->liveContexts, 1);
  EXPECT_EQ(s->liveCredentials, 1);
  destroy(c);
  EXPECT_EQ(s->liveContexts, 0);  // the object stays loaded in its factory
  EXPECT_EQ(s->liveCredentials, 0);
}

TEST_F(VgssTest, ServerSideAcceptsWithTheDefaultPrincipal) {
  VGSS_Context *c = nullptr;
  ASSERT_EQ(create("Test", &c), 0u);
  int32_t n = 0;
  void *tok = nullptr;
  // The server needs one call: it takes the client's token, returns its own and is established at
  // once. It passes no principal, so the layer fills in the default.
  EXPECT_EQ(VGSS_EstablishServerContext(c, 4, TESTMECH_CLIENT_TOKEN, &n, &tok, &minor), 0u);
  EXPECT_EQ(std::string((const char *)tok, n), TESTMECH_SERVER_TOKEN);
  EXPECT_EQ(c->state, VGSS_STATE_ESTABLISHED);
  EXPECT_EQ(state(c)->usage, VGSS_CRED_ACCEPT);
  EXPECT_STREQ(state(c)->principal, VGSS_DEFAULT_PRINCIPAL);
}

// The state follows from the status alone: 0 establishes, low bits such as 1 or 3 leave the
// context open for another step, and anything in the upper half, such as 0x90000, makes it fail
// for good.
TEST_F(VgssTest, StateChangesByStatus) {
  struct {
    const char *script;
    uint32_t want;
    int32_t state;
  } cases[] = {
      {"Init_sec_context=0x1", 1, VGSS_STATE_NEW},
      {"Init_sec_context=0x3", 3, VGSS_STATE_NEW},  // supplementary bits alone
      {"Init_sec_context=0x0", 0, VGSS_STATE_ESTABLISHED},
      {"Init_sec_context=0x90000", 0x90000, VGSS_STATE_FAILED},
      {"Init_sec_context=0x1000000", 0x1000000, VGSS_STATE_FAILED},
  };
  for (const auto &k : cases) {
    VGSSFactory *f = nullptr;
    setenv(TESTMECH_SCRIPT_VARIABLE, k.script, 1);
    // The script is read when the mechanism object is initialised, so each case needs a factory
    // that has no such object yet.
    ASSERT_EQ(VGSSFactory_Create(root, map.data(), (int32_t)map.size(), &f, es), 0);
    VGSS_Context *c = nullptr;
    ASSERT_EQ(create("Test", &c, f), 0u);
    int32_t n = 0;
    void *tok = nullptr;
    EXPECT_EQ(VGSS_EstablishClientContext(c, nullptr, "", 0, 0, nullptr, &n, &tok, &minor), k.want)
        << k.script;
    EXPECT_EQ(c->state, k.state) << k.script;
    if (k.state == VGSS_STATE_FAILED) {
      // A failed context is turned away by the layer itself; the call count of 1 shows that the
      // mechanism was not asked again. The context has to be destroyed and a new one made.
      EXPECT_EQ(VGSS_EstablishClientContext(c, nullptr, "", 0, 0, nullptr, &n, &tok, &minor),
                (uint32_t)VGSS_S_CONTEXT_FAILED);
      EXPECT_EQ(state(c)->calls[TESTMECH_INIT_SEC_CONTEXT], 1);
    }
    destroy(c);
    EXPECT_EQ(VGSSFactory_Destroy(f, es), 0);
  }
}

// A missing credential stops the step before the mechanism's exchange starts and leaves the
// context new, so the caller may try again on the same one.
TEST_F(VgssTest, CredentialFailureAndLongPrincipal) {
  setenv(TESTMECH_SCRIPT_VARIABLE, "Acquire_cred=0x70000,minor=9", 1);
  VGSS_Context *c = nullptr;
  ASSERT_EQ(create("Test", &c), 0u);
  int32_t n = 0;
  void *tok = nullptr;
  EXPECT_EQ(VGSS_EstablishClientContext(c, "u", "", 0, 0, nullptr, &n, &tok, &minor),
            (uint32_t)VGSS_S_NO_CRED);
  EXPECT_EQ(minor, 9);
  EXPECT_EQ(c->state, VGSS_STATE_NEW);
  EXPECT_EQ(state(c)->calls[TESTMECH_INIT_SEC_CONTEXT], 0);
  // Not acquired: the next step asks again.
  VGSS_EstablishClientContext(c, "u", "", 0, 0, nullptr, &n, &tok, &minor);
  EXPECT_EQ(state(c)->calls[TESTMECH_ACQUIRE_CRED], 2);

  unsetenv(TESTMECH_SCRIPT_VARIABLE);
  VGSS_Context *d = nullptr;
  ASSERT_EQ(create("Test2", &d), 0u);  // the same object: its script stays
  // A second factory is needed to be rid of the failing script, because the object in the first
  // one keeps the script it started with.
  ASSERT_EQ(VGSSFactory_Create(root, map.data(), (int32_t)map.size(), &other, es), 0);
  ASSERT_EQ(create("Test", &d, other), 0u);
  // 255 characters are the longest principal that is taken. One more is refused before the
  // mechanism is asked, with its call count still 0, and the same context then works with the
  // shorter name.
  const std::string p255(255, 'p'), p256(256, 'p');
  minor = 4;
  EXPECT_EQ(VGSS_EstablishClientContext(d, p256.c_str(), "", 0, 0, nullptr, &n, &tok, &minor),
            (uint32_t)VGSS_S_FAILURE);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(state(d)->calls[TESTMECH_ACQUIRE_CRED], 0);
  EXPECT_EQ(VGSS_EstablishClientContext(d, p255.c_str(), "", 0, 0, nullptr, &n, &tok, &minor), 1u);
  EXPECT_EQ(std::string(state(d)->principal), p255);
}

// The layer refuses these calls by itself, without reaching the mechanism, and sets minor to 0.
// The buffer and the list keep what the caller had in them, so a caller must look at the status
// before using either.
TEST_F(VgssTest, OperationsThatNeedAnEstablishedContext) {
  VGSS_Context *c = nullptr;
  ASSERT_EQ(create("Test", &c), 0u);
  char buf[8] = "keep";
  KTRN_AttrList *list = reinterpret_cast<KTRN_AttrList *>(1);
  uint32_t (*const plain[])(VGSS_Context *, int32_t *) = {VGSS_Impersonate,
                                                          VGSS_RevertImpersonation};
  for (auto op : plain) {
    minor = 5;
    EXPECT_EQ(op(c, &minor), (uint32_t)VGSS_S_NO_CONTEXT);
    EXPECT_EQ(minor, 0);
  }
  minor = 5;
  EXPECT_EQ(VGSS_QueryContext(c, buf, sizeof buf, 1, &minor), (uint32_t)VGSS_S_NO_CONTEXT);
  EXPECT_EQ(minor, 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(VGSS_GetAttribs(c, &list, &minor), (uint32_t)VGSS_S_NO_CONTEXT);
  EXPECT_EQ(list, reinterpret_cast<KTRN_AttrList *>(1));
  for (int op : {TESTMECH_IMPERSONATE_SEC_CONTEXT, TESTMECH_REVERT_SEC_CONTEXT,
                 TESTMECH_QUERY_SEC_CONTEXT, TESTMECH_GETATTRIBS_SEC_CONTEXT})
    EXPECT_EQ(state(c)->calls[op], 0);

  // Setting attributes works in any state; a mechanism without the slot
  // ignores them.
  EXPECT_EQ(VGSS_SetAttribs(c, nullptr, &minor), 0u);
  EXPECT_EQ(state(c)->calls[TESTMECH_SETATTRIBS_SEC_CONTEXT], 1);
  VGSS_Context *a = nullptr;
  ASSERT_EQ(create("Anonymous", &a), 0u);
  EXPECT_EQ(VGSS_SetAttribs(a, nullptr, &minor), 0u);
}

TEST_F(VgssTest, AnonymousThroughTheLayer) {
  VGSS_Context *c = nullptr;
  ASSERT_EQ(create("Anonymous", &c), 0u);
  int32_t n = -1;
  void *tok = &n;
  EXPECT_EQ(VGSS_EstablishClientContext(c, nullptr, "", 0, 0, nullptr, &n, &tok, &minor), 0u);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(c->state, VGSS_STATE_ESTABLISHED);
  // Room for three characters and the terminator, so a longer name is cut to "ano" and the call
  // still succeeds.
  char name[4];
  EXPECT_EQ(VGSS_QueryContext(c, name, sizeof name, VGSS_QUERY_USER_NAME, &minor), 0u);
  EXPECT_STREQ(name, "ano");
  KTRN_AttrList *list = reinterpret_cast<KTRN_AttrList *>(1);
  EXPECT_EQ(VGSS_GetAttribs(c, &list, &minor), 0u);  // no slot: no list
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(VGSS_EstablishClientContext(c, nullptr, "", 0, 0, nullptr, &n, &tok, &minor),
            (uint32_t)VGSS_S_FAILURE);     // Process_context_token is not offered
  EXPECT_EQ(VGSS_Destroy(c, &minor), 0u);  // no credential and no context: 0
  // The context was destroyed directly, to see the status that destroy() drops, so it must also
  // leave the list or TearDown would destroy it again.
  contexts.clear();
}

// Adds a stream over a buffer of 256 bytes, which starts out ready for writing. A test writes
// tokens, turns the stream round with toGet() and reads them back.
class VgssStreamTest : public VgssTest {
 protected:
  void SetUp() override {
    VgssTest::SetUp();
    ASSERT_EQ(BUFMGR_Create(root, &mgr, es), 0);
    ASSERT_EQ(BUFMGR_Start(mgr, es), 0);
    ASSERT_EQ(STRM_New(&s), 0);
    BUFMGR_Buf *b = nullptr;
    ASSERT_EQ(BUFMGR_Buf_Alloc(mgr, &b, 256, es), 0);
    b->headerOffset = 0;
    b->length = 256;
    STRM_SetPutMode(s, b);
  }
  void TearDown() override {
    // The stream goes first, since its buffer came from the manager. The manager is stopped and
    // destroyed before the base tear-down, which expects the tree below the root to be empty.
    STRM_Free(s);
    EXPECT_EQ(BUFMGR_Stop(mgr, es), 0);
    EXPECT_EQ(BUFMGR_Destroy(mgr, es), 0);
    VgssTest::TearDown();
  }
  // Takes the bytes from the start of the buffer up to the write position, so it is of use only
  // before toGet().
  std::string written() {
    return std::string((const char *)s->buf->data + s->buf->headerOffset,
                       (const char *)s->position);
  }
  // Reads back what was written, cut to `keep` bytes when given.
  void toGet(int32_t keep = -1) {
    // The buffer is taken out of the stream, shortened if asked, and put back for reading.
    // Shortening it plays the part of a reply that ended too early.
    BUFMGR_Buf *b = nullptr;
    STRM_GetBuffer(s, &b);
    if (keep >= 0) b->length = keep;
    STRM_SetGetMode(s, b);
  }
  BUFMGR_Handle *mgr = nullptr;
  STRM_Handle *s = nullptr;
};

TEST_F(VgssStreamTest, PlainBinaryFormWithoutStreamingSlots) {
  VGSS_Context *c = nullptr;
  ASSERT_EQ(create("Anonymous", &c), 0u);
  EXPECT_EQ(VGSS_StreamToken(c, s, "abc", 3, &minor), 0u);
  EXPECT_EQ(VGSS_StreamToken(c, s, "", 0, &minor), 0u);
  // Four bytes of length and "abc", then four bytes of length 0: 4 + 3 + 4 = 11. The size must be
  // given, because the text contains zero bytes and would otherwise end at the first one.
  EXPECT_EQ(written(), std::string("\0\0\0\3abc\0\0\0\0", 11));
  toGet();
  void *tok = nullptr;
  int32_t n = -1;
  ASSERT_EQ(VGSS_UnstreamToken(c, s, &tok, &n, &minor), 0u);
  EXPECT_EQ(std::string((const char *)tok, n), "abc");
  // The token that comes back belongs to the caller, who frees it, and that holds for the empty
  // one too.
  MMFLAT_Free(tok, MM_AT(nullptr));
  ASSERT_EQ(VGSS_UnstreamToken(nullptr, s, &tok, &n, &minor), 0u);  // no context: plain too
  EXPECT_EQ(n, 0);
  MMFLAT_Free(tok, MM_AT(nullptr));
}

TEST_F(VgssStreamTest, ShortReplyIsAFailureAndKeepsNothing) {
  EXPECT_EQ(VGSS_StreamToken(nullptr, s, "abcdef", 6, &minor), 0u);
  // The length field still says 6, but 7 - 4 leaves three bytes behind it. The part that was read
  // must not reach the caller, so the token is null and the length 0.
  toGet(7);  // the length and three of the six bytes
  void *tok = &minor;
  int32_t n = -1;
  minor = 5;
  EXPECT_EQ(VGSS_UnstreamToken(nullptr, s, &tok, &n, &minor), (uint32_t)VGSS_S_FAILURE);
  EXPECT_EQ(tok, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(minor, 0);
}

TEST_F(VgssStreamTest, MechanismStreamingSlots) {
  // A plus sign switches on a slot that the test mechanism leaves empty by default. With the slots
  // filled, the layer hands the work to the mechanism in place of the plain form.
  setenv(TESTMECH_SCRIPT_VARIABLE,
         "+StreamToken_sec_context,+UnstreamToken_sec_context,"
         "+ReleaseUnstreamedToken_sec_context",
         1);
  VGSS_Context *c = nullptr;
  ASSERT_EQ(create("Test", &c), 0u);
  EXPECT_EQ(VGSS_StreamToken(c, s, "abc", 3, &minor), 0u);
  EXPECT_EQ(state(c)->calls[TESTMECH_STREAMTOKEN_SEC_CONTEXT], 1);
  EXPECT_EQ(written(), "");  // the mechanism's way, which writes nothing
  void *tok = nullptr;
  int32_t n = 0;
  // The caller gets a copy in memory of the layer's kind. The mechanism's own buffer has already
  // gone back by then, so the two releases must not be mixed up.
  ASSERT_EQ(VGSS_UnstreamToken(c, s, &tok, &n, &minor), 0u);
  EXPECT_EQ(std::string((const char *)tok, n), TESTMECH_UNSTREAMED_TOKEN);
  EXPECT_EQ(state(c)->releasedUnstreamed, 1);  // the mechanism's buffer went back
  MMFLAT_Free(tok, MM_AT(nullptr));

  // Unstreaming without a way to give the buffer back: 0xD0000, minor 0.
  setenv(TESTMECH_SCRIPT_VARIABLE, "+UnstreamToken_sec_context", 1);
  ASSERT_EQ(VGSSFactory_Create(root, map.data(), (int32_t)map.size(), &other, es), 0);
  VGSS_Context *d = nullptr;
  ASSERT_EQ(create("Test", &d, other), 0u);
  minor = 5;
  EXPECT_EQ(VGSS_UnstreamToken(d, s, &tok, &n, &minor), (uint32_t)VGSS_S_FAILURE);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(state(d)->calls[TESTMECH_UNSTREAMTOKEN_SEC_CONTEXT], 0);
}

TEST(VgssStatus, MessageNumbers) {
  // The table holds the distance from this base, so 0x70000 with 10 expects the number 6510.
  const int32_t base = 6500;  // module 69's first global number is 6501
  struct {
    uint32_t status;
    int32_t message;
  } cases[] = {
      {0x1000000, 1}, {0x2000000, 2},  {0x3000000, 3}, {0x10000, 4},   {0x20000, 5},
      {0x30000, 6},   {0x40000, 8},    {0x50000, 8},   {0x60000, 9},   {0x70000, 10},
      {0x80000, 11},  {0x90000, 12},   {0xa0000, 13},  {0xb0000, 14},  {0xc0000, 15},
      {0xd0000, 16},  {0xe0000, 17},   {0xf0000, 18},  {0x100000, 19}, {0x110000, 20},
      {0x120000, 21}, {0x650000, 22},  {0x660000, 23}, {0x670000, 24}, {0x680000, 25},
      {0x690000, 26}, {0x130000, 27},  {0x640000, 27}, {0x6a0000, 27}, {0x4000000, 27},
      {0x90001, 27},  {0x1010000, 27}, {0x1, 27},      {0x0, 27},
  };
  // The whole status is compared: 0x90000 has a text of its own, but 0x90001, the same with a low
  // bit added, falls to 27, the number for unknown ones. So do two errors joined, as in 0x1010000,
  // and 0, which is no error.
  for (const auto &k : cases) {
    int32_t number = -1, minor = 5;
    EXPECT_EQ(VGSS_MapVGSSStatesToTwError(nullptr, k.status, 3, &number, &minor), 0u);
    EXPECT_EQ(number, base + k.message) << std::hex << k.status;
  }
}

class VgssMessageTest : public VgssTest {
 protected:
  void SetUp() override {
    VgssTest::SetUp();
    ASSERT_EQ(MSGMGR_Create(&mm, TARNW_BINARY_DIR "/messages/oxtwl20i.cat", es), 0);
  }
  void TearDown() override {
    // The catalogue is closed first, because the base tear-down destroys the error stack that this
    // call still needs.
    MSGMGR_Destroy(mm, es);
    VgssTest::TearDown();
  }
  std::string text(VGSS_Context *c, uint32_t status, int32_t minorIn, int32_t capacity = 2048) {
    // One byte more than the layer is told about, filled with 'x'. If that byte has changed
    // afterwards, the text ran past the capacity.
    std::vector<char> buf((size_t)capacity + 1, 'x');
    int32_t cap = capacity, out = 0;
    EXPECT_EQ(
        VGSS_ErrorMessage(c, mm, MSGMGR_LANG_ENGLISH, status, minorIn, buf.data(), &cap, &out), 0u);
    EXPECT_EQ(buf[(size_t)capacity], 'x') << "wrote past the buffer";
    return std::string(buf.data());
  }
  MSGMGR_Handle *mm = nullptr;
};

TEST_F(VgssMessageTest, TextsOfStatuses) {
  EXPECT_EQ(text(nullptr, 0, 0), "");
  EXPECT_EQ(text(nullptr, 0x10000, 0), "The security mechanism is not known or not configured.");
  EXPECT_EQ(text(nullptr, 0x90001, 0), "The security mechanism reported an unknown status.");
  // 0xD0000 without a context: the text without its argument.
  EXPECT_EQ(text(nullptr, 0xd0000, 12), "The security mechanism failed (minor status %d).");
  // A capacity includes the terminator, so 20 leaves 19 characters of the text.
  EXPECT_EQ(text(nullptr, 0x650000, 0, 20), "The security mechan");

  // With a context the mechanism's text, else the failure text with the
  // minor status.
  VGSS_Context *c = nullptr;
  ASSERT_EQ(create("Test", &c), 0u);
  EXPECT_EQ(text(c, 0xd0000, 12), "testmech status 0xd0000 minor 12");
  EXPECT_EQ(text(c, 0xd0000, 12, 9), "testmech");
  VGSS_Context *a = nullptr;
  ASSERT_EQ(create("Anonymous", &a), 0u);
  EXPECT_EQ(text(a, 0xd0000, 12), "The security mechanism failed (minor status 12).");
  setenv(TESTMECH_SCRIPT_VARIABLE, "ErrorMessage=0xd0000", 1);
  ASSERT_EQ(VGSSFactory_Create(root, map.data(), (int32_t)map.size(), &other, es), 0);
  VGSS_Context *d = nullptr;
  ASSERT_EQ(create("Test", &d, other), 0u);
  EXPECT_EQ(text(d, 0xd0000, -1), "The security mechanism failed (minor status -1).");
}

// A factory unloads its own mechanism objects; the library stays mapped
// for the process until the client core's exit lets it go, so the next
// connection's factory loads it again without mapping it anew, and still
// makes and initialises a mechanism object of its own.
TEST_F(VgssTest, FactoryDestroyUnloadsItsMechanismsTheProcessKeepsTheLibrary) {
  VGSS_Context *c = nullptr;
  ASSERT_EQ(create("Test", &c), 0u);
  // Kept to compare with the handle of the next load: a library that stayed mapped gives the same
  // handle again.
  void *first = c->mechanism->library;
  destroy(c);
  EXPECT_TRUE(loaded(TARNW_TEST_MECHANISM));
  EXPECT_EQ(VGSSFactory_Destroy(factory, es), 0);
  // Set to null because TearDown destroys this pointer as well.
  factory = nullptr;
  EXPECT_TRUE(loaded(TARNW_TEST_MECHANISM));

  ASSERT_EQ(VGSSFactory_Create(root, map.data(), (int32_t)map.size(), &other, es), 0);
  VGSS_Context *d = nullptr;
  ASSERT_EQ(create("Test", &d, other), 0u);
  EXPECT_EQ(d->mechanism->library, first);  // the same mapping, counted again
  EXPECT_EQ(mechanismObjects(other), 1);
  destroy(d);
  EXPECT_EQ(VGSSFactory_Destroy(other, es), 0);
  other = nullptr;
  EXPECT_TRUE(loaded(TARNW_TEST_MECHANISM));
  // The exit: the factories gave their references back, so the library goes.
  EXPECT_EQ(VGSS_UnloadLibraries(es), 0);
  EXPECT_FALSE(loaded(TARNW_TEST_MECHANISM));
  EXPECT_EQ(VGSS_UnloadLibraries(es), 0);  // nothing kept any more
}

}  // namespace
