// The form browser test platform; see BrowserFixture.h.
#include "BrowserFixture.h"

#include "Runtime/VariableStore.h"

#include <cstring>

namespace BrowserTest {

namespace {

// The console and the owner of the running test (the protocol members get no other context).
RecordedConsole *mConsole = nullptr;
// SetUp points both variables at members of the running fixture, and the protocol functions below
// use them unchecked. They must not be called before SetUp, and two fixtures cannot be in use at
// once.
FormSetOwner *mOwner = nullptr;

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

// Like every console of the platform, the recorded one reports what changes its picture.
void NoteChange() {
  // Without an active platform there is nobody to tell, and the change goes unreported.
  if (Platform *Machine = Platform::Active()) Machine->NoteConsoleChange();
}

EFI_STATUS EFIAPI OutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *String) {
  RecordedConsole &C = *mConsole;
  NoteChange();
  for (; *String != 0; ++String) {
    // A carriage return only goes back to column 0 and a line feed only moves down, so starting a
    // new line takes both.
    if (*String == u'\r') {
      C.Mode.CursorColumn = 0;
      continue;
    }
    if (*String == u'\n') {
      // A line feed on the last row leaves the cursor there; the recorded screen does not scroll.
      if (C.Mode.CursorRow + 1 < int(C.Rows)) ++C.Mode.CursorRow;
      continue;
    }
    // Cells and Attributes are parallel arrays stored row by row: at a width of 80, row 2 and
    // column 5 are element 165. The index stays in range because OutCursor refuses positions off
    // the screen and the wrap below keeps the cursor on it.
    const size_t At = size_t(C.Mode.CursorRow) * C.Columns + size_t(C.Mode.CursorColumn);
    C.Cells[At] = *String;
    C.Attributes[At] = uint8_t(C.Mode.Attribute);
    if (++C.Mode.CursorColumn == int(C.Columns)) {
      C.Mode.CursorColumn = 0;
      // Writing the last cell of the screen would scroll it: the browser must never do that.
      EXPECT_LT(C.Mode.CursorRow + 1, int(C.Rows)) << "the screen scrolled";
      // The expectation above does not stop the function, so the row is held at the last one to
      // keep later writes inside Cells.
      if (C.Mode.CursorRow + 1 < int(C.Rows)) ++C.Mode.CursorRow;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutTest(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI OutQuery(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  if (Mode != 0) return EFI_UNSUPPORTED;
  *Columns = RecordedConsole::Columns;
  *Rows = RecordedConsole::Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode) {
  return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI OutAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Attribute) {
  // The attribute applies to later output and to the next clear; cells already written keep
  // theirs.
  mConsole->Mode.Attribute = INT32(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutClear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
  NoteChange();
  std::fill(mConsole->Cells.begin(), mConsole->Cells.end(), u' ');
  // Blank cells take the current attribute, so a test can see which colour the screen was cleared
  // to.
  std::fill(mConsole->Attributes.begin(), mConsole->Attributes.end(), uint8_t(mConsole->Mode.Attribute));
  mConsole->Mode.CursorColumn = mConsole->Mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Column, UINTN Row) {
  // A refused position leaves the cursor where it was.
  if (Column >= RecordedConsole::Columns || Row >= RecordedConsole::Rows) return EFI_UNSUPPORTED;
  mConsole->Mode.CursorColumn = INT32(Column);
  mConsole->Mode.CursorRow = INT32(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutEnable(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN Visible) {
  mConsole->Mode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

// Hands out the next scripted key; with none left the console fails, which ends SendForm.
EFI_STATUS EFIAPI InRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key) {
  RecordedConsole &C = *mConsole;
  // The screen is saved before the key is handed out, so the entry at index N shows what key N
  // acted on. It is saved even when no key is left: two keys read until the failure give three
  // screens. AttributeScreens grows in step and shares the index.
  C.Screens.push_back(C.Text());
  C.AttributeScreens.push_back(C.Attributes);
  // The hook runs after the snapshot, so what it changes shows in the next screen at the earliest,
  // and before the queue is tested, so it can still add a key.
  if (C.BeforeKey) C.BeforeKey();
  if (C.Keys.empty()) return EFI_DEVICE_ERROR;
  *Key = C.Keys.front();
  C.Keys.pop_front();
  return EFI_SUCCESS;
}

std::u16string Widen(const char16_t *Text) { return Text == nullptr ? u"" : std::u16string(Text); }

EFI_STATUS EFIAPI OwnerExtract(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Request, EFI_STRING *Progress,
                               EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr || Request == nullptr) return EFI_INVALID_PARAMETER;
  // The simulated failure returns before Progress and Results are written.
  if (mOwner->ExtractFails) return EFI_OUT_OF_RESOURCES;
  return mOwner->Hii->BlockToConfig(Request, mOwner->Data, sizeof mOwner->Data, Results, Progress);
}

EFI_STATUS EFIAPI OwnerRoute(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration,
                             EFI_STRING *Progress) {
  if (Progress == nullptr || Configuration == nullptr) return EFI_INVALID_PARAMETER;
  // The string is recorded before it is applied, so one that ConfigToBlock rejects still appears
  // in Routed.
  mOwner->Routed.push_back(Widen(Configuration));
  // Size goes in as the capacity of Data, which bounds what the configuration string may write.
  UINTN Size = sizeof mOwner->Data;
  return mOwner->Hii->ConfigToBlock(Configuration, mOwner->Data, &Size, Progress);
}

EFI_STATUS EFIAPI OwnerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  uint64_t Number = 0;
  if (Value != nullptr) {
    // Only the union member that belongs to the type is read. A string is recorded by its 16-bit
    // identifier and a buffer by its first byte; a null value or another type leaves 0.
    switch (Type) {
      case EFI_IFR_TYPE_NUM_SIZE_8:
      case EFI_IFR_TYPE_BOOLEAN: Number = Value->u8; break;
      case EFI_IFR_TYPE_NUM_SIZE_16:
      case EFI_IFR_TYPE_STRING: Number = Value->u16; break;
      case EFI_IFR_TYPE_NUM_SIZE_32: Number = Value->u32; break;
      case EFI_IFR_TYPE_NUM_SIZE_64: Number = Value->u64; break;
      case EFI_IFR_TYPE_BUFFER: Number = Value->buffer[0]; break;
      default: break;
    }
  }
  // Recorded before Answer runs, so Answer finds its own call as the last entry, and with the
  // value as it was before Answer could alter it.
  mOwner->Calls.push_back({Action, QuestionId, Number});
  if (mOwner->Answer) return mOwner->Answer(Action, QuestionId, Value, ActionRequest);
  return EFI_UNSUPPORTED;
}

}  // namespace

std::string RecordedConsole::Row(uint32_t Index) const {
  // Trailing blanks are cut off, so expected rows need no padding to the console's width, and an
  // untouched row gives an empty string.
  std::u16string Line = Cells.substr(size_t(Index) * Columns, Columns);
  while (!Line.empty() && Line.back() == u' ') Line.pop_back();
  return Emulator::NameToUtf8(Line);
}

std::string RecordedConsole::Text() const {
  std::string Out;
  // Blank rows still add their newline, so the number of newlines before a text equals its row;
  // FindRow relies on this.
  for (uint32_t Index = 0; Index < Rows; ++Index) Out += Row(Index) + "\n";
  return Out;
}

// Searches a saved screen line by line and returns the first row that contains Needle, or -1 if
// the screen or the text does not exist. In "A\n\nB\n", B is found at row 2, since the empty line
// counts. Text that runs over two rows is not found.
int RecordedConsole::FindRow(size_t Screen, const std::string &Needle) const {
  if (Screen >= Screens.size()) return -1;
  size_t Start = 0;
  for (int Index = 0; Start < Screens[Screen].size(); ++Index) {
    size_t End = Screens[Screen].find('\n', Start);
    if (End == std::string::npos) End = Screens[Screen].size();
    if (Screens[Screen].substr(Start, End - Start).find(Needle) != std::string::npos) return Index;
    Start = End + 1;
  }
  return -1;
}

EFI_INPUT_KEY Key(const std::string &Name) {
  struct Named {
    const char *Name;
    EFI_INPUT_KEY Key;
  } static const Names[] = {
      {"Up", {SCAN_UP, 0}},
      {"Down", {SCAN_DOWN, 0}},
      {"Esc", {SCAN_ESC, 0}},
      {"F9", {SCAN_F9, 0}},
      {"F10", {SCAN_F10, 0}},
      {"PgDn", {SCAN_PAGE_DOWN, 0}},
      {"Enter", {SCAN_NULL, CHAR_CARRIAGE_RETURN}},
      {"Backspace", {SCAN_NULL, CHAR_BACKSPACE}},
      {"Space", {SCAN_NULL, u' '}},
  };
  for (const Named &Each : Names) {
    if (Name == Each.Name) return Each.Key;
  }
  // A name outside the table must be a single character, which is typed as it is. The expectation
  // only reports a longer name; its first character is still returned.
  EXPECT_EQ(Name.size(), 1u) << "unknown key " << Name;
  return {SCAN_NULL, char16_t(Name[0])};
}

void BrowserFixture::SetUp() {
  mConsole = &Console;
  mOwner = &Owner;
  Hii = &Hii::Install(Machine);
  std::string Error;
  RuntimeServices::Install(Machine, VariableStore::Open("", {}, Error));
  Service = &FormBrowser::Install(Machine);
  Protocol = Machine.LocateProtocol<EFI_FORM_BROWSER2_PROTOCOL>(gEfiFormBrowser2ProtocolGuid);
  ASSERT_NE(Protocol, nullptr);

  // The initialisers are positional and must follow the member order of the protocol structure.
  // The last one lets the browser see the same Mode that the functions above update.
  Console.Out = {OutReset,     OutString, OutTest,   OutQuery,  OutSetMode,
                 OutAttribute, OutClear,  OutCursor, OutEnable, &Console.Mode};
  // There is no wait event, so keys can be had only by calling InRead.
  Console.In = {InReset, InRead, nullptr};
  Machine.SystemTable().ConOut = &Console.Out;
  Machine.SystemTable().ConIn = &Console.In;

  Owner.Access = {OwnerExtract, OwnerRoute, OwnerCallback};
  Owner.Hii = Hii;
  // A vendor hardware node with a GUID of its own, then the end node.
  DevicePath = {0x01, 0x04, 0x14, 0x00};
  const EFI_GUID Vendor = {0xB0B0B0B0, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};
  const auto *VendorBytes = reinterpret_cast<const uint8_t *>(&Vendor);
  DevicePath.insert(DevicePath.end(), VendorBytes, VendorBytes + sizeof Vendor);
  // The path is 24 bytes: a node of 0x14 = 20 (4 of header, 16 of GUID) and the end node. It has
  // to be complete before data() is taken below, since another insert could move the bytes.
  DevicePath.insert(DevicePath.end(), {0x7F, 0xFF, 0x04, 0x00});
  ASSERT_EQ(Machine.InstallProtocol(DriverHandle, gEfiDevicePathProtocolGuid, DevicePath.data()), EFI_SUCCESS);
  // The device path and the config access protocol sit on the same handle that Register passes
  // with each package list, which ties the forms to this owner.
  ASSERT_EQ(Machine.InstallProtocol(DriverHandle, gEfiHiiConfigAccessProtocolGuid, &Owner.Access), EFI_SUCCESS);
  auto Bytes = [](const auto &Package) { return std::vector<uint8_t>(Package.Data, Package.Data + Package.Size); };
  TestHandle = Register(TestFormSet::PackageListGuid, {Bytes(TestFormSet::Forms), Bytes(TestFormSet::StringsEnglish),
                                                       Bytes(TestFormSet::StringsFrench)});
  ASSERT_NE(TestHandle, nullptr);
}

EFI_HII_HANDLE BrowserFixture::Register(const EFI_GUID &ListGuid, std::vector<std::vector<uint8_t>> Packages) {
  std::vector<uint8_t> List(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  std::memcpy(List.data(), &ListGuid, sizeof ListGuid);
  // Each package must come with 4 bytes in front of its real header; without them this would cut
  // off the header itself.
  for (const auto &Each : Packages) List.insert(List.end(), Each.begin() + 4, Each.end());  // drop the prefix
  // The end package is a bare header: a 24-bit length of 4, then the type.
  List.insert(List.end(), {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END});
  const uint32_t Length = uint32_t(List.size());
  // The length sits behind the 16-byte GUID and is filled in last, because it covers the header,
  // all packages and the end package. One package of 14 bytes gives 20 + 10 + 4 = 34.
  std::memcpy(List.data() + 16, &Length, sizeof Length);
  EFI_HII_HANDLE Handle = nullptr;
  EXPECT_EQ(
      Hii->NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), DriverHandle, &Handle),
      EFI_SUCCESS);
  return Handle;
}

// Only queues keys; they are consumed while Show runs, so call this first. "text:ab" queues the
// two keys a and b, while other names go through Key.
void BrowserFixture::Press(std::initializer_list<std::string> Names) {
  for (const std::string &Name : Names) {
    if (Name.rfind("text:", 0) == 0) {
      for (char Character : Name.substr(5)) Console.Keys.push_back({SCAN_NULL, char16_t(Character)});
    } else {
      Console.Keys.push_back(Key(Name));
    }
  }
}

EFI_STATUS BrowserFixture::Show(EFI_BROWSER_ACTION_REQUEST &Request, EFI_FORM_ID FormId, EFI_HII_HANDLE Handle,
                                const EFI_GUID *Guid) {
  // Without a handle of its own, a test shows the form set registered in SetUp.
  EFI_HII_HANDLE Handles[] = {Handle ? Handle : TestHandle};
  // Reset so that any other value found afterwards was set by this SendForm call.
  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  return Protocol->SendForm(Protocol, Handles, 1, const_cast<EFI_GUID *>(Guid), FormId, nullptr, &Request);
}

// Returns copies in the order the calls were made; later calls do not show up in a result already
// taken.
std::vector<CallRecord> BrowserFixture::CallsOf(EFI_BROWSER_ACTION Action) const {
  std::vector<CallRecord> Result;
  for (const CallRecord &Each : Owner.Calls) {
    if (Each.Action == Action) Result.push_back(Each);
  }
  return Result;
}

}  // namespace BrowserTest
