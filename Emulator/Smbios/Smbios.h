// The machine's SMBIOS tables and the SMBIOS protocol that serves them.
//
// Tables come from the machine description ([[device]] kind = "smbios"):
//   source = "sample"  a built-in table set of a plausible machine (BIOS, system, two processor
//                      sockets, memory array, two memory devices, mapped addresses, boot status)
//   source = "host"    this host's tables from /sys/firmware/dmi/tables
//   source = "auto"    the host's tables when they are readable, the sample set otherwise
//   source = "dump"    file = "FILE": a file in the layout `dmidecode --dump-bin` writes (the
//                      entry point at offset 0, the table at the address it names, normally 32)
// Relative dump paths are relative to the machine's folder (the entry's "machine-folder").
//
// Every table is parsed with bounds checks: a structure whose length is below the header size,
// or whose formatted area or string set runs past the end of the table, ends the walk there;
// the structures before it are kept. The problems found are kept for the run's notes.
#pragma once

#include "Core/LittleEndian.h"
#include "Core/Platform.h"
#include "Core/ProtocolInstance.h"

#include <Protocol/Smbios.h>

#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Emulator {

class DeviceKinds;

// One structure: the formatted area followed by its string set and the set's final NUL.
struct SmbiosRecord {
  std::vector<uint8_t> Bytes;
  uint8_t Type() const { return Bytes[0]; }
  uint16_t Handle() const { return LittleEndian::Reader(Bytes).U16(2); }
};

// Builds one structure: the formatted area (Length bytes, header included, the rest zero),
// fields put little-endian at their offsets, then the strings of Finish.
struct SmbiosRecordBuilder {
  std::vector<uint8_t> Bytes;
  SmbiosRecordBuilder(uint8_t Type, uint8_t Length, uint16_t Handle) : Bytes(Length, 0) {
    Bytes[0] = Type;
    Bytes[1] = Length;
    Put16(2, Handle);
  }
  SmbiosRecordBuilder &Put8(size_t At, uint8_t Value) {
    Bytes[At] = Value;
    return *this;
  }
  SmbiosRecordBuilder &Put16(size_t At, uint16_t Value) {
    Bytes[At] = static_cast<uint8_t>(Value);
    Bytes[At + 1] = static_cast<uint8_t>(Value >> 8);
    return *this;
  }
  SmbiosRecordBuilder &Put32(size_t At, uint32_t Value) {
    return Put16(At, static_cast<uint16_t>(Value)).Put16(At + 2, static_cast<uint16_t>(Value >> 16));
  }
  SmbiosRecordBuilder &Put64(size_t At, uint64_t Value) {
    return Put32(At, static_cast<uint32_t>(Value)).Put32(At + 4, static_cast<uint32_t>(Value >> 32));
  }
  // Appends the string set (an empty one is a single NUL) and its final NUL.
  SmbiosRecord Finish(std::initializer_list<const char *> Strings);
};

struct SmbiosTables {
  uint8_t MajorVersion = 3;
  uint8_t MinorVersion = 3;
  std::vector<SmbiosRecord> Records;  // in table order, the end-of-table structure included
  std::vector<std::string> Problems;  // what the parser dropped, and why
};

// Splits a structure table into records (see above for the checks).
SmbiosTables ParseSmbiosTable(std::span<const uint8_t> Table);
// Reads a dump image (entry point, then the table it points at). nullopt and Error when the
// entry point is missing, has a bad checksum or points outside the file.
std::optional<SmbiosTables> ParseSmbiosDump(std::span<const uint8_t> Dump, std::string &Error);
// The structure table of Records: their bytes, in order.
std::vector<uint8_t> JoinSmbiosRecords(std::span<const SmbiosRecord> Records);
// The dump image of Tables: a 64-bit (version 3) entry point at 0, the table at 32.
std::vector<uint8_t> WriteSmbiosDump(const SmbiosTables &Tables);
// The entry points and the table as firmware places them in memory at Base: the 64-bit
// (version 3) entry point at 0, the 32-bit (version 2.1) one at 32, which only a table below
// 4 GiB of at most 64 KiB gets (zeros otherwise), and the table at 64.
inline constexpr size_t SmbiosEntryPoint21Offset = 32;
inline constexpr size_t SmbiosTableOffset = 64;
std::vector<uint8_t> PlaceSmbiosTables(const SmbiosTables &Tables, uint64_t Base);
// The built-in sample machine.
SmbiosTables SampleSmbiosTables();
// This host's tables, or nullopt and Error when it has none that can be read.
std::optional<SmbiosTables> HostSmbiosTables(std::string &Error);

// How a machine's [[device]] kind = "smbios" entry names its tables.
struct SmbiosSource {
  std::string Kind = "sample";  // sample, host, auto, dump
  std::filesystem::path File;   // for dump, resolved against the machine file's folder
};
// Reads the entry; false and Error for an unknown source or field.
bool ParseSmbiosEntry(const toml::table &Entry, SmbiosSource &Source, std::string &Error);
// Loads the tables the source names; nullopt and Error when they cannot be read.
std::optional<SmbiosTables> LoadSmbiosTables(const SmbiosSource &Source, std::string &Error);

// Serves the tables through EFI_SMBIOS_PROTOCOL: GetNext walks them in order (optionally by
// type) from handle 0xFFFE; Add, UpdateString and Remove change them. The entry points and a
// copy of the table lie in runtime-services memory below 4 GiB, named by the SMBIOS 3.0 and
// 2.1 configuration tables; a change places them anew.
class SmbiosService : public PlatformService {
 public:
  // Adds the service with Tables and installs the protocol on a new handle.
  static SmbiosService &Install(Platform &Machine, SmbiosTables Tables);

  const SmbiosTables &Tables() const { return mTables; }
  EFI_HANDLE ProtocolHandle() const { return mHandle; }

 private:
  SmbiosService(Platform &Machine, SmbiosTables Tables);
  // Places the entry points and the table in fresh pages and points the configuration tables at
  // them; the pages of the previous placement are freed. Nothing changes when there is no room.
  void Publish();

  static EFI_STATUS EFIAPI AddThunk(CONST EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                    EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
  static EFI_STATUS EFIAPI UpdateStringThunk(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                             UINTN *StringNumber, CHAR8 *String);
  static EFI_STATUS EFIAPI RemoveThunk(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
  static EFI_STATUS EFIAPI GetNextThunk(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                        EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                        EFI_HANDLE *ProducerHandle);

  EFI_STATUS Add(EFI_SMBIOS_HANDLE *SmbiosHandle, const EFI_SMBIOS_TABLE_HEADER *Record);
  EFI_STATUS UpdateString(EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber, const CHAR8 *String);
  EFI_STATUS Remove(EFI_SMBIOS_HANDLE SmbiosHandle);
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE *SmbiosHandle, const EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record);
  SmbiosRecord *Find(uint16_t Handle);
  uint16_t FreeHandle() const;

  Platform &mMachine;
  SmbiosTables mTables;
  ProtocolInstance<EFI_SMBIOS_PROTOCOL, SmbiosService> mInstance;
  EFI_HANDLE mHandle = nullptr;
  EFI_PHYSICAL_ADDRESS mPlaced = 0;
  UINTN mPlacedPages = 0;
};

// Registers the "smbios" device kind: the tables are loaded and the protocol installed when the
// machine is built.
void RegisterSmbiosDeviceKind(DeviceKinds &Kinds);

}  // namespace Emulator
