// Boot option enumeration: one option per bootable device, named by a chain of description
// handlers, made unique, and reconciled with the options stored in the variables.
#include "InternalBm.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <IndustryStandard/Nvme.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

namespace {

constexpr UINT16 UsbEnglishLanguage = 0x0409;
constexpr UINTN AtaIdentifySize = 512;
constexpr UINTN AtaModelOffset = 54;
constexpr UINTN AtaModelLength = 40;
constexpr UINTN AtaSerialOffset = 20;
constexpr UINTN AtaSerialLength = 20;
constexpr UINTN ScsiInquirySize = 96;
constexpr UINTN NvmeIdentifySize = 4096;
constexpr UINT8 NvmeAdminIdentify = 0x06;
constexpr UINT32 NvmeIdentifyController = 1;
constexpr UINT64 NvmeIdentifyTimeout = 50000000;  // 100 ns units: 5 seconds
constexpr UINTN NetworkDescriptionSize = 72;

template <typename T>
T *BmHandleProtocol(EFI_HANDLE Handle, EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &Guid, &Interface))) return nullptr;
  return static_cast<T *>(Interface);
}

// The nodes of a path that a driver installed, up to its first end node, checked once; a
// malformed path has no nodes.
DevicePathNodeRange BmFirstInstanceNodes(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  DevicePathView View = DevicePathView::FromPointer(Path);
  return {View.Bytes(), View.FirstInstanceSize()};
}

CHAR16 *BmCopyString(CONST CHAR16 *Text) { return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text), Text)); }

// ATA identify strings store two characters per word with the first in the high byte. Each
// byte is widened as a signed 8-bit value, so bytes above 0x7F give 0xFF80-0xFFFF.
VOID BmCopyAtaString(CHAR16 *Destination, CONST UINT8 *Source, UINTN Length) {
  for (UINTN Index = 0; Index + 1 < Length; Index += 2) {
    Destination[Index] = static_cast<CHAR16>(static_cast<INT16>(static_cast<INT8>(Source[Index + 1])));
    Destination[Index + 1] = static_cast<CHAR16>(static_cast<INT16>(static_cast<INT8>(Source[Index])));
  }
}

// Copies an ASCII field of at most Length bytes (ending early at a NUL byte).
VOID BmCopyAsciiField(CHAR16 *Destination, CONST UINT8 *Source, UINTN Length) {
  for (UINTN Index = 0; Index < Length && Source[Index] != 0; Index++) Destination[Index] = Source[Index];
}

}  // namespace

VOID BmEliminateExtraSpaces(CHAR16 *Str) {
  if (Str == nullptr) return;
  UINTN Kept = 0;
  for (UINTN Index = 0; Str[Index] != 0; Index++) {
    if (Str[Index] == u' ' && (Kept == 0 || Str[Kept - 1] == u' ')) continue;
    Str[Kept++] = Str[Index];
  }
  Str[Kept] = 0;
}

CHAR16 *BmGetUsbDescription(EFI_HANDLE Handle) {
  auto *UsbIo = BmHandleProtocol<EFI_USB_IO_PROTOCOL>(Handle, gEfiUsbIoProtocolGuid);
  if (UsbIo == nullptr) return nullptr;
  EFI_USB_DEVICE_DESCRIPTOR Descriptor;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Descriptor))) return nullptr;

  // A string that cannot be read counts as empty.
  CONST UINT8 Indices[3] = {Descriptor.StrManufacturer, Descriptor.StrProduct, Descriptor.StrSerialNumber};
  CHAR16 *Strings[3] = {};
  static constexpr CHAR16 Empty[] = u"";
  BOOLEAN AnyRead = FALSE;
  UINTN TotalSize = 0;
  for (UINTN Index = 0; Index < 3; Index++) {
    if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, UsbEnglishLanguage, Indices[Index], &Strings[Index])) ||
        Strings[Index] == nullptr) {
      Strings[Index] = nullptr;
    } else {
      AnyRead = TRUE;
    }
    TotalSize += StrSize(Strings[Index] != nullptr ? Strings[Index] : Empty);
  }
  if (!AnyRead) return nullptr;

  // The three terminators leave room for the two separating spaces and the final NUL.
  CHAR16 *Description = static_cast<CHAR16 *>(AllocateZeroPool(TotalSize));
  ASSERT((Description != NULL));
  if (Description != nullptr) {
    UINTN Count = TotalSize / sizeof(CHAR16);
    for (UINTN Index = 0; Index < 3; Index++) {
      if (Index != 0) UnicodeAppendS(Description, Count, u" ");
      UnicodeAppendS(Description, Count, Strings[Index] != nullptr ? Strings[Index] : Empty);
    }
    BmEliminateExtraSpaces(Description);
  }
  for (CHAR16 *String : Strings) {
    if (String != nullptr) FreePool(String);
  }
  return Description;
}

CHAR16 *BmGetDiskInfoDescription(EFI_HANDLE Handle) {
  auto *DiskInfo = BmHandleProtocol<EFI_DISK_INFO_PROTOCOL>(Handle, gEfiDiskInfoProtocolGuid);
  if (DiskInfo == nullptr) return nullptr;

  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoIdeInterfaceGuid) ||
      CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoAhciInterfaceGuid)) {
    PoolPtr<UINT8> Identify = PoolPtr<UINT8>::AllocateZero(AtaIdentifySize);
    ASSERT((Identify.Get() != NULL));
    if (!Identify) return nullptr;
    UINT32 Size = AtaIdentifySize;
    if (EFI_ERROR(DiskInfo->Identify(DiskInfo, Identify.Get(), &Size))) return nullptr;
    // Model (40 characters), a space, serial number (20 characters), terminator.
    constexpr UINTN Length = AtaModelLength + 1 + AtaSerialLength + 1;
    CHAR16 *Description = static_cast<CHAR16 *>(AllocateZeroPool(Length * sizeof(CHAR16)));
    ASSERT((Description != NULL));
    if (Description == nullptr) return nullptr;
    BmCopyAtaString(Description, Identify.Get() + AtaModelOffset, AtaModelLength);
    Description[AtaModelLength] = u' ';
    BmCopyAtaString(Description + AtaModelLength + 1, Identify.Get() + AtaSerialOffset, AtaSerialLength);
    BmEliminateExtraSpaces(Description);
    return Description;
  }

  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoScsiInterfaceGuid)) {
    PoolPtr<UINT8> Inquiry = PoolPtr<UINT8>::AllocateZero(ScsiInquirySize);
    ASSERT((Inquiry.Get() != NULL));
    if (!Inquiry) return nullptr;
    UINT32 Size = ScsiInquirySize;
    if (EFI_ERROR(DiskInfo->Inquiry(DiskInfo, Inquiry.Get(), &Size))) return nullptr;
    // Vendor (8 characters), a space, product (16 characters), terminator.
    constexpr UINTN Length = 8 + 1 + 16 + 1;
    CHAR16 *Description = static_cast<CHAR16 *>(AllocateZeroPool(Length * sizeof(CHAR16)));
    ASSERT((Description != NULL));
    if (Description == nullptr) return nullptr;
    BmCopyAsciiField(Description, Inquiry.Get() + 8, 8);
    Description[8] = u' ';
    BmCopyAsciiField(Description + 9, Inquiry.Get() + 16, 16);
    BmEliminateExtraSpaces(Description);
    return Description;
  }

  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoSdMmcInterfaceGuid)) {
    for (DevicePathNode Node : BmFirstInstanceNodes(DevicePathFromHandle(Handle))) {
      if (Node.Type() != MESSAGING_DEVICE_PATH) continue;
      if (Node.SubType() == MSG_SD_DP) return BmCopyString(u"SD Device");
      if (Node.SubType() == MSG_EMMC_DP) return BmCopyString(u"eMMC Device");
      return nullptr;
    }
  }
  return nullptr;
}

CHAR16 *BmGetNetworkDescription(EFI_HANDLE Handle) {
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiLoadFileProtocolGuid, nullptr, gImageHandle, Handle,
                                  EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path), gImageHandle,
                                  Handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  DevicePathNodeRange Nodes = BmFirstInstanceNodes(Path);

  // The first MAC node, then each optional node in its fixed place.
  auto Node = Nodes.begin();
  while (Node != Nodes.end() && !(*Node).Is(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)) ++Node;
  if (Node == Nodes.end() || (*Node).BodySize() < 6) return nullptr;
  CONST UINT8 *Mac = (*Node).Body();
  ++Node;

  auto IsNext = [&Node, &Nodes](UINT8 SubType) {
    return Node != Nodes.end() && (*Node).Is(MESSAGING_DEVICE_PATH, SubType);
  };
  BOOLEAN HasVlan = FALSE;
  UINT16 VlanId = 0;
  if (IsNext(MSG_VLAN_DP) && (*Node).Length >= sizeof(VLAN_DEVICE_PATH)) {
    HasVlan = TRUE;
    VlanId = ReadUnaligned16((*Node).Body());
    ++Node;
  }
  if (IsNext(MSG_WIFI_DP)) ++Node;
  BOOLEAN IsIPv6 = FALSE;
  if (IsNext(MSG_IPv4_DP) || IsNext(MSG_IPv6_DP)) {
    IsIPv6 = (*Node).SubType() == MSG_IPv6_DP;
    ++Node;
  }
  if (IsNext(MSG_DNS_DP)) ++Node;
  BOOLEAN IsHttp = IsNext(MSG_URI_DP);

  CHAR16 *Description = static_cast<CHAR16 *>(AllocatePool(NetworkDescriptionSize));
  ASSERT((Description != NULL));
  if (Description == nullptr) return nullptr;
  CONST CHAR16 *Kind = IsHttp ? u"HTTP" : u"PXE";
  UINTN Version = IsIPv6 ? 6 : 4;
  if (HasVlan) {
    UnicodeFormat(Description, NetworkDescriptionSize, u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x VLAN%d)", Kind, Version,
                  Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5], VlanId);
  } else {
    UnicodeFormat(Description, NetworkDescriptionSize, u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x)", Kind, Version, Mac[0],
                  Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  }
  return Description;
}

CHAR16 *BmGetLoadFileDescription(EFI_HANDLE Handle) {
  if (BmHandleProtocol<EFI_LOAD_FILE_PROTOCOL>(Handle, gEfiLoadFileProtocolGuid) == nullptr) return nullptr;
  for (DevicePathNode Node : BmFirstInstanceNodes(DevicePathFromHandle(Handle))) {
    if (!Node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) continue;
    // The name fills the node after its header; it is copied with a terminator of its own so
    // that a name without one stays inside the node.
    UINTN Characters = (Node.Length - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
    CHAR16 *Description = static_cast<CHAR16 *>(AllocateZeroPool((Characters + 1) * sizeof(CHAR16)));
    ASSERT((Description != NULL));
    if (Description == nullptr) return nullptr;
    CONST UINT8 *Name = Node.Bytes + SIZE_OF_FILEPATH_DEVICE_PATH;
    for (UINTN Index = 0; Index < Characters; Index++) {
      Description[Index] = ReadUnaligned16(Name + Index * sizeof(CHAR16));
      if (Description[Index] == 0) break;
    }
    return Description;
  }
  return nullptr;
}

CHAR16 *BmGetNvmeDescription(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(Handle);
  if (DevicePath == nullptr) return nullptr;
  EFI_HANDLE Controller = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiNvmExpressPassThruProtocolGuid, &DevicePath, &Controller))) return nullptr;
  DevicePathNodeRange Remaining = BmFirstInstanceNodes(DevicePath);
  if (Remaining.IsEmpty() || !Remaining.Front().Is(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP) ||
      Remaining.Front().Length < OFFSET_OF(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid)) {
    return nullptr;
  }
  UINT32 NamespaceId = ReadUnaligned32(Remaining.Front().Body());

  auto *PassThru = BmHandleProtocol<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Controller, gEfiNvmExpressPassThruProtocolGuid);
  ASSERT((PassThru != NULL));
  if (PassThru == nullptr) return nullptr;

  PoolPtr<UINT8> ControllerData = PoolPtr<UINT8>::AllocateZero(NvmeIdentifySize);
  ASSERT((ControllerData.Get() != NULL));
  if (!ControllerData) return nullptr;
  EFI_NVM_EXPRESS_COMMAND Command;
  EFI_NVM_EXPRESS_COMPLETION Completion;
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet;
  ZeroMem(&Command, sizeof(Command));
  ZeroMem(&Completion, sizeof(Completion));
  ZeroMem(&Packet, sizeof(Packet));
  Command.Cdw0.Opcode = NvmeAdminIdentify;
  Command.Nsid = 0;
  Command.Cdw10 = NvmeIdentifyController;
  Command.Flags = CDW10_VALID;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  Packet.TransferBuffer = ControllerData.Get();
  Packet.TransferLength = NvmeIdentifySize;
  Packet.CommandTimeout = NvmeIdentifyTimeout;
  Packet.QueueType = NVME_ADMIN_QUEUE;
  if (EFI_ERROR(PassThru->PassThru(PassThru, 0, &Packet, nullptr))) return nullptr;

  // Model (40), a space, serial (20), a space, the namespace id in decimal (up to 39).
  constexpr UINTN ModelLength = sizeof(NVME_ADMIN_CONTROLLER_DATA::Mn);
  constexpr UINTN SerialLength = sizeof(NVME_ADMIN_CONTROLLER_DATA::Sn);
  constexpr UINTN Length = ModelLength + 1 + SerialLength + 1 + 39;
  CHAR16 *Description = static_cast<CHAR16 *>(AllocateZeroPool(Length * sizeof(CHAR16)));
  ASSERT((Description != NULL));
  if (Description == nullptr) return nullptr;
  CONST UINT8 *Data = ControllerData.Get();
  UINTN Position = 0;
  for (UINTN Index = 0; Index < ModelLength; Index++) {
    Description[Position++] = Data[OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Mn) + Index];
  }
  Description[Position++] = u' ';
  for (UINTN Index = 0; Index < SerialLength; Index++) {
    Description[Position++] = Data[OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Sn) + Index];
  }
  Description[Position++] = u' ';
  UnicodeFormat(Description + Position, (Length - Position) * sizeof(CHAR16), u"%d", NamespaceId);
  BmEliminateExtraSpaces(Description);
  return Description;
}

CHAR16 *BmGetMiscDescription(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
  ASSERT((Path != NULL));
  if (Path == nullptr) return BmCopyString(u"Misc Device");

  auto *BlockIo = BmHandleProtocol<EFI_BLOCK_IO_PROTOCOL>(Handle, gEfiBlockIoProtocolGuid);
  CONST CHAR16 *Text = nullptr;
  DevicePathNodeRange Nodes = BmFirstInstanceNodes(Path);
  for (auto Node = Nodes.begin(); Text == nullptr && Node != Nodes.end(); ++Node) {
    UINT8 Type = (*Node).Type();
    UINT8 SubType = (*Node).SubType();
    if (Type == ACPI_DEVICE_PATH && (*Node).Length >= 8 && (ReadUnaligned32((*Node).Body()) >> 16) == 0x0604) {
      Text = u"Floppy";
    } else if (Type == HARDWARE_DEVICE_PATH && SubType == HW_CONTROLLER_DP) {
      if (BlockIo == nullptr) {
        Text = u"Misc Device";
      } else {
        Text = BlockIo->Media->RemovableMedia ? u"Removable Disk" : u"Hard Drive";
      }
    } else if (Type == MESSAGING_DEVICE_PATH) {
      // Only the last real node (logical units after it aside) tells the kind of device.
      auto After = Node;
      ++After;
      while (After != Nodes.end() && (*After).Is(MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP)) ++After;
      if (After == Nodes.end()) {
        switch (SubType) {
          case MSG_ATAPI_DP:
          case MSG_SATA_DP:
            ASSERT((BlockIo != NULL));
            Text = (BlockIo != nullptr && BlockIo->Media->RemovableMedia) ? u"DVD/CDROM" : u"Hard Drive";
            break;
          case MSG_SCSI_DP: Text = u"SCSI Device"; break;
          case MSG_USB_DP: Text = u"USB Device"; break;
          default: break;
        }
      }
    }
  }
  if (Text == nullptr) {
    Text = BmHandleProtocol<VOID>(Handle, gEfiSimpleFileSystemProtocolGuid) != nullptr ? u"Non-Block Boot Device"
                                                                                       : u"Misc Device";
  }
  return BmCopyString(Text);
}

namespace {

constexpr BM_GET_BOOT_DESCRIPTION mBmBootDescriptionHandlers[] = {
    BmGetUsbDescription,      BmGetDiskInfoDescription, BmGetNetworkDescription,
    BmGetLoadFileDescription, BmGetNvmeDescription,     BmGetMiscDescription,
};

}  // namespace

CHAR16 *BmGetBootDescription(EFI_HANDLE Handle) {
  for (BM_GET_BOOT_DESCRIPTION Handler : mBmBootDescriptionHandlers) {
    PoolPtr<CHAR16> Description(Handler(Handle));
    if (!Description) continue;
    // "UEFI " and the handler's text; 12 bytes cover the prefix.
    UINTN Size = StrSize(Description.Get()) + 12;
    CHAR16 *Full = static_cast<CHAR16 *>(AllocateZeroPool(Size));
    ASSERT((Full != NULL));
    if (Full == nullptr) return nullptr;
    UnicodeFormat(Full, Size, u"UEFI %s", Description.Get());
    return Full;
  }
  return nullptr;
}

BOOLEAN BmIsBootManagerMenuFilePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) return FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE FvHandle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &FvHandle))) return FALSE;
  CONST EFI_GUID *FileName = FvFileNameOfNode(Remaining);
  return FileName != nullptr && CompareGuid(FileName, &BootManagerMenuFile);
}

VOID BmMakeDescriptionsUnique(BM_LOAD_OPTION *Options, UINTN Count) {
  if (Options == nullptr || Count == 0 || Count > MAX_UINTN / 4) return;
  UINTN Digits = 0;
  for (UINTN Left = Count; Left != 0; Left /= 10) Digits++;
  UINTN SuffixSize = sizeof(CHAR16) + Digits * sizeof(CHAR16);

  // The texts met so far, in a hash table: each group names the first option with its text
  // (which keeps it) and how many options share it. Every option costs one look-up, however
  // many devices there are and however few of their descriptions agree.
  struct Group {
    UINTN First;  // index + 1 of the option whose text the group shares; 0 for an empty slot
    UINTN Count;
    UINT64 Hash;
  };
  // At most half the slots in use keeps the probe sequences short.
  UINTN Mask = 15;
  while (Mask < 2 * Count) Mask = Mask * 2 + 1;
  PoolPtr<Group> Groups = PoolPtr<Group>::AllocateZero(Mask + 1);
  ASSERT((Groups.Get() != NULL));
  if (!Groups) return;
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST CHAR16 *Text = Options[Index].Description;
    if (Text == nullptr) continue;
    BmHash Hash;
    Hash.Add(Text, StrSize(Text));
    UINTN At = Hash.Value() & Mask;
    while (Groups[At].First != 0 &&
           (Groups[At].Hash != Hash.Value() || UnicodeCompare(Options[Groups[At].First - 1].Description, Text) != 0)) {
      At = (At + 1) & Mask;
    }
    Group &Same = Groups[At];
    if (Same.First == 0) {
      Same = {Index + 1, 1, Hash.Value()};
      continue;
    }
    Same.Count++;
    CONST CHAR16 *BaseText = Options[Same.First - 1].Description;
    UINTN Size = StrSize(BaseText) + SuffixSize;
    CHAR16 *Unique = static_cast<CHAR16 *>(AllocatePool(Size));
    ASSERT((Unique != NULL));
    if (Unique == nullptr) continue;
    UnicodeFormat(Unique, Size, u"%s %d", BaseText, Same.Count);
    FreePool(Options[Index].Description);
    Options[Index].Description = Unique;
  }
}

namespace {

// The enumerated options, grown in doubling steps so that many devices cost few copies.
struct BmOptionArray {
  PoolPtr<BM_LOAD_OPTION> Options;
  UINTN Count = 0;
  UINTN Capacity = 0;
  BOOLEAN Complete = TRUE;  // FALSE once a device got no option for want of memory
};

// Appends an option for Handle to the growing array; handles without a device path (nothing
// to boot from) are skipped.
VOID BmAppendEnumeratedOption(EFI_HANDLE Handle, BmOptionArray &Array) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(Handle);
  if (DevicePath == nullptr) return;
  // The description chain always ends in a description of its own: none means memory ran out.
  PoolPtr<CHAR16> Description(BmGetBootDescription(Handle));
  if (!Description) {
    Array.Complete = FALSE;
    return;
  }
  if (Array.Count == Array.Capacity) {
    UINTN Capacity = Array.Capacity != 0 ? Array.Capacity * 2 : 16;
    if (!Array.Options.Reallocate(Array.Capacity, Capacity)) {
      ASSERT((FALSE));
      Array.Complete = FALSE;
      return;
    }
    Array.Capacity = Capacity;
  }
  if (!EFI_ERROR(BmInitializeLoadOption(&Array.Options[Array.Count], LoadOptionNumberUnassigned, LoadOptionTypeBoot,
                                        LOAD_OPTION_ACTIVE, Description.Get(), DevicePath, nullptr, 0))) {
    Array.Count++;
  } else {
    Array.Complete = FALSE;
  }
}

// The handles that carry Protocol, in enumeration order; freed by the owner.
struct BmHandleList {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;

  explicit BmHandleList(EFI_GUID &Protocol) {
    EFI_HANDLE *Buffer = nullptr;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Buffer))) {
      Handles.Reset(Buffer);
    } else {
      Count = 0;
    }
  }
};

}  // namespace

BM_LOAD_OPTION *BmEnumerateBootOptions(UINTN *BootOptionCount, BOOLEAN *Complete) {
  ASSERT((BootOptionCount != NULL));
  BmOptionArray Options;

  // Whole block devices: removable media first, then fixed media.
  {
    BmHandleList BlockDevices(gEfiBlockIoProtocolGuid);
    static constexpr BOOLEAN RemovablePasses[] = {TRUE, FALSE};
    for (BOOLEAN Removable : RemovablePasses) {
      for (UINTN Index = 0; Index < BlockDevices.Count; Index++) {
        auto *BlockIo = BmHandleProtocol<EFI_BLOCK_IO_PROTOCOL>(BlockDevices.Handles[Index], gEfiBlockIoProtocolGuid);
        if (BlockIo == nullptr || BlockIo->Media == nullptr || BlockIo->Media->LogicalPartition) continue;
        if ((BlockIo->Media->RemovableMedia != FALSE) != (Removable != FALSE)) continue;
        BmAppendEnumeratedOption(BlockDevices.Handles[Index], Options);
      }
    }
  }

  // File systems that have no block device of their own.
  {
    BmHandleList FileSystems(gEfiSimpleFileSystemProtocolGuid);
    for (UINTN Index = 0; Index < FileSystems.Count; Index++) {
      if (BmHandleProtocol<VOID>(FileSystems.Handles[Index], gEfiBlockIoProtocolGuid) != nullptr) continue;
      BmAppendEnumeratedOption(FileSystems.Handles[Index], Options);
    }
  }

  // Load-file devices, except the one that serves the boot manager menu itself.
  {
    BmHandleList LoadFiles(gEfiLoadFileProtocolGuid);
    for (UINTN Index = 0; Index < LoadFiles.Count; Index++) {
      if (BmIsBootManagerMenuFilePath(DevicePathFromHandle(LoadFiles.Handles[Index]))) continue;
      BmAppendEnumeratedOption(LoadFiles.Handles[Index], Options);
    }
  }

  *BootOptionCount = Options.Count;
  if (Complete != nullptr) *Complete = Options.Complete;
  return Options.Options.Release();
}

VOID BmRefreshAllBootOptions() {
  // A list that memory ran short for changes nothing it cannot see whole: without every
  // device, no option is deleted as gone; without every stored option, none is added as new.
  UINTN EnumeratedCount = 0;
  BOOLEAN EveryDevice = TRUE;
  BM_LOAD_OPTION *Enumerated = BmEnumerateBootOptions(&EnumeratedCount, &EveryDevice);
  BmMakeDescriptionsUnique(Enumerated, EnumeratedCount);

  // Mark every enumerated option as created here, so that a later refresh may delete it.
  for (UINTN Index = 0; Index < EnumeratedCount; Index++) {
    Enumerated[Index].OptionalData =
        static_cast<UINT8 *>(AllocateCopyPool(sizeof(BmAutoCreatedOptionGuid), &BmAutoCreatedOptionGuid));
    ASSERT((Enumerated[Index].OptionalData != NULL));
    Enumerated[Index].OptionalDataSize = Enumerated[Index].OptionalData != nullptr ? sizeof(EFI_GUID) : 0;
  }

  UINTN StoredCount = 0;
  BOOLEAN EveryStored = TRUE;
  BM_LOAD_OPTION *Stored = BmReadBootOptions(&StoredCount, &EveryStored);

  // Delete the auto-created options whose device is gone (or that no longer match it).
  BmLoadOptionIndex EnumeratedIndex;
  EnumeratedIndex.Create(Enumerated, EnumeratedCount);
  for (UINTN Index = 0; EveryDevice && Index < StoredCount; Index++) {
    CONST BM_LOAD_OPTION &Option = Stored[Index];
    BOOLEAN IsBbs =
        DevicePathType(Option.FilePath) == BBS_DEVICE_PATH && DevicePathSubType(Option.FilePath) == BBS_BBS_DP;
    if (IsBbs || Option.OptionalDataSize != sizeof(EFI_GUID) ||
        !CompareGuid(reinterpret_cast<CONST EFI_GUID *>(Option.OptionalData), &BmAutoCreatedOptionGuid)) {
      continue;
    }
    if (EnumeratedIndex.Find(&Option) == -1) {
      EFI_STATUS Status = BmDeleteLoadOptionVariable(Option.OptionNumber, LoadOptionTypeBoot);
      ASSERT_EFI_ERROR(Status);
    }
  }

  // Add the devices that have no stored option yet; a failed add is skipped.
  BmLoadOptionIndex StoredIndex;
  StoredIndex.Create(Stored, StoredCount);
  for (UINTN Index = 0; EveryStored && Index < EnumeratedCount; Index++) {
    if (StoredIndex.Find(&Enumerated[Index]) == -1) BmAddLoadOptionVariable(&Enumerated[Index]);
  }

  if (Stored != nullptr) BmFreeLoadOptions(Stored, StoredCount);
  if (Enumerated != nullptr) BmFreeLoadOptions(Enumerated, EnumeratedCount);
}
