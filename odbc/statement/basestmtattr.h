// Statement attributes: the attribute block's store and read, and the
// framework's checked setting of one attribute on a statement.
#ifndef TARNW_ODBC_STATEMENT_BASESTMTATTR_H
#define TARNW_ODBC_STATEMENT_BASESTMTATTR_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"

// The flag of BaseStmtOptions::flags an attribute sets, or 0.
uint8_t baseStmtOptionFlag(int32_t attribute);

// Driver-specific statement attributes the framework serves itself.
enum BaseStmtDriverAttr : int32_t {
  BASE_SATTR_TRANSACTED_1 = 1041,  // these three start a transaction first
  BASE_SATTR_TRANSACTED_2 = 1042,
  BASE_SATTR_TRANSACTED_3 = 1045,
  BASE_SATTR_ROW_COUNT = 1047,  // value: uint32_t * receiving the result's row count
  BASE_SATTR_PERSIST_XML = 1053,
  BASE_SATTR_XML_LAYOUT = 1054
};

// Function id under which SQLGetStmtAttr enters.
enum : uint16_t { BASE_API_SQLGETSTMTATTR = 46 };

#endif
