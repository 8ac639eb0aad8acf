// PCI I/O protocol: a PCI function's memory, I/O and configuration space, DMA mapping,
// attributes and option ROM, as its bus driver publishes them.
#pragma once
#include <Uefi/UefiSpec.h>

// Lays out the binary interface through which a driver reaches one PCI function: a table of
// function pointers followed by the size and address of the option ROM. For memory and I/O the
// caller picks a width, a BAR index and an offset from that BAR; configuration accesses take an
// offset alone. For DMA, Map turns a host buffer into a device address for the hardware, and the
// token it returns goes back to Unmap when the transfer is over. There are no function bodies
// here, so the order and size of the members are the contract, and the assertions pin them.
inline constinit EFI_GUID gEfiPciIoProtocolGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

// Declared ahead because the function types below take a pointer to the table that is itself built
// from them.
struct EFI_PCI_IO_PROTOCOL;

// Access widths: plain, FIFO (the device address does not advance) and fill (the buffer
// address does not advance).
typedef UINT32 EFI_PCI_IO_PROTOCOL_WIDTH;
// The values are laid out so that the low two bits give the element size as a power of two and the
// next two bits the mode. FifoUint32 is 6: 6 & 3 = 2 gives 1 << 2 = 4 bytes, and 6 >> 2 = 1
// selects FIFO.
#define EfiPciIoWidthUint8 ((EFI_PCI_IO_PROTOCOL_WIDTH)0)
#define EfiPciIoWidthUint16 ((EFI_PCI_IO_PROTOCOL_WIDTH)1)
#define EfiPciIoWidthUint32 ((EFI_PCI_IO_PROTOCOL_WIDTH)2)
#define EfiPciIoWidthUint64 ((EFI_PCI_IO_PROTOCOL_WIDTH)3)
#define EfiPciIoWidthFifoUint8 ((EFI_PCI_IO_PROTOCOL_WIDTH)4)
#define EfiPciIoWidthFifoUint16 ((EFI_PCI_IO_PROTOCOL_WIDTH)5)
#define EfiPciIoWidthFifoUint32 ((EFI_PCI_IO_PROTOCOL_WIDTH)6)
#define EfiPciIoWidthFifoUint64 ((EFI_PCI_IO_PROTOCOL_WIDTH)7)
#define EfiPciIoWidthFillUint8 ((EFI_PCI_IO_PROTOCOL_WIDTH)8)
#define EfiPciIoWidthFillUint16 ((EFI_PCI_IO_PROTOCOL_WIDTH)9)
#define EfiPciIoWidthFillUint32 ((EFI_PCI_IO_PROTOCOL_WIDTH)10)
#define EfiPciIoWidthFillUint64 ((EFI_PCI_IO_PROTOCOL_WIDTH)11)
// One past the last width, for range checks; it is not a width itself.
#define EfiPciIoWidthMaximum ((EFI_PCI_IO_PROTOCOL_WIDTH)12)

// BarIndex that passes the offset through as an absolute address.
#define EFI_PCI_IO_PASS_THROUGH_BAR 0xFF

// Attribute bits of a PCI function.
#define EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO 0x0001ULL
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO 0x0002ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO 0x0004ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY 0x0008ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO 0x0010ULL
#define EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO 0x0020ULL
#define EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO 0x0040ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE 0x0080ULL
#define EFI_PCI_IO_ATTRIBUTE_IO 0x0100ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY 0x0200ULL
#define EFI_PCI_IO_ATTRIBUTE_BUS_MASTER 0x0400ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED 0x0800ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE 0x1000ULL
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE 0x2000ULL
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM 0x4000ULL
#define EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE 0x8000ULL
// The _16 forms claim the ISA or VGA ports with full 16-bit address decoding. They lie above bit
// 15, so attribute masks have to be kept in 64-bit variables and not cut to 16 bits.
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO_16 0x10000ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16 0x20000ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 0x40000ULL
// 0x100 | 0x200 | 0x400 = 0x700: both kinds of decoding plus bus mastering, which DMA needs.
#define EFI_PCI_DEVICE_ENABLE (EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER)

// DMA operations of Map.
typedef UINT32 EFI_PCI_IO_PROTOCOL_OPERATION;
// Directions are seen from the device: a bus master read takes data out of system memory, as when
// sending a packet. A common buffer is accessed by both sides while it stays mapped.
#define EfiPciIoOperationBusMasterRead ((EFI_PCI_IO_PROTOCOL_OPERATION)0)
#define EfiPciIoOperationBusMasterWrite ((EFI_PCI_IO_PROTOCOL_OPERATION)1)
#define EfiPciIoOperationBusMasterCommonBuffer ((EFI_PCI_IO_PROTOCOL_OPERATION)2)
#define EfiPciIoOperationMaximum ((EFI_PCI_IO_PROTOCOL_OPERATION)3)

// Operations of Attributes.
typedef UINT32 EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION;
#define EfiPciIoAttributeOperationGet ((EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION)0)
// Set replaces the whole attribute state, while Enable and Disable change just the bits passed in.
// With 0x300 active, Enable of 0x400 gives 0x700, but Set of 0x400 leaves 0x400 alone.
#define EfiPciIoAttributeOperationSet ((EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION)1)
#define EfiPciIoAttributeOperationEnable ((EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION)2)
#define EfiPciIoAttributeOperationDisable ((EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION)3)
#define EfiPciIoAttributeOperationSupported ((EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION)4)
#define EfiPciIoAttributeOperationMaximum ((EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION)5)

// Reads the register repeatedly until (value & Mask) == Value or Delay, in units of 100 ns, runs
// out; a Delay of 10000 is 1 ms. Result receives the last value read.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                            UINT8 BarIndex, UINT64 Offset, UINT64 Mask, UINT64 Value,
                                                            UINT64 Delay, UINT64 *Result);
// Count is a number of elements, not bytes: Count 4 at a 32-bit width moves 16 bytes.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_IO_MEM)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_COPY_MEM)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                         UINT8 DestBarIndex, UINT64 DestOffset, UINT8 SrcBarIndex,
                                                         UINT64 SrcOffset, UINTN Count);
// NumberOfBytes is both input and output. The mapped length may come back smaller than requested,
// so the caller must read it again and split the transfer if needed.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_MAP)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                                                    VOID *HostAddress, UINTN *NumberOfBytes,
                                                    EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_UNMAP)(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping);
// Pages counts 4 KiB units; 3 pages are 12288 bytes. FreeBuffer needs the same count again.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER)(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type,
                                                                EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                                VOID **HostAddress, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_FREE_BUFFER)(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_FLUSH)(EFI_PCI_IO_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION)(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber,
                                                             UINTN *BusNumber, UINTN *DeviceNumber,
                                                             UINTN *FunctionNumber);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_ATTRIBUTES)(EFI_PCI_IO_PROTOCOL *This,
                                                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                                           UINT64 Attributes, UINT64 *Result);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES)(EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex,
                                                                   UINT64 *Supports, VOID **Resources);
// Attributes comes before BarIndex here, the reverse of the order a reader may expect from
// GetBarAttributes. Offset and Length are pointers because the range actually affected is reported
// back.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES)(EFI_PCI_IO_PROTOCOL *This, UINT64 Attributes,
                                                                   UINT8 BarIndex, UINT64 *Offset, UINT64 *Length);

// Read and write members of one address space.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  // Read and Write have the same type, so swapping them would still compile and would turn reads
  // into device writes.
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ACCESS) == 16);

// A type of its own, because configuration functions take no BAR index and a 32-bit offset.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS) == 16);

struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_PCI_IO_PROTOCOL_COPY_MEM CopyMem;
  EFI_PCI_IO_PROTOCOL_MAP Map;
  EFI_PCI_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES GetBarAttributes;
  EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES SetBarAttributes;
  UINT64 RomSize;
  VOID *RomImage;
};
// Two poll pointers (16 bytes) and the Mem and Io pairs (16 each) come first: 16 + 16 + 16 = 48.
// These figures assume 8-byte pointers.
static_assert(OFFSET_OF(EFI_PCI_IO_PROTOCOL, Pci) == 48);
// Pci ends at 64, and the six pointers from CopyMem to Flush add 48, which gives 112.
static_assert(OFFSET_OF(EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
static_assert(OFFSET_OF(EFI_PCI_IO_PROTOCOL, RomSize) == 144);
// The ROM size and pointer add 8 bytes each to the offset 144.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);
