// Booting a load option: the option's Boot#### number (a temporary variable when it has none),
// BootCurrent, ready-to-boot and the driver-health repair, the memory-type information for the
// next boot, finding, reading and checking the image behind a possibly short-form path, and
// loading and starting it under the watchdog.
#include "InternalBm.h"

#include <Guid/EventGroup.h>
#include <Guid/FileInfo.h>
#include <Guid/GlobalVariable.h>
#include <Guid/MemoryTypeInformation.h>
#include <Guid/StatusCodeDataTypeVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiMultiPhase.h>
#include <Protocol/BootLogo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// BootCurrent is volatile: boot-service and runtime access.
constexpr UINT32 BootCurrentAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// MemoryTypeInformation survives the reset that the next boot starts with.
constexpr UINT32 MemoryTypeInformationAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// The image runs under a watchdog of five minutes; it may disarm or re-arm it itself.
constexpr UINTN BootWatchdogSeconds = 300;

// Boot-image checks on the PE/COFF headers: offsets in the DOS header, then from the PE
// signature at PeOffset.
constexpr UINTN DosHeaderSize = 64;
constexpr UINTN DosPeOffsetField = 0x3C;
constexpr UINT16 DosSignature = 0x5A4D;     // "MZ"
constexpr UINT32 PeSignature = 0x00004550;  // "PE\0\0"
constexpr UINTN PeMachineField = 4;
constexpr UINTN PeOptionalMagicField = 0x18;
constexpr UINTN PeSubsystemField = 0x5C;
// Signature, file header and the optional header fields up to the subsystem's surroundings:
// every field read above lies within these bytes from PeOffset.
constexpr UINTN PeHeadersCheckedSize = 264;
constexpr UINT16 Pe32Magic = 0x10B;
constexpr UINT16 Pe32PlusMagic = 0x20B;
constexpr UINT16 MachineX64 = 0x8664;
constexpr UINT16 MachineEbc = 0x0EBC;
constexpr UINT16 SubsystemEfiApplication = 10;

VOID EFIAPI BmEmptyNotify(EFI_EVENT, VOID *) {}

// Signals the ready-to-boot event group: a member event is created, signalled (which signals
// every event of the group) and closed again.
VOID BmSignalReadyToBoot() {
  if (gST->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION) {
    DEBUG((DEBUG_ERROR, "EFI1.1 can't support ReadyToBootEvent!"));
    return;
  }
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status =
      gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BmEmptyNotify, nullptr, &gEfiEventReadyToBootGuid, &Event);
  if (EFI_ERROR(Status)) return;
  gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
}

// A RAM disk made for a network boot: destroyed and freed when the owner goes.
class BmRamDisk {
 public:
  explicit BmRamDisk(EFI_DEVICE_PATH_PROTOCOL *Path = nullptr) : mPath(Path) {}
  BmRamDisk(const BmRamDisk &) = delete;
  BmRamDisk &operator=(const BmRamDisk &) = delete;
  ~BmRamDisk() { Destroy(); }
  VOID Destroy() {
    if (!mPath) return;
    BmDestroyRamDisk(mPath.Get());
    mPath.Reset();
  }

 private:
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> mPath;
};

// An open file or directory, closed when the owner goes.
class BmFileHandle {
 public:
  BmFileHandle() = default;
  BmFileHandle(const BmFileHandle &) = delete;
  BmFileHandle &operator=(const BmFileHandle &) = delete;
  ~BmFileHandle() { Reset(); }
  EFI_FILE_PROTOCOL *Get() const { return mFile; }
  EFI_FILE_PROTOCOL **OutPointer() {
    Reset();
    return &mFile;
  }
  VOID Reset(EFI_FILE_PROTOCOL *File = nullptr) {
    if (mFile != nullptr) mFile->Close(mFile);
    mFile = File;
  }

 private:
  EFI_FILE_PROTOCOL *mFile = nullptr;
};

// ---- Reading a file by device path --------------------------------------------------------

// The file of a firmware volume that a firmware-file node names: its PE32 section, or the
// whole file when it has none.
VOID *BmReadFirmwareVolumeFile(EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = FilePath;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Handle))) return nullptr;
  CONST EFI_GUID *NodeGuid = FvFileNameOfNode(Remaining);
  if (NodeGuid == nullptr) return nullptr;
  // The node may sit at any address: the GUID is copied out before use.
  EFI_GUID FileGuid;
  CopyMem(&FileGuid, NodeGuid, sizeof(FileGuid));

  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID **>(&Volume))) ||
      Volume == nullptr) {
    return nullptr;
  }
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 AuthenticationStatus = 0;
  EFI_STATUS Status =
      Volume->ReadSection(Volume, &FileGuid, EFI_SECTION_PE32, 0, &Buffer, &Size, &AuthenticationStatus);
  if (EFI_ERROR(Status)) {
    if (Buffer != nullptr) FreePool(Buffer);
    Buffer = nullptr;
    Size = 0;
    EFI_FV_FILETYPE Type = 0;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    Status = Volume->ReadFile(Volume, &FileGuid, &Buffer, &Size, &Type, &Attributes, &AuthenticationStatus);
  }
  if (EFI_ERROR(Status)) {
    if (Buffer != nullptr) FreePool(Buffer);
    return nullptr;
  }
  *FileSize = Size;
  return Buffer;
}

// How the file-system way ended: with the file's bytes, with nothing because the path names a
// directory (the read ends there), or with nothing for another reason (the next way is tried).
enum class BmFileSystemRead { Data, Directory, Failed };

// The file that file-path nodes name on a simple file system, opened component by component
// from the root.
BmFileSystemRead BmReadFileSystemFile(EFI_DEVICE_PATH_PROTOCOL *FilePath, VOID **Buffer, UINTN *FileSize) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = FilePath;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Handle))) {
    return BmFileSystemRead::Failed;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  if (EFI_ERROR(
          gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&FileSystem))) ||
      FileSystem == nullptr) {
    return BmFileSystemRead::Failed;
  }
  BmFileHandle Current;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, Current.OutPointer())) || Current.Get() == nullptr) {
    return BmFileSystemRead::Failed;
  }

  // The rest of the path was checked by the caller (its nodes lie within the path). Every node
  // up to the end must be a file-path node; each one's name is copied into a buffer of its own,
  // aligned and terminated even when the node's name is not.
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Remaining; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP) {
      return BmFileSystemRead::Failed;
    }
    UINTN NameSize = DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    PoolPtr<CHAR16> Name = PoolPtr<CHAR16>::AllocateZero(NameSize / sizeof(CHAR16) + 1);
    if (!Name) return BmFileSystemRead::Failed;
    CopyMem(Name.Get(), reinterpret_cast<UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL),
            NameSize & ~(sizeof(CHAR16) - 1));
    EFI_FILE_PROTOCOL *Next = nullptr;
    if (EFI_ERROR(Current.Get()->Open(Current.Get(), &Next, Name.Get(), EFI_FILE_MODE_READ, 0)) || Next == nullptr) {
      return BmFileSystemRead::Failed;
    }
    Current.Reset(Next);
  }

  EFI_FILE_PROTOCOL *File = Current.Get();
  UINTN InfoSize = 0;
  if (File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr) != EFI_BUFFER_TOO_SMALL ||
      InfoSize < SIZE_OF_EFI_FILE_INFO) {
    return BmFileSystemRead::Failed;
  }
  PoolPtr<EFI_FILE_INFO> Info(static_cast<EFI_FILE_INFO *>(AllocatePool(InfoSize)));
  if (!Info || EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.Get())) ||
      InfoSize < SIZE_OF_EFI_FILE_INFO) {
    return BmFileSystemRead::Failed;
  }
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) return BmFileSystemRead::Directory;
  if (Info->FileSize > MAX_UINTN) return BmFileSystemRead::Failed;

  UINTN Size = static_cast<UINTN>(Info->FileSize);
  PoolPtr<VOID> Data(AllocatePool(Size));
  if (!Data || EFI_ERROR(File->Read(File, &Size, Data.Get()))) return BmFileSystemRead::Failed;
  *FileSize = Size;
  *Buffer = Data.Release();
  return BmFileSystemRead::Data;
}

// The file a load-file device serves for the rest of the path (boot policy TRUE).
VOID *BmReadLoadFile(EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = FilePath;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiLoadFileProtocolGuid, &Remaining, &Handle))) return nullptr;
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadFileProtocolGuid, reinterpret_cast<VOID **>(&LoadFile))) ||
      LoadFile == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  if (LoadFile->LoadFile(LoadFile, Remaining, TRUE, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  PoolPtr<VOID> Data(AllocatePool(Size));
  if (!Data || EFI_ERROR(LoadFile->LoadFile(LoadFile, Remaining, TRUE, &Size, Data.Get()))) return nullptr;
  *FileSize = Size;
  return Data.Release();
}

// ---- Memory-type information --------------------------------------------------------------

// A current-usage table is reached through a bare pointer: a search that finds no end within
// this many entries treats the table as holding no entry of the type.
constexpr UINTN MemoryTypeInformationMaxEntries = 256;

// The current-usage entry of Type, or null.
CONST EFI_MEMORY_TYPE_INFORMATION *BmFindMemoryType(CONST EFI_MEMORY_TYPE_INFORMATION *Table, UINT32 Type) {
  for (UINTN Index = 0; Index < MemoryTypeInformationMaxEntries && Table[Index].Type != MemoryTypeInformationEndType;
       Index++) {
    if (Table[Index].Type == Type) return &Table[Index];
  }
  return nullptr;
}

}  // namespace

UINT32 BmNextMemoryTypePages(UINT32 Previous, UINT32 Current, BOOLEAN DefaultSettings) {
  // In 64 bits, so that a current count above two thirds of the 32-bit range does not wrap
  // and pass for a small one; the result saturates at the largest page count.
  UINT64 Next;
  UINT64 Used = Current;
  if (Used + (Used >> 1) < Previous) {
    Next = DefaultSettings ? Used + (Used >> 2) : Previous;  // more than 150 % reserved
  } else if (Used > Previous) {
    Next = Used + (Used >> 2);  // too little reserved
  } else {
    Next = Previous;
  }
  if (Next > MAX_UINT32) Next = MAX_UINT32;
  // A few pages are not worth a bin of their own; keep at least four.
  if (Next > 0 && Next < 4) Next = 4;
  return static_cast<UINT32>(Next);
}

VOID BmUpdateMemoryTypeInformation() {
  EFI_BOOT_MODE BootMode = GetBootModeHob();
  if (BootMode == BOOT_IN_RECOVERY_MODE) return;
  BOOLEAN DefaultSettings = BootMode == BOOT_WITH_DEFAULT_SETTINGS;

  BOOLEAN VariablePresent = FALSE;
  if (!DefaultSettings) {
    UINTN Size = 0;
    VariablePresent = gRT->GetVariable(const_cast<CHAR16 *>(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME),
                                       &gEfiMemoryTypeInformationGuid, nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
  }

  VOID *Table = nullptr;
  if (EFI_ERROR(EfiGetSystemConfigurationTable(&gEfiMemoryTypeInformationGuid, &Table)) || Table == nullptr) return;
  CONST auto *CurrentUsage = static_cast<CONST EFI_MEMORY_TYPE_INFORMATION *>(Table);

  // The previous settings: this boot's hand-off data. Only whole entries up to the terminator
  // are used; a block without a terminator is not trusted at all.
  VOID *Hob = GetFirstGuidHob(&gEfiMemoryTypeInformationGuid);
  if (Hob == nullptr) return;
  UINTN HobEntries = GET_GUID_HOB_DATA_SIZE(Hob) / sizeof(EFI_MEMORY_TYPE_INFORMATION);
  PoolPtr<EFI_MEMORY_TYPE_INFORMATION> Previous = PoolPtr<EFI_MEMORY_TYPE_INFORMATION>::Copy(
      HobEntries * sizeof(EFI_MEMORY_TYPE_INFORMATION), GET_GUID_HOB_DATA(Hob));
  if (!Previous) return;
  UINTN Count = 0;
  while (Count < HobEntries && Previous[Count].Type != MemoryTypeInformationEndType) Count++;
  if (Count == HobEntries) return;

  DEBUG((DEBUG_INFO, "Memory  Previous  Current    Next   \n"));
  DEBUG((DEBUG_INFO, " Type    Pages     Pages     Pages  \n"));
  DEBUG((DEBUG_INFO, "======  ========  ========  ========\n"));

  BOOLEAN Changed = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST EFI_MEMORY_TYPE_INFORMATION *Current = BmFindMemoryType(CurrentUsage, Previous[Index].Type);
    if (Current == nullptr) continue;
    UINT32 PreviousPages = Previous[Index].NumberOfPages;
    UINT32 Next = BmNextMemoryTypePages(PreviousPages, Current->NumberOfPages, DefaultSettings);
    if (Next != PreviousPages) {
      Previous[Index].NumberOfPages = Next;
      Changed = TRUE;
    }
    DEBUG((DEBUG_INFO, "  %02x    %08x  %08x  %08x\n", Previous[Index].Type, PreviousPages, Current->NumberOfPages,
           Next));
  }

  if (Changed || !VariablePresent) {
    EFI_STATUS Status = BmSetVariableReportingFailure(
        EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &gEfiMemoryTypeInformationGuid, MemoryTypeInformationAttributes,
        (Count + 1) * sizeof(EFI_MEMORY_TYPE_INFORMATION), Previous.Get());
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Memory Type Information settings cannot be saved. OS S4 may fail!\n"));
    } else if (Changed) {
      DEBUG((DEBUG_INFO, "Memory Type Information settings change.\n"));
    }
  }
}

EFI_STATUS BmSetVariableReportingFailure(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 Attributes,
                                         UINTN DataSize, CONST VOID *Data) {
  // SetVariable takes non-const pointers but writes through none of them.
  EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(VariableName), const_cast<EFI_GUID *>(VendorGuid),
                                       Attributes, DataSize, const_cast<VOID *>(Data));
  if (!EFI_ERROR(Status)) return Status;

  UINTN NameSize = StrSize(VariableName);
  UINTN RecordSize;
  // A write too large for any record cannot be reported; nor can one without memory for it.
  if (__builtin_add_overflow(sizeof(STATUS_CODE_SET_VARIABLE_DATA) + NameSize, DataSize, &RecordSize)) return Status;
  // Zeroed, so the padding after the fixed part carries nothing from earlier use of the pool.
  PoolPtr<UINT8> Record = PoolPtr<UINT8>::AllocateZero(RecordSize);
  if (!Record) return Status;
  auto *Header = reinterpret_cast<STATUS_CODE_SET_VARIABLE_DATA *>(Record.Get());
  CopyGuid(&Header->Guid, VendorGuid);
  Header->NameSize = NameSize;
  Header->DataSize = DataSize;
  Header->SetStatus = Status;
  Header->Attributes = Attributes;
  CopyMem(Record.Get() + sizeof(STATUS_CODE_SET_VARIABLE_DATA), VariableName, NameSize);
  if (DataSize != 0) CopyMem(Record.Get() + sizeof(STATUS_CODE_SET_VARIABLE_DATA) + NameSize, Data, DataSize);
  ReportStatusCodeEx(EFI_ERROR_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | BOOT_MANAGER_EC_SET_VARIABLE_FAILED, 0, nullptr,
                     &gStatusCodeDataTypeVariableGuid, Record.Get(), RecordSize);
  return Status;
}

// ---- Images -------------------------------------------------------------------------------

BOOLEAN BmIsBootImageValid(CONST VOID *FileBuffer, UINTN FileSize) {
  if (FileBuffer == nullptr || FileSize < DosHeaderSize) return FALSE;
  CONST UINT8 *Bytes = static_cast<CONST UINT8 *>(FileBuffer);
  UINTN PeOffset = ReadUnaligned32(Bytes + DosPeOffsetField);
  if (PeOffset >= FileSize) return FALSE;
  if (ReadUnaligned16(Bytes) != DosSignature) return FALSE;
  // PeOffset < FileSize, so the subtraction cannot wrap.
  if (PeHeadersCheckedSize > FileSize - PeOffset) return FALSE;
  CONST UINT8 *Pe = Bytes + PeOffset;
  if (ReadUnaligned32(Pe) != PeSignature) return FALSE;
  UINT16 Magic = ReadUnaligned16(Pe + PeOptionalMagicField);
  if (Magic != Pe32Magic && Magic != Pe32PlusMagic) return FALSE;
  UINT16 Machine = ReadUnaligned16(Pe + PeMachineField);
  if (Machine != MachineX64 && Machine != MachineEbc) return FALSE;
  return ReadUnaligned16(Pe + PeSubsystemField) == SubsystemEfiApplication;
}

VOID *BmReadFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize) {
  ASSERT((FilePath != NULL && FileSize != NULL));
  if (FileSize == nullptr) return nullptr;
  *FileSize = 0;
  // The path may come from a variable: it is checked once here, and the ways below walk the
  // copy, whose nodes all lie within it.
  if (FilePath == nullptr || !DevicePathView::FromPointer(FilePath)) return nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DuplicateDevicePath(FilePath));
  if (!Path) return nullptr;

  UINTN Size = 0;
  VOID *Buffer = BmReadFirmwareVolumeFile(Path.Get(), &Size);
  if (Buffer == nullptr) {
    switch (BmReadFileSystemFile(Path.Get(), &Buffer, &Size)) {
      case BmFileSystemRead::Data: break;
      case BmFileSystemRead::Directory: return nullptr;
      case BmFileSystemRead::Failed:
      default: Buffer = BmReadLoadFile(Path.Get(), &Size); break;
    }
  }
  if (Buffer == nullptr) return nullptr;
  *FileSize = Size;
  return Buffer;
}

VOID *BmGetBootImage(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_DEVICE_PATH_PROTOCOL **FullPath, UINTN *FileSize) {
  ASSERT((FilePath != NULL && FullPath != NULL && FileSize != NULL));
  if (FullPath == nullptr || FileSize == nullptr) return nullptr;
  *FullPath = nullptr;
  *FileSize = 0;
  if (FilePath == nullptr) return nullptr;

  VOID *FileBuffer = nullptr;
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Candidate = nullptr;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Next = BmGetNextLoadOptionDevicePath(FilePath, Candidate);
    if (Candidate != nullptr) FreePool(Candidate);
    Candidate = Next;
    if (Candidate == nullptr) break;
    FileBuffer = BmReadFileByDevicePath(Candidate, &Size);
    if (FileBuffer == nullptr) continue;
    if (BmIsBootImageValid(FileBuffer, Size)) break;
    // Not a boot image: a RAM disk made to find it is of no further use.
    if (EFI_DEVICE_PATH_PROTOCOL *RamDisk = BmGetRamDiskDevicePath(FilePath)) {
      BmDestroyRamDisk(RamDisk);
      FreePool(RamDisk);
    }
    FreePool(FileBuffer);
    FileBuffer = nullptr;
  }

  CHAR16 *OptionText = DevicePathToText(FilePath);
  CHAR16 *FullText = Candidate != nullptr ? DevicePathToText(Candidate) : nullptr;
  DEBUG((DEBUG_INFO, "[Bds] Expand "));
  DEBUG((DEBUG_INFO, "%s", OptionText));
  DEBUG((DEBUG_INFO, " -> "));
  DEBUG((DEBUG_INFO, "%s", FullText));
  DEBUG((DEBUG_INFO, "\n"));
  if (OptionText != nullptr) FreePool(OptionText);
  if (FullText != nullptr) FreePool(FullText);

  *FullPath = Candidate;
  *FileSize = FileBuffer != nullptr ? Size : 0;
  return FileBuffer;
}

// ---- Booting ------------------------------------------------------------------------------

UINTN BmFindBootOptionNumber(CONST BM_LOAD_OPTION *Key) {
  ASSERT(Key != NULL);
  if (Key == nullptr) return LoadOptionNumberUnassigned;

  // The record's own number, when its variable still holds this very option.
  if (Key->OptionNumber < LoadOptionNumberMax) {
    CHAR16 Name[BmOptionNameLength];
    BmBuildOptionName(Name, sizeof(Name), LoadOptionTypeBoot, Key->OptionNumber);
    BM_LOAD_OPTION Stored;
    if (!EFI_ERROR(BmVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Stored))) {
      BOOLEAN Same = BmIsSameLoadOption(Key, &Stored);
      BmFreeLoadOption(&Stored);
      if (Same) return Key->OptionNumber;
    }
  }

  // Otherwise the first boot option equal to it.
  UINTN Count = 0;
  BM_LOAD_OPTION *Options = BmGetBootOptions(&Count);
  INTN Found = BmFindLoadOption(Key, Options, Count);
  UINTN Number = Found >= 0 ? Options[Found].OptionNumber : LoadOptionNumberUnassigned;
  if (Options != nullptr) BmFreeLoadOptions(Options, Count);
  return Number;
}

namespace {

// The number of a Boot#### outside BootOrder that holds an option equal to Key: a temporary
// option an earlier boot of the same record left behind. LoadOptionNumberUnassigned when none.
// Reusing it keeps repeated temporary boots (a machine that finds nothing to boot at every
// start) from adding one variable per attempt until the store is full.
UINTN BmFindTemporaryBootOption(CONST BM_LOAD_OPTION *Key) {
  UINTN NameBytes = 64 * sizeof(CHAR16);
  PoolPtr<CHAR16> Name = PoolPtr<CHAR16>::Allocate(NameBytes);
  if (!Name) return LoadOptionNumberUnassigned;
  Name.Get()[0] = u'\0';
  EFI_GUID Guid{};
  // Bounded: a variable service that never answers EFI_NOT_FOUND ends the walk.
  for (UINTN Walked = 0; Walked < 0x10000; Walked++) {
    UINTN Size = NameBytes;
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      PoolPtr<CHAR16> Larger = PoolPtr<CHAR16>::Allocate(Size);
      if (!Larger) return LoadOptionNumberUnassigned;
      CopyMem(Larger.Get(), Name.Get(), NameBytes);
      Name.Reset(Larger.Release());
      NameBytes = Size;
      Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    }
    if (EFI_ERROR(Status)) return LoadOptionNumberUnassigned;
    BM_LOAD_OPTION_TYPE Type;
    UINT16 Number = 0;
    if (!CompareGuid(&Guid, &gEfiGlobalVariableGuid) || !BmIsValidLoadOptionVariableName(Name.Get(), &Type, &Number) ||
        Type != LoadOptionTypeBoot) {
      continue;
    }
    BM_LOAD_OPTION Stored;
    if (EFI_ERROR(BmVariableToLoadOption(Name.Get(), &gEfiGlobalVariableGuid, &Stored))) continue;
    const BOOLEAN Same = BmIsSameLoadOption(Key, &Stored);
    BmFreeLoadOption(&Stored);
    if (Same) return Number;
  }
  return LoadOptionNumberUnassigned;
}

// True for the optional data that marks an option created by the enumeration.
BOOLEAN BmIsAutoCreatedOption(CONST BM_LOAD_OPTION *Option) {
  return Option->OptionalDataSize == sizeof(EFI_GUID) && Option->OptionalData != nullptr &&
         CompareMem(Option->OptionalData, &BmAutoCreatedOptionGuid, sizeof(EFI_GUID)) == 0;
}

// Loads the image behind the option's path. The RAM disk that a network boot made for it is
// handed to RamDisk. EFI_NOT_FOUND when no boot image was found, else LoadImage's status.
EFI_STATUS BmLoadBootImage(BM_LOAD_OPTION *BootOption, EFI_HANDLE *ImageHandle, EFI_DEVICE_PATH_PROTOCOL **RamDisk) {
  // Connecting makes the devices along a full path exist; a short-form path may still expand
  // when nothing connected, so the result does not matter.
  BmConnectDevicePath(BootOption->FilePath, nullptr);

  EFI_DEVICE_PATH_PROTOCOL *FullPath = nullptr;
  UINTN FileSize = 0;
  VOID *FileBuffer = BmGetBootImage(BootOption->FilePath, &FullPath, &FileSize);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FullPathOwner(FullPath);
  if (FileBuffer == nullptr) return EFI_NOT_FOUND;
  PoolPtr<VOID> Buffer(FileBuffer);

  *RamDisk = BmGetRamDiskDevicePath(FullPath);
  ReportStatusCode(EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | BOOT_MANAGER_PC_IMAGE_LOAD);
  return gBS->LoadImage(TRUE, gImageHandle, FullPath, Buffer.Get(), FileSize, ImageHandle);
}

}  // namespace

VOID BmBoot(BM_LOAD_OPTION *BootOption) {
  if (BootOption == nullptr) return;
  if (BootOption->FilePath == nullptr || BootOption->OptionType != LoadOptionTypeBoot) {
    BootOption->Status = EFI_INVALID_PARAMETER;
    return;
  }

  // A record that matches no Boot#### gets one for this boot: outside BootOrder, and kept after
  // it, so that BootCurrent always names a variable that describes what runs. One that an
  // earlier boot of the same record left is used again.
  UINTN OptionNumber = BmFindBootOptionNumber(BootOption);
  if (OptionNumber == LoadOptionNumberUnassigned) OptionNumber = BmFindTemporaryBootOption(BootOption);
  if (OptionNumber == LoadOptionNumberUnassigned) {
    UINT16 FreeNumber = 0;
    EFI_STATUS Status = BmGetFreeOptionNumber(LoadOptionTypeBoot, &FreeNumber);
    if (!EFI_ERROR(Status)) {
      UINTN OwnNumber = BootOption->OptionNumber;
      BootOption->OptionNumber = FreeNumber;
      Status = BmLoadOptionToVariable(BootOption);
      BootOption->OptionNumber = OwnNumber;
    }
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[Bds] Failed to create Boot#### for a temporary boot - %r!\n", Status));
      BootOption->Status = Status;
      return;
    }
    OptionNumber = FreeNumber;
  }

  UINT16 BootCurrent = static_cast<UINT16>(OptionNumber);
  BmSetVariableReportingFailure(u"BootCurrent", &gEfiGlobalVariableGuid, BootCurrentAttributes, sizeof(BootCurrent),
                                &BootCurrent);

  if (BmIsBootManagerMenuFilePath(BootOption->FilePath)) {
    // The boot manager menu is part of this firmware, not a boot: no ready-to-boot, no repair.
    // No hot keys are registered here, so stopping their service unregisters nothing.
    DEBUG((DEBUG_INFO, "[Bds] Booting Boot Manager Menu.\n"));
    DEBUG((DEBUG_INFO, "[Bds]Stop Hotkey Service!\n"));
  } else {
    BmSignalReadyToBoot();
    ReportStatusCode(EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_PC_READY_TO_BOOT_EVENT);
    BmRepairAllControllers(0);
  }

  BmUpdateMemoryTypeInformation();

  if (BootOption->Description != nullptr) {
    DEBUG((DEBUG_INFO | DEBUG_LOAD, "[Bds]Booting %s\n", BootOption->Description));
  } else {
    DEBUG((DEBUG_INFO | DEBUG_LOAD, "[Bds]Booting from unknown device path\n"));
  }

  // Legacy (BBS) options name no image this firmware can start.
  if (DevicePathType(BootOption->FilePath) == BBS_DEVICE_PATH) {
    BootOption->Status = EFI_UNSUPPORTED;
    return;
  }

  EFI_HANDLE ImageHandle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *RamDiskPath = nullptr;
  EFI_STATUS Status = BmLoadBootImage(BootOption, &ImageHandle, &RamDiskPath);
  BmRamDisk RamDisk(RamDiskPath);
  if (EFI_ERROR(Status)) {
    ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR,
                     EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_EC_BOOT_OPTION_LOAD_ERROR);
    BootOption->Status = Status;
    return;  // BootCurrent stays: the attempt did not complete
  }

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded));
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status) && Loaded != nullptr) {
    // The option's own data (not a copy): it lives as long as the record, which outlives the
    // image. An auto-created option's data is only its marker, not for the image.
    if (!BmIsAutoCreatedOption(BootOption)) {
      Loaded->LoadOptionsSize = BootOption->OptionalDataSize;
      Loaded->LoadOptions = BootOption->OptionalData;
    }
    Loaded->ParentHandle = nullptr;
  }

  gBS->SetWatchdogTimer(BootWatchdogSeconds, 0, 0, nullptr);
  ReportStatusCode(EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | BOOT_MANAGER_PC_IMAGE_START);
  // Exit data of an earlier attempt belongs to the caller; this attempt's replaces the pointer.
  BootOption->ExitData = nullptr;
  BootOption->ExitDataSize = 0;
  Status = gBS->StartImage(ImageHandle, &BootOption->ExitDataSize, &BootOption->ExitData);
  DEBUG((DEBUG_INFO | DEBUG_LOAD, "Image Return Status = %r\n", Status));
  BootOption->Status = Status;
  if (EFI_ERROR(Status)) {
    ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR,
                     EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_EC_BOOT_OPTION_FAILED);
  }

  RamDisk.Destroy();
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  EFI_BOOT_LOGO_PROTOCOL *BootLogo = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiBootLogoProtocolGuid, nullptr, reinterpret_cast<VOID **>(&BootLogo))) &&
      BootLogo != nullptr) {
    Status = BootLogo->SetBootLogo(BootLogo, nullptr, 0, 0, 0, 0);
    ASSERT_EFI_ERROR(Status);
  }

  // SetVariable takes a non-const name but does not write through it.
  Status = gRT->SetVariable(const_cast<CHAR16 *>(u"BootCurrent"), &gEfiGlobalVariableGuid, 0, 0, nullptr);
  ASSERT((Status == EFI_SUCCESS || Status == EFI_NOT_FOUND));
}
