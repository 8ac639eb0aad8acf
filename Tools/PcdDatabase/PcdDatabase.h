// The configuration database generator: a description of token spaces and tokens (read from a
// human-written TOML file), the encoder that turns it into the DXE raw-section image, the PEI
// hand-off block images and the vital-product-data region, and the decoder that turns images
// back into a description.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PcdDatabase {

using Bytes = std::vector<uint8_t>;
using Guid = std::array<uint8_t, 16>;  // EFI_GUID byte layout

enum class DatumType { Uint8, Uint16, Uint32, Uint64, Boolean, Pointer };
enum class StorageKind { Data, String, Vpd, Hii, HiiString };

struct TokenSpace {
  std::string Name;
  std::optional<Guid> SpaceGuid;  // needed by spaces of extended tokens
};

struct Token {
  std::string Name;
  std::string Space;      // name of a TokenSpace
  bool Pei = false;       // lives in the PEI part
  bool Extended = false;  // addressed by (space GUID, Number)
  uint32_t Number = 0;    // extended: the number inside the space; plain: the global number (0: any)
  DatumType Type = DatumType::Uint32;
  StorageKind Storage = StorageKind::Data;
  Bytes Default;         // value bytes, little-endian
  uint16_t MaxSize = 0;  // pointer datums
  // Variable-backed tokens.
  std::u16string VariableName;
  Guid VariableGuid{};
  uint16_t VariableOffset = 0;
  uint32_t Attributes = 0;
  bool ReadOnly = false;
  std::map<uint64_t, Bytes> SkuValues;  // SKU id -> value bytes
};

// A SKU delta record given literally (decoded images carry their records this way).
struct RawDelta {
  bool Pei = false;
  uint64_t SkuId = 0;
  uint64_t BaseSkuId = 0;
  std::vector<std::pair<uint32_t, uint8_t>> Entries;  // part offset, byte
};

struct Description {
  std::vector<uint64_t> SkuIds{0};
  bool Names = true;
  std::optional<bool> PeiPart;  // unset: a PEI part exists when a token lives there
  uint64_t PeiSku = 0;          // the SKU the earlier phase chose
  uint32_t GeneratorTag = 0;    // header field at offset 32
  bool GenerateDeltas = true;   // records from the tokens' per-SKU values
  std::vector<TokenSpace> Spaces;
  std::vector<Token> Tokens;
  std::vector<RawDelta> Deltas;
};

struct Images {
  Bytes Dxe;  // raw section: initialised image, then the SKU delta records
  bool HasPei = false;
  Bytes PeiWorking;  // first hand-off block data: the PEI part with its zero area
  Bytes PeiFull;     // second hand-off block data: initialised image and delta records
  Bytes Vpd;         // vital-product-data region (raw section 1 of the driver's file)
};

// Global token number of each token, in description order (after encoding rules).
struct Encoded {
  Images Output;
  std::map<std::string, uint32_t> TokenNumbers;  // token name -> global token number
};

// Every function returns an empty string on success, otherwise a message (naming the token
// or the field at fault).
std::string ParseDescription(const std::string &Text, const std::string &SourceName, Description &Result);
std::string WriteDescription(const Description &Input, std::string &Text);
std::string Encode(const Description &Input, Encoded &Result);
std::string Decode(const Images &Input, Description &Result);

std::string GuidToText(const Guid &Value);
std::optional<Guid> GuidFromText(const std::string &Text);

}  // namespace PcdDatabase
