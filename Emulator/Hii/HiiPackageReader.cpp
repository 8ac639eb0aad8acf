// Bounds-checked package reader and string-block codec; see HiiPackageReader.h.
#include "Hii/HiiPackageReader.h"

#include "DevicePath/DevicePathReader.h"

#include <Uefi/UefiInternalFormRepresentation.h>

#include <algorithm>
#include <cstring>

namespace Emulator::Hii {

// ---- Byte access ------------------------------------------------------------------------

void PutU8(std::vector<uint8_t> &Out, uint8_t Value) { Out.push_back(Value); }
void PutPackageHeader(std::vector<uint8_t> &Out, uint32_t Length, uint8_t Type) {
  PutU32(Out, (Length & EFI_HII_PACKAGE_MAX_LENGTH) | (uint32_t(Type) << 24));
}

// ---- SCSU -------------------------------------------------------------------------------

namespace {

constexpr uint32_t StaticWindows[8] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000};
constexpr uint32_t InitialDynamicWindows[8] = {0x0080, 0x00C0, 0x0400, 0x0600, 0x0900, 0x3040, 0x30A0, 0xFF00};

// The offset a window-define byte selects; false for the reserved values.
bool WindowOffset(uint8_t Selector, uint32_t &Offset) {
  if (Selector >= 0x01 && Selector <= 0x67) {
    Offset = uint32_t(Selector) * 0x80;
  } else if (Selector >= 0x68 && Selector <= 0xA7) {
    Offset = uint32_t(Selector) * 0x80 + 0xAC00;
  } else {
    switch (Selector) {
      case 0xF9: Offset = 0x00C0; break;
      case 0xFA: Offset = 0x0250; break;
      case 0xFB: Offset = 0x0370; break;
      case 0xFC: Offset = 0x0530; break;
      case 0xFD: Offset = 0x3040; break;
      case 0xFE: Offset = 0x30A0; break;
      case 0xFF: Offset = 0xFF60; break;
      default: return false;
    }
  }
  return true;
}

void AppendCodePoint(std::u16string &Text, uint32_t CodePoint) {
  if (CodePoint >= 0x10000) {
    CodePoint -= 0x10000;
    Text.push_back(char16_t(0xD800 + (CodePoint >> 10)));
    Text.push_back(char16_t(0xDC00 + (CodePoint & 0x3FF)));
  } else {
    Text.push_back(char16_t(CodePoint));
  }
}

}  // namespace

bool DecodeScsu(std::span<const uint8_t> Bytes, std::u16string &Text, size_t &Used) {
  uint32_t Dynamic[8];
  std::memcpy(Dynamic, InitialDynamicWindows, sizeof(Dynamic));
  unsigned Active = 0;
  bool UnicodeMode = false;
  LittleEndian::Reader In(Bytes);
  Text.clear();
  for (;;) {
    uint8_t Byte;
    if (!In.ReadU8(Byte)) return false;
    if (UnicodeMode) {
      if (Byte >= 0xE0 && Byte <= 0xE7) {  // UCn: change to a window, back to single-byte mode
        Active = Byte - 0xE0;
        UnicodeMode = false;
      } else if (Byte >= 0xE8 && Byte <= 0xEF) {  // UDn: define a window and use it
        uint8_t Selector;
        if (!In.ReadU8(Selector) || !WindowOffset(Selector, Dynamic[Byte - 0xE8])) return false;
        Active = Byte - 0xE8;
        UnicodeMode = false;
      } else if (Byte == 0xF0) {  // UQU: quote one unit
        uint16_t Unit;
        uint8_t High, Low;
        if (!In.ReadU8(High) || !In.ReadU8(Low)) return false;
        Unit = uint16_t((High << 8) | Low);
        Text.push_back(char16_t(Unit));
      } else if (Byte == 0xF1) {  // UDX: define an extended window
        uint8_t High, Low;
        if (!In.ReadU8(High) || !In.ReadU8(Low)) return false;
        Active = High >> 5;
        Dynamic[Active] = 0x10000 + ((uint32_t(High & 0x1F) << 8 | Low) << 7);
        UnicodeMode = false;
      } else if (Byte == 0xF2) {
        return false;  // reserved tag
      } else {         // a big-endian UTF-16 unit
        uint8_t Low;
        if (!In.ReadU8(Low)) return false;
        uint16_t Unit = uint16_t((Byte << 8) | Low);
        if (Unit == 0) break;
        Text.push_back(char16_t(Unit));
      }
      continue;
    }
    if (Byte == 0x00) break;
    if (Byte == 0x09 || Byte == 0x0A || Byte == 0x0D || (Byte >= 0x20 && Byte <= 0x7F)) {
      Text.push_back(char16_t(Byte));
    } else if (Byte >= 0x80) {
      AppendCodePoint(Text, Dynamic[Active] + (Byte - 0x80));
    } else if (Byte >= 0x01 && Byte <= 0x08) {  // SQn: quote one character from window n
      uint8_t Next;
      if (!In.ReadU8(Next)) return false;
      unsigned Window = Byte - 0x01;
      AppendCodePoint(Text, Next < 0x80 ? StaticWindows[Window] + Next : Dynamic[Window] + (Next - 0x80));
    } else if (Byte >= 0x10 && Byte <= 0x17) {  // SCn: change window
      Active = Byte - 0x10;
    } else if (Byte >= 0x18 && Byte <= 0x1F) {  // SDn: define window
      uint8_t Selector;
      if (!In.ReadU8(Selector) || !WindowOffset(Selector, Dynamic[Byte - 0x18])) return false;
      Active = Byte - 0x18;
    } else if (Byte == 0x0B) {  // SDX: define an extended window
      uint8_t High, Low;
      if (!In.ReadU8(High) || !In.ReadU8(Low)) return false;
      Active = High >> 5;
      Dynamic[Active] = 0x10000 + ((uint32_t(High & 0x1F) << 8 | Low) << 7);
    } else if (Byte == 0x0E) {  // SQU: quote one UTF-16 unit
      uint8_t High, Low;
      if (!In.ReadU8(High) || !In.ReadU8(Low)) return false;
      Text.push_back(char16_t((High << 8) | Low));
    } else if (Byte == 0x0F) {  // SCU: change to Unicode mode
      UnicodeMode = true;
    } else {
      return false;  // 0x0C is reserved
    }
  }
  // A quoted or windowed U+0000 would end the text early once stored as UCS-2: refused.
  if (Text.find(char16_t(0)) != std::u16string::npos) return false;
  Used = In.Offset();
  return true;
}

// ---- String packages --------------------------------------------------------------------

std::string StringPackage::Primary() const {
  size_t Cut = Language.find(';');
  return Cut == std::string::npos ? Language : Language.substr(0, Cut);
}

const char *StringPackageErrorText(StringPackageError Error) {
  switch (Error) {
    case StringPackageError::None: return "no error";
    case StringPackageError::HeaderTooShort: return "string package header too short";
    case StringPackageError::BadHeaderSize: return "string package header size or block offset outside the package";
    case StringPackageError::BadLanguage: return "string package language missing or not terminated";
    case StringPackageError::BlockOverrun: return "string block runs past the package";
    case StringPackageError::UnknownBlock: return "unknown string block type";
    case StringPackageError::BadExtendedLength: return "extended string block shorter than its header";
    case StringPackageError::BadDuplicate: return "duplicate block names a string without text";
    case StringPackageError::BadScsu: return "SCSU text does not decode";
    case StringPackageError::TooManyStrings: return "string ids past 0xFFFF";
    case StringPackageError::MissingEnd: return "string package has no end block";
  }
  return "unknown error";
}

namespace {

constexpr size_t MaxStringId = 0xFFFF;

// Reads a NUL-terminated UCS-2 text (unaligned, little-endian).
bool ReadUcs2(LittleEndian::Reader &In, std::u16string &Text) {
  Text.clear();
  for (;;) {
    uint16_t Unit;
    if (!In.ReadU16(Unit)) return false;
    if (Unit == 0) return true;
    Text.push_back(char16_t(Unit));
  }
}

class StringBlockDecoder {
 public:
  explicit StringBlockDecoder(StringPackage &Package) : Package(Package) {}

  StringPackageError Decode(LittleEndian::Reader &In) {
    for (;;) {
      uint8_t Type;
      if (!In.ReadU8(Type)) return StringPackageError::MissingEnd;
      StringPackageError Error = Block(Type, In);
      if (Error != StringPackageError::None) return Error;
      if (Type == EFI_HII_SIBT_END) return StringPackageError::None;
    }
  }

 private:
  StringPackageError Add(std::u16string Text, bool HasFont, uint8_t FontId) {
    if (Package.Strings.size() >= MaxStringId) return StringPackageError::TooManyStrings;
    Package.Strings.push_back({true, std::move(Text), HasFont, FontId});
    return StringPackageError::None;
  }

  StringPackageError Texts(LittleEndian::Reader &In, bool Scsu, size_t Count, bool HasFont, uint8_t FontId) {
    for (size_t Index = 0; Index < Count; ++Index) {
      std::u16string Text;
      if (Scsu) {
        size_t Used = 0;
        std::span<const uint8_t> Rest = In.Rest();
        if (!DecodeScsu(Rest, Text, Used)) {
          // A text without a terminator overruns the package; anything else is bad SCSU.
          return std::memchr(Rest.data(), 0, Rest.size()) == nullptr ? StringPackageError::BlockOverrun
                                                                     : StringPackageError::BadScsu;
        }
        In.Skip(Used);
      } else if (!ReadUcs2(In, Text)) {
        return StringPackageError::BlockOverrun;
      }
      if (StringPackageError Error = Add(std::move(Text), HasFont, FontId); Error != StringPackageError::None) {
        return Error;
      }
    }
    return StringPackageError::None;
  }

  StringPackageError Block(uint8_t Type, LittleEndian::Reader &In) {
    uint8_t FontId = 0;
    uint16_t Count = 1;
    switch (Type) {
      case EFI_HII_SIBT_END: return StringPackageError::None;
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_UCS2: return Texts(In, Type == EFI_HII_SIBT_STRING_SCSU, 1, false, 0);
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        if (!In.ReadU8(FontId)) return StringPackageError::BlockOverrun;
        return Texts(In, Type == EFI_HII_SIBT_STRING_SCSU_FONT, 1, true, FontId);
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_UCS2:
        if (!In.ReadU16(Count)) return StringPackageError::BlockOverrun;
        return Texts(In, Type == EFI_HII_SIBT_STRINGS_SCSU, Count, false, 0);
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
        if (!In.ReadU8(FontId) || !In.ReadU16(Count)) return StringPackageError::BlockOverrun;
        return Texts(In, Type == EFI_HII_SIBT_STRINGS_SCSU_FONT, Count, true, FontId);
      case EFI_HII_SIBT_DUPLICATE: {
        uint16_t Id;
        if (!In.ReadU16(Id)) return StringPackageError::BlockOverrun;
        if (Id == 0 || Id > Package.Strings.size() || !Package.Strings[Id - 1].Present) {
          return StringPackageError::BadDuplicate;
        }
        StringEntry Copy = Package.Strings[Id - 1];
        return Add(std::move(Copy.Text), Copy.HasFont, Copy.FontId);
      }
      case EFI_HII_SIBT_SKIP1:
      case EFI_HII_SIBT_SKIP2: {
        uint16_t Skip = 0;
        uint8_t Skip8 = 0;
        if (Type == EFI_HII_SIBT_SKIP1 ? !In.ReadU8(Skip8) : !In.ReadU16(Skip)) return StringPackageError::BlockOverrun;
        if (Type == EFI_HII_SIBT_SKIP1) Skip = Skip8;
        if (Package.Strings.size() + Skip > MaxStringId) return StringPackageError::TooManyStrings;
        Package.Strings.resize(Package.Strings.size() + Skip);
        return StringPackageError::None;
      }
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        // Extended blocks: BlockType2, then the length of the whole block (1, 2 or 4 bytes).
        uint8_t Type2;
        uint32_t Length = 0;
        size_t HeaderSize;
        if (!In.ReadU8(Type2)) return StringPackageError::BlockOverrun;
        if (Type == EFI_HII_SIBT_EXT1) {
          uint8_t Length8;
          if (!In.ReadU8(Length8)) return StringPackageError::BlockOverrun;
          Length = Length8;
          HeaderSize = sizeof(EFI_HII_SIBT_EXT1_BLOCK);
        } else if (Type == EFI_HII_SIBT_EXT2) {
          uint16_t Length16;
          if (!In.ReadU16(Length16)) return StringPackageError::BlockOverrun;
          Length = Length16;
          HeaderSize = sizeof(EFI_HII_SIBT_EXT2_BLOCK);
        } else {
          if (!In.ReadU32(Length)) return StringPackageError::BlockOverrun;
          HeaderSize = sizeof(EFI_HII_SIBT_EXT4_BLOCK);
        }
        if (Length < HeaderSize) return StringPackageError::BadExtendedLength;
        std::span<const uint8_t> Body;
        if (!In.ReadBytes(Length - HeaderSize, Body)) return StringPackageError::BlockOverrun;
        if (Type2 == EFI_HII_SIBT_FONT) {
          // Font id, size, style, then a NUL-terminated name, all inside the block.
          LittleEndian::Reader Font(Body);
          StringFont Definition;
          if (!Font.ReadU8(Definition.FontId) || !Font.ReadU16(Definition.FontSize) ||
              !Font.ReadU32(Definition.FontStyle) || !ReadUcs2(Font, Definition.FontName)) {
            return StringPackageError::BlockOverrun;
          }
          Package.Fonts.push_back(std::move(Definition));
        }
        return StringPackageError::None;
      }
      default: return StringPackageError::UnknownBlock;
    }
  }

  StringPackage &Package;
};

}  // namespace

StringPackageError DecodeStringPackage(std::span<const uint8_t> Bytes, StringPackage &Package) {
  Package = StringPackage();
  if (Bytes.size() < EFI_HII_STRING_PACKAGE_FIXED_HDR_SIZE + 1) return StringPackageError::HeaderTooShort;
  LittleEndian::Reader Header(Bytes);
  uint32_t HdrSize = 0, StringInfoOffset = 0;
  Header.Skip(sizeof(EFI_HII_PACKAGE_HEADER));  // the package is exactly Bytes, whatever its length field says
  Header.ReadU32(HdrSize);
  Header.ReadU32(StringInfoOffset);
  for (CHAR16 &Unit : Package.LanguageWindow) {
    uint16_t Value = 0;
    Header.ReadU16(Value);
    Unit = Value;
  }
  Header.ReadU16(Package.LanguageName);
  if (HdrSize < EFI_HII_STRING_PACKAGE_FIXED_HDR_SIZE + 1) return StringPackageError::HeaderTooShort;
  if (HdrSize > Bytes.size() || StringInfoOffset < HdrSize || StringInfoOffset > Bytes.size()) {
    return StringPackageError::BadHeaderSize;
  }
  // The language: ASCII up to a NUL inside the header.
  auto Language = Bytes.subspan(EFI_HII_STRING_PACKAGE_FIXED_HDR_SIZE, HdrSize - EFI_HII_STRING_PACKAGE_FIXED_HDR_SIZE);
  const void *Nul = std::memchr(Language.data(), 0, Language.size());
  if (Nul == nullptr) return StringPackageError::BadLanguage;
  Package.Language.assign(reinterpret_cast<const char *>(Language.data()),
                          static_cast<const uint8_t *>(Nul) - Language.data());
  if (Package.Primary().empty()) return StringPackageError::BadLanguage;

  // The blocks, from StringInfoOffset to the end of the package.
  LittleEndian::Reader Blocks(Bytes.subspan(StringInfoOffset));
  StringBlockDecoder Decoder(Package);
  return Decoder.Decode(Blocks);
}

std::vector<uint8_t> EncodeStringPackage(const StringPackage &Package) {
  std::vector<uint8_t> Out;
  uint32_t HdrSize = uint32_t(EFI_HII_STRING_PACKAGE_FIXED_HDR_SIZE + Package.Language.size() + 1);
  PutU32(Out, 0);  // package header, filled in at the end
  PutU32(Out, HdrSize);
  PutU32(Out, HdrSize);
  for (CHAR16 Unit : Package.LanguageWindow) PutU16(Out, Unit);
  PutU16(Out, Package.LanguageName);
  Out.insert(Out.end(), Package.Language.begin(), Package.Language.end());
  PutU8(Out, 0);

  auto PutText = [&Out](const std::u16string &Text) {
    for (char16_t Unit : Text) PutU16(Out, Unit);
    PutU16(Out, 0);
  };
  for (const StringFont &Font : Package.Fonts) {
    size_t Length = sizeof(EFI_HII_SIBT_EXT2_BLOCK) + 1 + 2 + 4 + 2 * (Font.FontName.size() + 1);
    PutU8(Out, EFI_HII_SIBT_EXT2);
    PutU8(Out, EFI_HII_SIBT_FONT);
    PutU16(Out, uint16_t(Length));
    PutU8(Out, Font.FontId);
    PutU16(Out, Font.FontSize);
    PutU32(Out, Font.FontStyle);
    PutText(Font.FontName);
  }
  size_t Skipped = 0;
  auto FlushSkip = [&]() {
    while (Skipped > 0) {
      if (Skipped <= 0xFF) {
        PutU8(Out, EFI_HII_SIBT_SKIP1);
        PutU8(Out, uint8_t(Skipped));
        Skipped = 0;
      } else {
        size_t Now = Skipped > 0xFFFF ? 0xFFFF : Skipped;
        PutU8(Out, EFI_HII_SIBT_SKIP2);
        PutU16(Out, uint16_t(Now));
        Skipped -= Now;
      }
    }
  };
  for (const StringEntry &Entry : Package.Strings) {
    if (!Entry.Present) {
      ++Skipped;
      continue;
    }
    FlushSkip();
    if (Entry.HasFont) {
      PutU8(Out, EFI_HII_SIBT_STRING_UCS2_FONT);
      PutU8(Out, Entry.FontId);
    } else {
      PutU8(Out, EFI_HII_SIBT_STRING_UCS2);
    }
    PutText(Entry.Text);
  }
  // Trailing ids without text still count: the next new string id comes after them.
  FlushSkip();
  PutU8(Out, EFI_HII_SIBT_END);
  uint32_t Length = uint32_t(Out.size());
  uint32_t Header = (Length & EFI_HII_PACKAGE_MAX_LENGTH) | (uint32_t(EFI_HII_PACKAGE_STRINGS) << 24);
  std::memcpy(Out.data(), &Header, 4);
  return Out;
}

const std::vector<uint8_t> &EncodedStringPackage(const StringPackage &Package) {
  // An encoding is never empty (it holds at least the header), so empty means not made yet.
  if (Package.Encoded.empty()) Package.Encoded = EncodeStringPackage(Package);
  return Package.Encoded;
}

// ---- Package lists ----------------------------------------------------------------------

const char *PackageListErrorText(PackageListError Error) {
  switch (Error) {
    case PackageListError::None: return "no error";
    case PackageListError::NullList: return "no package list";
    case PackageListError::HeaderTooShort: return "package list shorter than its header and end package";
    case PackageListError::ListTooLong: return "package list too long";
    case PackageListError::PackageTooShort: return "package shorter than its header";
    case PackageListError::PackageOverrun: return "package runs past the list";
    case PackageListError::MissingEnd: return "package list has no end package where its length ends";
    case PackageListError::BadString: return "string package does not decode";
    case PackageListError::DuplicateLanguage: return "two string packages of one language";
    case PackageListError::BadForms: return "forms package opcodes malformed";
    case PackageListError::BadDevicePath: return "device-path package malformed";
    case PackageListError::BadGuidPackage: return "GUID package too short";
    case PackageListError::BadPackage: return "package header too short for its type";
  }
  return "unknown error";
}

namespace {

// The walk of CheckOpcodes from From (an opcode boundary) to the end of Opcodes, adding a mark
// at From and then whenever OpCodeMarkSpacing bytes have passed since the last one. Stop, when
// given, is asked at every boundary before its opcode is read; a TRUE answer ends the walk
// there, successfully.
template <typename StopAt>
bool WalkOpcodes(std::span<const uint8_t> Opcodes, size_t From, std::vector<uint32_t> &Marks, StopAt &&Stop) {
  size_t Offset = From;
  size_t NextMark = From;
  const size_t Size = Opcodes.size();
  while (Offset < Size) {
    if (Stop(Offset)) return true;
    if (Offset >= NextMark) {
      Marks.push_back(uint32_t(Offset));
      NextMark = Offset + OpCodeMarkSpacing;
    }
    if (Size - Offset < sizeof(EFI_IFR_OP_HEADER)) return false;
    size_t Length = Opcodes[Offset + 1] & 0x7F;
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Size - Offset) return false;
    Offset += Length;
  }
  return true;
}

// The number of bytes A and B (Size each) share at their start. memcmp over blocks first, since
// it compares many bytes at a time, then bytes.
size_t CommonPrefix(const uint8_t *A, const uint8_t *B, size_t Size) {
  size_t At = 0;
  for (size_t Block : {size_t(4096), size_t(64)}) {
    while (Size - At >= Block && std::memcmp(A + At, B + At, Block) == 0) At += Block;
  }
  while (At < Size && A[At] == B[At]) ++At;
  return At;
}

// The number of bytes, at most Size, that the buffers ending at AEnd and BEnd share at their end.
size_t CommonSuffix(const uint8_t *AEnd, const uint8_t *BEnd, size_t Size) {
  size_t At = 0;
  for (size_t Block : {size_t(4096), size_t(64)}) {
    while (Size - At >= Block && std::memcmp(AEnd - At - Block, BEnd - At - Block, Block) == 0) At += Block;
  }
  while (At < Size && AEnd[-1 - ptrdiff_t(At)] == BEnd[-1 - ptrdiff_t(At)]) ++At;
  return At;
}

}  // namespace

bool CheckOpcodes(std::span<const uint8_t> Opcodes, std::vector<uint32_t> &Marks) {
  Marks.clear();
  return WalkOpcodes(Opcodes, 0, Marks, [](size_t) { return false; });
}

bool CheckOpcodes(std::span<const uint8_t> Opcodes) {
  std::vector<uint32_t> Marks;
  return CheckOpcodes(Opcodes, Marks);
}

bool CheckOpcodesLike(std::span<const uint8_t> Opcodes, std::span<const uint8_t> Checked,
                      const std::vector<uint32_t> &CheckedMarks, std::vector<uint32_t> &Marks, SharedBytes *Common) {
  Marks.clear();
  const size_t Size = Opcodes.size();
  const size_t Shared = CommonPrefix(Opcodes.data(), Checked.data(), std::min(Size, Checked.size()));
  const size_t SharedEnd =
      CommonSuffix(Opcodes.data() + Size, Checked.data() + Checked.size(), std::min(Size, Checked.size()) - Shared);
  if (Common != nullptr) *Common = {Shared, SharedEnd};

  // Every opcode that begins before the last byte of the shared start has its length byte
  // there, so the walk of Opcodes meets the same opcodes as the checked walk up to the last mark
  // below Shared: the walk resumes there. Marks are checked opcode starts in increasing order,
  // the first at 0.
  auto Resume = std::upper_bound(CheckedMarks.begin(), CheckedMarks.end(), uint32_t(Shared > 0 ? Shared - 1 : 0));
  size_t From = 0;
  if (Resume != CheckedMarks.begin()) {
    --Resume;
    From = *Resume;
    Marks.assign(CheckedMarks.begin(), Resume);
  }

  // The shared end: Opcodes[Tail..] are the bytes of Checked[Tail + Checked.size() - Size..]. A
  // boundary of the walk there that is a checked mark of Checked begins the same opcodes, which
  // were found whole up to the end; their marks, moved by the difference in size, end the list.
  const size_t Tail = Size - SharedEnd;
  auto Next = std::lower_bound(CheckedMarks.begin(), CheckedMarks.end(), uint32_t(Tail + Checked.size() - Size));
  bool Joined = false;
  bool Whole = WalkOpcodes(Opcodes, From, Marks, [&](size_t Offset) {
    if (Offset < Tail) return false;
    const size_t InChecked = Offset + Checked.size() - Size;
    while (Next != CheckedMarks.end() && *Next < InChecked) ++Next;
    return Joined = Next != CheckedMarks.end() && *Next == InChecked;
  });
  if (Joined) {
    const size_t At = Marks.size();
    const size_t Rest = size_t(CheckedMarks.end() - Next);
    Marks.resize(At + Rest);
    // Offsets in Checked less its size, plus this one's: no step below zero.
    const uint32_t Moved = uint32_t(Size) - uint32_t(Checked.size());
    for (size_t Index = 0; Index < Rest; ++Index) Marks[At + Index] = Next[ptrdiff_t(Index)] + Moved;
  }
  return Whole;
}

namespace {

// Smallest size of each package type's fixed header.
size_t MinimumPackageSize(uint8_t Type) {
  switch (Type) {
    case EFI_HII_PACKAGE_TYPE_GUID: return sizeof(EFI_HII_GUID_PACKAGE_HDR);
    case EFI_HII_PACKAGE_FONTS: return sizeof(EFI_HII_FONT_PACKAGE_HDR);
    case EFI_HII_PACKAGE_IMAGES: return sizeof(EFI_HII_IMAGE_PACKAGE_HDR);
    case EFI_HII_PACKAGE_SIMPLE_FONTS: return sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR);
    case EFI_HII_PACKAGE_KEYBOARD_LAYOUT: return sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR);
    case EFI_HII_PACKAGE_ANIMATIONS: return sizeof(EFI_HII_ANIMATION_PACKAGE_HDR);
    default: return sizeof(EFI_HII_PACKAGE_HEADER);
  }
}

// The keyboard layouts of a keyboard package: each at least its header, inside the package.
bool CheckKeyboardPackage(std::span<const uint8_t> Bytes) {
  LittleEndian::Reader In(Bytes);
  uint32_t Header;
  uint16_t Count;
  In.ReadU32(Header);
  if (!In.ReadU16(Count)) return false;
  for (uint16_t Index = 0; Index < Count; ++Index) {
    uint16_t LayoutLength;
    if (!In.ReadU16(LayoutLength) || LayoutLength < sizeof(EFI_HII_KEYBOARD_LAYOUT) ||
        !In.Skip(size_t(LayoutLength) - 2)) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// The string package of Known whose kept encoding is Bytes, or nullptr.
StringPackage *SameEncoding(std::vector<Package> *Known, std::span<const uint8_t> Bytes) {
  if (Known == nullptr) return nullptr;
  for (Package &Item : *Known) {
    if (Item.Type != EFI_HII_PACKAGE_STRINGS) continue;
    const std::vector<uint8_t> &Encoded = Item.Strings.Encoded;
    if (Encoded.size() == Bytes.size() && std::memcmp(Encoded.data(), Bytes.data(), Bytes.size()) == 0) {
      return &Item.Strings;
    }
  }
  return nullptr;
}

// The Index-th forms package of Known (counting from 0) when it is long enough for its header,
// else nullptr.
Package *KnownForms(std::vector<Package> *Known, size_t Index) {
  if (Known == nullptr) return nullptr;
  for (Package &Item : *Known) {
    if (Item.Type == EFI_HII_PACKAGE_FORMS && Index-- == 0) {
      return Item.Bytes.size() >= sizeof(EFI_HII_PACKAGE_HEADER) ? &Item : nullptr;
    }
  }
  return nullptr;
}

// Out becomes the forms package Bytes, made from Old, the known package it replaces, whose
// opcodes share Shared.Start bytes at the start and Shared.End at the end with those of Bytes:
// the shared end moves to its new place and only the header and the bytes between are copied.
void MakeFromKnown(std::vector<uint8_t> &Out, std::vector<uint8_t> &Old, std::span<const uint8_t> Bytes,
                   SharedBytes Shared) {
  Out = std::move(Old);
  const size_t OldSize = Out.size();
  const size_t NewSize = Bytes.size();
  if (NewSize > OldSize) Out.resize(NewSize);
  std::memmove(Out.data() + NewSize - Shared.End, Out.data() + OldSize - Shared.End, Shared.End);
  if (NewSize < OldSize) Out.resize(NewSize);
  const size_t From = sizeof(EFI_HII_PACKAGE_HEADER) + Shared.Start;
  std::memcpy(Out.data(), Bytes.data(), sizeof(EFI_HII_PACKAGE_HEADER));
  std::memcpy(Out.data() + From, Bytes.data() + From, NewSize - Shared.End - From);
}

}  // namespace

PackageListCheck ParsePackageList(std::span<const uint8_t> Bytes, EFI_GUID &Guid, std::vector<Package> &Packages,
                                  KnownPackages Known) {
  PackageListCheck Check;
  std::vector<Package> Parsed;
  // String packages to take from Known once the whole list is known good: (parsed, known).
  std::vector<std::pair<size_t, StringPackage *>> Taken;
  // Forms packages to make from a known one: the parsed index, the known package, the checked
  // new bytes and what the two share.
  struct FormsFrom {
    size_t At;
    Package *Known;
    std::span<const uint8_t> Bytes;
    SharedBytes Shared;
  };
  std::vector<FormsFrom> TakenForms;
  size_t FormsCount = 0;
  auto Fail = [&Check](PackageListError Error, size_t Offset) {
    Check.Error = Error;
    Check.ErrorOffset = Offset;
    return Check;
  };
  constexpr size_t Minimum = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);
  if (Bytes.size() < Minimum) return Fail(PackageListError::HeaderTooShort, 0);
  if (Bytes.size() > MaxPackageListSize) return Fail(PackageListError::ListTooLong, 0);
  const LittleEndian::Reader Header(Bytes);
  const EFI_GUID ListGuid = Header.Guid(OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageListGuid));
  const uint32_t Length = Header.U32(OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  if (Length != Bytes.size()) return Fail(PackageListError::MissingEnd, 0);

  size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  for (;;) {
    if (Bytes.size() - Offset < sizeof(EFI_HII_PACKAGE_HEADER)) return Fail(PackageListError::MissingEnd, Offset);
    // Package header: 24-bit length, then the type byte.
    uint32_t PackageLength = LittleEndian::Reader(Bytes).U24(Offset);
    uint8_t Type = Bytes[Offset + 3];
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER)) return Fail(PackageListError::PackageTooShort, Offset);
    if (PackageLength > Bytes.size() - Offset) return Fail(PackageListError::PackageOverrun, Offset);
    auto Body = Bytes.subspan(Offset, PackageLength);
    if (Type == EFI_HII_PACKAGE_END) {
      // The end package closes the list exactly where its length says the list ends.
      if (PackageLength != sizeof(EFI_HII_PACKAGE_HEADER) || Offset + PackageLength != Bytes.size()) {
        return Fail(PackageListError::MissingEnd, Offset);
      }
      break;
    }
    Package Item;
    Item.Type = Type;
    if (Body.size() < MinimumPackageSize(Type)) {
      return Fail(Type == EFI_HII_PACKAGE_TYPE_GUID ? PackageListError::BadGuidPackage : PackageListError::BadPackage,
                  Offset);
    }
    switch (Type) {
      case EFI_HII_PACKAGE_STRINGS: {
        StringPackage *Same = SameEncoding(Known.Packages, Body);
        if (Same != nullptr && Known.Take) {
          Taken.emplace_back(Parsed.size(), Same);
        } else if (Same != nullptr) {
          Item.Strings = *Same;
        } else if (StringPackageError Error = DecodeStringPackage(Body, Item.Strings);
                   Error != StringPackageError::None) {
          Check.StringError = Error;
          return Fail(PackageListError::BadString, Offset);
        }
        const std::string Primary = Same != nullptr ? Same->Primary() : Item.Strings.Primary();
        for (size_t Index = 0; Index < Parsed.size(); ++Index) {
          const Package &Other = Parsed[Index];
          if (Other.Type != EFI_HII_PACKAGE_STRINGS) continue;
          // A package still to be taken is read where it is.
          const StringPackage *OtherStrings = &Other.Strings;
          for (const auto &[At, From] : Taken) {
            if (At == Index) OtherStrings = From;
          }
          if (OtherStrings->Primary() == Primary) return Fail(PackageListError::DuplicateLanguage, Offset);
        }
        break;
      }
      case EFI_HII_PACKAGE_FORMS: {
        // Checked where they lie: the caller's bytes do not change while the database runs, and
        // the bytes kept are the ones checked.
        auto Opcodes = Body.subspan(sizeof(EFI_HII_PACKAGE_HEADER));
        Package *Before = KnownForms(Known.Packages, FormsCount++);
        bool Whole;
        if (Before != nullptr) {
          SharedBytes Shared;
          Whole =
              CheckOpcodesLike(Opcodes, std::span<const uint8_t>(Before->Bytes).subspan(sizeof(EFI_HII_PACKAGE_HEADER)),
                               Before->OpCodeMarks, Item.OpCodeMarks, &Shared);
          if (Whole && Known.Take) TakenForms.push_back({Parsed.size(), Before, Body, Shared});
        } else {
          Whole = CheckOpcodes(Opcodes, Item.OpCodeMarks);
        }
        if (!Whole) return Fail(PackageListError::BadForms, Offset);
        if (Before == nullptr || !Known.Take) Item.Bytes.assign(Body.begin(), Body.end());
        break;
      }
      case EFI_HII_PACKAGE_DEVICE_PATH: {
        auto Path = Body.subspan(sizeof(EFI_HII_PACKAGE_HEADER));
        DevicePathCheck PathCheck = CheckDevicePath(Path);
        if (!PathCheck || PathCheck.Size != Path.size()) return Fail(PackageListError::BadDevicePath, Offset);
        break;
      }
      case EFI_HII_PACKAGE_KEYBOARD_LAYOUT:
        if (!CheckKeyboardPackage(Body)) return Fail(PackageListError::BadPackage, Offset);
        break;
      default: break;
    }
    if (Type != EFI_HII_PACKAGE_STRINGS && Type != EFI_HII_PACKAGE_FORMS) Item.Bytes.assign(Body.begin(), Body.end());
    Parsed.push_back(std::move(Item));
    Offset += PackageLength;
  }
  for (const auto &[At, From] : Taken) Parsed[At].Strings = std::move(*From);
  for (const FormsFrom &Each : TakenForms)
    MakeFromKnown(Parsed[Each.At].Bytes, Each.Known->Bytes, Each.Bytes, Each.Shared);
  Guid = ListGuid;
  Packages = std::move(Parsed);
  return Check;
}

PackageListCheck ParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_GUID &Guid,
                                  std::vector<Package> &Packages, KnownPackages Known) {
  PackageListCheck Check;
  if (List == nullptr) {
    Check.Error = PackageListError::NullList;
    return Check;
  }
  // The length field is read on its own first: it is all that tells the buffer's size.
  const uint32_t Length =
      LittleEndian::Reader({reinterpret_cast<const uint8_t *>(List), sizeof(EFI_HII_PACKAGE_LIST_HEADER)})
          .U32(OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  if (Length < sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER)) {
    Check.Error = PackageListError::HeaderTooShort;
    return Check;
  }
  if (Length > MaxPackageListSize) {
    Check.Error = PackageListError::ListTooLong;
    return Check;
  }
  return ParsePackageList(std::span(reinterpret_cast<const uint8_t *>(List), Length), Guid, Packages, Known);
}

std::vector<uint8_t> PackageBytes(const Package &Item) {
  return Item.Type == EFI_HII_PACKAGE_STRINGS ? EncodedStringPackage(Item.Strings) : Item.Bytes;
}

// ---- Forms ------------------------------------------------------------------------------

std::vector<DeclaredStore> DeclaredStores(std::span<const uint8_t> FormsPackage) {
  std::vector<DeclaredStore> Stores;
  if (FormsPackage.size() < sizeof(EFI_HII_PACKAGE_HEADER)) return Stores;
  auto Opcodes = FormsPackage.subspan(sizeof(EFI_HII_PACKAGE_HEADER));
  size_t Offset = 0;
  while (Opcodes.size() - Offset >= sizeof(EFI_IFR_OP_HEADER)) {
    size_t Length = Opcodes[Offset + 1] & 0x7F;
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Opcodes.size() - Offset) break;
    auto Op = Opcodes.subspan(Offset, Length);
    DeclaredStore Store;
    Store.OpCode = Op[0];
    LittleEndian::Reader In(Op);
    In.Skip(sizeof(EFI_IFR_OP_HEADER));
    bool Good = false;
    // The ASCII name after the fixed fields, up to its NUL inside the opcode.
    auto ReadName = [&In, &Store]() {
      for (;;) {
        uint8_t Char;
        if (!In.ReadU8(Char)) return false;
        if (Char == 0) return true;
        Store.Name.push_back(char16_t(Char));
      }
    };
    uint16_t Id;
    uint32_t Attributes;
    switch (Op[0]) {
      case EFI_IFR_VARSTORE_OP:
        Good = In.ReadGuid(Store.Guid) && In.ReadU16(Id) && In.ReadU16(Store.Size) && ReadName();
        break;
      case EFI_IFR_VARSTORE_EFI_OP:
        Good =
            In.ReadU16(Id) && In.ReadGuid(Store.Guid) && In.ReadU32(Attributes) && In.ReadU16(Store.Size) && ReadName();
        break;
      case EFI_IFR_VARSTORE_NAME_VALUE_OP: Good = In.ReadU16(Id) && In.ReadGuid(Store.Guid); break;
      default: break;
    }
    if (Good) Stores.push_back(std::move(Store));
    Offset += Length;
  }
  return Stores;
}

}  // namespace Emulator::Hii
