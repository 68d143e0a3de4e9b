/*
 * Serves the number formats from a single handle, allocated on the first request and kept from
 * then on.
 */
#include "platform/carbon/intlres.h"

#include <mutex>

namespace {

constexpr short kNumberFormatsId = 0;

std::mutex gLock;
char gDecimal = '.';
char gThousands = ',';
Handle gResource = nullptr;

}  // namespace

Handle GetIntlResource(short theID) {
  if (theID != kNumberFormatsId) {
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(gLock);
  if (gResource == nullptr) {
    gResource = NewHandleClear(sizeof(Intl0Rec));
    if (gResource == nullptr) return nullptr;
  }
  // The same block is filled again on each call, so a handle fetched earlier shows new separators
  // after the next call for resource 0.
  Intl0Rec *record = reinterpret_cast<Intl0Rec *>(*gResource);
  record->decimalPt = gDecimal;
  record->thousSep = gThousands;
  record->listSep = ';';
  return gResource;
}

void TarnwCarbon_SetSeparators(char decimalPoint, char thousands) {
  std::lock_guard<std::mutex> hold(gLock);
  gDecimal = decimalPoint;
  gThousands = thousands;
}
