// The form browser's expression evaluator: constants, question-value comparisons, logic and
// arithmetic as the menus' conditions use them, and the expressions it cannot compute, which
// must come out undefined rather than true.
#include "Browser/Expression.h"

#include <Library/HiiPackageBuilder.h>

#include <gtest/gtest.h>

#include <map>

using namespace Emulator::Browser;
namespace H = HiiPackage;

namespace {

// Builds expression opcodes with the package builder, evaluates them against a stand-alone context
// and compares the outcomes with tables of expected results. Code turns a builder part into the
// evaluator's byte vector, while Questions supplies the question values and strings that the
// opcodes refer to. Conditions go through EvaluateCondition, which yields an optional bool;
// arithmetic goes through Evaluate, whose result holds a number or is undefined. The last test
// alters built bytes first, so that counts and lengths disagree with the data present.
template <UINTN N>
Expression Code(const H::Bytes<N> &Part) {
  return Expression{std::vector<uint8_t>(Part.Data, Part.Data + N)};
}

ExpressionContext Questions(const std::map<EFI_QUESTION_ID, uint64_t> &Values) {
  ExpressionContext Context;
  // The map is captured by value, so the context stays usable after the caller's map is gone.
  Context.QuestionValue = [Values](EFI_QUESTION_ID Id) -> std::optional<ExpressionValue> {
    auto Found = Values.find(Id);
    // An absent id differs from a value of 0: question 1 is known and holds 0, while question 99
    // is unknown and makes its comparison undefined.
    if (Found == Values.end()) return std::nullopt;
    return ExpressionValue::Of(Found->second);
  };
  Context.String = [](EFI_STRING_ID Id) { return Id == 7 ? std::u16string(u"seven") : std::u16string(u"other"); };
  return Context;
}

}  // namespace

TEST(BrowserExpression, Conditions) {
  // Questions 2 and 3 share a value so that an id-to-id comparison can hold; 600 does not fit in
  // one byte, so cutting it to 8 bits would give 88 and fail the question 4 cases.
  const std::map<EFI_QUESTION_ID, uint64_t> Values = {{1, 0}, {2, 3}, {3, 3}, {4, 600}};
  struct Case {
    const char *What;
    Expression Test;
    std::optional<bool> Expected;
  } Cases[] = {
      {"true", Code(H::True()), true},
      {"false", Code(H::False()), false},
      {"eq-id-val holds", Code(H::EqIdVal(1, 0)), true},
      {"eq-id-val differs", Code(H::EqIdVal(2, 0)), false},
      {"eq-id-id equal", Code(H::EqIdId(2, 3)), true},
      {"eq-id-id different", Code(H::EqIdId(1, 2)), false},
      {"value list hit", Code(H::EqIdValList(2, {2, 3})), true},
      {"value list miss", Code(H::EqIdValList(1, {2, 3})), false},
      {"question ref equal", Code(H::Equal(H::QuestionRef1(2), H::Uint8(3))), true},
      {"question ref 16-bit", Code(H::Equal(H::QuestionRef1(4), H::Uint16(600))), true},
      {"or", Code(H::Or(H::EqIdVal(1, 1), H::Equal(H::QuestionRef1(2), H::Uint8(3)))), true},
      {"and", Code(H::And(H::EqIdValList(2, {2, 3}), H::Not(H::EqIdId(4, 1)))), true},
      {"not", Code(H::Not(H::True())), false},
      {"greater", Code(H::GreaterThan(H::QuestionRef1(4), H::Uint32(599))), true},
      {"less", Code(H::LessThan(H::QuestionRef1(4), H::Uint64(600))), false},
      {"not equal", Code(H::NotEqual(H::One(), H::Zero())), true},
      {"ones", Code(H::Equal(H::Ones(), H::Uint64(~0ULL))), true},
      // What cannot be computed is undefined, never true.
      {"unknown question", Code(H::EqIdVal(99, 0)), std::nullopt},
      {"undefined", Code(H::Undefined()), std::nullopt},
      {"and with undefined", Code(H::And(H::True(), H::EqIdVal(99, 0))), std::nullopt},
      {"missing operand", Code(H::Not(H::Bytes<0>{})), std::nullopt},
      {"two results", Code(H::Concat(H::True(), H::True())), std::nullopt},
      {"empty", Expression{}, std::nullopt},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(EvaluateCondition(Each.Test, Questions(Values)), Each.Expected) << Each.What;
  }
}

TEST(BrowserExpression, ArithmeticAndStrings) {
  auto Arithmetic = [](uint8_t OpCode, uint64_t Left, uint64_t Right) {
    // Operands precede their operator, left one first; 5 - 3 = 2 would come out wrong if the
    // evaluator swapped them.
    auto Op = H::Concat(H::Uint64(Left), H::Uint64(Right), H::Detail::OpCode<2>(OpCode, false));
    return Evaluate(Code(Op), Questions({}));
  };
  struct Case {
    uint8_t OpCode;
    uint64_t Left, Right;
    // Dividing by zero expects no value, but shifting 1 left by 64 expects a defined 0, which a
    // plain C++ shift of a 64-bit number does not guarantee.
    std::optional<uint64_t> Expected;
  } Cases[] = {
      {EFI_IFR_ADD_OP, 2, 3, 5},
      {EFI_IFR_SUBTRACT_OP, 5, 3, 2},
      {EFI_IFR_MULTIPLY_OP, 4, 3, 12},
      {EFI_IFR_DIVIDE_OP, 12, 5, 2},
      {EFI_IFR_MODULO_OP, 12, 5, 2},
      {EFI_IFR_DIVIDE_OP, 1, 0, std::nullopt},
      {EFI_IFR_MODULO_OP, 1, 0, std::nullopt},
      {EFI_IFR_BITWISE_AND_OP, 6, 3, 2},
      {EFI_IFR_BITWISE_OR_OP, 4, 1, 5},
      {EFI_IFR_SHIFT_LEFT_OP, 1, 4, 16},
      {EFI_IFR_SHIFT_RIGHT_OP, 16, 2, 4},
      {EFI_IFR_SHIFT_LEFT_OP, 1, 64, 0},
  };
  for (const Case &Each : Cases) {
    ExpressionValue Result = Arithmetic(Each.OpCode, Each.Left, Each.Right);
    if (!Each.Expected) {
      // The cast prints the opcode as a number; a uint8_t would be streamed as a character.
      EXPECT_TRUE(Result.IsUndefined()) << int(Each.OpCode);
    } else {
      EXPECT_EQ(Result.Number, *Each.Expected) << int(Each.OpCode);
    }
  }
  // A string compared with a string of the form set.
  auto StringRef = H::Detail::OpCode<4>(EFI_IFR_STRING_REF1_OP, false);
  // The string id follows the two header bytes, low byte first, so this selects "seven", whose
  // length of 5 is checked below.
  StringRef.Data[2] = 7;
  auto Same = H::Concat(StringRef, StringRef, H::Detail::OpCode<2>(EFI_IFR_EQUAL_OP, false));
  EXPECT_EQ(EvaluateCondition(Code(Same), Questions({})), true);
  auto Length = H::Concat(StringRef, H::Detail::OpCode<2>(EFI_IFR_LENGTH_OP, false));
  EXPECT_EQ(Evaluate(Code(Length), Questions({})).Number, 5u);
  // A string against a number cannot compare.
  auto Mixed = H::Concat(StringRef, H::One(), H::Detail::OpCode<2>(EFI_IFR_EQUAL_OP, false));
  EXPECT_EQ(EvaluateCondition(Code(Mixed), Questions({})), std::nullopt);
}

TEST(BrowserExpression, FieldsCutShortAreNotRead) {
  // A value list whose count claims more values than the opcode holds.
  auto List = H::EqIdValList(1, {1});
  // The count sits after the header and question id. Question 1 equals the one real entry, so even
  // a match found before the missing values must not yield true.
  List.Data[4] = 50;
  EXPECT_EQ(EvaluateCondition(Code(List), Questions({{1, 1}})), std::nullopt);
  // A 32-bit constant opcode with a length too short for its value.
  auto Short = H::Uint32(1);
  // Three bytes leave room for the two-byte header and only one of the value's four bytes; the
  // vector below is cut to the same size.
  Short.Data[1] = 3;
  EXPECT_EQ(EvaluateCondition(Expression{std::vector<uint8_t>(Short.Data, Short.Data + 3)}, Questions({})),
            std::nullopt);
}
