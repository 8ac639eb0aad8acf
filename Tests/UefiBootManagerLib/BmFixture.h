// Shared set-up of the boot manager library tests: a fresh platform with variables and the
// device-path protocols, the library's table pointers bound to it, a device-path builder, and
// small hand-made devices (block I/O, disk information, USB I/O, NVMe pass-thru, load file,
// text consoles) installed on handles of their own.
#pragma once

#include "Core/Platform.h"
#include "DevicePath/DevicePathProtocols.h"
#include "Runtime/RuntimeServices.h"
#include "VariableLock/VariableLock.h"

#include <HostCpuFixture.h>

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiDxeCis.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/UsbIo.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace BmTest {

using Bytes = std::vector<uint8_t>;

// Default attributes for the variable helpers below: the value survives a reset and can be read
// both before and after the operating system takes over.
inline constexpr uint32_t NvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Bytes of a device path, node by node, ended by the end-of-entire-path node.
class PathBuilder {
 public:
  // The length field counts the four header bytes and is stored low byte first. Pci's two-byte
  // payload gives Length 6, stored as 06 00. Returning the builder itself lets calls be chained in
  // path order.
  PathBuilder &Node(uint8_t Type, uint8_t SubType, Bytes Payload = {}) {
    const size_t Length = 4 + Payload.size();
    Data.insert(Data.end(), {Type, SubType, uint8_t(Length), uint8_t(Length >> 8)});
    Data.insert(Data.end(), Payload.begin(), Payload.end());
    return *this;
  }
  // Both numbers are copied as they lie in memory, so the little-endian layout a device path needs
  // comes from the host being little-endian.
  PathBuilder &Acpi(uint32_t Hid, uint32_t Uid = 0) {
    Bytes Payload(8);
    std::memcpy(Payload.data(), &Hid, 4);
    std::memcpy(Payload.data() + 4, &Uid, 4);
    return Node(0x02, 0x01, Payload);
  }
  PathBuilder &PciRoot(uint32_t Uid = 0) { return Acpi(0x0A0341D0, Uid); }
  // The node stores the function before the device, the reverse of the argument order: Pci(0x1F,
  // 2) writes the payload 02 1F.
  PathBuilder &Pci(uint8_t Device, uint8_t Function = 0) { return Node(0x01, 0x01, {Function, Device}); }
  PathBuilder &Controller(uint32_t Number = 0) { return Node(0x01, 0x05, Le32(Number)); }
  PathBuilder &AcpiAdr(uint32_t Adr) { return Node(0x02, 0x03, Le32(Adr)); }
  // The port comes first, low byte first, then FF FF in the port multiplier field and a zero
  // logical unit. Sata(1) gives 01 00 FF FF 00 00.
  PathBuilder &Sata(uint16_t Port) { return Node(0x03, 0x12, {uint8_t(Port), uint8_t(Port >> 8), 0xFF, 0xFF, 0, 0}); }
  PathBuilder &Atapi() { return Node(0x03, 0x01, {0, 0, 0, 0}); }
  PathBuilder &Scsi(uint16_t Target = 0) { return Node(0x03, 0x02, {uint8_t(Target), 0, 0, 0}); }
  PathBuilder &Usb(uint8_t Port, uint8_t Interface = 0) { return Node(0x03, 0x05, {Port, Interface}); }
  PathBuilder &Lun(uint8_t Lun) { return Node(0x03, 0x11, {Lun}); }
  // Only the node type and a payload of the right size matter here, so the settings stay zero.
  // With its header the UART node is 19 bytes long; the IP and DNS nodes below are zero-filled in
  // the same way.
  PathBuilder &Uart() { return Node(0x03, 0x0E, Bytes(15, 0)); }
  PathBuilder &Sd() { return Node(0x03, 0x1A, {0}); }
  PathBuilder &Emmc() { return Node(0x03, 0x1D, {0}); }
  // The four-byte namespace number is followed by eight zero bytes for the extended identifier, 12
  // in total. Boot descriptions end in this number.
  PathBuilder &Nvme(uint32_t NamespaceId) {
    Bytes Payload = Le32(NamespaceId);
    Payload.resize(12, 0);
    return Node(0x03, 0x17, Payload);
  }
  // The address field has a fixed 32 bytes, so a six-byte Ethernet address is padded with zeros.
  // The last byte is the interface type, 1 for Ethernet, which brings the payload to 33 bytes.
  PathBuilder &Mac(std::vector<uint8_t> Address) {
    Address.resize(32, 0);
    Address.push_back(1);
    return Node(0x03, 0x0B, Address);
  }
  PathBuilder &Vlan(uint16_t Id) { return Node(0x03, 0x14, {uint8_t(Id), uint8_t(Id >> 8)}); }
  PathBuilder &IPv4() { return Node(0x03, 0x0C, Bytes(23, 0)); }
  PathBuilder &IPv6() { return Node(0x03, 0x0D, Bytes(56, 0)); }
  PathBuilder &Dns() { return Node(0x03, 0x1F, Bytes(17, 0)); }
  // The text is stored without a terminator because the node length already bounds it. The empty
  // default therefore gives a node that is just its four-byte header.
  PathBuilder &Uri(std::string Text = "") { return Node(0x03, 0x18, Bytes(Text.begin(), Text.end())); }
  // Vendor and product are stored low byte first and the three class codes take one byte each, so
  // the payload is seven bytes.
  PathBuilder &UsbClass(uint16_t Vendor, uint16_t Product, uint8_t Class, uint8_t SubClass, uint8_t Protocol) {
    return Node(
        0x03, 0x0F,
        {uint8_t(Vendor), uint8_t(Vendor >> 8), uint8_t(Product), uint8_t(Product >> 8), Class, SubClass, Protocol});
  }
  // The payload holds the partition number in bytes 0 to 3, then start, size and signature, which
  // stay zero. Bytes 36 and 37 give the partition table format and the signature type; 2 and 2
  // mean GPT with a GUID signature.
  PathBuilder &HardDrive(uint32_t Partition) {
    Bytes Payload(38, 0);
    std::memcpy(Payload.data(), &Partition, 4);
    Payload[36] = 2;
    Payload[37] = 2;
    return Node(0x04, 0x01, Payload);
  }
  // The name is stored as UTF-16, low byte first, with its terminator counted in the node length.
  // A name of 16 characters gives 34 payload bytes and a node of 38.
  PathBuilder &File(std::u16string_view Name) {
    Bytes Payload;
    for (char16_t Character : Name) Payload.insert(Payload.end(), {uint8_t(Character), uint8_t(Character >> 8)});
    Payload.insert(Payload.end(), {0, 0});
    return Node(0x04, 0x04, Payload);
  }
  PathBuilder &FvFile(const EFI_GUID &Guid) {
    Bytes Payload(sizeof Guid);
    std::memcpy(Payload.data(), &Guid, sizeof Guid);
    return Node(0x04, 0x06, Payload);
  }
  // The payload is a two-byte device type, two bytes of status flags and an empty description,
  // which is just its terminating zero.
  PathBuilder &Bbs() { return Node(0x05, 0x01, {2, 0, 0, 0, 0}); }
  // Subtype 0x01 ends one instance and lets another follow, while the 0xFF that Build appends ends
  // the entire path.
  PathBuilder &EndInstance() { return Node(0x7F, 0x01); }
  // The end node goes onto a copy, so a builder can be extended and built again later. A builder
  // without nodes gives the end node alone, the shortest valid path.
  Bytes Build() const {
    Bytes Path = Data;
    Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
    return Path;
  }

 private:
  static Bytes Le32(uint32_t Value) {
    return {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  }
  Bytes Data;
};

// One multi-instance path of single-instance paths.
inline Bytes Join(std::initializer_list<Bytes> Instances) {
  // Each instance has to carry its own end node, as Build leaves it, because Join rewrites that
  // node instead of adding a separator.
  Bytes Out;
  for (const Bytes &Instance : Instances) {
    // The end node is the last four bytes, 7F FF 04 00, so its subtype is three from the end.
    // After a first instance of 10 bytes, byte 7 changes from FF to 01. The last instance keeps
    // its FF and so closes the whole path.
    if (!Out.empty()) Out[Out.size() - 3] = 0x01;  // the previous end node ends an instance
    Out.insert(Out.end(), Instance.begin(), Instance.end());
  }
  return Out;
}

// This is a view, not a copy: the pointer holds only while the vector lives and is not resized.
// The non-const reference keeps temporaries from being passed.
inline EFI_DEVICE_PATH_PROTOCOL *AsPath(Bytes &Path) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
}

// The terminator is included, because a load option stores its description with one.
inline Bytes Utf16Bytes(std::u16string_view Text) {
  Bytes Out;
  for (char16_t Character : Text) Out.insert(Out.end(), {uint8_t(Character), uint8_t(Character >> 8)});
  Out.insert(Out.end(), {0, 0});
  return Out;
}

// ---- Hand-made devices --------------------------------------------------------------------
// Each record starts with its protocol, so the EFIAPI members find the record from This.

struct FakeBlockIo {
  EFI_BLOCK_IO_PROTOCOL Protocol{};
  EFI_BLOCK_IO_MEDIA Media{};
  // Protocol.Media points into this same record, so a copied or moved record would still refer to
  // the old one; records are therefore built in place. The read and write members stay null, so
  // only the media fields may be used.
  explicit FakeBlockIo(bool Removable, bool LogicalPartition = false) {
    Media.RemovableMedia = Removable;
    Media.MediaPresent = TRUE;
    Media.LogicalPartition = LogicalPartition;
    Media.BlockSize = 512;
    Protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
    Protocol.Media = &Media;
  }
};

struct FakeDiskInfo {
  EFI_DISK_INFO_PROTOCOL Protocol{};
  Bytes Data;  // identify or inquiry data
  // Set to an error, this makes Read fail before it touches the buffer, which stands for a device
  // that does not answer.
  EFI_STATUS Result = EFI_SUCCESS;

  FakeDiskInfo(const EFI_GUID &Interface, Bytes Answer) : Data(std::move(Answer)) {
    Protocol.Interface = Interface;
    // Inquiry and Identify share one function. The interface GUID tells the caller how to
    // interpret the answer, so a test must pair it with data of the matching layout.
    Protocol.Inquiry = Read;
    Protocol.Identify = Read;
  }
  static EFI_STATUS EFIAPI Read(EFI_DISK_INFO_PROTOCOL *This, VOID *Buffer, UINT32 *Size) {
    auto &Self = *reinterpret_cast<FakeDiskInfo *>(This);
    if (EFI_ERROR(Self.Result)) return Self.Result;
    // A buffer that is too small gets nothing copied. A larger one is accepted, and Size then
    // drops to the number of bytes written.
    if (*Size < Self.Data.size()) return EFI_BUFFER_TOO_SMALL;
    std::memcpy(Buffer, Self.Data.data(), Self.Data.size());
    *Size = static_cast<UINT32>(Self.Data.size());
    return EFI_SUCCESS;
  }
};

// ATA identify data with the model and serial number stored as ATA strings (byte-swapped).
inline Bytes AtaIdentify(std::string Model, std::string Serial) {
  Bytes Data(512, 0);
  // Text padded with spaces to Length bytes at Offset, the bytes of each word swapped.
  auto PutAtaString = [&Data](size_t Offset, std::string Text, size_t Length) {
    // resize pads short text and also cuts long text, so the loop below stays inside its field.
    // Both lengths used are even, which keeps Index + 1 in range.
    Text.resize(Length, ' ');
    for (size_t Index = 0; Index < Length; Index += 2) {
      // Within a word the second character comes first: a serial number "S1" is stored as '1',
      // 'S'.
      Data[Offset + Index] = uint8_t(Text[Index + 1]);
      Data[Offset + Index + 1] = uint8_t(Text[Index]);
    }
  };
  // ATA puts the model at word 27, which is byte 54, and the serial number at word 10, which is
  // byte 20. The serial field ends at byte 39, so the two do not overlap.
  PutAtaString(54, std::move(Model), 40);
  PutAtaString(20, std::move(Serial), 20);
  return Data;
}

// Vendor takes bytes 8 to 15 and product bytes 16 to 31, with nothing between them. The gap seen
// between the two names comes only from the space padding.
inline Bytes ScsiInquiry(std::string Vendor, std::string Product) {
  Bytes Data(96, 0);
  Vendor.resize(8, ' ');
  Product.resize(16, ' ');
  std::memcpy(Data.data() + 8, Vendor.data(), 8);
  std::memcpy(Data.data() + 16, Product.data(), 16);
  return Data;
}

struct FakeUsbIo {
  EFI_USB_IO_PROTOCOL Protocol{};
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  std::map<uint8_t, std::u16string> Strings;  // by index; a missing index fails to read
  // GetString answers only for this language, so a test that changes the list must expect the
  // strings to become unreadable.
  std::vector<uint16_t> Languages{0x0409};
  bool DeviceReadable = true;

  FakeUsbIo() {
    Device.Length = sizeof Device;
    Device.DescriptorType = 1;
    // These indexes are the keys a test uses in Strings: 1 for the manufacturer, 2 for the product
    // and 3 for the serial number.
    Device.StrManufacturer = 1;
    Device.StrProduct = 2;
    Device.StrSerialNumber = 3;
    Protocol.UsbGetDeviceDescriptor = GetDevice;
    Protocol.UsbGetInterfaceDescriptor = GetInterface;
    Protocol.UsbGetStringDescriptor = GetString;
    Protocol.UsbGetSupportedLanguages = GetLanguages;
  }
  static FakeUsbIo &Self(EFI_USB_IO_PROTOCOL *This) { return *reinterpret_cast<FakeUsbIo *>(This); }
  static EFI_STATUS EFIAPI GetDevice(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Out) {
    if (!Self(This).DeviceReadable) return EFI_DEVICE_ERROR;
    *Out = Self(This).Device;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInterface(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Out) {
    *Out = Self(This).Interface;
    return EFI_SUCCESS;
  }
  // The string is returned in boot-services pool memory, which the caller frees.
  static EFI_STATUS EFIAPI GetString(EFI_USB_IO_PROTOCOL *This, UINT16 LangId, UINT8 Index, CHAR16 **String) {
    auto &Strings = Self(This).Strings;
    auto Found = Strings.find(Index);
    if (LangId != 0x0409 || Found == Strings.end()) return EFI_NOT_FOUND;
    // The terminator is counted, so "Stick" takes (5 + 1) * 2 = 12 bytes.
    const size_t Size = (Found->second.size() + 1) * sizeof(CHAR16);
    VOID *Buffer = nullptr;
    // The buffer comes from the emulated pool, so a string that is not freed shows up in the count
    // TearDown compares.
    if (gBS->AllocatePool(EfiBootServicesData, Size, &Buffer) != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
    std::memcpy(Buffer, Found->second.c_str(), Size);
    *String = static_cast<CHAR16 *>(Buffer);
    return EFI_SUCCESS;
  }
  // The table points into the record, so unlike a string it must not be freed. Size is in bytes:
  // one language gives 2.
  static EFI_STATUS EFIAPI GetLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *Size) {
    *Table = Self(This).Languages.data();
    *Size = static_cast<UINT16>(Self(This).Languages.size() * sizeof(UINT16));
    return EFI_SUCCESS;
  }
};

struct FakeNvmePassThru {
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL Protocol{};
  // Parentheses choose 4096 zero bytes; braces would be taken as a list of element values.
  Bytes ControllerData = Bytes(4096, 0);
  EFI_NVM_EXPRESS_COMMAND LastCommand{};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET LastPacket{};
  // The starting value differs from the 0 that a test expects, so reading 0 shows that a call
  // really stored it.
  UINT32 LastNamespace = 0xFFFFFFFF;

  FakeNvmePassThru(std::string Model, std::string Serial) {
    Model.resize(40, ' ');
    Serial.resize(20, ' ');
    // The serial number fills bytes 4 to 23 and the model bytes 24 to 63 of the identify data,
    // both padded with spaces.
    std::memcpy(ControllerData.data() + 24, Model.data(), 40);
    std::memcpy(ControllerData.data() + 4, Serial.data(), 20);
    Protocol.PassThru = PassThru;
  }
  static EFI_STATUS EFIAPI PassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                    EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT) {
    auto &Self = *reinterpret_cast<FakeNvmePassThru *>(This);
    Self.LastNamespace = NamespaceId;
    Self.LastPacket = *Packet;
    // The packet holds only a pointer to the command, which may be gone after the call, so the
    // command itself is copied too. For the same reason, use the plain fields of LastPacket and
    // not its pointers. Recording comes before the size check, so refused calls are kept as well.
    Self.LastCommand = *Packet->NvmeCmd;
    if (Packet->TransferLength < Self.ControllerData.size()) return EFI_BAD_BUFFER_SIZE;
    std::memcpy(Packet->TransferBuffer, Self.ControllerData.data(), Self.ControllerData.size());
    return EFI_SUCCESS;
  }
};

struct FakeLoadFile {
  EFI_LOAD_FILE_PROTOCOL Protocol{};
  FakeLoadFile() { Protocol.LoadFile = Load; }
  // No file is ever offered. The protocol only has to be present for a handle to count as a load
  // file device.
  static EFI_STATUS EFIAPI Load(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, UINTN *, VOID *) {
    return EFI_NOT_FOUND;
  }
};

struct FakeTextOut {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  SIMPLE_TEXT_OUTPUT_MODE Mode{};
  std::vector<UINTN> SetModeCalls;
  explicit FakeTextOut(INT32 CurrentMode = 0) {
    Mode.MaxMode = 2;
    Mode.Mode = CurrentMode;
    Protocol.Mode = &Mode;
    Protocol.SetMode = SetModeCall;
  }
  static EFI_STATUS EFIAPI SetModeCall(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
    auto &Self = *reinterpret_cast<FakeTextOut *>(This);
    // The call is recorded even when the mode is already current, so a test can tell an unneeded
    // switch from none. Any mode number is accepted, whatever MaxMode says.
    Self.SetModeCalls.push_back(ModeNumber);
    Self.Mode.Mode = static_cast<INT32>(ModeNumber);
    return EFI_SUCCESS;
  }
};

struct FakeTextIn {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol{};
};

// ---- The fixture ----------------------------------------------------------------------------

// Members are public so that table cases (lambdas taking the fixture) can build devices.
class BmFixture : public ::testing::Test {
 public:
  // Scope is built from Machine, so Machine has to be declared first. Members are destroyed in
  // reverse order, so the device records below go away before the platform does.
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope{Machine};
  HostCpuFixture Cpu;
  // Devices never move once made, so their protocol addresses stay valid.
  std::deque<FakeBlockIo> BlockDevices;
  std::deque<FakeDiskInfo> DiskInfos;
  std::deque<FakeUsbIo> UsbDevices;
  std::deque<FakeNvmePassThru> NvmeControllers;
  std::deque<FakeLoadFile> LoadFiles;
  // Owns the bytes behind the device-path protocols that NewHandle installs; they must stay in
  // place as long as their handles are in use.
  std::deque<Bytes> Paths;
  // AddFileSystem installs the address of this number as the interface. It only marks a handle as
  // having a file system, and nothing may call through it.
  int FileSystemMarker = 0;
  int FirmwareVolumeMarker = 0;
  int Marker = 0;

  // The platform is set up here and not in SetUp, so that the constructor of a derived fixture
  // already finds it ready. The services go into Machine first, and then the library's global
  // pointers are bound to them.
  explicit BmFixture(const Emulator::VariableLimits &Limits = {}) {
    Emulator::RuntimeServices::Install(Machine, Emulator::VariableStore::InMemory(Limits, {}));
    Emulator::DevicePathProtocols::Install(Machine);
    UefiBootServicesTableBind(Machine.CoreImageHandle(), &Machine.SystemTable());
    UefiRuntimeServicesTableBind();
    DxeServicesTableBind();
    DevicePathLibBind();
  }

  // Pool memory in use once the platform is set up: whatever the library allocates beyond it
  // must have been freed (by the library or by the test that received it) at the end.
  Emulator::MemoryUsage PoolAtStart;
  // SetUp runs after the constructors of derived fixtures, so whatever those allocate belongs to
  // the baseline and is not reported as a leak.
  void SetUp() override { PoolAtStart = Machine.MemoryInUse(EfiBootServicesData).Pool; }
  void TearDown() override {
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(Machine.Faults().empty()) << Machine.Faults().front();
    // The number of buffers is compared, not their size, and only for boot-services data.
    EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool.Count, PoolAtStart.Count) << "pool buffers leaked";
  }

  // ---- Variables ----
  void SetVariable(const std::u16string &Name, const Bytes &Data, uint32_t Attributes = NvBsRt,
                   const EFI_GUID &Guid = gEfiGlobalVariableGuid) {
    EFI_GUID VendorGuid = Guid;
    // A failed ASSERT leaves this helper only; the calling test goes on with the failure recorded.
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(Name.c_str()), &VendorGuid, Attributes, Data.size(),
                               const_cast<uint8_t *>(Data.data())),
              EFI_SUCCESS)
        << std::string(Name.begin(), Name.end());
  }
  // Deletes a variable that may not exist.
  void DeleteVariable(const std::u16string &Name, const EFI_GUID &Guid = gEfiGlobalVariableGuid) {
    EFI_GUID VendorGuid = Guid;
    // Zero attributes and zero size delete the variable. The status is dropped because the
    // variable may be absent.
    gRT->SetVariable(const_cast<CHAR16 *>(Name.c_str()), &VendorGuid, 0, 0, nullptr);
  }
  std::optional<Bytes> GetVariable(const std::u16string &Name, uint32_t *Attributes = nullptr,
                                   const EFI_GUID &Guid = gEfiGlobalVariableGuid) {
    EFI_GUID VendorGuid = Guid;
    UINTN Size = 0;
    auto *VariableName = const_cast<CHAR16 *>(Name.c_str());
    // With no room offered, an existing variable answers "buffer too small" and puts its length in
    // Size. Any other status is treated as absent.
    if (gRT->GetVariable(VariableName, &VendorGuid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL)
      return std::nullopt;
    Bytes Data(Size);
    UINT32 Attr = 0;
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_EQ(gRT->GetVariable(VariableName, &VendorGuid, &Attr, &Size, Data.data()), EFI_SUCCESS);
    if (Attributes != nullptr) *Attributes = Attr;
    return Data;
  }
  void SetOrder(const std::u16string &Name, const std::vector<uint16_t> &Numbers) {
    Bytes Data;
    // Numbers are stored low byte first: 0x0102 becomes 02 01.
    for (uint16_t Number : Numbers) Data.insert(Data.end(), {uint8_t(Number), uint8_t(Number >> 8)});
    SetVariable(Name, Data);
  }
  std::optional<std::vector<uint16_t>> GetOrder(const std::u16string &Name = u"BootOrder") {
    auto Data = GetVariable(Name);
    if (!Data) return std::nullopt;
    std::vector<uint16_t> Numbers;
    // Testing Index + 1 skips an odd last byte and also keeps empty data from being read.
    for (size_t Index = 0; Index + 1 < Data->size(); Index += 2)
      Numbers.push_back(uint16_t((*Data)[Index] | (*Data)[Index + 1] << 8));
    return Numbers;
  }

  // ---- Devices ----
  EFI_HANDLE NewHandle(Bytes Path) {
    // The path is moved into Paths before it is installed, because the protocol must point to
    // bytes that outlive this call.
    Paths.push_back(std::move(Path));
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Machine.InstallProtocol(Handle, gEfiDevicePathProtocolGuid, Paths.back().data()), EFI_SUCCESS);
    return Handle;
  }
  void Add(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
    ASSERT_EQ(Machine.InstallProtocol(Handle, Guid, Interface), EFI_SUCCESS);
  }
  FakeBlockIo &AddBlockIo(EFI_HANDLE Handle, bool Removable, bool LogicalPartition = false) {
    BlockDevices.emplace_back(Removable, LogicalPartition);
    // The record is installed only once it is in the deque, where later additions do not move it.
    // The returned reference therefore stays good for changing the device afterwards.
    Add(Handle, gEfiBlockIoProtocolGuid, &BlockDevices.back().Protocol);
    return BlockDevices.back();
  }
  FakeDiskInfo &AddDiskInfo(EFI_HANDLE Handle, const EFI_GUID &Interface, Bytes Answer) {
    DiskInfos.emplace_back(Interface, std::move(Answer));
    Add(Handle, gEfiDiskInfoProtocolGuid, &DiskInfos.back().Protocol);
    return DiskInfos.back();
  }
  FakeUsbIo &AddUsbIo(EFI_HANDLE Handle) {
    UsbDevices.emplace_back();
    Add(Handle, gEfiUsbIoProtocolGuid, &UsbDevices.back().Protocol);
    return UsbDevices.back();
  }
  FakeLoadFile &AddLoadFile(EFI_HANDLE Handle) {
    LoadFiles.emplace_back();
    Add(Handle, gEfiLoadFileProtocolGuid, &LoadFiles.back().Protocol);
    return LoadFiles.back();
  }
  void AddFileSystem(EFI_HANDLE Handle) { Add(Handle, gEfiSimpleFileSystemProtocolGuid, &FileSystemMarker); }

  // A disk: a whole-device block I/O handle at Path.
  EFI_HANDLE AddDisk(Bytes Path, bool Removable) {
    EFI_HANDLE Handle = NewHandle(std::move(Path));
    AddBlockIo(Handle, Removable);
    return Handle;
  }

  // The description the chain gives for Handle, as text.
  std::u16string Describe(EFI_HANDLE Handle) {
    CHAR16 *Text = BmGetBootDescription(Handle);
    // A missing description gets a text of its own, so that it cannot be mistaken for an empty
    // one.
    if (Text == nullptr) return u"<none>";
    std::u16string Result(Text);
    // The description belongs to the caller, so it is copied first and then freed; otherwise
    // TearDown would count it as leaked.
    gBS->FreePool(Text);
    return Result;
  }

  // The stored boot options in BootOrder order, as (number, description) pairs.
  std::vector<std::pair<UINTN, std::u16string>> StoredBootOptions() {
    UINTN Count = 0;
    BM_LOAD_OPTION *Options = BmGetBootOptions(&Count);
    std::vector<std::pair<UINTN, std::u16string>> Result;
    for (UINTN Index = 0; Index < Count; Index++)
      Result.emplace_back(Options[Index].OptionNumber, Options[Index].Description);
    // The texts were copied into Result above, so the options can be released before returning.
    if (Options != nullptr) BmFreeLoadOptions(Options, Count);
    return Result;
  }
};

// For failure messages only: characters above 0x7F turn into '?', so two different texts can print
// alike.
inline std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t Character : Text) Out += Character < 0x80 ? char(Character) : '?';
  return Out;
}

}  // namespace BmTest
