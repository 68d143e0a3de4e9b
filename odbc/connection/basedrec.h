// Descriptor records: one per column or parameter (record 0 is the
// bookmark), with the ODBC descriptor fields, the per-kind state that
// binding, describing and fetching need, and the copy rules between kinds.
#ifndef TARNW_ODBC_CONNECTION_BASEDREC_H
#define TARNW_ODBC_CONNECTION_BASEDREC_H

#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "foundation/voobject.h"
#include "odbc/connection/baseconn.h"

class BaseDescriptor;

// Bits of BaseRecord::recordFlags.
enum BaseRecordFlag : uint16_t {
  BASE_REC_UNSIGNED = 0x01,
  BASE_REC_NO_SIGN = 0x02,  // no sign position in the display size
  BASE_REC_CASE_SENSITIVE = 0x04,
  BASE_REC_FIXED_PREC_SCALE = 0x08,
  BASE_REC_AUTO_UNIQUE = 0x10,
  BASE_REC_NAMED = 0x20,    // SQL_DESC_UNNAMED is SQL_NAMED
  BASE_REC_CARRIED = 0x40,  // kept by a copy between application records
  BASE_REC_ROWVER = 0x80,
  BASE_REC_KEY = 0x100  // the driver's key-column flag
};

// Bits of BaseRecord::stateBits.
enum BaseRecordState : uint8_t { BASE_REC_NAME_BORROWED = 0x01, BASE_REC_BINDING_CHANGED = 0x02 };

// Bits of BaseIRDRecord::irdFlags.
enum BaseIrdFlag : uint8_t {
  BASE_IRD_CATALOG_BORROWED = 0x01,
  BASE_IRD_SCHEMA_BORROWED = 0x02,
  BASE_IRD_TABLE_BORROWED = 0x04,
  BASE_IRD_BASE_COLUMN_BORROWED = 0x08,
  BASE_IRD_LABEL_BORROWED = 0x10,
  BASE_IRD_DRIVER_COLUMN = 0x20  // reported as descriptor field 1902
};

// Bits of BaseIPDRecord::paramFlags.
enum BaseIpdFlag : uint8_t {
  BASE_IPD_VALIDATED = 0x01,   // cleared by parameter binding
  BASE_IPD_INPUT_ONLY = 0x02,  // bound as input whatever was asked
  BASE_IPD_CONSTRUCT_CLEARED = 0x04
};

// Descriptor field 1902: the driver-set column flag of a result column.
enum { BASE_DESC_DRIVER_COLUMN_FLAG = 1902 };

// An owned copy of a type-table entry: an empty entry for null, null when a
// text could not be copied.
BaseTypeInfo *copyTypeInfo(const BaseTypeInfo *source);
// Frees an entry copyTypeInfo made.
void deleteTypeInfo(BaseTypeInfo *info);

class BaseRecord : public VoObject {
 public:
  explicit BaseRecord(BaseDescriptor *owner);
  ~BaseRecord() override;

  // 0, or 1 when memory ran out (the fields copied so far stay).
  virtual int copy(BaseRecord *source);

  // SQL_DESC_NUM_PREC_RADIX of the effective concise type.
  int16_t getPrecRadix() const;
  // Display size of the effective concise type.
  int32_t getDisplaySize() const;
  // Replaces the name by an owned copy of n bytes of text; 0, or 1.
  int setName(const char *text, size_t n);
  void freeName();

  uint16_t recordFlags;
  void *dataPtr;
  int16_t intervalCode;
  int32_t intervalPrecision;
  SQLLEN *indicatorPtr;
  int32_t length;
  char *name;
  int16_t nullable;
  int32_t octetLength;
  SQLLEN *octetLengthPtr;
  int32_t carried;
  int16_t precision;
  int16_t scale;
  int16_t conciseType;  // SQL type, or the C type used by the conversions
  BaseDescriptor *descriptor;
  uint8_t stateBits;
  int16_t declaredType;  // the C type as the application set it
};

class BaseAXDRecord : public BaseRecord {
 public:
  explicit BaseAXDRecord(BaseDescriptor *owner);
  int copy(BaseRecord *source) override;

  // Moves the data, indicator and octet-length pointers to row `row` of a
  // rowset bound with row size `rowSize` (0: column-wise), and back.
  void bumpUpDataPtr(uint32_t rowSize, uint32_t row);
  void bumpBackDataPtr(uint32_t rowSize, uint32_t row);

  intptr_t bumpOffset;  // the bind offset read at the last bump
  intptr_t bumpDelta;   // what was added to the data pointer
};

class BaseIXDRecord : public BaseRecord {
 public:
  explicit BaseIXDRecord(BaseDescriptor *owner);
  ~BaseIXDRecord() override;
  int copy(BaseRecord *source) override;

  // Change one field of the type information, copying shared information
  // first; 0, or 1 with the record unchanged.
  int setTypeName(const char *text);
  int setLiteralPrefix(const char *text);
  int setLiteralSuffix(const char *text);
  int setLocalTypeNameID(uint16_t number);
  // Frees the data-at-execution buffer.
  void freeDataAtExec();

  int32_t dataAtExecLength;
  char *dataAtExecBuffer;
  int32_t longDataHint = 0;  // bytes a long value is expected to bring (set by execution)
  BaseTypeInfo *typeInfo;
  uint8_t ownsTypeInfo;

 private:
  int setTypeText(char *BaseTypeInfo::*field, const char *text);
  // The record's own type information, copied first when shared; null.
  BaseTypeInfo *ownTypeInfo();
  void dropTypeInfo();
};

class BaseIRDRecord : public BaseIXDRecord {
 public:
  explicit BaseIRDRecord(BaseDescriptor *owner);
  ~BaseIRDRecord() override;
  int copy(BaseRecord *source) override;

  char *baseColumnName;
  char *catalogName;
  char *label;
  char *schemaName;
  int16_t searchable;
  char *tableName;
  int16_t updatable;
  uint8_t irdFlags;

 private:
  void freeTexts();
};

class BaseIPDRecord : public BaseIXDRecord {
 public:
  BaseIPDRecord(BaseDescriptor *owner, int16_t number);
  int copy(BaseRecord *source) override;

  // The application parameter record of the same number in the owning
  // statement's current APD: its C type (SQL_C_DEFAULT resolved), data
  // pointer, indicator pointer, octet-length pointer and SQL_DESC_OCTET_LENGTH.
  virtual int16_t getCType();
  virtual void *getParamBuf();
  virtual SQLLEN *getParamIndicator();
  virtual SQLLEN *getParamLen();
  virtual int32_t getParamMaxLen();
  virtual int32_t getDriverInfo();

  bool isConsistent() const { return conciseType != 0; }

  int16_t paramType;  // effective parameter type
  int16_t driverValues[4];
  int16_t parameterNumber;    // -1 for a current-of-cursor record
  int16_t declaredParamType;  // SQL_DESC_PARAMETER_TYPE
  int16_t paramPrecision;
  int16_t paramScale;
  uint8_t paramFlags;

 private:
  BaseAXDRecord *applicationRecord();
};

class BaseCofCRecord : public BaseIPDRecord {
 public:
  explicit BaseCofCRecord(BaseDescriptor *owner);
  ~BaseCofCRecord() override;
  int copy(BaseRecord *source) override;

  int16_t getCType() override;
  void *getParamBuf() override;
  SQLLEN *getParamIndicator() override;
  SQLLEN *getParamLen() override;
  int32_t getParamMaxLen() override;

  char *valueBuffer;
  int32_t valueMaxLength;
  int16_t valueCType;
  int16_t valueCarried16;
  int32_t valueCarried32;
  SQLLEN valueLength;
  uint8_t valueFlags;
};

#endif
