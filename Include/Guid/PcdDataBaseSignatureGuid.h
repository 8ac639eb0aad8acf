// The configuration database image: the byte layout shared by the database generator and
// Almanac. Two parts exist: the PEI part (handed over in a GUID-extension HOB) and the DXE part
// (the raw section of Almanac's own firmware file). Both start with the same 80-byte header; all
// multi-byte fields are little-endian and every offset counts from the first byte of the part.
// The structs document the layout; code that reads outside bytes reads fields through a
// bounds-checked reader at these offsets rather than casting.
#pragma once
#include <Uefi/UefiBaseType.h>

// Signature of a DXE part: 3C7D193C-682C-4C14-A68F-552DEA4F437E
inline constinit EFI_GUID gPcdDataBaseSignatureGuid = {
    0x3C7D193C, 0x682C, 0x4C14, {0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E}};
// Name of the GUID-extension HOBs that carry the PEI part (first HOB) and the full PEI image with
// its SKU delta records (second HOB): EA296D92-0B69-423C-8C28-33B4E0A91268
inline constinit EFI_GUID gPcdDataBaseHobGuid = {
    0xEA296D92, 0x0B69, 0x423C, {0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68}};
// File name of Almanac in the firmware volume; its raw section 0 is the DXE image and its raw
// section 1 (when present) the vital-product-data region: 80CF7257-87AB-47F9-A3FE-D50B76D89541
inline constinit EFI_GUID gPcdDxeFileGuid = {
    0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};

#define PCD_DATABASE_FORMAT_VERSION 7U

// Image header, at offset 0 of both parts.
struct PCD_DATABASE_HEADER {
  EFI_GUID Signature;        // gPcdDataBaseSignatureGuid (DXE part)
  UINT32 FormatVersion;      // PCD_DATABASE_FORMAT_VERSION (DXE part)
  UINT32 ImageLength;        // bytes of initialised image; SKU delta records follow at ALIGN 8
  UINT64 CurrentSkuId;       // SKU in force, 0 = default
  UINT32 GeneratorTag;       // written by the generator, not read by the driver
  UINT32 ZeroAreaSize;       // zero-filled value storage after the initialised image (not in the file)
  UINT32 TokenTableOffset;   // TokenCount descriptors (UINT32)
  UINT32 ExMapOffset;        // ExMapCount PCD_EX_MAP_ENTRY
  UINT32 GuidTableOffset;    // GuidCount EFI_GUID, 4-byte aligned
  UINT32 StringTableOffset;  // byte-addressed string table
  UINT32 SizeTableOffset;    // MaxSize, CurrentSize pairs of pointer tokens (UINT16 each)
  UINT32 SkuTableOffset;     // UINT64 count, then the SKU ids
  UINT32 NameTableOffset;    // TokenCount PCD_NAME_ENTRY, or 0 when the image has no names
  UINT16 TokenCount;
  UINT16 ExMapCount;
  UINT16 GuidCount;
  UINT8 Reserved[6];
};
static_assert(sizeof(PCD_DATABASE_HEADER) == 80);
static_assert(OFFSET_OF(PCD_DATABASE_HEADER, FormatVersion) == 16 && OFFSET_OF(PCD_DATABASE_HEADER, ImageLength) == 20);
static_assert(OFFSET_OF(PCD_DATABASE_HEADER, CurrentSkuId) == 24 && OFFSET_OF(PCD_DATABASE_HEADER, GeneratorTag) == 32);
static_assert(OFFSET_OF(PCD_DATABASE_HEADER, ZeroAreaSize) == 36 &&
              OFFSET_OF(PCD_DATABASE_HEADER, TokenTableOffset) == 40);
static_assert(OFFSET_OF(PCD_DATABASE_HEADER, ExMapOffset) == 44 &&
              OFFSET_OF(PCD_DATABASE_HEADER, GuidTableOffset) == 48);
static_assert(OFFSET_OF(PCD_DATABASE_HEADER, StringTableOffset) == 52 &&
              OFFSET_OF(PCD_DATABASE_HEADER, SizeTableOffset) == 56);
static_assert(OFFSET_OF(PCD_DATABASE_HEADER, SkuTableOffset) == 60 &&
              OFFSET_OF(PCD_DATABASE_HEADER, NameTableOffset) == 64);
static_assert(OFFSET_OF(PCD_DATABASE_HEADER, TokenCount) == 68 && OFFSET_OF(PCD_DATABASE_HEADER, ExMapCount) == 70);
static_assert(OFFSET_OF(PCD_DATABASE_HEADER, GuidCount) == 72);

// Local token number (descriptor) fields. Storage kind: bits 31, 30 and 28.
#define PCD_TYPE_SHIFT 28
#define PCD_TYPE_DATA (0x0U << PCD_TYPE_SHIFT)
#define PCD_TYPE_HII (0x8U << PCD_TYPE_SHIFT)
#define PCD_TYPE_VPD (0x4U << PCD_TYPE_SHIFT)
#define PCD_TYPE_STRING (0x1U << PCD_TYPE_SHIFT)
#define PCD_TYPE_ALL_SET (PCD_TYPE_DATA | PCD_TYPE_HII | PCD_TYPE_VPD | PCD_TYPE_STRING)
// Datum size code: bits 27..24, the byte size of the value, 0 for a pointer (buffer) datum.
#define PCD_DATUM_TYPE_SHIFT 24
#define PCD_DATUM_TYPE_POINTER (0x0U << 24)
#define PCD_DATUM_TYPE_UINT8 (0x1U << 24)
#define PCD_DATUM_TYPE_UINT16 (0x2U << 24)
#define PCD_DATUM_TYPE_UINT32 (0x4U << 24)
#define PCD_DATUM_TYPE_UINT64 (0x8U << 24)
#define PCD_DATUM_TYPE_ALL_SET                                                                     \
  (PCD_DATUM_TYPE_POINTER | PCD_DATUM_TYPE_UINT8 | PCD_DATUM_TYPE_UINT16 | PCD_DATUM_TYPE_UINT32 | \
   PCD_DATUM_TYPE_UINT64)
// Bit 20: a 1-byte datum that is a BOOLEAN.
#define PCD_DATUM_TYPE_UINT8_BOOLEAN (0x1U << 20)
// Everything else is the storage offset; bits 29 and 21..23 belong to it.
#define LOCAL_TOKEN_NUMBER_OFFSET_MASK (~(PCD_TYPE_ALL_SET | PCD_DATUM_TYPE_ALL_SET | PCD_DATUM_TYPE_UINT8_BOOLEAN))
static_assert(PCD_TYPE_ALL_SET == 0xD0000000U && PCD_DATUM_TYPE_ALL_SET == 0x0F000000U);
static_assert(LOCAL_TOKEN_NUMBER_OFFSET_MASK == 0x20EFFFFFU);

// Storage record of a variable-backed token (kinds PCD_TYPE_HII and PCD_TYPE_HII|PCD_TYPE_STRING).
#pragma pack(push, 1)
struct VARIABLE_HEAD {
  UINT32 NameOffset;          // string table offset of the UCS-2 variable name
  UINT32 DefaultOffset;       // part offset of the default storage (string kind: of a string offset)
  UINT16 GuidIndex;           // GUID table index of the vendor GUID
  UINT16 VariableOffset;      // offset of the value inside the variable's data
  UINT32 VariableAttributes;  // attributes to write with; 0 keeps the existing ones
  UINT16 PropertyFlags;       // VARIABLE_PROPERTY_READ_ONLY
};
#pragma pack(pop)
static_assert(sizeof(VARIABLE_HEAD) == 18);
static_assert(OFFSET_OF(VARIABLE_HEAD, GuidIndex) == 8 && OFFSET_OF(VARIABLE_HEAD, VariableOffset) == 10);
static_assert(OFFSET_OF(VARIABLE_HEAD, VariableAttributes) == 12 && OFFSET_OF(VARIABLE_HEAD, PropertyFlags) == 16);
#define VARIABLE_PROPERTY_READ_ONLY 0x0001U

// One entry of the extended-token map.
struct PCD_EX_MAP_ENTRY {
  UINT32 ExNumber;        // number inside the token space
  UINT16 TokenNumber;     // global token number
  UINT16 SpaceGuidIndex;  // GUID table index of the token space
};
static_assert(sizeof(PCD_EX_MAP_ENTRY) == 8);
static_assert(OFFSET_OF(PCD_EX_MAP_ENTRY, TokenNumber) == 4 && OFFSET_OF(PCD_EX_MAP_ENTRY, SpaceGuidIndex) == 6);

// One entry of the name table: string table offsets of the ASCII token-space and token names.
struct PCD_NAME_ENTRY {
  UINT32 TokenSpaceNameOffset;
  UINT32 TokenNameOffset;
};
static_assert(sizeof(PCD_NAME_ENTRY) == 8);

// Header of a SKU delta record, followed by (RecordLength - 20) / 4 entries: bits 0..23 the part
// offset, bits 24..31 the byte to store there. Records start at 8-byte boundaries.
#pragma pack(push, 1)
struct PCD_SKU_DELTA_HEADER {
  UINT64 SkuId;
  UINT64 BaseSkuId;     // only records relative to the default SKU (0) are applied
  UINT32 RecordLength;  // whole record, header included
};
#pragma pack(pop)
static_assert(sizeof(PCD_SKU_DELTA_HEADER) == 20);
static_assert(OFFSET_OF(PCD_SKU_DELTA_HEADER, BaseSkuId) == 8 && OFFSET_OF(PCD_SKU_DELTA_HEADER, RecordLength) == 16);
#define PCD_SKU_DELTA_OFFSET_MASK 0x00FFFFFFU
#define PCD_SKU_DELTA_VALUE_SHIFT 24
