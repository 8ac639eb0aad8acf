// The "driver-health" device kind: one driver-binding driver per entry, with the driver health
// protocol and the component name protocols on its handle, managing one controller handle and
// the child handles the entry lists. What each reports, and what makes it better, comes from the
// entry (see DriverHealth.h).
#include "DriverHealth/DriverHealth.h"

#include "Core/Platform.h"
#include "Core/ProtocolInstance.h"
#include "Core/Ucs2Text.h"
#include "DevicePath/DevicePathText.h"
#include "Hii/HiiService.h"
#include "Machine/DeviceFields.h"
#include "Runtime/RuntimeServices.h"

#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/HiiPackageBuilder.h>
#include <Library/UefiBootManagerLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverHealth.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Emulator {

namespace {

// The vendor node of the default controller paths, and the base of the drivers' package list
// and variable namespaces (the last byte is the driver's index).
constexpr EFI_GUID ControllerVendorGuid = {
    0xD3B1E0C2, 0x5F7A, 0x4E2B, {0x9C, 0x41, 0x6A, 0x8E, 0x2F, 0x0D, 0x7B, 0x35}};
constexpr EFI_GUID PackageListBaseGuid = {0x3C8E5A21, 0x94D7, 0x4B6F, {0xA2, 0x1E, 0x5D, 0x07, 0xC9, 0x4B, 0x88, 0x00}};
constexpr EFI_GUID StoreBaseGuid = {0x7F2A4C90, 0x1B3E, 0x4D85, {0xB6, 0x2C, 0x90, 0x4E, 0x1A, 0x7D, 0x53, 0x00}};

// Entries of an "unterminated" message list: longer than any reader should walk.
constexpr size_t RunawayMessageEntries = 1024;
// Used both for the form's variable store and for the variable RegisterPackages creates, so the
// two descriptions of that variable agree.
constexpr uint32_t StoreAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// The form's variable store in ConfigurationForms spells the same name as a narrow string, so the
// two must change together or the check box would edit a different variable than Configured()
// reads.
constexpr char16_t StoreName[] = u"Configured";
constexpr EFI_QUESTION_ID ConfiguredQuestion = 0x3301;

// ---- The driver's package list ----------------------------------------------------------------

enum : EFI_STRING_ID { STR_LANGUAGE_NAME = 1, STR_TITLE, STR_HELP, STR_CONFIGURED, STR_CONFIGURED_HELP };

namespace H = HiiPackage;
constexpr EFI_GUID FormClasses[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
constexpr const CHAR8 *Languages[] = {"en-US"};
// clang-format off
constexpr H::StringRow<1> Rows[] = {
    {STR_LANGUAGE_NAME, {u"English"}},
    {STR_TITLE, {u"Driver Health Configuration"}},
    {STR_HELP, {u"Settings the controller needs before it can be used"}},
    {STR_CONFIGURED, {u"Configured"}},
    {STR_CONFIGURED_HELP, {u"Mark the controller as configured"}},
};
// clang-format on
constexpr auto Strings = H::StringTable<Languages, Rows>();

// The configuration form set, its check box kept in the driver's own variable namespace.
auto ConfigurationForms(const EFI_GUID &Store) {
  // clang-format off
  return H::FormPackage(H::FormSet(
      DriverHealthConfigureForm, STR_TITLE, STR_HELP, FormClasses,
      H::VarStoreEfi(Store, 1, StoreAttributes, 1, "Configured"),
      H::Form(1, STR_TITLE,
              H::Subtitle(STR_HELP),
              H::CheckBox({.Id = ConfiguredQuestion, .Prompt = STR_CONFIGURED, .Help = STR_CONFIGURED_HELP,
                           .VarStore = 1, .Offset = 0, .Flags = 0},
                          0))));
  // clang-format on
}

// A length-prefixed package (a 32-bit length counting itself, then the package) without its prefix.
void AppendPackage(std::vector<uint8_t> &List, const void *Prefixed) {
  // Copied out with memcpy because the prefix need not be aligned for a 32-bit read. The length
  // includes its own four bytes, so a prefix of 24 appends 20 bytes of package; a value below 4
  // would wrap the subtraction.
  uint32_t Length = 0;
  std::memcpy(&Length, Prefixed, sizeof Length);
  const auto *Bytes = static_cast<const uint8_t *>(Prefixed) + sizeof Length;
  List.insert(List.end(), Bytes, Bytes + (Length - sizeof Length));
}

// ---- The description ------------------------------------------------------------------------

struct HealthState {
  // When this is empty, NameOf returns null and the controller name calls answer EFI_UNSUPPORTED.
  std::u16string Name;
  EFI_DRIVER_HEALTH_STATUS Status = EfiDriverHealthStatusHealthy;
  // Reported once the work that Status asks for is done. ReadState accepts no repair-required or
  // reconnect-required here, because the progress counters are weighed against Status alone.
  EFI_DRIVER_HEALTH_STATUS Then = EfiDriverHealthStatusHealthy;
  // How many Repair calls it takes before StatusOf moves on to Then.
  uint64_t Repairs = 1;
  uint64_t Reconnects = 1;
  // Keeps StatusOf at Status whatever the counters and the configuration variable say.
  bool NeverHealthy = false;
  std::vector<std::u16string> Messages;
  // Progress, and the ids the messages got in the driver's package list.
  uint64_t RepairsDone = 0;
  // Advanced by Start for the controller and its children together, since a reconnect goes through
  // the controller.
  uint64_t ReconnectsDone = 0;
  // Filled by RegisterPackages in the order of Messages. MessagesOf builds its lists from these
  // ids, not from the texts.
  std::vector<EFI_STRING_ID> MessageIds;
};

// Which of the two component name protocols Install puts on the driver handle.
enum class NameProtocols { Name2, Name, Both, None };

// One parsed entry. ParseEntry fills it, then HealthDriver owns it and keeps the live progress
// inside its HealthState members.
struct DriverDescription {
  HealthState Controller;
  std::vector<HealthState> Children;
  std::vector<uint8_t> Path;  // empty: the default path
  NameProtocols Names = NameProtocols::Name2;
  // Makes MessagesOf return RunawayMessageEntries filled entries with no zero entry at the end.
  bool Unterminated = false;
  // When false, no form is registered and no form handle is returned, even while
  // configuration-required is reported.
  bool Form = true;
  // Makes Stop fail with EFI_DEVICE_ERROR, so the driver stays started and no reconnect is ever
  // counted.
  bool DisconnectFails = false;
};

const std::pair<const char *, EFI_DRIVER_HEALTH_STATUS> StatusNames[] = {
    {"healthy", EfiDriverHealthStatusHealthy},
    {"repair-required", EfiDriverHealthStatusRepairRequired},
    {"configuration-required", EfiDriverHealthStatusConfigurationRequired},
    {"failed", EfiDriverHealthStatusFailed},
    {"reconnect-required", EfiDriverHealthStatusReconnectRequired},
    {"reboot-required", EfiDriverHealthStatusRebootRequired},
};

// The entry's fields, with the reads of a health report besides the common ones.
class HealthFields : public DeviceFields {
 public:
  using DeviceFields::DeviceFields;

  // A missing key gives the default silently; a wrong type or a value outside the range also gives
  // it, but records an error through Fail.
  uint64_t Count(std::string_view Key, uint64_t Default) {
    const toml::node *Node = Get(Key);
    if (Node == nullptr) return Default;
    // The type test comes first because as_integer() is null for a node of another type.
    if (!Node->is_integer() || Node->as_integer()->get() < 1 || Node->as_integer()->get() > 1000000) {
      Fail(Key, "expected a count from 1 to 1000000");
      return Default;
    }
    return static_cast<uint64_t>(Node->as_integer()->get());
  }
  // The limit counts UCS-2 characters after conversion, not UTF-8 bytes, so 200 accented letters
  // still fit although they take 400 bytes in the file.
  std::u16string Text(std::string_view Key, std::u16string Default) {
    if (!Has(Key)) return Default;
    const std::string Value = String(Key, {}, std::string::npos);
    // A failure inside String is already recorded, so the conversion below is skipped.
    if (!Ok()) return Default;
    auto Out = Utf8ToUcs2(Value);
    if (!Out || Out->size() > 200) {
      Fail(Key, "at most 200 characters of valid UTF-8 in the basic plane");
      return Default;
    }
    return *Out;
  }
  // A status by name, or any 32-bit number.
  EFI_DRIVER_HEALTH_STATUS Status(std::string_view Key, EFI_DRIVER_HEALTH_STATUS Default, bool FinalOnly) {
    // With FinalOnly set, the accepted values shrink to those that need no counted work, and
    // numbers are refused too.
    const toml::node *Node = Get(Key);
    if (Node == nullptr) return Default;
    if (Node->is_integer() && !FinalOnly) {
      const int64_t Number = Node->as_integer()->get();
      // A number outside 32 bits is not returned here; it is no string either, so it ends at the
      // Fail below.
      if (Number >= 0 && Number <= 0xFFFFFFFF) return static_cast<EFI_DRIVER_HEALTH_STATUS>(Number);
    }
    if (Node->is_string()) {
      for (const auto &[Name, Value] : StatusNames) {
        if (Node->as_string()->get() != Name) continue;
        // Leaving the loop leads to Fail. As a final status these two could never be completed,
        // because StatusOf compares the repair and reconnect counters only when they are the
        // initial status.
        if (FinalOnly &&
            (Value == EfiDriverHealthStatusRepairRequired || Value == EfiDriverHealthStatusReconnectRequired))
          break;
        return Value;
      }
    }
    Fail(Key, FinalOnly ? "one of healthy, configuration-required, reboot-required, failed"
                        : "one of healthy, repair-required, configuration-required, reconnect-required, "
                          "reboot-required, failed, or a number");
    return Default;
  }
  // A missing key means no messages, which later makes GetHealthStatus hand out a null message
  // list.
  std::vector<std::u16string> Messages(std::string_view Key) {
    std::vector<std::u16string> Found;
    const toml::node *Node = Get(Key);
    if (Node == nullptr) return Found;
    const toml::array *Array = Node->as_array();
    if (Array == nullptr || Array->size() > 16) {
      Fail(Key, "expected an array of at most 16 strings");
      return Found;
    }
    for (const toml::node &Item : *Array) {
      auto Text = Item.is_string() ? Utf8ToUcs2(Item.as_string()->get()) : std::nullopt;
      if (!Text || Text->empty() || Text->size() > 200) {
        Fail(Key, "expected non-empty strings of at most 200 characters of valid UTF-8 in the basic plane");
        // One bad item discards the strings collected so far, so a caller never sees a partial
        // list.
        return {};
      }
      Found.push_back(std::move(*Text));
    }
    return Found;
  }
};

// Shared by the key lists of the entry and its children, because ReadState reads the same keys for
// both. A key added to ReadState has to be added here, or OnlyKnown will not list it.
#define HEALTH_STATE_FIELDS "name", "status", "repairs", "reconnects", "then", "never-healthy", "messages"

// Reads the fields a controller and a child have in common; only the default name differs between
// the two. The progress members are left at their zero start values.
void ReadState(HealthFields &Entry, HealthState &State, std::u16string DefaultName) {
  State.Name = Entry.Text("name", std::move(DefaultName));
  State.Status = Entry.Status("status", EfiDriverHealthStatusHealthy, false);
  State.Then = Entry.Status("then", EfiDriverHealthStatusHealthy, true);
  State.Repairs = Entry.Count("repairs", 1);
  State.Reconnects = Entry.Count("reconnects", 1);
  State.NeverHealthy = Entry.Boolean("never-healthy", false);
  State.Messages = Entry.Messages("messages");
}

// Both callbacks of the device kind use this, so an entry is checked by the same rules it is
// created by. It touches only Driver and Error, not the machine, which makes parsing an entry
// twice harmless.
bool ParseEntry(const toml::table &Table, DriverDescription &Driver, std::string &Error) {
  HealthFields Entry(Table, "", Error);
  Entry.OnlyKnown({"kind", "machine-folder", HEALTH_STATE_FIELDS, "component-name", "path", "message-list", "form",
                   "disconnect-fails", "children"});
  ReadState(Entry, Driver.Controller, u"Driver Health Controller");
  // The Has test keeps the Name2 default for an entry without the key; an unknown word records an
  // error instead of falling back to it.
  if (Entry.Has("component-name")) {
    const std::string Names = Entry.String("component-name", {}, std::string::npos);
    if (Names == "name2") {
      Driver.Names = NameProtocols::Name2;
    } else if (Names == "name") {
      Driver.Names = NameProtocols::Name;
    } else if (Names == "both") {
      Driver.Names = NameProtocols::Both;
    } else if (Names == "none") {
      Driver.Names = NameProtocols::None;
    } else {
      Entry.Fail("component-name", "one of name2, name, both, none");
    }
  }
  if (Entry.Has("path")) {
    // The converted bytes are stored with their end node, whose four bytes Install later cuts off
    // to build the children's paths.
    auto Bytes = DevicePathFromText(Entry.String("path", {}, std::string::npos));
    if (!Bytes) {
      Entry.Fail("path", "not a device path");
    } else {
      Driver.Path = std::move(*Bytes);
    }
  }
  if (Entry.Has("message-list")) {
    const std::string List = Entry.String("message-list", {}, std::string::npos);
    if (List != "terminated" && List != "unterminated") Entry.Fail("message-list", "terminated or unterminated");
    Driver.Unterminated = List == "unterminated";
  }
  Driver.Form = Entry.Boolean("form", true);
  Driver.DisconnectFails = Entry.Boolean("disconnect-fails", false);
  // At most 8 children, so a child's index always fits in the single byte Install writes into its
  // path.
  const auto Children = Entry.Tables("children", 8);
  // Children are read in file order, and that order fixes their index in the default names, the
  // paths and the handle table.
  for (size_t Index = 0; Index < Children.size() && Entry.Ok(); Index++) {
    HealthFields ChildEntry(*Children[Index], Entry.Item("children", Index), Error);
    ChildEntry.OnlyKnown({HEALTH_STATE_FIELDS});
    Driver.Children.emplace_back();
    // The first child without a name becomes "Driver Health Child 0". The conversion is
    // dereferenced unchecked because it is given decimal digits only.
    ReadState(ChildEntry, Driver.Children.back(), u"Driver Health Child " + *Utf8ToUcs2(std::to_string(Index)));
  }
  return Entry.Ok();
}

// ---- The driver ---------------------------------------------------------------------------

class HealthDriver;

// The platform's driver-health drivers, which live as long as it does.
class DriverHealthService : public PlatformService {
 public:
  // Finds the platform's single instance or adds it on first use, so every entry of one machine
  // shares the same list and index sequence.
  static DriverHealthService &Get(Platform &Machine) {
    if (auto *Found = Machine.FindService<DriverHealthService>()) return *Found;
    return Machine.AddService(std::make_unique<DriverHealthService>());
  }
  // Held by pointer so that a driver keeps its address when the vector grows; the installed
  // protocol tables and their Owner fields point into the object.
  std::vector<std::unique_ptr<HealthDriver>> Drivers;
};

// Plays one driver: Install publishes the packages, handles and protocols, and from then on the
// static protocol functions find their object again through OwnerOf. Repair, Start and Stop
// advance the counters in the HealthState members, and GetHealthStatus derives its answer from
// them on each call instead of storing a current status. The object must not be copied or moved,
// because its tables store its own address.
class HealthDriver {
 public:
  HealthDriver(Platform &Machine, DriverDescription Description, uint32_t Index)
      : mMachine(Machine), mDriver(std::move(Description)), mIndex(Index) {
    mHealth.Table = {.GetHealthStatus = &GetHealthStatus, .Repair = &Repair};
    mHealth.Owner = this;
    mName2.Table = {.GetDriverName = &GetDriverName2,
                    .GetControllerName = &GetControllerName2,
                    .SupportedLanguages = const_cast<CHAR8 *>(Rfc4646English)};
    mName2.Owner = this;
    mName.Table = {.GetDriverName = &GetDriverName,
                   .GetControllerName = &GetControllerName,
                   .SupportedLanguages = const_cast<CHAR8 *>(Iso639English)};
    mName.Owner = this;
    // The binding handle stays null here, since it is known only after Install has put the first
    // protocol on the driver handle.
    mBinding.Table = {.Supported = &Supported,
                      .Start = &Start,
                      .Stop = &Stop,
                      .Version = 0x10,
                      .ImageHandle = Machine.CoreImageHandle(),
                      .DriverBindingHandle = nullptr};
    mBinding.Owner = this;
  }

  // The order matters: the store GUID is needed by the packages, and the message ids must exist
  // before the health protocol can be called. The first failure sets Error and returns false.
  bool Install(std::string &Error) {
    // Set before RegisterPackages, which uses it for both the form's variable store and the
    // variable itself.
    mStoreGuid = DriverHealth::ConfigurationStoreGuid(mIndex);
    if (mDriver.Path.empty()) {
      // VenHw(<emulator GUID>)/Ctrl(<index>)
      std::vector<uint8_t> Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
      // The GUID follows the 4-byte node header as raw bytes, which gives the vendor node its
      // length of 20.
      const auto *Guid = reinterpret_cast<const uint8_t *>(&ControllerVendorGuid);
      Path.insert(Path.end(), Guid, Guid + sizeof(EFI_GUID));
      // Length 8 is the 4-byte header plus a 32-bit controller number.
      Path.insert(Path.end(), {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0});
      // Writes the index low byte first: index 5 becomes 05 00 00 00.
      for (int Shift = 0; Shift < 32; Shift += 8) Path.push_back(static_cast<uint8_t>(mIndex >> Shift));
      Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
      mDriver.Path = std::move(Path);
    }
    if (!RegisterPackages(Error)) return false;

    // The path is installed by address, so mDriver.Path must not be changed from here on. The
    // handle starts out null and is filled in by the install.
    EFI_STATUS Status = mMachine.InstallProtocol(mControllerHandle, gEfiDevicePathProtocolGuid, mDriver.Path.data());
    // The installed pointers refer to the buffers of the inner vectors, which have to stay put for
    // the driver's life; reserving keeps the outer vector from reallocating while children are
    // added.
    mChildPaths.reserve(mDriver.Children.size());
    for (size_t Index = 0; Index < mDriver.Children.size() && !EFI_ERROR(Status); Index++) {
      // <controller path>/Ctrl(<child index>)
      std::vector<uint8_t> Path(mDriver.Path.begin(), mDriver.Path.end() - 4);
      // The insert follows the controller path without its end node, so child 2 of a controller
      // ends in a controller node numbered 2 and a fresh end node.
      Path.insert(Path.end(), {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0, static_cast<uint8_t>(Index), 0, 0, 0});
      Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
      mChildPaths.push_back(std::move(Path));
      // The empty slot gives the install a place to write the new handle. Slots are added in the
      // order of mDriver.Children, and StateOf relies on the matching indexes.
      mChildHandles.push_back(nullptr);
      Status = mMachine.InstallProtocol(mChildHandles.back(), gEfiDevicePathProtocolGuid, mChildPaths.back().data());
    }
    // The binding protocol goes first and gives mDriverHandle its value; the health and name
    // protocols then join the same handle. Each step is skipped once one has failed, so Status
    // keeps the first error.
    if (!EFI_ERROR(Status))
      Status = mMachine.InstallProtocol(mDriverHandle, gEfiDriverBindingProtocolGuid, &mBinding.Table);
    // Start and Stop use mDriverHandle directly, but callers of the binding protocol read the
    // handle from this table.
    mBinding.Table.DriverBindingHandle = mDriverHandle;
    if (!EFI_ERROR(Status))
      Status = mMachine.InstallProtocol(mDriverHandle, gEfiDriverHealthProtocolGuid, &mHealth.Table);
    // "both" passes this test and the next one, while "none" passes neither and leaves the driver
    // handle without a name protocol.
    if (!EFI_ERROR(Status) && (mDriver.Names == NameProtocols::Name2 || mDriver.Names == NameProtocols::Both))
      Status = mMachine.InstallProtocol(mDriverHandle, gEfiComponentName2ProtocolGuid, &mName2.Table);
    if (!EFI_ERROR(Status) && (mDriver.Names == NameProtocols::Name || mDriver.Names == NameProtocols::Both))
      Status = mMachine.InstallProtocol(mDriverHandle, gEfiComponentNameProtocolGuid, &mName.Table);
    if (EFI_ERROR(Status)) {
      Error = "cannot install the driver's protocols";
      return false;
    }
    return true;
  }

 private:
  // The newer name protocol uses RFC 4646 tags and the older one three-letter ISO 639-2 codes.
  // Each is the advertised list and also the only language its calls accept.
  static constexpr CHAR8 Rfc4646English[] = "en-US";
  static constexpr CHAR8 Iso639English[] = "eng";

  // Looks at Then as well as Status, since a controller that starts out as repair-required may ask
  // for configuration later, when it is too late to add the form.
  bool NeedsForm() const {
    if (!mDriver.Form) return false;
    auto Needs = [](const HealthState &State) {
      return State.Status == EfiDriverHealthStatusConfigurationRequired ||
             State.Then == EfiDriverHealthStatusConfigurationRequired;
    };
    if (Needs(mDriver.Controller)) return true;
    for (const HealthState &Child : mDriver.Children)
      if (Needs(Child)) return true;
    return false;
  }

  // The strings (the messages among them) and, when configuration can be asked for, the form.
  bool RegisterPackages(std::string &Error) {
    HiiService *Hii = mMachine.FindService<HiiService>();
    if (Hii == nullptr) {
      Error = "needs the HII database";
      return false;
    }
    EFI_GUID ListGuid = PackageListBaseGuid;
    // Gives each driver its own list GUID; only the last byte varies, which is why the number of
    // drivers is capped at 256.
    ListGuid.Data4[7] = static_cast<uint8_t>(mIndex);
    // Leaves room for the list header, which is filled in at the end because it holds the total
    // length.
    std::vector<uint8_t> List(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
    if (NeedsForm()) {
      const auto Forms = ConfigurationForms(mStoreGuid);
      AppendPackage(List, Forms.Data);
      RuntimeServices *Runtime = mMachine.FindService<RuntimeServices>();
      // An existing variable is left alone, so a configuration saved earlier still counts. Without
      // runtime services no variable is made, and Configured() reports false.
      if (Runtime != nullptr && Runtime->Store().Find(StoreName, mStoreGuid) == nullptr) {
        const uint8_t NotConfigured = 0;
        Runtime->Store().Set(StoreName, mStoreGuid, StoreAttributes, {&NotConfigured, 1});
      }
    }
    // Index 0 is the table's only language, en-US.
    AppendPackage(List, Strings.Package(0));
    // The end package is just a header: a 24-bit length of 4, low byte first, followed by the
    // type.
    List.insert(List.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
    // Built after the last append, so the length covers the header, the packages and the end
    // package.
    EFI_HII_PACKAGE_LIST_HEADER Header{ListGuid, static_cast<UINT32>(List.size())};
    std::memcpy(List.data(), &Header, sizeof Header);
    if (EFI_ERROR(Hii->NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr,
                                      &mHiiHandle))) {
      Error = "the HII database refused the driver's package list";
      return false;
    }
    // Replaces the title from the string table, used by both the form set and the form. A
    // controller with the default name gets "Driver Health Controller Configuration".
    Hii->SetString(mHiiHandle, STR_TITLE, "en-US", (mDriver.Controller.Name + u" Configuration").c_str(), nullptr);
    // Adds the texts to the registered list as new strings and keeps the ids in message order. It
    // stops at the first refusal.
    auto AddMessages = [&](HealthState &State) {
      for (const std::u16string &Text : State.Messages) {
        EFI_STRING_ID Id = 0;
        if (EFI_ERROR(Hii->NewString(mHiiHandle, &Id, "en-US", nullptr, Text.c_str(), nullptr))) return false;
        State.MessageIds.push_back(Id);
      }
      return true;
    };
    bool Added = AddMessages(mDriver.Controller);
    // Once Added is false the short circuit skips the remaining children.
    for (HealthState &Child : mDriver.Children) Added = Added && AddMessages(Child);
    if (!Added) Error = "the HII database refused a message";
    return Added;
  }

  // Reads the variable on each call, so a saved change shows in the next health query. The
  // controller and all children share this one variable. Only a first byte of exactly 1 counts; a
  // missing or empty variable means not configured.
  bool Configured() const {
    RuntimeServices *Runtime = mMachine.FindService<RuntimeServices>();
    const Variable *Found = Runtime != nullptr ? Runtime->Store().Find(StoreName, mStoreGuid) : nullptr;
    return Found != nullptr && !Found->Data.empty() && Found->Data[0] == 1;
  }

  // What the state reports now: its status until what it asked for is done, then its final one.
  EFI_DRIVER_HEALTH_STATUS StatusOf(const HealthState &State) const {
    // With status repair-required and two repairs, this reports repair-required while RepairsDone
    // is 0 or 1, and Then once it reaches 2.
    EFI_DRIVER_HEALTH_STATUS Status = State.Status;
    if (State.NeverHealthy) return Status;
    // Compared with >= because reconnects go on being counted after the goal is reached.
    if ((Status == EfiDriverHealthStatusRepairRequired && State.RepairsDone >= State.Repairs) ||
        (Status == EfiDriverHealthStatusReconnectRequired && State.ReconnectsDone >= State.Reconnects) ||
        (Status == EfiDriverHealthStatusConfigurationRequired && Configured())) {
      Status = State.Then;
    }
    // Then may itself be configuration-required. A controller that goes from repair-required to
    // that status asks for configuration only until the variable is set, and is healthy
    // afterwards.
    if (Status == EfiDriverHealthStatusConfigurationRequired && Configured()) Status = EfiDriverHealthStatusHealthy;
    return Status;
  }

  // The state of a controller (Child null) or child of this driver, or null when it has none.
  HealthState *StateOf(EFI_HANDLE Controller, EFI_HANDLE Child) {
    // Everything hangs off the one controller handle, so a child handle passed with another
    // controller is unknown even if the child is this driver's.
    if (Controller != mControllerHandle) return nullptr;
    if (Child == nullptr) return &mDriver.Controller;
    for (size_t Index = 0; Index < mChildHandles.size(); Index++)
      if (mChildHandles[Index] == Child) return &mDriver.Children[Index];
    return nullptr;
  }

  // A new pool message list for firmware to free, or null for a state without messages.
  EFI_DRIVER_HEALTH_HII_MESSAGE *MessagesOf(const HealthState &State) {
    if (State.MessageIds.empty()) return nullptr;
    // The extra entry in the normal case is for the terminator: three messages make a list of
    // four.
    const size_t Entries = mDriver.Unterminated ? RunawayMessageEntries : State.MessageIds.size() + 1;
    auto *List = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE *>(
        mMachine.AllocatePool(EfiBootServicesData, Entries * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE)));
    // Without memory the caller still gets the status, only with no messages.
    if (List == nullptr) return nullptr;
    // The modulo repeats the messages to fill a long list: with three ids, entry 3 shows the first
    // message again. In a terminated list that entry is the last one and is cleared below. The
    // third member, the message code, is simply the entry's position.
    for (size_t Index = 0; Index < Entries; Index++) {
      List[Index] = {mHiiHandle, State.MessageIds[Index % State.MessageIds.size()], Index};
    }
    // An all-zero entry, and so a null HII handle, marks the end for the reader.
    if (!mDriver.Unterminated) List[Entries - 1] = {};
    return List;
  }

  // ---- EFI_DRIVER_HEALTH_PROTOCOL ----
  // Without a controller: the driver as a whole, the first unhealthy status of its controller
  // and children. EFI_UNSUPPORTED for a controller or child the driver does not manage.
  static EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                           EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_STATUS *HealthStatus,
                                           EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList, EFI_HII_HANDLE *FormHiiHandle) {
    HealthDriver &Self = *OwnerOf<HealthDriver>(This);
    if (HealthStatus == nullptr) return EFI_INVALID_PARAMETER;
    // The optional outputs are cleared before the handle checks, so a caller never finds stale
    // pointers after EFI_UNSUPPORTED or a report without messages.
    if (MessageList != nullptr) *MessageList = nullptr;
    if (FormHiiHandle != nullptr) *FormHiiHandle = nullptr;
    // This form of the query returns no messages and no form handle; a caller has to ask for a
    // specific controller or child to get them.
    if (ControllerHandle == nullptr) {
      if (ChildHandle != nullptr) return EFI_INVALID_PARAMETER;
      *HealthStatus = Self.StatusOf(Self.mDriver.Controller);
      for (const HealthState &Child : Self.mDriver.Children) {
        // The controller is looked at first, then the children in order. With a healthy controller
        // and children reporting healthy, failed and repair-required, the answer is failed.
        if (*HealthStatus != EfiDriverHealthStatusHealthy) break;
        *HealthStatus = Self.StatusOf(Child);
      }
      return EFI_SUCCESS;
    }
    HealthState *State = Self.StateOf(ControllerHandle, ChildHandle);
    if (State == nullptr) return EFI_UNSUPPORTED;
    *HealthStatus = Self.StatusOf(*State);
    if (MessageList != nullptr) *MessageList = Self.MessagesOf(*State);
    // The handle is given only while configuration is still being asked for, so it disappears once
    // the variable is set and the status moves on.
    if (FormHiiHandle != nullptr && *HealthStatus == EfiDriverHealthStatusConfigurationRequired && Self.mDriver.Form) {
      *FormHiiHandle = Self.mHiiHandle;
    }
    return EFI_SUCCESS;
  }

  // One repair step; the progress callback hears how many of the repairs are done.
  static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                  EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify) {
    HealthDriver &Self = *OwnerOf<HealthDriver>(This);
    if (ControllerHandle == nullptr) return EFI_INVALID_PARAMETER;
    HealthState *State = Self.StateOf(ControllerHandle, ChildHandle);
    if (State == nullptr) return EFI_UNSUPPORTED;
    // A call with no repair due succeeds without counting or notifying, so extra calls do not
    // disturb a finished state.
    if (Self.StatusOf(*State) != EfiDriverHealthStatusRepairRequired) return EFI_SUCCESS;
    // Counted before the callback, so the first of two repairs is announced as 1 of 2, and a
    // health query made from the callback already sees it.
    State->RepairsDone++;
    // Firmware code runs from here on: nothing owning is left on this frame.
    if (RepairNotify != nullptr) RepairNotify(State->RepairsDone, State->Repairs);
    return EFI_SUCCESS;
  }

  // ---- Component names ----
  const std::u16string *NameOf(EFI_HANDLE Controller, EFI_HANDLE Child) {
    // Unknown handles and empty names both come back as null, which ControllerName turns into
    // EFI_UNSUPPORTED.
    HealthState *State = StateOf(Controller, Child);
    return State != nullptr && !State->Name.empty() ? &State->Name : nullptr;
  }
  // Serves both name protocols, which differ here only in their table type and accepted language.
  template <class Protocol>
  static EFI_STATUS ControllerName(Protocol *This, EFI_HANDLE Controller, EFI_HANDLE Child, CHAR8 *Language,
                                   CHAR16 **Name, const CHAR8 *Supported) {
    HealthDriver &Self = *OwnerOf<HealthDriver>(This);
    if (Language == nullptr || Name == nullptr || Controller == nullptr) return EFI_INVALID_PARAMETER;
    // The whole string must match, so "en" or a list of several languages is refused.
    if (std::strcmp(Language, Supported) != 0) return EFI_UNSUPPORTED;
    const std::u16string *Text = Self.NameOf(Controller, Child);
    if (Text == nullptr) return EFI_UNSUPPORTED;
    // The name stays the driver's: callers copy it.
    *Name = const_cast<CHAR16 *>(Text->c_str());
    return EFI_SUCCESS;
  }
  // The name is the same for every driver and needs no object, so This is not used.
  template <class Protocol>
  static EFI_STATUS DriverName(Protocol *This, CHAR8 *Language, CHAR16 **Name, const CHAR8 *Supported) {
    if (Language == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
    if (std::strcmp(Language, Supported) != 0) return EFI_UNSUPPORTED;
    (void)This;
    *Name = const_cast<CHAR16 *>(u"Emulated Driver Health Driver");
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
    return DriverName(This, Language, Name, Rfc4646English);
  }
  static EFI_STATUS EFIAPI GetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                              EFI_HANDLE Child, CHAR8 *Language, CHAR16 **Name) {
    return ControllerName(This, Controller, Child, Language, Name, Rfc4646English);
  }
  static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
    return DriverName(This, Language, Name, Iso639English);
  }
  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                             CHAR8 *Language, CHAR16 **Name) {
    return ControllerName(This, Controller, Child, Language, Name, Iso639English);
  }

  // ---- EFI_DRIVER_BINDING_PROTOCOL ----
  // The driver manages its own controller only; a start after a stop is a reconnect.
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    HealthDriver &Self = *OwnerOf<HealthDriver>(This);
    // Once started, the driver declines its own controller too, until Stop clears the flag.
    return Controller == Self.mControllerHandle && !Self.mStarted ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
    HealthDriver &Self = *OwnerOf<HealthDriver>(This);
    if (Controller != Self.mControllerHandle || Self.mStarted) return EFI_UNSUPPORTED;
    void *Interface = nullptr;
    // Opening BY_DRIVER records this driver as the one managing the controller, so a later
    // disconnect can find it. Stop has to close with the same agent and controller handles.
    EFI_STATUS Status =
        Self.mMachine.BootServices().OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface,
                                                  Self.mDriverHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) return Status;
    Self.mStarted = true;
    // The first start is not a reconnect. Connect, disconnect, connect therefore leaves
    // ReconnectsDone at 1, and each further stop and start adds one more.
    if (Self.mStopped) {
      Self.mStopped = false;
      Self.mDriver.Controller.ReconnectsDone++;
      for (HealthState &Child : Self.mDriver.Children) Child.ReconnectsDone++;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
    HealthDriver &Self = *OwnerOf<HealthDriver>(This);
    if (Controller != Self.mControllerHandle || !Self.mStarted) return EFI_INVALID_PARAMETER;
    // Returns before anything is closed or cleared, so the driver still counts as started and a
    // following Start is refused.
    if (Self.mDriver.DisconnectFails) return EFI_DEVICE_ERROR;
    Self.mMachine.BootServices().CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, Self.mDriverHandle, Controller);
    Self.mStarted = false;
    // Remembered for the next successful Start, which clears it and counts the reconnect. A Start
    // that fails to open the path leaves it set.
    Self.mStopped = true;
    return EFI_SUCCESS;
  }

  Platform &mMachine;
  // Besides the description this holds the live progress and the controller path whose bytes are
  // installed on the handle.
  DriverDescription mDriver;
  uint32_t mIndex;
  EFI_GUID mStoreGuid{};
  EFI_HANDLE mDriverHandle = nullptr;
  EFI_HANDLE mControllerHandle = nullptr;
  // Parallel to mDriver.Children and mChildPaths: the same index means the same child.
  std::vector<EFI_HANDLE> mChildHandles;
  // Owns the bytes of the installed child paths, so it must live as long as the handles do.
  std::vector<std::vector<uint8_t>> mChildPaths;
  // Names the package list in message entries and serves as the form handle too, since the form is
  // in the same list.
  EFI_HII_HANDLE mHiiHandle = nullptr;
  bool mStarted = false;
  bool mStopped = false;
  // Each instance pairs a protocol table with the Owner pointer that OwnerOf uses to get back from
  // the table to this object.
  ProtocolInstance<EFI_DRIVER_HEALTH_PROTOCOL, HealthDriver> mHealth{};
  ProtocolInstance<EFI_COMPONENT_NAME2_PROTOCOL, HealthDriver> mName2{};
  ProtocolInstance<EFI_COMPONENT_NAME_PROTOCOL, HealthDriver> mName{};
  ProtocolInstance<EFI_DRIVER_BINDING_PROTOCOL, HealthDriver> mBinding{};
};

}  // namespace

// The last byte carries the index, so driver 3's variable lives in the base namespace with 3 in
// that place. Only the low 8 bits are used, which is enough for the 256 drivers allowed.
EFI_GUID DriverHealth::ConfigurationStoreGuid(uint32_t Index) {
  EFI_GUID Guid = StoreBaseGuid;
  Guid.Data4[7] = static_cast<uint8_t>(Index);
  return Guid;
}

// Registers two callbacks: the first only parses an entry and reports errors, the second parses it
// again and creates the driver on a machine.
void RegisterDriverHealthDeviceKind(DeviceKinds &Kinds) {
  Kinds.Register(
      "driver-health",
      [](const toml::table &Entry, std::string &Error) {
        DriverDescription Driver;
        return ParseEntry(Entry, Driver, Error);
      },
      [](Platform &Machine, const toml::table &Entry, std::string &Error) {
        DriverDescription Driver;
        if (!ParseEntry(Entry, Driver, Error)) return false;
        DriverHealthService &Service = DriverHealthService::Get(Machine);
        // A further driver would get index 256, whose low byte is 0, and would share its GUIDs
        // with the first one.
        if (Service.Drivers.size() >= 256) {
          Error = "at most 256 driver-health drivers";
          return false;
        }
        // Taken before the driver is added, so the index is also its position in the list.
        const auto Index = static_cast<uint32_t>(Service.Drivers.size());
        // The service owns the driver before Install runs, so pointers already published when a
        // later step fails still refer to a living object.
        Service.Drivers.push_back(std::make_unique<HealthDriver>(Machine, std::move(Driver), Index));
        return Service.Drivers.back()->Install(Error);
      });
}

}  // namespace Emulator
