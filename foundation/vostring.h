// Counted byte strings carrying a code-page type: the view, the owning
// growable string, the rewrite cursor and the upper-case keyword comparator.
#ifndef TARNW_FOUNDATION_VOSTRING_H
#define TARNW_FOUNDATION_VOSTRING_H

#include <stdint.h>

#include "foundation/voarray.h"
#include "foundation/vochar.h"
#include "foundation/voobject.h"

class VoString;

// A non-owning view of bytes.
class VoSubString : public VoObject {
 public:
  VoSubString() : length(0), initialLength(0), data(nullptr), cpType(voCPLocale) {}
  explicit VoSubString(voCPType type) : length(0), initialLength(0), data(nullptr), cpType(type) {}
  VoSubString(const char *bytes, uint32_t n, voCPType type = voCPLocale);
  explicit VoSubString(const char *text, voCPType type = voCPLocale);

  void initialize(const char *bytes, uint32_t n, voCPType type = voCPLocale);
  // strCompareCi of the two views: -1, 0 or 1.
  int compare(const VoObject *other) const override;
  uint32_t hash() const;
  uint32_t findChar(uint16_t c, uint32_t start) const;
  uint16_t countChar(uint16_t c) const;
  uint32_t findSubString(const char *text, uint32_t start) const;
  uint16_t indexInSet(const char *const *set, uint16_t count) const;
  uint16_t indexInSetCi(const char *const *set, uint16_t count) const;
  void rightBlankTrim();
  char *getCopyUnquoted(char *buffer) const;
  char *getCopyQuoted(char *buffer) const;
  int copyQuotedStr(VoString &target) const;
  // Splits at newlines into new owned strings appended to the array; writes a
  // NUL behind the view first.
  int getLines(VoArray &lines);

  uint32_t length;
  uint32_t initialLength;
  char *data;
  voCPType cpType;
};

// An owning, growable string. length + 1 <= capacity whenever a buffer is
// present, so readers can put a NUL behind the text.
class VoString : public VoSubString {
 public:
  VoString() : capacity(0), ownsBuffer(1) {}
  explicit VoString(voCPType type) : VoSubString(type), capacity(0), ownsBuffer(1) {}
  ~VoString() override;

  int initialize(uint32_t n, voCPType type = voCPLocale);
  int initialize(const char *bytes, uint32_t n, voCPType type = voCPLocale);
  int initialize(const char *text, voCPType type = voCPLocale);
  void initializeWithBuffer(char *buffer, uint32_t bufferCapacity, uint32_t currentLength);
  void initializeWithBuffer(char *buffer, uint32_t bufferCapacity, voCPType type,
                            uint32_t currentLength);
  void unInitialize();
  int resize(uint32_t n);
  int concat(const char *bytes, uint32_t n);
  int concat(const char *text);
  int concat(char byte);
  int concat(uint32_t value);
  int concat(int32_t value);
  int forceEol(uint32_t n);
  int changeBytes(uint32_t offset, uint32_t count, const char *text, uint32_t textLength);
  int replaceSubString(const VoSubString &part, const char *text, uint16_t textLength);
  int replaceSubString(const char *search, uint32_t replaceCount, const char *replacement,
                       uint32_t replacementLength);
  int replaceSubString(const char *search, const char *replacement);
  void removeQuotes();
  int addQuotes(char quote);
  int addQuotedBytes(const VoSubString &view, char quote);
  int removeLineBreaks(char q1, char q2, char q3);
  int removeLineFeeds(char q1, char q2, char q3);
  int removeTabs(char q1, char q2, char q3);
  int insertLineBreaks(uint32_t width, char q1, char q2, char q3);

  // Makes room for at least `needed` bytes (exact growth); 2716 when the
  // buffer is not the string's own.
  int reserve(uint64_t needed);

  uint32_t capacity;
  uint32_t ownsBuffer;

 private:
  int removeBreaks(int kind, char q1, char q2, char q3);
  int concatDigits(const char *digits, uint32_t n);
};

// Rewrites a VoString in one pass: output goes over consumed text; the view
// is the unread rest.
class VoReplaceString : public VoSubString {
 public:
  VoReplaceString() : target(nullptr), writeOffset(0), readOffset(0) {}
  explicit VoReplaceString(voCPType type)
      : VoSubString(type), target(nullptr), writeOffset(0), readOffset(0) {}
  explicit VoReplaceString(VoString &targetString);
  ~VoReplaceString() override;

  int concat(const char *bytes, uint32_t n);
  int addQuotedBytes(const char *bytes, uint32_t n, char quote);

  VoString *target;
  uint32_t writeOffset;
  uint32_t readOffset;
};

// Compares one view with many upper-case keywords.
struct VoSubStringUpper {
  const VoSubString *view;
  char upper[16];
  uint32_t compareLength;  // set by the user to the view's length
  int32_t copyMade;        // set to 0 by the user

  int isEqualUpper(const char *upperText, uint32_t textLength);
};

#endif
