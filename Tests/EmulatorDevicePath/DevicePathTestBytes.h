// Builders for device-path bytes in tests: nodes from hex text, with the length filled in.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

// Bytes from hex digits; spaces are ignored.
inline std::vector<uint8_t> HexBytes(std::string_view Hex) {
  std::vector<uint8_t> Bytes;
  int High = -1;
  for (char Character : Hex) {
    if (Character == ' ') continue;
    int Digit = Character <= '9' ? Character - '0' : (Character | 0x20) - 'a' + 10;
    if (High < 0) {
      High = Digit;
    } else {
      Bytes.push_back(uint8_t(High << 4 | Digit));
      High = -1;
    }
  }
  if (High >= 0) throw std::invalid_argument("odd hex digit count");
  return Bytes;
}

// One node: header with the right length, then the body.
inline std::vector<uint8_t> Node(uint8_t Type, uint8_t SubType, std::string_view BodyHex) {
  std::vector<uint8_t> Body = HexBytes(BodyHex);
  size_t Length = Body.size() + 4;
  std::vector<uint8_t> Bytes{Type, SubType, uint8_t(Length), uint8_t(Length >> 8)};
  Bytes.insert(Bytes.end(), Body.begin(), Body.end());
  return Bytes;
}

inline std::vector<uint8_t> EndNode() { return {0x7F, 0xFF, 4, 0}; }
inline std::vector<uint8_t> EndInstanceNode() { return {0x7F, 0x01, 4, 0}; }

// The concatenation of nodes, ended by the end-of-entire-path node.
inline std::vector<uint8_t> PathOf(std::initializer_list<std::vector<uint8_t>> Nodes) {
  std::vector<uint8_t> Path;
  for (const auto &Part : Nodes) Path.insert(Path.end(), Part.begin(), Part.end());
  auto End = EndNode();
  Path.insert(Path.end(), End.begin(), End.end());
  return Path;
}

// The 16 bytes of a GUID in registry format, as hex for Node bodies.
inline std::string GuidHex(std::string_view Registry) {
  auto Fields = HexBytes(std::string(Registry.substr(0, 8)) + std::string(Registry.substr(9, 4)) +
                         std::string(Registry.substr(14, 4)) + std::string(Registry.substr(19, 4)) +
                         std::string(Registry.substr(24, 12)));
  // Data1..Data3 are stored little-endian, Data4 byte by byte.
  uint8_t Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string Hex;
  for (uint8_t Index : Order) {
    static const char Digits[] = "0123456789ABCDEF";
    Hex.push_back(Digits[Fields[Index] >> 4]);
    Hex.push_back(Digits[Fields[Index] & 15]);
  }
  return Hex;
}
