// The connection-string parser: the input as a connection string, every
// attribute it yields looked up and the unused ones reported.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "foundation/voerror.h"
#include "foundation/vostring.h"
#include "foundation/vovalueparser.h"
#include "odbc/connection/basecstr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  VoErrorList list;
  VoErrorKeeper::setErrorList(&list);
  // The parser keeps views into the text: it outlives the parser.
  std::string text(reinterpret_cast<const char *>(data), size);
  VoValueParser *parser = baseParseConnectString(text.c_str(), (uint32_t)text.size());
  if (parser != nullptr) {
    VoSubString *value = nullptr;
    parser->getAttributeValue("DATABASE", "DB", value);
    for (const char *key : {"DSN", "DRIVER", "UID", "PWD", "FILEDSN", "SAVEFILE"})
      parser->getAttributeValue(key);
    for (uint16_t i = 0; i < parser->getCount(); i++) parser->getAttributeKey(i);
    VoString rebuilt;
    parser->buildString(rebuilt);
    BaseReportUnusedConnectionAttrs(parser);
    delete parser;
  }
  VoErrorKeeper::giveUpErrorList();
  return 0;
}
