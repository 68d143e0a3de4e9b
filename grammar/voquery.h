// Saved-query files: a header, an optional database line, one SQL statement
// and named sections. Sections are found lazily by scanning the file; a body
// replaced in memory lives in a temporary store until the file is saved,
// which writes a complete new file beside the target and renames it into
// place. The body after the header may be scrambled. Results: 0 for
// success, 1 for failure.
#ifndef TARNW_GRAMMAR_VOQUERY_H
#define TARNW_GRAMMAR_VOQUERY_H

#include <stdint.h>

#include "foundation/volinerd.h"
#include "foundation/vosarray.h"
#include "foundation/vostring.h"
#include "foundation/votemp.h"

extern const char *const _VOF_TAG;
extern const char *const _VOF_TAG_ALT;
extern const char *const _VOF_VER;
extern const char *const _VOF_FOR;
extern const char *const _VOF_USE;
extern const char *const _VOF_CTAB;
extern const char *const _VOF_COMMAND_CONTEXT;
extern const char *const _VOF_COMMAND_ITEM;
extern const char *const _VOF_COMMAND_CLEAR;

enum SectionType {
  SectionPageLayout = 0,
  SectionParameters = 1,
  SectionDefinition = 2,
  SectionUserCommands = 3,
  SectionTypeCount = 4
};

enum {
  VOF_PATH_MAX = 1024,  // bytes of a path; its buffers hold one more
  VOF_READ_BUFFER = 2048,
  VOF_STORE_CACHE = 32768,
  VOF_LINE_WIDTH = 79,
  VOF_HUGE_BODY = 0xfff6,     // bodies from here on are read as a block
  VOF_HUGE_EXTRA = 10,        // bytes allocated beyond a block body
  VOF_DESCRIPTION_MAX = 255,  // bytes of a description as written
  VOF_SCRAMBLE_MODE = 2,      // the mode a save scrambles in
  VOF_DEFINITION_MAJOR = 2    // this major version has no definition header
};

// Kinds of SectionInfo.
enum { VOF_SECTION_KNOWN = 1, VOF_SECTION_OTHER = 2, VOF_SECTION_KEY = 3 };

class SectionInfo : public VoObject {
 public:
  SectionInfo() : fileOffset(0), storeOffset(0), length(0), kind(VOF_SECTION_OTHER), removed(0) {}
  // Lookup keys by name; otherwise known sections first, then by file
  // offset with 0 (not in the file) last, those by name.
  int compare(const VoObject *other) const override;

  VoString name;
  int64_t fileOffset;  // just after the header line; 0: not in the file
  uint32_t storeOffset;
  uint32_t length;
  uint16_t kind;
  uint8_t removed;
  uint8_t measured = 0;  // the length in the file is known
  uint8_t inMemory = 0;  // the body was set in memory
};

class VofParam : public VoObject {
 public:
  VofParam() : number(0) {}
  // Parses a PARAMETER.ITEM line: tokens 5, 7, 9 and 11 are the texts, 13
  // the number.
  int initialize(const VoSubString &line);
  // PARAMETER.ITEM ('a', 'b', 'c', 'd', 7), without a newline.
  int getParamLine(VoString &line) const;

  VoString texts[4];
  uint32_t number;
};

class VoQueryFile : public VoObject {
 public:
  VoQueryFile();
  ~VoQueryFile() override;

  static const char *const Sections[SectionTypeCount];

  int openFile(const char *path);
  int closeFile();
  int initialize(const char *dbType, const char *sql, uint32_t length);
  int setDbType(const char *text);
  int setDbName(const char *text);
  int setSqlStmt(const char *text, uint32_t length);
  int setWriteFileName(const char *path);
  int getSqlStmt(VoString &statement);

  SectionInfo *getSectionInfo(const char *name);
  int addSectionInfo(const char *name, SectionInfo *&section);
  int findSection(const char *name, SectionInfo *&section, int flag);
  int doesSectionExist(const char *name, int &exists);
  int doesSectionExist(SectionType type, int &exists);
  int removeSection(const char *name);
  int removeSection(SectionType type);

  int getSectionChunk(const char *name, VoString &body);
  int getSectionChunk(SectionType type, VoString &body);
  int getSectionChunk(SectionInfo *section, VoString &body);
  // A new ramAlloc block (null and 0 for an empty body); the caller frees it.
  int getHugeSectionChunk(const char *name, char *&buffer, uint32_t &length);
  int getHugeSectionChunk(SectionType type, char *&buffer, uint32_t &length);
  int getHugeSectionChunk(SectionInfo *section, char *&buffer, uint32_t &length);
  int setHugeSectionChunk(const char *name, const char *data, uint32_t length);
  int setHugeSectionChunk(SectionType type, const char *data, uint32_t length);
  int getLines(const char *name, VoArray &lines);
  int getLines(SectionType type, VoArray &lines);

  int getParams(VoArray &params);
  int setParams(VoArray &params);
  int getDescription(VoString &description);
  // Refused (1) when the description, its quotes doubled, exceeds 255 bytes.
  int setDescription(const VoSubString &description);
  int getFirstSectionOffset(int64_t &offset);

  int saveToFile(const char *path);
  int saveAs(const char *path);
  int save();
  int saveAndClose();

  // Appends newlines until the buffer ends with two (room for two more).
  static void forceEol(char *buffer, uint32_t &length);

  VoFileByLine reader;
  VoSubString line;
  VoTmpFile store;
  VoSortedArray sections;
  char *path;
  char *writePath;
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t releaseVersion;
  char *dbType;
  VoString *sqlText;
  char *dbName;
  int64_t sqlOffset;
  int64_t firstSectionOffset;
  SectionInfo *currentSection;
  uint8_t modified;
  uint8_t scramble;
  uint8_t modeFlag;
  uint8_t markerFlag;

 private:
  int readHeader();
  int readStatement(VoString &statement);
  int readFileBody(SectionInfo *section, VoString &body);
  int sectionOf(const char *name, SectionInfo *&section);
  int writeTo(const char *target, bool replacingOpen);
  int writeBody(int32_t fd, int64_t &at, const char *bytes, uint32_t n);
  void forgetAll();

  int64_t scanOffset;  // where the section scan goes on
  uint8_t scanDone;
  uint8_t statementRead;
};

#endif
