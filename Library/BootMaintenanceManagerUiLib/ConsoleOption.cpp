// The console device menus and the COM port menu of the maintenance manager: found from the
// console variables and the serial I/O handles, with the line attributes that move between the
// record, the terminal contexts and the UART nodes of the ports' paths, and the console output
// text mode of the setup text size.
//
// A COM port is a serial port whose path has an ISA serial node (ACPI PNP0501) right before its
// UART node; that node's UID names the port. Paths of console variables come from outside: they
// are read through the checked device-path reader and ignored when malformed.
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SerialIo.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// The body of an ISA serial node: the compressed EISA id PNP0501, then the UID.
constexpr UINT32 IsaSerialHid = EISA_PNP_ID(0x0501);
constexpr UINTN AcpiHidOffset = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN AcpiUidOffset = AcpiHidOffset + sizeof(UINT32);
static_assert(OFFSET_OF(ACPI_HID_DEVICE_PATH, HID) == AcpiHidOffset);
static_assert(OFFSET_OF(ACPI_HID_DEVICE_PATH, UID) == AcpiUidOffset);

// Field offsets inside a UART node.
constexpr UINTN UartBaudRateOffset = OFFSET_OF(UART_DEVICE_PATH, BaudRate);
constexpr UINTN UartDataBitsOffset = OFFSET_OF(UART_DEVICE_PATH, DataBits);
constexpr UINTN UartParityOffset = OFFSET_OF(UART_DEVICE_PATH, Parity);
constexpr UINTN UartStopBitsOffset = OFFSET_OF(UART_DEVICE_PATH, StopBits);

constinit ConsoleModes mBmmConsoleModes = {};

// The walk-through of a validated path's nodes, with write access for the nodes of a path the
// caller owns.
UINT8 *WritableNode(CONST DevicePathView &View, EFI_DEVICE_PATH_PROTOCOL *Path, CONST DevicePathNode &Node) {
  // Node lies inside View, which was made from Path: the same bytes at the same offset.
  return reinterpret_cast<UINT8 *>(Path) + (Node.Bytes - View.Bytes());
}

BOOLEAN IsUartNode(CONST DevicePathNode &Node) {
  return Node.Is(MESSAGING_DEVICE_PATH, MSG_UART_DP) && Node.Length >= sizeof(UART_DEVICE_PATH);
}

UINT32 IsaSerialUid(CONST DevicePathNode &Node) { return ReadUnaligned32(Node.Bytes + AcpiUidOffset); }

// The first UART node of a path and the node before it (either may be missing: Length 0).
struct UartPlace {
  DevicePathNode Before;
  DevicePathNode Uart;
};

UartPlace FindFirstUart(CONST DevicePathView &View) {
  UartPlace Place;
  for (DevicePathNode Node : View.Nodes()) {
    if (Node.IsEndInstance()) break;
    if (IsUartNode(Node)) {
      Place.Uart = Node;
      return Place;
    }
    Place.Before = Node;
  }
  Place.Before = {};
  return Place;
}

// The COM port named by a UID; null when no entry of ComPortMenu has it.
BmmMenuEntry *ComPortOfUid(UINT32 Uid) {
  LIST_ENTRY *Link;
  BASE_LIST_FOR_EACH(Link, &ComPortMenu.Head) {
    BmmMenuEntry *Entry = BASE_CR(Link, BmmMenuEntry, Link);
    ASSERT((Entry->Signature == BmmMenuEntrySignature));
    if (Entry->OptionNumber == Uid) return Entry;
  }
  return nullptr;
}

VOID ReadUart(CONST UINT8 *Node, TerminalContext *Terminal) {
  Terminal->BaudRate = ReadUnaligned64(Node + UartBaudRateOffset);
  Terminal->DataBits = Node[UartDataBitsOffset];
  Terminal->Parity = Node[UartParityOffset];
  Terminal->StopBits = Node[UartStopBitsOffset];
}

VOID WriteUart(UINT8 *Node, CONST TerminalContext *Terminal) {
  WriteUnaligned64(Node + UartBaudRateOffset, Terminal->BaudRate);
  Node[UartDataBitsOffset] = Terminal->DataBits;
  Node[UartParityOffset] = Terminal->Parity;
  Node[UartStopBitsOffset] = Terminal->StopBits;
}

// Writes the port's attributes into the first UART node of its own path.
VOID UpdateOwnUart(TerminalContext *Terminal) {
  DevicePathView Own = DevicePathView::FromPointer(Terminal->DevicePath, DevicePathEndLength::AtLeastHeader);
  if (!Own) return;
  UartPlace Place = FindFirstUart(Own);
  if (Place.Uart.Length != 0) WriteUart(WritableNode(Own, Terminal->DevicePath, Place.Uart), Terminal);
}

// Calls Visit(port, writable UART node) for each UART node of Path that an ISA serial node of a
// known COM port directly precedes. A UART node without one (a serial port on another bus) and
// a UID of no port are passed over.
template <typename Visitor>
VOID ForEachComUart(CONST EFI_DEVICE_PATH_PROTOCOL *Path, Visitor Visit) {
  DevicePathView View = DevicePathView::FromPointer(Path, DevicePathEndLength::AtLeastHeader);
  if (!View) return;
  DevicePathNode Before;
  for (DevicePathNode Node : View.Nodes()) {
    if (IsUartNode(Node) && Before.Length != 0 && BmmIsIsaSerialNode(Before)) {
      BmmMenuEntry *Port = ComPortOfUid(IsaSerialUid(Before));
      TerminalContext *Terminal = BmmTerminalContextOf(Port);
      if (Terminal != nullptr) {
        // The path's own bytes: the callers own Path and may have it written.
        auto *Writable = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
        if (!Visit(Terminal, WritableNode(View, Writable, Node))) return;
      }
    }
    Before = Node.IsEndInstance() ? DevicePathNode{} : Node;
  }
}

// A row of Table whose value is Value; 0 (the first row) when none has it.
template <UINTN Count>
UINT8 RowOf(CONST BmmAttributeRow (&Table)[Count], UINT64 Value) {
  for (UINTN Row = 0; Row < Count; Row++) {
    if (Table[Row].Value == Value) return static_cast<UINT8>(Row);
  }
  return 0;
}

// Takes row Index of Table into *RowIndex and its value into *Value; an index past the table
// (a browser value out of range) changes nothing.
template <UINTN Count, typename T>
VOID TakeRow(CONST BmmAttributeRow (&Table)[Count], UINT8 Index, UINT8 *RowIndex, T *Value) {
  if (Index >= Count) return;
  *RowIndex = Index;
  *Value = static_cast<T>(Table[Index].Value);
}

// The entries of ConIn/ConInDev, ConOut/ConOutDev, ErrOut/ErrOutDev.
struct ConsoleKind {
  CONST CHAR16 *Variable;
  CONST CHAR16 *DevVariable;
  BmmMenu *Menu;
};

ConsoleKind ConsoleKindOf(CONSOLE_TYPE ConsoleType) {
  switch (ConsoleType) {
    case ConIn: return {u"ConIn", u"ConInDev", &ConsoleInpMenu};
    case ConOut: return {u"ConOut", u"ConOutDev", &ConsoleOutMenu};
    case ErrOut: return {u"ErrOut", u"ErrOutDev", &ConsoleErrMenu};
    default: return {nullptr, nullptr, nullptr};
  }
}

// A new string of Text in the maintenance packages, used as both caption and help.
VOID SetCaptionTokens(BmmCallbackInfo *CallbackData, BmmMenuEntry *Entry) {
  Entry->CaptionToken = Entry->Caption != nullptr ? HiiWriteString(CallbackData->HiiHandle, 0, Entry->Caption) : 0;
  Entry->HelpToken = Entry->CaptionToken;
}

// One instance as a whole path of its own (the instance's nodes and an end-of-entire-path node).
EFI_DEVICE_PATH_PROTOCOL *InstanceCopy(CONST DevicePathInstance &Instance) {
  auto *Copy = static_cast<UINT8 *>(AllocatePool(Instance.Size + END_DEVICE_PATH_LENGTH));
  if (Copy == nullptr) return nullptr;
  CopyMem(Copy, Instance.Bytes, Instance.Size);
  SetDevicePathEndNode(Copy + Instance.Size);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

// A serial handle and the UID of its ISA serial node, when it has one.
struct SerialHandle {
  EFI_HANDLE Handle;
  BOOLEAN HasUid;
  UINT32 Uid;
};

// Orders the handles by UID as a selection: each position that has a UID takes the smallest
// smaller UID found after it. Handles without a UID keep their places.
VOID SortByUid(SerialHandle *Handles, UINTN Count) {
  for (UINTN Index = 0; Index + 1 < Count; Index++) {
    if (!Handles[Index].HasUid) continue;
    UINTN Smallest = Index;
    for (UINTN Later = Index + 1; Later < Count; Later++) {
      if (Handles[Later].HasUid && Handles[Later].Uid < Handles[Smallest].Uid) Smallest = Later;
    }
    if (Smallest != Index) {
      SerialHandle Swap = Handles[Index];
      Handles[Index] = Handles[Smallest];
      Handles[Smallest] = Swap;
    }
  }
}

// Appends a COM port entry for a serial handle whose path has an ISA serial node right before
// its first UART node. EFI_OUT_OF_RESOURCES when the entry cannot be made; EFI_SUCCESS also
// when the handle is not a COM port.
EFI_STATUS AddComPort(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
  DevicePathView View = DevicePathView::FromPointer(Path, DevicePathEndLength::AtLeastHeader);
  if (!View) return EFI_SUCCESS;
  UartPlace Place = FindFirstUart(View);
  if (Place.Uart.Length == 0 || Place.Before.Length == 0 || !BmmIsIsaSerialNode(Place.Before)) return EFI_SUCCESS;
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSerialIoProtocolGuid, &Interface)) || Interface == nullptr) {
    return EFI_SUCCESS;
  }
  auto *SerialIo = static_cast<EFI_SERIAL_IO_PROTOCOL *>(Interface);

  BmmMenuEntry *Entry = BmmCreateMenuEntry(BmmTerminalContextKind);
  if (Entry == nullptr) return EFI_OUT_OF_RESOURCES;
  auto *Terminal = static_cast<TerminalContext *>(Entry->Context);
  Terminal->DevicePath = DuplicateDevicePath(View.Path());
  if (Terminal->DevicePath == nullptr) {
    BmmDestroyMenuEntry(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->OptionNumber = IsaSerialUid(Place.Before);
  if (SerialIo->Mode != nullptr) {
    Terminal->BaudRate = SerialIo->Mode->BaudRate;
    Terminal->DataBits = static_cast<UINT8>(SerialIo->Mode->DataBits);
    Terminal->Parity = static_cast<UINT8>(SerialIo->Mode->Parity);
    Terminal->StopBits = static_cast<UINT8>(SerialIo->Mode->StopBits);
  }
  BmmAppendMenuEntry(&ComPortMenu, Entry);
  return EFI_SUCCESS;
}

// Marks each COM port that a console variable names as a terminal, with the terminal type of
// the last matching instance.
VOID MarkComTerminals(CONST EFI_DEVICE_PATH_PROTOCOL *InputPath, CONST EFI_DEVICE_PATH_PROTOCOL *OutputPath,
                      CONST EFI_DEVICE_PATH_PROTOCOL *ErrorPath) {
  LIST_ENTRY *Link;
  BASE_LIST_FOR_EACH(Link, &ComPortMenu.Head) {
    TerminalContext *Terminal = BmmTerminalContextOf(BASE_CR(Link, BmmMenuEntry, Link));
    if (Terminal == nullptr) continue;
    Terminal->InConIn = FALSE;
    Terminal->InConOut = FALSE;
    Terminal->InErrOut = FALSE;
    Terminal->TerminalType = 0;
    for (UINTN Type = 0; Type < BmmTerminalTypeCount; Type++) {
      PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Candidate(BmmComTerminalPath(Terminal, Type));
      if (!Candidate) continue;
      if (BmmMatchDevicePaths(OutputPath, Candidate.Get())) {
        Terminal->InConOut = TRUE;
        Terminal->TerminalType = static_cast<UINT8>(Type);
      }
      if (BmmMatchDevicePaths(InputPath, Candidate.Get())) {
        Terminal->InConIn = TRUE;
        Terminal->TerminalType = static_cast<UINT8>(Type);
      }
      if (BmmMatchDevicePaths(ErrorPath, Candidate.Get())) {
        Terminal->InErrOut = TRUE;
        Terminal->TerminalType = static_cast<UINT8>(Type);
      }
    }
  }
}

}  // namespace

BOOLEAN BmmIsIsaSerialNode(CONST DevicePathNode &Node) {
  return Node.Is(ACPI_DEVICE_PATH, ACPI_DP) && Node.Length >= sizeof(ACPI_HID_DEVICE_PATH) &&
         ReadUnaligned32(Node.Bytes + AcpiHidOffset) == IsaSerialHid;
}

BOOLEAN BmmRetrieveUartUid(EFI_HANDLE Handle, UINT32 *Uid) {
  DevicePathView View = DevicePathView::FromPointer(DevicePathFromHandle(Handle), DevicePathEndLength::AtLeastHeader);
  if (!View) return FALSE;
  UartPlace Place = FindFirstUart(View);
  if (Place.Uart.Length == 0 || Place.Before.Length == 0 || !BmmIsIsaSerialNode(Place.Before)) return FALSE;
  *Uid = IsaSerialUid(Place.Before);
  return TRUE;
}

BOOLEAN BmmMatchDevicePaths(CONST EFI_DEVICE_PATH_PROTOCOL *Multi, CONST EFI_DEVICE_PATH_PROTOCOL *Single) {
  if (Multi == nullptr || Single == nullptr) return FALSE;
  DevicePathView Instances = DevicePathView::FromPointer(Multi, DevicePathEndLength::AtLeastHeader);
  DevicePathView Wanted = DevicePathView::FromPointer(Single, DevicePathEndLength::AtLeastHeader);
  if (!Instances || !Wanted || Wanted.IsMultiInstance()) return FALSE;
  // An instance stands for the whole path of its nodes: its own end node (end of instance or
  // of the path) matches the wanted path's end.
  UINTN WantedSize = Wanted.SizeWithoutEnd();
  for (DevicePathInstance Instance : Instances.Instances()) {
    if (Instance.Size == WantedSize && CompareMem(Instance.Bytes, Wanted.Bytes(), WantedSize) == 0) return TRUE;
  }
  return FALSE;
}

BOOLEAN BmmIsComTerminalPath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  DevicePathView View = DevicePathView::FromPointer(DevicePath, DevicePathEndLength::AtLeastHeader);
  if (!View || View.IsMultiInstance()) return FALSE;
  DevicePathNode Last;
  for (DevicePathNode Node : View.Nodes()) Last = Node;
  if (Last.Length < sizeof(VENDOR_DEVICE_PATH) || !Last.Is(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP)) return FALSE;
  EFI_GUID Guid;
  CopyMem(&Guid, Last.Body(), sizeof(Guid));
  BOOLEAN IsTerminal = FALSE;
  for (const BmmTerminalType &Type : TerminalTypeGuid) IsTerminal = IsTerminal || CompareGuid(&Guid, &Type.Guid);
  if (!IsTerminal) return FALSE;
  UartPlace Place = FindFirstUart(View);
  return Place.Uart.Length != 0 && Place.Before.Length != 0 && BmmIsIsaSerialNode(Place.Before);
}

EFI_DEVICE_PATH_PROTOCOL *BmmReadConsoleVariable(CONST CHAR16 *Name, UINTN *Size) {
  if (Size != nullptr) *Size = 0;
  VOID *Value = nullptr;
  UINTN ValueSize = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(Name, &Value, &ValueSize))) return nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value));
  DevicePathView View = DevicePathView::FromBuffer(Path.Get(), ValueSize, DevicePathEndLength::AtLeastHeader);
  if (!View) return nullptr;
  if (Size != nullptr) *Size = View.Size();
  return Path.Release();
}

EFI_DEVICE_PATH_PROTOCOL *BmmComTerminalPath(CONST TerminalContext *Terminal, UINTN TerminalType) {
  if (Terminal == nullptr || Terminal->DevicePath == nullptr || TerminalType >= BmmTerminalTypeCount) return nullptr;
  VENDOR_DEVICE_PATH Node = {};
  Node.Header.Type = MESSAGING_DEVICE_PATH;
  Node.Header.SubType = MSG_VENDOR_DP;
  SetDevicePathNodeLength(&Node.Header, sizeof(Node));
  Node.Guid = TerminalTypeGuid[TerminalType].Guid;
  return AppendDeviceNode(Terminal->DevicePath, &Node.Header);
}

EFI_STATUS BmmBuildComPortMenu(BmmCallbackInfo *CallbackData) {
  // A rebuild starts from empty menus.
  BmmFreeMenu(&ConsoleInpMenu);
  BmmFreeMenu(&ConsoleOutMenu);
  BmmFreeMenu(&ConsoleErrMenu);
  BmmFreeMenu(&ComPortMenu);

  UINTN Count = 0;
  EFI_HANDLE *Found = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, nullptr, &Count, &Found))) {
    PoolPtr<EFI_HANDLE> FoundOwner(Found);
    PoolPtr<SerialHandle> Handles = PoolPtr<SerialHandle>::Allocate(Count);
    if (Handles) {
      for (UINTN Index = 0; Index < Count; Index++) {
        Handles[Index].Handle = Found[Index];
        Handles[Index].Uid = 0;
        Handles[Index].HasUid = BmmRetrieveUartUid(Found[Index], &Handles[Index].Uid);
      }
      SortByUid(Handles.Get(), Count);
      for (UINTN Index = 0; Index < Count; Index++) {
        if (EFI_ERROR(AddComPort(Handles[Index].Handle))) break;
      }
    }
  }

  // The console variables override the attributes the ports report: ConOut, then ConIn, then
  // ErrOut, the last one naming a port winning.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> OutputPath(BmmReadConsoleVariable(u"ConOut", nullptr));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> InputPath(BmmReadConsoleVariable(u"ConIn", nullptr));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ErrorPath(BmmReadConsoleVariable(u"ErrOut", nullptr));
  if (OutputPath) BmmTakeUartFromVariable(OutputPath.Get());
  if (InputPath) BmmTakeUartFromVariable(InputPath.Get());
  if (ErrorPath) BmmTakeUartFromVariable(ErrorPath.Get());
  MarkComTerminals(InputPath.Get(), OutputPath.Get(), ErrorPath.Get());

  // Captions show the ports' paths with the attributes they now carry.
  LIST_ENTRY *Link;
  BASE_LIST_FOR_EACH(Link, &ComPortMenu.Head) {
    BmmMenuEntry *Entry = BASE_CR(Link, BmmMenuEntry, Link);
    TerminalContext *Terminal = BmmTerminalContextOf(Entry);
    Entry->Caption = BmmDevicePathText(Terminal->DevicePath);
    SetCaptionTokens(CallbackData, Entry);
  }

  EFI_STATUS Result = EFI_SUCCESS;
  constexpr CONSOLE_TYPE Types[] = {ConIn, ConOut, ErrOut};
  for (CONSOLE_TYPE Type : Types) {
    EFI_STATUS Status = BmmBuildConsoleMenu(CallbackData, Type);
    if (Status == EFI_OUT_OF_RESOURCES) Result = Status;
  }
  return Result;
}

EFI_STATUS BmmBuildConsoleMenu(BmmCallbackInfo *CallbackData, CONSOLE_TYPE ConsoleType) {
  ConsoleKind Kind = ConsoleKindOf(ConsoleType);
  if (Kind.Menu == nullptr) return EFI_INVALID_PARAMETER;
  BmmFreeMenu(Kind.Menu);

  UINTN DevSize = 0;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Devices(BmmReadConsoleVariable(Kind.DevVariable, &DevSize));
  if (!Devices) return EFI_NOT_FOUND;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Console(BmmReadConsoleVariable(Kind.Variable, nullptr));

  DevicePathView View = DevicePathView::FromBuffer(Devices.Get(), DevSize, DevicePathEndLength::AtLeastHeader);
  for (DevicePathInstance Instance : View.Instances()) {
    if (Instance.Size == 0) continue;
    BmmMenuEntry *Entry = BmmCreateMenuEntry(BmmConsoleContextKind);
    if (Entry == nullptr) return EFI_OUT_OF_RESOURCES;
    auto *Context = static_cast<ConsoleContext *>(Entry->Context);
    Context->DevicePath = InstanceCopy(Instance);
    if (Context->DevicePath == nullptr) {
      BmmDestroyMenuEntry(Entry);
      return EFI_OUT_OF_RESOURCES;
    }
    // A serial terminal is offered on the COM port list instead.
    Context->IsComTerminal = BmmIsComTerminalPath(Context->DevicePath);
    if (Context->IsComTerminal) {
      BmmDestroyMenuEntry(Entry);
      continue;
    }
    Entry->OptionNumber = Kind.Menu->MenuNumber;
    Context->InUse = BmmMatchDevicePaths(Console.Get(), Context->DevicePath);
    Entry->Caption = BmmDevicePathText(Context->DevicePath);
    SetCaptionTokens(CallbackData, Entry);
    BmmAppendMenuEntry(Kind.Menu, Entry);
  }
  return EFI_SUCCESS;
}

VOID BmmFillComPortIndexes(TerminalContext *Terminal) {
  Terminal->BaudIndex = RowOf(BaudRateList, Terminal->BaudRate);
  Terminal->DataBitsIndex = RowOf(DataBitsList, Terminal->DataBits);
  Terminal->ParityIndex = RowOf(ParityList, Terminal->Parity);
  Terminal->StopBitsIndex = RowOf(StopBitsList, Terminal->StopBits);
}

VOID BmmApplyRecordToComPorts(CONST BmmFakeNvData *Record) {
  UINTN Port = 0;
  LIST_ENTRY *Link;
  BASE_LIST_FOR_EACH(Link, &ComPortMenu.Head) {
    if (Port >= ComPortMenu.MenuNumber || Port >= BmmMaxOptions) break;
    TerminalContext *Terminal = BmmTerminalContextOf(BASE_CR(Link, BmmMenuEntry, Link));
    if (Terminal != nullptr) {
      TakeRow(BaudRateList, Record->COMBaudRate[Port], &Terminal->BaudIndex, &Terminal->BaudRate);
      TakeRow(DataBitsList, Record->COMDataRate[Port], &Terminal->DataBitsIndex, &Terminal->DataBits);
      TakeRow(StopBitsList, Record->COMStopBits[Port], &Terminal->StopBitsIndex, &Terminal->StopBits);
      TakeRow(ParityList, Record->COMParity[Port], &Terminal->ParityIndex, &Terminal->Parity);
      if (Record->COMTermType[Port] < BmmTerminalTypeCount) Terminal->TerminalType = Record->COMTermType[Port];
      if (Record->COMFlowCtrl[Port] <= BmmFlowControlHardware) Terminal->FlowControl = Record->COMFlowCtrl[Port];
      BmmUpdateUartNodes(Terminal->DevicePath, FALSE);
    }
    Port++;
  }
}

VOID BmmUpdateUartNodes(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN UpdateOwnPath) {
  ForEachComUart(DevicePath, [UpdateOwnPath](TerminalContext *Terminal, UINT8 *Uart) {
    WriteUart(Uart, Terminal);
    if (!UpdateOwnPath) return TRUE;
    UpdateOwnUart(Terminal);
    return FALSE;
  });
}

VOID BmmTakeUartFromVariable(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (ComPortMenu.MenuNumber == 0) return;
  ForEachComUart(DevicePath, [](TerminalContext *Terminal, CONST UINT8 *Uart) {
    ReadUart(Uart, Terminal);
    UpdateOwnUart(Terminal);
    return TRUE;
  });
}

VOID BmmFindConOutModeIndex(BmmCallbackInfo *CallbackData) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (ConOut == nullptr || ConOut->Mode == nullptr) return;
  for (INT32 Mode = 0; Mode < ConOut->Mode->MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (EFI_ERROR(ConOut->QueryMode(ConOut, static_cast<UINTN>(Mode), &Columns, &Rows))) continue;
    if (Columns == gSetupConOutColumns && Rows == gSetupConOutRows) {
      CallbackData->BmmFakeNvData.ConOutModeIndex = static_cast<UINT16>(Mode);
      return;
    }
  }
}

VOID BmmCaptureConsoleModes() { CaptureConsoleModes(&mBmmConsoleModes); }

EFI_STATUS BmmSwitchConsoleMode(BOOLEAN IsSetup) { return SwitchConsoleModeOf(&mBmmConsoleModes, IsSetup); }
