/*
 * Converts variable attributes between a bit mask and text, with one table of two-letter names
 * serving both directions. Writing walks the table and clears each bit it has named, so whatever
 * is left can be shown as a number. Reading takes either one number or a list of names and gives
 * no value at all if any part is not understood. Neither direction checks whether a combination of
 * attributes makes sense.
 */
#include "Runtime/VariableAttributes.h"

#include <Uefi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <utility>

namespace Emulator {

namespace {

// The order here is the order in which names are written; reading accepts them in any order.
const std::pair<const char *, uint32_t> AttributeNames[] = {
    {"NV", EFI_VARIABLE_NON_VOLATILE},
    {"BS", EFI_VARIABLE_BOOTSERVICE_ACCESS},
    {"RT", EFI_VARIABLE_RUNTIME_ACCESS},
    {"HR", EFI_VARIABLE_HARDWARE_ERROR_RECORD},
    {"AW", EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS},
    {"AT", EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS},
    {"AP", EFI_VARIABLE_APPEND_WRITE},
    {"EA", EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS},
};

}  // namespace

std::string AttributesText(uint32_t Attributes) {
  std::string Text;
  for (auto &[Name, Bit] : AttributeNames) {
    if (Attributes & Bit) {
      Text += (Text.empty() ? "" : "|") + std::string(Name);
      Attributes &= ~Bit;
    }
  }
  // Only bits without a table entry are left: 0x107 gives "NV|BS|RT|0x100".
  if (Attributes != 0) {
    char Rest[16];
    std::snprintf(Rest, sizeof Rest, "0x%X", Attributes);
    Text += (Text.empty() ? "" : "|") + std::string(Rest);
  }
  return Text.empty() ? "none" : Text;
}

std::optional<uint32_t> ParseAttributes(const std::string &Text) {
  if (Text.empty()) {
    return std::nullopt;
  }
  // A leading digit decides for the number form, so a sign never reaches std::stoul, which would
  // accept "-1" and wrap it.
  if (std::isdigit(static_cast<unsigned char>(Text[0]))) {
    size_t Used = 0;
    unsigned long Value = 0;
    try {
      // Base 0 lets the prefix choose: "0x7" is hexadecimal, "7" decimal and "010" octal, which is
      // 8.
      Value = std::stoul(Text, &Used, 0);
    } catch (...) {
      return std::nullopt;
    }
    // The first test refuses trailing characters as in "7x". The second matters where unsigned
    // long is wider than 32 bits.
    if (Used != Text.size() || Value > 0xFFFFFFFFul) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(Value);
  }
  uint32_t Attributes = 0;
  std::string Name;
  std::istringstream In(Text);
  // One separator holds for the whole text: with a "|" anywhere, a comma is part of a name, so
  // "NV|BS,RT" is refused.
  while (std::getline(In, Name, Text.find('|') != std::string::npos ? '|' : ',')) {
    auto Found = std::find_if(std::begin(AttributeNames), std::end(AttributeNames),
                              [&Name](const auto &Entry) { return Name == Entry.first; });
    if (Found == std::end(AttributeNames)) {
      return std::nullopt;
    }
    Attributes |= Found->second;
  }
  return Attributes;
}

}  // namespace Emulator
