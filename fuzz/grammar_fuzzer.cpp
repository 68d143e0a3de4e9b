// The grammar compiler: the input up to its first NUL holds production
// texts, one a line (at most kMaxProductions, numbered from the first
// production number), compiled with a fixed keyword list; when the grammar
// is valid, the text after the NUL is parsed with it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/voerror.h"
#include "grammar/voparser.h"

namespace {

constexpr size_t kMaxProductions = 32;

const resourceElement kWords[] = {{"SELECT", 100}, {"FROM", 101}, {"WHERE", 102}, {"AND", 103},
                                  {"A", 110},      {"B", 111},    {"C", 112},     {"D", 113},
                                  {"E", 114},      {"END", 115}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  const char *nul = static_cast<const char *>(memchr(text, '\0', size));
  const char *grammarEnd = nul != nullptr ? nul : text + size;
  std::vector<std::string> lines;
  for (const char *p = text; p < grammarEnd && lines.size() < kMaxProductions;) {
    const char *q = static_cast<const char *>(memchr(p, '\n', (size_t)(grammarEnd - p)));
    if (q == nullptr) q = grammarEnd;
    lines.emplace_back(p, q);
    p = q + 1;
  }
  std::vector<resourceElement> records;
  for (size_t i = 0; i < lines.size(); i++)
    records.push_back({lines[i].c_str(), (int16_t)(VO_FIRST_PRODUCTION_NUMBER + i)});
  VoErrorList errors;
  VoErrorKeeper::setErrorList(&errors);
  {
    VoParser parser(records.data(), (uint16_t)records.size(), kWords,
                    (uint16_t)(sizeof kWords / sizeof kWords[0]));
    if (parser.isValid() == 1 && nul != nullptr) {
      const std::string sentence(nul + 1, text + size);
      VoReduction *tree = nullptr;
      if (parser.parse(sentence.c_str(), tree, voCPLocale) == 0) delete tree;
    }
  }
  VoErrorKeeper::giveUpErrorList();
  return 0;
}
