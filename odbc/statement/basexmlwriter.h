// Writing a result set as XML, the two halves below the document format:
// the writer base XPstPersist, which owns the document's work files next
// to the target and moves them onto the target names only when the whole
// document is written, and the value spool XPstTempData, three temporary
// stores into which the rows are read before the writer turns them into
// the document.
#ifndef TARNW_ODBC_STATEMENT_BASEXMLWRITER_H
#define TARNW_ODBC_STATEMENT_BASEXMLWRITER_H

#include <stdint.h>

#include "foundation/voobject.h"
#include "foundation/vostring.h"
#include "foundation/votemp.h"
#include "messages/oxtwl20i_mo_ids.h"

// One result column as the writer sees it.
struct XML_PERSIST_COL_DESC {
  char *name;  // NUL-terminated
  int32_t sqlType;
  int32_t columnSize;
  int32_t precision;
  int32_t scale;
  int32_t nullable;  // the ODBC nullable value: non-zero means NULL may occur
  int32_t unsignedFlag;
};

// One attribute of a start tag; the value is written as it is.
struct XPstNamedValue {
  const char *name;
  const char *value;
};

// Document layouts.
enum XPstLayout : int32_t {
  XPST_LAYOUT_EMBEDDED = 1,  // the schema inside the document
  XPST_LAYOUT_SEPARATE = 2   // the schema in NAME.xsd beside the document
};

// Writer states.
enum XPstWriterState : int32_t {
  XPST_STATE_NEW = 0,
  XPST_STATE_OPEN = 1,      // work files open
  XPST_STATE_DESCRIBED = 2  // declaration, schema and table start written
};

// Results of the writer's operations: 0, 1 failure, 2 wrong state.
enum : int { XPST_WRONG_STATE = 2 };

// Longest base name of a target (its last component up to the first ".").
enum : uint32_t { XPST_BASE_NAME_MAX = 128 };

// A spool's stores.
enum : uint32_t {
  XPST_STORE_CACHE = 0x8000,  // cache bytes of each store
  XPST_COPY_CHUNK = 65536,    // bytes per step of save and load
  XPST_CELL_BYTES = 4         // one offset or one size in its store
};

class XPstTempData : public VoObject {
 public:
  XPstTempData();
  ~XPstTempData() override;

  // With the three stores given: reads them (they stay the caller's) with
  // the lengths given. Without: three owned stores, write mode. 1, or 0.
  int initialize(VoTmpFile *valueStore, VoTmpFile *offsetStore, VoTmpFile *sizeStore,
                 uint32_t valueLength, uint32_t offsetLength, uint32_t sizeLength);
  // Appends one value (size -1: NULL); write mode only. 1, or 0.
  int setNextColumnData(const void *bytes, int32_t size);
  // The next value in a new buffer the caller frees (ramFree; null for a
  // size of 0 or less) and its size; read mode only. 1, or 0.
  int getNextColumnData(void **bytes, int32_t *size);
  // The three stores to or from ordinary files. 1, or 0.
  int save(const char *valueFile, const char *offsetFile, const char *sizeFile);
  int load(const char *valueFile, const char *offsetFile, const char *sizeFile);
  // Deletes the stores the spool owns.
  void destroyTempFiles();

  VoTmpFile *values = nullptr;
  VoTmpFile *offsets = nullptr;
  VoTmpFile *sizes = nullptr;
  uint32_t valueBytes = 0;      // value bytes written
  uint32_t sizePosition = 0;    // next cell of the sizes store
  uint32_t offsetPosition = 0;  // next cell of the offsets store
  uint32_t valueLength = 0;
  uint32_t sizeLength = 0;
  uint32_t offsetLength = 0;
  uint8_t readMode = 0;
  uint8_t ownsStores = 0;
};

class XPstPersist : public VoObject {
 public:
  XPstPersist();
  ~XPstPersist() override;

  // 0, 1 failure, 2 in the wrong state (XPST_WRONG_STATE).
  virtual int initialize(const char *targetPath, int32_t layoutWanted);
  virtual int describeColumns(const XML_PERSIST_COL_DESC *descriptions, uint32_t count);
  virtual int appendRowData(VoTmpFile *valueStore, VoTmpFile *offsetStore, VoTmpFile *sizeStore,
                            uint32_t valueLength, uint32_t offsetLength, uint32_t sizeLength,
                            uint32_t rows);
  virtual int close();
  virtual int cancel();
  // 0, or 1.
  virtual int createTempFiles();
  virtual int closeTempFiles();
  virtual int deleteTempFiles();
  // Writer hooks and the XML declaration: 1 success, 0 failure.
  virtual int startXml();
  virtual int endXml();
  virtual int startSchema() = 0;
  virtual int endSchema() = 0;
  virtual int addSchemaColumn(const XML_PERSIST_COL_DESC *column) = 0;
  virtual int startTable() = 0;
  virtual int endTable() = 0;
  virtual int startRow() = 0;
  virtual int endRow() = 0;
  virtual int addColumn(const XML_PERSIST_COL_DESC *column, const char *bytes, int32_t size) = 0;

  // Tags and text into a file in one write each: 1, or 0 with message
  // 1018, 1019 or 1020.
  int startTag(int32_t file, const char *tag, uint32_t indent, const XPstNamedValue *attributes,
               uint32_t attributeCount, int lineFeed, int emptyElement);
  int endTag(int32_t file, const char *tag, uint32_t indent, int lineFeed);
  // length 0: NUL-terminated.
  int setTagData(int32_t file, const char *text, uint32_t length);
  // Gives the document up: the work files are deleted, the writer is new.
  void reset();
  // The checks of initialize, then targetPath kept as the target: 0, 1
  // failure, XPST_WRONG_STATE.
  int takeTarget(const char *targetPath);

  VoString target;
  int32_t layout = 0;
  VoString workBase;  // directory and unique name of the work files
  int32_t documentFile = -1;
  int32_t schemaFile = -1;  // the document's in the embedded layout
  int32_t writerState = XPST_STATE_NEW;
  XML_PERSIST_COL_DESC *columns = nullptr;
  uint32_t columnCount = 0;

 protected:
  // The target's directory (up to its last "/", "" without one) and base
  // name (last component up to the first ".", at most 128 bytes).
  void splitTarget(VoString &directory, VoString &baseName) const;
};

// Writes all of text to a file; 1, or 0.
int xpstWriteAll(int32_t file, const char *text, uint32_t length);

#endif
