// SD memory card: the card identification (CID) register as a host controller returns it,
// 16 bytes with the register's least significant byte first.
#pragma once
#include <Base.h>

#pragma pack(push, 1)

// CID register. Multi-byte fields keep the register's bit order: ProductName[4] holds the first
// character of the name and OemId[1] the first character of the OEM id.
struct SD_CID {
  UINT8 Crc;                 // bits 7..1: CRC7, bit 0: always 1
  UINT16 ManufacturingDate;  // bits 0..11: month (0..3) and year since 2000 (4..11)
  UINT8 ProductSerialNumber[4];
  UINT8 ProductRevision;  // BCD major.minor
  CHAR8 ProductName[5];
  CHAR8 OemId[2];
  UINT8 ManufacturerId;
};
static_assert(OFFSET_OF(SD_CID, ProductSerialNumber) == 3);
static_assert(OFFSET_OF(SD_CID, ProductName) == 8);
static_assert(OFFSET_OF(SD_CID, ManufacturerId) == 15);
static_assert(sizeof(SD_CID) == 16);

#pragma pack(pop)
