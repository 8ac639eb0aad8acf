// The boot maintenance manager's side of the form browser: set-up and tear-down from Foyer's
// start-up list, the configuration access through which the browser reads the record
// (ExtractConfig), commits it (RouteConfig) and reports every user action (Callback), and the
// handlers the file explorer calls back when the user has picked a file.
//
// The working record follows the browser: each handled callback first takes the browser's
// uncommitted copy of the record, and hands the whole record back at the end, so what a
// callback changes (boxes cleared, an order restored, check arrays rebuilt) reaches the screen.
// Whatever the browser hands over is checked (BmmValidateRecord) before it is taken.
#include "BootMaintenanceForms.h"
#include "BootMaintenanceUi.h"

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

namespace {

constexpr MenuModuleDescriptor mBootMaintenance = {
    .Signature = BmmCallbackSignature,
    .FormSetGuid = BmmFormSetGuid,
    .DevicePathGuid = BmmDevicePathGuid,
    .Packages = Bmm::Packages.List,
    .ConfigAccess = {.ExtractConfig = BmmExtractConfig, .RouteConfig = BmmRouteConfig, .Callback = BmmCallback},
};

// Set once the main page is built (the first time the main form opens), and while the menus
// exist (from set-up to tear-down).
constinit BOOLEAN mMainPageBuilt = FALSE;
constinit BOOLEAN mMenusBuilt = FALSE;

// The file explorer's only filter: applications and drivers.
constexpr CHAR16 mEfiFileType[] = u".efi";

// Has the user pick a file for Handler; the path the explorer hands back is not needed.
VOID ChooseFile(CHOOSE_HANDLER Handler) {
  EFI_DEVICE_PATH_PROTOCOL *Chosen = nullptr;
  EFI_STATUS Status = FileExplorerChooseFile(mEfiFileType, Handler, &Chosen);
  if (EFI_ERROR(Status)) DEBUG((DEBUG_ERROR, "[Bmm] file explorer: %r\n", Status));
  if (Chosen != nullptr) FreePool(Chosen);
}

// Takes the browser's uncommitted copy of the record when it passes the checks; otherwise the
// working record stays as it is.
VOID FetchBrowserRecord(BMM_CALLBACK_DATA *CallbackData) {
  PoolPtr<BmmFakeNvData> Copy = PoolPtr<BmmFakeNvData>::Copy(sizeof(BmmFakeNvData), &CallbackData->BmmFakeNvData);
  if (!Copy) return;
  HiiGetBrowserValues(&BmmFormSetGuid, BmmVarStoreName, sizeof(BmmFakeNvData), reinterpret_cast<UINT8 *>(Copy.Get()));
  UINTN BadOffset = 0;
  if (EFI_ERROR(BmmValidateRecord(Copy.Get(), &BadOffset))) {
    DEBUG((DEBUG_ERROR, "[Bmm] the browser's record is refused at offset 0x%x\n", BadOffset));
    return;
  }
  CopyMem(&CallbackData->BmmFakeNvData, Copy.Get(), sizeof(BmmFakeNvData));
}

// Console check array Check applied to Menu and then to the COM ports' flag for Page.
VOID ApplyConsoleChecks(BmmMenu &Menu, CONST UINT8 *Check, EFI_FORM_ID Page) {
  UINTN Index = 0;
  for (; Index < Menu.MenuNumber && Index < BmmMaxOptions; Index++) {
    BmmMenuEntry *Entry = BmmGetMenuEntry(Index, &Menu);
    if (ConsoleContext *Console = BmmConsoleContextOf(Entry)) Console->InUse = Check[Index] != 0;
  }
  const UINTN Consoles = Menu.MenuNumber;
  for (UINTN Port = 0; Port < ComPortMenu.MenuNumber && Consoles + Port < BmmMaxOptions; Port++) {
    TerminalContext *Terminal = BmmTerminalContextOf(BmmGetMenuEntry(Port, &ComPortMenu));
    if (Terminal == nullptr) break;
    const BOOLEAN Set = Check[Consoles + Port] != 0;
    if (Page == Bmm::FormConsoleIn) {
      Terminal->InConIn = Set;
    } else if (Page == Bmm::FormConsoleOut) {
      Terminal->InConOut = Set;
    } else {
      Terminal->InErrOut = Set;
    }
  }
}

// The discard action on a dynamic page: the page the button was on loses its pending change.
VOID DiscardPage(BMM_CALLBACK_DATA *CallbackData) {
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  CONST BmmFakeNvData &Saved = CallbackData->SavedFakeNvData;
  switch (CallbackData->PreviousPageId) {
    case Bmm::FormBootDelete:
      for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber && Index < BmmMaxOptions; Index++) {
        Record.BootOptionDel[Index] = 0;
      }
      break;
    case Bmm::FormBootOrder:
      CopyMem(Record.BootOptionOrder, Saved.BootOptionOrder, sizeof(Record.BootOptionOrder));
      break;
    case Bmm::FormDriverDelete:
      for (UINTN Index = 0; Index < DriverOptionMenu.MenuNumber && Index < BmmMaxOptions; Index++) {
        Record.DriverOptionDel[Index] = 0;
      }
      break;
    case Bmm::FormDriverOrder:
      CopyMem(Record.DriverOptionOrder, Saved.DriverOptionOrder, sizeof(Record.DriverOptionOrder));
      break;
    default: break;
  }
}

// TRUE when QuestionId is one of the six attribute questions of the COM port being shown.
BOOLEAN IsComAttributeQuestion(EFI_QUESTION_ID QuestionId, UINTN Port) {
  constexpr UINTN Fields[] = {OFFSET_OF(BmmFakeNvData, COMBaudRate), OFFSET_OF(BmmFakeNvData, COMDataRate),
                              OFFSET_OF(BmmFakeNvData, COMStopBits), OFFSET_OF(BmmFakeNvData, COMParity),
                              OFFSET_OF(BmmFakeNvData, COMTermType), OFFSET_OF(BmmFakeNvData, COMFlowCtrl)};
  if (Port >= BmmMaxOptions) return FALSE;
  for (UINTN Field : Fields) {
    if (QuestionId == Bmm::QuestionRecordBase + Field + Port) return TRUE;
  }
  return FALSE;
}

// The record question of a run-time check box in the array at FieldOffset: TRUE and its index.
BOOLEAN RecordArrayIndex(EFI_QUESTION_ID QuestionId, UINTN FieldOffset, UINTN *Index) {
  const UINTN First = Bmm::QuestionRecordBase + FieldOffset;
  if (QuestionId < First || QuestionId >= First + BmmMaxOptions) return FALSE;
  *Index = QuestionId - First;
  return TRUE;
}

// The changed event: what each question does, and the action request it answers with.
VOID Changed(BMM_CALLBACK_DATA *CallbackData, EFI_QUESTION_ID QuestionId, CONST EFI_IFR_TYPE_VALUE *Value,
             EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  UINTN Index = 0;
  switch (QuestionId) {
    case Bmm::QuestionBootCommit:
      BmmCleanBeforeSubmit(CallbackData);
      Record.BootOptionEdited = FALSE;
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return;
    case Bmm::QuestionDriverCommit:
      BmmCleanBeforeSubmit(CallbackData);
      Record.DriverOptionEdited = FALSE;
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return;
    case Bmm::QuestionBootDiscard:
      BmmClearNewOptionText(CallbackData, TRUE);
      Record.BootOptionEdited = FALSE;
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return;
    case Bmm::QuestionDriverDiscard:
      BmmClearNewOptionText(CallbackData, FALSE);
      Record.DriverOptionEdited = FALSE;
      Record.DriverReconnect = TRUE;
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return;
    case Bmm::QuestionBootDescription:
    case Bmm::QuestionBootOptionalData: Record.BootOptionEdited = TRUE; return;
    case Bmm::QuestionDriverDescription:
    case Bmm::QuestionDriverOptionalData: Record.DriverOptionEdited = TRUE; return;
    case Bmm::QuestionCommit:
      BmmCleanBeforeSubmit(CallbackData);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return;
    case Bmm::QuestionDiscard:
      DiscardPage(CallbackData);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return;
    default: break;
  }
  if (RecordArrayIndex(QuestionId, OFFSET_OF(BmmFakeNvData, BootOptionDel), &Index)) {
    Record.BootOptionDelTouched[Index] = Value->b ? 1 : 0;
  } else if (RecordArrayIndex(QuestionId, OFFSET_OF(BmmFakeNvData, DriverOptionDel), &Index)) {
    Record.DriverOptionDelTouched[Index] = Value->b ? 1 : 0;
  } else if (IsComAttributeQuestion(QuestionId, CallbackData->CurrentComPort)) {
    BmmApplyRecordToComPorts(&Record);
  } else if (RecordArrayIndex(QuestionId, OFFSET_OF(BmmFakeNvData, ConInCheck), &Index)) {
    ApplyConsoleChecks(ConsoleInpMenu, Record.ConInCheck, Bmm::FormConsoleIn);
  } else if (RecordArrayIndex(QuestionId, OFFSET_OF(BmmFakeNvData, ConOutCheck), &Index)) {
    ApplyConsoleChecks(ConsoleOutMenu, Record.ConOutCheck, Bmm::FormConsoleOut);
  } else if (RecordArrayIndex(QuestionId, OFFSET_OF(BmmFakeNvData, ErrOutCheck), &Index)) {
    ApplyConsoleChecks(ConsoleErrMenu, Record.ErrOutCheck, Bmm::FormConsoleErr);
  }
}

// The changing event: page ids move, and the pages are built as the user enters them.
VOID Changing(BMM_CALLBACK_DATA *CallbackData, EFI_QUESTION_ID QuestionId) {
  const EFI_FORM_ID Page = BmmPageOfQuestion(QuestionId);
  if (Page >= 0x0001 && Page <= 0x10FE) {
    CallbackData->PreviousPageId = CallbackData->CurrentPageId;
    CallbackData->CurrentPageId = Page;
    // A visit of a delete page ends when the user moves to another page: its boxes no longer
    // count as touched, so a box left ticked is dropped before a commit made elsewhere.
    BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
    if (Page != Bmm::FormBootDelete) ZeroMem(Record.BootOptionDelTouched, sizeof(Record.BootOptionDelTouched));
    if (Page != Bmm::FormDriverDelete) ZeroMem(Record.DriverOptionDelTouched, sizeof(Record.DriverOptionDelTouched));
  }
  if ((QuestionId & 0x8000) != 0) return;
  if (QuestionId >= Bmm::QuestionRecordBase) {
    if (QuestionId >= Bmm::QuestionComPortBase && QuestionId <= Bmm::QuestionComPortLast) {
      CallbackData->CurrentComPort = QuestionId - Bmm::QuestionComPortBase;
      BmmCleanUpPage(Bmm::FormComAttributes, CallbackData);
      BmmBuildComAttributePage(CallbackData);
    }
    return;
  }
  switch (QuestionId) {
    case Bmm::FormBootAdd: ChooseFile(BmmChooseNewBootOptionFile); break;
    case Bmm::FormDriverAddFile: ChooseFile(BmmChooseNewDriverOptionFile); break;
    case Bmm::QuestionBootFromFile: ChooseFile(BmmBootFromFile); break;
    case Bmm::FormBootDelete: BmmBuildBootDeletePage(CallbackData); break;
    case Bmm::FormDriverDelete: BmmBuildDriverDeletePage(CallbackData); break;
    case Bmm::FormBootOrder:
    case Bmm::FormDriverOrder:
    case Bmm::FormConsoleIn:
    case Bmm::FormConsoleOut:
    case Bmm::FormConsoleErr: BmmUpdatePageBody(QuestionId, CallbackData); break;
    case Bmm::FormComList: BmmBuildComPortListPage(CallbackData); break;
    case Bmm::FormConsoleMode: BmmBuildConsoleModePage(CallbackData); break;
    default: break;
  }
}

// Sets *Progress at the "&OFFSET=<offset>" element of Configuration (its hex digits in upper or
// lower case), or to null when there is none.
VOID ProgressAtOffset(CONST CHAR16 *Configuration, UINTN Offset, EFI_STRING *Progress) {
  CHAR16 Element[32];
  UnicodeFormat(Element, sizeof(Element), u"&OFFSET=%04x", Offset);
  CONST CHAR16 *Found = UnicodeFind(Configuration, Element);
  if (Found == nullptr) {
    for (CHAR16 *Character = Element + StrLen(u"&OFFSET="); *Character != u'\0'; Character++) {
      if (*Character >= u'A' && *Character <= u'F') *Character = static_cast<CHAR16>(*Character - u'A' + u'a');
    }
    Found = UnicodeFind(Configuration, Element);
  }
  *Progress = const_cast<EFI_STRING>(Found);
}

// TRUE when a commit of the working record deletes, reorders or adds boot options, which moves
// the options' indexes.
BOOLEAN BootMenuChanges(CONST BMM_CALLBACK_DATA *CallbackData) {
  CONST BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  CONST BmmFakeNvData &Saved = CallbackData->SavedFakeNvData;
  return CompareMem(Record.BootOptionDel, Saved.BootOptionDel, sizeof(Record.BootOptionDel)) != 0 ||
         CompareMem(Record.BootOptionOrder, Saved.BootOptionOrder, sizeof(Record.BootOptionOrder)) != 0 ||
         CompareMem(Record.BootDescription, Saved.BootDescription, sizeof(Record.BootDescription)) != 0 ||
         CompareMem(Record.BootOptData, Saved.BootOptData, sizeof(Record.BootOptData)) != 0;
}

// The next-boot list names boot options by their index in the boot option menu. Once a commit
// has changed the menu, the list is made again and the record's index follows the option that
// is the next boot, so a choice never lands on the option that moved into another's place. The
// browser gets the record back with the new index.
VOID RefreshBootNextList(BMM_CALLBACK_DATA *CallbackData) {
  UINT32 Index = BmmNoBootNext;
  for (UINTN At = 0; At < BootOptionMenu.MenuNumber && At < BmmMaxOptions; At++) {
    LoadContext *Load = BmmLoadContextOf(BmmGetMenuEntry(At, &BootOptionMenu));
    if (Load != nullptr && Load->IsNextBoot) {
      Index = static_cast<UINT32>(At);
      break;
    }
  }
  CallbackData->BmmFakeNvData.BootNextIndex = Index;
  CallbackData->SavedFakeNvData.BootNextIndex = Index;
  if (!mMainPageBuilt) return;
  BmmBuildMainPage(CallbackData);
  HiiSetBrowserValues(&BmmFormSetGuid, BmmVarStoreName, sizeof(BmmFakeNvData),
                      reinterpret_cast<CONST UINT8 *>(&CallbackData->BmmFakeNvData));
}

}  // namespace

constinit BMM_CALLBACK_DATA mBmmCallbackInfo = {MenuModuleRecord(mBootMaintenance),
                                                /*FormBrowser=*/nullptr,
                                                /*LoadContext=*/nullptr,
                                                /*CurrentComPort=*/0,
                                                /*CurrentPageId=*/Bmm::FormMain,
                                                /*PreviousPageId=*/Bmm::FormMain,
                                                /*BmmFakeNvData=*/{},
                                                /*SavedFakeNvData=*/{}};

EFI_FORM_ID BmmPageOfQuestion(EFI_QUESTION_ID QuestionId) {
  if (QuestionId >= Bmm::QuestionUnusedBase && QuestionId <= Bmm::QuestionUnusedLast) return Bmm::FormUnused1010;
  if (QuestionId == Bmm::QuestionCommit || QuestionId == Bmm::QuestionDiscard) return Bmm::FormMain;
  if (QuestionId >= Bmm::QuestionComPortBase && QuestionId <= Bmm::QuestionComPortLast) return Bmm::FormComAttributes;
  return QuestionId;
}

// ---- Set-up and tear-down ---------------------------------------------------------------------

EFI_STATUS BmmSetUp(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  BMM_CALLBACK_DATA &CallbackData = mBmmCallbackInfo;
  EFI_STATUS Status = MenuModuleInstall(CallbackData);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) return Status;
  ASSERT(CallbackData.HiiHandle != NULL);

  CallbackData.FormBrowser = MenuLocateFormBrowser();
  ASSERT(CallbackData.FormBrowser != NULL);

  BmRefreshAllBootOptions();

  CallbackData.LoadContext = static_cast<LoadContext *>(AllocateZeroPool(sizeof(LoadContext)));
  ASSERT(CallbackData.LoadContext != NULL);

  CallbackData.CurrentPageId = Bmm::FormMain;
  CallbackData.PreviousPageId = Bmm::FormMain;

  // Absent order variables leave their menus empty; the pages show that.
  BmmBuildBootOptionMenu(&CallbackData);
  BmmBuildDriverOptionMenu(&CallbackData);
  BmmBuildComPortMenu(&CallbackData);
  mMenusBuilt = TRUE;

  BOOLEAN Made = BmmCreatePageOpCodes();
  ASSERT(Made);

  BmmInitializeRecord(&CallbackData);
  BmmCaptureConsoleModes();
  return EFI_SUCCESS;
}

VOID BmmTearDown() {
  BMM_CALLBACK_DATA &CallbackData = mBmmCallbackInfo;
  BmmFreePageOpCodes();
  if (mMenusBuilt) {
    BmmFreeMenu(&BootOptionMenu);
    BmmFreeMenu(&DriverOptionMenu);
    BmmFreeMenu(&ConsoleOutMenu);
    BmmFreeMenu(&ConsoleInpMenu);
    BmmFreeMenu(&ConsoleErrMenu);
    BmmFreeMenu(&ComPortMenu);
    mMenusBuilt = FALSE;
  }
  mMainPageBuilt = FALSE;
  BmmForgetKeptStrings();
  MenuModuleUninstall(CallbackData);
  if (CallbackData.LoadContext != nullptr) {
    if (CallbackData.LoadContext->FilePathList != nullptr) FreePool(CallbackData.LoadContext->FilePathList);
    FreePool(CallbackData.LoadContext);
    CallbackData.LoadContext = nullptr;
  }
  CallbackData.FormBrowser = nullptr;
}

// ---- Configuration access -----------------------------------------------------------------

EFI_STATUS EFIAPI BmmExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                   EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  auto *CallbackData = MenuPrivateFromThis<BMM_CALLBACK_DATA>(This, BmmCallbackSignature);
  if (CallbackData == nullptr) return EFI_INVALID_PARAMETER;
  return BmmExtractRecord(CallbackData, Request, Progress, Results);
}

EFI_STATUS EFIAPI BmmRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                 EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  auto *CallbackData = MenuPrivateFromThis<BMM_CALLBACK_DATA>(This, BmmCallbackSignature);
  if (CallbackData == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Match = HiiMatchConfigHeader(Configuration); EFI_ERROR(Match)) return Match;

  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Routing));
  if (EFI_ERROR(Status)) return Status;
  if (Routing == nullptr) return EFI_NOT_FOUND;

  // The submitted bytes go on top of the working record in a copy, which is checked whole
  // before the commit looks at a byte of it.
  PoolPtr<BmmFakeNvData> Submitted = PoolPtr<BmmFakeNvData>::Copy(sizeof(BmmFakeNvData), &CallbackData->BmmFakeNvData);
  if (!Submitted) return EFI_OUT_OF_RESOURCES;
  UINTN Size = sizeof(BmmFakeNvData);
  Status = Routing->ConfigToBlock(Routing, Configuration, reinterpret_cast<UINT8 *>(Submitted.Get()), &Size, Progress);
  if (EFI_ERROR(Status)) return Status;
  UINTN FailedOffset = 0;
  if (EFI_ERROR(BmmValidateRecord(Submitted.Get(), &FailedOffset))) {
    DEBUG((DEBUG_ERROR, "[Bmm] submitted record refused at offset 0x%x\n", FailedOffset));
    ProgressAtOffset(Configuration, FailedOffset, Progress);
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(&CallbackData->BmmFakeNvData, Submitted.Get(), sizeof(BmmFakeNvData));

  const BOOLEAN BootMenuMayChange = BootMenuChanges(CallbackData);
  Status = BmmCommitChanges(CallbackData, &FailedOffset);
  if (!EFI_ERROR(Status)) {
    if (BootMenuMayChange) RefreshBootNextList(CallbackData);
    *Progress = Configuration + StrLen(Configuration);
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_ERROR, "[Bmm] commit failed at offset 0x%x: %r\n", FailedOffset, Status));
  ProgressAtOffset(Configuration, FailedOffset, Progress);
  return Status == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI BmmCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED &&
      Action != EFI_BROWSER_ACTION_FORM_OPEN) {
    return EFI_UNSUPPORTED;
  }
  auto *CallbackData = MenuPrivateFromThis<BMM_CALLBACK_DATA>(This, BmmCallbackSignature);
  if (CallbackData == nullptr) return EFI_INVALID_PARAMETER;
  // Missing arguments are refused before anything changes.
  if (Action == EFI_BROWSER_ACTION_CHANGING && Value == nullptr) return EFI_INVALID_PARAMETER;
  if (Action == EFI_BROWSER_ACTION_CHANGED && (Value == nullptr || ActionRequest == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  if (Action == EFI_BROWSER_ACTION_FORM_OPEN && QuestionId == Bmm::QuestionMainFormOpen && !mMainPageBuilt) {
    BmmBuildMainPage(CallbackData);
    BmmBuildBootOptionMenu(CallbackData);
    mMainPageBuilt = TRUE;
  }

  FetchBrowserRecord(CallbackData);
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    Changing(CallbackData, QuestionId);
  } else if (Action == EFI_BROWSER_ACTION_CHANGED) {
    Changed(CallbackData, QuestionId, Value, ActionRequest);
  }
  HiiSetBrowserValues(&BmmFormSetGuid, BmmVarStoreName, sizeof(BmmFakeNvData),
                      reinterpret_cast<CONST UINT8 *>(&CallbackData->BmmFakeNvData));
  return EFI_SUCCESS;
}

VOID BmmCleanBeforeSubmit(BMM_CALLBACK_DATA *CallbackData) {
  BmmFakeNvData &Record = CallbackData->BmmFakeNvData;
  BmmFakeNvData &Saved = CallbackData->SavedFakeNvData;
  if (CallbackData->PreviousPageId != Bmm::FormBootDelete) {
    for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber && Index < BmmMaxOptions; Index++) {
      if (Record.BootOptionDel[Index] != 0 && Record.BootOptionDelTouched[Index] == 0) {
        Record.BootOptionDel[Index] = 0;
        Saved.BootOptionDel[Index] = 0;
      }
    }
  }
  if (CallbackData->PreviousPageId != Bmm::FormDriverDelete) {
    for (UINTN Index = 0; Index < DriverOptionMenu.MenuNumber && Index < BmmMaxOptions; Index++) {
      if (Record.DriverOptionDel[Index] != 0 && Record.DriverOptionDelTouched[Index] == 0) {
        Record.DriverOptionDel[Index] = 0;
        Saved.DriverOptionDel[Index] = 0;
      }
    }
  }
}

// ---- File explorer handlers ---------------------------------------------------------------

BOOLEAN EFIAPI BmmChooseNewBootOptionFile(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  return BmmBuildNewOptionPage(&mBmmCallbackInfo, Bmm::FormBootAdd, FilePath);
}

BOOLEAN EFIAPI BmmChooseNewDriverOptionFile(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  return BmmBuildNewOptionPage(&mBmmCallbackInfo, Bmm::FormDriverAddFile, FilePath);
}

BOOLEAN EFIAPI BmmBootFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (FilePath == nullptr) return FALSE;
  PoolPtr<CHAR16> Name(BmmFileNameOfPath(FilePath));
  if (!Name) return FALSE;
  BM_LOAD_OPTION Option = {};
  EFI_STATUS Status =
      BmInitializeLoadOption(&Option, 0, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, Name.Get(), FilePath, nullptr, 0);
  if (EFI_ERROR(Status)) return FALSE;
  gST->ConOut->ClearScreen(gST->ConOut);
  // A change that needs a reset is applied before anything boots.
  BrowserResetReminder();
  BmmSwitchConsoleMode(FALSE);
  BmBoot(&Option);
  BmmSwitchConsoleMode(TRUE);
  if (Option.ExitData != nullptr) FreePool(Option.ExitData);
  BmFreeLoadOption(&Option);
  return FALSE;
}
