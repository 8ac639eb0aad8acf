// libFuzzer target for the database description that pcdgen reads: any text as a description.
// One that is accepted is written back as text that reads to the same text again, and its
// encoding either succeeds or says why.
#include "PcdDatabase.h"

#include <cstdlib>

using namespace PcdDatabase;

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  Description First;
  if (!ParseDescription(Text, "fuzz", First).empty()) return 0;
  std::string Written;
  Check(WriteDescription(First, Written).empty());
  Description Second;
  Check(ParseDescription(Written, "written", Second).empty());
  std::string Rewritten;
  Check(WriteDescription(Second, Rewritten).empty());
  Check(Rewritten == Written);
  Encoded Result;
  (void)Encode(First, Result);
  return 0;
}
