// The record-set document: a UTF-8 XML document of a result set whose
// columns an XML Schema (the 1999 draft) describes, embedded in the
// document or in a schema file NAME.xsd beside it. XPstHolmvikPersist
// fills the writer hooks of XPstPersist with its texts.
#ifndef TARNW_ODBC_STATEMENT_BASEXMLDOC_H
#define TARNW_ODBC_STATEMENT_BASEXMLDOC_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/statement/basexmlwriter.h"

// The namespace of the record-set vocabulary, the same in every document,
// and those of the schema language draft.
#define XPST_RECORDSET_NS "urn:tarnfield:recordset"
#define XPST_SCHEMA_NS "http://www.w3.org/1999/XMLSchema"
#define XPST_INSTANCE_NS "http://www.w3.org/1999/XMLSchema-instance"

// Room for the text of a number, date, time or boolean value.
enum : uint32_t { XPST_VALUE_TEXT_SIZE = 48 };

// Significant digits of the approximate-number texts.
enum : int { XPST_DOUBLE_DIGITS = 15, XPST_REAL_DIGITS = 7 };

class XPstHolmvikPersist : public XPstPersist {
 public:
  XPstHolmvikPersist();
  ~XPstHolmvikPersist() override;

  // The layout's texts and indents, then the base's initialize.
  int initialize(const char *targetPath, int32_t layoutWanted) override;
  int startSchema() override;
  int endSchema() override;
  int addSchemaColumn(const XML_PERSIST_COL_DESC *column) override;
  int startTable() override;
  int endTable() override;
  int startRow() override;
  int endRow() override;
  // size -1: NULL, which leaves a nullable column's element out.
  int addColumn(const XML_PERSIST_COL_DESC *column, const char *bytes, int32_t size) override;

  // value with `digits` significant digits in the document's approximate-
  // number form into out (XPST_VALUE_TEXT_SIZE bytes); 0, or 1 for a value
  // that is not finite.
  static int convertFloat(double value, int digits, char *out);

  VoString schemaStart;
  VoString schemaEnd;
  VoString tableStart;
  VoString tableEnd;
  uint32_t declarationIndent = 0;
  uint32_t recordIndent = 0;
  uint32_t valueIndent = 0;
  VoString schemaLocation;

 private:
  // The declaration of a string or binary column with a length facet.
  int addLengthDeclaration(const XML_PERSIST_COL_DESC *column, const char *escapedName,
                           const char *minOccurs);
  // The text of a value that is not a string into valueText.
  int formatValue(const XML_PERSIST_COL_DESC *column, const char *bytes, int32_t size,
                  VoString &text);

  char valueText[XPST_VALUE_TEXT_SIZE];
};

// The five XML escapes applied to n bytes, appended to out; 0, or 1.
int xpstEscape(const char *bytes, uint32_t n, VoString &out);
// Whether n bytes need an escape.
bool xpstNeedsEscape(const char *bytes, uint32_t n);

#endif
