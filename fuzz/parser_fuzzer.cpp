// The parser over the grammars of its tests: the input's first byte picks
// the grammar (low bits) and the literal quote characters (bit 4 turns them
// off); the rest is the text parsed, its tree built and freed.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "foundation/voerror.h"
#include "grammar/voparser.h"

namespace {

// Pairs a grammar's production texts with its keywords. A parser is built from such a pair when an
// input first picks it, then kept and reused for the life of the process. Each input therefore
// sets the quote characters anew, parses with an error list of its own, and deletes the tree of a
// successful parse.
struct Grammar {
  std::vector<const char *> productions;
  std::vector<resourceElement> keywords;
};

// In the second grammar an item is one or two words, so for "x y D" the first alternative can be
// ruled out only at the last word. The fourth has no keywords and passes a count of 0.
const Grammar kGrammars[] = {
    {{"goal ::= SELECT columns FROM alphanum [ WHERE condition ]",
      "columns ::= * | column { , column }*", "column ::= alphanum",
      "condition ::= comparison { AND comparison }*",
      "comparison ::= alphanum = number | alphanum < number"},
     {{"SELECT", 100}, {"FROM", 101}, {"WHERE", 102}, {"AND", 103}}},
    {{"goal ::= item C | item D", "item ::= alphanum | alphanum alphanum"},
     {{"C", 110}, {"D", 111}}},
    {{"goal ::= A [ B ] { C }* { D }+ E | ~x { ~y ~z | ~y ~w }*"},
     {{"A", 110}, {"B", 111}, {"C", 112}, {"D", 113}, {"E", 114}}},
    {{"goal ::= name = ' literal-contents ' | name = \" literal-contents \" | "
      "name = ` alphanum ` | ' alphanum tail '",
      "name ::= alphanum", "tail ::= alphanum ! | alphanum"},
     {}},
};
constexpr size_t kGrammarCount = sizeof kGrammars / sizeof kGrammars[0];
constexpr uint8_t kNoQuotes = 0x10;

std::vector<resourceElement> numbered(const std::vector<const char *> &texts) {
  std::vector<resourceElement> out;
  // A production's number follows from its place: the third text gets VO_FIRST_PRODUCTION_NUMBER +
  // 2. The records point to the texts without copying them.
  for (size_t i = 0; i < texts.size(); i++)
    out.push_back({texts[i], (int16_t)(VO_FIRST_PRODUCTION_NUMBER + i)});
  return out;
}

VoParser *parserFor(size_t index) {
  static VoParser *parsers[kGrammarCount] = {};
  // Lives as long as the parsers, so the array each was given stays valid. An element is filled
  // once, just before its parser is built.
  static std::vector<resourceElement> records[kGrammarCount];
  if (parsers[index] == nullptr) {
    const Grammar &g = kGrammars[index];
    records[index] = numbered(g.productions);
    parsers[index] = new VoParser(records[index].data(), (uint16_t)records[index].size(),
                                  g.keywords.data(), (uint16_t)g.keywords.size());
    parsers[index]->setValidMiddleChars("-");
  }
  return parsers[index];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  VoErrorList errors;
  VoErrorKeeper::setErrorList(&errors);
  // With four grammars the remainder is the two low bits, which the quote flag does not touch:
  // 0x13 picks the fourth grammar with quotes off.
  VoParser *parser = parserFor(data[0] % kGrammarCount);
  if (parser->isValid() == 1) {
    // Both cases must set the characters, since the shared parser would otherwise keep those of an
    // earlier input.
    if (data[0] & kNoQuotes)
      parser->setLiteralQuoteChars(0, 0, 0);
    else
      parser->setLiteralQuoteChars('\'', '"', '`');
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    VoReduction *tree = nullptr;
    // No length is passed, so the parsed text ends at its first NUL.
    if (parser->parse(text.c_str(), tree, voCPLocale) == 0) delete tree;
  }
  // The keeper was given the address of a local list, so it has to let go of it before the
  // function returns.
  VoErrorKeeper::giveUpErrorList();
  return 0;
}
