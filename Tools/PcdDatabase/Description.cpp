// The human-written description of a configuration database (TOML), read and written.
//
//   [database]
//   sku_ids = [0, 1]            # SKUs the platform supports; 0 is the default SKU
//   names = true                # write the name table
//   pei_part = true             # optional: force a PEI part (default: when a token lives there)
//   pei_sku = 0                 # SKU the earlier phase chose
//
//   [[space]]
//   name = "gExampleTokenSpaceGuid"
//   guid = "5A7A1BA6-0B4E-4A85-9E3C-2B4C2E6C31F0"
//
//   [[token]]
//   name = "PcdExample"         # unique
//   space = "gExampleTokenSpaceGuid"
//   phase = "dxe"               # "pei" or "dxe"
//   extended = false            # addressed by (space GUID, number)
//   number = 3                  # extended: number in the space; plain: the global number it must get
//   type = "UINT32"             # UINT8 UINT16 UINT32 UINT64 BOOLEAN VOID*
//   storage = "data"            # data string vpd hii hii-string
//   default = 5                 # integer, true/false, "ASCII text", or [bytes]; default_utf16 = "text"
//   max_size = 16               # VOID* only
//   variable = "Setup"          # hii kinds: variable name, vendor GUID, offset, attributes, read-only
//   variable_guid = "..."
//   variable_offset = 0
//   attributes = 7
//   read_only = false
//   sku = { 1 = 6 }             # value per SKU
//
//   [[delta]]                   # a SKU delta record given literally
//   part = "dxe"
//   sku = 1
//   base = 0
//   entries = [[256, 0x20]]     # part offset, byte
#include "PcdDatabase.h"

#include "Core/TomlText.h"

#include <cstdio>
#include <functional>
#include <sstream>

#include <toml++/toml.h>

namespace PcdDatabase {

// These functions carry a Description to and from its TOML text. ParseDescription checks the
// characters, lets toml++ build the tree, and has Reader turn the space, token and delta tables
// into structures, stopping at the first error. WriteDescription prints the same keys from the
// same structures, and both directions share TypeNames and StorageNames, so a new type or storage
// kind needs a row there. Errors travel as strings, with an empty string meaning success; those
// from reading start with the source name and line.
std::string GuidToText(const Guid &Value) {
  char Text[40];
  // The first three fields are stored low byte first and the last eight bytes in printed order:
  // bytes A6 1B 7A 5A give 5A7A1BA6. Value[3] is widened to unsigned because shifting it by 24 as
  // an int could reach the sign bit.
  uint32_t Data1 = Value[0] | (Value[1] << 8) | (Value[2] << 16) | (uint32_t{Value[3]} << 24);
  unsigned Data2 = Value[4] | (Value[5] << 8);
  unsigned Data3 = Value[6] | (Value[7] << 8);
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Data1, Data2, Data3, Value[8],
                Value[9], Value[10], Value[11], Value[12], Value[13], Value[14], Value[15]);
  return Text;
}

// Reads the form GuidToText writes, in either letter case, and gives nullopt for text it does not
// accept.
std::optional<Guid> GuidFromText(const std::string &Text) {
  unsigned Field[11];
  char Tail;
  // Exactly 11 conversions must succeed: fewer means the text broke off or has a wrong character,
  // and a twelfth means Tail caught something after the last byte.
  if (Text.size() != 36 ||
      std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &Field[0], &Field[1], &Field[2], &Field[3],
                  &Field[4], &Field[5], &Field[6], &Field[7], &Field[8], &Field[9], &Field[10], &Tail) != 11) {
    return std::nullopt;
  }
  Guid Value;
  // Puts the low byte first, the reverse of GuidToText: 5A7A1BA6 is stored as A6 1B 7A 5A.
  for (int Byte = 0; Byte < 4; Byte++) Value[Byte] = static_cast<uint8_t>(Field[0] >> (8 * Byte));
  Value[4] = static_cast<uint8_t>(Field[1]);
  Value[5] = static_cast<uint8_t>(Field[1] >> 8);
  Value[6] = static_cast<uint8_t>(Field[2]);
  Value[7] = static_cast<uint8_t>(Field[2] >> 8);
  for (int Byte = 0; Byte < 8; Byte++) Value[8 + Byte] = static_cast<uint8_t>(Field[3 + Byte]);
  return Value;
}

namespace {

struct TypeName {
  DatumType Type;
  const char *Name;
  // Size in bytes, or 0 for VOID*, whose size comes from the value itself.
  size_t Size;
};
// Reader::Token indexes this table by the enumerator's value to size a missing default, so the
// rows must stay in the order of the DatumType values.
constexpr TypeName TypeNames[] = {{DatumType::Uint8, "UINT8", 1},     {DatumType::Uint16, "UINT16", 2},
                                  {DatumType::Uint32, "UINT32", 4},   {DatumType::Uint64, "UINT64", 8},
                                  {DatumType::Boolean, "BOOLEAN", 1}, {DatumType::Pointer, "VOID*", 0}};

struct StorageName {
  StorageKind Kind;
  const char *Name;
};
constexpr StorageName StorageNames[] = {{StorageKind::Data, "data"},
                                        {StorageKind::String, "string"},
                                        {StorageKind::Vpd, "vpd"},
                                        {StorageKind::Hii, "hii"},
                                        {StorageKind::HiiString, "hii-string"}};

// Turns parsed TOML nodes into description structures. It keeps only the source name for messages,
// so its methods can be called in any order.
class Reader {
 public:
  explicit Reader(std::string SourceName) : mSource(std::move(SourceName)) {}

  // The message prefix "source:line: ", taken from the position toml++ recorded for the node.
  std::string Where(const toml::node &Node) const {
    return mSource + ":" + std::to_string(Node.source().begin.line) + ": ";
  }

  // Hands each entry of the array Key of Root to Each as a table; the first error ends the walk.
  std::string Tables(const toml::table &Root, const std::string &Key,
                     const std::function<std::string(const toml::table &)> &Each) const {
    const auto *Array = Root[Key].as_array();
    // A key that is absent or is not an array counts as an empty list, not as an error.
    if (Array == nullptr) return "";
    for (const auto &Node : *Array) {
      const auto *Table = Node.as_table();
      if (Table == nullptr) return Where(Node) + Key + ": expected a table";
      if (std::string Error = Each(*Table); !Error.empty()) return Error;
    }
    return "";
  }

  // Reads a value of a token's datum type: integers (or "0x..." text) for the integer types,
  // true/false for BOOLEAN, text, UTF-16 text or bytes for VOID*.
  std::string Value(const toml::node &Node, DatumType Type, bool Utf16, const std::string &What, Bytes &Out) const {
    // Out is filled from empty, but after an error it may hold part of a value, so callers must
    // not use it then.
    Out.clear();
    if (Type == DatumType::Pointer) {
      if (const auto *Text = Node.as_string()) {
        const std::string &Value = Text->get();
        if (Utf16) {
          // Each character becomes two bytes, low byte first, and a two-byte NUL follows: "AB"
          // gives 41 00 42 00 00 00. Restricting the text to ASCII makes the high byte zero and
          // avoids decoding UTF-8.
          for (unsigned char Char : Value) {
            if (Char >= 0x80) return Where(Node) + What + ": UTF-16 text must be ASCII here";
            Out.push_back(Char);
            Out.push_back(0);
          }
          Out.push_back(0);
          Out.push_back(0);
        } else {
          // The bytes of the text are kept as they are and one NUL is added: "AB" gives 41 42 00,
          // and empty text gives a single 00.
          Out.assign(Value.begin(), Value.end());
          Out.push_back(0);
        }
        return "";
      }
      // An array is taken literally, with no terminator added, so text given as bytes must include
      // its own.
      if (const auto *Array = Node.as_array()) {
        for (const auto &Element : *Array) {
          auto Byte = Element.value<int64_t>();
          if (!Byte || *Byte < 0 || *Byte > 255) return Where(Element) + What + ": bytes are integers 0 to 255";
          Out.push_back(static_cast<uint8_t>(*Byte));
        }
        return "";
      }
      return Where(Node) + What + ": a buffer is text or an array of bytes";
    }
    if (Type == DatumType::Boolean) {
      auto Flag = Node.value<bool>();
      if (!Flag) return Where(Node) + What + ": a BOOLEAN is true or false";
      Out.push_back(*Flag ? 1 : 0);
      return "";
    }
    uint64_t Number;
    // TOML integers are signed 64-bit, so larger UINT64 values can only be given as text, which
    // the next branch reads.
    if (auto Integer = Node.value<int64_t>()) {
      if (*Integer < 0) return Where(Node) + What + ": negative values are not supported";
      Number = static_cast<uint64_t>(*Integer);
    } else if (auto Text = Node.value<std::string>()) {
      char *End = nullptr;
      // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" is 8.
      Number = std::strtoull(Text->c_str(), &End, 0);
      // Empty text needs its own test, because there strtoull stops at the terminating NUL as it
      // does after a good number.
      if (Text->empty() || *End != 0) return Where(Node) + What + ": not a number";
    } else {
      return Where(Node) + What + ": expected an integer";
    }
    size_t Size = 0;
    for (const auto &Entry : TypeNames) Size = Entry.Type == Type ? Entry.Size : Size;
    // Whatever is left above the datum's bytes must be zero: 300 as UINT8 leaves 300 >> 8 = 1 and
    // is refused. Size 8 is excluded first because shifting a 64-bit value by 64 is undefined.
    if (Size < 8 && Number >> (8 * Size) != 0) return Where(Node) + What + ": the value does not fit the datum type";
    // Stores the value low byte first, so 0x102 as UINT32 becomes 02 01 00 00.
    for (size_t Byte = 0; Byte < Size; Byte++) Out.push_back(static_cast<uint8_t>(Number >> (8 * Byte)));
    return "";
  }

  // Reads one token table field by field into Out. Missing optional keys get a fallback, while
  // values out of range are refused before they are narrowed to their field's width.
  std::string Token(const toml::table &Table, PcdDatabase::Token &Out) const {
    auto Name = Table["name"].value<std::string>();
    if (!Name || Name->empty()) return Where(Table) + "token without a name";
    // The name is stored before the other checks because Fail puts it into every message.
    Out.Name = *Name;
    auto Fail = [&](const toml::node &Node, const std::string &Message) {
      return Where(Node) + "token " + Out.Name + ": " + Message;
    };
    Out.Space = Table["space"].value_or(std::string());
    std::string Phase = Table["phase"].value_or(std::string("dxe"));
    if (Phase != "pei" && Phase != "dxe") return Fail(Table, "phase is \"pei\" or \"dxe\"");
    Out.Pei = Phase == "pei";
    Out.Extended = Table["extended"].value_or(false);
    // A missing number becomes 0, and WriteDescription in turn leaves out a number of 0.
    int64_t Number = Table["number"].value_or(int64_t{0});
    if (Number < 0 || Number > 0xFFFFFFFFLL) return Fail(Table, "number is a 32-bit value");
    Out.Number = static_cast<uint32_t>(Number);
    std::string Type = Table["type"].value_or(std::string());
    bool Known = false;
    for (const auto &Entry : TypeNames) {
      if (Type == Entry.Name) {
        Out.Type = Entry.Type;
        Known = true;
      }
    }
    if (!Known) return Fail(Table, "type is one of UINT8, UINT16, UINT32, UINT64, BOOLEAN, VOID*");
    std::string Storage = Table["storage"].value_or(std::string("data"));
    Known = false;
    for (const auto &Entry : StorageNames) {
      if (Storage == Entry.Name) {
        Out.Storage = Entry.Kind;
        Known = true;
      }
    }
    if (!Known) return Fail(Table, "storage is one of data, string, vpd, hii, hii-string");
    int64_t MaxSize = Table["max_size"].value_or(int64_t{0});
    if (MaxSize < 0 || MaxSize > 0xFFFF) return Fail(Table, "max_size is 0 to 65535");
    Out.MaxSize = static_cast<uint16_t>(MaxSize);

    // default_utf16 takes precedence when both keys are present. It changes only how text for
    // VOID* is stored; Value ignores it for the other types.
    bool Utf16 = Table.contains("default_utf16");
    const toml::node *Default = Utf16 ? Table.get("default_utf16") : Table.get("default");
    // Without a default, integers and BOOLEAN get zero bytes of their full size, so a UINT32 gets
    // four. A VOID* default is not touched.
    if (Default == nullptr) {
      if (Out.Type != DatumType::Pointer) {
        Out.Default.assign(TypeNames[static_cast<int>(Out.Type)].Size, 0);
      }
    } else if (std::string Error = Value(*Default, Out.Type, Utf16, "token " + Out.Name + ": default", Out.Default);
               !Error.empty()) {
      return Error;
    }

    if (auto Variable = Table["variable"].value<std::string>()) {
      // Each ASCII byte is also its UCS-2 unit, so widening it is the whole conversion; other
      // bytes would need decoding.
      for (unsigned char Char : *Variable) {
        if (Char >= 0x80) return Fail(Table, "variable names must be ASCII here");
        Out.VariableName.push_back(Char);
      }
    }
    if (auto VariableGuid = Table["variable_guid"].value<std::string>()) {
      auto Parsed = GuidFromText(*VariableGuid);
      if (!Parsed) return Fail(Table, "variable_guid is not a GUID in registry format");
      Out.VariableGuid = *Parsed;
    }
    int64_t VariableOffset = Table["variable_offset"].value_or(int64_t{0});
    if (VariableOffset < 0 || VariableOffset > 0xFFFF) return Fail(Table, "variable_offset is 0 to 65535");
    Out.VariableOffset = static_cast<uint16_t>(VariableOffset);
    int64_t Attributes = Table["attributes"].value_or(int64_t{0});
    if (Attributes < 0 || Attributes > 0xFFFFFFFFLL) return Fail(Table, "attributes is a 32-bit value");
    Out.Attributes = static_cast<uint32_t>(Attributes);
    Out.ReadOnly = Table["read_only"].value_or(false);

    if (const auto *Skus = Table["sku"].as_table()) {
      for (const auto &[Key, Node] : *Skus) {
        std::string KeyText(Key.str());
        char *End = nullptr;
        // TOML keys are text even when they look like numbers, so the SKU id is parsed here; base
        // 0 accepts hexadecimal as well.
        uint64_t Sku = std::strtoull(KeyText.c_str(), &End, 0);
        if (KeyText.empty() || *End != 0) return Fail(Node, "sku keys are SKU ids");
        Bytes Value;
        // this-> is needed because the local variable Value hides the method. Text for a VOID* is
        // stored here as single bytes; a UTF-16 value for a SKU has to be given as an array of
        // bytes.
        if (std::string Error = this->Value(Node, Out.Type, false, "token " + Out.Name + ": sku value", Value);
            !Error.empty()) {
          return Error;
        }
        Out.SkuValues[Sku] = Value;
      }
    }
    return "";
  }

  // Reads one literal delta record. A missing entries key, or one that is not an array, gives a
  // record without patches.
  std::string Delta(const toml::table &Table, RawDelta &Out) const {
    std::string Part = Table["part"].value_or(std::string("dxe"));
    if (Part != "pei" && Part != "dxe") return Where(Table) + "delta: part is \"pei\" or \"dxe\"";
    Out.Pei = Part == "pei";
    Out.SkuId = static_cast<uint64_t>(Table["sku"].value_or(int64_t{0}));
    Out.BaseSkuId = static_cast<uint64_t>(Table["base"].value_or(int64_t{0}));
    if (const auto *Entries = Table["entries"].as_array()) {
      for (const auto &Entry : *Entries) {
        const auto *Pair = Entry.as_array();
        if (Pair == nullptr || Pair->size() != 2) return Where(Entry) + "delta: entries are [offset, byte] pairs";
        auto Offset = (*Pair)[0].value<int64_t>();
        auto Byte = (*Pair)[1].value<int64_t>();
        // The limits match the packed patch word, which has 8 bits for the byte and the rest for
        // the offset: the pair [256, 0x20] passes, while an offset of 0x1000000 does not.
        if (!Offset || !Byte || *Offset < 0 || *Offset > 0xFFFFFF || *Byte < 0 || *Byte > 255) {
          return Where(Entry) + "delta: offset is 0 to 0xFFFFFF, byte 0 to 255";
        }
        Out.Entries.push_back({static_cast<uint32_t>(*Offset), static_cast<uint8_t>(*Byte)});
      }
    }
    return "";
  }

 private:
  std::string mSource;
};

}  // namespace

// Returns an empty string on success. Result is reset first and filled along the way, so after an
// error it holds only what was read up to that point.
std::string ParseDescription(const std::string &Text, const std::string &SourceName, Description &Result) {
  Result = {};
  // Runs before the parser, so a character problem is reported with its own line and wording.
  if (auto Fault = Emulator::CheckTomlCharacters(Text)) {
    return SourceName + ":" + std::to_string(Fault->Line) + ": " + Fault->Problem;
  }
  toml::table Root;
  try {
    Root = toml::parse(Text, SourceName);
  } catch (const toml::parse_error &Error) {
    return SourceName + ":" + std::to_string(Error.source().begin.line) + ": " + std::string(Error.description());
  }
  Reader Read(SourceName);
  // Without a [database] table the settings keep the values a fresh Description has.
  if (const auto *Database = Root["database"].as_table()) {
    if (const auto *Skus = (*Database)["sku_ids"].as_array()) {
      // A given list replaces the initial SKU ids instead of adding to them.
      Result.SkuIds.clear();
      for (const auto &Sku : *Skus) {
        auto Value = Sku.value<int64_t>();
        if (!Value || *Value < 0) return Read.Where(Sku) + "database: sku_ids are non-negative integers";
        Result.SkuIds.push_back(static_cast<uint64_t>(*Value));
      }
    }
    Result.Names = (*Database)["names"].value_or(true);
    // Set only when the key is there, so that a missing key stays distinct from false and leaves
    // the choice open.
    if (auto PeiPart = (*Database)["pei_part"].value<bool>()) Result.PeiPart = *PeiPart;
    Result.PeiSku = static_cast<uint64_t>((*Database)["pei_sku"].value_or(int64_t{0}));
    Result.GeneratorTag = static_cast<uint32_t>((*Database)["generator_tag"].value_or(int64_t{0}));
    Result.GenerateDeltas = (*Database)["generate_deltas"].value_or(true);
  }
  // The arrays of tables, in the order they are read: token spaces, tokens, deltas.
  const std::pair<const char *, std::function<std::string(const toml::table &)>> Arrays[] = {
      {"space",
       [&](const toml::table &Table) -> std::string {
         TokenSpace Space;
         Space.Name = Table["name"].value_or(std::string());
         if (Space.Name.empty()) return Read.Where(Table) + "space without a name";
         if (auto Text = Table["guid"].value<std::string>()) {
           // A malformed GUID also comes back as nullopt, so it is refused here; otherwise it
           // would look like a space that has no GUID.
           Space.SpaceGuid = GuidFromText(*Text);
           if (!Space.SpaceGuid) return Read.Where(Table) + "space " + Space.Name + ": guid is not in registry format";
         }
         Result.Spaces.push_back(Space);
         return "";
       }},
      {"token",
       [&](const toml::table &Table) {
         Token Token;
         std::string Error = Read.Token(Table, Token);
         // The token is appended only when it was read completely. The same holds for the deltas
         // below.
         if (Error.empty()) Result.Tokens.push_back(std::move(Token));
         return Error;
       }},
      {"delta",
       [&](const toml::table &Table) {
         RawDelta Delta;
         std::string Error = Read.Delta(Table, Delta);
         if (Error.empty()) Result.Deltas.push_back(std::move(Delta));
         return Error;
       }},
  };
  // The first error from one of the arrays ends the parse, so later arrays are not read.
  for (const auto &[Key, Each] : Arrays)
    if (std::string Error = Read.Tables(Root, Key, Each); !Error.empty()) return Error;
  return "";
}

namespace {

// A TOML basic string of Text: quotes and backslashes escaped, and control characters too,
// which a basic string may not hold as they are (a name read from "a\nb" is written so again).
std::string Quote(const std::string &Text) {
  std::string Out = "\"";
  for (char Char : Text) {
    // Compared as unsigned: where char is signed, the bytes of UTF-8 text would be negative and
    // pass for control characters below 0x20.
    const unsigned char Byte = static_cast<unsigned char>(Char);
    if (Char == '"' || Char == '\\') {
      Out.push_back('\\');
      Out.push_back(Char);
    } else if (Char == '\n') {
      Out += "\\n";
    } else if (Char == '\t') {
      Out += "\\t";
    } else if (Byte < 0x20 || Byte == 0x7F) {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\u%04X", Byte);
      Out += Escape;
    } else {
      Out.push_back(Char);
    }
  }
  return Out + "\"";
}

// Writes a value in a form that Reader::Value turns back into the same bytes.
std::string ValueText(const Bytes &Value, DatumType Type) {
  if (Type == DatumType::Pointer) {
    // Buffers are written as bytes even when they came from text, with the terminator included:
    // "AB" becomes [65, 66, 0]. Nothing has to guess whether the content was ASCII or UTF-16.
    std::string Out = "[";
    for (size_t Index = 0; Index < Value.size(); Index++) Out += (Index ? ", " : "") + std::to_string(Value[Index]);
    return Out + "]";
  }
  if (Type == DatumType::Boolean) return Value.at(0) ? "true" : "false";
  uint64_t Number = 0;
  // Joins the bytes low byte first, the reverse of the loop in Reader::Value: 02 01 00 00 gives
  // 258.
  for (size_t Byte = 0; Byte < Value.size(); Byte++) Number |= uint64_t{Value[Byte]} << (8 * Byte);
  // Numbers above the signed 64-bit maximum do not fit a TOML integer, so they become quoted
  // hexadecimal: 2 to the power 63 is written as "0x8000000000000000".
  if (Number > 0x7FFFFFFFFFFFFFFFULL) {
    char Text[24];
    std::snprintf(Text, sizeof(Text), "\"0x%llX\"", static_cast<unsigned long long>(Number));
    return Text;
  }
  return std::to_string(Number);
}

}  // namespace

// Builds the whole text in a stream and hands it over at the end, so Text is unchanged when a
// token is refused.
std::string WriteDescription(const Description &Input, std::string &Text) {
  std::ostringstream Out;
  Out << "# Configuration database description.\n[database]\nsku_ids = [";
  for (size_t Index = 0; Index < Input.SkuIds.size(); Index++) Out << (Index ? ", " : "") << Input.SkuIds[Index];
  Out << "]\nnames = " << (Input.Names ? "true" : "false") << "\n";
  // Written only when it is set, which keeps "not given" apart from false when the text is read
  // again.
  if (Input.PeiPart) Out << "pei_part = " << (*Input.PeiPart ? "true" : "false") << "\n";
  Out << "pei_sku = " << Input.PeiSku << "\ngenerator_tag = " << Input.GeneratorTag
      << "\ngenerate_deltas = " << (Input.GenerateDeltas ? "true" : "false") << "\n";
  for (const TokenSpace &Space : Input.Spaces) {
    Out << "\n[[space]]\nname = " << Quote(Space.Name) << "\n";
    if (Space.SpaceGuid) Out << "guid = \"" << GuidToText(*Space.SpaceGuid) << "\"\n";
  }
  for (const Token &Token : Input.Tokens) {
    Out << "\n[[token]]\nname = " << Quote(Token.Name) << "\nspace = " << Quote(Token.Space)
        << "\nphase = " << (Token.Pei ? "\"pei\"" : "\"dxe\"") << "\n";
    if (Token.Extended) Out << "extended = true\n";
    // Reading a token without this key gives 0 again, so nothing is lost by leaving it out.
    if (Token.Number != 0) Out << "number = " << Token.Number << "\n";
    for (const auto &Entry : TypeNames) {
      if (Entry.Type == Token.Type) Out << "type = \"" << Entry.Name << "\"\n";
    }
    for (const auto &Entry : StorageNames) {
      if (Entry.Kind == Token.Storage) Out << "storage = \"" << Entry.Name << "\"\n";
    }
    Out << "default = " << ValueText(Token.Default, Token.Type) << "\n";
    if (Token.Type == DatumType::Pointer) Out << "max_size = " << Token.MaxSize << "\n";
    // The variable keys are written for the two HII kinds only; for other storage kinds those
    // fields do not reach the text.
    if (Token.Storage == StorageKind::Hii || Token.Storage == StorageKind::HiiString) {
      std::string Name;
      for (char16_t Char : Token.VariableName) {
        // Reader::Token accepts only ASCII names, so a name beyond that is refused here instead of
        // producing text that could not be read back.
        if (Char >= 0x80) return "token " + Token.Name + ": variable name is not ASCII";
        Name.push_back(static_cast<char>(Char));
      }
      Out << "variable = " << Quote(Name) << "\nvariable_guid = \"" << GuidToText(Token.VariableGuid)
          << "\"\nvariable_offset = " << Token.VariableOffset << "\nattributes = " << Token.Attributes
          << "\nread_only = " << (Token.ReadOnly ? "true" : "false") << "\n";
    }
    if (!Token.SkuValues.empty()) {
      Out << "sku = {";
      bool First = true;
      for (const auto &[Sku, Value] : Token.SkuValues) {
        // The SKU id is written as a bare decimal key, and the value in the same form as the
        // default.
        Out << (First ? " " : ", ") << Sku << " = " << ValueText(Value, Token.Type);
        First = false;
      }
      Out << " }\n";
    }
  }
  for (const RawDelta &Delta : Input.Deltas) {
    Out << "\n[[delta]]\npart = " << (Delta.Pei ? "\"pei\"" : "\"dxe\"") << "\nsku = " << Delta.SkuId
        << "\nbase = " << Delta.BaseSkuId << "\nentries = [";
    for (size_t Index = 0; Index < Delta.Entries.size(); Index++) {
      // The byte is converted to unsigned because a stream prints a uint8_t as a character: 0x20
      // would come out as a space instead of 32.
      Out << (Index ? ", " : "") << "[" << Delta.Entries[Index].first << ", " << unsigned{Delta.Entries[Index].second}
          << "]";
    }
    Out << "]\n";
  }
  Text = Out.str();
  return "";
}

}  // namespace PcdDatabase
