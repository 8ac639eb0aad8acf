// HII string protocol: the strings of a package list's string packages, one package per
// language; a string id names the same string in every language of the list.
#pragma once
#include <Protocol/HiiFont.h>

inline constinit EFI_GUID gEfiHiiStringProtocolGuid = {
    0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}};

struct EFI_HII_STRING_PROTOCOL;

// Adds String in Language (creating the language's package, named LanguageName, when missing)
// and returns the new id in *StringId.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID *StringId, CONST CHAR8 *Language,
                                               CONST CHAR16 *LanguageName, CONST EFI_STRING String,
                                               CONST EFI_FONT_INFO *StringFontInfo);
// Copies the string into String; *StringSize is in bytes, NUL included. A short buffer gives
// EFI_BUFFER_TOO_SMALL and the size; EFI_INVALID_LANGUAGE when the list lacks Language;
// EFI_NOT_FOUND for an unknown id.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, CONST CHAR8 *Language,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                                               UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID StringId, CONST CHAR8 *Language, CONST EFI_STRING String,
                                               CONST EFI_FONT_INFO *StringFontInfo);
// The list's languages as ";"-separated ASCII, NUL-terminated; *LanguagesSize in bytes, size
// query as GetString.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                  CHAR8 *Languages, UINTN *LanguagesSize);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                      CONST CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                                      UINTN *SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 5 * 8);
