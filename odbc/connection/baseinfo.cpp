/*
 * Answers ODBC information requests from sorted tables, the driver's first and the framework's
 * defaults after it, and corrects the answers by the connection's state. SQLGetInfo is the
 * application's way in: it handles a few types itself, calls getInfo for the rest, applies
 * adjustments meant for the application alone and writes the result by its kind. getInfo first
 * settles types that depend on other answers, asking for those through getIntInfo and getCharInfo,
 * which call it again. Text built on the heap travels with a mustFree flag, and whoever receives
 * the flag set must release the text.
 */
#include "odbc/connection/baseinfo.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "foundation/ramfree.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basestr.h"

// A value field holds either a number or a text's address, so the address is cast to an integer as
// wide as a pointer.
#define TEXT(s) reinterpret_cast<intptr_t>(s)

// Entries must stay in ascending order of information type without duplicates, because searchTable
// halves the range on each step. An entry out of place would be missed for some types. A new entry
// also needs BASE_INFO_ENTRY_COUNT raised.
const BaseInfoEntry BASE_INFO_ARRAY[] = {
    {0, 0, BASE_INFO_INT16},
    {1, 0, BASE_INFO_INT16},
    {7, TEXT("05.00.0000"), BASE_INFO_STRING},
    {8, 1, BASE_INFO_INT32},
    {9, 1, BASE_INFO_INT16},
    {11, TEXT("N"), BASE_INFO_STRING},
    {12, 1, BASE_INFO_INT16},
    {13, TEXT(""), BASE_INFO_STRING},
    {14, TEXT("\\"), BASE_INFO_STRING},
    {15, 0, BASE_INFO_INT16},
    {17, BASE_RES_DBMS_NAME, BASE_INFO_RESOURCE},
    {19, TEXT("N"), BASE_INFO_STRING},
    {20, TEXT("N"), BASE_INFO_STRING},
    {21, TEXT("Y"), BASE_INFO_STRING},
    {22, 1, BASE_INFO_INT16},
    {23, 2, BASE_INFO_INT16},
    {24, 2, BASE_INFO_INT16},
    {25, TEXT("N"), BASE_INFO_STRING},
    {27, TEXT("N"), BASE_INFO_STRING},
    {28, 1, BASE_INFO_INT16},
    {29, TEXT(" "), BASE_INFO_STRING},
    {31, 18, BASE_INFO_INT16},
    {32, 0, BASE_INFO_INT16},
    {33, 0, BASE_INFO_INT16},
    {34, 0, BASE_INFO_INT16},
    {36, TEXT("N"), BASE_INFO_STRING},
    {37, TEXT("Y"), BASE_INFO_STRING},
    {38, TEXT("Y"), BASE_INFO_STRING},
    {39, BASE_RES_SCHEMA_TERM, BASE_INFO_RESOURCE},
    {40, BASE_RES_PROCEDURE_TERM, BASE_INFO_RESOURCE},
    {41, TEXT("."), BASE_INFO_STRING},
    {42, BASE_RES_CATALOG_TERM, BASE_INFO_RESOURCE},
    {43, 9, BASE_INFO_INT32},
    {44, 1, BASE_INFO_INT32},
    {45, BASE_RES_TABLE_TERM, BASE_INFO_RESOURCE},
    {46, 1, BASE_INFO_INT16},
    {48, 0, BASE_INFO_INT32},
    {53, 0, BASE_INFO_INT32},
    {54, 0, BASE_INFO_INT32},
    {55, 0, BASE_INFO_INT32},
    {56, 0, BASE_INFO_INT32},
    {57, 0, BASE_INFO_INT32},
    {58, 0, BASE_INFO_INT32},
    {59, 0, BASE_INFO_INT32},
    {60, 0, BASE_INFO_INT32},
    {61, 0, BASE_INFO_INT32},
    {62, 0, BASE_INFO_INT32},
    {63, 0, BASE_INFO_INT32},
    {64, 0, BASE_INFO_INT32},
    {65, 0, BASE_INFO_INT32},
    {66, 0, BASE_INFO_INT32},
    {67, 0, BASE_INFO_INT32},
    {68, 0, BASE_INFO_INT32},
    {69, 0, BASE_INFO_INT32},
    {70, 0, BASE_INFO_INT32},
    {71, 0, BASE_INFO_INT32},
    {73, TEXT("N"), BASE_INFO_STRING},
    {74, 2, BASE_INFO_INT16},
    {75, 1, BASE_INFO_INT16},
    {77, TEXT("03.52"), BASE_INFO_STRING},
    {78, 0, BASE_INFO_INT32},
    {80, 7, BASE_INFO_INT32},
    {81, 11, BASE_INFO_INT32},
    {82, 0, BASE_INFO_INT32},
    {83, 0, BASE_INFO_INT32},
    {84, 0, BASE_INFO_INT16},
    {85, 1, BASE_INFO_INT16},
    {86, 1, BASE_INFO_INT32},
    {87, TEXT("N"), BASE_INFO_STRING},
    {88, 2, BASE_INFO_INT16},
    {89, TEXT(""), BASE_INFO_STRING},
    {90, TEXT("Y"), BASE_INFO_STRING},
    {91, 31, BASE_INFO_INT32},
    {92, 1, BASE_INFO_INT32},
    {93, 3, BASE_INFO_INT16},
    {94, TEXT(""), BASE_INFO_STRING},
    {95, 31, BASE_INFO_INT32},
    {96, 3, BASE_INFO_INT32},
    {97, 0, BASE_INFO_INT16},
    {98, 0, BASE_INFO_INT16},
    {99, 0, BASE_INFO_INT16},
    {100, 0, BASE_INFO_INT16},
    {101, 0, BASE_INFO_INT16},
    {102, 0, BASE_INFO_LIMIT32},
    {103, TEXT("N"), BASE_INFO_STRING},
    {104, 0, BASE_INFO_LIMIT32},
    {105, 0, BASE_INFO_LIMIT32},
    {106, 0, BASE_INFO_INT16},
    {108, 0, BASE_INFO_LIMIT32},
    {109, 0, BASE_INFO_INT32},
    {110, 0, BASE_INFO_INT32},
    {111, TEXT("Y"), BASE_INFO_STRING},
    {112, 0, BASE_INFO_LIMIT32},
    {113, TEXT("N"), BASE_INFO_STRING},
    {114, 1, BASE_INFO_INT16},
    {115, 41, BASE_INFO_INT32},
    {116, 0, BASE_INFO_INT16},
    {117, 0, BASE_INFO_INT32},
    {118, 1, BASE_INFO_INT32},
    {119, 0, BASE_INFO_INT32},
    {120, 0, BASE_INFO_INT32},
    {121, 0, BASE_INFO_INT32},
    {122, 0, BASE_INFO_INT32},
    {123, 0, BASE_INFO_INT32},
    {124, 0, BASE_INFO_INT32},
    {125, 0, BASE_INFO_INT32},
    {126, 0, BASE_INFO_INT32},
    {127, 0, BASE_INFO_INT32},
    {128, 0, BASE_INFO_INT32},
    {129, 0, BASE_INFO_INT32},
    {130, 0, BASE_INFO_INT32},
    {131, 0, BASE_INFO_INT32},
    {132, 0, BASE_INFO_INT32},
    {133, 0, BASE_INFO_INT32},
    {134, 1, BASE_INFO_INT32},
    {136, 0, BASE_INFO_INT32},
    {137, 0, BASE_INFO_INT32},
    {138, 0, BASE_INFO_INT32},
    {139, 0, BASE_INFO_INT32},
    {140, 0, BASE_INFO_INT32},
    {141, 1, BASE_INFO_INT32},
    {142, 0, BASE_INFO_INT32},
    {143, 1, BASE_INFO_INT32},
    {144, 0, BASE_INFO_INT32},
    {145, 0, BASE_INFO_INT32},
    {146, 1, BASE_INFO_INT32},
    {147, 2176, BASE_INFO_INT32},
    {148, 3, BASE_INFO_INT32},
    {149, 0, BASE_INFO_INT32},
    {150, 0, BASE_INFO_INT32},
    {151, 0, BASE_INFO_INT32},
    {152, 1, BASE_INFO_INT32},
    {153, 2, BASE_INFO_INT32},
    {154, 3, BASE_INFO_INT32},
    {155, 0, BASE_INFO_INT32},
    {156, 0, BASE_INFO_INT32},
    {157, 0, BASE_INFO_INT32},
    {158, 0, BASE_INFO_INT32},
    {159, 0, BASE_INFO_INT32},
    {160, 0, BASE_INFO_INT32},
    {161, 0, BASE_INFO_INT32},
    {162, 0, BASE_INFO_INT32},
    {163, 0, BASE_INFO_INT32},
    {164, 0, BASE_INFO_INT32},
    {165, 0, BASE_INFO_INT32},
    {166, 3, BASE_INFO_INT32},
    {167, 0, BASE_INFO_INT32},
    {168, 0, BASE_INFO_INT32},
    {169, 64, BASE_INFO_INT32},
    {170, 3, BASE_INFO_INT32},
    {172, 7, BASE_INFO_INT32},
    {1012, TEXT(""), BASE_INFO_STRING},
    {1013, TEXT(""), BASE_INFO_STRING},
    {1014, TEXT(""), BASE_INFO_STRING},
    {1015, TEXT(""), BASE_INFO_STRING},
    {1016, TEXT("_0123456789"), BASE_INFO_STRING},
    {1018, TEXT(""), BASE_INFO_STRING},
    {1019, TEXT("_0123456789"), BASE_INFO_STRING},
    {1020, 0, BASE_INFO_INT16},
    {1021, 65535, BASE_INFO_INT16},
    {1022, 0, BASE_INFO_INT16},
    {1023, TEXT("FOR UPDATE OF"), BASE_INFO_STRING},
    {1024, 1, BASE_INFO_INT16},
    {1025, 0, BASE_INFO_INT32},
    {1026, 0, BASE_INFO_INT16},
    {1027, TEXT(""), BASE_INFO_STRING},
    {10000, TEXT("1995"), BASE_INFO_STRING},
    {10001, 1, BASE_INFO_INT32},
    {10002, TEXT("N"), BASE_INFO_STRING},
    {10004, TEXT(""), BASE_INFO_STRING},
    {10005, 0, BASE_INFO_INT16},
    {10021, 0, BASE_INFO_INT32},
    {10022, 0, BASE_INFO_LIMIT32},
};

#undef TEXT

// The count is also the search range of the default table, so a mismatch would hide the last
// entries or read past the end.
static_assert(sizeof BASE_INFO_ARRAY / sizeof BASE_INFO_ARRAY[0] == BASE_INFO_ENTRY_COUNT,
              "the framework's information table");

// Has no successor, so a search that reaches this table ends with it.
const BaseInfoType BASE_DEFAULT_INFO = {BASE_INFO_ENTRY_COUNT, nullptr, BASE_INFO_ARRAY};

namespace {

// Information types answered or adjusted here.
enum : uint16_t {
  INFO_MAX_DRIVER_CONNECTIONS = SQL_MAX_DRIVER_CONNECTIONS,                    // 0
  INFO_MAX_CONCURRENT_ACTIVITIES = SQL_MAX_CONCURRENT_ACTIVITIES,              // 1
  INFO_DATA_SOURCE_NAME = SQL_DATA_SOURCE_NAME,                                // 2
  INFO_DRIVER_NAME = SQL_DRIVER_NAME,                                          // 6
  INFO_FETCH_DIRECTION = SQL_FETCH_DIRECTION,                                  // 8
  INFO_DATABASE_NAME = SQL_DATABASE_NAME,                                      // 16
  INFO_PROCEDURES = SQL_PROCEDURES,                                            // 21
  INFO_ACCESSIBLE_PROCEDURES = SQL_ACCESSIBLE_PROCEDURES,                      // 20
  INFO_CURSOR_COMMIT_BEHAVIOR = SQL_CURSOR_COMMIT_BEHAVIOR,                    // 23
  INFO_CURSOR_ROLLBACK_BEHAVIOR = SQL_CURSOR_ROLLBACK_BEHAVIOR,                // 24
  INFO_IDENTIFIER_QUOTE_CHAR = SQL_IDENTIFIER_QUOTE_CHAR,                      // 29
  INFO_MAX_SCHEMA_NAME_LEN = SQL_MAX_SCHEMA_NAME_LEN,                          // 32
  INFO_MAX_PROCEDURE_NAME_LEN = SQL_MAX_PROCEDURE_NAME_LEN,                    // 33
  INFO_MAX_CATALOG_NAME_LEN = SQL_MAX_CATALOG_NAME_LEN,                        // 34
  INFO_MULT_RESULT_SETS = SQL_MULT_RESULT_SETS,                                // 36
  INFO_OUTER_JOINS = SQL_OUTER_JOINS,                                          // 38
  INFO_SCHEMA_TERM = SQL_SCHEMA_TERM,                                          // 39
  INFO_PROCEDURE_TERM = SQL_PROCEDURE_TERM,                                    // 40
  INFO_CATALOG_NAME_SEPARATOR = SQL_CATALOG_NAME_SEPARATOR,                    // 41
  INFO_CATALOG_TERM = SQL_CATALOG_TERM,                                        // 42
  INFO_SCROLL_CONCURRENCY = SQL_SCROLL_CONCURRENCY,                            // 43
  INFO_SCROLL_OPTIONS = SQL_SCROLL_OPTIONS,                                    // 44
  INFO_USER_NAME = SQL_USER_NAME,                                              // 47
  INFO_LOCK_TYPES = SQL_LOCK_TYPES,                                            // 78
  INFO_POS_OPERATIONS = SQL_POS_OPERATIONS,                                    // 79
  INFO_BOOKMARK_PERSISTENCE = SQL_BOOKMARK_PERSISTENCE,                        // 82
  INFO_FILE_USAGE = SQL_FILE_USAGE,                                            // 84
  INFO_KEYWORDS = SQL_KEYWORDS,                                                // 89
  INFO_SCHEMA_USAGE = SQL_SCHEMA_USAGE,                                        // 91
  INFO_CATALOG_USAGE = SQL_CATALOG_USAGE,                                      // 92
  INFO_QUOTED_IDENTIFIER_CASE = SQL_QUOTED_IDENTIFIER_CASE,                    // 93
  // The aliases are resolved in different places. This one is looked up under its own number first
  // and falls back to 32 only if no table has it; 1011 and 65002 are replaced in SQLGetInfo before
  // any lookup.
  INFO_MAX_OWNER_NAME_LEN_ALIAS = 107,                                         // answered as 32
  INFO_CATALOG_LOCATION = SQL_CATALOG_LOCATION,                                // 114
  INFO_OJ_CAPABILITIES = SQL_OJ_CAPABILITIES,                                  // 115
  INFO_DYNAMIC_CURSOR_ATTRIBUTES1 = SQL_DYNAMIC_CURSOR_ATTRIBUTES1,            // 144
  INFO_FORWARD_ONLY_CURSOR_ATTRIBUTES1 = SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1,  // 146
  INFO_KEYSET_CURSOR_ATTRIBUTES1 = SQL_KEYSET_CURSOR_ATTRIBUTES1,              // 150
  INFO_STATIC_CURSOR_ATTRIBUTES1 = SQL_STATIC_CURSOR_ATTRIBUTES1,              // 167
  INFO_STATIC_CURSOR_ATTRIBUTES2 = SQL_STATIC_CURSOR_ATTRIBUTES2,              // 168
  INFO_KEYWORDS_ALIAS = 1011,                                                  // answered as 89
  INFO_THREAD_CAPABILITY = 1028,
  INFO_CATALOG_NAME = SQL_CATALOG_NAME,  // 10003
  INFO_FILE_USAGE_ALIAS = 65002          // answered as 84
};

// Bits of the connection's cursor capability words: what the driver does
// itself and what the framework emulates.
enum : uint32_t {
  // The driver's own abilities use the low 16 bits, the emulated ones the bits above. Several
  // words may be joined with OR without mixing the two groups.
  CAP_DRV_UPDATE = 0x1,
  CAP_DRV_DELETE = 0x2,
  CAP_DRV_REFRESH = 0x4,
  CAP_DRV_POSITION = 0x8,
  CAP_DRV_ADD = 0x10,
  CAP_DRV_LOCK_NO_CHANGE = 0x20,
  CAP_DRV_LOCK_EXCLUSIVE = 0x80,
  CAP_DRV_LOCK_UNLOCK = 0x100,
  // From here to the no-change lock, each emulated bit is the driver's bit shifted left by 16:
  // 0x10 for add becomes 0x100000.
  CAP_EMU_UPDATE = 0x10000,
  CAP_EMU_DELETE = 0x20000,
  CAP_EMU_REFRESH = 0x40000,
  CAP_EMU_POSITION = 0x80000,
  CAP_EMU_ADD = 0x100000,
  CAP_EMU_LOCK_NO_CHANGE = 0x200000,
  // The shift by 16 ends here: 0x400000 has no driver bit to match, and 0x800000 is unrelated to
  // the exclusive lock at 0x80.
  CAP_EMU_BOOKMARKS = 0x400000,
  CAP_STATIC_EMULATED = 0x800000
};

// An answer bit given when a word has either of the bits.
struct BitRule {
  // One common bit is enough for the answer, so a rule may name the driver's and the emulated bit
  // together.
  uint32_t bits;
  uint32_t answer;
};
// Emulation counts only towards the no-change lock; exclusive and unlock need the driver's own
// support.
const BitRule kLockTypes[] = {{CAP_DRV_LOCK_NO_CHANGE | CAP_EMU_LOCK_NO_CHANGE, SQL_LCK_NO_CHANGE},
                              {CAP_DRV_LOCK_EXCLUSIVE, SQL_LCK_EXCLUSIVE},
                              {CAP_DRV_LOCK_UNLOCK, SQL_LCK_UNLOCK}};
// Every operation here counts whether the driver does it or the framework emulates it.
const BitRule kPosOperations[] = {{CAP_DRV_DELETE | CAP_EMU_DELETE, SQL_POS_DELETE},
                                  {CAP_DRV_POSITION | CAP_EMU_POSITION, SQL_POS_POSITION},
                                  {CAP_DRV_UPDATE | CAP_EMU_UPDATE, SQL_POS_UPDATE},
                                  {CAP_DRV_ADD | CAP_EMU_ADD, SQL_POS_ADD},
                                  {CAP_DRV_REFRESH | CAP_EMU_REFRESH, SQL_POS_REFRESH}};
// Info 144, 150 and 167: the operations the framework emulates.
const BitRule kEmulatedOperations[] = {
    {CAP_EMU_UPDATE, SQL_CA1_POS_UPDATE},   {CAP_EMU_DELETE, SQL_CA1_POS_DELETE},
    {CAP_EMU_REFRESH, SQL_CA1_POS_REFRESH}, {CAP_EMU_POSITION, SQL_CA1_POS_POSITION},
    {CAP_EMU_ADD, SQL_CA1_BULK_ADD},        {CAP_EMU_LOCK_NO_CHANGE, SQL_CA1_LOCK_NO_CHANGE},
    {CAP_EMU_BOOKMARKS, SQL_CA1_BOOKMARK}};

// The first three are bit masks added to an answer with OR, so bits from the tables are kept. The
// last two are whole answers that take the place of a table value.
enum : uint32_t {
  STATIC_EMULATED_ATTRIBUTES1 = 57351,
  STATIC_EMULATED_ATTRIBUTES2 = 36873,
  BOOKMARK_PERSISTENCE_EMULATED = 80,
  LONG_QUALIFIER_LENGTH = 1018,
  DEFAULT_SCROLL_CONCURRENCY = 9
};

// Joins the answers of all matching rules. With kLockTypes, the word 0xA0 holds the no-change and
// exclusive bits and gives 1 | 2 = 3; a word that matches no rule gives 0.
uint32_t collect(uint32_t word, const BitRule *rules, size_t n) {
  uint32_t answer = 0;
  for (size_t i = 0; i < n; i++)
    if (word & rules[i].bits) answer |= rules[i].answer;
  return answer;
}

const BaseInfoEntry *searchTable(const BaseInfoType *table, uint16_t infoType) {
  // Signed indexes matter: an empty table starts with high at -1, and a type below the first entry
  // also drives it to -1, which ends the loop. Among types 0, 1, 7 and 8, a search for 7 tests
  // index 1, then index 2.
  int32_t low = 0, high = table->count - 1;
  while (high >= low) {
    int32_t middle = (low + high) / 2;
    const BaseInfoEntry &e = table->entries[middle];
    if (e.infoType == infoType) return &e;
    if (e.infoType < infoType)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return nullptr;
}

// A new heap text; null after the out-of-memory diagnostic.
char *newText(const char *text) { return ramAllocStr(text); }

// Nothing is put between the pieces, so separators must be part of them: {"A,", "B", null} takes 2
// + 1 + 1 = 4 bytes and gives "A,B". The result is the caller's to free; null means that the
// allocation failed.
char *joinTexts(const char *const *list) {
  size_t n = 1;
  for (const char *const *p = list; *p != nullptr; p++) n += strlen(*p);
  char *out = (char *)ramAlloc(n);
  if (out == nullptr) return nullptr;
  out[0] = '\0';
  for (const char *const *p = list; *p != nullptr; p++) strcat(out, *p);
  return out;
}

}  // namespace

// The first table in the chain that lists the type wins, so a table placed earlier overrides the
// later ones. A null table is allowed and, like an unknown type, gives value 0 with
// BASE_INFO_NOT_FOUND.
void findInfo(const BaseInfoType *table, uint16_t infoType, intptr_t *value,
              BaseInfoValType *valueType) {
  for (; table != nullptr; table = table->next) {
    const BaseInfoEntry *e = searchTable(table, infoType);
    if (e != nullptr) {
      *value = e->value;
      *valueType = e->valueType;
      return;
    }
  }
  *value = 0;
  *valueType = BASE_INFO_NOT_FOUND;
}

// Tells the kind of an answer without a connection, so a driver's own table is not consulted. The
// types named in the cases have no entry in the default table and would otherwise come back as
// BASE_INFO_NOT_FOUND.
void findInfoType(uint16_t infoType, BaseInfoValType *valueType) {
  switch (infoType) {
    case SQL_DATABASE_NAME:
    case SQL_DBMS_VER:
    case SQL_USER_NAME: *valueType = BASE_INFO_STRING; return;
    case SQL_DEFAULT_TXN_ISOLATION:
    case SQL_TIMEDATE_FUNCTIONS:
    case SQL_NUMERIC_FUNCTIONS:
    case SQL_STRING_FUNCTIONS:
    case SQL_SYSTEM_FUNCTIONS:
    case SQL_TXN_ISOLATION_OPTION: *valueType = BASE_INFO_INT32; return;
    case SQL_MAX_COLUMN_NAME_LEN:
    case SQL_MAX_TABLE_NAME_LEN:
    case INFO_MAX_OWNER_NAME_LEN_ALIAS: *valueType = BASE_INFO_INT16; return;
    default: {
      intptr_t value = 0;
      findInfo(&BASE_DEFAULT_INFO, infoType, &value, valueType);
    }
  }
}

// ---------------------------------------------------------------- getInfo

int BaseConnection::getIntInfo(uint16_t infoType, intptr_t *number) {
  // Left unset until getInfo succeeds, so it may be read only after the check of the return code.
  BaseInfoValType type;
  int mustFree = 0;
  if (getInfo(infoType, number, &type, &mustFree) != 0) return 1;
  // The text has to be freed while number still holds its address. Only then is the answer
  // replaced by 0, so that a caller never takes an address for a number.
  if (mustFree) ramFree((void *)*number);
  if (type == BASE_INFO_STRING) *number = 0;
  return 0;
}

// Gives the first character of a text answer. An empty text and an answer of another kind both
// give a null character, so a caller's comparison with ' ' or 'N' simply fails.
int BaseConnection::getCharInfo(uint16_t infoType, char *out) {
  intptr_t value = 0;
  BaseInfoValType type;
  int mustFree = 0;
  if (getInfo(infoType, &value, &type, &mustFree) != 0) return 1;
  *out = (type == BASE_INFO_STRING && value != 0) ? *(const char *)value : '\0';
  // The character has been copied out by now, so the text it came from may go.
  if (mustFree) ramFree((void *)value);
  return 0;
}

int BaseConnection::getInfo(uint16_t infoType, intptr_t *value, BaseInfoValType *valueType,
                            int *mustFree) {
  int ownFlag = 0;
  // A caller may pass no flag; the local one then records whether heap text was made, and the end
  // of the method deals with it.
  int *freeFlag = mustFree != nullptr ? mustFree : &ownFlag;
  *freeFlag = 0;
  auto answer = [&](BaseInfoValType type, intptr_t v) {
    *valueType = type;
    *value = v;
    return 0;
  };
  auto text = [&](const char *t) {
    return answer(BASE_INFO_STRING, reinterpret_cast<intptr_t>(t));
  };
  intptr_t n = 0;
  char c = 0;
  // The forward-only word is left out, as positioned operations and locks are reported for the
  // scrollable kinds; the one exception is made under INFO_POS_OPERATIONS.
  const uint32_t scrollableCaps[] = {dynamicCaps, keysetCaps, staticCaps};

  // Answers derived from other answers or from the connection's state.
  switch (infoType) {
    // The text belongs to the connection and the flag stays 0: the caller must not free it, and
    // must copy it if it has to outlive a change of the name.
    case INFO_DATA_SOURCE_NAME: return text(dataSourceName ? dataSourceName : "");
    case INFO_DATABASE_NAME:
      // Without the workaround, or with a catalog length above 0, the name comes from the tables
      // and, failing them, from databaseName further down.
      if (workArounds & BASE_WA_NO_DATABASE_NAME) {
        if (getIntInfo(INFO_MAX_CATALOG_NAME_LEN, &n) != 0) return 1;
        if (n == 0) return text("");
      }
      break;
    case INFO_ACCESSIBLE_PROCEDURES:
    case INFO_PROCEDURES:
    case INFO_PROCEDURE_TERM:
      // A maximum name length of 0 is taken to mean that the feature is absent, and this beats the
      // type's own table entry. With the defaults alone, info 33 is 0, so info 21 answers "N"
      // although its entry says "Y". The lengths asked for in this switch have no case of their
      // own, so the nested call cannot recurse further.
      if (getIntInfo(INFO_MAX_PROCEDURE_NAME_LEN, &n) != 0) return 1;
      if (n == 0) return text(infoType == INFO_PROCEDURE_TERM ? "" : "N");
      break;
    case INFO_SCHEMA_TERM:
    case INFO_SCHEMA_USAGE:
      if (getIntInfo(INFO_MAX_SCHEMA_NAME_LEN, &n) != 0) return 1;
      // The empty answer must keep the type's kind: a text for the term, a 32-bit mask for the
      // usage.
      if (n == 0) return infoType == INFO_SCHEMA_TERM ? text("") : answer(BASE_INFO_INT32, 0);
      break;
    case INFO_CATALOG_NAME_SEPARATOR:
    case INFO_CATALOG_TERM:
    case INFO_CATALOG_USAGE:
    case INFO_CATALOG_LOCATION:
      // Goes through getInfo rather than the table, so the long-qualifier setting and the
      // no-catalogs workaround also decide these four answers.
      if (getIntInfo(INFO_MAX_CATALOG_NAME_LEN, &n) != 0) return 1;
      if (n == 0) {
        if (infoType == INFO_CATALOG_USAGE) return answer(BASE_INFO_INT32, 0);
        if (infoType == INFO_CATALOG_LOCATION) return answer(BASE_INFO_INT16, 0);
        return text("");
      }
      break;
    // Built entirely from the capability words; a table entry for this type has no effect. A lock
    // that one cursor kind offers is reported even if the others lack it.
    case INFO_LOCK_TYPES: {
      uint32_t v = 0;
      for (uint32_t word : scrollableCaps)
        v |= collect(word, kLockTypes, sizeof kLockTypes / sizeof *kLockTypes);
      return answer(BASE_INFO_INT32, v);
    }
    case INFO_POS_OPERATIONS: {
      uint32_t v = 0;
      for (uint32_t word : scrollableCaps)
        v |= collect(word, kPosOperations, sizeof kPosOperations / sizeof *kPosOperations);
      // Adding rows needs no scrolling, so a forward-only cursor can contribute this operation.
      if (forwardOnlyCaps & (CAP_DRV_ADD | CAP_EMU_ADD)) v |= SQL_POS_ADD;
      return answer(BASE_INFO_INT32, v);
    }
    case INFO_QUOTED_IDENTIFIER_CASE:
      if (getCharInfo(INFO_IDENTIFIER_QUOTE_CHAR, &c) != 0) return 1;
      // In ODBC a blank quote character means that quoted identifiers are not supported, so their
      // case has no meaning and 0 is given.
      if (c == ' ') return answer(BASE_INFO_INT16, 0);
      break;
    case INFO_OJ_CAPABILITIES:
      if (getCharInfo(INFO_OUTER_JOINS, &c) != 0) return 1;
      // Without outer joins there are no capabilities to list, so a driver that says "N" need not
      // clear its own mask.
      if (c == 'N') return answer(BASE_INFO_INT32, 0);
      break;
    case INFO_THREAD_CAPABILITY: return answer(BASE_INFO_INT16, threadMode);
    case INFO_CATALOG_NAME:
      if (getIntInfo(INFO_MAX_CATALOG_NAME_LEN, &n) != 0) return 1;
      // Derived from the length alone, which keeps this answer in step with the catalog term,
      // separator, usage and location.
      return text(n != 0 ? "Y" : "N");
    default: break;
  }

  // Normal lookup.
  if (infoType == INFO_MAX_CATALOG_NAME_LEN && useLongQualifiers) {
    *valueType = BASE_INFO_INT16;
    *value = LONG_QUALIFIER_LENGTH;
  } else if (infoType == INFO_SCROLL_CONCURRENCY) {
    // Looks in the connection's first table only and does not follow its successors. Otherwise the
    // answer is 9, the same as in the default table.
    const BaseInfoEntry *e = infoTable ? searchTable(infoTable, infoType) : nullptr;
    *valueType = e ? e->valueType : BASE_INFO_INT32;
    *value = e ? e->value : (intptr_t)DEFAULT_SCROLL_CONCURRENCY;
  } else {
    // infoTable may be null, in which case the result is not found and the defaults are searched
    // next. The second search is skipped when the connection already uses the default table
    // directly.
    findInfo(infoTable, infoType, value, valueType);
    if (*valueType == BASE_INFO_NOT_FOUND && infoTable != &BASE_DEFAULT_INFO)
      findInfo(&BASE_DEFAULT_INFO, infoType, value, valueType);
  }

  // Post-processing by value kind.
  switch (*valueType) {
    // The entry's value is the address of a null-terminated array of texts. The kind becomes
    // BASE_INFO_STRING along with the joined text, so callers need not know about lists.
    case BASE_INFO_LIST: {
      char *joined = joinTexts(reinterpret_cast<const char *const *>(*value));
      if (joined == nullptr) return 1;
      *freeFlag = 1;
      text(joined);
      break;
    }
    case BASE_INFO_ASK:
      if (getAskedForInfo(infoType, value, valueType) != 0) return 1;
      // Any text from getAskedForInfo is handed on as heap text, so an implementation must return
      // one that ramFree can release, never a literal or a member.
      if (*valueType == BASE_INFO_STRING) *freeFlag = 1;
      break;
    case BASE_INFO_RESOURCE: {
      char resource[BASE_HOOK_BUFFER];
      // Starts empty, so that a hook that writes nothing yields an empty text. The terminator set
      // after the call bounds the text within the buffer.
      resource[0] = '\0';
      getDriverResourceStr((uint16_t)*value, resource);
      resource[sizeof resource - 1] = '\0';
      // The buffer is on the stack and ends with this block, so the answer has to be a heap copy.
      char *copy = newText(resource);
      if (copy == nullptr) return 1;
      *freeFlag = 1;
      text(copy);
      break;
    }
    case BASE_INFO_NOT_FOUND:
      // These fallbacks apply only when no table lists the type; a driver's own entry for the
      // database or user name comes first.
      if (infoType == INFO_DATABASE_NAME) return text(databaseName ? databaseName : "");
      if (infoType == INFO_USER_NAME) return text(userName ? userName : "");
      if (infoType == INFO_MAX_OWNER_NAME_LEN_ALIAS)
        return getInfo(INFO_MAX_SCHEMA_NAME_LEN, value, valueType, mustFree);
      // Also raised for nested questions: if a length that another answer depends on is unknown,
      // that answer fails with this diagnostic.
      addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
      return 1;
    default: break;
  }
  // Comes after the lookup so that it also overrides the 1018 of long qualifiers. The resulting 0
  // in turn switches off the answers derived from this length.
  if (infoType == INFO_MAX_CATALOG_NAME_LEN && (workArounds & BASE_WA_NO_CATALOGS))
    answer(BASE_INFO_INT16, 0);
  // A limit of 0 becomes 1 here, and callers of getInfo see it; SQLGetInfo turns it back to 0 for
  // the application under the same workaround.
  if (infoType == INFO_MAX_DRIVER_CONNECTIONS && *value == 0 &&
      (workArounds & BASE_WA_ONE_CONNECTION))
    *value = 1;
  // With the default entry of 1, the answer becomes 1 | 16 = 17.
  if (infoType == INFO_SCROLL_OPTIONS && emulateStaticCursors) *value |= SQL_SO_STATIC;
  if (mustFree == nullptr && ownFlag) {  // nobody would free it: answer no text
    ramFree((void *)*value);
    *value = reinterpret_cast<intptr_t>("");
  }
  return 0;
}

// ---------------------------------------------------------------- SQLGetInfo

SQLRETURN BaseConnection::SQLGetInfo(SQLUSMALLINT infoType, SQLPOINTER infoValue,
                                     SQLSMALLINT bufferLength, SQLSMALLINT *stringLength) {
  BaseConnectionCall call(this, SQL_API_SQLGETINFO);
  // Every exit goes through call.finish, including this one, where the connection could not be
  // entered.
  if (!call.entered()) return call.finish(SQL_ERROR);
  BaseOutString out(infoValue, (int16_t)bufferLength, stringLength, outputCpType);
  // The name comes from getDllName and not from a table. The buffer is emptied before the call and
  // terminated after it, as with a driver resource.
  if (infoType == INFO_DRIVER_NAME) {
    char name[BASE_HOOK_BUFFER];
    name[0] = '\0';
    if (getDllName(name) != 0) return call.finish(SQL_ERROR);
    name[sizeof name - 1] = '\0';
    out.setStrValue(name, outputCpType);
    return call.finish(SQL_SUCCESS);
  }
  // Answered before getInfo runs, so the quote character in the tables is not looked at.
  if (infoType == INFO_IDENTIFIER_QUOTE_CHAR && (workArounds2 & BASE_WA2_BACKQUOTE)) {
    out.setStrValue("`", outputCpType);
    return call.finish(SQL_SUCCESS);
  }
  // Only the lookup uses the replaced number. The switch below still tests infoType, which is
  // sound because neither the aliases nor their targets have a case there.
  uint16_t asked = infoType;
  if (asked == INFO_KEYWORDS_ALIAS) asked = INFO_KEYWORDS;
  if (asked == INFO_FILE_USAGE_ALIAS) asked = INFO_FILE_USAGE;
  intptr_t value = 0;
  BaseInfoValType type;
  int mustFree = 0;
  if (getInfo(asked, &value, &type, &mustFree) != 0) return call.finish(SQL_ERROR);

  // One scrollable kind with emulated bookmarks is enough for the two answers that are not tied to
  // a cursor kind.
  uint32_t anyBookmarks = (dynamicCaps | keysetCaps | staticCaps) & CAP_EMU_BOOKMARKS;
  switch (infoType) {
    case INFO_MAX_DRIVER_CONNECTIONS:
      // Matches only a limit of exactly 1; a driver's higher limit is reported unchanged.
      if (value == 1 && (workArounds & (BASE_WA_SHARE_CONNECTION | BASE_WA_ONE_CONNECTION)))
        value = 0;
      break;
    case INFO_MAX_CONCURRENT_ACTIVITIES:
      // In ODBC, 0 stands for no limit or an unknown one, so the application is not told the
      // driver's figure.
      if (workArounds2 & BASE_WA2_NO_CONCURRENT) value = 0;
      break;
    case INFO_FETCH_DIRECTION:
      // Added to what the table gives: the default 1 becomes 1 | 128 = 129.
      if (anyBookmarks) value |= SQL_FD_FETCH_BOOKMARK;
      break;
    case INFO_CURSOR_COMMIT_BEHAVIOR:
    case INFO_CURSOR_ROLLBACK_BEHAVIOR:
      // Changes 0 to 1, telling the application that the end of a transaction closes cursors but
      // leaves prepared statements usable. Other values pass unchanged.
      if (value == SQL_CB_DELETE && (workArounds & BASE_WA_CB_DELETE_AS_CLOSE))
        value = SQL_CB_CLOSE;
      break;
    case INFO_MULT_RESULT_SETS:
      if ((workArounds2 & BASE_WA2_NO_MULT_RESULTS) && type == BASE_INFO_STRING &&
          strcmp((const char *)value, "Y") == 0) {
        // The heap text is released before the literal takes its place, and the flag is cleared
        // with it; otherwise the string branch at the end would pass the literal to ramFree.
        if (mustFree) ramFree((void *)value);
        mustFree = 0;
        value = reinterpret_cast<intptr_t>("N");
      }
      break;
    case INFO_SCROLL_OPTIONS:
      // getInfo has set this bit already under the same condition; setting it again changes
      // nothing.
      if (emulateStaticCursors) value |= SQL_SO_STATIC;
      break;
    case INFO_BOOKMARK_PERSISTENCE:
      if (anyBookmarks) value |= BOOKMARK_PERSISTENCE_EMULATED;
      break;
    case INFO_DYNAMIC_CURSOR_ATTRIBUTES1:
    case INFO_KEYSET_CURSOR_ATTRIBUTES1:
    case INFO_STATIC_CURSOR_ATTRIBUTES1: {
      // Unlike the lock types, these answers describe one cursor kind each, so only that kind's
      // word is used and abilities of the others do not leak in.
      uint32_t word = infoType == INFO_DYNAMIC_CURSOR_ATTRIBUTES1  ? dynamicCaps
                      : infoType == INFO_KEYSET_CURSOR_ATTRIBUTES1 ? keysetCaps
                                                                   : staticCaps;
      // Only emulated operations are added here. What the driver does itself must already be in
      // its table entry, since kEmulatedOperations names none of the driver's bits.
      value |= collect(word, kEmulatedOperations,
                       sizeof kEmulatedOperations / sizeof *kEmulatedOperations);
      if (infoType == INFO_STATIC_CURSOR_ATTRIBUTES1 && (staticCaps & CAP_STATIC_EMULATED))
        value |= STATIC_EMULATED_ATTRIBUTES1;
      break;
    }
    case INFO_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
      // Adding rows is the one emulated operation reported for forward-only cursors, so
      // kEmulatedOperations is not applied to them.
      if (forwardOnlyCaps & CAP_EMU_ADD) value |= SQL_CA1_BULK_ADD;
      break;
    case INFO_STATIC_CURSOR_ATTRIBUTES2:
      if (staticCaps & CAP_STATIC_EMULATED) value |= STATIC_EMULATED_ATTRIBUTES2;
      break;
    default: break;
  }

  // Fixed-size answers are written whatever the buffer length says.
  switch (type) {
    // The unsigned type keeps a value such as 65535, the default for info 1021, whole. The copy by
    // memcpy does not need infoValue to be aligned, and a null infoValue still gets the length of
    // 2 reported.
    case BASE_INFO_INT16: {
      SQLUSMALLINT v = (SQLUSMALLINT)value;
      if (infoValue != nullptr) memcpy(infoValue, &v, sizeof v);
      if (stringLength != nullptr) *stringLength = (SQLSMALLINT)sizeof v;
      break;
    }
    case BASE_INFO_INT32:
    // A limit is written just like any other 32-bit answer; its separate kind makes no difference
    // here.
    case BASE_INFO_LIMIT32: {
      SQLUINTEGER v = (SQLUINTEGER)value;
      if (infoValue != nullptr) memcpy(infoValue, &v, sizeof v);
      if (stringLength != nullptr) *stringLength = (SQLSMALLINT)sizeof v;
      break;
    }
    default:
      // The text must be handed over before it is freed, and literals or members arrive with
      // mustFree at 0 and are left alone.
      out.setStrValue((const char *)value, outputCpType);
      if (mustFree) ramFree((void *)value);
      break;
  }
  return call.finish(SQL_SUCCESS);
}
