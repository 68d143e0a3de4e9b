// Writing the open result set of a statement as an XML document: the
// small C interface over the writer and the value spool (the XPst
// functions; they stay inside the driver, which exports none of them),
// the column descriptions handed to the writer and the C types in which
// the values are read.
#ifndef TARNW_ODBC_STATEMENT_BASEXML_H
#define TARNW_ODBC_STATEMENT_BASEXML_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/statement/basexmlwriter.h"

class BaseDescriptor;

// Room for the text XPstGetErrorMessage hands out, its NUL included.
enum : uint32_t { XPST_ERROR_TEXT_SIZE = 128 };

// Results 0 success, 1 failure; a writer's 2 (wrong state) is passed
// through. Every call but XPstInit, XPstTerminate, XPstGetErrorMessage and
// XPstFree first empties the calling thread's current diagnostic list;
// failures post their message numbers on it.
extern "C" {
// Makes instance (when given) the catalogue instance and a new diagnostic
// list the thread's current one; 1 when memory is short.
int XPstInit(const char *instance);
// Gives up and deletes the list XPstInit made current on this thread.
int XPstTerminate(void);
int XPstResetErrors(void);
// The text of the current list's last diagnostic, or text 1035; at most
// 127 characters in a buffer of the calling thread.
const char *XPstGetErrorMessage(void);
void XPstFree(void *pointer);
int XPstCreate(const char *target, int32_t layout, void **writer);
int XPstDescribeColumns(void *writer, const XML_PERSIST_COL_DESC *descriptions, uint32_t count);
int XPstAppendRowData(void *writer, void *spool, uint32_t rows);
// Both delete the writer, whatever the result.
int XPstClose(void *writer);
int XPstCancel(void *writer);
int XPstTmpDataCreate(void **spool);
int XPstTmpDataGetNextData(void *spool, void **bytes, int32_t *size);
int XPstTmpDataSetNextData(void *spool, const void *bytes, int32_t size);
int XPstTmpDataDestroy(void *spool);
}

// One description per column 1 .. count of the IRD into a new array
// (FreeColumnDesc frees it); 0, or 1 when memory is short.
int GetColumnInfo(XML_PERSIST_COL_DESC **descriptions, uint16_t count, BaseDescriptor *ird);
void FreeColumnDesc(XML_PERSIST_COL_DESC *descriptions, uint16_t count);
// The C type in which a value of the SQL type is read for the document;
// 0 for a type the document does not take.
int16_t convertSQLToXMLCType(int32_t sqlType, int32_t unsignedFlag);

#endif
