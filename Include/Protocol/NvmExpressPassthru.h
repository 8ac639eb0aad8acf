// NVM Express pass-through protocol: raw admin and I/O commands to an NVMe controller, and the
// mapping between namespace ids and device path nodes.
#pragma once
#include <Protocol/DevicePath.h>

// Carries raw commands to an NVMe controller and translates between namespace ids and device path
// nodes. A caller walks the ids with GetNextNamespace, fills a command and a completion record,
// ties them to its data buffers in a packet and submits that through PassThru. Mode states the
// limits to respect beforehand, such as buffer alignment and whether non-blocking requests work.
inline constinit EFI_GUID gEfiNvmExpressPassThruProtocolGuid = {
    0x52C78312, 0x8EDC, 0x4233, {0x98, 0xF2, 0x1A, 0x1A, 0xA5, 0xE3, 0x88, 0xA5}};

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL;

// Attribute bits of the pass-through mode.
#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL 0x0001U
#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_LOGICAL 0x0002U
// Without this bit PassThru blocks even when an event is supplied.
#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_NONBLOCKIO 0x0004U
#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM 0x0008U

struct EFI_NVM_EXPRESS_PASS_THRU_MODE {
  UINT32 Attributes;
  // Required alignment of the transfer and metadata buffers; 0 and 1 mean no restriction, other
  // values are powers of two. With 4, the low two address bits must be zero.
  UINT32 IoAlign;
  UINT32 NvmeVersion;
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_MODE) == 12);

// Queue types of a command packet.
#define NVME_ADMIN_QUEUE 0x00
#define NVME_IO_QUEUE 0x01

// Flags telling which command dwords of EFI_NVM_EXPRESS_COMMAND are valid.
#define CDW2_VALID 0x01U
#define CDW3_VALID 0x02U
// The bits jump from Cdw3 to Cdw10 because the dwords between hold the metadata and data pointers,
// which the driver fills in from the packet. A command using Cdw10 and Cdw11 sets Flags to 0x04 |
// 0x08 = 0x0C.
#define CDW10_VALID 0x04U
#define CDW11_VALID 0x08U
#define CDW12_VALID 0x10U
#define CDW13_VALID 0x20U
#define CDW14_VALID 0x40U
#define CDW15_VALID 0x80U

// Command dword 0: opcode in bits 0..7, fused operation in bits 8..9.
struct NVME_CDW0 {
  // The low two bits of an opcode encode the data direction; the packet has no separate field for
  // it.
  UINT32 Opcode : 8;
  UINT32 FusedOperation : 2;
  UINT32 Reserved : 22;
};
static_assert(sizeof(NVME_CDW0) == 4);
#define NORMAL_CMD 0x00
#define FUSED_FIRST_CMD 0x01
#define FUSED_SECOND_CMD 0x02

struct EFI_NVM_EXPRESS_COMMAND {
  NVME_CDW0 Cdw0;
  // A dword whose bit is clear here is not taken from this structure, so setting the value alone
  // is not enough. Three padding bytes follow, which puts Nsid at offset 8.
  UINT8 Flags;
  UINT32 Nsid;
  UINT32 Cdw2;
  UINT32 Cdw3;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  UINT32 Cdw13;
  UINT32 Cdw14;
  UINT32 Cdw15;
};
static_assert(OFFSET_OF(EFI_NVM_EXPRESS_COMMAND, Nsid) == 8);
static_assert(OFFSET_OF(EFI_NVM_EXPRESS_COMMAND, Cdw10) == 20);
static_assert(sizeof(EFI_NVM_EXPRESS_COMMAND) == 44);

// The completion queue entry of a command.
struct EFI_NVM_EXPRESS_COMPLETION {
  UINT32 DW0;
  UINT32 DW1;
  UINT32 DW2;
  // Holds the outcome: status code in bits 17..24 and status code type in bits 25..27, both zero
  // on success. Bit 16 is the phase tag, so testing the whole dword for zero is wrong.
  UINT32 DW3;
};
static_assert(sizeof(EFI_NVM_EXPRESS_COMPLETION) == 16);

struct EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET {
  // In units of 100 ns, so one second is 10,000,000; zero waits without limit.
  UINT64 CommandTimeout;
  VOID *TransferBuffer;
  UINT32 TransferLength;
  VOID *MetadataBuffer;
  UINT32 MetadataLength;
  UINT8 QueueType;
  EFI_NVM_EXPRESS_COMMAND *NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION *NvmeCompletion;
};
static_assert(OFFSET_OF(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, MetadataBuffer) == 24);
static_assert(OFFSET_OF(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, QueueType) == 36);
static_assert(OFFSET_OF(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, NvmeCmd) == 40);
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET) == 56);

// With a null Event the call blocks until completion. With non-blocking support and an event it
// may return earlier, so the packet and everything it points to must stay valid until the event is
// signalled.
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                               UINT32 NamespaceId,
                                                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet,
                                                               EFI_EVENT Event);
// Walks the namespaces: start with 0xFFFFFFFF; EFI_NOT_FOUND after the last.
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                                         UINT32 *NamespaceId);
// Returns a single newly allocated node, not a full path; the caller appends it to the
// controller's path and frees it. GetNamespace is the inverse.
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                                        UINT32 NamespaceId,
                                                                        EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                                    EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                                    UINT32 *NamespaceId);

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_NVM_EXPRESS_PASS_THRU_MODE *Mode;
  EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU PassThru;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE GetNextNamespace;
  EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH BuildDevicePath;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE GetNamespace;
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL) == 40);
