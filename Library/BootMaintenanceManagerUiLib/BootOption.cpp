// The menus of the maintenance manager, the boot and driver option menus built from the load
// option variables, the order arrays of the record and the record's first values.
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePathToText.h>

constinit BmmMenu BootOptionMenu = BMM_MENU_INIT(BootOptionMenu);
constinit BmmMenu DriverOptionMenu = BMM_MENU_INIT(DriverOptionMenu);
constinit BmmMenu ConsoleInpMenu = BMM_MENU_INIT(ConsoleInpMenu);
constinit BmmMenu ConsoleOutMenu = BMM_MENU_INIT(ConsoleOutMenu);
constinit BmmMenu ConsoleErrMenu = BMM_MENU_INIT(ConsoleErrMenu);
constinit BmmMenu ComPortMenu = BMM_MENU_INIT(ComPortMenu);

namespace {

// The BBS node a legacy option's path begins with: the header, then the 16-bit device type.
constexpr UINTN BbsDeviceTypeOffset = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN BbsNodeMinimumLength = BbsDeviceTypeOffset + sizeof(UINT16);
constexpr UINT8 BbsBbsDp = 0x01;

UINTN ContextSizeOf(UINTN Kind) {
  switch (Kind) {
    case BmmLoadContextKind: return sizeof(LoadContext);
    case BmmConsoleContextKind: return sizeof(ConsoleContext);
    case BmmTerminalContextKind: return sizeof(TerminalContext);
    default: return 0;
  }
}

VOID *ContextOf(CONST BmmMenuEntry *Entry, UINTN Kind) {
  if (Entry == nullptr || Entry->ContextKind != Kind) return nullptr;
  return Entry->Context;
}

// The entries of an order variable (BootOrder, DriverOrder), read whole; a stray odd byte at
// the end is not an entry.
struct OrderCopy {
  PoolPtr<UINT8> Bytes;
  UINTN Count = 0;

  static EFI_STATUS Read(CONST CHAR16 *Name, OrderCopy *Order) {
    VOID *Value = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = GetEfiGlobalVariable2(Name, &Value, &Size);
    if (EFI_ERROR(Status)) return Status;
    Order->Bytes.Reset(static_cast<UINT8 *>(Value));
    Order->Count = Size / sizeof(UINT16);
    return EFI_SUCCESS;
  }
  UINT16 At(UINTN Index) const { return ReadUnaligned16(Bytes.Get() + Index * sizeof(UINT16)); }
};

// The kept ids of one kind: one row per key, in the order the keys were first written. The
// table grows by doubling.
struct KeptStringIds {
  UINTN Key;
  EFI_STRING_ID Ids[2];
};
struct KeptStringTable {
  KeptStringIds *Rows;
  UINTN Count;
  UINTN Capacity;
};
constinit KeptStringTable mKeptStrings[BmmKeptStringKinds] = {};
constexpr UINTN KeptStringTableStep = 16;

// The row of Key, added without ids when the key is new; null when the table cannot grow.
KeptStringIds *KeptStringsOf(KeptStringTable &Table, UINTN Key) {
  for (UINTN Index = 0; Index < Table.Count; Index++) {
    if (Table.Rows[Index].Key == Key) return &Table.Rows[Index];
  }
  if (Table.Count == Table.Capacity) {
    const UINTN Capacity = Table.Capacity == 0 ? KeptStringTableStep : 2 * Table.Capacity;
    PoolPtr<KeptStringIds> Rows(Table.Rows);
    const BOOLEAN Grown = Rows.Reallocate(Table.Capacity, Capacity);
    Table.Rows = Rows.Release();
    if (!Grown) return nullptr;
    Table.Capacity = Capacity;
  }
  KeptStringIds *Row = &Table.Rows[Table.Count++];
  *Row = {Key, {0, 0}};
  return Row;
}

// A load entry of Menu made from a validated option record: copies of its description, path and
// optional data. Null when memory is short.
BmmMenuEntry *LoadEntryFrom(BmmCallbackInfo *CallbackData, CONST BmmMenu *Menu, CONST BM_LOAD_OPTION *Option,
                            BOOLEAN IsNextBoot) {
  BmmMenuEntry *Entry = BmmCreateMenuEntry(BmmLoadContextKind);
  if (Entry == nullptr) return nullptr;
  auto *Context = static_cast<LoadContext *>(Entry->Context);

  Entry->OptionNumber = Option->OptionNumber;
  Context->IsNextBoot = IsNextBoot;
  Context->MarkedForDelete = FALSE;
  // The path was validated when the variable was read: its first node is whole.
  DevicePathNode First = DevicePathView::FromPointer(Option->FilePath).Nodes().Front();
  Context->IsBbsOption = First.Is(BBS_DEVICE_PATH, BbsBbsDp);
  Context->Attributes = Option->Attributes;
  Context->FilePathSize = static_cast<UINT16>(GetDevicePathSize(Option->FilePath));
  Context->Description = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Option->Description), Option->Description));
  Entry->Caption = Context->Description;
  Context->FilePathList = DuplicateDevicePath(Option->FilePath);
  if (Option->OptionalDataSize != 0) {
    Context->OptionalData = static_cast<UINT8 *>(AllocateCopyPool(Option->OptionalDataSize, Option->OptionalData));
  }
  if (Context->Description == nullptr || Context->FilePathList == nullptr ||
      (Option->OptionalDataSize != 0 && Context->OptionalData == nullptr)) {
    BmmDestroyMenuEntry(Entry);
    return nullptr;
  }

  Entry->HelpText = BmmDevicePathText(Context->FilePathList);
  BmmSetLoadEntryStrings(CallbackData, Menu, Entry);
  return Entry;
}

// The record of Array whose number is OptionNumber; null when there is none.
CONST BM_LOAD_OPTION *FindOption(CONST BM_LOAD_OPTION *Array, UINTN Count, UINTN OptionNumber) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Array[Index].OptionNumber == OptionNumber) return &Array[Index];
  }
  return nullptr;
}

// Fills an order array of the record from a menu: option numbers plus one, at most
// BmmMaxOptions, ended by 0. Of consecutive legacy (BBS) options of one device type only the
// first is listed: the others are reordered with it by the legacy boot itself.
VOID FillOptionOrder(CONST BmmMenu *Menu, UINT32 (&Order)[BmmMaxOptions]) {
  ZeroMem(Order, sizeof(Order));
  BOOLEAN HaveBbsType = FALSE;
  UINT16 LastBbsType = 0;
  UINTN Slot = 0;
  UINTN Index = 0;
  LIST_ENTRY *Link;
  BASE_LIST_FOR_EACH(Link, &Menu->Head) {
    if (Index >= Menu->MenuNumber || Slot >= BmmMaxOptions) break;
    Index++;
    BmmMenuEntry *Entry = BASE_CR(Link, BmmMenuEntry, Link);
    ASSERT((Entry->Signature == BmmMenuEntrySignature));
    LoadContext *Context = BmmLoadContextOf(Entry);
    if (Context != nullptr && Context->IsBbsOption) {
      DevicePathNode First = DevicePathView::FromPointer(Context->FilePathList).Nodes().Front();
      if (First.Length >= BbsNodeMinimumLength) {
        UINT16 DeviceType = ReadUnaligned16(First.Bytes + BbsDeviceTypeOffset);
        if (HaveBbsType && DeviceType == LastBbsType) continue;
        HaveBbsType = TRUE;
        LastBbsType = DeviceType;
      }
    }
    Order[Slot++] = static_cast<UINT32>(Entry->OptionNumber + 1);
  }
}

}  // namespace

LoadContext *BmmLoadContextOf(CONST BmmMenuEntry *Entry) {
  return static_cast<LoadContext *>(ContextOf(Entry, BmmLoadContextKind));
}
ConsoleContext *BmmConsoleContextOf(CONST BmmMenuEntry *Entry) {
  return static_cast<ConsoleContext *>(ContextOf(Entry, BmmConsoleContextKind));
}
TerminalContext *BmmTerminalContextOf(CONST BmmMenuEntry *Entry) {
  return static_cast<TerminalContext *>(ContextOf(Entry, BmmTerminalContextKind));
}

BmmMenuEntry *BmmCreateMenuEntry(UINTN Kind) {
  UINTN ContextSize = ContextSizeOf(Kind);
  if (ContextSize == 0) return nullptr;
  PoolPtr<BmmMenuEntry> Entry = PoolPtr<BmmMenuEntry>::AllocateZero(1);
  if (!Entry) return nullptr;
  Entry->Context = AllocateZeroPool(ContextSize);
  if (Entry->Context == nullptr) return nullptr;
  Entry->Signature = BmmMenuEntrySignature;
  Entry->ContextKind = Kind;
  return Entry.Release();
}

VOID BmmDestroyMenuEntry(BmmMenuEntry *Entry) {
  if (Entry == nullptr) return;
  ASSERT((Entry->Signature == BmmMenuEntrySignature));
  if (Entry->Context != nullptr) {
    switch (Entry->ContextKind) {
      case BmmLoadContextKind: {
        auto *Context = static_cast<LoadContext *>(Entry->Context);
        if (Context->FilePathList != nullptr) FreePool(Context->FilePathList);
        if (Context->OptionalData != nullptr) FreePool(Context->OptionalData);
        // Description is the entry's Caption, freed below. A description that is not the
        // caption (a context filled by hand) is freed here.
        if (Context->Description != nullptr && Context->Description != Entry->Caption) FreePool(Context->Description);
        break;
      }
      case BmmConsoleContextKind: {
        auto *Context = static_cast<ConsoleContext *>(Entry->Context);
        if (Context->DevicePath != nullptr) FreePool(Context->DevicePath);
        break;
      }
      case BmmTerminalContextKind: {
        auto *Context = static_cast<TerminalContext *>(Entry->Context);
        if (Context->DevicePath != nullptr) FreePool(Context->DevicePath);
        break;
      }
      default: break;
    }
    FreePool(Entry->Context);
  }
  if (Entry->Caption != nullptr) FreePool(Entry->Caption);
  if (Entry->HelpText != nullptr && Entry->HelpText != Entry->Caption) FreePool(Entry->HelpText);
  FreePool(Entry);
}

VOID BmmFreeMenu(BmmMenu *Menu) {
  while (!IsListEmpty(&Menu->Head)) {
    BmmMenuEntry *Entry = BASE_CR(Menu->Head.ForwardLink, BmmMenuEntry, Link);
    RemoveEntryList(&Entry->Link);
    BmmDestroyMenuEntry(Entry);
  }
  Menu->MenuNumber = 0;
}

BmmMenuEntry *BmmGetMenuEntry(UINTN Index, CONST BmmMenu *Menu) {
  if (Index >= Menu->MenuNumber) return nullptr;
  LIST_ENTRY *Link = Menu->Head.ForwardLink;
  for (UINTN Step = 0; Step < Index && Link != &Menu->Head; Step++) Link = Link->ForwardLink;
  if (Link == &Menu->Head) return nullptr;
  BmmMenuEntry *Entry = BASE_CR(Link, BmmMenuEntry, Link);
  ASSERT((Entry->Signature == BmmMenuEntrySignature));
  return Entry;
}

VOID BmmAppendMenuEntry(BmmMenu *Menu, BmmMenuEntry *Entry) {
  InsertTailList(&Menu->Head, &Entry->Link);
  Menu->MenuNumber++;
}

EFI_STRING_ID BmmWriteKeptString(BmmCallbackInfo *CallbackData, UINTN Kind, UINTN Key, BOOLEAN Second,
                                 CONST CHAR16 *Text) {
  ASSERT((Kind < BmmKeptStringKinds));
  KeptStringIds *Row = KeptStringsOf(mKeptStrings[Kind], Key);
  EFI_STRING_ID *Kept = Row != nullptr ? &Row->Ids[Second ? 1 : 0] : nullptr;
  // HiiWriteString sets the text of a known id again, or makes a new id for id 0.
  EFI_STRING_ID Id = HiiWriteString(CallbackData->HiiHandle, Kept != nullptr ? *Kept : 0, Text);
  if (Kept != nullptr && Id != 0) *Kept = Id;
  return Id;
}

VOID BmmForgetKeptStrings() {
  for (KeptStringTable &Table : mKeptStrings) {
    if (Table.Rows != nullptr) FreePool(Table.Rows);
    Table = {};
  }
}

VOID BmmSetLoadEntryStrings(BmmCallbackInfo *CallbackData, CONST BmmMenu *Menu, BmmMenuEntry *Entry) {
  const UINTN Kind = Menu == &DriverOptionMenu ? BmmKeptDriverOption : BmmKeptBootOption;
  Entry->CaptionToken = Entry->Caption != nullptr
                            ? BmmWriteKeptString(CallbackData, Kind, Entry->OptionNumber, FALSE, Entry->Caption)
                            : 0;
  Entry->HelpToken = Entry->HelpText != nullptr
                         ? BmmWriteKeptString(CallbackData, Kind, Entry->OptionNumber, TRUE, Entry->HelpText)
                         : Entry->CaptionToken;
}

CHAR16 *BmmDevicePathText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) return nullptr;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &Interface);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status) || Interface == nullptr) return nullptr;
  auto *ToText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(Interface);
  return ToText->ConvertDevicePathToText(DevicePath, FALSE, TRUE);
}

CHAR16 *BmmFileNameOfPath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  PoolPtr<CHAR16> Text(BmmDevicePathText(DevicePath));
  if (!Text) return nullptr;
  // The search starts at the second character: an empty text has no name at all.
  if (Text[0] == 0) return nullptr;
  CONST CHAR16 *Name = Text.Get() + 1;
  for (CONST CHAR16 *At = Name; *At != 0; At++) {
    if (*At == u'\\') Name = At + 1;
  }
  return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Name), Name));
}

EFI_STATUS BmmBuildBootOptionMenu(BmmCallbackInfo *CallbackData) {
  BmmFreeMenu(&BootOptionMenu);
  InitializeListHead(&BootOptionMenu.Head);

  OrderCopy Order;
  if (EFI_ERROR(OrderCopy::Read(u"BootOrder", &Order))) return EFI_NOT_FOUND;

  // BootNext counts only when it is exactly one option number.
  BOOLEAN HaveBootNext = FALSE;
  UINT16 BootNext = 0;
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(GetEfiGlobalVariable2(u"BootNext", &Value, &Size))) {
    if (Size == sizeof(UINT16)) {
      HaveBootNext = TRUE;
      BootNext = ReadUnaligned16(Value);
    }
    FreePool(Value);
  }

  // Every readable boot option, validated; options that cannot be read are dropped from the
  // BootOrder variable (not from the copy above).
  UINTN OptionCount = 0;
  BM_LOAD_OPTION *Options = BmGetBootOptions(&OptionCount);

  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Order.Count; Index++) {
    UINT16 Number = Order.At(Index);
    // The option of this number, when its variable exists and is well formed; shown only
    // when active and not hidden.
    CONST BM_LOAD_OPTION *Option = FindOption(Options, OptionCount, Number);
    if (Option == nullptr) continue;
    if ((Option->Attributes & LOAD_OPTION_ACTIVE) == 0 || (Option->Attributes & LOAD_OPTION_HIDDEN) != 0) continue;
    BmmMenuEntry *Entry = LoadEntryFrom(CallbackData, &BootOptionMenu, Option, HaveBootNext && BootNext == Number);
    if (Entry == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    BmmAppendMenuEntry(&BootOptionMenu, Entry);
  }
  if (Options != nullptr) BmFreeLoadOptions(Options, OptionCount);
  return Status;
}

EFI_STATUS BmmBuildDriverOptionMenu(BmmCallbackInfo *CallbackData) {
  BmmFreeMenu(&DriverOptionMenu);
  InitializeListHead(&DriverOptionMenu.Head);

  OrderCopy Order;
  if (EFI_ERROR(OrderCopy::Read(u"DriverOrder", &Order))) return EFI_NOT_FOUND;

  for (UINTN Index = 0; Index < Order.Count; Index++) {
    // "Driver" and four hexadecimal digits, then the terminator.
    CHAR16 Name[12];
    UnicodeFormat(Name, sizeof(Name), u"Driver%04x", static_cast<UINTN>(Order.At(Index)));
    // Inactive and hidden driver options are listed too; an absent or malformed variable is
    // skipped.
    BM_LOAD_OPTION Option = {};
    EFI_STATUS Status = BmVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Option);
    if (Status == EFI_OUT_OF_RESOURCES) return Status;
    if (EFI_ERROR(Status)) continue;
    BmmMenuEntry *Entry = LoadEntryFrom(CallbackData, &DriverOptionMenu, &Option, FALSE);
    BmFreeLoadOption(&Option);
    if (Entry == nullptr) return EFI_OUT_OF_RESOURCES;
    BmmAppendMenuEntry(&DriverOptionMenu, Entry);
  }
  return EFI_SUCCESS;
}

VOID BmmFillBootOptionOrder(BmmCallbackInfo *CallbackData) {
  FillOptionOrder(&BootOptionMenu, CallbackData->BmmFakeNvData.BootOptionOrder);
}

VOID BmmFillDriverOptionOrder(BmmCallbackInfo *CallbackData) {
  FillOptionOrder(&DriverOptionMenu, CallbackData->BmmFakeNvData.DriverOptionOrder);
}

VOID BmmInitializeRecord(BmmCallbackInfo *CallbackData) {
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  ZeroMem(&Record, sizeof(Record));

  Record.BootNextIndex = BmmNoBootNext;
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
    LoadContext *Context = BmmLoadContextOf(BmmGetMenuEntry(Index, &BootOptionMenu));
    if (Context != nullptr && Context->IsNextBoot) {
      Record.BootNextIndex = static_cast<UINT32>(Index);
      break;
    }
  }

  Record.AutoBootTimeout = GetPcdProtocol()->Get16(PcdPlatformBootTimeOut);

  BmmFillBootOptionOrder(CallbackData);
  BmmFillDriverOptionOrder(CallbackData);
  BmmFindConOutModeIndex(CallbackData);

  // Console check boxes: the console menu's entries first, then the COM ports.
  struct ConsoleChecks {
    CONST BmmMenu *Menu;
    UINT8 *Check;
    BOOLEAN TerminalContext::*InConsole;
  };
  const ConsoleChecks Consoles[] = {
      {&ConsoleInpMenu, Record.ConInCheck, &TerminalContext::InConIn},
      {&ConsoleOutMenu, Record.ConOutCheck, &TerminalContext::InConOut},
      {&ConsoleErrMenu, Record.ErrOutCheck, &TerminalContext::InErrOut},
  };
  for (const ConsoleChecks &Console : Consoles) {
    UINTN Slot = 0;
    for (UINTN Index = 0; Index < Console.Menu->MenuNumber && Slot < BmmMaxOptions; Index++) {
      ConsoleContext *Context = BmmConsoleContextOf(BmmGetMenuEntry(Index, Console.Menu));
      Console.Check[Slot++] = Context != nullptr && Context->InUse ? 1 : 0;
    }
    for (UINTN Index = 0; Index < ComPortMenu.MenuNumber && Slot < BmmMaxOptions; Index++) {
      TerminalContext *Terminal = BmmTerminalContextOf(BmmGetMenuEntry(Index, &ComPortMenu));
      Console.Check[Slot++] = Terminal != nullptr && Terminal->*Console.InConsole ? 1 : 0;
    }
  }

  for (UINTN Index = 0; Index < ComPortMenu.MenuNumber && Index < BmmMaxOptions; Index++) {
    TerminalContext *Terminal = BmmTerminalContextOf(BmmGetMenuEntry(Index, &ComPortMenu));
    if (Terminal == nullptr) continue;
    BmmFillComPortIndexes(Terminal);
    Record.COMBaudRate[Index] = Terminal->BaudIndex;
    Record.COMDataRate[Index] = Terminal->DataBitsIndex;
    Record.COMStopBits[Index] = Terminal->StopBitsIndex;
    Record.COMParity[Index] = Terminal->ParityIndex;
    Record.COMTermType[Index] = Terminal->TerminalType;
    Record.COMFlowCtrl[Index] = Terminal->FlowControl;
  }

  Record.DriverReconnect = TRUE;
  CopyMem(&CallbackData->SavedFakeNvData, &Record, sizeof(Record));
}
