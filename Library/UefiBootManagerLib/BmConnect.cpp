// Connecting devices: one device path step by step, every controller in the system, and the
// USB devices that a USB class or USB WWID node names.
#include "InternalBm.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Pi/PiDxeCis.h>
#include <Protocol/PciIo.h>
#include <Protocol/UsbIo.h>

EFI_STATUS BmConnectDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePathToConnect, EFI_HANDLE *MatchingHandle) {
  if (DevicePathToConnect == nullptr) return EFI_INVALID_PARAMETER;

  // The current level is learnt by raising and restoring at once: only at TPL_APPLICATION may
  // the DXE dispatcher run, so a caller at a raised level never waits for drivers.
  EFI_TPL CurrentTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(CurrentTpl);

  EFI_HANDLE PreviousHandle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_STATUS Status;
  do {
    Remaining = DevicePathToConnect;
    EFI_HANDLE Handle = nullptr;
    Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
    if (EFI_ERROR(Status)) break;
    if (Handle == PreviousHandle) {
      // No progress since the last connection: only new drivers can help.
      Status = CurrentTpl == TPL_APPLICATION ? gDS->Dispatch() : EFI_NOT_FOUND;
      if (EFI_ERROR(Status)) break;
    }
    PreviousHandle = Handle;
    // EFI_NOT_FOUND here means no driver wanted the controller; the next round dispatches.
    Status = gBS->ConnectController(Handle, nullptr, Remaining, FALSE);
    if (Status == EFI_NOT_FOUND) Status = EFI_SUCCESS;
    if (MatchingHandle != nullptr) *MatchingHandle = Handle;
  } while (!EFI_ERROR(Status) && !IsDevicePathEnd(Remaining));

  ASSERT((EFI_ERROR(Status) || IsDevicePathEnd(Remaining)));
  return Status;
}

VOID BmConnectAll() {
  BmConnectAllDefaultConsoles();
  // Connecting may make new drivers dispatchable (found on newly connected media); repeat
  // until the dispatcher has nothing more to start.
  do {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
      for (UINTN Index = 0; Index < Count; Index++) gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
      FreePool(Handles);
    }
  } while (!EFI_ERROR(gDS->Dispatch()));
  BmConnectAllDefaultConsoles();
}

namespace {

constexpr UINTN UsbClassNodeLength = 11;  // header, vendor, product, class, sub-class, protocol
constexpr UINTN UsbWwidSerialOffset = 10;
constexpr UINT16 UsbAnyId = 0xFFFF;
constexpr UINT8 UsbAnyClass = 0xFF;

}  // namespace

BOOLEAN BmIsUsbShortFormNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathType(Node) == MESSAGING_DEVICE_PATH &&
         (DevicePathSubType(Node) == MSG_USB_CLASS_DP || DevicePathSubType(Node) == MSG_USB_WWID_DP);
}

BOOLEAN BmMatchUsbClass(EFI_USB_IO_PROTOCOL *UsbIo, CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (UsbIo == nullptr || Node == nullptr || DevicePathType(Node) != MESSAGING_DEVICE_PATH ||
      DevicePathSubType(Node) != MSG_USB_CLASS_DP || DevicePathNodeLength(Node) < UsbClassNodeLength) {
    return FALSE;
  }
  CONST UINT8 *Bytes = reinterpret_cast<CONST UINT8 *>(Node);
  UINT16 VendorId = ReadUnaligned16(Bytes + 4);
  UINT16 ProductId = ReadUnaligned16(Bytes + 6);

  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) return FALSE;
  if (VendorId != UsbAnyId && VendorId != Device.IdVendor) return FALSE;
  if (ProductId != UsbAnyId && ProductId != Device.IdProduct) return FALSE;

  // A device class of 0 means each interface tells its own class.
  UINT8 Class = Device.DeviceClass;
  UINT8 SubClass = Device.DeviceSubClass;
  UINT8 Protocol = Device.DeviceProtocol;
  if (Class == 0) {
    EFI_USB_INTERFACE_DESCRIPTOR Interface;
    if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) return FALSE;
    Class = Interface.InterfaceClass;
    SubClass = Interface.InterfaceSubClass;
    Protocol = Interface.InterfaceProtocol;
  }
  return (Bytes[8] == UsbAnyClass || Bytes[8] == Class) && (Bytes[9] == UsbAnyClass || Bytes[9] == SubClass) &&
         (Bytes[10] == UsbAnyClass || Bytes[10] == Protocol);
}

BOOLEAN BmMatchUsbWwid(EFI_USB_IO_PROTOCOL *UsbIo, CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (UsbIo == nullptr || Node == nullptr || DevicePathType(Node) != MESSAGING_DEVICE_PATH ||
      DevicePathSubType(Node) != MSG_USB_WWID_DP || DevicePathNodeLength(Node) < UsbWwidSerialOffset) {
    return FALSE;
  }
  CONST UINT8 *Bytes = reinterpret_cast<CONST UINT8 *>(Node);
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) return FALSE;
  if (Device.IdVendor != ReadUnaligned16(Bytes + 6) || Device.IdProduct != ReadUnaligned16(Bytes + 8)) return FALSE;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) return FALSE;
  if (Interface.InterfaceNumber != ReadUnaligned16(Bytes + 4)) return FALSE;
  if (Device.StrSerialNumber == 0) return FALSE;

  UINT16 *Languages = nullptr;
  UINT16 LanguagesSize = 0;
  if (EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &LanguagesSize)) || Languages == nullptr ||
      LanguagesSize < sizeof(UINT16)) {
    return FALSE;
  }

  // The node's serial number fills the node after offset 10; a final NUL is not part of it.
  CONST UINT8 *Serial = Bytes + UsbWwidSerialOffset;
  UINTN SerialLength = (DevicePathNodeLength(Node) - UsbWwidSerialOffset) / sizeof(CHAR16);
  if (SerialLength != 0 && ReadUnaligned16(Serial + (SerialLength - 1) * sizeof(CHAR16)) == 0) SerialLength--;

  for (UINTN Index = 0; Index < LanguagesSize / sizeof(UINT16); Index++) {
    CHAR16 *String = nullptr;
    if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[Index], Device.StrSerialNumber, &String)) ||
        String == nullptr) {
      continue;
    }
    UINTN Length = StrLen(String);
    BOOLEAN Match = Length >= SerialLength;
    for (UINTN Character = 0; Match && Character < SerialLength; Character++) {
      Match = String[Length - SerialLength + Character] == ReadUnaligned16(Serial + Character * sizeof(CHAR16));
    }
    FreePool(String);
    if (Match) return TRUE;
  }
  return FALSE;
}

EFI_STATUS BmConnectUsbShortFormDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr || IsDevicePathEnd(DevicePath) || !BmIsUsbShortFormNode(DevicePath)) {
    return EFI_INVALID_PARAMETER;
  }

  // USB host controllers (PCI class 0x0C, sub-class 0x03) are connected toward the path, so
  // their root hubs enumerate the devices behind them.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
      if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo)))) {
        continue;
      }
      UINT8 ClassCode[3];
      if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, sizeof(ClassCode), ClassCode))) continue;
      if (ClassCode[1] == 0x03 && ClassCode[2] == 0x0C) {
        gBS->ConnectController(Handles[Index], nullptr, DevicePath, FALSE);
      }
    }
    FreePool(Handles);
  }

  // Then the USB devices that the node names.
  BOOLEAN Found = FALSE;
  Handles = nullptr;
  Count = 0;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiUsbIoProtocolGuid, nullptr, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
      if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiUsbIoProtocolGuid, reinterpret_cast<VOID **>(&UsbIo)))) {
        continue;
      }
      if (BmMatchUsbClass(UsbIo, DevicePath) || BmMatchUsbWwid(UsbIo, DevicePath)) {
        gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
        Found = TRUE;
      }
    }
    FreePool(Handles);
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
