// The expression evaluator of the form browser: runs the postfix IFR expressions of conditions
// (suppress-if, gray-out-if, disable-if), validations and computed defaults over the current
// question values.
//
// Values are undefined, unsigned integers, booleans or strings. An opcode the evaluator does not
// know, a missing operand, a division by zero or a reference to a question that does not exist
// makes the result undefined; a condition whose result is undefined does not apply, so an item
// is never hidden by an expression the browser cannot compute.
#pragma once

#include "Browser/FormModel.h"

#include <functional>
#include <optional>
#include <string>

namespace Emulator::Browser {

struct ExpressionValue {
  enum class Kind { Undefined, Number, Boolean, String };
  Kind Type = Kind::Undefined;
  uint64_t Number = 0;  // numbers and booleans (0 or 1)
  std::u16string Text;

  static ExpressionValue Undefined() { return {}; }
  static ExpressionValue Of(uint64_t Value) { return {Kind::Number, Value, {}}; }
  static ExpressionValue Bool(bool Value) { return {Kind::Boolean, Value ? 1u : 0u, {}}; }
  static ExpressionValue Str(std::u16string Value) { return {Kind::String, 0, std::move(Value)}; }
  bool IsUndefined() const { return Type == Kind::Undefined; }
};

struct ExpressionContext {
  // The current value of a question, or nothing when the form set has no such question.
  std::function<std::optional<ExpressionValue>(EFI_QUESTION_ID)> QuestionValue;
  // The text of a string id of the form set's package list.
  std::function<std::u16string(EFI_STRING_ID)> String;
  // The question the expression belongs to (for EFI_IFR_THIS_OP), 0 when none.
  EFI_QUESTION_ID This = 0;
};

ExpressionValue Evaluate(const Expression &Code, const ExpressionContext &Context);

// The expression as a condition: true or false, or nothing when it is undefined or not boolean.
std::optional<bool> EvaluateCondition(const Expression &Code, const ExpressionContext &Context);

}  // namespace Emulator::Browser
