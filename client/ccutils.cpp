/*
 * Starts and stops the client core, whose whole state lives in gCCU, and offers the log, message
 * texts, code mappings and data-type checks that rest on it. CCU_Init builds the state step by
 * step; a failure after the path checks goes through startFailed to teardown, which releases what
 * exists so far and clears the state. CCU_Exit uses the same teardown. Because teardown tells by
 * null pointers and flags what was started, a step that fails must leave its pointer null. Logging
 * needs the log path and mask in gCCU, so it is silent before the paths are set and after the
 * state is cleared.
 */
#include "client/ccutils.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "runtime/ktrnnls.h"
#include "runtime/mmflat.h"
#include "runtime/rsciro.h"
#include "runtime/strmlib.h"

namespace {

const char kNotInitialized[] =
    "Client Core is not yet fully initialized. Unable to retrieve the error message.";
const char kNull[] = "<NULL>";
const char kCoreComponent[] = "CORE";
const char kVgssSection[] = "VGSS";
const char kEncryptionSection[] = "Encryption";

// Longest [Encryption] value read; a longer one counts as not set.
constexpr int32_t kKeyTextCapacity = 128;
// Keeps the process id in the log name to five digits: 70000 % 65536 = 4464 gives "twx04464.log".
// These 12 characters fit the 16 bytes that logPath has beyond baseDirectory.
constexpr long kPidModulus = 65536;

// The state at program load: nothing started, every log line written.
// Constant: the driver starts the client core before any dynamic
// initialiser of its own runs, and this one would wipe it.
constexpr CCU_State loadState() {
  CCU_State s{};
  s.logMask = CCU_LOG_ALL;
  return s;
}

// An empty log path also blocks writing, which covers the time before CCU_Init has set it. A level
// with several bits, such as CCU_LOG_ALL, passes when the mask has at least one of them.
bool passes(int32_t level) { return (level & gCCU.logMask) != 0 && gCCU.logPath[0] != '\0'; }

// The log is opened for each write and closed again; a failing open is
// silent.
FILE *openLog() { return fopen(gCCU.logPath, "a"); }

void writeLog(int32_t level, const char *component, const char *message, bool lineFeed) {
  if (!passes(level)) return;
  FILE *f = openLog();
  if (f == nullptr) return;
  if (component != nullptr) fprintf(f, "%s: ", component);
  if (message != nullptr) fputs(message, f);
  if (lineFeed) fputc('\n', f);
  fclose(f);
}

void dumpLine(FILE *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
void dumpLine(FILE *f, const char *format, ...) {
  fprintf(f, "%s: ", kCoreComponent);
  va_list args;
  va_start(args, format);
  vfprintf(f, format, args);
  va_end(args);
}

const char *orNull(const char *text) { return text != nullptr ? text : kNull; }

void dumpRecord(FILE *f, const ERRLIB_Error *e) {
  char when[64] = "";
  time_t t = e->time;
  // ctime_r ends its text with a line feed, which would split the "Time:" line in two.
  if (ctime_r(&t, when) != nullptr) when[strcspn(when, "\n")] = '\0';
  char text[CCU_MESSAGE_CAPACITY];
  const char *description = e->description;
  // A description stored in the record wins; otherwise the text comes from the catalogue by origin
  // and id. The lookup is given no error stack, so that its own failure is not recorded on the
  // stack being walked, and no arguments, as a record holds its parameters as plain text.
  if (description == nullptr) {
    if (gCCU.msgManager == nullptr) {
      description = kNotInitialized;
    } else {
      int32_t capacity = (int32_t)sizeof text;
      text[0] = '\0';
      MSGMGR_Message_Get(gCCU.msgManager, e->origin, e->id, MSGMGR_LANG_ENGLISH, text, &capacity,
                         nullptr, nullptr);
      description = text;
    }
  }
  dumpLine(f, "Severity:\t%ld\n", (long)e->severity);
  dumpLine(f, "Time:\t%s\n", when);
  dumpLine(f, "Id:\t%ld\n", (long)e->id);
  dumpLine(f, "Origin:\t%ld\n", (long)e->origin);
  dumpLine(f, "Description:\t%s\n", description);
  dumpLine(f, "FromFunction:\t%s\n", orNull(e->fromFunction));
  dumpLine(f, "InFunction:\t%s\n", orNull(e->inFunction));
  dumpLine(f, "Line:\t%ld\n", (long)e->line);
  dumpLine(f, "Params:\t%s\n", orNull(e->params));
  dumpLine(f, "----------------\n");
}

// Reads one text value into a new heap copy behind prefix (may be "").
int32_t readText(const char *section, const char *key, const char *prefix, char **out) {
  ERRLIB_ErrorStack *st = gCCU.errorStack;
  int32_t type = 0, length = 0;
  if (RSC_Key_GetInfo(gCCU.config, section, key, &type, &length, st) != 0) return 1;
  size_t prefixLength = strlen(prefix);
  // Only a value with a prefix is held to CCU_PATH_MAX; in this code that is the library path
  // behind the base directory.
  if (prefixLength != 0 && prefixLength + (size_t)length > CCU_PATH_MAX)
    return ERRLIB_PUSH_P(gCCU.errorStack, MOD_CLIENT, CLERR_INTERNAL, "CCU_Init", key);
  char *text = (char *)MMFLAT_New((int32_t)(prefixLength + (size_t)length + 1), MM_AT(st));
  if (text == nullptr) return 1;
  memcpy(text, prefix, prefixLength);
  // The value is read straight behind the prefix, and its terminator ends the joined text. *out is
  // set only on success, so a failed read leaves the caller's pointer as it was.
  if (RSC_Key_GetValue(gCCU.config, section, key, RSC_TYPE_TEXT, text + prefixLength, length + 1,
                       nullptr, st) != 0) {
    MMFLAT_Free(text, MM_AT(st));
    return 1;
  }
  *out = text;
  return 0;
}

// Also handles an entry that was only partly read, since the map starts zeroed and its unread
// texts are null. Map and count are reset, so a second call, as CCU_Exit makes through teardown,
// finds no entries.
void freeMechMap() {
  ERRLIB_ErrorStack *st = gCCU.errorStack;
  for (int32_t i = 0; gCCU.mechMap != nullptr && i < gCCU.mechCount; i++) {
    VGSS_MechMapEntry *e = &gCCU.mechMap[i];
    char *texts[] = {e->mechanismName, e->providerName, e->providerMechName, e->libraryPath,
                     e->entryPoint};
    for (char *t : texts) MMFLAT_Free(t, MM_AT(st));
  }
  MMFLAT_Free(gCCU.mechMap, MM_AT(st));
  gCCU.mechMap = nullptr;
  gCCU.mechCount = 0;
}

// Every key of [VGSS], in file order, names the section of one mechanism.
int32_t readMechMap() {
  ERRLIB_ErrorStack *st = gCCU.errorStack;
  int32_t count = 0, longest = 0;
  if (RSC_Section_GetInfo(gCCU.config, kVgssSection, &count, &longest, st) != 0) return 1;
  if (count <= 0) return 0;
  // The key names go into one block of equal slots, each as long as the longest name plus its
  // terminator. With 3 keys of at most 10 characters a slot is 11 bytes, the block 33, and the
  // third name starts at 22. The product is formed in 64 bits so that the check against INT32_MAX
  // sees its true value.
  int64_t slot = (int64_t)longest + 1;
  int64_t bytes = slot * count;
  if (bytes > INT32_MAX)
    return ERRLIB_PUSH_P(gCCU.errorStack, MOD_CLIENT, CLERR_INTERNAL, "CCU_Init", kVgssSection);
  char *names = (char *)MMFLAT_NewClear((int32_t)bytes, MM_AT(st));
  if (names == nullptr) return 1;
  // Holds the number of slots going in and the number of names listed coming out; the map is sized
  // by the latter.
  int32_t listed = count;
  int32_t result =
      RSC_Section_ListKeys(gCCU.config, kVgssSection, names, &listed, (int32_t)slot, st);
  if (result == 0) {
    gCCU.mechMap = (VGSS_MechMapEntry *)MMFLAT_NewClear(
        (int32_t)(sizeof(VGSS_MechMapEntry) * (size_t)listed), MM_AT(st));
    if (gCCU.mechMap == nullptr) result = 1;
  }
  for (int32_t i = 0; result == 0 && i < listed; i++) {
    const char *section = names + slot * i;
    VGSS_MechMapEntry *e = &gCCU.mechMap[i];
    // Counted before its texts are read, so that freeMechMap reaches this entry too if one of them
    // fails. The map is not freed here on failure; teardown does that.
    gCCU.mechCount = i + 1;
    e->kind = VGSS_KIND_SHARED_LIBRARY;
    if (readText(section, "VGSSMechanismName", "", &e->mechanismName) != 0 ||
        readText(section, "VGSSProvider", "", &e->providerName) != 0 ||
        readText(section, "providerMechanismName", "", &e->providerMechName) != 0 ||
        readText(section, "sharedObject", gCCU.baseDirectory, &e->libraryPath) != 0 ||
        readText(section, "sharedObjectInitialization", "", &e->entryPoint) != 0)
      result = 1;
  }
  MMFLAT_Free(names, MM_AT(st));
  return result;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key of [Encryption]: exactly 2 * size hexadecimal digits, else not set.
void readKey(const char *key, uint8_t *out, int32_t size, int32_t *set) {
  char text[kKeyTextCapacity];
  *set = 0;
  // A value that cannot be read or is no key is not an error for the start: it only leaves *set at
  // 0.
  if (RSC_Key_GetValue(gCCU.config, kEncryptionSection, key, RSC_TYPE_TEXT, text, sizeof text, "",
                       gCCU.errorStack) != 0) {
    // Too long to be a key; its records must not reach a dump.
    ERRLIB_ErrorStack_Clear(gCCU.errorStack);
  } else if (strlen(text) == (size_t)size * 2) {
    int32_t i = 0;
    for (; i < size; i++) {
      // Two digits make one byte, the high half first: "3f" gives 3 << 4 | 15 = 63. An 8-byte key
      // thus needs exactly 16 digits.
      int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
      if (hi < 0 || lo < 0) break;
      out[i] = (uint8_t)(hi << 4 | lo);
    }
    *set = i == size ? 1 : 0;
    // A bad digit may come after some bytes were stored; half a key must not stay in the state.
    if (*set == 0) explicit_bzero(out, (size_t)size);
  }
  // Wipes the key text from the stack on success and failure alike; unlike memset, explicit_bzero
  // is not optimised away.
  explicit_bzero(text, sizeof text);
}

// Puts every item back to its load-time state; the log mask stays.
void resetState() {
  // The pointers in gCCU are lost here, so whatever they own must be released before. As the mask
  // survives, a later CCU_Init logs its first steps with the mask of the run before, until it has
  // read its own.
  int32_t mask = gCCU.logMask;
  explicit_bzero(&gCCU, sizeof gCCU);
  gCCU.logMask = mask;
}

// Stops what CCU_Init started, newest first; a failing step is dumped and
// the rest goes on. The global stack is dumped last when dumpLast is set.
void teardown(bool dumpLast) {
  // Kept in a local because both the steps and the final dump need it.
  ERRLIB_ErrorStack *st = gCCU.errorStack;
  // A dump also empties the stack, so the records of one failing step do not show up again under
  // the next.
  auto check = [st](int32_t result) {
    if (result != 0) CCU_DumpErrorStack(st);
  };
  if (gCCU.sesManager != nullptr) check(SESMGR_Destroy(gCCU.sesManager, st));
  if (gCCU.bufManager != nullptr) {
    // The manager may exist without running, when BUFMGR_Start failed in CCU_Init.
    if (gCCU.bufManager->state == BUFMGR_STATE_STARTED) check(BUFMGR_Stop(gCCU.bufManager, st));
    check(BUFMGR_Destroy(gCCU.bufManager, st));
  }
  if (gCCU.root != nullptr) check(CNTXT_Exit(gCCU.root, 1, st));
  if (gCCU.msgManager != nullptr) check(MSGMGR_Destroy(gCCU.msgManager, st));
  // Cleared at once, not left to resetState: the dumps of the steps below look up texts through
  // this pointer. From here on, records without a description get the kNotInitialized text.
  gCCU.msgManager = nullptr;
  // The lock is a member of the state, not a pointer, so a flag has to tell whether it was
  // created.
  if (gCCU.lockMade) check(CS_Delete(&gCCU.lock, st));
  freeMechMap();
  if (gCCU.config != nullptr) {
    if (gCCU.config->open) check(RSC_Handle_Close(gCCU.config, st));
    check(RSC_Handle_Free(gCCU.config, st));
  }
  if (st != nullptr) {
    if (dumpLast) CCU_DumpErrorStack(st);
    ERRLIB_ErrorStack_Destroy(st);
  }
  // Comes last, since it clears the log path and with it ends all logging.
  resetState();
}

// The line must be written before teardown, which clears the log path. A missing code page is
// logged at CCU_LOG_ALL and so appears if one of the three bits is set; other lines need the
// CCU_LOG_DUMPS bit. The result is passed through for the caller to return.
int32_t startFailed(const char *logLine, int32_t result) {
  if (logLine != nullptr)
    writeLog(result == CCU_NO_CODEPAGE ? CCU_LOG_ALL : CCU_LOG_DUMPS, nullptr, logLine, true);
  teardown(true);
  return result;
}

}  // namespace

CCU_State gCCU = loadState();

void CCU_LogFilePath(char *dest, int32_t capacity, const char *baseDirectory, long pid) {
  snprintf(dest, (size_t)capacity, "%stwx%05ld.log", baseDirectory, pid % kPidModulus);
}

int32_t CCU_Init(const TqInitInfo *info) {
  // 1. Paths.
  if (info == nullptr || info->baseDirectory == nullptr || info->configFile == nullptr)
    return CCU_FAILED;
  size_t baseLength = strlen(info->baseDirectory);
  // Both lengths are checked before anything is copied. The longest base directory, 1011
  // characters, plus an added "/" and the terminator fills the 1013 bytes of baseDirectory
  // exactly. Returning without teardown is enough here, as nothing has been created yet.
  if (baseLength > CCU_BASEDIR_MAX || strlen(info->configFile) > CCU_PATH_MAX) return CCU_FAILED;
  memcpy(gCCU.baseDirectory, info->baseDirectory, baseLength + 1);
  // An empty base directory becomes "/". The log name and the library paths are appended directly,
  // so they rely on this slash.
  if (baseLength == 0 || gCCU.baseDirectory[baseLength - 1] != '/') strcat(gCCU.baseDirectory, "/");
  CCU_LogFilePath(gCCU.logPath, (int32_t)sizeof gCCU.logPath, gCCU.baseDirectory, (long)getpid());
  strcpy(gCCU.configPath, info->configFile);

  // 2. Global error stack.
  if (ERRLIB_ErrorStack_Create(&gCCU.errorStack) != 0) {
    // Whatever the failed call left here must not reach teardown; the create steps below do the
    // same.
    gCCU.errorStack = nullptr;
    return startFailed("CCU_Init - ERRLIB_ErrorStack_Create() Failed", CCU_FAILED);
  }
  ERRLIB_ErrorStack *st = gCCU.errorStack;

  // 3. Configuration file.
  if (RSC_IRO_AllocHandle(&gCCU.config, gCCU.configPath, st) != 0) {
    gCCU.config = nullptr;
    return startFailed("CCU_Init - RSC_IRO_AllocHandle() Failed", CCU_FAILED);
  }
  if (RSC_Handle_Open(gCCU.config, RSC_MODE_READ, st) != 0)
    return startFailed("CCU_Init - RSC_Handle_Open() Failed", CCU_FAILED);

  // 4. Log mask.
  char mask[CCU_LOGGING_VALUE_MAX + 1];
  // Without an entry the default "0" applies, which switches all logging off from here on.
  if (RSC_Key_GetValue(gCCU.config, "Logging", "Logging", RSC_TYPE_TEXT, mask, sizeof mask, "0",
                       st) != 0)
    return startFailed("CCU_Init - RSC_Key_GetValue(Logging) Failed", CCU_FAILED);
  // The text is a decimal sum of the CCU_LOG bits: "6" is 2 + 4, dumps and traces. Text that does
  // not start with a number gives 0.
  gCCU.logMask = atoi(mask);

  // 5. Mechanism map, and the payload keys.
  if (readMechMap() != 0) return startFailed(nullptr, CCU_FAILED);
  readKey("DESKey", gCCU.desKey, CCU_DES_KEY_SIZE, &gCCU.desKeySet);
  readKey("TripleDESKey", gCCU.tripleDesKey, CCU_TRIPLEDES_KEY_SIZE, &gCCU.tripleDesKeySet);

  // 6. to 10.
  if (CS_Init(&gCCU.lock, st) != 0) return startFailed(nullptr, CCU_FAILED);
  gCCU.lockMade = 1;
  if (MSGMGR_Create(&gCCU.msgManager, info->msgCatalogue, st) != 0) {
    gCCU.msgManager = nullptr;
    return startFailed(nullptr, CCU_FAILED);
  }
  if (CNTXT_Init(&gCCU.root, 0, st) != 0) {
    gCCU.root = nullptr;
    return startFailed(nullptr, CCU_FAILED);
  }
  if (BUFMGR_Create(gCCU.root, &gCCU.bufManager, st) != 0) {
    gCCU.bufManager = nullptr;
    return startFailed(nullptr, CCU_FAILED);
  }
  if (BUFMGR_Start(gCCU.bufManager, st) != 0) return startFailed(nullptr, CCU_FAILED);
  if (SESMGR_Create(gCCU.root, &gCCU.sesManager, st) != 0) {
    gCCU.sesManager = nullptr;
    return startFailed(nullptr, CCU_FAILED);
  }

  // 11. System code page.
  if (KTRNNLS_GetOsCodePageIanaName(gCCU.codePage, CCU_CODEPAGE_CAPACITY) != 0)
    return startFailed("CCU_Init: KTRNNLS_GetOsCodePageIanaName() failed.", CCU_NO_CODEPAGE);
  return CCU_STARTED;
}

// Unlike a failed start, a normal stop does not dump the global stack at the end; records left
// there are dropped unless a failing step dumps them.
void CCU_Exit(void) {
  freeMechMap();
  teardown(false);
}

// Only traces get the default component; at other levels a null component means a line without
// prefix.
void CCU_LogMessage(int32_t level, const char *component, const char *message) {
  if (component == nullptr && level == CCU_LOG_TRACES) component = kCoreComponent;
  writeLog(level, component, message, true);
}

// Adds neither prefix nor line feed, so a caller can put a line together from several calls.
void CCU_LogMessage2(int32_t level, const char *text) { writeLog(level, nullptr, text, false); }

int32_t CCU_DumpErrorStack(ERRLIB_ErrorStack *stack) {
  if (stack == nullptr) return 0;
  // The mask decides only about writing. The stack is emptied below even when nothing is logged or
  // the file cannot be opened.
  FILE *f = passes(CCU_LOG_DUMPS) ? openLog() : nullptr;
  if (f != nullptr) {
    int32_t count = -1;
    if (ERRLIB_ErrorStack_GetNumberofErrors(stack, &count) != 0) count = -1;
    dumpLine(f, "Dump ErrorStack...\n");
    dumpLine(f, "# Errors:\t%ld\n", (long)count);
    // The reserved record lies outside the records array and is written ahead of it.
    if (stack->reservedInUse) dumpRecord(f, &stack->reserved);
    for (int32_t i = 0; i < stack->count; i++) dumpRecord(f, stack->records[i]);
    dumpLine(f, "----------------\n");
    fclose(f);
  }
  ERRLIB_ErrorStack_Clear(stack);
  return 0;
}

void CCU_ErrorString(int32_t number, int32_t module, char *buffer, ...) {
  if (gCCU.msgManager == nullptr) {
    snprintf(buffer, CCU_MESSAGE_CAPACITY, "%s", kNotInitialized);
    return;
  }
  va_list args;
  va_start(args, buffer);
  int32_t capacity = CCU_MESSAGE_CAPACITY;
  int32_t result = MSGMGR_Message_Get(gCCU.msgManager, module, number, MSGMGR_LANG_ENGLISH, buffer,
                                      &capacity, gCCU.errorStack, &args);
  va_end(args);
  // The failure was recorded on the global stack; dumping it here keeps it from being taken for
  // part of a later failure.
  if (result != 0) CCU_DumpErrorStack(gCCU.errorStack);
}

// The same code means different things per module: 1 is CLERR_CONTEXT_FAILED for a context but
// CLERR_NO_MEMORY for a string bag, so kind picks the table first. A code without a row gets the
// table's otherwise value: context code 3 gives CLERR_NOT_FOUND, context code 5 gives
// CLERR_REGISTRY.
int32_t CCU_Error(int32_t kind, int32_t code) {
  struct Row {
    int32_t code, error;
  };
  // Codes of the context, queue, stream and string-bag modules, each with
  // the client error it becomes.
  static const Row kContext[] = {
      {0, CLERR_CONTEXT},      {1, CLERR_CONTEXT_FAILED}, {2, CLERR_NO_MEMORY},
      {3, CLERR_NOT_FOUND},    {4, CLERR_NO_OUTPUT},      {6, CLERR_BAD_KIND},
      {7, CLERR_HANDLE_LIMIT}, {8, CLERR_BAD_TYPE},       {9, CLERR_BAD_SIZE},
      {10, CLERR_TOO_LARGE},   {11, CLERR_CONTEXT_STATE}, {12, CLERR_STATE}};
  static const Row kQueue[] = {
      {0, CLERR_QUEUE}, {1, CLERR_QUEUE_UPDATE}, {2, CLERR_NO_MEMORY}, {3, CLERR_QUEUE_EMPTY}};
  static const Row kStream[] = {{0, CLERR_STREAM},
                                {STRM_ERR_MEMORY, CLERR_NO_MEMORY},
                                {2, CLERR_STREAM_READ},
                                {STRM_ERR_OVERFLOW, CLERR_OVERFLOW},
                                {4, CLERR_STREAM_CONVERT}};
  static const Row kStringBag[] = {
      {0, CLERR_STRINGBAG}, {1, CLERR_NO_MEMORY}, {2, CLERR_TOO_LARGE}};
  struct Table {
    const Row *rows;
    size_t count;
    int32_t otherwise;
  };
  Table t;
  switch (kind) {
    case CCU_KIND_CONTEXT:
      t = {kContext, sizeof kContext / sizeof *kContext, CLERR_REGISTRY};
      break;
    case CCU_KIND_QUEUE: t = {kQueue, sizeof kQueue / sizeof *kQueue, CLERR_QUEUE_OTHER}; break;
    case CCU_KIND_STREAM:
      t = {kStream, sizeof kStream / sizeof *kStream, CLERR_STREAM_OTHER};
      break;
    case CCU_KIND_STRINGBAG:
      t = {kStringBag, sizeof kStringBag / sizeof *kStringBag, CLERR_STRINGBAG_OTHER};
      break;
    default: return CLERR_INTERNAL;
  }
  for (size_t i = 0; i < t.count; i++)
    if (t.rows[i].code == code) return t.rows[i].error;
  return t.otherwise;
}

// Lets a result only get worse while a verb collects codes: an error replaces success or success
// with info, and info replaces plain success. TQ_INVALID_HANDLE and TQ_BUSY replace whatever is
// there, and a later TQ_ERROR does not displace them. Other codes, success included, change
// nothing.
void CCU_UpdateTSPReturnCode(int32_t *result, int32_t code) {
  switch (code) {
    case TQ_ERROR:
      if (*result == TQ_SUCCESS || *result == TQ_SUCCESS_WITH_INFO) *result = code;
      break;
    case TQ_SUCCESS_WITH_INFO:
      if (*result == TQ_SUCCESS) *result = code;
      break;
    case TQ_INVALID_HANDLE:
    case TQ_BUSY: *result = code; break;
    default: break;
  }
}

void CCU_CopyTSPDiag(TSPDiagnostic *dest, const DLIST_Diag *source) {
  dest->nativeCode = source->messageNumber;
  dest->component = source->component;
  dest->type = source->type;
  dest->function = source->function;
  dest->further1 = source->further1;
  dest->further2 = source->further2;
  // The text goes into the buffer dest already points to, which must hold TSP_DIAG_TEXT_MAX bytes;
  // without one only the fields are copied. A null source text gives an empty string.
  if (dest->text == nullptr) return;
  size_t n = source->text != nullptr ? strnlen(source->text, TSP_DIAG_TEXT_MAX - 1) : 0;
  if (n != 0) memcpy(dest->text, source->text, n);
  dest->text[n] = '\0';
}

namespace {
// Bytes of the fixed-size types, indexed by type; 0 for the sized ones.
constexpr int32_t kFixedSize[] = {0, 1, 2, 4, 0, 0, 4, 8, 6, 6, 16, 0};
}  // namespace

// Also guards the index into kFixedSize, so the functions below call it before they use the table.
int32_t CCU_ValidTSPType(int32_t type) {
  return type >= TSP_TYPE_INT8 && type <= TSP_TYPE_BCD ? 1 : 0;
}

// For a fixed-size type the caller's size is ignored and overwritten with the true one. For the
// others it is left alone and only has to be non-negative.
int32_t CCU_ValidTSPSize(int32_t type, int32_t *size) {
  if (!CCU_ValidTSPType(type)) return 0;
  if (kFixedSize[type] != 0) {
    *size = kFixedSize[type];
    return 1;
  }
  return *size >= 0 ? 1 : 0;
}

int64_t CCU_TSPBufferSize(int32_t type, int32_t size, int32_t maxCharSize) {
  if (!CCU_ValidTSPType(type)) return 0;
  if (kFixedSize[type] != 0) return kFixedSize[type];
  switch (type) {
    // Widened before multiplying: 1,000,000,000 characters of 4 bytes would overflow 32 bits.
    case TSP_TYPE_STRING: return (int64_t)size * maxCharSize;
    case TSP_TYPE_BINARY: return size;
    // Half the size, rounded down, plus three: a size of 15 gives 7 + 3 = 10 bytes.
    default: return size / 2 + 3;
  }
}
