// Text -> device path: the parser for the node forms that the to-text conversion writes.
//
// A path's text is split at "/" (between nodes) and "," (between instances), both only outside
// parentheses and quotes. A node written Name(arguments) must use a known name; any other text
// is a file-path node. Every number is checked against the width of its field, and any error
// makes the whole conversion fail: the parser never guesses and never reads past the text.
#include "DevicePathReader.h"
#include "DevicePathText.h"
#include "DevicePathTextCore.h"
#include "DevicePathTextForms.h"

#include "Core/Hex.h"

#include <cstring>
#include <functional>

namespace {

using Emulator::HexDigitValue;

using Text = std::u16string_view;

// Compares UTF-16 text with an 8-bit keyword exactly, case included, so "hd" does not match "HD".
// Each byte passes through uint8_t first because char may be signed, and a byte above 0x7F would
// otherwise be sign-extended into a different code unit.
bool Equal(Text Left, std::string_view Right) {
  if (Left.size() != Right.size()) return false;
  for (size_t Index = 0; Index < Left.size(); ++Index) {
    if (Left[Index] != char16_t(uint8_t(Right[Index]))) return false;
  }
  return true;
}

// Reads bare hex digits with no prefix, accumulating from the left. Empty text is an error and not
// zero, which is how callers detect a missing group or byte.
std::optional<uint64_t> ParseHexDigits(Text Digits, uint64_t Max) {
  if (Digits.empty()) return std::nullopt;
  uint64_t Value = 0;
  for (char16_t Character : Digits) {
    int Digit = HexDigitValue(Character);
    // The limit is tested before the multiplication, so the 64-bit accumulator does not wrap even
    // for 64-bit fields. With Max 0xFF, "FF" passes because 15 is not above (255 - 15) / 16 = 15,
    // while in "100" the last digit meets a Value of 16, above 255 / 16 = 15, and is refused.
    if (Digit < 0 || Value > (Max - uint64_t(Digit)) / 16) return std::nullopt;
    Value = Value * 16 + uint64_t(Digit);
  }
  return Value;
}

// A number: "0x" and hex digits, or decimal digits; nullopt when malformed or above Max.
std::optional<uint64_t> ParseNumber(Text Value, uint64_t Max) {
  // The prefix counts only when at least one character follows it. A bare "0x" therefore drops to
  // the decimal branch and fails there on the "x".
  if (Value.size() > 2 && Value[0] == u'0' && (Value[1] == u'x' || Value[1] == u'X')) {
    return ParseHexDigits(Value.substr(2), Max);
  }
  if (Value.empty()) return std::nullopt;
  uint64_t Result = 0;
  for (char16_t Character : Value) {
    if (Character < u'0' || Character > u'9') return std::nullopt;
    uint64_t Digit = uint64_t(Character - u'0');
    // Same test-before-multiply step in base 10. With Max 255, "255" passes since 25 is not above
    // (255 - 5) / 10 = 25, but "256" fails since 25 is above (255 - 6) / 10 = 24.
    if (Result > (Max - Digit) / 10) return std::nullopt;
    Result = Result * 10 + Digit;
  }
  return Result;
}

// Accepts just the 36-character dashed form, without braces. The length is checked first in the
// condition, which makes the fixed dash positions and all the later substr offsets valid.
std::optional<GuidBytes> ParseGuid(Text Value) {
  if (Value.size() != 36 || Value[8] != u'-' || Value[13] != u'-' || Value[18] != u'-' || Value[23] != u'-') {
    return std::nullopt;
  }
  auto Data1 = ParseHexDigits(Value.substr(0, 8), 0xFFFFFFFF);
  auto Data2 = ParseHexDigits(Value.substr(9, 4), 0xFFFF);
  auto Data3 = ParseHexDigits(Value.substr(14, 4), 0xFFFF);
  if (!Data1 || !Data2 || !Data3) return std::nullopt;
  std::array<uint8_t, 8> Data4{};
  // The last two groups are read byte by byte in the order written, unlike the first three, which
  // are numbers handed to MakeGuid. Four plus twelve digits give 2 + 6 = 8 bytes, exactly filling
  // Data4.
  Text Tail[2] = {Value.substr(19, 4), Value.substr(24, 12)};
  size_t Out = 0;
  for (Text Group : Tail) {
    for (size_t Index = 0; Index < Group.size(); Index += 2) {
      auto Byte = ParseHexDigits(Group.substr(Index, 2), 0xFF);
      if (!Byte) return std::nullopt;
      Data4[Out++] = uint8_t(*Byte);
    }
  }
  return MakeGuid(uint32_t(*Data1), uint16_t(*Data2), uint16_t(*Data3), Data4);
}

// Turns pairs of hex digits into bytes, with no prefix or spaces. Empty text yields an empty
// vector and not an error, and Generic and Vendor depend on that for nodes whose data argument is
// left out. An odd digit count fails.
std::optional<std::vector<uint8_t>> ParseHexBytes(Text Value) {
  if (Value.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> Bytes;
  for (size_t Index = 0; Index < Value.size(); Index += 2) {
    auto Byte = ParseHexDigits(Value.substr(Index, 2), 0xFF);
    if (!Byte) return std::nullopt;
    Bytes.push_back(uint8_t(*Byte));
  }
  return Bytes;
}

// "a.b.c.d" with an optional ":port".
bool ParseIpv4(Text Value, uint8_t (&Address)[4], uint16_t *Port) {
  size_t Colon = Value.find(u':');
  if (Colon != Text::npos) {
    auto PortValue = ParseNumber(Value.substr(Colon + 1), 0xFFFF);
    // A caller that passes no Port pointer forbids the ":port" suffix, so a gateway, mask or DNS
    // address carrying one is rejected. Address may already be partly written when a later check
    // fails, so use it only after a true result.
    if (!PortValue || Port == nullptr) return false;
    *Port = uint16_t(*PortValue);
    Value = Value.substr(0, Colon);
  }
  for (int Index = 0; Index < 4; ++Index) {
    size_t Dot = Value.find(u'.');
    // The first three parts must be followed by a dot and the fourth must not. "1.2.3" fails at
    // Index 2 because no dot is left, and "1.2.3.4.5" fails at Index 3 because one still is.
    if ((Dot == Text::npos) != (Index == 3)) return false;
    Text Part = Value.substr(0, Dot);
    if (Part.empty() || Part.size() > 3) return false;
    auto Octet = ParseNumber(Part, 255);
    if (!Octet || (Part.size() > 1 && Part[0] == u'0' && Part[1] == u'x')) return false;
    Address[Index] = uint8_t(*Octet);
    Value = Dot == Text::npos ? Text() : Value.substr(Dot + 1);
  }
  return true;
}

// Eight groups of up to four hex digits separated by ":", one run of zero groups may be "::".
bool ParseIpv6(Text Value, uint8_t (&Address)[16]) {
  uint16_t Head[8], Tail[8];
  size_t HeadCount = 0, TailCount = 0;
  bool Compressed = false;
  // Only the first "::" is looked for. A second one ends up in the tail, where it produces an
  // empty group and fails ParseGroups.
  size_t Gap = Value.find(u"::");
  auto ParseGroups = [](Text Part, uint16_t *Groups, size_t &Count) {
    // An empty side is valid here because "::1", "fe80::" and "::" leave nothing on one or both
    // sides of the gap. Without a gap, empty text still fails, through the test for eight groups.
    if (Part.empty()) return true;
    for (;;) {
      size_t Colon = Part.find(u':');
      Text Group = Part.substr(0, Colon);
      // The Count check guards the eight-element arrays and has to come before the store below. An
      // empty group means a leading, trailing or doubled colon.
      if (Group.empty() || Group.size() > 4 || Count == 8) return false;
      auto Number = ParseHexDigits(Group, 0xFFFF);
      if (!Number) return false;
      Groups[Count++] = uint16_t(*Number);
      if (Colon == Text::npos) return true;
      Part = Part.substr(Colon + 1);
    }
  };
  if (Gap != Text::npos) {
    Compressed = true;
    if (!ParseGroups(Value.substr(0, Gap), Head, HeadCount) || !ParseGroups(Value.substr(Gap + 2), Tail, TailCount)) {
      return false;
    }
    // The gap must stand for at least one zero group, so at most seven may be written out next to
    // it.
    if (HeadCount + TailCount > 7) return false;
  } else if (!ParseGroups(Value, Head, HeadCount) || HeadCount != 8) {
    return false;
  }
  uint16_t Groups[8] = {};
  for (size_t Index = 0; Index < HeadCount; ++Index) Groups[Index] = Head[Index];
  if (Compressed) {
    // Tail groups are aligned to the end, and the zeros between them and the head come from the
    // initializer. For "fe80::1", HeadCount and TailCount are both 1, so Groups[0] is 0xFE80 and
    // Groups[8 - 1 + 0], that is Groups[7], is 1.
    for (size_t Index = 0; Index < TailCount; ++Index) Groups[8 - TailCount + Index] = Tail[Index];
  }
  for (size_t Index = 0; Index < 8; ++Index) {
    // Groups go out most significant byte first, in network order, unlike the little-endian
    // integers that NodeBuilder writes.
    Address[2 * Index] = uint8_t(Groups[Index] >> 8);
    Address[2 * Index + 1] = uint8_t(Groups[Index]);
  }
  return true;
}

// The arguments of one node form, with typed reads that record the first failure.
class Arguments {
 public:
  // Both the whole text and the items are views, so the text given to the parser must outlive this
  // object. Inside the initializer, Items names the parameter, which is moved into the member of
  // the same name.
  Arguments(Text Whole, std::vector<Text> Items) : WholeText(Whole), Items(std::move(Items)) {}

  size_t Count() const { return Items.size(); }
  // An index past the end gives empty text, so form parsers can ask for optional arguments without
  // checking Count first. The typed reads then treat an omitted argument and an empty one alike.
  Text Raw(size_t Index) const { return Index < Items.size() ? Items[Index] : Text(); }
  // The text between the parentheses, commas included (URIs and SSIDs may contain commas).
  Text Whole() const { return WholeText; }
  // The argument without surrounding double quotes.
  Text String(size_t Index) const {
    Text Value = Raw(Index);
    // Just one outer pair of quotes is removed, and there is no escape syntax. A lone quote
    // character is left as it is, since front and back would be the same character.
    if (Value.size() >= 2 && Value.front() == u'"' && Value.back() == u'"') Value = Value.substr(1, Value.size() - 2);
    return Value;
  }
  // Checks the argument count, limits included. It reports the sticky Failed flag, so form parsers
  // call it first and return at once when it is false.
  bool Expect(size_t Min, size_t Max) {
    if (Items.size() < Min || Items.size() > Max) Failed = true;
    return !Failed;
  }
  uint64_t Number(size_t Index, uint64_t Max) { return Check(ParseNumber(Raw(Index), Max)); }
  // An omitted or empty argument takes Default.
  uint64_t NumberOr(size_t Index, uint64_t Max, uint64_t Default) {
    return Raw(Index).empty() ? Default : Number(Index, Max);
  }
  // Hex digits with or without "0x".
  uint64_t HexNumber(size_t Index, uint64_t Max) {
    Text Value = Raw(Index);
    if (Value.size() > 2 && Value[0] == u'0' && (Value[1] == u'x' || Value[1] == u'X')) Value = Value.substr(2);
    return Check(ParseHexDigits(Value, Max));
  }
  GuidBytes Guid(size_t Index) { return Check(ParseGuid(Raw(Index))); }
  // A keyword from Names (its index), else a number up to Max.
  uint64_t Keyword(size_t Index, std::initializer_list<std::pair<const char *, uint64_t>> Names, uint64_t Max) {
    // Names are tried before numbers, so a keyword made of digits wins over its numeric reading:
    // the Uart form maps "2" to code 3 this way. Callers must keep each returned value within the
    // width of the field it goes to.
    for (const auto &[Name, Value] : Names) {
      if (Equal(Raw(Index), Name)) return Value;
    }
    return Number(Index, Max);
  }
  // A compressed EISA identifier written as three letters and four hex digits, or a number.
  uint32_t Eisa(size_t Index) {
    Text Value = Raw(Index);
    // Only uppercase letters are taken as the identifier form. Anything else, such as "pnp0A03",
    // falls through to the numeric read and fails there, while "0x0A0341D0" is accepted as the raw
    // 32-bit value.
    if (Value.size() == 7 && Value[0] >= u'A' && Value[0] <= u'Z' && Value[1] >= u'A' && Value[1] <= u'Z' &&
        Value[2] >= u'A' && Value[2] <= u'Z') {
      auto Product = ParseHexDigits(Value.substr(3), 0xFFFF);
      if (Product) return EisaId(char(Value[0]), char(Value[1]), char(Value[2]), uint16_t(*Product));
    }
    return uint32_t(Number(Index, 0xFFFFFFFF));
  }

  // Sticky: the reads set it and none clears it. Parsers can therefore chain many reads without
  // testing each one, as long as the result goes through NodeBuilder::Finish, which refuses the
  // node when this is set.
  bool Failed = false;

 private:
  template <class T>
  T Check(std::optional<T> Value) {
    // A failed read returns a zero value so that the calling chain can run to its end. That zero
    // is a placeholder and must not reach a caller as a result, hence the Failed test in Finish.
    if (!Value) {
      Failed = true;
      return T{};
    }
    return *Value;
  }

  Text WholeText;
  std::vector<Text> Items;
};

// Collects the bytes of one node behind its four-byte header: type, subtype and a 16-bit length
// that stays zero until Finish. The methods return the builder so that fields can be chained in
// their storage order, which often differs from the order of the text arguments.
class NodeBuilder {
 public:
  NodeBuilder(uint8_t Type, uint8_t SubType) : Bytes{Type, SubType, 0, 0} {}

  NodeBuilder &U8(uint64_t Value) { return Put(Value, 1); }
  NodeBuilder &U16(uint64_t Value) { return Put(Value, 2); }
  NodeBuilder &U32(uint64_t Value) { return Put(Value, 4); }
  NodeBuilder &U64(uint64_t Value) { return Put(Value, 8); }
  // Copies the bytes at once, so a span over a temporary, such as the GUID returned by
  // Arguments::Guid, is fine within the same statement.
  NodeBuilder &Raw(std::span<const uint8_t> Data) {
    Bytes.insert(Bytes.end(), Data.begin(), Data.end());
    return *this;
  }
  // A 64-bit value stored most significant byte first (FibreEx, SasEx, iSCSI LUN).
  NodeBuilder &BigEndian64(uint64_t Value) {
    for (int Shift = 56; Shift >= 0; Shift -= 8) Bytes.push_back(uint8_t(Value >> Shift));
    return *this;
  }
  // An 8-bit string: characters above 0xFF have no byte and fail the node.
  NodeBuilder &String8(Text Value, bool Terminate) {
    for (char16_t Character : Value) {
      // A zero character is refused because it would end the string early for whoever reads the
      // node. The byte is still appended, but Failed makes Finish drop the whole node.
      if (Character > 0xFF || Character == 0) Failed = true;
      Bytes.push_back(uint8_t(Character));
    }
    if (Terminate) Bytes.push_back(0);
    return *this;
  }
  NodeBuilder &String16(Text Value, bool Terminate) {
    for (char16_t Character : Value) {
      if (Character == 0) Failed = true;
      // Each UTF-16 code unit is written low byte first, without any conversion.
      U16(Character);
    }
    if (Terminate) U16(0);
    return *this;
  }
  NodeBuilder &Zeros(size_t Count) {
    Bytes.insert(Bytes.end(), Count, 0);
    return *this;
  }

  // Ends a node: checks both failure flags, then patches the length, header included, in
  // little-endian order. A Pci node has 4 + 2 bytes, so its length bytes are 06 00. Anything over
  // 0xFFFF bytes cannot be expressed in the field and fails. The buffer is moved out, so the
  // builder must not be used afterwards.
  std::optional<std::vector<uint8_t>> Finish(const Arguments &Args) {
    if (Failed || Args.Failed || Bytes.size() > 0xFFFF) return std::nullopt;
    Bytes[2] = uint8_t(Bytes.size());
    Bytes[3] = uint8_t(Bytes.size() >> 8);
    return std::move(Bytes);
  }

  bool Failed = false;

 private:
  NodeBuilder &Put(uint64_t Value, int Width) {
    // Writes the low Width bytes, least significant first, and silently drops higher bits. The
    // range therefore has to be enforced earlier, by the Max given to the argument read.
    for (int Index = 0; Index < Width; ++Index) Bytes.push_back(uint8_t(Value >> (8 * Index)));
    return *this;
  }
  std::vector<uint8_t> Bytes;
};

constexpr uint64_t MAX_U64 = ~uint64_t(0);

using NodeResult = std::optional<std::vector<uint8_t>>;
using FormParser = std::function<NodeResult(Arguments &)>;

// Handles the numeric fallback forms. A negative Type means the type itself is the first argument,
// which shifts the others by one: Path(1,2,AABB) has First = 1 and gives 01 02 06 00 AA BB, the
// same node as HardwarePath(2,AABB). The trailing data may be omitted.
NodeResult Generic(Arguments &A, int Type) {
  size_t First = Type < 0 ? 1 : 0;
  if (!A.Expect(First + 1, First + 2)) return std::nullopt;
  uint64_t NodeType = Type < 0 ? A.Number(0, 0xFF) : uint64_t(Type);
  uint64_t NodeSubType = A.Number(First, 0xFF);
  // End nodes come only from the separators, never from a generic form.
  if (NodeType == DevicePathEndType &&
      (NodeSubType == DevicePathEndEntireSubType || NodeSubType == DevicePathEndInstanceSubType)) {
    return std::nullopt;
  }
  // Braces are needed here: with parentheses, the two uint8_t(...) arguments would make this line
  // parse as a function declaration.
  NodeBuilder B{uint8_t(NodeType), uint8_t(NodeSubType)};
  auto Data = ParseHexBytes(A.Raw(First + 1));
  if (!Data) return std::nullopt;
  B.Raw(*Data);
  return B.Finish(A);
}

// Shared by the hardware, messaging and media vendor forms: a GUID followed by optional raw data
// in hex. A missing second argument reads as empty text and adds no bytes.
NodeResult Vendor(Arguments &A, uint8_t Type, uint8_t SubType) {
  if (!A.Expect(1, 2)) return std::nullopt;
  NodeBuilder B(Type, SubType);
  B.Raw(A.Guid(0));
  auto Data = ParseHexBytes(A.Raw(1));
  if (!Data) return std::nullopt;
  B.Raw(*Data);
  return B.Finish(A);
}

// The parameters do not follow the node layout, so take care at the call sites: the numbers come
// in as HID, CID, UID but are stored as HID, UID, CID. All three strings are written with their
// terminator even when empty, which makes the smallest such node 4 + 12 + 3 = 19 bytes.
NodeResult AcpiExpanded(Arguments &A, uint32_t Hid, uint32_t Cid, uint32_t Uid, Text HidString, Text UidString,
                        Text CidString) {
  NodeBuilder B(2, 2);
  B.U32(Hid).U32(Uid).U32(Cid).String8(HidString, true).String8(UidString, true).String8(CidString, true);
  return B.Finish(A);
}

// Serves the short ACPI names whose hardware identifier is fixed by the form. The number is tried
// on the raw argument, quotes included, so a UID of 0 gives the plain 12-byte node while "0" in
// quotes becomes a string UID in the expanded one.
NodeResult AcpiRoot(Arguments &A, uint32_t Hid) {
  if (!A.Expect(1, 1)) return std::nullopt;
  // A numeric UID makes a plain ACPI node; a string UID needs the expanded node.
  if (auto Uid = ParseNumber(A.Raw(0), 0xFFFFFFFF)) {
    return NodeBuilder(2, 1).U32(Hid).U32(*Uid).Finish(A);
  }
  if (A.String(0).empty()) return std::nullopt;
  return AcpiExpanded(A, Hid, 0, 0, u"", A.String(0), u"");
}

// The SAS device topology from its four arguments (kind, location, connection, drive bay).
uint16_t SasTopology(Arguments &A, size_t First) {
  Text Kind = A.Raw(First);
  // With NoTopology or a plain number here, the three arguments after it are not looked at, though
  // the callers' fixed argument counts still require them to be present.
  if (Equal(Kind, "NoTopology")) return 0;
  if (!Equal(Kind, "SAS") && !Equal(Kind, "SATA")) return uint16_t(A.Number(First, 0xFFFF));
  uint16_t Topology = Equal(Kind, "SATA") ? 0x10 : 0;
  Topology |= uint16_t(A.Keyword(First + 1, {{"Internal", 0}, {"External", 1}}, 1) << 5);
  Topology |= uint16_t(A.Keyword(First + 2, {{"Direct", 0}, {"Expanded", 1}}, 1) << 6);
  // The bay is written counting from 1 and stored counting from 0 in the high byte, with 0 meaning
  // no bay. SATA, External, Direct, 3 gives 0x10 | 0x20 | 0 | 2 | (2 << 8) = 0x232, and bay 0x100
  // is the largest whose stored value, 0xFF, fits the byte.
  uint64_t Bay = A.Number(First + 3, 0x100);
  Topology |= Bay == 0 ? 1 : uint16_t(2 | ((Bay - 1) << 8));
  return Topology;
}

// Text order is remote, protocol, address origin, local, gateway, mask, and the ports ride on the
// two addresses. Optional arguments can be dropped only from the end, because the checks go by
// Count: an empty argument in the middle is parsed and fails. Dropped ones are stored as zero.
NodeResult Ipv4Node(Arguments &A) {
  if (!A.Expect(1, 6)) return std::nullopt;
  uint8_t Remote[4] = {}, Local[4] = {}, Gateway[4] = {}, Mask[4] = {};
  uint16_t RemotePort = 0, LocalPort = 0;
  if (!ParseIpv4(A.Raw(0), Remote, &RemotePort)) return std::nullopt;
  uint64_t Protocol = A.Count() > 1 ? A.Keyword(1, {{"TCP", 6}, {"UDP", 17}}, 0xFFFF) : 0;
  uint64_t Static = A.Count() > 2 ? A.Keyword(2, {{"Static", 1}, {"DHCP", 0}}, 1) : 0;
  if (A.Count() > 3 && !ParseIpv4(A.Raw(3), Local, &LocalPort)) return std::nullopt;
  if (A.Count() > 4 && !ParseIpv4(A.Raw(4), Gateway, nullptr)) return std::nullopt;
  if (A.Count() > 5 && !ParseIpv4(A.Raw(5), Mask, nullptr)) return std::nullopt;
  NodeBuilder B(3, 12);
  // The local address and port go before the remote ones in the node, the reverse of the text. The
  // node is 27 bytes long.
  B.Raw(Local).Raw(Remote).U16(LocalPort).U16(RemotePort).U16(Protocol).U8(Static).Raw(Gateway).Raw(Mask);
  return B.Finish(A);
}

NodeResult Ipv6Node(Arguments &A) {
  if (!A.Expect(1, 6)) return std::nullopt;
  uint8_t Remote[16] = {}, Local[16] = {}, Gateway[16] = {};
  if (!ParseIpv6(A.Raw(0), Remote)) return std::nullopt;
  uint64_t Protocol = A.Count() > 1 ? A.Keyword(1, {{"TCP", 6}, {"UDP", 17}}, 0xFFFF) : 0;
  uint64_t Origin =
      A.Count() > 2 ? A.Keyword(2, {{"Static", 0}, {"StatelessAutoConfigure", 1}, {"StatefulAutoConfigure", 2}}, 0xFF)
                    : 0;
  if (A.Count() > 3 && !ParseIpv6(A.Raw(3), Local)) return std::nullopt;
  uint64_t Prefix = A.Count() > 4 ? A.Number(4, 0xFF) : 0;
  if (A.Count() > 5 && !ParseIpv6(A.Raw(5), Gateway)) return std::nullopt;
  NodeBuilder B(3, 13);
  // The text has no place for ports, so both port fields are stored as zero. Local again precedes
  // remote, and the node is 60 bytes long.
  B.Raw(Local).Raw(Remote).U16(0).U16(0).U16(Protocol).U8(Origin).U8(Prefix).Raw(Gateway);
  return B.Finish(A);
}

// Text order is partition, signature type, signature, start, size, whereas the node stores start
// and size ahead of the signature. Start and size may be omitted and then become zero. Every
// branch must add 16 signature bytes and two format bytes, so that the node comes to 42 bytes.
NodeResult HardDrive(Arguments &A) {
  if (!A.Expect(3, 5)) return std::nullopt;
  NodeBuilder B(4, 1);
  B.U32(A.Number(0, 0xFFFFFFFF)).U64(A.NumberOr(3, MAX_U64, 0)).U64(A.NumberOr(4, MAX_U64, 0));
  Text Type = A.Raw(1);
  if (Equal(Type, "MBR")) {
    // A four-byte MBR signature is padded with 12 zeros to fill the same 16 bytes that a GPT
    // partition GUID occupies.
    B.U32(A.Number(2, 0xFFFFFFFF)).Zeros(12).U8(1).U8(1);
  } else if (Equal(Type, "GPT")) {
    B.Raw(A.Guid(2)).U8(2).U8(2);
  } else {
    uint64_t SignatureType = A.Number(1, 0xFF);
    // For a signature type given as a number there is no known signature layout, so the signature
    // argument must be zero and the field is stored as 16 zero bytes.
    if (A.Number(2, 0) != 0) return std::nullopt;
    B.Zeros(16).U8(0).U8(SignatureType);
  }
  return B.Finish(A);
}

// Type is null for the general form, which takes the GUID as a fourth argument, and non-null when
// the form's name already fixes it. In the node the GUID stands before the instance number,
// although the text gives the instance first.
NodeResult RamDisk(Arguments &A, const GuidBytes *Type) {
  if (!A.Expect(Type ? 3 : 4, Type ? 3 : 4)) return std::nullopt;
  NodeBuilder B(4, 9);
  B.U64(A.Number(0, MAX_U64)).U64(A.Number(1, MAX_U64)).Raw(Type ? *Type : A.Guid(3)).U16(A.Number(2, 0xFFFF));
  return B.Finish(A);
}

// The table is built once, on the first call, and shared afterwards. The lookup takes the first
// entry with an equal name, so a later duplicate would never be reached. Names are held as
// string_view and must refer to storage that lives as long as the table.
const std::vector<std::pair<std::string_view, FormParser>> &NodeForms() {
  static const std::vector<std::pair<std::string_view, FormParser>> Forms = [] {
    std::vector<std::pair<std::string_view, FormParser>> F;
    F.emplace_back("Path", [](Arguments &A) { return Generic(A, -1); });
    F.emplace_back("HardwarePath", [](Arguments &A) { return Generic(A, 1); });
    F.emplace_back("AcpiPath", [](Arguments &A) { return Generic(A, 2); });
    F.emplace_back("Msg", [](Arguments &A) { return Generic(A, 3); });
    F.emplace_back("MediaPath", [](Arguments &A) { return Generic(A, 4); });
    F.emplace_back("BbsPath", [](Arguments &A) { return Generic(A, 5); });
    // Hardware.
    F.emplace_back("Pci", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 2)) return std::nullopt;
      uint64_t Device = A.Number(0, 0xFF), Function = A.Number(1, 0xFF);
      // Function is stored before device, the opposite of the text: Pci(0x1F,0x2) gives 01 01 06
      // 00 02 1F.
      return NodeBuilder(1, 1).U8(Function).U8(Device).Finish(A);
    });
    F.emplace_back("PcCard", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 1)) return std::nullopt;
      return NodeBuilder(1, 2).U8(A.Number(0, 0xFF)).Finish(A);
    });
    F.emplace_back("MemoryMapped", [](Arguments &A) -> NodeResult {
      if (!A.Expect(3, 3)) return std::nullopt;
      return NodeBuilder(1, 3)
          .U32(A.Number(0, 0xFFFFFFFF))
          .U64(A.Number(1, MAX_U64))
          .U64(A.Number(2, MAX_U64))
          .Finish(A);
    });
    F.emplace_back("VenHw", [](Arguments &A) { return Vendor(A, 1, 4); });
    F.emplace_back("Ctrl", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 1)) return std::nullopt;
      return NodeBuilder(1, 5).U32(A.Number(0, 0xFFFFFFFF)).Finish(A);
    });
    F.emplace_back("BMC", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 2)) return std::nullopt;
      return NodeBuilder(1, 6).U8(A.Number(0, 0xFF)).U64(A.Number(1, MAX_U64)).Finish(A);
    });
    // ACPI.
    F.emplace_back("Acpi", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 2)) return std::nullopt;
      uint32_t Hid = A.Eisa(0);
      return NodeBuilder(2, 1).U32(Hid).U32(A.Number(1, 0xFFFFFFFF)).Finish(A);
    });
    for (const auto &Form : AcpiShortForms) {
      uint32_t Hid = Form.Hid;
      F.emplace_back(Form.Name, [Hid](Arguments &A) { return AcpiRoot(A, Hid); });
    }
    F.emplace_back("AcpiEx", [](Arguments &A) -> NodeResult {
      if (!A.Expect(6, 6)) return std::nullopt;
      uint32_t Hid = A.Eisa(0), Cid = A.Eisa(1);
      uint32_t Uid = uint32_t(A.Number(2, 0xFFFFFFFF));
      // Arguments 4 and 5 are swapped on purpose: the text lists the strings as HID, CID, UID,
      // while AcpiExpanded takes them as HID, UID, CID.
      return AcpiExpanded(A, Hid, Cid, Uid, A.String(3), A.String(5), A.String(4));
    });
    F.emplace_back("AcpiExp", [](Arguments &A) -> NodeResult {
      if (!A.Expect(3, 3)) return std::nullopt;
      uint32_t Hid = A.Eisa(0), Cid = A.Eisa(1);
      return AcpiExpanded(A, Hid, Cid, 0, u"", A.String(2), u"");
    });
    F.emplace_back("AcpiAdr", [](Arguments &A) -> NodeResult {
      // The upper count merely keeps the loop bounded, and Finish sets the real limit: 16382
      // entries make 4 + 65528 = 65532 bytes, and one more no longer fits the 16-bit length.
      if (!A.Expect(1, 0x3FFF)) return std::nullopt;
      NodeBuilder B(2, 3);
      for (size_t Index = 0; Index < A.Count(); ++Index) B.U32(A.Number(Index, 0xFFFFFFFF));
      return B.Finish(A);
    });
    // Messaging.
    F.emplace_back("Ata", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 3) || A.Count() == 2) return std::nullopt;
      // The one-argument form carries just the last field and stores zero for channel and drive.
      // Two arguments would be ambiguous and are refused above.
      if (A.Count() == 1) return NodeBuilder(3, 1).U8(0).U8(0).U16(A.Number(0, 0xFFFF)).Finish(A);
      uint64_t Channel = A.Keyword(0, {{"Primary", 0}, {"Secondary", 1}}, 0xFF);
      uint64_t Drive = A.Keyword(1, {{"Master", 0}, {"Slave", 1}}, 0xFF);
      return NodeBuilder(3, 1).U8(Channel).U8(Drive).U16(A.Number(2, 0xFFFF)).Finish(A);
    });
    F.emplace_back("Scsi", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 2)) return std::nullopt;
      return NodeBuilder(3, 2).U16(A.Number(0, 0xFFFF)).U16(A.Number(1, 0xFFFF)).Finish(A);
    });
    F.emplace_back("Fibre", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 2)) return std::nullopt;
      return NodeBuilder(3, 3).U32(0).U64(A.Number(0, MAX_U64)).U64(A.Number(1, MAX_U64)).Finish(A);
    });
    F.emplace_back("FibreEx", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 2)) return std::nullopt;
      return NodeBuilder(3, 21).U32(0).BigEndian64(A.Number(0, MAX_U64)).BigEndian64(A.Number(1, MAX_U64)).Finish(A);
    });
    F.emplace_back("I1394", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 1)) return std::nullopt;
      // This argument is read as hex even without a prefix, so "10" means 16 here, whereas the
      // other numeric forms would read it as ten.
      return NodeBuilder(3, 4).U32(0).U64(A.HexNumber(0, MAX_U64)).Finish(A);
    });
    F.emplace_back("USB", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 2)) return std::nullopt;
      return NodeBuilder(3, 5).U8(A.Number(0, 0xFF)).U8(A.Number(1, 0xFF)).Finish(A);
    });
    F.emplace_back("UsbClass", [](Arguments &A) -> NodeResult {
      if (!A.Expect(5, 5)) return std::nullopt;
      NodeBuilder B(3, 15);
      // Empty arguments become all-ones values, but their commas must remain: UsbClass(,,,,) still
      // counts five arguments and gives FFFF, FFFF, FF, FF, FF.
      B.U16(A.NumberOr(0, 0xFFFF, 0xFFFF)).U16(A.NumberOr(1, 0xFFFF, 0xFFFF));
      B.U8(A.NumberOr(2, 0xFF, 0xFF)).U8(A.NumberOr(3, 0xFF, 0xFF)).U8(A.NumberOr(4, 0xFF, 0xFF));
      return B.Finish(A);
    });
    for (const auto &Form : UsbClassForms) {
      UsbClassForm Class = Form;
      F.emplace_back(Form.Name, [Class](Arguments &A) -> NodeResult {
        // When the name already fixes the subclass, the text leaves that argument out, and the
        // protocol moves from position 3 to position 2. Reading it at Expected - 1 covers both
        // cases.
        size_t Expected = Class.MatchSubClass ? 3 : 4;
        if (!A.Expect(Expected, Expected)) return std::nullopt;
        NodeBuilder B(3, 15);
        B.U16(A.NumberOr(0, 0xFFFF, 0xFFFF)).U16(A.NumberOr(1, 0xFFFF, 0xFFFF)).U8(Class.Class);
        B.U8(Class.MatchSubClass ? Class.SubClass : A.NumberOr(2, 0xFF, 0xFF));
        B.U8(A.NumberOr(Expected - 1, 0xFF, 0xFF));
        return B.Finish(A);
      });
    }
    F.emplace_back("UsbWwid", [](Arguments &A) -> NodeResult {
      if (!A.Expect(4, 4)) return std::nullopt;
      NodeBuilder B(3, 16);
      uint64_t Vendor = A.Number(0, 0xFFFF), Product = A.Number(1, 0xFFFF);
      // The third argument is stored first, ahead of vendor and product. The string has no
      // terminator, so its end is known solely from the node length.
      B.U16(A.Number(2, 0xFFFF)).U16(Vendor).U16(Product).String16(A.String(3), false);
      return B.Finish(A);
    });
    F.emplace_back("Unit", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 1)) return std::nullopt;
      return NodeBuilder(3, 17).U8(A.Number(0, 0xFF)).Finish(A);
    });
    F.emplace_back("Sata", [](Arguments &A) -> NodeResult {
      if (!A.Expect(3, 3)) return std::nullopt;
      return NodeBuilder(3, 18).U16(A.Number(0, 0xFFFF)).U16(A.Number(1, 0xFFFF)).U16(A.Number(2, 0xFFFF)).Finish(A);
    });
    F.emplace_back("I2O", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 1)) return std::nullopt;
      return NodeBuilder(3, 6).U32(A.Number(0, 0xFFFFFFFF)).Finish(A);
    });
    F.emplace_back("MAC", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 2)) return std::nullopt;
      auto Address = ParseHexBytes(A.Raw(0));
      if (!Address || Address->empty() || Address->size() > 32) return std::nullopt;
      NodeBuilder B(3, 11);
      // The address field is a fixed 32 bytes. A six-byte address gets 26 zero bytes after it, and
      // the size check above keeps the subtraction from wrapping.
      B.Raw(*Address).Zeros(32 - Address->size()).U8(A.NumberOr(1, 0xFF, 0));
      return B.Finish(A);
    });
    F.emplace_back("IPv4", Ipv4Node);
    F.emplace_back("IPv6", Ipv6Node);
    F.emplace_back("Vlan", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 1)) return std::nullopt;
      return NodeBuilder(3, 20).U16(A.Number(0, 0xFFFF)).Finish(A);
    });
    F.emplace_back("Infiniband", [](Arguments &A) -> NodeResult {
      if (!A.Expect(5, 5)) return std::nullopt;
      NodeBuilder B(3, 9);
      B.U32(A.Number(0, 0xFFFFFFFF))
          .Raw(A.Guid(1))
          .U64(A.Number(2, MAX_U64))
          .U64(A.Number(3, MAX_U64))
          .U64(A.Number(4, MAX_U64));
      return B.Finish(A);
    });
    F.emplace_back("Uart", [](Arguments &A) -> NodeResult {
      if (!A.Expect(4, 4)) return std::nullopt;
      NodeBuilder B(3, 14);
      B.U32(0).U64(A.Keyword(0, {{"DEFAULT", 0}}, MAX_U64)).U8(A.Keyword(1, {{"DEFAULT", 0}}, 0xFF));
      B.U8(A.Keyword(2, {{"D", 0}, {"N", 1}, {"E", 2}, {"O", 3}, {"M", 4}, {"S", 5}}, 0xFF));
      // Stop bits are names ("1" is code 1, "2" is code 3); other codes must be written in hex.
      Text Stop = A.Raw(3);
      // A plain decimal such as "3" is refused because it could be mistaken for a stop-bit count.
      // Note the difference it protects: "2" is stored as 3, while "0x2" is stored as 2, the code
      // for 1.5.
      if (!(Stop.size() > 2 && Stop[0] == u'0' && Stop[1] == u'x') && !Equal(Stop, "D") && !Equal(Stop, "1") &&
          !Equal(Stop, "1.5") && !Equal(Stop, "2")) {
        return std::nullopt;
      }
      B.U8(A.Keyword(3, {{"D", 0}, {"1", 1}, {"1.5", 2}, {"2", 3}}, 0xFF));
      return B.Finish(A);
    });
    F.emplace_back("VenMsg", [](Arguments &A) { return Vendor(A, 3, 10); });
    for (const auto &Form : TerminalForms) {
      GuidBytes Guid = Form.Guid;
      F.emplace_back(Form.Name, [Guid](Arguments &A) -> NodeResult {
        // These names need their empty parentheses. DeviceNodeFromText16 turns "()" into zero
        // arguments, whereas the bare name without them would become a file-path node.
        if (!A.Expect(0, 0)) return std::nullopt;
        return NodeBuilder(3, 10).Raw(Guid).Finish(A);
      });
    }
    F.emplace_back("UartFlowCtrl", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 1)) return std::nullopt;
      uint64_t Map = A.Keyword(0, {{"None", 0}, {"Hardware", 1}, {"XonXoff", 2}}, 0xFFFFFFFF);
      return NodeBuilder(3, 10).Raw(UartFlowControlGuid).U32(Map).Finish(A);
    });
    F.emplace_back("SAS", [](Arguments &A) -> NodeResult {
      if (!A.Expect(8, 8)) return std::nullopt;
      NodeBuilder B(3, 10);
      uint64_t Address = A.Number(0, MAX_U64), Lun = A.Number(1, MAX_U64), Port = A.Number(2, 0xFFFF);
      uint16_t Topology = SasTopology(A, 3);
      // The eighth argument goes first, straight after the GUID. Address and LUN are little-endian
      // here, while SasEx below stores the same two values big-endian.
      B.Raw(SasGuid).U32(A.Number(7, 0xFFFFFFFF)).U64(Address).U64(Lun).U16(Topology).U16(Port);
      return B.Finish(A);
    });
    F.emplace_back("SasEx", [](Arguments &A) -> NodeResult {
      if (!A.Expect(7, 7)) return std::nullopt;
      NodeBuilder B(3, 22);
      uint64_t Address = A.Number(0, MAX_U64), Lun = A.Number(1, MAX_U64), Port = A.Number(2, 0xFFFF);
      uint16_t Topology = SasTopology(A, 3);
      B.BigEndian64(Address).BigEndian64(Lun).U16(Topology).U16(Port);
      return B.Finish(A);
    });
    F.emplace_back("iSCSI", [](Arguments &A) -> NodeResult {
      if (!A.Expect(7, 7)) return std::nullopt;
      uint64_t Tag = A.Number(1, 0xFFFF), Lun = A.Number(2, MAX_U64);
      uint64_t Options = A.Keyword(3, {{"None", 0}, {"CRC32C", 2}}, 3);
      // Argument 3 fills bits 1:0 and argument 4 fills bits 3:2. With None, CRC32C and
      // authentication None, the result is 0 | (2 << 2) | 0x800 = 0x808.
      Options |= A.Keyword(4, {{"None", 0}, {"CRC32C", 2}}, 3) << 2;
      // Authentication: bits 11:10 (2 = none, 0 = CHAP) and bit 12 (one-way CHAP); any other
      // method is written as its 2-bit number.
      if (Equal(A.Raw(5), "CHAP_BI")) {
      } else if (Equal(A.Raw(5), "CHAP_UNI")) {
        Options |= 0x1000;
      } else if (Equal(A.Raw(5), "None")) {
        Options |= 0x800;
      } else {
        Options |= A.Number(5, 3) << 10;
      }
      uint64_t Protocol = A.Keyword(6, {{"TCP", 0}}, 0xFFFF);
      NodeBuilder B(3, 19);
      B.U16(Protocol).U16(Options).BigEndian64(Lun).U16(Tag).String8(A.String(0), false);
      return B.Finish(A);
    });
    F.emplace_back("NVMe", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 2)) return std::nullopt;
      NodeBuilder B(3, 23);
      B.U32(A.Number(0, 0xFFFFFFFF));
      Text Eui = A.Raw(1);
      // Eight digit pairs and seven dashes make 23 characters. Checking this first keeps the
      // indexing below in range, and the last pair is exempt from the dash test because index 23
      // would lie past the end.
      if (Eui.size() != 23) return std::nullopt;
      uint8_t Bytes[8];
      for (size_t Index = 0; Index < 8; ++Index) {
        if (Index != 7 && Eui[3 * Index + 2] != u'-') return std::nullopt;
        auto Byte = ParseHexDigits(Eui.substr(3 * Index, 2), 0xFF);
        if (!Byte) return std::nullopt;
        Bytes[Index] = uint8_t(*Byte);  // the octets in the order written
      }
      B.Raw(Bytes);
      return B.Finish(A);
    });
    // Takes the text between the parentheses whole, with no count check, so commas survive and an
    // empty URI gives a bare four-byte node. Parentheses and quotes inside it must still balance,
    // since the split runs before this parser.
    F.emplace_back("Uri", [](Arguments &A) { return NodeBuilder(3, 24).String8(A.Whole(), false).Finish(A); });
    F.emplace_back("UFS", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 2)) return std::nullopt;
      return NodeBuilder(3, 25).U8(A.Number(0, 0xFF)).U8(A.Number(1, 0xFF)).Finish(A);
    });
    F.emplace_back("SD", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 1)) return std::nullopt;
      return NodeBuilder(3, 26).U8(A.Number(0, 0xFF)).Finish(A);
    });
    F.emplace_back("eMMC", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 1)) return std::nullopt;
      return NodeBuilder(3, 29).U8(A.Number(0, 0xFF)).Finish(A);
    });
    auto Bluetooth = [](Arguments &A, bool LowEnergy) -> NodeResult {
      if (!A.Expect(LowEnergy ? 2 : 1, LowEnergy ? 2 : 1)) return std::nullopt;
      auto Address = ParseHexBytes(A.Raw(0));
      if (!Address || Address->size() != 6) return std::nullopt;
      NodeBuilder B(3, LowEnergy ? 30 : 27);
      // The six bytes are stored in reverse: 112233445566 in the text becomes 66 55 44 33 22 11 in
      // the node.
      for (size_t Index = 0; Index < 6; ++Index) B.U8((*Address)[5 - Index]);
      if (LowEnergy) B.U8(A.Number(1, 0xFF));
      return B.Finish(A);
    };
    // The helper is captured by copy because it is local to the table's initializer, while the
    // stored parsers live on after that has returned. GuidNode below is captured the same way.
    F.emplace_back("Bluetooth", [Bluetooth](Arguments &A) { return Bluetooth(A, false); });
    F.emplace_back("BluetoothLE", [Bluetooth](Arguments &A) { return Bluetooth(A, true); });
    F.emplace_back("Wi-Fi", [](Arguments &A) -> NodeResult {
      Text Ssid = A.Whole();
      // Must precede the padding: a longer name would make 32 - Ssid.size() wrap around to a huge
      // count.
      if (Ssid.size() > 32) return std::nullopt;
      return NodeBuilder(3, 28).String8(Ssid, false).Zeros(32 - Ssid.size()).Finish(A);
    });
    F.emplace_back("Dns", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 0xFFF)) return std::nullopt;
      // The first address decides the family for the whole list, since the node has a single flag
      // for it. A mixed list fails, because neither address parser accepts the other's notation.
      // The limit of 0xFFF entries gives at most 5 + 4095 * 16 = 65525 bytes, which still fits the
      // length field.
      bool IsIpv6 = A.Raw(0).find(u':') != Text::npos;
      NodeBuilder B(3, 31);
      B.U8(IsIpv6 ? 1 : 0);
      for (size_t Index = 0; Index < A.Count(); ++Index) {
        // Each entry is 16 bytes; an IPv4 address fills the first 4.
        uint8_t Address[16] = {};
        uint8_t Ipv4[4] = {};
        bool Parsed = IsIpv6 ? ParseIpv6(A.Raw(Index), Address) : ParseIpv4(A.Raw(Index), Ipv4, nullptr);
        if (!Parsed) return std::nullopt;
        // Zero bytes are copied for IPv6, as ParseIpv6 has already filled Address, and copying the
        // unused Ipv4 buffer would wipe its first four bytes.
        std::memcpy(Address, Ipv4, IsIpv6 ? 0 : 4);
        B.Raw(Address);
      }
      return B.Finish(A);
    });
    // Media.
    F.emplace_back("HD", HardDrive);
    F.emplace_back("CDROM", [](Arguments &A) -> NodeResult {
      if (!A.Expect(1, 3) || A.Count() == 2) return std::nullopt;
      return NodeBuilder(4, 2)
          .U32(A.Number(0, 0xFFFFFFFF))
          .U64(A.NumberOr(1, MAX_U64, 0))
          .U64(A.NumberOr(2, MAX_U64, 0))
          .Finish(A);
    });
    F.emplace_back("VenMedia", [](Arguments &A) { return Vendor(A, 4, 3); });
    auto GuidNode = [](Arguments &A, uint8_t SubType) -> NodeResult {
      if (!A.Expect(1, 1)) return std::nullopt;
      return NodeBuilder(4, SubType).Raw(A.Guid(0)).Finish(A);
    };
    F.emplace_back("Media", [GuidNode](Arguments &A) { return GuidNode(A, 5); });
    F.emplace_back("FvFile", [GuidNode](Arguments &A) { return GuidNode(A, 6); });
    F.emplace_back("Fv", [GuidNode](Arguments &A) { return GuidNode(A, 7); });
    F.emplace_back("Offset", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 2)) return std::nullopt;
      return NodeBuilder(4, 8).U32(0).U64(A.Number(0, MAX_U64)).U64(A.Number(1, MAX_U64)).Finish(A);
    });
    F.emplace_back("RamDisk", [](Arguments &A) { return RamDisk(A, nullptr); });
    for (const auto &Form : RamDiskForms) {
      // The lambda keeps a pointer into RamDiskForms and not a copy, so the loop has to bind by
      // reference and that table must live as long as this one.
      const GuidBytes *Type = &Form.Guid;
      F.emplace_back(Form.Name, [Type](Arguments &A) { return RamDisk(A, Type); });
    }
    // BIOS boot specification.
    F.emplace_back("BBS", [](Arguments &A) -> NodeResult {
      if (!A.Expect(2, 3)) return std::nullopt;
      uint64_t Type =
          A.Keyword(0, {{"Floppy", 1}, {"HD", 2}, {"CDROM", 3}, {"PCMCIA", 4}, {"USB", 5}, {"Network", 6}}, 0xFFFF);
      NodeBuilder B(5, 1);
      // The status is the optional third argument but is stored before the description. Quotes
      // around the description are dropped, which lets it contain a comma.
      B.U16(Type).U16(A.NumberOr(2, 0xFFFF, 0)).String8(A.String(1), true);
      return B.Finish(A);
    });
    return F;
  }();
  return Forms;
}

// Digits and "-" are allowed after the first character, as names like "I2O" and "Wi-Fi" need them.
// A new form whose name uses another character would not be recognized until it is added here.
bool IsNameCharacter(char16_t Character, bool First) {
  bool Letter = (Character >= u'A' && Character <= u'Z') || (Character >= u'a' && Character <= u'z');
  return Letter || (!First && ((Character >= u'0' && Character <= u'9') || Character == u'-'));
}

// Splits Value at Separator where it stands outside quotes and parentheses. False when the
// parentheses or quotes do not balance.
bool SplitTopLevel(Text Value, std::u16string_view Separators, std::vector<std::pair<Text, char16_t>> &Pieces) {
  int Depth = 0;
  bool Quoted = false;
  size_t Start = 0;
  for (size_t Index = 0; Index < Value.size(); ++Index) {
    char16_t Character = Value[Index];
    // Quotes are handled first, so parentheses and separators between them are plain text. There
    // is no escape: every quote character toggles the state.
    if (Character == u'"') {
      Quoted = !Quoted;
    } else if (Quoted) {
      continue;
    } else if (Character == u'(') {
      ++Depth;
    } else if (Character == u')') {
      if (--Depth < 0) return false;
    } else if (Depth == 0 && Separators.find(Character) != Text::npos) {
      Pieces.emplace_back(Value.substr(Start, Index - Start), Character);
      Start = Index + 1;
    }
  }
  if (Depth != 0 || Quoted) return false;
  // The rest is always added, with a zero separator marking the end, so success yields at least
  // one piece, even for empty text. The pieces are views into Value. After a false result Pieces
  // may hold some entries and should be discarded.
  Pieces.emplace_back(Value.substr(Start), u'\0');
  return true;
}

// Stores the text as it stands, quotes included, with a 16-bit terminator. Finish wants an
// argument list, so an empty one that has not failed is passed.
NodeResult FilePathNode(Text Value) { return NodeBuilder(4, 4).String16(Value, true).Finish(Arguments({}, {})); }

}  // namespace

std::optional<std::vector<uint8_t>> DeviceNodeFromText16(Text Value) {
  if (Value.empty()) return std::nullopt;
  size_t NameLength = 0;
  while (NameLength < Value.size() && IsNameCharacter(Value[NameLength], NameLength == 0)) ++NameLength;
  // The parenthesis must directly follow the name and the last character must close it, so
  // "foo(1).efi" is a file name. Text such as "Foo(1)" does have the node form, and an unknown
  // name then fails instead of falling back to a file path.
  bool NodeForm = NameLength > 0 && NameLength < Value.size() && Value[NameLength] == u'(' && Value.back() == u')';
  if (!NodeForm) {
    // Anything that is not Name(...) names a file; a stray parenthesis or quote inside it would
    // have been caught by the path split, but a single node is checked here too.
    std::vector<std::pair<Text, char16_t>> Pieces;
    // With no separators given, this is purely a balance check and the single piece is ignored.
    if (!SplitTopLevel(Value, u"", Pieces)) return std::nullopt;
    return FilePathNode(Value);
  }
  Text Name = Value.substr(0, NameLength);
  Text Inner = Value.substr(NameLength + 1, Value.size() - NameLength - 2);
  std::vector<std::pair<Text, char16_t>> Pieces;
  // This also catches text that merely starts and ends like a node: "A(1)(2)" leaves "1)(2" as its
  // inner part, whose first ")" takes the depth below zero.
  if (!SplitTopLevel(Inner, u",", Pieces)) return std::nullopt;
  std::vector<Text> Items;
  // Empty parentheses split into one empty piece, which must count as no arguments. An empty piece
  // beside a comma is kept, as it is an argument left blank.
  if (!(Pieces.size() == 1 && Pieces[0].first.empty())) {
    for (const auto &Piece : Pieces) Items.push_back(Piece.first);
  }
  for (const auto &[FormName, Parser] : NodeForms()) {
    if (Equal(Name, FormName)) {
      Arguments Args(Inner, std::move(Items));
      return Parser(Args);
    }
  }
  return std::nullopt;
}

// Converts each piece in order and joins the nodes, so one bad node discards everything built so
// far. Pci(0,0) gives its six bytes plus the four-byte end node, and empty text gives the end node
// alone. The separator kept with each piece tells whether an instance ends after it.
std::optional<std::vector<uint8_t>> DevicePathFromText16(Text Value) {
  std::vector<std::pair<Text, char16_t>> Pieces;
  if (!SplitTopLevel(Value, u"/,", Pieces)) return std::nullopt;
  std::vector<uint8_t> Path;
  for (const auto &[Piece, Separator] : Pieces) {
    // Empty pieces are tolerated: a leading "/", "//", and empty instances, which a path may
    // well hold (an end-of-instance node right at its start, or two in a row).
    if (!Piece.empty()) {
      auto Node = DeviceNodeFromText16(Piece);
      if (!Node) return std::nullopt;
      Path.insert(Path.end(), Node->begin(), Node->end());
    }
    if (Separator == u',') {
      // The final bytes 4, 0 are the little-endian node length: an end node is a header with no
      // data.
      Path.insert(Path.end(), {DevicePathEndType, DevicePathEndInstanceSubType, 4, 0});
    }
  }
  Path.insert(Path.end(), {DevicePathEndType, DevicePathEndEntireSubType, 4, 0});
  return Path;
}

// The views used during parsing point into Wide, which stays alive until the return. The result
// owns its bytes, so nothing refers to the converted text afterwards. Input that cannot be
// converted fails before any parsing.
std::optional<std::vector<uint8_t>> DevicePathFromText(std::string_view Value) {
  auto Wide = Emulator::Utf8ToUcs2(Value);
  if (!Wide) return std::nullopt;
  return DevicePathFromText16(*Wide);
}
