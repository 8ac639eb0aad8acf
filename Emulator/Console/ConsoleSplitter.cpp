// The console splitter; see ConsoleSplitter.h.
#include "Console/ConsoleSplitter.h"
#include "Core/ProtocolInstance.h"
#include "Console/TextOutputThunks.h"

#include <algorithm>

namespace Emulator {

namespace {

// The graphics output pass-through: every member goes to the first graphics output.
EFI_STATUS EFIAPI SplitGopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode, UINTN *Size,
                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  // The call resolves This to the splitter and hands the device its own protocol pointer, not the
  // splitter's, because the device's function works on the record behind the pointer it receives.
  // Without a splitter or a graphics target there is nothing to forward to, so the call is
  // refused.
  ConsoleSplitter *Owner = ConsoleSplitter::FromProtocol(This);
  if (Owner == nullptr || Owner->GraphicsTarget() == nullptr) return EFI_INVALID_PARAMETER;
  return Owner->GraphicsTarget()->QueryMode(Owner->GraphicsTarget(), Mode, Size, Info);
}
EFI_STATUS EFIAPI SplitGopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode) {
  ConsoleSplitter *Owner = ConsoleSplitter::FromProtocol(This);
  if (Owner == nullptr || Owner->GraphicsTarget() == nullptr) return EFI_INVALID_PARAMETER;
  return Owner->GraphicsTarget()->SetMode(Owner->GraphicsTarget(), Mode);
}
EFI_STATUS EFIAPI SplitGopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                              EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                              UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  ConsoleSplitter *Owner = ConsoleSplitter::FromProtocol(This);
  if (Owner == nullptr || Owner->GraphicsTarget() == nullptr) return EFI_INVALID_PARAMETER;
  return Owner->GraphicsTarget()->Blt(Owner->GraphicsTarget(), Buffer, Operation, SourceX, SourceY, DestinationX,
                                      DestinationY, Width, Height, Delta);
}

// Mode stays null here because it differs per splitter; the constructor copies this table and then
// points Mode at the device's record.
constexpr EFI_GRAPHICS_OUTPUT_PROTOCOL mSplitGraphicsTemplate = {
    .QueryMode = SplitGopQueryMode,
    .SetMode = SplitGopSetMode,
    .Blt = SplitGopBlt,
    .Mode = nullptr,
};

// The attribute the mode record starts with and returns to in Reset, until a first device's own
// value replaces it.
constexpr uint8_t DefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);

}  // namespace

ConsoleSplitter::ConsoleSplitter(Platform &Machine, EFI_GRAPHICS_OUTPUT_PROTOCOL *Graphics)
    : mMachine(Machine), mGraphicsTarget(Graphics) {
  // The shared thunk table is copied, then Mode is pointed at mMode. Callers read the cursor,
  // attribute and mode straight from that record, so each method here has to keep mMode up to
  // date.
  mText.Protocol = TextOutputThunks<ConsoleSplitter>::Table;
  mText.Protocol.Mode = &mMode;
  mText.Signature = Signature;
  mText.Owner = this;
  mGraphics.Protocol = mSplitGraphicsTemplate;
  mGraphics.Signature = Signature;
  mGraphics.Owner = this;
  mMode.Attribute = DefaultAttribute;
  mMode.CursorVisible = TRUE;
  // Runs before the protocol is installed, so the published record already has a valid MaxMode.
  // With no device yet the table holds a single 80x25 entry, and from here on mModes is never
  // empty, which the lookups by mMode.Mode rely on.
  RebuildModes();
  PlatformScope Scope(Machine);
  mMachine.InstallProtocol(mHandle, gEfiSimpleTextOutProtocolGuid, &mText.Protocol);
  if (mGraphicsTarget != nullptr) {
    // The pass-through shows the device's own mode record: it changes with every SetMode.
    mGraphics.Protocol.Mode = mGraphicsTarget->Mode;
    mMachine.InstallProtocol(mHandle, gEfiGraphicsOutputProtocolGuid, &mGraphics.Protocol);
  }
}

ConsoleSplitter::~ConsoleSplitter() = default;

// The instance starts with its protocol, so the pointer is viewed as the whole record and the
// signature behind it is compared. Null or a different signature gives null; the pointer must lead
// to readable memory of the record's size.
ConsoleSplitter *ConsoleSplitter::FromProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol) {
  if (Protocol == nullptr) return nullptr;
  auto *Entry = RecordOf<TextInstance>(Protocol);
  return Entry->Signature == Signature ? Entry->Owner : nullptr;
}

ConsoleSplitter *ConsoleSplitter::FromProtocol(EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol) {
  if (Protocol == nullptr) return nullptr;
  auto *Entry = RecordOf<GraphicsInstance>(Protocol);
  return Entry->Signature == Signature ? Entry->Owner : nullptr;
}

// Matches by size because two devices can number the same size differently. The lowest matching
// number wins, modes the device fails to query are skipped, and a device without a mode record
// gives -1.
INTN ConsoleSplitter::DeviceModeFor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output, const TextModeSize &Size) {
  for (INT32 Mode = 0; Output->Mode != nullptr && Mode < Output->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    if (Output->QueryMode(Output, static_cast<UINTN>(Mode), &Columns, &Rows) == EFI_SUCCESS &&
        Columns == Size.Columns && Rows == Size.Rows)
      return Mode;
  }
  return -1;
}

// Mode and MaxMode are left out on purpose: they count in the splitter's own table, not in the
// device's. With no device, or a first one without a mode record, the splitter's own values stand.
void ConsoleSplitter::SyncFromFirst() {
  if (mOutputs.empty() || mOutputs.front()->Mode == nullptr) return;
  const SIMPLE_TEXT_OUTPUT_MODE &First = *mOutputs.front()->Mode;
  mMode.Attribute = First.Attribute;
  mMode.CursorColumn = First.CursorColumn;
  mMode.CursorRow = First.CursorRow;
  mMode.CursorVisible = First.CursorVisible;
}

void ConsoleSplitter::RebuildModes() {
  std::optional<TextModeSize> Current;
  // The current size is saved before the table is cleared, since the same number may mean another
  // size, or nothing, afterwards.
  if (mMode.Mode >= 0 && static_cast<size_t>(mMode.Mode) < mModes.size()) Current = mModes[mMode.Mode];
  mModes.clear();
  if (mOutputs.empty()) {
    mModes.push_back(TextModeSize{80, 25});
  } else {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *First = mOutputs.front();
    for (INT32 Mode = 0; First->Mode != nullptr && Mode < First->Mode->MaxMode; Mode++) {
      UINTN Columns = 0, Rows = 0;
      std::optional<TextModeSize> Entry;
      if (First->QueryMode(First, static_cast<UINTN>(Mode), &Columns, &Rows) == EFI_SUCCESS) {
        const TextModeSize Size{static_cast<uint32_t>(Columns), static_cast<uint32_t>(Rows)};
        // The first device is left out of the check, as the size came from it; with one device the
        // range is empty and every mode it can query is listed.
        const bool Everywhere = std::all_of(mOutputs.begin() + 1, mOutputs.end(),
                                            [&](auto *Other) { return DeviceModeFor(Other, Size) >= 0; });
        if (Everywhere) Entry = Size;
      }
      // An unshared mode still takes a slot, so later numbers keep matching the first device. If
      // it has 80x25, 80x50 and 100x31 and another lacks 80x50, the table is 80x25, empty, 100x31
      // and MaxMode is 3. If 100x31 is lacking too, the trailing empty slots are dropped and
      // MaxMode is 1.
      mModes.push_back(Entry);
    }
    while (mModes.size() > 1 && !mModes.back()) mModes.pop_back();
    // Mode 0 must always be a usable entry, because it is the fallback below; it becomes 80x25
    // when the devices share no such mode.
    if (mModes.empty() || !mModes[0]) {
      if (mModes.empty()) mModes.push_back(std::nullopt);
      mModes[0] = TextModeSize{80, 25};
    }
  }
  mMode.MaxMode = static_cast<INT32>(mModes.size());
  INT32 Chosen = 0;
  // The search is skipped when there was no current size; an empty value would otherwise match an
  // empty slot.
  for (size_t Index = 0; Current && Index < mModes.size(); Index++) {
    if (mModes[Index] == Current) {
      Chosen = static_cast<INT32>(Index);
      break;
    }
  }
  mMode.Mode = Chosen;
}

void ConsoleSplitter::AddOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output) {
  if (Output == nullptr || std::find(mOutputs.begin(), mOutputs.end(), Output) != mOutputs.end()) return;
  // Taken before RebuildModes, which may renumber or drop the current mode; comparing sizes rather
  // than numbers shows whether the geometry really changed.
  const TextModeSize Before = mModes[mMode.Mode].value_or(TextModeSize{80, 25});
  mOutputs.push_back(Output);
  RebuildModes();
  const TextModeSize Size = mModes[mMode.Mode].value_or(TextModeSize{80, 25});
  if (Size == Before) {
    // The splitter keeps its geometry: the new device joins in it, with the same attribute
    // and cursor visibility.
    const INTN DeviceMode = DeviceModeFor(Output, Size);
    // A device already in the right mode is left alone, since setting a text mode also clears its
    // screen.
    if (DeviceMode >= 0 && (Output->Mode == nullptr || Output->Mode->Mode != DeviceMode))
      Output->SetMode(Output, static_cast<UINTN>(DeviceMode));
    Output->SetAttribute(Output, static_cast<UINTN>(mMode.Attribute));
    Output->EnableCursor(Output, mMode.CursorVisible);
  } else {
    // The old size is gone from the table, so every device, not just the new one, is moved to the
    // size of the fallback mode.
    SetMode(static_cast<UINTN>(mMode.Mode));
  }
  SyncFromFirst();
}

void ConsoleSplitter::RemoveOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output) {
  auto Found = std::find(mOutputs.begin(), mOutputs.end(), Output);
  if (Found == mOutputs.end()) return;
  mOutputs.erase(Found);
  // With no device left the splitter keeps its geometry, so that a console driver restarted
  // by a disconnect and a connect joins in the size the console had.
  if (mOutputs.empty()) return;
  // Sizes that only the departed device lacked come back, and if it was the first device the modes
  // are now numbered by its successor.
  RebuildModes();
  SyncFromFirst();
}

// Reset and every drawing member: forwarded to each device; the first failure is reported
// after all devices had their turn.
EFI_STATUS ConsoleSplitter::Reset(bool ExtendedVerification) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto *Output : mOutputs) {
    const EFI_STATUS Status = Output->Reset(Output, ExtendedVerification);
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  // Defaults go in first so that they hold when no device is present; the sync then overwrites the
  // attribute and cursor with what the first device really has.
  mMode.Mode = 0;
  mMode.Attribute = DefaultAttribute;
  mMode.CursorColumn = 0;
  mMode.CursorRow = 0;
  mMode.CursorVisible = TRUE;
  SyncFromFirst();
  return Result;
}

EFI_STATUS ConsoleSplitter::OutputString(CHAR16 *String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto *Output : mOutputs) {
    const EFI_STATUS Status = Output->OutputString(Output, String);
    // Warnings are kept too, but an error outranks them: an unknown glyph warning from one device
    // followed by a device error from the next reports the device error. Among equals the first
    // one stays.
    if (Status != EFI_SUCCESS && (Result == EFI_SUCCESS || (EFI_ERROR(Status) && !EFI_ERROR(Result)))) Result = Status;
  }
  SyncFromFirst();
  return Result;
}

// TestString: EFI_SUCCESS only when every device can show the string.
EFI_STATUS ConsoleSplitter::TestString(CHAR16 *String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  for (auto *Output : mOutputs) {
    const EFI_STATUS Status = Output->TestString(Output, String);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleSplitter::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const {
  // An empty slot answers like a number past the end, so a caller walking 0 to MaxMode - 1 must
  // expect EFI_UNSUPPORTED in between.
  if (ModeNumber >= mModes.size() || !mModes[ModeNumber]) return EFI_UNSUPPORTED;
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  *Columns = mModes[ModeNumber]->Columns;
  *Rows = mModes[ModeNumber]->Rows;
  return EFI_SUCCESS;
}

// SetMode: every device to the mode of that size. EFI_UNSUPPORTED for a mode the splitter does
// not list (nothing changes); EFI_DEVICE_ERROR when a device refused.
EFI_STATUS ConsoleSplitter::SetMode(UINTN ModeNumber) {
  if (ModeNumber >= mModes.size() || !mModes[ModeNumber]) return EFI_UNSUPPORTED;
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto *Output : mOutputs) {
    const INTN DeviceMode = DeviceModeFor(Output, *mModes[ModeNumber]);
    // Each device is addressed by its own number for the size. One that lacks it or refuses does
    // not stop the loop, so the others still switch.
    if (DeviceMode < 0 || EFI_ERROR(Output->SetMode(Output, static_cast<UINTN>(DeviceMode)))) Result = EFI_DEVICE_ERROR;
  }
  mMode.Mode = static_cast<INT32>(ModeNumber);
  mMode.CursorColumn = 0;
  mMode.CursorRow = 0;
  SyncFromFirst();
  return Result;
}

EFI_STATUS ConsoleSplitter::SetAttribute(UINTN Attribute) {
  // Only the low seven bits carry colours, four for the foreground and three for the background:
  // 0x7F passes, 0x80 is refused before any device sees it.
  if ((Attribute & ~UINTN(0x7F)) != 0) return EFI_UNSUPPORTED;
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto *Output : mOutputs) {
    const EFI_STATUS Status = Output->SetAttribute(Output, Attribute);
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  mMode.Attribute = static_cast<INT32>(Attribute);
  return Result;
}

EFI_STATUS ConsoleSplitter::ClearScreen() {
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto *Output : mOutputs) {
    const EFI_STATUS Status = Output->ClearScreen(Output);
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  // The home position is set for the case without devices; otherwise the sync replaces it with the
  // first device's cursor.
  mMode.CursorColumn = 0;
  mMode.CursorRow = 0;
  SyncFromFirst();
  return Result;
}

EFI_STATUS ConsoleSplitter::SetCursorPosition(UINTN Column, UINTN Row) {
  // Bounds come from the splitter's current size, so no device is moved for a position outside it.
  // In 80x25 the last accepted position is column 79, row 24.
  const TextModeSize Size = mModes[mMode.Mode].value_or(TextModeSize{80, 25});
  if (Column >= Size.Columns || Row >= Size.Rows) return EFI_UNSUPPORTED;
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto *Output : mOutputs) {
    const EFI_STATUS Status = Output->SetCursorPosition(Output, Column, Row);
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  mMode.CursorColumn = static_cast<INT32>(Column);
  mMode.CursorRow = static_cast<INT32>(Row);
  return Result;
}

EFI_STATUS ConsoleSplitter::EnableCursor(bool Visible) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto *Output : mOutputs) {
    const EFI_STATUS Status = Output->EnableCursor(Output, Visible);
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  mMode.CursorVisible = Visible ? TRUE : FALSE;
  return Result;
}

}  // namespace Emulator
