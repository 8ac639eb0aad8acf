// The device-path protocols as firmware sees them on a platform: utilities semantics (null
// arguments, end nodes, instances), pool results that the platform accounts for, and the to-text
// and from-text members.
#include "DevicePath/DevicePathProtocols.h"
#include "DevicePathTestBytes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Emulator;

namespace {

// Runs the installed protocols through the interface pointers that firmware would locate, on a
// platform of its own for each test. SetUp installs and locates them and then notes the pool
// usage; the tests pass results through Take or TakeText, which copy and free them, and TearDown
// compares the usage with that note. Results must therefore be taken one at a time, since Take
// expects its result to be the sole allocation beyond the baseline. A last test without the
// fixture calls the members with no platform active.
class DevicePathProtocols : public testing::Test {
 protected:
  void SetUp() override {
    // The qualification is needed: inside this fixture the plain name DevicePathProtocols means
    // the fixture itself. The install has to come before the lookups below, which find the
    // protocols by GUID.
    ASSERT_EQ(Emulator::DevicePathProtocols::Install(Machine), EFI_SUCCESS);
    Utilities = Machine.LocateProtocol<EFI_DEVICE_PATH_UTILITIES_PROTOCOL>(gEfiDevicePathUtilitiesProtocolGuid);
    ToText = Machine.LocateProtocol<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>(gEfiDevicePathToTextProtocolGuid);
    FromText = Machine.LocateProtocol<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>(gEfiDevicePathFromTextProtocolGuid);
    ASSERT_TRUE(Utilities && ToText && FromText);
    // Noted last, so that pool memory still held from the installation counts as baseline and not
    // as a leak.
    Baseline = Machine.MemoryInUse(EfiBootServicesData).Pool;
  }
  void TearDown() override {
    // Every result was taken (copied and freed): nothing may be left in the pool.
    EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool, Baseline);
  }

  static const EFI_DEVICE_PATH_PROTOCOL *Dp(const std::vector<uint8_t> &Bytes) {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  }

  // Copies a path result out of the pool and frees it; checks that the allocation is exactly
  // the path's size. A null result gives nullopt.
  std::optional<std::vector<uint8_t>> Take(EFI_DEVICE_PATH_PROTOCOL *Result, size_t Size = 0) {
    if (Result == nullptr) return std::nullopt;
    // Size 0 means a whole path, measured by walking to its end node. A single node has no end
    // node to stop at, so callers that take one must pass its size.
    if (Size == 0) Size = Utilities->GetDevicePathSize(Result);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool.Bytes - Baseline.Bytes, Size);
    auto *Bytes = reinterpret_cast<uint8_t *>(Result);
    std::vector<uint8_t> Copy(Bytes, Bytes + Size);
    Machine.FreePool(Result);
    return Copy;
  }
  // Copies up to the terminating NUL. The allocation size is not checked here, but text left
  // unfreed would still show in TearDown.
  std::optional<std::u16string> TakeText(CHAR16 *Text) {
    if (Text == nullptr) return std::nullopt;
    std::u16string Copy(Text);
    Machine.FreePool(Text);
    return Copy;
  }

  Platform Machine;
  // Declared after Machine because it is built from it; members are destroyed in reverse order, so
  // the scope ends while the platform still exists.
  PlatformScope Scope{Machine};
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL *Utilities = nullptr;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = nullptr;
  MemoryUsage Baseline;

  const std::vector<uint8_t> NodeA = Node(1, 1, "0001");
  const std::vector<uint8_t> NodeB = Node(1, 1, "0002");
  // Uses NodeA, so it must stay below it: members are initialized in declaration order. The path
  // has 12 + 6 + 4 = 22 bytes.
  const std::vector<uint8_t> PathA = PathOf({Node(2, 1, "D041030A 00000000"), NodeA});
  const std::vector<uint8_t> PathB = PathOf({NodeB});
  // The first node gives its length as 3, less than its own 4-byte header, so the valid end node
  // behind it is never reached.
  const std::vector<uint8_t> Malformed = HexBytes("0101 0300 7FFF 0400");
};

TEST_F(DevicePathProtocols, SizeAndDuplicate) {
  EXPECT_EQ(Utilities->GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(Utilities->GetDevicePathSize(Dp(PathA)), PathA.size());
  EXPECT_EQ(Utilities->GetDevicePathSize(Dp(Malformed)), 0u);
  EXPECT_EQ(Utilities->DuplicateDevicePath(nullptr), nullptr);
  EXPECT_EQ(Utilities->DuplicateDevicePath(Dp(Malformed)), nullptr);
  EXPECT_EQ(Take(Utilities->DuplicateDevicePath(Dp(PathA))), PathA);
}

TEST_F(DevicePathProtocols, AppendDevicePath) {
  struct Case {
    // A null pointer here becomes a null argument in the call, and nullopt expects a null result.
    const char *Name;
    const std::vector<uint8_t> *First, *Second;
    std::optional<std::vector<uint8_t>> Expected;
  };
  auto End = EndNode();
  const Case Cases[] = {
      {"BothNull", nullptr, nullptr, End},
      {"SecondNull", &PathA, nullptr, PathA},
      {"FirstNull", nullptr, &PathB, PathB},
      {"Both", &PathA, &PathB, PathOf({Node(2, 1, "D041030A 00000000"), NodeA, NodeB})},
      {"FirstOnlyEnd", &End, &PathB, PathB},
      {"SecondMalformed", &PathA, &Malformed, std::nullopt},
      {"FirstMalformed", &Malformed, &PathB, std::nullopt},
  };
  for (const auto &C : Cases) {
    auto Result =
        Take(Utilities->AppendDevicePath(C.First ? Dp(*C.First) : nullptr, C.Second ? Dp(*C.Second) : nullptr));
    EXPECT_EQ(Result, C.Expected) << C.Name;
  }
}

TEST_F(DevicePathProtocols, AppendDeviceNode) {
  auto End = EndNode();
  // Length 2 is below the 4-byte header, so the node is refused even though the path it would join
  // is valid.
  auto ShortNode = HexBytes("0101 0200");
  EXPECT_EQ(Take(Utilities->AppendDeviceNode(Dp(PathB), Dp(NodeA))), PathOf({NodeB, NodeA}));
  EXPECT_EQ(Take(Utilities->AppendDeviceNode(nullptr, Dp(NodeA))), PathOf({NodeA}));
  EXPECT_EQ(Take(Utilities->AppendDeviceNode(Dp(PathB), nullptr)), PathB);
  EXPECT_EQ(Take(Utilities->AppendDeviceNode(nullptr, nullptr)), End);
  // Appending an end node adds nothing: the result has one end node, not two.
  EXPECT_EQ(Take(Utilities->AppendDeviceNode(Dp(PathB), Dp(End))), PathB);
  EXPECT_EQ(Utilities->AppendDeviceNode(Dp(PathB), Dp(ShortNode)), nullptr);
  EXPECT_EQ(Utilities->AppendDeviceNode(Dp(Malformed), Dp(NodeA)), nullptr);
}

TEST_F(DevicePathProtocols, InstancesAppendAndWalk) {
  // The two null arguments differ: without an instance there is no result, while a null path in
  // the next line counts as no path yet and gives the instance alone.
  EXPECT_EQ(Utilities->AppendDevicePathInstance(Dp(PathA), nullptr), nullptr);
  EXPECT_EQ(Take(Utilities->AppendDevicePathInstance(nullptr, Dp(PathB))), PathB);
  auto Two = Take(Utilities->AppendDevicePathInstance(Dp(PathB), Dp(PathA)));
  ASSERT_TRUE(Two);
  // The first path's end node gives way to an end-of-instance node, and only the last one ends the
  // whole: 6 + 4 + 12 + 6 + 4 = 32 bytes.
  EXPECT_EQ(*Two, PathOf({NodeB, EndInstanceNode(), Node(2, 1, "D041030A 00000000"), NodeA}));
  EXPECT_TRUE(Utilities->IsDevicePathMultiInstance(Dp(*Two)));
  EXPECT_FALSE(Utilities->IsDevicePathMultiInstance(Dp(PathA)));
  EXPECT_FALSE(Utilities->IsDevicePathMultiInstance(nullptr));

  // Walking the two instances yields each as a path of its own, then a null cursor.
  auto *Cursor = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Dp(*Two));
  UINTN Size = 0;
  auto First = Take(Utilities->GetNextDevicePathInstance(&Cursor, &Size));
  EXPECT_EQ(First, PathB);
  // The size counts the end node that the copy gets: 6 + 4 = 10 for the first instance, 22 for the
  // second.
  EXPECT_EQ(Size, PathB.size());
  ASSERT_NE(Cursor, nullptr);
  auto Second = Take(Utilities->GetNextDevicePathInstance(&Cursor, &Size));
  EXPECT_EQ(Second, PathA);
  EXPECT_EQ(Size, PathA.size());
  EXPECT_EQ(Cursor, nullptr);
  // A null cursor means the walk is over; Size is reset to 0 and does not keep the 22 of the last
  // call.
  EXPECT_EQ(Utilities->GetNextDevicePathInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Size, 0u);

  // A malformed path leaves the cursor where it was.
  Cursor = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Dp(Malformed));
  EXPECT_EQ(Utilities->GetNextDevicePathInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Cursor, Dp(Malformed));
  EXPECT_EQ(Utilities->GetNextDevicePathInstance(nullptr, &Size), nullptr);
}

TEST_F(DevicePathProtocols, CreateDeviceNode) {
  // A length of 3 cannot hold the 4-byte header. The smallest length above it that is tried is 6,
  // giving a header and two zeroed body bytes.
  EXPECT_EQ(Utilities->CreateDeviceNode(1, 1, 3), nullptr);
  EXPECT_EQ(Take(Utilities->CreateDeviceNode(3, 5, 6), 6), HexBytes("0305 0600 0000"));
}

TEST_F(DevicePathProtocols, ToText) {
  // The Pci body holds the function before the device, so 02 1F reads as Pci(0x1F,0x2). The Ata
  // node shows the display-only flag, which drops Primary and Master.
  auto Path = PathOf({Node(2, 1, "D041030A 00000000"), Node(1, 1, "021F"), Node(3, 1, "00000000")});
  EXPECT_EQ(TakeText(ToText->ConvertDevicePathToText(Dp(Path), FALSE, FALSE)),
            u"PciRoot(0x0)/Pci(0x1F,0x2)/Ata(Primary,Master,0x0)");
  EXPECT_EQ(TakeText(ToText->ConvertDevicePathToText(Dp(Path), TRUE, FALSE)), u"PciRoot(0x0)/Pci(0x1F,0x2)/Ata(0x0)");
  // The temporary node lives until the end of the full expression, so the pointer into it holds
  // for the whole call.
  EXPECT_EQ(TakeText(ToText->ConvertDeviceNodeToText(Dp(Node(1, 1, "021F")), FALSE, FALSE)), u"Pci(0x1F,0x2)");
  EXPECT_EQ(ToText->ConvertDevicePathToText(Dp(Malformed), FALSE, FALSE), nullptr);
  EXPECT_EQ(ToText->ConvertDevicePathToText(nullptr, FALSE, FALSE), nullptr);
  EXPECT_EQ(ToText->ConvertDeviceNodeToText(Dp(HexBytes("0101 0000")), FALSE, FALSE), nullptr);
}

TEST_F(DevicePathProtocols, FromText) {
  // This local hides the builder of the same name, hence ::Node below. The size is passed because
  // a single node has no end node.
  auto Node = Take(FromText->ConvertTextToDeviceNode(u"Pci(0x1F,0x2)"), 6);
  EXPECT_EQ(Node, ::Node(1, 1, "021F"));
  EXPECT_EQ(Take(FromText->ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x1F,0x2)")),
            PathOf({::Node(2, 1, "D041030A 00000000"), ::Node(1, 1, "021F")}));
  EXPECT_EQ(FromText->ConvertTextToDevicePath(u"Pci(0x1F"), nullptr);
  // Both nodes are valid, but the text of one node may not contain a second.
  EXPECT_EQ(FromText->ConvertTextToDeviceNode(u"Pci(0x1,0x0)/Pci(0x2,0x0)"), nullptr);
  EXPECT_EQ(FromText->ConvertTextToDevicePath(nullptr), nullptr);
}

// The inputs are valid, so the null results come from the absence of a PlatformScope: there is no
// platform whose pool could hold them.
TEST(DevicePathProtocolsOutsidePlatform, MembersNeedAnActivePlatform) {
  auto Path = PathOf({Node(1, 1, "0001")});
  const auto &Utilities = DevicePathUtilities::Protocol();
  EXPECT_EQ(Utilities.DuplicateDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data())), nullptr);
  EXPECT_EQ(DevicePathFromTextProtocol::Protocol().ConvertTextToDevicePath(u"Pci(0x0,0x0)"), nullptr);
}

}  // namespace
