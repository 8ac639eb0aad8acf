// Node access, file paths, firmware-volume file names, text and the forwarding to the utilities
// protocol.
#include <FakeFirmware.h>
#include <HostCpuFixture.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A utilities protocol good enough for appends: paths are walked to their end node, the
// result is pool memory as the real service returns.
struct FakeUtilities {
  static inline unsigned AppendCalls = 0;

  // The size takes in the closing end node, so a lone end node measures 4. Path must be a
  // well-formed path, since the walk is guided by the node lengths alone.
  static UINTN Size(const EFI_DEVICE_PATH_PROTOCOL *Path) { return DevicePathView::FromPointer(Path).Size(); }
  static UINTN EFIAPI GetDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path) { return Path ? Size(Path) : 0; }
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *First,
                                                           CONST EFI_DEVICE_PATH_PROTOCOL *Second) {
    AppendCalls++;
    // The first path loses its 4-byte end node, so that the second path's nodes follow directly
    // and its end node closes the result. HandlePath (10 bytes) joined to a 12-byte path gives 6 +
    // 12 = 18 bytes.
    UINTN FirstSize = Size(First) - 4;
    UINTN SecondSize = Size(Second);
    auto *Result = static_cast<uint8_t *>(AllocatePool(FirstSize + SecondSize));
    if (Result == nullptr) return nullptr;
    std::memcpy(Result, First, FirstSize);
    std::memcpy(Result + FirstSize, Second, SecondSize);
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
  }
};

struct FakeToText {
  static inline const EFI_DEVICE_PATH_PROTOCOL *LastPath = nullptr;
  // -1 is a value no conversion can store, so a later 0 proves both that the call came through and
  // that both flags were off.
  static inline int LastFlags = -1;
  static CHAR16 *EFIAPI ConvertDevicePathToText(CONST EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly,
                                                BOOLEAN AllowShortcuts) {
    LastPath = Path;
    // DisplayOnly lands in bit 1 and AllowShortcuts in bit 0, so each combination has its own
    // number: TRUE with FALSE gives 2, both FALSE gives 0.
    LastFlags = DisplayOnly * 2 + AllowShortcuts;
    static const CHAR16 Text[] = u"PciRoot(0x0)";
    // The copy includes the terminator (13 characters, 26 bytes) and belongs to the caller, who
    // releases it with FreePool.
    return static_cast<CHAR16 *>(AllocateCopyPool(sizeof(Text), Text));
  }
};

class DevicePathLibTest : public ::testing::Test {
 protected:
  // The utilities protocol has to be installed before DevicePathLibBind, which asserts when it
  // cannot find it. Just the two services assigned here can be called; a test that exercises
  // another must assign it first.
  DevicePathLibTest() {
    Utilities.GetDevicePathSize = FakeUtilities::GetDevicePathSize;
    Utilities.AppendDevicePath = FakeUtilities::AppendDevicePath;
    Firmware.InstallProtocol(gEfiDevicePathUtilitiesProtocolGuid, &Utilities);
    DevicePathLibBind();
  }

  static Bytes Copy(const void *Path, size_t Size) {
    auto *Start = static_cast<const uint8_t *>(Path);
    return Bytes(Start, Start + Size);
  }

  HostCpuFixture Cpu;
  FakeFirmware Firmware;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL Utilities{};
};

// PciRoot-like hardware node (type 1, sub-type 1, length 6) then the end node.
const Bytes HandlePath = {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F, 0x7F, 0xFF, 0x04, 0x00};

TEST_F(DevicePathLibTest, FileDevicePathBytes) {
  // A null handle: the file node alone, then the end node.
  EFI_DEVICE_PATH_PROTOCOL *Path = FileDevicePath(nullptr, u"\\A.EFI");
  ASSERT_NE(Path, nullptr);
  // The length 0x12 is the 4-byte header plus 14 bytes of text: six characters and the terminator,
  // two bytes each. With the end node the path takes 22 bytes, and the pool block must be exactly
  // that large.
  const Bytes ExpectedFile = {0x04, 0x04, 0x12, 0x00, '\\', 0, 'A', 0,    '.',  0,    'E',
                              0,    'F',  0,    'I',  0,    0, 0,   0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(Copy(Path, ExpectedFile.size()), ExpectedFile);
  EXPECT_EQ(Firmware.Boot().PoolSize(Path), ExpectedFile.size());
  FreePool(Path);

  // A handle with a device path: that path, then the file node.
  int Handle = 0;
  Bytes Device = HandlePath;
  Firmware.InstallHandleProtocol(&Handle, gEfiDevicePathProtocolGuid, Device.data());
  Path = FileDevicePath(&Handle, u"X");
  ASSERT_NE(Path, nullptr);
  // The handle's end node is gone from the middle: 6 bytes of hardware node, an 8-byte file node
  // (4 of header, 4 for "X" and its terminator), then one end node.
  const Bytes ExpectedDevice = {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F, 0x04, 0x04, 0x08,
                                0x00, 'X',  0,    0,    0,    0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(Copy(Path, ExpectedDevice.size()), ExpectedDevice);
  FreePool(Path);

  // The temporary node is freed; only the returned paths were live.
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), 0U);
}

TEST_F(DevicePathLibTest, FileDevicePathRefusesANameLongerThanANode) {
  std::u16string Long(40000, u'a');  // 80002 bytes with the terminator: above a 16-bit length
  EXPECT_EQ(FileDevicePath(nullptr, Long.c_str()), nullptr);
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), 0U);
  // The name "A" fits a node easily, so the null below comes from the refused allocation and not
  // from the length check.
  Firmware.Boot().FailPoolAllocation(1);
  EXPECT_EQ(FileDevicePath(nullptr, u"A"), nullptr);
}

TEST_F(DevicePathLibTest, DevicePathFromHandle) {
  int Handle = 0, Bare = 0;
  Bytes Device = HandlePath;
  Firmware.InstallHandleProtocol(&Handle, gEfiDevicePathProtocolGuid, Device.data());
  // The very pointer that was installed comes back, not a copy, so the caller must not free it. A
  // handle without the protocol, like Bare, gives null.
  EXPECT_EQ(static_cast<void *>(DevicePathFromHandle(&Handle)), Device.data());
  EXPECT_EQ(DevicePathFromHandle(&Bare), nullptr);
}

TEST_F(DevicePathLibTest, NodeHeaderAccessIsUnalignedSafe) {
  // One spare byte in front puts the length field at an odd address.
  uint8_t Storage[24] = {0, 0x04, 0x06, 0x14, 0x00};
  uint8_t *Node = Storage + 1;
  EXPECT_EQ(DevicePathType(Node), 0x04);
  EXPECT_EQ(DevicePathSubType(Node), 0x06);
  EXPECT_EQ(DevicePathNodeLength(Node), 20U);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(NextDevicePathNode(Node)), Node + 20);
  EXPECT_FALSE(IsDevicePathEndType(Node));

  // The new length exceeds Storage, which is harmless because the setter writes just the two
  // length bytes, low byte first.
  SetDevicePathNodeLength(Node, 0x1234);
  EXPECT_EQ(Node[2], 0x34);
  EXPECT_EQ(Node[3], 0x12);
  SetDevicePathEndNode(Node);
  EXPECT_EQ(Copy(Node, 4), (Bytes{0x7F, 0xFF, 0x04, 0x00}));
  EXPECT_TRUE(IsDevicePathEnd(Node));
  // An end-of-instance node is still of the end type but does not end the whole path, which is
  // what separates the two predicates.
  Node[1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  EXPECT_TRUE(IsDevicePathEndType(Node));
  EXPECT_FALSE(IsDevicePathEnd(Node));
}

TEST_F(DevicePathLibTest, NodeAssertions) {
  uint8_t Node[4] = {};
  struct Case {
    UINTN Length;
    bool Halts;
  };
  // The cases sit on both sides of each limit: 4 is the bare header, 0xFFFF the largest value the
  // 16-bit field can hold.
  for (Case C : {Case{3, true}, Case{4, false}, Case{0xFFFF, false}, Case{0x10000, true}}) {
    Cpu.ClearDebugOutput();
    EXPECT_EQ(Cpu.RunAndCatchHalt([&] { SetDevicePathNodeLength(Node, C.Length); }), C.Halts) << C.Length;
    if (C.Halts) {
      EXPECT_EQ(Cpu.LastAssertion(), "(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)");
    }
  }
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { DevicePathNodeLength(nullptr); }));
  // The text is the asserted condition with NULL expanded, so rewording the condition in the
  // library breaks this comparison.
  EXPECT_EQ(Cpu.LastAssertion(), "Node != ((void *) 0)");
}

TEST_F(DevicePathLibTest, FvFileNameOfNode) {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH FvFile{};
  // The length of 20 is the 4-byte header plus the 16-byte GUID.
  FvFile.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}};
  FvFile.FvFileName = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
  const EFI_GUID *Name = FvFileNameOfNode(&FvFile.Header);
  ASSERT_NE(Name, nullptr);
  // The result points into the node itself, right behind its header, so it is valid only as long
  // as the node is.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(Name), reinterpret_cast<const uint8_t *>(&FvFile) + 4);

  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Other = FvFile;
  Other.Header.SubType = MEDIA_PIWG_FW_VOL_DP;
  EXPECT_EQ(FvFileNameOfNode(&Other.Header), nullptr);
  Other = FvFile;
  Other.Header.Type = HARDWARE_DEVICE_PATH;
  EXPECT_EQ(FvFileNameOfNode(&Other.Header), nullptr);
  // A node too short to hold the GUID names no file.
  Other = FvFile;
  // A length of 8 leaves 4 bytes behind the header, where the GUID needs 16.
  Other.Header.Length[0] = 8;
  EXPECT_EQ(FvFileNameOfNode(&Other.Header), nullptr);
}

TEST_F(DevicePathLibTest, DevicePathToTextUsesTheProtocolWithBothFlagsOff) {
  Bytes Device = HandlePath;
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Device.data());
  EXPECT_EQ(DevicePathToText(Path), nullptr);  // absent: no text, and looked up again next time

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL ToText{};
  ToText.ConvertDevicePathToText = FakeToText::ConvertDevicePathToText;
  Firmware.InstallProtocol(gEfiDevicePathToTextProtocolGuid, &ToText);
  CHAR16 *Text = DevicePathToText(Path);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text), u"PciRoot(0x0)");
  EXPECT_EQ(FakeToText::LastPath, Path);
  EXPECT_EQ(FakeToText::LastFlags, 0);
  FreePool(Text);
  FreePool(DevicePathToText(Path));
  // Three conversions make two lookups: the first finds nothing and is not remembered, the second
  // finds the protocol, and the third reuses it.
  EXPECT_EQ(Firmware.LocateProtocolCalls(gEfiDevicePathToTextProtocolGuid), 2U);
}

TEST_F(DevicePathLibTest, BindingAssertsWithoutTheUtilities) {
  // Installing null takes away the protocol the fixture's constructor installed, so binding again
  // ends in Not Found.
  Firmware.InstallProtocol(gEfiDevicePathUtilitiesProtocolGuid, nullptr);
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { DevicePathLibBind(); }));
  EXPECT_NE(Cpu.DebugOutput().find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos);
  EXPECT_EQ(Cpu.LastAssertion(), "!EFI_ERROR (Status)");
}

}  // namespace
