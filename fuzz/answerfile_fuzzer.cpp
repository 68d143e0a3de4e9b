// The installer's answer file: the input as "Assisted Install.txt" beside
// the installer (three folders above its application file), read by the
// answer-file module's main action, which fills the answer block.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "fuzz/support/scratch.h"
#include "installer/answerfile.h"
#include "platform/carbon/memory.h"
#include "platform/carbon/process.h"

namespace {

// The media folder with the installer's application inside it.
const std::string &answersPath() {
  static const std::string answers = [] {
    const std::string media = fuzz_scratch::path("Media");
    std::string dir = media;
    for (const char *part : {"/Installer.app", "/Contents", "/MacOS"}) {
      mkdir(media.c_str(), 0700);
      dir += part;
      mkdir(dir.c_str(), 0700);
    }
    TarnwCarbon_SetApplication((dir + "/Installer").c_str(), fuzz_scratch::dir().c_str());
    return media + "/Assisted Install.txt";
  }();
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!fuzz_scratch::writeFile(answersPath(), data, size)) abort();
  XcodParamBlock block = {};
  block.selector = kXcodSelectorMain;
  block.action = kXcodActionMain;
  storage(&block);
  if (block.answerData != nullptr) DisposeHandle(block.answerData);
  return 0;
}
