// The command service's command line: the input split at NULs into the
// arguments after the program name (at most kMaxArguments), read by
// quayrun's option reading into its settings as the program does at start.
// The program's unit is compiled in here (its main renamed), so that its
// own reading runs; its reports go nowhere (no event source is open).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#define main quayrun_main
#include "cmdservice/quayrun.cpp"
#undef main

namespace {

constexpr size_t kMaxArguments = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  const char *end = text + size;
  // Each argument its own allocation of exactly its length and terminator.
  std::vector<std::unique_ptr<char[]>> store;
  auto add = [&store](const char *from, size_t n) {
    store.emplace_back(new char[n + 1]);
    memcpy(store.back().get(), from, n);
    store.back()[n] = '\0';
  };
  static const char kProgram[] = "quayrun.exe";
  add(kProgram, sizeof kProgram - 1);
  for (const char *p = text; p < end && store.size() <= kMaxArguments;) {
    const char *q = static_cast<const char *>(memchr(p, '\0', (size_t)(end - p)));
    if (q == nullptr) q = end;
    add(p, (size_t)(q - p));
    p = q + 1;
  }
  std::vector<char *> argv;
  for (auto &a : store) argv.push_back(a.get());
  argv.push_back(nullptr);
  const QuayrunSettings defaults = QuayrunConfig;
  GLIB_GetOptReset();
  readOptions((int)store.size(), argv.data());
  QuayrunConfig = defaults;
  return 0;
}
