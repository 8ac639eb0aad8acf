// Hand-off blocks (HOBs): the list of typed records the pre-DXE phase leaves for DXE. Every HOB
// starts with the generic header; HobLength is the whole record's size, a multiple of 8.
#pragma once
#include <Pi/PiMultiPhase.h>
#include <Uefi/UefiSpec.h>

// HOB types: an open enumeration (a walker skips types it does not know by HobLength).
typedef UINT16 EFI_HOB_TYPE;
#define EFI_HOB_TYPE_HANDOFF ((EFI_HOB_TYPE)0x0001)
#define EFI_HOB_TYPE_MEMORY_ALLOCATION ((EFI_HOB_TYPE)0x0002)
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR ((EFI_HOB_TYPE)0x0003)
#define EFI_HOB_TYPE_GUID_EXTENSION ((EFI_HOB_TYPE)0x0004)
#define EFI_HOB_TYPE_FV ((EFI_HOB_TYPE)0x0005)
#define EFI_HOB_TYPE_CPU ((EFI_HOB_TYPE)0x0006)
#define EFI_HOB_TYPE_MEMORY_POOL ((EFI_HOB_TYPE)0x0007)
#define EFI_HOB_TYPE_FV2 ((EFI_HOB_TYPE)0x0009)
#define EFI_HOB_TYPE_LOAD_PEIM_UNUSED ((EFI_HOB_TYPE)0x000A)
#define EFI_HOB_TYPE_UEFI_CAPSULE ((EFI_HOB_TYPE)0x000B)
#define EFI_HOB_TYPE_FV3 ((EFI_HOB_TYPE)0x000C)
#define EFI_HOB_TYPE_UNUSED ((EFI_HOB_TYPE)0xFFFE)
#define EFI_HOB_TYPE_END_OF_HOB_LIST ((EFI_HOB_TYPE)0xFFFF)

// Header of every HOB.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);
static_assert(OFFSET_OF(EFI_HOB_GENERIC_HEADER, HobLength) == 2);

// Phase hand-off information table: the first HOB of the list.
#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009U
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);
static_assert(OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12);
static_assert(OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48);

// Memory allocation descriptor shared by the memory allocation HOBs.
struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  UINT8 Reserved[4];
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40);
static_assert(OFFSET_OF(EFI_HOB_MEMORY_ALLOCATION_HEADER, MemoryType) == 32);

// Memory allocation HOB.
struct EFI_HOB_MEMORY_ALLOCATION {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48);

// Memory allocation HOB describing the stack of the pre-DXE phase.
struct EFI_HOB_MEMORY_ALLOCATION_STACK {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_STACK) == 48);

// Memory allocation HOB describing the backing store of a register-stack architecture.
struct EFI_HOB_MEMORY_ALLOCATION_BSP_STORE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_BSP_STORE) == 48);

// Memory allocation HOB describing a loaded module (the DXE core).
struct EFI_HOB_MEMORY_ALLOCATION_MODULE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER MemoryAllocationHeader;
  EFI_GUID ModuleName;
  EFI_PHYSICAL_ADDRESS EntryPoint;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE) == 72);
static_assert(OFFSET_OF(EFI_HOB_MEMORY_ALLOCATION_MODULE, EntryPoint) == 64);

// Resource types of a resource descriptor HOB: an open enumeration.
typedef UINT32 EFI_RESOURCE_TYPE;
#define EFI_RESOURCE_SYSTEM_MEMORY ((EFI_RESOURCE_TYPE)0x00000000)
#define EFI_RESOURCE_MEMORY_MAPPED_IO ((EFI_RESOURCE_TYPE)0x00000001)
#define EFI_RESOURCE_IO ((EFI_RESOURCE_TYPE)0x00000002)
#define EFI_RESOURCE_FIRMWARE_DEVICE ((EFI_RESOURCE_TYPE)0x00000003)
#define EFI_RESOURCE_MEMORY_MAPPED_IO_PORT ((EFI_RESOURCE_TYPE)0x00000004)
#define EFI_RESOURCE_MEMORY_RESERVED ((EFI_RESOURCE_TYPE)0x00000005)
#define EFI_RESOURCE_IO_RESERVED ((EFI_RESOURCE_TYPE)0x00000006)
#define EFI_RESOURCE_MEMORY_UNACCEPTED ((EFI_RESOURCE_TYPE)0x00000007)
#define EFI_RESOURCE_MAX_MEMORY_TYPE ((EFI_RESOURCE_TYPE)0x00000008)

// Resource attribute bits of a resource descriptor HOB.
typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;
#define EFI_RESOURCE_ATTRIBUTE_PRESENT 0x00000001U
#define EFI_RESOURCE_ATTRIBUTE_INITIALIZED 0x00000002U
#define EFI_RESOURCE_ATTRIBUTE_TESTED 0x00000004U
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED 0x00000080U
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED 0x00000100U
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED 0x00000200U
#define EFI_RESOURCE_ATTRIBUTE_PERSISTENT 0x00800000U
#define EFI_RESOURCE_ATTRIBUTE_MORE_RELIABLE 0x02000000U
#define EFI_RESOURCE_ATTRIBUTE_SINGLE_BIT_ECC 0x00000008U
#define EFI_RESOURCE_ATTRIBUTE_MULTIPLE_BIT_ECC 0x00000010U
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_1 0x00000020U
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_2 0x00000040U
#define EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE 0x00000400U
#define EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE 0x00000800U
#define EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE 0x00001000U
#define EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE 0x00002000U
#define EFI_RESOURCE_ATTRIBUTE_16_BIT_IO 0x00004000U
#define EFI_RESOURCE_ATTRIBUTE_32_BIT_IO 0x00008000U
#define EFI_RESOURCE_ATTRIBUTE_64_BIT_IO 0x00010000U
#define EFI_RESOURCE_ATTRIBUTE_UNCACHED_EXPORTED 0x00020000U
#define EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTED 0x00040000U
#define EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTABLE 0x00080000U
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTABLE 0x00100000U
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTABLE 0x00200000U
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTABLE 0x00400000U
#define EFI_RESOURCE_ATTRIBUTE_PERSISTABLE 0x01000000U

// Resource descriptor HOB: a range of system memory, I/O or firmware device.
struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48);
static_assert(OFFSET_OF(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32);

// GUID extension HOB: a GUID naming the format of the data that follows, up to HobLength.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

// Firmware volume HOB.
struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24);

// Firmware volume HOB naming the file the volume was extracted from.
struct EFI_HOB_FIRMWARE_VOLUME2 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56);

// Firmware volume HOB with the authentication status of its extraction.
struct EFI_HOB_FIRMWARE_VOLUME3 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  BOOLEAN ExtractedFv;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(OFFSET_OF(EFI_HOB_FIRMWARE_VOLUME3, FvName) == 32);
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME3) == 64);

// CPU HOB: the widths of the processor's memory and I/O address spaces.
struct EFI_HOB_CPU {
  EFI_HOB_GENERIC_HEADER Header;
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
};
static_assert(sizeof(EFI_HOB_CPU) == 16);

// Memory pool HOB: pool memory of the pre-DXE phase follows the header.
struct EFI_HOB_MEMORY_POOL {
  EFI_HOB_GENERIC_HEADER Header;
};
static_assert(sizeof(EFI_HOB_MEMORY_POOL) == 8);

// UEFI capsule HOB: a capsule the pre-DXE phase coalesced.
struct EFI_HOB_UEFI_CAPSULE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_UEFI_CAPSULE) == 24);

// A view of one HOB under each of its possible types.
union EFI_PEI_HOB_POINTERS {
  EFI_HOB_GENERIC_HEADER *Header;
  EFI_HOB_HANDOFF_INFO_TABLE *HandoffInformationTable;
  EFI_HOB_MEMORY_ALLOCATION *MemoryAllocation;
  EFI_HOB_MEMORY_ALLOCATION_BSP_STORE *MemoryAllocationBspStore;
  EFI_HOB_MEMORY_ALLOCATION_STACK *MemoryAllocationStack;
  EFI_HOB_MEMORY_ALLOCATION_MODULE *MemoryAllocationModule;
  EFI_HOB_RESOURCE_DESCRIPTOR *ResourceDescriptor;
  EFI_HOB_GUID_TYPE *Guid;
  EFI_HOB_FIRMWARE_VOLUME *FirmwareVolume;
  EFI_HOB_FIRMWARE_VOLUME2 *FirmwareVolume2;
  EFI_HOB_FIRMWARE_VOLUME3 *FirmwareVolume3;
  EFI_HOB_CPU *Cpu;
  EFI_HOB_MEMORY_POOL *Pool;
  EFI_HOB_UEFI_CAPSULE *Capsule;
  UINT8 *Raw;
};
static_assert(sizeof(EFI_PEI_HOB_POINTERS) == 8);
