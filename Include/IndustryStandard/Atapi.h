// ATA/ATAPI: the 512-byte IDENTIFY DEVICE and IDENTIFY PACKET DEVICE data, word by word.
// Strings (serial, firmware, model) are ASCII with the two bytes of each word swapped.
#pragma once
#include <Base.h>

// Describes the replies to the two ATA identify commands as packed structures, so a raw 512-byte
// buffer can be read by field name. Both layouts cover 256 little-endian words and put the
// configuration word and the three strings at the same offsets. The asserts pin chosen offsets and
// the total sizes, so an edit that shifts one of those fields stops the build. Nothing here issues
// a command or converts data; byte swapping and joining of split values are left to the user of
// the structures.
#define ATA_CMD_IDENTIFY_DRIVE 0xEC
// Despite its name, 0xA1 is the IDENTIFY PACKET DEVICE command, whose reply has the
// ATAPI_IDENTIFY_DATA layout. The reply to 0xEC above has the ATA_IDENTIFY_DATA layout.
#define ATA_CMD_IDENTIFY_DEVICE 0xA1

#pragma pack(push, 1)

// IDENTIFY DEVICE data of an ATA device; the comments give the word numbers.
struct ATA_IDENTIFY_DATA {
  // This is word 0 in both structures, so the ATAPI_DEVICE_FLAG bit can be tested through either
  // one before the layout is chosen.
  UINT16 GeneralConfiguration;               // 0
  UINT16 ObsoleteCylinders;                  // 1
  UINT16 SpecificConfiguration;              // 2
  UINT16 ObsoleteHeads;                      // 3
  UINT16 Retired4[2];                        // 4-5
  UINT16 ObsoleteSectorsPerTrack;            // 6
  UINT16 CompactFlashReserved[2];            // 7-8
  UINT16 Retired9;                           // 9
  // Swapping each byte pair restores the text: a serial that starts "AB12" is stored as 'B', 'A',
  // '2', '1'. The field is padded with spaces and has no terminating NUL, so a reader must stop
  // after 20 bytes.
  CHAR8 SerialNumber[20];                    // 10-19
  UINT16 Retired20[2];                       // 20-21
  UINT16 Obsolete22;                         // 22
  CHAR8 FirmwareRevision[8];                 // 23-26
  CHAR8 ModelNumber[40];                     // 27-46
  UINT16 MaxSectorsPerMultiple;              // 47
  UINT16 TrustedComputing;                   // 48
  UINT16 Capabilities49;                     // 49
  UINT16 Capabilities50;                     // 50
  UINT16 Obsolete51[2];                      // 51-52
  UINT16 FieldValidity;                      // 53
  UINT16 Obsolete54[5];                      // 54-58
  UINT16 MultipleSectorSetting;              // 59
  // The 28-bit sector count is (Hi << 16) | Lo. With Lo 0xFFFF and Hi 0x0FFF it is 0x0FFFFFFF, the
  // largest value 28 bits can hold; larger disks need MaximumLba48.
  UINT16 UserAddressableSectorsLo;           // 60
  UINT16 UserAddressableSectorsHi;           // 61
  UINT16 Obsolete62;                         // 62
  UINT16 MultiwordDmaModes;                  // 63
  UINT16 AdvancedPioModes;                   // 64
  UINT16 MinMultiwordDmaCycleTime;           // 65
  UINT16 RecommendedMultiwordDmaCycleTime;   // 66
  UINT16 MinPioCycleTime;                    // 67
  UINT16 MinPioCycleTimeIordy;               // 68
  UINT16 AdditionalSupported;                // 69
  UINT16 Reserved70[5];                      // 70-74
  UINT16 QueueDepth;                         // 75
  UINT16 SerialAtaCapabilities;              // 76
  UINT16 SerialAtaCapabilities2;             // 77
  UINT16 SerialAtaFeaturesSupported;         // 78
  UINT16 SerialAtaFeaturesEnabled;           // 79
  UINT16 MajorVersion;                       // 80
  UINT16 MinorVersion;                       // 81
  UINT16 CommandSetSupported82;              // 82
  UINT16 CommandSetSupported83;              // 83
  UINT16 CommandSetSupported84;              // 84
  UINT16 CommandSetEnabled85;                // 85
  UINT16 CommandSetEnabled86;                // 86
  UINT16 CommandSetDefault87;                // 87
  UINT16 UltraDmaModes;                      // 88
  UINT16 Reserved89[11];                     // 89-99
  // The least significant word comes first, so element i is shifted left by 16 * i when the 64-bit
  // sector count is built.
  UINT16 MaximumLba48[4];                    // 100-103
  UINT16 StreamingTransferTime;              // 104
  UINT16 MaxDataSetManagementBlocks;         // 105
  // Bits 0..3 give the number of logical sectors per physical sector as a power of two, valid when
  // bit 14 is set and bit 15 clear. For 0x6003 that is 2^3 = 8, so 512-byte logical sectors sit on
  // 4096-byte physical ones.
  UINT16 PhysicalLogicalSectorSize;          // 106
  UINT16 InterSeekDelay;                     // 107
  UINT16 WorldWideName[4];                   // 108-111
  UINT16 Reserved112[5];                     // 112-116
  // The size counts 16-bit words, not bytes, and applies when bit 12 of word 106 is set. A
  // 4096-byte sector gives Lo 0x0800 and Hi 0.
  UINT16 LogicalSectorSizeLo;                // 117
  UINT16 LogicalSectorSizeHi;                // 118
  UINT16 CommandSetSupported119;             // 119
  UINT16 CommandSetEnabled120;               // 120
  UINT16 Reserved121[6];                     // 121-126
  UINT16 Obsolete127;                        // 127
  UINT16 SecurityStatus;                     // 128
  UINT16 VendorSpecific[31];                 // 129-159
  UINT16 CompactFlashPower;                  // 160
  UINT16 Reserved161[7];                     // 161-167
  UINT16 DeviceNominalFormFactor;            // 168
  UINT16 DataSetManagement;                  // 169
  UINT16 AdditionalProductId[4];             // 170-173
  UINT16 Reserved174[2];                     // 174-175
  CHAR8 MediaSerialNumber[60];               // 176-205
  UINT16 SctCommandTransport;                // 206
  UINT16 Reserved207[2];                     // 207-208
  UINT16 LogicalSectorAlignment;             // 209
  UINT16 Reserved210[7];                     // 210-216
  // A value of 1 marks a non-rotating (solid state) device and 0 means the rate is not reported,
  // so neither is a speed in rpm.
  UINT16 NominalMediaRotationRate;           // 217
  UINT16 Reserved218[4];                     // 218-221
  UINT16 TransportMajorVersion;              // 222
  UINT16 TransportMinorVersion;              // 223
  UINT16 Reserved224[6];                     // 224-229
  UINT16 ExtendedUserAddressableSectors[4];  // 230-233
  UINT16 Reserved234[21];                    // 234-254
  UINT16 IntegrityWord;                      // 255
};
// Byte offsets are twice the word numbers: word 10 is at byte 20. An array resized by mistake
// moves the fields after it and trips the next assert.
static_assert(OFFSET_OF(ATA_IDENTIFY_DATA, SerialNumber) == 20);
static_assert(OFFSET_OF(ATA_IDENTIFY_DATA, FirmwareRevision) == 46);
static_assert(OFFSET_OF(ATA_IDENTIFY_DATA, ModelNumber) == 54);
static_assert(OFFSET_OF(ATA_IDENTIFY_DATA, Capabilities49) == 98);
static_assert(OFFSET_OF(ATA_IDENTIFY_DATA, MajorVersion) == 160);
static_assert(OFFSET_OF(ATA_IDENTIFY_DATA, MaximumLba48) == 200);
static_assert(OFFSET_OF(ATA_IDENTIFY_DATA, SecurityStatus) == 256);
static_assert(OFFSET_OF(ATA_IDENTIFY_DATA, MediaSerialNumber) == 352);
static_assert(OFFSET_OF(ATA_IDENTIFY_DATA, NominalMediaRotationRate) == 434);
static_assert(OFFSET_OF(ATA_IDENTIFY_DATA, IntegrityWord) == 510);
static_assert(sizeof(ATA_IDENTIFY_DATA) == 512);

// IDENTIFY PACKET DEVICE data of an ATAPI device: the same serial, firmware and model words.
struct ATAPI_IDENTIFY_DATA {
  UINT16 GeneralConfiguration;  // 0
  UINT16 Reserved1[9];          // 1-9
  CHAR8 SerialNumber[20];       // 10-19
  UINT16 Reserved20[3];         // 20-22
  CHAR8 FirmwareRevision[8];    // 23-26
  CHAR8 ModelNumber[40];        // 27-46
  // Fills the structure up to word 255: 47 words come before it and 47 + 209 = 256 words, or 512
  // bytes.
  UINT16 Reserved47[209];       // 47-255
};
static_assert(OFFSET_OF(ATAPI_IDENTIFY_DATA, SerialNumber) == 20);
static_assert(OFFSET_OF(ATAPI_IDENTIFY_DATA, ModelNumber) == 54);
static_assert(sizeof(ATAPI_IDENTIFY_DATA) == 512);

#pragma pack(pop)

// Bit of GeneralConfiguration that marks an ATAPI (packet) device.
#define ATAPI_DEVICE_FLAG 0x8000U
