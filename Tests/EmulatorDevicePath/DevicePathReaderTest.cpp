// The bounds-checked device-path reader: each kind of malformed path is named with the offset of
// the node at fault, valid paths report their size and instances.
#include "DevicePath/DevicePathReader.h"
#include "DevicePathTestBytes.h"

#include <gtest/gtest.h>

namespace {

// Exercises both ways into the checker: over a span, where the buffer's end bounds the walk, and
// over a bare pointer, where only the end node can stop it. The malformed table gives an error and
// a byte offset for each input; the valid paths then check the size, the multi-instance flag and
// the node iteration.
struct CheckCase {
  const char *Name;
  std::vector<uint8_t> Bytes;
  DevicePathError Error;
  size_t ErrorOffset;
};

// Offsets count from the start of the path. In NoEnd the 6-byte node is valid, so the fault lies
// at 6, where the next node should begin; OnlyInstanceEnd adds a 4-byte separator, which does not
// end the path, and gives 10.
TEST(DevicePathReader, MalformedPathsAreNamed) {
  const CheckCase Cases[] = {
      {"Empty", {}, DevicePathError::MissingEnd, 0},
      {"LengthBelowHeader", HexBytes("0101 0600 0001 0101 0300"), DevicePathError::NodeTooShort, 6},
      {"LengthZero", HexBytes("0101 0000"), DevicePathError::NodeTooShort, 0},
      {"NodeOverruns", HexBytes("0101 0600 0001 0101 0800 00"), DevicePathError::NodeOverrun, 6},
      {"HeaderOverruns", HexBytes("0101 0600 0001 7F"), DevicePathError::NodeOverrun, 6},
      {"NoEnd", Node(1, 1, "0001"), DevicePathError::MissingEnd, 6},
      {"OnlyInstanceEnd", HexBytes("0101 0600 0001 7F01 0400"), DevicePathError::MissingEnd, 10},
      {"LongEndNode", HexBytes("7FFF 0500 00"), DevicePathError::BadEndNode, 0},
  };
  for (const auto &Case : Cases) {
    DevicePathCheck Check = CheckDevicePath(std::span<const uint8_t>(Case.Bytes));
    EXPECT_EQ(Check.Error, Case.Error) << Case.Name;
    EXPECT_EQ(Check.ErrorOffset, Case.ErrorOffset) << Case.Name;
    EXPECT_FALSE(Check) << Case.Name;
  }
}

TEST(DevicePathReader, ValidPathReportsSizeAndInstances) {
  auto Single = PathOf({Node(2, 1, "D041030A 00000000"), Node(1, 1, "0001")});
  Single.push_back(0xEE);  // bytes after the end node are not part of the path
  DevicePathCheck Check = CheckDevicePath(std::span<const uint8_t>(Single));
  ASSERT_TRUE(Check);
  EXPECT_EQ(Check.Size, 12u + 6u + 4u);
  EXPECT_FALSE(Check.MultiInstance);

  auto Multi = PathOf({Node(1, 1, "0001"), EndInstanceNode(), Node(1, 1, "0002")});
  Check = CheckDevicePath(std::span<const uint8_t>(Multi));
  ASSERT_TRUE(Check);
  EXPECT_EQ(Check.Size, Multi.size());
  EXPECT_TRUE(Check.MultiInstance);

  std::vector<uint8_t> Kinds;
  // The separator is yielded as type 0x7F, but the final end node is not.
  for (DevicePathNodeView Node : DevicePathNodes(Multi)) Kinds.push_back(Node.Type());
  EXPECT_EQ(Kinds, (std::vector<uint8_t>{1, 0x7F, 1}));
}

TEST(DevicePathReader, BarePointerWalkStopsAtTheEnd) {
  auto Path = PathOf({Node(1, 1, "0001")});
  // The cast selects the overload that takes no length.
  DevicePathCheck Check = CheckDevicePath(static_cast<const void *>(Path.data()));
  ASSERT_TRUE(Check);
  EXPECT_EQ(Check.Size, Path.size());
  EXPECT_EQ(CheckDevicePath(static_cast<const void *>(nullptr)).Error, DevicePathError::NullPath);
  // Just the four header bytes exist, so the length of 2 must be refused before anything beyond
  // them is read.
  auto Short = HexBytes("0101 0200");
  EXPECT_EQ(CheckDevicePath(static_cast<const void *>(Short.data())).Error, DevicePathError::NodeTooShort);
}

}  // namespace
