// Connecting the consoles named by ConIn, ConOut and ErrOut: instances that cannot be
// connected are dropped from their variable, and the system table's console slots are pointed
// at a working console when they hold none.
#include "InternalBm.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

namespace {

constexpr const CHAR16 *mBmConsoleVariableName[ConsoleTypeMax] = {u"ConIn", u"ConOut", u"ErrOut"};
constexpr UINTN EndNodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// A console variable read whole and checked to be a device path: every node at least a header
// long and inside the variable, up to an end-of-entire-path node (end nodes of any length from
// 4 on). Path covers the bytes up to and including that end node; anything after it is ignored.
struct BmConsoleVariable {
  PoolPtr<UINT8> Bytes;
  DevicePathView Path;

  static BOOLEAN Read(CONST CHAR16 *Name, BmConsoleVariable &Variable) {
    VOID *Value = nullptr;
    UINTN Size = 0;
    if (EFI_ERROR(GetEfiGlobalVariable2(Name, &Value, &Size)) || Value == nullptr) return FALSE;
    Variable.Bytes.Reset(static_cast<UINT8 *>(Value));
    Variable.Path = DevicePathView::FromBuffer(Value, Size, DevicePathEndLength::AtLeastHeader);
    if (Variable.Path) return TRUE;
    DEBUG((DEBUG_ERROR, "[Bds] %s is not a valid device path\n", Name));
    Variable.Bytes.Reset();
    return FALSE;
  }
};

// An empty instance names no device; it is neither connected nor dropped.
bool BmIsEmptyInstance(CONST DevicePathInstance &Instance) { return Instance.Size == 0; }

// A copy of the instance's nodes, ended by an end-of-entire-path node.
EFI_DEVICE_PATH_PROTOCOL *BmCopyInstance(CONST DevicePathInstance &Instance) {
  auto *Copy = static_cast<UINT8 *>(AllocatePool(Instance.Size + EndNodeSize));
  ASSERT((Copy != NULL));
  if (Copy == nullptr) return nullptr;
  CopyMem(Copy, Instance.Bytes, Instance.Size);
  SetDevicePathEndNode(Copy + Instance.Size);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

// Drops from the variable every instance that agrees with the failed one over the shorter of
// the two lengths, and writes the rest back (nothing left deletes the variable).
VOID BmRemoveConsoleInstance(CONST CHAR16 *Name, CONST DevicePathInstance &Failed) {
  BmConsoleVariable Variable;
  if (!BmConsoleVariable::Read(Name, Variable)) return;
  PoolPtr<UINT8> Kept = PoolPtr<UINT8>::Allocate(Variable.Path.Size());
  ASSERT((Kept.Get() != NULL));
  if (!Kept) return;

  UINTN KeptSize = 0;
  for (DevicePathInstance Instance : Variable.Path.Instances()) {
    if (BmIsEmptyInstance(Instance)) continue;
    UINTN Shorter = Instance.Size < Failed.Size ? Instance.Size : Failed.Size;
    if (CompareMem(Instance.Bytes, Failed.Bytes, Shorter) == 0) continue;
    if (KeptSize != 0) {
      // The previous instance ends with an end-of-instance node instead.
      Kept[KeptSize - EndNodeSize + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    CopyMem(Kept.Get() + KeptSize, Instance.Bytes, Instance.Size);
    KeptSize += Instance.Size;
    SetDevicePathEndNode(Kept.Get() + KeptSize);
    KeptSize += EndNodeSize;
  }
  gRT->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, BmNonVolatileAttributes, KeptSize, Kept.Get());
}

// The first node of a graphics output instance that the video driver must not be handed as a
// remaining path: an ACPI address node, or a controller node directly before one. Null when
// the instance has none.
CONST UINT8 *BmFindGraphicsCut(CONST DevicePathInstance &Instance) {
  DevicePathNodeRange Nodes = Instance.Nodes();
  for (auto At = Nodes.begin(); At != Nodes.end(); ++At) {
    DevicePathNode Node = *At;
    if (Node.Is(ACPI_DEVICE_PATH, ACPI_ADR_DP)) return Node.Bytes;
    if (Node.Is(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP)) {
      auto Next = At;
      if (++Next != Nodes.end() && (*Next).Is(ACPI_DEVICE_PATH, ACPI_ADR_DP)) return Node.Bytes;
    }
  }
  return nullptr;
}

}  // namespace

EFI_STATUS BmConnectConsoleVariable(CONSOLE_TYPE ConsoleType) {
  if (ConsoleType >= ConsoleTypeMax) return EFI_INVALID_PARAMETER;
  CONST CHAR16 *Name = mBmConsoleVariableName[ConsoleType];
  BmConsoleVariable Variable;
  if (!BmConsoleVariable::Read(Name, Variable)) return EFI_UNSUPPORTED;

  // The walk runs over this first copy, so removals from the variable do not disturb it.
  BOOLEAN AnyInstance = FALSE;
  BOOLEAN DevicePresent = FALSE;
  for (DevicePathInstance Nodes : Variable.Path.Instances()) {
    if (BmIsEmptyInstance(Nodes)) continue;
    AnyInstance = TRUE;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(BmCopyInstance(Nodes));
    if (!Instance) return EFI_UNSUPPORTED;

    EFI_STATUS Status;
    if (BmIsUsbShortFormNode(Instance.Get())) {
      Status = BmConnectUsbShortFormDevicePath(Instance.Get());
    } else if (CONST UINT8 *Cut = BmFindGraphicsCut(Nodes)) {
      // Connect up to the graphics controller, then start its drivers with no remaining path.
      SetDevicePathEndNode(reinterpret_cast<UINT8 *>(Instance.Get()) + (Cut - Nodes.Bytes));
      EFI_HANDLE Handle = nullptr;
      Status = BmConnectDevicePath(Instance.Get(), &Handle);
      if (!EFI_ERROR(Status)) gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
    } else {
      Status = BmConnectDevicePath(Instance.Get(), nullptr);
    }

    if (EFI_ERROR(Status)) {
      BmRemoveConsoleInstance(Name, Nodes);
    } else {
      DevicePresent = TRUE;
    }
  }
  if (!AnyInstance) return EFI_UNSUPPORTED;
  return DevicePresent ? EFI_SUCCESS : EFI_NOT_FOUND;
}

BOOLEAN BmUpdateSystemTableConsole(CONST CHAR16 *VariableName, CONST EFI_GUID *ConsoleGuid, EFI_HANDLE *ConsoleHandle,
                                   VOID **ProtocolInterface) {
  ASSERT((VariableName != NULL && ConsoleGuid != NULL && ConsoleHandle != NULL && ProtocolInterface != NULL));
  auto *Guid = const_cast<EFI_GUID *>(ConsoleGuid);  // the boot services do not write the GUID

  // A console that is still there with the same interface stays.
  if (*ConsoleHandle != nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(*ConsoleHandle, Guid, &Interface)) && Interface == *ProtocolInterface) {
      return FALSE;
    }
  }

  BmConsoleVariable Variable;
  if (!BmConsoleVariable::Read(VariableName, Variable)) return FALSE;
  for (DevicePathInstance Nodes : Variable.Path.Instances()) {
    if (BmIsEmptyInstance(Nodes)) continue;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(BmCopyInstance(Nodes));
    if (!Instance) return FALSE;
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Instance.Get();
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(gBS->LocateDevicePath(Guid, &Remaining, &Handle))) continue;
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, Guid, &Interface)) || Interface == nullptr) continue;

    *ConsoleHandle = Handle;
    *ProtocolInterface = Interface;
    if (CompareGuid(ConsoleGuid, &gEfiSimpleTextOutProtocolGuid)) {
      // A text device without a valid mode gets the 80 x 25 mode.
      auto *TextOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
      if (TextOut->Mode != nullptr && TextOut->Mode->Mode == -1) TextOut->SetMode(TextOut, 0);
    }
    return TRUE;
  }
  DEBUG((DEBUG_ERROR, "[Bds] No valid console instance is found for %s!\n", VariableName));
  return FALSE;
}

EFI_STATUS BmConnectAllDefaultConsoles() {
  BOOLEAN OneConnected = FALSE;
  static constexpr CONSOLE_TYPE ConnectOrder[] = {ConOut, ConIn, ErrOut};
  for (CONSOLE_TYPE Type : ConnectOrder) {
    if (!EFI_ERROR(BmConnectConsoleVariable(Type))) OneConnected = TRUE;
  }

  // Each update runs whatever the others did.
  BOOLEAN Updated = FALSE;
  Updated |= BmUpdateSystemTableConsole(u"ConIn", &gEfiSimpleTextInProtocolGuid, &gST->ConsoleInHandle,
                                        reinterpret_cast<VOID **>(&gST->ConIn));
  Updated |= BmUpdateSystemTableConsole(u"ConOut", &gEfiSimpleTextOutProtocolGuid, &gST->ConsoleOutHandle,
                                        reinterpret_cast<VOID **>(&gST->ConOut));
  Updated |= BmUpdateSystemTableConsole(u"ErrOut", &gEfiSimpleTextOutProtocolGuid, &gST->StandardErrorHandle,
                                        reinterpret_cast<VOID **>(&gST->StdErr));
  if (Updated) {
    // The table changed: its header CRC is computed again with the CRC field zero.
    UINT32 Crc = 0;
    gST->Hdr.CRC32 = 0;
    gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
    gST->Hdr.CRC32 = Crc;
  }
  return OneConnected ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
