#include "odbc/statement/basecatinfo.h"

#include "odbc/connection/basedesc.h"
#include "odbc/statement/basestmt.h"

BaseCatalogInfo::BaseCatalogInfo(BaseStatement *stmt, DataDictionaryType type)
    : statement(stmt),
      resultSet(type),
      currentRow(0),
      nextHolder(nullptr),
      savedIrd(nullptr),
      savedColumnCount(0),
      requestedType(0) {
  rows.growBy = BASE_CAT_ROW_GROWTH;
  rows.sortFlags |= VO_ARRAY_UNSORTED_1;
}

BaseCatalogInfo::~BaseCatalogInfo() {
  rows.deleteContents();
  if (savedIrd != nullptr && statement != nullptr) {
    delete statement->ird;
    statement->ird = savedIrd;
    savedIrd = nullptr;
  }
  delete nextHolder;
  nextHolder = nullptr;
}

int BaseCatalogInfo::fetch(uint16_t *status) {
  if (currentRow < rows.count) {
    currentRow++;
    *status = BASE_CAT_ROW;
  } else {
    *status = BASE_CAT_NO_MORE_ROWS;
  }
  return 0;
}

int BaseCatalogInfo::fetchRandom(uint32_t row, uint16_t *status) {
  if (row > rows.count) {
    *status = BASE_CAT_BEYOND_END;
    return 0;
  }
  currentRow = row;
  *status = BASE_CAT_ROW;
  return 0;
}
