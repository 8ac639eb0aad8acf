// The runtime services table of the running image, set by its entry point.
#pragma once
#include <Uefi.h>

extern EFI_RUNTIME_SERVICES *gRT;
