// The commit of the boot maintenance record: each field that differs from the saved copy is
// turned, in a fixed order, into writes of the UEFI variables it stands for (BootNext, option
// deletions, BootOrder, Timeout, DriverOrder, the setup text size, ConIn / ConOut / ErrOut, new
// Boot#### and Driver#### options), and the menus follow what was written.
//
// A step that fails ends the commit; what earlier steps wrote stays. Every variable is
// replaced by one write, never deleted first and written again, so a failed write leaves it as
// it was.
#include "BootMaintenanceUi.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

constexpr UINT32 GlobalVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

EFI_STATUS SetGlobalVariable(CONST CHAR16 *Name, UINTN Size, CONST VOID *Data) {
  return gRT->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, GlobalVariableAttributes, Size,
                          const_cast<VOID *>(Data));
}

// A record array and its saved copy differ.
template <typename T, UINTN N>
BOOLEAN Differs(CONST T (&Working)[N], CONST T (&Saved)[N]) {
  return CompareMem(Working, Saved, sizeof(Working)) != 0;
}

BOOLEAN Differs(UINT32 Working, UINT32 Saved) { return Working != Saved; }

// TRUE when Text ends inside its array.
template <UINTN N>
BOOLEAN Terminated(CONST CHAR16 (&Text)[N]) {
  return StrnLenS(Text, N) < N;
}

// TRUE when the check or delete bytes of Array are each 0 or 1.
BOOLEAN AreBooleans(CONST UINT8 *Array, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Array[Index] > 1) return FALSE;
  }
  return TRUE;
}

// TRUE when every filled slot of Order (up to the first 0) names an option number once.
BOOLEAN IsOrder(CONST UINT32 (&Order)[BmmMaxOptions]) {
  for (UINTN Slot = 0; Slot < BmmMaxOptions && Order[Slot] != 0; Slot++) {
    if (Order[Slot] > LoadOptionNumberMax) return FALSE;
    for (UINTN Earlier = 0; Earlier < Slot; Earlier++) {
      if (Order[Earlier] == Order[Slot]) return FALSE;
    }
  }
  return TRUE;
}

// ---- Steps ----------------------------------------------------------------------------------

// The load context of menu entry Index.
LoadContext *LoadAt(BmmMenu &Menu, UINTN Index) { return BmmLoadContextOf(BmmGetMenuEntry(Index, &Menu)); }

EFI_STATUS CommitBootNext(BMM_CALLBACK_DATA *CallbackData) {
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
    if (LoadContext *Load = LoadAt(BootOptionMenu, Index)) Load->IsNextBoot = FALSE;
  }
  if (Record.BootNextIndex == BmmNoBootNext) {
    BmmDeleteGlobalVariable(EFI_BOOT_NEXT_VARIABLE_NAME);
    CallbackData->SavedFakeNvData.BootNextIndex = Record.BootNextIndex;
    return EFI_SUCCESS;
  }
  // An index the menu no longer has (options were deleted since the list was made) names no
  // option: nothing is written rather than the option that moved into its place.
  if (Record.BootNextIndex >= BootOptionMenu.MenuNumber) return EFI_NOT_FOUND;
  BmmMenuEntry *Entry = BmmGetMenuEntry(Record.BootNextIndex, &BootOptionMenu);
  LoadContext *Load = BmmLoadContextOf(Entry);
  if (Load == nullptr) return EFI_NOT_FOUND;
  const UINT16 Number = static_cast<UINT16>(Entry->OptionNumber);
  // Only a written BootNext counts as committed: after a failure the next submit tries again.
  EFI_STATUS Status = SetGlobalVariable(EFI_BOOT_NEXT_VARIABLE_NAME, sizeof(Number), &Number);
  if (EFI_ERROR(Status)) return Status;
  Load->IsNextBoot = TRUE;
  CallbackData->SavedFakeNvData.BootNextIndex = Record.BootNextIndex;
  return EFI_SUCCESS;
}

// Deletes the options of Menu whose delete box is ticked. The menu keeps counting its list
// when a deletion fails part way.
EFI_STATUS DeleteMarkedOptions(BmmMenu &Menu, UINT8 *Delete, UINT8 *Touched, BM_LOAD_OPTION_TYPE Type) {
  for (UINTN Index = 0; Index < Menu.MenuNumber; Index++) {
    LoadContext *Load = LoadAt(Menu, Index);
    if (Load == nullptr) break;
    Load->MarkedForDelete = Index < BmmMaxOptions && Delete[Index] != 0;
    if (Index < BmmMaxOptions) {
      Delete[Index] = 0;
      Touched[Index] = 0;
    }
  }
  const UINTN Count = Menu.MenuNumber;
  UINTN Deleted = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Entries before this one that were deleted have moved it up by Deleted places.
    BmmMenuEntry *Entry = BmmGetMenuEntry(Index - Deleted, &Menu);
    LoadContext *Load = BmmLoadContextOf(Entry);
    if (Load == nullptr) break;
    if (!Load->MarkedForDelete) continue;
    Status = BmDeleteLoadOptionVariable(Entry->OptionNumber, Type);
    if (EFI_ERROR(Status)) break;
    Deleted++;
    if (Type == LoadOptionTypeBoot && Load->IsNextBoot) BmmDeleteGlobalVariable(EFI_BOOT_NEXT_VARIABLE_NAME);
    RemoveEntryList(&Entry->Link);
    BmmDestroyMenuEntry(Entry);
    // The count follows the list at every removal.
    Menu.MenuNumber--;
  }
  return Status;
}

EFI_STATUS CommitBootOrder(BMM_CALLBACK_DATA *CallbackData) {
  CONST UINT32(&Order)[BmmMaxOptions] = CallbackData->BmmFakeNvData.BootOptionOrder;
  UINT16 *Numbers = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(EFI_BOOT_ORDER_VARIABLE_NAME, reinterpret_cast<VOID **>(&Numbers), &Size))) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<UINT16> Copy(Numbers);
  const UINTN Count = Size / sizeof(UINT16);
  // Each shown option moves to its slot; the numbers the page did not show (hidden or inactive
  // options) keep their relative order after the shown ones.
  for (UINTN Slot = 0; Slot < BootOptionMenu.MenuNumber && Slot < BmmMaxOptions && Order[Slot] != 0; Slot++) {
    const UINT16 Number = static_cast<UINT16>(Order[Slot] - 1);
    for (UINTN Position = Slot; Position < Count; Position++) {
      if (Numbers[Position] != Number || Position == Slot) continue;
      CopyMem(&Numbers[Slot + 1], &Numbers[Slot], (Position - Slot) * sizeof(UINT16));
      Numbers[Slot] = Number;
      break;
    }
  }
  EFI_STATUS Status = SetGlobalVariable(EFI_BOOT_ORDER_VARIABLE_NAME, Size, Numbers);
  Copy.Reset();
  BmmFreeMenu(&BootOptionMenu);
  BmmBuildBootOptionMenu(CallbackData);
  return Status;
}

EFI_STATUS CommitTimeout(BMM_CALLBACK_DATA *CallbackData) {
  const UINT16 Timeout = CallbackData->BmmFakeNvData.AutoBootTimeout;
  EFI_STATUS Status = SetGlobalVariable(EFI_TIME_OUT_VARIABLE_NAME, sizeof(Timeout), &Timeout);
  if (EFI_ERROR(Status)) return Status;
  CallbackData->SavedFakeNvData.AutoBootTimeout = Timeout;
  return EFI_SUCCESS;
}

// TRUE when Number is the option number of an entry of Menu.
BOOLEAN MenuHasOption(BmmMenu &Menu, UINTN Number) {
  for (UINTN Index = 0; Index < Menu.MenuNumber; Index++) {
    BmmMenuEntry *Entry = BmmGetMenuEntry(Index, &Menu);
    if (Entry != nullptr && Entry->OptionNumber == Number) return TRUE;
  }
  return FALSE;
}

// TRUE when Number is among the Count first numbers of List.
BOOLEAN Listed(CONST UINT16 *List, UINTN Count, UINT16 Number) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (List[Index] == Number) return TRUE;
  }
  return FALSE;
}

// DriverOrder becomes the page's order of the driver options that exist, then the existing
// options the page did not show in their old order. Numbers whose variable is gone (the menu
// has no entry for them) are dropped, so the order never names an option that does not exist.
EFI_STATUS CommitDriverOrder(BMM_CALLBACK_DATA *CallbackData) {
  CONST UINT32(&Order)[BmmMaxOptions] = CallbackData->BmmFakeNvData.DriverOptionOrder;
  UINT16 *Old = nullptr;
  UINTN OldSize = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(EFI_DRIVER_ORDER_VARIABLE_NAME, reinterpret_cast<VOID **>(&Old), &OldSize))) {
    Old = nullptr;
    OldSize = 0;
  }
  PoolPtr<UINT16> OldOrder(Old);
  const UINTN OldCount = OldSize / sizeof(UINT16);
  // At most every menu entry and every old number.
  PoolPtr<UINT16> List = PoolPtr<UINT16>::AllocateZero(DriverOptionMenu.MenuNumber + OldCount + 1);
  if (!List) return EFI_OUT_OF_RESOURCES;
  UINTN Count = 0;
  for (UINTN Slot = 0; Slot < DriverOptionMenu.MenuNumber && Slot < BmmMaxOptions && Order[Slot] != 0; Slot++) {
    const UINT16 Number = static_cast<UINT16>(Order[Slot] - 1);
    if (MenuHasOption(DriverOptionMenu, Number) && !Listed(List.Get(), Count, Number)) List[Count++] = Number;
  }
  for (UINTN Index = 0; Index < OldCount; Index++) {
    const UINT16 Number = Old[Index];
    if (MenuHasOption(DriverOptionMenu, Number) && !Listed(List.Get(), Count, Number)) List[Count++] = Number;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Count != 0) {
    Status = SetGlobalVariable(EFI_DRIVER_ORDER_VARIABLE_NAME, Count * sizeof(UINT16), List.Get());
  } else if (OldOrder) {
    BmmDeleteGlobalVariable(EFI_DRIVER_ORDER_VARIABLE_NAME);
  }
  if (EFI_ERROR(Status)) return Status;
  BmmFreeMenu(&DriverOptionMenu);
  BmmBuildDriverOptionMenu(CallbackData);
  return EFI_SUCCESS;
}

EFI_STATUS CommitConsoleMode(BMM_CALLBACK_DATA *CallbackData) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (ConOut == nullptr) return EFI_UNSUPPORTED;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = ConOut->QueryMode(ConOut, CallbackData->BmmFakeNvData.ConOutModeIndex, &Columns, &Rows);
  if (EFI_ERROR(Status)) return Status;
  gSetupConOutColumns = static_cast<UINT32>(Columns);
  gSetupConOutRows = static_cast<UINT32>(Rows);
  return EFI_SUCCESS;
}

// The first COM attribute array whose value differs from the saved one at some port, as its
// record offset; 0 when none does.
UINTN ChangedComAttribute(CONST BmmFakeNvData &Record, CONST BmmFakeNvData &Saved) {
  struct Field {
    UINTN Offset;
    CONST UINT8 *Working;
    CONST UINT8 *Saved;
  };
  const Field Fields[] = {
      {OFFSET_OF(BmmFakeNvData, COMBaudRate), Record.COMBaudRate, Saved.COMBaudRate},
      {OFFSET_OF(BmmFakeNvData, COMDataRate), Record.COMDataRate, Saved.COMDataRate},
      {OFFSET_OF(BmmFakeNvData, COMStopBits), Record.COMStopBits, Saved.COMStopBits},
      {OFFSET_OF(BmmFakeNvData, COMParity), Record.COMParity, Saved.COMParity},
      {OFFSET_OF(BmmFakeNvData, COMTermType), Record.COMTermType, Saved.COMTermType},
      {OFFSET_OF(BmmFakeNvData, COMFlowCtrl), Record.COMFlowCtrl, Saved.COMFlowCtrl},
  };
  for (const Field &Each : Fields) {
    for (UINTN Port = 0; Port < ComPortMenu.MenuNumber && Port < BmmMaxOptions; Port++) {
      if (Each.Working[Port] != Each.Saved[Port]) return Each.Offset;
    }
  }
  return 0;
}

EFI_STATUS WriteAllConsoleVariables() {
  EFI_STATUS Status = BmmWriteConsoleVariable(EFI_CON_IN_VARIABLE_NAME, &ConsoleInpMenu, Bmm::FormConsoleIn);
  if (!EFI_ERROR(Status))
    Status = BmmWriteConsoleVariable(EFI_CON_OUT_VARIABLE_NAME, &ConsoleOutMenu, Bmm::FormConsoleOut);
  if (!EFI_ERROR(Status))
    Status = BmmWriteConsoleVariable(EFI_ERR_OUT_VARIABLE_NAME, &ConsoleErrMenu, Bmm::FormConsoleErr);
  return Status;
}

// The path of COM port Terminal as a terminal of its type, its UART node brought up to the
// port's attributes (the port's own path too); null when memory runs out.
EFI_DEVICE_PATH_PROTOCOL *TerminalPathOf(TerminalContext *Terminal) {
  EFI_DEVICE_PATH_PROTOCOL *Path = BmmComTerminalPath(Terminal, Terminal->TerminalType);
  if (Path != nullptr) BmmUpdateUartNodes(Path, TRUE);
  return Path;
}

// A new option (Type) from the new-option page: Description (its default the variable's own
// name), the optional data typed (none when empty), the file chosen in the file explorer, the
// attributes given; it goes at the end of its order and into Menu.
EFI_STATUS AddOption(BMM_CALLBACK_DATA *CallbackData, BM_LOAD_OPTION_TYPE Type, CHAR16 *Description,
                     UINTN DescriptionLength, CONST CHAR16 *OptionalData, UINT32 Attributes, BmmMenu &Menu) {
  CONST CHAR16 *TypeName = Type == LoadOptionTypeBoot ? u"Boot" : u"Driver";
  const UINTN Number = BmmFreeOptionNumber(TypeName);
  if (Number >= LoadOptionNumberMax) return EFI_OUT_OF_RESOURCES;
  CHAR16 Name[12];
  UnicodeFormat(Name, sizeof(Name), u"%s%04x", TypeName, Number);
  if (Description[0] == u'\0') UnicodeCopyS(Description, DescriptionLength, Name);

  CONST UINT8 *Data = nullptr;
  UINT32 DataSize = 0;
  if (OptionalData != nullptr && OptionalData[0] != u'\0') {
    Data = reinterpret_cast<CONST UINT8 *>(OptionalData);
    DataSize = static_cast<UINT32>(StrSize(OptionalData));
  }

  BmmMenuEntry *Entry = BmmCreateMenuEntry(BmmLoadContextKind);
  if (Entry == nullptr) return EFI_OUT_OF_RESOURCES;
  BM_LOAD_OPTION Option = {};
  CONST EFI_DEVICE_PATH_PROTOCOL *File =
      CallbackData->LoadContext != nullptr ? CallbackData->LoadContext->FilePathList : nullptr;
  EFI_STATUS Status = BmInitializeLoadOption(&Option, Number, Type, Attributes, Description, File, Data, DataSize);
  if (EFI_ERROR(Status)) {
    BmmDestroyMenuEntry(Entry);
    return Status;
  }
  Status = BmAddLoadOptionVariable(&Option);
  if (EFI_ERROR(Status)) {
    BmFreeLoadOption(&Option);
    BmmDestroyMenuEntry(Entry);
    return Status;
  }

  LoadContext *Load = BmmLoadContextOf(Entry);
  Load->MarkedForDelete = FALSE;
  Load->Attributes = Option.Attributes;
  Load->FilePathSize = static_cast<UINT16>(GetDevicePathSize(Option.FilePath));
  Load->Description = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Option.Description), Option.Description));
  Load->FilePathList = DuplicateDevicePath(Option.FilePath);
  if (Option.OptionalDataSize != 0) {
    Load->OptionalData = static_cast<UINT8 *>(AllocateCopyPool(Option.OptionalDataSize, Option.OptionalData));
  }
  Entry->Caption = Load->Description;
  Entry->OptionNumber = Number;
  if (Load->FilePathList != nullptr) Entry->HelpText = BmmDevicePathText(Load->FilePathList);
  BmmSetLoadEntryStrings(CallbackData, &Menu, Entry);
  InsertTailList(&Menu.Head, &Entry->Link);
  Menu.MenuNumber++;
  BmFreeLoadOption(&Option);
  return EFI_SUCCESS;
}

}  // namespace

// ---- Checks on what the browser hands over ------------------------------------------------

EFI_STATUS BmmValidateRecord(CONST BmmFakeNvData *Record, UINTN *Offset) {
  struct Check {
    UINTN Offset;
    BOOLEAN Good;
  };
  BOOLEAN ComGood = TRUE;
  UINTN ComOffset = 0;
  // Each COM port's attribute indexes lie inside their tables.
  for (UINTN Port = 0; Port < BmmMaxOptions && ComGood; Port++) {
    const struct {
      UINTN Offset;
      UINT8 Value;
      UINTN Rows;
    } Fields[] = {
        {OFFSET_OF(BmmFakeNvData, COMBaudRate), Record->COMBaudRate[Port], ARRAY_SIZE(BaudRateList)},
        {OFFSET_OF(BmmFakeNvData, COMDataRate), Record->COMDataRate[Port], ARRAY_SIZE(DataBitsList)},
        {OFFSET_OF(BmmFakeNvData, COMStopBits), Record->COMStopBits[Port], ARRAY_SIZE(StopBitsList)},
        {OFFSET_OF(BmmFakeNvData, COMParity), Record->COMParity[Port], ARRAY_SIZE(ParityList)},
        {OFFSET_OF(BmmFakeNvData, COMTermType), Record->COMTermType[Port], BmmTerminalTypeCount},
        {OFFSET_OF(BmmFakeNvData, COMFlowCtrl), Record->COMFlowCtrl[Port], 2},
    };
    for (const auto &Field : Fields) {
      if (Field.Value >= Field.Rows) {
        ComGood = FALSE;
        ComOffset = Field.Offset;
        break;
      }
    }
  }
  const Check Checks[] = {
      {OFFSET_OF(BmmFakeNvData, BootNextIndex),
       Record->BootNextIndex == BmmNoBootNext || Record->BootNextIndex < BmmMaxOptions},
      {OFFSET_OF(BmmFakeNvData, ConInCheck), AreBooleans(Record->ConInCheck, BmmMaxOptions)},
      {OFFSET_OF(BmmFakeNvData, ConOutCheck), AreBooleans(Record->ConOutCheck, BmmMaxOptions)},
      {OFFSET_OF(BmmFakeNvData, ErrOutCheck), AreBooleans(Record->ErrOutCheck, BmmMaxOptions)},
      {OFFSET_OF(BmmFakeNvData, BootOptionOrder), IsOrder(Record->BootOptionOrder)},
      {OFFSET_OF(BmmFakeNvData, DriverOptionOrder), IsOrder(Record->DriverOptionOrder)},
      {OFFSET_OF(BmmFakeNvData, BootOptionDel), AreBooleans(Record->BootOptionDel, BmmMaxOptions)},
      {OFFSET_OF(BmmFakeNvData, DriverOptionDel), AreBooleans(Record->DriverOptionDel, BmmMaxOptions)},
      {ComOffset, ComGood},
      {OFFSET_OF(BmmFakeNvData, BootDescription), Terminated(Record->BootDescription)},
      {OFFSET_OF(BmmFakeNvData, BootOptData), Terminated(Record->BootOptData)},
      {OFFSET_OF(BmmFakeNvData, DriverDescription), Terminated(Record->DriverDescription)},
      {OFFSET_OF(BmmFakeNvData, DriverOptData), Terminated(Record->DriverOptData)},
      {OFFSET_OF(BmmFakeNvData, DriverReconnect), Record->DriverReconnect <= 1},
  };
  for (const Check &Each : Checks) {
    if (!Each.Good) {
      *Offset = Each.Offset;
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

// ---- Commit ---------------------------------------------------------------------------------

EFI_STATUS BmmCommitChanges(BMM_CALLBACK_DATA *CallbackData, UINTN *FailedOffset) {
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  CONST BmmFakeNvData &Saved = CallbackData->SavedFakeNvData;
  EFI_STATUS Status = EFI_SUCCESS;
  // Each step: the field it reports when it fails.
  auto Fail = [&](UINTN Offset) {
    *FailedOffset = Offset;
    return Status;
  };

  if (Differs(Record.BootNextIndex, Saved.BootNextIndex)) {
    Status = CommitBootNext(CallbackData);
    if (EFI_ERROR(Status)) return Fail(OFFSET_OF(BmmFakeNvData, BootNextIndex));
  }
  if (Differs(Record.BootOptionDel, Saved.BootOptionDel)) {
    Status = DeleteMarkedOptions(BootOptionMenu, Record.BootOptionDel, Record.BootOptionDelTouched, LoadOptionTypeBoot);
    if (EFI_ERROR(Status)) return Fail(OFFSET_OF(BmmFakeNvData, BootOptionDel));
  }
  if (Differs(Record.BootOptionOrder, Saved.BootOptionOrder)) {
    Status = CommitBootOrder(CallbackData);
    if (EFI_ERROR(Status)) return Fail(OFFSET_OF(BmmFakeNvData, BootOptionOrder));
  }
  if (Record.AutoBootTimeout != Saved.AutoBootTimeout) {
    Status = CommitTimeout(CallbackData);
    if (EFI_ERROR(Status)) return Fail(OFFSET_OF(BmmFakeNvData, AutoBootTimeout));
  }
  if (Differs(Record.DriverOptionDel, Saved.DriverOptionDel)) {
    Status = DeleteMarkedOptions(DriverOptionMenu, Record.DriverOptionDel, Record.DriverOptionDelTouched,
                                 LoadOptionTypeDriver);
    if (EFI_ERROR(Status)) return Fail(OFFSET_OF(BmmFakeNvData, DriverOptionDel));
  }
  if (Differs(Record.DriverOptionOrder, Saved.DriverOptionOrder)) {
    Status = CommitDriverOrder(CallbackData);
    if (EFI_ERROR(Status)) return Fail(OFFSET_OF(BmmFakeNvData, DriverOptionOrder));
  }
  if (Record.ConOutModeIndex != Saved.ConOutModeIndex) {
    Status = CommitConsoleMode(CallbackData);
    if (EFI_ERROR(Status)) return Fail(OFFSET_OF(BmmFakeNvData, ConOutModeIndex));
  }
  if (const UINTN ComOffset = ChangedComAttribute(Record, Saved); ComOffset != 0) {
    Status = WriteAllConsoleVariables();
    if (EFI_ERROR(Status)) return Fail(ComOffset);
  }
  if (Differs(Record.ConInCheck, Saved.ConInCheck)) {
    Status = BmmWriteConsoleVariable(EFI_CON_IN_VARIABLE_NAME, &ConsoleInpMenu, Bmm::FormConsoleIn);
    if (EFI_ERROR(Status)) return Fail(OFFSET_OF(BmmFakeNvData, ConInCheck));
  }
  if (Differs(Record.ConOutCheck, Saved.ConOutCheck)) {
    Status = BmmWriteConsoleVariable(EFI_CON_OUT_VARIABLE_NAME, &ConsoleOutMenu, Bmm::FormConsoleOut);
    if (EFI_ERROR(Status)) return Fail(OFFSET_OF(BmmFakeNvData, ConOutCheck));
  }
  if (Differs(Record.ErrOutCheck, Saved.ErrOutCheck)) {
    Status = BmmWriteConsoleVariable(EFI_ERR_OUT_VARIABLE_NAME, &ConsoleErrMenu, Bmm::FormConsoleErr);
    if (EFI_ERROR(Status)) return Fail(OFFSET_OF(BmmFakeNvData, ErrOutCheck));
  }
  const BOOLEAN BootDescriptionChanged = Differs(Record.BootDescription, Saved.BootDescription);
  if (BootDescriptionChanged || Differs(Record.BootOptData, Saved.BootOptData)) {
    Status = BmmAddBootOption(CallbackData);
    Record.BootOptionEdited = FALSE;
    if (EFI_ERROR(Status)) {
      return Fail(BootDescriptionChanged ? OFFSET_OF(BmmFakeNvData, BootDescription)
                                         : OFFSET_OF(BmmFakeNvData, BootOptData));
    }
    BmmFreeMenu(&BootOptionMenu);
    BmmBuildBootOptionMenu(CallbackData);
  }
  const BOOLEAN DriverDescriptionChanged = Differs(Record.DriverDescription, Saved.DriverDescription);
  if (DriverDescriptionChanged || Differs(Record.DriverOptData, Saved.DriverOptData)) {
    Status =
        BmmAddDriverOption(CallbackData, Record.DriverDescription, Record.DriverOptData, Record.DriverReconnect != 0);
    Record.DriverOptionEdited = FALSE;
    Record.DriverReconnect = TRUE;
    if (EFI_ERROR(Status)) {
      return Fail(DriverDescriptionChanged ? OFFSET_OF(BmmFakeNvData, DriverDescription)
                                           : OFFSET_OF(BmmFakeNvData, DriverOptData));
    }
    BmmFreeMenu(&DriverOptionMenu);
    BmmBuildDriverOptionMenu(CallbackData);
  }
  CopyMem(&CallbackData->SavedFakeNvData, &Record, sizeof(BmmFakeNvData));
  return EFI_SUCCESS;
}

// ---- Variables ----------------------------------------------------------------------------

VOID BmmDeleteGlobalVariable(CONST CHAR16 *Name) {
  gRT->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, 0, 0, nullptr);
}

UINTN BmmFreeOptionNumber(CONST CHAR16 *TypeName) {
  CHAR16 OrderName[20];
  UnicodeFormat(OrderName, sizeof(OrderName), u"%sOrder", TypeName);
  UINT16 *Order = nullptr;
  UINTN OrderSize = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(OrderName, reinterpret_cast<VOID **>(&Order), &OrderSize))) {
    Order = nullptr;
    OrderSize = 0;
  }
  PoolPtr<UINT16> Owner(Order);
  const UINTN Count = OrderSize / sizeof(UINT16);
  // Every 16-bit number is tried once.
  for (UINTN Number = 0; Number < LoadOptionNumberMax; Number++) {
    if (Listed(Order, Count, static_cast<UINT16>(Number))) continue;
    CHAR16 Name[20];
    UnicodeFormat(Name, sizeof(Name), u"%s%04x", TypeName, Number);
    DEBUG((DEBUG_ERROR, "Option = %s\n", Name));
    VOID *Existing = nullptr;
    if (GetEfiGlobalVariable2(Name, &Existing, nullptr) == EFI_NOT_FOUND) return Number;
    if (Existing != nullptr) FreePool(Existing);
  }
  return LoadOptionNumberUnassigned;
}

EFI_STATUS BmmWriteConsoleVariable(CONST CHAR16 *Name, BmmMenu *Menu, EFI_FORM_ID Page) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Result;
  for (UINTN Index = 0; Index < Menu->MenuNumber; Index++) {
    ConsoleContext *Console = BmmConsoleContextOf(BmmGetMenuEntry(Index, Menu));
    if (Console == nullptr) break;
    if (!Console->InUse || Console->DevicePath == nullptr) continue;
    EFI_DEVICE_PATH_PROTOCOL *Grown = AppendDevicePathInstance(Result.Get(), Console->DevicePath);
    if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
    Result.Reset(Grown);
  }
  for (UINTN Port = 0; Port < ComPortMenu.MenuNumber; Port++) {
    TerminalContext *Terminal = BmmTerminalContextOf(BmmGetMenuEntry(Port, &ComPortMenu));
    if (Terminal == nullptr) break;
    const BOOLEAN Wanted = Page == Bmm::FormConsoleIn    ? Terminal->InConIn
                           : Page == Bmm::FormConsoleOut ? Terminal->InConOut
                                                         : Terminal->InErrOut;
    if (!Wanted) continue;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(TerminalPathOf(Terminal));
    if (!Path) return EFI_OUT_OF_RESOURCES;
    EFI_DEVICE_PATH_PROTOCOL *Grown = AppendDevicePathInstance(Result.Get(), Path.Get());
    if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
    Result.Reset(Grown);
  }
  // Nothing chosen: the variable goes.
  if (!Result) {
    BmmDeleteGlobalVariable(Name);
    return EFI_SUCCESS;
  }
  return SetGlobalVariable(Name, GetDevicePathSize(Result.Get()), Result.Get());
}

EFI_STATUS BmmAddBootOption(BMM_CALLBACK_DATA *CallbackData) {
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  return AddOption(CallbackData, LoadOptionTypeBoot, Record.BootDescription, ARRAY_SIZE(Record.BootDescription),
                   Record.BootOptData, LOAD_OPTION_ACTIVE, BootOptionMenu);
}

EFI_STATUS BmmAddDriverOption(BMM_CALLBACK_DATA *CallbackData, CONST CHAR16 *Description, CONST CHAR16 *OptionalData,
                              BOOLEAN Reconnect) {
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  // The description given is the record's own field; an empty one takes the option's name.
  if (Description != Record.DriverDescription) {
    UnicodeCopyS(Record.DriverDescription, ARRAY_SIZE(Record.DriverDescription), Description);
  }
  return AddOption(CallbackData, LoadOptionTypeDriver, Record.DriverDescription, ARRAY_SIZE(Record.DriverDescription),
                   OptionalData, LOAD_OPTION_ACTIVE | (Reconnect ? LOAD_OPTION_FORCE_RECONNECT : 0), DriverOptionMenu);
}
