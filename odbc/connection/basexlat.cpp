/*
 * Loads the translation library that a connection names and passes character data through its two
 * entries, one for each direction. Loading resolves both entries before it stores anything in the
 * connection, so the handle, the name and the two entry pointers are set together and cleared
 * together by the unload. The conversions come in two shapes: one rewrites a buffer in place and
 * must keep its length, the other goes from an input to an output buffer and falls back to a plain
 * copy when no library is loaded. Errors are posted where they are found, and the result is then
 * 1.
 */
#include "odbc/connection/basexlat.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "foundation/bos.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basecstr.h"

namespace {

const char kToDriver[] = "SQLDataSourceToDriver";
const char kToDataSource[] = "SQLDriverToDataSource";
// Room for the loader's reason.
const size_t kReasonRoom = 512;

// Calls a translation entry; 1 after posting the library's message.
int translate(BaseConnection *c, void *entry, int16_t sqlType, const void *input,
              int32_t inputLength, void *output, int32_t outputLength, int32_t *returned) {
  unsigned char message[BASE_TRANSLATE_MESSAGE];
  message[0] = '\0';
  int16_t messageLength = 0;
  // The outcome is judged by messageLength alone: it starts at 0, and a library that leaves it
  // there has succeeded.
  reinterpret_cast<BaseTranslateEntry>(entry)(
      c->getTranslateOption(), sqlType, const_cast<void *>(input), inputLength, output,
      outputLength, returned, message, (int16_t)sizeof message, &messageLength);
  if (messageLength == 0) return 0;
  // A library may report the full length of a message that did not fit. A length of 600 becomes
  // 511 here, so the terminator below stays inside the array.
  if (messageLength < 0 || messageLength >= (int16_t)sizeof message)
    messageLength = sizeof message - 1;
  message[messageLength] = '\0';
  addOdbcError(BASE_ERR_GENERAL, BASE_MSG_TRANSLATION_MESSAGE) << (const char *)message;
  return 1;
}

int inPlace(BaseConnection *c, void *entry, int16_t sqlType, void *buffer, int32_t length) {
  if (!c->hasTranslateLib()) return 0;
  // Starts at the input length, so an entry that does not set it counts as having kept the length.
  int32_t returned = length;
  if (translate(c, entry, sqlType, buffer, length, buffer, length, &returned) != 0) return 1;
  if (returned != length) {
    addOdbcError(BASE_ERR_GENERAL, BASE_MSG_TRANSLATION_LENGTH);
    return 1;
  }
  return 0;
}

int twoBuffers(BaseConnection *c, void *entry, int16_t sqlType, const void *input,
               int32_t inputLength, void *output, int32_t outputLength, int32_t *returned) {
  if (c->hasTranslateLib())
    return translate(c, entry, sqlType, input, inputLength, output, outputLength, returned);
  // Without a library the data is copied as far as it fits: 10 bytes into room for 6 copies 6,
  // reports 6, posts the truncation warning and still returns 0. Negative lengths copy nothing.
  int32_t n = inputLength < outputLength ? inputLength : outputLength;
  if (n < 0) n = 0;
  if (n > 0) memmove(output, input, (size_t)n);
  if (returned != nullptr) *returned = n;
  if (n < inputLength) addOdbcWarning(BASE_ERR_TRUNCATED);
  return 0;
}

}  // namespace

int BaseConnection::loadTranslationDll(const char *name) {
  // The old library goes first, so a null or empty name simply switches translation off, and a
  // failed load leaves the connection without a library.
  unloadTranslationDll();
  if (name == nullptr || name[0] == '\0') return 0;
  void *library = bosLoadLibrary(name, 0);
  // The loader's reason for the first failure, read before anything else
  // can replace it.
  char reason[kReasonRoom] = "";
  // dlerror clears the loader's message as it returns it, so the text is copied at once and later
  // failures do not overwrite the first.
  auto keepReason = [&reason]() {
    const char *text = dlerror();
    if (reason[0] == '\0' && text != nullptr) snprintf(reason, sizeof reason, "%s", text);
  };
  if (library == nullptr) {
    // The reason was read where the load failed, or the library search found
    // no file: ask the loader itself about the name.
    void *again = dlopen(name, RTLD_NOW);
    keepReason();
    // The direct load served only to learn the reason; its handle is closed and not used for
    // translation.
    if (again != nullptr) {
      dlclose(again);
      snprintf(reason, sizeof reason, "%s", "it is outside the driver's library search");
    }
  }
  void *toDrv = library ? dlsym(library, kToDriver) : nullptr;
  if (library != nullptr && toDrv == nullptr) keepReason();
  void *toDs = library ? dlsym(library, kToDataSource) : nullptr;
  if (library != nullptr && toDs == nullptr) keepReason();
  if (toDrv != nullptr && toDs != nullptr) {
    translateLibName = ramAllocStr(name);
    translateLib = library;
    toDriverEntry = toDrv;
    toDataSourceEntry = toDs;
    // The fields are already filled at this point, so the unload can close the library when the
    // name could not be copied.
    if (translateLibName == nullptr) {
      unloadTranslationDll();
      return 1;
    }
    return 0;
  }
  if (library != nullptr) dlclose(library);
  addOdbcError(BASE_ERR_NO_TRANSLATION, BASE_MSG_TRANSLATION_LOAD) << name << (const char *)reason;
  return 1;
}

int BaseConnection::unloadTranslationDll() {
  // The handle is null after the first unload, so a repeated call does not close it twice.
  if (translateLib != nullptr) dlclose(translateLib);
  ramFree(translateLibName);
  translateLibName = nullptr;
  translateLib = toDriverEntry = toDataSourceEntry = nullptr;
  return 0;
}

int BaseConnection::toDriver(int16_t sqlType, void *buffer, int32_t length) {
  return inPlace(this, toDriverEntry, sqlType, buffer, length);
}

int BaseConnection::toDataSource(int16_t sqlType, void *buffer, int32_t length) {
  return inPlace(this, toDataSourceEntry, sqlType, buffer, length);
}

int BaseConnection::toDriver(int16_t sqlType, const void *input, int32_t inputLength, void *output,
                             int32_t outputLength, int32_t *returnedLength) {
  return twoBuffers(this, toDriverEntry, sqlType, input, inputLength, output, outputLength,
                    returnedLength);
}

int BaseConnection::toDataSource(int16_t sqlType, const void *input, int32_t inputLength,
                                 void *output, int32_t outputLength, int32_t *returnedLength) {
  return twoBuffers(this, toDataSourceEntry, sqlType, input, inputLength, output, outputLength,
                    returnedLength);
}
