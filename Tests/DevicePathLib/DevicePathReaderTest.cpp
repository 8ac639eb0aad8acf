// The shared device-path reader on real node bytes: each malformed path is refused with the
// offending node's offset, valid paths give their size, nodes and instances, and a walk through a
// bare pointer never reads past the path it describes.
#include <Library/DevicePathReader.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Concatenates the parts in order and adds nothing of its own, so a case that needs an end node
// must list one. This lets a test leave it out or place it wrongly.
Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

// PciRoot(0x0), Pci(0x0,0x1) and a file-path node naming "\a", as firmware writes them.
const Bytes PciRoot = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00};
const Bytes Pci = {0x01, 0x01, 0x06, 0x00, 0x00, 0x01};
// The length of 10 is the 4-byte header and three 16-bit characters, the terminator among them.
const Bytes File = {0x04, 0x04, 0x0A, 0x00, '\\', 0x00, 'a', 0x00, 0x00, 0x00};
const Bytes EndEntire = {0x7F, 0xFF, 0x04, 0x00};
// Differs from EndEntire in the sub-type alone: it closes one instance, and further nodes must
// follow up to an EndEntire node.
const Bytes EndInstance = {0x7F, 0x01, 0x04, 0x00};

// One row of the table: the bytes, how strictly end nodes are measured, and the outcome. Offset
// has two meanings, chosen by Error, and the loop below reads it accordingly.
struct BufferCase {
  const char *Name;
  Bytes Path;
  DevicePathEndLength EndLength;
  DevicePathError Error;
  UINTN Offset;  // the offending node, or the valid path's size
};

TEST(DevicePathView, BuffersAreCheckedNodeByNode) {
  // Exact accepts end nodes of 4 bytes only. AtLeastHeader also takes longer ones and counts their
  // full length, so the lenient case with a 6-byte end-of-instance node measures 6 + 6 + 4 = 16. A
  // length below the header is refused in both modes.
  constexpr auto Exact = DevicePathEndLength::Exact;
  constexpr auto Lenient = DevicePathEndLength::AtLeastHeader;
  // Offsets count from the start of the path. In "node past the buffer" the bad node starts at 12,
  // behind PciRoot, and claims 8 bytes where 5 are left. Where no end node turns up, the offset is
  // the point at which the bytes ran out, such as 12 + 6 = 18.
  const BufferCase Cases[] = {
      {"one instance", Join({PciRoot, Pci, EndEntire}), Exact, DevicePathError::None, 22},
      {"bytes after the end node", Join({Pci, EndEntire, {0xEE, 0xEE}}), Exact, DevicePathError::None, 10},
      {"end node alone", EndEntire, Exact, DevicePathError::None, 4},
      {"empty buffer", {}, Exact, DevicePathError::MissingEnd, 0},
      {"length 0", {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}, Exact, DevicePathError::NodeTooShort, 0},
      {"length 3 after a node", Join({PciRoot, {0x01, 0x01, 0x03, 0x00}, EndEntire}), Exact,
       DevicePathError::NodeTooShort, 12},
      {"node past the buffer", Join({PciRoot, {0x01, 0x01, 0x08, 0x00, 0x00}}), Exact, DevicePathError::NodeOverrun,
       12},
      {"length 0xFFFF in a short buffer",
       {0x01, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
       Exact,
       DevicePathError::NodeOverrun,
       0},
      {"header cut short", Join({Pci, {0x7F, 0xFF, 0x04}}), Exact, DevicePathError::NodeOverrun, 6},
      {"no end node", Join({PciRoot, Pci}), Exact, DevicePathError::MissingEnd, 18},
      {"only an end-of-instance node", Join({Pci, EndInstance}), Exact, DevicePathError::MissingEnd, 10},
      {"long end node", {0x7F, 0xFF, 0x05, 0x00, 0x00}, Exact, DevicePathError::BadEndNode, 0},
      {"long end-of-instance node", Join({Pci, {0x7F, 0x01, 0x06, 0x00, 0, 0}, EndEntire}), Exact,
       DevicePathError::BadEndNode, 6},
      {"long end node, lenient", {0x7F, 0xFF, 0x05, 0x00, 0x00}, Lenient, DevicePathError::None, 5},
      {"long end-of-instance node, lenient", Join({Pci, {0x7F, 0x01, 0x06, 0x00, 0, 0}, EndEntire}), Lenient,
       DevicePathError::None, 16},
      {"end node below the header, lenient", {0x7F, 0xFF, 0x02, 0x00}, Lenient, DevicePathError::NodeTooShort, 0},
      {"type 0x7F, sub-type 0: an ordinary node", Join({{0x7F, 0x00, 0x06, 0x00, 0, 0}, EndEntire}), Exact,
       DevicePathError::None, 10},
  };
  for (const BufferCase &Case : Cases) {
    DevicePathView View = DevicePathView::FromBuffer(Case.Path.data(), Case.Path.size(), Case.EndLength);
    EXPECT_EQ(View.Error(), Case.Error) << Case.Name;
    if (Case.Error == DevicePathError::None) {
      EXPECT_TRUE(View) << Case.Name;
      EXPECT_EQ(View.Size(), Case.Offset) << Case.Name;
      EXPECT_EQ(View.Bytes(), Case.Path.data()) << Case.Name;
    } else {
      EXPECT_FALSE(View) << Case.Name;
      EXPECT_EQ(View.ErrorOffset(), Case.Offset) << Case.Name;
      // A refused path shows size 0 and empty ranges, so a caller that iterates without testing
      // the view visits nothing.
      EXPECT_EQ(View.Size(), 0u) << Case.Name;
      EXPECT_TRUE(View.Nodes().IsEmpty()) << Case.Name;
      EXPECT_TRUE(View.Instances().begin() == View.Instances().end()) << Case.Name;
    }
  }
  EXPECT_EQ(DevicePathView::FromBuffer(nullptr, 4).Error(), DevicePathError::NullPath);
  EXPECT_FALSE(DevicePathView());
}

TEST(DevicePathView, NodesAndInstancesOfAMultiInstancePath) {
  // Two instances with an empty one between them: PciRoot/Pci, (empty), PciRoot/File.
  const Bytes Path = Join({PciRoot, Pci, EndInstance, EndInstance, PciRoot, File, EndEntire});
  DevicePathView View = DevicePathView::FromBuffer(Path.data(), Path.size());
  ASSERT_TRUE(View);
  EXPECT_EQ(View.Size(), Path.size());
  EXPECT_EQ(View.SizeWithoutEnd(), Path.size() - 4);
  // Sizes of an instance leave out the node that closes it: PciRoot and Pci make 12 + 6 = 18.
  EXPECT_EQ(View.FirstInstanceSize(), 18u);
  EXPECT_TRUE(View.IsMultiInstance());

  std::vector<std::pair<uint8_t, uint8_t>> Kinds;
  // End-of-instance nodes appear in this walk, while the final end node does not.
  for (DevicePathNode Node : View.Nodes()) Kinds.emplace_back(Node.Type(), Node.SubType());
  EXPECT_EQ(Kinds, (std::vector<std::pair<uint8_t, uint8_t>>{{2, 1}, {1, 1}, {0x7F, 1}, {0x7F, 1}, {2, 1}, {4, 4}}));

  struct Seen {
    UINTN Offset;
    UINTN Size;
    UINTN Nodes;
    bool operator==(const Seen &) const = default;
  };
  std::vector<Seen> Instances;
  for (DevicePathInstance Instance : View.Instances()) {
    UINTN Nodes = 0;
    for (DevicePathNode Node : Instance.Nodes()) {
      // Within an instance no end node of either kind is handed out, unlike in the walk over the
      // whole path above.
      EXPECT_FALSE(Node.IsEnd());
      Nodes++;
    }
    EXPECT_EQ(Instance.Bytes, Path.data() + Instance.Offset);
    Instances.push_back({Instance.Offset, Instance.Size, Nodes});
  }
  // Each instance starts 4 bytes behind the end of the one before, past its separator: 0 + 18 + 4
  // = 22, then 22 + 0 + 4 = 26. Two separators in a row yield an instance of size 0 instead of
  // being skipped.
  EXPECT_EQ(Instances, (std::vector<Seen>{{0, 18, 2}, {22, 0, 0}, {26, 22, 2}}));

  // A type-0x7F node of another sub-type neither ends an instance nor the path.
  const Bytes Odd = Join({Pci, {0x7F, 0x00, 0x06, 0x00, 0, 0}, Pci, EndEntire});
  DevicePathView OddView = DevicePathView::FromBuffer(Odd.data(), Odd.size());
  ASSERT_TRUE(OddView);
  EXPECT_FALSE(OddView.IsMultiInstance());
  // All three nodes count towards the single instance: 6 + 6 + 6 = 18.
  EXPECT_EQ(OddView.FirstInstanceSize(), 18u);
  EXPECT_EQ((*OddView.Instances().begin()).Size, 18u);

  // The tail from offset 26 holds the last instance and the final end node, which makes it a
  // complete path by itself.
  DevicePathView Single = DevicePathView::FromBuffer(Path.data() + 26, Path.size() - 26);
  ASSERT_TRUE(Single);
  EXPECT_FALSE(Single.IsMultiInstance());
  DevicePathNode Last = *++Single.Nodes().begin();
  EXPECT_TRUE(Last.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP));
  EXPECT_EQ(Last.BodySize(), 6u);
  EXPECT_EQ(Last.Body()[0], '\\');
}

TEST(DevicePathView, BarePointersAreWalkedOnlyWhereTheNodesLead) {
  const Bytes Path = Join({PciRoot, Pci, EndEntire});
  DevicePathView View = DevicePathView::FromPointer(Path.data());
  ASSERT_TRUE(View);
  EXPECT_EQ(View.Size(), Path.size());
  EXPECT_EQ(DevicePathView::FromPointer(nullptr).Error(), DevicePathError::NullPath);

  // A length of 2 is less than the header, so the walk has to stop here; stepping on by it would
  // read a header from the middle of this one.
  const Bytes Short = {0x01, 0x01, 0x02, 0x00};
  EXPECT_EQ(DevicePathView::FromPointer(Short.data()).Error(), DevicePathError::NodeTooShort);

  // Nodes that never end: the walk gives up at DevicePathMaxSize, reading only node headers
  // inside this buffer (the sanitizer build would see anything beyond it).
  constexpr UINTN NodeLength = 0xFFFC;
  // Rounding down and adding one node makes the buffer larger than DevicePathMaxSize, so each
  // header the walk reads before giving up lies inside it.
  Bytes Endless((DevicePathMaxSize / NodeLength + 1) * NodeLength);
  for (UINTN Offset = 0; Offset < Endless.size(); Offset += NodeLength) {
    Endless[Offset] = 0x01;
    Endless[Offset + 1] = 0x01;
    // The length is stored low byte first, 0xFC then 0xFF. The type written above is not an end
    // type, so nothing but the limit stops the walk.
    Endless[Offset + 2] = uint8_t(NodeLength);
    Endless[Offset + 3] = uint8_t(NodeLength >> 8);
  }
  DevicePathView Unended = DevicePathView::FromPointer(Endless.data());
  EXPECT_EQ(Unended.Error(), DevicePathError::MissingEnd);
  // The same error is expected when the size is known: the nodes fill the buffer exactly and none
  // of them ends the path.
  EXPECT_EQ(DevicePathView::FromBuffer(Endless.data(), Endless.size()).Error(), DevicePathError::MissingEnd);
}

}  // namespace
