/*
 * Implements the functions the host calls by id: version, sum, text joining, expression
 * evaluation, script start, digit masks and amounts in words. Each entry wraps the host's raw
 * arguments and result, computes, and returns 0 or an error code. Masks and words both begin with
 * Sub_GetFilteredChars, which reduces a text to its significant digits. The words are then built
 * digit by digit by Sub_GetWordFromNum, from the bundle's strings and with marks carried between
 * calls. The user mask, the decimal separator and the host's call block are shared globals set
 * elsewhere.
 */
#include "hostplugin/xmplfunctions.h"

#include "hostplugin/qbpluginexample.h"
#include "hostplugin/xmplprefs.h"

namespace {

constexpr qbx::errcode kOk = 0;
constexpr qbx::errcode kFailed = -1;
constexpr int32_t kPrecision = 16;
constexpr int32_t kVersion = 90;
constexpr int16_t kUserFormatId = 4;
constexpr int16_t kFormatId = 5;
constexpr int16_t kScriptControl = 3;
constexpr long kMaxFormatText = 259;
// One more than the longest number FormatNumberWithMask admits, so its digits are not cut short by
// the filter.
constexpr long kFormatDigitRoom = 260;
constexpr long kWordsDigitRoom = 256;
constexpr long kMaxIntegerDigits = 12;
constexpr long kFractionDigits = 2;
constexpr qbx::unichar kFailedText[] = {u'-', u'0', u'1', 0};
constexpr qbx::unichar kMaskPosition = u'#';
constexpr qbx::unichar kZero = u'0';

// String numbers of the words.
constexpr long kUnitWords = 1000;         // + digit 1..9
constexpr long kTeenWords = 1010;         // + second digit 0..9
constexpr long kTensWordScale = 10;       // 1000 + 10 × digit 2..9
constexpr long kHundredsWordScale = 100;  // 1000 + 100 × digit 1..9
constexpr long kThousandWord = 9004;
constexpr long kMillionWord = 9007;
constexpr long kBillionWord = 9010;
constexpr long kNoFractionWord = 9900;
constexpr long kFractionOfOneWord = 9901;
constexpr long kFractionWord = 9902;
constexpr long kAndWord = 9903;
constexpr long kIntegerOfOneWord = 9904;
constexpr long kIntegerWord = 9905;
constexpr long kJoinerWord = 9906;

bool isDigit(qbx::unichar c) { return c >= u'0' && c <= u'9'; }
int digitOf(qbx::unichar c) { return c - u'0'; }

// Appends string number when it is not empty; answers whether it did.
bool appendString(long number, qbx::Text &text) {
  qbx::TextAutoPtr word;
  Do_GetString(number, *word, false);
  // An absent string arrives as an empty text, so a missing word drops out of the phrase instead
  // of stopping the conversion.
  if (word->GetSize() == 0) return false;
  text.AppendText(*word);
  return true;
}

}  // namespace

// On entry *count is the room in out, on return the units kept, with no closing 0. An empty text
// or a null out yields the text's length and leaves *count alone, so the answer equals the kept
// count only when a buffer is given.
long Sub_GetFilteredChars(const qbx::Text &text, qbx::unichar *out, long *count, bool separator) {
  long length = static_cast<long>(text.GetSize());
  if (length == 0 || out == nullptr) return length;
  if (*count == 0) return 0;
  qbx::unichar units[kMaxFormatText + 1];
  long kept = 0;
  bool separatorKept = false;
  bool leading = true;  // zeros are still dropped
  // Read the text in pieces, as long as output room remains.
  for (long at = 0; at < length && kept < *count; at += kMaxFormatText + 1) {
    long piece = length - at < kMaxFormatText + 1 ? length - at : kMaxFormatText + 1;
    text.GetUnicode(units, static_cast<uint32_t>(at), static_cast<uint32_t>(piece));
    for (long i = 0; i < piece && kept < *count; ++i) {
      qbx::unichar c = units[i];
      bool keep = isDigit(c);
      if (!keep && separator && !separatorKept && c == gXMplDecimalSeparator) {
        keep = true;
        separatorKept = true;
      }
      // A kept separator also ends the leading zeros. That is why 0.05 gives ".05" with the
      // separator and "5" without.
      if (!keep || (leading && c == kZero)) continue;
      leading = false;
      out[kept++] = c;
    }
  }
  *count = kept;
  return kept;
}

qbx::errcode FormatNumberWithMask(const qbx::Text &number, const qbx::Text &mask, qbx::Text &out) {
  // Set before the checks so that each failing return leaves "-01" in out.
  out.AssignUnicode(kFailedText);
  long numberLength = static_cast<long>(number.GetSize());
  long maskLength = static_cast<long>(mask.GetSize());
  if (numberLength < 1 || numberLength > kMaxFormatText || maskLength < 1 ||
      maskLength > kMaxFormatText) {
    return kFailed;
  }
  qbx::unichar digits[kFormatDigitRoom];
  long count = kFormatDigitRoom;
  if (Sub_GetFilteredChars(number, digits, &count, false) <= 0) return kFailed;
  qbx::unichar filled[kMaxFormatText + 1];
  mask.GetUnicode(filled, 0, static_cast<uint32_t>(maskLength));
  long positions = 0;
  for (long i = 0; i < maskLength; ++i) {
    if (filled[i] == kMaskPosition) ++positions;
  }
  // Too many digits are an error rather than being cut, since a shortened number would look valid.
  if (maskLength < count || positions < count) return kFailed;
  long next = count - 1;  // the rightmost digit not yet used
  for (long i = maskLength - 1; i >= 0; --i) {
    if (filled[i] != kMaskPosition) continue;
    // Working from the right keeps the last digit in the last position: "###-###" with 1234 takes
    // 4, 3, 2, then 1 left of the hyphen, and the two positions left over become 0, giving
    // "001-234".
    filled[i] = next >= 0 ? digits[next--] : kZero;
  }
  out.AssignUnicodeWithLength(filled, static_cast<uint32_t>(maskLength));
  return kOk;
}

// Place counts from the separator: 1 is the units digit, 0 the separator itself, -1 and -2 the
// fraction. The digits must come from left to right with the same marks, because a later place
// asks whether its group had a nonzero digit. skipNext tells the caller that next has been dealt
// with here.
bool Sub_GetWordFromNum(bool first, int place, qbx::unichar digit, qbx::unichar next,
                        qbx::Text &text, XMplWordMarks &marks, bool *skipNext) {
  *skipNext = false;
  if (digit != kZero) {
    if (place >= 7 && place <= 9) marks.millions = true;
    if (place >= 4 && place <= 6) marks.thousands = true;
    // A lone 1 in the last place is left unmarked so that .01 can read as the singular; .11 is
    // marked by its first digit.
    if (place == -1 || (place == -2 && digit >= u'2' && digit <= u'9')) marks.fraction = true;
  }
  bool written = false;
  bool teen = false;
  int groupPlace = place;
  switch (place) {
    case 1:
    case 4:
    case 7:
    case 10:
    case -2:
      if (digit >= u'1' && digit <= u'9') {
        written = appendString(kUnitWords + digitOf(digit), text);
      } else if (place == -2 && digit == kZero && !marks.fraction) {
        written = appendString(kNoFractionWord, text);
      }
      break;
    case 0: written = true; break;
    case 3:
    case 6:
    case 9:
    case 12:
      if (digit >= u'1' && digit <= u'9') {
        written = appendString(kUnitWords + kHundredsWordScale * digitOf(digit), text);
      }
      break;
    case 2:
    case 5:
    case 8:
    case 11:
    case -1:
      if (digit >= u'2' && digit <= u'9') {
        written = appendString(kUnitWords + kTensWordScale * digitOf(digit), text);
        if (isDigit(next) && next != kZero) {
          uint32_t size = text.GetSize();
          // Removes the last character of the tens word so that the joiner and the units word
          // follow directly, as in "twenty-one".
          if (size > 0) text.DeleteText(size - 1, 1);
          appendString(kJoinerWord, text);
          written = true;
        }
      } else if (digit == u'1' && isDigit(next)) {
        written = appendString(kTeenWords + digitOf(next), text);
        teen = true;
        *skipNext = true;
        // A teen uses up two digits, so the group word due after the skipped place is added now:
        // 10000 writes "ten" at place 5 and "thousand" as for place 4.
        groupPlace = place - 1;
      }
      break;
    default: break;
  }
  // A zero digit can still owe a group word, as the last 0 of 20 owes "dollars". Thousands and
  // millions need their mark, or 1000001 would gain a "thousand". Billions need none: leading
  // zeros are gone, so a number reaching place 10 has a nonzero digit there or before it.
  bool group = written || groupPlace == 1 || (groupPlace == 4 && marks.thousands) ||
               (groupPlace == 7 && marks.millions) || groupPlace == 10;
  if (group) {
    switch (groupPlace) {
      case 0:
        if (!first) written = appendString(kAndWord, text) || written;
        break;
      case 1:
        written = appendString(first && digit == u'1' && !teen ? kIntegerOfOneWord : kIntegerWord,
                               text) ||
                  written;
        break;
      case 4:
        if (marks.thousands) written = appendString(kThousandWord, text) || written;
        break;
      case 7:
        if (marks.millions) written = appendString(kMillionWord, text) || written;
        break;
      case 10: written = appendString(kBillionWord, text) || written; break;
      case -2:
        if ((digit >= u'2' && digit <= u'9') || marks.fraction) {
          written = appendString(kFractionWord, text) || written;
        } else if (digit == u'1') {
          written = appendString(kFractionOfOneWord, text) || written;
        }
        break;
      case -1:
        // For .20 the tens word is complete, so the fraction word follows at once and the final 0
        // is skipped.
        if (next == kZero) {
          written = appendString(kFractionWord, text) || written;
          *skipNext = true;
        }
        break;
      default: break;
    }
  }
  return written;
}

QB_ErrorCode Do_XMpl_Version(int16_t, const QB_ExprEnv *, const QB_DataVect *, QB_Data *result) {
  qbx::FixPtAutoPtr number(0, kPrecision);
  number->AssignInt(kVersion);
  qbx::Data(result).SetAsNumber(*number);
  return kOk;
}

QB_ErrorCode Do_XMpl_Add(int16_t, const QB_ExprEnv *, const QB_DataVect *args, QB_Data *result) {
  qbx::DataVect arguments(args);
  qbx::FixPtAutoPtr sum(0, kPrecision);
  sum->AssignFixPt(arguments.AtAsNumber(0));
  // The second argument of Add receives the result, so sum is both operand and target.
  sum->Add(arguments.AtAsNumber(1), *sum);
  qbx::Data(result).SetAsNumber(*sum);
  return kOk;
}

QB_ErrorCode Do_XMpl_Append(int16_t, const QB_ExprEnv *, const QB_DataVect *args, QB_Data *result) {
  qbx::DataVect arguments(args);
  uint32_t count = arguments.Size();
  if (count == 0) return kFailed;
  qbx::TextAutoPtr joined;
  for (uint32_t i = 0; i < count; ++i) joined->AppendText(arguments.AtAsText(i));
  // Asking for argument 0 relies on the check for an empty list above.
  qbx::Data(result).SetAsText(*joined, arguments.At(0).GetLocale());
  return kOk;
}

QB_ErrorCode Do_XMpl_Evaluate(int16_t, const QB_ExprEnv *env, const QB_DataVect *args,
                              QB_Data *result) {
  qbx::DataVect arguments(args);
  qbx::Data out(result);
  // The evaluator's code is returned as it is, so the caller sees the expression's own error, such
  // as 1202 for 1/0.
  return qbx::ExprEnv(env).Evaluate(arguments.AtAsText(0), out);
}

QB_ErrorCode Do_XMpl_StartScript(int16_t, const QB_ExprEnv *, const QB_DataVect *args, QB_Data *) {
  qbx::DataVect arguments(args);
  if (arguments.Size() < 2) return kFailed;
  // The callback belongs to the host's current call, so both the block and its entry are checked
  // before use.
  if (gQBX_ExternCallPtr == nullptr || gQBX_ExternCallPtr->startScript == nullptr) return kFailed;
  return gQBX_ExternCallPtr->startScript(arguments.AtAsText(0).get(), arguments.AtAsText(1).get(),
                                         kScriptControl, nullptr);
}

// Ids 4 and 5 share this entry, so the constants must match the ids used at registration.
QB_ErrorCode Do_XMpl_CommonFormatNumber(int16_t functionId, const QB_ExprEnv *,
                                        const QB_DataVect *args, QB_Data *result) {
  qbx::DataVect arguments(args);
  qbx::Data out(result);
  if (functionId == kUserFormatId) return Do_XMpl_UserFormatNumber(arguments, out);
  if (functionId == kFormatId) return Do_XMpl_FormatNumber(arguments, out);
  return kFailed;
}

qbx::errcode Do_XMpl_UserFormatNumber(const qbx::DataVect &args, qbx::Data &result) {
  if (args.Size() != 1) return kFailed;
  qbx::TextAutoPtr out;
  // The mask is read from the preferences at each call, so a change takes effect with the next
  // one.
  qbx::errcode code = FormatNumberWithMask(args.AtAsText(0), *gQBPluginExamplePrefs.mask, *out);
  result.SetAsText(*out, args.At(0).GetLocale());
  return code;
}

qbx::errcode Do_XMpl_FormatNumber(const qbx::DataVect &args, qbx::Data &result) {
  if (args.Size() != 2) return kFailed;
  qbx::TextAutoPtr out;
  // The host passes the mask first and the number second, the reverse of what FormatNumberWithMask
  // takes.
  qbx::errcode code = FormatNumberWithMask(args.AtAsText(1), args.AtAsText(0), *out);
  result.SetAsText(*out, args.At(0).GetLocale());
  return code;
}

QB_ErrorCode Do_XMpl_NumToWords(int16_t, const QB_ExprEnv *, const QB_DataVect *args,
                                QB_Data *result) {
  qbx::DataVect arguments(args);
  if (arguments.Size() != 1) return kFailed;
  // Room for the filtered units plus, when they fill it, an added separator and two zeros.
  qbx::unichar number[kWordsDigitRoom + kFractionDigits + 1];
  long count = kWordsDigitRoom;
  if (Sub_GetFilteredChars(arguments.AtAsText(0), number, &count, true) <= 0) return kFailed;
  long separator = -1;
  // The filter keeps at most one separator, so there is no later one to overwrite the position
  // found.
  for (long i = 0; i < count; ++i) {
    if (number[i] == gXMplDecimalSeparator) separator = i;
  }
  // Exactly two fraction digits, cut without rounding.
  if (separator < 0) {
    separator = count;
    number[count++] = gXMplDecimalSeparator;
  }
  while (count - separator - 1 < kFractionDigits) number[count++] = kZero;
  count = separator + 1 + kFractionDigits;
  // Twelve whole digits reach the hundreds of billions, the highest place that has words.
  if (separator > kMaxIntegerDigits) return kFailed;

  qbx::TextAutoPtr words;
  XMplWordMarks marks = {false, false, false};
  for (long i = 0; i < count; ++i) {
    qbx::unichar next = i + 1 < count ? number[i + 1] : 0;
    bool skipNext = false;
    // For 1234.56 the separator is at index 4, so the places run 4, 3, 2, 1, 0, -1, -2.
    Sub_GetWordFromNum(i == 0, static_cast<int>(separator - i), number[i], next, *words, marks,
                       &skipNext);
    if (skipNext) ++i;
  }
  qbx::Data(result).SetAsText(*words, arguments.At(0).GetLocale());
  return kOk;
}
