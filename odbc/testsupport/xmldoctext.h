// The texts every record-set document of the embedded layout starts with,
// as the tests expect them byte for byte. Test code.
#ifndef TARNW_ODBC_TESTSUPPORT_XMLDOCTEXT_H
#define TARNW_ODBC_TESTSUPPORT_XMLDOCTEXT_H

#include <string>

namespace odbc_test {

inline const std::string kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The declaration and the schema up to the columns of the record type, for
// a document saved as name.xml.
inline std::string xmlEmbeddedHead(const std::string &name) {
  return kXmlDeclaration +
         "<table xmlns=\"http://www.w3.org/1999/XMLSchema\"\n"
         "       xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\"\n"
         "       xmlns:rs =\"urn:tarnfield:recordset\"\n"
         "       targetNamespace=\"urn:tarnfield:recordset\"\n"
         "       xsi:schemaLocation=\"urn:tarnfield:recordset " +
         name +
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
}

}  // namespace odbc_test

#endif
