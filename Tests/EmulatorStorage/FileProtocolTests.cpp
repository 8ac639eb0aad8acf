// The simple file system and file protocols as firmware calls them, on a FAT partition found by
// the drivers and on a host folder: open modes, paths, reads and writes, directory listings,
// information records, rename, delete, labels; and a host folder that nothing escapes.
#include "StorageFixture.h"

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>

#include <sys/stat.h>

#include <cstring>

using namespace StorageTest;

namespace {

// Calls the file system protocols through their function pointers, as firmware does, and checks
// status codes, buffer sizes and the records they return. One group of tests runs on a FAT
// partition and on a host folder prepared with the same content, so both must behave alike. Other
// tests read the disk's image file to see that writes arrived, try to leave a host folder through
// names and links, and load a program by its device path. Files are reached from a volume's root
// handle, and handles are closed when their holder leaves scope, unless Delete has already
// consumed them.
constexpr uint64_t Read = EFI_FILE_MODE_READ;
constexpr uint64_t ReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// UEFI knows just these three combinations; write or create alone is refused, as
// OpenModesAndMissingNames checks.
constexpr uint64_t Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Closes a file handle at the end of a scope.
struct FileHandle {
  // Null means nothing to close. A test that calls Delete must set this to null first, because
  // Delete closes the handle whatever its result and the destructor would close it a second time.
  // For the same reason a holder must not be copied.
  EFI_FILE_PROTOCOL *File = nullptr;
  ~FileHandle() {
    if (File != nullptr) File->Close(File);
  }
  EFI_FILE_PROTOCOL *operator->() const { return File; }
  // Lets the holder be passed where the protocol wants an output pointer. The old value is
  // overwritten without being closed, so only an empty holder may be passed.
  EFI_FILE_PROTOCOL **operator&() { return &File; }
};

// Name is taken by value because the protocol wants a pointer to non-const characters; data() ends
// with the terminator it needs.
EFI_STATUS Open(EFI_FILE_PROTOCOL *Dir, FileHandle &Out, std::u16string Name, uint64_t Mode, uint64_t Attributes = 0) {
  return Dir->Open(Dir, &Out, Name.data(), Mode, Attributes);
}

// Reads from the current position until a read succeeds with size 0, which is how the protocol
// reports the end. A file of 3000 bytes takes four chunks of 700, one of 200 and the empty one. As
// 700 is no multiple of 512, later chunks start in the middle of a sector.
std::vector<uint8_t> ReadRest(EFI_FILE_PROTOCOL *File) {
  std::vector<uint8_t> All;
  for (;;) {
    uint8_t Chunk[700];
    UINTN Size = sizeof(Chunk);
    EXPECT_EQ(File->Read(File, &Size, Chunk), EFI_SUCCESS);
    if (Size == 0) return All;
    All.insert(All.end(), Chunk, Chunk + Size);
  }
}

// Asks twice, as a firmware caller does: the first call with size 0 must fail and give the size
// needed, the second gets 8 bytes more than that. It must report the exact size again and leave
// the extra bytes untouched.
std::vector<uint8_t> GetInfo(EFI_FILE_PROTOCOL *File, EFI_GUID &Guid) {
  UINTN Size = 0;
  EXPECT_EQ(File->GetInfo(File, &Guid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Buffer(Size + 8, 0xEE);  // canary bytes after the record
  UINTN Given = Buffer.size();
  EXPECT_EQ(File->GetInfo(File, &Guid, &Given, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Given, Size);
  EXPECT_TRUE(std::all_of(Buffer.begin() + Size, Buffer.end(), [](uint8_t B) { return B == 0xEE; }));
  Buffer.resize(Size);
  return Buffer;
}

// Puts each character together from two bytes, low byte first, so the record needs no alignment.
// It stops at the terminator or at the end of the record, whichever comes first. Offset is the
// size of the fixed head, or 0 for the label record, which is nothing but a string.
std::u16string InfoName(const std::vector<uint8_t> &Info, size_t Offset) {
  std::u16string Name;
  for (size_t At = Offset; At + 1 < Info.size(); At += 2) {
    char16_t Character = char16_t(Info[At] | (Info[At + 1] << 8));
    if (Character == 0) break;
    Name.push_back(Character);
  }
  return Name;
}

// Rewinds first, so a directory can be listed again after changes. Each entry takes two reads: one
// with size 0, which gives the size needed and must not move on, and one that fetches the record.
// Success with size 0 ends the list.
std::vector<std::u16string> ListNames(EFI_FILE_PROTOCOL *Dir) {
  std::vector<std::u16string> Names;
  EXPECT_EQ(Dir->SetPosition(Dir, 0), EFI_SUCCESS);
  for (;;) {
    UINTN Size = 0;
    EFI_STATUS Status = Dir->Read(Dir, &Size, nullptr);
    if (Status == EFI_SUCCESS && Size == 0) return Names;
    EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Info(Size);
    EXPECT_EQ(Dir->Read(Dir, &Size, Info.data()), EFI_SUCCESS);
    Names.push_back(InfoName(Info, SIZE_OF_EFI_FILE_INFO));
  }
}

// The same protocol behaviour on both kinds of volume.
class VolumeKinds : public PlatformFixture, public testing::WithParamInterface<const char *> {
 protected:
  // Both branches must end with the same tree, file content and label, since the tests compare
  // with fixed values. The FAT branch goes the long way, from a partitioned image through a
  // connected disk to the one volume handle below it; the other installs the folder directly.
  void SetUp() override {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    if (std::string(GetParam()) == "Fat") {
      DiskSpec Spec;
      PartitionSpec Esp;
      Esp.Content = FatImage("ESP", {{u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes("boot image")}});
      Esp.SystemPartition = true;
      Spec.Partitions = {Esp};
      std::vector<uint8_t> Image;
      std::string Error;
      ASSERT_TRUE(MakePartitionedImage(Spec, Image, Error)) << Error;
      Disk = AddDisk(Image, "disk.img");
      ASSERT_EQ(Connect(Disk->Handle()), EFI_SUCCESS);
      auto Volumes = HandlesUnder(Disk, gEfiSimpleFileSystemProtocolGuid);
      ASSERT_EQ(Volumes.size(), 1u);
      FileSystem =
          Machine.HandleProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Volumes[0], gEfiSimpleFileSystemProtocolGuid);
      Label = u"ESP";
    } else {
      Shared = Folder.Path / "shared";
      std::filesystem::create_directories(Shared / "EFI" / "BOOT");
      WriteFile(Shared / "EFI" / "BOOT" / "BOOTX64.EFI", Bytes("boot image"));
      HostDirectoryOptions Options;
      Options.Folder = Shared;
      Options.Label = u"ESP";
      std::string Error;
      EFI_HANDLE Handle = InstallHostDirectory(Machine, Options, Error);
      ASSERT_NE(Handle, nullptr) << Error;
      FileSystem = Machine.HandleProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Handle, gEfiSimpleFileSystemProtocolGuid);
      Label = u"ESP";
    }
    ASSERT_NE(FileSystem, nullptr);
    ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
  }
  bool IsFat() const { return std::string(GetParam()) == "Fat"; }

  // Set for the FAT volume only; Shared is set for the host folder only. Tests that use either
  // must ask IsFat first.
  DiskDevice *Disk = nullptr;
  std::filesystem::path Shared;
  std::u16string Label;
  // Closed before the platform fixture is torn down by its destructor, because members of a
  // derived class are destroyed before its base.
  FileHandle Root;
};

TEST_P(VolumeKinds, ReadsAFileByPathInAnyCase) {
  FileHandle Boot;
  ASSERT_EQ(Open(Root.File, Boot, u"\\efi\\boot\\bootx64.efi", Read), EFI_SUCCESS);
  EXPECT_EQ(ReadRest(Boot.File), Bytes("boot image"));
  auto Info = GetInfo(Boot.File, gEfiFileInfoGuid);
  EFI_FILE_INFO Head;
  // The record is a byte buffer with the name right after the fixed fields, so just the fixed part
  // is copied into an aligned structure.
  std::memcpy(&Head, Info.data(), SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(Head.Size, Info.size());
  EXPECT_EQ(Head.FileSize, 10u);
  EXPECT_EQ(Head.Attribute & EFI_FILE_DIRECTORY, 0u);
  // The name comes back as it is stored, not as it was spelled in the call to Open.
  EXPECT_EQ(InfoName(Info, SIZE_OF_EFI_FILE_INFO), u"BOOTX64.EFI");
  // Relative opens from a directory, "." and ".." inside the volume.
  FileHandle Efi, Again;
  ASSERT_EQ(Open(Root.File, Efi, u"EFI", Read), EFI_SUCCESS);
  ASSERT_EQ(Open(Efi.File, Again, u"BOOT\\..\\.\\BOOT\\BOOTX64.EFI", Read), EFI_SUCCESS);
  UINT64 Position = 1;
  // The largest position means the end of the file, here 10. Position starts at 1 so that a call
  // that leaves it unset is noticed.
  ASSERT_EQ(Again->SetPosition(Again.File, ~0ull), EFI_SUCCESS);
  ASSERT_EQ(Again->GetPosition(Again.File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 10u);
}

// Reading a subdirectory gives its "." and ".." entries first, as directories; the root has
// neither. Opening ".." goes to the parent, and at the root stays at the root.
TEST_P(VolumeKinds, SubdirectoriesListDotEntriesThatLeadToTheParent) {
  EXPECT_EQ(ListNames(Root.File), std::vector<std::u16string>{u"EFI"});
  FileHandle Boot;
  ASSERT_EQ(Open(Root.File, Boot, u"\\EFI\\BOOT", Read), EFI_SUCCESS);
  EXPECT_EQ(ListNames(Boot.File), (std::vector<std::u16string>{u".", u"..", u"BOOTX64.EFI"}));
  ASSERT_EQ(Boot->SetPosition(Boot.File, 0), EFI_SUCCESS);
  for (const char16_t *Dot : {u".", u".."}) {
    // The 64 bytes after the head hold a name of up to 31 characters and its terminator, plenty
    // for the two dot entries. The size is set again on each pass because Read replaces it with
    // the size of the record.
    uint8_t Record[SIZE_OF_EFI_FILE_INFO + 64];
    UINTN Size = sizeof(Record);
    ASSERT_EQ(Boot->Read(Boot.File, &Size, Record), EFI_SUCCESS);
    EFI_FILE_INFO Head;
    std::memcpy(&Head, Record, SIZE_OF_EFI_FILE_INFO);
    EXPECT_NE(Head.Attribute & EFI_FILE_DIRECTORY, 0u) << std::string(Dot, Dot + (Dot[1] ? 2 : 1));
  }

  struct Case {
    EFI_FILE_PROTOCOL *From;
    const char16_t *Name;
    const char16_t *Reached;  // the name of the directory opened; empty for the root
  };
  // Steps above the root are absorbed one by one and the rest of the path still counts: from BOOT,
  // the first two of four ".." reach the root, the other two stay there, and "EFI\\BOOT\\." leads
  // back down.
  const Case Cases[] = {
      {Boot.File, u"..", u"EFI"},
      {Boot.File, u"..\\..", u""},
      {Boot.File, u".", u"BOOT"},
      {Root.File, u"..", u""},
      {Root.File, u"\\..", u""},
      {Root.File, u"\\..\\EFI", u"EFI"},
      {Boot.File, u"..\\..\\..\\..\\EFI\\BOOT\\.", u"BOOT"},
  };
  for (const Case &Each : Cases) {
    const std::u16string Name = Each.Name;
    SCOPED_TRACE(std::string(Name.begin(), Name.end()));
    FileHandle Reached;
    ASSERT_EQ(Open(Each.From, Reached, Name, Read), EFI_SUCCESS);
    const auto Info = GetInfo(Reached.File, gEfiFileInfoGuid);
    EXPECT_EQ(InfoName(Info, SIZE_OF_EFI_FILE_INFO), Each.Reached);
  }
}

TEST_P(VolumeKinds, OpenModesAndMissingNames) {
  FileHandle File;
  EXPECT_EQ(Open(Root.File, File, u"\\nothing.txt", Read), EFI_NOT_FOUND);
  // Create makes only the last part of a path; a missing folder before it is an error even in this
  // mode.
  EXPECT_EQ(Open(Root.File, File, u"\\no folder\\file.txt", Create), EFI_NOT_FOUND);
  EXPECT_EQ(Open(Root.File, File, u"\\x", EFI_FILE_MODE_WRITE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Open(Root.File, File, u"\\x", EFI_FILE_MODE_CREATE), EFI_INVALID_PARAMETER);
  // 0x1000 lies outside the file attributes UEFI defines.
  EXPECT_EQ(Open(Root.File, File, u"\\x", Create, 0x1000), EFI_INVALID_PARAMETER);
  // Calls the protocol directly, since the helper takes a string and cannot pass null.
  EXPECT_EQ(Root->Open(Root.File, &File, nullptr, Read, 0), EFI_INVALID_PARAMETER);
  // A file opened for reading is not written, flushed or deleted.
  ASSERT_EQ(Open(Root.File, File, u"\\EFI\\BOOT\\BOOTX64.EFI", Read), EFI_SUCCESS);
  UINTN Size = 1;
  uint8_t Byte = 'x';
  EXPECT_EQ(File->Write(File.File, &Size, &Byte), EFI_ACCESS_DENIED);
  EXPECT_EQ(File->Flush(File.File), EFI_ACCESS_DENIED);
  // Delete closes the handle even when it only warns that the file was not deleted, so the holder
  // gives it up first. The open that follows shows that the file is still there.
  EFI_FILE_PROTOCOL *Doomed = File.File;
  File.File = nullptr;
  EXPECT_EQ(Doomed->Delete(Doomed), EFI_WARN_DELETE_FAILURE);
  FileHandle Still;
  EXPECT_EQ(Open(Root.File, Still, u"\\EFI\\BOOT\\BOOTX64.EFI", Read), EFI_SUCCESS);
  // Directories are neither written nor positioned.
  FileHandle Dir;
  ASSERT_EQ(Open(Root.File, Dir, u"\\EFI", ReadWrite), EFI_SUCCESS);
  EXPECT_EQ(Dir->Write(Dir.File, &Size, &Byte), EFI_UNSUPPORTED);
  // Position 0 is the one a directory accepts; it restarts the listing, as ListNames relies on.
  EXPECT_EQ(Dir->SetPosition(Dir.File, 5), EFI_UNSUPPORTED);
}

TEST_P(VolumeKinds, CreateWriteListRenameDeleteRoundTrip) {
  FileHandle Dir, File;
  ASSERT_EQ(Open(Root.File, Dir, u"\\Logs", Create, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  ASSERT_EQ(Open(Dir.File, File, u"first boot.log", Create), EFI_SUCCESS);
  std::vector<uint8_t> Text(3000);
  for (size_t Index = 0; Index < Text.size(); ++Index) Text[Index] = uint8_t('a' + Index % 26);
  UINTN Size = Text.size();
  ASSERT_EQ(File->Write(File.File, &Size, Text.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, Text.size());
  ASSERT_EQ(File->Flush(File.File), EFI_SUCCESS);
  // Writing moved the position to the end, so it is set back before the content is read.
  ASSERT_EQ(File->SetPosition(File.File, 0), EFI_SUCCESS);
  EXPECT_EQ(ReadRest(File.File), Text);
  // Reading past the end of the file is a device error, at the end it reads nothing.
  ASSERT_EQ(File->SetPosition(File.File, Text.size() + 1), EFI_SUCCESS);
  uint8_t Byte;
  Size = 1;
  EXPECT_EQ(File->Read(File.File, &Size, &Byte), EFI_DEVICE_ERROR);

  EXPECT_EQ(ListNames(Dir.File), (std::vector<std::u16string>{u".", u"..", u"first boot.log"}));
  EXPECT_EQ(ListNames(Root.File).size(), 2u);  // EFI and Logs

  // SetInfo renames (a name relative to the parent) and cuts the file.
  auto Info = GetInfo(File.File, gEfiFileInfoGuid);
  const std::u16string NewName = u"renamed.log";
  // The record from GetInfo is reused so that its times and attributes stay as they are. It is
  // resized for the new name: 11 characters and the terminator add 24 bytes after the head.
  Info.resize(SIZE_OF_EFI_FILE_INFO + (NewName.size() + 1) * 2);
  std::memcpy(&Info[SIZE_OF_EFI_FILE_INFO], NewName.c_str(), (NewName.size() + 1) * 2);
  EFI_FILE_INFO Head;
  std::memcpy(&Head, Info.data(), SIZE_OF_EFI_FILE_INFO);
  Head.Size = Info.size();
  // A size below the current 3000 cuts the file, in the same call that renames it.
  Head.FileSize = 100;
  std::memcpy(Info.data(), &Head, SIZE_OF_EFI_FILE_INFO);
  ASSERT_EQ(File->SetInfo(File.File, &gEfiFileInfoGuid, Info.size(), Info.data()), EFI_SUCCESS);
  EXPECT_EQ(ListNames(Dir.File), (std::vector<std::u16string>{u".", u"..", u"renamed.log"}));
  FileHandle Renamed;
  ASSERT_EQ(Open(Root.File, Renamed, u"\\Logs\\renamed.log", Read), EFI_SUCCESS);
  EXPECT_EQ(ReadRest(Renamed.File), std::vector<uint8_t>(Text.begin(), Text.begin() + 100));
  // A record whose name runs past its size is refused.
  Head.Size = SIZE_OF_EFI_FILE_INFO + 4;
  std::memcpy(Info.data(), &Head, SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(File->SetInfo(File.File, &gEfiFileInfoGuid, Info.size(), Info.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File->SetInfo(File.File, &gEfiFileInfoGuid, 10, Info.data()), EFI_BAD_BUFFER_SIZE);

  // Looks at the folder with the host's own file functions, so it does not depend on what the
  // volume reports.
  if (!IsFat()) {
    EXPECT_EQ(ReadFile(Shared / "Logs" / "renamed.log"), std::vector<uint8_t>(Text.begin(), Text.begin() + 100));
  }
  EFI_FILE_PROTOCOL *Doomed = File.File;
  File.File = nullptr;
  ASSERT_EQ(Doomed->Delete(Doomed), EFI_SUCCESS);
  EXPECT_EQ(ListNames(Dir.File), (std::vector<std::u16string>{u".", u".."}));
  if (!IsFat()) {
    EXPECT_FALSE(std::filesystem::exists(Shared / "Logs" / "renamed.log"));
  }
}

// The new label is short and in upper case because FAT stores labels that way; any other would not
// read back the same on both kinds of volume.
TEST_P(VolumeKinds, VolumeInformationAndLabel) {
  auto Info = GetInfo(Root.File, gEfiFileSystemInfoGuid);
  EFI_FILE_SYSTEM_INFO Head;
  std::memcpy(&Head, Info.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  EXPECT_EQ(Head.Size, Info.size());
  EXPECT_FALSE(Head.ReadOnly);
  EXPECT_GT(Head.VolumeSize, 0u);
  EXPECT_LE(Head.FreeSpace, Head.VolumeSize);
  EXPECT_EQ(InfoName(Info, SIZE_OF_EFI_FILE_SYSTEM_INFO), Label);
  EXPECT_EQ(InfoName(GetInfo(Root.File, gEfiFileSystemVolumeLabelInfoIdGuid), 0), Label);

  std::u16string NewLabel = u"BOOTDISK";
  // The size counts the terminator: 8 characters and the zero are 18 bytes. With 4 bytes, as
  // below, the buffer ends after "BO".
  ASSERT_EQ(Root->SetInfo(Root.File, &gEfiFileSystemVolumeLabelInfoIdGuid, (NewLabel.size() + 1) * 2, NewLabel.data()),
            EFI_SUCCESS);
  EXPECT_EQ(InfoName(GetInfo(Root.File, gEfiFileSystemVolumeLabelInfoIdGuid), 0), NewLabel);
  // A label without its terminator inside the buffer is refused.
  EXPECT_EQ(Root->SetInfo(Root.File, &gEfiFileSystemVolumeLabelInfoIdGuid, 4, NewLabel.data()), EFI_BAD_BUFFER_SIZE);
  EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  UINTN Size = 0;
  EXPECT_EQ(Root->GetInfo(Root.File, &Unknown, &Size, nullptr), EFI_UNSUPPORTED);
}

TEST_P(VolumeKinds, AsynchronousMembersCompleteAtOnce) {
  FileHandle File;
  ASSERT_EQ(Open(Root.File, File, u"\\EFI\\BOOT\\BOOTX64.EFI", Read), EFI_SUCCESS);
  uint8_t Buffer[16] = {};
  // There is no event to signal, so the result has to be in the token when ReadEx returns. Status
  // and size start with values that differ from the expected ones, and the size must drop from 16
  // to the 10 bytes read.
  EFI_FILE_IO_TOKEN Token{nullptr, EFI_NOT_READY, sizeof(Buffer), Buffer};
  ASSERT_EQ(File->ReadEx(File.File, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
  EXPECT_EQ(Token.BufferSize, 10u);
  EXPECT_EQ(std::memcmp(Buffer, "boot image", 10), 0);
}

// SetUp compares the parameter with "Fat" and takes every other value for the host folder.
INSTANTIATE_TEST_SUITE_P(StorageFileProtocol, VolumeKinds, testing::Values("Fat", "HostDirectory"));

// Files written through the protocol on a FAT partition are in the image file afterwards.
TEST_F(PlatformFixture, FatWritesReachTheImageFile) {
  DiskSpec Spec;
  PartitionSpec Part;
  Part.Content = FatImage("DATA", {}, 16u << 20, FatType::Fat16);
  Spec.Scheme = PartitionScheme::Mbr;
  Spec.Partitions = {Part};
  std::vector<uint8_t> Image;
  std::string Error;
  ASSERT_TRUE(MakePartitionedImage(Spec, Image, Error)) << Error;
  DiskDevice *Disk = AddDisk(Image, "mbr.img");
  ASSERT_EQ(Connect(Disk->Handle()), EFI_SUCCESS);
  auto Volumes = HandlesUnder(Disk, gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(Volumes.size(), 1u);
  auto *FileSystem =
      Machine.HandleProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Volumes[0], gEfiSimpleFileSystemProtocolGuid);
  FileHandle Root, File;
  ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
  ASSERT_EQ(Open(Root.File, File, u"\\notes.txt", Create), EFI_SUCCESS);
  std::string Text = "written by firmware";
  UINTN Size = Text.size();
  ASSERT_EQ(File->Write(File.File, &Size, Text.data()), EFI_SUCCESS);
  ASSERT_EQ(File->Flush(File.File), EFI_SUCCESS);

  std::vector<uint8_t> OnDisk = ReadFile(Folder.Path / "mbr.img");
  // The partition starts at sector 2048, byte 1048576, and is as long as the 16 MiB volume put
  // into it. Its bytes are mounted as a volume of their own, so nothing the first one holds in
  // memory can hide a write that did not arrive.
  std::vector<uint8_t> Partition(OnDisk.begin() + 2048 * 512, OnDisk.begin() + 2048 * 512 + (16u << 20));
  MemoryMedium Medium(Partition);
  std::unique_ptr<FatVolume> Volume;
  ASSERT_EQ(FatVolume::Mount(Medium, Volume), EFI_SUCCESS);
  // Larger than the text on purpose: Done must report the 19 bytes there are, and only those are
  // compared.
  std::vector<uint8_t> Read(64);
  size_t Done = 0;
  ASSERT_EQ(Volume->Read({u"notes.txt"}, 0, Read, Done), EFI_SUCCESS);
  EXPECT_EQ(std::string(Read.begin(), Read.begin() + Done), Text);
}

// A host folder volume never opens anything outside its folder.
class HostConfinement : public PlatformFixture {
 protected:
  // Sets up a shared folder beside one that must stay out of reach, with links to a folder and a
  // file outside, a link to itself and a link that stays inside. All four are refused alike; where
  // a link leads makes no difference.
  void SetUp() override {
    Shared = Folder.Path / "shared";
    Outside = Folder.Path / "outside";
    std::filesystem::create_directories(Shared / "sub");
    std::filesystem::create_directories(Outside);
    WriteFile(Outside / "secret", Bytes("secret"));
    WriteFile(Shared / "inside.txt", Bytes("inside"));
    std::filesystem::create_directory_symlink(Outside, Shared / "out");
    std::filesystem::create_symlink(Outside / "secret", Shared / "secret-link");
    std::filesystem::create_symlink(Shared / "loop", Shared / "loop");
    std::filesystem::create_directory_symlink(Shared / "sub", Shared / "sub-link");  // inside, still a link
    HostDirectoryOptions Options;
    Options.Folder = Shared;
    Options.Label = u"HOST";
    std::string Error;
    EFI_HANDLE Handle = InstallHostDirectory(Machine, Options, Error);
    ASSERT_NE(Handle, nullptr) << Error;
    auto *FileSystem =
        Machine.HandleProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Handle, gEfiSimpleFileSystemProtocolGuid);
    ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
    ASSERT_EQ(Open(Root.File, Sub, u"\\sub", Read), EFI_SUCCESS);
  }
  std::filesystem::path Shared, Outside;
  FileHandle Root, Sub;
};

TEST_F(HostConfinement, HostileNamesAreRefused) {
  const std::string OutsideSecret = (Outside / "secret").string();
  // Widens the host path character by character, which is enough for plain ASCII paths.
  const std::u16string Absolute(OutsideSecret.begin(), OutsideSecret.end());
  const char16_t *Names[] = {
      u"..\\..\\etc\\passwd",
      u"\\..\\outside\\secret",
      u"sub\\..\\..\\outside\\secret",
      u"/etc/passwd",
      u"\\out\\secret",
      u"out",
      u"secret-link",
      u"loop",
      u"loop\\x",
      u"sub-link\\x",
      u"C:\\x",
  };
  // From the sub-folder, a relative name first climbs back to the root.
  for (uint64_t Mode : {Read, ReadWrite, Create}) {
    for (const char16_t *Name : Names) {
      for (EFI_FILE_PROTOCOL *From : {Root.File, Sub.File}) {
        std::u16string Text = Name;
        // Makes a relative name mean the same from both handles: "out" becomes "..\\out" when
        // opened from the sub-folder. Names with a leading backslash start at the root anyway.
        if (From == Sub.File && Text[0] != u'\\') Text = u"..\\" + Text;
        FileHandle File;
        EFI_STATUS Status = Open(From, File, Text, Mode);
        // Both refusals are accepted, because the names fail in different ways: ".." stops at the
        // root, so "\\..\\outside\\secret" looks for a folder "outside" inside the volume, where
        // there is none, while other names meet a link.
        EXPECT_TRUE(Status == EFI_ACCESS_DENIED || Status == EFI_NOT_FOUND)
            << std::string(Text.begin(), Text.end()) << " mode " << Mode << " status " << Status;
        EXPECT_EQ(File.File, nullptr);
      }
    }
    FileHandle File;
    EXPECT_NE(Open(Root.File, File, Absolute, Mode), EFI_SUCCESS);
  }
  // Nothing was made or changed outside, and the links are not part of the listing.
  EXPECT_EQ(ReadFile(Outside / "secret"), Bytes("secret"));
  // One entry, the secret written by SetUp; a second would mean that an open with Create had made
  // something outside.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Outside), {}), 1);
  EXPECT_EQ(ListNames(Root.File), (std::vector<std::u16string>{u"inside.txt", u"sub"}));
}

// ".." names the parent inside the volume, never the host folder above it: climbing past the
// root, from the root or from the sub-folder, lands on the root, which lists what the shared
// folder holds and nothing of the folder around it.
TEST_F(HostConfinement, DotDotStopsAtTheVolumeRoot) {
  EXPECT_EQ(ListNames(Sub.File), (std::vector<std::u16string>{u".", u".."}));
  for (uint64_t Mode : {Read, ReadWrite, Create}) {
    for (const char16_t *Name : {u"..", u"\\..", u"..\\..\\..", u"\\sub\\..\\.."}) {
      for (EFI_FILE_PROTOCOL *From : {Root.File, Sub.File}) {
        FileHandle Reached;
        const std::u16string Text = Name;
        // In Create mode the directory attribute is needed, as the root is an existing directory;
        // it is then opened and nothing is made.
        ASSERT_EQ(Open(From, Reached, Text, Mode, EFI_FILE_DIRECTORY), EFI_SUCCESS)
            << std::string(Text.begin(), Text.end());
        EXPECT_EQ(InfoName(GetInfo(Reached.File, gEfiFileInfoGuid), SIZE_OF_EFI_FILE_INFO), u"");
        EXPECT_EQ(ListNames(Reached.File), (std::vector<std::u16string>{u"inside.txt", u"sub"}));
      }
    }
  }
}

TEST_F(HostConfinement, WritesAppearInTheHostFolder) {
  FileHandle Dir, File;
  ASSERT_EQ(Open(Root.File, Dir, u"\\made here", Create, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  ASSERT_EQ(Open(Dir.File, File, u"note.txt", Create), EFI_SUCCESS);
  std::string Text = "hello host";
  UINTN Size = Text.size();
  // There is no flush or close before the host looks, so a write must reach the folder by the time
  // it returns.
  ASSERT_EQ(File->Write(File.File, &Size, Text.data()), EFI_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(Shared / "made here"));
  EXPECT_EQ(ReadFile(Shared / "made here" / "note.txt"), Bytes(Text));
}

TEST_F(HostConfinement, ReadOnlyFolderRefusesChanges) {
  // Installs the same folder a second time, beside the writable volume from SetUp, so the refusals
  // below come from the ReadOnly option and not from the folder.
  HostDirectoryOptions Options;
  Options.Folder = Shared;
  Options.ReadOnly = true;
  Options.Index = 1;
  std::string Error;
  EFI_HANDLE Handle = InstallHostDirectory(Machine, Options, Error);
  ASSERT_NE(Handle, nullptr) << Error;
  auto *FileSystem = Machine.HandleProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Handle, gEfiSimpleFileSystemProtocolGuid);
  FileHandle ReadOnlyRoot, File;
  ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &ReadOnlyRoot), EFI_SUCCESS);
  EXPECT_EQ(Open(ReadOnlyRoot.File, File, u"\\new.txt", Create), EFI_WRITE_PROTECTED);
  // An existing file is refused when it is opened for writing, not only at the first write.
  EXPECT_EQ(Open(ReadOnlyRoot.File, File, u"\\inside.txt", ReadWrite), EFI_WRITE_PROTECTED);
  EXPECT_FALSE(std::filesystem::exists(Shared / "new.txt"));
}

}  // namespace

namespace {

// LoadImage reads a boot file through the volume its device path leads to.
TEST_F(PlatformFixture, LoadImageReadsTheBootFileFromAVolume) {
  std::vector<uint8_t> Program = ReadFile(std::filesystem::path(CORE_TEST_IMAGE_DIR) / "CoreTestImage.so");
  ASSERT_FALSE(Program.empty());
  DiskSpec Spec;
  PartitionSpec Esp;
  Esp.Content = FatImage("ESP", {{u"\\EFI\\BOOT\\BOOTX64.EFI", Program}}, 4u << 20);
  Esp.SystemPartition = true;
  Spec.Partitions = {Esp};
  std::vector<uint8_t> Image;
  std::string Error;
  ASSERT_TRUE(MakePartitionedImage(Spec, Image, Error)) << Error;
  DiskDevice *Disk = AddDisk(Image, "esp.img");
  ASSERT_EQ(Connect(Disk->Handle()), EFI_SUCCESS);
  auto Volumes = HandlesUnder(Disk, gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(Volumes.size(), 1u);

  // Builds the device path of a file on the volume: the volume's own path without its 4-byte end
  // node, then a file path node and a new end node.
  auto PathTo = [&](std::u16string_view Name) {
    std::vector<uint8_t> Path = PathBytes(Machine, Volumes[0]);
    Path.resize(Path.size() - 4);
    // The length counts the 4-byte node header and the name with its terminator, two bytes a
    // character. For "\\EFI\\BOOT\\BOOTX64.EFI", 21 characters long, that is 4 + 44 = 48, stored
    // low byte first.
    const size_t Length = 4 + (Name.size() + 1) * 2;
    Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, uint8_t(Length), uint8_t(Length >> 8)});
    for (char16_t Character : Name) Path.insert(Path.end(), {uint8_t(Character), uint8_t(Character >> 8)});
    Path.insert(Path.end(), {0, 0, END_DEVICE_PATH_TYPE, 0xFF, 4, 0});
    return Path;
  };
  EFI_BOOT_SERVICES &Bs = Machine.BootServices();
  EFI_HANDLE Loaded = nullptr;
  std::vector<uint8_t> Boot = PathTo(u"\\EFI\\BOOT\\BOOTX64.EFI");
  // With no source buffer and size 0, the device path is the only way to the image, so LoadImage
  // has to find the volume and read the file through it.
  ASSERT_EQ(Bs.LoadImage(FALSE, Machine.CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Boot.data()),
                         nullptr, 0, &Loaded),
            EFI_SUCCESS);
  EXPECT_EQ(Bs.UnloadImage(Loaded), EFI_SUCCESS);
  // The volume part of this path is valid and just the file is absent, so the status must come
  // from the failed open.
  std::vector<uint8_t> Missing = PathTo(u"\\EFI\\BOOT\\MISSING.EFI");
  EXPECT_EQ(Bs.LoadImage(FALSE, Machine.CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Missing.data()),
                         nullptr, 0, &Loaded),
            EFI_NOT_FOUND);
}

}  // namespace
