// The machine's firmware volume: EFI_FIRMWARE_VOLUME2_PROTOCOL over the files the machine
// description lists ([[firmware-file]] entries and the files of [[firmware-volume]] images).
// A file's data is a section stream (sections with the common 4-byte header, or the 8-byte
// header for large sections, 4-byte aligned), so ReadSection serves its raw and PE32 sections
// by instance; ReadFile returns the whole stream (a raw file's data as it is). The protocol
// sits on its own handle with a firmware-volume device path; images loaded from the volume
// get that handle as their device handle.
#pragma once

#include "Core/Platform.h"
#include "Core/ProtocolInstance.h"
#include "FirmwareVolume/FirmwareVolumeImage.h"

#include <Protocol/FirmwareVolume2.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Emulator {

struct FirmwareFile {
  EFI_GUID Name{};
  std::vector<uint8_t> Data;  // the section stream (a raw file: its data)
  // The file's type; EFI_FV_FILETYPE_ALL (a [[firmware-file]] entry) reads as a driver when the
  // file has a PE32 section and as a freeform file otherwise.
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_ALL;
};

class FirmwareVolumeService;

// The protocol instance; the owner follows the table so a member finds its service from This.
using FirmwareVolumeInstance = ProtocolInstance<EFI_FIRMWARE_VOLUME2_PROTOCOL, FirmwareVolumeService>;

class FirmwareVolumeService : public PlatformService {
 public:
  FirmwareVolumeService(Platform &Machine) : mMachine(Machine) {}

  EFI_HANDLE Handle() const { return mHandle; }
  // The device path of a file of this volume: the volume's node, a firmware-file node, the end.
  std::vector<uint8_t> FilePath(const EFI_GUID &File) const;
  bool HasFile(const EFI_GUID &File) const { return FindFile(File) != nullptr; }
  // The data of a file's first section of Type, empty when it has none: the PE32 section of an
  // image the machine loads from the volume, the user-interface section that names a file.
  std::span<const uint8_t> FirstSection(const EFI_GUID &File, EFI_SECTION_TYPE Type) const;

  // Protocol members.
  EFI_STATUS ReadSection(const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                         UINTN *BufferSize, UINT32 *AuthenticationStatus);
  EFI_STATUS ReadFile(const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                      EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
  EFI_STATUS GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes,
                         UINTN *Size);

 private:
  friend struct FirmwareVolume;
  struct File {
    EFI_GUID Name{};
    EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_ALL;
    std::span<const uint8_t> Data;  // in mOwned or in one of mImages
    std::vector<FirmwareSection> Sections;
  };
  const File *FindFile(const EFI_GUID &Name) const;
  // Hands Bytes to the caller as ReadSection and ReadFile do: into a new pool buffer when
  // *Buffer is null, else into the caller's buffer, cut to its size (EFI_WARN_BUFFER_TOO_SMALL).
  EFI_STATUS Deliver(std::span<const uint8_t> Bytes, VOID **Buffer, UINTN *BufferSize);

  Platform &mMachine;
  std::vector<File> mFiles;
  std::vector<std::vector<uint8_t>> mOwned;  // the contents of the files handed over as FirmwareFile
  std::vector<VolumeBytes> mImages;          // the volume images whose files are served in place
  FirmwareVolumeInstance mInstance{};
  std::vector<uint8_t> mDevicePath;
  EFI_HANDLE mHandle = nullptr;
};

struct FirmwareVolume {
  // Installs the volume with Files and the present files of the volume Images (after Files, in
  // their order) on a new handle, its path Fv(machine volume name). The images' files are
  // served from the shared bytes, which the service keeps. Null and Error when an image is
  // malformed, a file's sections are malformed or a file name appears twice.
  static FirmwareVolumeService *Install(Platform &Machine, std::vector<FirmwareFile> Files, std::string &Error,
                                        const std::vector<VolumeBytes> &Images = {});
  // Installs a volume image as a volume of its own, mapped at a memory address as flash is: the
  // service keeps the image's bytes for the platform's lifetime, and the handle's path is
  // MemoryMapped(memory-mapped I/O, first byte, last byte). Null and Error for a malformed image.
  static FirmwareVolumeService *InstallMemoryMapped(Platform &Machine, VolumeBytes Image, std::string &Error);

 private:
  // Takes in the files, fills the protocol table and installs it with the service's path.
  static FirmwareVolumeService *Finish(Platform &Machine, std::unique_ptr<FirmwareVolumeService> Service,
                                       std::vector<FirmwareFile> Files, const std::vector<VolumeBytes> &Images,
                                       std::string &Error);
};

// Name of the machine's firmware volume (its device-path node).
inline constexpr EFI_GUID kMachineFirmwareVolumeName = {
    0x5C4E6A1B, 0x93D2, 0x4F7A, {0xB8, 0x0E, 0x61, 0x2D, 0xC4, 0x9A, 0x37, 0xF5}};

}  // namespace Emulator
