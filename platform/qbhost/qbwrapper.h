// The host application's plug-in framework, played by a stand-in: texts of
// UTF-16 units, fixed-point numbers, data values with a locale, argument
// vectors, an expression environment that evaluates simple expressions, and
// the table of external functions plug-ins register. Every call takes a
// trailing error record whose status tells whether the call itself failed
// (1 out of memory, 2 any other failure); the 16-bit answers of Evaluate,
// registration and external functions are the host's error codes.
#ifndef TARNW_PLATFORM_QBHOST_QBWRAPPER_H
#define TARNW_PLATFORM_QBHOST_QBWRAPPER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QB_API __attribute__((visibility("default")))

typedef struct QB_Error {
  int32_t status;
} QB_Error;

enum { kQB_StatusOk = 0, kQB_StatusOutOfMemory = 1, kQB_StatusGeneral = 2 };

// Host error codes.
enum {
  kQB_NoError = 0,
  kQB_ErrSyntax = 1200,          // the expression does not parse
  kQB_ErrTypeMismatch = 1201,    // an operator met a value it cannot take
  kQB_ErrDivideByZero = 1202,    // division by zero
  kQB_ErrDuplicate = 1203,       // the function id is registered already
  kQB_ErrNotRegistered = 1204,   // no function under that id
  kQB_ErrBadRegistration = 1205  // a registration with impossible values
};

enum { kQB_TextNotFound = 0xFFFFFFFFu, kQB_TextAll = 0xFFFFFFFFu };

typedef uint16_t QB_Unichar;
typedef int16_t QB_ErrorCode;
typedef struct QB_Text QB_Text;
typedef struct QB_FixPt QB_FixPt;
typedef struct QB_Locale QB_Locale;
typedef struct QB_Data QB_Data;
typedef struct QB_DataVect QB_DataVect;
typedef struct QB_ExprEnv QB_ExprEnv;
typedef struct QB_QuadChar QB_QuadChar;

typedef QB_ErrorCode (*QB_ExternalFunction)(int16_t functionId, const QB_ExprEnv *env,
                                            const QB_DataVect *args, QB_Data *result);

// Texts.
QB_API QB_Text *QB_Text_Constructor(QB_Error *error);
QB_API void QB_Text_Delete(QB_Text *text, QB_Error *error);
QB_API uint32_t QB_Text_GetSize(const QB_Text *text, QB_Error *error);
// Copies size units from position (fewer at the end) into buffer.
QB_API void QB_Text_GetUnicode(const QB_Text *text, QB_Unichar *buffer, uint32_t position,
                               uint32_t size, QB_Error *error);
// The part of source from position, size units (kQB_TextAll: to the end).
QB_API void QB_Text_SetText(QB_Text *text, const QB_Text *source, uint32_t position, uint32_t size,
                            QB_Error *error);
QB_API void QB_Text_AppendText(QB_Text *text, const QB_Text *source, uint32_t position,
                               uint32_t size, QB_Error *error);
// A text ending at its first 0 unit.
QB_API void QB_Text_AssignUnicode(QB_Text *text, const QB_Unichar *units, QB_Error *error);
QB_API void QB_Text_AssignUnicodeWithLength(QB_Text *text, const QB_Unichar *units, uint32_t length,
                                            QB_Error *error);
// The first position from position on where what begins; kQB_TextNotFound.
QB_API uint32_t QB_Text_Find(const QB_Text *text, const QB_Text *what, uint32_t position,
                             QB_Error *error);
QB_API void QB_Text_DeleteText(QB_Text *text, uint32_t position, uint32_t size, QB_Error *error);

// Fixed-point numbers of a precision (digits after the point).
QB_API QB_FixPt *QB_FixPt_Constructor(int32_t value, int32_t precision, QB_Error *error);
QB_API void QB_FixPt_Delete(QB_FixPt *number, QB_Error *error);
QB_API void QB_FixPt_AssignInt(QB_FixPt *number, int32_t value, QB_Error *error);
QB_API void QB_FixPt_AssignFixPt(QB_FixPt *number, const QB_FixPt *value, QB_Error *error);
// result = number + arg.
QB_API void QB_FixPt_Add(const QB_FixPt *number, const QB_FixPt *arg, QB_FixPt *result,
                         QB_Error *error);

// Four-character ids.
QB_API QB_QuadChar *QB_QuadChar_Constructor(char c0, char c1, char c2, char c3, QB_Error *error);
QB_API void QB_QuadChar_Delete(QB_QuadChar *id, QB_Error *error);

// Arguments and results.
QB_API uint32_t QB_DataVect_Size(const QB_DataVect *args, QB_Error *error);
QB_API const QB_Data *QB_DataVect_At(const QB_DataVect *args, uint32_t index, QB_Error *error);
// The argument's text (a number as its text) and number (a text read as one).
QB_API const QB_Text *QB_DataVect_AtAsText(const QB_DataVect *args, uint32_t index,
                                           QB_Error *error);
QB_API const QB_FixPt *QB_DataVect_AtAsNumber(const QB_DataVect *args, uint32_t index,
                                              QB_Error *error);
QB_API void QB_Data_SetAsNumber(QB_Data *data, const QB_FixPt *number, QB_Error *error);
QB_API void QB_Data_SetAsText(QB_Data *data, const QB_Text *text, const QB_Locale *locale,
                              QB_Error *error);
QB_API const QB_Locale *QB_Data_GetLocale(const QB_Data *data, QB_Error *error);

// The expression environment.
QB_API QB_ErrorCode QB_ExprEnv_Evaluate(const QB_ExprEnv *env, const QB_Text *expression,
                                        QB_Data *result, QB_Error *error);
QB_API QB_ErrorCode QB_ExprEnv_RegisterExternalFunction(const QB_QuadChar *pluginId,
                                                        int16_t functionId, const QB_Text *name,
                                                        const QB_Text *prototype, int16_t minArgs,
                                                        int16_t maxArgs, uint32_t flags,
                                                        QB_ExternalFunction function,
                                                        QB_Error *error);
QB_API QB_ErrorCode QB_ExprEnv_UnRegisterExternalFunction(const QB_QuadChar *pluginId,
                                                          int16_t functionId, QB_Error *error);

// What only the host itself uses (the runner and the tests).
typedef struct QBHost_Registration {
  char pluginId[4];
  int16_t functionId;
  const QB_Unichar *name;
  uint32_t nameLength;
  const QB_Unichar *prototype;
  uint32_t prototypeLength;
  int16_t minArgs;
  int16_t maxArgs;
  uint32_t flags;
  QB_ExternalFunction function;
} QBHost_Registration;

// Registrations in order of plug-in id and function id; the pointers stay
// valid until the table changes.
QB_API long QBHost_RegistrationCount(void);
QB_API int QBHost_RegistrationAt(long index, QBHost_Registration *registration);
QB_API QB_ExprEnv *QBHost_ExprEnv_New(void);
QB_API void QBHost_ExprEnv_Free(QB_ExprEnv *env);
QB_API QB_DataVect *QBHost_DataVect_New(void);
QB_API void QBHost_DataVect_Free(QB_DataVect *args);
// false when memory ran out.
QB_API int QBHost_DataVect_PushText(QB_DataVect *args, const QB_Unichar *units, uint32_t length,
                                    int32_t localeId);
QB_API int QBHost_DataVect_PushNumber(QB_DataVect *args, double value, int32_t localeId);
QB_API QB_Data *QBHost_Data_New(void);
QB_API void QBHost_Data_Free(QB_Data *data);
// 0 empty, 1 number, 2 text.
QB_API int QBHost_Data_Kind(const QB_Data *data);
QB_API double QBHost_Data_Number(const QB_Data *data);
QB_API const QB_Unichar *QBHost_Data_Text(const QB_Data *data, uint32_t *length);
QB_API int32_t QBHost_Data_LocaleId(const QB_Data *data);
QB_API const QB_Unichar *QBHost_Text_Units(const QB_Text *text, uint32_t *length);
QB_API double QBHost_FixPt_Value(const QB_FixPt *number);
// The next count framework calls fail with status (1 or 2).
QB_API void QBHost_FailNextCalls(int count, int32_t status);

#ifdef __cplusplus
}
#endif

#endif
