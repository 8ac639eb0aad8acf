// The pages of the boot maintenance manager that are made at run time: the main page (once per
// run), the delete and order pages of boot and driver options, the console device pages, the
// COM port list and attribute pages, the console output mode page and the new-option pages.
//
// Every page except the main page and the new-option pages is built the same way: clean the
// form (bare start and end labels), open a fresh start buffer labelled with the page's form id,
// add the page's questions, then a blank line and the commit and discard actions, and splice
// the start buffer between the form's labels.
#include "BootMaintenanceUi.h"

#include <Guid/DriverListClass.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

constinit BmmHiiDriverEntry *Bmm::gHiiDriverList = nullptr;

namespace {

using Bmm::gHiiDriverList;

// The driver list grows this many entries at a time.
constexpr UINTN DriverListStep = 8;
// Room for "<columns> x <rows>" of a text mode.
constexpr UINTN ModeTextLength = 50;

// The start buffer of the page being built (its first opcode is the start label) and the end
// buffer that holds only the end label.
constinit OpCodeHandle *mStartOpCodes = nullptr;
constinit OpCodeHandle *mEndOpCodes = nullptr;

// Sets the number of the start label, the first opcode of the start buffer. The label is
// found from the buffer each time: a pointer kept across appends would go stale when the
// buffer grows.
VOID SetStartLabel(UINT16 Number) {
  if (mStartOpCodes == nullptr || mStartOpCodes->Position < sizeof(IFR_VENDOR_LABEL)) return;
  reinterpret_cast<IFR_VENDOR_LABEL *>(mStartOpCodes->Buffer)->Number = Number;
}

// Splices the start buffer into form FormId of the maintenance form set.
VOID UpdateForm(BMM_CALLBACK_DATA *CallbackData, EFI_FORM_ID FormId, CONST OpCodeHandle *Start,
                CONST OpCodeHandle *End) {
  if (Start == nullptr || End == nullptr) return;
  EFI_STATUS Status = HiiUpdateFormBetweenLabels(CallbackData->HiiHandle, &BmmFormSetGuid, FormId, Start, End);
  if (EFI_ERROR(Status)) DEBUG((DEBUG_ERROR, "[Bmm] updating form 0x%x: %r\n", FormId, Status));
}

// A check box bound to record byte Offset, heard by the callback.
VOID EmitCheck(UINTN Offset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, BOOLEAN Default) {
  HiiEmitCheckBox(mStartOpCodes, static_cast<EFI_QUESTION_ID>(Bmm::QuestionRecordBase + Offset), BmmVarStoreId,
                  static_cast<UINT16>(Offset), Prompt, Help, EFI_IFR_FLAG_CALLBACK,
                  Default ? EFI_IFR_CHECKBOX_DEFAULT : 0);
}

// ---- Main page ------------------------------------------------------------------------------

// A copy, in the maintenance strings, of string Id of package list Source; "Missing String"
// when it cannot be read.
EFI_STRING_ID CopyForeignString(BMM_CALLBACK_DATA *CallbackData, EFI_HII_HANDLE Source, EFI_STRING_ID Id) {
  PoolPtr<CHAR16> Text(Id != 0 ? HiiReadString(Source, Id) : nullptr);
  if (!Text) Text.Reset(HiiReadString(CallbackData->HiiHandle, Bmm::STR_MISSING_STRING));
  if (!Text) return 0;
  return HiiWriteString(CallbackData->HiiHandle, 0, Text.Get());
}

// Rebuilds gHiiDriverList from the form sets of the driver-list class. The list always ends with an
// entry whose title is 0; it stays empty (one terminator) when memory runs out.
VOID BuildDriverList(BMM_CALLBACK_DATA *CallbackData) {
  if (gHiiDriverList != nullptr) FreePool(gHiiDriverList);
  gHiiDriverList = static_cast<BmmHiiDriverEntry *>(AllocateZeroPool(DriverListStep * sizeof(BmmHiiDriverEntry)));
  if (gHiiDriverList == nullptr) return;
  UINTN Capacity = DriverListStep;
  UINTN Count = 0;
  PoolPtr<EFI_HII_HANDLE> Handles(HiiListPackageHandles());
  if (!Handles) return;
  for (UINTN Index = 0; Handles.Get()[Index] != nullptr; Index++) {
    EFI_HII_HANDLE Handle = Handles.Get()[Index];
    EFI_STRING_ID Title = 0;
    EFI_STRING_ID Help = 0;
    EFI_GUID FormSet = {};
    if (!FindFormSetByClass(Handle, &gDriverListClassGuid, &Title, &Help, &FormSet)) continue;
    BmmHiiDriverEntry &Entry = gHiiDriverList[Count];
    Entry.DriverTitleToken = CopyForeignString(CallbackData, Handle, Title);
    if (Entry.DriverTitleToken == 0) continue;
    Entry.DriverHelpToken = CopyForeignString(CallbackData, Handle, Help);
    Entry.DriverPathToken = MenuDevicePathString(CallbackData->HiiHandle, Handle);
    CopyGuid(&Entry.DriverFormSetGuid, &FormSet);
    Count++;
    // The last entry stays zero: it ends the list.
    if (Count + 1 >= Capacity) {
      auto *Grown = static_cast<BmmHiiDriverEntry *>(
          ReallocatePool(Capacity * sizeof(BmmHiiDriverEntry), (Capacity + DriverListStep) * sizeof(BmmHiiDriverEntry),
                         gHiiDriverList));
      if (Grown == nullptr) {
        // No room for more: the list ends with what it holds.
        ZeroMem(&gHiiDriverList[Count], sizeof(BmmHiiDriverEntry));
        break;
      }
      ZeroMem(Grown + Capacity, DriverListStep * sizeof(BmmHiiDriverEntry));
      gHiiDriverList = Grown;
      Capacity += DriverListStep;
    }
  }
}

// The raw 20-byte time-out numeric, without a scope: a 16-bit unsigned decimal from 0 to 65535.
VOID EmitTimeout(OpCodeHandle *Handle) {
  EFI_IFR_NUMERIC Numeric = {};
  Numeric.Question.Header.Prompt = Bmm::STR_TIMEOUT;
  Numeric.Question.Header.Help = Bmm::STR_TIMEOUT_HELP;
  Numeric.Question.QuestionId = Bmm::QuestionTimeout;
  Numeric.Question.VarStoreId = BmmVarStoreId;
  Numeric.Question.VarStoreInfo.VarOffset = static_cast<UINT16>(OFFSET_OF(BmmFakeNvData, AutoBootTimeout));
  Numeric.Question.Flags = EFI_IFR_FLAG_CALLBACK;
  Numeric.Flags = EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC;
  Numeric.data.u16.MinValue = 0;
  Numeric.data.u16.MaxValue = 0xFFFF;
  Numeric.data.u16.Step = 0;
  HiiEmitOpCode(Handle, &Numeric, EFI_IFR_NUMERIC_OP, EFI_IFR_NUMERIC_FIXED_SIZE + 3 * sizeof(UINT16), 0, 0);
}

// One opcode per order slot: the option of the first menu entry the slot names, value number
// + 1. Slots that name no entry add nothing.
VOID EmitOrderOptions(OpCodeHandle *Options, BmmMenu &Menu, CONST UINT32 (&Order)[BmmMaxOptions]) {
  for (UINTN Slot = 0; Slot < BmmMaxOptions && Order[Slot] != 0; Slot++) {
    for (UINTN Index = 0; Index < Menu.MenuNumber; Index++) {
      BmmMenuEntry *Entry = BmmGetMenuEntry(Index, &Menu);
      if (Entry == nullptr || Entry->OptionNumber != Order[Slot] - 1) continue;
      HiiEmitOneOfOption(Options, Entry->CaptionToken, 0, EFI_IFR_TYPE_NUM_SIZE_32, Entry->OptionNumber + 1);
      break;
    }
  }
}

// The order page of boot options (IsBoot) or driver options.
VOID BuildOrderPage(BMM_CALLBACK_DATA *CallbackData, BOOLEAN IsBoot) {
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  UINT32(&Order)[BmmMaxOptions] = IsBoot ? Record.BootOptionOrder : Record.DriverOptionOrder;
  CONST UINT32(&Saved)[BmmMaxOptions] =
      IsBoot ? CallbackData->SavedFakeNvData.BootOptionOrder : CallbackData->SavedFakeNvData.DriverOptionOrder;
  BmmMenu &Menu = IsBoot ? BootOptionMenu : DriverOptionMenu;
  // A pending order the user has not committed is shown again; otherwise the menu's order.
  if (CompareMem(Order, Saved, sizeof(Order)) == 0) {
    if (IsBoot) {
      BmmFillBootOptionOrder(CallbackData);
    } else {
      BmmFillDriverOptionOrder(CallbackData);
    }
  }
  OpCodesPtr Options = OpCodesPtr::Create();
  if (!Options) return;
  EmitOrderOptions(Options.Get(), Menu, Order);
  if (Menu.MenuNumber == 0) return;
  const UINTN Offset = IsBoot ? OFFSET_OF(BmmFakeNvData, BootOptionOrder) : OFFSET_OF(BmmFakeNvData, DriverOptionOrder);
  HiiEmitOrderedList(mStartOpCodes, static_cast<EFI_QUESTION_ID>(Bmm::QuestionRecordBase + Offset), BmmVarStoreId,
                     static_cast<UINT16>(Offset), Bmm::STR_CHANGE_ORDER, Bmm::STR_CHANGE_ORDER, 0, 0,
                     static_cast<UINT8>(BmmMaxOptions), Options.Get());
}

// The console device page of Menu: one box per device, then one per COM port, at most 100 in
// all. The check array is rewritten from the menus.
VOID BuildConsolePage(BMM_CALLBACK_DATA *CallbackData, EFI_FORM_ID PageId) {
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  BmmMenu *Menu = nullptr;
  UINT8 *Check = nullptr;
  UINTN Offset = 0;
  switch (PageId) {
    case Bmm::FormConsoleIn:
      Menu = &ConsoleInpMenu;
      Check = Record.ConInCheck;
      Offset = OFFSET_OF(BmmFakeNvData, ConInCheck);
      break;
    case Bmm::FormConsoleOut:
      Menu = &ConsoleOutMenu;
      Check = Record.ConOutCheck;
      Offset = OFFSET_OF(BmmFakeNvData, ConOutCheck);
      break;
    default:
      Menu = &ConsoleErrMenu;
      Check = Record.ErrOutCheck;
      Offset = OFFSET_OF(BmmFakeNvData, ErrOutCheck);
      break;
  }
  UINTN Shown = 0;
  for (; Shown < Menu->MenuNumber && Shown < BmmMaxOptions; Shown++) {
    BmmMenuEntry *Entry = BmmGetMenuEntry(Shown, Menu);
    ConsoleContext *Console = BmmConsoleContextOf(Entry);
    if (Console == nullptr) break;
    const BOOLEAN InUse = Console->InUse;
    Check[Shown] = InUse ? 1 : 0;
    EmitCheck(Offset + Shown, Entry->CaptionToken, Entry->HelpToken, InUse);
  }
  for (UINTN Port = 0; Port < ComPortMenu.MenuNumber && Shown + Port < BmmMaxOptions; Port++) {
    BmmMenuEntry *Entry = BmmGetMenuEntry(Port, &ComPortMenu);
    TerminalContext *Terminal = BmmTerminalContextOf(Entry);
    if (Terminal == nullptr) break;
    const BOOLEAN InUse = PageId == Bmm::FormConsoleIn    ? Terminal->InConIn
                          : PageId == Bmm::FormConsoleOut ? Terminal->InConOut
                                                          : Terminal->InErrOut;
    Check[Shown + Port] = InUse ? 1 : 0;
    EmitCheck(Offset + Shown + Port, Entry->CaptionToken, Entry->HelpToken, InUse);
  }
}

// A delete page: one box per entry of Menu (at most 100), BBS options excepted on the boot
// page. A box left ticked by an earlier visit that the user did not touch this time is cleared
// in both records, so it shows unticked.
VOID BuildDeletePage(BMM_CALLBACK_DATA *CallbackData, BOOLEAN IsBoot) {
  BmmMenu &Menu = IsBoot ? BootOptionMenu : DriverOptionMenu;
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  UINT8 *Delete = IsBoot ? Record.BootOptionDel : Record.DriverOptionDel;
  UINT8 *SavedDelete =
      IsBoot ? CallbackData->SavedFakeNvData.BootOptionDel : CallbackData->SavedFakeNvData.DriverOptionDel;
  CONST UINT8 *Touched = IsBoot ? Record.BootOptionDelTouched : Record.DriverOptionDelTouched;
  const UINTN Offset = IsBoot ? OFFSET_OF(BmmFakeNvData, BootOptionDel) : OFFSET_OF(BmmFakeNvData, DriverOptionDel);

  BmmCleanUpPage(IsBoot ? Bmm::FormBootDelete : Bmm::FormDriverDelete, CallbackData);
  BmmUpdatePageStart(CallbackData);
  for (UINTN Index = 0; Index < Menu.MenuNumber && Index < BmmMaxOptions; Index++) {
    BmmMenuEntry *Entry = BmmGetMenuEntry(Index, &Menu);
    LoadContext *Load = BmmLoadContextOf(Entry);
    if (Load == nullptr) break;
    if (IsBoot && Load->IsBbsOption) continue;
    Load->MarkedForDelete = FALSE;
    if (Delete[Index] != 0 && Touched[Index] == 0) {
      Delete[Index] = 0;
      SavedDelete[Index] = 0;
    }
    EmitCheck(Offset + Index, Entry->CaptionToken, Entry->HelpToken, FALSE);
  }
  BmmUpdatePageEnd(CallbackData);
}

}  // namespace

// ---- Machinery ------------------------------------------------------------------------------

BOOLEAN BmmCreatePageOpCodes() {
  BmmFreePageOpCodes();
  mEndOpCodes = HiiAllocateOpCodes();
  if (mEndOpCodes == nullptr) return FALSE;
  HiiEmitLabel(mEndOpCodes, Bmm::LabelEnd);
  BmmRefreshStartOpCodes();
  if (mStartOpCodes == nullptr) {
    BmmFreePageOpCodes();
    return FALSE;
  }
  return TRUE;
}

using Bmm::gHiiDriverList;

VOID BmmFreePageOpCodes() {
  if (mStartOpCodes != nullptr) HiiFreeOpCodes(mStartOpCodes);
  if (mEndOpCodes != nullptr) HiiFreeOpCodes(mEndOpCodes);
  mStartOpCodes = nullptr;
  mEndOpCodes = nullptr;
  if (gHiiDriverList != nullptr) FreePool(gHiiDriverList);
  gHiiDriverList = nullptr;
}

VOID BmmRefreshStartOpCodes() {
  if (mStartOpCodes != nullptr) HiiFreeOpCodes(mStartOpCodes);
  mStartOpCodes = HiiAllocateOpCodes();
  ASSERT(mStartOpCodes != NULL);
  if (mStartOpCodes != nullptr) HiiEmitLabel(mStartOpCodes, 0);
}

VOID BmmCleanUpPage(EFI_FORM_ID FormId, BMM_CALLBACK_DATA *CallbackData) {
  BmmRefreshStartOpCodes();
  SetStartLabel(FormId);
  UpdateForm(CallbackData, FormId, mStartOpCodes, mEndOpCodes);
}

VOID BmmUpdatePageStart(BMM_CALLBACK_DATA *CallbackData) {
  BmmRefreshStartOpCodes();
  SetStartLabel(CallbackData->CurrentPageId);
}

VOID BmmUpdatePageEnd(BMM_CALLBACK_DATA *CallbackData) {
  if (mStartOpCodes == nullptr) return;
  HiiEmitSubtitle(mStartOpCodes, Bmm::STR_NULL_STRING, 0, 0, 0);
  HiiEmitAction(mStartOpCodes, Bmm::QuestionCommit, Bmm::STR_COMMIT_CHANGES, Bmm::STR_NULL_STRING,
                EFI_IFR_FLAG_CALLBACK, 0);
  HiiEmitAction(mStartOpCodes, Bmm::QuestionDiscard, Bmm::STR_DISCARD_CHANGES, Bmm::STR_NULL_STRING,
                EFI_IFR_FLAG_CALLBACK, 0);
  UpdateForm(CallbackData, CallbackData->CurrentPageId, mStartOpCodes, mEndOpCodes);
}

VOID BmmUpdatePageBody(EFI_FORM_ID PageId, BMM_CALLBACK_DATA *CallbackData) {
  BmmCleanUpPage(PageId, CallbackData);
  switch (PageId) {
    case Bmm::FormBootOrder:
    case Bmm::FormDriverOrder:
    case Bmm::FormConsoleIn:
    case Bmm::FormConsoleOut:
    case Bmm::FormConsoleErr: break;
    default: return;
  }
  BmmUpdatePageStart(CallbackData);
  if (mStartOpCodes == nullptr) return;
  if (PageId == Bmm::FormBootOrder || PageId == Bmm::FormDriverOrder) {
    BuildOrderPage(CallbackData, PageId == Bmm::FormBootOrder);
  } else {
    BuildConsolePage(CallbackData, PageId);
  }
  BmmUpdatePageEnd(CallbackData);
}

// ---- Pages ----------------------------------------------------------------------------------

VOID BmmBuildMainPage(BMM_CALLBACK_DATA *CallbackData) {
  OpCodesPtr Start = OpCodesPtr::Create();
  OpCodesPtr End = OpCodesPtr::Create();
  ASSERT(Start.Get() != NULL && End.Get() != NULL);
  if (!Start || !End) return;
  HiiEmitLabel(Start.Get(), Bmm::LabelMainStart);
  HiiEmitLabel(End.Get(), Bmm::LabelMainEnd);

  HiiEmitGoto(Start.Get(), Bmm::FormBoot, Bmm::STR_FORM_BOOT_TITLE, Bmm::STR_FORM_BOOT_HELP, EFI_IFR_FLAG_CALLBACK,
              Bmm::FormBoot);
  HiiEmitGoto(Start.Get(), Bmm::FormDriver, Bmm::STR_FORM_DRIVER_TITLE, Bmm::STR_FORM_DRIVER_HELP,
              EFI_IFR_FLAG_CALLBACK, Bmm::FormDriver);
  HiiEmitGoto(Start.Get(), Bmm::FormConsole, Bmm::STR_FORM_CONSOLE_TITLE, Bmm::STR_FORM_CONSOLE_HELP,
              EFI_IFR_FLAG_CALLBACK, Bmm::FormConsole);
  HiiEmitGoto(Start.Get(), Bmm::FormMain, Bmm::STR_BOOT_FROM_FILE, Bmm::STR_BOOT_FROM_FILE_HELP, EFI_IFR_FLAG_CALLBACK,
              Bmm::QuestionBootFromFile);

  BuildDriverList(CallbackData);
  for (BmmHiiDriverEntry *Entry = gHiiDriverList; Entry != nullptr && Entry->DriverTitleToken != 0; Entry++) {
    HiiEmitGotoEx(Start.Get(), 0, Entry->DriverTitleToken, Entry->DriverHelpToken, 0, 0, 0, &Entry->DriverFormSetGuid,
                  Entry->DriverPathToken);
  }
  HiiEmitSubtitle(Start.Get(), Bmm::STR_NULL_STRING, 0, 0, 0);

  // The next boot: one option per boot option (the record's limit of 100), then "NONE".
  if (BootOptionMenu.MenuNumber != 0) {
    OpCodesPtr Options = OpCodesPtr::Create();
    if (Options) {
      BOOLEAN AnyNext = FALSE;
      for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber && Index < BmmMaxOptions; Index++) {
        BmmMenuEntry *Entry = BmmGetMenuEntry(Index, &BootOptionMenu);
        LoadContext *Load = BmmLoadContextOf(Entry);
        if (Load == nullptr) break;
        const BOOLEAN IsNext = Load->IsNextBoot;
        AnyNext = AnyNext || IsNext;
        HiiEmitOneOfOption(Options.Get(), Entry->CaptionToken, IsNext ? EFI_IFR_OPTION_DEFAULT : 0,
                           EFI_IFR_TYPE_NUM_SIZE_32, Index);
      }
      HiiEmitOneOfOption(Options.Get(), Bmm::STR_NONE, AnyNext ? 0 : EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_32,
                         BmmNoBootNext);
      const UINTN Offset = OFFSET_OF(BmmFakeNvData, BootNextIndex);
      HiiEmitOneOf(Start.Get(), static_cast<EFI_QUESTION_ID>(Bmm::QuestionRecordBase + Offset), BmmVarStoreId,
                   static_cast<UINT16>(Offset), Bmm::STR_BOOT_NEXT, Bmm::STR_BOOT_NEXT_HELP, 0, EFI_IFR_NUMERIC_SIZE_4,
                   Options.Get());
    }
  }
  EmitTimeout(Start.Get());
  UpdateForm(CallbackData, Bmm::FormMain, Start.Get(), End.Get());
}

VOID BmmBuildBootDeletePage(BMM_CALLBACK_DATA *CallbackData) { BuildDeletePage(CallbackData, TRUE); }

VOID BmmBuildDriverDeletePage(BMM_CALLBACK_DATA *CallbackData) { BuildDeletePage(CallbackData, FALSE); }

VOID BmmBuildComPortListPage(BMM_CALLBACK_DATA *CallbackData) {
  BmmCleanUpPage(Bmm::FormComList, CallbackData);
  BmmUpdatePageStart(CallbackData);
  if (mStartOpCodes == nullptr) return;
  // The question ids of the port references end at 0x5FFF.
  for (UINTN Port = 0; Port < ComPortMenu.MenuNumber && Port <= Bmm::QuestionComPortLast - Bmm::QuestionComPortBase;
       Port++) {
    BmmMenuEntry *Entry = BmmGetMenuEntry(Port, &ComPortMenu);
    if (Entry == nullptr) break;
    HiiEmitGoto(mStartOpCodes, Bmm::FormComAttributes, Entry->CaptionToken, Bmm::STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK,
                static_cast<EFI_QUESTION_ID>(Bmm::QuestionComPortBase + Port));
  }
  BmmUpdatePageEnd(CallbackData);
}

namespace {

// A one-of of 1-byte table indexes for COM port question Field (a record array), with the
// callback flag.
VOID EmitComOneOf(UINTN FieldOffset, UINTN Port, EFI_STRING_ID Prompt, CONST OpCodeHandle *Options) {
  const UINTN Offset = FieldOffset + Port;
  HiiEmitOneOf(mStartOpCodes, static_cast<EFI_QUESTION_ID>(Bmm::QuestionRecordBase + Offset), BmmVarStoreId,
               static_cast<UINT16>(Offset), Prompt, Prompt, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options);
}

// Options of the rows of Table whose values are the row indexes; the row whose value is
// DefaultValue is the default.
template <UINTN N>
VOID EmitTableOptions(OpCodeHandle *Options, CONST BmmAttributeRow (&Table)[N], UINT64 DefaultValue) {
  for (UINTN Row = 0; Row < N; Row++) {
    HiiEmitOneOfOption(Options, Table[Row].StringId, Table[Row].Value == DefaultValue ? EFI_IFR_OPTION_DEFAULT : 0,
                       EFI_IFR_TYPE_NUM_SIZE_8, Row);
  }
}

}  // namespace

VOID BmmBuildComAttributePage(BMM_CALLBACK_DATA *CallbackData) {
  const UINTN Port = CallbackData->CurrentComPort;
  BmmCleanUpPage(Bmm::FormComAttributes, CallbackData);
  if (Port >= ComPortMenu.MenuNumber || Port >= BmmMaxOptions) return;
  BmmUpdatePageStart(CallbackData);
  if (mStartOpCodes == nullptr) return;

  struct Question {
    UINTN Offset;
    EFI_STRING_ID Prompt;
  };
  for (UINTN Step = 0; Step < 6; Step++) {
    OpCodesPtr Options = OpCodesPtr::Create();
    if (!Options) return;
    Question Asked = {};
    switch (Step) {
      case 0:
        EmitTableOptions(Options.Get(), BaudRateList, 115200);
        Asked = {OFFSET_OF(BmmFakeNvData, COMBaudRate), Bmm::STR_COM_BAUD_RATE};
        break;
      case 1:
        EmitTableOptions(Options.Get(), DataBitsList, 8);
        Asked = {OFFSET_OF(BmmFakeNvData, COMDataRate), Bmm::STR_COM_DATA_BITS};
        break;
      case 2:
        EmitTableOptions(Options.Get(), ParityList, 1);
        Asked = {OFFSET_OF(BmmFakeNvData, COMParity), Bmm::STR_COM_PARITY};
        break;
      case 3:
        EmitTableOptions(Options.Get(), StopBitsList, 1);
        Asked = {OFFSET_OF(BmmFakeNvData, COMStopBits), Bmm::STR_COM_STOP_BITS};
        break;
      case 4:
        for (UINTN Type = 0; Type < BmmTerminalTypeCount; Type++) {
          HiiEmitOneOfOption(Options.Get(), TerminalTypeGuid[Type].StringId, Type == 0 ? EFI_IFR_OPTION_DEFAULT : 0,
                             EFI_IFR_TYPE_NUM_SIZE_8, Type);
        }
        Asked = {OFFSET_OF(BmmFakeNvData, COMTermType), Bmm::STR_COM_TERMINAL_TYPE};
        break;
      default:
        HiiEmitOneOfOption(Options.Get(), BmmFlowControlNoneStringId, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8,
                           BmmFlowControlNone);
        HiiEmitOneOfOption(Options.Get(), BmmFlowControlHardwareStringId, 0, EFI_IFR_TYPE_NUM_SIZE_8,
                           BmmFlowControlHardware);
        Asked = {OFFSET_OF(BmmFakeNvData, COMFlowCtrl), Bmm::STR_COM_FLOW_CONTROL};
        break;
    }
    EmitComOneOf(Asked.Offset, Port, Asked.Prompt, Options.Get());
  }
  BmmUpdatePageEnd(CallbackData);
}

VOID BmmBuildConsoleModePage(BMM_CALLBACK_DATA *CallbackData) {
  BmmCleanUpPage(Bmm::FormConsoleMode, CallbackData);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (ConOut == nullptr || ConOut->Mode == nullptr) return;
  const INT32 MaxMode = ConOut->Mode->MaxMode;
  UINTN Valid = 0;
  for (INT32 Mode = 0; Mode < MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (!EFI_ERROR(ConOut->QueryMode(ConOut, static_cast<UINTN>(Mode), &Columns, &Rows))) Valid++;
  }
  // Without a text mode the page stays as cleaned: no question, no actions.
  if (Valid == 0) return;
  BmmFindConOutModeIndex(CallbackData);

  OpCodesPtr Options = OpCodesPtr::Create();
  if (!Options) return;
  for (INT32 Mode = 0; Mode < MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (EFI_ERROR(ConOut->QueryMode(ConOut, static_cast<UINTN>(Mode), &Columns, &Rows))) continue;
    CHAR16 Text[ModeTextLength];
    UnicodeFormat(Text, sizeof(Text), u"%d x %d", Columns, Rows);
    EFI_STRING_ID Token = BmmWriteKeptString(CallbackData, BmmKeptConsoleMode, static_cast<UINTN>(Mode), FALSE, Text);
    if (Token == 0) continue;
    HiiEmitOneOfOption(
        Options.Get(), Token,
        static_cast<UINTN>(Mode) == CallbackData->BmmFakeNvData.ConOutModeIndex ? EFI_IFR_OPTION_DEFAULT : 0,
        EFI_IFR_TYPE_NUM_SIZE_16, static_cast<UINT64>(Mode));
  }
  BmmUpdatePageStart(CallbackData);
  if (mStartOpCodes == nullptr) return;
  const UINTN Offset = OFFSET_OF(BmmFakeNvData, ConOutModeIndex);
  HiiEmitOneOf(mStartOpCodes, static_cast<EFI_QUESTION_ID>(Bmm::QuestionRecordBase + Offset), BmmVarStoreId,
               static_cast<UINT16>(Offset), Bmm::STR_SET_CONSOLE_MODE, Bmm::STR_SET_CONSOLE_MODE,
               EFI_IFR_FLAG_RESET_REQUIRED, EFI_IFR_NUMERIC_SIZE_2, Options.Get());
  BmmUpdatePageEnd(CallbackData);
}

VOID BmmClearNewOptionText(BMM_CALLBACK_DATA *CallbackData, BOOLEAN IsBoot) {
  BmmFakeNvData *Records[] = {&CallbackData->BmmFakeNvData, &CallbackData->SavedFakeNvData};
  for (BmmFakeNvData *Record : Records) {
    if (IsBoot) {
      ZeroMem(Record->BootOptData, sizeof(Record->BootOptData));
      ZeroMem(Record->BootDescription, sizeof(Record->BootDescription));
    } else {
      ZeroMem(Record->DriverOptData, sizeof(Record->DriverOptData));
      ZeroMem(Record->DriverDescription, sizeof(Record->DriverDescription));
    }
  }
}

BOOLEAN BmmBuildNewOptionPage(BMM_CALLBACK_DATA *CallbackData, EFI_FORM_ID FormId,
                              EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  LoadContext *Scratch = CallbackData->LoadContext;
  if (Scratch != nullptr) {
    if (Scratch->FilePathList != nullptr) FreePool(Scratch->FilePathList);
    Scratch->FilePathList = DevicePath != nullptr ? DuplicateDevicePath(DevicePath) : nullptr;
  }

  PoolPtr<CHAR16> Name(DevicePath != nullptr ? BmmFileNameOfPath(DevicePath) : nullptr);
  if (!Name) Name.Reset(HiiReadString(CallbackData->HiiHandle, Bmm::STR_NULL_STRING));
  EFI_STRING_ID NameToken = Name ? BmmWriteKeptString(CallbackData, BmmKeptFileName, FormId, FALSE, Name.Get()) : 0;

  // Text typed before survives another choice of file until it is committed or discarded.
  CONST BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  if (FormId == Bmm::FormBootAdd && !Record.BootOptionEdited) {
    BmmClearNewOptionText(CallbackData, TRUE);
  } else if (FormId == Bmm::FormDriverAddFile && !Record.DriverOptionEdited) {
    BmmClearNewOptionText(CallbackData, FALSE);
  }

  BmmRefreshStartOpCodes();
  SetStartLabel(FormId);
  if (mStartOpCodes != nullptr) {
    HiiEmitSubtitle(mStartOpCodes, NameToken != 0 ? NameToken : static_cast<EFI_STRING_ID>(Bmm::STR_NULL_STRING), 0, 0,
                    0);
    UpdateForm(CallbackData, FormId, mStartOpCodes, mEndOpCodes);
  }

  EFI_FORM_BROWSER2_PROTOCOL *Browser = CallbackData->FormBrowser;
  if (Browser != nullptr) {
    EFI_HII_HANDLE Handle = CallbackData->HiiHandle;
    EFI_GUID FormSet = BmmFormSetGuid;
    Browser->SendForm(Browser, &Handle, 1, &FormSet, FormId, nullptr, nullptr);
  }
  return TRUE;
}
