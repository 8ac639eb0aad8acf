// The variable-lock protocol and its service. The protocol instance sits first in a record that
// points back to the service, so RequestLock finds its owner from This.
#include "VariableLock/VariableLock.h"

#include "Core/Guid.h"
#include "Core/ProtocolInstance.h"

#include <Guid/EventGroup.h>
#include <Protocol/VariableLock.h>

#include <cstring>

namespace Emulator {

namespace {

// Longest variable name RequestLock reads while looking for the terminator.
constexpr size_t MaxNameLength = 1u << 16;

using LockInstance = ProtocolInstance<EFI_VARIABLE_LOCK_PROTOCOL, VariableLockService>;

EFI_STATUS EFIAPI RequestLockThunk(CONST EFI_VARIABLE_LOCK_PROTOCOL *This, CONST CHAR16 *VariableName,
                                   CONST EFI_GUID *VendorGuid) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return OwnerOf<VariableLockService>(This)->RequestLock(VariableName, VendorGuid);
}

VOID EFIAPI LockNotify(EFI_EVENT, VOID *Context) { static_cast<VariableLockService *>(Context)->Activate(); }

// The service together with its protocol instance, so both live as long as the platform.
class VariableLockHost : public VariableLockService {
 public:
  VariableLockHost() : Instance{{.RequestLock = RequestLockThunk}, this} {}
  LockInstance Instance;
};

}  // namespace

bool VariableLockService::IsLocked(std::u16string_view Name, const EFI_GUID &Guid) const {
  if (!Active) return false;
  for (const auto &[LockedName, LockedGuid] : Recorded) {
    if (LockedName == Name && SameGuid(LockedGuid, Guid)) return true;
  }
  return false;
}

EFI_STATUS VariableLockService::RequestLock(const CHAR16 *Name, const EFI_GUID *Guid) {
  if (Name == nullptr || Guid == nullptr || Name[0] == 0) return EFI_INVALID_PARAMETER;
  size_t Length = 0;
  while (Name[Length] != 0) {
    if (++Length == MaxNameLength) return EFI_INVALID_PARAMETER;
  }
  if (Active) return EFI_ACCESS_DENIED;
  std::u16string_view View(Name, Length);
  for (const auto &[LockedName, LockedGuid] : Recorded) {
    if (LockedName == View && SameGuid(LockedGuid, *Guid)) return EFI_SUCCESS;
  }
  Recorded.emplace_back(std::u16string(View), *Guid);
  return EFI_SUCCESS;
}

namespace VariableLock {

VariableLockService &Install(Platform &Machine) {
  auto &Service = Machine.AddService(std::make_unique<VariableLockHost>());
  PlatformScope Scope(Machine);
  EFI_BOOT_SERVICES &BootServices = Machine.BootServices();
  // The lock takes effect with whichever group comes first: end of DXE, or ready to boot when
  // a platform never signals end of DXE.
  for (EFI_GUID *Group : {&gEfiEndOfDxeEventGroupGuid, &gEfiEventReadyToBootGuid}) {
    EFI_EVENT Event = nullptr;
    BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LockNotify,
                               static_cast<VariableLockService *>(&Service), Group, &Event);
  }
  EFI_HANDLE Handle = nullptr;
  Machine.InstallProtocol(Handle, gEfiVariableLockProtocolGuid, &Service.Instance.Table);
  return Service;
}

}  // namespace VariableLock
}  // namespace Emulator
