// Dependency expressions; see DependencyExpression.h.
#include "FirmwareVolume/DependencyExpression.h"

#include <cstring>

namespace Emulator {

namespace {

// A GUID in an expression takes 16 bytes right after its one-byte opcode.
constexpr size_t GuidSize = sizeof(EFI_GUID);

// Copies rather than casts, because a GUID behind a one-byte opcode need not be aligned. The
// caller makes sure that GuidSize bytes follow At.
EFI_GUID GuidAt(std::span<const uint8_t> Bytes, size_t At) {
  EFI_GUID Guid;
  std::memcpy(&Guid, Bytes.data() + At, GuidSize);
  return Guid;
}

}  // namespace

// Walks the opcodes once, tracking only how many values the stack would hold. Expression is
// assigned only on success, so a refused input leaves the caller's value as it was.
bool ParseDependencyExpression(std::span<const uint8_t> Bytes, DependencyExpression &Expression, std::string &Error) {
  DependencyExpression Parsed;
  size_t At = 0;
  if (!Bytes.empty() && Bytes[0] == EFI_DEP_SOR) {
    Parsed.ScheduleOnRequest = true;
    At = 1;
  }
  // Start is 1 after SOR and 0 otherwise, so the stored program begins with its first real opcode.
  const size_t Start = At;
  // The stack's depth as the program runs: each operator needs its operands, and END must
  // find exactly one value, so evaluation never has to check.
  size_t Depth = 0;
  // At stands on an opcode at the top of each round, and the loop is left only by a return. For
  // PUSH A, PUSH B, AND, END the depth goes 1, 2, 1, and END at offset 35 accepts it.
  for (;;) {
    const std::string Where = "dependency expression, offset " + std::to_string(At) + ": ";
    if (At >= Bytes.size()) {
      Error = Where + "ends without END";
      return false;
    }
    const EFI_DEP_OPCODE Opcode = Bytes[At];
    if (Opcode == EFI_DEP_BEFORE || Opcode == EFI_DEP_AFTER || Opcode == EFI_DEP_PUSH) {
      // At is below the size here, so the subtraction cannot wrap.
      if (Bytes.size() - At - 1 < GuidSize) {
        Error = Where + "the GUID is cut short";
        return false;
      }
      if (Opcode != EFI_DEP_PUSH) {
        // At is 1 after a leading SOR, so this also refuses SOR followed by BEFORE or AFTER.
        if (At != 0 || Bytes.size() != 1 + GuidSize + 1 || Bytes[1 + GuidSize] != EFI_DEP_END) {
          Error = Where + (Opcode == EFI_DEP_BEFORE ? "BEFORE" : "AFTER") +
                  " must be the whole expression: the opcode, its GUID, END";
          return false;
        }
        Parsed.Form = Opcode == EFI_DEP_BEFORE ? DependencyExpression::Kind::Before : DependencyExpression::Kind::After;
        Parsed.Driver = GuidAt(Bytes, 1);
        Expression = std::move(Parsed);
        return true;
      }
      Depth++;
      At += 1 + GuidSize;
      continue;
    }
    switch (Opcode) {
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE: Depth++; break;
      case EFI_DEP_NOT:
        if (Depth < 1) {
          Error = Where + "NOT has no operand";
          return false;
        }
        // NOT replaces the top value, so the depth stays the same.
        break;
      case EFI_DEP_AND:
      case EFI_DEP_OR:
        if (Depth < 2) {
          Error = Where + (Opcode == EFI_DEP_AND ? "AND" : "OR") + " has fewer than two operands";
          return false;
        }
        // Two operands go and one result comes, a net loss of one.
        Depth--;
        break;
      case EFI_DEP_END:
        if (Depth != 1) {
          Error = Where + "END leaves " + std::to_string(Depth) + " values instead of one";
          return false;
        }
        if (At + 1 != Bytes.size()) {
          Error = Where + "bytes follow END";
          return false;
        }
        Parsed.Program.assign(Bytes.begin() + std::ptrdiff_t(Start), Bytes.end());
        Expression = std::move(Parsed);
        return true;
      case EFI_DEP_SOR: Error = Where + "SOR comes only first"; return false;
      default: Error = Where + "unknown opcode " + std::to_string(Opcode); return false;
    }
    At++;
  }
}

bool EvaluateDependencyExpression(const DependencyExpression &Expression,
                                  const std::function<bool(const EFI_GUID &)> &Installed) {
  // Only a program has opcodes to run; the other forms carry a driver name instead.
  if (Expression.Form != DependencyExpression::Kind::Program) return false;
  // The program was checked: every operator finds its operands, END finds one value, and the
  // stack holds at most one value per opcode.
  const std::span<const uint8_t> Program = Expression.Program;
  std::vector<bool> Stack;
  Stack.reserve(Program.size());
  for (size_t At = 0; At < Program.size(); At++) {
    switch (Program[At]) {
      case EFI_DEP_PUSH:
        Stack.push_back(Installed(GuidAt(Program, At + 1)));
        // Skips the 16 GUID bytes; the loop's own increment then passes the opcode, 17 bytes in
        // all.
        At += GuidSize;
        break;
      case EFI_DEP_TRUE: Stack.push_back(true); break;
      case EFI_DEP_FALSE: Stack.push_back(false); break;
      case EFI_DEP_NOT: Stack.back() = !Stack.back(); break;
      case EFI_DEP_AND:
      case EFI_DEP_OR: {
        // The right operand is popped and the left one is overwritten in place with the result.
        const bool Right = Stack.back();
        Stack.pop_back();
        Stack.back() = Program[At] == EFI_DEP_AND ? (Stack.back() && Right) : (Stack.back() || Right);
        break;
      }
      case EFI_DEP_END: return Stack.back();
      default: return false;
    }
  }
  // Reached when the program is empty, as in a default-constructed expression.
  return false;
}

}  // namespace Emulator
