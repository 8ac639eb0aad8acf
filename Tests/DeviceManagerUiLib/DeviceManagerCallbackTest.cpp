// The device manager's callback on an emulated platform with one network driver's form set: the
// actions and arguments it refuses, the question ids that rebuild the two network forms, and
// the ids it leaves alone.
#include "Browser/FormModel.h"
#include "Core/Platform.h"
#include "DevicePath/DevicePathProtocols.h"
#include "Hii/HiiService.h"
#include "Runtime/RuntimeServices.h"

#include <HostCpuFixture.h>

#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/DeviceManagerUiLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiPackageBuilder.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace H = HiiPackage;

// MenuHandle recognises the device manager's package list by this GUID.
constexpr EFI_GUID DeviceManagerFormSet = {
    0x3EBFA8E6, 0x511D, 0x4B5B, {0xA9, 0x5F, 0xFB, 0x38, 0x26, 0x0F, 0x1C, 0x27}};
constexpr EFI_FORM_ID NetworkListForm = 4097;
constexpr EFI_FORM_ID NetworkDeviceForm = 4098;
// The question id of the link on form 4096 that leads to the network list; the callback builds the
// list when it gets this id.
constexpr EFI_QUESTION_ID NetworkListKey = 0x3FFF;

// A network driver's form set of the platform-setup class, titled "Port Setup".
constexpr EFI_GUID PortFormSet = {0x7E57DE71, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr EFI_GUID PortClasses[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
constexpr auto PortForms = H::FormPackage(H::FormSet(PortFormSet, 2, 0, PortClasses, H::Form(1, 2)));
constexpr const CHAR8 *PortLanguages[] = {"en-US"};
// String 2 is the text that the link to this driver shows on the network device page.
constexpr H::StringRow<1> PortRows[] = {{1, {u"English"}}, {2, {u"Port Setup"}}};
constexpr auto PortStrings = H::StringTable<PortLanguages, PortRows>();
constexpr auto PortPackages = H::Packages<PortForms, PortStrings>();

// PciRoot(0)/Pci(3,0)/MAC(525400123456,1): the driver handle's path.
const std::vector<uint8_t> PortPath = [] {
  // Each node starts with type, subtype and a little-endian length that includes these 4 bytes.
  // The MAC node's 37 is 4 for the header, 32 for the address and 1 for the interface type.
  std::vector<uint8_t> Path = {ACPI_DEVICE_PATH,
                               ACPI_DP,
                               12,
                               0,
                               0xD0,
                               0x41,
                               0x03,
                               0x0A,
                               0,
                               0,
                               0,
                               0,
                               HARDWARE_DEVICE_PATH,
                               HW_PCI_DP,
                               6,
                               0,
                               0,
                               3,
                               MESSAGING_DEVICE_PATH,
                               MSG_MAC_ADDR_DP,
                               37,
                               0,
                               0x52,
                               0x54,
                               0x00,
                               0x12,
                               0x34,
                               0x56};
  Path.resize(Path.size() + 26, 0);  // the rest of the 32 address bytes
  Path.push_back(1);                 // interface type: Ethernet
  // The end node closes the path at 12 + 6 + 37 + 4 = 59 bytes.
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}();

// Scope takes Machine by reference, so Machine has to be declared first: it is then built before
// Scope and destroyed after it.
class DeviceManagerCallback : public ::testing::Test {
 protected:
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope{Machine};
  HostCpuFixture Cpu;
  Emulator::HiiService *Hii = nullptr;
  EFI_HANDLE PortHandle = nullptr;
  EFI_HII_HANDLE PortList = nullptr;

  DeviceManagerCallback() {
    // The services go into the machine before the libraries bind to its tables, and the device
    // manager is set up last, when the port's handle and forms already exist.
    Emulator::RuntimeServices::Install(Machine, Emulator::VariableStore::InMemory({}, {}));
    Emulator::DevicePathUtilities::Install(Machine);
    Emulator::DevicePathToTextProtocol::Install(Machine);
    Hii = &Emulator::Hii::Install(Machine);
    UefiBootServicesTableBind(Machine.CoreImageHandle(), &Machine.SystemTable());
    UefiRuntimeServicesTableBind();
    DevicePathLibBind();
    HiiLibInitialize();
    // PortHandle is null here, so the call creates a new handle. The protocol database keeps the
    // pointer it is given and not a copy of the path, so the bytes must outlive the handle;
    // PortPath has static storage.
    EXPECT_EQ(gBS->InstallProtocolInterface(&PortHandle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                            const_cast<uint8_t *>(PortPath.data())),
              EFI_SUCCESS);
    // Registering the forms on PortHandle ties them to the device path with the MAC node, which is
    // what puts them on that MAC's page.
    PortList = HiiRegisterPackageList(&PortFormSet, PortHandle, PortPackages.List);
    EXPECT_NE(PortList, nullptr);
    EXPECT_EQ(DeviceManagerSetUp(Machine.CoreImageHandle(), &Machine.SystemTable()), EFI_SUCCESS);
  }
  // Tear-down runs in reverse: the device manager first, then the port's forms. Members are
  // destroyed after this body, so Machine can still report its faults. The message with front() is
  // evaluated only if the expectation fails, that is, when there is a first fault.
  ~DeviceManagerCallback() override {
    DeviceManagerTearDown();
    HiiUnregisterPackages(PortList);
    EXPECT_TRUE(Machine.Faults().empty()) << Machine.Faults().front();
  }

  EFI_HII_HANDLE MenuHandle() const {
    for (EFI_HII_HANDLE Handle : Hii->Handles()) {
      const auto *List = Hii->Find(Handle);
      if (List != nullptr && std::memcmp(&List->Guid, &DeviceManagerFormSet, sizeof(EFI_GUID)) == 0) return Handle;
    }
    return nullptr;
  }
  // Reaches the callback through the config access protocol on the driver handle of the menu's
  // package list. A missing list or protocol gives EFI_NOT_FOUND, a status that no test here
  // expects, so a broken set-up cannot pass as a refusal.
  EFI_STATUS Call(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, bool WithValue = true,
                  bool WithRequest = true) const {
    const auto *List = Hii->Find(MenuHandle());
    VOID *Found = nullptr;
    if (List == nullptr ||
        gBS->HandleProtocol(List->DriverHandle, &gEfiHiiConfigAccessProtocolGuid, &Found) != EFI_SUCCESS) {
      return EFI_NOT_FOUND;
    }
    auto *Access = static_cast<CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Found);
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_STATUS Status = Access->Callback(Access, Action, Question, EFI_IFR_TYPE_REF, WithValue ? &Value : nullptr,
                                         WithRequest ? &Request : nullptr);
    // Holds for refused calls as well as accepted ones: the callback must not ask the browser for
    // a further action such as a submit or an exit.
    EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
    return Status;
  }

  // The string is read from the menu's own list and freed here. A string that cannot be read gives
  // an empty result, and the narrowing to char suits only the ASCII texts of these tests.
  std::string Text(EFI_STRING_ID Id) const {
    CHAR16 *Read = HiiReadString(MenuHandle(), Id);
    std::string Out;
    for (const CHAR16 *At = Read; At != nullptr && *At != 0; ++At) Out.push_back(char(*At));
    if (Read != nullptr) FreePool(Read);
    return Out;
  }
  // The title and the links of form FormId: "title TEXT", then "ID TEXT" per link.
  std::vector<std::string> FormLines(EFI_FORM_ID FormId) const {
    // The registered bytes are parsed anew on each call, so the lines show the form as the last
    // callback left it. A form that does not exist gives no lines at all, unlike an empty form,
    // which still has its title.
    std::vector<std::string> Lines;
    for (const auto &Package : Hii->Find(MenuHandle())->Packages) {
      if (Package.Type != EFI_HII_PACKAGE_FORMS) continue;
      for (const auto &Set : Emulator::Browser::ParseFormsPackage(Package.Bytes)) {
        for (const auto &Form : Set.Forms) {
          if (Form.Id != FormId) continue;
          Lines.push_back("title " + Text(Form.Title));
          for (const auto &Item : Form.Statements) {
            if (Item.OpCode != EFI_IFR_REF_OP) continue;
            // Four hex digits and the terminator take 5 of the 8 bytes.
            char Id[8];
            std::snprintf(Id, sizeof(Id), "%04X", Item.QuestionId);
            Lines.push_back(std::string(Id) + " " + Text(Item.Prompt));
          }
        }
      }
    }
    return Lines;
  }
};

TEST_F(DeviceManagerCallback, RefusesOtherActionsAndMissingArguments) {
  const auto Before = FormLines(NetworkListForm);
  // The calls carry the id that would build the list under the CHANGING action, so an unchanged
  // form shows that the action alone was enough to refuse them.
  for (EFI_BROWSER_ACTION Action :
       {EFI_BROWSER_ACTION_CHANGED, EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_FORM_CLOSE,
        EFI_BROWSER_ACTION_RETRIEVE, EFI_BROWSER_ACTION_SUBMITTED}) {
    EXPECT_EQ(Call(Action, NetworkListKey), EFI_UNSUPPORTED) << Action;
  }
  // The action is now the accepted one and one pointer is missing at a time, so each null check is
  // tested by itself.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, NetworkListKey, false, true), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, NetworkListKey, true, false), EFI_INVALID_PARAMETER);
  // None of them built the network list.
  EXPECT_EQ(FormLines(NetworkListForm), Before);
  // Pins the content too, since two empty results would also compare equal.
  EXPECT_EQ(Before, std::vector<std::string>{"title Network Device List"});
}

// 0x3FFF builds the MAC list; a MAC entry's id builds that MAC's page; an id in the MAC range
// without an entry rebuilds the page with the selection it had; other ids build nothing.
TEST_F(DeviceManagerCallback, QuestionIdsRebuildOnlyTheirForm) {
  EXPECT_EQ(FormLines(4096), (std::vector<std::string>{"title Device Manager", "3FFF Network Device List"}));
  // The ids sit on the edges of what is handled: 0x1FFF and 0x3000 enclose the MAC range 0x2000 to
  // 0x2FFF, and 0x3FFE and 0x4000 enclose 0x3FFF. 0x4000 is also the id of a link on the device
  // page, yet it rebuilds nothing.
  for (EFI_QUESTION_ID Other : {0x1000, 0x1FFF, 0x3000, 0x3FFE, 0x4000, 0xFFFF}) {
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, EFI_QUESTION_ID(Other)), EFI_SUCCESS) << Other;
  }
  EXPECT_EQ(FormLines(NetworkListForm), std::vector<std::string>{"title Network Device List"});
  EXPECT_EQ(FormLines(NetworkDeviceForm), std::vector<std::string>{"title Network Device"});

  // An id of the MAC range before any list was built: the page has no selection and no links.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, 0x2000), EFI_SUCCESS);
  // The trailing space tells a rebuilt page from the untouched one above: the title is now the
  // prefix followed by an empty MAC text.
  EXPECT_EQ(FormLines(NetworkDeviceForm), std::vector<std::string>{"title Network Device "});

  // The list has to be built before 0x2000 can select something; its first entry gets the first id
  // of the range.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, NetworkListKey), EFI_SUCCESS);
  EXPECT_EQ(FormLines(NetworkListForm),
            (std::vector<std::string>{"title Network Device List", "2000 MAC:52:54:00:12:34:56"}));
  const std::vector<std::string> Page = {"title Network Device MAC:52:54:00:12:34:56", "4000 Port Setup"};
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, 0x2000), EFI_SUCCESS);
  EXPECT_EQ(FormLines(NetworkDeviceForm), Page);
  // With one entry, 0x2001 is the first id past the list and 0x2FFF the last of the range.
  for (EFI_QUESTION_ID Stale : {0x2001, 0x2FFF}) {
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, Stale), EFI_SUCCESS) << Stale;
    EXPECT_EQ(FormLines(NetworkDeviceForm), Page) << Stale;
  }
}

}  // namespace
