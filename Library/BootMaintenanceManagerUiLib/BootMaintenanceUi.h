// The pages, callbacks, commit and variable updates of the boot maintenance manager: what
// UpdatePage.cpp, BootMaintenance.cpp and Variable.cpp give each other and their tests.
#pragma once
#include "BootMaintenanceIds.h"
#include "BootMaintenanceManager.h"

#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>

// ---- Page machinery (UpdatePage.cpp) -------------------------------------------------------

// One form set of the main page's driver list; the list ends with an entry whose title is 0.
struct BmmHiiDriverEntry {
  EFI_STRING_ID DriverTitleToken;
  EFI_STRING_ID DriverHelpToken;
  EFI_STRING_ID DriverPathToken;  // 0 when the driver handle has no device path text
  EFI_GUID DriverFormSetGuid;
};
// In the namespace of the maintenance pages: the front page has a list of that name too.
namespace Bmm {
extern BmmHiiDriverEntry *gHiiDriverList;
}

// Makes the end buffer (the 0xFFFF label) and a first start buffer; frees them again. FALSE
// when memory runs out (nothing is kept).
BOOLEAN BmmCreatePageOpCodes();
VOID BmmFreePageOpCodes();

VOID BmmRefreshStartOpCodes();
VOID BmmCleanUpPage(EFI_FORM_ID FormId, BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdatePageStart(BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdatePageEnd(BMM_CALLBACK_DATA *CallbackData);
VOID BmmUpdatePageBody(EFI_FORM_ID PageId, BMM_CALLBACK_DATA *CallbackData);

VOID BmmBuildMainPage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmBuildBootDeletePage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmBuildDriverDeletePage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmBuildComPortListPage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmBuildComAttributePage(BMM_CALLBACK_DATA *CallbackData);
VOID BmmBuildConsoleModePage(BMM_CALLBACK_DATA *CallbackData);
// Zeroes the description and optional data of the new boot option page (IsBoot) or the new
// driver option page, in the working and the saved record.
VOID BmmClearNewOptionText(BMM_CALLBACK_DATA *CallbackData, BOOLEAN IsBoot);
// Shows the new-option page FormId (0x1002 boot, 0x100E driver) for the file DevicePath, which
// becomes the scratch load context's file path (a copy; the caller keeps its path).
BOOLEAN BmmBuildNewOptionPage(BMM_CALLBACK_DATA *CallbackData, EFI_FORM_ID FormId,
                              EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// ---- Set-up, configuration access and file handlers (BootMaintenance.cpp) ------------------

EFI_STATUS EFIAPI BmmExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                   EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI BmmRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                 EFI_STRING *Progress);
EFI_STATUS EFIAPI BmmCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION_REQUEST *ActionRequest);

VOID BmmCleanBeforeSubmit(BMM_CALLBACK_DATA *CallbackData);
BOOLEAN EFIAPI BmmChooseNewBootOptionFile(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN EFIAPI BmmChooseNewDriverOptionFile(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN EFIAPI BmmBootFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath);

// The page a changing question puts the user on (see the callback): 0x1010 for 0x7000 -
// 0x7FFF, the main page for the commit and discard actions, 0x1018 for a COM port reference,
// the question's own id otherwise.
EFI_FORM_ID BmmPageOfQuestion(EFI_QUESTION_ID QuestionId);

// ---- Commit and variable updates (Variable.cpp) --------------------------------------------

// Checks a record the browser handed over before anything acts on it: indexes inside their
// menus and tables, check bytes 0 or 1, orders that name each shown option once, strings that
// end inside their arrays. EFI_SUCCESS, or EFI_INVALID_PARAMETER with *Offset at the first bad
// field.
EFI_STATUS BmmValidateRecord(CONST BmmFakeNvData *Record, UINTN *Offset);

// Compares the working record with the saved one and writes what differs, step by step. On a
// failure *FailedOffset is the record offset of the failing step's field.
EFI_STATUS BmmCommitChanges(BMM_CALLBACK_DATA *CallbackData, UINTN *FailedOffset);

// The lowest option number that neither the order variable of TypeName ("Boot", "Driver")
// names nor a TypeName#### variable uses; LoadOptionNumberUnassigned when all are taken.
UINTN BmmFreeOptionNumber(CONST CHAR16 *TypeName);
VOID BmmDeleteGlobalVariable(CONST CHAR16 *Name);
// Rewrites console variable Name from Menu and the COM ports flagged for Page (0x1009,
// 0x100A, 0x100B); an empty result deletes it.
EFI_STATUS BmmWriteConsoleVariable(CONST CHAR16 *Name, BmmMenu *Menu, EFI_FORM_ID Page);
EFI_STATUS BmmAddBootOption(BMM_CALLBACK_DATA *CallbackData);
EFI_STATUS BmmAddDriverOption(BMM_CALLBACK_DATA *CallbackData, CONST CHAR16 *Description, CONST CHAR16 *OptionalData,
                              BOOLEAN Reconnect);
