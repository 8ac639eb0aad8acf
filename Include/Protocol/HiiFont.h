// HII font protocol: renders strings and glyphs with the fonts of the HII database. Optional for
// this system: it is located when present and skipped otherwise. EFI_FONT_INFO, used by the
// string protocol, is defined here.
#pragma once
#include <Protocol/HiiImage.h>

// Turns text into pixels and answers questions about the available fonts. A caller describes the
// wanted font and colours in a display-info record, whose mask says which parts to take literally
// and which to replace or relax, and passes it with output flags to one of the rendering calls.
// The result goes into an image output from the image protocol, with optional row records that
// tell where the text was broken into lines.
inline constinit EFI_GUID gEfiHiiFontProtocolGuid = {
    0xE9CA4775, 0x8657, 0x47FC, {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}};

struct EFI_HII_FONT_PROTOCOL;

// Opaque search position for GetFontInfo: start with a null handle and pass back the updated one
// to continue the enumeration.
typedef VOID *EFI_FONT_HANDLE;

// A font by style, size and NUL-terminated name (the structure holds the first character).
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  // The name runs past the end of the structure, so sizeof is not the record's size. A
  // five-character name needs 6 + (5 + 1) * 2 = 18 bytes, and copying 8 would cut it short.
  CHAR16 FontName[1];
};
static_assert(sizeof(EFI_FONT_INFO) == 8 && OFFSET_OF(EFI_FONT_INFO, FontName) == 6);

typedef UINT32 EFI_FONT_INFO_MASK;
// The SYS bits take an attribute from the system default, so the matching field of the record is
// ignored.
#define EFI_FONT_INFO_SYS_FONT 0x00000001
#define EFI_FONT_INFO_SYS_SIZE 0x00000002
#define EFI_FONT_INFO_SYS_STYLE 0x00000004
#define EFI_FONT_INFO_SYS_FORE_COLOR 0x00000010
#define EFI_FONT_INFO_SYS_BACK_COLOR 0x00000020
// RESIZE and RESTYLE let the service adapt a font that matches in name but not in size or style.
#define EFI_FONT_INFO_RESIZE 0x00001000
#define EFI_FONT_INFO_RESTYLE 0x00002000
// The ANY bits drop an attribute from the match, so they conflict with the SYS bit for the same
// attribute.
#define EFI_FONT_INFO_ANY_FONT 0x00010000
#define EFI_FONT_INFO_ANY_SIZE 0x00020000
#define EFI_FONT_INFO_ANY_STYLE 0x00040000

struct EFI_FONT_DISPLAY_INFO {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK FontInfoMask;
  // Must stay last because the font name extends beyond it; with a five-character name the whole
  // record takes 12 + 18 = 30 bytes.
  EFI_FONT_INFO FontInfo;
};
static_assert(OFFSET_OF(EFI_FONT_DISPLAY_INFO, FontInfoMask) == 8 && OFFSET_OF(EFI_FONT_DISPLAY_INFO, FontInfo) == 12);

// One rendered line of a string.
struct EFI_HII_ROW_INFO {
  // StartIndex and EndIndex count characters of the string, not bytes; the remaining fields are in
  // pixels.
  UINTN StartIndex;
  UINTN EndIndex;
  UINTN LineHeight;
  UINTN LineWidth;
  UINTN BaselineOffset;
};
static_assert(sizeof(EFI_HII_ROW_INFO) == 40);

typedef UINT32 EFI_HII_OUT_FLAGS;
#define EFI_HII_OUT_FLAG_CLIP 0x00000001
#define EFI_HII_OUT_FLAG_WRAP 0x00000002
// The two CLEAN bits refine EFI_HII_OUT_FLAG_CLIP and need it set: a row or character that would
// be cut in part is left out instead.
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_Y 0x00000004
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_X 0x00000008
#define EFI_HII_OUT_FLAG_TRANSPARENT 0x00000010
#define EFI_HII_IGNORE_IF_NO_GLYPH 0x00000020
#define EFI_HII_IGNORE_LINE_BREAK 0x00000040
// EFI_HII_DIRECT_TO_SCREEN (0x80) is shared with the image protocol.

typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_TO_IMAGE)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                                    CONST EFI_STRING String, CONST EFI_FONT_DISPLAY_INFO *StringInfo,
                                                    EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                    EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                                    UINTN *ColumnInfoArray);
// Same output rules as StringToImage, with the text looked up by list, id and language. A null
// *Blt makes the service allocate the image, which the caller frees; otherwise it draws into the
// given one at BltX, BltY.
typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_ID_TO_IMAGE)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                                       EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                                       CONST CHAR8 *Language, CONST EFI_FONT_DISPLAY_INFO *StringInfo,
                                                       EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                       EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                                       UINTN *ColumnInfoArray);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_GLYPH)(CONST EFI_HII_FONT_PROTOCOL *This, CONST CHAR16 Char,
                                              CONST EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt,
                                              UINTN *Baseline);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_FONT_INFO)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_FONT_HANDLE *FontHandle,
                                                  CONST EFI_FONT_DISPLAY_INFO *StringInfoIn,
                                                  EFI_FONT_DISPLAY_INFO **StringInfoOut, CONST EFI_STRING String);

struct EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE StringIdToImage;
  EFI_HII_GET_GLYPH GetGlyph;
  EFI_HII_GET_FONT_INFO GetFontInfo;
};
static_assert(sizeof(EFI_HII_FONT_PROTOCOL) == 4 * 8);
