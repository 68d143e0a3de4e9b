// The configuration data model and its file: loading, the entity operations,
// saving byte for byte, the time-stamp check and the file lock.
#include "wire/ktdm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/mmflat.h"
#include "runtime/tests/support/testenv.h"
#include "wire/tests/support/dmsample.h"

using dm_test::hasRecord;
using dm_test::lastId;

namespace {

// Fixture for the tests on a model: each test starts with an empty directory of its own and a new
// error stack. A test fills `model` through load() and reports go to `es`, where records pile up
// until the test clears them. `model`, `es` and the lists made by list() are freed here, so a test
// frees only what it obtains itself.
class KtdmTest : public tarnw_test::TempDirTest {
 protected:
  // The base goes first because the directory belongs to it. A fatal assertion in SetUp makes
  // gtest skip the test body, so no test runs without an error stack.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
  }
  // The reverse of SetUp: the model goes while the stack passed to its destruction still exists.
  // `model` is still null here if a test never loaded one, so KTRNDM_Destroy has to accept null.
  void TearDown() override {
    KTRNDM_Destroy(model, es);
    ERRLIB_ErrorStack_Destroy(es);
    TempDirTest::TearDown();
  }
  // Loads a model from text written into the test's directory.
  int32_t load(const std::string &text, const std::string &name = "model.dm") {
    // A test may load several times, so the previous model, whole or partly filled, is released
    // first. Setting the pointer to null makes sure that what a failed load leaves in `model`
    // comes from that load and not from the one before.
    KTRNDM_Destroy(model, es);
    model = nullptr;
    EXPECT_TRUE(writeFile(name, text));
    return KTRNDM_INI_Open(&model, path(name).c_str(), es);
  }
  // Builds a list with the integers first and the texts after them, whatever their keys: {0, 1},
  // {7, 2}, {12, 20} and the text {8, "Svc"} give the key order 0, 7, 12, 8. The fixture keeps
  // ownership, so the result can be passed straight into a call and must not be destroyed by the
  // test.
  KTRN_AttrList *list(std::initializer_list<std::pair<int, int>> ints,
                      std::initializer_list<std::pair<int, const char *>> texts = {}) {
    KTRN_AttrList *l = nullptr;
    EXPECT_EQ(KTRN_AttrList_Create(&l), 0);
    for (auto &p : ints) KTRN_AttrList_AddInteger(&l, p.first, p.second);
    for (auto &p : texts) KTRN_AttrList_AddString(&l, p.first, p.second);
    // Stored only after the last addition, because each one gets the address of `l` and may change
    // the pointer.
    lists.push_back(l);
    return l;
  }
  // Looks up the type 2 instance whose attribute 20 equals the name. The result starts as -1,
  // which is neither null nor a real entity, so a search that never sets its output cannot pass
  // for one that found nothing. Callers have to expect null for an unknown name.
  KTRNDM_Entity *service(const char *name) {
    KTRNDM_Entity *e = (KTRNDM_Entity *)-1;
    EXPECT_EQ(KTRNDM_FindUniqueEntity(model, 2, list({}, {{20, name}}), &e, es), 0);
    return e;
  }
  // Collects the values of one key in list order, each search continuing from the entry found
  // before. An absent key gives an empty vector, which KeyValues uses to check a deletion.
  std::vector<std::string> strings(KTRNDM_Entity *e, int id) {
    std::vector<std::string> out;
    for (KTRN_KeyVal *v = KTRN_AttrList_Find(e->attributes, id); v != nullptr;
         v = KTRN_AttrList_FindNext(e->attributes, id, v))
      out.push_back(KTRN_KeyVal_GetString(v));
    return out;
  }
  // Gives one element for each value and not for each key, so two hosts show up as 100, 100. This
  // lets the tests check the number of values and their place in a single comparison.
  std::vector<int> keyOrder(KTRNDM_Entity *e) {
    std::vector<int> out;
    for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(e->attributes); v != nullptr;
         v = KTRN_AttrList_GetNext(e->attributes, v))
      out.push_back(KTRN_KeyVal_GetKey(v));
    return out;
  }
  void TearDownLists() {
    for (KTRN_AttrList *l : lists) KTRN_AttrList_Destroy(l);
    lists.clear();
  }
  // Runs after TearDown, so the lists outlive the model. Both are destroyed separately, which
  // holds only because the model does not take over a list handed to it.
  ~KtdmTest() override { TearDownLists(); }

  // Shared by the calls of a test. lastId() looks at the newest record, so tests clear the stack
  // between cases to keep an old record from satisfying a new check.
  ERRLIB_ErrorStack *es = nullptr;
  // Null until a load sets it. It can also be set after a failed load, because an error in a
  // section hands back the part read so far.
  KTRNDM *model = nullptr;
  std::vector<KTRN_AttrList *> lists;
};

TEST_F(KtdmTest, LoadsTheSampleModel) {
  ASSERT_EQ(load(dm_test::sampleModel()), 0) << lastId(es);
  EXPECT_EQ(es->count, 0);
  EXPECT_EQ(model->dmVersion, 1285);
  EXPECT_EQ(model->nrOfBackups, 3);
  EXPECT_EQ(model->lastModified, 0u);
  EXPECT_EQ(std::string(model->fileName), path("model.dm"));
  EXPECT_EQ(model->staticFileName, nullptr);
  EXPECT_EQ(Map_Size(model->attributeDefs), (int32_t)dm_test::sampleAttributes().size());
  EXPECT_EQ(Map_Size(model->typeDefs), 7);  // the two built-ins merged with Entity_0, and five
  // Later tests count from these two numbers: six instances in eight slots.
  EXPECT_EQ(model->count, 6u);
  EXPECT_EQ(model->capacity, 8u);

  KTRNDM_Entity *alpha = service("alpha");
  ASSERT_NE(alpha, nullptr);
  // File key order; the numbered keys of Hosts are not attributes; a
  // boolean is stored as 0 or 1.
  EXPECT_EQ(keyOrder(alpha), (std::vector<int>{0, 20, 22, 100, 100, 101}));
  EXPECT_EQ(strings(alpha, 100), (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(KTRN_KeyVal_GetType(KTRN_AttrList_Find(alpha->attributes, 101)), KTRN_TYPE_BOOLEAN);
  EXPECT_EQ(KTRN_KeyVal_GetBoolean(KTRN_AttrList_Find(alpha->attributes, 101)), 1);

  // The attribute definition's list in the reader's order.
  KTRNDM_Entity *hosts = (KTRNDM_Entity *)MapInt32_Get(model->attributeDefs, 100)->value;
  EXPECT_EQ(keyOrder(hosts), (std::vector<int>{64, 0, 1, 2, 3, 63, 4, 5}));
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_Find(hosts->attributes, 63)), "*");
  // Entity_0 was merged into the built-in definition of type 0: it keeps
  // the attribute operations and takes the file's key.
  KTRNDM_Entity *typeZero = (KTRNDM_Entity *)MapInt32_Get(model->typeDefs, 0)->value;
  // The comparison function can only come from the built-in definition and the value of key 12
  // only from the file, so the two checks together show a merge and not a replacement.
  EXPECT_NE(typeZero->ops.compareValue, nullptr);
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(typeZero->attributes, 12)), 1);
  int32_t size = 0;
  ASSERT_EQ(KTRNDM_Attribute_GetMaxValueSize(model, 100, &size, es), 0);
  // This limit of 8 characters is what makes DeletesAndLargeStrings split its text of ten into two
  // pieces.
  EXPECT_EQ(size, 8);
}

TEST_F(KtdmTest, HeaderKeysAndTheirDefaults) {
  // No DmVersion: not a data-model file, and no file name.
  KTRNDM *m = nullptr;
  ASSERT_TRUE(writeFile("none.dm", "[KtrnDM]\nNrOfBackups=3\n" + dm_test::sampleDefinitions()));
  EXPECT_EQ(KTRNDM_INI_Open(&m, path("none.dm").c_str(), es), 1);
  // A bad header leaves the output null, unlike a bad section, where the caller gets a partly
  // filled model to destroy.
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_FORMAT);
  // The cause stays on the stack below the final format error, so a caller can still see that a
  // key was not found.
  EXPECT_TRUE(hasRecord(es, MOD_RSCMGR, RSC_ERR_KEY_NOT_FOUND));
  ERRLIB_ErrorStack_Clear(es);

  // Only DmVersion: LastModified 0 and NrOfBackups 10, and nothing on the
  // caller's stack (a record pushed before stays).
  ERRLIB_PUSH(es, MOD_OS, 99, "before");
  // Record 99 tells two mistakes apart: a load that cleared the stack would lose it, and one that
  // left notes about the missing optional keys would raise the count above 1.
  ASSERT_EQ(load(dm_test::sampleModel("DmVersion=4\n")), 0);
  EXPECT_EQ(model->dmVersion, 4);
  EXPECT_EQ(model->lastModified, 0u);
  EXPECT_EQ(model->nrOfBackups, 10);
  ASSERT_EQ(es->count, 1);
  EXPECT_EQ(es->records[0]->id, 99);
  ERRLIB_ErrorStack_Clear(es);

  // Header keys are matched without regard to case, and the unreadable number x7 does not fail the
  // load. Attribute names in entity sections are matched exactly, as EntitySectionValues shows.
  ASSERT_EQ(load(dm_test::sampleModel("dmversion=5\nLASTMODIFIED=77\nNrOfBackups=x7\n")), 0);
  EXPECT_EQ(model->lastModified, 77u);
  EXPECT_EQ(model->dmVersion, 5);

  EXPECT_EQ(KTRNDM_INI_Open(&m, path("missing.dm").c_str(), es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_FILE_OPEN);
}

TEST_F(KtdmTest, AttributeSections) {
  using dm_test::attributeSection;
  const std::string head = "[KtrnDM]\nDmVersion=1\n";
  // A valid first section that each case below starts with, so that a failure can only come from
  // the section after it.
  const std::string a0 = attributeSection(0, {0, "Type", "integer", 4});
  // Sections 0, 1 and 3: the one numbered 3 is never read.
  ASSERT_EQ(load(head + a0 + attributeSection(1, {5, "A", "StringArray", 9}) +
                 attributeSection(3, {6, "B", "bogus", 9})),
            0);
  // Reading stops at the first number that is missing. The type name "bogus" would fail the load
  // if Attribute_3 were reached, so the success proves the stop as well as the count of 2.
  EXPECT_EQ(Map_Size(model->attributeDefs), 2);
  KTRNDM_Entity *a = (KTRNDM_Entity *)MapInt32_Get(model->attributeDefs, 5)->value;
  // The array type is stored as the plain string type. The "*" under key 63 is checked with it, as
  // for Hosts in the sample model.
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(a->attributes, 3)), KTRN_TYPE_STRING);
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_Find(a->attributes, 63)), "*");

  // String and integer parameters: the string ones only.
  ASSERT_EQ(load(head + a0 +
                 "[Attribute_1]\nType=0\nAttributeId=5\nAttributeName=A\nAttributeType=integer\n"
                 "AttributeSize=4\nAttributeValidationType=ListOfValues\n"
                 "AttributeValidationStringParam_=2\nAttributeValidationStringParam_0=x\n"
                 "AttributeValidationStringParam_1=y\nAttributeValidationIntegerParam_=1\n"
                 "AttributeValidationIntegerParam_0=7\nAttributeServiceTypeScope=1\n"
                 "AttributeServiceTypeScope0=2\n"),
            0);
  // Fetched again because the second load destroyed the model that the old pointer led into.
  a = (KTRNDM_Entity *)MapInt32_Get(model->attributeDefs, 5)->value;
  // Key 6 appears twice, for x and y. The integer parameter 7 would have been a third entry.
  EXPECT_EQ(keyOrder(a), (std::vector<int>{6, 6, 262, 0, 1, 2, 3, 63, 4, 5}));
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(a->attributes, 5)), 2);
  // A section without a display group loads without a record. Saving such a definition does leave
  // one, which SavesTheLayoutByteForByte expects.
  EXPECT_TRUE(hasRecord(es, MOD_COMMON, KTRNDM_ERR_ABSENT) == false);

  // Sections that end the load with error 28, the part before them kept.
  const std::string good = "Type=0\nAttributeId=5\nAttributeName=A\nAttributeSize=4\n";
  // Each row breaks one rule, and the lengths sit just past a limit or far enough to hit it: 33
  // characters where a name may have 32, and a parameter of 128. The expected id is part of the
  // row because the long name is reported as a bad argument and not as a bad format.
  const struct {
    const char *what;
    std::string body;
    int id;
  } bad[] = {
      {"unknown type name", good + "AttributeType=text\nAttributeValidationType=none\n",
       KTRNDM_ERR_FORMAT},
      {"unknown validation", good + "AttributeType=integer\nAttributeValidationType=odd\n",
       KTRNDM_ERR_FORMAT},
      {"Type not 0",
       "Type=1\nAttributeId=5\nAttributeName=A\nAttributeSize=4\nAttributeType=integer\n"
       "AttributeValidationType=none\n",
       KTRNDM_ERR_FORMAT},
      {"size missing",
       "Type=0\nAttributeId=5\nAttributeName=A\nAttributeType=integer\n"
       "AttributeValidationType=none\n",
       KTRNDM_ERR_FORMAT},
      {"parameter missing",
       good + "AttributeType=integer\nAttributeValidationType=none\n"
              "AttributeValidationIntegerParam_=2\nAttributeValidationIntegerParam_0=1\n",
       KTRNDM_ERR_FORMAT},
      {"parameter too long",
       good +
           "AttributeType=integer\nAttributeValidationType=none\n"
           "AttributeValidationStringParam_=1\nAttributeValidationStringParam_0=" +
           std::string(128, 'p') + "\n",
       KTRNDM_ERR_FORMAT},
      {"name over 32 characters",
       "Type=0\nAttributeId=5\nAttributeName=" + std::string(33, 'n') +
           "\nAttributeSize=4\nAttributeType=integer\nAttributeValidationType=none\n",
       KTRNDM_ERR_ARGUMENT},
  };
  for (const auto &c : bad) {
    // Without this, lastId() could return the record of the previous row and hide a load that
    // failed silently.
    ERRLIB_ErrorStack_Clear(es);
    EXPECT_EQ(load(head + a0 + "[Attribute_1]\n" + c.body), 1) << c.what;
    EXPECT_EQ(lastId(es), c.id) << c.what;
    ASSERT_NE(model, nullptr) << c.what;  // the partly filled model comes back
    // The file name is still unset after a failure, so it marks a model that was loaded to the
    // end. The map holds just Attribute_0, which means the faulty section added nothing.
    EXPECT_EQ(model->fileName, nullptr) << c.what;
    EXPECT_EQ(Map_Size(model->attributeDefs), 1) << c.what;
  }
  // 32 characters are kept whole.
  ERRLIB_ErrorStack_Clear(es);
  // The temporary string behind c_str() lives until the end of the full expression, so the pointer
  // is valid while attributeSection() builds the text.
  ASSERT_EQ(load(head + a0 + attributeSection(1, {5, std::string(32, 'n').c_str(), "string", 4})),
            0);
}

TEST_F(KtdmTest, EntitySectionValues) {
  std::string text = dm_test::sampleModel();
  // A key naming no attribute is ignored; attribute names match exactly.
  text += "[Note_0]\nType=9\nStranger=1\nnote=lower\nNote=12345678\n";
  ASSERT_EQ(load(text), 0) << lastId(es);
  KTRNDM_Entity *note = nullptr;
  int32_t position = -1;
  ASSERT_EQ(KTRNDM_GetFirstEntity(model, 9, &position, &note, es), 0);
  ASSERT_NE(note, nullptr);
  // Of the three value lines just "Note" left an entry. Its value has exactly eight characters and
  // is accepted; the first case below adds a ninth and is refused.
  EXPECT_EQ(keyOrder(note), (std::vector<int>{0, 102}));

  // The three ways a value can fail: nine characters where eight fit, a number beyond the 32-bit
  // range, and Hosts=2, which promises Hosts0 and Hosts1 but is followed by Hosts0 alone.
  const struct {
    const char *what;
    std::string section;
  } bad[] = {
      {"string over its size", "[Note_0]\nType=9\nNote=123456789\n"},
      {"integer unreadable", "[Service_2]\nType=2\nServiceName=g\nAgentLink=99999999999\n"},
      {"numbered value missing", "[Service_2]\nType=2\nServiceName=g\nHosts=2\nHosts0=a\n"},
  };
  for (const auto &c : bad) {
    ERRLIB_ErrorStack_Clear(es);
    EXPECT_EQ(load(dm_test::sampleModel() + c.section), 1) << c.what;
    EXPECT_EQ(lastId(es), KTRNDM_ERR_VALUE) << c.what;
  }
  // An instance repeating a key: 29; a type without type name: 21.
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(load(dm_test::sampleModel() + "[Service_2]\nType=2\nServiceName=alpha\n"), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_DUPLICATE);
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(load(dm_test::sampleModel() + "[Entity_6]\nType=1\nTypeId=40\n"), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_ABSENT);
}

// Differs from what a save writes on purpose, so that each rule of the writer shows. Type and
// validation names are in mixed case, parameter counts of zero are left out, Flag is 7,
// Attribute_2 has no display group, the built-in types are absent, and Svc_1 stands after Other_0.
const char kSmallModel[] =
    "[KtrnDM]\nDmVersion=7\nNrOfBackups=2\n"
    "[Attribute_0]\nType=0\nAttributeId=0\nAttributeName=Type\nAttributeType=Integer\n"
    "AttributeSize=4\nAttributeValidationType=None\nAttributeDisplayGroup=Meta\n"
    "[Attribute_1]\nType=0\nAttributeId=7\nAttributeName=TypeId\nAttributeType=integer\n"
    "AttributeSize=4\nAttributeValidationType=range\nAttributeValidationIntegerParam_=2\n"
    "AttributeValidationIntegerParam_0=0\nAttributeValidationIntegerParam_1=99\n"
    "AttributeDisplayGroup=Meta\n"
    "[Attribute_2]\nType=0\nAttributeId=8\nAttributeName=TypeName\nAttributeType=string\n"
    "AttributeSize=16\nAttributeValidationType=listofvalues\n"
    "AttributeValidationStringParam_=2\nAttributeValidationStringParam_0=a\n"
    "AttributeValidationStringParam_1=b\nAttributeServiceTypeScope=1\n"
    "AttributeServiceTypeScope0=2\n"
    "[Attribute_3]\nType=0\nAttributeId=20\nAttributeName=Name\nAttributeType=string\n"
    "AttributeSize=16\nAttributeValidationType=uppercase\nAttributeDisplayGroup=G\n"
    "[Attribute_4]\nType=0\nAttributeId=100\nAttributeName=Hosts\nAttributeType=stringarray\n"
    "AttributeSize=8\nAttributeValidationType=internal\nAttributeDisplayGroup=G\n"
    "[Attribute_5]\nType=0\nAttributeId=101\nAttributeName=Flag\nAttributeType=boolean\n"
    "AttributeSize=4\nAttributeValidationType=bitmask\nAttributeDisplayGroup=G\n"
    "[Entity_0]\nType=1\nTypeId=2\nTypeName=Svc\n"
    "[Entity_1]\nType=1\nTypeId=3\nTypeName=Other\n"
    "[Svc_0]\nType=2\nName=a\nHosts=2\nHosts0=x\nHosts1=y\nFlag=7\n"
    "[Other_0]\nType=3\nName=o\n"
    "[Svc_1]\nType=2\nName=b\n";

// The exact text a save of kSmallModel must give once a Svc named c has been added. The stamp is a
// parameter because it is known only after the save. Types 1 and 0 are written first although the
// input lacks them, so Svc moves from Entity_0 to Entity_2, and Flag=7 comes back as Flag=1.
std::string expectedSmallModel(unsigned stamp) {
  // Each section is preceded by a line holding a semicolon. A null group leaves out the display
  // group line altogether, as opposed to writing it empty.
  auto attr = [](int n, int id, const char *name, const char *type, int size,
                 const char *validation, const std::string &params, const char *group) {
    return ";\n[Attribute_" + std::to_string(n) + "]\nType=0\nAttributeId=" + std::to_string(id) +
           "\nAttributeName=" + name + "\nAttributeType=" + type +
           "\nAttributeSize=" + std::to_string(size) + "\nAttributeValidationType=" + validation +
           "\n" + params + (group ? std::string("AttributeDisplayGroup=") + group + "\n" : "");
  };
  // Both counts are written even when there are no parameters.
  const std::string none =
      "AttributeValidationStringParam_=0\nAttributeValidationIntegerParam_=0\n";
  // The scope lines can simply be joined on behind attr(2, ...) because that section has no
  // display group and so ends with its parameters.
  return "[KtrnDM]\nDmVersion=7\nNrOfBackups=2\nLastModified=" + std::to_string(stamp) + "\n" +
         attr(0, 0, "Type", "integer", 4, "none", none, "Meta") +
         attr(1, 7, "TypeId", "integer", 4, "range",
              "AttributeValidationStringParam_=0\nAttributeValidationIntegerParam_=2\n"
              "AttributeValidationIntegerParam_0=0\nAttributeValidationIntegerParam_1=99\n",
              "Meta") +
         attr(2, 8, "TypeName", "string", 16, "listofvalues",
              "AttributeValidationStringParam_=2\nAttributeValidationStringParam_0=a\n"
              "AttributeValidationStringParam_1=b\nAttributeValidationIntegerParam_=0\n",
              nullptr) +
         "AttributeServiceTypeScope=1\nAttributeServiceTypeScope0=2\n" +
         attr(3, 20, "Name", "string", 16, "uppercase", none, "G") +
         attr(4, 100, "Hosts", "stringarray", 8, "internal", none, "G") +
         attr(5, 101, "Flag", "boolean", 4, "bitmask", none, "G") +
         ";\n[Entity_0]\nType=1\nTypeId=1\n"
         ";\n[Entity_1]\nType=1\nTypeId=0\n"
         ";\n[Entity_2]\nType=1\nTypeId=2\nTypeName=Svc\n"
         ";\n[Entity_3]\nType=1\nTypeId=3\nTypeName=Other\n"
         ";\n[Svc_0]\nType=2\nName=a\nHosts=2\nHosts0=x\nHosts1=y\nFlag=1\n"
         ";\n[Svc_1]\nType=2\nName=b\n"
         ";\n[Other_0]\nType=3\nName=o\n"
         ";\n[Svc_2]\nType=2\nName=c\n"
         ";\n";
}

TEST_F(KtdmTest, SavesTheLayoutByteForByte) {
  ASSERT_EQ(load(kSmallModel), 0) << lastId(es);
  // A third Svc after the Other instance keeps the per-type numbering.
  ASSERT_EQ(KTRNDM_AddEntity(model, list({{0, 2}}, {{20, "c"}}), nullptr, es), 0);
  ASSERT_EQ(KTRNDM_INI_Save(model, path("model.dm").c_str(), es), 0) << lastId(es);
  // The definition without a display group is noted and written all the same.
  EXPECT_EQ(lastId(es), KTRNDM_ERR_ABSENT);
  ASSERT_NE(model->lastModified, 0u);
  // The stamp is taken from the model after the save, since the save changes it; the check above
  // for a value other than 0 shows that it was set.
  EXPECT_EQ(readFile("model.dm"), expectedSmallModel(model->lastModified));

  // Read back, the model writes the same text again, its instances now in
  // type order. The same model saves twice: its time stamp moved with the
  // first save.
  KTRNDM *again = nullptr;
  ASSERT_EQ(KTRNDM_INI_Open(&again, path("model.dm").c_str(), es), 0) << lastId(es);
  EXPECT_EQ(again->lastModified, model->lastModified);
  again->lastModified = 0;
  // An empty file carries no stamp, so the time-stamp check has nothing to refuse.
  ASSERT_TRUE(writeFile("copy.dm", ""));
  ASSERT_EQ(KTRNDM_INI_Save(again, path("copy.dm").c_str(), es), 0);
  std::string reordered = expectedSmallModel(again->lastModified);
  const std::string other = ";\n[Other_0]\nType=3\nName=o\n";
  // Loading gathers instances by type, so Other_0 moves behind the three Svc sections. The text
  // ends with a semicolon and a newline, two characters, and inserting at size() - 2 puts the
  // section just before them. It brings its own leading semicolon line, so the layout stays
  // regular.
  reordered.erase(reordered.find(other), other.size());
  reordered.insert(reordered.size() - 2, other);
  EXPECT_EQ(readFile("copy.dm"), reordered);
  KTRNDM_Destroy(again, es);
  ASSERT_EQ(KTRNDM_INI_Save(model, path("model.dm").c_str(), es), 0);

  // The copy has the same content; DMStatic is never written.
  KTRNDM *copy = nullptr;
  ASSERT_EQ(KTRNDM_CopyConstruct(&copy, model, es), 0) << lastId(es);
  copy->lastModified = 0;
  ASSERT_EQ(KTRNDM_INI_Save(copy, path("copy.dm").c_str(), es), 0);
  // Compared with the unchanged order, Other_0 between Svc_1 and Svc_2: copying in memory keeps
  // the order of the instances, while a round trip through a file does not.
  EXPECT_EQ(readFile("copy.dm"), expectedSmallModel(copy->lastModified));
  KTRNDM_Destroy(copy, es);
}

TEST_F(KtdmTest, TimeStampCheckRefusesAnotherWritersFile) {
  ASSERT_EQ(load(dm_test::sampleModel()), 0);
  const std::string other = "[KtrnDM]\nDmVersion=1\nLastModified=200\n";
  ASSERT_TRUE(writeFile("model.dm", other));
  // The model believes the file is from 100 while the file says 200, so someone else has written
  // it since. The refusal must leave both the file and the model's own stamp as they were.
  model->lastModified = 100;
  EXPECT_EQ(KTRNDM_INI_Save(model, path("model.dm").c_str(), es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_CHANGED);
  EXPECT_EQ(readFile("model.dm"), other);
  EXPECT_EQ(model->lastModified, 100u);

  // A stamp of 0, or none at all, is overwritten.
  for (const char *text : {"[KtrnDM]\nDmVersion=1\nLastModified=0\n", "[KtrnDM]\n"}) {
    ERRLIB_ErrorStack_Clear(es);
    ASSERT_TRUE(writeFile("model.dm", text));
    // Set again in each round because a successful save moves the stamp.
    model->lastModified = 100;
    EXPECT_EQ(KTRNDM_INI_Save(model, path("model.dm").c_str(), es), 0) << text;
    EXPECT_NE(readFile("model.dm"), text);
  }
  // A file that does not exist yet is created 0600.
  ERRLIB_ErrorStack_Clear(es);
  ASSERT_EQ(KTRNDM_INI_Save(model, path("new.dm").c_str(), es), 0);
  struct stat st = {};
  ASSERT_EQ(stat(path("new.dm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KtdmTest, SecondWriterFailsAtOnceOnTheLock) {
  ASSERT_EQ(load(dm_test::sampleModel()), 0);
  const std::string before = readFile("model.dm");
  // `ready` carries the child's report that it has the lock, and `done` carries the parent's
  // permission to end. Without both, the save could run before the lock is taken or after it is
  // gone.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // lockf locks belong to the process: the holder is another process.
    FILE *f = nullptr;
    // A second argument of 1 asks for the writer's lock and 0 for the reader's. The handle is
    // never closed here: the lock lasts until the process ends.
    int ok = KTRNDM_OpenHandle(path("model.dm").c_str(), 1, &f, nullptr) == 0;
    char c = ok ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(done[0], &c, 1) != 1) _exit(3);
    // Leaving through _exit keeps the child from running the fixture's teardown and from flushing
    // output buffers copied from the parent. The codes 2 and 3 stand for a failed pipe, 1 for a
    // lock not obtained.
    _exit(ok ? 0 : 1);
  }
  char c = 0;
  // Blocks until the child has tried for the lock, so the save below is certain to meet it.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(KTRNDM_INI_Save(model, path("model.dm").c_str(), es), 1);
  ASSERT_GE(es->count, 1);
  EXPECT_EQ(es->records[es->count - 1]->origin, MOD_OS);
  // The record names the system call itself, which shows that the lock stopped the save and not,
  // for example, the time-stamp check.
  EXPECT_STREQ(es->records[es->count - 1]->fromFunction, "lockf");
  // The read-only form shares: it is refused while the writer holds its lock.
  FILE *reader = nullptr;
  EXPECT_EQ(KTRNDM_OpenHandle(path("model.dm").c_str(), 0, &reader, es), 1);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  // Waiting for the child also guarantees that its lock is released before the file is opened
  // again below.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile("model.dm"), before);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);

  // Free again: two readers at once, then a writer.
  FILE *second = nullptr;
  ASSERT_EQ(KTRNDM_OpenHandle(path("model.dm").c_str(), 0, &reader, es), 0);
  ASSERT_EQ(KTRNDM_OpenHandle(path("model.dm").c_str(), 0, &second, es), 0);
  EXPECT_EQ(KTRNDM_CloseHandle(second, es), 0);
  EXPECT_EQ(KTRNDM_CloseHandle(reader, es), 0);
  EXPECT_EQ(KTRNDM_INI_Save(model, path("model.dm").c_str(), es), 0);
}

// A save writes a new file beside the model and renames it over: whoever
// holds the old file still reads it whole, and the mode stays. A link at
// the model's path is never followed, dangling or not.
TEST_F(KtdmTest, SaveReplacesTheFileAndFollowsNoLink) {
  ASSERT_EQ(load(dm_test::sampleModel()), 0);
  // A mode other than the 0600 given to new files, so a save that forgot to carry the mode over
  // would be noticed.
  ASSERT_EQ(chmod(path("model.dm").c_str(), 0640), 0);
  const std::string before = readFile("model.dm");
  // Keeps the old file in existence after the rename. Its inode number therefore cannot be used
  // again, which makes the comparison of the two numbers below reliable.
  int old = open(path("model.dm").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  struct stat was = {}, now = {};
  ASSERT_EQ(fstat(old, &was), 0);
  model->lastModified = 0;
  ASSERT_EQ(KTRNDM_INI_Save(model, path("model.dm").c_str(), es), 0) << lastId(es);
  ASSERT_EQ(lstat(path("model.dm").c_str(), &now), 0);
  EXPECT_NE(now.st_ino, was.st_ino);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  // One byte longer than the old content, so a file that had grown would return more than
  // before.size(). The spare byte is cut off before the texts are compared.
  std::string seen(before.size() + 1, '\0');
  EXPECT_EQ(pread(old, &seen[0], seen.size(), 0), (ssize_t)before.size());
  seen.resize(before.size());
  EXPECT_EQ(seen, before);
  close(old);
  EXPECT_NE(readFile("model.dm"), before);
  // Nothing is left beside it.
  EXPECT_EQ(system(("test $(ls -A '" + dir() + "' | wc -l) -eq 1").c_str()), 0);

  ASSERT_TRUE(writeFile("victim", "keep"));
  ASSERT_EQ(symlink(path("victim").c_str(), path("link.dm").c_str()), 0);
  ASSERT_EQ(symlink(path("absent").c_str(), path("dangling.dm").c_str()), 0);
  for (const char *name : {"link.dm", "dangling.dm"}) {
    SCOPED_TRACE(name);
    ERRLIB_ErrorStack_Clear(es);
    EXPECT_EQ(KTRNDM_INI_Save(model, path(name).c_str(), es), 1);
    // lstat looks at the link itself, where stat would follow it and fail on the dangling one. The
    // link must still be there and not have been replaced by a regular file.
    ASSERT_EQ(lstat(path(name).c_str(), &now), 0);
    EXPECT_TRUE(S_ISLNK(now.st_mode));
  }
  EXPECT_EQ(readFile("victim"), "keep");
  // The dangling link's target must not have been created by the refused save.
  EXPECT_NE(access(path("absent").c_str(), F_OK), 0);
}

TEST_F(KtdmTest, ValueWithLineBreakIsNotSaved) {
  ASSERT_EQ(load(dm_test::sampleModel()), 0);
  const std::string before = readFile("model.dm");
  // Written as it is, this value would end its line and read back as a section of its own with a
  // library path. The replacement in memory is accepted; the save is what refuses it, before the
  // file changes.
  KTRN_KeyVal *v = KTRN_KeyVal_CreateString(21, "q\n[Mechanism_1]\nLibraryPath=/tmp/x.so");
  KTRNDM_Entity *beta = service("beta");
  // The call moves the pointer it is given to the entry in the list, so a second variable is used
  // and `v` remains for the test to destroy.
  KTRN_KeyVal *at = v;
  ASSERT_EQ(KTRNDM_Entity_ReplaceKeyValue(model, beta, &at, 0, es), 0);
  KTRN_KeyVal_Destroy(v);
  EXPECT_EQ(KTRNDM_INI_Save(model, path("model.dm").c_str(), es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_VALUE);
  EXPECT_EQ(readFile("model.dm"), before);
}

TEST_F(KtdmTest, AddingDefinitionsAndInstances) {
  ASSERT_EQ(load(dm_test::sampleModel()), 0);
  int32_t defs = Map_Size(model->attributeDefs);
  // An existing attribute id merges: a key replaced, a new key appended.
  ASSERT_EQ(KTRNDM_AddEntity(model, list({{0, 0}, {1, 102}, {4, 20}, {57, 3}}), nullptr, es), 0);
  EXPECT_EQ(Map_Size(model->attributeDefs), defs);
  KTRNDM_Entity *note = (KTRNDM_Entity *)MapInt32_Get(model->attributeDefs, 102)->value;
  int32_t size = 0;
  // The size of 20 replaced the old value at its place, while key 57 was new and went to the end
  // of the order.
  ASSERT_EQ(KTRNDM_Attribute_GetMaxValueSize(model, 102, &size, es), 0);
  EXPECT_EQ(size, 20);
  EXPECT_EQ(keyOrder(note), (std::vector<int>{64, 0, 1, 2, 3, 63, 4, 5, 57}));
  // A renamed definition is found by its new name, exactly.
  ASSERT_EQ(KTRNDM_AddEntity(model, list({{0, 0}, {1, 102}}, {{2, "Remark"}}), nullptr, es), 0);
  KTRNDM_Entity *found = nullptr;
  ASSERT_EQ(KTRNDM_FindFirstEntity(model, 0, list({}, {{2, "Remark"}}), nullptr, &found, es), 0);
  EXPECT_EQ(found, note);
  ASSERT_EQ(KTRNDM_FindFirstEntity(model, 0, list({}, {{2, "remark"}}), nullptr, &found, es), 0);
  // A search without a match succeeds with a null entity, so callers must test the entity and not
  // just the return value.
  EXPECT_EQ(found, nullptr);

  // Each row lacks or repeats something needed to place the entity. Type 2 has attribute 20 as its
  // key, so leaving it out is an ambiguous key and giving "alpha" again a duplicate. The loop
  // checks that a refusal adds no instance.
  const struct {
    const char *what;
    KTRN_AttrList *l;
    int id;
  } bad[] = {
      {"no type", list({{20, 1}}), KTRNDM_ERR_NO_TYPE},
      {"definition without id", list({{0, 0}}), KTRNDM_ERR_ABSENT},
      {"type without type id", list({{0, 1}}), KTRNDM_ERR_ABSENT},
      {"instance of no type", list({{0, 44}}), KTRNDM_ERR_NOT_FOUND},
      {"key value missing", list({{0, 2}}), KTRNDM_ERR_AMBIGUOUS},
      {"key taken", list({{0, 2}}, {{20, "alpha"}}), KTRNDM_ERR_DUPLICATE},
  };
  for (const auto &c : bad) {
    ERRLIB_ErrorStack_Clear(es);
    uint32_t count = model->count;
    EXPECT_EQ(KTRNDM_AddEntity(model, c.l, nullptr, es), 1) << c.what;
    EXPECT_EQ(lastId(es), c.id) << c.what;
    EXPECT_EQ(model->count, count) << c.what;
  }
  // A type without key attributes takes any number of equal instances.
  ERRLIB_ErrorStack_Clear(es);
  for (int i = 0; i < 3; i++) ASSERT_EQ(KTRNDM_AddEntity(model, list({{0, 9}}), nullptr, es), 0);
  EXPECT_EQ(model->count, 9u);
  // Six sample instances and three more make nine, one over the eight slots, so the array has
  // grown to 16.
  EXPECT_EQ(model->capacity, 16u);
  // A type definition given again takes the new list and keeps its entity.
  KTRNDM_Entity *svcType = (KTRNDM_Entity *)MapInt32_Get(model->typeDefs, 2)->value;
  ASSERT_EQ(KTRNDM_AddEntity(model, list({{0, 1}, {7, 2}, {12, 20}}, {{8, "Svc"}}), nullptr, es),
            0);
  // Holders of the old pointer stay valid because the entity itself is kept. Its list is replaced
  // whole, in the order given, unlike an attribute definition, which merges key by key.
  EXPECT_EQ((KTRNDM_Entity *)MapInt32_Get(model->typeDefs, 2)->value, svcType);
  EXPECT_EQ(keyOrder(svcType), (std::vector<int>{0, 7, 12, 8}));
}

TEST_F(KtdmTest, Searches) {
  ASSERT_EQ(load(dm_test::sampleModel()), 0);
  // Unique: none, one, several.
  KTRNDM_Entity *e = (KTRNDM_Entity *)-1;
  EXPECT_EQ(KTRNDM_FindUniqueEntity(model, 2, list({}, {{20, "none"}}), &e, es), 0);
  EXPECT_EQ(e, nullptr);
  // A null key list matches every instance of the type, and with two services the result is
  // ambiguous. An empty list, further down, matches nothing at all.
  EXPECT_EQ(KTRNDM_FindUniqueEntity(model, 2, nullptr, &e, es), 1);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_AMBIGUOUS);
  // A key the candidates lack: they do not match, their records stay.
  ERRLIB_ErrorStack_Clear(es);
  // Attribute 21 is present in beta but not in alpha. Comparing alpha leaves a record even though
  // the search succeeds, so a record on the stack is no proof of failure here.
  EXPECT_EQ(KTRNDM_FindUniqueEntity(model, 2, list({}, {{21, "q"}}), &e, es), 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(strings(e, 20), std::vector<std::string>{"beta"});
  EXPECT_TRUE(hasRecord(es, MOD_COMMON, KTRNDM_ERR_COMPARE));
  // An empty key list matches nothing.
  EXPECT_EQ(KTRNDM_FindUniqueEntity(model, 2, list({}), &e, es), 0);
  EXPECT_EQ(e, nullptr);

  // GetEntity: the key list must be exactly the primary key.
  ERRLIB_ErrorStack_Clear(es);
  // The key of type 6 is made of attributes 20 and 59. One entry more, such as the type itself, or
  // one fewer is refused.
  EXPECT_EQ(KTRNDM_GetEntity(model, 6, list({}, {{20, "beta"}, {59, "Default"}}), &e, es), 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KTRNDM_GetEntity(model, 6, list({{0, 6}}, {{20, "beta"}, {59, "Default"}}), &e, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_AMBIGUOUS);
  EXPECT_EQ(KTRNDM_GetEntity(model, 6, list({}, {{20, "beta"}}), &e, es), 1);
  EXPECT_EQ(KTRNDM_GetEntity(model, 44, list({}), &e, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_NOT_FOUND);

  // Walking instances and definitions with positions.
  ERRLIB_ErrorStack_Clear(es);
  std::vector<std::string> names;
  int32_t position = -1;
  // The walk ends when the entity becomes null. The position belongs to the walk and is handed
  // from call to call.
  for (KTRNDM_GetFirstEntity(model, 2, &position, &e, es); e != nullptr;
       KTRNDM_GetNextEntity(model, 2, &position, &e, es))
    names.push_back(strings(e, 20)[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));
  std::vector<int32_t> ids;
  for (KTRNDM_GetFirstEntity(model, 1, &position, &e, es); e != nullptr;
       KTRNDM_GetNextEntity(model, 1, &position, &e, es))
    ids.push_back(position);
  // For definitions the position is the id itself. The ids do not come in sorted order: the
  // built-in types 1 and 0 lead, the same order in which a save numbers them.
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 0, 2, 5, 6, 12, 9}));
  // With a position and keys, a definition search starts at the key's id.
  ASSERT_EQ(KTRNDM_FindFirstEntity(model, 0, list({{1, 100}}), &position, &e, es), 0);
  EXPECT_EQ(position, 100);
  EXPECT_EQ(KTRNDM_FindFirstEntity(model, 0, list({{1, 4444}}), &position, &e, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_POSITION);
  // Searching by name works without a position, as AddingDefinitionsAndInstances does, but with
  // one the list must contain the id to start from.
  EXPECT_EQ(KTRNDM_FindFirstEntity(model, 0, list({}, {{2, "Hosts"}}), &position, &e, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_POSITION);
  position = 4444;
  EXPECT_EQ(KTRNDM_FindNextEntity(model, 0, nullptr, &position, &e, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_POSITION);
  // Continuing a search needs a position, while starting one accepts null.
  EXPECT_EQ(KTRNDM_FindNextEntity(model, 2, nullptr, nullptr, &e, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_ARGUMENT);
}

TEST_F(KtdmTest, KeyValues) {
  ASSERT_EQ(load(dm_test::sampleModel()), 0);
  KTRNDM_Entity *alpha = service("alpha");
  auto entry = [](int key, const char *text) { return KTRN_KeyVal_CreateString(key, text); };
  // Multi-valued: inserted after the run of its key, before later keys.
  KTRN_KeyVal *h3 = entry(100, "h3");
  ASSERT_EQ(KTRNDM_Entity_AddKeyValue(model, alpha, h3, es), 0);
  EXPECT_EQ(keyOrder(alpha), (std::vector<int>{0, 20, 22, 100, 100, 100, 101}));
  EXPECT_EQ(strings(alpha, 100), (std::vector<std::string>{"h1", "h2", "h3"}));
  // A first value is appended; a second single value is refused; a key
  // attribute takes no further value.
  KTRN_KeyVal *q = entry(21, "q1");
  ASSERT_EQ(KTRNDM_Entity_AddKeyValue(model, alpha, q, es), 0);
  // The same entry is offered twice and destroyed at the end of the test, so the model must store
  // a copy and leave the caller's entry alone.
  EXPECT_EQ(KTRNDM_Entity_AddKeyValue(model, alpha, q, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_SINGLE_VALUED);
  KTRN_KeyVal *name = entry(20, "other");
  EXPECT_EQ(KTRNDM_Entity_AddKeyValue(model, alpha, name, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_KEY_VALUE);
  // A second value of an attribute without definition.
  KTRN_KeyVal *odd = entry(5000, "z");
  // One value is accepted for an id that no definition describes; the next one is refused because
  // the definition is absent.
  ASSERT_EQ(KTRNDM_Entity_AddKeyValue(model, alpha, odd, es), 0);
  EXPECT_EQ(KTRNDM_Entity_AddKeyValue(model, alpha, odd, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_ABSENT);

  // Replace: a key attribute by its own or another instance's value is
  // refused; the caller's pointer moves into the list.
  KTRN_KeyVal *same = entry(20, "alpha"), *taken = entry(20, "beta"), *fresh = entry(20, "gamma");
  EXPECT_EQ(KTRNDM_Entity_ReplaceKeyValue(model, alpha, &same, 0, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_DUPLICATE);
  EXPECT_EQ(KTRNDM_Entity_ReplaceKeyValue(model, alpha, &taken, 0, es), 1);
  KTRN_KeyVal *moved = fresh;
  ASSERT_EQ(KTRNDM_Entity_ReplaceKeyValue(model, alpha, &moved, 0, es), 0);
  // The pointer now leads to the model's own entry, which the caller must not destroy. `fresh`
  // still holds the original for the cleanup below.
  EXPECT_NE(moved, fresh);
  EXPECT_STREQ(KTRN_KeyVal_GetString(moved), "gamma");
  KTRN_KeyVal *hx = entry(100, "hx");
  KTRN_KeyVal *at = hx;
  // Indexes count from 0 among the values of the key, so 3 is one past h1, h2 and h3. The failure
  // leaves `at` on hx, and the next call can use it again with index 1, which replaces h2.
  EXPECT_EQ(KTRNDM_Entity_ReplaceKeyValue(model, alpha, &at, 3, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_ABSENT);
  ASSERT_EQ(KTRNDM_Entity_ReplaceKeyValue(model, alpha, &at, 1, es), 0);
  EXPECT_EQ(strings(alpha, 100), (std::vector<std::string>{"h1", "hx", "h3"}));

  // Delete: key attributes never; missing values 21.
  EXPECT_EQ(KTRNDM_Entity_DeleteKeyValue(model, alpha, 20, 0, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_KEY_DELETE);
  EXPECT_EQ(KTRNDM_Entity_DeleteAllKeyValue(model, alpha, 20, es), 1);
  EXPECT_EQ(KTRNDM_Entity_DeleteKeyValue(model, alpha, 100, 3, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_ABSENT);
  ASSERT_EQ(KTRNDM_Entity_DeleteKeyValue(model, alpha, 100, 0, es), 0);
  EXPECT_EQ(strings(alpha, 100), (std::vector<std::string>{"hx", "h3"}));
  ASSERT_EQ(KTRNDM_Entity_DeleteAllKeyValue(model, alpha, 100, es), 0);
  EXPECT_TRUE(strings(alpha, 100).empty());
  // Deleting all values fails when none is left, so repeating the call is an error.
  EXPECT_EQ(KTRNDM_Entity_DeleteAllKeyValue(model, alpha, 100, es), 1);
  // The originals are still the test's own after both the accepted and the refused calls.
  for (KTRN_KeyVal *v : {h3, q, name, odd, same, taken, fresh, hx}) KTRN_KeyVal_Destroy(v);

  // Values with defaults: absent gives the default and an empty stack.
  ERRLIB_PUSH(es, MOD_OS, 99, "before");
  int32_t n = -1;
  EXPECT_EQ(KTRNDM_Entity_GetInt32Value(alpha, 4444, &n, 17, es), 0);
  EXPECT_EQ(n, 17);
  // Reading with a default empties the whole stack, including record 99 from before. A caller that
  // still needs earlier records has to look at them first.
  EXPECT_EQ(es->count, 0);
  char *text = nullptr;
  EXPECT_EQ(KTRNDM_Entity_GetStringValue(alpha, 4444, &text, "dflt", es), 0);
  EXPECT_STREQ(text, "dflt");
  // The default comes back as an allocated text as well, so the caller frees the result in either
  // case.
  MMFLAT_Free(text, MM_AT(es));
  EXPECT_EQ(KTRNDM_Entity_GetStringValue(alpha, 21, &text, "dflt", es), 0);
  EXPECT_STREQ(text, "q1");
  MMFLAT_Free(text, MM_AT(es));
  EXPECT_EQ(KTRNDM_Entity_GetBooleanValue(alpha, 101, &n, 0, es), 0);
  EXPECT_EQ(n, 1);
  // The value entries of several ids stop at the first one absent.
  const int32_t ids[] = {20, 4444, 22};
  KTRN_KeyVal *values[3];
  // Entry 0 is filled and entry 1 is null, so after a failure the array may be partly set. Nothing
  // is checked for the third id, which lies behind the absent one.
  EXPECT_EQ(KTRNDM_Entity_GetArrayOfAttributeVal(alpha, 3, ids, values, es), 1);
  EXPECT_NE(values[0], nullptr);
  EXPECT_EQ(values[1], nullptr);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_ABSENT);
  KTRN_AttrList *pk = nullptr;
  ASSERT_EQ(KTRNDM_Entity_GetPKAttributes(model, alpha, &pk, es), 0);
  EXPECT_EQ(KTRN_AttrList_GetNrEntries(pk), 1);
  // Shows the key as replaced above. The list is made for the caller, who destroys it.
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_GetFirst(pk)), "gamma");
  KTRN_AttrList_Destroy(pk);
}

TEST_F(KtdmTest, DeletesAndLargeStrings) {
  ASSERT_EQ(load(dm_test::sampleModel()), 0);
  std::vector<KTRNDM_Entity *> notes;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(KTRNDM_AddEntity(model, list({{0, 9}, {13, i}}), nullptr, es), 0);
    // A new instance is appended, so right after the call it is the last one in the array.
    notes.push_back(model->instances[model->count - 1]);
  }
  // Deleting the first of three moves the last into its slot.
  uint32_t first = model->count - 3;
  ASSERT_EQ(KTRNDM_DeleteEntity(model, notes[0], es), 0);
  // The slots n0, n1, n2 become n2, n1. Instance order is therefore not kept across a deletion,
  // and an index remembered from before may name another entity.
  EXPECT_EQ(model->instances[first], notes[2]);
  // An entity that was never added to the model. Its type 9 exists, so the refusal rests on the
  // entity itself not being found.
  KTRNDM_Entity stranger = {9, nullptr, nullptr, {}};
  EXPECT_EQ(KTRNDM_DeleteEntity(model, &stranger, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_NOT_FOUND);
  KTRNDM_Entity *def = (KTRNDM_Entity *)MapInt32_Get(model->attributeDefs, 100)->value;
  EXPECT_EQ(KTRNDM_DeleteEntity(model, def, es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_DEFINITION_DELETE);

  // A text of 10 characters, size 8: two pieces, read back whole.
  KTRNDM_Entity *beta = service("beta");
  ASSERT_EQ(KTRNDM_Entity_AddLargeString(model, beta, 100, "0123456789", es), 0);
  EXPECT_EQ(strings(beta, 100), (std::vector<std::string>{"01234567", "89"}));
  char *text = nullptr;
  ASSERT_EQ(KTRNDM_Entity_GetLargeString(beta, 100, &text, es), 0);
  EXPECT_STREQ(text, "0123456789");
  MMFLAT_Free(text, MM_AT(es));
  // An absent text is a success with a null pointer, so there is nothing to free.
  ASSERT_EQ(KTRNDM_Entity_GetLargeString(beta, 4444, &text, es), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(KTRNDM_Entity_AddLargeString(model, beta, 100, "", es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_EMPTY_TEXT);
  // A single-valued attribute fails at the second piece; the first is
  // taken back.
  std::vector<int> before = keyOrder(beta);
  EXPECT_EQ(KTRNDM_Entity_AddLargeString(model, beta, 102, "0123456789", es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_SINGLE_VALUED);
  EXPECT_EQ(keyOrder(beta), before);
  // A size of 0 never ends: refused.
  ASSERT_EQ(KTRNDM_AddEntity(model, list({{0, 0}, {1, 102}, {4, 0}}), nullptr, es), 0);
  EXPECT_EQ(KTRNDM_Entity_AddLargeString(model, beta, 102, "abc", es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_EMPTY_TEXT);
}

TEST_F(KtdmTest, SplitModel) {
  // The static file needs no DmVersion. The dynamic file below carries it together with the path
  // of the static one.
  ASSERT_TRUE(writeFile("static.dm", "[KtrnDM]\n" + dm_test::sampleDefinitions()));
  ASSERT_TRUE(writeFile("dyn.dm", "[KtrnDM]\nDmVersion=9\nDMStatic=" + path("static.dm") + "\n" +
                                      dm_test::sampleInstances()));
  // Starting from a null model, the call finds the static file through DMStatic and loads both
  // parts.
  ASSERT_EQ(KTRNDM_INI_OpenDmDynamic(&model, path("dyn.dm").c_str(), es), 0) << lastId(es);
  EXPECT_EQ(model->dmVersion, 9);
  EXPECT_EQ(model->count, 6u);
  EXPECT_EQ(std::string(model->fileName), path("dyn.dm"));
  EXPECT_EQ(std::string(model->staticFileName), path("static.dm"));
  // A model with a file name is not fit for another dynamic part.
  EXPECT_EQ(KTRNDM_INI_OpenDmDynamic(&model, path("dyn.dm").c_str(), es), 1);
  EXPECT_EQ(lastId(es), KTRNDM_ERR_POSITION);
  KTRNDM_Destroy(model, es);
  model = nullptr;
  // Static first, then the dynamic part into it.
  ASSERT_EQ(KTRNDM_INI_OpenDmStatic(&model, path("static.dm").c_str(), es), 0);
  EXPECT_EQ(model->count, 0u);
  ASSERT_EQ(KTRNDM_INI_OpenDmDynamic(&model, path("dyn.dm").c_str(), es), 0);
  EXPECT_EQ(model->count, 6u);
  KTRNDM_Destroy(model, es);
  model = nullptr;
  // A DMStatic longer than its limit: the file is read as a whole model.
  ASSERT_TRUE(writeFile(
      "whole.dm", dm_test::sampleModel("DmVersion=3\nDMStatic=" + std::string(200, 's') + "\n")));
  ASSERT_EQ(KTRNDM_INI_OpenDmDynamic(&model, path("whole.dm").c_str(), es), 0);
  EXPECT_EQ(model->staticFileName, nullptr);
  EXPECT_EQ(model->count, 6u);
}

}  // namespace
