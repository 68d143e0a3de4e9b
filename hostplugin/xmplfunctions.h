// The external functions the example plug-in registers with the host: the
// version, a sum, a concatenation, an evaluation, a script start, number
// formatting with a mask of '#' positions and numbers in words.
#ifndef TARNW_HOSTPLUGIN_XMPLFUNCTIONS_H
#define TARNW_HOSTPLUGIN_XMPLFUNCTIONS_H

#include "platform/qbhost/qbx.h"

// The callbacks, as the host calls them (result: the host's error code).
QB_ErrorCode Do_XMpl_Version(int16_t functionId, const QB_ExprEnv *env, const QB_DataVect *args,
                             QB_Data *result);
QB_ErrorCode Do_XMpl_Add(int16_t functionId, const QB_ExprEnv *env, const QB_DataVect *args,
                         QB_Data *result);
QB_ErrorCode Do_XMpl_Append(int16_t functionId, const QB_ExprEnv *env, const QB_DataVect *args,
                            QB_Data *result);
QB_ErrorCode Do_XMpl_Evaluate(int16_t functionId, const QB_ExprEnv *env, const QB_DataVect *args,
                              QB_Data *result);
QB_ErrorCode Do_XMpl_StartScript(int16_t functionId, const QB_ExprEnv *env, const QB_DataVect *args,
                                 QB_Data *result);
QB_ErrorCode Do_XMpl_CommonFormatNumber(int16_t functionId, const QB_ExprEnv *env,
                                        const QB_DataVect *args, QB_Data *result);
QB_ErrorCode Do_XMpl_NumToWords(int16_t functionId, const QB_ExprEnv *env, const QB_DataVect *args,
                                QB_Data *result);

// Number with the preference mask (one argument), and with a given mask
// (mask, number).
qbx::errcode Do_XMpl_UserFormatNumber(const qbx::DataVect &args, qbx::Data &result);
qbx::errcode Do_XMpl_FormatNumber(const qbx::DataVect &args, qbx::Data &result);

// Fills the mask's '#' from the right with the number's digits ('0' once
// they run out); out is "-01" and the answer -1 when it cannot.
qbx::errcode FormatNumberWithMask(const qbx::Text &number, const qbx::Text &mask, qbx::Text &out);

// Keeps the digits of text (and, with separator, its first decimal
// separator), dropping zeros before the first other kept character; at
// most *count units go to out, *count becomes the number kept, which is also
// the answer. An empty text or no buffer answers the text's length.
long Sub_GetFilteredChars(const qbx::Text &text, qbx::unichar *out, long *count, bool separator);

// What Sub_GetWordFromNum remembers across the digits of one number.
struct XMplWordMarks {
  bool millions;
  bool thousands;
  bool fraction;
};

// Appends the words of one character of a normalised number at its place
// (digits d..1, the separator 0, fraction digits -1 and -2); *skipNext is
// set when the next character was consumed too. Answers whether something
// was written.
bool Sub_GetWordFromNum(bool first, int place, qbx::unichar digit, qbx::unichar next,
                        qbx::Text &text, XMplWordMarks &marks, bool *skipNext);

#endif
