// Expanding short-form device paths: whole devices, hard-drive partitions with the HDDP cache
// and relative file paths on the emulated storage stack (GPT disks with FAT partitions, the
// partition and FAT drivers), and on hand-made devices where the order of handles matters.
#include "BmStorageFixture.h"

#include "InternalBm.h"

using namespace BmTest;

namespace {

// Bytes of a path through a bare pointer (a handle's, or an answer of the iterator).
Bytes BytesOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return {};
  const auto *Raw = reinterpret_cast<const uint8_t *>(Path);
  return Bytes(Raw, Raw + GetDevicePathSize(Path));
}

// Path without its end node, then the nodes of Tail (end node included).
Bytes Append(const Bytes &Path, const Bytes &Tail) {
  Bytes Out(Path.begin(), Path.end() - 4);
  Out.insert(Out.end(), Tail.begin(), Tail.end());
  return Out;
}

const Bytes RemovableFile = PathBuilder().File(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();

// The last node before the end node, ended (the hard-drive node of a partition's path).
Bytes LastNode(const Bytes &Path) {
  size_t Offset = 0;
  size_t Last = 0;
  while (Path[Offset] != 0x7F) {
    Last = Offset;
    Offset += Path[Offset + 2] | Path[Offset + 3] << 8;
  }
  Bytes Out(Path.begin() + Last, Path.begin() + Offset);
  Out.insert(Out.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Out;
}

class BmShortForm : public BmStorageFixture {
 public:
  BmShortForm() { BmForgetRamDiskProtocol(); }

  // Every answer of the iterator for Option, in order; each is freed as the next is asked for.
  std::vector<Bytes> Expand(Bytes Option) {
    std::vector<Bytes> Answers;
    EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
    for (int Round = 0; Round < 32; Round++) {
      EFI_DEVICE_PATH_PROTOCOL *Next = BmGetNextLoadOptionDevicePath(AsPath(Option), Previous);
      if (Previous != nullptr) gBS->FreePool(Previous);
      if (Next == nullptr) return Answers;
      Answers.push_back(BytesOf(Next));
      Previous = Next;
    }
    ADD_FAILURE() << "the iterator does not end";
    if (Previous != nullptr) gBS->FreePool(Previous);
    return Answers;
  }

  // The paths of the file-system handles, in handle order.
  std::vector<Bytes> FileSystemPaths() {
    std::vector<Bytes> Out;
    for (EFI_HANDLE Handle : Machine.HandlesWith(gEfiSimpleFileSystemProtocolGuid))
      Out.push_back(BytesOf(DevicePathFromHandle(Handle)));
    return Out;
  }

  std::optional<Bytes> Hddp(uint32_t *Attributes = nullptr) {
    return GetVariable(BmHardDriveCacheVariableName, Attributes, BmHardDriveCacheGuid);
  }
  void SetHddp(const Bytes &Data) { SetVariable(BmHardDriveCacheVariableName, Data, 3, BmHardDriveCacheGuid); }
};

const Bytes Sata0 = PathBuilder().PciRoot().Pci(0x1F, 2).Sata(0).Build();
const Bytes Sata1 = PathBuilder().PciRoot().Pci(0x1F, 2).Sata(1).Build();
const Bytes Sata2 = PathBuilder().PciRoot().Pci(0x1F, 2).Sata(2).Build();
const Bytes Stick = PathBuilder().PciRoot().Pci(0x14).Usb(3).Build();

// ---- Full paths ---------------------------------------------------------------------------

TEST_F(BmShortForm, AFullPathIsItsOwnOnlyAnswerAndAMalformedOneHasNone) {
  Bytes Volume = PathBuilder().PciRoot().Pci(1).Build();
  AddFileSystem(NewHandle(Volume));
  Bytes Full = Append(Volume, PathBuilder().File(u"\\EFI\\x.efi").Build());
  EXPECT_EQ(Expand(Full), std::vector<Bytes>{Full});

  // A node shorter than its header, and a first node running past the end node's place.
  Bytes Short = Full;
  Short[2] = 2;
  EXPECT_TRUE(Expand(Short).empty());
  EXPECT_EQ(BmGetNextLoadOptionDevicePath(nullptr, nullptr), nullptr);
}

// ---- Whole devices ------------------------------------------------------------------------

TEST_F(BmShortForm, AWholeDiskIsConnectedAndGivesEachOfItsFileSystemsInHandleOrder) {
  Disk("a.img", Gpt({Fat("ESP"), Fat("DATA")}), Sata0, false);
  Disk("b.img", Gpt({Fat("OTHER")}, 2), Sata1, false);
  ASSERT_TRUE(FileSystemPaths().empty()) << "nothing is connected yet";

  std::vector<Bytes> Answers = Expand(Sata0);
  // Only the file systems of the named disk, each with the default file.
  std::vector<Bytes> Expected;
  for (const Bytes &Volume : FileSystemPaths()) {
    if (std::equal(Sata0.begin(), Sata0.end() - 4, Volume.begin())) Expected.push_back(Append(Volume, RemovableFile));
  }
  ASSERT_EQ(Expected.size(), 2u);
  EXPECT_EQ(Answers, Expected);
}

TEST_F(BmShortForm, ADeviceThatIsItselfAFileSystemHasOneAnswer) {
  Disk("stick.img", Fat("STICK"), Stick, true);
  EXPECT_EQ(Expand(Stick), std::vector<Bytes>{Append(Stick, RemovableFile)});
  // Connected now: the file system covers the whole path, still one answer.
  EXPECT_EQ(Expand(Stick), std::vector<Bytes>{Append(Stick, RemovableFile)});
}

// ---- Hard-drive short form and the HDDP cache -----------------------------------------------

class BmHardDrive : public BmShortForm {
 public:
  Bytes Partition;  // the second partition of the disk on Sata(2)
  Bytes Node;       // its hard-drive node
  Bytes Option;     // HD(..)/\EFI\BOOT\BOOTX64.EFI
  Bytes Expected;   // the full path of the option

  BmHardDrive() {
    EFI_HANDLE Handle = Disk("disk.img", Gpt({Fat("ESP"), Fat("DATA")}), Sata2, false);
    // The partition's node as the partition driver makes it (connected once to learn it, then
    // disconnected again so that the expansion has to connect).
    gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
    for (const Bytes &Volume : FileSystemPaths()) Partition = Volume;
    gBS->DisconnectController(Handle, nullptr, nullptr);
    Node = LastNode(Partition);
    Option = Append(Node, RemovableFile);
    Expected = Append(Partition, RemovableFile);
  }
  Bytes Elsewhere(const Bytes &Port) { return Append(Port, Node); }
};

TEST_F(BmHardDrive, TheFirstBootSearchesAndFillsTheCacheWithTheDevice) {
  ASSERT_EQ(Partition.size(), Sata2.size() - 4 + 42 + 4);
  EXPECT_FALSE(Hddp().has_value());
  EXPECT_EQ(Expand(Option), std::vector<Bytes>{Expected}) << "one answer, then none";
  uint32_t Attributes = 0;
  EXPECT_EQ(Hddp(&Attributes), Partition);
  EXPECT_EQ(Attributes, 3u);
}

TEST_F(BmHardDrive, APartitionThatMovedIsFoundAndGoesFirstAheadOfItsOldPlace) {
  Bytes Other = Append(Sata1, PathBuilder().HardDrive(7).Build());
  SetHddp(Join({Elsewhere(Sata0), Other}));  // the last boot found it on Sata(0)
  EXPECT_EQ(Expand(Option), std::vector<Bytes>{Expected});
  EXPECT_EQ(Hddp(), Join({Partition, Elsewhere(Sata0), Other}));

  // The next boot finds it first in the cache and leaves the cache as it is.
  EXPECT_EQ(Expand(Option), std::vector<Bytes>{Expected});
  EXPECT_EQ(Hddp(), Join({Partition, Elsewhere(Sata0), Other}));
}

TEST_F(BmHardDrive, ACachedPartitionUsedAgainMovesToTheFront) {
  Bytes Other = Append(Sata1, PathBuilder().HardDrive(7).Build());
  SetHddp(Join({Other, Partition}));
  EXPECT_EQ(Expand(Option), std::vector<Bytes>{Expected});
  EXPECT_EQ(Hddp(), Join({Partition, Other}));
}

TEST_F(BmHardDrive, AMalformedCacheIsDeletedAndRebuilt) {
  Bytes Good = Join({Partition});
  struct Case {
    const char *Name;
    Bytes Data;
  };
  Bytes ShortNode = Good;
  ShortNode[2] = 3, ShortNode[3] = 0;
  Bytes Overrun = Good;
  Overrun[2] = 0xF0, Overrun[3] = 0x0F;
  Bytes NoEnd(Good.begin(), Good.end() - 4);
  Bytes LongEnd = Good;
  LongEnd[LongEnd.size() - 2] = 8;
  LongEnd.insert(LongEnd.end(), {0, 0, 0, 0});
  Bytes Trailing = Good;
  Trailing.insert(Trailing.end(), {1, 2, 3});
  const Case Cases[] = {{"node shorter than its header", ShortNode},
                        {"node past the end", Overrun},
                        {"no end node", NoEnd},
                        {"end node of 8 bytes", LongEnd},
                        {"bytes after the end node", Trailing},
                        {"a lone byte", {0x04}}};
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    SetHddp(Item.Data);
    EXPECT_EQ(Expand(Option), std::vector<Bytes>{Expected});
    EXPECT_EQ(Hddp(), Partition);
  }
}

TEST_F(BmHardDrive, ANodeShorterThanItsFieldsIsNeverAHardDriveNode) {
  Bytes Truncated = Node;
  Truncated.erase(Truncated.begin() + 41, Truncated.begin() + 42);  // 41 bytes: no signature type
  Truncated[2] = 41;
  EXPECT_TRUE(Expand(Append(Truncated, RemovableFile)).empty());
  EXPECT_FALSE(Hddp().has_value());

  // A cached device whose own hard-drive node is short is not taken from the cache either.
  Bytes ShortCached = Append(Sata0, Truncated);
  SetHddp(ShortCached);
  EXPECT_EQ(Expand(Option), std::vector<Bytes>{Expected});
  EXPECT_EQ(Hddp(), Join({Partition, ShortCached}));
}

TEST_F(BmHardDrive, APartitionNoDiskHoldsHasNoAnswer) {
  Bytes Absent = PathBuilder().HardDrive(9).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
  EXPECT_TRUE(Expand(Absent).empty());
  EXPECT_FALSE(Hddp().has_value());
}

// The cache update on its own: most recent first, equal and overlapping instances dropped when
// the device is cached already, at most twelve instances.
TEST_F(BmFixture, TheHardDriveCacheKeepsTheMostRecentTwelve) {
  auto Device = [](uint16_t Port) { return PathBuilder().PciRoot().Pci(1).Sata(Port).HardDrive(1).Build(); };
  const Bytes A = Device(0), B = Device(1), C = Device(2);
  const Bytes DiskOfA = PathBuilder().PciRoot().Pci(1).Sata(0).Build();  // agrees with A over its length
  struct Case {
    const char *Name;
    std::optional<Bytes> Cache;
    Bytes New;
    Bytes Expected;
  };
  std::vector<Bytes> Twelve;
  for (uint16_t Port = 0; Port < 12; Port++) Twelve.push_back(Device(Port + 10));
  auto JoinAll = [](const std::vector<Bytes> &Paths) {
    Bytes Out;
    for (const Bytes &Path : Paths) Out = Out.empty() ? Path : Join({Out, Path});
    return Out;
  };
  std::vector<Bytes> Thirteen{C};
  Thirteen.insert(Thirteen.end(), Twelve.begin(), Twelve.end() - 1);
  const Case Cases[] = {
      {"no cache", std::nullopt, A, A},
      {"a new device goes first", Join({A, B}), C, Join({C, A, B})},
      {"a cached device moves first", Join({A, B, C}), B, Join({B, A, C})},
      {"overlapping instances go with the cached one", Join({B, DiskOfA, A}), A, Join({A, B})},
      {"overlaps stay when the device is new", Join({DiskOfA}), A, Join({A, DiskOfA})},
      {"the thirteenth drops the oldest", JoinAll(Twelve), C, JoinAll(Thirteen)},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    Bytes New = Item.New;
    Bytes Cache = Item.Cache.value_or(Bytes{});
    EFI_DEVICE_PATH_PROTOCOL *Updated = BmCachePartitionDevicePath(Item.Cache ? AsPath(Cache) : nullptr, AsPath(New));
    ASSERT_NE(Updated, nullptr);
    EXPECT_EQ(BytesOf(Updated), Item.Expected);
    gBS->FreePool(Updated);
  }
}

TEST_F(BmFixture, PartitionsMatchByNumberKindAndSignatureNotByPlace) {
  Bytes Node = PathBuilder().HardDrive(2).Build();
  for (size_t Offset = 24; Offset < 40; Offset++) Node[Offset] = uint8_t(Offset);
  Bytes Moved = Node;
  Moved[8] = 0x55;   // another start
  Moved[16] = 0x66;  // another size
  Bytes Device = Append(PathBuilder().PciRoot().Sata(0).Build(), Moved);
  EXPECT_TRUE(BmMatchPartitionDevicePathNode(AsPath(Device), AsPath(Node)));
  struct Case {
    const char *Name;
    size_t Offset;
  };
  const Case Differences[] = {{"partition number", 4}, {"signature", 30}, {"table kind", 40}, {"signature kind", 41}};
  for (const Case &Item : Differences) {
    SCOPED_TRACE(Item.Name);
    Bytes Other = Device;
    Other[Item.Offset + Device.size() - 4 - 42] ^= 0x01;
    EXPECT_FALSE(BmMatchPartitionDevicePathNode(AsPath(Other), AsPath(Node)));
  }
}

// ---- Relative file paths ------------------------------------------------------------------

TEST_F(BmShortForm, ARelativeFileTriesRemovableMediaThenFixedDisksThenOtherFileSystems) {
  // Handle order: fixed, none, removable, fixed.
  Bytes Paths[4] = {PathBuilder().PciRoot().Pci(1).Build(), PathBuilder().PciRoot().Pci(2).Build(),
                    PathBuilder().PciRoot().Pci(3).Build(), PathBuilder().PciRoot().Pci(4).Build()};
  EFI_HANDLE Handles[4];
  for (int Index = 0; Index < 4; Index++) {
    Handles[Index] = NewHandle(Paths[Index]);
    AddFileSystem(Handles[Index]);
  }
  AddBlockIo(Handles[0], false);
  AddBlockIo(Handles[2], true);
  AddBlockIo(Handles[3], false);

  Bytes File = PathBuilder().File(u"\\EFI\\Tests\\App.efi").Build();
  EXPECT_EQ(Expand(File), (std::vector<Bytes>{Append(Paths[2], File), Append(Paths[0], File), Append(Paths[3], File),
                                              Append(Paths[1], File)}));
}

// ---- Load-file devices --------------------------------------------------------------------

// A device that says it serves a disk image and fills the buffer, but makes no RAM disk of it.
struct DiskImageWithoutRamDisk {
  EFI_LOAD_FILE_PROTOCOL Protocol{};
  unsigned Calls = 0;
  DiskImageWithoutRamDisk() { Protocol.LoadFile = Load; }
  static EFI_STATUS EFIAPI Load(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, UINTN *Size,
                                VOID *Buffer) {
    auto &Self = *reinterpret_cast<DiskImageWithoutRamDisk *>(This);
    Self.Calls++;
    if (Buffer == nullptr) {
      *Size = 3 * 4096 + 1;
      return EFI_WARN_FILE_SYSTEM;
    }
    std::memset(Buffer, 0, *Size);
    return EFI_SUCCESS;
  }
};

TEST_F(BmShortForm, ADiskImageThatBecomesNoRamDiskGivesNothingAndItsPagesAreFreed) {
  DiskImageWithoutRamDisk Device;
  Bytes Path = PathBuilder().PciRoot().Pci(3).Mac({0x52, 0x54, 0, 0, 0, 1}).IPv4().Build();
  Add(NewHandle(Path), gEfiLoadFileProtocolGuid, &Device.Protocol);
  const auto Reserved = Machine.MemoryInUse(EfiReservedMemoryType);
  EXPECT_TRUE(Expand(Path).empty());
  EXPECT_EQ(Device.Calls, 2u) << "the size, then the image";
  EXPECT_EQ(Machine.MemoryInUse(EfiReservedMemoryType), Reserved);
}

}  // namespace
