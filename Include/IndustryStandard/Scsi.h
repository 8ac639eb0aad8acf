// SCSI: command opcodes, peripheral device types, and the standard INQUIRY and fixed-format
// sense data.
#pragma once
#include <Base.h>

// Command opcodes.
#define EFI_SCSI_OP_TEST_UNIT_READY 0x00
#define EFI_SCSI_OP_REQUEST_SENSE 0x03
#define EFI_SCSI_OP_INQUIRY 0x12
#define EFI_SCSI_OP_MODE_SENSE6 0x1A
#define EFI_SCSI_OP_START_STOP_UNIT 0x1B
#define EFI_SCSI_OP_READ_CAPACITY 0x25
#define EFI_SCSI_OP_READ10 0x28
#define EFI_SCSI_OP_WRITE10 0x2A
#define EFI_SCSI_OP_READ16 0x88
#define EFI_SCSI_OP_WRITE16 0x8A
#define EFI_SCSI_OP_READ_CAPACITY16 0x9E
#define EFI_SCSI_OP_REPORT_LUNS 0xA0

// Peripheral device types (bits 0..4 of INQUIRY byte 0).
#define EFI_SCSI_TYPE_DISK 0x00
#define EFI_SCSI_TYPE_TAPE 0x01
#define EFI_SCSI_TYPE_PRINTER 0x02
#define EFI_SCSI_TYPE_PROCESSOR 0x03
#define EFI_SCSI_TYPE_WORM 0x04
#define EFI_SCSI_TYPE_CDROM 0x05
#define EFI_SCSI_TYPE_SCANNER 0x06
#define EFI_SCSI_TYPE_OPTICAL 0x07
#define EFI_SCSI_TYPE_MEDIUMCHANGER 0x08
#define EFI_SCSI_TYPE_COMMUNICATION 0x09
#define EFI_SCSI_TYPE_RAID 0x0C
#define EFI_SCSI_TYPE_SES 0x0D
#define EFI_SCSI_TYPE_RBC 0x0E
#define EFI_SCSI_TYPE_OCRW 0x0F
#define EFI_SCSI_TYPE_BRIDGE 0x10
#define EFI_SCSI_TYPE_OSD 0x11
#define EFI_SCSI_TYPE_WLUN 0x1E
#define EFI_SCSI_TYPE_UNKNOWN 0x1F

#pragma pack(push, 1)

// Standard INQUIRY data (96 bytes). Identification strings are ASCII, space-padded.
struct EFI_SCSI_INQUIRY_DATA {
  UINT8 Peripheral;  // type in bits 0..4, qualifier in bits 5..7
  UINT8 Removable;   // bit 7: removable medium
  UINT8 Version;
  UINT8 ResponseDataFormat;
  UINT8 AdditionalLength;
  UINT8 Flags5;
  UINT8 Flags6;
  UINT8 Flags7;
  CHAR8 VendorIdentification[8];
  CHAR8 ProductIdentification[16];
  CHAR8 ProductRevisionLevel[4];
  UINT8 VendorSpecific[20];
  UINT8 Reserved56[2];
  UINT16 VersionDescriptors[8];
  UINT8 Reserved74[22];
};
static_assert(OFFSET_OF(EFI_SCSI_INQUIRY_DATA, VendorIdentification) == 8);
static_assert(OFFSET_OF(EFI_SCSI_INQUIRY_DATA, ProductIdentification) == 16);
static_assert(OFFSET_OF(EFI_SCSI_INQUIRY_DATA, ProductRevisionLevel) == 32);
static_assert(sizeof(EFI_SCSI_INQUIRY_DATA) == 96);

#define EFI_SCSI_PERIPHERAL_TYPE_MASK 0x1F
#define EFI_SCSI_REMOVABLE_MEDIUM 0x80

// Fixed-format sense data.
struct EFI_SCSI_SENSE_DATA {
  UINT8 ErrorCode;  // response code in bits 0..6, valid in bit 7
  UINT8 SegmentNumber;
  UINT8 SenseKey;  // key in bits 0..3
  UINT8 Information[4];
  UINT8 AdditionalSenseLength;
  UINT8 CommandSpecificInformation[4];
  UINT8 AdditionalSenseCode;
  UINT8 AdditionalSenseCodeQualifier;
  UINT8 FieldReplaceableUnitCode;
  UINT8 SenseKeySpecific[3];
};
static_assert(OFFSET_OF(EFI_SCSI_SENSE_DATA, AdditionalSenseCode) == 12);
static_assert(sizeof(EFI_SCSI_SENSE_DATA) == 18);

#pragma pack(pop)
