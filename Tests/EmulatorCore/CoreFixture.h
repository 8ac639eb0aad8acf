// Shared set-up of the firmware core tests: a fresh platform made active for the test body,
// made-up protocol GUIDs, a device-path builder and canary-guarded output buffers.
#pragma once

#include "Core/Platform.h"

#include <Protocol/DevicePath.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace CoreTest {

inline EFI_GUID ProtocolA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
inline EFI_GUID ProtocolB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
inline EFI_GUID ProtocolC = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};
inline EFI_GUID TestGroup = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x10}};

// Bytes of a device path, node by node, ended by the end-of-entire-path node.
class PathBuilder {
 public:
  PathBuilder &Node(uint8_t Type, uint8_t SubType, std::vector<uint8_t> Payload = {}) {
    const size_t Length = 4 + Payload.size();
    Bytes.insert(Bytes.end(), {Type, SubType, uint8_t(Length), uint8_t(Length >> 8)});
    Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
    return *this;
  }
  // ACPI node with a PNP id (12 bytes), the usual root of a path.
  PathBuilder &Acpi(uint32_t Uid) { return Node(0x02, 0x01, {0xD0, 0x41, 0x03, 0x0A, uint8_t(Uid), 0, 0, 0}); }
  // PCI node (6 bytes).
  PathBuilder &Pci(uint8_t Device, uint8_t Function) { return Node(0x01, 0x01, {Function, Device}); }
  PathBuilder &Sata(uint16_t Port) { return Node(0x03, 0x12, {uint8_t(Port), uint8_t(Port >> 8), 0xFF, 0xFF, 0, 0}); }
  PathBuilder &File(std::u16string_view Name) {
    std::vector<uint8_t> Payload;
    for (char16_t Character : Name) Payload.insert(Payload.end(), {uint8_t(Character), uint8_t(Character >> 8)});
    Payload.insert(Payload.end(), {0, 0});
    return Node(0x04, 0x04, Payload);
  }
  PathBuilder &EndInstance() { return Node(0x7F, 0x01); }
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> Path = Bytes;
    Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
    return Path;
  }

 private:
  std::vector<uint8_t> Bytes;
};

inline EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<uint8_t> &Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

// An output buffer of Count elements with canary bytes on both sides; Intact() tells whether a
// service wrote outside the part it was given.
template <class T>
class Guarded {
 public:
  explicit Guarded(size_t Count) : Storage(Count * sizeof(T) + 2 * Margin, Canary), Count(Count) {}
  T *Data() { return reinterpret_cast<T *>(Storage.data() + Margin); }
  T &operator[](size_t Index) { return Data()[Index]; }
  bool Intact() const {
    for (size_t Index = 0; Index < Margin; Index++) {
      if (Storage[Index] != Canary || Storage[Storage.size() - 1 - Index] != Canary) return false;
    }
    return true;
  }
  // True if no byte of the element area was written.
  bool Untouched() const {
    for (size_t Index = Margin; Index < Margin + Count * sizeof(T); Index++) {
      if (Storage[Index] != Canary) return false;
    }
    return true;
  }

 private:
  static constexpr size_t Margin = 16;
  static constexpr uint8_t Canary = 0xA5;
  std::vector<uint8_t> Storage;
  size_t Count;
};

// A fresh platform, active for the whole test, with the boot services table at hand.
class CoreFixture : public ::testing::Test {
 protected:
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope{Machine};
  EFI_BOOT_SERVICES &Bs = Machine.BootServices();

  // A new handle carrying Guid with Interface.
  EFI_HANDLE NewHandle(EFI_GUID &Guid, void *Interface) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs.InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }
};

}  // namespace CoreTest
