// The bus device kinds of the machine description: field checks, model building, and the list
// of drivers the bus service installs.
#include "Bus/BusKinds.h"

#include "Bus/Devices.h"
#include "Core/Hex.h"
#include "Core/Ucs2Text.h"
#include "Machine/DeviceFields.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace Emulator::Bus {

// Turns entries of the machine description into device models on emulated PCI root bridges, and
// makes the set of bus drivers that later serve them. Each kind is registered with a check pass
// and a build pass that run the same Build function; a null service in BuildContext marks the
// check pass. A controller's Build function reads the PCI placement, sets the class code, reads
// its drives, ports or settings, and ends in Finish, which attaches the model to its root bridge
// and gives the service ownership. Field errors go through DeviceFields into one shared Error
// string, and Finish tests them before it touches the bus.
std::unique_ptr<BusDriver> MakePciBusDriver();
std::unique_ptr<BusDriver> MakeAtaDriver(bool Ahci);
std::unique_ptr<BusDriver> MakeScsiDriver();
std::unique_ptr<BusDriver> MakeSdDriver();
std::unique_ptr<BusDriver> MakeNvmeDriver();
std::unique_ptr<BusDriver> MakeUsbHostDriver();
std::unique_ptr<BusDriver> MakeUsbMassStorageDriver();
std::unique_ptr<BusDriver> MakeUsbHubDriver();
std::unique_ptr<BusDriver> MakeNetworkDriver();
std::unique_ptr<BusDriver> MakeSerialDriver();
std::unique_ptr<BusDriver> MakeLoadFileDriver();

std::vector<std::unique_ptr<BusDriver>> MakeBusDrivers() {
  std::vector<std::unique_ptr<BusDriver>> Drivers;
  Drivers.push_back(MakePciBusDriver());
  // One class serves both controller types. Each instance accepts only functions whose Ahci flag
  // equals its own, so the two never compete for the same controller.
  Drivers.push_back(MakeAtaDriver(true));
  Drivers.push_back(MakeAtaDriver(false));
  Drivers.push_back(MakeScsiDriver());
  Drivers.push_back(MakeSdDriver());
  Drivers.push_back(MakeNvmeDriver());
  Drivers.push_back(MakeUsbHostDriver());
  Drivers.push_back(MakeUsbHubDriver());
  Drivers.push_back(MakeUsbMassStorageDriver());
  Drivers.push_back(MakeNetworkDriver());
  Drivers.push_back(MakeSerialDriver());
  Drivers.push_back(MakeLoadFileDriver());
  return Drivers;
}

namespace {

// Where one build of an entry puts its results: with no service it only checks the fields.
struct BuildContext {
  // Null means the check pass: code that opens files, creates a pty or attaches a function must
  // first test this pointer.
  BusService *Bus = nullptr;
  // Base for relative image and output paths, taken from the entry's machine-folder string. When
  // it is empty, such paths stay as written and resolve against the process's working directory.
  std::filesystem::path Folder;
};

// The field names ReadDisk reads, expanded inside the OnlyKnown lists of each kind that has disks.
// A field added to ReadDisk must be added here too, or entries that use it count as having an
// unknown field.
#define DISK_FIELDS "image", "create-size", "memory", "block-size", "read-only", "removable"
// Besides the names ReadPci reads, this holds kind and machine-folder, which sit in the same table
// but are handled outside the Build functions.
#define PCI_FIELDS "kind", "machine-folder", "root", "device", "function", "vendor-id", "device-id"

// A disk from its fields. Without a service only the fields are checked (no file is touched).
bool ReadDisk(DeviceFields &Entry, const BuildContext &Context, DiskModel &Disk, bool RemovableDefault = false) {
  const std::string Image = Entry.String("image");
  const uint64_t CreateSize = Entry.Integer("create-size", 0, 1ULL << 40);
  const uint64_t Memory = Entry.Integer("memory", 0, 1ULL << 30);
  const uint32_t BlockSize = static_cast<uint32_t>(Entry.Integer("block-size", 512, 65536));
  const bool ReadOnly = Entry.Boolean("read-only", false);
  Disk.Settings.Removable = Entry.Boolean("removable", RemovableDefault);
  // The checks below compare fields with each other, so they run only once every single field has
  // been read without error.
  if (!Entry.Ok()) return false;
  // Exactly one source is allowed. With neither given the test is true == true, with both given
  // false == false, and both cases fail; one alone gives unequal sides and passes.
  if (Image.empty() == (Memory == 0)) return Entry.Fail("image", "give either image or memory");
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1536 & 1535 is
  // 1024 and fails. The lower bound also keeps out 0, which would pass the bit test and then
  // divide by zero in the modulus below.
  if (BlockSize < 512 || (BlockSize & (BlockSize - 1)) != 0) return Entry.Fail("block-size", "a power of two from 512");
  if (Memory != 0 && Memory % BlockSize != 0) return Entry.Fail("memory", "a whole number of blocks");
  // In the check pass Disk.Device stays empty, so callers must not use the disk's device until a
  // service is present.
  if (Context.Bus == nullptr) return true;
  if (Memory != 0) {
    // A memory disk starts with all bytes zero, and create-size has no effect on it.
    Disk.Device = std::make_shared<MemoryDisk>(std::vector<uint8_t>(Memory), BlockSize, ReadOnly);
    return true;
  }
  std::filesystem::path File(Image);
  if (File.is_relative() && !Context.Folder.empty()) File = Context.Folder / File;
  std::string Problem;
  // A null result means the file could not be opened or made; Problem then holds the reason, which
  // is reported against the image field.
  auto Opened = FileDisk::Open(File, BlockSize, ReadOnly, CreateSize, Problem);
  if (Opened == nullptr) return Entry.Fail("image", Problem);
  Disk.Device = std::move(Opened);
  return true;
}

// The PCI placement and identity shared by every controller.
bool ReadPci(DeviceFields &Entry, PciFunctionModel &Function, uint32_t &RootUid, uint16_t VendorId, uint16_t DeviceId) {
  // VendorId and DeviceId are only defaults, and the entry's vendor-id and device-id override
  // them. Most callers ignore the returned status, because Finish tests Entry again before
  // anything is attached.
  RootUid = static_cast<uint32_t>(Entry.Integer("root", 0, 0xFFFFFFFF));
  Function.Device = static_cast<uint8_t>(Entry.Integer("device", 0, 31));
  Function.Function = static_cast<uint8_t>(Entry.Integer("function", 0, 7));
  const auto Vendor = static_cast<uint16_t>(Entry.Integer("vendor-id", VendorId, 0xFFFF));
  const auto Device = static_cast<uint16_t>(Entry.Integer("device-id", DeviceId, 0xFFFF));
  Function.SetIdentity(Vendor, Device, 0, 0, 0);
  return Entry.Ok();
}

// Stores the 24-bit class code in PCI configuration space, lowest byte first: programming
// interface at 0x09, subclass at 0x0A, base class at 0x0B. For example 0x010802 is stored as 02,
// 08, 01. The revision byte at 0x08 is left alone.
void SetClass(PciFunctionModel &Function, uint32_t ClassCode) {
  Function.Config[0x09] = static_cast<uint8_t>(ClassCode);
  Function.Config[0x0A] = static_cast<uint8_t>(ClassCode >> 8);
  Function.Config[0x0B] = static_cast<uint8_t>(ClassCode >> 16);
}

// Places a finished model on its root bridge and hands it to the service.
template <class Model>
bool Finish(DeviceFields &Entry, const BuildContext &Context, std::unique_ptr<Model> Function, uint32_t RootUid) {
  // Catches any field error that a Build function did not test itself, so a half-read model never
  // reaches a root bridge.
  if (!Entry.Ok()) return false;
  if (Context.Bus == nullptr) return true;
  std::string Problem;
  PciRootBridgeModel &Root = RootBridge(*Context.Bus, RootUid);
  // Attaching comes before adoption because it can fail, for example on a placement the bridge
  // refuses. The model is then still owned by the local pointer and is freed on return.
  if (!AttachFunction(Root, *Function, Problem)) return Entry.Fail("device", Problem);
  // Only the owning pointer moves, so the model keeps the address it had when it was attached.
  Context.Bus->AdoptModel(std::move(Function));
  return true;
}

// UTF-8 text as UCS-2; false when it has no UCS-2 form.
bool ToUcs2(std::string_view Text, std::u16string &Out) {
  // On failure Out is emptied rather than left with old text, so callers must use the return value
  // to tell bad input from an empty string.
  std::optional<std::u16string> Converted = Utf8ToUcs2(Text);
  Out = Converted ? std::move(*Converted) : std::u16string();
  return Converted.has_value();
}

// ---- Kinds ------------------------------------------------------------------------------

bool BuildPciRoot(const toml::table &Table, const BuildContext &Context, std::string &Error) {
  DeviceFields Entry(Table, "", Error);
  Entry.OnlyKnown({"kind", "machine-folder", "uid"});
  const auto Uid = static_cast<uint32_t>(Entry.Integer("uid", 0, 0xFFFFFFFF));
  if (!Entry.Ok()) return false;
  // The returned bridge is not needed here. Controllers name it by the same number in their root
  // field, and Finish looks it up through the same function.
  if (Context.Bus != nullptr) RootBridge(*Context.Bus, Uid);
  return true;
}

// Builds a bare PCI function with an identity and a class code but no device behind it. The class
// code may be any 24-bit value and defaults to 0xFF0000.
bool BuildPlainPci(const toml::table &Table, const BuildContext &Context, std::string &Error) {
  DeviceFields Entry(Table, "", Error);
  Entry.OnlyKnown({PCI_FIELDS, "class-code"});
  auto Function = std::make_unique<PciFunctionModel>();
  uint32_t Root = 0;
  ReadPci(Entry, *Function, Root, 0x1234, 0x0001);
  SetClass(*Function, static_cast<uint32_t>(Entry.Integer("class-code", 0xFF0000, 0xFFFFFF)));
  return Finish(Entry, Context, std::move(Function), Root);
}

// Builds an AHCI or IDE controller with its drives. Drives are compared by port and device
// together; for AHCI the device is always 0, so the port alone must be unique.
bool BuildAta(const toml::table &Table, const BuildContext &Context, std::string &Error, bool Ahci) {
  DeviceFields Entry(Table, "", Error);
  Entry.OnlyKnown({PCI_FIELDS, "drives"});
  auto Function = std::make_unique<AtaControllerModel>();
  Function->Ahci = Ahci;
  uint32_t Root = 0;
  ReadPci(Entry, *Function, Root, 0x8086, Ahci ? 0x2922 : 0x7010);
  // These codes must agree with the flag and with what AtaDriver accepts: exactly 0x010601 for
  // AHCI, and for IDE any code whose upper 16 bits are 0x0101, as in 0x010180 >> 8. Otherwise no
  // ATA driver would bind the controller.
  SetClass(*Function, Ahci ? 0x010601 : 0x010180);
  const auto Drives = Entry.Tables("drives");
  for (size_t Index = 0; Index < Drives.size() && Entry.Ok(); Index++) {
    DeviceFields Drive(*Drives[Index], Entry.Item("drives", Index), Error);
    if (Ahci) {
      Drive.OnlyKnown({"port", "model", "serial", DISK_FIELDS});
    } else {
      Drive.OnlyKnown({"channel", "device", "model", "serial", DISK_FIELDS});
    }
    AtaControllerModel::Drive Model;
    // An AHCI drive without a port takes its position in the list, so three such drives get ports
    // 0, 1 and 2. An IDE drive defaults to channel 0, device 0, so a second one must state its
    // channel or device.
    Model.Port = static_cast<uint16_t>(Ahci ? Drive.Integer("port", Index, 31) : Drive.Integer("channel", 0, 1));
    Model.Device = static_cast<uint16_t>(Ahci ? 0 : Drive.Integer("device", 0, 1));
    Model.Model = Drive.String("model", "Emulated ATA Disk", 40);
    // The position makes default serial numbers differ within one controller: the first drive gets
    // EMU00000, the third EMU00002.
    Model.Serial = Drive.String("serial", "EMU0000" + std::to_string(Index), 20);
    if (!ReadDisk(Drive, Context, Model.Disk)) return false;
    for (const auto &Other : Function->Drives) {
      if (Other.Port == Model.Port && Other.Device == Model.Device) return Drive.Fail("port", "used twice");
    }
    Function->Drives.push_back(std::move(Model));
  }
  return Finish(Entry, Context, std::move(Function), Root);
}

// Builds a SCSI controller whose disks are addressed by target and lun. One target may appear
// several times with different luns; only a repeated pair is refused, and that happens before the
// disk's image is opened.
bool BuildScsi(const toml::table &Table, const BuildContext &Context, std::string &Error) {
  DeviceFields Entry(Table, "", Error);
  Entry.OnlyKnown({PCI_FIELDS, "targets"});
  auto Function = std::make_unique<ScsiControllerModel>();
  uint32_t Root = 0;
  ReadPci(Entry, *Function, Root, 0x1000, 0x0030);
  SetClass(*Function, 0x010000);
  const auto Targets = Entry.Tables("targets");
  for (size_t Index = 0; Index < Targets.size() && Entry.Ok(); Index++) {
    DeviceFields Target(*Targets[Index], Entry.Item("targets", Index), Error);
    Target.OnlyKnown({"target", "lun", "vendor", "product", "revision", DISK_FIELDS});
    ScsiControllerModel::Target Model;
    Model.Pun = static_cast<uint16_t>(Target.Integer("target", Index, 0xFFFF));
    Model.Lun = static_cast<uint16_t>(Target.Integer("lun", 0, 0xFFFF));
    Model.Vendor = Target.String("vendor", "EMULATED", 8);
    Model.Product = Target.String("product", "SCSI Disk", 16);
    Model.Revision = Target.String("revision", "1.0", 4);
    for (const auto &Other : Function->Targets) {
      if (Other.Pun == Model.Pun && Other.Lun == Model.Lun) return Target.Fail("target", "target and lun used twice");
    }
    if (!ReadDisk(Target, Context, Model.Disk)) return false;
    Function->Targets.push_back(std::move(Model));
  }
  return Finish(Entry, Context, std::move(Function), Root);
}

// Builds an SD or eMMC host controller. Both get the same class code, so only the Emmc flag tells
// them apart.
bool BuildSd(const toml::table &Table, const BuildContext &Context, std::string &Error, bool Emmc) {
  DeviceFields Entry(Table, "", Error);
  Entry.OnlyKnown({PCI_FIELDS, "cards"});
  auto Function = std::make_unique<SdControllerModel>();
  Function->Emmc = Emmc;
  uint32_t Root = 0;
  ReadPci(Entry, *Function, Root, 0x1B36, 0x0007);
  SetClass(*Function, 0x080501);
  const auto Cards = Entry.Tables("cards");
  for (size_t Index = 0; Index < Cards.size() && Entry.Ok(); Index++) {
    DeviceFields Card(*Cards[Index], Entry.Item("cards", Index), Error);
    Card.OnlyKnown({"slot", "manufacturer-id", "name", "serial", DISK_FIELDS});
    SdControllerModel::Card Model;
    Model.Slot = static_cast<uint8_t>(Card.Integer("slot", Index, 255));
    const auto Manufacturer = static_cast<uint8_t>(Card.Integer("manufacturer-id", 0x03, 255));
    // The product name field of a card's CID holds five characters for SD and six for eMMC, so the
    // limit and the default text follow the card type.
    const std::string Name = Card.String("name", Emmc ? "EMMC01" : "SD001", Emmc ? 6 : 5);
    const auto Serial = static_cast<uint32_t>(Card.Integer("serial", 0x12345678, 0xFFFFFFFF));
    Model.Cid = MakeCid(Emmc, Manufacturer, Name, Serial);
    for (const auto &Other : Function->Cards) {
      if (Other.Slot == Model.Slot) return Card.Fail("slot", "used twice");
    }
    // SD cards count as removable unless the entry says otherwise, while eMMC, being soldered
    // down, counts as fixed.
    if (!ReadDisk(Card, Context, Model.Disk, !Emmc)) return false;
    Function->Cards.push_back(std::move(Model));
  }
  return Finish(Entry, Context, std::move(Function), Root);
}

// Builds an NVMe controller and its namespaces. Ids need not be consecutive, but each must be
// unique within the controller.
bool BuildNvme(const toml::table &Table, const BuildContext &Context, std::string &Error) {
  DeviceFields Entry(Table, "", Error);
  Entry.OnlyKnown({PCI_FIELDS, "model", "serial", "firmware", "namespaces"});
  auto Function = std::make_unique<NvmeControllerModel>();
  uint32_t Root = 0;
  ReadPci(Entry, *Function, Root, 0x1B36, 0x0010);
  SetClass(*Function, 0x010802);
  Function->Model = Entry.String("model", "Emulated NVMe Controller", 40);
  Function->Serial = Entry.String("serial", "NVME0001", 20);
  Function->Firmware = Entry.String("firmware", "1.0", 8);
  const auto Namespaces = Entry.Tables("namespaces");
  for (size_t Index = 0; Index < Namespaces.size() && Entry.Ok(); Index++) {
    DeviceFields Namespace(*Namespaces[Index], Entry.Item("namespaces", Index), Error);
    Namespace.OnlyKnown({"id", "eui64", DISK_FIELDS});
    NvmeControllerModel::Namespace Model;
    // Ids count from 1, so the default is the list position plus one. The upper limit leaves out
    // 0xFFFFFFFF, which NVMe reserves to address all namespaces at once.
    Model.Id = static_cast<uint32_t>(Namespace.Integer("id", Index + 1, 0xFFFFFFFE));
    // TOML integers are signed 64-bit, so the largest value an entry can hold is UINT64_MAX >> 1.
    Model.Eui64 = Namespace.Integer("eui64", 0, UINT64_MAX >> 1);
    if (Model.Id == 0) return Namespace.Fail("id", "namespace ids start at 1");
    for (const auto &Other : Function->Namespaces) {
      if (Other.Id == Model.Id) return Namespace.Fail("id", "used twice");
    }
    if (!ReadDisk(Namespace, Context, Model.Disk)) return false;
    Function->Namespaces.push_back(std::move(Model));
  }
  return Finish(Entry, Context, std::move(Function), Root);
}

// The USB devices of a "devices" array (of a controller or a hub). Hubs hold devices of their
// own, down to the five tiers of hubs a USB tree may have.
bool ReadUsbDevices(DeviceFields &Entry, const BuildContext &Context, std::string &Error,
                    std::vector<UsbDeviceModel> &Out, unsigned Tier) {
  const auto Devices = Entry.Tables("devices");
  for (size_t Index = 0; Index < Devices.size() && Entry.Ok(); Index++) {
    DeviceFields Device(*Devices[Index], Entry.Item("devices", Index), Error);
    Device.OnlyKnown({"port", "vendor-id", "product-id", "class", "device-class", "interface", "manufacturer",
                      "product", "serial", "strings", "no-strings", "devices", DISK_FIELDS});
    UsbDeviceModel Model;
    Model.Port = static_cast<uint8_t>(Device.Integer("port", Index + 1, 255));
    // Ports are compared only within Out, the list of one controller or one hub, so devices behind
    // different hubs may use the same port number.
    for (const auto &Other : Out) {
      if (Other.Port == Model.Port) return Device.Fail("port", "used twice");
    }
    const std::string Class = Device.String("class", "mass-storage");
    uint8_t InterfaceClass = 0, SubClass = 0, Protocol = 0;
    if (Class == "mass-storage") {
      InterfaceClass = USB_CLASS_MASS_STORAGE, SubClass = USB_MASS_STORE_SCSI, Protocol = USB_MASS_STORE_BOT;
    } else if (Class == "keyboard") {
      InterfaceClass = USB_CLASS_HID, SubClass = USB_HID_SUBCLASS_BOOT, Protocol = USB_HID_PROTOCOL_KEYBOARD;
    } else if (Class == "hub") {
      InterfaceClass = USB_CLASS_HUB;
    } else if (Class == "vendor") {
      InterfaceClass = USB_CLASS_VENDOR_SPECIFIC;
    } else {
      return Device.Fail("class", "one of mass-storage, keyboard, hub, vendor");
    }
    // The class fields stay 0 here and are filled in below. The values 1, 2, 3 are the string
    // indices that AddStrings later fills, and the last 1 is the number of configurations.
    Model.Device = {sizeof(USB_DEVICE_DESCRIPTOR),
                    USB_DESC_TYPE_DEVICE,
                    0x0200,
                    0,
                    0,
                    0,
                    64,
                    static_cast<UINT16>(Device.Integer("vendor-id", 0x1234, 0xFFFF)),
                    static_cast<UINT16>(Device.Integer("product-id", 0x5678, 0xFFFF)),
                    0x0100,
                    1,
                    2,
                    3,
                    1};
    // A device class of 0 leaves the class to each interface, as most devices do; a device
    // that states one at device level gives it as device-class (class, sub-class, protocol).
    const uint64_t DeviceClass = Device.Integer("device-class", 0, 0xFFFFFF);
    // The value packs three bytes with the class highest: 0xEF0201 gives class 0xEF, sub-class
    // 0x02 and protocol 0x01.
    Model.Device.DeviceClass = static_cast<UINT8>(DeviceClass >> 16);
    Model.Device.DeviceSubClass = static_cast<UINT8>(DeviceClass >> 8);
    Model.Device.DeviceProtocol = static_cast<UINT8>(DeviceClass);
    const auto InterfaceNumber = static_cast<UINT8>(Device.Integer("interface", 0, 255));
    Model.Interface = {sizeof(USB_INTERFACE_DESCRIPTOR),
                       USB_DESC_TYPE_INTERFACE,
                       InterfaceNumber,
                       0,
                       0,
                       InterfaceClass,
                       SubClass,
                       Protocol,
                       0};
    if (InterfaceClass == USB_CLASS_MASS_STORAGE) {
      // Bulk-only storage needs one bulk endpoint in each direction. Bit 7 of the address marks
      // input to the host, so 0x81 is endpoint 1 IN and 0x02 is endpoint 2 OUT.
      Model.Endpoints.push_back(
          {sizeof(USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x81, USB_ENDPOINT_BULK, 512, 0});
      Model.Endpoints.push_back(
          {sizeof(USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x02, USB_ENDPOINT_BULK, 512, 0});
    } else if (InterfaceClass == USB_CLASS_HID) {
      Model.Endpoints.push_back(
          {sizeof(USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x81, USB_ENDPOINT_INTERRUPT, 8, 10});
    }
    // Must follow the endpoint choices above, since the interface descriptor was filled with a
    // count of 0. Hubs and vendor devices keep 0.
    Model.Interface.NumEndpoints = static_cast<UINT8>(Model.Endpoints.size());
    // TotalLength covers the configuration, interface and endpoint descriptors together. With
    // their packed sizes of 9, 9 and 7 bytes, a mass-storage device gives 9 + 9 + 2 * 7 = 32 and a
    // keyboard 25. The final 50 is in units of 2 mA, so 100 mA.
    Model.Configuration = {sizeof(USB_CONFIG_DESCRIPTOR),
                           USB_DESC_TYPE_CONFIG,
                           static_cast<UINT16>(sizeof(USB_CONFIG_DESCRIPTOR) + sizeof(USB_INTERFACE_DESCRIPTOR) +
                                               Model.Endpoints.size() * sizeof(USB_ENDPOINT_DESCRIPTOR)),
                           1,
                           1,
                           0,
                           0x80,
                           50};
    // String indices 1, 2, 3: manufacturer, product, serial number; English first, then
    // every further language of "strings". A string left out is not there in that language.
    auto AddStrings = [&Model](DeviceFields &From, uint16_t Language, bool Defaults) {
      const char *Keys[3] = {"manufacturer", "product", "serial"};
      const char *DefaultTexts[3] = {"Emulator", "USB Device", "0001"};
      for (uint8_t Slot = 0; Slot < 3; Slot++) {
        // A string descriptor states its size in one byte, header included: 126 characters take 2
        // + 2 * 126 = 254 bytes, the most that fits.
        const std::string Text = From.String(Keys[Slot], Defaults ? DefaultTexts[Slot] : "", 126);
        if (!From.Ok()) return false;
        // Only further languages skip empty texts. In the English set an explicitly empty text is
        // stored as an empty string, because the device descriptor refers to all three indices.
        if (Text.empty() && !Defaults) continue;
        std::u16string Wide;
        if (!ToUcs2(Text, Wide)) return From.Fail(Keys[Slot], "not valid UTF-8 in the basic plane");
        Model.Strings[{Language, static_cast<uint8_t>(Slot + 1)}] = Wide;
      }
      // Keeps each language once in the table, in order of first use, even when strings names it
      // again or gives it no text.
      if (std::find(Model.Languages.begin(), Model.Languages.end(), Language) == Model.Languages.end()) {
        Model.Languages.push_back(Language);
      }
      return true;
    };
    // A device without strings has string indices 0 in its descriptor and no language table.
    if (Device.Boolean("no-strings", false)) {
      // Looks at the raw table because reading the fields would return defaults and hide whether
      // the entry really gave them.
      if (Devices[Index]->contains("manufacturer") || Devices[Index]->contains("product") ||
          Devices[Index]->contains("serial") || Devices[Index]->contains("strings")) {
        return Device.Fail("no-strings", "a device without strings names none");
      }
      Model.Device.StrManufacturer = Model.Device.StrProduct = Model.Device.StrSerialNumber = 0;
    } else if (!AddStrings(Device, USB_US_LANG_ID, true)) {
      return false;
    }
    const auto Languages = Device.Tables("strings");
    for (size_t Other = 0; Other < Languages.size() && Device.Ok(); Other++) {
      DeviceFields Strings(*Languages[Other], Device.Item("strings", Other), Error);
      Strings.OnlyKnown({"language", "manufacturer", "product", "serial"});
      const auto Language = static_cast<uint16_t>(Strings.Integer("language", 0, 0xFFFF));
      if (Strings.Ok() && Language == 0) return Strings.Fail("language", "missing or zero");
      if (!AddStrings(Strings, Language, false)) return false;
    }
    const bool HasDisk = Devices[Index]->contains("image") || Devices[Index]->contains("memory");
    if (InterfaceClass == USB_CLASS_MASS_STORAGE) {
      DiskModel Disk;
      if (!ReadDisk(Device, Context, Disk, true)) return false;
      Model.Storage = std::move(Disk);
    } else if (HasDisk) {
      return Device.Fail("image", "only a mass-storage device has a disk");
    }
    if (InterfaceClass == USB_CLASS_HUB) {
      // Devices on the controller have tier 0, so hubs are accepted at tiers 0 to 4, which makes
      // five levels; a hub at tier 5 is refused even if it has no devices.
      if (Tier >= 5) return Device.Fail("devices", "hubs nest at most five deep");
      // The hub's devices are read straight into its Downstream list, which then moves into Out
      // together with the hub.
      if (!ReadUsbDevices(Device, Context, Error, Model.Downstream, Tier + 1)) return false;
    } else if (Devices[Index]->contains("devices")) {
      return Device.Fail("devices", "only a hub has devices");
    }
    if (!Device.Ok()) return false;
    Out.push_back(std::move(Model));
  }
  return Entry.Ok();
}

bool BuildUsb(const toml::table &Table, const BuildContext &Context, std::string &Error) {
  DeviceFields Entry(Table, "", Error);
  Entry.OnlyKnown({PCI_FIELDS, "devices"});
  auto Function = std::make_unique<UsbControllerModel>();
  uint32_t Root = 0;
  ReadPci(Entry, *Function, Root, 0x1B36, 0x000D);
  SetClass(*Function, 0x0C0330);  // xHCI
  if (!ReadUsbDevices(Entry, Context, Error, Function->Devices, 0)) return false;
  return Finish(Entry, Context, std::move(Function), Root);
}

// Six pairs of digits and five colons make 17 characters. Pair Index starts at 3 * Index and its
// colon is at 3 * Index + 2, with none after the last pair. The digits '5' and '2' give 5 << 4 | 2
// = 0x52. On failure Mac may already hold some bytes, so it must not be used.
bool ParseMac(std::string_view Text, std::array<uint8_t, 6> &Mac) {
  if (Text.size() != 17) return false;
  for (size_t Index = 0; Index < 6; Index++) {
    uint8_t Value = 0;
    for (size_t Digit = 0; Digit < 2; Digit++) {
      const char Character = Text[3 * Index + Digit];
      const int Nibble = HexDigitValue(Character);
      if (Nibble < 0) return false;
      Value = static_cast<uint8_t>(Value << 4 | Nibble);
    }
    if (Index < 5 && Text[3 * Index + 2] != ':') return false;
    Mac[Index] = Value;
  }
  return true;
}

bool BuildNetwork(const toml::table &Table, const BuildContext &Context, std::string &Error) {
  DeviceFields Entry(Table, "", Error);
  Entry.OnlyKnown({PCI_FIELDS, "mac", "vlan", "boot", "uri", "image", "serves"});
  auto Function = std::make_unique<NetworkControllerModel>();
  uint32_t Root = 0;
  ReadPci(Entry, *Function, Root, 0x8086, 0x100E);
  SetClass(*Function, 0x020000);
  if (!ParseMac(Entry.String("mac", "52:54:00:12:34:56"), Function->Mac)) {
    return Entry.Fail("mac", "expected six hexadecimal bytes separated by colons");
  }
  // Read only when present, so that leaving vlan out is not the same as giving 0. The limit is
  // 4094 because VLAN id 4095 is reserved.
  if (Table.contains("vlan")) Function->Vlan = static_cast<uint16_t>(Entry.Integer("vlan", 0, 4094));
  const std::string Uri = Entry.String("uri", "", 1000);
  for (const std::string &Method : Entry.Strings("boot")) {
    NetworkControllerModel::BootEntry Boot;
    if (Method == "pxe4" || Method == "pxe6" || Method == "http4" || Method == "http6") {
      // The method name is decoded by its ends: http6 ends in '6' and starts with 'h', so it is
      // IPv6 over HTTP, while pxe4 is neither. This relies on the exact list tested above. Entries
      // keep the order of the boot list.
      Boot.Ipv6 = Method.back() == '6';
      Boot.Http = Method[0] == 'h';
      if (Boot.Http) Boot.Uri = Uri;
    } else {
      return Entry.Fail("boot", "each one of pxe4, pxe6, http4, http6");
    }
    Function->Boot.push_back(Boot);
  }
  const std::string Image = Entry.String("image");
  if (!Image.empty()) {
    // Only the path is stored; the file is not opened here, so a missing one does not fail the
    // build.
    Function->Image = Image;
    if (Function->Image.is_relative() && !Context.Folder.empty()) Function->Image = Context.Folder / Function->Image;
  }
  const std::string Serves = Entry.String("serves", "image");
  if (Serves != "image" && Serves != "disk-image") return Entry.Fail("serves", "image or disk-image");
  Function->DiskImage = Serves == "disk-image";
  return Finish(Entry, Context, std::move(Function), Root);
}

bool BuildSerial(const toml::table &Table, const BuildContext &Context, std::string &Error) {
  DeviceFields Entry(Table, "", Error);
  Entry.OnlyKnown({PCI_FIELDS, "baud", "data-bits", "parity", "stop-bits", "isa-uid", "backend", "output"});
  auto Function = std::make_unique<SerialControllerModel>();
  uint32_t Root = 0;
  ReadPci(Entry, *Function, Root, 0x1B36, 0x0002);
  SetClass(*Function, 0x070002);  // 16550-compatible
  Function->BaudRate = Entry.Integer("baud", 115200, 115200);
  Function->DataBits = static_cast<uint8_t>(Entry.Integer("data-bits", 8, 8));
  // The reads above cap these values from above only, so the lower bounds are tested here. Testing
  // Ok first keeps an earlier field error from being replaced by this one.
  if (Entry.Ok() && (Function->BaudRate == 0 || Function->DataBits < 5))
    return Entry.Fail("baud", "baud 1..115200, data bits 5..8");
  if (Table.contains("isa-uid")) Function->IsaUid = static_cast<uint32_t>(Entry.Integer("isa-uid", 0, 0xFFFFFFFF));
  const std::string Parity = Entry.String("parity", "none");
  const char *Parities[] = {"none", "even", "odd", "mark", "space"};
  auto Found = std::find(std::begin(Parities), std::end(Parities), Parity);
  if (Found == std::end(Parities)) return Entry.Fail("parity", "one of none, even, odd, mark, space");
  // The list order matches the UEFI parity values, where 0 means the device's default and none is
  // 1. So "even", at position 1, becomes 2; reordering the list would change the parity reported.
  Function->Parity = static_cast<uint8_t>(1 + (Found - std::begin(Parities)));
  const std::string Stop = Entry.String("stop-bits", "1");
  if (Stop == "1") {
    // These are UEFI stop-bit codes, not counts: 1 is one bit, 2 is one and a half, 3 is two.
    Function->StopBits = 1;
  } else if (Stop == "1.5") {
    Function->StopBits = 2;
  } else if (Stop == "2") {
    Function->StopBits = 3;
  } else {
    return Entry.Fail("stop-bits", "one of \"1\", \"1.5\", \"2\"");
  }
  const std::string Backend = Entry.String("backend", "loopback");
  const std::string Output = Entry.String("output");
  if (Backend == "loopback") {
    Function->Backend = SerialBackend::Loopback;
  } else if (Backend == "file") {
    Function->Backend = SerialBackend::File;
    if (Output.empty()) return Entry.Fail("output", "the file backend needs an output file");
  } else if (Backend == "pty") {
    Function->Backend = SerialBackend::Pty;
  } else {
    return Entry.Fail("backend", "one of loopback, file, pty");
  }
  if (!Output.empty()) {
    if (Function->Backend == SerialBackend::Loopback) return Entry.Fail("output", "a loopback port has no output");
    Function->Output = Output;
    if (Function->Output.is_relative() && !Context.Folder.empty()) Function->Output = Context.Folder / Function->Output;
    // The port opens its file when its driver starts, where a failure would only leave the port
    // without a child; a file that cannot be opened is a mistake in the machine file.
    if (Context.Bus != nullptr && Function->Backend == SerialBackend::File &&
        !std::ofstream(Function->Output, std::ios::binary | std::ios::app)) {
      // The probe opens in append mode, so it creates a missing file but keeps the contents of an
      // existing one.
      return Entry.Fail("output", "cannot open " + Function->Output.string() + ": " + std::strerror(errno));
    }
  }
  // The pty is opened in the build pass only, and only once all fields are good, so checking a
  // machine file never creates one.
  if (Entry.Ok() && Context.Bus != nullptr && Function->Backend == SerialBackend::Pty) {
    std::string Problem;
    if (!Function->OpenPty(Problem)) return Entry.Fail("backend", Problem);
  }
  return Finish(Entry, Context, std::move(Function), Root);
}

bool BuildLoadFile(const toml::table &Table, const BuildContext &Context, std::string &Error) {
  DeviceFields Entry(Table, "", Error);
  Entry.OnlyKnown({PCI_FIELDS, "name", "image"});
  auto Function = std::make_unique<LoadFileControllerModel>();
  uint32_t Root = 0;
  ReadPci(Entry, *Function, Root, 0x1234, 0x0B00);
  SetClass(*Function, 0xFF0000);
  // An empty name is refused as well as an unconvertible one, since ToUcs2 succeeds on empty text.
  if (!ToUcs2(Entry.String("name", "Boot Agent", 200), Function->Name) || Function->Name.empty()) {
    return Entry.Fail("name", "a non-empty name, valid UTF-8 in the basic plane");
  }
  const std::string Image = Entry.String("image");
  if (!Image.empty()) {
    Function->Image = Image;
    if (Function->Image.is_relative() && !Context.Folder.empty()) Function->Image = Context.Folder / Function->Image;
  }
  return Finish(Entry, Context, std::move(Function), Root);
}

using Builder = bool (*)(const toml::table &, const BuildContext &, std::string &);

// Registers one Build function for both passes, so the rules applied when checking an entry are
// the same ones applied when building it. The check pass gets a default context, with no service
// and no folder.
void Register(DeviceKinds &Kinds, const char *Kind, Builder Build) {
  Kinds.Register(
      Kind, [Build](const toml::table &Entry, std::string &Error) { return Build(Entry, BuildContext{}, Error); },
      [Build](Platform &Machine, const toml::table &Entry, std::string &Error) {
        BuildContext Context;
        // The first entry built for a platform creates its bus service, drivers included, through
        // this call.
        Context.Bus = &BusService::Get(Machine);
        if (const toml::node *Folder = Entry.get("machine-folder"); Folder != nullptr && Folder->is_string()) {
          Context.Folder = Folder->as_string()->get();
        }
        return Build(Entry, Context, Error);
      });
}

}  // namespace

// Kinds that share a Build function wrap it in a lambda to fix the extra flag. Such a lambda must
// capture nothing, or it would not convert to the plain function pointer Builder.
void RegisterBusDeviceKinds(DeviceKinds &Kinds) {
  Register(Kinds, "pci-root", &BuildPciRoot);
  Register(Kinds, "pci", &BuildPlainPci);
  Register(Kinds, "ahci",
           [](const toml::table &T, const BuildContext &C, std::string &E) { return BuildAta(T, C, E, true); });
  Register(Kinds, "ata",
           [](const toml::table &T, const BuildContext &C, std::string &E) { return BuildAta(T, C, E, false); });
  Register(Kinds, "scsi", &BuildScsi);
  Register(Kinds, "sd",
           [](const toml::table &T, const BuildContext &C, std::string &E) { return BuildSd(T, C, E, false); });
  Register(Kinds, "emmc",
           [](const toml::table &T, const BuildContext &C, std::string &E) { return BuildSd(T, C, E, true); });
  Register(Kinds, "nvme", &BuildNvme);
  Register(Kinds, "usb", &BuildUsb);
  Register(Kinds, "network", &BuildNetwork);
  Register(Kinds, "serial", &BuildSerial);
  Register(Kinds, "load-file", &BuildLoadFile);
}

}  // namespace Emulator::Bus
