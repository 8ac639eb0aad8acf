/*
 * Answers HII protocol calls from memory by filling protocol structures with static functions and
 * installing them through a FakeFirmware. The functions ignore the protocol pointer they receive
 * and find their object through mCurrent, so one instance is served at a time. Registration stores
 * a list's bytes and decodes its string packages into per-language maps; string calls then work on
 * the maps, while export and update work on the bytes. Calls that fill a caller's buffer report
 * the needed size with EFI_BUFFER_TOO_SMALL first, so callers ask twice. Status and override
 * fields set by a test are consulted on the way to steer the answers.
 */
#include "FakeHii.h"

#include <Library/HiiPackageWalk.h>
#include <Library/MemoryAllocationLib.h>

#include <cstring>

namespace {
// Little-endian, so bytes 01 02 00 00 give 0x201. The top byte is widened before the shift because
// shifting it as an int could reach the sign bit.
uint32_t Read32(const uint8_t *Bytes) { return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | uint32_t(Bytes[3]) << 24; }
uint16_t Read16(const uint8_t *Bytes) { return uint16_t(Bytes[0] | Bytes[1] << 8); }

// Fills the text from the last digit back, taking the low four bits each time. 0x1F in 2 digits
// gives "1f"; bits beyond the requested digits are dropped.
std::u16string Hex(uint64_t Value, int Digits) {
  static const char16_t Digit[] = u"0123456789abcdef";
  std::u16string Text(Digits, u'0');
  for (int Index = Digits - 1; Index >= 0; Index--, Value >>= 4) Text[Index] = Digit[Value & 0xF];
  return Text;
}

// The value of "<Name>=" in Text from Offset on, as hex; npos when absent.
bool FindHex(const std::u16string &Text, const std::u16string &Name, size_t &Offset, std::u16string &Value) {
  // Name is passed with its "&" and "=" included. When it is not found, Offset and Value keep what
  // they held.
  size_t At = Text.find(Name, Offset);
  if (At == std::u16string::npos) return false;
  At += Name.size();
  size_t End = Text.find(u'&', At);
  if (End == std::u16string::npos) End = Text.size();
  Value = Text.substr(At, End - At);
  // Offset stops on the next "&" rather than after it, because the following search looks for a
  // name that begins with that character. For "&OFFSET=0&WIDTH=2" searched from 0, the value is
  // "0" and Offset becomes 9.
  Offset = End;
  return true;
}

// Accepts both letter cases, so "0DF8" and "0df8" both give 3576. Any other character counts as a
// zero digit, and empty text gives 0.
uint64_t ParseHex(const std::u16string &Text) {
  uint64_t Value = 0;
  for (char16_t C : Text) {
    Value <<= 4;
    if (C >= u'0' && C <= u'9')
      Value |= C - u'0';
    else if (C >= u'a' && C <= u'f')
      Value |= C - u'a' + 10;
    else if (C >= u'A' && C <= u'F')
      Value |= C - u'A' + 10;
  }
  return Value;
}

// The allocation is one character longer than the text and zeroed, which supplies the terminator
// that memcpy leaves out. The receiver owns the result and releases it with FreePool.
EFI_STRING PoolString(const std::u16string &Text) {
  auto *Copy = static_cast<CHAR16 *>(AllocateZeroPool((Text.size() + 1) * sizeof(CHAR16)));
  std::memcpy(Copy, Text.data(), Text.size() * sizeof(CHAR16));
  return Copy;
}
}  // namespace

// The function pointers are in place before the structures are installed, so nobody can find a
// half-filled protocol. Protocol members not assigned here stay zero, since the structures are
// value-initialised.
FakeHii::FakeHii(FakeFirmware &Firmware, bool WithBrowser) : mFirmware(Firmware) {
  mCurrent = this;
  mDatabase.NewPackageList = NewPackageList;
  mDatabase.RemovePackageList = RemovePackageList;
  mDatabase.UpdatePackageList = UpdatePackageList;
  mDatabase.ListPackageLists = ListPackageLists;
  mDatabase.ExportPackageLists = ExportPackageLists;
  mDatabase.GetPackageListHandle = GetPackageListHandle;
  mString.NewString = NewString;
  mString.GetString = GetString;
  mString.SetString = SetString;
  mString.GetLanguages = GetLanguages;
  mRouting.BlockToConfig = BlockToConfig;
  mRouting.ConfigToBlock = ConfigToBlock;
  mBrowser.BrowserCallback = BrowserCallback;
  Firmware.InstallProtocol(gEfiHiiDatabaseProtocolGuid, &mDatabase);
  Firmware.InstallProtocol(gEfiHiiStringProtocolGuid, &mString);
  Firmware.InstallProtocol(gEfiHiiConfigRoutingProtocolGuid, &mRouting);
  if (WithBrowser) Firmware.InstallProtocol(gEfiFormBrowser2ProtocolGuid, &mBrowser);
}

// The installed structures are members of this object, so each GUID is set to null before they
// disappear. The browser's GUID is cleared too, whether or not the constructor installed it.
FakeHii::~FakeHii() {
  mFirmware.InstallProtocol(gEfiHiiDatabaseProtocolGuid, nullptr);
  mFirmware.InstallProtocol(gEfiHiiStringProtocolGuid, nullptr);
  mFirmware.InstallProtocol(gEfiHiiConfigRoutingProtocolGuid, nullptr);
  mFirmware.InstallProtocol(gEfiFormBrowser2ProtocolGuid, nullptr);
  mCurrent = nullptr;
}

std::vector<uint8_t> FakeHii::FormsPackage(EFI_HII_HANDLE Handle) const {
  // An unknown handle throws from at(); a known list without a forms package yields an empty
  // vector.
  const std::vector<uint8_t> &Bytes = Lists.at(Handle).Bytes;
  HiiWalk::PackageWalker Packages(Bytes.data(), Bytes.size());
  HiiWalk::Record Package;
  while (Packages.Next(Package)) {
    if (Package.Type != EFI_HII_PACKAGE_FORMS) continue;
    // Offset counts from the start of the list and Length includes the package header, so the pair
    // cuts out the whole package.
    const auto Start = Bytes.begin() + static_cast<ptrdiff_t>(Package.Offset);
    return {Start, Start + static_cast<ptrdiff_t>(Package.Length)};
  }
  return {};
}

// Both containers need the language: GetLanguages reports the vector, while the string calls look
// in the map.
void FakeHii::AddLanguage(EFI_HII_HANDLE Handle, const std::string &Language) {
  PackageList &List = Lists.at(Handle);
  List.Languages.push_back(Language);
  // Indexing is enough to create the empty map; without it, string calls for this language would
  // answer EFI_INVALID_LANGUAGE.
  List.Strings[Language];
}

// Reads the strings of every string package: UCS-2 strings, skips and the end block.
void FakeHii::ReadStringPackages(PackageList &List) {
  const std::vector<uint8_t> &Bytes = List.Bytes;
  HiiWalk::PackageWalker Packages(Bytes.data(), Bytes.size());
  HiiWalk::Record Record;
  while (Packages.Next(Record)) {
    const size_t Length = Record.Length;
    if (Record.Type == EFI_HII_PACKAGE_STRINGS) {
      const uint8_t *Package = &Bytes[Record.Offset];
      // The language code is the NUL-terminated text that follows the fixed header.
      std::string Language(reinterpret_cast<const char *>(Package + EFI_HII_STRING_PACKAGE_FIXED_HDR_SIZE));
      List.Languages.push_back(Language);
      auto &Strings = List.Strings[Language];
      // String ids are not stored in the package but counted from 1. A skip block moves the count
      // on without storing anything: a string, a SKIP1 of 3 and another string give ids 1 and 5.
      EFI_STRING_ID Id = 1;
      // The 32-bit field at byte 8 holds the offset of the first string block, measured from the
      // start of the package.
      for (size_t At = Read32(Package + 8); At < Length;) {
        uint8_t Type = Package[At++];
        if (Type == EFI_HII_SIBT_END) break;
        if (Type == EFI_HII_SIBT_SKIP1) {
          Id += Package[At++];
        } else if (Type == EFI_HII_SIBT_SKIP2) {
          Id += Read16(Package + At);
          At += 2;
        } else if (Type == EFI_HII_SIBT_STRING_UCS2) {
          std::u16string Text;
          // Stops at the zero character, which the next step passes over. An empty string is still
          // stored and uses up an id.
          for (; Read16(Package + At) != 0; At += 2) Text.push_back(char16_t(Read16(Package + At)));
          At += 2;
          Strings[Id++] = Text;
        } else {
          // Without knowing the block's size there is no way to step over it, so the rest of this
          // package is left; later packages are still read.
          break;  // other blocks are not needed by these tests
        }
      }
    }
  }
}

EFI_STATUS EFIAPI FakeHii::NewPackageList(CONST EFI_HII_DATABASE_PROTOCOL *, CONST EFI_HII_PACKAGE_LIST_HEADER *List,
                                          EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  FakeHii &Self = *mCurrent;
  // Counted before any refusal, so the counter shows attempts rather than successes.
  Self.NewPackageListCalls++;
  if (EFI_ERROR(Self.NewPackageListStatus)) return Self.NewPackageListStatus;
  // Handles are plain numbers counting up from 0x1000 and are not reused after a removal. As map
  // keys they also keep the lists in order of registration.
  auto Key = reinterpret_cast<EFI_HII_HANDLE>(Self.mNextHandle++);
  PackageList &Entry = Self.Lists[Key];
  const auto *Bytes = reinterpret_cast<const uint8_t *>(List);
  // PackageLength covers the list header and all packages. The bytes are copied, so the caller may
  // free its list after the call.
  Entry.Bytes.assign(Bytes, Bytes + List->PackageLength);
  Entry.DriverHandle = DriverHandle;
  Self.ReadStringPackages(Entry);
  *Handle = Key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHii::RemovePackageList(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle) {
  mCurrent->RemovePackageListCalls++;
  // erase returns the number of entries removed, so removing the same handle twice gives
  // EFI_NOT_FOUND the second time.
  return mCurrent->Lists.erase(Handle) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeHii::UpdatePackageList(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                             CONST EFI_HII_PACKAGE_LIST_HEADER *List) {
  FakeHii &Self = *mCurrent;
  Self.UpdatePackageListCalls++;
  // The injected refusal comes before the handle lookup and leaves the stored bytes as they were.
  if (EFI_ERROR(Self.UpdatePackageListStatus)) return Self.UpdatePackageListStatus;
  auto Found = Self.Lists.find(Handle);
  if (Found == Self.Lists.end()) return EFI_NOT_FOUND;
  // The list as sent; strings stay as they are (the tests update forms only).
  const auto *Bytes = reinterpret_cast<const uint8_t *>(List);
  Found->second.Bytes.assign(Bytes, Bytes + List->PackageLength);
  return EFI_SUCCESS;
}

// The type and GUID filters are ignored: every registered handle is listed. Length is in bytes,
// not in handles, both on the way in and on the way out.
EFI_STATUS EFIAPI FakeHii::ListPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, UINT8, CONST EFI_GUID *, UINTN *Length,
                                            EFI_HII_HANDLE *Handles) {
  FakeHii &Self = *mCurrent;
  if (Self.Lists.empty()) return EFI_NOT_FOUND;
  UINTN Needed = Self.Lists.size() * sizeof(EFI_HII_HANDLE);
  if (*Length < Needed) {
    *Length = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (const auto &[Handle, List] : Self.Lists) *Handles++ = Handle;
  *Length = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHii::ExportPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle, UINTN *Size,
                                              EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  FakeHii &Self = *mCurrent;
  auto Found = Self.Lists.find(Handle);
  if (Found == Self.Lists.end()) return EFI_NOT_FOUND;
  // An override replaces the bytes but not the lookup, so the handle must still be registered.
  const std::vector<uint8_t> &Bytes = Self.ExportOverride ? *Self.ExportOverride : Found->second.Bytes;
  // Applies to a call with size 0 alone. A caller that goes on to pass a real buffer reaches the
  // normal path below.
  if (*Size == 0 && Self.ExportQueryStatus) {
    *Size = Self.ExportQuerySize;
    return *Self.ExportQueryStatus;
  }
  if (*Size < Bytes.size()) {
    *Size = Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size test, so the size query still works and the injected failure strikes
  // the call that has room for the data.
  if (EFI_ERROR(Self.ExportStatus)) return Self.ExportStatus;
  std::memcpy(Buffer, Bytes.data(), Bytes.size());
  *Size = Bytes.size() + Self.ExportReportsExtra;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHii::GetPackageListHandle(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                                EFI_HANDLE *DriverHandle) {
  auto Found = mCurrent->Lists.find(Handle);
  // An unknown handle is EFI_INVALID_PARAMETER in this call, where the other database calls answer
  // EFI_NOT_FOUND.
  if (Found == mCurrent->Lists.end()) return EFI_INVALID_PARAMETER;
  *DriverHandle = Found->second.DriverHandle;
  return EFI_SUCCESS;
}

// Advances the shared count of NewString and SetString calls, so it must run exactly once per
// write. With FailStringWriteAt at 2, the first write passes, the second fails and the third
// passes again; 0 turns the failure off.
bool FakeHii::StringWriteFails() {
  mStringWrites++;
  return FailStringWriteAt != 0 && mStringWrites == FailStringWriteAt;
}

EFI_STATUS EFIAPI FakeHii::NewString(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle, EFI_STRING_ID *Id,
                                     CONST CHAR8 *Language, CONST CHAR16 *, CONST EFI_STRING String,
                                     CONST EFI_FONT_INFO *) {
  FakeHii &Self = *mCurrent;
  // Recorded before anything can fail, so tests also see the languages of refused writes.
  Self.StringWriteLanguages.push_back(Language);
  if (Self.StringWriteFails()) return Self.FailStringWriteStatus;
  auto Found = Self.Lists.find(Handle);
  if (Found == Self.Lists.end()) return EFI_NOT_FOUND;
  PackageList &List = Found->second;
  // A string cannot bring in a new language; the list must already hold it from a string package
  // or AddLanguage.
  if (!List.Strings.count(Language)) return EFI_INVALID_LANGUAGE;
  // The new id follows the highest id of any language and exists, empty, in all of them.
  EFI_STRING_ID Highest = 0;
  for (const auto &[Code, Strings] : List.Strings) {
    // The map is sorted by id, so its last entry has the highest one; an empty map has no last
    // entry and is passed over. With highest ids 2 and 5 in two languages the new id is 6, and
    // with no strings at all it is 1.
    if (!Strings.empty()) Highest = std::max(Highest, Strings.rbegin()->first);
  }
  *Id = EFI_STRING_ID(Highest + 1);
  // Because of these empty entries, reading the new id in another language succeeds with empty
  // text, and SetString can fill it in later.
  for (auto &[Code, Strings] : List.Strings) Strings[*Id] = u"";
  List.Strings[Language][*Id] = String;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHii::GetString(CONST EFI_HII_STRING_PROTOCOL *, CONST CHAR8 *Language, EFI_HII_HANDLE Handle,
                                     EFI_STRING_ID Id, EFI_STRING String, UINTN *Size, EFI_FONT_INFO **) {
  FakeHii &Self = *mCurrent;
  auto Found = Self.Lists.find(Handle);
  if (Found == Self.Lists.end()) return EFI_NOT_FOUND;
  auto Language_ = Found->second.Strings.find(Language);
  if (Language_ == Found->second.Strings.end()) return EFI_INVALID_LANGUAGE;
  auto Text = Language_->second.find(Id);
  if (Text == Language_->second.end()) return EFI_NOT_FOUND;
  // Size is in bytes: "Yes" needs 8 with its terminator and 6 when Unterminated is set.
  UINTN Needed = (Text->second.size() + (Self.Unterminated ? 0 : 1)) * sizeof(CHAR16);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // c_str() ends in a NUL, so copying Needed bytes brings the terminator along when it was
  // counted.
  std::memcpy(String, Text->second.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHii::SetString(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle, EFI_STRING_ID Id,
                                     CONST CHAR8 *Language, CONST EFI_STRING String, CONST EFI_FONT_INFO *) {
  FakeHii &Self = *mCurrent;
  Self.StringWriteLanguages.push_back(Language);
  if (Self.StringWriteFails()) return Self.FailStringWriteStatus;
  auto Found = Self.Lists.find(Handle);
  if (Found == Self.Lists.end()) return EFI_NOT_FOUND;
  auto Language_ = Found->second.Strings.find(Language);
  if (Language_ == Found->second.Strings.end()) return EFI_INVALID_LANGUAGE;
  // The id must exist already. Testing first matters because indexing the map would silently
  // create it.
  if (!Language_->second.count(Id)) return EFI_NOT_FOUND;
  Language_->second[Id] = String;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHii::GetLanguages(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle, CHAR8 *Languages,
                                        UINTN *Size) {
  FakeHii &Self = *mCurrent;
  Self.GetLanguagesCalls++;
  auto Found = Self.Lists.find(Handle);
  if (Found == Self.Lists.end()) return EFI_NOT_FOUND;
  std::string Text;
  // Languages are joined in the order they were added, with a semicolon before each but the first.
  // "en-US;fr-FR" is 11 characters, so Needed is 12 with the terminator.
  for (const std::string &Code : Found->second.Languages) Text += (Text.empty() ? "" : ";") + Code;
  UINTN Needed = Text.size() + (Self.Unterminated ? 0 : 1);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, Text.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHii::BlockToConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING Request,
                                         CONST UINT8 *Block, CONST UINTN BlockSize, EFI_STRING *Config,
                                         EFI_STRING *Progress) {
  FakeHii &Self = *mCurrent;
  std::u16string Text(Request);
  Self.LastBlockToConfigInput = Text;
  *Progress = Request;
  // Progress already points at the start of the request, and the error returns leave it there; on
  // success it moves to the end of the text.
  if (EFI_ERROR(Self.BlockToConfigStatus)) return Self.BlockToConfigStatus;
  size_t First = Text.find(u"&OFFSET=");
  if (First == std::u16string::npos) return EFI_INVALID_PARAMETER;
  // Whatever stands before the first OFFSET is copied unchanged to the front of the answer.
  std::u16string Result = Text.substr(0, First);
  size_t At = First;
  std::u16string OffsetText;
  std::u16string WidthText;
  // The searches share At, so each WIDTH is looked for after its own OFFSET. The loop ends at the
  // first element that lacks either.
  while (FindHex(Text, u"&OFFSET=", At, OffsetText) && FindHex(Text, u"&WIDTH=", At, WidthText)) {
    uint64_t Offset = ParseHex(OffsetText);
    uint64_t Width = ParseHex(WidthText);
    if (Offset + Width > BlockSize) return EFI_INVALID_PARAMETER;
    Result += u"&OFFSET=" + OffsetText + u"&WIDTH=" + WidthText + u"&VALUE=";
    // Walks from the last byte to the first, so the digits read as one number: bytes 34 12 with a
    // width of 2 give VALUE=1234. The test-then-decrement form ends cleanly at 0 with an unsigned
    // index.
    for (uint64_t Index = Width; Index-- > 0;) Result += Hex(Block[Offset + Index], 2);
  }
  *Config = PoolString(Self.BlockToConfigResult ? *Self.BlockToConfigResult : Result);
  *Progress = Request + Text.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHii::ConfigToBlock(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING Response,
                                         UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress) {
  FakeHii &Self = *mCurrent;
  std::u16string Text(Response);
  Self.LastConfigToBlockInput = Text;
  size_t At = 0;
  std::u16string OffsetText;
  std::u16string WidthText;
  std::u16string ValueText;
  while (FindHex(Text, u"&OFFSET=", At, OffsetText) && FindHex(Text, u"&WIDTH=", At, WidthText) &&
         FindHex(Text, u"&VALUE=", At, ValueText)) {
    uint64_t Offset = ParseHex(OffsetText);
    uint64_t Width = ParseHex(WidthText);
    // The value must have exactly two digits for each byte of the width. Elements before a refused
    // one have already been written to Block.
    if (Offset + Width > *BlockSize || ValueText.size() != Width * 2) return EFI_INVALID_PARAMETER;
    for (uint64_t Index = 0; Index < Width; Index++) {
      // The first digit pair is the most significant and goes to the last byte, the reverse of
      // BlockToConfig: "1234" with a width of 2 stores 12 at Offset + 1 and 34 at Offset.
      Block[Offset + Width - 1 - Index] = uint8_t(ParseHex(ValueText.substr(Index * 2, 2)));
    }
  }
  *Progress = Response + Text.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHii::BrowserCallback(CONST EFI_FORM_BROWSER2_PROTOCOL *, UINTN *Size, EFI_STRING Data,
                                           BOOLEAN Retrieve, CONST EFI_GUID *, CONST CHAR16 *Name) {
  FakeHii &Self = *mCurrent;
  Self.BrowserCallbackCalls++;
  if (!Retrieve) {
    // A refused store keeps the data saved earlier under that name.
    if (EFI_ERROR(Self.BrowserSetStatus)) return Self.BrowserSetStatus;
    Self.LastBrowserSet = Data;
    Self.BrowserData[Name] = Data;
    return EFI_SUCCESS;
  }
  auto Found = Self.BrowserData.find(Name);
  // A name that was never stored is answered with success and size 0, so the caller has to look at
  // Size to tell that there is no data.
  if (Found == Self.BrowserData.end()) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  UINTN Needed = (Found->second.size() + (Self.Unterminated ? 0 : 1)) * sizeof(CHAR16);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, Found->second.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}
