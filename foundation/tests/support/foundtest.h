// Helpers of the foundation tests: an installed error list for the test's
// thread and small objects with an integer key.
#ifndef TARNW_FOUNDATION_TESTS_FOUNDTEST_H
#define TARNW_FOUNDATION_TESTS_FOUNDTEST_H

#include <errno.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/catstr.h"
#include "foundation/voerror.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/testenv.h"

namespace found_test {

// Makes a list current on the calling thread for the scope.
struct ScopedErrorList {
  VoErrorList list;
  explicit ScopedErrorList(int keepEvery = 1) : list(nullptr, keepEvery) {
    VoErrorKeeper::setErrorList(&list);
  }
  ~ScopedErrorList() { VoErrorKeeper::giveUpErrorList(); }
  bool memoryPending() const { return (list.listFlags & VO_ERRLIST_MEMORY_PENDING) != 0; }
  uint16_t lastNumber() const { return list.count ? list.errorAt(list.count - 1)->number : 0; }
  const char *lastText() { return list.count ? list.errorAt(list.count - 1)->getErrorText() : ""; }
};

// Switches the memory manager's failure switch off again at scope end.
struct FailNext {
  FailNext(int count, int pass) { MMFLAT_Test_FailNext(count, pass); }
  ~FailNext() { MMFLAT_Test_FailNext(0, 0); }
};

// Ordered by key; id tells equal objects apart. Counts live instances.
class IntObject : public VoObject {
 public:
  explicit IntObject(int k, int i = 0) : key(k), id(i) { live++; }
  ~IntObject() override { live--; }
  int compare(const VoObject *other) const override {
    return key - static_cast<const IntObject *>(other)->key;
  }
  int key;
  int id;
  inline static int live = 0;
};

// compare gives +-65536: a 16-bit narrowing would lose the sign.
class WideObject : public VoObject {
 public:
  explicit WideObject(int k) : key(k) {}
  int compare(const VoObject *other) const override {
    int o = static_cast<const WideObject *>(other)->key;
    return key < o ? -65536 : key > o ? 65536 : 0;
  }
  int key;
};

// A private driver bundle holding the ODBC layers' catalogue built from the
// repository's message source, named by the library instance name.
class CatalogueTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(makeDirs("Tarnfield.bundle/Contents/MacOS"), 0);
    std::ifstream in(std::string(TARNW_SOURCE_DIR) + "/messages/oxtwl20i.mo/20-foundation.msg");
    std::stringstream source;
    source << in.rdbuf();
    ASSERT_FALSE(source.str().empty());
    ASSERT_NE(buildCatalogue(kBundle + std::string("/oxtwl20i.mo"), source.str()), "");
    savedInstance_ = BVOHINST;
    BVOHINST = "oxtwl20";
  }
  void TearDown() override {
    BVOHINST = savedInstance_;
    TempDirTest::TearDown();
  }
  int makeDirs(const std::string &rel) {
    std::string p = dir();
    size_t start = 0;
    while (start < rel.size()) {
      size_t slash = rel.find('/', start);
      if (slash == std::string::npos) slash = rel.size();
      p += "/" + rel.substr(start, slash - start);
      if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return -1;
      start = slash + 1;
    }
    return 0;
  }
  static constexpr const char *kBundle = "Tarnfield.bundle/Contents/MacOS";

 private:
  const char *savedInstance_ = nullptr;
};

}  // namespace found_test

#endif
