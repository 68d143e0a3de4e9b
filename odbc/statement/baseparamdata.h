// Data at execution: SQLParamData and SQLPutData of BaseStatement
// (odbc/statement/basestmt.h) and the length limit of a collected value.
#ifndef TARNW_ODBC_STATEMENT_BASEPARAMDATA_H
#define TARNW_ODBC_STATEMENT_BASEPARAMDATA_H

#include <stdint.h>

// The most bytes a value put in pieces may bring: by the collecting
// record's SQL type, its SQL_DESC_LENGTH and the long-data hint execution
// worked out, for data of C type cType (wide characters of wideUnit bytes).
int64_t baseDataAtExecMaximum(int16_t sqlType, int16_t cType, int32_t length, int32_t longDataHint,
                              int32_t wideUnit);

#endif
