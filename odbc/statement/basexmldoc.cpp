/*
 * Turns columns and values into the texts of a record-set document. initialize picks the fixed
 * texts and indents of one of two layouts and splices the target's base name into them before the
 * base class opens its work files. The base class then calls the hooks in document order: schema
 * with one declaration per column, table start, rows, table end. The hooks return 1 for success,
 * while initialize, xpstEscape, convertFloat and formatValue return 0. addSchemaColumn and
 * addColumn must treat an SQL type alike, or values would not match their declarations.
 */
#include "odbc/statement/basexmldoc.h"

#include <math.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdio.h>
#include <string.h>

#include "foundation/voerror.h"
#include "odbc/conversion/numengine.h"

namespace {

// Indents by layout: column declarations, records, values.
struct LayoutIndents {
  uint32_t declaration, record, value;
};
// Each indent is four more than that of the element around it in the fixed texts below: recordType
// stands at 8, so declarations go at 12; data stands at 4, so records go at 8 and values at 12.
constexpr LayoutIndents kEmbeddedIndents = {12, 8, 12};
// Here recordType stands at 4 and table at 0, which puts declarations at 8, records at 4 and
// values at 8.
constexpr LayoutIndents kSeparateIndents = {8, 4, 8};
constexpr uint32_t kIndentStep = 4;  // each nesting level of a declaration

// Text before and after the schema location's file name.
const char kEmbeddedSchemaStartHead[] = "<table xmlns=\"" XPST_SCHEMA_NS
                                        "\"\n"
                                        "       xmlns:xsi=\"" XPST_INSTANCE_NS
                                        "\"\n"
                                        "       xmlns:rs =\"" XPST_RECORDSET_NS
                                        "\"\n"
                                        "       targetNamespace=\"" XPST_RECORDSET_NS
                                        "\"\n"
                                        "       xsi:schemaLocation=\"" XPST_RECORDSET_NS " ";
// The base name goes directly before this text, so the embedded document names itself as its
// schema location. The text stops inside recordType, where the column declarations follow.
const char kEmbeddedSchemaStartTail[] =
    ".xml\">\n"
    "    <schema elementFormDefault=\"qualified\"\n"
    "            attributeFormDefault=\"qualified\">\n"
    "        <element name=\"table\" type=\"rs:tableType\"/>\n"
    "        <complexType name=\"tableType\">\n"
    "            <element ref=\"schema\"/>\n"
    "            <element name=\"data\" type=\"rs:dataType\"/>\n"
    "        </complexType>\n"
    "        <complexType name=\"dataType\">\n"
    "            <element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" "
    "type=\"rs:recordType\"/>\n"
    "        </complexType>\n"
    "        <complexType name=\"recordType\">\n";
const char kEmbeddedSchemaEnd[] =
    "        </complexType>\n"
    "    </schema>\n";
// The table start tag already stands in the schema start text, so just the data element is left to
// open.
const char kEmbeddedTableStart[] = "    <data>\n";
const char kEmbeddedTableEnd[] =
    "    </data>\n"
    "</table>\n";

const char kSeparateSchemaStart[] =
    "<schema targetNamespace=\"" XPST_RECORDSET_NS
    "\"\n"
    "        xmlns=\"" XPST_SCHEMA_NS
    "\"\n"
    "        xmlns:rs=\"" XPST_RECORDSET_NS
    "\"\n"
    "        elementFormDefault=\"qualified\"\n"
    "        attributeFormDefault=\"qualified\">\n"
    "    <element name=\"table\" type=\"rs:tableType\"/>\n"
    "    <complexType name=\"tableType\">\n"
    "        <element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" "
    "type=\"rs:recordType\"/>\n"
    "    </complexType>\n"
    "    <complexType name=\"recordType\">\n";
const char kSeparateSchemaEnd[] =
    "    </complexType>\n"
    "</schema>\n";
// Completed in initialize with the base name and .xsd, the name under which close puts the schema
// beside the document.
const char kSeparateTableStartHead[] = "<table xmlns =\"" XPST_RECORDSET_NS
                                       "\"\n"
                                       "       xmlns:xsi=\"" XPST_INSTANCE_NS
                                       "\"\n"
                                       "       xsi:schemaLocation=\"" XPST_RECORDSET_NS " ";
const char kSeparateTableStartTail[] = ".xsd\">\n";
const char kSeparateTableEnd[] = "</table>\n";

// Both schema texts declare an element of this name, so the tag and the texts must change
// together.
const char kRecordTag[] = "record";
const char kElementTag[] = "element";
const char kSimpleTypeTag[] = "simpleType";

// The schema type of a column declared as one empty element, or null.
const char *simpleTypeOf(int32_t sqlType, bool isUnsigned) {
  // Null does not mean an unusable type: CHAR, VARCHAR, binary and decimal columns get it because
  // they are declared with nested elements. addColumn also uses the result to tell whether
  // formatValue knows a type.
  switch (sqlType) {
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return "string";
    case SQL_INTEGER: return isUnsigned ? "unsignedInt" : "int";
    case SQL_SMALLINT: return isUnsigned ? "unsignedShort" : "short";
    case SQL_TINYINT: return isUnsigned ? "unsignedByte" : "byte";
    case SQL_BIGINT: return isUnsigned ? "unsignedLong" : "long";
    case SQL_BIT: return "boolean";
    case SQL_REAL: return "float";
    case SQL_FLOAT:
    case SQL_DOUBLE: return "double";
    case SQL_TYPE_DATE: return "date";
    case SQL_TYPE_TIME: return "time";
    case SQL_TYPE_TIMESTAMP: return "timeInstant";
    default: return nullptr;
  }
}

// Works on single bytes of UTF-8 text: the bytes of a multi-byte character are 0x80 or above, so
// they never equal one of these five.
const char *escapeOf(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}

// A fixed-size value of the size its C type has; false for a short one.
template <typename T>
bool readFixed(const char *bytes, int32_t size, T *value) {
  // A longer value is accepted and its first bytes are taken. memcpy is used because the bytes
  // need not be aligned for T.
  if (bytes == nullptr || size < (int32_t)sizeof(T)) return false;
  memcpy(value, bytes, sizeof(T));
  return true;
}

}  // namespace

// Lets addColumn write an ordinary value straight from its bytes instead of building a copy.
bool xpstNeedsEscape(const char *bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    if (escapeOf(bytes[i]) != nullptr) return true;
  return false;
}

// Copies runs of ordinary bytes in one piece with the escapes between them. For a&b the loop
// appends a and the escape and sets plain to 2; the last line appends the b that remains. A
// failure can leave out partly extended.
int xpstEscape(const char *bytes, uint32_t n, VoString &out) {
  uint32_t plain = 0;  // start of the bytes not yet copied
  for (uint32_t i = 0; i < n; i++) {
    const char *escape = escapeOf(bytes[i]);
    if (escape == nullptr) continue;
    if (out.concat(bytes + plain, i - plain) != 0 || out.concat(escape) != 0) return 1;
    plain = i + 1;
  }
  return out.concat(bytes + plain, n - plain);
}

// Writes plain decimal form when it fits in digits + 2 characters and exponent form otherwise.
// With 15 digits, 1234.5 gives 1234.5, 0.5 gives .5 without a leading zero, and 1e20 gives 1E20.
int XPstHolmvikPersist::convertFloat(double value, int digits, char *out) {
  if (!isfinite(value)) return 1;
  char buffer[XPST_VALUE_TEXT_SIZE];
  int point = 0, sign = 0;
  // buffer receives digits without a decimal point, and point tells how many stand before it: for
  // 1234.5 the digits start with 12345 and point is 4. A negative point counts the zeros between
  // the decimal point and the first digit.
  tarnw::ecvt_r(value, digits, &point, &sign, buffer, sizeof buffer);
  const char *d = buffer;
  while (*d == '0' || *d == ' ') {
    d++;
    point--;
  }
  int k = (int)strlen(d);
  while (k > 0 && d[k - 1] == '0') k--;
  // With trailing zeros dropped, a value without digits is 0 or -0; both are written without a
  // sign.
  if (k == 0) {
    strcpy(out, "0");
    return 0;
  }
  const int negative = sign != 0 ? 1 : 0;
  const int limit = digits + 2;
  int width;
  // width is the length of the plain form. For 0.00012 the digits are 12 and point is -3, so width
  // is 2 + 3 + 1 = 6, the length of .00012.
  if (point < k)
    width = point < 0 ? k - point + 1 + negative : k + 1 + negative;
  else
    width = point + negative;
  int n = 0;
  // With 15 digits the limit is 17: 1e16 needs 17 characters and stays plain, 1e17 needs 18 and
  // becomes 1E17. The sign counts too, so -1e16 becomes -1E16.
  if (width > limit) {
    char exponent[16];
    snprintf(exponent, sizeof exponent, "E%d", point - 1);
    // Keeps mantissa and exponent within 22 characters. A sign, 15 digits and a decimal point take
    // 17, which still fits beside an exponent such as E-308, where room is 18.
    const int room = 23 - (int)strlen(exponent);
    if (negative) out[n++] = '-';
    out[n++] = d[0];
    if (k > 1) {
      out[n++] = '.';
      for (int i = 1; i < k && n + 1 < room; i++) out[n++] = d[i];
    }
    strcpy(out + n, exponent);
    return 0;
  }
  if (negative) out[n++] = '-';
  int i = 0;
  // Places before the decimal point for which no digit is left get a 0: 1200 has the digits 12 and
  // point 4.
  for (int j = 0; j < point && n < limit; j++) out[n++] = i < k ? d[i++] : '0';
  if (point < 0 || i < k) {
    out[n++] = '.';
    for (int z = point; z < 0 && n < limit; z++) out[n++] = '0';
    while (i < k && n < limit) out[n++] = d[i++];
  }
  out[n] = '\0';
  return 0;
}

XPstHolmvikPersist::XPstHolmvikPersist() { valueText[0] = '\0'; }

XPstHolmvikPersist::~XPstHolmvikPersist() = default;

// The texts are built before the base class runs, so a failure here leaves no work file.
// takeTarget comes first because splitTarget reads target; the base class calls it again, which
// works since the state is still new.
int XPstHolmvikPersist::initialize(const char *targetPath, int32_t layoutWanted) {
  const int taken = takeTarget(targetPath);
  if (taken != 0) return taken;
  // NAME: the target's last component up to its first ".", escaped as
  // any attribute value.
  VoString directory, baseName;
  splitTarget(directory, baseName);
  schemaLocation.length = 0;
  if (xpstEscape(baseName.data != nullptr ? baseName.data : "", baseName.length, schemaLocation) !=
      0)
    return 1;
  // concat appends, and a writer can be initialized again after reset, so texts of an earlier run
  // are emptied first.
  schemaStart.length = schemaEnd.length = tableStart.length = tableEnd.length = 0;
  int rc;
  const bool separate = layoutWanted == XPST_LAYOUT_SEPARATE;
  const LayoutIndents &indents = separate ? kSeparateIndents : kEmbeddedIndents;
  if (separate) {
    // concat returns 0 for success, so the chain stops at the first failure and rc becomes 1.
    rc = schemaStart.concat(kSeparateSchemaStart) || schemaEnd.concat(kSeparateSchemaEnd) ||
         tableStart.concat(kSeparateTableStartHead) ||
         tableStart.concat(schemaLocation.data, schemaLocation.length) ||
         tableStart.concat(kSeparateTableStartTail) || tableEnd.concat(kSeparateTableEnd);
  } else {
    rc = schemaStart.concat(kEmbeddedSchemaStartHead) ||
         schemaStart.concat(schemaLocation.data, schemaLocation.length) ||
         schemaStart.concat(kEmbeddedSchemaStartTail) || schemaEnd.concat(kEmbeddedSchemaEnd) ||
         tableStart.concat(kEmbeddedTableStart) || tableEnd.concat(kEmbeddedTableEnd);
  }
  if (rc != 0) {
    addError(BASE_MSG_XML_NO_MEMORY);
    return 1;
  }
  declarationIndent = indents.declaration;
  recordIndent = indents.record;
  valueIndent = indents.value;
  return XPstPersist::initialize(targetPath, layoutWanted);
}

// In the embedded layout schemaFile is the document's own descriptor, so the schema lands between
// the XML declaration and the data without a separate case here.
int XPstHolmvikPersist::startSchema() {
  return setTagData(schemaFile, schemaStart.data, schemaStart.length);
}

int XPstHolmvikPersist::endSchema() {
  return setTagData(schemaFile, schemaEnd.data, schemaEnd.length);
}

int XPstHolmvikPersist::startTable() {
  return setTagData(documentFile, tableStart.data, tableStart.length);
}

int XPstHolmvikPersist::endTable() {
  return setTagData(documentFile, tableEnd.data, tableEnd.length);
}

int XPstHolmvikPersist::startRow() {
  return startTag(documentFile, kRecordTag, recordIndent, nullptr, 0, 1, 0);
}

int XPstHolmvikPersist::endRow() { return endTag(documentFile, kRecordTag, recordIndent, 1); }

// Nests a simpleType in the element and the facets in the simpleType, one step deeper each time.
// In the embedded layout a nullable VARCHAR(20) gives an element with minOccurs 0 at indent 12, a
// simpleType with base string at 16 and a maxLength of 20 at indent 20, then the two end tags.
int XPstHolmvikPersist::addLengthDeclaration(const XML_PERSIST_COL_DESC *column,
                                             const char *escapedName, const char *minOccurs) {
  const char *base;
  const char *facet = nullptr;  // "length", "maxLength", or none
  bool binary = false;
  switch (column->sqlType) {
    // Fixed-length types declare an exact length, which short values meet because addColumn and
    // formatValue pad them; varying types declare an upper bound.
    case SQL_CHAR:
    case SQL_WCHAR: base = "string", facet = "length"; break;
    case SQL_VARCHAR:
    case SQL_WVARCHAR: base = "string", facet = "maxLength"; break;
    case SQL_BINARY: base = "binary", facet = "length", binary = true; break;
    case SQL_VARBINARY: base = "binary", facet = "maxLength", binary = true; break;
    // Long binary has no length facet but still comes here, because its hex encoding needs an
    // element of its own.
    case SQL_LONGVARBINARY: base = "binary", binary = true; break;
    default: addError(BASE_MSG_XML_DECLARE_KIND); return 0;
  }
  const uint32_t i = declarationIndent;
  char size[16];
  snprintf(size, sizeof size, "%d", (int)column->columnSize);
  const XPstNamedValue element[] = {{"name", escapedName}, {"minOccurs", minOccurs}};
  const XPstNamedValue simple[] = {{"base", base}};
  const XPstNamedValue hex[] = {{"value", "hex"}};
  const XPstNamedValue length[] = {{"value", size}};
  // The chain stops at the first tag that fails; an encoding or facet that does not apply counts
  // as written.
  return startTag(schemaFile, kElementTag, i, element, 2, 1, 0) &&
         startTag(schemaFile, kSimpleTypeTag, i + kIndentStep, simple, 1, 1, 0) &&
         (!binary || startTag(schemaFile, "encoding", i + 2 * kIndentStep, hex, 1, 1, 1)) &&
         (facet == nullptr || startTag(schemaFile, facet, i + 2 * kIndentStep, length, 1, 1, 1)) &&
         endTag(schemaFile, kSimpleTypeTag, i + kIndentStep, 1) &&
         endTag(schemaFile, kElementTag, i, 1);
}

int XPstHolmvikPersist::addSchemaColumn(const XML_PERSIST_COL_DESC *column) {
  const char *name = column->name != nullptr ? column->name : "";
  VoString escaped;
  // startTag takes attribute values as C strings and writes them unchanged, so the name is escaped
  // and given its NUL here.
  if (xpstEscape(name, (uint32_t)strlen(name), escaped) != 0 || escaped.concat('\0') != 0) return 0;
  // addColumn leaves out the element of a NULL value, so the declaration of a nullable column must
  // allow none.
  const char *minOccurs = column->nullable != 0 ? "0" : "1";
  const uint32_t i = declarationIndent;
  int ok;
  switch (column->sqlType) {
    case SQL_CHAR:
    case SQL_WCHAR:
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: ok = addLengthDeclaration(column, escaped.data, minOccurs); break;
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      char precision[16], scale[16];
      snprintf(precision, sizeof precision, "%d", (int)column->precision);
      snprintf(scale, sizeof scale, "%d", (int)column->scale);
      const XPstNamedValue element[] = {{"name", escaped.data}, {"minOccurs", minOccurs}};
      const XPstNamedValue simple[] = {{"base", "decimal"}};
      const XPstNamedValue p[] = {{"value", precision}};
      const XPstNamedValue s[] = {{"value", scale}};
      ok = startTag(schemaFile, kElementTag, i, element, 2, 1, 0) &&
           startTag(schemaFile, kSimpleTypeTag, i + kIndentStep, simple, 1, 1, 0) &&
           startTag(schemaFile, "precision", i + 2 * kIndentStep, p, 1, 1, 1) &&
           startTag(schemaFile, "scale", i + 2 * kIndentStep, s, 1, 1, 1) &&
           endTag(schemaFile, kSimpleTypeTag, i + kIndentStep, 1) &&
           endTag(schemaFile, kElementTag, i, 1);
      break;
    }
    default: {
      const char *type = simpleTypeOf(column->sqlType, column->unsignedFlag != 0);
      // A column of an unknown type fails here, before a row has been written.
      if (type == nullptr) {
        addError(BASE_MSG_XML_TYPE);
        return 0;
      }
      const XPstNamedValue element[] = {
          {"name", escaped.data}, {"minOccurs", minOccurs}, {"type", type}};
      ok = startTag(schemaFile, kElementTag, i, element, 3, 1, 1);
      break;
    }
  }
  if (!ok) addError(BASE_MSG_XML_DECLARE) << name;
  return ok;
}

// Fixed-size values are printed into valueText and appended to text at the end; binary values go
// straight into text, as their length has no such bound. Returns 1 for a short value, a number
// that is not finite, an unknown type or a failed append.
int XPstHolmvikPersist::formatValue(const XML_PERSIST_COL_DESC *column, const char *bytes,
                                    int32_t size, VoString &text) {
  const bool isUnsigned = column->unsignedFlag != 0;
  valueText[0] = '\0';
  switch (column->sqlType) {
    case SQL_INTEGER: {
      int32_t v;
      if (!readFixed(bytes, size, &v)) return 1;
      if (isUnsigned)
        snprintf(valueText, sizeof valueText, "%u", (unsigned)(uint32_t)v);
      else
        snprintf(valueText, sizeof valueText, "%d", (int)v);
      break;
    }
    case SQL_SMALLINT: {
      int16_t v;
      if (!readFixed(bytes, size, &v)) return 1;
      // The cast to the unsigned type of the same size comes first: -1 must print as 65535, and
      // widening it directly to unsigned would give 4294967295. The one-byte case below works
      // alike.
      if (isUnsigned)
        snprintf(valueText, sizeof valueText, "%u", (unsigned)(uint16_t)v);
      else
        snprintf(valueText, sizeof valueText, "%d", (int)v);
      break;
    }
    case SQL_TINYINT: {
      int8_t v;
      if (!readFixed(bytes, size, &v)) return 1;
      if (isUnsigned)
        snprintf(valueText, sizeof valueText, "%u", (unsigned)(uint8_t)v);
      else
        snprintf(valueText, sizeof valueText, "%d", (int)v);
      break;
    }
    case SQL_BIGINT: {
      int64_t v;
      if (!readFixed(bytes, size, &v)) return 1;
      if (isUnsigned)
        snprintf(valueText, sizeof valueText, "%llu", (unsigned long long)(uint64_t)v);
      else
        snprintf(valueText, sizeof valueText, "%lld", (long long)v);
      break;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      double v;
      if (!readFixed(bytes, size, &v) || convertFloat(v, XPST_DOUBLE_DIGITS, valueText) != 0)
        return 1;
      break;
    }
    case SQL_REAL: {
      float v;
      // Seven digits hide what widening to double brings to light: 0.1 held as a float is
      // .100000001490116 at 15 digits but .1 at seven.
      if (!readFixed(bytes, size, &v) || convertFloat(v, XPST_REAL_DIGITS, valueText) != 0)
        return 1;
      break;
    }
    case SQL_TYPE_DATE: {
      SQL_DATE_STRUCT v;
      if (!readFixed(bytes, size, &v)) return 1;
      snprintf(valueText, sizeof valueText, "%04d-%02d-%02d", (int)v.year, (int)v.month,
               (int)v.day);
      break;
    }
    case SQL_TYPE_TIME: {
      SQL_TIME_STRUCT v;
      if (!readFixed(bytes, size, &v)) return 1;
      snprintf(valueText, sizeof valueText, "%02d:%02d:%02d", (int)v.hour, (int)v.minute,
               (int)v.second);
      break;
    }
    case SQL_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT v;
      if (!readFixed(bytes, size, &v)) return 1;
      snprintf(valueText, sizeof valueText, "%04d-%02d-%02dT%02d:%02d:%02d", (int)v.year,
               (int)v.month, (int)v.day, (int)v.hour, (int)v.minute, (int)v.second);
      break;
    }
    case SQL_BIT: {
      uint8_t v;
      if (!readFixed(bytes, size, &v)) return 1;
      snprintf(valueText, sizeof valueText, "%s", v != 0 ? "true" : "false");
      break;
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      for (int32_t i = 0; i < size; i++) {
        const uint8_t b = (uint8_t)bytes[i];
        if (text.concat(kHexDigits[b >> 4]) != 0 || text.concat(kHexDigits[b & 0xF]) != 0) return 1;
      }
      // A short fixed-length value is filled up with zero bytes, two characters each: the byte
      // 0x12 in a BINARY(3) column gives 120000.
      if (column->sqlType == SQL_BINARY)
        for (int64_t n = 2 * (int64_t)size; n < 2 * (int64_t)column->columnSize; n++)
          if (text.concat('0') != 0) return 1;
      return 0;
    }
    default: return 1;
  }
  return text.concat(valueText);
}

int XPstHolmvikPersist::addColumn(const XML_PERSIST_COL_DESC *column, const char *bytes,
                                  int32_t size) {
  const char *name = column->name != nullptr ? column->name : "";
  // NULL in a nullable column succeeds with nothing written. Elsewhere it is an error, because the
  // declaration demands the element.
  if (size < 0) {
    if (column->nullable != 0) return 1;
    addError(BASE_MSG_XML_NULL) << name;
    return 0;
  }
  if (bytes == nullptr) bytes = "";
  // out points at the bytes to write, either the value's own or those of text, which is declared
  // outside the switch so that it still exists at the write below.
  const char *out = bytes;
  uint32_t outLength = (uint32_t)size;
  VoString text;
  switch (column->sqlType) {
    case SQL_CHAR:
    case SQL_WCHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      // Blanks pad fixed-length text to its size in bytes.
      const bool fixed = column->sqlType == SQL_CHAR || column->sqlType == SQL_WCHAR;
      // Counted from the size before escaping: a& in CHAR(4) becomes a, the escape and two blanks,
      // which a parser reads as four characters.
      const int64_t pad = fixed ? (int64_t)column->columnSize - size : 0;
      if (pad <= 0 && !xpstNeedsEscape(bytes, (uint32_t)size)) break;
      if (xpstEscape(bytes, (uint32_t)size, text) != 0) {
        addError(BASE_MSG_XML_VALUE_TEXT) << name;
        return 0;
      }
      for (int64_t i = 0; i < pad; i++)
        if (text.concat(' ') != 0) {
          addError(BASE_MSG_XML_VALUE_TEXT) << name;
          return 0;
        }
      out = text.data;
      outLength = text.length;
      break;
    }
    default:
      // Asks just whether the type is known, so the unsigned flag does not matter. An unknown type
      // thus gets another message than a value that cannot be formatted.
      if (simpleTypeOf(column->sqlType, false) == nullptr && column->sqlType != SQL_BINARY &&
          column->sqlType != SQL_VARBINARY && column->sqlType != SQL_LONGVARBINARY) {
        addError(BASE_MSG_XML_TYPE);
        return 0;
      }
      if (formatValue(column, bytes, size, text) != 0) {
        addError(BASE_MSG_XML_VALUE_TEXT) << name;
        return 0;
      }
      out = text.data;
      outLength = text.length;
      break;
  }
  // The start tag, text and end tag share one line, since a line feed or indent between them would
  // become part of the value.
  if (!startTag(documentFile, name, valueIndent, nullptr, 0, 0, 0)) {
    addError(BASE_MSG_XML_VALUE_START) << name;
    return 0;
  }
  // setTagData measures the text itself when given length 0, and these bytes need not end in a
  // NUL. An empty value therefore writes just its two tags, which sets it apart from NULL.
  if (outLength > 0 && !setTagData(documentFile, out, outLength)) {
    addError(BASE_MSG_XML_VALUE_TEXT) << name;
    return 0;
  }
  if (!endTag(documentFile, name, 0, 1)) {
    addError(BASE_MSG_XML_VALUE_END) << name;
    return 0;
  }
  return 1;
}
