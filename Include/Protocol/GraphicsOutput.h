// Graphics output protocol: video modes, the frame buffer and block transfers.
#pragma once
#include <Uefi/UefiBaseType.h>

// Gives callers a binary interface to a display: find an instance by GUID, choose a video mode,
// then draw by block transfer or straight into the frame buffer. Data is reached through pointers,
// from the protocol's Mode record to its Info, which holds the geometry of the mode in force.
// QueryMode describes a mode by number without switching to it, while SetMode switches, so values
// read from Mode before a switch must be read again after it. The static asserts pin the layouts
// for 64-bit pointers, since firmware and caller are built separately.
inline constinit EFI_GUID gEfiGraphicsOutputProtocolGuid = {
    0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

// Which bits of a pixel hold each colour, for PixelBitMask modes.
struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};
static_assert(sizeof(EFI_PIXEL_BITMASK) == 16);

// Pixel formats: an open enumeration.
typedef UINT32 EFI_GRAPHICS_PIXEL_FORMAT;
#define PixelRedGreenBlueReserved8BitPerColor ((EFI_GRAPHICS_PIXEL_FORMAT)0)
#define PixelBlueGreenRedReserved8BitPerColor ((EFI_GRAPHICS_PIXEL_FORMAT)1)
#define PixelBitMask ((EFI_GRAPHICS_PIXEL_FORMAT)2)
// There is no linear frame buffer in this format, so FrameBufferBase must not be used and drawing
// has to go through Blt.
#define PixelBltOnly ((EFI_GRAPHICS_PIXEL_FORMAT)3)
#define PixelFormatMax ((EFI_GRAPHICS_PIXEL_FORMAT)4)

// One video mode.
struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  // Meaningful when PixelFormat is PixelBitMask; the other formats fix the colour positions
  // themselves.
  EFI_PIXEL_BITMASK PixelInformation;
  // Row stride in pixels, which may exceed HorizontalResolution. Pixel (x, y) is at index y *
  // PixelsPerScanLine + x: with a stride of 1376, pixel (2, 1) is index 1378, or byte 5512 at 4
  // bytes per pixel.
  UINT32 PixelsPerScanLine;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);
static_assert(OFFSET_OF(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32);

// A pixel of a block-transfer buffer.
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 4);

union EFI_GRAPHICS_OUTPUT_BLT_PIXEL_UNION {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel;
  // On a little-endian machine Blue is the low byte: Blue 0x10, Green 0x20, Red 0x30, Reserved 0
  // reads as 0x00302010.
  UINT32 Raw;
};

// Block-transfer operations.
typedef UINT32 EFI_GRAPHICS_OUTPUT_BLT_OPERATION;
#define EfiBltVideoFill ((EFI_GRAPHICS_OUTPUT_BLT_OPERATION)0)
#define EfiBltVideoToBltBuffer ((EFI_GRAPHICS_OUTPUT_BLT_OPERATION)1)
#define EfiBltBufferToVideo ((EFI_GRAPHICS_OUTPUT_BLT_OPERATION)2)
#define EfiBltVideoToVideo ((EFI_GRAPHICS_OUTPUT_BLT_OPERATION)3)
#define EfiGraphicsOutputBltOperationMax ((EFI_GRAPHICS_OUTPUT_BLT_OPERATION)4)

// The current mode and frame buffer, read-only for callers.
struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;
  // Valid mode numbers run from 0 to MaxMode - 1.
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 40);
static_assert(OFFSET_OF(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8);

// On success *Info is a buffer allocated by the service, which the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                                    UINT32 ModeNumber, UINTN *SizeOfInfo,
                                                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                                  UINT32 ModeNumber);
// Coordinates and sizes are in pixels, but Delta is the length of a BltBuffer row in bytes. Zero
// means the rows are exactly Width pixels long; to transfer part of an 800-pixel-wide buffer, pass
// 800 * 4 = 3200.
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                             EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation,
                                                             UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                                                             UINTN DestinationY, UINTN Width, UINTN Height,
                                                             UINTN Delta);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 32);
