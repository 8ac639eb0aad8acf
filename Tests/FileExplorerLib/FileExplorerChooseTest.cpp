// FileExplorerChooseFile on an emulated platform with the HII services, a volume of the test's
// own (a small tree in memory whose reads can fail) and a browser double whose SendForm plays
// the user's selections as callbacks: the question ids of each level, the ".." entry back to
// the parent, names of the longest length, a volume that fails while it is listed, and that
// every file handle the explorer opened is closed again.
#include "Core/Platform.h"
#include "DevicePath/DevicePathProtocols.h"
#include "Hii/HiiService.h"
#include "Runtime/RuntimeServices.h"

#include <HostCpuFixture.h>

#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/SimpleFileSystem.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- A volume in memory ---------------------------------------------------------------------

struct TestVolume;

struct TestFile {
  EFI_FILE_PROTOCOL Protocol;  // first: the explorer hands back this pointer
  TestVolume *Volume;
  std::u16string Path;  // "" for the root, "\DIR" below it
  UINTN Position;
};

struct TestVolume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem;  // first: OpenVolume finds the volume from This
  std::map<std::u16string, std::vector<std::pair<std::u16string, bool>>> Directories;  // path -> (name, is dir)
  std::u16string Label = u"TESTVOL";
  // Reads of directories fail once this many items were read (media removed).
  size_t FailAfterReads = SIZE_MAX;
  size_t Reads = 0;
  int OpenHandles = 0;
  std::vector<std::u16string> Opened;                   // every name given to Open
  std::vector<std::pair<std::u16string, UINT64>> Made;  // what Open created, with its attributes
};

// Name resolved against Base the way a file system does: "\" starts at the root, "." stays, ".."
// goes up (not above the root).
std::u16string Resolve(const std::u16string &Base, const std::u16string &Name) {
  std::vector<std::u16string> Parts;
  std::u16string Whole = (!Name.empty() && Name[0] == u'\\') ? Name : Base + u"\\" + Name;
  size_t Start = 0;
  while (Start <= Whole.size()) {
    size_t End = Whole.find(u'\\', Start);
    if (End == std::u16string::npos) End = Whole.size();
    std::u16string Part = Whole.substr(Start, End - Start);
    Start = End + 1;
    if (Part.empty() || Part == u".") continue;
    if (Part == u"..") {
      if (!Parts.empty()) Parts.pop_back();
      continue;
    }
    Parts.push_back(Part);
  }
  std::u16string Out;
  for (const auto &Part : Parts) Out += u"\\" + Part;
  return Out;
}

TestFile *FileOf(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<TestFile *>(This); }

EFI_FILE_PROTOCOL *NewFile(TestVolume *Volume, const std::u16string &Path);

EFI_STATUS EFIAPI TestOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes) {
  TestFile *File = FileOf(This);
  TestVolume *Volume = File->Volume;
  Volume->Opened.push_back(FileName);
  const std::u16string Path = Resolve(File->Path, FileName);
  const bool IsDirectory = Path.empty() || Volume->Directories.count(Path) != 0;
  bool Exists = IsDirectory;
  const size_t Slash = Path.rfind(u'\\');
  const std::u16string Parent = Slash == std::u16string::npos ? u"" : Path.substr(0, Slash);
  const std::u16string Leaf = Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
  auto &Siblings = Volume->Directories[Parent];
  for (const auto &Item : Siblings) Exists = Exists || Item.first == Leaf;
  if (!Exists) {
    if ((OpenMode & EFI_FILE_MODE_CREATE) == 0) return EFI_NOT_FOUND;
    const bool MakeDirectory = (Attributes & EFI_FILE_DIRECTORY) != 0;
    Siblings.push_back({Leaf, MakeDirectory});
    if (MakeDirectory) Volume->Directories[Path];
    Volume->Made.push_back({Path, Attributes});
  }
  *NewHandle = NewFile(Volume, Path);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestClose(EFI_FILE_PROTOCOL *This) {
  TestFile *File = FileOf(This);
  File->Volume->OpenHandles--;
  delete File;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  TestFile *File = FileOf(This);
  TestVolume *Volume = File->Volume;
  if (Volume->Reads >= Volume->FailAfterReads) return EFI_DEVICE_ERROR;
  Volume->Reads++;
  // A directory below the root starts with its "." and ".." items, as FAT keeps them.
  std::vector<std::pair<std::u16string, bool>> Items;
  if (!File->Path.empty()) Items = {{u".", true}, {u"..", true}};
  for (const auto &Item : Volume->Directories[File->Path]) Items.push_back(Item);
  if (File->Position >= Items.size()) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  const auto &[Name, IsDir] = Items[File->Position];
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset(Buffer, 0, Needed);
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  Info->Size = Needed;
  Info->Attribute = IsDir ? EFI_FILE_DIRECTORY : 0;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  *BufferSize = Needed;
  File->Position++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  FileOf(This)->Position = static_cast<UINTN>(Position);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  if (!CompareGuid(Type, &gEfiFileSystemVolumeLabelInfoIdGuid)) return EFI_UNSUPPORTED;
  const std::u16string &Label = FileOf(This)->Volume->Label;
  const UINTN Needed = (Label.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Label.c_str(), Needed);
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL *NewFile(TestVolume *Volume, const std::u16string &Path) {
  auto *File = new TestFile{};
  File->Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  File->Protocol.Open = TestOpen;
  File->Protocol.Close = TestClose;
  File->Protocol.Read = TestRead;
  File->Protocol.SetPosition = TestSetPosition;
  File->Protocol.GetInfo = TestGetInfo;
  File->Volume = Volume;
  File->Path = Path;
  Volume->OpenHandles++;
  return &File->Protocol;
}

EFI_STATUS EFIAPI TestOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  *Root = NewFile(reinterpret_cast<TestVolume *>(This), u"");
  return EFI_SUCCESS;
}

// ---- A browser that plays selections ----------------------------------------------------------

struct TestBrowser {
  EFI_FORM_BROWSER2_PROTOCOL Protocol;  // first: SendForm finds the double from This
  std::function<void(EFI_HII_HANDLE)> Script;
  unsigned Sent = 0;
};

EFI_STATUS EFIAPI TestSendForm(CONST EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN, EFI_GUID *,
                               EFI_FORM_ID, CONST EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *) {
  auto *Browser = reinterpret_cast<TestBrowser *>(const_cast<EFI_FORM_BROWSER2_PROTOCOL *>(This));
  Browser->Sent++;
  if (Browser->Script) Browser->Script(*Handle);
  return EFI_SUCCESS;
}

std::vector<std::u16string> gHandled;
BOOLEAN gHandlerAnswer = TRUE;

BOOLEAN EFIAPI RecordHandled(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  CHAR16 *Text = DevicePathToText(FilePath);
  gHandled.push_back(Text != nullptr ? Text : u"<none>");
  if (Text != nullptr) FreePool(Text);
  return gHandlerAnswer;
}

constexpr EFI_QUESTION_ID Entry(UINT16 Level, UINT16 Position) {
  return static_cast<EFI_QUESTION_ID>(0x8000 + 200 * Level + Position);
}

class FileExplorerChoose : public ::testing::Test {
 protected:
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope{Machine};
  HostCpuFixture Cpu;
  TestVolume Volume;
  TestBrowser Browser;
  EFI_HANDLE VolumeHandle = nullptr;
  EFI_HANDLE BrowserHandle = nullptr;
  // The volume's device path: a vendor node of its own.
  struct {
    VENDOR_DEVICE_PATH Vendor;
    EFI_DEVICE_PATH_PROTOCOL End;
  } VolumePath = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
                   {0xF11E0001, 0x1, 0x2, {0x80, 0, 0, 0, 0, 0, 0, 1}}},
                  {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

  FileExplorerChoose() {
    Emulator::RuntimeServices::Install(Machine, Emulator::VariableStore::InMemory({}, {}));
    Emulator::DevicePathProtocols::Install(Machine);
    Emulator::Hii::Install(Machine);
    UefiBootServicesTableBind(Machine.CoreImageHandle(), &Machine.SystemTable());
    UefiRuntimeServicesTableBind();
    DevicePathLibBind();
    HiiLibInitialize();
    Volume.FileSystem = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, TestOpenVolume};
    Volume.Directories[u""] = {{u"EFI", true}, {u"README.TXT", false}, {u"LOADER.EFI", false}};
    Volume.Directories[u"\\EFI"] = {{u"BOOT", true}, {u"SHELL.EFI", false}};
    Volume.Directories[u"\\EFI\\BOOT"] = {{u"BOOTX64.EFI", false}, {u"NOTES.TXT", false}};
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&VolumeHandle, &gEfiDevicePathProtocolGuid, &VolumePath,
                                                     &gEfiSimpleFileSystemProtocolGuid, &Volume.FileSystem, nullptr),
              EFI_SUCCESS);
    Browser.Protocol.SendForm = TestSendForm;
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&BrowserHandle, &gEfiFormBrowser2ProtocolGuid, &Browser.Protocol,
                                                     nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(FileExplorerSetUp(Machine.CoreImageHandle(), &Machine.SystemTable()), EFI_SUCCESS);
    gHandled.clear();
    gHandlerAnswer = TRUE;
  }
  ~FileExplorerChoose() override {
    FileExplorerTearDown();
    EXPECT_EQ(Volume.OpenHandles, 0) << "file handles left open";
    EXPECT_TRUE(Machine.Faults().empty()) << Machine.Faults().front();
  }

  // The explorer's configuration access, found from the package list the browser was given.
  static CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessOf(EFI_HII_HANDLE Handle) {
    EFI_HANDLE DriverHandle = nullptr;
    EXPECT_EQ(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handle, &DriverHandle), EFI_SUCCESS);
    VOID *Access = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(DriverHandle, &gEfiHiiConfigAccessProtocolGuid, &Access), EFI_SUCCESS);
    return static_cast<CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access);
  }
  // Selecting a question as the browser does: changing, then changed; the request changed asks.
  static EFI_BROWSER_ACTION_REQUEST Select(EFI_HII_HANDLE Handle, EFI_QUESTION_ID Question,
                                           EFI_STATUS *ChangingStatus = nullptr) {
    CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AccessOf(Handle);
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_STATUS Status = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, Question, 0, &Value, &Request);
    if (ChangingStatus != nullptr) *ChangingStatus = Status;
    Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, Question, 0, &Value, &Request);
    return Request;
  }
  // Typing Name into the question of a create page.
  static EFI_STATUS Type(EFI_HII_HANDLE Handle, EFI_QUESTION_ID Question, const CHAR16 *Name) {
    CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AccessOf(Handle);
    EFI_IFR_TYPE_VALUE Value = {};
    Value.string = HiiWriteString(Handle, 0, Name);
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    return Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, Question, EFI_IFR_TYPE_STRING, &Value, &Request);
  }

  std::u16string Choose(CONST CHAR16 *Filter = u".EFI") {
    EFI_DEVICE_PATH_PROTOCOL *Chosen = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(1);
    EXPECT_EQ(FileExplorerChooseFile(Filter, RecordHandled, &Chosen), EFI_SUCCESS);
    if (Chosen == nullptr) return u"<none>";
    CHAR16 *Text = DevicePathToText(Chosen);
    std::u16string Out = Text != nullptr ? Text : u"<no text>";
    if (Text != nullptr) FreePool(Text);
    FreePool(Chosen);
    return Out;
  }
};

const std::u16string VolumeText = u"VenHw(F11E0001-0001-0002-8000-000000000001)";

// Each page has ids of its own: the volume list 0x8000 + 200, the root 0x8000 + 400, \EFI
// 0x8000 + 600. In \EFI the ".." and "." items come first, then BOOT, then SHELL.EFI.
TEST_F(FileExplorerChoose, EachLevelHasFreshIdsAndAStaleIdSelectsNothing) {
  Browser.Script = [](EFI_HII_HANDLE Handle) {
    EXPECT_EQ(Select(Handle, Entry(1, 0)), EFI_BROWSER_ACTION_REQUEST_NONE);  // the volume
    EXPECT_EQ(Select(Handle, Entry(2, 0)), EFI_BROWSER_ACTION_REQUEST_NONE);  // <EFI>
    // An id of the page before names nothing now.
    EXPECT_EQ(Select(Handle, Entry(2, 1)), EFI_BROWSER_ACTION_REQUEST_NONE);
    EXPECT_TRUE(gHandled.empty());
    EXPECT_EQ(Select(Handle, Entry(3, 3)), EFI_BROWSER_ACTION_REQUEST_EXIT);  // SHELL.EFI
  };
  EXPECT_EQ(Choose(), VolumeText + u"/\\EFI\\SHELL.EFI");
  EXPECT_EQ(gHandled, (std::vector<std::u16string>{VolumeText + u"/\\EFI\\SHELL.EFI"}));
  EXPECT_EQ(Browser.Sent, 1u);
}

// The ".." item of \EFI\BOOT is opened as it reads and lists \EFI again; a file chosen there
// has a path in which the parent reference has collapsed.
TEST_F(FileExplorerChoose, TheTwoDotEntryLeadsBackToTheParent) {
  Browser.Script = [](EFI_HII_HANDLE Handle) {
    Select(Handle, Entry(1, 0));                                              // the volume
    Select(Handle, Entry(2, 0));                                              // <EFI>
    Select(Handle, Entry(3, 2));                                              // <BOOT>, after <.> and <..>
    Select(Handle, Entry(4, 1));                                              // <..>
    EXPECT_EQ(Select(Handle, Entry(5, 3)), EFI_BROWSER_ACTION_REQUEST_EXIT);  // SHELL.EFI again
  };
  EXPECT_EQ(Choose(), VolumeText + u"/\\EFI\\SHELL.EFI");
  const auto &Opened = Volume.Opened;
  EXPECT_NE(std::find(Opened.begin(), Opened.end(), u"\\EFI\\BOOT\\.."), Opened.end());
}

// A file the handler refuses keeps the explorer open and is still the one handed back when the
// user leaves.
TEST_F(FileExplorerChoose, ARefusedFileKeepsTheExplorerOpen) {
  gHandlerAnswer = FALSE;
  Browser.Script = [](EFI_HII_HANDLE Handle) {
    Select(Handle, Entry(1, 0));
    EXPECT_EQ(Select(Handle, Entry(2, 1)), EFI_BROWSER_ACTION_REQUEST_NONE);  // LOADER.EFI
  };
  EXPECT_EQ(Choose(), VolumeText + u"/\\LOADER.EFI");
  EXPECT_EQ(gHandled.size(), 1u);
}

// Names typed into the create pages: the longest the page allows is kept whole; one longer is
// refused rather than cut into another name; an empty one creates nothing.
TEST_F(FileExplorerChoose, TypedNamesAreCreatedWholeOrNotAtAll) {
  struct Case {
    EFI_QUESTION_ID NameQuestion;
    EFI_QUESTION_ID Create;
    const CHAR16 *Name;
    const char16_t *Made;  // null: nothing is made
    UINT64 Attributes;
  };
  const Case Cases[] = {
      {0x2001, 0x2002, u"twenty-characters.ef", u"\\EFI\\twenty-characters.ef", 0},
      {0x2001, 0x2002, u"twenty-one-characters", nullptr, 0},
      {0x3001, 0x3002, u"LOGS", u"\\EFI\\LOGS", EFI_FILE_DIRECTORY},
      {0x3001, 0x3002, u"..\\..\\..\\OUTSIDE", u"\\OUTSIDE", EFI_FILE_DIRECTORY},
      {0x2001, 0x2002, nullptr, nullptr, 0},
  };
  for (const Case &Each : Cases) {
    Volume.Made.clear();
    Browser.Script = [&](EFI_HII_HANDLE Handle) {
      Select(Handle, Entry(1, 0));
      Select(Handle, Entry(2, 0));  // <EFI>
      if (Each.Name != nullptr) Type(Handle, Each.NameQuestion, Each.Name);
      EXPECT_EQ(Select(Handle, Each.Create), EFI_BROWSER_ACTION_REQUEST_EXIT);
    };
    const std::u16string Chosen = Choose();
    if (Each.Made == nullptr) {
      EXPECT_TRUE(Volume.Made.empty());
      EXPECT_EQ(Chosen, VolumeText + u"/\\EFI");
    } else {
      ASSERT_EQ(Volume.Made.size(), 1u);
      EXPECT_EQ(Volume.Made[0].first, Each.Made);
      EXPECT_EQ(Volume.Made[0].second, Each.Attributes);
      EXPECT_EQ(Chosen, VolumeText + u"/" + Each.Made);
    }
  }
}

// A volume that fails while its root is listed: the page keeps what was read, the explorer goes
// on, and nothing stays open.
TEST_F(FileExplorerChoose, AVolumeThatFailsWhileListedEndsTheListing) {
  Volume.FailAfterReads = 1;
  Browser.Script = [](EFI_HII_HANDLE Handle) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    Select(Handle, Entry(1, 0), &Status);
    EXPECT_EQ(Status, EFI_SUCCESS);
    // Only <EFI> was read: the next position names nothing.
    EXPECT_EQ(Select(Handle, Entry(2, 1)), EFI_BROWSER_ACTION_REQUEST_NONE);
    EXPECT_TRUE(gHandled.empty());
  };
  EXPECT_EQ(Choose(), VolumeText + u"/\\");
}

TEST_F(FileExplorerChoose, RefusesWithoutAnOutPathAndCallbacksOutsideItsActions) {
  EXPECT_EQ(FileExplorerChooseFile(u".efi", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Browser.Sent, 0u);
  Browser.Script = [](EFI_HII_HANDLE Handle) {
    CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AccessOf(Handle);
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_FORM_OPEN, Entry(1, 0), 0, &Value, &Request),
              EFI_UNSUPPORTED);
    EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, Entry(1, 0), 0, nullptr, &Request),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, Entry(1, 0), 0, &Value, nullptr),
              EFI_INVALID_PARAMETER);
    // A nested choose while one runs is refused.
    EFI_DEVICE_PATH_PROTOCOL *Inner = nullptr;
    EXPECT_EQ(FileExplorerChooseFile(nullptr, nullptr, &Inner), EFI_ALREADY_STARTED);
  };
  EXPECT_EQ(Choose(), u"<none>");
}

}  // namespace
