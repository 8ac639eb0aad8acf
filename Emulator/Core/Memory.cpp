// Pool and page memory: AllocatePool/FreePool, AllocatePages/FreePages and GetMemoryMap, with
// per-type accounting of what is outstanding so tests can see leaks.
#include "CoreState.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

// The machine's RAM: one range from 1 MiB, reserved in the host address space when the platform
// is made, so that the addresses the memory map names are the addresses programs use (a boot
// loader asks for a fixed address, or for pages below 4 GiB, and writes there).
constexpr uint64_t PreferredRamBase = 0x100000;
constexpr uint64_t RamPages = 0x3FF00;  // up to 1 GiB
constexpr uint64_t RamAttributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

// Reserved, not committed: pages that nobody has allocated cost nothing and fault when touched.
constexpr int ReservedFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

uint64_t Bytes(uint64_t Pages) { return Pages * EFI_PAGE_SIZE; }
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

// Reserves the machine's RAM at its preferred base, or, when that part of the host address
// space is taken (another platform in the same process has it), wherever the host has room:
// below 4 GiB if it can. The memory map names wherever it is.
void Platform::CoreState::ReserveRam() {
  const uint64_t Size = Bytes(RamPages);
  void *Block =
      mmap(reinterpret_cast<void *>(PreferredRamBase), Size, PROT_NONE, ReservedFlags | MAP_FIXED_NOREPLACE, -1, 0);
  if (Block == MAP_FAILED) Block = mmap(nullptr, Size, PROT_NONE, ReservedFlags | MAP_32BIT, -1, 0);
  if (Block == MAP_FAILED) Block = mmap(nullptr, Size, PROT_NONE, ReservedFlags, -1, 0);
  if (Block == MAP_FAILED) {
    std::fprintf(stderr, "emu: the host has no address space for the machine's %llu MiB of RAM\n",
                 static_cast<unsigned long long>(Size >> 20));
    std::abort();
  }
  RamBase = reinterpret_cast<uint64_t>(Block);
  FreeRam = {{RamBase, RamPages}};
}

// The highest free range of Pages pages that ends at or below Limit (the last byte allowed).
std::optional<uint64_t> Platform::CoreState::FindFreePages(uint64_t Pages, uint64_t Limit) const {
  for (auto Range = FreeRam.rbegin(); Range != FreeRam.rend(); ++Range) {
    const uint64_t Start = Range->first, End = Start + Bytes(Range->second);
    const uint64_t Top = Limit >= End - 1 ? End : (Limit + 1) & ~uint64_t(EFI_PAGE_MASK);
    if (Top > Start && Top - Start >= Bytes(Pages)) return Top - Bytes(Pages);
  }
  return std::nullopt;
}

// Takes [Address, Address + Pages pages) out of the free range that holds it whole.
bool Platform::CoreState::TakeFreePages(uint64_t Address, uint64_t Pages) {
  auto Range = FreeRam.upper_bound(Address);
  if (Range == FreeRam.begin()) return false;
  --Range;
  const uint64_t Start = Range->first, End = Start + Bytes(Range->second);
  if (Address < Start || Address >= End || End - Address < Bytes(Pages)) return false;
  FreeRam.erase(Range);
  if (Address > Start) FreeRam.emplace(Start, (Address - Start) / EFI_PAGE_SIZE);
  if (End > Address + Bytes(Pages))
    FreeRam.emplace(Address + Bytes(Pages), (End - Address - Bytes(Pages)) / EFI_PAGE_SIZE);
  return true;
}

// Gives pages back to the free ranges, joined with the free neighbours on either side.
void Platform::CoreState::ReturnFreePages(uint64_t Address, uint64_t Pages) {
  uint64_t Start = Address, Count = Pages;
  auto Next = FreeRam.lower_bound(Address);
  if (Next != FreeRam.end() && Next->first == Address + Bytes(Pages)) {
    Count += Next->second;
    Next = FreeRam.erase(Next);
  }
  if (Next != FreeRam.begin()) {
    auto Previous = std::prev(Next);
    if (Previous->first + Bytes(Previous->second) == Address) {
      Start = Previous->first;
      Count += Previous->second;
      FreeRam.erase(Previous);
    }
  }
  FreeRam.emplace(Start, Count);
}

// AllocatePages from the machine's RAM: AllocateAnyPages takes the highest free pages,
// AllocateMaxAddress the highest whose last byte is at or below *Memory, AllocateAddress exactly
// the pages at *Memory when all of them are free RAM. The pages are zero. EFI_INVALID_PARAMETER
// for a bad type or memory type or a null Memory; EFI_OUT_OF_RESOURCES when no range is big enough (AllocateAnyPages);
// EFI_NOT_FOUND when the pages asked for are not free RAM (or not page-aligned). *Memory is changed only on success.
EFI_STATUS Platform::CoreState::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                              EFI_PHYSICAL_ADDRESS *Memory) {
  if (Memory == nullptr || Type > AllocateAddress || !IsAllocatableType(MemoryType)) return EFI_INVALID_PARAMETER;
  if (Type == AllocateAddress && (*Memory & EFI_PAGE_MASK) != 0) return EFI_NOT_FOUND;
  if (Pages == 0 || Pages > RamPages) return Type == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  uint64_t Address = 0;
  if (Type == AllocateAddress) {
    Address = *Memory;
    if (!TakeFreePages(Address, Pages)) return EFI_NOT_FOUND;
  } else {
    const auto Found = FindFreePages(Pages, Type == AllocateMaxAddress ? *Memory : MAX_UINT64);
    if (!Found) return Type == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
    Address = *Found;
    TakeFreePages(Address, Pages);
  }
  // Committing the pages over the reservation gives fresh zero pages.
  if (mmap(reinterpret_cast<void *>(Address), Bytes(Pages), PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    ReturnFreePages(Address, Pages);
    return EFI_OUT_OF_RESOURCES;
  }
  PageAllocations.emplace(Address, PageRecord{MemoryType, Pages});
  auto &Record = UsageOf(MemoryType).Pages;
  Record.Bytes += Bytes(Pages);
  Record.Count++;
  NoteMemoryUse(MemoryType);
  MapKey++;
  *Memory = Address;
  return EFI_SUCCESS;
}

// Drops the contents of pages and makes them a part of the reservation again: touching them
// faults until they are allocated anew.
static void Decommit(uint64_t Address, uint64_t Pages) {
  mmap(reinterpret_cast<void *>(Address), Bytes(Pages), PROT_NONE, ReservedFlags | MAP_FIXED, -1, 0);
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
  Decommit(Memory, Pages);
  ReturnFreePages(Memory, Pages);
  auto &Record = UsageOf(Found->second.Type).Pages;
  Record.Bytes -= Bytes(Pages);
  Record.Count--;
  PageAllocations.erase(Found);
  MapKey++;
  return EFI_SUCCESS;
}

// GetMemoryMap: the machine's RAM in address order, free ranges as conventional memory and
// each page allocation as its type, at a descriptor stride of MemoryMapDescriptorSize (larger
// than the structure, as firmware makes it, so that callers step by the size they are given).
// EFI_BUFFER_TOO_SMALL with the size needed, two descriptors of slack included (allocating the
// buffer may split a free range); EFI_INVALID_PARAMETER for a null size, or a null map with a
// size that would do.
EFI_STATUS Platform::CoreState::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *Key,
                                             UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  if (MemoryMapSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  auto Free = FreeRam.begin();
  auto Used = PageAllocations.begin();
  while (Free != FreeRam.end() || Used != PageAllocations.end()) {
    if (Used == PageAllocations.end() || (Free != FreeRam.end() && Free->first < Used->first)) {
      Map.push_back(EFI_MEMORY_DESCRIPTOR{EfiConventionalMemory, Free->first, 0, Free->second, RamAttributes});
      ++Free;
    } else {
      uint64_t Attributes = RamAttributes;
      if (Used->second.Type == EfiRuntimeServicesCode || Used->second.Type == EfiRuntimeServicesData)
        Attributes |= EFI_MEMORY_RUNTIME;
      Map.push_back(EFI_MEMORY_DESCRIPTOR{Used->second.Type, Used->first, 0, Used->second.Pages, Attributes});
      ++Used;
    }
  }
  const UINTN Needed = Map.size() * MemoryMapDescriptorSize;
  if (DescriptorSize != nullptr) *DescriptorSize = MemoryMapDescriptorSize;
  if (DescriptorVersion != nullptr) *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed + 2 * MemoryMapDescriptorSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr) return EFI_INVALID_PARAMETER;
  // The caller's buffer holds Needed bytes (checked above); each descriptor is followed by
  // zeroed padding up to the stride.
  auto *Out = reinterpret_cast<uint8_t *>(MemoryMap);
  for (const EFI_MEMORY_DESCRIPTOR &Descriptor : Map) {
    std::memset(Out, 0, MemoryMapDescriptorSize);
    std::memcpy(Out, &Descriptor, sizeof(Descriptor));
    Out += MemoryMapDescriptorSize;
  }
  *MemoryMapSize = Needed;
  if (Key != nullptr) *Key = MapKey;
  return EFI_SUCCESS;
}

void Platform::CoreState::ReleaseAllMemory() {
  for (auto &[Data, Record] : Pools) std::free(static_cast<uint8_t *>(const_cast<void *>(Data)) - sizeof(PoolHeader));
  Pools.clear();
  PageAllocations.clear();
  if (RamBase != 0) munmap(reinterpret_cast<void *>(RamBase), Bytes(RamPages));
  RamBase = 0;
  FreeRam.clear();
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

EFI_STATUS Platform::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS &Memory) {
  return State->AllocatePages(Type, MemoryType, Pages, &Memory);
}

EFI_STATUS Platform::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) { return State->FreePages(Memory, Pages); }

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
