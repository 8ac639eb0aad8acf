// The device-path text conversion on UCS-2 strings, shared by the host API (DevicePathText.h)
// and the firmware-facing to-text and from-text protocols.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Ucs2Text.h"

// Text of one node (Node holds exactly the node, header included; its length field must match
// Node.size()). An end-of-instance node gives ",", the end-of-entire-path node "".
std::u16string DeviceNodeToText16(std::span<const uint8_t> Node, bool DisplayOnly, bool AllowShortcuts);

// Text of a whole path; nullopt when the path is malformed.
std::optional<std::u16string> DevicePathToText16(std::span<const uint8_t> Path, bool DisplayOnly, bool AllowShortcuts);

// One node (no end node) from its text; nullopt when the text is not one well-formed node.
std::optional<std::vector<uint8_t>> DeviceNodeFromText16(std::u16string_view Text);

// A whole path, end node included, from its text; nullopt when the text is malformed.
std::optional<std::vector<uint8_t>> DevicePathFromText16(std::u16string_view Text);
