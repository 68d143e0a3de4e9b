// The chain reader of the client core: one verb of a connection, session
// and statement answered with the input as the whole reply payload
// (version, status, entry count, failing entry, entries with their lengths
// and end marks; fuzz/support/clientverbs.h says which verb).
#include "fuzz/support/clientverbs.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!client_fuzz::startClientCore()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  client_fuzz::runVerb(data, size, true);
  return 0;
}
