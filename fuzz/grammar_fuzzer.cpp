// The grammar compiler: the input up to its first NUL holds production
// texts, one a line (at most kMaxProductions, numbered from the first
// production number), compiled with a fixed keyword list; when the grammar
// is valid, the first kMaxSentence bytes after the NUL are parsed with it.
// The parser backtracks: over an ambiguous grammar its work grows
// exponentially with the tokens of a text it rejects (a property of the
// grammar, which is the program's own), so the fuzzed grammars get short
// texts; parser_fuzzer gives the parser long ones over fixed grammars.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/voerror.h"
#include "grammar/voparser.h"

namespace {

constexpr size_t kMaxProductions = 32;
constexpr size_t kMaxSentence = 12;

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
      const std::string sentence(nul + 1,
                                 nul + 1 + std::min(kMaxSentence, size_t(text + size - nul - 1)));
      VoReduction *tree = nullptr;
      if (parser.parse(sentence.c_str(), tree, voCPLocale) == 0) delete tree;
    }
  }
  VoErrorKeeper::giveUpErrorList();
  return 0;
}
