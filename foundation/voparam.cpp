/*
 * Fills message templates: each setParam call takes the next number, builds the placeholder text
 * for it and has the inherited string replace it. The template is loaded by initialize, which also
 * restarts the numbering. A failure sets an error flag that turns the << operators into no-ops
 * until an initialize succeeds, while direct setParam calls still try.
 */
#include "foundation/voparam.h"

#include <stdio.h>
#include <string.h>

#include "foundation/numconv.h"
#include "foundation/ramalloc.h"

static void placeholder(char *buffer, char letter, uint32_t k) {
  char *p = buffer;
  *p++ = '%';
  *p++ = letter;
  // The x keeps parameter 1 from matching inside parameter 10: %s1 would be the start of %s10, but
  // it does not occur in %sx10.
  if (k > 9) *p++ = 'x';
  convert(p, (uint64_t)k);
}

int VoParamString::afterInitialize(int rc) {
  paramCount = 0;
  if (rc != 0)
    errorFlags |= 1;
  else
    errorFlags &= (uint8_t)~1;
  return rc;
}

int VoParamString::initialize(uint32_t n, voCPType type) {
  unInitialize();
  return afterInitialize(VoString::initialize(n, type));
}

int VoParamString::initialize(const char *text, voCPType type) {
  unInitialize();
  return afterInitialize(VoString::initialize(text, type));
}

int VoParamString::initialize(const char *bytes, uint32_t n, voCPType type) {
  unInitialize();
  return afterInitialize(VoString::initialize(bytes, n, type));
}

void VoParamString::buildMatchString(char *buffer, char letter) const {
  // paramCount numbers the parameter filled last, so the next one is one higher; the counter
  // itself stays as it is.
  placeholder(buffer, letter, (uint32_t)paramCount + 1);
}

// Replaces every placeholder of the next parameter; the search resumes behind
// each inserted value. The counter advances even when this fails.
int VoParamString::fill(char letter, const char *bytes, uint32_t n) {
  char match[16];
  paramCount++;
  placeholder(match, letter, paramCount);
  // An empty value removes the placeholders (a null replacement deletes).
  if (replaceSubString(match, (uint32_t)strlen(match), n ? bytes : nullptr, n) != 0) {
    errorFlags |= 1;
    return 1;
  }
  return 0;
}

int VoParamString::setParam(const char *text) {
  // Null text counts as empty and so removes the placeholder.
  return fill('s', text, text ? (uint32_t)strlen(text) : 0);
}

int VoParamString::setParam(const VoSubString &view) { return fill('s', view.data, view.length); }

int VoParamString::setParam(uint32_t value) {
  char digits[24];
  uint32_t n = convert(digits, (uint64_t)value);
  // Numbers match the letter d alone: as second parameter, a number fills %d2 and leaves a %s2 in
  // place.
  return fill('d', digits, n);
}

int VoParamString::setParam(int32_t value) {
  char digits[24];
  uint32_t n = convert(digits, (int64_t)value);
  return fill('d', digits, n);
}

int VoParamString::setQuotedParam(const char *text, char quote) {
  VoString copy(cpType);
  if (copy.initialize(text ? text : "", cpType) != 0 || copy.addQuotes(quote) != 0) {
    // fill is not reached on this path, so the parameter is counted here; otherwise the following
    // values would land in the wrong placeholders.
    paramCount++;
    errorFlags |= 1;
    return 1;
  }
  return setParam(VoSubString(copy.data, copy.length, cpType));
}

VoParamString &VoParamString::operator<<(const char *text) {
  if (!failed()) setParam(text);
  return *this;
}

VoParamString &VoParamString::operator<<(const VoSubString &view) {
  if (!failed()) setParam(view);
  return *this;
}

VoParamString &VoParamString::operator<<(uint32_t value) {
  if (!failed()) setParam(value);
  return *this;
}

VoParamString &VoParamString::operator<<(int32_t value) {
  if (!failed()) setParam(value);
  return *this;
}
