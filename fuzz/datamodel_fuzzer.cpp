// The data-model file: the input as the file, loaded; every entity of the
// known types walked with its key attributes and texts read, then the model
// saved to a new file (what a tool does after an edit).
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "fuzz/support/scratch.h"
#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "runtime/mmflat.h"
#include "wire/ktdm.h"

namespace {

// Each input is written to a scratch file and opened as a model; only a model that opens is walked
// and then saved. A setup step that fails aborts the run, while a file that does not load is an
// ordinary outcome. One error stack, made afresh for each input, goes through the model calls and
// is emptied as the walk proceeds.
const int32_t kTypes[] = {KTRNDM_TYPE_ATTRIBUTE,         KTRNDM_TYPE_TYPE,
                          KTRNDM_TYPE_SERVICE,           KTRNDM_TYPE_PROFILE,
                          KTRNDM_TYPE_PROFILE_DEPENDENT, KTRNDM_TYPE_SERVICE_TEMPLATE,
                          KTRNDM_TYPE_DATA_SOURCE,       KTRNDM_TYPE_MECHANISM};
constexpr int32_t kNameAttribute = 20;
// The limit holds for each type separately: with 8 types a walk visits at most 8 * 4096 = 32768
// entities.
constexpr int kMaxEntities = 4096;

void walk(KTRNDM *model, ERRLIB_ErrorStack *stack) {
  for (int32_t type : kTypes) {
    int32_t position = 0;
    KTRNDM_Entity *entity = nullptr;
    int seen = 0;
    // The position set by the first call is carried into each next one. The count ends the loop
    // even if the iteration never reports an end.
    for (int32_t rc = KTRNDM_GetFirstEntity(model, type, &position, &entity, stack);
         rc == 0 && entity != nullptr && seen < kMaxEntities;
         rc = KTRNDM_GetNextEntity(model, type, &position, &entity, stack), seen++) {
      KTRN_AttrList *keys = nullptr;
      if (KTRNDM_Entity_GetPKAttributes(model, entity, &keys, stack) == 0)
        KTRN_AttrList_Destroy(keys);
      char *name = nullptr;
      if (KTRNDM_Entity_GetStringValue(entity, kNameAttribute, &name, "", stack) == 0)
        MMFLAT_Free(name, MM_AT(stack));
      // Without this, errors from entities that lack an attribute could pile up over thousands of
      // rounds.
      ERRLIB_ErrorStack_Clear(stack);
    }
    ERRLIB_ErrorStack_Clear(stack);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string file = fuzz_scratch::path("model.dm");
  static const std::string saved = fuzz_scratch::path("saved.dm");
  if (!fuzz_scratch::writeFile(file, data, size)) abort();
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) abort();
  KTRNDM *model = nullptr;
  if (KTRNDM_INI_Open(&model, file.c_str(), stack) == 0 && model != nullptr) {
    walk(model, stack);
    // Removes the copy an earlier input left, so that the save meets no existing file. The result
    // is ignored because there may be none.
    unlink(saved.c_str());
    KTRNDM_INI_Save(model, saved.c_str(), stack);
  }
  // Tests the pointer and not the open's result, so a model left behind by a failed open is
  // destroyed too.
  if (model != nullptr) KTRNDM_Destroy(model, stack);
  ERRLIB_ErrorStack_Destroy(stack);
  return 0;
}
