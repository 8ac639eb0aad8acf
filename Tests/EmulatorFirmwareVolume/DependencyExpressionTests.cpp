// Dependency expressions of driver files: well-formed programs evaluate against the protocols
// installed, BEFORE and AFTER name their driver, and malformed bytes are refused with the
// offset of the fault.
#include "FirmwareVolume/DependencyExpression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Emulator {
namespace {

// Each GUID repeats one byte value within its integer fields, so it looks the same in either byte
// order. IsInstalled accepts kInstalled and no other GUID.
constexpr EFI_GUID kInstalled = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kMissing = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};

// Bytes of an expression: opcodes, with a GUID's 16 bytes where one is given.
struct Op {
  // Only the opcodes that take an operand name a GUID. The rest leave it null, as in
  // {EFI_DEP_END}.
  uint8_t Opcode;
  const EFI_GUID *Guid = nullptr;
};
// The GUID is copied as it lies in memory, straight after its opcode. A PUSH followed by END is
// therefore 1 + 16 + 1 = 18 bytes, which is the arithmetic behind the offsets and the cut in the
// malformed cases.
std::vector<uint8_t> Program(std::initializer_list<Op> Ops) {
  std::vector<uint8_t> Bytes;
  for (const Op &Each : Ops) {
    Bytes.push_back(Each.Opcode);
    if (Each.Guid != nullptr) {
      const auto *Raw = reinterpret_cast<const uint8_t *>(Each.Guid);
      Bytes.insert(Bytes.end(), Raw, Raw + sizeof(EFI_GUID));
    }
  }
  return Bytes;
}

// Stands in for the protocol database: the evaluator calls it to learn whether a GUID is
// installed.
bool IsInstalled(const EFI_GUID &Guid) { return std::memcmp(&Guid, &kInstalled, sizeof(Guid)) == 0; }

// SOR sets ScheduleOnRequest and leaves the truth of what follows it unchanged, so its case
// expects true in both columns.
TEST(DependencyExpression, ProgramsEvaluateAgainstTheInstalledProtocols) {
  const struct {
    const char *What;
    std::vector<uint8_t> Bytes;
    bool Holds;
    bool ScheduleOnRequest;
  } Cases[] = {
      {"TRUE", Program({{EFI_DEP_TRUE}, {EFI_DEP_END}}), true, false},
      {"installed", Program({{EFI_DEP_PUSH, &kInstalled}, {EFI_DEP_END}}), true, false},
      {"missing", Program({{EFI_DEP_PUSH, &kMissing}, {EFI_DEP_END}}), false, false},
      {"NOT missing", Program({{EFI_DEP_PUSH, &kMissing}, {EFI_DEP_NOT}, {EFI_DEP_END}}), true, false},
      {"installed AND missing",
       Program({{EFI_DEP_PUSH, &kInstalled}, {EFI_DEP_PUSH, &kMissing}, {EFI_DEP_AND}, {EFI_DEP_END}}), false, false},
      {"installed OR missing",
       Program({{EFI_DEP_PUSH, &kMissing}, {EFI_DEP_PUSH, &kInstalled}, {EFI_DEP_OR}, {EFI_DEP_END}}), true, false},
      // AND binds the two values below it: FALSE OR (TRUE AND TRUE).
      {"nested", Program({{EFI_DEP_FALSE}, {EFI_DEP_TRUE}, {EFI_DEP_TRUE}, {EFI_DEP_AND}, {EFI_DEP_OR}, {EFI_DEP_END}}),
       true, false},
      {"SOR", Program({{EFI_DEP_SOR}, {EFI_DEP_PUSH, &kInstalled}, {EFI_DEP_END}}), true, true},
  };
  for (const auto &Case : Cases) {
    DependencyExpression Expression;
    std::string Error;
    // A case that fails to parse ends the whole test, because the checks below would read an
    // expression that was not filled in. Those checks let the loop go on.
    ASSERT_TRUE(ParseDependencyExpression(Case.Bytes, Expression, Error)) << Case.What << ": " << Error;
    EXPECT_EQ(Expression.Form, DependencyExpression::Kind::Program) << Case.What;
    EXPECT_EQ(Expression.ScheduleOnRequest, Case.ScheduleOnRequest) << Case.What;
    EXPECT_EQ(EvaluateDependencyExpression(Expression, IsInstalled), Case.Holds) << Case.What;
  }
}

TEST(DependencyExpression, BeforeAndAfterNameTheirDriver) {
  // Opcode is a uint8_t because Op's braces would refuse to narrow a non-constant int.
  for (const uint8_t Opcode : {EFI_DEP_BEFORE, EFI_DEP_AFTER}) {
    DependencyExpression Expression;
    std::string Error;
    ASSERT_TRUE(ParseDependencyExpression(Program({{Opcode, &kMissing}, {EFI_DEP_END}}), Expression, Error)) << Error;
    EXPECT_EQ(Expression.Form,
              Opcode == EFI_DEP_BEFORE ? DependencyExpression::Kind::Before : DependencyExpression::Kind::After);
    EXPECT_EQ(std::memcmp(&Expression.Driver, &kMissing, sizeof(EFI_GUID)), 0);
    // The driver named is kMissing, for which IsInstalled answers false, and both forms evaluate
    // to false.
    EXPECT_FALSE(EvaluateDependencyExpression(Expression, IsInstalled));
  }
}

TEST(DependencyExpression, MalformedExpressionsAreRefusedAndLeaveTheOutputAlone) {
  std::vector<uint8_t> CutGuid = Program({{EFI_DEP_PUSH, &kInstalled}, {EFI_DEP_END}});
  // Of the 18 bytes, 10 remain: the opcode and 9 of the GUID's 16 bytes. The offset reported is
  // that of the PUSH opcode, 0, not the place where the bytes run out.
  CutGuid.resize(10);
  // Offsets point at the opcode at fault. When END is absent, the offset is the length of the
  // program. Bytes after END are reported at END itself, so TRUE END TRUE gives 1 and not 2. An
  // unknown opcode is printed in decimal, so 0x0A reads as 10.
  const struct {
    const char *What;
    std::vector<uint8_t> Bytes;
    const char *Message;
  } Cases[] = {
      {"empty", {}, "offset 0: ends without END"},
      {"no END", Program({{EFI_DEP_TRUE}}), "offset 1: ends without END"},
      {"GUID cut short", CutGuid, "offset 0: the GUID is cut short"},
      {"AND of one", Program({{EFI_DEP_TRUE}, {EFI_DEP_AND}, {EFI_DEP_END}}), "offset 1: AND has fewer than two"},
      {"OR of none", Program({{EFI_DEP_OR}, {EFI_DEP_END}}), "offset 0: OR has fewer than two"},
      {"NOT of none", Program({{EFI_DEP_NOT}, {EFI_DEP_END}}), "offset 0: NOT has no operand"},
      {"END of two", Program({{EFI_DEP_TRUE}, {EFI_DEP_TRUE}, {EFI_DEP_END}}), "offset 2: END leaves 2 values"},
      {"END of none", Program({{EFI_DEP_END}}), "offset 0: END leaves 0 values"},
      {"after END", Program({{EFI_DEP_TRUE}, {EFI_DEP_END}, {EFI_DEP_TRUE}}), "offset 1: bytes follow END"},
      {"SOR later", Program({{EFI_DEP_TRUE}, {EFI_DEP_SOR}, {EFI_DEP_END}}), "offset 1: SOR comes only first"},
      {"unknown", Program({{0x0A}, {EFI_DEP_END}}), "offset 0: unknown opcode 10"},
      {"AFTER in a program", Program({{EFI_DEP_TRUE}, {EFI_DEP_AFTER, &kMissing}, {EFI_DEP_END}}),
       "offset 1: AFTER must be the whole expression"},
      {"BEFORE with more", Program({{EFI_DEP_BEFORE, &kMissing}, {EFI_DEP_TRUE}, {EFI_DEP_END}}),
       "offset 0: BEFORE must be the whole expression"},
  };
  for (const auto &Case : Cases) {
    DependencyExpression Expression;
    // A marker that a default expression does not hold. If a refused parse cleared or partly
    // filled Program, the comparison at the end of the loop would show it.
    Expression.Program = {0xAA};
    std::string Error;
    EXPECT_FALSE(ParseDependencyExpression(Case.Bytes, Expression, Error)) << Case.What;
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Case.What << ": " << Error;
    EXPECT_EQ(Expression.Program, std::vector<uint8_t>{0xAA}) << Case.What;
  }
}

}  // namespace
}  // namespace Emulator
