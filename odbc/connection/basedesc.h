// The framework's ODBC descriptor handles: application descriptors (APD and
// ARD, implicit or explicit), implementation descriptors (IPD and IRD) and
// the parameters of a generated positioned statement, with their record
// arrays, the ODBC descriptor functions and the entrance and exit of a
// descriptor call.
#ifndef TARNW_ODBC_CONNECTION_BASEDESC_H
#define TARNW_ODBC_CONNECTION_BASEDESC_H

#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "foundation/voarray.h"
#include "foundation/volock.h"
#include "foundation/voobject.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"

class BaseConnection;
class BaseStatement;

// Bits of BaseDescriptor::kindFlags.
enum BaseDescKind : uint8_t {
  BASE_DESC_IMPLICIT = 0x01,        // allocated with a statement
  BASE_DESC_IMPLEMENTATION = 0x02,  // IPD or IRD
  BASE_DESC_ROW = 0x04,             // IRD
  BASE_DESC_IMPLICIT_APD = 0x08,    // the statement's implicit APD
  BASE_DESC_INNER = 0x10            // an inner call is under way
};

// Function ids of the descriptor calls.
enum BaseDescFunction : uint16_t {
  BASE_FN_COPY_DESC = SQL_API_SQLCOPYDESC,  // 1004
  BASE_FN_FREE_DESC = 1006,
  BASE_FN_GET_DESC_FIELD = SQL_API_SQLGETDESCFIELD,  // 1008
  BASE_FN_GET_DESC_REC = SQL_API_SQLGETDESCREC,      // 1009
  BASE_FN_SET_DESC_FIELD = SQL_API_SQLSETDESCFIELD,  // 1017
  BASE_FN_SET_DESC_REC = SQL_API_SQLSETDESCREC       // 1018
};

class BaseDescriptor : public VoNode {
 public:
  BaseDescriptor(BaseConnection *connection, uint8_t kindFlags);
  ~BaseDescriptor() override;

  virtual SQLRETURN SQLCopyDesc(BaseDescriptor *source);
  virtual SQLRETURN SQLFreeDesc();
  virtual SQLRETURN SQLGetDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                    SQLINTEGER bufferLength, SQLINTEGER *stringLength);
  virtual SQLRETURN SQLGetDescRec(SQLSMALLINT recNumber, SQLCHAR *name, SQLSMALLINT bufferLength,
                                  SQLSMALLINT *stringLength, SQLSMALLINT *type,
                                  SQLSMALLINT *subType, SQLLEN *length, SQLSMALLINT *precision,
                                  SQLSMALLINT *scale, SQLSMALLINT *nullable);
  virtual SQLRETURN SQLSetDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                    SQLINTEGER bufferLength);
  virtual SQLRETURN SQLSetDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                                  SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale,
                                  SQLPOINTER data, SQLLEN *stringLength, SQLLEN *indicator);
  // One empty record of this descriptor's record class; 0, or 1.
  virtual int allocRecord(BaseDescriptor *owner, uint16_t number, BaseRecord **record);
  // Header fields and records of source; 0, or 1.
  virtual int copy(BaseDescriptor *source);

  // 0 to go on. An inner call (flag 16 set, inner 0) does nothing.
  int standardEntrance(uint16_t functionId, int inner);
  SQLRETURN standardExit(SQLRETURN result, int inner);

  // SQL_DESC_COUNT to n (record 0 always stays); 0, or 1 with the records
  // built so far kept.
  int setCount(uint16_t n);
  // The number of elements to n (0 removes record 0 too); 0, or 1.
  int setTrueCount(uint16_t n);
  // SQL_DESC_COUNT: the elements less record 0 (-1 without any element).
  int32_t getCount() const { return (int32_t)records.count - 1; }
  BaseRecord *getRecord(uint32_t n) const {
    return n < records.count ? (BaseRecord *)records.slots[n] : nullptr;
  }
  bool isApplication() const { return (kindFlags & BASE_DESC_IMPLEMENTATION) == 0; }
  bool isIRD() const {
    return (kindFlags & (BASE_DESC_IMPLEMENTATION | BASE_DESC_ROW)) ==
           (BASE_DESC_IMPLEMENTATION | BASE_DESC_ROW);
  }
  bool isIPD() const { return !isApplication() && !isIRD(); }
  // The statement an implementation descriptor belongs to, or null.
  BaseStatement *owningStatement() const;

  // Wide entry methods.
  virtual SQLRETURN SQLGetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                     SQLINTEGER bufferLength, SQLINTEGER *stringLength);
  virtual SQLRETURN SQLGetDescRecW(SQLSMALLINT recNumber, SQLWCHAR *name, SQLSMALLINT bufferLength,
                                   SQLSMALLINT *stringLength, SQLSMALLINT *type,
                                   SQLSMALLINT *subType, SQLLEN *length, SQLSMALLINT *precision,
                                   SQLSMALLINT *scale, SQLSMALLINT *nullable);
  virtual SQLRETURN SQLSetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                     SQLINTEGER bufferLength);

  BaseConnection *connection;
  BaseErrorList errorList;
  SQLUSMALLINT *arrayStatusPtr;
  VoArray records;
  uint8_t kindFlags;
  SQLULEN *rowsProcessedPtr;

 protected:
  // Makes a record built into the descriptor object its record 0.
  void setBuiltInRecord(BaseRecord *record);
  void destroyRecord(BaseRecord *record);

 private:
  // Describes an IRD's result through its statement; 0, or 1 posted.
  int describeResult();
  // Grows to the record number of a Set call; 0, or 1 posted.
  int growTo(SQLSMALLINT recNumber);
  void *inlineSlots_[4];
  BaseRecord *builtIn_;
  VoCriticalSection *entranceLock_;
};

class BaseAXD : public BaseDescriptor {
 public:
  BaseAXD(BaseConnection *connection, uint8_t kindFlags);
  ~BaseAXD() override;
  int allocRecord(BaseDescriptor *owner, uint16_t number, BaseRecord **record) override;
  int copy(BaseDescriptor *source) override;

  bool isStmtBound(const BaseStatement *statement) const;
  // 0, or 1 when memory ran out.
  int addStmtBound(BaseStatement *statement);
  // Empties the validated-statement list.
  void freeStmtBound();

  uint32_t arraySize;
  SQLLEN *bindOffsetPtr;
  uint32_t bindType;
  BaseStatement **boundStmts;  // null-terminated
  uint16_t boundCount;
};

// An application descriptor with its record 0 in the same allocation.
class BaseAXDWR : public BaseAXD {
 public:
  BaseAXDWR(BaseConnection *connection, uint8_t kindFlags);
  ~BaseAXDWR() override;
  BaseAXDRecord record0;
};

class BaseIXD : public BaseDescriptor {
 public:
  BaseIXD(BaseConnection *connection, uint8_t kindFlags, BaseStatement *statement);
  int copy(BaseDescriptor *source) override;

  BaseStatement *statement;
};

class BaseIRD : public BaseIXD {
 public:
  BaseIRD(BaseConnection *connection, BaseStatement *statement);
  ~BaseIRD() override;
  int allocRecord(BaseDescriptor *owner, uint16_t number, BaseRecord **record) override;

  uint16_t *rowStatus;  // the statement's internal row-status array
  // Fetch.
  uint32_t rowStatusCount = 0;     // entries of the current rowset
  uint32_t rowStatusCapacity = 0;  // entries allocated; only grows
};

class BaseIRDWR : public BaseIRD {
 public:
  BaseIRDWR(BaseConnection *connection, BaseStatement *statement);
  ~BaseIRDWR() override;
  BaseIRDRecord record0;
};

class BaseIPD : public BaseIXD {
 public:
  BaseIPD(BaseConnection *connection, BaseStatement *statement);
  int allocRecord(BaseDescriptor *owner, uint16_t number, BaseRecord **record) override;
};

class BaseIPDWR : public BaseIPD {
 public:
  BaseIPDWR(BaseConnection *connection, BaseStatement *statement);
  ~BaseIPDWR() override;
  BaseIPDRecord record0;
};

// Parameters of a generated positioned statement; starts without records.
class BaseCofC : public BaseDescriptor {
 public:
  explicit BaseCofC(BaseConnection *connection);
  int allocRecord(BaseDescriptor *owner, uint16_t number, BaseRecord **record) override;
  int copy(BaseDescriptor *source) override;
};

#endif
