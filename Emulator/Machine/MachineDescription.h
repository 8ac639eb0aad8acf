// The machine description: a hand-written TOML file that names the settings, HOBs, firmware
// files, variables, images and devices of one emulated machine. An embedded default machine is
// used when none is given.
//
//   [machine]         firmware-vendor, firmware-revision, platform-lang-codes, lang-codes,
//                     boot-mode, memory-type-information (an array of { type, pages }: what
//                     a first boot reserves per memory type), boot-logo (the boot logo
//                     protocol is published), store, console-columns, console-rows,
//                     debug-console, debug-log, status-code-log, start-time, on-reset,
//                     max-restarts, images ("host": the host shared objects, or "pe": the efi
//                     build's PE32+ images), setup-key (the key that enters setup during the
//                     boot count-down: F1 ... F12, Esc or Delete; F2 when not given)
//   [variable-store]  max-variable-size, max-hardware-error-variable-size, non-volatile-size,
//                     volatile-size, hardware-error-size
//   [[hob]]           guid, and data (hex) or file: a GUID extension HOB
//   [[firmware-file]] guid, and data (hex) or file: a file of the firmware volume
//   [[firmware-file]] and [[firmware-volume]] also take images ("host" or "pe"): the entry is
//                     part of the machine only in that image mode
//   [[firmware-volume]] file (or data): a firmware volume image (fvtool builds them) whose
//                     files join the machine's firmware volume; memory-mapped = true: a
//                     volume of its own instead, at a memory address (its handle's path
//                     MemoryMapped(0xB,first byte,last byte)); dispatch = true: its driver
//                     files are the machine's drivers, dispatched from the volume in its file
//                     order as their dependency expressions allow, and the [[image]] entries that name one of its files
//                     by firmware-file are loaded from that file's PE32 section
//   [[variable]]      name, guid, attributes (7 or "NV|BS|RT"), and data (hex), text (UCS-2) or file:
//                     set at start when the store does not hold it yet
//   [[image]]         name (looked up in the images folder) or path, type ("driver",
//                     "application" or "boot-manager"), load-options (text), optional,
//                     firmware-file (GUID of the firmware-volume file the image is loaded from).
//                     A machine with a boot manager starts its drivers and then the boot
//                     manager, which loads the applications from the firmware volume (each
//                     needs a firmware-file); a machine without one starts its applications in
//                     their order.
//   [[device]]        kind, then the fields of that kind; kinds are registered by the
//                     subsystems that build them (DeviceKinds); the entry a builder gets
//                     also holds "machine-folder", the folder relative paths start from
//
// Relative paths are relative to the folder of the machine file (for the embedded machine: the
// folder of the emu executable). Unknown fields are errors, so a misspelt key is not ignored.
#pragma once

#include "FirmwareVolume/FirmwareVolumeImage.h"
#include "Machine/DeviceKinds.h"
#include "Runtime/VariableStore.h"

#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Emulator {

class Platform;

struct MachineSettings {
  std::u16string FirmwareVendor = u"Foyer Emulator";
  uint32_t FirmwareRevision = 0x00010000;
  // The languages the platform supports, published at every start as the volatile variables
  // PlatformLangCodes (RFC 4646 codes separated by ';') and LangCodes (ISO 639-2 codes, three
  // letters each, run together). Empty: not published.
  std::string PlatformLangCodes = "en-US;fr-FR";
  std::string LangCodes = "engfra";
  uint32_t BootMode = 0;  // full configuration
  // Memory types the firmware keeps count of, with the pages a boot reserves for each when the
  // store holds no MemoryTypeInformation of an earlier boot (or in a boot with default settings).
  std::vector<std::pair<uint32_t, uint32_t>> MemoryTypeInformation = {
      {EfiACPIReclaimMemory, 0x40},    {EfiACPIMemoryNVS, 0x80},        {EfiReservedMemoryType, 0x100},
      {EfiRuntimeServicesCode, 0x100}, {EfiRuntimeServicesData, 0x100}, {EfiBootServicesCode, 0x800},
      {EfiBootServicesData, 0x2000}};
  bool BootLogo = false;  // the platform publishes the boot logo protocol
  std::filesystem::path StoreFile;
  uint32_t ConsoleColumns = 80;
  uint32_t ConsoleRows = 25;
  bool DebugConsole = true;
  std::filesystem::path DebugLog;
  std::filesystem::path StatusCodeLog;  // one line per reported status code and boot-logo change, when set
  std::optional<int64_t> StartTime;     // seconds since 1970; the host clock when empty
  bool RestartOnReset = false;
  uint32_t MaxRestarts = 4;
  bool PeImages = false;        // images = "pe": the images folder holds the efi build's Name.efi files
  std::string SetupKey = "F2";  // setup-key, as written in the machine file (a key name)
  VariableLimits Limits;
};

// The image mode a [[firmware-file]] or [[firmware-volume]] entry is for (images = "host" or
// "pe"; both when not given): a machine whose firmware differs between the host shared objects
// and the PE images names the firmware of each.
enum class ImageMode { Both, Host, Pe };
inline bool ForImageMode(ImageMode Mode, bool PeImages) {
  return Mode == ImageMode::Both || (Mode == ImageMode::Pe) == PeImages;
}

struct BlobDescription {
  EFI_GUID Guid{};
  std::vector<uint8_t> Data;
  std::string Where;  // "file:line" of the entry, for messages
  ImageMode Mode = ImageMode::Both;
};

struct VolumeDescription {
  // The image, read and checked with the description. A volume file of one image mode is read
  // and checked when a machine of that mode starts (LoadVolumeImage), so the other mode runs
  // without it: Image is null until then.
  VolumeBytes Image;
  std::filesystem::path File;
  ImageMode Mode = ImageMode::Both;
  bool MemoryMapped = false;  // a volume of its own at a memory address
  // The machine's drivers are the volume's driver files, started from their PE32 sections in
  // the volume's file order (MachineStartup.h).
  bool Dispatch = false;
  std::string Where;
};

struct VariableDescription {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
  std::string Where;
};

// A boot manager is started after the drivers and the end of DXE, in the applications' place.
enum class ImageType { Driver, Application, BootManager };

struct ImageDescription {
  std::string Name;            // as written, for reports
  std::filesystem::path Path;  // explicit file, or empty: Name is looked up in the images folder
  ImageType Type = ImageType::Driver;
  std::u16string LoadOptions;  // given to the image as its load options (UCS-2 text) when not empty
  bool Optional = false;       // a missing file is skipped instead of an error
  EFI_GUID FirmwareFile{};     // file of the firmware volume the image is loaded from (zero: none)
  // A file on one of the machine's volumes, as a boot option names it (device path bytes; empty:
  // none). Such an image is loaded through LoadImage after every device has been connected, so
  // its loaded-image device handle is the volume it came from.
  std::vector<uint8_t> DevicePath;
  std::string Where;
};

struct DeviceDescription {
  std::string Kind;
  toml::table Fields;  // the whole [[device]] entry, kind included
  std::string Where;
};

struct MachineDescription {
  std::string Source;  // the machine file, or "<default machine>"
  MachineSettings Settings;
  std::vector<BlobDescription> Hobs;
  std::vector<BlobDescription> FirmwareFiles;
  std::vector<VolumeDescription> FirmwareVolumes;
  std::vector<VariableDescription> Variables;
  std::vector<ImageDescription> Images;
  std::vector<DeviceDescription> Devices;
};

// The largest machine file, and the largest file its [[hob]] and [[firmware-file]] entries name.
inline constexpr uint64_t MachineFileLimit = 64ULL << 20;
inline constexpr uint64_t MachineDataFileLimit = 64ULL << 20;

// Parses a machine description. Relative paths resolve against BaseFolder. nullopt and Error
// ("<source>:<line>:<column>: <field>: <problem>") when it is malformed.
std::optional<MachineDescription> ParseMachine(std::string_view Text, const std::string &Source,
                                               const std::filesystem::path &BaseFolder, const DeviceKinds &Kinds,
                                               std::string &Error);
std::optional<MachineDescription> LoadMachineFile(const std::filesystem::path &File, const DeviceKinds &Kinds,
                                                  std::string &Error);

// The image of a volume entry: the one read with the description, or, for a volume file of one
// image mode, the file read and checked now. False and Error ("file:line: ..." of the entry)
// when the file cannot be read or is no well-formed volume.
bool LoadVolumeImage(const VolumeDescription &Volume, VolumeBytes &Image, std::string &Error);

// The embedded default machine (DefaultMachine.toml, compiled in).
std::string_view DefaultMachineText();

}  // namespace Emulator
