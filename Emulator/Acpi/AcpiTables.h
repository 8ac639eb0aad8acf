// The machine's ACPI tables: a minimal, valid set for a hardware-reduced x64 machine, published
// as the ACPI configuration tables a boot program and an operating system look for.
//
//   [[device]] kind = "acpi"  oem-id (up to 6 characters, default "FOYER"), oem-table-id (up to
//                             8, default "EMULATED"), processors (1 to 255, default 1)
//
// The set: the root pointer (revision 2) naming an XSDT and an RSDT, which list the FADT and the
// MADT; the FADT names the DSDT (a definition block without objects) and the FACS. The MADT has
// one enabled local APIC per processor (ids from 0) and one I/O APIC at 0xFEC00000.
#pragma once

#include "Core/Platform.h"

#include <toml++/toml.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Emulator {

class DeviceKinds;

struct AcpiSettings {
  std::string OemId = "FOYER";
  std::string OemTableId = "EMULATED";
  uint32_t Processors = 1;
};

// The tables as they lie in memory: Tables is the block at TablesBase (the root pointer first,
// at offset 0), Facs the control structure at FacsBase.
struct AcpiImage {
  std::vector<uint8_t> Tables;
  std::vector<uint8_t> Facs;
};
AcpiImage BuildAcpiTables(const AcpiSettings &Settings, uint64_t TablesBase, uint64_t FacsBase);

// Reads the entry; false and Error for an unknown field or a value out of range.
bool ParseAcpiEntry(const toml::table &Entry, AcpiSettings &Settings, std::string &Error);

// Places the tables in ACPI memory below 4 GiB (the FACS in ACPI NVS memory) and installs the
// root pointer as the ACPI 2.0 and 1.0 configuration tables. EFI_OUT_OF_RESOURCES when the
// pages cannot be had.
EFI_STATUS InstallAcpiTables(Platform &Machine, const AcpiSettings &Settings);

// Registers the "acpi" device kind.
void RegisterAcpiDeviceKind(DeviceKinds &Kinds);

}  // namespace Emulator
