// libFuzzer target for the variable store file: any bytes as a store image (snapshot and
// journal). An image that is accepted must come back the same through a snapshot of its
// variables, and its journal replayed as entries must give the same variables again.
#include "Runtime/VariableStore.h"

#include <cstdlib>

using namespace Emulator;

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

bool Same(const std::vector<Variable> &Left, const std::vector<Variable> &Right) {
  if (Left.size() != Right.size()) return false;
  for (size_t Index = 0; Index < Left.size(); ++Index) {
    if (Left[Index].Name != Right[Index].Name || !GuidEquals(Left[Index].Guid, Right[Index].Guid) ||
        Left[Index].Attributes != Right[Index].Attributes || Left[Index].Data != Right[Index].Data)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Error;
  const auto Variables = VariableStore::Decode(std::span<const uint8_t>(Data, Size), Error);
  if (!Variables) {
    Check(!Error.empty());
    return 0;
  }
  const std::vector<uint8_t> Snapshot = VariableStore::Encode(*Variables);
  const auto Again = VariableStore::Decode(Snapshot, Error);
  Check(Again && Same(*Again, *Variables));
  // The same variables written as journal entries after an empty snapshot.
  std::vector<uint8_t> Journal = VariableStore::Encode({});
  for (const Variable &Entry : *Variables) {
    const std::vector<uint8_t> Bytes = VariableStore::EncodeJournalEntry(Entry);
    Journal.insert(Journal.end(), Bytes.begin(), Bytes.end());
  }
  const auto Replayed = VariableStore::Decode(Journal, Error);
  Check(Replayed && Same(*Replayed, *Variables));
  return 0;
}
