// LoadImage from a file on a volume: a device path that leads to a handle with the simple file
// system protocol and goes on with file-path nodes names a file on that volume, as a boot
// option's path to \EFI\BOOT\BOOTX64.EFI does. The file's bytes are read through the volume's
// own protocol, so a host folder stays confined and a FAT volume is parsed by its driver.
#include "Storage/StorageDrivers.h"
#include "Core/LittleEndian.h"

#include <Guid/FileInfo.h>
#include <Library/DevicePathReader.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>

#include <cstring>

namespace Emulator::Storage {

namespace {

// Largest image read from a volume; larger files are not images the machine can load.
constexpr uint64_t MaxImageBytes = 256ull << 20;

// The file name the file-path nodes of Path spell, "\" between nodes; false when Path holds
// anything else before its end node, or a node is malformed.
bool FileNameOf(const EFI_DEVICE_PATH_PROTOCOL *Path, std::u16string &Name) {
  Name.clear();
  const DevicePathView View = DevicePathView::FromPointer(Path, DevicePathEndLength::AtLeastHeader);
  for (DevicePathNode Node : DevicePathNodeRange(View.Bytes(), View.FirstInstanceSize())) {
    if (!Node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP) || Node.Length % 2 != 0) return false;
    std::u16string Part;
    // The node's payload is UCS-2 text, NUL-terminated within the node.
    for (size_t Offset = 0; Offset + 1 < Node.BodySize(); Offset += 2) {
      char16_t Character = char16_t(LittleEndian::Reader({Node.Body(), Node.BodySize()}).U16(Offset));
      if (Character == 0) break;
      Part.push_back(Character);
    }
    if (!Name.empty() && Name.back() != u'\\' && !Part.empty() && Part.front() != u'\\') Name.push_back(u'\\');
    Name += Part;
  }
  return !Name.empty();
}

std::optional<ImageSourceFile> ReadFromVolume(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  Platform *Machine = Platform::Active();
  if (Machine == nullptr || FilePath == nullptr) return std::nullopt;
  EFI_BOOT_SERVICES &Bs = Machine->BootServices();
  // LocateDevicePath moves the pointer past the part that names the volume; the path itself
  // is not written to.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath);
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(Bs.LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Device))) return std::nullopt;
  std::u16string Name;
  if (!FileNameOf(Remaining, Name)) return std::nullopt;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  if (EFI_ERROR(Bs.HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<void **>(&FileSystem))))
    return std::nullopt;
  EFI_FILE_PROTOCOL *Root = nullptr, *File = nullptr;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) return std::nullopt;
  EFI_STATUS Status = Root->Open(Root, &File, Name.data(), EFI_FILE_MODE_READ, 0);
  Root->Close(Root);
  if (EFI_ERROR(Status)) return std::nullopt;
  std::optional<ImageSourceFile> Bytes;
  std::vector<uint8_t> Info(SIZE_OF_EFI_FILE_INFO + 1024 * sizeof(CHAR16));
  UINTN InfoSize = Info.size();
  if (!EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.data()))) {
    EFI_FILE_INFO Head;
    std::memcpy(&Head, Info.data(), SIZE_OF_EFI_FILE_INFO);
    if (!(Head.Attribute & EFI_FILE_DIRECTORY) && Head.FileSize <= MaxImageBytes) {
      std::vector<uint8_t> Content(size_t(Head.FileSize));
      UINTN Size = Content.size();
      if (!EFI_ERROR(File->Read(File, &Size, Content.data())) && Size == Content.size())
        Bytes = ImageSourceFile{std::move(Content), {}, {}};
    }
  }
  File->Close(File);
  return Bytes;
}

// Marks a platform on which the source was added, so it is added once.
class VolumeImageSourceMark : public PlatformService {};

}  // namespace

void InstallVolumeImageSource(Platform &Machine) {
  if (Machine.FindService<VolumeImageSourceMark>() != nullptr) return;
  Machine.AddService(std::make_unique<VolumeImageSourceMark>());
  Machine.AddImageSource(ReadFromVolume);
}

}  // namespace Emulator::Storage
