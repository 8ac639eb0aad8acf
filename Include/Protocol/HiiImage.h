// HII image protocol: images of package lists and drawing them. Optional for this system: it is
// located when present and skipped otherwise.
#pragma once
#include <Protocol/GraphicsOutput.h>
#include <Uefi/UefiHii.h>

// Stores images in package lists, reads them back and draws them. NewImage yields the id that
// GetImage, SetImage and DrawImageId later take together with the same package list, while
// DrawImage works from a bitmap the caller already holds. Both drawing calls write to an image
// output, which is either memory or a screen depending on the draw flags.
inline constinit EFI_GUID gEfiHiiImageProtocolGuid = {
    0x31A6406A, 0x6BDF, 0x4E46, {0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20}};

struct EFI_HII_IMAGE_PROTOCOL;

// An image given to or read from a package list.
struct EFI_IMAGE_INPUT {
  UINT32 Flags;
  UINT16 Width;
  UINT16 Height;
  // Width * Height pixels, row by row without padding: a 10 by 4 image takes 40 * 4 = 160 bytes.
  // After GetImage the caller owns this buffer and frees it.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
};
static_assert(sizeof(EFI_IMAGE_INPUT) == 16 && OFFSET_OF(EFI_IMAGE_INPUT, Bitmap) == 8);

#define EFI_IMAGE_TRANSPARENT 0x00000001

// Where drawing goes: a bitmap in memory or a graphics output device.
struct EFI_IMAGE_OUTPUT {
  UINT16 Width;
  UINT16 Height;
  // The union carries no tag. EFI_HII_DIRECT_TO_SCREEN in the call's flags selects Screen,
  // otherwise Bitmap is used, so a mismatch makes the service treat one kind of pointer as the
  // other.
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Screen;
  } Image;
};
static_assert(sizeof(EFI_IMAGE_OUTPUT) == 16 && OFFSET_OF(EFI_IMAGE_OUTPUT, Image) == 8);

typedef UINT32 EFI_HII_DRAW_FLAGS;
#define EFI_HII_DRAW_FLAG_CLIP 0x00000001
// A mask over a two-bit field, not a flag of its own. Compare Flags & 0x30 with 0x10 (force
// transparent), 0x20 (force opaque) or 0, which follows the image's own transparency flag.
#define EFI_HII_DRAW_FLAG_TRANSPARENT 0x00000030
#define EFI_HII_DRAW_FLAG_DEFAULT 0x00000000
#define EFI_HII_DRAW_FLAG_FORCE_TRANS 0x00000010
#define EFI_HII_DRAW_FLAG_FORCE_OPAQUE 0x00000020
#define EFI_HII_DIRECT_TO_SCREEN 0x00000080

typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID *ImageId, CONST EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID ImageId, EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID ImageId, CONST EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                               CONST EFI_IMAGE_INPUT *Image, EFI_IMAGE_OUTPUT **Blt, UINTN BltX,
                                               UINTN BltY);
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE_ID)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                                  EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                                                  EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY);

struct EFI_HII_IMAGE_PROTOCOL {
  EFI_HII_NEW_IMAGE NewImage;
  EFI_HII_GET_IMAGE GetImage;
  EFI_HII_SET_IMAGE SetImage;
  EFI_HII_DRAW_IMAGE DrawImage;
  EFI_HII_DRAW_IMAGE_ID DrawImageId;
};
static_assert(sizeof(EFI_HII_IMAGE_PROTOCOL) == 5 * 8);
