// Encoder: lays out both database parts from a description. The layout is canonical (the same
// description always gives the same bytes), so decoding an image and encoding the result
// reproduces it.
//
// Part layout: header, token table, extended-token map, GUID table, SKU table, size table,
// name table, string table, value area (storage records and initial values); values whose
// default is all zero go to the zero area behind the initialised image.
#include "PcdDatabase.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <Guid/PcdDataBaseSignatureGuid.h>

namespace PcdDatabase {
namespace {

// Rounds up by division, so Alignment need not be a power of two. An aligned value stays put: with
// 8, 13 gives 16 and 16 gives 16.
size_t Align(size_t Value, size_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// Bit 20 of a descriptor is the boolean flag, not part of the storage offset: storage that would
// start where that bit is set moves up to the next 2 MiB boundary.
size_t StorageOffset(size_t Offset) {
  constexpr size_t FlagBit = 0x00100000;
  // Only the start offset ends up in a descriptor, so a value may run across the flagged range as
  // long as it begins outside it. 0x000FFFF8 is kept, while 0x00100000 and 0x00180010 both become
  // 0x00200000.
  return (Offset & FlagBit) != 0 ? Align(Offset + 1, 2 * FlagBit) : Offset;
}

// Copies the value in host byte order; memcpy is needed because Offset may be unaligned for T. T
// fixes the width of the field, so callers spell it out instead of letting it be deduced from the
// argument.
template <typename T>
void Put(Bytes &Image, size_t Offset, T Value) {
  if (Image.size() < Offset + sizeof(T)) Image.resize(Offset + sizeof(T));
  std::memcpy(Image.data() + Offset, &Value, sizeof(T));
}

// Writes just the bytes given. When the value is shorter than its reserved space, the rest keeps
// what was there, which for freshly reserved space is zero.
void PutBytes(Bytes &Image, size_t Offset, const Bytes &Value) {
  if (Image.size() < Offset + Value.size()) Image.resize(Offset + Value.size());
  std::copy(Value.begin(), Value.end(), Image.begin() + static_cast<ptrdiff_t>(Offset));
}

size_t DatumSize(DatumType Type) {
  switch (Type) {
    case DatumType::Uint8:
    case DatumType::Boolean: return 1;
    case DatumType::Uint16: return 2;
    case DatumType::Uint32: return 4;
    case DatumType::Uint64: return 8;
    // Zero means that the type alone gives no size. Layout then uses MaxSize, and the same zero
    // goes into the descriptor's datum size field to mark a buffer.
    case DatumType::Pointer: return 0;
  }
  return 0;
}

// An empty value counts as zero, so a data buffer with an empty default lands in the zero area.
bool IsZero(const Bytes &Value) {
  return std::all_of(Value.begin(), Value.end(), [](uint8_t Byte) { return Byte == 0; });
}

// Where one token's value bytes live once the part is laid out.
struct Placement {
  // Points into the Description's token list, which must stay unchanged while the builder works.
  const Token *Source = nullptr;
  uint32_t GlobalNumber = 0;
  uint32_t StorageOffset = 0;  // descriptor offset
  // Deltas patches per-SKU values at this offset. It stays 0 for VPD tokens, which is harmless
  // only because CheckToken refuses per-SKU values for them; otherwise the patch would hit the
  // part header.
  size_t ValueOffset = 0;      // part offset of the value bytes (not for VPD)
  size_t ValueSize = 0;        // bytes reserved for the value (MaxSize for buffers)
};

struct PartBuilder {
  bool IsPei;
  std::vector<const Token *> Tokens;  // local order: plain first, extended last
  std::vector<Placement> Placements;
  // Runs parallel to Tokens and is filled by Run; LayOut indexes both with the same local index.
  std::vector<uint32_t> Numbers;  // global token number of each local token
  Bytes Image;                    // initialised image
  // Bytes behind Image, alignment padding included. They are counted here but not stored in Image.
  uint32_t ZeroAreaSize = 0;
};

// Turns one Description into the output images. Run validates the tokens, splits them between the
// parts and numbers them; LayOut then builds each part's image and placements, and Deltas uses
// those placements to add the per-SKU records. Each step returns an empty string on success and a
// message on failure, and the first failure ends the run.
class Builder {
 public:
  // Keeps a reference, so the Description must outlive the builder.
  Builder(const Description &Input) : mInput(Input) {}

  std::string Run(Encoded &Result);

 private:
  std::string Fail(const Token &Token, const std::string &Message) { return "token " + Token.Name + ": " + Message; }
  std::string CheckToken(const Token &Token);
  std::string LayOut(PartBuilder &Part, Bytes &Vpd);
  std::string Deltas(PartBuilder &Part, Bytes &Full, Bytes &Working);
  // Returns null for an unknown name. LayOut dereferences the result without a test, relying on
  // CheckToken having refused such tokens.
  const TokenSpace *SpaceOf(const Token &Token) const {
    for (const auto &Space : mInput.Spaces) {
      if (Space.Name == Token.Space) return &Space;
    }
    return nullptr;
  }

  const Description &mInput;
};

// Runs for every token before any layout, because LayOut and Deltas assume these rules hold and do
// not test them again.
std::string Builder::CheckToken(const Token &Token) {
  size_t Size = DatumSize(Token.Type);
  if (Token.Type == DatumType::Pointer) {
    if (Token.MaxSize == 0) return Fail(Token, "a buffer token needs max_size above 0");
    if (Token.Default.size() > Token.MaxSize) return Fail(Token, "the default is larger than max_size");
  } else if (Token.Default.size() != Size) {
    return Fail(Token, "the default does not have the datum's size");
  }
  if ((Token.Storage == StorageKind::String || Token.Storage == StorageKind::HiiString) &&
      Token.Type != DatumType::Pointer) {
    return Fail(Token, "string storage holds buffers only (datum VOID*)");
  }
  if ((Token.Storage == StorageKind::Hii || Token.Storage == StorageKind::HiiString) && Token.VariableName.empty()) {
    return Fail(Token, "a variable-backed token needs a variable name");
  }
  if (Token.Storage == StorageKind::Vpd && !Token.SkuValues.empty()) {
    return Fail(Token, "vital product data cannot have per-SKU values");
  }
  // Offset plus size may be at most 0xFFFF: an 8-byte value at 0xFFF7 passes, at 0xFFF8 it is
  // refused. Size is 0 for a buffer, so there MaxSize decides.
  if (uint32_t{Token.VariableOffset} + std::max<size_t>(Size, Token.MaxSize) > 0xFFFF &&
      (Token.Storage == StorageKind::Hii || Token.Storage == StorageKind::HiiString)) {
    return Fail(Token, "the value ends beyond a 64 KiB variable");
  }
  for (const auto &[Sku, Value] : Token.SkuValues) {
    // SKU 0 is refused because its value is the token's default, the base that deltas are computed
    // against.
    if (std::find(mInput.SkuIds.begin(), mInput.SkuIds.end(), Sku) == mInput.SkuIds.end() || Sku == 0) {
      return Fail(Token,
                  "per-SKU value for SKU " + std::to_string(Sku) + ", which is not a non-default SKU of the database");
    }
    // Deltas patches the value over the default in place, and the size table records a single
    // current size per buffer, so the lengths must match.
    if (Value.size() != Token.Default.size()) return Fail(Token, "a per-SKU value must have the default's size");
  }
  const TokenSpace *Space = SpaceOf(Token);
  if (Space == nullptr) return Fail(Token, "unknown token space \"" + Token.Space + "\"");
  // The extended-token map identifies a token space by its index in the GUID table, so there must
  // be a GUID to index.
  if (Token.Extended && !Space->SpaceGuid) return Fail(Token, "the token space of an extended token needs a guid");
  return "";
}

// Adds Guid to the part's GUID table once; returns its index.
uint16_t GuidIndex(std::vector<Guid> &Table, const Guid &Value) {
  // The index follows from the order of first use. LayOut adds every GUID before it fixes the
  // table offsets; its later calls must only find existing entries, since a new one would overrun
  // the space set aside for the table.
  auto Found = std::find(Table.begin(), Table.end(), Value);
  if (Found != Table.end()) return static_cast<uint16_t>(Found - Table.begin());
  Table.push_back(Value);
  return static_cast<uint16_t>(Table.size() - 1);
}

// Works in dependent passes: count the tables to fix their offsets, build the string table, place
// the initialised values, place the zero values behind them, and finally write the tables that
// refer to those places. Vpd is shared by both parts, and each call appends to it.
std::string Builder::LayOut(PartBuilder &Part, Bytes &Vpd) {
  const size_t TokenCount = Part.Tokens.size();
  size_t ExCount = 0;
  for (const Token *Token : Part.Tokens) ExCount += Token->Extended ? 1 : 0;
  if (TokenCount > 0xFFFF) return std::string(Part.IsPei ? "PEI" : "DXE") + " part: more than 65535 tokens";

  // Collected up front because the table's size shifts every offset after it. A new use of a GUID
  // in a record must be added to this loop too.
  std::vector<Guid> GuidTable;
  for (const Token *Token : Part.Tokens) {
    if (Token->Extended) GuidIndex(GuidTable, *SpaceOf(*Token)->SpaceGuid);
    if (Token->Storage == StorageKind::Hii || Token->Storage == StorageKind::HiiString) {
      GuidIndex(GuidTable, Token->VariableGuid);
    }
  }
  size_t PointerCount = 0;
  for (const Token *Token : Part.Tokens) PointerCount += Token->Type == DatumType::Pointer ? 1 : 0;

  // Table offsets.
  size_t Offset = sizeof(PCD_DATABASE_HEADER);
  const size_t TokenTableOffset = Offset;
  Offset += TokenCount * 4;
  const size_t ExMapOffset = Offset;
  Offset += ExCount * sizeof(PCD_EX_MAP_ENTRY);
  const size_t GuidTableOffset = Offset;
  Offset += GuidTable.size() * sizeof(EFI_GUID);
  // The SKU table holds 64-bit numbers, hence the alignment. It is a count followed by the ids, so
  // two SKUs take 8 + 2 * 8 = 24 bytes.
  const size_t SkuTableOffset = Align(Offset, 8);
  Offset = SkuTableOffset + 8 + mInput.SkuIds.size() * 8;
  const size_t SizeTableOffset = Offset;
  Offset += PointerCount * 4;
  // Offset 0 is where the header sits, so it can stand for "no name table".
  const size_t NameTableOffset = mInput.Names ? Offset : 0;
  if (mInput.Names) Offset += TokenCount * sizeof(PCD_NAME_ENTRY);
  // Kept even so that the 2-byte alignment of UCS-2 text within the table also holds within the
  // image.
  const size_t StringTableOffset = Align(Offset, 2);

  // The string table: variable names, string values and string defaults, names.
  Bytes Strings;
  std::map<std::u16string, uint32_t> VariableNames;
  std::map<std::string, uint32_t> AsciiNames;
  // Returns an offset relative to the string table, not the image. Equal names share one copy. The
  // start is realigned because a buffer of odd size may have been added just before.
  auto AddUcs2 = [&](const std::u16string &Text) {
    auto Found = VariableNames.find(Text);
    if (Found != VariableNames.end()) return Found->second;
    uint32_t At = static_cast<uint32_t>(Align(Strings.size(), 2));
    Strings.resize(At);
    for (char16_t Char : Text) {
      // Low byte first, then a two-byte terminator: "AB" is stored as 41 00 42 00 00 00.
      Strings.push_back(static_cast<uint8_t>(Char & 0xFF));
      Strings.push_back(static_cast<uint8_t>(Char >> 8));
    }
    Strings.push_back(0);
    Strings.push_back(0);
    VariableNames[Text] = At;
    return At;
  };
  // Sharing matters mostly for token space names, which repeat for each token of the space.
  // Single-byte text needs no alignment.
  auto AddAscii = [&](const std::string &Text) {
    auto Found = AsciiNames.find(Text);
    if (Found != AsciiNames.end()) return Found->second;
    uint32_t At = static_cast<uint32_t>(Strings.size());
    Strings.insert(Strings.end(), Text.begin(), Text.end());
    Strings.push_back(0);
    AsciiNames[Text] = At;
    return At;
  };
  // Equal buffers are deliberately not shared: each token needs its own bytes, padded to the full
  // reserved size, or a per-SKU patch to one would change the other as well.
  auto AddBuffer = [&](const Bytes &Value, size_t Reserved) {
    uint32_t At = static_cast<uint32_t>(Align(Strings.size(), 2));
    Strings.resize(At);
    Bytes Padded = Value;
    Padded.resize(Reserved, 0);
    Strings.insert(Strings.end(), Padded.begin(), Padded.end());
    return At;
  };

  // String table offsets remembered until the records that refer to them are written. Fields that
  // do not apply to a token stay 0.
  struct Pending {
    uint32_t NameOffset = 0;
    uint32_t StringValueOffset = 0;
    uint32_t SpaceNameOffset = 0;
    uint32_t TokenNameOffset = 0;
  };
  std::vector<Pending> Strs(TokenCount);
  for (size_t Index = 0; Index < TokenCount; Index++) {
    const Token &Token = *Part.Tokens[Index];
    size_t Reserved = Token.Type == DatumType::Pointer ? Token.MaxSize : DatumSize(Token.Type);
    if (Token.Storage == StorageKind::Hii || Token.Storage == StorageKind::HiiString) {
      Strs[Index].NameOffset = AddUcs2(Token.VariableName);
    }
    if (Token.Storage == StorageKind::String || Token.Storage == StorageKind::HiiString) {
      Strs[Index].StringValueOffset = AddBuffer(Token.Default, Reserved);
    }
  }
  // Names follow all variable names and string values, so leaving them out does not move the
  // offsets of the other strings.
  if (mInput.Names) {
    for (size_t Index = 0; Index < TokenCount; Index++) {
      Strs[Index].SpaceNameOffset = AddAscii(Part.Tokens[Index]->Space);
      Strs[Index].TokenNameOffset = AddAscii(Part.Tokens[Index]->Name);
    }
  }
  size_t ValueAreaOffset = Align(StringTableOffset + Strings.size(), 8);

  // Storage records and values.
  Bytes &Image = Part.Image;
  // Zero-fills everything below the value area. The tables are written into this space later, once
  // the descriptors' storage offsets are known.
  Image.assign(ValueAreaOffset, 0);
  PutBytes(Image, StringTableOffset, Strings);
  Part.Placements.assign(TokenCount, {});
  // Zero values wait here because their offsets start at the end of the image, which is unknown
  // until the last initialised value is placed.
  std::vector<std::pair<size_t, size_t>> ZeroItems;  // token index, size
  size_t Cursor = ValueAreaOffset;
  // Aligns to 8, avoids the flag bit, and grows the image at once so that skipped and unwritten
  // bytes are zero. With the cursor at 0x1005, a request for 4 bytes returns 0x1008 and leaves the
  // cursor at 0x100C.
  auto Reserve = [&](size_t Size) {
    size_t At = StorageOffset(Align(Cursor, 8));
    Cursor = At + Size;
    Image.resize(Cursor, 0);
    return At;
  };
  for (size_t Index = 0; Index < TokenCount; Index++) {
    const Token &Token = *Part.Tokens[Index];
    Placement &Place = Part.Placements[Index];
    Place.Source = &Token;
    Place.GlobalNumber = Part.Numbers[Index];
    size_t Size = Token.Type == DatumType::Pointer ? Token.MaxSize : DatumSize(Token.Type);
    Place.ValueSize = Size;
    switch (Token.Storage) {
      case StorageKind::Data:
        if (IsZero(Token.Default)) {
          // The placement's offsets stay 0 for now; the loop over ZeroItems fills them in before
          // any descriptor is built.
          ZeroItems.push_back({Index, Size});
          break;
        }
        Place.StorageOffset = static_cast<uint32_t>(Reserve(Size));
        Place.ValueOffset = Place.StorageOffset;
        PutBytes(Image, Place.ValueOffset, Token.Default);
        break;
      case StorageKind::String:
        // The descriptor leads to a 4-byte cell holding a string table offset. With the table at
        // 0x200 and the value at 0x30 inside it, the cell holds 0x30 and ValueOffset is 0x230.
        Place.StorageOffset = static_cast<uint32_t>(Reserve(4));
        Put<uint32_t>(Image, Place.StorageOffset, Strs[Index].StringValueOffset);
        Place.ValueOffset = StringTableOffset + Strs[Index].StringValueOffset;
        break;
      case StorageKind::Vpd: {
        // The cell holds an offset into the separate Vpd bytes, not into this part.
        Place.StorageOffset = static_cast<uint32_t>(Reserve(4));
        // Continues behind whatever is already there, including the PEI part's items when the DXE
        // part is laid out. After 5 bytes, the next item starts at 8.
        size_t At = Align(Vpd.size(), 8);
        Bytes Padded = Token.Default;
        Padded.resize(Size, 0);
        Vpd.resize(At);
        Vpd.insert(Vpd.end(), Padded.begin(), Padded.end());
        Put<uint32_t>(Image, Place.StorageOffset, static_cast<uint32_t>(At));
        break;
      }
      case StorageKind::Hii:
      case StorageKind::HiiString: {
        // Reserved before the default, and only this offset goes into the descriptor; the head in
        // turn points to the default.
        Place.StorageOffset = static_cast<uint32_t>(Reserve(sizeof(VARIABLE_HEAD)));
        uint32_t DefaultOffset;
        if (Token.Storage == StorageKind::Hii) {
          DefaultOffset = static_cast<uint32_t>(Reserve(Size));
          Place.ValueOffset = DefaultOffset;
          PutBytes(Image, DefaultOffset, Token.Default);
        } else {
          // One more step than plain string storage: the head points to this cell, and the cell
          // holds the string table offset of the default.
          DefaultOffset = static_cast<uint32_t>(Reserve(4));
          Put<uint32_t>(Image, DefaultOffset, Strs[Index].StringValueOffset);
          Place.ValueOffset = StringTableOffset + Strs[Index].StringValueOffset;
        }
        size_t Head = Place.StorageOffset;
        Put<uint32_t>(Image, Head + OFFSET_OF(VARIABLE_HEAD, NameOffset), Strs[Index].NameOffset);
        Put<uint32_t>(Image, Head + OFFSET_OF(VARIABLE_HEAD, DefaultOffset), DefaultOffset);
        Put<uint16_t>(Image, Head + OFFSET_OF(VARIABLE_HEAD, GuidIndex), GuidIndex(GuidTable, Token.VariableGuid));
        Put<uint16_t>(Image, Head + OFFSET_OF(VARIABLE_HEAD, VariableOffset), Token.VariableOffset);
        Put<uint32_t>(Image, Head + OFFSET_OF(VARIABLE_HEAD, VariableAttributes), Token.Attributes);
        Put<uint16_t>(Image, Head + OFFSET_OF(VARIABLE_HEAD, PropertyFlags),
                      static_cast<uint16_t>(Token.ReadOnly ? VARIABLE_PROPERTY_READ_ONLY : 0));
        break;
      }
    }
  }
  // Taken before the zero area is placed, so the recorded length covers only the bytes actually
  // stored.
  const size_t ImageLength = Image.size();
  size_t ZeroCursor = ImageLength;
  // Same placement rules as Reserve, but without growing the image. With an image of 0x1004 bytes,
  // items of 1 and 4 bytes go to 0x1008 and 0x1010, and the area size is 0x1014 - 0x1004 = 0x10,
  // padding included.
  for (auto [Index, Size] : ZeroItems) {
    size_t At = StorageOffset(Align(ZeroCursor, 8));
    ZeroCursor = At + Size;
    Part.Placements[Index].StorageOffset = static_cast<uint32_t>(At);
    Part.Placements[Index].ValueOffset = At;
  }
  Part.ZeroAreaSize = static_cast<uint32_t>(ZeroCursor - ImageLength);

  // Token table, map, size table, names.
  size_t ExIndex = 0;
  size_t SizeIndex = 0;
  for (size_t Index = 0; Index < TokenCount; Index++) {
    const Token &Token = *Part.Tokens[Index];
    const Placement &Place = Part.Placements[Index];
    // The offset is OR-ed into the descriptor below, so any bit outside the mask would corrupt the
    // type fields.
    if ((Place.StorageOffset & ~LOCAL_TOKEN_NUMBER_OFFSET_MASK) != 0) {
      return Fail(Token, "its storage offset cannot be encoded in a descriptor");
    }
    uint32_t Kind = 0;
    switch (Token.Storage) {
      case StorageKind::Data: Kind = PCD_TYPE_DATA; break;
      case StorageKind::String: Kind = PCD_TYPE_STRING; break;
      case StorageKind::Vpd: Kind = PCD_TYPE_VPD; break;
      case StorageKind::Hii: Kind = PCD_TYPE_HII; break;
      case StorageKind::HiiString: Kind = PCD_TYPE_HII | PCD_TYPE_STRING; break;
    }
    // A boolean has size 1 like a UINT8 and is told apart only by its flag. The OR relies on
    // StorageOffset having kept that bit clear in the offset.
    uint32_t Descriptor = Kind | (static_cast<uint32_t>(DatumSize(Token.Type)) << PCD_DATUM_TYPE_SHIFT) |
                          (Token.Type == DatumType::Boolean ? PCD_DATUM_TYPE_UINT8_BOOLEAN : 0) | Place.StorageOffset;
    Put<uint32_t>(Image, TokenTableOffset + Index * 4, Descriptor);
    if (Token.Extended) {
      // Entries follow the token order and are not sorted by extended number or GUID.
      size_t Entry = ExMapOffset + ExIndex++ * sizeof(PCD_EX_MAP_ENTRY);
      Put<uint32_t>(Image, Entry + OFFSET_OF(PCD_EX_MAP_ENTRY, ExNumber), Token.Number);
      // Run has already limited the global numbers to 65535, so the cast loses nothing.
      Put<uint16_t>(Image, Entry + OFFSET_OF(PCD_EX_MAP_ENTRY, TokenNumber), static_cast<uint16_t>(Place.GlobalNumber));
      Put<uint16_t>(Image, Entry + OFFSET_OF(PCD_EX_MAP_ENTRY, SpaceGuidIndex),
                    GuidIndex(GuidTable, *SpaceOf(Token)->SpaceGuid));
    }
    if (Token.Type == DatumType::Pointer) {
      // Only buffers have an entry, holding the maximum and then the current size. A token's entry
      // is found by counting the buffers before it: in the order UINT32, VOID*, UINT8, VOID*, the
      // second buffer's entry is at byte 4.
      Put<uint16_t>(Image, SizeTableOffset + SizeIndex * 4, Token.MaxSize);
      Put<uint16_t>(Image, SizeTableOffset + SizeIndex * 4 + 2, static_cast<uint16_t>(Token.Default.size()));
      SizeIndex++;
    }
    if (mInput.Names) {
      Put<uint32_t>(Image, NameTableOffset + Index * 8, Strs[Index].SpaceNameOffset);
      Put<uint32_t>(Image, NameTableOffset + Index * 8 + 4, Strs[Index].TokenNameOffset);
    }
  }
  for (size_t Index = 0; Index < GuidTable.size(); Index++) {
    PutBytes(Image, GuidTableOffset + Index * 16, Bytes(GuidTable[Index].begin(), GuidTable[Index].end()));
  }
  Put<uint64_t>(Image, SkuTableOffset, mInput.SkuIds.size());
  for (size_t Index = 0; Index < mInput.SkuIds.size(); Index++) {
    Put<uint64_t>(Image, SkuTableOffset + 8 + Index * 8, mInput.SkuIds[Index]);
  }

  // Header.
  PutBytes(Image, 0,
           Bytes(reinterpret_cast<const uint8_t *>(&gPcdDataBaseSignatureGuid),
                 reinterpret_cast<const uint8_t *>(&gPcdDataBaseSignatureGuid) + 16));
  // CurrentSkuId is not written here and stays 0, the default SKU, from the zero fill; Run sets it
  // in the PEI working copy when a SKU was chosen.
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, FormatVersion), PCD_DATABASE_FORMAT_VERSION);
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, ImageLength), static_cast<uint32_t>(ImageLength));
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, GeneratorTag), mInput.GeneratorTag);
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, ZeroAreaSize), Part.ZeroAreaSize);
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, TokenTableOffset), static_cast<uint32_t>(TokenTableOffset));
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, ExMapOffset), static_cast<uint32_t>(ExMapOffset));
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, GuidTableOffset), static_cast<uint32_t>(GuidTableOffset));
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, StringTableOffset), static_cast<uint32_t>(StringTableOffset));
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, SizeTableOffset), static_cast<uint32_t>(SizeTableOffset));
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, SkuTableOffset), static_cast<uint32_t>(SkuTableOffset));
  Put<uint32_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, NameTableOffset), static_cast<uint32_t>(NameTableOffset));
  Put<uint16_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, TokenCount), static_cast<uint16_t>(TokenCount));
  Put<uint16_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, ExMapCount), static_cast<uint16_t>(ExCount));
  Put<uint16_t>(Image, OFFSET_OF(PCD_DATABASE_HEADER, GuidCount), static_cast<uint16_t>(GuidTable.size()));
  return "";
}

// Starts each record on an 8-byte boundary, but the stored length leaves out the padding, so
// whoever walks the records must align again after adding it. An empty entry list still gives a
// valid record of just the header.
void AppendRecord(Bytes &Full, uint64_t Sku, uint64_t Base, const std::vector<std::pair<uint32_t, uint8_t>> &Entries) {
  size_t At = Align(Full.size(), 8);
  Full.resize(At, 0);
  Put<uint64_t>(Full, At, Sku);
  Put<uint64_t>(Full, At + 8, Base);
  Put<uint32_t>(Full, At + 16, static_cast<uint32_t>(sizeof(PCD_SKU_DELTA_HEADER) + Entries.size() * 4));
  size_t Entry = At + sizeof(PCD_SKU_DELTA_HEADER);
  for (auto [Offset, Value] : Entries) {
    // The offset takes the low 24 bits and the new byte the top 8: value 0xAB at offset 0x1234
    // becomes 0xAB001234. Callers must check the offset's range first.
    Put<uint32_t>(Full, Entry, Offset | (uint32_t{Value} << PCD_SKU_DELTA_VALUE_SHIFT));
    Entry += 4;
  }
}

// Produces two forms of the part. Full is the stored image followed by the delta records; Working
// is the image followed by its zero area, without records. Delta offsets refer to the Working
// form, so they can reach zero-area values.
std::string Builder::Deltas(PartBuilder &Part, Bytes &Full, Bytes &Working) {
  Full = Part.Image;
  Working = Part.Image;
  Working.resize(Part.Image.size() + Part.ZeroAreaSize, 0);
  if (mInput.GenerateDeltas) {
    for (uint64_t Sku : mInput.SkuIds) {
      if (Sku == 0) continue;
      // Each SKU starts from the default values again, not from the previous SKU's result, which
      // is why these records name 0 as their base.
      Bytes Patched = Working;
      for (const Placement &Place : Part.Placements) {
        auto Value = Place.Source->SkuValues.find(Sku);
        if (Value != Place.Source->SkuValues.end()) PutBytes(Patched, Place.ValueOffset, Value->second);
      }
      std::vector<std::pair<uint32_t, uint8_t>> Entries;
      // Compares byte by byte, so unchanged bytes cost nothing: going from 0x0100 to 0x0101 in a
      // UINT32 yields one entry. A SKU without any difference still gets a record, with no
      // entries.
      for (size_t Offset = 0; Offset < Working.size(); Offset++) {
        if (Patched[Offset] == Working[Offset]) continue;
        if (Offset > PCD_SKU_DELTA_OFFSET_MASK) {
          return std::string(Part.IsPei ? "PEI" : "DXE") + " part: a per-SKU value lies beyond 16 MiB";
        }
        Entries.push_back({static_cast<uint32_t>(Offset), Patched[Offset]});
      }
      AppendRecord(Full, Sku, 0, Entries);
    }
  }
  // Records given ready-made come after the generated ones and keep their own base SKU and entry
  // order.
  for (const RawDelta &Delta : mInput.Deltas) {
    if (Delta.Pei != Part.IsPei) continue;
    for (auto [Offset, Value] : Delta.Entries) {
      if (Offset > PCD_SKU_DELTA_OFFSET_MASK) return "delta record: offset beyond 16 MiB";
    }
    AppendRecord(Full, Delta.SkuId, Delta.BaseSkuId, Delta.Entries);
  }
  return "";
}

std::string Builder::Run(Encoded &Result) {
  if (std::find(mInput.SkuIds.begin(), mInput.SkuIds.end(), 0) == mInput.SkuIds.end()) {
    return "database: sku_ids must list the default SKU 0";
  }
  std::set<std::string> Names;
  for (const Token &Token : mInput.Tokens) {
    // Names must be unique across both parts because TokenNumbers is keyed by name alone.
    if (!Names.insert(Token.Name).second) return Fail(Token, "defined twice");
    if (std::string Error = CheckToken(Token); !Error.empty()) return Error;
  }

  // Local order per part: plain tokens, then extended tokens, each in description order.
  PartBuilder Pei{true, {}, {}, {}, {}, 0};
  PartBuilder Dxe{false, {}, {}, {}, {}, 0};
  // Two passes over the same list put plain tokens first while keeping the description order
  // within each group.
  for (bool Extended : {false, true}) {
    for (const Token &Token : mInput.Tokens) {
      if (Token.Extended == Extended) (Token.Pei ? Pei : Dxe).Tokens.push_back(&Token);
    }
  }
  // Without an explicit choice the PEI part exists only if it has tokens. An explicit true also
  // produces one without tokens.
  bool HasPei = mInput.PeiPart.value_or(!Pei.Tokens.empty());
  if (!HasPei && !Pei.Tokens.empty()) return Fail(*Pei.Tokens[0], "lives in the PEI part, but the database has none");

  // Global numbering, and the numbers the description asks for.
  uint32_t Next = 1;
  std::set<std::pair<std::string, uint32_t>> PeiPairs;
  std::set<std::pair<std::string, uint32_t>> DxePairs;
  for (PartBuilder *Part : {&Pei, &Dxe}) {
    for (const Token *Token : Part->Tokens) {
      if (!Token->Extended && Token->Number != 0 && Token->Number != Next) {
        return Fail(*Token, "asks for token number " + std::to_string(Token->Number) + " but its place gives " +
                                std::to_string(Next));
      }
      // The space and number pair must be unique only within a part; the same pair may appear once
      // in each.
      if (Token->Extended && !(Part->IsPei ? PeiPairs : DxePairs).insert({Token->Space, Token->Number}).second) {
        return Fail(*Token, "its token space already has number " + std::to_string(Token->Number) + " in this part");
      }
      Part->Numbers.push_back(Next);
      Result.TokenNumbers[Token->Name] = Next++;
    }
  }
  // Must come before LayOut, which stores global numbers and token counts in 16 bits.
  if (Next - 1 > 0xFFFF) return "database: more than 65535 tokens";

  Images &Output = Result.Output;
  // The PEI part goes first, which fixes the order of the items in the shared Vpd bytes.
  for (PartBuilder *Part : {&Pei, &Dxe}) {
    if (Part->IsPei && !HasPei) continue;
    if (std::string Error = LayOut(*Part, Output.Vpd); !Error.empty()) return Error;
  }

  Bytes Working;
  if (HasPei) {
    Output.HasPei = true;
    if (std::string Error = Deltas(Pei, Output.PeiFull, Output.PeiWorking); !Error.empty()) return Error;
    if (mInput.PeiSku != 0) {
      // The earlier phase chose a SKU: its part carries the choice and the patched values.
      Put<uint64_t>(Output.PeiWorking, OFFSET_OF(PCD_DATABASE_HEADER, CurrentSkuId), mInput.PeiSku);
      bool Applied = false;
      // Begins at the aligned end of the image, where AppendRecord put the first record, and stops
      // at the first match, so a generated record wins over a ready-made one for the same SKU.
      for (size_t Record = Align(Pei.Image.size(), 8); Record + 20 <= Output.PeiFull.size() && !Applied;) {
        uint64_t Sku;
        uint64_t Base;
        uint32_t Length;
        std::memcpy(&Sku, &Output.PeiFull[Record], 8);
        std::memcpy(&Base, &Output.PeiFull[Record + 8], 8);
        std::memcpy(&Length, &Output.PeiFull[Record + 16], 4);
        // Only a record based on SKU 0 fits, because the working copy holds the default values at
        // this point.
        if (Sku == mInput.PeiSku && Base == 0) {
          for (size_t Entry = Record + 20; Entry < Record + Length; Entry += 4) {
            uint32_t Patch;
            std::memcpy(&Patch, &Output.PeiFull[Entry], 4);
            // Undoes the packing of AppendRecord: 0xAB001234 writes 0xAB at offset 0x1234.
            Output.PeiWorking[Patch & PCD_SKU_DELTA_OFFSET_MASK] = static_cast<uint8_t>(Patch >> 24);
          }
          Applied = true;
        }
        Record = Align(Record + Length, 8);
      }
      if (!Applied) return "database: pei_sku " + std::to_string(mInput.PeiSku) + " has no PEI delta record";
    }
    // A hand-off block holds at most 65535 bytes, its 24-byte header included.
    if (Output.PeiWorking.size() > 0xFFFF - 24 || Output.PeiFull.size() > 0xFFFF - 24) {
      return "database: the PEI part is larger than a hand-off block can carry";
    }
  }
  // Only the full form of the DXE part is output; its working form serves just for computing the
  // deltas and is dropped.
  if (std::string Error = Deltas(Dxe, Output.Dxe, Working); !Error.empty()) return Error;
  return "";
}

}  // namespace

// Returns an empty string on success, otherwise the message of the first problem. Result may be
// partly filled after a failure, for instance with token numbers already assigned.
std::string Encode(const Description &Input, Encoded &Result) {
  // Needed when a Result is reused: LayOut appends to Vpd, so old bytes would shift every new VPD
  // offset.
  Result = {};
  return Builder(Input).Run(Result);
}

}  // namespace PcdDatabase
