// The DXE services table, found by its GUID in the system configuration table.
#pragma once
#include <Uefi.h>

struct EFI_DXE_SERVICES;
extern EFI_DXE_SERVICES *gDS;
