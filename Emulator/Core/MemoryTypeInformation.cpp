// The memory-type information configuration table: how many pages of each listed memory type
// this boot has needed, for the boot manager to size the next boot's reservations from. A real
// firmware core counts the pages it hands out per type; this one counts its page allocations
// and its pool buffers, each type's pool taken as the whole pages it would occupy.
#include "CoreState.h"

#include <algorithm>

namespace Emulator {

void Platform::CoreState::NoteMemoryUse(EFI_MEMORY_TYPE Type) {
  const size_t Slot = Type < EfiMaxMemoryType ? Type : EfiMaxMemoryType;
  const MemoryTypeUsage &Use = Usage[Slot];
  const uint64_t Pages = Use.Pages.Bytes / EFI_PAGE_SIZE + (Use.Pool.Bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  if (Pages <= PeakPages[Slot]) return;
  PeakPages[Slot] = Pages;
  for (EFI_MEMORY_TYPE_INFORMATION &Entry : MemoryTypeTable) {
    if (Entry.Type == Type) Entry.NumberOfPages = static_cast<UINT32>(std::min<uint64_t>(Pages, MAX_UINT32));
  }
}

void Platform::PublishMemoryTypeInformation(std::span<const uint32_t> Types) {
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Table;
  for (uint32_t Type : Types) {
    const uint64_t Peak = Type < EfiMaxMemoryType ? State->PeakPages[Type] : 0;
    Table.push_back({Type, static_cast<UINT32>(std::min<uint64_t>(Peak, MAX_UINT32))});
  }
  Table.push_back({MemoryTypeInformationEndType, 0});
  State->MemoryTypeTable = std::move(Table);
  State->InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, State->MemoryTypeTable.data());
}

uint64_t Platform::PeakPagesInUse(EFI_MEMORY_TYPE Type) const {
  return State->PeakPages[Type < EfiMaxMemoryType ? Type : EfiMaxMemoryType];
}

}  // namespace Emulator
