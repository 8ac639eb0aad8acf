// EFI_HII_CONFIG_ROUTING_PROTOCOL: configuration strings between the form browser and the
// configuration-access interfaces of drivers, and between configuration strings and buffers.
//
// A configuration string is '&'-separated NAME=VALUE elements. It begins with a header,
// "GUID=<32 hex>&NAME=<4 hex per character>&PATH=<2 hex per device-path byte>", naming a
// variable store; a multi-store string repeats "&GUID=..." for each store. Buffer stores use
// "&OFFSET=<hex>&WIDTH=<hex>" for a request and add "&VALUE=<hex>" in a response; a value is
// the little-endian number of its WIDTH bytes, so its last two digits are the byte at OFFSET.
// Hex is read in either case and written in lower case.
//
// Progress rules: on success *Progress points to the string's terminating NUL; on a malformed
// header to the string's start; on a failing element to the '&' that begins it.
#include "Hii/HiiService.h"

#include "Core/Guid.h"
#include "Core/Hex.h"

#include "DevicePath/DevicePathReader.h"

#include <cstring>
#include <string_view>

namespace Emulator {

using Hii::DeclaredStore;
using Hii::Package;

namespace {

// Longest configuration string accepted through a bare pointer.
constexpr size_t MaxConfigLength = 16u << 20;

// Measures the caller's string without trusting it to end: the scan stops at the first NUL or
// after MaxConfigLength characters, so a text of exactly that length still passes. View borrows
// the caller's memory and leaves the NUL out, so Text.size() is the terminator's offset that
// callers use for *Progress. View is left untouched on failure.
bool BoundedView(const CHAR16 *Text, std::u16string_view &View) {
  for (size_t Length = 0; Length <= MaxConfigLength; ++Length) {
    if (Text[Length] == 0) {
      View = std::u16string_view(Text, Length);
      return true;
    }
  }
  return false;
}

// Empty text counts as hex. ParseHeader relies on this to accept an empty NAME or PATH, while
// ParseNumber and ParseBlock test for emptiness themselves.
bool AllHex(std::u16string_view Text) {
  for (char16_t Digit : Text) {
    if (HexDigitValue(Digit) < 0) return false;
  }
  return true;
}

// A hex number of at most 64 bits (leading zeros allowed); false for empty or overlong text.
bool ParseNumber(std::u16string_view Text, uint64_t &Value) {
  if (Text.empty() || !AllHex(Text)) return false;
  // Only digits after the leading zeros count towards the 16 that fit in 64 bits. For "0010",
  // First is 2, two digits remain and Value becomes 16. Text of zeros alone gives npos, skips the
  // length test and yields 0.
  size_t First = Text.find_first_not_of(u'0');
  if (First != std::u16string_view::npos && Text.size() - First > 16) return false;
  Value = 0;
  for (char16_t Digit : Text) Value = (Value << 4) | uint64_t(HexDigitValue(Digit));
  return true;
}

// Hex pairs to bytes in string order.
std::vector<uint8_t> HexBytes(std::u16string_view Text) {
  // Callers check AllHex and an even length first: HexDigitValue is negative for other characters,
  // and the loop would drop an odd last digit.
  std::vector<uint8_t> Bytes;
  for (size_t Index = 0; Index + 1 < Text.size(); Index += 2) {
    Bytes.push_back(uint8_t(HexDigitValue(Text[Index]) << 4 | HexDigitValue(Text[Index + 1])));
  }
  return Bytes;
}

// Writes the high digit first, so 0xAF becomes "af". Multi-byte values get their order from the
// caller: BlockToConfig feeds bytes from last to first, ConfigHeaderText feeds the GUID and path
// in memory order.
void AppendHexByte(std::u16string &Out, uint8_t Byte) {
  static constexpr char16_t Digits[] = u"0123456789abcdef";
  Out.push_back(Digits[Byte >> 4]);
  Out.push_back(Digits[Byte & 0xF]);
}

// A parsed <ConfigHdr>: its store and where it ends in the string.
struct ConfigHeader {
  EFI_GUID Guid{};
  std::u16string Name;
  std::vector<uint8_t> Path;
  // Either the '&' of the first element after the header or the length of the text, so it can
  // serve directly as the start position for ElementAt and ParseBlock.
  size_t End = 0;  // offset just past the PATH value
};

// Reads "GUID=..&NAME=..&PATH=.." at the start of Text. PATH may be empty; its bytes are not
// required to form a device path (templates use placeholders).
bool ParseHeader(std::u16string_view Text, ConfigHeader &Header) {
  // Walks the three tags in fixed order, each one checked before Offset moves past it, which keeps
  // Offset within the text for the next substr. With the name "Ab" and an empty path, "GUID=" and
  // 32 digits end at 37, "&NAME=00410062" at 51 and "&PATH=" at 57, so End is 57. Header may be
  // partly filled when this returns false.
  constexpr std::u16string_view GuidTag = u"GUID=", NameTag = u"&NAME=", PathTag = u"&PATH=";
  // The length test guarantees 32 digits, hence the 16 bytes that the memcpy below reads from
  // GuidBytes.
  if (!Text.starts_with(GuidTag) || Text.size() < GuidTag.size() + 32) return false;
  std::u16string_view Guid = Text.substr(GuidTag.size(), 32);
  if (!AllHex(Guid)) return false;
  std::vector<uint8_t> GuidBytes = HexBytes(Guid);
  // The digits are the GUID's bytes in memory order, not its usual printed form: on a
  // little-endian machine a first field of 0x12345678 is spelled "78563412". ConfigHeaderText
  // writes the same order.
  std::memcpy(&Header.Guid, GuidBytes.data(), sizeof(EFI_GUID));
  size_t Offset = GuidTag.size() + 32;
  if (Text.substr(Offset, NameTag.size()) != NameTag) return false;
  Offset += NameTag.size();
  size_t NameEnd = Text.find(u'&', Offset);
  // The name must be followed by another element, since PATH is mandatory even when its value is
  // empty. A missing '&' after PATH is fine and means that the header is the whole text.
  if (NameEnd == std::u16string_view::npos) return false;
  std::u16string_view Name = Text.substr(Offset, NameEnd - Offset);
  if (!AllHex(Name) || Name.size() % 4 != 0) return false;
  Header.Name.clear();
  for (size_t Index = 0; Index < Name.size(); Index += 4) {
    // Four digits make one character, highest digit first, so "0041" is 'A'. This is the opposite
    // of VALUE, where the last digits belong to the lowest byte.
    Header.Name.push_back(char16_t(HexDigitValue(Name[Index]) << 12 | HexDigitValue(Name[Index + 1]) << 8 |
                                   HexDigitValue(Name[Index + 2]) << 4 | HexDigitValue(Name[Index + 3])));
  }
  Offset = NameEnd;
  if (Text.substr(Offset, PathTag.size()) != PathTag) return false;
  Offset += PathTag.size();
  size_t PathEnd = Text.find(u'&', Offset);
  if (PathEnd == std::u16string_view::npos) PathEnd = Text.size();
  std::u16string_view Path = Text.substr(Offset, PathEnd - Offset);
  if (!AllHex(Path) || Path.size() % 2 != 0) return false;
  Header.Path = HexBytes(Path);
  Header.End = PathEnd;
  return true;
}

// One NAME=VALUE element that begins with '&' at Start.
struct Element {
  size_t Start = 0;
  // Name and Value are views into the parsed text, so an Element must not outlive it.
  std::u16string_view Name;
  std::u16string_view Value;
  // Tells "X=" (a value that is empty) from "X" (no value at all), as Value is empty in both
  // cases.
  bool HasValue = false;
  size_t End = 0;  // offset of the next '&' or of the end
};

// The element beginning at Text[Start] == '&'.
Element ElementAt(std::u16string_view Text, size_t Start) {
  Element Item;
  Item.Start = Start;
  // The search starts after the element's own '&'. For "&OFFSET=10&WIDTH=2" with Start 0, Next is
  // 10, the name is "OFFSET" and the value "10"; End then serves as the Start of the WIDTH
  // element.
  size_t Next = Text.find(u'&', Start + 1);
  if (Next == std::u16string_view::npos) Next = Text.size();
  std::u16string_view Piece = Text.substr(Start + 1, Next - Start - 1);
  // Only the first '=' splits the piece; later ones stay in the value.
  size_t Equals = Piece.find(u'=');
  if (Equals == std::u16string_view::npos) {
    Item.Name = Piece;
  } else {
    Item.Name = Piece.substr(0, Equals);
    Item.Value = Piece.substr(Equals + 1);
    Item.HasValue = true;
  }
  Item.End = Next;
  return Item;
}

// The sections of a multi-store string: each begins at "GUID=" (offset 0 or after "&").
std::vector<std::pair<size_t, size_t>> Sections(std::u16string_view Text) {
  // Gives (start, end) offsets with the joining '&' in neither section: "GUID=a&GUID=b" yields (0,
  // 6) and (7, 13). The result has at least one entry, even for empty text, and the first starts
  // at 0 whatever stands there; ParseHeader is what rejects a section without a proper header.
  std::vector<std::pair<size_t, size_t>> Result;
  size_t Start = 0;
  for (;;) {
    size_t Next = Text.find(u"&GUID=", Start);
    if (Next == std::u16string_view::npos) {
      Result.emplace_back(Start, Text.size());
      return Result;
    }
    Result.emplace_back(Start, Next);
    Start = Next + 1;
  }
}

// One OFFSET/WIDTH block of a request or response, with where it starts and ends.
struct BlockElement {
  size_t Start = 0;
  size_t End = 0;
  uint64_t Offset = 0;
  uint64_t Width = 0;
  // A view into the parsed text, set only when ParseBlock is asked for a value.
  std::u16string_view Value;
};

// Reads "&OFFSET=..&WIDTH=..", and "&VALUE=.." when WithValue, at Text[Start].
bool ParseBlock(std::u16string_view Text, size_t Start, bool WithValue, BlockElement &Block) {
  // Consumes two or three consecutive elements in fixed order; anything else in between fails the
  // whole block. Without WithValue a following "&VALUE=" is not consumed, so BlockToConfig then
  // meets it as the start of a block and rejects it.
  Block.Start = Start;
  Element Offset = ElementAt(Text, Start);
  if (Offset.Name != u"OFFSET" || !Offset.HasValue || !ParseNumber(Offset.Value, Block.Offset)) return false;
  // ElementAt needs an '&' at its start offset. End is either such an '&' or the end of the text,
  // and the latter means that WIDTH is missing.
  if (Offset.End >= Text.size()) return false;
  Element Width = ElementAt(Text, Offset.End);
  if (Width.Name != u"WIDTH" || !Width.HasValue || !ParseNumber(Width.Value, Block.Width) || Block.Width == 0) {
    return false;
  }
  Block.End = Width.End;
  if (!WithValue) return true;
  if (Width.End >= Text.size()) return false;
  Element Value = ElementAt(Text, Width.End);
  if (Value.Name != u"VALUE" || !Value.HasValue || Value.Value.empty() || !AllHex(Value.Value)) return false;
  // A value has at most two digits per byte of its width.
  if (Value.Value.size() > 2 * Block.Width) return false;
  Block.Value = Value.Value;
  Block.End = Value.End;
  return true;
}

}  // namespace

// The strings handed to callers and drivers come from the owner's pool, so they can be released
// with FreePool. The callers in this file treat null as EFI_OUT_OF_RESOURCES.
CHAR16 *HiiService::PoolString(const std::u16string &Text) { return Owner.PoolString(Text); }

// ---- Buffers ----------------------------------------------------------------------------

EFI_STATUS HiiService::BlockToConfig(const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize,
                                     EFI_STRING *Config, EFI_STRING *Progress) {
  if (ConfigRequest == nullptr || Config == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  // The cast only serves *Progress, which points into the caller's own string but has a non-const
  // type; the string is not written.
  CHAR16 *Base = const_cast<CHAR16 *>(ConfigRequest);
  *Progress = Base;
  std::u16string_view Text;
  if (Block == nullptr || !BoundedView(ConfigRequest, Text)) return EFI_INVALID_PARAMETER;
  ConfigHeader Header;
  if (!ParseHeader(Text, Header)) return EFI_INVALID_PARAMETER;

  // The answer starts with the request's header copied verbatim, and each block's OFFSET and WIDTH
  // text is copied the same way, so digit case and leading zeros survive. A request with nothing
  // but a header returns just that header.
  std::u16string Out(Text.substr(0, Header.End));
  size_t Position = Header.End;
  while (Position < Text.size()) {
    // An empty element ("&&", or a lone '&' at the end) carries nothing.
    if (Position + 1 == Text.size()) break;
    // Steps over one '&' at a time, so a run of them ends with Position on the last, where the
    // next element begins. The skipped ones do not reach the output.
    if (Text[Position + 1] == u'&') {
      ++Position;
      continue;
    }
    BlockElement Item;
    if (!ParseBlock(Text, Position, false, Item)) {
      *Progress = Base + Position;
      return EFI_INVALID_PARAMETER;
    }
    // Offset is compared first so that the subtraction cannot wrap, and adding Offset and Width,
    // which could overflow, is avoided. With BlockSize 8, Offset 6 and Width 4, the room left is 2
    // and the request fails.
    if (Item.Offset > BlockSize || Item.Width > BlockSize - Item.Offset) {
      *Progress = Base + Position;
      return EFI_DEVICE_ERROR;
    }
    Out.append(Text.substr(Item.Start, Item.End - Item.Start));
    Out.append(u"&VALUE=");
    // Goes from the block's last byte down to its first to print a little-endian number: bytes 34
    // 12 at Offset give "&VALUE=1234". Index runs from Width to 1 because an unsigned counter
    // could not fall below 0 to end the loop.
    for (uint64_t Index = Item.Width; Index > 0; --Index) AppendHexByte(Out, Block[Item.Offset + Index - 1]);
    Position = Item.End;
  }
  CHAR16 *Result = PoolString(Out);
  if (Result == nullptr) return EFI_OUT_OF_RESOURCES;
  *Config = Result;
  *Progress = Base + Text.size();
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress) {
  if (ConfigResp == nullptr || BlockSize == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  CHAR16 *Base = const_cast<CHAR16 *>(ConfigResp);
  *Progress = Base;
  std::u16string_view Text;
  if (Block == nullptr || !BoundedView(ConfigResp, Text)) return EFI_INVALID_PARAMETER;
  ConfigHeader Header;
  if (!ParseHeader(Text, Header)) return EFI_INVALID_PARAMETER;

  // Every element is checked before any byte is written.
  std::vector<BlockElement> Blocks;
  // Needed is the highest end offset over all blocks, in whatever order they come. It stays 0 for
  // a string with only a header, in which case Block and *BlockSize are both left as they were.
  uint64_t Needed = 0;
  // Zero can stand for "none yet" because Position starts at Header.End, which lies past the
  // "GUID=" tag and so is above 0.
  size_t FirstTooFar = 0;
  size_t Position = Header.End;
  while (Position < Text.size()) {
    if (Position + 1 == Text.size()) break;
    if (Text[Position + 1] == u'&') {
      ++Position;
      continue;
    }
    BlockElement Item;
    // The second test keeps the sum below from wrapping, which would make a huge offset look as if
    // it fitted the buffer.
    if (!ParseBlock(Text, Position, true, Item) || Item.Offset > UINT64_MAX - Item.Width) {
      *Progress = Base + Position;
      return EFI_INVALID_PARAMETER;
    }
    uint64_t End = Item.Offset + Item.Width;
    // A block that does not fit does not stop the scan: later blocks must still be checked for
    // syntax and counted in Needed. A malformed block further on therefore takes precedence over
    // EFI_BUFFER_TOO_SMALL.
    if (End > *BlockSize && FirstTooFar == 0) FirstTooFar = Position;
    if (End > Needed) Needed = End;
    Blocks.push_back(Item);
    Position = Item.End;
  }
  // Reports the full size required, so one retry with a buffer of that size is enough. Block has
  // not been touched at this point.
  if (Needed > *BlockSize) {
    *Progress = Base + FirstTooFar;
    *BlockSize = UINTN(Needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  // Blocks are applied in string order, so where two overlap the later one wins.
  for (const BlockElement &Item : Blocks) {
    // Digits from the end are the low bytes; missing high digits are zero.
    std::u16string_view Digits = Item.Value;
    // With Width 2 and VALUE "123", index 0 takes '3' and '2' and writes 0x23; index 1 takes '1',
    // finds no higher digit and writes 0x01. ParseBlock has capped the digits at two per byte, so
    // none are left over.
    for (uint64_t Index = 0; Index < Item.Width; ++Index) {
      uint8_t Byte = 0;
      size_t Low = 2 * Index;
      if (Low < Digits.size()) Byte = uint8_t(HexDigitValue(Digits[Digits.size() - 1 - Low]));
      if (Low + 1 < Digits.size()) Byte = uint8_t(Byte | HexDigitValue(Digits[Digits.size() - 2 - Low]) << 4);
      Block[Item.Offset + Index] = Byte;
    }
  }
  // On success the size becomes the index of the last byte written.
  if (Needed > 0) *BlockSize = UINTN(Needed - 1);
  *Progress = Base + Text.size();
  return EFI_SUCCESS;
}

// ---- Routing ----------------------------------------------------------------------------

EFI_HII_CONFIG_ACCESS_PROTOCOL *HiiService::FindConfigAccess(const EFI_GUID &Guid, const std::u16string &Name,
                                                             const std::vector<uint8_t> &Path, bool AnyPath) {
  // Takes the first list, in the order of Lists, that passes every test: it has a driver handle,
  // its device path equals Path byte for byte unless AnyPath, one of its form packages declares
  // the store, and its handle carries the access protocol. A list that declares the store but
  // lacks the protocol does not end the search.
  for (const auto &[Key, List] : Lists) {
    if (List.DriverHandle == nullptr) continue;
    if (!AnyPath && ListDevicePath(List) != Path) continue;
    bool Declares = false;
    for (const Package &Item : List.Packages) {
      if (Item.Type != EFI_HII_PACKAGE_FORMS) continue;
      for (const DeclaredStore &Store : Hii::DeclaredStores(Item.Bytes)) {
        // Name/value stores match on GUID alone; for the other kinds the name must agree too.
        bool NameMatches = Store.OpCode == EFI_IFR_VARSTORE_NAME_VALUE_OP || Store.Name == Name;
        Declares = Declares || (SameGuid(Store.Guid, Guid) && NameMatches);
      }
    }
    if (!Declares) continue;
    if (auto *Access =
            Owner.HandleProtocol<EFI_HII_CONFIG_ACCESS_PROTOCOL>(List.DriverHandle, gEfiHiiConfigAccessProtocolGuid)) {
      return Access;
    }
  }
  return nullptr;
}

namespace {

// Where a callee's progress pointer into Copy lands in the caller's string.
CHAR16 *MapProgress(CHAR16 *Base, size_t SectionStart, const CHAR16 *Copy, size_t Length, const CHAR16 *Progress) {
  // The driver reports progress inside its private copy of one section. With SectionStart 40 and a
  // pointer to Copy + 57, the caller gets Base + 97. The upper bound is inclusive because Copy +
  // Length, the terminator, is a valid report. A null pointer or one outside the copy falls back
  // to the section's start.
  if (Progress != nullptr && Progress >= Copy && Progress <= Copy + Length) {
    return Base + SectionStart + size_t(Progress - Copy);
  }
  return Base + SectionStart;
}

}  // namespace

EFI_STATUS HiiService::RouteSection(const CHAR16 *Base, size_t Start, std::u16string_view Section, EFI_STRING *Progress,
                                    const SectionCall &Call) {
  // Shared by ExtractSections and RouteConfig, which differ only in the member that Call invokes.
  // *Progress is set here for a bad header, an unknown store or a driver error; on success it is
  // left alone, and the caller moves it to the end of the string after the last section.
  CHAR16 *Begin = const_cast<CHAR16 *>(Base);
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  {
    // The parsed header owns memory: it is gone before the driver is called.
    ConfigHeader Header;
    if (!ParseHeader(Section, Header)) {
      *Progress = Begin + Start;
      return EFI_INVALID_PARAMETER;
    }
    // An empty PATH in the header means that any device path will do.
    Access = FindConfigAccess(Header.Guid, Header.Name, Header.Path, Header.Path.empty());
  }
  if (Access == nullptr) {
    *Progress = Begin + Start;
    return EFI_NOT_FOUND;
  }
  // The driver needs a NUL-terminated string holding just its own section, which a view into the
  // caller's text is not. The temporary std::u16string is destroyed at the end of this statement,
  // so it too is gone before the driver runs.
  CHAR16 *Copy = PoolString(std::u16string(Section));
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STRING SubProgress = nullptr;
  EFI_STATUS Status = Call(Access, Copy, &SubProgress);
  // Must come before FreePool, since SubProgress is compared with and measured from Copy.
  if (EFI_ERROR(Status)) *Progress = MapProgress(Begin, Start, Copy, Section.size(), SubProgress);
  Owner.FreePool(Copy);
  return Status;
}

EFI_STATUS HiiService::ExtractConfig(const CHAR16 *Request, EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  if (Request == nullptr) {
    *Progress = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Base = const_cast<CHAR16 *>(Request);
  *Progress = Base;
  *Results = nullptr;
  std::u16string_view Text;
  if (!BoundedView(Request, Text)) return EFI_INVALID_PARAMETER;
  // The checks above own no memory. The working string and section list live in the ServiceCall
  // that InServiceCall passes in.
  return InServiceCall([&](ServiceCall &Call) { return ExtractSections(Call, Base, Text, Progress, Results); });
}

EFI_STATUS HiiService::ExtractSections(ServiceCall &Call, CHAR16 *Base, std::u16string_view Text, EFI_STRING *Progress,
                                       EFI_STRING *Results) {
  // Out and the section list belong to Call rather than to this frame, in line with RouteSection,
  // which holds no owning local while a driver runs. Keep new strings or vectors that span the
  // driver call in Call as well.
  std::u16string &Out = Call.Out;
  Call.Sections = Sections(Text);
  for (auto [Start, End] : Call.Sections) {
    EFI_STRING SubResults = nullptr;
    EFI_STATUS Status =
        RouteSection(Base, Start, Text.substr(Start, End - Start), Progress,
                     [&SubResults](EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, EFI_STRING Copy, EFI_STRING *SubProgress) {
                       return Access->ExtractConfig(Access, Copy, SubProgress, &SubResults);
                     });
    // Results are only the driver's on success; after a failure the pointer means nothing.
    if (EFI_ERROR(Status)) return Status;
    std::u16string_view Answer;
    if (SubResults != nullptr && BoundedView(SubResults, Answer)) {
      // The separator goes in only between two non-empty parts, so an empty answer leaves no stray
      // '&'.
      if (!Out.empty() && !Answer.empty()) Out.push_back(u'&');
      Out.append(Answer);
    }
    // The driver's result string passes to this code on success and is freed once its text has
    // been copied into Out.
    if (SubResults != nullptr) Owner.FreePool(SubResults);
  }
  CHAR16 *Result = PoolString(Out);
  if (Result == nullptr) return EFI_OUT_OF_RESOURCES;
  *Results = Result;
  *Progress = Base + Text.size();
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::ExportConfig(EFI_STRING *Results) {
  if (Results == nullptr) return EFI_INVALID_PARAMETER;
  *Results = nullptr;
  return InServiceCall([&](ServiceCall &Call) { return ExportStores(Call, Results); });
}

EFI_STATUS HiiService::ExportStores(ServiceCall &Call, EFI_STRING *Results) {
  // Every store of every list with a driver handle, asked with its bare header (which asks for
  // the whole store).
  auto &Requests = Call.Requests;
  // Requests are gathered in full before any driver's ExtractConfig runs, so the walk over Lists
  // is finished by then and a driver that changes the lists cannot disturb it.
  for (const auto &[Key, List] : Lists) {
    if (List.DriverHandle == nullptr) continue;
    auto *Access =
        Owner.HandleProtocol<EFI_HII_CONFIG_ACCESS_PROTOCOL>(List.DriverHandle, gEfiHiiConfigAccessProtocolGuid);
    if (Access == nullptr) continue;
    std::vector<uint8_t> Path = ListDevicePath(List);
    for (const Package &Item : List.Packages) {
      if (Item.Type != EFI_HII_PACKAGE_FORMS) continue;
      for (const DeclaredStore &Store : Hii::DeclaredStores(Item.Bytes)) {
        // Name/value stores are not exported; the other declared stores each get a request of
        // their own.
        if (Store.OpCode == EFI_IFR_VARSTORE_NAME_VALUE_OP) continue;
        Requests.emplace_back(Access, Hii::ConfigHeaderText(Store.Guid, Store.Name, Path));
      }
    }
  }
  std::u16string &Out = Call.Out;
  for (auto &[Access, Header] : Requests) {
    CHAR16 *Copy = PoolString(Header);
    if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
    EFI_STRING SubProgress = nullptr, SubResults = nullptr;
    EFI_STATUS Status = Access->ExtractConfig(Access, Copy, &SubProgress, &SubResults);
    Owner.FreePool(Copy);
    std::u16string_view Answer;
    if (EFI_ERROR(Status)) continue;  // a store its driver cannot answer is left out
    if (SubResults != nullptr && BoundedView(SubResults, Answer) && !Answer.empty()) {
      if (!Out.empty()) Out.push_back(u'&');
      Out.append(Answer);
    }
    // Reached only after a successful call. On an error the loop has already moved on, and
    // SubResults is not looked at.
    if (SubResults != nullptr) Owner.FreePool(SubResults);
  }
  // Covers both no stores to ask and no driver giving a usable answer.
  if (Out.empty()) return EFI_NOT_FOUND;
  CHAR16 *Result = PoolString(Out);
  if (Result == nullptr) return EFI_OUT_OF_RESOURCES;
  *Results = Result;
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::RouteConfig(const CHAR16 *Configuration, EFI_STRING *Progress) {
  if (Progress == nullptr) return EFI_INVALID_PARAMETER;
  if (Configuration == nullptr) {
    *Progress = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Base = const_cast<CHAR16 *>(Configuration);
  *Progress = Base;
  std::u16string_view Text;
  if (!BoundedView(Configuration, Text)) return EFI_INVALID_PARAMETER;
  // Sections go to their drivers one by one, in string order. When one fails, the rest are not
  // sent, and those already accepted are not undone; *Progress, mapped by RouteSection, shows how
  // far the string got.
  return InServiceCall([&](ServiceCall &Call) {
    Call.Sections = Sections(Text);
    for (auto [Start, End] : Call.Sections) {
      EFI_STATUS Status =
          RouteSection(Base, Start, Text.substr(Start, End - Start), Progress,
                       [](EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, EFI_STRING Copy, EFI_STRING *SubProgress) {
                         return Access->RouteConfig(Access, Copy, SubProgress);
                       });
      if (EFI_ERROR(Status)) return Status;
    }
    *Progress = Base + Text.size();
    return EFI_SUCCESS;
  });
}

void HiiService::DropServiceCall(void *Service) {
  // Removes the newest entry of Calls, so nested service calls have to be dropped in the reverse
  // of the order in which they began. The emptiness test is needed because pop_back on an empty
  // container is undefined.
  auto &Hii = *static_cast<HiiService *>(Service);
  if (!Hii.Calls.empty()) Hii.Calls.pop_back();
}

EFI_STATUS HiiService::GetAltConfig(const CHAR16 *ConfigResp, const EFI_GUID *Guid, const CHAR16 *Name,
                                    const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId,
                                    EFI_STRING *AltCfgResp) {
  // Guid, Name and DevicePath are filters, and null matches anything. AltCfgId is different: null
  // asks for a section that has no ALTCFG element, not for any section. The first match is
  // returned, and *AltCfgResp is written only on success.
  if (ConfigResp == nullptr || AltCfgResp == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string_view Text;
  if (!BoundedView(ConfigResp, Text)) return EFI_INVALID_PARAMETER;
  std::u16string_view WantedName;
  if (Name != nullptr && !BoundedView(Name, WantedName)) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> WantedPath;
  if (DevicePath != nullptr) {
    // The path is checked before its bytes are copied, and the check supplies the size, as a
    // device path carries no overall length of its own.
    DevicePathCheck Check = CheckDevicePath(DevicePath);
    if (!Check) return EFI_INVALID_PARAMETER;
    const auto *Bytes = reinterpret_cast<const uint8_t *>(DevicePath);
    WantedPath.assign(Bytes, Bytes + Check.Size);
  }
  for (auto [Start, End] : Sections(Text)) {
    std::u16string_view Section = Text.substr(Start, End - Start);
    ConfigHeader Header;
    // A malformed header fails the whole call, but only if no earlier section has matched.
    if (!ParseHeader(Section, Header)) return EFI_INVALID_PARAMETER;
    if (Guid != nullptr && !SameGuid(*Guid, Header.Guid)) continue;
    if (Name != nullptr && Header.Name != WantedName) continue;
    if (DevicePath != nullptr && Header.Path != WantedPath) continue;
    // An alternative configuration names itself right after its header.
    bool IsAlt = false;
    uint64_t Id = 0;
    size_t BodyStart = Header.End;
    if (Header.End < Section.size()) {
      Element First = ElementAt(Section, Header.End);
      if (First.Name == u"ALTCFG") {
        // The identifier must be exactly four hex digits, as in "ALTCFG=0001". This is checked
        // even when the caller wants a section without one.
        if (!First.HasValue || First.Value.size() != 4 || !ParseNumber(First.Value, Id)) return EFI_INVALID_PARAMETER;
        IsAlt = true;
        BodyStart = First.End;
      }
    }
    // Passes when both sides lack an identifier or both have the same one. The order matters:
    // *AltCfgId is read only when IsAlt is true and the first test has shown the pointer to be
    // non-null.
    if (IsAlt != (AltCfgId != nullptr) || (IsAlt && Id != *AltCfgId)) continue;
    // Joins the header to what follows the ALTCFG element, so "<header>&ALTCFG=0001&OFFSET=0..."
    // comes back as "<header>&OFFSET=0...". BodyStart is at an '&' or at the section's end, so the
    // pieces join without a separator.
    std::u16string Out(Section.substr(0, Header.End));
    Out.append(Section.substr(BodyStart));
    CHAR16 *Result = PoolString(Out);
    if (Result == nullptr) return EFI_OUT_OF_RESOURCES;
    *AltCfgResp = Result;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// ---- Protocol members -------------------------------------------------------------------

namespace {

// This and the wrappers below turn a protocol call into a method call: ServiceOf finds the service
// behind This, and a null result is answered with EFI_INVALID_PARAMETER before any other argument
// is looked at.
EFI_STATUS EFIAPI RtExtractConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING Request,
                                  EFI_STRING *Progress, EFI_STRING *Results) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->ExtractConfig(Request, Progress, Results) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RtExportConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->ExportConfig(Results) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RtRouteConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING Configuration,
                                EFI_STRING *Progress) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->RouteConfig(Configuration, Progress) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RtBlockToConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING ConfigRequest,
                                  CONST UINT8 *Block, CONST UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->BlockToConfig(ConfigRequest, Block, BlockSize, Config, Progress) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RtConfigToBlock(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING ConfigResp,
                                  UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->ConfigToBlock(ConfigResp, Block, BlockSize, Progress) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RtGetAltConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING ConfigResp,
                                 CONST EFI_GUID *Guid, CONST EFI_STRING Name,
                                 CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST UINT16 *AltCfgId,
                                 EFI_STRING *AltCfgResp) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->GetAltConfig(ConfigResp, Guid, Name, DevicePath, AltCfgId, AltCfgResp)
                 : EFI_INVALID_PARAMETER;
}

}  // namespace

namespace Hii {

// The inverse of ParseHeader: the GUID and path go out in memory order, each name character as
// four digits with the high byte first. An empty DevicePath leaves "&PATH=" with no value, which
// RouteSection takes as any path.
std::u16string ConfigHeaderText(const EFI_GUID &Guid, std::u16string_view Name, std::span<const uint8_t> DevicePath) {
  std::u16string Header = u"GUID=";
  const auto *GuidBytes = reinterpret_cast<const uint8_t *>(&Guid);
  for (size_t Index = 0; Index < sizeof(EFI_GUID); ++Index) AppendHexByte(Header, GuidBytes[Index]);
  Header += u"&NAME=";
  for (char16_t Char : Name) {
    AppendHexByte(Header, uint8_t(Char >> 8));
    AppendHexByte(Header, uint8_t(Char));
  }
  Header += u"&PATH=";
  for (uint8_t Byte : DevicePath) AppendHexByte(Header, Byte);
  return Header;
}
// The table holds only function pointers and is constant; the wrappers get the service from This
// on each call.
const EFI_HII_CONFIG_ROUTING_PROTOCOL RoutingTable = {
    .ExtractConfig = RtExtractConfig,
    .ExportConfig = RtExportConfig,
    .RouteConfig = RtRouteConfig,
    .BlockToConfig = RtBlockToConfig,
    .ConfigToBlock = RtConfigToBlock,
    .GetAltConfig = RtGetAltConfig,
};
}  // namespace Hii

}  // namespace Emulator
