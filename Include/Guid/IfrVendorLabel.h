// The vendor GUID of the extended IFR opcodes that the menus use: labels that mark where run-time
// opcodes are spliced into a form, and banner lines of the front page. Both are EFI_IFR_GUID_OP
// opcodes with this GUID followed by an extended opcode byte.
#pragma once
#include <Uefi/UefiInternalFormRepresentation.h>

// Initializer form, usable in constant expressions (compiled forms).
#define IFR_VENDOR_LABEL_GUID                                                      \
  {                                                                                \
    0x0F0B1735, 0x87A0, 0x4193, { 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE } \
  }
inline constinit EFI_GUID gIfrVendorLabelGuid = IFR_VENDOR_LABEL_GUID;
// The name the menus use for it.
#define IfrVendorLabelGuid gIfrVendorLabelGuid

// Extended opcodes that follow the GUID.
#define IFR_VENDOR_EXTEND_OP_LABEL 0x00
#define IFR_VENDOR_EXTEND_OP_BANNER 0x01

// Label number of the end label that closes every run-time region.
#define IFR_VENDOR_LABEL_END 0xFFFF

#pragma pack(push, 1)

// Label: marks a position in a form by number (21 bytes).
struct IFR_VENDOR_LABEL {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Number;
};
static_assert(sizeof(IFR_VENDOR_LABEL) == 21);
static_assert(OFFSET_OF(IFR_VENDOR_LABEL, ExtendOpCode) == 18 && OFFSET_OF(IFR_VENDOR_LABEL, Number) == 19);

// Banner line: a text shown at a line and alignment of the front page banner (24 bytes).
struct IFR_VENDOR_BANNER {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  EFI_STRING_ID Title;
  UINT16 LineNumber;
  UINT8 Alignment;
};
static_assert(sizeof(IFR_VENDOR_BANNER) == 24);
static_assert(OFFSET_OF(IFR_VENDOR_BANNER, Title) == 19 && OFFSET_OF(IFR_VENDOR_BANNER, Alignment) == 23);

#define IFR_VENDOR_BANNER_ALIGN_LEFT 0
#define IFR_VENDOR_BANNER_ALIGN_CENTER 1
#define IFR_VENDOR_BANNER_ALIGN_RIGHT 2

#pragma pack(pop)
