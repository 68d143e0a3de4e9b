// Data-model files for tests: a sample model with services, templates, data
// sources and mechanisms, written as the file format has it.
#ifndef TARNW_WIRE_TESTS_DMSAMPLE_H
#define TARNW_WIRE_TESTS_DMSAMPLE_H

#include <string>
#include <vector>

#include "runtime/errlib.h"

namespace dm_test {

// The two pointers are borrowed, not copied; the tables below fill them with string literals,
// which outlive every use.
struct AttributeDef {
  int id;
  const char *name;
  const char *type;
  int size;
};

// One "[Attribute_n]" section with a display group.
inline std::string attributeSection(int n, const AttributeDef &a) {
  return "[Attribute_" + std::to_string(n) + "]\nType=0\nAttributeId=" + std::to_string(a.id) +
         "\nAttributeName=" + a.name + "\nAttributeType=" + a.type +
         "\nAttributeSize=" + std::to_string(a.size) +
         "\nAttributeValidationType=none\nAttributeDisplayGroup=General\n";
}

// The attributes every model defines first: those of the attribute and
// entity descriptions themselves.
inline std::vector<AttributeDef> entityAttributes() {
  return {
      {0, "Type", "integer", 4},
      {1, "AttributeId", "integer", 4},
      {7, "TypeId", "integer", 4},
      {8, "TypeName", "string", 32},
      {11, "Attributes", "integerarray", 4},
      {12, "PrimaryKey", "integerarray", 4},
  };
}

// The head of a model of services: the file header, the definitions every
// model has (Type … PrimaryKey, ServiceName) followed by `serviceAttributes`,
// the attribute entity and the service entity keyed by its name, which lists
// each of `serviceAttributes` as one of its attributes. Services follow as
// "[Service_n]" sections.
inline std::string serviceModelHead(const std::vector<AttributeDef> &serviceAttributes) {
  std::vector<AttributeDef> defs = entityAttributes();
  // Must be defined here because the service entity names id 20 as its primary key. Callers
  // therefore pass only their additional attributes.
  defs.push_back({20, "ServiceName", "string", 32});
  defs.insert(defs.end(), serviceAttributes.begin(), serviceAttributes.end());
  std::string text = "[KtrnDM]\nDmVersion=1285\nNrOfBackups=3\n";
  int n = 0;
  // Sections are numbered from 0 without gaps. With two extra attributes there are 6 + 1 + 2 = 9
  // definitions, "[Attribute_0]" to "[Attribute_8]".
  for (const AttributeDef &a : defs) text += attributeSection(n++, a);
  text +=
      "[Entity_0]\nType=1\nTypeId=0\nTypeName=Attribute\nPrimaryKey=1\nPrimaryKey0=1\n"
      "[Entity_1]\nType=1\nTypeId=2\nTypeName=Service\nPrimaryKey=1\nPrimaryKey0=20\n"
      "Attributes=" +
      std::to_string(serviceAttributes.size()) + "\n";
  // The lines written must agree with the count above. Ids 21 and 100 give "Attributes=2",
  // "Attributes0=21" and "Attributes1=100"; an empty list gives "Attributes=0" and no further
  // lines.
  for (size_t i = 0; i < serviceAttributes.size(); i++)
    text += "Attributes" + std::to_string(i) + "=" + std::to_string(serviceAttributes[i].id) + "\n";
  return text;
}

// Built once on first use and then shared, so the returned reference stays valid for later
// callers. The 6 common attributes and 17 more make 23.
inline const std::vector<AttributeDef> &sampleAttributes() {
  static const std::vector<AttributeDef> defs = [] {
    std::vector<AttributeDef> d = entityAttributes();
    d.insert(d.end(), {
                          {13, "ProfileId", "integer", 4},
                          {20, "ServiceName", "string", 32},
                          {21, "Qualifier", "string", 32},
                          {22, "AgentLink", "integer", 4},
                          {24, "TemplateName", "string", 32},
                          {59, "DataSourceName", "string", 32},
                          {76, "Mechanisms", "stringarray", 64},
                          {77, "LogonMethods", "stringarray", 64},
                          {100, "Hosts", "stringarray", 8},
                          {101, "Enabled", "boolean", 4},
                          {102, "Note", "string", 8},
                          {166, "MechanismName", "string", 64},
                          {167, "ProviderName", "string", 64},
                          {168, "ProviderMechName", "string", 64},
                          {169, "MechanismKind", "string", 16},
                          {170, "LibraryPath", "string", 256},
                          {171, "EntryPoint", "string", 64},
                      });
    return d;
  }();
  return defs;
}

// The entity lists refer to attributes by id, so an id changed in the table above must be changed
// here too. The DataSource entity has a key of two parts, 20 and 59, and the Note entity has no
// key at all.
inline std::string sampleDefinitions() {
  std::string s;
  int n = 0;
  for (const AttributeDef &a : sampleAttributes()) s += attributeSection(n++, a);
  s += "[Entity_0]\nType=1\nTypeId=0\nTypeName=Attribute\nPrimaryKey=1\nPrimaryKey0=1\n"
       "[Entity_1]\nType=1\nTypeId=2\nTypeName=Service\nPrimaryKey=1\nPrimaryKey0=20\n"
       "Attributes=4\nAttributes0=21\nAttributes1=22\nAttributes2=100\nAttributes3=101\n"
       "[Entity_2]\nType=1\nTypeId=5\nTypeName=ServiceTemplate\nPrimaryKey=1\nPrimaryKey0=24\n"
       "[Entity_3]\nType=1\nTypeId=6\nTypeName=DataSource\nPrimaryKey=2\nPrimaryKey0=20\n"
       "PrimaryKey1=59\nAttributes=2\nAttributes0=76\nAttributes1=77\n"
       "[Entity_4]\nType=1\nTypeId=12\nTypeName=Mechanism\nPrimaryKey=1\nPrimaryKey0=166\n"
       "[Entity_5]\nType=1\nTypeId=9\nTypeName=Note\n";
  return s;
}

// Each section's Type repeats the TypeId of its entity: 2, 5, 6 or 12. The entries also refer to
// each other by name: the data source belongs to service "beta" and lists the mechanism
// "Anonymous", which the last section describes. Renaming one side breaks the match. Enabled is
// declared boolean, yet "alpha" gives it 5, a value other than 0 or 1.
inline std::string sampleInstances() {
  return "[Service_0]\nType=2\nServiceName=alpha\nAgentLink=0\nHosts=2\nHosts0=h1\nHosts1=h2\n"
         "Enabled=5\n"
         "[Service_1]\nType=2\nServiceName=beta\nAgentLink=1\nQualifier=q\n"
         "[ServiceTemplate_0]\nType=5\nTemplateName=tmpl\nQualifier=fromTemplate\nAgentLink=1\n"
         "Hosts=1\nHosts0=th\nNote=x\n"
         "[ServiceTemplate_1]\nType=5\nTemplateName=agent\nAgentLink=0\n"
         "[DataSource_0]\nType=6\nServiceName=beta\nDataSourceName=Default\nMechanisms=1\n"
         "Mechanisms0=Anonymous\nLogonMethods=2\nLogonMethods0=none\nLogonMethods1=user\n"
         "[Mechanism_0]\nType=12\nMechanismName=Anonymous\nProviderName=AnonProvider\n"
         "ProviderMechName=anonymous\nMechanismKind=dynamic\nLibraryPath=liboxvgan20.so\n"
         "EntryPoint=CVGSS_Anonymous_Init\n";
}

// `header` replaces the lines right below "[KtrnDM]" and must end with a newline, or the first
// attribute section would be glued to its last line. Definitions go before the instances that use
// them.
inline std::string sampleModel(const std::string &header = "DmVersion=1285\nNrOfBackups=3\n") {
  return "[KtrnDM]\n" + header + sampleDefinitions() + sampleInstances();
}

// Whether the stack holds a record of that module and id.
inline bool hasRecord(ERRLIB_ErrorStack *stack, int origin, int id) {
  for (int32_t i = 0; stack != nullptr && i < stack->count; i++)
    if (stack->records[i]->origin == origin && stack->records[i]->id == id) return true;
  return false;
}

// The newest record's id, or -1.
inline int lastId(ERRLIB_ErrorStack *stack) {
  return stack != nullptr && stack->count > 0 ? stack->records[stack->count - 1]->id : -1;
}

}  // namespace dm_test

#endif
