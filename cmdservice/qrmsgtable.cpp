/*
 * A linear search over QuayrunMessageCount entries; the first match wins.
 */
#include "cmdservice/qrmsgtable.h"

const QuayrunMessage *QuayrunFindMessage(DWORD id) {
  for (size_t i = 0; i < QuayrunMessageCount; i++)
    if (QuayrunMessageTable[i].id == id) return &QuayrunMessageTable[i];
  return nullptr;
}
