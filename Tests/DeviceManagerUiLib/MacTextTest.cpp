// The MAC text of a device path: six or 32 address bytes by interface type, the VLAN suffix
// (none for id 0, the last non-zero VLAN node after the MAC node), and no text for paths without
// a whole MAC-address node or with a malformed node.
#include "Core/Platform.h"
#include "DeviceManagerMacText.h"

#include <HostCpuFixture.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one device path node. The length counts the 4 header bytes and is stored low byte first:
// a body of 33 bytes gives 37, stored as 0x25 0x00.
Bytes Node(uint8_t Type, uint8_t SubType, const Bytes &Body) {
  Bytes Out = {Type, SubType, static_cast<uint8_t>(Body.size() + 4), static_cast<uint8_t>((Body.size() + 4) >> 8)};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// A MAC-address node: 32 address bytes counting up from First, then the interface type.
Bytes Mac(uint8_t First, uint8_t IfType) {
  Bytes Body;
  // The cast wraps past 0xFF, so First 0xF0 gives F0 to FF and then 00 to 0F.
  for (unsigned Index = 0; Index < 32; Index++) Body.push_back(static_cast<uint8_t>(First + Index));
  Body.push_back(IfType);
  return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Body);
}
// The id is stored low byte first: 0xABC becomes BC 0A.
Bytes Vlan(uint16_t Id) {
  return Node(MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {static_cast<uint8_t>(Id), static_cast<uint8_t>(Id >> 8)});
}
Bytes Pci() { return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 3}); }
Bytes Ipv4() { return Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Bytes(23, 0)); }
Bytes End() { return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}; }

// Joins the nodes and adds the end node itself, so callers must not pass one.
Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &Each : Nodes) Out.insert(Out.end(), Each.begin(), Each.end());
  Bytes Last = End();
  Out.insert(Out.end(), Last.begin(), Last.end());
  return Out;
}

// The expected text for all 32 bytes: 4 characters of prefix, 64 digits and 31 colons, 99 in all.
std::string Long(uint8_t First) {
  std::string Out = "MAC:";
  for (unsigned Index = 0; Index < 32; Index++) {
    // Room for a colon, two digits and the terminator. The mask keeps the sum to two digits, so
    // 0xF0 + 16 prints as 00.
    char Pair[4];
    std::snprintf(Pair, sizeof(Pair), "%s%02X", Index ? ":" : "", (First + Index) & 0xFF);
    Out += Pair;
  }
  return Out;
}

class MacTextTest : public ::testing::Test {
 protected:
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope{Machine};
  HostCpuFixture Cpu;
  MacTextTest() { UefiBootServicesTableBind(Machine.CoreImageHandle(), &Machine.SystemTable()); }

  // The text as ASCII, "<none>" without one; the buffer must hold it.
  std::string TextOf(const Bytes &Bytes) {
    // The text comes from pool and belongs to the caller, so it is freed once copied.
    CHAR16 *Text = DeviceManagerMacText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data()));
    if (Text == nullptr) return "<none>";
    std::string Out;
    for (const CHAR16 *At = Text; *At != 0; At++) Out.push_back(static_cast<char>(*At));
    FreePool(Text);
    return Out;
  }
};

TEST_F(MacTextTest, TextOfPaths) {
  // The header gives 24 bytes, which matches the body but is less than the 37 of a whole MAC node.
  const Bytes TruncatedMac = Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Bytes(20, 0x11));
  // A length of 2 cannot cover the 4-byte header. In its case a good MAC node follows, so no text
  // there means the walk gives up at the bad node.
  const Bytes ShortNode = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 2, 0};
  // The VLAN suffix is a backslash and four hex digits, so id 100 reads 0064.
  const struct {
    const char *Name;
    Bytes Path;
    std::string Text;
  } Cases[] = {
      {"Ethernet", Path({Pci(), Mac(0x52, 1), Ipv4()}), "MAC:52:53:54:55:56:57"},
      {"interface type 0", Path({Mac(0x00, 0)}), "MAC:00:01:02:03:04:05"},
      {"interface type 2: all 32 bytes", Path({Mac(0xF0, 2)}), Long(0xF0)},
      {"VLAN 100", Path({Pci(), Mac(0x52, 1), Vlan(100), Ipv4()}), "MAC:52:53:54:55:56:57\\0064"},
      {"VLAN 0: no suffix", Path({Mac(0x52, 1), Vlan(0)}), "MAC:52:53:54:55:56:57"},
      {"last non-zero VLAN counts", Path({Mac(0x52, 1), Vlan(5), Vlan(0xABC), Vlan(0)}), "MAC:52:53:54:55:56:57\\0ABC"},
      {"VLAN before the MAC node", Path({Vlan(7), Mac(0x52, 1)}), "MAC:52:53:54:55:56:57"},
      {"32 bytes with VLAN", Path({Mac(0x10, 6), Vlan(0xFFFF)}), Long(0x10) + "\\FFFF"},
      {"the first MAC node counts", Path({Mac(0x20, 1), Mac(0x30, 1)}), "MAC:20:21:22:23:24:25"},
      {"no MAC node", Path({Pci(), Ipv4()}), "<none>"},
      {"MAC node too short for its address", Path({TruncatedMac}), "<none>"},
      {"node shorter than its header", Path({ShortNode, Mac(0x52, 1)}), "<none>"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(TextOf(Case.Path), Case.Text) << Case.Name;
    // The longest text has 99 + 5 = 104 characters, and the strict comparison leaves room for the
    // terminator.
    EXPECT_LT(Case.Text.size(), MacTextLongLength) << Case.Name;
  }
}

}  // namespace
