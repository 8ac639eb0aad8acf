// The expression evaluator; see Expression.h. The code was cut into whole opcodes by the parser;
// each opcode's fields are still checked against its own length before they are read.
#include "Browser/Expression.h"

#include "Core/LittleEndian.h"

#include <vector>

namespace Emulator::Browser {

namespace {

using Value = ExpressionValue;

// Numbers and booleans compare as numbers; strings as strings; anything else cannot compare.
std::optional<int> Compare(const Value &Left, const Value &Right) {
  if (Left.Type == Value::Kind::String && Right.Type == Value::Kind::String) {
    // The order is by code unit, with no regard to language or case, so u"Z" sorts before u"a".
    return Left.Text < Right.Text ? -1 : (Left.Text == Right.Text ? 0 : 1);
  }
  if (Left.IsUndefined() || Right.IsUndefined()) return std::nullopt;
  // A string never converts to a number here: comparing u"5" with 5 has no result, and Binary then
  // ends the whole evaluation as undefined.
  if (Left.Type == Value::Kind::String || Right.Type == Value::Kind::String) return std::nullopt;
  return Left.Number < Right.Number ? -1 : (Left.Number == Right.Number ? 0 : 1);
}

// Any nonzero number is true. Strings and undefined values have no truth value, and the empty
// result lets callers tell that apart from false.
std::optional<bool> AsBool(const Value &Item) {
  switch (Item.Type) {
    case Value::Kind::Boolean:
    case Value::Kind::Number: return Item.Number != 0;
    default: return std::nullopt;
  }
}

bool IsNumber(const Value &Item) { return Item.Type == Value::Kind::Number || Item.Type == Value::Kind::Boolean; }

// A stack machine for one expression in postfix order: Run cuts the code into opcodes, and Execute
// pops operands and pushes the result of each. A false return from Execute or its helpers ends the
// run, and the expression is then undefined as a whole, whether the cause is malformed code or an
// operation without a result. The stack is not cleared between runs, so each evaluation needs a
// new Machine.
class Machine {
 public:
  Machine(const ExpressionContext &Context) : Context(Context) {}

  Value Run(const Expression &Code) {
    size_t Position = 0;
    const std::vector<uint8_t> &Bytes = Code.Code;
    // An opcode has at least its two header bytes, the opcode and the length, so a single leftover
    // byte ends the loop.
    while (Position + 2 <= Bytes.size()) {
      const uint8_t *Op = Bytes.data() + Position;
      // The low seven bits are the length and the top bit is the scope flag: 0x82 means two bytes
      // with a scope opened.
      const size_t Length = Op[1] & 0x7F;
      // A length of 0 would keep Position in place forever, and one beyond the remaining bytes
      // would read past the code. The subtraction cannot wrap, because the loop condition keeps
      // Position below the size.
      if (Length < 2 || Length > Bytes.size() - Position) return Value::Undefined();
      if (!Execute(Op, Length)) return Value::Undefined();
      Position += Length;
    }
    // A well-formed expression leaves exactly one value. Two constants without an operator between
    // them leave two, which counts as undefined, as does an empty stack.
    if (Stack.size() != 1) return Value::Undefined();
    return Stack.back();
  }

 private:
  bool Pop(Value &Out) {
    if (Stack.empty()) return false;
    Out = std::move(Stack.back());
    Stack.pop_back();
    return true;
  }
  void Push(Value Item) { Stack.push_back(std::move(Item)); }

  std::optional<Value> Question(EFI_QUESTION_ID Id) {
    // Without a lookup callback each question is unknown, and the opcodes that need one end as
    // undefined.
    if (!Context.QuestionValue) return std::nullopt;
    return Context.QuestionValue(Id);
  }

  // Takes two operands off the stack and pushes one result. The right operand was pushed last and
  // so comes off first: pushing 10, then 3, then subtracting gives 7.
  bool Binary(uint8_t OpCode) {
    Value Right, Left;
    if (!Pop(Right) || !Pop(Left)) return false;
    switch (OpCode) {
      case EFI_IFR_AND_OP:
      case EFI_IFR_OR_OP: {
        auto A = AsBool(Left), B = AsBool(Right);
        // There is no short circuit: false AND a string is undefined, not false, because both
        // sides must have a truth value.
        if (!A || !B) return Undefined();
        Push(Value::Bool(OpCode == EFI_IFR_AND_OP ? (*A && *B) : (*A || *B)));
        return true;
      }
      case EFI_IFR_EQUAL_OP:
      case EFI_IFR_NOT_EQUAL_OP:
      case EFI_IFR_GREATER_THAN_OP:
      case EFI_IFR_GREATER_EQUAL_OP:
      case EFI_IFR_LESS_THAN_OP:
      case EFI_IFR_LESS_EQUAL_OP: {
        auto Order = Compare(Left, Right);
        // Also applies to equality: operands that cannot be compared are neither equal nor
        // unequal.
        if (!Order) return Undefined();
        bool Result = false;
        switch (OpCode) {
          case EFI_IFR_EQUAL_OP: Result = *Order == 0; break;
          case EFI_IFR_NOT_EQUAL_OP: Result = *Order != 0; break;
          case EFI_IFR_GREATER_THAN_OP: Result = *Order > 0; break;
          case EFI_IFR_GREATER_EQUAL_OP: Result = *Order >= 0; break;
          case EFI_IFR_LESS_THAN_OP: Result = *Order < 0; break;
          default: Result = *Order <= 0; break;
        }
        Push(Value::Bool(Result));
        return true;
      }
      case EFI_IFR_CATENATE_OP:
        if (Left.Type != Value::Kind::String || Right.Type != Value::Kind::String) return Undefined();
        // The second operand popped is the first part of the result.
        Push(Value::Str(Left.Text + Right.Text));
        return true;
      default: break;
    }
    // Booleans pass as numbers here, so arithmetic on them works on their Number field, and the
    // result is a plain number.
    if (!IsNumber(Left) || !IsNumber(Right)) return Undefined();
    const uint64_t A = Left.Number, B = Right.Number;
    uint64_t Result = 0;
    switch (OpCode) {
      case EFI_IFR_BITWISE_AND_OP: Result = A & B; break;
      case EFI_IFR_BITWISE_OR_OP: Result = A | B; break;
      // Shifting a 64-bit value by 64 or more is undefined in C++, so such counts give 0
      // explicitly.
      case EFI_IFR_SHIFT_LEFT_OP: Result = B >= 64 ? 0 : A << B; break;
      case EFI_IFR_SHIFT_RIGHT_OP: Result = B >= 64 ? 0 : A >> B; break;
      case EFI_IFR_ADD_OP: Result = A + B; break;
      // Unsigned arithmetic wraps modulo 2^64: 0 - 1 gives the largest 64-bit value, not a
      // negative number. Addition and multiplication wrap in the same way.
      case EFI_IFR_SUBTRACT_OP: Result = A - B; break;
      case EFI_IFR_MULTIPLY_OP: Result = A * B; break;
      case EFI_IFR_DIVIDE_OP:
      case EFI_IFR_MODULO_OP:
        if (B == 0) return Undefined();
        Result = OpCode == EFI_IFR_DIVIDE_OP ? A / B : A % B;
        break;
      default: return false;
    }
    Push(Value::Of(Result));
    return true;
  }

  // An operation that cannot be computed: the whole expression is undefined.
  bool Undefined() { return false; }

  // Returns true when the opcode was carried out and the run may go on. Each case that reads
  // fields first checks that Length covers them, since the loop in Run guarantees only the two
  // header bytes.
  bool Execute(const uint8_t *Op, size_t Length) {
    const uint8_t OpCode = Op[0];
    const LittleEndian::Reader Fields({Op, Length});
    switch (OpCode) {
      case EFI_IFR_TRUE_OP: Push(Value::Bool(true)); return true;
      case EFI_IFR_FALSE_OP: Push(Value::Bool(false)); return true;
      case EFI_IFR_ONE_OP: Push(Value::Of(1)); return true;
      case EFI_IFR_ZERO_OP: Push(Value::Of(0)); return true;
      case EFI_IFR_ONES_OP: Push(Value::Of(~uint64_t(0))); return true;
      case EFI_IFR_UNDEFINED_OP: return Undefined();
      case EFI_IFR_UINT8_OP:
      case EFI_IFR_UINT16_OP:
      case EFI_IFR_UINT32_OP:
      case EFI_IFR_UINT64_OP: {
        const size_t Width = OpCode == EFI_IFR_UINT8_OP    ? 1
                             : OpCode == EFI_IFR_UINT16_OP ? 2
                             : OpCode == EFI_IFR_UINT32_OP ? 4
                                                           : 8;
        // The constant follows the two header bytes, so a 16-bit one needs an opcode of at least 4
        // bytes.
        if (Length < 2 + Width) return false;
        Push(Value::Of(Fields.Unsigned(2, Width)));
        return true;
      }
      case EFI_IFR_EQ_ID_VAL_OP: {
        if (Length < sizeof(EFI_IFR_EQ_ID_VAL)) return false;
        auto Current = Question(Fields.U16(2));
        if (!Current || !IsNumber(*Current)) return Undefined();
        // The question's full 64-bit number is compared with a 16-bit constant, so a value of
        // 0x10005 does not match 5.
        Push(Value::Bool(Current->Number == Fields.U16(4)));
        return true;
      }
      case EFI_IFR_EQ_ID_ID_OP: {
        if (Length < sizeof(EFI_IFR_EQ_ID_ID)) return false;
        auto First = Question(Fields.U16(2)), Second = Question(Fields.U16(4));
        if (!First || !Second) return Undefined();
        // Unlike the comparison with a constant, this one also accepts two strings.
        auto Order = Compare(*First, *Second);
        if (!Order) return Undefined();
        Push(Value::Bool(*Order == 0));
        return true;
      }
      case EFI_IFR_EQ_ID_VAL_LIST_OP: {
        if (Length < OFFSET_OF(EFI_IFR_EQ_ID_VAL_LIST, ValueList)) return false;
        // The count stands at offset 4 and the values follow from offset 6, two bytes each. An
        // opcode of 10 bytes thus has room for (10 - 6) / 2 = 2 values.
        const size_t Count = Fields.U16(4);
        // The list must lie inside the opcode.
        if (Count > (Length - OFFSET_OF(EFI_IFR_EQ_ID_VAL_LIST, ValueList)) / 2) return false;
        auto Current = Question(Fields.U16(2));
        if (!Current || !IsNumber(*Current)) return Undefined();
        bool Found = false;
        // Once a match is found no further values are read. An empty list leaves Found false,
        // which is a defined result.
        for (size_t Index = 0; Index < Count; ++Index) Found = Found || Current->Number == Fields.U16(6 + 2 * Index);
        Push(Value::Bool(Found));
        return true;
      }
      case EFI_IFR_QUESTION_REF1_OP: {
        if (Length < sizeof(EFI_IFR_QUESTION_REF1)) return false;
        auto Current = Question(Fields.U16(2));
        if (!Current) return Undefined();
        // The value keeps its type, so a string question can feed a comparison or a catenation.
        Push(*Current);
        return true;
      }
      case EFI_IFR_THIS_OP: {
        auto Current = Question(Context.This);
        // Id 0 means there is no current question. The lookup above has already run by then, so
        // the callback can be called with 0, but its answer is dropped.
        if (Context.This == 0 || !Current) return Undefined();
        Push(*Current);
        return true;
      }
      case EFI_IFR_STRING_REF1_OP: {
        if (Length < sizeof(EFI_IFR_STRING_REF1) || !Context.String) return false;
        Push(Value::Str(Context.String(Fields.U16(2))));
        return true;
      }
      case EFI_IFR_NOT_OP: {
        Value Operand;
        if (!Pop(Operand)) return false;
        auto Flag = AsBool(Operand);
        if (!Flag) return Undefined();
        Push(Value::Bool(!*Flag));
        return true;
      }
      case EFI_IFR_BITWISE_NOT_OP: {
        Value Operand;
        if (!Pop(Operand) || !IsNumber(Operand)) return false;
        // Flips all 64 bits, unlike the logical NOT above: 1 becomes 0xFFFFFFFFFFFFFFFE, which
        // still counts as true.
        Push(Value::Of(~Operand.Number));
        return true;
      }
      case EFI_IFR_TO_BOOLEAN_OP: {
        Value Operand;
        if (!Pop(Operand)) return false;
        if (Operand.Type == Value::Kind::String) {
          // Only these two spellings are true. Any other string, including u"True", gives false
          // rather than undefined.
          Push(Value::Bool(Operand.Text == u"true" || Operand.Text == u"TRUE"));
          return true;
        }
        auto Flag = AsBool(Operand);
        if (!Flag) return Undefined();
        Push(Value::Bool(*Flag));
        return true;
      }
      case EFI_IFR_TO_UINT_OP: {
        Value Operand;
        if (!Pop(Operand) || !IsNumber(Operand)) return false;
        // Pushes the same number as a plain number value, which turns a boolean into a number.
        // Strings are not parsed; they end the run.
        Push(Value::Of(Operand.Number));
        return true;
      }
      case EFI_IFR_LENGTH_OP: {
        Value Operand;
        if (!Pop(Operand) || Operand.Type != Value::Kind::String) return false;
        Push(Value::Of(Operand.Text.size()));
        return true;
      }
      case EFI_IFR_DUP_OP:
        if (Stack.empty()) return false;
        // Push takes its argument by value, so the copy is complete before the vector grows and
        // may move the element that back() refers to.
        Push(Stack.back());
        return true;
      case EFI_IFR_CONDITIONAL_OP: {
        // Operands in push order: condition, value when true, value when false.
        Value WhenFalse, WhenTrue, Test;
        if (!Pop(WhenFalse) || !Pop(WhenTrue) || !Pop(Test)) return false;
        auto Flag = AsBool(Test);
        if (!Flag) return Undefined();
        // Both values were computed before the choice, so an opcode that fails in the branch not
        // chosen has already made the whole expression undefined.
        Push(*Flag ? WhenTrue : WhenFalse);
        return true;
      }
      case EFI_IFR_AND_OP:
      case EFI_IFR_OR_OP:
      case EFI_IFR_EQUAL_OP:
      case EFI_IFR_NOT_EQUAL_OP:
      case EFI_IFR_GREATER_THAN_OP:
      case EFI_IFR_GREATER_EQUAL_OP:
      case EFI_IFR_LESS_THAN_OP:
      case EFI_IFR_LESS_EQUAL_OP:
      case EFI_IFR_BITWISE_AND_OP:
      case EFI_IFR_BITWISE_OR_OP:
      case EFI_IFR_SHIFT_LEFT_OP:
      case EFI_IFR_SHIFT_RIGHT_OP:
      case EFI_IFR_ADD_OP:
      case EFI_IFR_SUBTRACT_OP:
      case EFI_IFR_MULTIPLY_OP:
      case EFI_IFR_DIVIDE_OP:
      case EFI_IFR_MODULO_OP:
      case EFI_IFR_CATENATE_OP: return Binary(OpCode);
      // Closes a scope and leaves the stack as it is, so the result survives the end opcode.
      case EFI_IFR_END_OP: return true;
      default:
        // Opcodes the menus do not use (map, match, rules, get/set, security, ...).
        return Undefined();
    }
  }

  // Held by reference, so the context must outlive the Machine; the temporary in Evaluate meets
  // this.
  const ExpressionContext &Context;
  std::vector<Value> Stack;
};

}  // namespace

ExpressionValue Evaluate(const Expression &Code, const ExpressionContext &Context) {
  if (Code.Empty()) return ExpressionValue::Undefined();
  return Machine(Context).Run(Code);
}

// The result has three states: true, false, or empty when the expression is undefined or yields a
// string. Callers must decide what an empty result means for them.
std::optional<bool> EvaluateCondition(const Expression &Code, const ExpressionContext &Context) {
  ExpressionValue Result = Evaluate(Code, Context);
  return AsBool(Result);
}

}  // namespace Emulator::Browser
