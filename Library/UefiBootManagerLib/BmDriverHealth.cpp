// Driver health: the health reports of every driver that publishes the driver health protocol,
// and the repair of what they report before a boot: Repair calls with a progress callback, the
// drivers' configuration form shown through the form browser, reconnection of controllers that
// ask for it and a warm reset when a driver needs a reboot. The messages drivers attach to a
// report are shown on the console and in the debug output.
//
// Everything a driver hands back is treated as outside input: a message list is walked at most
// BmMaxHealthMessages entries (a list without terminator is cut there), a status outside the
// known range is listed as unknown and acted on as none of the requests, and the repair passes
// end after BmRepairPassLimit passes even when a driver keeps asking for more.
#include "InternalBm.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/FormBrowser2.h>

namespace {

// Texts of the debug listing, indexed by health status.
constexpr CONST CHAR16 *HealthStatusText[] = {
    u"Healthy", u"Repair Required", u"Configuration Required", u"Failed", u"Reconnect Required", u"Reboot Required",
};
constexpr CONST CHAR16 UnknownHealthStatusText[] = u"Unknown";

CONST CHAR16 *BmHealthStatusText(EFI_DRIVER_HEALTH_STATUS Status) {
  return Status < ARRAY_SIZE(HealthStatusText) ? HealthStatusText[Status] : UnknownHealthStatusText;
}

// A growing array of reports. Capacity doubles so that gathering stays linear in the number of
// reports; the unused tail stays zeroed, and the caller frees the array as one allocation.
struct BmReportArray {
  PoolPtr<BM_DRIVER_HEALTH_INFO> Items;
  UINTN Count = 0;
  UINTN Capacity = 0;

  // Takes ownership of MessageList whatever the outcome.
  VOID Append(EFI_DRIVER_HEALTH_PROTOCOL *DriverHealth, EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
              EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList, EFI_HII_HANDLE FormHiiHandle,
              EFI_DRIVER_HEALTH_STATUS HealthStatus) {
    MessageList = BmTerminatedMessageList(MessageList);
    if (Count == Capacity) {
      UINTN NewCapacity = Capacity == 0 ? 4 : Capacity * 2;
      if (!Items.Reallocate(Capacity, NewCapacity)) {
        // Without memory the report is lost, not the ones gathered so far.
        if (MessageList != nullptr) FreePool(MessageList);
        return;
      }
      Capacity = NewCapacity;
    }
    BM_DRIVER_HEALTH_INFO &Info = Items[Count++];
    Info.DriverHealth = DriverHealth;
    Info.DriverHealthHandle = DriverHealthHandle;
    Info.ControllerHandle = ControllerHandle;
    Info.ChildHandle = ChildHandle;
    Info.FormHiiHandle = FormHiiHandle;
    Info.MessageList = MessageList;
    Info.HealthStatus = HealthStatus;
  }

  // A message list whose terminator lies within BmMaxHealthMessages entries is kept as it is;
  // a longer or unterminated one is replaced by a terminated copy of its first entries, so that
  // every report's list ends where its readers expect.
  static EFI_DRIVER_HEALTH_HII_MESSAGE *BmTerminatedMessageList(EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList) {
    if (MessageList == nullptr) return nullptr;
    BOOLEAN Terminated = FALSE;
    UINTN Count = BmHealthMessageCount(MessageList, &Terminated);
    if (Terminated) return MessageList;
    DEBUG((DEBUG_ERROR, "[Bds] Driver health: a message list without terminator is cut at %d messages\n",
           static_cast<INT32>(Count)));
    PoolPtr<EFI_DRIVER_HEALTH_HII_MESSAGE> Copy = PoolPtr<EFI_DRIVER_HEALTH_HII_MESSAGE>::AllocateZero(Count + 1);
    if (Copy) CopyMem(Copy.Get(), MessageList, Count * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE));
    FreePool(MessageList);
    return Copy.Release();
  }
};

// Every handle of the system, fetched on first need and kept for one gathering.
struct BmAllHandles {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  BOOLEAN Fetched = FALSE;

  VOID Fetch() {
    if (Fetched) return;
    Fetched = TRUE;
    EFI_HANDLE *Buffer = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer))) {
      Count = 0;
      return;
    }
    Handles.Reset(Buffer);
  }
};

// The health of one controller or child: EFI_SUCCESS with the status, the driver's message
// list (the caller's to free) and form handle; the outputs stay cleared on failure.
EFI_STATUS BmAskHealth(EFI_DRIVER_HEALTH_PROTOCOL *DriverHealth, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                       EFI_DRIVER_HEALTH_STATUS *HealthStatus, EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                       EFI_HII_HANDLE *FormHiiHandle) {
  *HealthStatus = EfiDriverHealthStatusHealthy;
  *MessageList = nullptr;
  *FormHiiHandle = nullptr;
  EFI_STATUS Status = DriverHealth->GetHealthStatus(DriverHealth, ControllerHandle, ChildHandle, HealthStatus,
                                                    MessageList, FormHiiHandle);
  if (EFI_ERROR(Status)) {
    // A failed call hands nothing over; a list it left behind anyway is freed, not trusted.
    if (*MessageList != nullptr) FreePool(*MessageList);
    *MessageList = nullptr;
    *FormHiiHandle = nullptr;
  }
  return Status;
}

// Shows the configuration form set of the drivers that asked for configuration: the first
// package list that holds it is shown until the user leaves.
VOID BmShowConfigurationForms() {
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser2 = nullptr;
  if (EFI_ERROR(
          gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&FormBrowser2))) ||
      FormBrowser2 == nullptr || gHiiDatabase == nullptr) {
    DEBUG((DEBUG_ERROR, "[Bds] Driver health: no form browser to show the configuration form\n"));
    return;
  }
  PoolPtr<EFI_HII_HANDLE> Handles(HiiListPackageHandles());
  if (!Handles) return;
  for (UINTN Index = 0; Handles[Index] != nullptr; Index++) {
    EFI_STATUS Status =
        FormBrowser2->SendForm(FormBrowser2, &Handles[Index], 1, &DriverHealthConfigureForm, 0, nullptr, nullptr);
    if (!EFI_ERROR(Status)) break;
  }
}

// One repair pass over fresh reports. TRUE when some report asked for a repair or for
// configuration. With Act FALSE the pass only looks: no Repair call, no form.
BOOLEAN BmRepairPass(BOOLEAN Act) {
  BOOLEAN RepairRequired = FALSE;
  BOOLEAN ConfigurationRequired = FALSE;
  UINTN Count = 0;
  BM_DRIVER_HEALTH_INFO *Info = BmGetDriverHealthInfo(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    BM_DRIVER_HEALTH_INFO &Report = Info[Index];
    if (Report.HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
      ConfigurationRequired = TRUE;
    } else if (Report.HealthStatus == EfiDriverHealthStatusRepairRequired) {
      RepairRequired = TRUE;
      if (!Act) continue;
      BmDisplayMessages(&Report);
      EFI_STATUS Status =
          Report.DriverHealth->Repair(Report.DriverHealth, Report.ControllerHandle, Report.ChildHandle, BmRepairNotify);
      if (!EFI_ERROR(Status) && !ConfigurationRequired) {
        EFI_DRIVER_HEALTH_STATUS HealthStatus = EfiDriverHealthStatusHealthy;
        Status = Report.DriverHealth->GetHealthStatus(Report.DriverHealth, Report.ControllerHandle, Report.ChildHandle,
                                                      &HealthStatus, nullptr, nullptr);
        if (!EFI_ERROR(Status) && HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
          ConfigurationRequired = TRUE;
        }
      }
    }
  }
  if (Act && ConfigurationRequired) BmShowConfigurationForms();
  BmFreeDriverHealthInfo(Info, Count);
  return RepairRequired || ConfigurationRequired;
}

}  // namespace

UINTN BmHealthMessageCount(CONST EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList, BOOLEAN *Terminated) {
  UINTN Count = 0;
  while (Count < BmMaxHealthMessages && MessageList[Count].HiiHandle != nullptr) Count++;
  BOOLEAN Found = Count < BmMaxHealthMessages;
  if (Terminated != nullptr) *Terminated = Found;
  // Without a terminator among the entries read, the messages that leave room for one count.
  return Found ? Count : BmMaxHealthMessages - 1;
}

BM_DRIVER_HEALTH_INFO *BmGetDriverHealthInfo(UINTN *Count) {
  ASSERT((Count != NULL));
  *Count = 0;

  UINTN DriverCount = 0;
  EFI_HANDLE *DriverBuffer = nullptr;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, nullptr, &DriverCount, &DriverBuffer);
  if (EFI_ERROR(Status) || DriverCount == 0) {
    if (DriverBuffer != nullptr) FreePool(DriverBuffer);
    return nullptr;
  }
  PoolPtr<EFI_HANDLE> DriverHandles(DriverBuffer);

  BmReportArray Reports;
  BmAllHandles All;
  for (UINTN DriverIndex = 0; DriverIndex < DriverCount; DriverIndex++) {
    EFI_HANDLE DriverHealthHandle = DriverHandles[DriverIndex];
    EFI_DRIVER_HEALTH_PROTOCOL *DriverHealth = nullptr;
    Status = gBS->HandleProtocol(DriverHealthHandle, &gEfiDriverHealthProtocolGuid,
                                 reinterpret_cast<VOID **>(&DriverHealth));
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status) || DriverHealth == nullptr) continue;

    // The driver as a whole first: a healthy driver is one report, its controllers unasked.
    EFI_DRIVER_HEALTH_STATUS HealthStatus = EfiDriverHealthStatusHealthy;
    Status = DriverHealth->GetHealthStatus(DriverHealth, nullptr, nullptr, &HealthStatus, nullptr, nullptr);
    if (EFI_ERROR(Status)) continue;
    if (HealthStatus == EfiDriverHealthStatusHealthy) {
      Reports.Append(DriverHealth, DriverHealthHandle, nullptr, nullptr, nullptr, nullptr, HealthStatus);
      continue;
    }

    All.Fetch();
    for (UINTN ControllerIndex = 0; ControllerIndex < All.Count; ControllerIndex++) {
      EFI_HANDLE ControllerHandle = All.Handles[ControllerIndex];
      EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList = nullptr;
      EFI_HII_HANDLE FormHiiHandle = nullptr;
      Status = BmAskHealth(DriverHealth, ControllerHandle, nullptr, &HealthStatus, &MessageList, &FormHiiHandle);
      // A driver answers only for the controllers it manages, and only those have children of
      // its making: the children of a controller it refused are not asked about.
      if (EFI_ERROR(Status)) continue;
      Reports.Append(DriverHealth, DriverHealthHandle, ControllerHandle, nullptr, MessageList, FormHiiHandle,
                     HealthStatus);
      for (UINTN ChildIndex = 0; ChildIndex < All.Count; ChildIndex++) {
        EFI_HANDLE ChildHandle = All.Handles[ChildIndex];
        Status = BmAskHealth(DriverHealth, ControllerHandle, ChildHandle, &HealthStatus, &MessageList, &FormHiiHandle);
        if (EFI_ERROR(Status)) continue;
        Reports.Append(DriverHealth, DriverHealthHandle, ControllerHandle, ChildHandle, MessageList, FormHiiHandle,
                       HealthStatus);
      }
    }
  }

  *Count = Reports.Count;
  return Reports.Count == 0 ? nullptr : Reports.Items.Release();
}

VOID BmFreeDriverHealthInfo(BM_DRIVER_HEALTH_INFO *DriverHealthInfo, UINTN Count) {
  if (DriverHealthInfo == nullptr) return;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (DriverHealthInfo[Index].MessageList != nullptr) FreePool(DriverHealthInfo[Index].MessageList);
  }
  FreePool(DriverHealthInfo);
}

EFI_STATUS EFIAPI BmRepairNotify(UINTN Value, UINTN Limit) {
  DEBUG((DEBUG_INFO, "[BDS]RepairNotify: %d/%d\n", static_cast<INT32>(Value), static_cast<INT32>(Limit)));
  ConsoleFormatPrint(u"[BDS]RepairNotify: %d/%d\n", static_cast<INT32>(Value), static_cast<INT32>(Limit));
  return EFI_SUCCESS;
}

CHAR16 *BmGetControllerName(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle) {
  // The two component name protocols have one layout; the older one speaks ISO 639-2 codes.
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = nullptr;
  BOOLEAN Iso639 = FALSE;
  if (EFI_ERROR(gBS->HandleProtocol(DriverHealthHandle, &gEfiComponentName2ProtocolGuid,
                                    reinterpret_cast<VOID **>(&ComponentName)))) {
    ComponentName = nullptr;
    EFI_COMPONENT_NAME_PROTOCOL *Older = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(DriverHealthHandle, &gEfiComponentNameProtocolGuid,
                                       reinterpret_cast<VOID **>(&Older))) &&
        Older != nullptr) {
      static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == sizeof(EFI_COMPONENT_NAME2_PROTOCOL));
      ComponentName = reinterpret_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Older);
      Iso639 = TRUE;
    }
  }

  if (ComponentName != nullptr && ComponentName->SupportedLanguages != nullptr) {
    // The variable's bytes need not end with a NUL: the language is a terminated copy.
    VOID *Value = nullptr;
    UINTN Size = 0;
    PoolPtr<CHAR8> Language;
    if (!EFI_ERROR(
            GetEfiGlobalVariable2(Iso639 ? EFI_LANG_VARIABLE_NAME : EFI_PLATFORM_LANG_VARIABLE_NAME, &Value, &Size))) {
      PoolPtr<VOID> Owned(Value);
      Language = PoolPtr<CHAR8>::AllocateZero(Size + 1);
      if (Language) CopyMem(Language.Get(), Value, Size);
    }
    PoolPtr<CHAR8> BestLanguage(GetBestLanguage(ComponentName->SupportedLanguages, Iso639,
                                                Language ? Language.Get() : "", Iso639 ? "eng" : "en-US", nullptr));
    // A driver-level report is about no controller: it carries the driver's own name.
    CHAR16 *Name = nullptr;
    EFI_STATUS Status = EFI_UNSUPPORTED;
    if (BestLanguage) {
      Status = ControllerHandle == nullptr ? ComponentName->GetDriverName(ComponentName, BestLanguage.Get(), &Name)
                                           : ComponentName->GetControllerName(ComponentName, ControllerHandle,
                                                                              ChildHandle, BestLanguage.Get(), &Name);
    }
    if (!EFI_ERROR(Status) && Name != nullptr) return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Name), Name));
  }

  // Without a name, the device path's text; a report without a device path gets an empty name.
  PoolPtr<CHAR16> Text(DevicePathToText(DevicePathFromHandle(ChildHandle != nullptr ? ChildHandle : ControllerHandle)));
  if (Text) return Text.Release();
  return static_cast<CHAR16 *>(AllocateZeroPool(sizeof(CHAR16)));
}

VOID BmDisplayMessages(CONST BM_DRIVER_HEALTH_INFO *DriverHealthInfo) {
  if (DriverHealthInfo == nullptr || DriverHealthInfo->MessageList == nullptr ||
      DriverHealthInfo->MessageList[0].HiiHandle == nullptr) {
    return;
  }
  PoolPtr<CHAR16> Name(BmGetControllerName(DriverHealthInfo->DriverHealthHandle, DriverHealthInfo->ControllerHandle,
                                           DriverHealthInfo->ChildHandle));
  DEBUG((DEBUG_INFO, "Controller: %s\n", Name.Get()));
  ConsoleFormatPrint(u"Controller: %s\n", Name.Get());

  if (gHiiString == nullptr) return;  // an image without the HII library bound reads no text
  CONST EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList = DriverHealthInfo->MessageList;
  UINTN Count = BmHealthMessageCount(MessageList, nullptr);
  for (UINTN Index = 0; Index < Count; Index++) {
    // String id 0 names no string.
    if (MessageList[Index].StringId == 0) continue;
    PoolPtr<CHAR16> Text(HiiReadString(MessageList[Index].HiiHandle, MessageList[Index].StringId));
    if (!Text) continue;
    ConsoleFormatPrint(u"  %s\n", Text.Get());
    DEBUG((DEBUG_INFO, "  %s\n", Text.Get()));
  }
}

VOID BmRepairAllControllers(UINTN ReconnectRepairCount) {
  // Repairs and configuration until a pass finds nothing to do, at most BmRepairPassLimit
  // passes that act; a last look tells whether requests remain.
  for (UINTN Pass = 0;; Pass++) {
    BOOLEAN Act = Pass < BmRepairPassLimit;
    if (!BmRepairPass(Act)) break;
    if (!Act) {
      DEBUG((DEBUG_ERROR, "[Bds] Driver health: still unhealthy after %d repair passes, giving up\n",
             static_cast<INT32>(BmRepairPassLimit)));
      ConsoleFormatPrint(u"[Bds] Driver health: still unhealthy after %d repair passes, giving up\n",
                         static_cast<INT32>(BmRepairPassLimit));
      break;
    }
  }

  // Reconnections and reboots.
  BOOLEAN RebootRequired = FALSE;
  BOOLEAN ReconnectRepaired = FALSE;
  UINTN Count = 0;
  BM_DRIVER_HEALTH_INFO *Info = BmGetDriverHealthInfo(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    BmDisplayMessages(&Info[Index]);
    if (Info[Index].HealthStatus == EfiDriverHealthStatusReconnectRequired) {
      if (EFI_ERROR(gBS->DisconnectController(Info[Index].ControllerHandle, nullptr, nullptr))) {
        // A controller that cannot be let go of is only reset by a reboot.
        RebootRequired = TRUE;
      } else {
        gBS->ConnectController(Info[Index].ControllerHandle, nullptr, nullptr, TRUE);
        ReconnectRepaired = TRUE;
      }
    } else if (Info[Index].HealthStatus == EfiDriverHealthStatusRebootRequired) {
      RebootRequired = TRUE;
    }
  }
  BmFreeDriverHealthInfo(Info, Count);

  // The listing of what is left.
  Info = BmGetDriverHealthInfo(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    PoolPtr<CHAR16> Name(
        BmGetControllerName(Info[Index].DriverHealthHandle, Info[Index].ControllerHandle, Info[Index].ChildHandle));
    DEBUG((DEBUG_INFO, "%02d: %s - %s\n", static_cast<INT32>(Index), Name.Get(),
           BmHealthStatusText(Info[Index].HealthStatus)));
  }
  BmFreeDriverHealthInfo(Info, Count);

  if (ReconnectRepaired) {
    if (ReconnectRepairCount >= BmReconnectRepairLimit) {
      DEBUG((DEBUG_ERROR, "[%a:%d] Repair failed after %d retries.\n", "BmRepairAllControllers", 583,
             static_cast<INT32>(BmReconnectRepairLimit)));
    } else {
      BmRepairAllControllers(ReconnectRepairCount + 1);
    }
  }

  if (RebootRequired) {
    DEBUG((DEBUG_INFO, "[BDS] One of the Driver Health instances requires rebooting.\n"));
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
}
