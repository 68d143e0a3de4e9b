// The statement's wide-character entry methods: each enters the statement
// once as the outer call, converts the application's wide strings with the
// statement's converter and calls its narrow twin. Text bound for the server
// (statement text, catalog arguments, cursor names) is converted into
// BASE_WIDE_SERVER_FORM, which the call then reads it in.
#include <string.h>

#include "odbc/connection/basecall.h"
#include "odbc/connection/baseunicode.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtattr.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// The driver's text column attribute, beside the descriptor's text fields.
enum : uint16_t { COLUMN_DRIVER_TEXT = 1901 };

// Statement attributes read as text: the driver's -1 and the XML file name.
const int32_t kTextStmtAttrsRead[] = {-1, BASE_SATTR_PERSIST_XML};

// SQLSetStmtAttrW's length for a value that is narrow text already.
enum : SQLINTEGER { NARROW_TEXT_LENGTH = -5 };

// Describes the text form of the connection's input code page. The column calls use it to read the
// narrow twin's output; SQLGetCursorNameW builds its own info because a cursor name may be held in
// another form.
voUnicodeInfo inputInfo(const BaseStatement *s) {
  voUnicodeInfo info;
  setUnicodeInfo(info, s->getConnection()->getInputCpType());
  return info;
}

// Enters the statement as the outer call of functionId, converts the wide
// arguments into the server-bound form, the call's text form from here on,
// and runs the narrow twin with them (sixteenBit: SQLSMALLINT lengths).
SQLRETURN serverTextCall(BaseStatement *s, uint16_t functionId,
                         std::initializer_list<BaseWideArg> args, bool sixteenBit,
                         const std::function<SQLRETURN(const BaseWideInputs &)> &narrowCall) {
  // The statement is entered before any text is converted, and a failed entry still leaves through
  // call.finish. The narrow twin runs inside this call, which is why it is marked as wrapping.
  BaseStatementCall call(s, functionId, BASE_CALL_WRAPPING);
  if (!call.entered()) return call.finish(SQL_ERROR);
  // Set before the conversion and before the narrow twin runs, so that the twin takes the
  // converted bytes for what they are. With another code page recorded here it would misread them.
  BaseStmtFields::textCodePage(s) = BASE_WIDE_SERVER_FORM;
  BaseWideInputs in;
  // A failed conversion ends the call before the narrow twin runs, so no partly converted
  // arguments are used. On success in.text(i) and in.length(i) belong to the i-th entry of args,
  // and in stays alive until the twin has returned.
  if (in.convertForServer(baseTextForm(s), args, sixteenBit) != 0) return call.finish(SQL_ERROR);
  return call.finish(narrowCall(in));
}

}  // namespace

SQLRETURN BaseStatement::SQLExecDirectW(SQLWCHAR *text, SQLINTEGER length) {
  return serverTextCall(
      this, SQL_API_SQLEXECDIRECT, {{text, length}}, false,
      [this](const BaseWideInputs &in) { return SQLExecDirect(in.text(0), in.length(0)); });
}

// Takes the same path as SQLExecDirectW, again with a 32-bit length, so text that is prepared and
// text that is executed directly reach their twins in the same form.
SQLRETURN BaseStatement::SQLPrepareW(SQLWCHAR *text, SQLINTEGER length) {
  return serverTextCall(
      this, SQL_API_SQLPREPARE, {{text, length}}, false,
      [this](const BaseWideInputs &in) { return SQLPrepare(in.text(0), in.length(0)); });
}

// The narrow twin takes an SQLSMALLINT length, so sixteenBit is true and the callback reads
// length16. The two have to change together.
SQLRETURN BaseStatement::SQLSetCursorNameW(SQLWCHAR *name, SQLSMALLINT length) {
  return serverTextCall(
      this, SQL_API_SQLSETCURSORNAME, {{name, length}}, true,
      [this](const BaseWideInputs &in) { return SQLSetCursorName(in.text(0), in.length16(0)); });
}

// The name comes back from the form it was set in.
SQLRETURN BaseStatement::SQLGetCursorNameW(SQLWCHAR *buffer, SQLSMALLINT bufferLength,
                                           SQLSMALLINT *nameLength) {
  // Does not use serverTextCall, since there is no wide input to convert. The name comes out of
  // the narrow twin and is widened afterwards.
  return baseWideCall(this, SQL_API_SQLGETCURSORNAME, [&]() -> SQLRETURN {
    // The narrow twin runs with the cursor name's own code page, and info below describes that
    // same page for the conversion to wide text. If the two differed, the name's bytes would be
    // read in the wrong form.
    textCodePage = cursorNameCodePage;
    voUnicodeInfo info;
    setUnicodeInfo(info, (voCPType)cursorNameCodePage);
    // ODBC counts this buffer in characters, while the output helper is given bytes: with a
    // two-byte unit, room for 128 characters becomes 256. The third value is 1 here and 0 in
    // SQLColAttributeW, whose buffer is already counted in bytes.
    BaseWideOutput out{buffer, (int32_t)bufferLength * BASE_WIDE_UNIT, 1, nameLength, nullptr};
    return baseWideGrowingOutput(baseTextForm(this), info, BASE_WIDE_GROW_BUFFER, out,
                                 [&](char *narrow, int32_t size, int32_t *length) {
                                   // The twin writes a 16-bit length but the helper expects 32
                                   // bits, so n stands between them. Passing the helper's pointer
                                   // with a cast would fill just half of it. Starting at 0 gives a
                                   // defined length even if the twin fails without setting one.
                                   SQLSMALLINT n = 0;
                                   SQLRETURN rc =
                                       SQLGetCursorName((SQLCHAR *)narrow, (SQLSMALLINT)size, &n);
                                   *length = n;
                                   return rc;
                                 });
  });
}

SQLRETURN BaseStatement::SQLDescribeColW(SQLUSMALLINT column, SQLWCHAR *name,
                                         SQLSMALLINT bufferLength, SQLSMALLINT *nameLength,
                                         SQLSMALLINT *dataType, SQLULEN *columnSize,
                                         SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable) {
  // The column name is the one piece of text here. The type, size, digits and nullable pointers go
  // straight to the narrow twin, which fills the application's variables itself, while nameLength
  // is handed to the output helper because the narrow length may differ from the wide one.
  return baseWideCall(this, SQL_API_SQLDESCRIBECOL, [&]() -> SQLRETURN {
    BaseWideOutput out{name, (int32_t)bufferLength * BASE_WIDE_UNIT, 1, nameLength, nullptr};
    return baseWideGrowingOutput(baseTextForm(this), inputInfo(this), BASE_WIDE_GROW_BUFFER, out,
                                 [&](char *narrow, int32_t size, int32_t *length) {
                                   SQLSMALLINT n = 0;
                                   // The twin gets the address of n and not the application's
                                   // nameLength, which would otherwise receive the length of the
                                   // narrow text.
                                   SQLRETURN rc = SQLDescribeCol(
                                       column, (SQLCHAR *)narrow, (SQLSMALLINT)size, &n, dataType,
                                       columnSize, decimalDigits, nullable);
                                   *length = n;
                                   return rc;
                                 });
  });
}

SQLRETURN BaseStatement::SQLColAttributeW(SQLUSMALLINT column, SQLUSMALLINT fieldId,
                                          SQLPOINTER text, SQLSMALLINT bufferLength,
                                          SQLSMALLINT *textLength, SQLLEN *numeric) {
  return baseWideCall(this, SQL_API_SQLCOLATTRIBUTE, [&]() -> SQLRETURN {
    // A field that is not text has nothing to widen, so its arguments pass through unchanged. The
    // driver's own text field is named separately because it lies outside the descriptor fields
    // that baseIsTextDescField knows.
    if (!baseIsTextDescField(fieldId) && fieldId != COLUMN_DRIVER_TEXT)
      return SQLColAttribute(column, fieldId, text, bufferLength, textLength, numeric);
    // The buffer length goes in without multiplying, because ODBC gives it in bytes for this
    // function. A buffer of 64 is 64 bytes here, whereas SQLDescribeColW would take 64 as
    // characters.
    BaseWideOutput out{text, bufferLength, 0, textLength, nullptr};
    return baseWideGrowingOutput(baseTextForm(this), inputInfo(this), BASE_WIDE_GROW_BUFFER, out,
                                 [&](char *narrow, int32_t size, int32_t *length) {
                                   SQLSMALLINT n = 0;
                                   // The numeric pointer is passed on even for a text field, so
                                   // the narrow twin decides whether to write it.
                                   SQLRETURN rc = SQLColAttribute(column, fieldId, narrow,
                                                                  (SQLSMALLINT)size, &n, numeric);
                                   *length = n;
                                   return rc;
                                 });
  });
}

SQLRETURN BaseStatement::SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value,
                                         SQLINTEGER bufferLength, SQLINTEGER *stringLength) {
  return baseWideCall(this, SQL_API_SQLGETSTMTATTR, [&]() -> SQLRETURN {
    // Attributes outside the table are integers or pointers. Converting them as text would corrupt
    // the value and could write past an SQLULEN, so they go to the narrow method as they are.
    if (!baseTableHas(kTextStmtAttrsRead, attribute))
      return SQLGetStmtAttr(attribute, value, bufferLength, stringLength);
    // The lengths are SQLINTEGER on both sides, so the callback can hand the helper's pointer
    // straight to the narrow method without a 16-bit local in between.
    return baseWideGetText(baseTextForm(this), value, bufferLength, stringLength,
                           [&](SQLPOINTER buffer, SQLINTEGER size, SQLINTEGER *length) {
                             return SQLGetStmtAttr(attribute, buffer, size, length);
                           });
  });
}

SQLRETURN BaseStatement::SQLSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value,
                                         SQLINTEGER length) {
  return baseWideCall(this, SQL_API_SQLSETSTMTATTR, [&]() -> SQLRETURN {
    // Setting converts just the XML file name. Attribute -1 is listed for reading as text, but
    // when it is set its value and length are passed on untouched.
    if (attribute != BASE_SATTR_PERSIST_XML) return SQLSetStmtAttr(attribute, value, length);
    // Null has to be dealt with before the next two branches, which would pass it to strlen or to
    // the conversion. The narrow method still applies its cursor and state checks.
    if (value == nullptr) return SQLSetStmtAttr(attribute, nullptr, 0);
    // The value is already narrow, so converting it would garble it. It must end in a zero byte,
    // because the real length is measured here: "out.xml" is passed on with length 7.
    if (length == NARROW_TEXT_LENGTH)
      return SQLSetStmtAttr(attribute, value, (SQLINTEGER)strlen((const char *)value));
    // What is left is wide text with the application's own length. The callback receives the
    // narrow text with its new length, and that pair goes to the narrow method.
    return baseWideSetText(baseTextForm(this), value, length,
                           [&](SQLCHAR *text, SQLINTEGER narrowLength) {
                             return SQLSetStmtAttr(attribute, text, narrowLength);
                           });
  });
}

// ---------------------------------------------------------------- catalog functions

namespace {

// Runs a catalog function's narrow twin with the converted name arguments
// (16-bit lengths), which go to the server.
SQLRETURN catalogWideCall(BaseStatement *s, uint16_t functionId,
                          std::initializer_list<BaseWideArg> args,
                          const std::function<SQLRETURN(const BaseWideInputs &)> &narrowCall) {
  // Fixes sixteenBit to true, which is why the catalog callbacks below read length16. The array
  // behind args lives until the outermost call expression ends, so passing the list on through two
  // functions is valid.
  return serverTextCall(s, functionId, args, true, narrowCall);
}

}  // namespace

SQLRETURN BaseStatement::SQLTablesW(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR *table,
                                    SQLSMALLINT tableLength, SQLWCHAR *types,
                                    SQLSMALLINT typesLength) {
  // The position in the list is the index in the callback: catalog 0, schema 1, table 2, types 3.
  // All entries have the same type, so a swapped pair would compile and search for the wrong
  // names.
  return catalogWideCall(this, SQL_API_SQLTABLES,
                         {{catalog, catalogLength},
                          {schema, schemaLength},
                          {table, tableLength},
                          {types, typesLength}},
                         [this](const BaseWideInputs &in) {
                           return SQLTables(in.text(0), in.length16(0), in.text(1), in.length16(1),
                                            in.text(2), in.length16(2), in.text(3), in.length16(3));
                         });
}

SQLRETURN BaseStatement::SQLColumnsW(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                     SQLSMALLINT schemaLength, SQLWCHAR *table,
                                     SQLSMALLINT tableLength, SQLWCHAR *column,
                                     SQLSMALLINT columnLength) {
  // Index 3 is the column name here, where SQLTablesW has the table types.
  return catalogWideCall(this, SQL_API_SQLCOLUMNS,
                         {{catalog, catalogLength},
                          {schema, schemaLength},
                          {table, tableLength},
                          {column, columnLength}},
                         [this](const BaseWideInputs &in) {
                           return SQLColumns(in.text(0), in.length16(0), in.text(1), in.length16(1),
                                             in.text(2), in.length16(2), in.text(3),
                                             in.length16(3));
                         });
}

SQLRETURN BaseStatement::SQLStatisticsW(SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                        SQLWCHAR *schema, SQLSMALLINT schemaLength, SQLWCHAR *table,
                                        SQLSMALLINT tableLength, SQLUSMALLINT unique,
                                        SQLUSMALLINT accuracy) {
  // The two numeric options need no conversion and are captured by reference. That works because
  // the callback has finished before catalogWideCall returns, while the parameters still exist.
  return catalogWideCall(this, SQL_API_SQLSTATISTICS,
                         {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}},
                         [&](const BaseWideInputs &in) {
                           return SQLStatistics(in.text(0), in.length16(0), in.text(1),
                                                in.length16(1), in.text(2), in.length16(2), unique,
                                                accuracy);
                         });
}

SQLRETURN BaseStatement::SQLSpecialColumnsW(SQLUSMALLINT identifierType, SQLWCHAR *catalog,
                                            SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                            SQLSMALLINT schemaLength, SQLWCHAR *table,
                                            SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                            SQLUSMALLINT nullable) {
  // The identifier type comes first in both signatures but is not text, so it takes no place in
  // the list and index 0 is still the catalog.
  return catalogWideCall(this, SQL_API_SQLSPECIALCOLUMNS,
                         {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}},
                         [&](const BaseWideInputs &in) {
                           return SQLSpecialColumns(identifierType, in.text(0), in.length16(0),
                                                    in.text(1), in.length16(1), in.text(2),
                                                    in.length16(2), scope, nullable);
                         });
}

SQLRETURN BaseStatement::SQLPrimaryKeysW(SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                         SQLWCHAR *schema, SQLSMALLINT schemaLength,
                                         SQLWCHAR *table, SQLSMALLINT tableLength) {
  // Three names and no numeric options, so capturing this is enough.
  return catalogWideCall(this, SQL_API_SQLPRIMARYKEYS,
                         {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}},
                         [this](const BaseWideInputs &in) {
                           return SQLPrimaryKeys(in.text(0), in.length16(0), in.text(1),
                                                 in.length16(1), in.text(2), in.length16(2));
                         });
}

SQLRETURN BaseStatement::SQLForeignKeysW(SQLWCHAR *pkCatalog, SQLSMALLINT pkCatalogLength,
                                         SQLWCHAR *pkSchema, SQLSMALLINT pkSchemaLength,
                                         SQLWCHAR *pkTable, SQLSMALLINT pkTableLength,
                                         SQLWCHAR *fkCatalog, SQLSMALLINT fkCatalogLength,
                                         SQLWCHAR *fkSchema, SQLSMALLINT fkSchemaLength,
                                         SQLWCHAR *fkTable, SQLSMALLINT fkTableLength) {
  // Two groups of three names share one list: 0 to 2 describe the primary key table and 3 to 5 the
  // foreign key table. Exchanging the groups would reverse the direction of the relationship being
  // asked for.
  return catalogWideCall(this, SQL_API_SQLFOREIGNKEYS,
                         {{pkCatalog, pkCatalogLength},
                          {pkSchema, pkSchemaLength},
                          {pkTable, pkTableLength},
                          {fkCatalog, fkCatalogLength},
                          {fkSchema, fkSchemaLength},
                          {fkTable, fkTableLength}},
                         [this](const BaseWideInputs &in) {
                           return SQLForeignKeys(in.text(0), in.length16(0), in.text(1),
                                                 in.length16(1), in.text(2), in.length16(2),
                                                 in.text(3), in.length16(3), in.text(4),
                                                 in.length16(4), in.text(5), in.length16(5));
                         });
}

SQLRETURN BaseStatement::SQLProceduresW(SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                        SQLWCHAR *schema, SQLSMALLINT schemaLength,
                                        SQLWCHAR *procedure, SQLSMALLINT procedureLength) {
  // Index 2 holds the procedure name, in the place where the table functions have the table.
  return catalogWideCall(
      this, SQL_API_SQLPROCEDURES,
      {{catalog, catalogLength}, {schema, schemaLength}, {procedure, procedureLength}},
      [this](const BaseWideInputs &in) {
        return SQLProcedures(in.text(0), in.length16(0), in.text(1), in.length16(1), in.text(2),
                             in.length16(2));
      });
}

SQLRETURN BaseStatement::SQLProcedureColumnsW(SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                              SQLWCHAR *schema, SQLSMALLINT schemaLength,
                                              SQLWCHAR *procedure, SQLSMALLINT procedureLength,
                                              SQLWCHAR *column, SQLSMALLINT columnLength) {
  // The procedure is index 2 and its column or parameter name index 3, in the order the narrow
  // twin expects.
  return catalogWideCall(this, SQL_API_SQLPROCEDURECOLUMNS,
                         {{catalog, catalogLength},
                          {schema, schemaLength},
                          {procedure, procedureLength},
                          {column, columnLength}},
                         [this](const BaseWideInputs &in) {
                           return SQLProcedureColumns(in.text(0), in.length16(0), in.text(1),
                                                      in.length16(1), in.text(2), in.length16(2),
                                                      in.text(3), in.length16(3));
                         });
}

SQLRETURN BaseStatement::SQLTablePrivilegesW(SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                             SQLWCHAR *schema, SQLSMALLINT schemaLength,
                                             SQLWCHAR *table, SQLSMALLINT tableLength) {
  // The list matches that of SQLPrimaryKeysW, so the function id and the twin called in the
  // callback are what tell the two apart; both must name the same function.
  return catalogWideCall(this, SQL_API_SQLTABLEPRIVILEGES,
                         {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}},
                         [this](const BaseWideInputs &in) {
                           return SQLTablePrivileges(in.text(0), in.length16(0), in.text(1),
                                                     in.length16(1), in.text(2), in.length16(2));
                         });
}

SQLRETURN BaseStatement::SQLColumnPrivilegesW(SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                              SQLWCHAR *schema, SQLSMALLINT schemaLength,
                                              SQLWCHAR *table, SQLSMALLINT tableLength,
                                              SQLWCHAR *column, SQLSMALLINT columnLength) {
  // Adds the column name as index 3 to the three names SQLTablePrivilegesW passes. As in the other
  // catalog calls, a failed conversion of any one name ends the call before the twin runs.
  return catalogWideCall(this, SQL_API_SQLCOLUMNPRIVILEGES,
                         {{catalog, catalogLength},
                          {schema, schemaLength},
                          {table, tableLength},
                          {column, columnLength}},
                         [this](const BaseWideInputs &in) {
                           return SQLColumnPrivileges(in.text(0), in.length16(0), in.text(1),
                                                      in.length16(1), in.text(2), in.length16(2),
                                                      in.text(3), in.length16(3));
                         });
}
