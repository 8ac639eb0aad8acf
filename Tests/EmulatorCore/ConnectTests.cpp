// The driver model: ConnectController and DisconnectController with a bus driver that makes
// child controllers and a leaf driver for them, driver order, and what uninstall, reinstall
// and exclusive opens do to the drivers that hold an interface.
#include "CoreFixture.h"

#include <Protocol/DriverBinding.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace CoreTest;

namespace {

// A test driver: drives Consumes on a controller; as a bus driver it makes ChildCount children
// carrying Produces. Its calls are logged as "S<name>" (Start) and "T<name><children>" (Stop).
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;  // first: the record is found from This
  EFI_BOOT_SERVICES *Bs;
  std::string *Log;
  std::string Name;
  EFI_GUID *Consumes;
  // Null for a leaf driver, which then makes no children whatever ChildCount says.
  EFI_GUID *Produces = nullptr;
  int ChildCount = 0;
  // Makes Stop log its call and return EFI_DEVICE_ERROR without letting go of anything.
  bool RefuseStop = false;
  std::function<void()> OnStart;  // runs inside Start, once the controller is taken
  // Counts failed probes too, so zero means the driver was not even asked; the log cannot show
  // that.
  int SupportedCalls = 0;
  // Only its address matters. All children of a driver share it, and Stop must pass the same
  // address to uninstall it.
  int Marker = 0;  // the interface put on children
  std::vector<EFI_HANDLE> Children;
};

// The cast holds only while Binding is the first member and This points into a TestDriver.
TestDriver &Self(EFI_DRIVER_BINDING_PROTOCOL *This) { return *reinterpret_cast<TestDriver *>(This); }

// Probes with the same BY_DRIVER open that Start needs, so it fails when the interface is missing
// or already held, by this driver or another. That is why a second connect finds no driver to
// start.
EFI_STATUS EFIAPI DriverSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  TestDriver &Driver = Self(This);
  Driver.SupportedCalls++;
  void *Interface = nullptr;
  EFI_STATUS Status = Driver.Bs->OpenProtocol(Controller, Driver.Consumes, &Interface, This->DriverBindingHandle,
                                              Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  // The probe must leave no trace: an open left here would make the controller look taken when
  // Start tries to open it.
  Driver.Bs->CloseProtocol(Controller, Driver.Consumes, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// Takes the controller before it logs, so an "S" entry means the open succeeded. The BY_DRIVER
// open stays in place until Stop is called with no children.
EFI_STATUS EFIAPI DriverStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  TestDriver &Driver = Self(This);
  void *Interface = nullptr;
  EFI_STATUS Status = Driver.Bs->OpenProtocol(Controller, Driver.Consumes, &Interface, This->DriverBindingHandle,
                                              Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  *Driver.Log += "S" + Driver.Name + " ";
  if (Driver.OnStart) Driver.OnStart();
  for (int Index = 0; Driver.Produces != nullptr && Index < Driver.ChildCount; Index++) {
    EFI_HANDLE Child = nullptr;
    // A null handle asks for a new one, so each child starts out with Produces as its only
    // interface.
    Driver.Bs->InstallProtocolInterface(&Child, Driver.Produces, EFI_NATIVE_INTERFACE, &Driver.Marker);
    // Records the child as a user of the bus's interface. Disconnect finds the children to stop
    // through these records; a bus with two children has three opens on its controller, one of its
    // own and two for them.
    Driver.Bs->OpenProtocol(Controller, Driver.Consumes, &Interface, This->DriverBindingHandle, Child,
                            EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Driver.Children.push_back(Child);
  }
  return EFI_SUCCESS;
}

// Works in two steps. A call with children removes just those and keeps the controller; a call
// with none gives up the controller. Stopping a bus with two children therefore logs "Tbus2 Tbus0
// ".
EFI_STATUS EFIAPI DriverStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                             EFI_HANDLE *ChildHandleBuffer) {
  TestDriver &Driver = Self(This);
  *Driver.Log += "T" + Driver.Name + std::to_string(NumberOfChildren) + " ";
  // Comes after the logging and before any change, so a refusal shows in the log while every open
  // and child stays as it was.
  if (Driver.RefuseStop) return EFI_DEVICE_ERROR;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    EFI_HANDLE Child = ChildHandleBuffer[Index];
    // The record goes before the interface does: the uninstall below takes the child's last
    // interface and with it the handle that the record names.
    Driver.Bs->CloseProtocol(Controller, Driver.Consumes, This->DriverBindingHandle, Child);
    Driver.Bs->UninstallProtocolInterface(Child, Driver.Produces, &Driver.Marker);
    std::erase(Driver.Children, Child);
  }
  // Closing on every call would take the bus off its controller while other children still depend
  // on it.
  if (NumberOfChildren == 0)
    Driver.Bs->CloseProtocol(Controller, Driver.Consumes, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

class Connect : public CoreFixture {
 protected:
  // All drivers write to this one string, so it shows the order of calls across drivers and not
  // just within one.
  std::string Log;
  int BusValue = 0, OtherValue = 0;

  // Drivers live in a list that never moves them: the binding's address is its identity.
  std::vector<std::unique_ptr<TestDriver>> Drivers;
  // Consumes and Produces are kept as pointers, so the GUIDs must outlive the driver. A driver
  // without Produces is a leaf.
  TestDriver &AddDriver(const std::string &Name, EFI_GUID &Consumes, UINT32 Version, EFI_GUID *Produces = nullptr,
                        int Children = 0) {
    auto Driver = std::make_unique<TestDriver>();
    Driver->Binding = {DriverSupported, DriverStart, DriverStop, Version, nullptr, nullptr};
    Driver->Bs = &Bs;
    Driver->Log = &Log;
    Driver->Name = Name;
    Driver->Consumes = &Consumes;
    Driver->Produces = Produces;
    Driver->ChildCount = Children;
    // Installing the binding is what makes the driver a candidate for ConnectController. The
    // handle is known only afterwards, so the two handle fields are filled in next, before any
    // connect can use them.
    EFI_HANDLE Handle = NewHandle(gEfiDriverBindingProtocolGuid, &Driver->Binding);
    Driver->Binding.ImageHandle = Handle;
    Driver->Binding.DriverBindingHandle = Handle;
    // Growing the vector moves the pointers, not the drivers, so a reference returned earlier
    // stays good even when OnStart adds a driver in the middle of a Start.
    Drivers.push_back(std::move(Driver));
    return *Drivers.back();
  }
  // Counts the open records on one interface. Zero can also mean that the handle or the interface
  // is gone, because a failed query returns 0 as well.
  size_t OpensOn(EFI_HANDLE Handle, EFI_GUID &Guid) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    if (Bs.OpenProtocolInformation(Handle, &Guid, &Entries, &Count) != EFI_SUCCESS) return 0;
    // The entries come in a pool buffer that the caller has to free.
    Bs.FreePool(Entries);
    return Count;
  }
};

TEST_F(Connect, RecursiveConnectReachesChildrenAndDisconnectStopsThemFirst) {
  TestDriver &Bus = AddDriver("bus", ProtocolA, 0x10, &ProtocolB, 2);
  AddDriver("leaf", ProtocolB, 0x10);
  EFI_HANDLE Controller = NewHandle(ProtocolA, &BusValue);

  ASSERT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // One start for the bus, then one leaf start for each of its two children.
  EXPECT_EQ(Log, "Sbus Sleaf Sleaf ");
  ASSERT_EQ(Bus.Children.size(), 2u);
  // A copy, because Stop erases from Bus.Children and the handles are still needed after the
  // disconnect.
  const auto Children = Bus.Children;
  for (EFI_HANDLE Child : Children) EXPECT_EQ(OpensOn(Child, ProtocolB), 1u);

  Log.clear();
  ASSERT_EQ(Bs.DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  // The leaf leaves each child first, with no children of its own. The bus then gets both children
  // in one call and a last call with none.
  EXPECT_EQ(Log, "Tleaf0 Tleaf0 Tbus2 Tbus0 ");
  // ProtocolB was the only interface on each child, so removing it removed the handle.
  for (EFI_HANDLE Child : Children) EXPECT_FALSE(Machine.IsHandle(Child));
  EXPECT_EQ(OpensOn(Controller, ProtocolA), 0u);

  // Nothing manages it any more: a second disconnect has nothing to do.
  Log.clear();
  EXPECT_EQ(Bs.DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log, "");
}

// The leaf driver could run on the child from the start, so its absence from the first log is due
// to the FALSE argument alone.
TEST_F(Connect, NonRecursiveConnectLeavesChildrenAlone) {
  TestDriver &Bus = AddDriver("bus", ProtocolA, 0x10, &ProtocolB, 1);
  AddDriver("leaf", ProtocolB, 0x10);
  EFI_HANDLE Controller = NewHandle(ProtocolA, &BusValue);
  ASSERT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log, "Sbus ");
  ASSERT_EQ(Bus.Children.size(), 1u);
  ASSERT_EQ(Bs.ConnectController(Bus.Children[0], nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log, "Sbus Sleaf ");
  // Connecting again starts nobody: each driver sees it is already there.
  EXPECT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
}

TEST_F(Connect, ControllersNoDriverSupports) {
  AddDriver("leaf", ProtocolB, 0x10);
  // A valid handle whose only interface no driver consumes gives EFI_NOT_FOUND, unlike the null
  // handle, which is a bad argument.
  EFI_HANDLE Lonely = NewHandle(ProtocolC, &OtherValue);
  EXPECT_EQ(Bs.ConnectController(Lonely, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Bs.ConnectController(nullptr, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.DisconnectController(nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Log, "");
}

// The versions are added as 1, 5, 3, so the winner is neither the first nor the last driver
// installed. Once it holds ProtocolA, the probes of the other two fail and the log has a single
// start.
TEST_F(Connect, HighestVersionWinsUnlessADriverIsNamed) {
  TestDriver &Low = AddDriver("low", ProtocolA, 1);
  AddDriver("high", ProtocolA, 5);
  AddDriver("mid", ProtocolA, 3);
  EFI_HANDLE Controller = NewHandle(ProtocolA, &BusValue);
  ASSERT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log, "Shigh ");
  ASSERT_EQ(Bs.DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);

  Log.clear();
  // The list ends with a null handle. A named driver is tried ahead of the version order, so
  // version 1 takes the controller before version 5 is asked.
  EFI_HANDLE Named[] = {Low.Binding.DriverBindingHandle, nullptr};
  ASSERT_EQ(Bs.ConnectController(Controller, Named, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log, "Slow ");
}

// A driver that a Start installs takes part in the same connect, in its place by Version; one
// that a Start removes is not offered the controller any more.
TEST_F(Connect, DriversAStartInstallsOrRemovesCountAtOnce) {
  // The controller gets A, B and C so that each driver has an interface of its own and none is
  // kept out by another's open.
  EFI_HANDLE Controller = NewHandle(ProtocolA, &BusValue);
  ASSERT_EQ(Bs.InstallProtocolInterface(&Controller, &ProtocolB, EFI_NATIVE_INTERFACE, &OtherValue), EFI_SUCCESS);
  int ThirdValue = 0;
  ASSERT_EQ(Bs.InstallProtocolInterface(&Controller, &ProtocolC, EFI_NATIVE_INTERFACE, &ThirdValue), EFI_SUCCESS);
  TestDriver &Loader = AddDriver("loader", ProtocolA, 5);
  TestDriver &Removed = AddDriver("removed", ProtocolB, 1);
  // Runs inside the loader's Start. Version 5 is tried before version 1, so "removed" has not been
  // probed when its binding goes away.
  Loader.OnStart = [&] {
    AddDriver("late", ProtocolC, 9);
    ASSERT_EQ(Bs.UninstallProtocolInterface(Removed.Binding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                            &Removed.Binding),
              EFI_SUCCESS);
  };
  ASSERT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // "late" has the highest version but comes second, since it did not exist until the loader had
  // started.
  EXPECT_EQ(Log, "Sloader Slate ");
  EXPECT_EQ(Removed.SupportedCalls, 0);
}

TEST_F(Connect, DisconnectingOneChildKeepsTheBusUntilTheLast) {
  TestDriver &Bus = AddDriver("bus", ProtocolA, 0x10, &ProtocolB, 2);
  AddDriver("leaf", ProtocolB, 0x10);
  EFI_HANDLE Controller = NewHandle(ProtocolA, &BusValue);
  ASSERT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  const auto Children = Bus.Children;
  EFI_HANDLE BusHandle = Bus.Binding.DriverBindingHandle;

  Log.clear();
  // A real handle, but not a child of the bus. The call is refused before any driver is stopped,
  // so it adds nothing to the log compared below.
  EFI_HANDLE Stranger = NewHandle(ProtocolC, &OtherValue);
  EXPECT_EQ(Bs.DisconnectController(Controller, BusHandle, Stranger), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Bs.DisconnectController(Controller, BusHandle, Children[0]), EFI_SUCCESS);
  EXPECT_EQ(Log, "Tleaf0 Tbus1 ");
  EXPECT_EQ(OpensOn(Controller, ProtocolA), 2u);  // the driver and its last child
  ASSERT_EQ(Bs.DisconnectController(Controller, BusHandle, Children[1]), EFI_SUCCESS);
  // The log was not cleared, so the first two entries are from the first child. Removing the last
  // child adds the final "Tbus0 ", which takes the bus off its controller.
  EXPECT_EQ(Log, "Tleaf0 Tbus1 Tleaf0 Tbus1 Tbus0 ");
  EXPECT_EQ(OpensOn(Controller, ProtocolA), 0u);
}

TEST_F(Connect, UninstallAndReinstallMoveTheDriverOffAndBackOn) {
  AddDriver("leaf", ProtocolB, 0x10);
  EFI_HANDLE Controller = NewHandle(ProtocolB, &BusValue);
  // The second interface keeps the handle alive when ProtocolB is uninstalled at the end.
  ASSERT_EQ(Bs.InstallProtocolInterface(&Controller, &ProtocolC, EFI_NATIVE_INTERFACE, &OtherValue), EFI_SUCCESS);
  ASSERT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);

  Log.clear();
  int Replacement = 0;
  // The driver is stopped on the old interface and started on the new one with no
  // ConnectController call from the test.
  ASSERT_EQ(Bs.ReinstallProtocolInterface(Controller, &ProtocolB, &BusValue, &Replacement), EFI_SUCCESS);
  EXPECT_EQ(Log, "Tleaf0 Sleaf ");

  Log.clear();
  // The interface pointer must be the one now installed, which is Replacement and no longer
  // BusValue.
  ASSERT_EQ(Bs.UninstallProtocolInterface(Controller, &ProtocolB, &Replacement), EFI_SUCCESS);
  EXPECT_EQ(Log, "Tleaf0 ");
  EXPECT_TRUE(Machine.IsHandle(Controller));
}

TEST_F(Connect, DriverThatWillNotStopKeepsItsInterface) {
  TestDriver &Leaf = AddDriver("leaf", ProtocolB, 0x10);
  EFI_HANDLE Controller = NewHandle(ProtocolB, &BusValue);
  ASSERT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Leaf.RefuseStop = true;
  Log.clear();
  // Uninstall first has to get the driver off the interface. Since Stop fails, the call is denied
  // and the interface stays.
  EXPECT_EQ(Bs.UninstallProtocolInterface(Controller, &ProtocolB, &BusValue), EFI_ACCESS_DENIED);
  void *Interface = nullptr;
  EXPECT_EQ(Bs.HandleProtocol(Controller, &ProtocolB, &Interface), EFI_SUCCESS);
  int Replacement = 0;
  EXPECT_EQ(Bs.ReinstallProtocolInterface(Controller, &ProtocolB, &BusValue, &Replacement), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs.HandleProtocol(Controller, &ProtocolB, &Interface), EFI_SUCCESS);
  // The old pointer is still there, so the denied reinstall did not swap in Replacement.
  EXPECT_EQ(Interface, &BusValue);
  // Disconnect passes on the driver's own error, where uninstall and reinstall report
  // EFI_ACCESS_DENIED.
  EXPECT_EQ(Bs.DisconnectController(Controller, nullptr, nullptr), EFI_DEVICE_ERROR);
  Leaf.RefuseStop = false;
}

TEST_F(Connect, ExclusiveOpenMakesTheDriverLetGo) {
  AddDriver("leaf", ProtocolB, 0x10);
  EFI_HANDLE Controller = NewHandle(ProtocolB, &BusValue);
  ASSERT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // A separate handle that names who holds the interface; it is not a driver, so the open passes
  // no controller.
  EFI_HANDLE Agent = NewHandle(ProtocolC, &OtherValue);
  Log.clear();
  void *Interface = nullptr;
  ASSERT_EQ(Bs.OpenProtocol(Controller, &ProtocolB, &Interface, Agent, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  // The open itself had the driver stopped, and it succeeded only because the driver let go.
  EXPECT_EQ(Log, "Tleaf0 ");
  // While held exclusively no driver can start on it.
  EXPECT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
}

}  // namespace
