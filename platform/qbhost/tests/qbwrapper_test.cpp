/*
 * Exercises the C++ wrapper over the host's C interface: evaluating expressions, turning failure
 * statuses into exceptions, registering external functions and editing text. The Evaluate fixture
 * owns a raw environment and a raw data handle, lends them to the wrapper for a run, and reads the
 * outcome back through the C calls. The failure switch and the registration table live in the host
 * and outlast a single object, so the tests that use them spend the switch or unregister what they
 * added.
 */
#include "platform/qbhost/qbwrapper.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/qbhost/qbx.h"

namespace {

// Builds the string from pointer and length, so no terminator is needed and embedded nulls would
// survive.
std::u16string textOf(const QB_Data *data) {
  uint32_t length = 0;
  const QB_Unichar *units = QBHost_Data_Text(data, &length);
  return std::u16string(reinterpret_cast<const char16_t *>(units), length);
}

class Evaluate : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = QBHost_ExprEnv_New();
    result_ = QBHost_Data_New();
  }
  void TearDown() override {
    QBHost_Data_Free(result_);
    QBHost_ExprEnv_Free(env_);
  }
  qbx::errcode run(const std::u16string &expression) {
    qbx::TextAutoPtr text;
    text->AssignUnicodeWithLength(reinterpret_cast<const qbx::unichar *>(expression.data()),
                                  static_cast<uint32_t>(expression.size()));
    // Wraps the fixture's own handle, so what Evaluate writes can be read through result_
    // afterwards.
    qbx::Data result(result_);
    return qbx::ExprEnv(env_).Evaluate(*text, result);
  }
  QB_ExprEnv *env_ = nullptr;
  QB_Data *result_ = nullptr;
};

// The row with both signs pins real division and left-to-right order: 7 / 2 is 3.5, times 2 gives
// 7. Integer division would give 6, grouping from the right 1.75.
TEST_F(Evaluate, NumbersTextsAndOperators) {
  struct Case {
    std::u16string expression;
    qbx::errcode code;
    double number;
  } cases[] = {
      {u"1 + 2 * 3", kQB_NoError, 7},
      {u"(1 + 2) * 3", kQB_NoError, 9},
      {u"10 / 4", kQB_NoError, 2.5},
      {u"7 \u00F7 2 \u00D7 2", kQB_NoError, 7},
      {u"-3 - -4", kQB_NoError, 1},
      {u"1 / 0", kQB_ErrDivideByZero, 0},
      {u"1 +", kQB_ErrSyntax, 0},
      {u"(1", kQB_ErrSyntax, 0},
      {u"2 3", kQB_ErrSyntax, 0},
      {u"\"a\" * 2", kQB_ErrTypeMismatch, 0},
      {u"\"a\" - \"b\"", kQB_ErrTypeMismatch, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.expression.begin(), c.expression.end()));
    ASSERT_EQ(run(c.expression), c.code);
    if (c.code == kQB_NoError) {
      EXPECT_EQ(QBHost_Data_Kind(result_), 1);
      EXPECT_DOUBLE_EQ(QBHost_Data_Number(result_), c.number);
    }
  }
  // A doubled quote inside a literal stands for one quote, and + joins two texts, whereas - on
  // texts is a type mismatch.
  ASSERT_EQ(run(u"\"say \"\"hi\"\"\" + \" there\""), kQB_NoError);
  EXPECT_EQ(QBHost_Data_Kind(result_), 2);
  EXPECT_EQ(textOf(result_), u"say \"hi\" there");
}

TEST(QBWrapper, FailedCallsThrowByStatus) {
  QBHost_FailNextCalls(1, kQB_StatusOutOfMemory);
  EXPECT_THROW(qbx::TextAutoPtr(), qbx::OutOfMemoryException);
  QBHost_FailNextCalls(1, kQB_StatusGeneral);
  EXPECT_THROW(qbx::QuadChar('X', 'M', 'p', 'l'), qbx::GeneralException);
  // The switch is spent: calls work again.
  qbx::TextAutoPtr text;
  EXPECT_EQ(text->GetSize(), 0u);
}

TEST(QBWrapper, RegistrationTableRefusesDuplicatesAndReportsMissing) {
  qbx::QuadChar id('T', 'e', 's', 't');
  qbx::TextAutoPtr name;
  const qbx::unichar units[] = {u'f', 0};
  name->AssignUnicode(units);
  auto function = [](int16_t, const QB_ExprEnv *, const QB_DataVect *, QB_Data *) -> QB_ErrorCode {
    return 0;
  };
  long before = QBHost_RegistrationCount();
  EXPECT_EQ(qbx::ExprEnv::RegisterExternalFunction(id, 3, *name, *name, 1, -1, 0, function),
            kQB_NoError);
  EXPECT_EQ(qbx::ExprEnv::RegisterExternalFunction(id, 3, *name, *name, 1, -1, 0, function),
            kQB_ErrDuplicate);
  // Uses the fresh number 4, so the refusal comes from the bounds 2 and 1 and not from the
  // duplicate check.
  EXPECT_EQ(qbx::ExprEnv::RegisterExternalFunction(id, 4, *name, *name, 2, 1, 0, function),
            kQB_ErrBadRegistration);
  // Compared with the count taken at the start, because other registrations may already be in the
  // table; the two refused calls added nothing.
  EXPECT_EQ(QBHost_RegistrationCount(), before + 1);
  EXPECT_EQ(qbx::ExprEnv::UnRegisterExternalFunction(id, 3), kQB_NoError);
  EXPECT_EQ(qbx::ExprEnv::UnRegisterExternalFunction(id, 3), kQB_ErrNotRegistered);
  EXPECT_EQ(QBHost_RegistrationCount(), before);
}

TEST(QBWrapper, TextEditing) {
  qbx::TextAutoPtr text, what;
  const qbx::unichar hello[] = {u'a', u'(', u'b', u'(', 0};
  const qbx::unichar paren[] = {u'(', 0};
  text->AssignUnicode(hello);
  what->AssignUnicode(paren);
  EXPECT_EQ(text->Find(*what, 0), 1u);
  EXPECT_EQ(text->Find(*what, 2), 3u);
  EXPECT_EQ(text->Find(*what, 4), static_cast<uint32_t>(kQB_TextNotFound));
  // Cuts from position 1 to the end: "a(b(" becomes "a".
  text->DeleteText(1);
  EXPECT_EQ(text->GetSize(), 1u);
  text->AppendText(*what);
  // Two units are copied although four are asked for; out[2] keeps its filler, so no terminator is
  // written either.
  qbx::unichar out[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  text->GetUnicode(out, 0, 4);
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], u'(');
  EXPECT_EQ(out[2], 0xFFFF);
}

}  // namespace
