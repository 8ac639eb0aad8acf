/*
 * Serves a set of firmware files read-only through EFI_FIRMWARE_VOLUME2_PROTOCOL. The free
 * functions placed in the protocol table find the service from This and forward the reading calls
 * to it, while the calls that would write or handle volume information answer with a fixed error.
 * Install and InstallMemoryMapped create a service with its device path, and Finish fills its file
 * list and table, hands it to the machine and installs both protocols on one new handle. File
 * entries are views into buffers the service holds, so those buffers must stay in place and
 * unchanged while it lives. Reads look a file up by name and copy its bytes out through Deliver.
 */
#include "FirmwareVolume/FirmwareVolume.h"

#include "Core/Guid.h"

#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>

namespace Emulator {

namespace {

// The answer is a constant without any write status, in keeping with the write member, which
// refuses each call.
EFI_STATUS EFIAPI GetVolumeAttributes(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *FvAttributes) {
  if (FvAttributes == nullptr) return EFI_INVALID_PARAMETER;
  *FvAttributes = EFI_FV2_READ_STATUS | EFI_FV2_READ_LOCK_STATUS | EFI_FV2_LOCK_STATUS;
  return EFI_SUCCESS;
}

// Refused without looking at the arguments, so even a null attributes pointer gives the same
// answer.
EFI_STATUS EFIAPI SetVolumeAttributes(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_ACCESS_DENIED;
}

// This must be the table inside a FirmwareVolumeInstance whose Owner is set, since OwnerOf gets
// the service from it; the same holds for the other forwarding members.
EFI_STATUS EFIAPI ReadFileMember(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid, VOID **Buffer,
                                 UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                 UINT32 *AuthenticationStatus) {
  return OwnerOf<FirmwareVolumeService>(This)->ReadFile(NameGuid, Buffer, BufferSize, FoundType, FileAttributes,
                                                        AuthenticationStatus);
}

EFI_STATUS EFIAPI ReadSectionMember(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                    EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                    UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  return OwnerOf<FirmwareVolumeService>(This)->ReadSection(NameGuid, SectionType, SectionInstance, Buffer, BufferSize,
                                                           AuthenticationStatus);
}

// Refuses before reading any argument, so the file count and the policy make no difference.
EFI_STATUS EFIAPI WriteFileMember(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                                  EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GetNextFileMember(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                                    EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  return OwnerOf<FirmwareVolumeService>(This)->GetNextFile(Key, FileType, NameGuid, Attributes, Size);
}

EFI_STATUS EFIAPI GetInfoMember(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfoMember(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *, UINTN, CONST VOID *) {
  return EFI_UNSUPPORTED;
}

// The file type a loader sees: the file's own, or for a file listed without one, a driver when
// it carries an executable section.
EFI_FV_FILETYPE TypeOf(EFI_FV_FILETYPE Type, const std::vector<FirmwareSection> &Sections) {
  // Only EFI_FV_FILETYPE_ALL needs resolving; a file from a volume image keeps the type in its
  // header. A listed file with a dependency and a PE32 section becomes a driver, one with only raw
  // sections, or none, a freeform file.
  if (Type != EFI_FV_FILETYPE_ALL) return Type;
  for (const FirmwareSection &Section : Sections) {
    if (Section.Type == EFI_SECTION_PE32) return EFI_FV_FILETYPE_DRIVER;
  }
  return EFI_FV_FILETYPE_FREEFORM;
}

}  // namespace

// A linear search whose first match is the only one, because Finish refuses a second file of the
// same name. The pointer goes into mFiles and holds as long as that list does not grow, which
// happens only in Finish.
const FirmwareVolumeService::File *FirmwareVolumeService::FindFile(const EFI_GUID &Name) const {
  for (const File &Candidate : mFiles) {
    if (SameGuid(Candidate.Name, Name)) return &Candidate;
  }
  return nullptr;
}

// An empty result can mean no such file, no such section or a section without data. The bytes are
// a view into the service's buffers, not a copy.
std::span<const uint8_t> FirmwareVolumeService::FirstSection(const EFI_GUID &Name, EFI_SECTION_TYPE Type) const {
  const File *Found = FindFile(Name);
  if (Found == nullptr) return {};
  for (const FirmwareSection &Section : Found->Sections) {
    // Section offsets count from the start of the file's data, as ParseSections recorded them, and
    // already leave the section header out.
    if (Section.Type == Type) return Found->Data.subspan(Section.Offset, Section.Size);
  }
  return {};
}

std::vector<uint8_t> FirmwareVolumeService::FilePath(const EFI_GUID &FileName) const {
  // Drops the volume path's four-byte end node so that the file node can follow. This needs
  // mDevicePath to be set, which both install functions do before they call Finish.
  std::vector<uint8_t> Path(mDevicePath.begin(), mDevicePath.end() - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node{};
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  // The node is 20 bytes, a 4-byte header and the GUID, so the low length byte is enough; the high
  // one is zero from the initialization.
  Node.Header.Length[0] = sizeof(Node);
  Node.FvFileName = FileName;
  const uint8_t *NodeBytes = reinterpret_cast<const uint8_t *>(&Node);
  Path.insert(Path.end(), NodeBytes, NodeBytes + sizeof(Node));
  // A new end node closes the path, its length 4 in little-endian order.
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// BufferSize is read only when the caller brings a buffer, and on success or truncation it
// receives the full size. Buffer itself must not be null here; ReadFile and ReadSection see to
// that.
EFI_STATUS FirmwareVolumeService::Deliver(std::span<const uint8_t> Bytes, VOID **Buffer, UINTN *BufferSize) {
  if (*Buffer == nullptr) {
    // An empty section still asks for one byte, so that a successful call hands back a real block
    // with the size 0.
    void *Block = mMachine.AllocatePool(EfiBootServicesData, Bytes.empty() ? 1 : Bytes.size());
    if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
    if (!Bytes.empty()) std::memcpy(Block, Bytes.data(), Bytes.size());
    *Buffer = Block;
    *BufferSize = Bytes.size();
    return EFI_SUCCESS;
  }
  // With 100 bytes to deliver and a 40-byte buffer, 40 are copied, the warning is returned and
  // BufferSize becomes 100, which tells the caller what to allocate.
  size_t Copied = std::min<size_t>(*BufferSize, Bytes.size());
  if (Copied != 0) std::memcpy(*Buffer, Bytes.data(), Copied);
  // The status is chosen before BufferSize is overwritten. EFI_WARN_BUFFER_TOO_SMALL is a warning,
  // so EFI_ERROR does not catch it and a caller must compare it explicitly.
  EFI_STATUS Status = Copied < Bytes.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
  *BufferSize = Bytes.size();
  return Status;
}

EFI_STATUS FirmwareVolumeService::ReadSection(const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                                              UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                              UINT32 *AuthenticationStatus) {
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const File *Found = FindFile(*NameGuid);
  if (Found == nullptr) return EFI_NOT_FOUND;
  UINTN Seen = 0;
  for (const FirmwareSection &Section : Found->Sections) {
    // Seen is counted up only for sections of the wanted type, because the first test
    // short-circuits. For raw, PE32, raw and instance 1, the first raw section raises Seen from 0
    // to 1, the PE32 section leaves it, and the third matches.
    if (Section.Type != SectionType || Seen++ != SectionInstance) continue;
    *AuthenticationStatus = 0;
    return Deliver(Found->Data.subspan(Section.Offset, Section.Size), Buffer, BufferSize);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FirmwareVolumeService::ReadFile(const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize,
                                           EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                           UINT32 *AuthenticationStatus) {
  // Buffer is left out of this check on purpose: a null Buffer is a valid request, unlike a null
  // *Buffer, which asks Deliver to allocate.
  if (NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr || FileAttributes == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const File *Found = FindFile(*NameGuid);
  // From here on the type, attributes and authentication status are filled in first, so the caller
  // has them even if Deliver then truncates or runs out of memory.
  if (Found == nullptr) return EFI_NOT_FOUND;
  *FoundType = TypeOf(Found->Type, Found->Sections);
  *FileAttributes = 0;
  *AuthenticationStatus = 0;
  if (Buffer == nullptr) {
    // Only the size and the type are asked for.
    *BufferSize = Found->Data.size();
    return EFI_SUCCESS;
  }
  return Deliver(Found->Data, Buffer, BufferSize);
}

EFI_STATUS FirmwareVolumeService::GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                              EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  if (Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The key is the index of the next file to consider; a new search starts with a zeroed key.
  UINTN Index;
  // Key is untyped caller memory of KeySize bytes, so it is copied rather than dereferenced as a
  // UINTN.
  std::memcpy(&Index, Key, sizeof(Index));
  // All search state lives in the caller's key, so several searches can run side by side without
  // disturbing each other.
  for (; Index < mFiles.size(); Index++) {
    EFI_FV_FILETYPE Type = TypeOf(mFiles[Index].Type, mFiles[Index].Sections);
    // The filter compares the resolved type, so a search for drivers also finds a listed file that
    // merely has a PE32 section. FileType is overwritten with the type found, so a caller
    // searching for all types must set it again before the next call.
    if (*FileType != EFI_FV_FILETYPE_ALL && *FileType != Type) continue;
    *FileType = Type;
    *NameGuid = mFiles[Index].Name;
    *Attributes = 0;
    *Size = mFiles[Index].Data.size();
    // The key moves past the file just returned; without this the same file would come back
    // forever.
    UINTN Next = Index + 1;
    std::memcpy(Key, &Next, sizeof(Next));
    return EFI_SUCCESS;
  }
  // Stores the end position, so that calling again with the same key gives EFI_NOT_FOUND again.
  std::memcpy(Key, &Index, sizeof(Index));
  return EFI_NOT_FOUND;
}

namespace {

// A path of one node and the end node.
template <class Node>
std::vector<uint8_t> OneNodePath(const Node &Value, UINT8 Type, UINT8 SubType) {
  // Works on a copy, so callers fill in only the fields of their node and leave the header to this
  // function.
  Node Copy = Value;
  Copy.Header.Type = Type;
  Copy.Header.SubType = SubType;
  // The length is split into a low and a high byte: a 24-byte memory-mapped node gives 24 and 0.
  Copy.Header.Length[0] = static_cast<UINT8>(sizeof(Node));
  Copy.Header.Length[1] = static_cast<UINT8>(sizeof(Node) >> 8);
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Copy);
  std::vector<uint8_t> Path(Bytes, Bytes + sizeof(Node));
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

}  // namespace

FirmwareVolumeService *FirmwareVolume::Install(Platform &Machine, std::vector<FirmwareFile> Files, std::string &Error,
                                               const std::vector<VolumeBytes> &Images) {
  // Until Finish hands it to the machine the service belongs to this pointer, so a failure on the
  // way frees it with everything it has taken in.
  auto Service = std::make_unique<FirmwareVolumeService>(Machine);
  MEDIA_FW_VOL_DEVICE_PATH Node{};
  Node.FvName = kMachineFirmwareVolumeName;
  Service->mDevicePath = OneNodePath(Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP);
  return Finish(Machine, std::move(Service), std::move(Files), Images, Error);
}

FirmwareVolumeService *FirmwareVolume::InstallMemoryMapped(Platform &Machine, VolumeBytes Image, std::string &Error) {
  // Checked first because the address range below needs at least one byte: with a size of 0 the
  // end would fall before the start.
  if (Image == nullptr || Image->empty()) {
    Error = "an empty volume image";
    return nullptr;
  }
  auto Service = std::make_unique<FirmwareVolumeService>(Machine);
  // The volume's address is where its bytes lie: on the host, memory addresses are pointers.
  const auto Base = reinterpret_cast<uintptr_t>(Image->data());
  MEMMAP_DEVICE_PATH Node{};
  Node.MemoryType = EfiMemoryMappedIO;
  Node.StartingAddress = Base;
  // The ending address is the last byte, not the one after it: a 0x1000-byte image at 0x10000 ends
  // at 0x10FFF.
  Node.EndingAddress = Base + Image->size() - 1;
  Service->mDevicePath = OneNodePath(Node, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP);
  // The address was taken before the image is moved. Moving the shared handle does not move the
  // bytes, so the path stays right.
  return Finish(Machine, std::move(Service), {}, {std::move(Image)}, Error);
}

FirmwareVolumeService *FirmwareVolume::Finish(Platform &Machine, std::unique_ptr<FirmwareVolumeService> Service,
                                              std::vector<FirmwareFile> Files, const std::vector<VolumeBytes> &Images,
                                              std::string &Error) {
  // Adds one file whose contents outlive the service's use of them.
  auto Add = [&](const EFI_GUID &Name, EFI_FV_FILETYPE Type, std::span<const uint8_t> Data) {
    FirmwareVolumeService::File Entry{Name, Type, Data, {}};
    // Raw files have no section structure and keep an empty section list, so ReadSection finds
    // nothing in them while ReadFile still returns their data.
    if (HasSections(Type) && !ParseSections(Data, Entry.Sections, Error)) {
      Error = "firmware file: " + Error;
      return false;
    }
    // Lookups go by name alone, so a second file of that name could never be reached. The check
    // spans listed files and all images together.
    if (Service->FindFile(Name) != nullptr) {
      Error = "firmware file: the same file name appears twice";
      return false;
    }
    Service->mFiles.push_back(std::move(Entry));
    return true;
  };
  // The owned contents move into the service first: a moved vector keeps its buffer, so the
  // views taken below stay valid.
  Service->mOwned.reserve(Files.size());
  for (FirmwareFile &Contents : Files) {
    Service->mOwned.push_back(std::move(Contents.Data));
    // The view is taken from the vector's new place in mOwned, since Contents.Data has just been
    // moved from.
    if (!Add(Contents.Name, Contents.Type, Service->mOwned.back())) return nullptr;
  }
  for (const VolumeBytes &Image : Images) {
    VolumeImage Volume;
    // Located asks for offsets only, so that the image's file contents are not copied a second
    // time. ReadVolume sets Error itself; only the null image needs a text here.
    if (Image == nullptr || !ReadVolume(*Image, Volume, Error, VolumeContents::Located)) {
      if (Image == nullptr) Error = "no volume image";
      return nullptr;
    }
    // The service takes a share in the image, which keeps the bytes behind the views of its files
    // alive.
    Service->mImages.push_back(Image);
    for (const VolumeFile &File : Volume.Files) {
      // Deleted or unfinished files take up space in the image but are not served. DataOffset
      // counts from the start of the volume, so it applies directly to the whole image.
      if (File.Present &&
          !Add(File.Name, File.Type, std::span<const uint8_t>(*Image).subspan(File.DataOffset, File.DataSize)))
        return nullptr;
    }
  }
  // KeySize must match what GetNextFile copies in and out of the key, one UINTN.
  Service->mInstance.Table = {.GetVolumeAttributes = GetVolumeAttributes,
                              .SetVolumeAttributes = SetVolumeAttributes,
                              .ReadFile = ReadFileMember,
                              .ReadSection = ReadSectionMember,
                              .WriteFile = WriteFileMember,
                              .GetNextFile = GetNextFileMember,
                              .KeySize = sizeof(UINTN),
                              .ParentHandle = nullptr,
                              .GetInfo = GetInfoMember,
                              .SetInfo = SetInfoMember};
  // Moving the unique_ptr below leaves the object where it is, so this pointer stays valid.
  Service->mInstance.Owner = Service.get();

  // The machine takes ownership before the protocols are installed, because the handle will refer
  // to the table and the path bytes inside the service.
  FirmwareVolumeService &Installed = Machine.AddService(std::move(Service));
  // The null handle has the first call create a new one; the second call then adds the device path
  // to that same handle.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Machine.InstallProtocol(Handle, gEfiFirmwareVolume2ProtocolGuid, &Installed.mInstance);
  if (!EFI_ERROR(Status))
    Status = Machine.InstallProtocol(Handle, gEfiDevicePathProtocolGuid, Installed.mDevicePath.data());
  if (EFI_ERROR(Status)) {
    Error = "firmware volume: the protocols cannot be installed";
    return nullptr;
  }
  // Recorded only once both protocols are in place, so Handle() stays null until then.
  Installed.mHandle = Handle;
  return &Installed;
}

}  // namespace Emulator
