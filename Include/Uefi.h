// Umbrella header: base types and the UEFI tables.
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiSpec.h>
