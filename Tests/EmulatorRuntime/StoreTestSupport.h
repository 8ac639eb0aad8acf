// Small helpers of the variable store tests: scratch folders, file bytes, byte vectors.
#pragma once

#include "Runtime/VariableStore.h"

#include <TestFiles.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace Emulator {

using TestSupport::ReadFile;
using TestSupport::ReadText;
using TestSupport::TemporaryFolder;
using TestSupport::WriteFile;

inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> Values) { return Values; }

inline std::unique_ptr<VariableStore> MemoryStore(const VariableLimits &Limits = {}) {
  return VariableStore::InMemory(Limits, {});
}

}  // namespace Emulator
