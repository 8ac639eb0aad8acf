// The compiled form package of the front page and the font package of the application.
#pragma once
#include "String.h"

#include <Library/HiiPackageBuilder.h>
#include <Uefi/UefiHii.h>

namespace FrontPageForms {

inline constexpr EFI_GUID FormSetGuid = {0x9E0C30BC, 0x3F06, 0x4BA6, {0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE}};
// The front page lists itself under its own GUID, not under the front-page class.
inline constexpr EFI_GUID Classes[] = {FormSetGuid};

namespace H = HiiPackage;

// One form (0x1000): the nine banner lines, then the labels between which the menu is built.
// clang-format off
inline constexpr auto Forms = H::FormPackage(H::FormSet(
    FormSetGuid, STR_FRONT_PAGE_TITLE, STR_EMPTY_STRING, Classes,
    H::Form(0x1000, STR_FRONT_PAGE_TITLE,
            H::Banner(STR_FRONT_PAGE_COMPUTER_MODEL, 1, IFR_VENDOR_BANNER_ALIGN_LEFT),
            H::Banner(STR_FRONT_PAGE_CPU_MODEL, 2, IFR_VENDOR_BANNER_ALIGN_LEFT),
            H::Banner(STR_FRONT_PAGE_CPU_SPEED, 2, IFR_VENDOR_BANNER_ALIGN_RIGHT),
            H::Banner(STR_FRONT_PAGE_BIOS_VERSION, 3, IFR_VENDOR_BANNER_ALIGN_LEFT),
            H::Banner(STR_FRONT_PAGE_MEMORY_SIZE, 3, IFR_VENDOR_BANNER_ALIGN_RIGHT),
            H::Banner(STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, IFR_VENDOR_BANNER_ALIGN_LEFT),
            H::Banner(STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, IFR_VENDOR_BANNER_ALIGN_RIGHT),
            H::Banner(STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, IFR_VENDOR_BANNER_ALIGN_LEFT),
            H::Banner(STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, IFR_VENDOR_BANNER_ALIGN_RIGHT),
            H::Label(0x1000),
            H::Label(0xFFFF))));
// clang-format on

// ---- Font package -----------------------------------------------------------------------------

// A simple-font package of 3484 bytes: eight narrow 8x19 glyphs (U+05D0 to U+05D6 and an empty
// eighth slot for character 0), no wide glyphs, the rest zero.
inline constexpr UINTN FontPackageLength = 3484;
inline constexpr UINTN NarrowGlyphCount = 8;

namespace Detail {
// Rows 4 to 15 of each glyph: a simple letter-like shape per character, 8 pixels wide.
inline constexpr UINT8 Shapes[7][12] = {
    {0x00, 0xC6, 0x66, 0x36, 0x3C, 0x18, 0x3C, 0x6C, 0x66, 0x63, 0x63, 0x00},  // alef
    {0x00, 0x7C, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0xFF, 0xFF, 0x00},  // bet
    {0x00, 0x3C, 0x06, 0x06, 0x06, 0x06, 0x0E, 0x1E, 0x36, 0x66, 0x66, 0x00},  // gimel
    {0x00, 0xFF, 0xFF, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x00},  // dalet
    {0x00, 0xFE, 0xFE, 0x06, 0x06, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0x00},  // he
    {0x00, 0x38, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00},  // vav
    {0x00, 0x7C, 0x18, 0x18, 0x30, 0x30, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00},  // zayin
};

constexpr HiiPackage::Bytes<sizeof(UINT32) + FontPackageLength> BuildFontPackage() {
  HiiPackage::Bytes<sizeof(UINT32) + FontPackageLength> Out{};
  HiiPackage::Detail::Writer Write{Out.Data, 0};
  Write.U32(static_cast<UINT32>(sizeof(UINT32) + FontPackageLength));
  Write.U32(static_cast<UINT32>(FontPackageLength) | (static_cast<UINT32>(EFI_HII_PACKAGE_SIMPLE_FONTS) << 24));
  Write.U16(static_cast<UINT16>(NarrowGlyphCount)).U16(0);
  for (UINTN Glyph = 0; Glyph < NarrowGlyphCount; Glyph++) {
    const bool Letter = Glyph < 7;
    Write.U16(Letter ? static_cast<UINT16>(0x05D0 + Glyph) : 0).U8(0);
    for (UINTN Row = 0; Row < EFI_GLYPH_HEIGHT; Row++) {
      Write.U8(Letter && Row >= 4 && Row < 16 ? Shapes[Glyph][Row - 4] : 0);
    }
  }
  return Out;
}
}  // namespace Detail

inline constexpr auto FontPackage = Detail::BuildFontPackage();
static_assert(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) + NarrowGlyphCount * sizeof(EFI_NARROW_GLYPH) <=
              FontPackageLength);

}  // namespace FrontPageForms
