// The catalog result sets: the column table of each catalog function, the
// rows and holders of the functions that follow the common pattern, and the
// frame every catalog call shares (argument saving, the fetch loop, the
// delivery of one column to the application).
#ifndef TARNW_ODBC_STATEMENT_BASECATSETS_H
#define TARNW_ODBC_STATEMENT_BASECATSETS_H

#include <stdint.h>

#include <functional>
#include <initializer_list>

#include "odbc/connection/basecall.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basecatinfo.h"
#include "odbc/statement/basestmt.h"

extern const BaseResultColInfo BASE_TABLES_COL_INFO[];
extern const int16_t NUM_FIELDS_TABLES;
extern const BaseResultColInfo BASE_TABLEPRIV_COL_INFO[];
extern const int16_t NUM_FIELDS_TABLEPRIV;
extern const BaseResultColInfo BASE_STATISTICS_COL_INFO[];
extern const int16_t NUM_FIELDS_STATISTICS;
extern const BaseResultColInfo BASE_SPECIAL_COL_INFO[];
extern const int16_t NUM_FIELDS_SPECIAL;
extern const BaseResultColInfo BASE_PROCEDURE_COL_INFO[];
extern const int16_t NUM_FIELDS_PROCEDURE;
extern const BaseResultColInfo BASE_PROCCOLS_COL_INFO[];
extern const int16_t NUM_FIELDS_PROCCOLS;
extern const BaseResultColInfo BASE_PRIMARY_COL_INFO[];
extern const int16_t NUM_FIELDS_PRIMARY;
extern const BaseResultColInfo BASE_TYPE_INFO_COL_INFO[];
extern const int16_t NUM_FIELDS_TYPEINFO;
extern const BaseResultColInfo BASE_FOREIGN_COL_INFO[];
extern const int16_t NUM_FIELDS_FOREIGN;
extern const BaseResultColInfo BASE_COLUMNS_COL_INFO[];
extern const int16_t NUM_FIELDS_COLUMNS;
extern const BaseResultColInfo BASE_COLPRIV_COL_INFO[];
extern const int16_t NUM_FIELDS_COLPRIV;

// Where a suspended catalog call goes on (the last value it leaves on the
// re-entry stack).
enum BaseCatStage : size_t {
  BASE_CAT_STAGE_NEW = 0,
  BASE_CAT_STAGE_HOOK = 1,     // the driver hook runs again
  BASE_CAT_STAGE_FETCH = 2,    // the fetch loop goes on
  BASE_CAT_STAGE_INNER_1 = 3,  // SQLColumns' tables; SQLSpecialColumns' statistics
  BASE_CAT_STAGE_INNER_2 = 4,  // SQLSpecialColumns' columns
  BASE_CAT_STAGE_PREPARE = 5,  // SQLColumns' query of one table is prepared
  BASE_CAT_STAGE_DESCRIBE = 6  // and described
};

// One argument a suspended public operation saves: a pointer or a 16-bit
// value, pushed in argument order and taken back last first.
struct BaseCatArg {
  void *place;
  int width;  // 0 pointer, 2 16-bit
};
inline BaseCatArg baseCatArg(SQLCHAR *&p) { return {&p, 0}; }
inline BaseCatArg baseCatArg(SQLSMALLINT &v) { return {&v, 2}; }
inline BaseCatArg baseCatArg(SQLUSMALLINT &v) { return {&v, 2}; }

// Takes saved arguments back on a resumed call. Nothing on a new call.
void baseCatResume(BaseStatement *s, std::initializer_list<BaseCatArg> args);
// Ends a public catalog operation after its internal one returned rc: a
// failure resets the statement; a suspended call saves args.
SQLRETURN baseCatFinish(BaseStatementCall &call, BaseStatement *s, int rc,
                        std::initializer_list<BaseCatArg> args);
// The stage a resumed internal operation goes on at; BASE_CAT_STAGE_NEW
// for a new call.
size_t baseCatStage(BaseStatement *s);
// Before a hook that may have suspended the call runs again: the hook
// reports a new suspension itself.
void baseCatRunAgain(BaseStatement *s);
// Suspends an internal operation at stage: 0, or 1.
int baseCatSuspend(BaseStatement *s, size_t stage);
// The driver's rows: addRow for each; at the end the request is finished.
// A suspension leaves stage 2. 0, or 1.
int baseCatFetchLoop(BaseStatement *s, const std::function<int()> &addRow);
// The steps after the holder is set up: the hook (stage 1, run again after
// a suspension there), the end of the execution, then the fetch loop with
// row for each driver row (stage 2). 0, or 1.
int baseCatRun(BaseStatement *s, size_t stage, const std::function<int()> &hook,
               const std::function<int()> &row);

// One name argument of a catalog call and where verifyInputLength puts its
// plain and (when pattern is not null) search-pattern forms.
struct BaseCatName {
  SQLCHAR *text;
  SQLSMALLINT length;
  uint16_t infoType;  // SQL_MAX_CATALOG_NAME_LEN, ..._SCHEMA_..., and so on
  char **plain;
  char **pattern;
};
// Checks and keeps the names in order; the first failure ends it. 0, or 1.
int baseCatVerifyNames(BaseStatement *s, std::initializer_list<BaseCatName> names);

// Adds row to the holder; a row that cannot be added is deleted, and a null
// row or a failed add posts the memory error. 0, or 1.
int baseCatAddRow(BaseCatalogInfo *h, VoObject *row);
// The collation order of two texts, a null one first.
int baseCatCompareText(const char *a, const char *b);
// Frees the texts of a row or holder.
void baseCatFreeAll(std::initializer_list<char *> texts);

// Delivery of one holder column to the application; form is the holder's
// text form.
int baseCatNull(int16_t cType, BaseOutString *out);
int baseCatText(BaseStatement *s, uint16_t column, int16_t cType, BaseOutString *out,
                const char *text, voCPType form = voCPLocale);
int baseCatNumber(BaseStatement *s, uint16_t column, int16_t cType, BaseOutString *out,
                  int32_t value, InternalType format);
// By the column's IRD type: a text field (char *), a 16-bit or a 32-bit
// field at place; a null place is NULL.
int baseCatDeliver(BaseStatement *s, uint16_t column, int16_t cType, BaseOutString *out,
                   void *place, voCPType form = voCPLocale);
// Copies columns first..last of the driver's row into row's places.
class BaseCatRow;
int baseCatCopyColumns(BaseStatement *s, BaseCatRow *row, uint16_t first, uint16_t last);
// A string pointer that equals another (both null, or the same bytes).
bool baseCatSameText(const char *a, const char *b);

// The two row tests nothing calls: 0 when equal (both null or the same
// bytes), 1 otherwise; the second compares with a received text of
// length bytes (-1 for NULL).
int colTest(const char *first, const char *second);
int colTest(const char *stored, const char *received, int16_t length);

// A row of a catalog result: owned texts and numbers, each column at a
// place.
class BaseCatRow : public VoObject {
 public:
  // The field of result column c (from 1), null for a column it lacks.
  virtual void *place(uint16_t column) = 0;
};

// Rows of the common members.
class ForeignRowInfo : public BaseCatRow {
 public:
  ForeignRowInfo();
  ~ForeignRowInfo() override;
  void *place(uint16_t column) override;
  int compare(const VoObject *other) const override;

  char *pktableCat, *pktableSchem, *pktableName, *pkcolumnName;
  char *fktableCat, *fktableSchem, *fktableName, *fkcolumnName;
  int16_t keySeq, updateRule, deleteRule;  // -1: NULL
  char *fkName, *pkName;
  int16_t deferrability;
};

class PrimaryRowInfo : public BaseCatRow {
 public:
  ~PrimaryRowInfo() override;
  void *place(uint16_t column) override;
  int compare(const VoObject *other) const override;

  char *tableCat = nullptr, *tableSchem = nullptr, *tableName = nullptr, *columnName = nullptr;
  int16_t keySeq = 0;
  char *pkName = nullptr;
};

class ProcsRowInfo : public BaseCatRow {
 public:
  ~ProcsRowInfo() override;
  void *place(uint16_t column) override;
  int compare(const VoObject *other) const override;
  int isRowValid(BaseCatalogInfo *holder);

  char *procedureCat = nullptr, *procedureSchem = nullptr, *procedureName = nullptr;
  char *remarks = nullptr;
  int16_t procedureType = 0;
};

// TABLE_CAT ... IS_GRANTABLE, all texts (COLUMN_NAME only for columns).
class TablePrivsRowInfo : public BaseCatRow {
 public:
  ~TablePrivsRowInfo() override;
  void *place(uint16_t column) override;
  int compare(const VoObject *other) const override;
  int isRowValid(BaseCatalogInfo *holder);

  char *tableCat = nullptr, *tableSchem = nullptr, *tableName = nullptr;
  char *grantor = nullptr, *grantee = nullptr, *privilege = nullptr, *isGrantable = nullptr;
};

class ColPrivsRowInfo : public BaseCatRow {
 public:
  ~ColPrivsRowInfo() override;
  void *place(uint16_t column) override;
  int compare(const VoObject *other) const override;
  int isRowValid(BaseCatalogInfo *holder);

  char *tableCat = nullptr, *tableSchem = nullptr, *tableName = nullptr, *columnName = nullptr;
  char *grantor = nullptr, *grantee = nullptr, *privilege = nullptr, *isGrantable = nullptr;
};

// A holder whose getData maps columns onto its rows' places.
class BaseCatRowsInfo : public BaseCatalogInfo {
 public:
  using BaseCatalogInfo::BaseCatalogInfo;
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;
  BaseCatRow *current() const;
};

class BaseForeignKeysInfo : public BaseCatRowsInfo {
 public:
  explicit BaseForeignKeysInfo(BaseStatement *s) : BaseCatRowsInfo(s, DD_FOREIGN_KEYS) {}
  ~BaseForeignKeysInfo() override;
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;

  char *pkCatalog = nullptr, *pkSchema = nullptr, *pkTable = nullptr;
  char *fkCatalog = nullptr, *fkSchema = nullptr, *fkTable = nullptr;
};

class BasePrimaryKeysInfo : public BaseCatRowsInfo {
 public:
  explicit BasePrimaryKeysInfo(BaseStatement *s) : BaseCatRowsInfo(s, DD_PRIMARY_KEYS) {}
  ~BasePrimaryKeysInfo() override;

  char *catalog = nullptr, *schema = nullptr, *table = nullptr;
};

class BaseProceduresInfo : public BaseCatRowsInfo {
 public:
  explicit BaseProceduresInfo(BaseStatement *s) : BaseCatRowsInfo(s, DD_PROCEDURES) {}
  ~BaseProceduresInfo() override;
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;

  char *catalog = nullptr, *schema = nullptr, *procedure = nullptr;
  char *schemaPattern = nullptr, *procedurePattern = nullptr;
};

class BaseTablePrivilegesInfo : public BaseCatRowsInfo {
 public:
  explicit BaseTablePrivilegesInfo(BaseStatement *s) : BaseCatRowsInfo(s, DD_TABLE_PRIVILEGES) {}
  ~BaseTablePrivilegesInfo() override;

  char *catalog = nullptr, *schema = nullptr, *table = nullptr;
  char *schemaPattern = nullptr, *tablePattern = nullptr;
};

class BaseColumnPrivilegesInfo : public BaseCatRowsInfo {
 public:
  explicit BaseColumnPrivilegesInfo(BaseStatement *s) : BaseCatRowsInfo(s, DD_COLUMN_PRIVILEGES) {}
  ~BaseColumnPrivilegesInfo() override;

  char *catalog = nullptr, *schema = nullptr, *table = nullptr, *column = nullptr;
  char *columnPattern = nullptr;
};

#endif
