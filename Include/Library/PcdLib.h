// Client of the configuration database protocol: Foyer reads and writes configuration values
// that Almanac serves, by global token number.
#pragma once
#include <Protocol/Pcd.h>

// The protocol, located on first use and kept; a failed lookup is a status assertion.
PCD_PROTOCOL *GetPcdProtocol();

// Get32 of the token.
UINT32 PcdGet32(UINTN TokenNumber);
// Set32 of the token; returns the protocol's status.
EFI_STATUS PcdSet32S(UINTN TokenNumber, UINT32 Value);
