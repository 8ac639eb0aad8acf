// Decoder: turns database images back into a description. Every read is bounds-checked; a
// damaged image gives a message instead of a description. The SKU delta records are kept as
// literal records, so encoding the result reproduces the images.
#include "PcdDatabase.h"

#include <cstring>
#include <stdexcept>

#include <Guid/PcdDataBaseSignatureGuid.h>

namespace PcdDatabase {
namespace {

// Decode rebuilds a Description from the binary images: it checks the signature and format version
// of the DXE part, reads the SKU list, then runs DecodePart over the PEI part, when there is one,
// and over the DXE part. The PEI token count has to be known first, because it fixes the global
// number of the first DXE token. Both passes append to the same token and delta lists and to one
// list of space GUIDs, which Decode afterwards matches to space names. Reads go through View,
// whose exceptions Decode turns into the returned message.
class View {
 public:
  View(const Bytes &Data, const char *What) : mData(Data), mWhat(What) {}
  template <typename T>
  T Get(size_t Offset) const {
    // The offset is tested first so that the subtraction cannot wrap: with 10 bytes and offset 8,
    // a 4-byte read fails because 4 > 2.
    if (Offset > mData.size() || sizeof(T) > mData.size() - Offset) {
      throw std::runtime_error(std::string(mWhat) + ": read at offset " + std::to_string(Offset) + " leaves the image");
    }
    T Value;
    // Fields may lie at unaligned offsets, so the value is copied out instead of being read
    // through a cast pointer.
    std::memcpy(&Value, mData.data() + Offset, sizeof(T));
    return Value;
  }
  Bytes Slice(size_t Offset, size_t Length) const {
    if (Offset > mData.size() || Length > mData.size() - Offset) {
      throw std::runtime_error(std::string(mWhat) + ": bytes at offset " + std::to_string(Offset) + " leave the image");
    }
    return Bytes(mData.begin() + static_cast<ptrdiff_t>(Offset),
                 mData.begin() + static_cast<ptrdiff_t>(Offset + Length));
  }
  std::string Ascii(size_t Offset) const {
    std::string Text;
    // Each character goes through the checked Get, so a string without its NUL ends in an
    // exception at the end of the image.
    for (char Char; (Char = static_cast<char>(Get<uint8_t>(Offset))) != 0; Offset++) Text.push_back(Char);
    return Text;
  }
  std::u16string Ucs2(size_t Offset) const {
    std::u16string Text;
    for (char16_t Char; (Char = Get<uint16_t>(Offset)) != 0; Offset += 2) Text.push_back(Char);
    return Text;
  }
  size_t Size() const { return mData.size(); }

 private:
  // Held by reference: the image must outlive the View.
  const Bytes &mData;
  const char *mWhat;
};

struct PartInput {
  bool IsPei;
  const Bytes *Values;  // image whose initialised bytes hold the defaults
  const Bytes *Full;    // image with the delta records
};

// Appends the tokens and deltas of one part to Out. FirstToken is the global number of the part's
// first token; table positions in the image use the local index, while messages and the extended
// map use the global number.
void DecodePart(const PartInput &Input, uint32_t FirstToken, const Bytes &Vpd, Description &Out,
                std::vector<std::pair<Guid, std::string>> &SpaceGuids) {
  const char *What = Input.IsPei ? "PEI part" : "DXE part";
  View Part(*Input.Values, What);
  uint32_t ImageLength = Part.Get<uint32_t>(OFFSET_OF(PCD_DATABASE_HEADER, ImageLength));
  uint32_t TokenTable = Part.Get<uint32_t>(OFFSET_OF(PCD_DATABASE_HEADER, TokenTableOffset));
  uint32_t ExMap = Part.Get<uint32_t>(OFFSET_OF(PCD_DATABASE_HEADER, ExMapOffset));
  uint32_t GuidTable = Part.Get<uint32_t>(OFFSET_OF(PCD_DATABASE_HEADER, GuidTableOffset));
  uint32_t StringTable = Part.Get<uint32_t>(OFFSET_OF(PCD_DATABASE_HEADER, StringTableOffset));
  uint32_t SizeTable = Part.Get<uint32_t>(OFFSET_OF(PCD_DATABASE_HEADER, SizeTableOffset));
  uint32_t NameTable = Part.Get<uint32_t>(OFFSET_OF(PCD_DATABASE_HEADER, NameTableOffset));
  uint16_t TokenCount = Part.Get<uint16_t>(OFFSET_OF(PCD_DATABASE_HEADER, TokenCount));
  uint16_t ExCount = Part.Get<uint16_t>(OFFSET_OF(PCD_DATABASE_HEADER, ExMapCount));
  // This also keeps TokenCount - ExCount, used below to find the extended tokens, from wrapping.
  if (ExCount > TokenCount) throw std::runtime_error(std::string(What) + ": more extended tokens than tokens");
  if (ImageLength > Part.Size()) throw std::runtime_error(std::string(What) + ": image length beyond the image");
  // Each part sets this again, so the DXE part, decoded last, decides whether the result has
  // names.
  Out.Names = NameTable != 0;

  auto GuidAt = [&](size_t Index) {
    Bytes Raw = Part.Slice(GuidTable + Index * 16, 16);
    Guid Value{};
    std::copy(Raw.begin(), Raw.end(), Value.begin());
    return Value;
  };

  // The size table has entries for pointer tokens only, two 16-bit values each, so this position
  // advances separately from Index. For the third pointer token it is 4, and the sizes are read at
  // bytes 8 and 10 of the table.
  size_t PointerSlot = 0;
  for (size_t Index = 0; Index < TokenCount; Index++) {
    uint32_t Descriptor = Part.Get<uint32_t>(TokenTable + Index * 4);
    uint32_t Global = FirstToken + static_cast<uint32_t>(Index);
    Token Token;
    Token.Pei = Input.IsPei;
    // The size code is the datum's size in bytes, with 0 for a pointer, whose size is in the size
    // table.
    uint32_t SizeCode = (Descriptor & PCD_DATUM_TYPE_ALL_SET) >> PCD_DATUM_TYPE_SHIFT;
    switch (SizeCode) {
      case 1: Token.Type = (Descriptor & PCD_DATUM_TYPE_UINT8_BOOLEAN) ? DatumType::Boolean : DatumType::Uint8; break;
      case 2: Token.Type = DatumType::Uint16; break;
      case 4: Token.Type = DatumType::Uint32; break;
      case 8: Token.Type = DatumType::Uint64; break;
      case 0: Token.Type = DatumType::Pointer; break;
      default:
        throw std::runtime_error(std::string(What) + ": token " + std::to_string(Global) + " has a bad size code");
    }
    size_t Size = SizeCode;
    if (SizeCode == 0) {
      // The first value of the pair is the maximum size, the second the current size; only the
      // current size decides how many bytes of default are read.
      Token.MaxSize = Part.Get<uint16_t>(SizeTable + PointerSlot * 2);
      Size = Part.Get<uint16_t>(SizeTable + PointerSlot * 2 + 2);
      PointerSlot += 2;
    }
    size_t Offset = Descriptor & LOCAL_TOKEN_NUMBER_OFFSET_MASK;
    // Offsets at or past the image length belong to data that is not stored in the image, so the
    // value is Size zero bytes. The lambda reads Size by reference and must come after Size is
    // final.
    auto ValueAt = [&](size_t At) { return At >= ImageLength ? Bytes(Size, 0) : Part.Slice(At, Size); };
    switch (Descriptor & PCD_TYPE_ALL_SET) {
      case PCD_TYPE_DATA:
        Token.Storage = StorageKind::Data;
        Token.Default = ValueAt(Offset);
        break;
      case PCD_TYPE_STRING:
        Token.Storage = StorageKind::String;
        // The token's slot holds an offset relative to the string table, not the text itself.
        Token.Default = Part.Slice(StringTable + size_t{Part.Get<uint32_t>(Offset)}, Size);
        break;
      case PCD_TYPE_VPD:
        Token.Storage = StorageKind::Vpd;
        // The slot holds an offset into the separate VPD region, so the bounds that count here are
        // those of that region.
        Token.Default = View(Vpd, "VPD region").Slice(Part.Get<uint32_t>(Offset), Size);
        break;
      case PCD_TYPE_HII:
      case PCD_TYPE_HII | PCD_TYPE_STRING: {
        // Both type bits together mean an HII token whose default lives in the string table; the
        // HII bit alone means a default stored as plain data.
        bool StringDefault = (Descriptor & PCD_TYPE_ALL_SET) != PCD_TYPE_HII;
        Token.Storage = StringDefault ? StorageKind::HiiString : StorageKind::Hii;
        Token.VariableName =
            Part.Ucs2(StringTable + size_t{Part.Get<uint32_t>(Offset + OFFSET_OF(VARIABLE_HEAD, NameOffset))});
        uint32_t DefaultOffset = Part.Get<uint32_t>(Offset + OFFSET_OF(VARIABLE_HEAD, DefaultOffset));
        Token.VariableGuid = GuidAt(Part.Get<uint16_t>(Offset + OFFSET_OF(VARIABLE_HEAD, GuidIndex)));
        Token.VariableOffset = Part.Get<uint16_t>(Offset + OFFSET_OF(VARIABLE_HEAD, VariableOffset));
        Token.Attributes = Part.Get<uint32_t>(Offset + OFFSET_OF(VARIABLE_HEAD, VariableAttributes));
        Token.ReadOnly =
            (Part.Get<uint16_t>(Offset + OFFSET_OF(VARIABLE_HEAD, PropertyFlags)) & VARIABLE_PROPERTY_READ_ONLY) != 0;
        // A string default takes one more step: DefaultOffset leads to a 32-bit slot, and that
        // slot gives the place in the string table. A plain default is read at DefaultOffset
        // directly and may be in the zero-filled range.
        Token.Default = StringDefault ? Part.Slice(StringTable + size_t{Part.Get<uint32_t>(DefaultOffset)}, Size)
                                      : ValueAt(DefaultOffset);
        break;
      }
      default:
        throw std::runtime_error(std::string(What) + ": token " + std::to_string(Global) + " has a bad storage kind");
    }
    if (NameTable != 0) {
      // Name table entries are 8 bytes, the string offset of the space and then that of the name,
      // indexed by the local token index.
      Token.Space = Part.Ascii(StringTable + size_t{Part.Get<uint32_t>(NameTable + Index * 8)});
      Token.Name = Part.Ascii(StringTable + size_t{Part.Get<uint32_t>(NameTable + Index * 8 + 4)});
    } else {
      Token.Name = "Token" + std::to_string(Global);
      Token.Space = "UnnamedTokenSpace";
    }
    Token.Number = Global;
    // Extended tokens are the last ExCount of the part: with 10 tokens and 3 extended ones, local
    // indexes 7, 8 and 9.
    if (Index >= size_t{TokenCount} - ExCount) {
      Token.Extended = true;
      bool Found = false;
      for (size_t Entry = 0; Entry < ExCount && !Found; Entry++) {
        size_t At = ExMap + Entry * sizeof(PCD_EX_MAP_ENTRY);
        // The map is searched by global number; a match replaces Token.Number with the number
        // inside the token space.
        if (Part.Get<uint16_t>(At + OFFSET_OF(PCD_EX_MAP_ENTRY, TokenNumber)) != Global) continue;
        Found = true;
        Token.Number = Part.Get<uint32_t>(At + OFFSET_OF(PCD_EX_MAP_ENTRY, ExNumber));
        Guid Space = GuidAt(Part.Get<uint16_t>(At + OFFSET_OF(PCD_EX_MAP_ENTRY, SpaceGuidIndex)));
        // Without a name table, the first 8 hex digits of the GUID tell the spaces apart.
        if (NameTable == 0) Token.Space = "TokenSpace" + GuidToText(Space).substr(0, 8);
        SpaceGuids.push_back({Space, Token.Space});
      }
      if (!Found)
        throw std::runtime_error(std::string(What) + ": extended token " + std::to_string(Global) +
                                 " is not in the map");
    }
    Out.Tokens.push_back(std::move(Token));
  }

  // Delta records, kept literally.
  if (Input.Full != nullptr) {
    View Full(*Input.Full, What);
    // Records start at the image length rounded up to 8, so a length of 100 puts the first one at
    // 104. An image that ends there has no records.
    for (size_t Record = (size_t{ImageLength} + 7) / 8 * 8; Record < Full.Size();) {
      RawDelta Delta;
      Delta.Pei = Input.IsPei;
      Delta.SkuId = Full.Get<uint64_t>(Record);
      Delta.BaseSkuId = Full.Get<uint64_t>(Record + 8);
      uint32_t Length = Full.Get<uint32_t>(Record + 16);
      // The length counts the header too. Refusing smaller values also guarantees that Record
      // moves forward and the loop ends.
      if (Length < sizeof(PCD_SKU_DELTA_HEADER) || (Length - sizeof(PCD_SKU_DELTA_HEADER)) % 4 != 0) {
        throw std::runtime_error(std::string(What) + ": bad delta record length");
      }
      for (size_t Entry = Record + 20; Entry < Record + Length; Entry += 4) {
        // Each patch word packs the byte value into its top 8 bits and the part offset below:
        // 0x20000100 writes the byte 0x20.
        uint32_t Patch = Full.Get<uint32_t>(Entry);
        Delta.Entries.push_back({Patch & PCD_SKU_DELTA_OFFSET_MASK, static_cast<uint8_t>(Patch >> 24)});
      }
      Out.Deltas.push_back(std::move(Delta));
      // The next record is aligned to 8 again: a record at 104 with length 28 ends at 132, and the
      // next starts at 136.
      Record = (Record + Length + 7) / 8 * 8;
    }
  }
}

}  // namespace

// Returns an empty string on success and otherwise the message; Result may then be partly filled.
std::string Decode(const Images &Input, Description &Result) {
  Result = {};
  // The delta records are carried over literally, so they must not be generated a second time from
  // SKU values.
  Result.GenerateDeltas = false;
  try {
    View Dxe(Input.Dxe, "DXE part");
    Bytes Signature = Dxe.Slice(0, 16);
    if (std::memcmp(Signature.data(), &gPcdDataBaseSignatureGuid, 16) != 0) return "DXE part: no database signature";
    if (Dxe.Get<uint32_t>(OFFSET_OF(PCD_DATABASE_HEADER, FormatVersion)) != PCD_DATABASE_FORMAT_VERSION) {
      return "DXE part: not format version 7";
    }
    Result.GeneratorTag = Dxe.Get<uint32_t>(OFFSET_OF(PCD_DATABASE_HEADER, GeneratorTag));
    uint64_t SkuTable = Dxe.Get<uint32_t>(OFFSET_OF(PCD_DATABASE_HEADER, SkuTableOffset));
    uint64_t SkuCount = Dxe.Get<uint64_t>(SkuTable);
    // Bounds the count before the loop below, since a damaged one could be any 64-bit number.
    if (SkuCount > Input.Dxe.size() / 8) return "DXE part: SKU table leaves the image";
    Result.SkuIds.clear();
    for (uint64_t Index = 0; Index < SkuCount; Index++)
      Result.SkuIds.push_back(Dxe.Get<uint64_t>(SkuTable + 8 + Index * 8));

    std::vector<std::pair<Guid, std::string>> SpaceGuids;
    uint32_t PeiCount = 0;
    Result.PeiPart = Input.HasPei;
    if (Input.HasPei) {
      View Working(Input.PeiWorking, "PEI part");
      // The current SKU is taken from the working part, unlike the defaults below.
      Result.PeiSku = Working.Get<uint64_t>(OFFSET_OF(PCD_DATABASE_HEADER, CurrentSkuId));
      PeiCount = Working.Get<uint16_t>(OFFSET_OF(PCD_DATABASE_HEADER, TokenCount));
      // The defaults come from the full image: the working part may carry a chosen SKU.
      const Bytes &Values = Input.PeiFull.empty() ? Input.PeiWorking : Input.PeiFull;
      DecodePart({true, &Values, Input.PeiFull.empty() ? nullptr : &Input.PeiFull}, 1, Input.Vpd, Result, SpaceGuids);
    }
    DecodePart({false, &Input.Dxe, &Input.Dxe}, PeiCount + 1, Input.Vpd, Result, SpaceGuids);

    // Token spaces in order of first use; extended ones carry their GUIDs.
    for (const Token &Token : Result.Tokens) {
      // Keeps the names in Spaces unique, which lets the loop below attach a GUID by name.
      bool Known = false;
      for (const TokenSpace &Space : Result.Spaces) Known = Known || Space.Name == Token.Space;
      if (!Known) Result.Spaces.push_back({Token.Space, std::nullopt});
    }
    for (const auto &[Value, Name] : SpaceGuids) {
      for (TokenSpace &Space : Result.Spaces) {
        if (Space.Name != Name) continue;
        // Several extended tokens of one space repeat the same GUID, which is fine; a different
        // GUID under the same name cannot be expressed in the description.
        if (Space.SpaceGuid && *Space.SpaceGuid != Value) return "token space " + Name + " appears with two GUIDs";
        Space.SpaceGuid = Value;
      }
    }
    // Plain tokens keep their global numbers only as a check; drop them so the text stays short.
    for (Token &Token : Result.Tokens) {
      if (!Token.Extended) Token.Number = 0;
    }
  } catch (const std::exception &Error) {
    return Error.what();
  }
  return "";
}

}  // namespace PcdDatabase
