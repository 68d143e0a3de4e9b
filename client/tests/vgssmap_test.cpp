// The mechanism map from the data model, over a fake of the model's three
// calls.
#include "client/vgssmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mmflat_test.h"

// The fake data model: entities of one type, each a list of attributes.
struct KTRNDM_Entity {
  KTRN_AttrList *attributes = nullptr;
};
struct KTRNDM {
  int32_t type = VGSS_ENTITY_MECHANISM;
  std::vector<KTRNDM_Entity> entities;
  int32_t failNextAt = -1;  // GetNextEntity fails at this position
};

extern "C" {

int32_t KTRNDM_GetFirstEntity(KTRNDM *model, int32_t type, int32_t *position,
                              KTRNDM_Entity **entity, ERRLIB_ErrorStack *) {
  *position = 0;
  *entity = type == model->type && !model->entities.empty() ? &model->entities[0] : nullptr;
  return 0;
}

int32_t KTRNDM_GetNextEntity(KTRNDM *model, int32_t type, int32_t *position, KTRNDM_Entity **entity,
                             ERRLIB_ErrorStack *) {
  *entity = nullptr;
  if (++*position == model->failNextAt) return 1;
  if (type == model->type && *position < (int32_t)model->entities.size())
    *entity = &model->entities[(size_t)*position];
  return 0;
}

int32_t KTRNDM_Entity_GetArrayOfAttributeVal(KTRNDM_Entity *entity, int32_t count,
                                             const int32_t *ids, KTRN_KeyVal **entries,
                                             ERRLIB_ErrorStack *stack) {
  for (int32_t i = 0; i < count; i++) {
    entries[i] = KTRN_AttrList_Find(entity->attributes, ids[i]);
    if (entries[i] == nullptr) {
      ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, 21, MOD_COMMON, nullptr, nullptr,
                                 "KTRNDM_Entity_GetArrayOfAttributeVal", __LINE__, nullptr);
      return 1;
    }
  }
  return 0;
}

}  // extern "C"

namespace {

uint32_t builtInInit(VGSS_Mechanism *, int32_t *) { return 0; }

class VgssMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0); }
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    VGSS_FreeMechMap(map, count, es);
    clearModel();
    ERRLIB_ErrorStack_Destroy(es);
  }
  void clearModel() {
    for (KTRNDM_Entity &e : model.entities) KTRN_AttrList_Destroy(e.attributes);
    model.entities.clear();
  }
  // An entity with the given values of attributes 166..171 (null: absent).
  void entity(std::vector<const char *> values) {
    KTRNDM_Entity e;
    ASSERT_EQ(KTRN_AttrList_Create(&e.attributes), 0);
    for (size_t i = 0; i < values.size(); i++) {
      if (values[i] == nullptr) continue;
      ASSERT_NE(
          KTRN_AttrList_AddString(&e.attributes, VGSS_ATTR_MECHANISM_NAME + (int32_t)i, values[i]),
          nullptr);
    }
    model.entities.push_back(e);
  }
  int32_t build() {
    VGSS_FreeMechMap(map, count, es);
    map = nullptr;
    count = 0;
    return VGSS_BuildMechMap(&model, builtIns, 2, &map, &count, es);
  }
  const VGSS_MechMapEntry builtIns[2] = {
      {(char *)"Local", (char *)"LocalProvider", (char *)"loc", VGSS_KIND_BUILT_IN, builtInInit,
       nullptr, nullptr},
      {(char *)"Other", (char *)"OtherProvider", (char *)"oth", VGSS_KIND_SHARED_LIBRARY, nullptr,
       (char *)"/x.so", (char *)"E"},
  };
  ERRLIB_ErrorStack *es = nullptr;
  KTRNDM model;
  VGSS_MechMapEntry *map = nullptr;
  int32_t count = 0;
};

TEST_F(VgssMapTest, DynamicAndStaticRowsInEntityOrder) {
  entity({"Anonymous", "AnonProvider", "anonymous", "Dynamic", "liboxvgan20.so",
          "CVGSS_Anonymous_Init"});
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
    entity({"Good", "P", "pm", "dynamic", "lib.so", "E"});
    entity(values);
    EXPECT_EQ(build(), 1) << (values[0] ? values[0] : "") << "/" << (values[3] ? values[3] : "");
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(count, 0);
  }
  ERRLIB_ErrorStack_Clear(es);
}

TEST_F(VgssMapTest, FailingWalkOrMemoryKeepsNothing) {
  entity({"A", "P", "pm", "dynamic", "lib.so", "E"});
  entity({"B", "P", "pm", "dynamic", "lib.so", "E"});
  model.failNextAt = 1;
  EXPECT_EQ(build(), 1);
  EXPECT_EQ(map, nullptr);
  model.failNextAt = -1;
  for (int pass = 0; pass < 12; pass++) {
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(build(), 1) << pass;
    EXPECT_EQ(map, nullptr);
  }
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(build(), 0);
  EXPECT_EQ(count, 2);
}

}  // namespace
