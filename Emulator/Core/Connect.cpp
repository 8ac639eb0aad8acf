// The driver model: ConnectController and DisconnectController over the driver binding
// protocols in the handle database.
#include "CoreState.h"

#include <Protocol/DriverBinding.h>

#include <algorithm>

namespace Emulator {

namespace {
// Bounds the depth of recursive connects and disconnects, so that a driver that makes a child
// of a child forever stops the walk instead of the host stack.
constexpr unsigned MaximumConnectDepth = 64;

}  // namespace

ConnectLists &Platform::CoreState::ListsAt(unsigned Depth) {
  while (ConnectFrames.size() <= Depth) ConnectFrames.push_back(std::make_unique<ConnectLists>());
  return *ConnectFrames[Depth];
}

// True while Agent holds some protocol of Controller BY_DRIVER.
static bool StillManagesIn(Platform::CoreState &Core, EFI_HANDLE Controller, EFI_HANDLE Agent) {
  HandleObject *Object = Core.ToHandle(Controller);
  if (Object == nullptr) return false;
  for (const auto &Protocol : Object->Protocols) {
    for (const auto &Open : Protocol.Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && Open.Agent == Agent) return true;
    }
  }
  return false;
}

// Children of a controller: the controller handles recorded by BY_CHILD_CONTROLLER opens of
// the controller's protocols (by one agent, or by any when Agent is null), in first-open order.
std::vector<EFI_HANDLE> Platform::CoreState::ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Agent) {
  std::vector<EFI_HANDLE> Children;
  HandleObject *Object = ToHandle(Controller);
  if (Object == nullptr) return Children;
  for (const auto &Protocol : Object->Protocols) {
    for (const auto &Open : Protocol.Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && (Agent == nullptr || Open.Agent == Agent) &&
          std::find(Children.begin(), Children.end(), Open.Controller) == Children.end())
        Children.push_back(Open.Controller);
    }
  }
  return Children;
}

const std::vector<DriverCandidate> &Platform::CoreState::DriversByVersion() {
  if (DriverOrderGeneration == DriverBindingGeneration) return DriverOrder;
  DriverOrder.clear();
  for (HandleObject *Handle : DriverBindingHandles) {
    ProtocolInterface *Entry = Handle->Find(gEfiDriverBindingProtocolGuid);
    if (Entry == nullptr || Entry->Interface == nullptr) continue;
    DriverOrder.push_back(DriverCandidate{Handle, static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Entry->Interface)});
  }
  std::stable_sort(DriverOrder.begin(), DriverOrder.end(),
                   [](const DriverCandidate &Left, const DriverCandidate &Right) {
                     return Left.Protocol->Version > Right.Protocol->Version;
                   });
  DriverOrderGeneration = DriverBindingGeneration;
  return DriverOrder;
}

// ConnectController: offers the controller to the drivers, those named in DriverImageHandles
// first (a null-terminated list of driver binding handles or their images), then all others by
// descending Version. Each driver gets one Supported call; those that answer EFI_SUCCESS are
// started. With Recursive set, every child controller is then connected in turn.
// EFI_SUCCESS when at least one driver started, EFI_NOT_FOUND when none did.
EFI_STATUS Platform::CoreState::ConnectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles,
                                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, bool Recursive) {
  if (ToHandle(Controller) == nullptr) return EFI_INVALID_PARAMETER;
  if (ConnectDepth >= MaximumConnectDepth) {
    Fault("ConnectController: children nested too deep");
    return EFI_DEVICE_ERROR;
  }
  ConnectLists &Lists = ListsAt(ConnectDepth);
  ConnectDepth++;

  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> &Tried = Lists.Tried;
  Tried.clear();
  std::vector<DriverCandidate> &Order = Lists.Candidates;
  std::optional<uint64_t> OrderGeneration;
  size_t Cursor = 0;  // the drivers before it in Order have been tried
  bool Started = false;
  for (;;) {
    // The order is made again when a driver binding came or went: a Start may install or
    // remove one. Otherwise the next driver is the first untried one after the last tried.
    if (OrderGeneration != DriverBindingGeneration) {
      const auto Named = [DriverImageHandles](const DriverCandidate &Candidate) {
        for (EFI_HANDLE *Item = DriverImageHandles; Item != nullptr && *Item != nullptr; Item++) {
          if (*Item == static_cast<EFI_HANDLE>(Candidate.Handle) || *Item == Candidate.Protocol->ImageHandle ||
              *Item == Candidate.Protocol->DriverBindingHandle)
            return true;
        }
        return false;
      };
      Order.clear();
      if (DriverImageHandles != nullptr) {
        for (HandleObject *Handle : DriverBindingHandles) {
          ProtocolInterface *Entry = Handle->Find(gEfiDriverBindingProtocolGuid);
          if (Entry == nullptr || Entry->Interface == nullptr) continue;
          DriverCandidate Candidate{Handle, static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Entry->Interface)};
          if (Named(Candidate)) Order.push_back(Candidate);
        }
      }
      for (const DriverCandidate &Candidate : DriversByVersion()) {
        if (!Named(Candidate)) Order.push_back(Candidate);
      }
      OrderGeneration = DriverBindingGeneration;
      Cursor = 0;
    }
    while (Cursor < Order.size() && std::find(Tried.begin(), Tried.end(), Order[Cursor].Protocol) != Tried.end())
      Cursor++;
    if (Cursor == Order.size()) break;
    const DriverCandidate *Next = &Order[Cursor++];
    EFI_DRIVER_BINDING_PROTOCOL *Protocol = Next->Protocol;
    Tried.push_back(Protocol);
    if (ToHandle(Controller) == nullptr) break;
    if (Protocol->Supported(Protocol, Controller, RemainingDevicePath) == EFI_SUCCESS &&
        Protocol->Start(Protocol, Controller, RemainingDevicePath) == EFI_SUCCESS)
      Started = true;
  }

  if (Recursive && ToHandle(Controller) != nullptr) {
    Lists.Children = ChildrenOf(Controller, nullptr);
    for (size_t Index = 0; Index < Lists.Children.size(); ++Index) {
      if (ToHandle(Lists.Children[Index]) != nullptr) ConnectController(Lists.Children[Index], nullptr, nullptr, true);
    }
  }
  ConnectDepth--;
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// DisconnectController: stops the drivers managing the controller (all, or the one of
// DriverImageHandle), each first on its children (disconnecting their own drivers before) and
// then on the controller itself. With ChildHandle only that child is stopped, and the driver
// leaves the controller only if it has no child left. EFI_SUCCESS when no driver manages the
// controller; EFI_INVALID_PARAMETER for a ChildHandle that is no child; EFI_DEVICE_ERROR when
// a Stop failed.
EFI_STATUS Platform::CoreState::DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle,
                                                     EFI_HANDLE ChildHandle) {
  HandleObject *Object = ToHandle(Controller);
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  if (DriverImageHandle != nullptr && ToHandle(DriverImageHandle) == nullptr) return EFI_INVALID_PARAMETER;
  if (ChildHandle != nullptr && ToHandle(ChildHandle) == nullptr) return EFI_INVALID_PARAMETER;
  if (ConnectDepth >= MaximumConnectDepth) {
    Fault("DisconnectController: children nested too deep");
    return EFI_DEVICE_ERROR;
  }

  ConnectLists &Lists = ListsAt(ConnectDepth);
  std::vector<EFI_HANDLE> &Drivers = Lists.Drivers;
  Drivers.clear();
  for (const auto &Protocol : Object->Protocols) {
    for (const auto &Open : Protocol.Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
          (DriverImageHandle == nullptr || Open.Agent == DriverImageHandle) &&
          std::find(Drivers.begin(), Drivers.end(), Open.Agent) == Drivers.end())
        Drivers.push_back(Open.Agent);
    }
  }
  if (Drivers.empty()) return EFI_SUCCESS;
  if (ChildHandle != nullptr) {
    const auto Children = ChildrenOf(Controller, nullptr);
    if (std::find(Children.begin(), Children.end(), ChildHandle) == Children.end()) return EFI_INVALID_PARAMETER;
  }

  ConnectDepth++;
  bool Failed = false;
  for (size_t Index = 0; Index < Drivers.size(); ++Index) {
    const EFI_HANDLE Agent = Drivers[Index];
    HandleObject *AgentObject = ToHandle(Agent);
    ProtocolInterface *Entry = AgentObject != nullptr ? AgentObject->Find(gEfiDriverBindingProtocolGuid) : nullptr;
    if (Entry == nullptr || Entry->Interface == nullptr) continue;
    auto *Protocol = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Entry->Interface);

    std::vector<EFI_HANDLE> &Children = Lists.Children;
    Children = ChildrenOf(Controller, Agent);
    if (ChildHandle != nullptr) {
      if (std::find(Children.begin(), Children.end(), ChildHandle) == Children.end()) continue;
      Children = {ChildHandle};
    }
    for (size_t Child = 0; Child < Children.size(); ++Child) {
      if (ToHandle(Children[Child]) != nullptr) DisconnectController(Children[Child], nullptr, nullptr);
    }
    if (!Children.empty() && EFI_ERROR(Protocol->Stop(Protocol, Controller, Children.size(), Children.data())))
      Failed = true;
    if (ToHandle(Controller) == nullptr) break;
    if (ChildrenOf(Controller, Agent).empty() && StillManagesIn(*this, Controller, Agent) &&
        EFI_ERROR(Protocol->Stop(Protocol, Controller, 0, nullptr)))
      Failed = true;
  }
  ConnectDepth--;
  return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace Emulator
