// `emu smbios dump FILE`: writes the machine's SMBIOS tables as a dump file in the layout
// `dmidecode --dump-bin` writes, which `dmidecode --from-dump FILE` decodes and a machine's
// [[device]] kind = "smbios", source = "dump" reads back.
#include "Cli/Cli.h"
#include "Cli/Commands.h"

#include "Smbios/Smbios.h"

#include <fstream>
#include <iostream>

namespace Emulator::Cli {

int SmbiosDump(const std::string &MachineFile, const std::string &File) {
  std::string Error;
  auto Machine = LoadMachine(MachineFile, Error);
  if (!Machine) {
    std::cerr << "emu: " << Error << "\n";
    return ExitBadInput;
  }
  const DeviceDescription *Entry = nullptr;
  for (const DeviceDescription &Device : Machine->Devices) {
    if (Device.Kind == "smbios") Entry = &Device;
  }
  if (Entry == nullptr) {
    std::cerr << "emu: " << Machine->Source << " has no SMBIOS tables ([[device]] kind = \"smbios\")\n";
    return ExitRunFailed;
  }
  SmbiosSource Source;
  std::optional<SmbiosTables> Tables;
  if (!ParseSmbiosEntry(Entry->Fields, Source, Error) || !(Tables = LoadSmbiosTables(Source, Error))) {
    std::cerr << "emu: " << Entry->Where << ": " << Error << "\n";
    return ExitRunFailed;
  }
  for (const std::string &Problem : Tables->Problems) {
    std::cerr << "emu: dropped from the tables: " << Problem << "\n";
  }
  std::vector<uint8_t> Dump = WriteSmbiosDump(*Tables);
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Dump.data()), static_cast<std::streamsize>(Dump.size()));
  Out.close();
  if (!Out) {
    std::cerr << "emu: cannot write " << File << "\n";
    return ExitRunFailed;
  }
  std::cerr << "emu: wrote " << Tables->Records.size() << " SMBIOS structures (" << Dump.size() << " bytes) to " << File
            << "\n";
  return ExitSuccess;
}

}  // namespace Emulator::Cli
