// The host framework's C++ face: small inline classes over the C calls of
// qbwrapper.h. A call whose error record says out of memory throws
// qbx::OutOfMemoryException, any other failure qbx::GeneralException; the
// host catches them around every call into a plug-in. The exception classes
// live in the framework's library, so a plug-in and the host share them.
#ifndef TARNW_PLATFORM_QBHOST_QBX_H
#define TARNW_PLATFORM_QBHOST_QBX_H

#include <exception>

#include "platform/qbhost/qbwrapper.h"

namespace qbx {

// Exported with default visibility so that a throw in one library matches a catch in another, even
// when those are built with hidden symbols.
class QB_API OutOfMemoryException : public std::exception {
 public:
  const char *what() const noexcept override;
};

class QB_API GeneralException : public std::exception {
 public:
  const char *what() const noexcept override;
};

typedef QB_Unichar unichar;
typedef QB_ErrorCode errcode;

// The error record of one call; Check throws what it reports.
class ErrorRecord {
 public:
  // Starts as ok, so a record that no call has written to does not throw.
  ErrorRecord() { record_.status = kQB_StatusOk; }
  QB_Error *get() { return &record_; }
  // Call it after the C call and before using that call's result, which is only a neutral value on
  // failure. A status other than ok and out of memory becomes a GeneralException.
  void Check() const {
    if (record_.status == kQB_StatusOutOfMemory) throw OutOfMemoryException();
    if (record_.status != kQB_StatusOk) throw GeneralException();
  }

 private:
  QB_Error record_;
};

// A borrowed pointer: the locale lives inside a data value or wherever the caller got it, and must
// outlive this object.
class Locale {
 public:
  explicit Locale(const QB_Locale *locale) : locale_(locale) {}
  const QB_Locale *get() const { return locale_; }

 private:
  const QB_Locale *locale_;
};

// A view that does not own its text. Copying it copies the pointer, so both copies change the same
// text; TextAutoPtr is the owner.
class Text {
 public:
  explicit Text(QB_Text *text) : text_(text) {}
  QB_Text *get() const { return text_; }

  uint32_t GetSize() const {
    ErrorRecord e;
    uint32_t size = QB_Text_GetSize(text_, e.get());
    e.Check();
    return size;
  }
  void GetUnicode(unichar *buffer, uint32_t position, uint32_t size) const {
    ErrorRecord e;
    QB_Text_GetUnicode(text_, buffer, position, size, e.get());
    e.Check();
  }
  // The defaults take the whole source. The source may be this same text, since the C call copies
  // the part first.
  void SetText(const Text &source, uint32_t position = 0, uint32_t size = kQB_TextAll) {
    ErrorRecord e;
    QB_Text_SetText(text_, source.text_, position, size, e.get());
    e.Check();
  }
  void AppendText(const Text &source, uint32_t position = 0, uint32_t size = kQB_TextAll) {
    ErrorRecord e;
    QB_Text_AppendText(text_, source.text_, position, size, e.get());
    e.Check();
  }
  void AssignUnicode(const unichar *units) {
    ErrorRecord e;
    QB_Text_AssignUnicode(text_, units, e.get());
    e.Check();
  }
  void AssignUnicodeWithLength(const unichar *units, uint32_t length) {
    ErrorRecord e;
    QB_Text_AssignUnicodeWithLength(text_, units, length, e.get());
    e.Check();
  }
  // Not finding the text is an ordinary answer, kQB_TextNotFound, and does not throw.
  uint32_t Find(const Text &what, uint32_t position) const {
    ErrorRecord e;
    uint32_t found = QB_Text_Find(text_, what.text_, position, e.get());
    e.Check();
    return found;
  }
  void DeleteText(uint32_t position, uint32_t size = kQB_TextAll) {
    ErrorRecord e;
    QB_Text_DeleteText(text_, position, size, e.get());
    e.Check();
  }

 private:
  QB_Text *text_;
};

// Like Text, a view that neither creates nor deletes the number behind it.
class FixPt {
 public:
  explicit FixPt(QB_FixPt *number) : number_(number) {}
  QB_FixPt *get() const { return number_; }

  void AssignInt(int32_t value) {
    ErrorRecord e;
    QB_FixPt_AssignInt(number_, value, e.get());
    e.Check();
  }
  void AssignFixPt(const FixPt &value) {
    ErrorRecord e;
    QB_FixPt_AssignFixPt(number_, value.number_, e.get());
    e.Check();
  }
  // result = this + arg.
  void Add(const FixPt &arg, FixPt &result) const {
    // The sum goes into result, which may be this number or arg; neither operand changes
    // otherwise.
    ErrorRecord e;
    QB_FixPt_Add(number_, arg.number_, result.number_, e.get());
    e.Check();
  }

 private:
  QB_FixPt *number_;
};

// Owners of a new text or number, deleted with the owner.
class TextAutoPtr {
 public:
  // May throw. The destructor then does not run, and nothing is left behind because the failed
  // constructor call returned no text.
  TextAutoPtr() : text_(make()) {}
  ~TextAutoPtr() {
    // Needs no starting value, as the delete only writes to it. The status is not checked, because
    // throwing from a destructor would end the program.
    QB_Error ignored;
    QB_Text_Delete(text_.get(), &ignored);
  }
  // A copy would delete the same text twice.
  TextAutoPtr(const TextAutoPtr &) = delete;
  TextAutoPtr &operator=(const TextAutoPtr &) = delete;
  Text *operator->() { return &text_; }
  const Text *operator->() const { return &text_; }
  Text &operator*() { return text_; }
  const Text &operator*() const { return text_; }

 private:
  // Static because it runs while the only member is still being initialised; the error must be
  // checked before the pointer is wrapped.
  static Text make() {
    ErrorRecord e;
    QB_Text *text = QB_Text_Constructor(e.get());
    e.Check();
    return Text(text);
  }
  Text text_;
};

class FixPtAutoPtr {
 public:
  // Without arguments this makes a zero of precision 16, ready to serve as the result of Add.
  explicit FixPtAutoPtr(int32_t value = 0, int32_t precision = 16)
      : number_(make(value, precision)) {}
  ~FixPtAutoPtr() {
    QB_Error ignored;
    QB_FixPt_Delete(number_.get(), &ignored);
  }
  FixPtAutoPtr(const FixPtAutoPtr &) = delete;
  FixPtAutoPtr &operator=(const FixPtAutoPtr &) = delete;
  FixPt *operator->() { return &number_; }
  FixPt &operator*() { return number_; }
  const FixPt &operator*() const { return number_; }

 private:
  static FixPt make(int32_t value, int32_t precision) {
    ErrorRecord e;
    QB_FixPt *number = QB_FixPt_Constructor(value, precision, e.get());
    e.Check();
    return FixPt(number);
  }
  FixPt number_;
};

class QuadChar {
 public:
  // If Check throws, the destructor is skipped, and id_ holds only the null of the failed call.
  QuadChar(char c0, char c1, char c2, char c3) {
    ErrorRecord e;
    id_ = QB_QuadChar_Constructor(c0, c1, c2, c3, e.get());
    e.Check();
  }
  ~QuadChar() {
    QB_Error ignored;
    QB_QuadChar_Delete(id_, &ignored);
  }
  QuadChar(const QuadChar &) = delete;
  QuadChar &operator=(const QuadChar &) = delete;
  // Lends the id for one call. Registration copies the four characters, so the object may be a
  // temporary.
  const QB_QuadChar *get() const { return id_; }

 private:
  QB_QuadChar *id_;
};

// Does not own the data. Setting a value writes straight into the host's object, which is how an
// external function delivers its result.
class Data {
 public:
  explicit Data(QB_Data *data) : data_(data) {}
  void SetAsNumber(const FixPt &number) {
    ErrorRecord e;
    QB_Data_SetAsNumber(data_, number.get(), e.get());
    e.Check();
  }
  void SetAsText(const Text &text, const Locale &locale) {
    ErrorRecord e;
    QB_Data_SetAsText(data_, text.get(), locale.get(), e.get());
    e.Check();
  }
  // The locale returned points into this data, so it must not be kept longer than the data.
  Locale GetLocale() const {
    ErrorRecord e;
    const QB_Locale *locale = QB_Data_GetLocale(data_, e.get());
    e.Check();
    return Locale(locale);
  }
  QB_Data *get() const { return data_; }

 private:
  QB_Data *data_;
};

// Views the argument vector the host passes to an external function; what its methods return
// belongs to that vector and must not be deleted.
class DataVect {
 public:
  explicit DataVect(const QB_DataVect *args) : args_(args) {}
  uint32_t Size() const {
    ErrorRecord e;
    uint32_t size = QB_DataVect_Size(args_, e.get());
    e.Check();
    return size;
  }
  // An index at or past Size() throws GeneralException.
  const Data At(uint32_t index) const {
    ErrorRecord e;
    const QB_Data *data = QB_DataVect_At(args_, index, e.get());
    e.Check();
    // The cast is needed because Data stores a plain pointer. Returning a const Data keeps the
    // setters from being called directly on an argument.
    return Data(const_cast<QB_Data *>(data));
  }
  const Text AtAsText(uint32_t index) const {
    ErrorRecord e;
    const QB_Text *text = QB_DataVect_AtAsText(args_, index, e.get());
    e.Check();
    // For a number this is the converted copy kept inside the argument, so changing it would not
    // change the argument's value.
    return Text(const_cast<QB_Text *>(text));
  }
  const FixPt AtAsNumber(uint32_t index) const {
    ErrorRecord e;
    const QB_FixPt *number = QB_DataVect_AtAsNumber(args_, index, e.get());
    e.Check();
    return FixPt(const_cast<QB_FixPt *>(number));
  }

 private:
  const QB_DataVect *args_;
};

// Borrows the environment the host passes in, for evaluating expressions during a call.
class ExprEnv {
 public:
  explicit ExprEnv(const QB_ExprEnv *env) : env_(env) {}
  // Errors in the expression are returned, not thrown: 1/0 gives kQB_ErrDivideByZero and leaves
  // result as it was. Only a failure of the call itself throws.
  errcode Evaluate(const Text &expression, Data &result) const {
    ErrorRecord e;
    errcode code = QB_ExprEnv_Evaluate(env_, expression.get(), result.get(), e.get());
    e.Check();
    return code;
  }
  // Static because the table belongs to the whole process and not to an environment, so a plug-in
  // can register before it has been given one. The returned code must be checked, since a
  // duplicate id does not throw.
  static errcode RegisterExternalFunction(const QuadChar &pluginId, int16_t functionId,
                                          const Text &name, const Text &prototype, int16_t minArgs,
                                          int16_t maxArgs, uint32_t flags,
                                          QB_ExternalFunction function) {
    ErrorRecord e;
    errcode code =
        QB_ExprEnv_RegisterExternalFunction(pluginId.get(), functionId, name.get(), prototype.get(),
                                            minArgs, maxArgs, flags, function, e.get());
    e.Check();
    return code;
  }
  // Takes the same plug-in id and function id as the registration; an unknown pair returns
  // kQB_ErrNotRegistered without throwing.
  static errcode UnRegisterExternalFunction(const QuadChar &pluginId, int16_t functionId) {
    ErrorRecord e;
    errcode code = QB_ExprEnv_UnRegisterExternalFunction(pluginId.get(), functionId, e.get());
    e.Check();
    return code;
  }

 private:
  const QB_ExprEnv *env_;
};

}  // namespace qbx

#endif
