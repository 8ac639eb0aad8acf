// libFuzzer target: dependency expressions on arbitrary bytes. Whatever the checker accepts
// evaluates without reaching outside its program, with protocols installed by their GUID's
// first byte, and a refusal always says why.
#include "FirmwareVolume/DependencyExpression.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  using namespace Emulator;
  DependencyExpression Expression;
  std::string Error;
  if (!ParseDependencyExpression({Data, Size}, Expression, Error)) {
    if (Error.empty()) std::abort();
    return 0;
  }
  if (Expression.Form == DependencyExpression::Kind::Program && Expression.Program.empty()) std::abort();
  const bool Holds =
      EvaluateDependencyExpression(Expression, [](const EFI_GUID &Guid) { return (Guid.Data1 & 1) != 0; });
  if (Expression.Form != DependencyExpression::Kind::Program && Holds) std::abort();
  return 0;
}
