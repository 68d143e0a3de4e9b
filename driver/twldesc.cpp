/*
 * Manages the memory behind result-column and parameter descriptor records. Descriptors create the
 * driver's records through allocRecord, and twlParamInfo finds the transfer block in either kind
 * of parameter record. A block's elementSize must be set before allocate, which sizes the value
 * buffer from it.
 */
#include "driver/twldesc.h"

#include "foundation/ramalloc.h"

TarnfieldIRDRecord::~TarnfieldIRDRecord() {
  ramFree(typeNameCopy);
  ramFree(encodingName);
}

// Clearing the pointers and sizes keeps a later reset, allocate or record destructor from freeing
// the same memory twice.
void TwlParamInfo::freeBuffers() {
  ramFree(valueBuffer);
  ramFree(lengths);
  ramFree(indicators);
  valueBuffer = nullptr;
  lengths = indicators = nullptr;
  allocatedSize = allocatedElements = 0;
}

void TwlParamInfo::reset() {
  freeBuffers();
  ramFree(encodingName);
  encodingName = nullptr;
  defined = longData = reserved = 0;
}

// Earlier contents are lost. With elementSize 8 and n 3, the values take 24 bytes and the two
// int32_t arrays 12 each.
int TwlParamInfo::allocate(int32_t n) {
  freeBuffers();
  valueBuffer = (uint8_t *)ramAllocZ((size_t)n * (size_t)elementSize);
  lengths = (int32_t *)ramAllocZ((size_t)n * sizeof(int32_t));
  indicators = (int32_t *)ramAllocZ((size_t)n * sizeof(int32_t));
  if (valueBuffer == nullptr || lengths == nullptr || indicators == nullptr) {
    freeBuffers();
    return 1;
  }
  allocatedSize = elementSize;
  allocatedElements = n;
  return 0;
}

// A null record also gives null, since dynamic_cast passes null through.
TwlParamInfo *twlParamInfo(BaseRecord *record) {
  if (TarnfieldIPDRecord *p = dynamic_cast<TarnfieldIPDRecord *>(record)) return &p->info;
  if (TarnfieldCofCRecord *c = dynamic_cast<TarnfieldCofCRecord *>(record)) return &c->info;
  return nullptr;
}

TarnfieldIRD::TarnfieldIRD(BaseConnection *owner, BaseStatement *stmt)
    : BaseIRD(owner, stmt), record0(this) {
  setBuiltInRecord(&record0);
}

// Runs while record0 and this class's overrides still exist; both are gone once the base
// destructor starts.
TarnfieldIRD::~TarnfieldIRD() { setTrueCount(0); }

int TarnfieldIRD::allocRecord(BaseDescriptor *owner, uint16_t, BaseRecord **record) {
  *record = new TarnfieldIRDRecord(owner);
  return *record == nullptr ? 1 : 0;
}

TarnfieldIPD::TarnfieldIPD(BaseConnection *owner, BaseStatement *stmt)
    : BaseIPD(owner, stmt), record0(this, 0) {
  // record0 is a member that does not pass through allocRecord, so its nullable default is set
  // here.
  record0.nullable = SQL_NULLABLE;
  setBuiltInRecord(&record0);
}

TarnfieldIPD::~TarnfieldIPD() { setTrueCount(0); }

int TarnfieldIPD::allocRecord(BaseDescriptor *owner, uint16_t number, BaseRecord **record) {
  TarnfieldIPDRecord *made = new TarnfieldIPDRecord(owner, (int16_t)number);
  if (made == nullptr) return 1;
  made->paramType = made->declaredParamType = SQL_PARAM_INPUT;
  made->nullable = SQL_NULLABLE;
  *record = made;
  return 0;
}

TarnfieldCofC::~TarnfieldCofC() { setTrueCount(0); }

int TarnfieldCofC::allocRecord(BaseDescriptor *owner, uint16_t, BaseRecord **record) {
  TarnfieldCofCRecord *made = new TarnfieldCofCRecord(owner);
  if (made == nullptr) return 1;
  // As in TarnfieldIPD, a fresh record starts as an input parameter that accepts NULL.
  made->paramType = made->declaredParamType = SQL_PARAM_INPUT;
  made->nullable = SQL_NULLABLE;
  *record = made;
  return 0;
}
