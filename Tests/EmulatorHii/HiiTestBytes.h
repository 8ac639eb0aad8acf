// Hand-made HII bytes for the emulator's HII tests: string blocks, string packages, forms
// packages and package lists, built field by field so a test can corrupt any of them.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace HiiTestBytes {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &Out, uint16_t Value) {
  Out.push_back(uint8_t(Value));
  Out.push_back(uint8_t(Value >> 8));
}
inline void Put32(Bytes &Out, uint32_t Value) {
  Put16(Out, uint16_t(Value));
  Put16(Out, uint16_t(Value >> 16));
}
inline void PutGuid(Bytes &Out, const EFI_GUID &Guid) {
  uint8_t Raw[sizeof(EFI_GUID)];
  std::memcpy(Raw, &Guid, sizeof(Raw));
  for (uint8_t Byte : Raw) Out.push_back(Byte);
}
inline void PutText(Bytes &Out, std::u16string_view Text) {
  for (char16_t Unit : Text) Put16(Out, Unit);
  Put16(Out, 0);
}
inline Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

// ---- String blocks ----
inline Bytes Ucs2(std::u16string_view Text) {
  Bytes Out{EFI_HII_SIBT_STRING_UCS2};
  PutText(Out, Text);
  return Out;
}
inline Bytes End() { return {EFI_HII_SIBT_END}; }

// A string package: header with Language, then Blocks as given (the caller ends them).
inline Bytes MakeStringPackage(const std::string &Language, const Bytes &Blocks, EFI_STRING_ID LanguageName = 0) {
  Bytes Out;
  uint32_t HdrSize = uint32_t(EFI_HII_STRING_PACKAGE_FIXED_HDR_SIZE + Language.size() + 1);
  uint32_t Length = uint32_t(HdrSize + Blocks.size());
  Put32(Out, Length | (uint32_t(EFI_HII_PACKAGE_STRINGS) << 24));
  Put32(Out, HdrSize);
  Put32(Out, HdrSize);
  for (int Index = 0; Index < 16; ++Index) Put16(Out, 0);
  Put16(Out, LanguageName);
  Out.insert(Out.end(), Language.begin(), Language.end());
  Out.push_back(0);
  Out.insert(Out.end(), Blocks.begin(), Blocks.end());
  return Out;
}

// A package of Type with Body after its header.
inline Bytes MakePackage(uint8_t Type, const Bytes &Body) {
  Bytes Out;
  Put32(Out, uint32_t(4 + Body.size()) | (uint32_t(Type) << 24));
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// One IFR opcode.
inline Bytes Op(uint8_t Code, const Bytes &Body, bool Scope = false) {
  Bytes Out{Code, uint8_t((Scope ? 0x80 : 0) | (2 + Body.size()))};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// A form set opcode (no class GUIDs beyond one zero GUID) with a buffer store and an end.
inline Bytes FormsWithBufferStore(const EFI_GUID &FormSetGuid, const EFI_GUID &StoreGuid, const std::string &Name,
                                  uint16_t Size) {
  Bytes FormSet;
  PutGuid(FormSet, FormSetGuid);
  Put16(FormSet, 1);
  Put16(FormSet, 2);
  FormSet.push_back(1);
  PutGuid(FormSet, EFI_GUID{});
  Bytes Store;
  PutGuid(Store, StoreGuid);
  Put16(Store, 1);
  Put16(Store, Size);
  Store.insert(Store.end(), Name.begin(), Name.end());
  Store.push_back(0);
  return MakePackage(EFI_HII_PACKAGE_FORMS, Cat({Op(EFI_IFR_FORM_SET_OP, FormSet, true), Op(EFI_IFR_VARSTORE_OP, Store),
                                                 Op(EFI_IFR_END_OP, {})}));
}

// A package list: header, Packages, end package.
inline Bytes MakePackageList(const EFI_GUID &Guid, std::initializer_list<Bytes> Packages) {
  Bytes Out;
  PutGuid(Out, Guid);
  Put32(Out, 0);
  for (const Bytes &Item : Packages) Out.insert(Out.end(), Item.begin(), Item.end());
  Put32(Out, 4u | (uint32_t(EFI_HII_PACKAGE_END) << 24));
  uint32_t Length = uint32_t(Out.size());
  std::memcpy(Out.data() + 16, &Length, 4);
  return Out;
}

inline const EFI_HII_PACKAGE_LIST_HEADER *List(const Bytes &Data) {
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Data.data());
}

inline constexpr EFI_GUID ListGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
inline constexpr EFI_GUID ListGuidB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
// The maintenance store's GUID, 642237C7-35D4-472D-8365-12E0CCF27A22.
inline constexpr EFI_GUID StoreGuid = {0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};

}  // namespace HiiTestBytes
