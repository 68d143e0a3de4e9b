/*
 * Implements the host's values as plain structs behind opaque C pointers. Apart from the three
 * deletes, a QB_ call first passes enter, which resets the caller's status and may fail the call
 * on request; then it checks its pointers and does its work. QBHost_ calls skip that gate, so the
 * host can build arguments, read results and list registrations while failures are switched on.
 * One process-wide State, guarded by its mutex, holds the registrations and the failure switch.
 * Evaluate hands the expression to Evaluator, a recursive descent parser that computes while it
 * reads.
 */
#include "platform/qbhost/qbwrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "platform/qbhost/qbx.h"

struct QB_Text {
  std::u16string units;
};

// The value is held as a double. The precision is stored and copied along, but no arithmetic here
// rounds to it.
struct QB_FixPt {
  double value = 0;
  int32_t precision = 0;
};

struct QB_Locale {
  int32_t id = 0;
};

struct QB_QuadChar {
  char chars[4];
};

// kind tells which of number and text is current. The other member may still hold an older value,
// because the setters change only their own, so look at kind before reading either.
struct QB_Data {
  int kind = 0;  // 0 empty, 1 number, 2 text
  QB_FixPt number;
  QB_Text text;
  QB_Locale locale;
  // The other form of the value, made when an argument is read as it.
  mutable QB_Text asText;
  // Mutable because arguments are read through const pointers. The converted form is kept here so
  // that the pointer handed out stays good as long as the argument does, and the caller has
  // nothing to delete.
  mutable QB_FixPt asNumber;
};

// Each value has its own allocation, so pointers to arguments stay valid when a later push makes
// the vector grow.
struct QB_DataVect {
  std::vector<std::unique_ptr<QB_Data>> items;
};

struct QB_ExprEnv {
  QB_Locale locale;
};

namespace {

// These three numbers leave the library through QBHost_Data_Kind, so changing them changes what
// callers see.
constexpr int kEmpty = 0;
constexpr int kNumber = 1;
constexpr int kText = 2;
// Fifteen significant decimal digits survive a trip through a double, so noise in the last bits
// does not show: 0.1 + 0.2 prints as 0.3.
constexpr int kNumberDigits = 15;

// Holds copies of the name and prototype, so a plug-in may delete its texts once registration
// returns. Only the function pointer still refers to the plug-in.
struct Registration {
  std::u16string name;
  std::u16string prototype;
  int16_t minArgs;
  int16_t maxArgs;
  uint32_t flags;
  QB_ExternalFunction function;
};

using Key = std::tuple<char, char, char, char, int16_t>;

// The mutex guards all the other members. It is not recursive, so a function holding it must not
// call enter or another function that locks it.
struct State {
  std::mutex lock;
  // Ordered by the four id characters and then the function id; QBHost_RegistrationAt relies on
  // this order for its index.
  std::map<Key, Registration> registrations;
  int failCount = 0;
  int32_t failStatus = kQB_StatusOk;
};

// A local static is built on first use, so a registration made during another library's static
// initialisation still finds a working table.
State &state() {
  static State s;
  return s;
}

// Starts a framework call: false (status set) when it must fail.
bool enter(QB_Error *error) {
  // Without an error record there is nowhere to report, so the call does nothing and the failure
  // count stays as it is.
  if (error == nullptr) return false;
  error->status = kQB_StatusOk;
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  // With a count of 2, the next two calls get failStatus and the third proceeds. The lock ends
  // with this function, which lets the registration calls take it again afterwards.
  if (s.failCount > 0) {
    --s.failCount;
    error->status = s.failStatus;
    return false;
  }
  return true;
}

// Always returns false, so callers use it inside a comma expression or cast it to void, and give
// their own neutral result.
bool fail(QB_Error *error, int32_t status) {
  error->status = status;
  return false;
}

// Widens one char to one UTF-16 unit, which is correct only for ASCII such as numberText produces.
std::u16string unitsOf(const std::string &ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// The %g form drops trailing zeros and turns to an exponent for large values: 2.50 gives 2.5, and
// 1e15 gives 1e+15. The longest result is far shorter than the buffer.
std::string numberText(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*g", kNumberDigits, value);
  return buffer;
}

// The leading number of a text (blanks skipped); 0 when there is none.
double numberOf(const std::u16string &text) {
  // Copying stops at the first unit beyond ASCII, and strtod stops at the first character that
  // cannot continue a number. So "12 apples" gives 12 and "apples" gives 0.
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) break;
    ascii.push_back(static_cast<char>(c));
  }
  return std::strtod(ascii.c_str(), nullptr);
}

// Evaluation of expressions: numbers, "texts" ("" inside is a quote),
// + - * / (and × ÷), unary minus, parentheses. + joins two texts.
class Evaluator {
 public:
  explicit Evaluator(const std::u16string &text) : text_(text) {}

  // Works on a local value and copies it out only on success, so a failed expression leaves the
  // caller's result untouched. The locale is not copied; QB_ExprEnv_Evaluate sets it.
  QB_ErrorCode run(QB_Data *out) {
    QB_Data value;
    QB_ErrorCode code = sum(&value);
    if (code != kQB_NoError) return code;
    skipBlanks();
    // Anything left after a complete sum is an error: "1 2" parses 1, then stops at the 2.
    if (pos_ != text_.size()) return kQB_ErrSyntax;
    out->kind = value.kind;
    out->number = value.number;
    out->text = value.text;
    return kQB_NoError;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\t')) ++pos_;
  }

  // Consumes the character only when it matches. Blanks before it are skipped either way, so a
  // failed take can be followed by a take of another character.
  bool take(char16_t c) {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Lowest precedence level. Each operand is a whole product, so 2+3*4 adds 2 and 12. The loop
  // folds from the left: 8-3-2 is 5-2, giving 3.
  QB_ErrorCode sum(QB_Data *value) {
    QB_ErrorCode code = product(value);
    while (code == kQB_NoError) {
      bool plus = take(u'+');
      // An unknown character ends the loop without an error and stays unread, for factor to match
      // as a closing parenthesis or for run to reject.
      if (!plus && !take(u'-')) break;
      QB_Data right;
      code = product(&right);
      if (code != kQB_NoError) break;
      // Only plus joins texts. Subtracting texts, or mixing a text with a number, falls through to
      // the type mismatch; nothing is converted here.
      if (plus && value->kind == kText && right.kind == kText) {
        value->text.units += right.text.units;
      } else if (value->kind == kNumber && right.kind == kNumber) {
        value->number.value += plus ? right.number.value : -right.number.value;
      } else {
        code = kQB_ErrTypeMismatch;
      }
    }
    return code;
  }

  // Binds tighter than sum and also folds from the left: 8/4/2 is 2/2, giving 1.
  QB_ErrorCode product(QB_Data *value) {
    QB_ErrorCode code = factor(value);
    while (code == kQB_NoError) {
      bool times = take(u'*') || take(u'\u00D7');
      if (!times && !take(u'/') && !take(u'\u00F7')) break;
      QB_Data right;
      code = factor(&right);
      if (code != kQB_NoError) break;
      // Both operands are parsed before their kinds are checked, so a syntax error in the right
      // operand is reported ahead of a type mismatch.
      if (value->kind != kNumber || right.kind != kNumber) return kQB_ErrTypeMismatch;
      if (times) {
        value->number.value *= right.number.value;
      } else if (right.number.value == 0) {
        // Tested before dividing, since a double division by zero would give infinity or NaN
        // instead of an error code.
        return kQB_ErrDivideByZero;
      } else {
        value->number.value /= right.number.value;
      }
    }
    return code;
  }

  // Reads one operand: a parenthesised sum, a negated factor, a quoted text or a number. On
  // kQB_NoError the value has a kind of number or text, never empty.
  QB_ErrorCode factor(QB_Data *value) {
    if (take(u'(')) {
      QB_ErrorCode code = sum(value);
      if (code != kQB_NoError) return code;
      return take(u')') ? kQB_NoError : kQB_ErrSyntax;
    }
    if (take(u'-')) {
      // Calls factor again, so the sign binds tighter than the operators and can repeat: 2--3 is 2
      // minus -3, giving 5.
      QB_ErrorCode code = factor(value);
      if (code != kQB_NoError) return code;
      if (value->kind != kNumber) return kQB_ErrTypeMismatch;
      value->number.value = -value->number.value;
      return kQB_NoError;
    }
    skipBlanks();
    if (take(u'"')) {
      value->kind = kText;
      value->text.units.clear();
      while (pos_ < text_.size()) {
        char16_t c = text_[pos_++];
        // Units are read directly here, not through take, so blanks inside the quotes are kept.
        // Two quotes in a row add one and go on: "a""b" yields a"b. A single quote ends the text.
        if (c != u'"') {
          value->text.units.push_back(c);
        } else if (pos_ < text_.size() && text_[pos_] == u'"') {
          value->text.units.push_back(c);
          ++pos_;
        } else {
          return kQB_NoError;
        }
      }
      // Reached when the expression ends before the closing quote.
      return kQB_ErrSyntax;
    }
    std::string digits;
    while (pos_ < text_.size() &&
           ((text_[pos_] >= u'0' && text_[pos_] <= u'9') || text_[pos_] == u'.')) {
      digits.push_back(static_cast<char>(text_[pos_++]));
    }
    // A lone point has no digits, yet .5 and 5. are both accepted.
    if (digits.empty() || digits == ".") return kQB_ErrSyntax;
    char *end = nullptr;
    double number = std::strtod(digits.c_str(), &end);
    // The scan above gathers any mix of digits and points. In 1.2.3 strtod stops at the second
    // point, so end is not at the terminator and the number is rejected.
    if (end == nullptr || *end != '\0') return kQB_ErrSyntax;
    value->kind = kNumber;
    value->number.value = number;
    value->number.precision = kNumberDigits;
    return kQB_NoError;
  }

  // A reference, not a copy: the expression must outlive the evaluator and stay unchanged while it
  // runs.
  const std::u16string &text_;
  size_t pos_ = 0;
};

// The parentheses in T() value-initialise the object, which zeroes a struct without initialisers
// such as QB_QuadChar. On failure the caller gets null and an out-of-memory status.
template <typename T>
T *made(QB_Error *error) {
  T *object = new (std::nothrow) T();
  if (object == nullptr) fail(error, kQB_StatusOutOfMemory);
  return object;
}

// Leaves enter to its callers, so that one argument read uses up only one switched-on failure. The
// result still belongs to the vector.
const QB_Data *argument(const QB_DataVect *args, uint32_t index, QB_Error *error) {
  if (args == nullptr || index >= args->items.size()) {
    fail(error, kQB_StatusGeneral);
    return nullptr;
  }
  return args->items[index].get();
}

}  // namespace

QB_Text *QB_Text_Constructor(QB_Error *error) {
  if (!enter(error)) return nullptr;
  return made<QB_Text>(error);
}

void QB_Text_Delete(QB_Text *text, QB_Error *error) {
  // Never failed by the switch: a destructor cannot report it.
  if (error != nullptr) error->status = kQB_StatusOk;
  delete text;
}

// Counts UTF-16 units, so a character outside the basic plane counts as two. A result of 0 can
// also mean failure, which only the status tells apart.
uint32_t QB_Text_GetSize(const QB_Text *text, QB_Error *error) {
  if (!enter(error)) return 0;
  if (text == nullptr) return fail(error, kQB_StatusGeneral), 0;
  return static_cast<uint32_t>(text->units.size());
}

void QB_Text_GetUnicode(const QB_Text *text, QB_Unichar *buffer, uint32_t position, uint32_t size,
                        QB_Error *error) {
  if (!enter(error)) return;
  if (text == nullptr || buffer == nullptr) return (void)fail(error, kQB_StatusGeneral);
  // A position at or past the end copies nothing and is no error.
  if (position >= text->units.size()) return;
  // With 5 units, position 3 and size 10, only 2 units are copied. No terminator is written and
  // the rest of the buffer keeps its contents.
  size_t count = std::min<size_t>(size, text->units.size() - position);
  std::copy_n(text->units.begin() + position, count, buffer);
}

namespace {

// False only for a null source. A position past the end gives an empty part, because substr would
// throw there. kQB_TextAll is 32 bits wide and is mapped to npos, which has the width of size_t.
bool partOf(const QB_Text *source, uint32_t position, uint32_t size, std::u16string *part) {
  if (source == nullptr) return false;
  if (position > source->units.size()) {
    part->clear();
    return true;
  }
  *part = source->units.substr(position, size == kQB_TextAll ? std::u16string::npos : size);
  return true;
}

}  // namespace

void QB_Text_SetText(QB_Text *text, const QB_Text *source, uint32_t position, uint32_t size,
                     QB_Error *error) {
  if (!enter(error)) return;
  // The part is copied out before the target changes, so text and source may be the same object.
  std::u16string part;
  if (text == nullptr || !partOf(source, position, size, &part)) {
    return (void)fail(error, kQB_StatusGeneral);
  }
  text->units = part;
}

void QB_Text_AppendText(QB_Text *text, const QB_Text *source, uint32_t position, uint32_t size,
                        QB_Error *error) {
  if (!enter(error)) return;
  std::u16string part;
  if (text == nullptr || !partOf(source, position, size, &part)) {
    return (void)fail(error, kQB_StatusGeneral);
  }
  text->units += part;
}

void QB_Text_AssignUnicode(QB_Text *text, const QB_Unichar *units, QB_Error *error) {
  if (!enter(error)) return;
  if (text == nullptr || units == nullptr) return (void)fail(error, kQB_StatusGeneral);
  size_t length = 0;
  while (units[length] != 0) ++length;
  text->units.assign(reinterpret_cast<const char16_t *>(units), length);
}

void QB_Text_AssignUnicodeWithLength(QB_Text *text, const QB_Unichar *units, uint32_t length,
                                     QB_Error *error) {
  if (!enter(error)) return;
  // A null pointer is accepted with length 0 and empties the text. Unlike QB_Text_AssignUnicode,
  // zero units within the length are kept.
  if (text == nullptr || (units == nullptr && length > 0)) {
    return (void)fail(error, kQB_StatusGeneral);
  }
  text->units.assign(reinterpret_cast<const char16_t *>(units), length);
}

uint32_t QB_Text_Find(const QB_Text *text, const QB_Text *what, uint32_t position,
                      QB_Error *error) {
  if (!enter(error)) return kQB_TextNotFound;
  if (text == nullptr || what == nullptr) return fail(error, kQB_StatusGeneral), kQB_TextNotFound;
  // Searching abcabc for bc from position 2 gives 4. An empty what matches at position itself, as
  // long as that is not past the end.
  size_t found = text->units.find(what->units, position);
  return found == std::u16string::npos ? kQB_TextNotFound : static_cast<uint32_t>(found);
}

void QB_Text_DeleteText(QB_Text *text, uint32_t position, uint32_t size, QB_Error *error) {
  if (!enter(error)) return;
  if (text == nullptr) return (void)fail(error, kQB_StatusGeneral);
  // Returning early keeps erase from throwing for a position past the end; a size reaching beyond
  // the end is cut by erase itself.
  if (position >= text->units.size()) return;
  text->units.erase(position, size == kQB_TextAll ? std::u16string::npos : size);
}

QB_FixPt *QB_FixPt_Constructor(int32_t value, int32_t precision, QB_Error *error) {
  if (!enter(error)) return nullptr;
  QB_FixPt *number = made<QB_FixPt>(error);
  if (number != nullptr) {
    number->value = value;
    number->precision = precision;
  }
  return number;
}

void QB_FixPt_Delete(QB_FixPt *number, QB_Error *error) {
  // Never failed by the switch: a destructor cannot report it.
  if (error != nullptr) error->status = kQB_StatusOk;
  delete number;
}

void QB_FixPt_AssignInt(QB_FixPt *number, int32_t value, QB_Error *error) {
  if (!enter(error)) return;
  if (number == nullptr) return (void)fail(error, kQB_StatusGeneral);
  // Only the value changes; the number keeps the precision it was constructed with.
  number->value = value;
}

void QB_FixPt_AssignFixPt(QB_FixPt *number, const QB_FixPt *value, QB_Error *error) {
  if (!enter(error)) return;
  if (number == nullptr || value == nullptr) return (void)fail(error, kQB_StatusGeneral);
  number->value = value->value;
}

void QB_FixPt_Add(const QB_FixPt *number, const QB_FixPt *arg, QB_FixPt *result, QB_Error *error) {
  if (!enter(error)) return;
  if (number == nullptr || arg == nullptr || result == nullptr) {
    return (void)fail(error, kQB_StatusGeneral);
  }
  // Both operands are read before the result is written, so result may be one of them. Its
  // precision stays as it was.
  result->value = number->value + arg->value;
}

QB_QuadChar *QB_QuadChar_Constructor(char c0, char c1, char c2, char c3, QB_Error *error) {
  if (!enter(error)) return nullptr;
  QB_QuadChar *id = made<QB_QuadChar>(error);
  if (id != nullptr) {
    id->chars[0] = c0;
    id->chars[1] = c1;
    id->chars[2] = c2;
    id->chars[3] = c3;
  }
  return id;
}

void QB_QuadChar_Delete(QB_QuadChar *id, QB_Error *error) {
  // Never failed by the switch: a destructor cannot report it.
  if (error != nullptr) error->status = kQB_StatusOk;
  delete id;
}

uint32_t QB_DataVect_Size(const QB_DataVect *args, QB_Error *error) {
  if (!enter(error)) return 0;
  if (args == nullptr) return fail(error, kQB_StatusGeneral), 0;
  return static_cast<uint32_t>(args->items.size());
}

const QB_Data *QB_DataVect_At(const QB_DataVect *args, uint32_t index, QB_Error *error) {
  if (!enter(error)) return nullptr;
  return argument(args, index, error);
}

// A text argument is returned directly. A number is formatted into asText, and an empty value
// gives an empty text. The caller must not delete the result.
const QB_Text *QB_DataVect_AtAsText(const QB_DataVect *args, uint32_t index, QB_Error *error) {
  if (!enter(error)) return nullptr;
  const QB_Data *data = argument(args, index, error);
  if (data == nullptr) return nullptr;
  if (data->kind == kText) return &data->text;
  data->asText.units = data->kind == kNumber ? unitsOf(numberText(data->number.value)) : u"";
  return &data->asText;
}

const QB_FixPt *QB_DataVect_AtAsNumber(const QB_DataVect *args, uint32_t index, QB_Error *error) {
  if (!enter(error)) return nullptr;
  const QB_Data *data = argument(args, index, error);
  if (data == nullptr) return nullptr;
  if (data->kind == kNumber) return &data->number;
  // A text without a leading number and an empty value both read as 0, with no error status.
  data->asNumber.value = data->kind == kText ? numberOf(data->text.units) : 0;
  data->asNumber.precision = kNumberDigits;
  return &data->asNumber;
}

void QB_Data_SetAsNumber(QB_Data *data, const QB_FixPt *number, QB_Error *error) {
  if (!enter(error)) return;
  if (data == nullptr || number == nullptr) return (void)fail(error, kQB_StatusGeneral);
  data->kind = kNumber;
  // Copies value and precision together; the data keeps its locale.
  data->number = *number;
}

void QB_Data_SetAsText(QB_Data *data, const QB_Text *text, const QB_Locale *locale,
                       QB_Error *error) {
  if (!enter(error)) return;
  if (data == nullptr || text == nullptr || locale == nullptr) {
    return (void)fail(error, kQB_StatusGeneral);
  }
  data->kind = kText;
  // Text and locale are copied, so the caller may delete or change its own objects afterwards.
  data->text.units = text->units;
  data->locale = *locale;
}

const QB_Locale *QB_Data_GetLocale(const QB_Data *data, QB_Error *error) {
  if (!enter(error)) return nullptr;
  if (data == nullptr) return fail(error, kQB_StatusGeneral), nullptr;
  // Points into the data itself, so it follows later changes of the locale and ends with the data.
  return &data->locale;
}

// Reports on two channels. When the call itself fails, the status is set and the return value is
// still kQB_NoError, so callers must look at the status before they trust the code.
QB_ErrorCode QB_ExprEnv_Evaluate(const QB_ExprEnv *env, const QB_Text *expression, QB_Data *result,
                                 QB_Error *error) {
  if (!enter(error)) return kQB_NoError;
  if (env == nullptr || expression == nullptr || result == nullptr) {
    fail(error, kQB_StatusGeneral);
    return kQB_NoError;
  }
  QB_ErrorCode code = Evaluator(expression->units).run(result);
  if (code == kQB_NoError) result->locale = env->locale;
  return code;
}

QB_ErrorCode QB_ExprEnv_RegisterExternalFunction(const QB_QuadChar *pluginId, int16_t functionId,
                                                 const QB_Text *name, const QB_Text *prototype,
                                                 int16_t minArgs, int16_t maxArgs, uint32_t flags,
                                                 QB_ExternalFunction function, QB_Error *error) {
  if (!enter(error)) return kQB_NoError;
  if (pluginId == nullptr || name == nullptr || prototype == nullptr) {
    fail(error, kQB_StatusGeneral);
    return kQB_NoError;
  }
  // A maximum of -1 means no limit.
  if (function == nullptr || name->units.empty() || minArgs < 0 ||
      (maxArgs != -1 && maxArgs < minArgs)) {
    // A minimum of 2 with a maximum of 1 ends here, while 2 with -1 passes. These are host error
    // codes; only null id, name or prototype pointers set the status.
    return kQB_ErrBadRegistration;
  }
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  Key key(pluginId->chars[0], pluginId->chars[1], pluginId->chars[2], pluginId->chars[3],
          functionId);
  // Only the plug-in id and function id count as a duplicate; the same name under another id is
  // accepted. The lock is held from this test through the insertion, so two threads cannot both
  // register one id.
  if (s.registrations.count(key) != 0) return kQB_ErrDuplicate;
  s.registrations[key] =
      Registration{name->units, prototype->units, minArgs, maxArgs, flags, function};
  return kQB_NoError;
}

QB_ErrorCode QB_ExprEnv_UnRegisterExternalFunction(const QB_QuadChar *pluginId, int16_t functionId,
                                                   QB_Error *error) {
  if (!enter(error)) return kQB_NoError;
  if (pluginId == nullptr) {
    fail(error, kQB_StatusGeneral);
    return kQB_NoError;
  }
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  Key key(pluginId->chars[0], pluginId->chars[1], pluginId->chars[2], pluginId->chars[3],
          functionId);
  // erase returns how many entries it removed, 0 or 1. Removal also frees the strings that
  // QBHost_RegistrationAt gave pointers to.
  return s.registrations.erase(key) != 0 ? kQB_NoError : kQB_ErrNotRegistered;
}

long QBHost_RegistrationCount(void) {
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<long>(s.registrations.size());
}

// Returns 0 for a bad index, which also ends a loop safely when the table shrank after the count
// was read. Removing an entry shifts the index of those after it.
int QBHost_RegistrationAt(long index, QBHost_Registration *registration) {
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (registration == nullptr || index < 0 ||
      static_cast<size_t>(index) >= s.registrations.size()) {
    return 0;
  }
  auto entry = std::next(s.registrations.begin(), index);
  registration->pluginId[0] = std::get<0>(entry->first);
  registration->pluginId[1] = std::get<1>(entry->first);
  registration->pluginId[2] = std::get<2>(entry->first);
  registration->pluginId[3] = std::get<3>(entry->first);
  registration->functionId = std::get<4>(entry->first);
  const Registration &r = entry->second;
  // These pointers refer to strings inside the table and are used after the lock is released, so
  // the caller must not let the table change meanwhile.
  registration->name = reinterpret_cast<const QB_Unichar *>(r.name.data());
  registration->nameLength = static_cast<uint32_t>(r.name.size());
  registration->prototype = reinterpret_cast<const QB_Unichar *>(r.prototype.data());
  registration->prototypeLength = static_cast<uint32_t>(r.prototype.size());
  registration->minArgs = r.minArgs;
  registration->maxArgs = r.maxArgs;
  registration->flags = r.flags;
  registration->function = r.function;
  return 1;
}

QB_ExprEnv *QBHost_ExprEnv_New(void) { return new (std::nothrow) QB_ExprEnv(); }

void QBHost_ExprEnv_Free(QB_ExprEnv *env) { delete env; }

QB_DataVect *QBHost_DataVect_New(void) { return new (std::nothrow) QB_DataVect(); }

void QBHost_DataVect_Free(QB_DataVect *args) { delete args; }

int QBHost_DataVect_PushText(QB_DataVect *args, const QB_Unichar *units, uint32_t length,
                             int32_t localeId) {
  if (args == nullptr || (units == nullptr && length > 0)) return 0;
  std::unique_ptr<QB_Data> data(new (std::nothrow) QB_Data());
  if (!data) return 0;
  data->kind = kText;
  data->text.units.assign(reinterpret_cast<const char16_t *>(units), length);
  data->locale.id = localeId;
  args->items.push_back(std::move(data));
  return 1;
}

int QBHost_DataVect_PushNumber(QB_DataVect *args, double value, int32_t localeId) {
  if (args == nullptr) return 0;
  std::unique_ptr<QB_Data> data(new (std::nothrow) QB_Data());
  if (!data) return 0;
  data->kind = kNumber;
  data->number.value = value;
  data->number.precision = kNumberDigits;
  data->locale.id = localeId;
  args->items.push_back(std::move(data));
  return 1;
}

QB_Data *QBHost_Data_New(void) { return new (std::nothrow) QB_Data(); }

void QBHost_Data_Free(QB_Data *data) { delete data; }

int QBHost_Data_Kind(const QB_Data *data) { return data == nullptr ? kEmpty : data->kind; }

double QBHost_Data_Number(const QB_Data *data) { return data == nullptr ? 0 : data->number.value; }

// Gives the text member whatever the kind, so a number's text form is not made here. For null data
// the length is left unwritten.
const QB_Unichar *QBHost_Data_Text(const QB_Data *data, uint32_t *length) {
  if (data == nullptr) return nullptr;
  return QBHost_Text_Units(&data->text, length);
}

int32_t QBHost_Data_LocaleId(const QB_Data *data) { return data == nullptr ? 0 : data->locale.id; }

const QB_Unichar *QBHost_Text_Units(const QB_Text *text, uint32_t *length) {
  if (text == nullptr) return nullptr;
  if (length != nullptr) *length = static_cast<uint32_t>(text->units.size());
  // The units end with a zero unit, but a text may contain zeros itself, so length is the reliable
  // end. The pointer holds until the text is changed or deleted.
  return reinterpret_cast<const QB_Unichar *>(text->units.c_str());
}

double QBHost_FixPt_Value(const QB_FixPt *number) { return number == nullptr ? 0 : number->value; }

// Replaces any earlier setting; a count of 0 switches failures off. Deletes and QBHost_ calls
// neither fail nor use up the count.
void QBHost_FailNextCalls(int count, int32_t status) {
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.failCount = count;
  s.failStatus = status;
}

namespace qbx {

// Defining what() here rather than inline makes it the key function, so the class's vtable and
// type information are emitted in this library alone.
const char *OutOfMemoryException::what() const noexcept { return "out of memory"; }

const char *GeneralException::what() const noexcept { return "host framework failure"; }

}  // namespace qbx
