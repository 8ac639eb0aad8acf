// Booting a load option on an emulated platform: the number BmBoot boots under (temporary
// Boot#### included), BootCurrent, ready-to-boot, the watchdog and the boot logo around a real
// image (the efi build's OptionsEcho, served by a load-file device), the status codes, the
// image checks, reading files by device path, the memory-type information and the report of a
// failed variable write.
#include "BmStorageFixture.h"
#include "InternalBm.h"

#include "StatusCode/StatusCode.h"

#include <Guid/EventGroup.h>
#include <Guid/MemoryTypeInformation.h>
#include <Guid/StatusCodeDataTypeVariable.h>
#include <Library/HobLib.h>
#include <Pi/PiMultiPhase.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/BootLogo.h>
#include <Protocol/FirmwareVolume2.h>

#include <filesystem>
#include <fstream>

using namespace BmTest;

namespace {

constexpr EFI_GUID EchoGuid = {0x7E57EC40, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

Bytes ReadImage(const char *Name) {
  std::ifstream In(std::filesystem::path(EMU_PE_IMAGE_DIR) / Name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

std::string Narrow(const Bytes &Ucs2) {
  std::string Out;
  for (size_t At = 0; At + 1 < Ucs2.size(); At += 2) Out.push_back(char(Ucs2[At]));
  return Out;
}

Bytes Ucs2(std::u16string_view Text) {
  Bytes Out;
  for (char16_t Unit : Text) Out.insert(Out.end(), {uint8_t(Unit), uint8_t(Unit >> 8)});
  return Out;
}

// A load-file device that serves one file (boot policy TRUE), as a network boot does.
struct ServedFile {
  EFI_LOAD_FILE_PROTOCOL Protocol{};
  Bytes File;
  unsigned Calls = 0;
  explicit ServedFile(Bytes Served) : File(std::move(Served)) { Protocol.LoadFile = Load; }
  static EFI_STATUS EFIAPI Load(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN BootPolicy,
                                UINTN *Size, VOID *Buffer) {
    auto &Self = *reinterpret_cast<ServedFile *>(This);
    Self.Calls++;
    if (!BootPolicy) return EFI_UNSUPPORTED;
    if (Buffer == nullptr || *Size < Self.File.size()) {
      *Size = Self.File.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Self.File.data(), Self.File.size());
    *Size = Self.File.size();
    return EFI_SUCCESS;
  }
};

// A firmware volume with one file; ReadSection gives the PE32 section when it has one.
struct FakeVolume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol{};
  EFI_GUID Name{};
  Bytes Section;  // empty: the file has no PE32 section
  Bytes Whole;
  std::vector<std::string> Calls;
  FakeVolume() {
    Protocol.ReadFile = ReadFile;
    Protocol.ReadSection = ReadSection;
  }
  static FakeVolume &Self(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
    return *reinterpret_cast<FakeVolume *>(const_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(This));
  }
  static EFI_STATUS Give(const Bytes &Data, VOID **Buffer, UINTN *Size) {
    *Buffer = Emulator::Platform::Active()->PoolCopy(Data);
    *Size = Data.size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                       EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *) {
    auto &Volume = Self(This);
    Volume.Calls.push_back("section " + std::to_string(Type) + " " + std::to_string(Instance));
    if (std::memcmp(NameGuid, &Volume.Name, sizeof(EFI_GUID)) != 0 || Volume.Section.empty()) return EFI_NOT_FOUND;
    return Give(Volume.Section, Buffer, Size);
  }
  static EFI_STATUS EFIAPI ReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid, VOID **Buffer,
                                    UINTN *Size, EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
    auto &Volume = Self(This);
    Volume.Calls.push_back("file");
    if (std::memcmp(NameGuid, &Volume.Name, sizeof(EFI_GUID)) != 0) return EFI_NOT_FOUND;
    return Give(Volume.Whole, Buffer, Size);
  }
};

// A boot logo that records its calls.
struct FakeBootLogo {
  EFI_BOOT_LOGO_PROTOCOL Protocol{};
  std::vector<std::vector<UINTN>> Calls;  // image present, x, y, width, height
  FakeBootLogo() { Protocol.SetBootLogo = Set; }
  static EFI_STATUS EFIAPI Set(EFI_BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Blt, UINTN X, UINTN Y,
                               UINTN Width, UINTN Height) {
    reinterpret_cast<FakeBootLogo *>(This)->Calls.push_back({Blt != nullptr, X, Y, Width, Height});
    return EFI_SUCCESS;
  }
};

// The watchdog calls of the boot services, recorded around the platform's own service.
struct WatchdogRecorder {
  static inline std::vector<std::pair<UINTN, UINTN>> Calls;  // timeout, data size
  static inline EFI_SET_WATCHDOG_TIMER Original = nullptr;
  static EFI_STATUS EFIAPI Record(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16 *Data) {
    Calls.emplace_back(Timeout, DataSize);
    return Original(Timeout, Code, DataSize, Data);
  }
};

// A driver whose health is always good; it counts the questions, which show a repair pass ran.
struct HealthyDriver {
  EFI_DRIVER_HEALTH_PROTOCOL Protocol{};
  unsigned Questions = 0;
  HealthyDriver() { Protocol.GetHealthStatus = GetHealthStatus; }
  static EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE, EFI_HANDLE,
                                           EFI_DRIVER_HEALTH_STATUS *Status, EFI_DRIVER_HEALTH_HII_MESSAGE **Messages,
                                           EFI_HII_HANDLE *Form) {
    reinterpret_cast<HealthyDriver *>(This)->Questions++;
    *Status = EfiDriverHealthStatusHealthy;
    if (Messages != nullptr) *Messages = nullptr;
    if (Form != nullptr) *Form = nullptr;
    return EFI_SUCCESS;
  }
};

VOID EFIAPI CountSignal(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

// On the storage fixture, so that the file tests below can add disks.
class BmBootTest : public BmStorageFixture {
 public:
  Emulator::StatusCodeService &StatusCodes = Emulator::StatusCode::Install(Machine);
  std::deque<ServedFile> Served;
  std::deque<FakeVolume> Volumes;
  int ReadyToBootSignals = 0;
  EFI_EVENT ReadyToBoot = nullptr;
  HealthyDriver Health;

  BmBootTest() {
    HobLibBind();
    EFI_HANDLE HealthHandle = nullptr;
    Add(HealthHandle, gEfiDriverHealthProtocolGuid, &Health.Protocol);
    EXPECT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &ReadyToBootSignals,
                                 &gEfiEventReadyToBootGuid, &ReadyToBoot),
              EFI_SUCCESS);
  }
  ~BmBootTest() override { gBS->CloseEvent(ReadyToBoot); }

  // A network device at Pci(0x3,0x0) that serves File; its path.
  Bytes ServingDevice(Bytes File, uint8_t Device = 3) {
    Bytes Path = PathBuilder().PciRoot().Pci(Device).Mac({0x52, 0x54, 0, 0x12, 0x34, Device}).Build();
    EFI_HANDLE Handle = NewHandle(Path);
    Served.emplace_back(std::move(File));
    Add(Handle, gEfiLoadFileProtocolGuid, &Served.back().Protocol);
    return Path;
  }
  // A record that no variable holds yet.
  BM_LOAD_OPTION Record(const Bytes &Path, std::u16string_view Data = u"", CONST CHAR16 *Description = u"Served") {
    Bytes Optional = Ucs2(Data);
    BM_LOAD_OPTION Option;
    EXPECT_EQ(BmInitializeLoadOption(&Option, LoadOptionNumberUnassigned, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                     Description, reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                     Optional.empty() ? nullptr : Optional.data(), UINT32(Optional.size())),
              EFI_SUCCESS);
    return Option;
  }
  void Store(BM_LOAD_OPTION Option, UINTN Number, bool InOrder) {
    Option.OptionNumber = Number;
    if (InOrder) {
      ASSERT_EQ(BmAddLoadOptionVariable(&Option), EFI_SUCCESS);
    } else {
      ASSERT_EQ(BmLoadOptionToVariable(&Option), EFI_SUCCESS);
    }
    BmFreeLoadOption(&Option);
  }
  // What OptionsEcho recorded, line by line.
  std::string Echo() {
    auto Data = GetVariable(u"EchoLog", nullptr, EchoGuid);
    return Data ? Narrow(*Data) : "";
  }
  std::vector<std::string> Codes() const {
    std::vector<std::string> Out;
    for (const auto &Record : StatusCodes.Records()) {
      char Text[48];
      std::snprintf(Text, sizeof(Text), "%X %08X", Record.Type, Record.Value);
      Out.push_back(Text);
    }
    return Out;
  }
  void Boot(BM_LOAD_OPTION &Option) {
    BmBoot(&Option);
    if (Option.ExitData != nullptr) {
      ExitData = Option.ExitData;
      gBS->FreePool(Option.ExitData);
      Option.ExitData = nullptr;
    }
  }
  std::u16string ExitData;
};

// ---- The number a boot runs under -------------------------------------------------------------

// The temporary Boot#### takes the lowest number that neither BootOrder nor an existing variable
// uses, stays out of BootOrder and after the boot, and the record keeps its own number. The
// image runs under that BootCurrent with the record's data as its options, and BootCurrent is
// gone afterwards. Ready-to-boot was signalled and the drivers' health asked before it ran.
TEST_F(BmBootTest, TemporaryBootGetsTheLowestFreeNumberOutsideTheOrder) {
  Bytes Path = ServingDevice(ReadImage("OptionsEcho.efi"));
  Bytes Other = PathBuilder().PciRoot().Pci(9).Build();
  Store(Record(Other, u"", u"In the order"), 0, true);
  Store(Record(Other, u"", u"Written by another tool"), 1, false);

  BM_LOAD_OPTION Option = Record(Path, u"14 not here");
  Boot(Option);
  EXPECT_EQ(Option.Status, EFI_NOT_FOUND);
  EXPECT_EQ(ExitData, u"not here");
  EXPECT_EQ(Option.OptionNumber, LoadOptionNumberUnassigned);
  EXPECT_EQ(Echo(), "Load options: 14 not here; BootCurrent: 0002\r\n");
  EXPECT_EQ(GetOrder(), (std::vector<uint16_t>{0}));
  BM_LOAD_OPTION Stored;
  ASSERT_EQ(BmVariableToLoadOption(u"Boot0002", &gEfiGlobalVariableGuid, &Stored), EFI_SUCCESS);
  EXPECT_TRUE(BmIsSameLoadOption(&Option, &Stored));
  BmFreeLoadOption(&Stored);
  EXPECT_FALSE(GetVariable(u"BootCurrent").has_value());
  // Ready to boot, image load, image start, and the error the image returned.
  EXPECT_EQ(Codes(), (std::vector<std::string>{"1 03051001", "1 03058000", "1 03058001", "40000002 03051003"}));
  EXPECT_EQ(ReadyToBootSignals, 1);
  EXPECT_NE(Health.Questions, 0u);  // the repair pass asked the driver
  BmFreeLoadOption(&Option);
}

// Booting the same record again uses the temporary Boot#### the first boot left instead of
// writing another one, so a machine that boots a default path at every start does not fill the
// store; a different record still gets a number of its own.
TEST_F(BmBootTest, ARepeatedTemporaryBootReusesItsOption) {
  Bytes Path = ServingDevice(ReadImage("OptionsEcho.efi"));
  Store(Record(PathBuilder().PciRoot().Pci(9).Build()), 0, true);
  for (const char16_t *Data : {u"14 first", u"14 first", u"15 other", u"14 first"}) {
    BM_LOAD_OPTION Option = Record(Path, Data);
    Boot(Option);
    BmFreeLoadOption(&Option);
  }
  // The echo image appends one line per run.
  EXPECT_EQ(Echo(),
            "Load options: 14 first; BootCurrent: 0001\r\n"
            "Load options: 14 first; BootCurrent: 0001\r\n"
            "Load options: 15 other; BootCurrent: 0002\r\n"
            "Load options: 14 first; BootCurrent: 0001\r\n");
  EXPECT_FALSE(GetVariable(u"Boot0003").has_value());
  EXPECT_EQ(GetOrder(), (std::vector<uint16_t>{0}));
}

// A record equal to a stored option boots under that option's number, whether the record
// carries the number or not, and writes no new variable; a record whose number names another
// option is found by its contents.
TEST_F(BmBootTest, ARecordEqualToAStoredOptionUsesItsNumber) {
  Bytes Path = ServingDevice(ReadImage("OptionsEcho.efi"));
  Store(Record(PathBuilder().PciRoot().Pci(9).Build()), 0, true);
  Store(Record(Path, u"0 hello"), 5, true);

  struct Case {
    UINTN RecordNumber;
    UINTN Expected;
  } Cases[] = {{LoadOptionNumberUnassigned, 5}, {5, 5}, {0, 5}, {0x1234, 5}};
  for (const Case &Each : Cases) {
    BM_LOAD_OPTION Option = Record(Path, u"0 hello");
    Option.OptionNumber = Each.RecordNumber;
    EXPECT_EQ(BmFindBootOptionNumber(&Option), Each.Expected) << Each.RecordNumber;
    BmFreeLoadOption(&Option);
  }
  BM_LOAD_OPTION Unknown = Record(Path, u"0 other");
  EXPECT_EQ(BmFindBootOptionNumber(&Unknown), LoadOptionNumberUnassigned);
  BmFreeLoadOption(&Unknown);

  BM_LOAD_OPTION Option = Record(Path, u"0 hello");
  Boot(Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  EXPECT_EQ(ExitData, u"hello");
  EXPECT_EQ(Echo(), "Load options: 0 hello; BootCurrent: 0005\r\n");
  EXPECT_FALSE(GetVariable(u"Boot0001").has_value());
  EXPECT_EQ(GetOrder(), (std::vector<uint16_t>{0, 5}));
  BmFreeLoadOption(&Option);
}

// When the temporary Boot#### cannot be written the boot ends before BootCurrent.
class BmBootSmallStore : public BmFixture {
 public:
  static Emulator::VariableLimits Small() {
    Emulator::VariableLimits Limits;
    Limits.MaxVariableSize = 256;
    return Limits;
  }
  BmBootSmallStore() : BmFixture(Small()) { HobLibBind(); }
};

TEST_F(BmBootSmallStore, ATemporaryOptionTheStoreRefusesEndsTheBoot) {
  Bytes Path = PathBuilder().PciRoot().Pci(3).Build();
  std::u16string Long(200, u'x');
  BM_LOAD_OPTION Option;
  ASSERT_EQ(BmInitializeLoadOption(&Option, LoadOptionNumberUnassigned, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                   Long.c_str(), AsPath(Path), nullptr, 0),
            EFI_SUCCESS);
  Cpu.ClearDebugOutput();
  BmBoot(&Option);
  EXPECT_TRUE(EFI_ERROR(Option.Status));
  EXPECT_EQ(Cpu.DebugOutput().rfind("[Bds] Failed to create Boot#### for a temporary boot - ", 0), 0u)
      << Cpu.DebugOutput();
  EXPECT_FALSE(GetVariable(u"BootCurrent").has_value());
  EXPECT_FALSE(GetVariable(u"Boot0000").has_value());
  BmFreeLoadOption(&Option);
}

// ---- Around the image ---------------------------------------------------------------------------

// The auto-created marker is not handed to the image; any other optional data is, as it stands.
TEST_F(BmBootTest, OnlyUserCreatedOptionsPassTheirData) {
  Bytes Path = ServingDevice(ReadImage("OptionsEcho.efi"));
  BM_LOAD_OPTION Option = Record(Path);
  Option.OptionalData = static_cast<UINT8 *>(
      Machine.PoolCopy({reinterpret_cast<const uint8_t *>(&BmAutoCreatedOptionGuid), sizeof(BmAutoCreatedOptionGuid)}));
  Option.OptionalDataSize = sizeof(EFI_GUID);
  Boot(Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  EXPECT_EQ(Echo(), "Load options: (none); BootCurrent: 0000\r\n");
  BmFreeLoadOption(&Option);
}

// The watchdog runs only while the image does, and the boot logo is marked gone after it.
TEST_F(BmBootTest, WatchdogAroundTheImageAndTheLogoMarkedGone) {
  Bytes Path = ServingDevice(ReadImage("BootStub.efi"));
  FakeBootLogo Logo;
  EFI_HANDLE LogoHandle = nullptr;
  Add(LogoHandle, gEfiBootLogoProtocolGuid, &Logo.Protocol);
  WatchdogRecorder::Calls.clear();
  WatchdogRecorder::Original = Machine.BootServices().SetWatchdogTimer;
  Machine.BootServices().SetWatchdogTimer = WatchdogRecorder::Record;
  Machine.RefreshTableCrcs();

  BM_LOAD_OPTION Option = Record(Path);
  Boot(Option);
  Machine.BootServices().SetWatchdogTimer = WatchdogRecorder::Original;
  Machine.RefreshTableCrcs();
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  EXPECT_EQ(WatchdogRecorder::Calls, (std::vector<std::pair<UINTN, UINTN>>{{300, 0}, {0, 0}}));
  EXPECT_EQ(Logo.Calls, (std::vector<std::vector<UINTN>>{{0, 0, 0, 0, 0}}));
  EXPECT_EQ(Codes(), (std::vector<std::string>{"1 03051001", "1 03058000", "1 03058001"}));
  EXPECT_TRUE(Cpu.DebugOutput().find("[Bds]Booting Served\r\n") != std::string::npos) << Cpu.DebugOutput();
  EXPECT_TRUE(Cpu.DebugOutput().find("Image Return Status = Success\r\n") != std::string::npos);
  BmFreeLoadOption(&Option);
}

// Attempts that end before the image starts leave BootCurrent as written: a legacy option, an
// image that is not found, an image for another machine. Malformed records change nothing.
TEST_F(BmBootTest, AttemptsThatEndEarly) {
  Bytes Foreign = ServingDevice(ReadImage("BootStub.efi"), 4);
  Served.back().File[0x3C + 0] = 0;  // the PE header offset now points into the DOS header
  struct Case {
    const char *Name;
    Bytes Path;
    EFI_STATUS Status;
    std::vector<std::string> Codes;
  } Cases[] = {
      {"legacy", PathBuilder().Bbs().Build(), EFI_UNSUPPORTED, {"1 03051001"}},
      {"no device", PathBuilder().PciRoot().Pci(0x1E).Build(), EFI_NOT_FOUND, {"1 03051001", "40000002 03051002"}},
      {"not a boot image", Foreign, EFI_NOT_FOUND, {"1 03051001", "40000002 03051002"}},
  };
  UINT16 Number = 0;
  for (Case &Each : Cases) {
    StatusCodes.Clear();
    BM_LOAD_OPTION Option = Record(Each.Path, u"", u"Early");
    BmBoot(&Option);
    EXPECT_EQ(Option.Status, Each.Status) << Each.Name;
    EXPECT_EQ(Codes(), Each.Codes) << Each.Name;
    EXPECT_EQ(GetVariable(u"BootCurrent"), (Bytes{uint8_t(Number), 0})) << Each.Name;
    Number++;
    BmFreeLoadOption(&Option);
  }

  // No path, or not a boot option: the boot ends at once.
  BM_LOAD_OPTION Option = Record(Foreign);
  DeleteVariable(u"BootCurrent");
  StatusCodes.Clear();
  Option.OptionType = LoadOptionTypeDriver;
  BmBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_INVALID_PARAMETER);
  Option.OptionType = LoadOptionTypeBoot;
  EFI_DEVICE_PATH_PROTOCOL *Kept = Option.FilePath;
  Option.FilePath = nullptr;
  Option.Status = EFI_SUCCESS;
  BmBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_INVALID_PARAMETER);
  Option.FilePath = Kept;
  EXPECT_FALSE(GetVariable(u"BootCurrent").has_value());
  EXPECT_TRUE(StatusCodes.Records().empty());
  BmBoot(nullptr);
  BmFreeLoadOption(&Option);
}

// The boot manager menu's own file is booted without ready-to-boot and repair, and still under
// BootCurrent, deleted when it returns.
TEST_F(BmBootTest, TheBootManagerMenuIsNoBoot) {
  Bytes VolumePath = PathBuilder().Node(0x01, 0x03, Bytes(20, 0)).Build();  // memory-mapped volume
  EFI_HANDLE VolumeHandle = NewHandle(VolumePath);
  Volumes.emplace_back();
  FakeVolume &Volume = Volumes.back();
  Volume.Name = BootManagerMenuFile;
  Volume.Section = ReadImage("OptionsEcho.efi");
  Add(VolumeHandle, gEfiFirmwareVolume2ProtocolGuid, &Volume.Protocol);
  Bytes MenuPath = PathBuilder().Node(0x01, 0x03, Bytes(20, 0)).FvFile(BootManagerMenuFile).Build();

  BM_LOAD_OPTION Option = Record(MenuPath, u"", u"Boot Manager Menu");
  Boot(Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  EXPECT_EQ(ReadyToBootSignals, 0);
  EXPECT_EQ(Health.Questions, 0u);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"1 03058000", "1 03058001"}));
  EXPECT_EQ(Echo(), "Load options: (none); BootCurrent: 0000\r\n");
  EXPECT_FALSE(GetVariable(u"BootCurrent").has_value());
  const std::string &Log = Cpu.DebugOutput();
  EXPECT_NE(Log.find("[Bds] Booting Boot Manager Menu.\r\n[Bds]Stop Hotkey Service!\r\n"), std::string::npos) << Log;
  BmFreeLoadOption(&Option);
}

// ---- Images and files ---------------------------------------------------------------------------

// A PE header good enough for the checks: "MZ", the PE offset, "PE\0\0", machine, magic and
// subsystem, in a buffer of Size bytes.
Bytes Image(size_t Size = 0x200, uint32_t PeOffset = 0x80, uint16_t Machine = 0x8664, uint16_t Magic = 0x20B,
            uint16_t Subsystem = 10) {
  Bytes Data(Size, 0);
  auto Put16 = [&](size_t At, uint16_t Value) {
    if (At + 2 <= Data.size()) std::memcpy(&Data[At], &Value, 2);
  };
  auto Put32 = [&](size_t At, uint32_t Value) {
    if (At + 4 <= Data.size()) std::memcpy(&Data[At], &Value, 4);
  };
  Put16(0, 0x5A4D);
  Put32(0x3C, PeOffset);
  Put32(PeOffset, 0x00004550);
  Put16(PeOffset + 4, Machine);
  Put16(PeOffset + 0x18, Magic);
  Put16(PeOffset + 0x5C, Subsystem);
  return Data;
}

TEST(BmBootImage, ValidityChecks) {
  struct Case {
    const char *Name;
    Bytes Data;
    bool Valid;
  } Cases[] = {
      {"PE32+ application", Image(), true},
      {"PE32 EFI byte code", Image(0x200, 0x80, 0x0EBC, 0x10B), true},
      {"headers end at the end of the file", Image(0x80 + 264), true},
      {"one byte short of the headers", Image(0x80 + 263), false},
      {"shorter than a DOS header",
       [] {
         Bytes D = Image();
         D.resize(63);
         return D;
       }(),
       false},
      {"PE offset past the end", Image(0x200, 0x200), false},
      {"PE offset near the top of the range", Image(0x200, 0xFFFFFFF0u), false},
      {"no DOS signature",
       [] {
         Bytes D = Image();
         D[0] = 'X';
         return D;
       }(),
       false},
      {"no PE signature",
       [] {
         Bytes D = Image();
         D[0x81] = 'X';
         return D;
       }(),
       false},
      {"ROM image magic", Image(0x200, 0x80, 0x8664, 0x107), false},
      {"AArch64", Image(0x200, 0x80, 0xAA64), false},
      {"boot-service driver", Image(0x200, 0x80, 0x8664, 0x20B, 11), false},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(bool(BmIsBootImageValid(Each.Data.data(), Each.Data.size())), Each.Valid) << Each.Name;
  }
  EXPECT_FALSE(BmIsBootImageValid(nullptr, 0x200));
  Bytes Real = ReadImage("OptionsEcho.efi");
  EXPECT_TRUE(BmIsBootImageValid(Real.data(), Real.size()));
}

// Files read by device path: a firmware-volume file (its PE32 section, or the whole file when
// it has none), a file on a FAT volume, a directory there (which ends the read, though a
// load-file device would serve the path), a path that is not all file nodes (left to the
// load-file device), and nothing at all.
// Disks with a FAT file system each, made from image files in the storage fixture's folder.
class BmDiskTest : public BmBootTest {
 public:
  // A disk at Path holding Files and Folders; connected, the handle of its file system.
  EFI_HANDLE FatDisk(const Bytes &Path, bool Removable, std::vector<Emulator::Storage::ImageFile> Files,
                     std::vector<std::u16string> Folders = {}) {
    Emulator::Storage::FatImageSpec Spec;
    Spec.Size = 2u << 20;
    Spec.Files = std::move(Files);
    Spec.Folders = std::move(Folders);
    Bytes Fat;
    std::string Error;
    EXPECT_TRUE(Emulator::Storage::MakeFatImage(Spec, Fat, Error)) << Error;
    EFI_HANDLE Disk = this->Disk("disk" + std::to_string(Disks++) + ".img", Fat, Path, Removable);
    if (Disk == nullptr) return nullptr;
    gBS->ConnectController(Disk, nullptr, nullptr, TRUE);
    for (EFI_HANDLE Handle : Machine.HandlesWith(gEfiSimpleFileSystemProtocolGuid)) {
      EFI_DEVICE_PATH_PROTOCOL *Own = DevicePathFromHandle(Handle);
      if (Own != nullptr && GetDevicePathSize(Own) >= Path.size() &&
          std::memcmp(Own, Path.data(), Path.size() - 4) == 0) {
        return Handle;
      }
    }
    ADD_FAILURE() << "no file system on the disk";
    return nullptr;
  }
  // The handle's device path with file-path nodes for Names.
  static Bytes Under(EFI_HANDLE Handle, const std::vector<std::u16string> &Names) {
    EFI_DEVICE_PATH_PROTOCOL *Own = DevicePathFromHandle(Handle);
    Bytes Path(reinterpret_cast<uint8_t *>(Own), reinterpret_cast<uint8_t *>(Own) + GetDevicePathSize(Own) - 4);
    for (const auto &Name : Names) {
      Bytes Node = PathBuilder().File(Name).Build();
      Path.insert(Path.end(), Node.begin(), Node.end() - 4);
    }
    Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
    return Path;
  }

 private:
  unsigned Disks = 0;
};

// Files read by device path: a firmware-volume file (its PE32 section, or the whole file when
// it has none), a file on a FAT volume, a directory there (which ends the read, though a
// load-file device would serve the path), a path that is not all file nodes (left to the
// load-file device), and nothing at all.
class BmReadFileTest : public BmDiskTest {
 public:
  Bytes Payload = Bytes(3000, 0x5A);
  EFI_HANDLE Volume =
      FatDisk(PathBuilder().PciRoot().Pci(0x1F, 2).Sata(0).Build(), false, {{u"\\EFI\\Tests\\Payload.bin", Payload}});

  BmReadFileTest() {
    // The volume's handle also serves files as a load-file device.
    Served.emplace_back(Bytes{1, 2, 3});
    Add(Volume, gEfiLoadFileProtocolGuid, &Served.back().Protocol);
  }
  std::optional<Bytes> Read(Bytes Path) {
    UINTN Size = 1234;
    VOID *Buffer = BmReadFileByDevicePath(AsPath(Path), &Size);
    if (Buffer == nullptr) {
      EXPECT_EQ(Size, 0u);
      return std::nullopt;
    }
    Bytes Data(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + Size);
    gBS->FreePool(Buffer);
    return Data;
  }
};

TEST_F(BmReadFileTest, EachWayInTurn) {
  EXPECT_EQ(Read(Under(Volume, {u"\\EFI\\Tests\\Payload.bin"})), Payload);
  EXPECT_EQ(Read(Under(Volume, {u"\\EFI", u"Tests", u"Payload.bin"})), Payload);
  EXPECT_EQ(Read(Under(Volume, {u"\\EFI\\Tests"})), std::nullopt);
  EXPECT_EQ(Read(Under(Volume, {u"\\EFI\\Tests\\Missing.bin"})), (Bytes{1, 2, 3}));
  Bytes Mac = Under(Volume, {});
  Mac.resize(Mac.size() - 4);
  Bytes Node = PathBuilder().Mac({1, 2, 3, 4, 5, 6}).Build();
  Mac.insert(Mac.end(), Node.begin(), Node.end());
  EXPECT_EQ(Read(Mac), (Bytes{1, 2, 3}));
  EXPECT_EQ(Read(PathBuilder().PciRoot().Pci(0x1D).Build()), std::nullopt);

  // A firmware-volume file: its PE32 section first, then the whole file.
  Bytes VolumeDevice = PathBuilder().Node(0x01, 0x03, Bytes(20, 1)).Build();
  EFI_HANDLE VolumeHandle = NewHandle(VolumeDevice);
  Volumes.emplace_back();
  FakeVolume &Fv = Volumes.back();
  Fv.Name = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  Fv.Section = {0xAA};
  Fv.Whole = {0xBB, 0xBB};
  Add(VolumeHandle, gEfiFirmwareVolume2ProtocolGuid, &Fv.Protocol);
  Bytes FilePath = PathBuilder().Node(0x01, 0x03, Bytes(20, 1)).FvFile(Fv.Name).Build();
  EXPECT_EQ(Read(FilePath), (Bytes{0xAA}));
  Fv.Section.clear();
  EXPECT_EQ(Read(FilePath), (Bytes{0xBB, 0xBB}));
  EXPECT_EQ(Fv.Calls, (std::vector<std::string>{"section 16 0", "section 16 0", "file"}));

  // A path with a node shorter than its header is not followed.
  Bytes Broken = PathBuilder().PciRoot().Build();
  Broken[2] = 2;
  EXPECT_EQ(Read(Broken), std::nullopt);
}

// A relative file path tries removable media first: a directory of the boot file's name and an
// image for another machine are passed over for the fixed disk's image.
TEST_F(BmDiskTest, TheBootImageSkipsWhatCannotBeBooted) {
  const std::u16string BootFile = u"\\EFI\\BOOT\\BOOTX64.EFI";
  FatDisk(PathBuilder().PciRoot().Pci(0x14).Usb(1).Build(), true, {}, {BootFile});
  FatDisk(PathBuilder().PciRoot().Pci(0x14).Usb(2).Build(), true, {{BootFile, Image(0x200, 0x80, 0xAA64)}});
  EFI_HANDLE Fixed = FatDisk(PathBuilder().PciRoot().Pci(0x1F, 2).Sata(0).Build(), false, {{BootFile, Image()}});

  Bytes Relative = PathBuilder().File(BootFile).Build();
  EFI_DEVICE_PATH_PROTOCOL *FullPath = nullptr;
  UINTN Size = 0;
  VOID *Buffer = BmGetBootImage(AsPath(Relative), &FullPath, &Size);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + Size), Image());
  ASSERT_NE(FullPath, nullptr);
  Bytes Expected = Under(Fixed, {BootFile});
  EXPECT_EQ(
      Bytes(reinterpret_cast<uint8_t *>(FullPath), reinterpret_cast<uint8_t *>(FullPath) + GetDevicePathSize(FullPath)),
      Expected);
  CHAR16 *Text = DevicePathToText(FullPath);
  EXPECT_NE(Cpu.DebugOutput().find("[Bds] Expand \\EFI\\BOOT\\BOOTX64.EFI -> " + Narrow(Ucs2(Text)) + "\r\n"),
            std::string::npos)
      << Cpu.DebugOutput();
  gBS->FreePool(Text);
  gBS->FreePool(Buffer);
  gBS->FreePool(FullPath);

  // Nothing to expand to: no buffer, no path, and the line says so.
  Bytes Missing = PathBuilder().File(u"\\EFI\\NONE.EFI").Build();
  Cpu.ClearDebugOutput();
  Size = 77;
  EXPECT_EQ(BmGetBootImage(AsPath(Missing), &FullPath, &Size), nullptr);
  EXPECT_EQ(FullPath, nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_NE(Cpu.DebugOutput().find("[Bds] Expand \\EFI\\NONE.EFI -> "), std::string::npos) << Cpu.DebugOutput();
}

// ---- Memory-type information ------------------------------------------------------------------

TEST(BmMemoryTypeInformation, NextPageCounts) {
  struct Case {
    UINT32 Previous;
    UINT32 Current;
    BOOLEAN DefaultSettings;
    UINT32 Next;
  } Cases[] = {
      {100, 50, FALSE, 100},   // more than 150 % reserved: kept in a normal boot
      {100, 50, TRUE, 62},     // and cut to 125 % of the use with default settings
      {100, 120, FALSE, 150},  // too little reserved: 125 % of the use
      {100, 120, TRUE, 150},
      {100, 100, FALSE, 100},
      {100, 67, TRUE, 100},  // 67 + 33 is not below 100: within the margin
      {100, 66, TRUE, 82},
      {0, 2, FALSE, 4},  // a few pages become four
      {0, 0, FALSE, 0},
      {3, 0, FALSE, 4},
      {0, 0xF0000000u, FALSE, 0xFFFFFFFFu},            // 125 % of a huge use saturates
      {0xFFFFFFFFu, 0xC0000000u, FALSE, 0xFFFFFFFFu},  // 150 % of the use does not wrap below it
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(BmNextMemoryTypePages(Each.Previous, Each.Current, Each.DefaultSettings), Each.Next)
        << Each.Previous << " " << Each.Current << " " << int(Each.DefaultSettings);
  }
}

class BmMemoryTypeTest : public BmFixture {
 public:
  Emulator::StatusCodeService &StatusCodes = Emulator::StatusCode::Install(Machine);
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Current;

  static Bytes Entries(const std::vector<std::pair<UINT32, UINT32>> &List) {
    Bytes Out;
    for (auto [Type, Pages] : List) {
      EFI_MEMORY_TYPE_INFORMATION Entry{Type, Pages};
      const auto *Raw = reinterpret_cast<const uint8_t *>(&Entry);
      Out.insert(Out.end(), Raw, Raw + sizeof(Entry));
    }
    return Out;
  }
  void Platform(EFI_BOOT_MODE Mode, const Bytes &Previous, std::vector<std::pair<UINT32, UINT32>> Usage) {
    Machine.SetBootMode(Mode);
    if (!Previous.empty()) Machine.AddGuidHob(gEfiMemoryTypeInformationGuid, Previous);
    for (auto [Type, Pages] : Usage) Current.push_back({Type, Pages});
    if (!Current.empty()) Machine.AddConfigurationTable(gEfiMemoryTypeInformationGuid, Current.data());
    HobLibBind();
  }
  std::optional<Bytes> Variable(uint32_t *Attributes = nullptr) {
    return GetVariable(u"MemoryTypeInformation", Attributes, gEfiMemoryTypeInformationGuid);
  }
};

// With previous 100 / current 50 (boot-services data), previous 100 / current 120 (runtime
// data), previous 0 / current 2 (ACPI NVS) and a type the current usage lacks (reserved).
TEST_F(BmMemoryTypeTest, TheTableAndTheVariableByBootMode) {
  const Bytes Previous = Entries({{4, 100}, {6, 100}, {10, 0}, {0, 7}, {15, 0}});
  const std::vector<std::pair<UINT32, UINT32>> Usage = {{4, 50}, {6, 120}, {10, 2}, {15, 0}};
  struct Case {
    const char *Name;
    EFI_BOOT_MODE Mode;
    bool VariableBefore;
    std::optional<Bytes> VariableAfter;
    std::vector<std::string> Rows;
  } Cases[] = {
      {"normal boot",
       BOOT_WITH_FULL_CONFIGURATION,
       true,
       Entries({{4, 100}, {6, 150}, {10, 4}, {0, 7}, {15, 0}}),
       {"  04    00000064  00000032  00000064", "  06    00000064  00000078  00000096",
        "  0A    00000000  00000002  00000004"}},
      {"default settings",
       BOOT_WITH_DEFAULT_SETTINGS,
       true,
       Entries({{4, 62}, {6, 150}, {10, 4}, {0, 7}, {15, 0}}),
       {"  04    00000064  00000032  0000003E", "  06    00000064  00000078  00000096",
        "  0A    00000000  00000002  00000004"}},
      {"recovery", BOOT_IN_RECOVERY_MODE, true, Entries({{4, 1}, {15, 0}}), {}},
  };
  for (const Case &Each : Cases) {
    Current.clear();
    Platform(Each.Mode, Previous, Usage);
    if (Each.VariableBefore) {
      SetVariable(u"MemoryTypeInformation", Entries({{4, 1}, {15, 0}}), 3, gEfiMemoryTypeInformationGuid);
    }
    Cpu.ClearDebugOutput();
    BmUpdateMemoryTypeInformation();
    uint32_t Attributes = 0;
    EXPECT_EQ(Variable(&Attributes), Each.VariableAfter) << Each.Name;
    EXPECT_EQ(Attributes, 3u) << Each.Name;
    std::string Expected;
    if (!Each.Rows.empty()) {
      Expected =
          "Memory  Previous  Current    Next   \r\n Type    Pages     Pages     Pages  \r\n"
          "======  ========  ========  ========\r\n";
      for (const std::string &Row : Each.Rows) Expected += Row + "\r\n";
      Expected += "Memory Type Information settings change.\r\n";
    }
    EXPECT_EQ(Cpu.DebugOutput(), Expected) << Each.Name;
    DeleteVariable(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid);
    Machine.AddConfigurationTable(gEfiMemoryTypeInformationGuid, nullptr);
  }
}

// Nothing changed: the variable is written only when it is missing; without the usage table,
// the hand-off data or a terminator in it, nothing happens at all.
TEST_F(BmMemoryTypeTest, WritesOnlyWhatIsNeeded) {
  const Bytes Previous = Entries({{4, 100}, {15, 0}});
  Platform(BOOT_WITH_FULL_CONFIGURATION, Previous, {{4, 100}, {15, 0}});
  BmUpdateMemoryTypeInformation();
  EXPECT_EQ(Variable(), Previous);
  SetVariable(u"MemoryTypeInformation", Entries({{4, 9}, {15, 0}}), 3, gEfiMemoryTypeInformationGuid);
  Cpu.ClearDebugOutput();
  BmUpdateMemoryTypeInformation();
  EXPECT_EQ(Variable(), Entries({{4, 9}, {15, 0}}));
  EXPECT_EQ(Cpu.DebugOutput().find("settings change"), std::string::npos);
  DeleteVariable(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid);

  Machine.AddConfigurationTable(gEfiMemoryTypeInformationGuid, nullptr);
  BmUpdateMemoryTypeInformation();
  EXPECT_FALSE(Variable().has_value());
}

TEST_F(BmMemoryTypeTest, HandOffDataWithoutATerminatorIsNotUsed) {
  Platform(BOOT_WITH_FULL_CONFIGURATION, Entries({{4, 100}, {6, 100}}), {{4, 500}, {15, 0}});
  Cpu.ClearDebugOutput();
  BmUpdateMemoryTypeInformation();
  EXPECT_FALSE(Variable().has_value());
  EXPECT_EQ(Cpu.DebugOutput(), "");
}

// A variable write that fails is reported with the write's arguments, status, name and data.
TEST_F(BmMemoryTypeTest, AFailedWriteIsReportedWithTheVariable) {
  const EFI_GUID Vendor = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  const uint8_t Data[] = {0xD0, 0xD1, 0xD2};
  // Runtime access without boot-service access is refused by the variable service.
  EXPECT_EQ(BmSetVariableReportingFailure(u"Ab", &Vendor, EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Data), Data),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(StatusCodes.Records().size(), 1u);
  const auto &Record = StatusCodes.Records()[0];
  EXPECT_EQ(Record.Type, EFI_ERROR_CODE);
  EXPECT_EQ(Record.Value, 0x03058002u);
  ASSERT_TRUE(Record.DataType.has_value());
  EXPECT_EQ(std::memcmp(&*Record.DataType, &gStatusCodeDataTypeVariableGuid, sizeof(EFI_GUID)), 0);
  const Bytes Expected = {
      0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 9, 10, 11, 12, 13, 14, 15, 16,  // vendor GUID
      6,    0,    0,    0,    0,    0,    0,    0,                                    // name size
      3,    0,    0,    0,    0,    0,    0,    0,                                    // data size
      2,    0,    0,    0,    0,    0,    0,    0x80,                                 // EFI_INVALID_PARAMETER
      4,    0,    0,    0,                                                            // attributes
      0,    0,    0,    0,                                                            // padding
      'A',  0,    'b',  0,    0,    0,                                                // name
      0xD0, 0xD1, 0xD2,                                                               // data
  };
  EXPECT_EQ(Record.Data, Expected);

  StatusCodes.Clear();
  EXPECT_EQ(BmSetVariableReportingFailure(u"Ab", &Vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Data), Data),
            EFI_SUCCESS);
  EXPECT_TRUE(StatusCodes.Records().empty());
}

}  // namespace
