// The client core's reply decoders: one verb of a connection, session and
// statement answered with a chained reply whose verb entry is the input
// (fuzz/support/clientverbs.h says how the input is laid out).
#include "fuzz/support/clientverbs.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!client_fuzz::startClientCore()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  client_fuzz::runVerb(data, size, false);
  return 0;
}
