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
// DisplayOnly selects the shorter forms some nodes have for display ("Ata(Lun)",
// "IPv4(RemoteIp)", "IPv6(RemoteIp)", "CDROM(Entry)", BBS without flags). AllowShortcuts lets an
// expanded ACPI node of a PCI root bridge read as PciRoot/PcieRoot; the named forms of plain ACPI
// nodes, USB classes and terminal types are always used. A node whose text would not parse back
// (an unknown kind, a body too short for its kind, a string holding a quote or a separator) is
// shown as Path(type,subtype,hex). Bytes after the end node are ignored. nullopt when the path
// is malformed.
std::optional<std::string> DevicePathToText(std::span<const uint8_t> Path, bool DisplayOnly = false,
                                            bool AllowShortcuts = false);

// The device path described by Text (UTF-8), ending with the end-of-entire-path node. Text that
// is not Name(arguments) is a file-path node. nullopt when the text is malformed (unknown node
// name, wrong argument count, bad number or GUID, value wider than its field, unbalanced
// parentheses or quotes, invalid UTF-8 or text outside UCS-2). Every valid path's text parses
// back into a path with the same text.
std::optional<std::vector<uint8_t>> DevicePathFromText(std::string_view Text);
