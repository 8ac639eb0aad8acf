// A platform for the maintenance manager's page, callback and commit tests: variables, the
// device-path protocols, the HII services and the emulator's form browser, a text console, and
// configuration values; the maintenance manager set up on it from the variables a test stores
// first (StartBmm), and torn down again at the end.
#pragma once

#include "BmFixture.h"
#include "BootMaintenanceUi.h"

#include "Browser/FormBrowser.h"
#include "Browser/FormModel.h"
#include "Console/Console.h"
#include "Hii/HiiService.h"

#include <Library/HiiLib.h>
#include <Protocol/Pcd.h>
#include <Protocol/SerialIo.h>

#include <functional>
#include <set>

namespace BmmTest {

using BmTest::Bytes;
using BmTest::PathBuilder;

// The configuration values the maintenance manager reads: the boot time-out and the setup
// resolution. One instance for the binary: the client keeps the interface it located first.
struct FakePcd {
  PCD_PROTOCOL Protocol{};
  UINT16 Timeout = 5;
  static FakePcd &Instance() {
    static FakePcd Pcd = [] {
      FakePcd Made;
      Made.Protocol.Get16 = Get16;
      Made.Protocol.Get32 = Get32;
      Made.Protocol.GetBool = GetBool;
      Made.Protocol.Set32 = Set32;
      return Made;
    }();
    return Pcd;
  }
  static UINT16 EFIAPI Get16(UINTN) { return Instance().Timeout; }
  static UINT32 EFIAPI Get32(UINTN) { return 0; }
  static BOOLEAN EFIAPI GetBool(UINTN) { return FALSE; }
  static EFI_STATUS EFIAPI Set32(UINTN, UINT32) { return EFI_SUCCESS; }
};

// An option variable in the EFI_LOAD_OPTION layout.
inline Bytes OptionBytes(uint32_t Attributes, std::u16string_view Description, const Bytes &Path,
                         const Bytes &Optional = {}) {
  Bytes Data = {uint8_t(Attributes),       uint8_t(Attributes >> 8), uint8_t(Attributes >> 16),
                uint8_t(Attributes >> 24), uint8_t(Path.size()),     uint8_t(Path.size() >> 8)};
  Bytes Text = BmTest::Utf16Bytes(Description);
  Data.insert(Data.end(), Text.begin(), Text.end());
  Data.insert(Data.end(), Path.begin(), Path.end());
  Data.insert(Data.end(), Optional.begin(), Optional.end());
  return Data;
}

inline std::u16string OptionName(const char16_t *Prefix, uint16_t Number) {
  static const char Digits[] = "0123456789ABCDEF";
  std::u16string Name = Prefix;
  for (int Shift = 12; Shift >= 0; Shift -= 4) Name += char16_t(Digits[(Number >> Shift) & 0xF]);
  return Name;
}

inline Bytes FilePath(std::u16string_view Name) { return PathBuilder().PciRoot().Pci(1, 0).Sata(0).File(Name).Build(); }

// The paths as one multi-instance path.
inline Bytes Instances(const std::vector<Bytes> &Paths) {
  Bytes Out;
  for (const Bytes &Path : Paths) {
    if (!Out.empty()) Out[Out.size() - 3] = 0x01;  // the end node before becomes an end of instance
    Out.insert(Out.end(), Path.begin(), Path.end());
  }
  return Out;
}

// The path of the ISA serial port Uid: PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,Uid)/Uart(115200,8,N,1).
inline Bytes ComPortPath(uint32_t Uid) {
  Bytes Uart(15, 0);
  const uint64_t Baud = 115200;
  std::memcpy(Uart.data() + 4, &Baud, sizeof Baud);
  Uart[12] = 8;
  Uart[13] = 1;
  Uart[14] = 1;
  return PathBuilder().PciRoot().Pci(0x1F, 0).Acpi(0x050141D0, Uid).Node(0x03, 0x0E, Uart).Build();
}

// A terminal vendor node of terminal type Type appended to Path.
inline Bytes WithTerminal(Bytes Path, unsigned Type) {
  Bytes Node = {0x03, 0x0A, 20, 0};
  const uint8_t *Guid = reinterpret_cast<const uint8_t *>(&TerminalTypeGuid[Type].Guid);
  Node.insert(Node.end(), Guid, Guid + 16);
  Path.insert(Path.end() - 4, Node.begin(), Node.end());
  return Path;
}

// A serial port at 115200 baud, 8 data bits, no parity, one stop bit.
struct FakeSerial {
  EFI_SERIAL_IO_PROTOCOL Protocol{};
  SERIAL_IO_MODE Mode{};
  FakeSerial() {
    Mode.BaudRate = 115200;
    Mode.DataBits = 8;
    Mode.Parity = 1;
    Mode.StopBits = 1;
    Protocol.Mode = &Mode;
  }
};

// A SetVariable that fails for one name; the others go to the store.
struct WriteFailure {
  static inline EFI_SET_VARIABLE Original = nullptr;
  static inline std::u16string FailName;
  static inline EFI_STATUS FailStatus = EFI_DEVICE_ERROR;
  static EFI_STATUS EFIAPI SetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
    // Deletions pass: only writes of data fail, as on a store that refuses to grow.
    if (Size != 0 && FailName == Name) return FailStatus;
    return Original(Name, Guid, Attributes, Size, Data);
  }
};

class BmmFixture : public BmTest::BmFixture {
 public:
  Emulator::ConsoleService *Console = nullptr;
  bool Started = false;
  std::deque<FakeSerial> Ports;

  BmmFixture() {
    Console = &Emulator::ConsoleService::Install(Machine, Emulator::ConsoleSettings{});
    Emulator::Hii::Install(Machine);
    Emulator::FormBrowser::Install(Machine);
    EFI_HANDLE PcdHandle = nullptr;
    Machine.InstallProtocol(PcdHandle, gPcdProtocolGuid, &FakePcd::Instance().Protocol);
    UefiBootServicesTableBind(Machine.CoreImageHandle(), &Machine.SystemTable());
    HiiLibInitialize();
  }

  void TearDown() override {
    StopFailing();
    if (Started) BmmTearDown();
    Started = false;
    BmFixture::TearDown();
  }

  // Sets the maintenance manager up on the variables stored so far.
  void StartBmm() {
    ASSERT_EQ(BmmSetUp(Machine.CoreImageHandle(), &Machine.SystemTable()), EFI_SUCCESS);
    Started = true;
  }

  void StoreBoot(uint16_t Number, std::u16string_view Description, uint32_t Attributes = LOAD_OPTION_ACTIVE) {
    SetVariable(OptionName(u"Boot", Number), OptionBytes(Attributes, Description, FilePath(u"\\BOOT.EFI")));
  }
  void StoreDriver(uint16_t Number, std::u16string_view Description) {
    SetVariable(OptionName(u"Driver", Number), OptionBytes(LOAD_OPTION_ACTIVE, Description, FilePath(u"\\D.EFI")));
  }

  // An ISA serial port with UART UID Uid.
  void AddComPort(uint32_t Uid) {
    EFI_HANDLE Handle = NewHandle(ComPortPath(Uid));
    Ports.emplace_back();
    Add(Handle, gEfiSerialIoProtocolGuid, &Ports.back().Protocol);
  }

  void FailWritesOf(const std::u16string &Name, EFI_STATUS Status = EFI_DEVICE_ERROR) {
    if (WriteFailure::Original == nullptr) WriteFailure::Original = gRT->SetVariable;
    WriteFailure::FailName = Name;
    WriteFailure::FailStatus = Status;
    gRT->SetVariable = WriteFailure::SetVariable;
  }
  void StopFailing() {
    if (WriteFailure::Original != nullptr) gRT->SetVariable = WriteFailure::Original;
    WriteFailure::Original = nullptr;
  }

  static BMM_CALLBACK_DATA &Info() { return mBmmCallbackInfo; }
  static BmmFakeNvData &Record() { return mBmmCallbackInfo.BmmFakeNvData; }
  static BmmFakeNvData &Saved() { return mBmmCallbackInfo.SavedFakeNvData; }
  static CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *Access() { return &mBmmCallbackInfo.ConfigAccess; }

  // The option numbers of a menu, in menu order.
  static std::vector<UINTN> MenuNumbers(BmmMenu &Menu) {
    std::vector<UINTN> Out;
    for (UINTN Index = 0; Index < Menu.MenuNumber; Index++) Out.push_back(BmmGetMenuEntry(Index, &Menu)->OptionNumber);
    return Out;
  }

  // The commit as RouteConfig runs it: status and the failing offset.
  static std::pair<EFI_STATUS, UINTN> Commit() {
    UINTN Offset = ~UINTN(0);
    EFI_STATUS Status = BmmCommitChanges(&mBmmCallbackInfo, &Offset);
    return {Status, Offset};
  }

  // Callback as the browser calls it.
  static EFI_STATUS Call(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, EFI_IFR_TYPE_VALUE Value = {},
                         EFI_BROWSER_ACTION_REQUEST *Request = nullptr) {
    EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
    return BmmCallback(Access(), Action, Question, EFI_IFR_TYPE_NUM_SIZE_8, &Value, Request ? Request : &Ignored);
  }

  // The configuration text of record bytes [Offset, Offset + Width) of Data, as the browser
  // submits it.
  std::u16string ConfigOf(const BmmFakeNvData &Data, UINTN Offset, UINTN Width) {
    CHAR16 *Header = HiiBuildConfigHeader(&BmmFormSetGuid, BmmVarStoreName, Info().DriverHandle);
    EXPECT_NE(Header, nullptr);
    char Block[64];
    std::snprintf(Block, sizeof Block, "&OFFSET=%04zx&WIDTH=%04zx", size_t(Offset), size_t(Width));
    std::u16string Request = std::u16string(Header) + std::u16string(Block, Block + std::strlen(Block));
    gBS->FreePool(Header);
    EFI_STRING Result = nullptr;
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, const_cast<CHAR16 *>(Request.c_str()),
                                               reinterpret_cast<const UINT8 *>(&Data), sizeof Data, &Result, &Progress),
              EFI_SUCCESS);
    std::u16string Text = Result != nullptr ? Result : u"";
    if (Result != nullptr) gBS->FreePool(Result);
    return Text;
  }

  // The statements of form FormId of the maintenance form set as the browser reads them.
  std::vector<Emulator::Browser::Statement> FormStatements(EFI_FORM_ID FormId) {
    UINTN Size = 0;
    gHiiDatabase->ExportPackageLists(gHiiDatabase, Info().HiiHandle, &Size, nullptr);
    Bytes List(Size);
    EXPECT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, Info().HiiHandle, &Size,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
              EFI_SUCCESS);
    // Walk the packages after the list header for the forms package.
    for (size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= List.size();) {
      const uint32_t Header = uint32_t(List[At]) | uint32_t(List[At + 1]) << 8 | uint32_t(List[At + 2]) << 16;
      const uint8_t Type = List[At + 3];
      if (Header < 4 || At + Header > List.size()) break;
      if (Type == EFI_HII_PACKAGE_FORMS) {
        for (const auto &Set : Emulator::Browser::ParseFormsPackage({List.data() + At, Header})) {
          if (const auto *Form = Set.FindForm(FormId)) return Form->Statements;
        }
      }
      At += Header;
    }
    return {};
  }
  // The question ids of a form's questions, in order.
  std::vector<EFI_QUESTION_ID> QuestionIds(EFI_FORM_ID FormId) {
    std::vector<EFI_QUESTION_ID> Out;
    for (const auto &Each : FormStatements(FormId)) {
      if (Each.IsQuestion) Out.push_back(Each.QuestionId);
    }
    return Out;
  }
  // The text of string Id in the maintenance packages.
  static std::u16string Text(EFI_STRING_ID Id) {
    CHAR16 *Read = HiiReadString(mBmmCallbackInfo.HiiHandle, Id);
    std::u16string Out = Read != nullptr ? Read : u"<none>";
    if (Read != nullptr) gBS->FreePool(Read);
    return Out;
  }
};

}  // namespace BmmTest
