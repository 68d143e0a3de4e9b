/*
 * Carries a result set from a value spool into an XML file built under a work name and renamed
 * when complete. XPstPersist goes from initialize through describeColumns and repeated
 * appendRowData to close, and writerState enforces that order. Failures during the work, cancel
 * and the destructor go through reset, which deletes the work files and makes the writer new
 * again. XPstTempData keeps value bytes, offsets and sizes in three stores and reads them back in
 * the order written. The writer's main steps return 0 for success, while the hooks, tag helpers
 * and spool calls return 1.
 */
#include "odbc/statement/basexmlwriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "foundation/ramfree.h"
#include "foundation/voerror.h"

namespace {

// Work files: "xps", then random letters and digits, in the target's
// directory; a name already taken is drawn again.
const char kWorkPrefix[] = "xps";
constexpr uint32_t kWorkSuffixChars = 12;
constexpr int kWorkAttempts = 100;
const char kSuffixAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Leaves out the NUL that ends the array, which gives 62 characters.
constexpr uint32_t kSuffixAlphabetSize = sizeof kSuffixAlphabet - 1;
const char kDocumentExtension[] = ".xml";
const char kSchemaExtension[] = ".xsd";
constexpr mode_t kDocumentMode = 0666;  // the umask applies, as to any new document

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A NUL-terminated view of a string ("" when it has no buffer).
const char *textOf(const VoString &s) {
  // The NUL goes one byte past length, so the string's buffer must have room for it. The pointer
  // serves until the string is next changed.
  if (s.data == nullptr) return "";
  s.data[s.length] = '\0';
  return s.data;
}

// Random bytes for a work-file name; without the system's source a mix of
// clock, process and a counter still differs between attempts.
void randomBytes(uint8_t *out, size_t n) {
  size_t got = 0;
  while (got < n) {
    // GRND_NONBLOCK makes the call fail rather than wait while the system's source is not ready.
    // Bytes already received are kept, and the code below fills the rest.
    ssize_t r = getrandom(out + got, n - got, GRND_NONBLOCK);
    if (r <= 0) break;
    got += (size_t)r;
  }
  if (got == n) return;
  static std::atomic<uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t x = (uint64_t)now.tv_nsec ^ ((uint64_t)now.tv_sec << 30) ^ ((uint64_t)getpid() << 16) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  for (size_t i = got; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = (uint8_t)x;
  }
}

// Creates path exclusively for writing; the descriptor, or -1 with errno.
int32_t createExclusive(const char *path) {
  // O_EXCL fails with EEXIST when the name exists, which tells createTempFiles to draw another.
  // O_CLOEXEC keeps the descriptor out of programs started by this process.
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDocumentMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void closeFile(int32_t *file) {
  if (*file >= 0) ::close(*file);
  *file = -1;
}

// Posts the operating-system error of a file operation.
void postOsError(int error, const char *path) { bosMapError(error, path); }

}  // namespace

// write may take fewer bytes than asked, so the loop goes on with the rest, and a call interrupted
// by a signal is repeated. Returns 1 once the whole text is written; a negative descriptor gives 0
// without posting anything.
int xpstWriteAll(int32_t file, const char *text, uint32_t length) {
  if (file < 0) return 0;
  while (length > 0) {
    ssize_t n = write(file, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      postOsError(n < 0 ? errno : EIO, "write");
      return 0;
    }
    text += n;
    length -= (uint32_t)n;
  }
  return 1;
}

// ---------------------------------------------------------------- spool

XPstTempData::XPstTempData() = default;

XPstTempData::~XPstTempData() { destroyTempFiles(); }

// Three given stores make a spool for reading; they stay the caller's. If one is missing, none is
// used and the spool creates its own for writing. Returns 1, or 0 when a new store is lacking.
int XPstTempData::initialize(VoTmpFile *valueStore, VoTmpFile *offsetStore, VoTmpFile *sizeStore,
                             uint32_t valuesUsed, uint32_t offsetsUsed, uint32_t sizesUsed) {
  destroyTempFiles();
  valueBytes = sizePosition = offsetPosition = 0;
  if (valueStore != nullptr && offsetStore != nullptr && sizeStore != nullptr) {
    values = valueStore;
    offsets = offsetStore;
    sizes = sizeStore;
    ownsStores = 0;
    readMode = 1;
  } else {
    values = new VoTmpFile(XPST_STORE_CACHE, 0);
    offsets = new VoTmpFile(XPST_STORE_CACHE, 0);
    sizes = new VoTmpFile(XPST_STORE_CACHE, 0);
    // Set before the check below, so that destroyTempFiles deletes the stores that were created
    // when another was not.
    ownsStores = 1;
    readMode = 0;
    if (values == nullptr || offsets == nullptr || sizes == nullptr) {
      destroyTempFiles();
      return 0;
    }
  }
  valueLength = valuesUsed;
  offsetLength = offsetsUsed;
  sizeLength = sizesUsed;
  return 1;
}

// Each value takes one cell in offsets and one in sizes, followed by its bytes in values. Writing
// abc, NULL and de leaves the offsets 0, 3, 3, the sizes 3, -1, 2 and the bytes abcde. NULL and
// empty values add no bytes and differ in their size alone.
int XPstTempData::setNextColumnData(const void *bytes, int32_t size) {
  if (readMode || values == nullptr || (size > 0 && bytes == nullptr)) return 0;
  uint32_t at = valueBytes;
  // Offsets are 32 bits wide, so the value bytes must stay below 4 GiB; the sum is made in 64 bits
  // to notice the overflow.
  if (size > 0 && (uint64_t)valueBytes + (uint64_t)size > UINT32_MAX) {
    VoErrorKeeper::addMemoryError();
    return 0;
  }
  if (offsets->writeHuge(offsetPosition, &at, sizeof at) != 0) return 0;
  if (sizes->writeHuge(sizePosition, &size, sizeof size) != 0) return 0;
  if (size > 0 && values->writeHuge(valueBytes, bytes, (size_t)size) != 0) return 0;
  // The positions move after the three writes have succeeded, so a failed call does not advance
  // the spool and the next one writes over its cells.
  if (size > 0) valueBytes += (uint32_t)size;
  offsetPosition += XPST_CELL_BYTES;
  sizePosition += XPST_CELL_BYTES;
  valueLength = valueBytes;
  offsetLength = offsetPosition;
  sizeLength = sizePosition;
  return 1;
}

// The return value alone tells success: 1 with size -1 is NULL, 1 with size 0 an empty value, both
// with null bytes, and 0 is a failure. Other values come in a block of their own, which the caller
// must ramFree.
int XPstTempData::getNextColumnData(void **bytes, int32_t *size) {
  *bytes = nullptr;
  *size = -1;
  // A spool read past its last value, or a value outside its store, is
  // not read.
  if (!readMode || values == nullptr ||
      (uint64_t)sizePosition + XPST_CELL_BYTES > (uint64_t)sizeLength ||
      (uint64_t)offsetPosition + XPST_CELL_BYTES > (uint64_t)offsetLength)
    return 0;
  uint32_t at = 0;
  int32_t n = 0;
  if (offsets->readHuge(offsetPosition, &at, sizeof at) != 0) return 0;
  if (sizes->readHuge(sizePosition, &n, sizeof n) != 0) return 0;
  if (n > 0) {
    // The value must lie within the bytes in use: offset 3 with size 2 needs a valueLength of at
    // least 5.
    if ((uint64_t)at + (uint64_t)n > (uint64_t)valueLength) return 0;
    void *block = ramAlloc((size_t)n);
    if (block == nullptr) return 0;
    if (values->readHuge(at, block, (size_t)n) != 0) {
      ramFree(block);
      return 0;
    }
    *bytes = block;
  }
  *size = n;
  offsetPosition += XPST_CELL_BYTES;
  sizePosition += XPST_CELL_BYTES;
  return 1;
}

namespace {

// length bytes of a store into a new file, in chunks.
int storeToFile(VoTmpFile *store, uint32_t length, const char *path) {
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDocumentMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    postOsError(errno, path);
    return 0;
  }
  char *chunk = (char *)ramAlloc(XPST_COPY_CHUNK);
  int ok = chunk != nullptr;
  for (uint32_t done = 0; ok && done < length;) {
    uint32_t n = length - done < XPST_COPY_CHUNK ? length - done : XPST_COPY_CHUNK;
    ok = store->readHuge(done, chunk, n) == 0 && xpstWriteAll(fd, chunk, n);
    done += n;
  }
  ramFree(chunk);
  // Closing can report a write that failed late, so it fails the copy too. After an earlier
  // failure the close error is not posted on top.
  if (::close(fd) != 0 && ok) {
    postOsError(errno, path);
    ok = 0;
  }
  return ok;
}

// A file into an empty store, in chunks until a shorter one; its length.
int fileToStore(const char *path, VoTmpFile *store, uint32_t *length) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    postOsError(errno, path);
    return 0;
  }
  char *chunk = (char *)ramAlloc(XPST_COPY_CHUNK);
  int ok = chunk != nullptr;
  uint32_t done = 0;
  while (ok) {
    uint32_t got = 0;
    // read may return less than asked before the end of the file, so this loop fills the chunk. A
    // chunk still short afterwards means the end; a file of exactly one chunk takes a second round
    // that reads nothing.
    while (got < XPST_COPY_CHUNK) {
      ssize_t r = read(fd, chunk + got, XPST_COPY_CHUNK - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        postOsError(errno, path);
        ok = 0;
      }
      if (r <= 0) break;
      got += (uint32_t)r;
    }
    if (!ok) break;
    if ((uint64_t)done + got > UINT32_MAX) {
      VoErrorKeeper::addMemoryError();
      ok = 0;
      break;
    }
    if (got > 0 && store->writeHuge(done, chunk, got) != 0) ok = 0;
    done += got;
    if (got < XPST_COPY_CHUNK) break;
  }
  ramFree(chunk);
  ::close(fd);
  *length = done;
  return ok;
}

}  // namespace

// Each store must hold something, so a spool of nothing but NULLs and empty values is not saved
// and gives 0.
int XPstTempData::save(const char *valueFile, const char *offsetFile, const char *sizeFile) {
  if (valueFile == nullptr || offsetFile == nullptr || sizeFile == nullptr || values == nullptr ||
      valueLength == 0 || offsetLength == 0 || sizeLength == 0)
    return 0;
  return storeToFile(offsets, offsetLength, offsetFile) &&
         storeToFile(sizes, sizeLength, sizeFile) && storeToFile(values, valueLength, valueFile);
}

// Fills new stores of its own from the files, then switches to reading from the first value. A
// failure leaves the spool without stores, so later reads and writes return 0.
int XPstTempData::load(const char *valueFile, const char *offsetFile, const char *sizeFile) {
  if (valueFile == nullptr || offsetFile == nullptr || sizeFile == nullptr) return 0;
  if (initialize(nullptr, nullptr, nullptr, 0, 0, 0) == 0) return 0;
  uint32_t offsetsRead = 0, sizesRead = 0, valuesRead = 0;
  if (!fileToStore(offsetFile, offsets, &offsetsRead) ||
      !fileToStore(sizeFile, sizes, &sizesRead) || !fileToStore(valueFile, values, &valuesRead)) {
    destroyTempFiles();
    return 0;
  }
  offsetLength = offsetsRead;
  sizeLength = sizesRead;
  valueLength = valuesRead;
  valueBytes = valuesRead;
  offsetPosition = sizePosition = 0;
  readMode = 1;
  return 1;
}

// Borrowed stores are merely forgotten. Clearing the pointers and ownsStores lets a second call do
// nothing, as when the destructor follows a failed initialize.
void XPstTempData::destroyTempFiles() {
  if (ownsStores) {
    delete values;
    delete offsets;
    delete sizes;
  }
  values = offsets = sizes = nullptr;
  ownsStores = 0;
}

// ---------------------------------------------------------------- writer

XPstPersist::XPstPersist() = default;

// A writer dropped without close has its work files deleted here too.
XPstPersist::~XPstPersist() { reset(); }

// For /data/out.v2.xml directory becomes /data/ with its slash, and baseName becomes out. Without
// a slash directory is empty, and names built from it are relative, as the target is. Longer base
// names are cut at XPST_BASE_NAME_MAX bytes.
void XPstPersist::splitTarget(VoString &directory, VoString &baseName) const {
  const char *path = textOf(target);
  const char *slash = strrchr(path, '/');
  const char *name = slash != nullptr ? slash + 1 : path;
  directory.length = 0;
  baseName.length = 0;
  directory.concat(path, (uint32_t)(name - path));
  size_t n = strcspn(name, ".");
  if (n > XPST_BASE_NAME_MAX) n = XPST_BASE_NAME_MAX;
  baseName.concat(name, (uint32_t)n);
}

// The state is checked before target is touched, so a call on a writer in use leaves its target
// alone. On a new writer it may run twice in a row, as it does under
// XPstHolmvikPersist::initialize.
int XPstPersist::takeTarget(const char *targetPath) {
  if (targetPath == nullptr) {
    addError(BASE_MSG_XML_ARGUMENT);
    return 1;
  }
  if (writerState != XPST_STATE_NEW) {
    addError(BASE_MSG_XML_WRITER_IN_USE);
    return XPST_WRONG_STATE;
  }
  target.unInitialize();
  return target.initialize(targetPath) != 0 ? 1 : 0;
}

int XPstPersist::initialize(const char *targetPath, int32_t layoutWanted) {
  const int taken = takeTarget(targetPath);
  if (taken != 0) return taken;
  // createTempFiles reads layout to decide whether a second file is needed, so it must be set
  // before that call.
  layout = layoutWanted;
  if (createTempFiles() != 0) return 1;
  writerState = XPST_STATE_OPEN;
  return 0;
}

// Creates one work file, or two with the same base name in the separate layout. They lie in the
// target's directory so that the rename in close stays within one file system. workBase tells
// deleteTempFiles what to delete, so it must not keep a name whose file belongs to somebody else.
int XPstPersist::createTempFiles() {
  VoString directory, baseName;
  splitTarget(directory, baseName);
  VoString path;
  for (int attempt = 0; attempt < kWorkAttempts; attempt++) {
    uint8_t noise[kWorkSuffixChars];
    randomBytes(noise, sizeof noise);
    char suffix[kWorkSuffixChars + 1];
    // The remainder turns a byte into an index of the alphabet: 65 % 62 is 3, the letter D.
    for (uint32_t i = 0; i < kWorkSuffixChars; i++)
      suffix[i] = kSuffixAlphabet[noise[i] % kSuffixAlphabetSize];
    suffix[kWorkSuffixChars] = '\0';
    workBase.length = 0;
    if (workBase.concat(directory.data, directory.length) != 0 ||
        workBase.concat(kWorkPrefix) != 0 || workBase.concat(suffix) != 0) {
      reset();
      return 1;
    }
    path.length = 0;
    if (path.concat(workBase.data, workBase.length) != 0 || path.concat(kDocumentExtension) != 0) {
      reset();
      return 1;
    }
    documentFile = createExclusive(textOf(path));
    if (documentFile < 0) {
      if (errno == EEXIST) continue;
      // Nothing of this name is ours: nothing to delete.
      postOsError(errno, textOf(path));
      workBase.length = 0;
      addError(BASE_MSG_XML_WORK_DOCUMENT);
      reset();
      return 1;
    }
    if (layout != XPST_LAYOUT_SEPARATE) {
      // One descriptor in two members: the schema hooks then write into the document, and closing
      // must take care to close it once.
      schemaFile = documentFile;
      return 0;
    }
    path.length = 0;
    if (path.concat(workBase.data, workBase.length) != 0 || path.concat(kSchemaExtension) != 0) {
      reset();
      return 1;
    }
    schemaFile = createExclusive(textOf(path));
    if (schemaFile >= 0) return 0;
    // Kept because closing and deleting the document's work file can change errno.
    int error = errno;
    // The document's work file is ours: give it up before another try.
    closeFile(&documentFile);
    path.length = 0;
    if (path.concat(workBase.data, workBase.length) == 0 && path.concat(kDocumentExtension) == 0)
      unlink(textOf(path));
    workBase.length = 0;
    if (error == EEXIST) continue;
    postOsError(error, textOf(path));
    addError(BASE_MSG_XML_WORK_SCHEMA);
    reset();
    return 1;
  }
  // The names drawn were taken. workBase may still hold the last one, whose file is not ours, and
  // reset would delete it.
  workBase.length = 0;
  addError(BASE_MSG_XML_WORK_DOCUMENT);
  reset();
  return 1;
}

// Returns 1 when a close fails; reset ignores that, as it deletes the files next.
int XPstPersist::closeTempFiles() {
  int rc = 0;
  if (schemaFile >= 0 && schemaFile != documentFile && ::close(schemaFile) != 0) rc = 1;
  schemaFile = -1;
  if (documentFile >= 0 && ::close(documentFile) != 0) rc = 1;
  documentFile = -1;
  return rc;
}

int XPstPersist::deleteTempFiles() {
  if (workBase.length == 0) return 0;
  VoString path;
  for (const char *extension : {kDocumentExtension, kSchemaExtension}) {
    path.length = 0;
    if (path.concat(workBase.data, workBase.length) != 0 || path.concat(extension) != 0) return 1;
    // The result is not looked at: the embedded layout makes no schema work file, and a schema
    // that close has already moved is gone from this name.
    unlink(textOf(path));
  }
  return 0;
}

// Writes what stands before the first record. In the embedded layout these calls share one file,
// so their order is the order in the document. A call in the wrong state leaves the writer as it
// is; other failures reset it.
int XPstPersist::describeColumns(const XML_PERSIST_COL_DESC *descriptions, uint32_t count) {
  if (writerState != XPST_STATE_OPEN) {
    addError(BASE_MSG_XML_DESCRIBE_STATE);
    return XPST_WRONG_STATE;
  }
  // With count 0 room for one description is still requested, so that null means memory is short.
  XML_PERSIST_COL_DESC *copy =
      (XML_PERSIST_COL_DESC *)ramAlloc((size_t)(count > 0 ? count : 1) * sizeof *copy);
  if (copy == nullptr) {
    addError(BASE_MSG_XML_NO_MEMORY);
    reset();
    return 1;
  }
  // Copies the descriptions but not the names they point to, so the caller's name texts must last
  // as long as the writer uses its columns.
  if (count > 0) memcpy(copy, descriptions, (size_t)count * sizeof *copy);
  ramFree(columns);
  columns = copy;
  columnCount = count;
  uint16_t failure = 0;
  const char *failedColumn = nullptr;
  if (!startXml()) {
    failure = BASE_MSG_XML_DECLARATION;
  } else if (!startSchema()) {
    failure = BASE_MSG_XML_SCHEMA_START;
  } else {
    for (uint32_t i = 0; i < columnCount && failure == 0; i++) {
      if (!addSchemaColumn(&columns[i])) {
        failure = BASE_MSG_XML_COLUMN;
        failedColumn = columns[i].name != nullptr ? columns[i].name : "";
      }
    }
    if (failure == 0 && !endSchema())
      failure = BASE_MSG_XML_SCHEMA_END;
    else if (failure == 0 && !startTable())
      failure = BASE_MSG_XML_TABLE_START;
  }
  // Posted after the messages of the failed hook, which makes it the last one on the list, and
  // before reset frees the columns.
  if (failure != 0) {
    if (failedColumn != nullptr)
      addError(failure) << failedColumn;
    else
      addError(failure);
    reset();
    return 1;
  }
  writerState = XPST_STATE_DESCRIBED;
  return 0;
}

// Takes rows times columnCount values, row by row in column order, so the stores must have been
// filled that way. The state stays described, and further batches may follow until close.
int XPstPersist::appendRowData(VoTmpFile *valueStore, VoTmpFile *offsetStore, VoTmpFile *sizeStore,
                               uint32_t valuesUsed, uint32_t offsetsUsed, uint32_t sizesUsed,
                               uint32_t rows) {
  if (writerState != XPST_STATE_DESCRIBED) {
    addError(BASE_MSG_XML_ROWS_STATE);
    return XPST_WRONG_STATE;
  }
  XPstTempData spool;
  if (spool.initialize(valueStore, offsetStore, sizeStore, valuesUsed, offsetsUsed, sizesUsed) ==
      0) {
    reset();
    return 1;
  }
  for (uint32_t row = 0; row < rows; row++) {
    if (!startRow()) {
      addError(BASE_MSG_XML_ROW_START);
      reset();
      return 1;
    }
    for (uint32_t c = 0; c < columnCount; c++) {
      void *bytes = nullptr;
      int32_t size = -1;
      if (!spool.getNextColumnData(&bytes, &size)) {
        addError(BASE_MSG_XML_SPOOL_READ);
        reset();
        return 1;
      }
      int ok = addColumn(&columns[c], (const char *)bytes, size);
      // The block was allocated for this one value, and addColumn has written it out by the time
      // it returns.
      ramFree(bytes);
      if (!ok) {
        addError(BASE_MSG_XML_VALUE) << (columns[c].name != nullptr ? columns[c].name : "");
        reset();
        return 1;
      }
    }
    if (!endRow()) {
      addError(BASE_MSG_XML_ROW_END);
      reset();
      return 1;
    }
  }
  return 0;
}

// Finishes the text, closes the files so that late write errors show, and then renames them.
// rename replaces an existing target in one step, so a reader finds the old document or the whole
// new one.
int XPstPersist::close() {
  if (writerState != XPST_STATE_DESCRIBED) {
    addError(BASE_MSG_XML_ROWS_STATE);
    return XPST_WRONG_STATE;
  }
  if (!endTable() || !endXml()) {
    addError(BASE_MSG_XML_TABLE_END);
    reset();
    return 1;
  }
  const bool separate = layout == XPST_LAYOUT_SEPARATE;
  // A failed close of a written file may have lost its last bytes.
  int32_t documentFd = documentFile;
  int32_t schemaFd = schemaFile;
  // Cleared before closing, so that reset does not close the same descriptors again.
  documentFile = schemaFile = -1;
  // In the embedded layout schemaFd equals documentFd, which the next line closes.
  int schemaClosed = !separate || ::close(schemaFd) == 0;
  int documentClosed = ::close(documentFd) == 0;
  if (!schemaClosed || !documentClosed) {
    postOsError(errno, "close");
    addError(!documentClosed ? BASE_MSG_XML_MOVE_DOCUMENT : BASE_MSG_XML_MOVE_SCHEMA);
    reset();
    return 1;
  }
  // Moves the work file of extension onto destination; false when that
  // fails (a failed rename is posted with failure).
  auto moveWork = [this](const char *extension, const VoString &destination, uint16_t failure) {
    VoString work;
    if (work.concat(workBase.data, workBase.length) != 0 || work.concat(extension) != 0)
      return false;
    if (rename(textOf(work), textOf(destination)) != 0) {
      postOsError(errno, textOf(destination));
      addError(failure);
      return false;
    }
    return true;
  };
  if (separate) {
    // The schema first: a failure then leaves the target untouched.
    VoString directory, baseName, schemaTarget;
    // For the target /data/out.v2.xml the schema goes to /data/out.xsd, matching the schema
    // location that XPstHolmvikPersist writes into the document.
    splitTarget(directory, baseName);
    if (schemaTarget.concat(directory.data, directory.length) != 0 ||
        schemaTarget.concat(baseName.data, baseName.length) != 0 ||
        schemaTarget.concat(kSchemaExtension) != 0 ||
        !moveWork(kSchemaExtension, schemaTarget, BASE_MSG_XML_MOVE_SCHEMA)) {
      reset();
      return 1;
    }
  }
  if (!moveWork(kDocumentExtension, target, BASE_MSG_XML_MOVE_DOCUMENT)) {
    reset();
    return 1;
  }
  // The work files now bear their final names; with workBase empty, reset deletes nothing.
  workBase.length = 0;
  reset();
  return 0;
}

// Allowed in every state; on a new writer there is nothing to give up.
int XPstPersist::cancel() {
  reset();
  return 0;
}

// Files are closed before they are deleted, and workBase is emptied after deleteTempFiles has used
// it. The writer ends in its new state, ready for another initialize.
void XPstPersist::reset() {
  ramFree(columns);
  columns = nullptr;
  columnCount = 0;
  closeTempFiles();
  deleteTempFiles();
  workBase.length = 0;
  target.unInitialize();
  layout = 0;
  writerState = XPST_STATE_NEW;
}

int XPstPersist::startXml() {
  return setTagData(documentFile, kXmlDeclaration, (uint32_t)strlen(kXmlDeclaration));
}

// The end tag of the table already completes the document, so nothing is written.
int XPstPersist::endXml() { return 1; }

// Builds the whole tag in memory and writes it in one call. Attribute values go in unchanged, so
// the caller must have escaped them. lineFeed is 0 when a value follows on the same line.
int XPstPersist::startTag(int32_t file, const char *tag, uint32_t indent,
                          const XPstNamedValue *attributes, uint32_t attributeCount, int lineFeed,
                          int emptyElement) {
  VoString text;
  int rc = 0;
  for (uint32_t i = 0; i < indent && rc == 0; i++) rc = text.concat(' ');
  if (rc == 0) rc = text.concat('<');
  if (rc == 0) rc = text.concat(tag);
  for (uint32_t i = 0; i < attributeCount && rc == 0; i++) {
    rc = text.concat(' ') || text.concat(attributes[i].name) || text.concat("=\"") ||
         text.concat(attributes[i].value) || text.concat('"');
  }
  if (rc == 0 && emptyElement) rc = text.concat('/');
  if (rc == 0) rc = text.concat('>');
  if (rc == 0 && lineFeed) rc = text.concat('\n');
  if (rc != 0 || !xpstWriteAll(file, text.data, text.length)) {
    addError(BASE_MSG_XML_START_TAG);
    return 0;
  }
  return 1;
}

int XPstPersist::endTag(int32_t file, const char *tag, uint32_t indent, int lineFeed) {
  VoString text;
  int rc = 0;
  for (uint32_t i = 0; i < indent && rc == 0; i++) rc = text.concat(' ');
  if (rc == 0) rc = text.concat("</") || text.concat(tag) || text.concat('>');
  if (rc == 0 && lineFeed) rc = text.concat('\n');
  if (rc != 0 || !xpstWriteAll(file, text.data, text.length)) {
    addError(BASE_MSG_XML_END_TAG);
    return 0;
  }
  return 1;
}

// Length 0 asks for strlen, so bytes without a NUL must come with their length. Null or empty text
// writes nothing and counts as success.
int XPstPersist::setTagData(int32_t file, const char *text, uint32_t length) {
  if (length == 0 && text != nullptr) length = (uint32_t)strlen(text);
  if (length == 0) return 1;
  if (!xpstWriteAll(file, text, length)) {
    addError(BASE_MSG_XML_TEXT);
    return 0;
  }
  return 1;
}
