// PCI root bridge I/O protocol: memory, I/O and configuration access below one root bridge,
// addressed by absolute address (configuration: EFI_PCI_ADDRESS).
#pragma once
#include <Uefi/UefiSpec.h>

// Describes the table of function pointers for reaching everything below one PCI root bridge,
// without going through a particular function's BARs. Memory, I/O and configuration accesses share
// one function type, and the member group that is called decides how the 64-bit address is read.
// DMA follows the order allocate or supply a buffer, Map, run the transfer, Unmap, and free the
// buffer if it was allocated here. The rest queries or changes the attributes and resources of the
// bridge. As in any published protocol, callers depend on member offsets, which the assertions at
// the end check.
inline constinit EFI_GUID gEfiPciRootBridgeIoProtocolGuid = {
    0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Needed before the function types, whose first parameter points to this still incomplete type.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

typedef UINT32 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH;
// Element size is 1 << (Width & 3) bytes, and Width >> 2 tells plain (0), FIFO (1) and fill (2)
// apart. FillUint16 is 9: 9 & 3 = 1 gives 2 bytes, and 9 >> 2 = 2 gives fill.
#define EfiPciWidthUint8 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)0)
#define EfiPciWidthUint16 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)1)
#define EfiPciWidthUint32 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)2)
#define EfiPciWidthUint64 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)3)
#define EfiPciWidthFifoUint8 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)4)
#define EfiPciWidthFifoUint16 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)5)
#define EfiPciWidthFifoUint32 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)6)
#define EfiPciWidthFifoUint64 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)7)
#define EfiPciWidthFillUint8 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)8)
#define EfiPciWidthFillUint16 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)9)
#define EfiPciWidthFillUint32 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)10)
#define EfiPciWidthFillUint64 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)11)
// Upper bound for checks: valid widths are below 12.
#define EfiPciWidthMaximum ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)12)

typedef UINT32 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION;
#define EfiPciOperationBusMasterRead ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION)0)
#define EfiPciOperationBusMasterWrite ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION)1)
#define EfiPciOperationBusMasterCommonBuffer ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION)2)
// The 64 forms are for devices that can issue addresses above 4 GB. Each is its plain counterpart
// plus 3, so BusMasterWrite, 1, becomes BusMasterWrite64, 4.
#define EfiPciOperationBusMasterRead64 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION)3)
#define EfiPciOperationBusMasterWrite64 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION)4)
#define EfiPciOperationBusMasterCommonBuffer64 ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION)5)
#define EfiPciOperationMaximum ((EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION)6)

// Configuration address of a register: bus, device, function and register (0..255); registers
// above 255 go in ExtendedRegister with Register 0.
#define EFI_PCI_ADDRESS(Bus, Device, Function, Register) \
  ((UINT64)((((UINT64)(Bus)) << 24) | (((UINT64)(Device)) << 16) | (((UINT64)(Function)) << 8) | ((UINT64)(Register))))

// Byte view of the value EFI_PCI_ADDRESS builds; on a little-endian machine the lowest byte is
// Register. Bus 2, device 3, function 1, register 0x10 gives 0x02030110, stored as 10 01 03 02.
// The extended register fills the upper 32 bits, so register 0x100 of that function is
// 0x0000010002030100.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS {
  UINT8 Register;
  UINT8 Function;
  UINT8 Device;
  UINT8 Bus;
  UINT32 ExtendedRegister;
};
// Has to stay as large as the UINT64 address it overlays.
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS) == 8);

// Attribute bits of a root bridge (the same values as the PCI I/O attributes).
#define EFI_PCI_ATTRIBUTE_ISA_MOTHERBOARD_IO 0x0001ULL
#define EFI_PCI_ATTRIBUTE_ISA_IO 0x0002ULL
#define EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO 0x0004ULL
#define EFI_PCI_ATTRIBUTE_VGA_MEMORY 0x0008ULL
#define EFI_PCI_ATTRIBUTE_VGA_IO 0x0010ULL
#define EFI_PCI_ATTRIBUTE_IDE_PRIMARY_IO 0x0020ULL
#define EFI_PCI_ATTRIBUTE_IDE_SECONDARY_IO 0x0040ULL
#define EFI_PCI_ATTRIBUTE_MEMORY_WRITE_COMBINE 0x0080ULL
// The values jump from 0x80 to 0x800 because the PCI I/O bits between them (I/O, memory and bus
// master enable) belong to a single function, not to a bridge. The embedded device and ROM bits
// are left out below in the same way.
#define EFI_PCI_ATTRIBUTE_MEMORY_CACHED 0x0800ULL
#define EFI_PCI_ATTRIBUTE_MEMORY_DISABLE 0x1000ULL
#define EFI_PCI_ATTRIBUTE_DUAL_ADDRESS_CYCLE 0x8000ULL
#define EFI_PCI_ATTRIBUTE_ISA_IO_16 0x10000ULL
#define EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO_16 0x20000ULL
#define EFI_PCI_ATTRIBUTE_VGA_IO_16 0x40000ULL

// Ends when (value & Mask) == Value or when Delay, counted in 100 ns units, has passed. The
// address is complete in itself: there is no BAR index to add a base.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                        UINT64 Address, UINT64 Mask, UINT64 Value,
                                                                        UINT64 Delay, UINT64 *Result);
// Shared by Mem, Io and Pci. Address is a memory address, a port or an EFI_PCI_ADDRESS value
// depending on the member called, and the compiler can't catch a mix-up. Count is in elements of
// Width.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                   UINT64 Address, UINTN Count, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                     EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                     UINT64 DestAddress, UINT64 SrcAddress,
                                                                     UINTN Count);
// On return NumberOfBytes holds the length really mapped, which may be shorter than asked for.
// Mapping must be kept until Unmap, since it is what identifies the mapping there.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
                                                                VOID *HostAddress, UINTN *NumberOfBytes,
                                                                EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID *Mapping);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                            EFI_ALLOCATE_TYPE Type,
                                                                            EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                                            VOID **HostAddress, UINT64 Attributes);
// Pages must match the count given when the buffer was allocated.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                        UINTN Pages, VOID *HostAddress);
// Pushes posted writes from PCI bus masters through to system memory, so that the processor sees
// the data.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This);
// Returns the supported and the current bits through two separate pointers, where PCI I/O uses one
// function with an operation code.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                           UINT64 *Supports, UINT64 *Attributes);
// ResourceBase and ResourceLength describe the range for attributes that apply to a memory range,
// such as write combining, and are pointers because the range used is returned.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                           UINT64 Attributes, UINT64 *ResourceBase,
                                                                           UINT64 *ResourceLength);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                          VOID **Resources);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS) == 16);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  // Stands before the function pointers, so each shared member lies 8 bytes further on than in the
  // PCI I/O table. The two tables can't be cast to each other.
  EFI_HANDLE ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  // Unlike in PCI I/O, this uses the same access type as Mem and Io, since the configuration
  // address fits in the 64-bit Address parameter.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM CopyMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP Map;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES GetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION Configuration;
  // Held by value. Bus numbers repeat between segments, so a device is identified only by segment
  // and bus together.
  UINT32 SegmentNumber;
};
// Parent handle 8, two poll pointers 16, Mem and Io 32: 56 in total.
static_assert(OFFSET_OF(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 56);
// Pci ends at 72, and eight pointers, CopyMem to SetAttributes, take 64 more.
static_assert(OFFSET_OF(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Configuration) == 136);
// Configuration ends at 144; the 4-byte segment number is padded to 8 for pointer alignment, which
// makes 152.
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL) == 152);
