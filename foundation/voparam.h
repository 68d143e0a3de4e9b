// Message templates with numbered placeholders: parameter k is "%s"k (text)
// or "%d"k (number), with an "x" before k from 10 on ("%sx10").
#ifndef TARNW_FOUNDATION_VOPARAM_H
#define TARNW_FOUNDATION_VOPARAM_H

#include <stdint.h>

#include "foundation/vostring.h"

class VoParamString : public VoString {
 public:
  VoParamString() : paramCount(0), errorFlags(0) {}
  explicit VoParamString(voCPType type) : VoString(type), paramCount(0), errorFlags(0) {}

  // Free the old buffer, restart the numbering: 0, or 1 with the error flag.
  int initialize(uint32_t n, voCPType type = voCPLocale);
  int initialize(const char *text, voCPType type = voCPLocale);
  int initialize(const char *bytes, uint32_t n, voCPType type = voCPLocale);

  // Fill the next parameter's placeholders: 0, or 1 with the error flag.
  int setParam(const char *text);
  int setParam(const VoSubString &view);
  int setParam(uint32_t value);
  int setParam(int32_t value);
  int setQuotedParam(const char *text, char quote);
  // Writes the next parameter's placeholder for the letter into buffer.
  void buildMatchString(char *buffer, char letter) const;

  // Nothing once the error flag is set.
  VoParamString &operator<<(const char *text);
  VoParamString &operator<<(const VoSubString &view);
  VoParamString &operator<<(uint32_t value);
  VoParamString &operator<<(int32_t value);

  bool failed() const { return (errorFlags & 1) != 0; }

  uint16_t paramCount;
  uint8_t errorFlags;

 private:
  int fill(char letter, const char *bytes, uint32_t n);
  int afterInitialize(int rc);
};

#endif
