// The saved-query file: the input as the file, opened; its statement,
// description and parameters read; the lines of every known section and the
// body of every section the scan finds (as a chunk and as a block); then the
// whole saved to a new file.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/ramalloc.h"
#include "foundation/voerror.h"
#include "fuzz/support/scratch.h"
#include "grammar/voquery.h"

namespace {

const char kAbsentSection[] = "no such section";

void readAll(VoQueryFile &q) {
  VoString statement, description;
  q.getSqlStmt(statement);
  q.getDescription(description);
  {
    VoArray params;
    params.flags |= VO_ARRAY_OWNS_OBJECTS;
    q.getParams(params);
  }
  for (int type = 0; type < SectionTypeCount; type++) {
    VoArray lines;
    lines.flags |= VO_ARRAY_OWNS_OBJECTS;
    q.getLines((SectionType)type, lines);
  }
  // Asking for a section the file lacks scans it to its end.
  int exists = 0;
  q.doesSectionExist(kAbsentSection, exists);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < q.sections.count; i++) {
    const SectionInfo *s = static_cast<const SectionInfo *>(q.sections.at(i));
    if (s != nullptr && s->name.data != nullptr) names.emplace_back(s->name.data, s->name.length);
  }
  for (const std::string &name : names) {
    VoString body;
    q.getSectionChunk(name.c_str(), body);
    char *block = nullptr;
    uint32_t length = 0;
    if (q.getHugeSectionChunk(name.c_str(), block, length) == 0) ramFree(block);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string file = fuzz_scratch::path("query.vof");
  static const std::string copy = fuzz_scratch::path("copy.vof");
  if (!fuzz_scratch::writeFile(file, data, size)) abort();
  VoErrorList errors;
  VoErrorKeeper::setErrorList(&errors);
  {
    VoQueryFile q;
    if (q.openFile(file.c_str()) == 0) {
      readAll(q);
      unlink(copy.c_str());
      q.saveToFile(copy.c_str());
      q.closeFile();
    }
  }
  VoErrorKeeper::giveUpErrorList();
  return 0;
}
