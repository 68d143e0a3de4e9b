// The driver's descriptor classes: the implementation row descriptor whose
// records carry each result column's transfer form and row-buffer slot, and
// the two parameter descriptors whose records carry the parameter's
// transfer form and value buffer.
#ifndef TARNW_DRIVER_TWLDESC_H
#define TARNW_DRIVER_TWLDESC_H

#include <stdint.h>

#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/conversion/convert.h"

class TarnfieldIRDRecord : public BaseIRDRecord {
 public:
  explicit TarnfieldIRDRecord(BaseDescriptor *owner) : BaseIRDRecord(owner) {}
  ~TarnfieldIRDRecord() override;

  char *typeNameCopy = nullptr;  // owned
  int32_t longColumn = 0;
  int16_t clientType = 0;  // client data type code
  int32_t definedLength = 0;
  int32_t bufferLength = 0;
  int32_t internalType = 0;
  void *slotData = nullptr;  // into the statement's row buffer
  int32_t *slotLength = nullptr;
  int32_t *slotIndicator = nullptr;
  char *encodingName = nullptr;  // owned
  // SQLGetData's conversion of the column, kept from one call to the next
  // while the description it was worked out from stays (valueKey).
  BaseToCPlan valuePlan{};
  struct ValueKey {
    int16_t conciseType, precision, scale;
    uint16_t recordFlags;
    int32_t length;
  } valueKey{};
};

// A parameter's transfer form and value buffer.
struct TwlParamInfo {
  int16_t clientType;
  int32_t valueLength;
  int32_t elementSize;
  int32_t internalType;
  uint8_t *valueBuffer;  // owned, one element per parameter set
  int32_t allocatedSize;
  // Owned, one per element like the values: each parameter set of an array
  // execution keeps its own length and NULL indicator (-1 NULL, 0 present).
  int32_t *lengths;
  int32_t *indicators;
  int32_t allocatedElements;
  int32_t defined;
  int32_t longData;
  int32_t reserved;
  char *encodingName;  // owned
  // Definition in force when the variable was defined.
  int16_t definedPrecision;
  int16_t definedScale;
  int16_t definedSqlType;    // the concise SQL type
  int16_t definedParamType;  // input, output or both

  // Frees the buffer and the encoding name and clears the definition.
  void reset();
  // Replaces the buffers by cleared ones for n elements; 1 when memory
  // runs out (nothing is left allocated then).
  int allocate(int32_t n);
  // Frees the value, length and indicator buffers.
  void freeBuffers();
};

class TarnfieldIPDRecord : public BaseIPDRecord {
 public:
  TarnfieldIPDRecord(BaseDescriptor *owner, int16_t number) : BaseIPDRecord(owner, number) {}
  ~TarnfieldIPDRecord() override { info.reset(); }
  TwlParamInfo info = {};
};

class TarnfieldCofCRecord : public BaseCofCRecord {
 public:
  explicit TarnfieldCofCRecord(BaseDescriptor *owner) : BaseCofCRecord(owner) {}
  ~TarnfieldCofCRecord() override { info.reset(); }
  TwlParamInfo info = {};
};

// The driver information block of a parameter record of either class, or
// null for a record of the framework's own.
TwlParamInfo *twlParamInfo(BaseRecord *record);

class TarnfieldIRD : public BaseIRD {
 public:
  TarnfieldIRD(BaseConnection *connection, BaseStatement *statement);
  ~TarnfieldIRD() override;
  int allocRecord(BaseDescriptor *owner, uint16_t number, BaseRecord **record) override;
  TarnfieldIRDRecord record0;
};

class TarnfieldIPD : public BaseIPD {
 public:
  TarnfieldIPD(BaseConnection *connection, BaseStatement *statement);
  ~TarnfieldIPD() override;
  int allocRecord(BaseDescriptor *owner, uint16_t number, BaseRecord **record) override;
  TarnfieldIPDRecord record0;
};

class TarnfieldCofC : public BaseCofC {
 public:
  explicit TarnfieldCofC(BaseConnection *connection) : BaseCofC(connection) {}
  ~TarnfieldCofC() override;
  int allocRecord(BaseDescriptor *owner, uint16_t number, BaseRecord **record) override;
};

#endif
