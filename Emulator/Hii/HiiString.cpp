// EFI_HII_STRING_PROTOCOL over the decoded string packages of the database: new strings get
// one id valid in every language of their list, reads and writes work per language, and the
// language lists come from the packages' language codes (the first code of a package is its
// primary language, any further codes its secondary languages).
#include "Hii/HiiService.h"

#include <cstring>

namespace Emulator {

using Hii::Package;
using Hii::StringEntry;
using Hii::StringPackage;

namespace {

// Longest text a caller may hand in: guards the walk for the terminator of a bare pointer.
constexpr size_t MaxStringLength = 1u << 20;

bool BoundedLength(const CHAR16 *Text, size_t &Length) {
  for (Length = 0; Length <= MaxStringLength; ++Length) {
    if (Text[Length] == 0) return true;
  }
  return false;
}

bool BoundedLength(const CHAR8 *Text, size_t &Length) {
  for (Length = 0; Length <= MaxStringLength; ++Length) {
    if (Text[Length] == 0) return true;
  }
  return false;
}

// Language codes compare without regard to case.
bool SameLanguage(std::string_view First, std::string_view Second) {
  if (First.size() != Second.size()) return false;
  for (size_t Index = 0; Index < First.size(); ++Index) {
    char A = First[Index], B = Second[Index];
    if (A >= 'A' && A <= 'Z') A = char(A - 'A' + 'a');
    if (B >= 'A' && B <= 'Z') B = char(B - 'A' + 'a');
    if (A != B) return false;
  }
  return true;
}

StringPackage *PackageFor(std::vector<Package> &Packages, std::string_view Language) {
  for (Package &Item : Packages) {
    if (Item.Type == EFI_HII_PACKAGE_STRINGS && SameLanguage(Item.Strings.Primary(), Language)) return &Item.Strings;
  }
  return nullptr;
}

// The number of string ids the list uses: the longest string table of its languages.
size_t IdCount(const std::vector<Package> &Packages) {
  size_t Count = 0;
  for (const Package &Item : Packages) {
    if (Item.Type == EFI_HII_PACKAGE_STRINGS && Item.Strings.Strings.size() > Count)
      Count = Item.Strings.Strings.size();
  }
  return Count;
}

// Puts Text at id Id of Package (growing it with ids without text where needed). The strings
// grow geometrically, so adding one id at the end costs the same however many there are.
void Store(StringPackage &Package, EFI_STRING_ID Id, std::u16string Text) {
  if (Package.Strings.size() < Id) Package.Strings.resize(Id);
  StringEntry &Entry = Package.Strings[Id - 1];
  Entry.Present = true;
  Entry.Text = std::move(Text);
  Package.ChangedStrings();
}

// A new id, holding Text in Target and an empty text in every other language of the list. The
// caller has checked that the id is free (Id is the list's id count plus one, at most 0xFFFF).
void AddEverywhere(std::vector<Package> &Packages, StringPackage &Target, std::u16string Text, EFI_STRING_ID Id) {
  for (Package &Item : Packages) {
    if (Item.Type != EFI_HII_PACKAGE_STRINGS) continue;
    Store(Item.Strings, Id, &Item.Strings == &Target ? std::move(Text) : std::u16string());
  }
}

// The font a string is bound to, as EFI_FONT_INFO in pool memory; nullptr when it has none.
EFI_FONT_INFO *FontInfoFor(HiiService &Service, const StringPackage &Package, const StringEntry &Entry) {
  if (!Entry.HasFont) return nullptr;
  for (const Hii::StringFont &Font : Package.Fonts) {
    if (Font.FontId != Entry.FontId) continue;
    size_t Size = OFFSET_OF(EFI_FONT_INFO, FontName) + (Font.FontName.size() + 1) * sizeof(CHAR16);
    auto *Info = static_cast<EFI_FONT_INFO *>(Service.Machine().AllocatePool(EfiBootServicesData, Size));
    if (Info == nullptr) return nullptr;
    Info->FontStyle = Font.FontStyle;
    Info->FontSize = Font.FontSize;
    std::memcpy(Info->FontName, Font.FontName.c_str(), (Font.FontName.size() + 1) * sizeof(CHAR16));
    return Info;
  }
  return nullptr;
}

// The font a string written with Info is bound to: none for a null Info, else the package's
// font definition that matches Info, added when there is none. False, with nothing changed,
// when Info's name has no terminator within reach or the package already holds 256 fonts (font
// ids are one byte).
struct FontBinding {
  bool HasFont = false;
  uint8_t FontId = 0;
};
bool FontFor(StringPackage &Package, const EFI_FONT_INFO *Info, FontBinding &Binding) {
  Binding = FontBinding();
  if (Info == nullptr) return true;
  size_t NameLength;
  if (!BoundedLength(Info->FontName, NameLength)) return false;
  std::u16string Name(Info->FontName, NameLength);
  for (const Hii::StringFont &Font : Package.Fonts) {
    if (Font.FontName == Name && Font.FontSize == Info->FontSize && Font.FontStyle == Info->FontStyle) {
      Binding = {true, Font.FontId};
      return true;
    }
  }
  if (Package.Fonts.size() > 0xFF) return false;
  Hii::StringFont Font;
  Font.FontId = uint8_t(Package.Fonts.size());
  Font.FontSize = Info->FontSize;
  Font.FontStyle = Info->FontStyle;
  Font.FontName = std::move(Name);
  Binding = {true, Font.FontId};
  Package.Fonts.push_back(std::move(Font));
  Package.ChangedStrings();
  return true;
}

void Bind(StringPackage &Package, StringEntry &Entry, FontBinding Binding) {
  Entry.HasFont = Binding.HasFont;
  Entry.FontId = Binding.FontId;
  Package.ChangedStrings();
}

}  // namespace

EFI_STATUS HiiService::NewString(EFI_HII_HANDLE Handle, EFI_STRING_ID *StringId, const CHAR8 *Language,
                                 const CHAR16 *LanguageName, const CHAR16 *String, const EFI_FONT_INFO *FontInfo) {
  if (StringId == nullptr || Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  PackageList *List = FindList(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  size_t TextLength, LanguageLength, NameLength = 0;
  if (!BoundedLength(String, TextLength) || !BoundedLength(Language, LanguageLength) || LanguageLength == 0 ||
      (LanguageName != nullptr && !BoundedLength(LanguageName, NameLength))) {
    return EFI_INVALID_PARAMETER;
  }
  // The list is changed in place: every check that can fail comes before the first change, and
  // a language package added for this string goes again when its font cannot be bound.
  std::vector<Package> &Packages = List->Packages;
  std::string Code(Language, LanguageLength);
  StringPackage *Target = PackageFor(Packages, Code);
  const bool NewLanguage = Target == nullptr;
  const size_t Next = IdCount(Packages) + 1;
  const bool NamesLanguage = NewLanguage && LanguageName != nullptr;
  // A new language's name takes an id before the string's.
  const size_t Id = NamesLanguage ? Next + 1 : Next;
  if (Id > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  if (NewLanguage) {
    Package Fresh;
    Fresh.Type = EFI_HII_PACKAGE_STRINGS;
    Fresh.Strings.Language = std::move(Code);
    Packages.push_back(std::move(Fresh));
    Target = &Packages.back().Strings;
  }
  FontBinding Font;
  if (!FontFor(*Target, FontInfo, Font)) {
    if (NewLanguage) Packages.pop_back();
    return EFI_OUT_OF_RESOURCES;
  }
  if (NamesLanguage) {
    AddEverywhere(Packages, *Target, std::u16string(LanguageName, NameLength), EFI_STRING_ID(Next));
    Target->LanguageName = EFI_STRING_ID(Next);
  }
  AddEverywhere(Packages, *Target, std::u16string(String, TextLength), EFI_STRING_ID(Id));
  Bind(*Target, Target->Strings[Id - 1], Font);
  *StringId = EFI_STRING_ID(Id);
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::GetString(const CHAR8 *Language, EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, CHAR16 *String,
                                 UINTN *StringSize, EFI_FONT_INFO **FontInfo) {
  if (Language == nullptr || StringSize == nullptr || StringId == 0) return EFI_INVALID_PARAMETER;
  if (*StringSize > 0 && String == nullptr) return EFI_INVALID_PARAMETER;
  PackageList *List = FindList(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  size_t LanguageLength;
  if (!BoundedLength(Language, LanguageLength)) return EFI_INVALID_PARAMETER;
  StringPackage *Strings = PackageFor(List->Packages, std::string_view(Language, LanguageLength));
  if (Strings == nullptr) return EFI_INVALID_LANGUAGE;
  if (StringId > Strings->Strings.size() || !Strings->Strings[StringId - 1].Present) return EFI_NOT_FOUND;
  const StringEntry &Entry = Strings->Strings[StringId - 1];
  UINTN Needed = (Entry.Text.size() + 1) * sizeof(CHAR16);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, Entry.Text.c_str(), Needed);
  *StringSize = Needed;
  if (FontInfo != nullptr) *FontInfo = FontInfoFor(*this, *Strings, Entry);
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::SetString(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR8 *Language,
                                 const CHAR16 *String, const EFI_FONT_INFO *FontInfo) {
  if (Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  PackageList *List = FindList(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  size_t TextLength, LanguageLength;
  if (!BoundedLength(String, TextLength) || !BoundedLength(Language, LanguageLength)) return EFI_INVALID_PARAMETER;
  StringPackage *Strings = PackageFor(List->Packages, std::string_view(Language, LanguageLength));
  // An id is known when some language of the list reaches it.
  if (Strings == nullptr || StringId == 0 || StringId > IdCount(List->Packages)) return EFI_NOT_FOUND;
  // The font is the only part that can fail: it is bound first, and the text stored after it.
  FontBinding Font;
  if (!FontFor(*Strings, FontInfo, Font)) return EFI_OUT_OF_RESOURCES;
  Store(*Strings, StringId, std::u16string(String, TextLength));
  Bind(*Strings, Strings->Strings[StringId - 1], Font);
  return EFI_SUCCESS;
}

namespace {

// Copies Text and its NUL into Buffer, or reports the size needed.
EFI_STATUS CopyAscii(const std::string &Text, CHAR8 *Buffer, UINTN *Size) {
  UINTN Needed = Text.size() + 1;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Text.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HiiService::GetLanguages(EFI_HII_HANDLE Handle, CHAR8 *Languages, UINTN *LanguagesSize) {
  if (LanguagesSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*LanguagesSize > 0 && Languages == nullptr) return EFI_INVALID_PARAMETER;
  PackageList *List = FindList(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  std::string Text;
  for (const Package &Item : List->Packages) {
    if (Item.Type != EFI_HII_PACKAGE_STRINGS) continue;
    if (!Text.empty()) Text += ';';
    Text += Item.Strings.Primary();
  }
  return CopyAscii(Text, Languages, LanguagesSize);
}

EFI_STATUS HiiService::GetSecondaryLanguages(EFI_HII_HANDLE Handle, const CHAR8 *PrimaryLanguage, CHAR8 *Languages,
                                             UINTN *LanguagesSize) {
  if (PrimaryLanguage == nullptr || LanguagesSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*LanguagesSize > 0 && Languages == nullptr) return EFI_INVALID_PARAMETER;
  PackageList *List = FindList(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  size_t Length;
  if (!BoundedLength(PrimaryLanguage, Length)) return EFI_INVALID_PARAMETER;
  StringPackage *Strings = PackageFor(List->Packages, std::string_view(PrimaryLanguage, Length));
  if (Strings == nullptr) return EFI_INVALID_LANGUAGE;
  size_t Cut = Strings->Language.find(';');
  return CopyAscii(Cut == std::string::npos ? std::string() : Strings->Language.substr(Cut + 1), Languages,
                   LanguagesSize);
}

// ---- Protocol members -------------------------------------------------------------------

namespace {

EFI_STATUS EFIAPI StrNewString(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                               CONST CHAR8 *Language, CONST CHAR16 *LanguageName, CONST EFI_STRING String,
                               CONST EFI_FONT_INFO *FontInfo) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->NewString(PackageList, StringId, Language, LanguageName, String, FontInfo)
                 : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrGetString(CONST EFI_HII_STRING_PROTOCOL *This, CONST CHAR8 *Language, EFI_HII_HANDLE PackageList,
                               EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **FontInfo) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->GetString(Language, PackageList, StringId, String, StringSize, FontInfo)
                 : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrSetString(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                               CONST CHAR8 *Language, CONST EFI_STRING String, CONST EFI_FONT_INFO *FontInfo) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->SetString(PackageList, StringId, Language, String, FontInfo) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrGetLanguages(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                  UINTN *LanguagesSize) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->GetLanguages(PackageList, Languages, LanguagesSize) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrGetSecondaryLanguages(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                           CONST CHAR8 *PrimaryLanguage, CHAR8 *Languages, UINTN *LanguagesSize) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->GetSecondaryLanguages(PackageList, PrimaryLanguage, Languages, LanguagesSize)
                 : EFI_INVALID_PARAMETER;
}

}  // namespace

namespace Hii {
const EFI_HII_STRING_PROTOCOL StringTable = {
    .NewString = StrNewString,
    .GetString = StrGetString,
    .SetString = StrSetString,
    .GetLanguages = StrGetLanguages,
    .GetSecondaryLanguages = StrGetSecondaryLanguages,
};
}  // namespace Hii

}  // namespace Emulator
