// The MAC text by which the device manager groups network devices, shared with its unit tests.
#pragma once
#include <Protocol/DevicePath.h>
#include <Uefi.h>

// Characters of the MAC text buffer, NUL included: "MAC:", the address bytes as hex pairs
// separated by ':', and "\XXXX" for a VLAN.
inline constexpr UINTN MacTextShortLength = 27;  // 6-byte addresses
inline constexpr UINTN MacTextLongLength = 105;  // 32-byte addresses

// The MAC text of the first MAC-address node of Path, or null when the path is malformed or has
// no MAC-address node whole enough to hold its address and interface type (or memory runs out).
// Six bytes of the address are shown for interface types 0 and 1, all 32 otherwise; the last
// VLAN node after the MAC node with a non-zero id adds '\' and the id as four hex digits. A pool
// string.
CHAR16 *DeviceManagerMacText(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
