// The DXE services table: the global coherency domain (GCD) memory and I/O space services and
// the dispatcher services, with the descriptor types they take.
#pragma once
#include <Pi/PiMultiPhase.h>
#include <Uefi/UefiSpec.h>

// GCD memory space types: an open enumeration.
typedef UINT32 EFI_GCD_MEMORY_TYPE;
// The value is zero, so a zero-filled descriptor reads as non-existent space rather than as
// reserved or usable memory.
#define EfiGcdMemoryTypeNonExistent ((EFI_GCD_MEMORY_TYPE)0)
#define EfiGcdMemoryTypeReserved ((EFI_GCD_MEMORY_TYPE)1)
#define EfiGcdMemoryTypeSystemMemory ((EFI_GCD_MEMORY_TYPE)2)
#define EfiGcdMemoryTypeMemoryMappedIo ((EFI_GCD_MEMORY_TYPE)3)
#define EfiGcdMemoryTypePersistent ((EFI_GCD_MEMORY_TYPE)4)
#define EfiGcdMemoryTypeMoreReliable ((EFI_GCD_MEMORY_TYPE)5)
#define EfiGcdMemoryTypeUnaccepted ((EFI_GCD_MEMORY_TYPE)6)
// One past the last named type: a bound for range checks, not a type to pass to a service. The
// enumeration is a plain UINT32, so the compiler accepts values at or above it.
#define EfiGcdMemoryTypeMaximum ((EFI_GCD_MEMORY_TYPE)7)

// GCD I/O space types.
typedef UINT32 EFI_GCD_IO_TYPE;
#define EfiGcdIoTypeNonExistent ((EFI_GCD_IO_TYPE)0)
#define EfiGcdIoTypeReserved ((EFI_GCD_IO_TYPE)1)
#define EfiGcdIoTypeIo ((EFI_GCD_IO_TYPE)2)
#define EfiGcdIoTypeMaximum ((EFI_GCD_IO_TYPE)3)

// How AllocateMemorySpace and AllocateIoSpace search for a range.
typedef UINT32 EFI_GCD_ALLOCATE_TYPE;
// For the two "any" searches, BaseAddress only returns the range that was found.
#define EfiGcdAllocateAnySearchBottomUp ((EFI_GCD_ALLOCATE_TYPE)0)
// For the two "max address" searches, BaseAddress holds the upper limit on entry and the range
// that was found on return, so reload it before a retry.
#define EfiGcdAllocateMaxAddressSearchBottomUp ((EFI_GCD_ALLOCATE_TYPE)1)
// No search is made: the range must start exactly at the BaseAddress passed in.
#define EfiGcdAllocateAddress ((EFI_GCD_ALLOCATE_TYPE)2)
#define EfiGcdAllocateAnySearchTopDown ((EFI_GCD_ALLOCATE_TYPE)3)
#define EfiGcdAllocateMaxAddressSearchTopDown ((EFI_GCD_ALLOCATE_TYPE)4)
#define EfiGcdMaxAllocateType ((EFI_GCD_ALLOCATE_TYPE)5)

// GCD memory space descriptor; Capabilities and Attributes use the EFI_MEMORY_* bits.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  // The four 64-bit members before this one fill bytes 0 to 31. This 4-byte value sits at 32 and
  // is followed by 4 bytes of padding, because the handles need 8-byte alignment and so start at
  // 40.
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
// The size is also the step between entries of the array GetMemorySpaceMap returns, so a different
// size would misplace every entry after the first.
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);
static_assert(OFFSET_OF(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, GcdMemoryType) == 32);
static_assert(OFFSET_OF(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, ImageHandle) == 40);

// GCD I/O space descriptor.
struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  // Placed at 16 with 4 bytes of padding after it, which puts ImageHandle at 24 and ends the
  // structure at 40.
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR) == 40);
static_assert(OFFSET_OF(EFI_GCD_IO_SPACE_DESCRIPTOR, ImageHandle) == 24);

// Capabilities limits what may later be set on the range: SetMemorySpaceAttributes can turn on
// only attributes that the range is capable of.
typedef EFI_STATUS(EFIAPI *EFI_ADD_MEMORY_SPACE)(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                                 UINT64 Length, UINT64 Capabilities);
// Alignment is a power-of-two exponent, not a byte count: 0 allows any address and 12 asks for a 4
// KiB boundary. BaseAddress is read as well as written, depending on GcdAllocateType.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_MEMORY_SPACE)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                      EFI_GCD_MEMORY_TYPE GcdMemoryType, UINTN Alignment, UINT64 Length,
                                                      EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle,
                                                      EFI_HANDLE DeviceHandle);
// Undoes an allocation but leaves the range in the map with its type, ready to be allocated again.
typedef EFI_STATUS(EFIAPI *EFI_FREE_MEMORY_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
// Undoes AddMemorySpace and makes the range non-existent. An allocated range has to be freed
// first.
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_MEMORY_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_DESCRIPTOR)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                            EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_ATTRIBUTES)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                            UINT64 Attributes);
// The service allocates the array and hands it to the caller, who releases it with FreePool. It is
// a snapshot, so later changes to the space do not appear in it.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_MAP)(UINTN *NumberOfDescriptors,
                                                     EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
typedef EFI_STATUS(EFIAPI *EFI_ADD_IO_SPACE)(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                             UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_IO_SPACE)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType,
                                                  UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                  EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
typedef EFI_STATUS(EFIAPI *EFI_FREE_IO_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_IO_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_DESCRIPTOR)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                        EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_MAP)(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);
typedef EFI_STATUS(EFIAPI *EFI_DISPATCH)(VOID);
// Requests a driver whose dependency expression starts with EFI_DEP_SOR. The file is identified by
// volume handle and name together, and it is started by a later Dispatch call, not by this one.
typedef EFI_STATUS(EFIAPI *EFI_SCHEDULE)(EFI_HANDLE FirmwareVolumeHandle, CONST EFI_GUID *FileName);
typedef EFI_STATUS(EFIAPI *EFI_TRUST)(EFI_HANDLE FirmwareVolumeHandle, CONST EFI_GUID *FileName);
// FirmwareVolumeHandle is an output here, unlike in EFI_SCHEDULE: it receives the handle created
// for the volume.
typedef EFI_STATUS(EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME)(CONST VOID *FirmwareVolumeHeader, UINTN Size,
                                                        EFI_HANDLE *FirmwareVolumeHandle);
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_CAPABILITIES)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                              UINT64 Capabilities);

// SIGNATURE_64 puts the first character in the lowest byte, so the table begins with the text
// DXE_SERV in little-endian memory.
#define DXE_SERVICES_SIGNATURE SIGNATURE_64('D', 'X', 'E', '_', 'S', 'E', 'R', 'V')
#define DXE_SERVICES_REVISION PI_SPECIFICATION_VERSION

// The DXE services table, published in the system configuration table.
struct EFI_DXE_SERVICES {
  // The header carries a CRC32 over the table, so replacing a service pointer requires the
  // checksum to be computed again.
  EFI_TABLE_HEADER Hdr;
  // Global coherency domain services
  EFI_ADD_MEMORY_SPACE AddMemorySpace;
  EFI_ALLOCATE_MEMORY_SPACE AllocateMemorySpace;
  EFI_FREE_MEMORY_SPACE FreeMemorySpace;
  EFI_REMOVE_MEMORY_SPACE RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  EFI_SET_MEMORY_SPACE_ATTRIBUTES SetMemorySpaceAttributes;
  EFI_GET_MEMORY_SPACE_MAP GetMemorySpaceMap;
  EFI_ADD_IO_SPACE AddIoSpace;
  EFI_ALLOCATE_IO_SPACE AllocateIoSpace;
  EFI_FREE_IO_SPACE FreeIoSpace;
  EFI_REMOVE_IO_SPACE RemoveIoSpace;
  EFI_GET_IO_SPACE_DESCRIPTOR GetIoSpaceDescriptor;
  EFI_GET_IO_SPACE_MAP GetIoSpaceMap;
  // Dispatcher services
  EFI_DISPATCH Dispatch;
  EFI_SCHEDULE Schedule;
  EFI_TRUST Trust;
  // Service to process a single firmware volume found in a capsule
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;
  // Extension of the global coherency domain services
  EFI_SET_MEMORY_SPACE_CAPABILITIES SetMemorySpaceCapabilities;
};
typedef EFI_DXE_SERVICES DXE_SERVICES;
// The header takes 24 bytes and each pointer 8. Seven memory services give 24 + 56 = 80, six I/O
// services give 80 + 48 = 128, and three dispatcher services give 128 + 24 = 152. Callers reach
// services by these offsets, so members must not be reordered.
static_assert(OFFSET_OF(EFI_DXE_SERVICES, AddMemorySpace) == 24);
static_assert(OFFSET_OF(EFI_DXE_SERVICES, AddIoSpace) == 80);
static_assert(OFFSET_OF(EFI_DXE_SERVICES, Dispatch) == 128);
static_assert(OFFSET_OF(EFI_DXE_SERVICES, ProcessFirmwareVolume) == 152);
static_assert(sizeof(EFI_DXE_SERVICES) == 168);
