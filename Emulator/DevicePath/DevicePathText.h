// Host-side device-path text conversion for the emulator and its tools (`emu`), on the same code
// that serves the device-path-to-text and device-path-from-text protocols to firmware.
//
// Device paths are raw bytes as firmware stores them (in load options, on handles): packed nodes
// of type, sub-type and a 16-bit little-endian length, ended by the end-of-entire-path node.
// Both directions validate their input: a path with a node shorter than 4 bytes, a node that
// runs past the buffer or no end node has no text, and malformed text has no path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The text form of a whole device path (instances separated by ",", nodes by "/"), UTF-8.
// DisplayOnly selects the shorter forms some nodes have for display (for example "IPv4(RemoteIp)"
// and "CDROM(Entry)"). Bytes after the end node are ignored. nullopt when the path is malformed.
std::optional<std::string> DevicePathToText(std::span<const uint8_t> Path, bool DisplayOnly = false,
                                            bool AllowShortcuts = false);

// The device path described by Text (UTF-8), ending with the end-of-entire-path node.
// nullopt when the text is malformed (unknown node name where a node is expected in parentheses,
// bad number, value out of range, unbalanced parentheses, invalid UTF-8).
std::optional<std::vector<uint8_t>> DevicePathFromText(std::string_view Text);
