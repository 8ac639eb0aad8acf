// The variable-lock protocol (GUID CD3D0A05-9E24-437C-A891-1EE053DB7638): drivers ask, during
// DXE, for variables to become read-only. Requests are recorded until the end-of-DXE event group
// (or the ready-to-boot group) is signalled; from then on every recorded variable is locked and
// new requests are refused with EFI_ACCESS_DENIED.
//
// For the variable services: SetVariable must refuse (EFI_WRITE_PROTECTED) a write or delete of
// a variable for which IsLocked(Name, Guid) is true. Find the service with
// Platform::FindService<Emulator::VariableLockService>() and pass IsLocked to the store's lock
// check; it answers false for everything until the lock takes effect.
#pragma once

#include "Core/Platform.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Emulator {

class VariableLockService : public PlatformService {
 public:
  // True once the lock has taken effect and (Name, Guid) was requested before it.
  bool IsLocked(std::u16string_view Name, const EFI_GUID &Guid) const;
  // True once end of DXE (or ready to boot) was signalled.
  bool LockActive() const { return Active; }
  // The recorded requests, in request order (duplicates recorded once).
  const std::vector<std::pair<std::u16string, EFI_GUID>> &Requests() const { return Recorded; }

  // RequestLock as firmware calls it: EFI_SUCCESS (recorded), EFI_INVALID_PARAMETER (null or
  // empty name, null GUID), EFI_ACCESS_DENIED (the lock is already in effect).
  EFI_STATUS RequestLock(const CHAR16 *Name, const EFI_GUID *Guid);
  // Makes the lock take effect; the end-of-DXE and ready-to-boot notifications call it.
  void Activate() { Active = true; }

 private:
  bool Active = false;
  std::vector<std::pair<std::u16string, EFI_GUID>> Recorded;
};

namespace VariableLock {
// Adds the service to the platform, installs the protocol on a new handle and registers for the
// end-of-DXE and ready-to-boot groups. Returns the service.
VariableLockService &Install(Platform &Machine);
}  // namespace VariableLock

}  // namespace Emulator
