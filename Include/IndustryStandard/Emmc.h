// eMMC device: the card identification (CID) register as a host controller returns it,
// 16 bytes with the register's least significant byte first.
#pragma once
#include <Base.h>

#pragma pack(push, 1)

// CID register. ProductName keeps the register's bit order: ProductName[5] holds the first
// character of the name.
struct EMMC_CID {
  UINT8 Crc;                // bits 7..1: CRC7, bit 0: always 1
  UINT8 ManufacturingDate;  // month in bits 4..7, year in bits 0..3
  UINT8 ProductSerialNumber[4];
  UINT8 ProductRevision;  // BCD major.minor
  CHAR8 ProductName[6];
  UINT8 OemId;
  UINT8 DeviceType;  // bits 0..1: 0 removable, 1 BGA, 2 POP
  UINT8 ManufacturerId;
};
static_assert(OFFSET_OF(EMMC_CID, ProductSerialNumber) == 2);
static_assert(OFFSET_OF(EMMC_CID, ProductName) == 7);
static_assert(OFFSET_OF(EMMC_CID, ManufacturerId) == 15);
static_assert(sizeof(EMMC_CID) == 16);

#pragma pack(pop)
