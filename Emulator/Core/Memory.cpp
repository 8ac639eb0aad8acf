// Pool and page memory: AllocatePool/FreePool, AllocatePages/FreePages and GetMemoryMap, with
// per-type accounting of what is outstanding so tests can see leaks.
#include "CoreState.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace Emulator {

namespace {
// Every pool buffer sits between a header and a tail guard. The header lets FreePool tell a pool
// buffer from any other pointer (together with the record of live buffers, which is checked
// first, so no unknown pointer is ever read) and the guard shows writes past the end.
constexpr uint64_t PoolMagic = 0x4C4F4F50554D45ULL;  // "EMUPOOL"
constexpr uint64_t PoolTailGuard = 0xA5C3A5C3A5C3A5C3ULL;
struct PoolHeader {
  uint64_t Magic;
  uint64_t Size;
  uint32_t Type;
  uint32_t Reserved;
  uint64_t Guard;
};
static_assert(sizeof(PoolHeader) == 32, "keeps pool data 16-byte aligned");

// Synthetic conventional memory reported around the real allocations in the memory map.
constexpr uint64_t ConventionalBase = 0x100000;
constexpr uint64_t ConventionalPages = 0x3FF00;  // just under 1 GiB
}  // namespace

MemoryTypeUsage &Platform::CoreState::UsageOf(EFI_MEMORY_TYPE Type) {
  return Usage[Type < EfiMaxMemoryType ? Type : EfiMaxMemoryType];
}

// Valid types are the standard ones below EfiMaxMemoryType (but not conventional memory,
// which is what is free) and the OEM and OS ranges from 0x70000000.
static bool IsAllocatableType(EFI_MEMORY_TYPE Type) {
  if (Type >= 0x70000000U) return true;
  return Type < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

// AllocatePool. EFI_INVALID_PARAMETER for a bad type or a null Buffer; EFI_OUT_OF_RESOURCES
// when the host has no memory. A failed call leaves *Buffer null.
EFI_STATUS Platform::CoreState::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  if (!IsAllocatableType(Type)) return EFI_INVALID_PARAMETER;
  if (Size > (1ULL << 40)) return EFI_OUT_OF_RESOURCES;
  auto *Block = static_cast<uint8_t *>(std::malloc(sizeof(PoolHeader) + Size + sizeof(uint64_t)));
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  PoolHeader Header{PoolMagic, Size, Type, 0, PoolTailGuard};
  std::memcpy(Block, &Header, sizeof(Header));
  std::memcpy(Block + sizeof(PoolHeader) + Size, &PoolTailGuard, sizeof(PoolTailGuard));
  void *Data = Block + sizeof(PoolHeader);
  Pools.emplace(Data, PoolRecord{Type, Size});
  auto &Record = UsageOf(Type).Pool;
  Record.Bytes += Size;
  Record.Count++;
  NoteMemoryUse(Type);
  *Buffer = Data;
  return EFI_SUCCESS;
}

// FreePool. EFI_INVALID_PARAMETER for anything that is not a live pool buffer (null, a
// pointer into a buffer, a buffer freed already); the misuse is also recorded as a fault.
EFI_STATUS Platform::CoreState::FreePool(void *Buffer) {
  auto Found = Pools.find(Buffer);
  if (Found == Pools.end()) {
    char Text[96];
    std::snprintf(Text, sizeof(Text), "FreePool(%p): not an allocated pool buffer", Buffer);
    Fault(Text);
    return EFI_INVALID_PARAMETER;
  }
  auto *Block = static_cast<uint8_t *>(Buffer) - sizeof(PoolHeader);
  PoolHeader Header;
  std::memcpy(&Header, Block, sizeof(Header));
  uint64_t Tail;
  std::memcpy(&Tail, static_cast<uint8_t *>(Buffer) + Found->second.Size, sizeof(Tail));
  if (Header.Magic != PoolMagic || Header.Guard != PoolTailGuard || Header.Size != Found->second.Size) {
    char Text[96];
    std::snprintf(Text, sizeof(Text), "FreePool(%p): the pool header was overwritten", Buffer);
    Fault(Text);
  } else if (Tail != PoolTailGuard) {
    char Text[128];
    std::snprintf(Text, sizeof(Text), "FreePool(%p): written past the end of its %zu bytes", Buffer,
                  Found->second.Size);
    Fault(Text);
  }
  auto &Record = UsageOf(Found->second.Type).Pool;
  Record.Bytes -= Found->second.Size;
  Record.Count--;
  Pools.erase(Found);
  std::free(Block);
  return EFI_SUCCESS;
}

// AllocatePages: page-aligned host memory. AllocateMaxAddress below 4 GiB uses the low 2 GiB
// of the host address space; AllocateAddress gets the pages asked for when that range of the
// host address space is free (EFI_NOT_FOUND otherwise, and for an address that is not
// page-aligned).
EFI_STATUS Platform::CoreState::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                              EFI_PHYSICAL_ADDRESS *Memory) {
  if (Memory == nullptr || Type > AllocateAddress || !IsAllocatableType(MemoryType)) return EFI_INVALID_PARAMETER;
  if (Pages == 0 || Pages > (1ULL << 28)) return EFI_OUT_OF_RESOURCES;
  int Flags = MAP_PRIVATE | MAP_ANONYMOUS;
  uint64_t Limit = Type == AllocateMaxAddress ? *Memory : MAX_UINT64;
  void *Wanted = nullptr;
  if (Type == AllocateAddress) {
    if ((*Memory & EFI_PAGE_MASK) != 0 || *Memory == 0 || *Memory > MAX_UINT64 - Pages * EFI_PAGE_SIZE)
      return EFI_NOT_FOUND;
    // The address is the host address of the pages; the kernel refuses a range in use.
    Wanted = reinterpret_cast<void *>(*Memory);
    Flags |= MAP_FIXED_NOREPLACE;
    Limit = *Memory + Pages * EFI_PAGE_SIZE - 1;
  } else if (Limit < (1ULL << 32)) {
    Flags |= MAP_32BIT;
  }
  void *Block = mmap(Wanted, Pages * EFI_PAGE_SIZE, PROT_READ | PROT_WRITE, Flags, -1, 0);
  if (Block == MAP_FAILED) return Type == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  const auto Address = reinterpret_cast<uint64_t>(Block);
  if (Address + Pages * EFI_PAGE_SIZE - 1 > Limit || (Wanted != nullptr && Block != Wanted)) {
    munmap(Block, Pages * EFI_PAGE_SIZE);
    return EFI_NOT_FOUND;
  }
  PageAllocations.emplace(Address, PageRecord{MemoryType, Pages});
  auto &Record = UsageOf(MemoryType).Pages;
  Record.Bytes += Pages * EFI_PAGE_SIZE;
  Record.Count++;
  NoteMemoryUse(MemoryType);
  MapKey++;
  *Memory = Address;
  return EFI_SUCCESS;
}

// FreePages: the range must be exactly one earlier allocation (EFI_NOT_FOUND otherwise).
EFI_STATUS Platform::CoreState::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if ((Memory & EFI_PAGE_MASK) != 0) return EFI_INVALID_PARAMETER;
  auto Found = PageAllocations.find(Memory);
  if (Found == PageAllocations.end() || Found->second.Pages != Pages) {
    char Text[128];
    std::snprintf(Text, sizeof(Text), "FreePages(0x%llX, %llu): not an allocated page range",
                  static_cast<unsigned long long>(Memory), static_cast<unsigned long long>(Pages));
    Fault(Text);
    return EFI_NOT_FOUND;
  }
  munmap(reinterpret_cast<void *>(Memory), Pages * EFI_PAGE_SIZE);
  auto &Record = UsageOf(Found->second.Type).Pages;
  Record.Bytes -= Pages * EFI_PAGE_SIZE;
  Record.Count--;
  PageAllocations.erase(Found);
  MapKey++;
  return EFI_SUCCESS;
}

// GetMemoryMap: one conventional-memory descriptor for the machine's free memory, then one per
// page allocation at its host address. EFI_BUFFER_TOO_SMALL with the size needed (one
// descriptor of slack included, since allocating the buffer may add one).
EFI_STATUS Platform::CoreState::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *Key,
                                             UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  if (MemoryMapSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  Map.push_back(EFI_MEMORY_DESCRIPTOR{EfiConventionalMemory, ConventionalBase, 0, ConventionalPages,
                                      EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB});
  for (const auto &[Address, Record] : PageAllocations) {
    uint64_t Attributes = EFI_MEMORY_WB;
    if (Record.Type == EfiRuntimeServicesCode || Record.Type == EfiRuntimeServicesData)
      Attributes |= EFI_MEMORY_RUNTIME;
    Map.push_back(EFI_MEMORY_DESCRIPTOR{Record.Type, Address, 0, Record.Pages, Attributes});
  }
  const UINTN Needed = Map.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  if (DescriptorSize != nullptr) *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (DescriptorVersion != nullptr) *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed + sizeof(EFI_MEMORY_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(MemoryMap, Map.data(), Needed);
  *MemoryMapSize = Needed;
  if (Key != nullptr) *Key = MapKey;
  return EFI_SUCCESS;
}

void Platform::CoreState::ReleaseAllMemory() {
  for (auto &[Data, Record] : Pools) std::free(static_cast<uint8_t *>(const_cast<void *>(Data)) - sizeof(PoolHeader));
  Pools.clear();
  for (auto &[Address, Record] : PageAllocations)
    munmap(reinterpret_cast<void *>(Address), Record.Pages * EFI_PAGE_SIZE);
  PageAllocations.clear();
  Usage = {};
}

MemoryTypeUsage Platform::MemoryInUse(EFI_MEMORY_TYPE Type) const {
  return Type < EfiMaxMemoryType ? State->Usage[Type] : State->Usage[EfiMaxMemoryType];
}

MemoryTypeUsage Platform::TotalMemoryInUse() const {
  MemoryTypeUsage Total;
  for (const auto &Entry : State->Usage) {
    Total.Pool.Bytes += Entry.Pool.Bytes;
    Total.Pool.Count += Entry.Pool.Count;
    Total.Pages.Bytes += Entry.Pages.Bytes;
    Total.Pages.Count += Entry.Pages.Count;
  }
  return Total;
}

void Platform::FailAllocation(uint64_t Number) { State->FailingAllocation = Number; }
uint64_t Platform::AllocationCalls() const { return State->AllocationCalls; }

void *Platform::AllocatePool(EFI_MEMORY_TYPE Type, size_t Size) {
  void *Buffer = nullptr;
  State->AllocatePool(Type, Size, &Buffer);
  return Buffer;
}

void Platform::FreePool(void *Buffer) { State->FreePool(Buffer); }

void *Platform::PoolCopy(std::span<const uint8_t> Bytes) {
  void *Buffer = AllocatePool(EfiBootServicesData, Bytes.size());
  if (Buffer != nullptr && !Bytes.empty()) std::memcpy(Buffer, Bytes.data(), Bytes.size());
  return Buffer;
}

CHAR16 *Platform::PoolString(std::u16string_view Text) {
  auto *Buffer = static_cast<CHAR16 *>(AllocatePool(EfiBootServicesData, (Text.size() + 1) * sizeof(CHAR16)));
  if (Buffer == nullptr) return nullptr;
  if (!Text.empty()) std::memcpy(Buffer, Text.data(), Text.size() * sizeof(CHAR16));
  Buffer[Text.size()] = 0;
  return Buffer;
}

}  // namespace Emulator
