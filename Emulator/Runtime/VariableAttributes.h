// Variable attributes as people write them: a number (0x7) or names joined by "|" (NV|BS|RT).
// The store tools and machine files read and show them the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Emulator {

// "NV|BS|RT" and the like; bits without a name as a hex number, no bit as "none".
std::string AttributesText(uint32_t Attributes);
// A number (0x7) or names joined by "|" or "," (NV|BS|RT); nullopt when malformed.
std::optional<uint32_t> ParseAttributes(const std::string &Text);

}  // namespace Emulator
