// The mechanism map from the data model: models built in memory and one
// read from a data-model file.
#include "client/vgssmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/testenv.h"
#include "wire/tests/support/dmsample.h"

namespace {

// The first test compares this function's address with the initFunction of the built row, which
// shows that the pointer was carried over from the built-in table.
uint32_t builtInInit(VGSS_Mechanism *, int32_t *) { return 0; }

// Holds one error stack, one model and the map last built from it. A test adds entities to the
// empty model that SetUp leaves, calls build() and looks at map and count; TearDown releases
// whatever is there at that point, so a test need not free anything itself.
class VgssMapTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
    clearModel();
  }
  void TearDown() override {
    // Switched off first, so that a test that stopped while allocations were set to fail does not
    // carry the setting into the clean-up or the next test.
    MMFLAT_Test_FailNext(0, 0);
    // The map and the model go before the error stack, because both calls are handed es.
    VGSS_FreeMechMap(map, count, es);
    KTRNDM_Destroy(model, es);
    ERRLIB_ErrorStack_Destroy(es);
    TempDirTest::TearDown();
  }
  // An empty model that defines the mechanism type (no key attributes) and
  // another type whose instances the map passes over.
  void clearModel() {
    KTRNDM_Destroy(model, es);
    ASSERT_EQ(KTRNDM_Create(&model, es), 0);
    for (int32_t type : {(int32_t)VGSS_ENTITY_MECHANISM, 2}) {
      KTRN_AttrList *l = nullptr;
      ASSERT_EQ(KTRN_AttrList_Create(&l), 0);
      KTRN_AttrList_AddInteger(&l, KTRNDM_ATTR_ENTITY_TYPE, KTRNDM_TYPE_TYPE);
      KTRN_AttrList_AddInteger(&l, KTRNDM_ATTR_TYPE_ID, type);
      ASSERT_EQ(KTRNDM_AddEntity(model, l, nullptr, es), 0);
      KTRN_AttrList_Destroy(l);
    }
  }
  // An entity with the given values of attributes 166..171 (null: absent).
  void entity(std::vector<const char *> values, int32_t type = VGSS_ENTITY_MECHANISM) {
    // The position in values picks the attribute: index 0 is the mechanism name (166) and index 3
    // the kind (169). A failed ASSERT in here leaves this helper but not the test that called it.
    KTRN_AttrList *l = nullptr;
    ASSERT_EQ(KTRN_AttrList_Create(&l), 0);
    KTRN_AttrList_AddInteger(&l, KTRNDM_ATTR_ENTITY_TYPE, type);
    for (size_t i = 0; i < values.size(); i++) {
      // The index still moves on past a null, so later values keep their attribute numbers. An
      // empty string is different: it is added as an attribute with an empty value.
      if (values[i] == nullptr) continue;
      ASSERT_NE(KTRN_AttrList_AddString(&l, VGSS_ATTR_MECHANISM_NAME + (int32_t)i, values[i]),
                nullptr);
    }
    ASSERT_EQ(KTRNDM_AddEntity(model, l, nullptr, es), 0);
    KTRN_AttrList_Destroy(l);
  }
  int32_t build() {
    // The old map is freed with its own count before both are reset. A null map after a failed
    // build is then no leftover of an earlier one, and TearDown cannot free the same map twice.
    VGSS_FreeMechMap(map, count, es);
    map = nullptr;
    count = 0;
    // The 2 is the number of rows in builtIns and has to change with that table.
    return VGSS_BuildMechMap(model, builtIns, 2, &map, &count, es);
  }
  // The second row has the shared-library kind on purpose: a "static" entity that names it finds
  // the name but no built-in row. The casts drop the const of string literals, so nothing may
  // write to or free these strings.
  const VGSS_MechMapEntry builtIns[2] = {
      {(char *)"Local", (char *)"LocalProvider", (char *)"loc", VGSS_KIND_BUILT_IN, builtInInit,
       nullptr, nullptr},
      {(char *)"Other", (char *)"OtherProvider", (char *)"oth", VGSS_KIND_SHARED_LIBRARY, nullptr,
       (char *)"/x.so", (char *)"E"},
  };
  ERRLIB_ErrorStack *es = nullptr;
  KTRNDM *model = nullptr;
  VGSS_MechMapEntry *map = nullptr;
  int32_t count = 0;
};

TEST_F(VgssMapTest, DynamicAndStaticRowsInEntityOrder) {
  entity({"Anonymous", "AnonProvider", "anonymous", "Dynamic", "liboxvgan20.so",
          "CVGSS_Anonymous_Init"});
  // Type 2 has to be passed over before the kind is judged, since an unknown kind such as "bogus"
  // on a mechanism would fail the build.
  entity({"Service", "P", "pm", "bogus", "", ""}, 2);  // not a mechanism
  // Name and kind match without regard to case: "LOCAL" finds the row "Local". The entity's other
  // values must not show up in the result.
  entity({"LOCAL", "ignored", "ignored", "STATIC", "", ""});
  ASSERT_EQ(build(), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(map[0].mechanismName, "Anonymous");
  EXPECT_STREQ(map[0].providerName, "AnonProvider");
  EXPECT_STREQ(map[0].providerMechName, "anonymous");
  EXPECT_EQ(map[0].kind, VGSS_KIND_SHARED_LIBRARY);
  EXPECT_STREQ(map[0].libraryPath, "liboxvgan20.so");
  EXPECT_STREQ(map[0].entryPoint, "CVGSS_Anonymous_Init");
  // The built-in row's names and init function.
  EXPECT_STREQ(map[1].mechanismName, "Local");
  EXPECT_STREQ(map[1].providerName, "LocalProvider");
  EXPECT_STREQ(map[1].providerMechName, "loc");
  EXPECT_EQ(map[1].kind, VGSS_KIND_BUILT_IN);
  EXPECT_EQ(map[1].initFunction, builtInInit);
  EXPECT_EQ(map[1].libraryPath, nullptr);

  // A model without mechanisms is a success with a null map and a count of 0, not an error.
  clearModel();
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(map, nullptr);
}

TEST_F(VgssMapTest, EntitiesThatMakeNoRowEndTheBuild) {
  const std::vector<std::vector<const char *>> bad = {
      {"M", "P", "pm", "dynamic", "lib.so", nullptr},  // a value missing
      {"", "P", "pm", "dynamic", "lib.so", "E"},       // empty mechanism name
      {"M", "P", "pm", "", "lib.so", "E"},             // empty kind
      {"M", "P", "pm", "plugin", "lib.so", "E"},       // unknown kind
      {"Other", "P", "pm", "static", "", ""},          // no built-in row of kind 2
  };
  for (const auto &values : bad) {
    clearModel();
    // The good entity comes first, so its row precedes the bad one, and the null map shows that
    // this row is given up too.
    entity({"Good", "P", "pm", "dynamic", "lib.so", "E"});
    entity(values);
    EXPECT_EQ(build(), 1) << (values[0] ? values[0] : "") << "/" << (values[3] ? values[3] : "");
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(count, 0);
  }
  ERRLIB_ErrorStack_Clear(es);
}

TEST_F(VgssMapTest, MemoryShortageKeepsNothing) {
  entity({"A", "P", "pm", "dynamic", "lib.so", "E"});
  entity({"B", "P", "pm", "dynamic", "lib.so", "E"});
  // The second argument moves the failure further into the build, from 0 to 11. A build that got
  // by with fewer allocations would succeed in the last passes and break this loop.
  for (int pass = 0; pass < 12; pass++) {
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(build(), 1) << pass;
    EXPECT_EQ(map, nullptr);
  }
  MMFLAT_Test_FailNext(0, 0);
  // The same model now builds both rows, so the failed attempts did not damage it.
  EXPECT_EQ(build(), 0);
  EXPECT_EQ(count, 2);
}

TEST_F(VgssMapTest, MechanismsOfADataModelFile) {
  ASSERT_TRUE(
      writeFile("model.dm", dm_test::sampleModel() +
                                "[Mechanism_1]\nType=12\nMechanismName=local\nProviderName=x\n"
                                "ProviderMechName=y\nMechanismKind=static\nLibraryPath=\n"
                                "EntryPoint=\n"));
  // The model from SetUp is released before its pointer is overwritten, and set to null so that
  // TearDown does not destroy it again if the open fails.
  KTRNDM_Destroy(model, es);
  model = nullptr;
  ASSERT_EQ(KTRNDM_INI_Open(&model, path("model.dm").c_str(), es), 0);
  ASSERT_EQ(build(), 0);
  // The sample model brings the "Anonymous" row; the section appended to it gives the second,
  // whose "local" turns into the table's "Local".
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(map[0].mechanismName, "Anonymous");
  EXPECT_EQ(map[0].kind, VGSS_KIND_SHARED_LIBRARY);
  EXPECT_STREQ(map[0].libraryPath, "liboxvgan20.so");
  EXPECT_STREQ(map[0].entryPoint, "CVGSS_Anonymous_Init");
  EXPECT_STREQ(map[1].mechanismName, "Local");
  EXPECT_EQ(map[1].kind, VGSS_KIND_BUILT_IN);
}

}  // namespace
