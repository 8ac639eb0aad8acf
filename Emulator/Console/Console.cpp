// The consoles of a machine; see Console.h.
#include "Console/Console.h"

#include "Console/BuiltInFont.h"
#include "Console/HostKeyboard.h"
#include "Console/PngFile.h"
#include "Console/TerminalRenderer.h"
#include "DevicePath/DevicePathReader.h"
#include "DevicePath/DevicePathText.h"
#include "Hii/HiiService.h"
#include "Machine/DeviceKinds.h"

#include <Protocol/DevicePath.h>
#include <Protocol/SimpleTextInEx.h>

#include <fstream>
#include <thread>

namespace Emulator {

namespace {

constexpr char DefaultGraphicsPath[] = "PciRoot(0x0)/Pci(0x%X,0x0)/AcpiAdr(0x80010100)";
constexpr char DefaultKeyboardPath[] = "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)";
// The text console of a machine without graphics output: a vendor hardware node of its own.
constexpr char DefaultTextConsolePath[] = "VenHw(4B8E4C2A-0F8D-4C43-9B5E-63A1C0E3D7F1)";

// How long a wait measured in host time sleeps between two looks at the screen.
constexpr auto WallWaitStep = std::chrono::milliseconds(10);
// How long the terminal keyboard is polled in one idle turn.
constexpr auto HostPollStep = std::chrono::milliseconds(20);
// How often a window shows the display again while firmware runs: about 30 pictures a second.
constexpr auto WindowFrame = std::chrono::milliseconds(33);

DevicePathBytes PathFromText(const std::string &Text) {
  auto Path = DevicePathFromText(Text);
  return Path ? *Path : DevicePathBytes{};
}

// The path without its last node (the controller a graphics output hangs off), or empty when
// the path has a single node.
DevicePathBytes ParentPath(const DevicePathBytes &Path) {
  DevicePathView View = DevicePathView::FromBuffer(Path.data(), Path.size());
  size_t Last = 0, Nodes = 0;
  for (DevicePathNode Node : DevicePathNodeRange(View.Bytes(), View.FirstInstanceSize())) {
    Last = size_t(Node.Bytes - View.Bytes());
    Nodes++;
  }
  if (Nodes < 2) return {};
  DevicePathBytes Parent(Path.begin(), Path.begin() + static_cast<std::ptrdiff_t>(Last));
  Parent.insert(Parent.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Parent;
}

std::optional<GraphicsMode> ParseResolution(std::string_view Text) {
  const size_t Cross = Text.find('x');
  if (Cross == std::string_view::npos || Cross == 0 || Cross + 1 >= Text.size() || Text.size() > 11)
    return std::nullopt;
  GraphicsMode Mode;
  uint64_t Values[2] = {0, 0};
  const std::string_view Parts[2] = {Text.substr(0, Cross), Text.substr(Cross + 1)};
  for (int Index = 0; Index < 2; Index++) {
    for (char Digit : Parts[Index]) {
      if (Digit < '0' || Digit > '9') return std::nullopt;
      Values[Index] = Values[Index] * 10 + uint64_t(Digit - '0');
    }
    if (Values[Index] < 1 || Values[Index] > 8192) return std::nullopt;
  }
  Mode.Width = static_cast<uint32_t>(Values[0]);
  Mode.Height = static_cast<uint32_t>(Values[1]);
  return Mode;
}

// Reads one [[device]] kind = "graphics" entry.
bool ParseGraphicsEntry(const toml::table &Entry, size_t Index, GraphicsDeviceSettings &Device, std::string &Error) {
  for (const auto &[Key, Value] : Entry) {
    const std::string_view Name = Key.str();
    if (Name != "kind" && Name != "machine-folder" && Name != "modes" && Name != "mode" && Name != "pixel-format" &&
        Name != "path") {
      Error = std::string(Name) + ": unknown field (graphics devices have modes, mode, pixel-format, path)";
      return false;
    }
  }
  EFI_GRAPHICS_PIXEL_FORMAT Format = PixelBlueGreenRedReserved8BitPerColor;
  if (auto Text = Entry["pixel-format"].value<std::string>()) {
    if (*Text == "bgr")
      Format = PixelBlueGreenRedReserved8BitPerColor;
    else if (*Text == "rgb")
      Format = PixelRedGreenBlueReserved8BitPerColor;
    else if (*Text == "bitmask")
      Format = PixelBitMask;
    else if (*Text == "blt-only")
      Format = PixelBltOnly;
    else {
      Error = "pixel-format: \"" + *Text + "\" is none of bgr, rgb, bitmask, blt-only";
      return false;
    }
  } else if (Entry.contains("pixel-format")) {
    Error = "pixel-format: expected text";
    return false;
  }
  const toml::array *Modes = Entry["modes"].as_array();
  if (Modes == nullptr || Modes->empty()) {
    Error = "modes: expected a list of resolutions such as [\"800x600\", \"1024x768\"]";
    return false;
  }
  for (const auto &Item : *Modes) {
    auto Text = Item.value<std::string>();
    auto Mode = Text ? ParseResolution(*Text) : std::nullopt;
    if (!Mode) {
      Error = "modes: " + (Text ? "\"" + *Text + "\"" : std::string("an entry")) +
              " is not WIDTHxHEIGHT (1 to 8192 pixels each)";
      return false;
    }
    Mode->Format = Format;
    Device.Modes.push_back(*Mode);
  }
  Device.InitialMode = 0;
  if (auto Number = Entry["mode"].value<int64_t>()) {
    if (*Number < 0 || static_cast<size_t>(*Number) >= Device.Modes.size()) {
      Error = "mode: " + std::to_string(*Number) + " is not the number of a listed mode";
      return false;
    }
    Device.InitialMode = static_cast<uint32_t>(*Number);
  } else if (auto Text = Entry["mode"].value<std::string>()) {
    auto Mode = ParseResolution(*Text);
    bool Found = false;
    for (size_t Position = 0; Mode && Position < Device.Modes.size(); Position++) {
      if (Device.Modes[Position].Width == Mode->Width && Device.Modes[Position].Height == Mode->Height) {
        Device.InitialMode = static_cast<uint32_t>(Position);
        Found = true;
        break;
      }
    }
    if (!Found) {
      Error = "mode: \"" + *Text + "\" is not one of the listed modes";
      return false;
    }
  } else if (Entry.contains("mode")) {
    Error = "mode: expected a mode number or a listed resolution";
    return false;
  }
  std::string PathText;
  if (auto Text = Entry["path"].value<std::string>()) {
    PathText = *Text;
  } else if (Entry.contains("path")) {
    Error = "path: expected device-path text";
    return false;
  } else {
    char Buffer[sizeof(DefaultGraphicsPath) + 8];
    std::snprintf(Buffer, sizeof(Buffer), DefaultGraphicsPath, static_cast<unsigned>(0x2 + Index));
    PathText = Buffer;
  }
  Device.Path = PathFromText(PathText);
  if (Device.Path.empty()) {
    Error = "path: \"" + PathText + "\" is not a device path";
    return false;
  }
  return true;
}

}  // namespace

void RegisterConsoleDeviceKinds(DeviceKinds &Kinds) {
  Kinds.Register(
      "graphics",
      [](const toml::table &Entry, std::string &Error) {
        GraphicsDeviceSettings Device;
        return ParseGraphicsEntry(Entry, 0, Device, Error);
      },
      // Graphics devices are built by the console's own start-up step, which needs all of
      // them at once (the console splitter passes through to the first).
      [](Platform &, const toml::table &, std::string &) { return true; });
}

bool ConsoleSettingsFromDevices(const std::vector<const toml::table *> &GraphicsEntries, ConsoleSettings &Settings,
                                std::string &Error) {
  for (size_t Index = 0; Index < GraphicsEntries.size(); Index++) {
    GraphicsDeviceSettings Device;
    if (!ParseGraphicsEntry(*GraphicsEntries[Index], Index, Device, Error)) return false;
    Settings.Graphics.push_back(std::move(Device));
  }
  return true;
}

bool InstallConsoles(Platform &Machine, const std::vector<const toml::table *> &GraphicsEntries, uint32_t TextColumns,
                     uint32_t TextRows, std::shared_ptr<ConsoleRun> Run, bool Headless, std::string &Error) {
  ConsoleSettings Settings;
  Settings.TextColumns = TextColumns;
  Settings.TextRows = TextRows;
  if (!ConsoleSettingsFromDevices(GraphicsEntries, Settings, Error)) return false;
  if (Run == nullptr) {
    Run = std::make_shared<ConsoleRun>();
    Run->Headless = Headless;
  }
  ConsoleService::Install(Machine, Settings, std::move(Run));
  return true;
}

ConsoleService::ConsoleService(Platform &Machine, std::shared_ptr<ConsoleRun> Run)
    : mMachine(Machine), mRun(std::move(Run)) {}

ConsoleService &ConsoleService::Install(Platform &Machine, const ConsoleSettings &Settings,
                                        std::shared_ptr<ConsoleRun> Run) {
  if (Run == nullptr) Run = std::make_shared<ConsoleRun>();
  ConsoleService &Service = Machine.AddService(std::unique_ptr<ConsoleService>(new ConsoleService(Machine, Run)));
  Service.Build(Settings);
  return Service;
}

void ConsoleService::Build(const ConsoleSettings &Settings) {
  PlatformScope Scope(mMachine);
  EFI_BOOT_SERVICES &Services = mMachine.BootServices();

  // The live view first, so that everything drawn from here on appears on the terminal.
  // A run in a window keeps the terminal for emu's own messages.
  if (!mRun->Headless && mRun->Window == nullptr && TerminalSession::Available(0, 1) && TerminalSession::Enter(0, 1)) {
    mRenderer = std::make_unique<TerminalRenderer>(mDisplay, 1, TerminalAbilitiesFromEnvironment());
    mDisplayRenderers.Add(*mRenderer);
    uint32_t Columns = 0;
    uint32_t Rows = 0;
    if (TerminalSession::Size(1, Columns, Rows)) mRenderer->HostResized(Columns, Rows);
    mHostKeyboard = std::make_unique<HostKeyboard>(0);
  }
  // The HII service is looked up until it is there; once added, a service stays for the
  // platform's life.
  mGlyphs = [this](char16_t Character, GlyphBits &Glyph) {
    if (mHii == nullptr) mHii = mMachine.FindService<HiiService>();
    return mHii != nullptr && HiiSimpleFontGlyph(*mHii, Character, Glyph);
  };

  // Graphics output devices, each on a handle of its own below a controller handle that
  // carries the path up to it (so that a console variable cut before the display node still
  // finds a controller to connect).
  for (const GraphicsDeviceSettings &Device : Settings.Graphics) {
    GraphicsEntry Entry;
    Entry.Device = std::make_unique<GraphicsOutputDevice>(Device.Modes, Device.InitialMode);
    Entry.Path = std::make_unique<DevicePathBytes>(Device.Path);
    Entry.ParentPath = std::make_unique<DevicePathBytes>(ParentPath(Device.Path));
    if (!Entry.ParentPath->empty())
      mMachine.InstallProtocol(Entry.ParentHandle, gEfiDevicePathProtocolGuid, Entry.ParentPath->data());
    mMachine.InstallProtocol(Entry.Handle, gEfiDevicePathProtocolGuid, Entry.Path->data());
    mMachine.InstallProtocol(Entry.Handle, gEfiGraphicsOutputProtocolGuid, Entry.Device->Protocol());
    mGraphics.push_back(std::move(Entry));
  }
  // The display's cells also become pixels of the first graphics output, as a monitor shows them.
  if (!mGraphics.empty()) {
    mDisplayPixels = std::make_unique<FrameBufferText>(mDisplay, *mGraphics[0].Device, mGlyphs);
    mDisplayRenderers.Add(*mDisplayPixels);
  }
  if (!mDisplayRenderers.Empty()) mDisplay.SetRenderer(&mDisplayRenderers);

  mSplitter =
      std::make_unique<ConsoleSplitter>(mMachine, mGraphics.empty() ? nullptr : mGraphics[0].Device->Protocol());

  GraphicsConsoleDriver::Hooks Hooks;
  Hooks.ScreenFor = [this](EFI_HANDLE Controller) -> TextScreen * {
    return !mGraphics.empty() && Controller == mGraphics[0].Handle ? &mDisplay : nullptr;
  };
  Hooks.Started = [this](EFI_HANDLE Controller, TextOutputDevice &Output) {
    for (size_t Index = 1; Index < mGraphics.size(); Index++) {
      if (mGraphics[Index].Handle != Controller) continue;
      auto Pixels = std::make_unique<FrameBufferText>(Output.Screen(), *mGraphics[Index].Device, mGlyphs);
      Output.Screen().SetRenderer(Pixels.get());
      mOtherPixels[Controller] = std::move(Pixels);
    }
    mSplitter->AddOutput(Output.Protocol());
  };
  Hooks.Stopping = [this](EFI_HANDLE Controller, TextOutputDevice &Output) {
    mSplitter->RemoveOutput(Output.Protocol());
    if (mOtherPixels.erase(Controller) != 0) Output.Screen().SetRenderer(nullptr);
  };
  mDriver = std::make_unique<GraphicsConsoleDriver>(mMachine, std::move(Hooks));

  // Serial terminals join the console when the user's ConOut names them (their drivers start
  // when the serial ports are connected, after start-up).
  TerminalConsoleDriver::Hooks TerminalHooks;
  TerminalHooks.Started = [this](EFI_HANDLE, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output, const DevicePathBytes &Path) {
    if (ConsoleVariableHolds(mMachine, u"ConOut", Path)) mSplitter->AddOutput(Output);
  };
  TerminalHooks.Stopping = [this](EFI_HANDLE, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output) {
    mSplitter->RemoveOutput(Output);
  };
  // Likewise their keys reach ConIn when the user's ConIn names them.
  TerminalHooks.InputStarted = [this](EFI_HANDLE, EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input,
                                      EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx, const DevicePathBytes &Path) {
    if (mInSplitter != nullptr && ConsoleVariableHolds(mMachine, u"ConIn", Path)) mInSplitter->AddInput(Input, InputEx);
  };
  TerminalHooks.InputStopping = [this](EFI_HANDLE, EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input) {
    if (mInSplitter != nullptr) mInSplitter->RemoveInput(Input);
  };
  mTerminalDriver = std::make_unique<TerminalConsoleDriver>(mMachine, std::move(TerminalHooks));

  ConsoleDevicePaths Paths;
  if (mGraphics.empty()) {
    // A text-only machine: one text console of the machine's size on the display.
    TextModeTable Modes{TextModeSize{80, 25}};
    Modes.push_back(Settings.TextColumns == 80 && Settings.TextRows == 50 ? std::optional(TextModeSize{80, 50})
                                                                          : std::nullopt);
    if (TextModeSize Size{Settings.TextColumns, Settings.TextRows};
        !(Size == TextModeSize{80, 25}) && !(Size == TextModeSize{80, 50}))
      Modes.push_back(Size);
    while (Modes.size() > 1 && !Modes.back()) Modes.pop_back();
    mTextConsole = std::make_unique<TextOutputDevice>(std::move(Modes), &mDisplay);
    mTextConsolePath = std::make_unique<DevicePathBytes>(
        Settings.TextConsolePath.empty() ? PathFromText(DefaultTextConsolePath) : Settings.TextConsolePath);
    mMachine.InstallProtocol(mTextConsoleHandle, gEfiDevicePathProtocolGuid, mTextConsolePath->data());
    mMachine.InstallProtocol(mTextConsoleHandle, gEfiSimpleTextOutProtocolGuid, mTextConsole->Protocol());
    mSplitter->AddOutput(mTextConsole->Protocol());
    // The machine's own size is the text mode it starts in.
    if (mTextConsole->Modes().size() > 2) mSplitter->SetMode(mTextConsole->Modes().size() - 1);
    Paths.Output.push_back(*mTextConsolePath);
  }
  for (GraphicsEntry &Entry : mGraphics) {
    Services.ConnectController(Entry.Handle, nullptr, nullptr, FALSE);
    Paths.Output.push_back(*Entry.Path);
  }

  mKeyboard = std::make_unique<KeyboardDevice>(mMachine);
  mKeyboardPath = std::make_unique<DevicePathBytes>(Settings.KeyboardPath.empty() ? PathFromText(DefaultKeyboardPath)
                                                                                  : Settings.KeyboardPath);
  mMachine.InstallProtocol(mKeyboardHandle, gEfiDevicePathProtocolGuid, mKeyboardPath->data());
  mMachine.InstallProtocol(mKeyboardHandle, gEfiSimpleTextInProtocolGuid, mKeyboard->Protocol());
  mMachine.InstallProtocol(mKeyboardHandle, gEfiSimpleTextInputExProtocolGuid, mKeyboard->ProtocolEx());
  Paths.Input.push_back(*mKeyboardPath);
  // The machine's keyboard is always a member, as its graphics console always is of the
  // console-out splitter: key scripts and the host keyboard type on it.
  mInSplitter = std::make_unique<ConsoleInSplitter>(mMachine);
  mInSplitter->AddInput(mKeyboard->Protocol(), mKeyboard->ProtocolEx());

  SetSystemTableConsoles(mMachine, mInSplitter->Handle(), mInSplitter->Input(), mSplitter->Handle(),
                         mSplitter->TextOutput(), mSplitter->Handle(), mSplitter->TextOutput());
  WriteConsoleVariables(mMachine, Paths);

  Services.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &mWaitTimer);
  mMachine.AddIdleHandler([this](Platform::IdleTurn Turn) { return OnIdle(Turn); });
}

ConsoleService::~ConsoleService() {
  mRun->LastScreen = mDisplay.Text();
  mDisplay.SetRenderer(nullptr);
  if (mRenderer != nullptr) {
    mRenderer.reset();
    TerminalSession::Leave();
  }
}

TextOutputDevice *ConsoleService::DisplayOutput() {
  if (mTextConsole != nullptr) return mTextConsole.get();
  return mGraphics.empty() ? nullptr : mDriver->OutputOf(mGraphics[0].Handle);
}

std::vector<uint32_t> ConsoleService::Picture(uint32_t &Width, uint32_t &Height) {
  if (!mGraphics.empty()) {
    const GraphicsOutputDevice &Device = *mGraphics[0].Device;
    Width = Device.Current().Width;
    Height = Device.Current().Height;
    return Device.Picture();
  }
  std::vector<uint32_t> Pixels;
  Width = mDisplay.Columns() * GlyphCellWidth;
  Height = mDisplay.Rows() * GlyphCellHeight;
  DrawTextScreen(mDisplay, mGlyphs, Pixels, Width, Height);
  return Pixels;
}

std::optional<std::filesystem::path> ConsoleService::Capture(const std::string &Name, bool Attributes, bool Png) {
  const std::filesystem::path Folder =
      mRun->ScreenDirectory.empty() ? std::filesystem::path(".") : mRun->ScreenDirectory;
  std::error_code Code;
  std::filesystem::create_directories(Folder, Code);
  char Number[16];
  std::snprintf(Number, sizeof(Number), "%03u-", ++mRun->Captures);
  const std::filesystem::path File = Folder / (Number + Name + ".txt");
  std::ofstream Text(File, std::ios::binary | std::ios::trunc);
  Text << mDisplay.Text();
  if (!Text) return std::nullopt;
  if (Attributes) {
    std::ofstream Layer(Folder / (Number + Name + ".attributes.txt"), std::ios::binary | std::ios::trunc);
    Layer << mDisplay.AttributeText();
  }
  if (Png) {
    uint32_t Width = 0, Height = 0;
    const std::vector<uint32_t> Pixels = Picture(Width, Height);
    std::string Error;
    if (!WritePng(Folder / (Number + Name + ".png"), Pixels, Width, Height, Error)) return std::nullopt;
  }
  mRun->Written.push_back(File);
  return File;
}

void ConsoleService::EndWith(RunEndKind Kind, EFI_STATUS Status) {
  mRun->LastScreen = mDisplay.Text();
  // Only objects without destructors may be alive below this point: EndRun unwinds with longjmp.
  RunEnd End;
  End.Kind = Kind;
  End.Status = Status;
  End.Message = std::move(mEndMessage);
  mMachine.EndRun(std::move(End));
}

bool ConsoleService::OnIdle(Platform::IdleTurn Turn) {
  // While the firmware stalls, a key script may look at the screen; nothing else happens.
  if (Turn == Platform::IdleTurn::Stall) return mRun->Script && !mRun->ScriptEnded && StepScriptInStall();
  // Firmware that checked the keyboard's wait event (or read the keyboard and found nothing)
  // since the last idle turn waits for a key; otherwise it waits for something else (a timer),
  // and only time may pass.
  const uint64_t Checks = mKeyboard->WaitChecks();
  const bool KeyWanted = Checks != mLastWaitChecks;
  mLastWaitChecks = Checks;
  if (mRun->Window != nullptr) RefreshWindow();
  if (mRun->Script && !mRun->ScriptEnded) return StepScript(KeyWanted);
  if (mRun->Window != nullptr) return PollWindow();
  if (mHostKeyboard != nullptr) return PollHost();
  // Headless, and no key is left to give: a firmware waiting for one would wait for ever.
  if (!KeyWanted) return false;
  mEndMessage = mRun->Script ? "key script ended" : "no key script: the run ended at the first wait for a key";
  mRun->ScriptEnded = true;
  EndWith(RunEndKind::Returned, EFI_SUCCESS);
}

bool ConsoleService::StepScript(bool KeyWanted) {
  const KeyScript &Script = *mRun->Script;
  for (;;) {
    if (mRun->NextStep >= Script.Steps.size()) {
      if (!KeyWanted) return false;
      mRun->ScriptEnded = true;
      if (mRun->Window != nullptr) return PollWindow();
      if (mHostKeyboard != nullptr) return PollHost();
      mEndMessage = "key script ended";
      EndWith(RunEndKind::Returned, EFI_SUCCESS);
    }
    const KeyStep &Step = Script.Steps[mRun->NextStep];
    switch (Step.Kind) {
      case KeyStepKind::Keys:
        if (Step.Keys.empty()) {
          // The parser gives no such step; one made by hand presses nothing.
          mRun->NextKey = 0;
          mRun->NextStep++;
          continue;
        }
        if (!KeyWanted || mKeyboard->Pending() != 0) return false;
        mKeyboard->Push(Step.Keys[mRun->NextKey]);
        if (++mRun->NextKey >= Step.Keys.size()) {
          mRun->NextKey = 0;
          mRun->NextStep++;
        }
        return true;
      case KeyStepKind::Capture:
        if (!Capture(Step.Name, Step.Attributes, Step.Picture)) mRun->FailedCaptures.push_back(Step.Name);
        mRun->NextStep++;
        continue;
      case KeyStepKind::Pause:
        mRun->NextStep++;
        mMachine.AdvanceTime(Step.Timeout);
        return true;
      case KeyStepKind::End:
        mRun->NextStep++;
        mRun->ScriptEnded = true;
        mEndMessage = "key script ended (end at line " + std::to_string(Step.Line) + ")";
        EndWith(RunEndKind::Returned, EFI_SUCCESS);
      case KeyStepKind::Wait:
        if (mDisplay.Contains(Step.Text)) {
          mWaiting = false;
          mMachine.BootServices().SetTimer(mWaitTimer, TimerCancel, 0);
          mRun->NextStep++;
          continue;
        }
        if (!mWaiting) {
          mWaiting = true;
          mWaitStart = mMachine.Now();
          mWaitWallStart = std::chrono::steady_clock::now();
          if (!Step.WallClock) mMachine.BootServices().SetTimer(mWaitTimer, TimerRelative, Step.Timeout / 100);
        }
        if (Step.WallClock ? std::chrono::steady_clock::now() - mWaitWallStart >= std::chrono::nanoseconds(Step.Timeout)
                           : mMachine.Now() - mWaitStart >= Step.Timeout) {
          FailWait(Step);
        }
        if (Step.WallClock) {
          // Host time passes while the clock moves on by the same step.
          std::this_thread::sleep_for(WallWaitStep);
          mMachine.BootServices().SetTimer(mWaitTimer, TimerRelative,
                                           std::chrono::nanoseconds(WallWaitStep).count() / 100);
        }
        return false;
    }
    return false;
  }
}

// A stall turn: a wait step whose text is on the screen is done, and the captures and the end
// that follow it run; any other step waits for the firmware to wait.
bool ConsoleService::StepScriptInStall() {
  const KeyScript &Script = *mRun->Script;
  bool Seen = false;
  while (mRun->NextStep < Script.Steps.size()) {
    const KeyStep &Step = Script.Steps[mRun->NextStep];
    if (Step.Kind == KeyStepKind::Wait && mDisplay.Contains(Step.Text)) {
      mWaiting = false;
      mMachine.BootServices().SetTimer(mWaitTimer, TimerCancel, 0);
      Seen = true;
    } else if (Seen && Step.Kind == KeyStepKind::Capture) {
      if (!Capture(Step.Name, Step.Attributes, Step.Picture)) mRun->FailedCaptures.push_back(Step.Name);
    } else if (Seen && Step.Kind == KeyStepKind::End) {
      return StepScript(false);
    } else {
      break;
    }
    mRun->NextStep++;
  }
  return false;
}

void ConsoleService::FailWait(const KeyStep &Step) {
  DescribeFailedWait(Step);
  Capture("timeout", true);
  mEndMessage = mRun->Failure;
  EndWith(RunEndKind::Fault, EFI_TIMEOUT);
}

void ConsoleService::DescribeFailedWait(const KeyStep &Step) {
  const uint64_t Milliseconds = Step.Timeout / 1'000'000;
  mRun->Failure =
      mRun->Script->Source + ":" + std::to_string(Step.Line) + ": wait for \"" + ShownUtf8(Step.Text) +
      "\" timed out after " +
      (Milliseconds % 1000 == 0 ? std::to_string(Milliseconds / 1000) + " s" : std::to_string(Milliseconds) + " ms") +
      (Step.WallClock ? " of host time" : "");
}

void ConsoleService::RefreshWindow() {
  const auto Now = std::chrono::steady_clock::now();
  if (Now - mWindowShown < WindowFrame) return;
  mWindowShown = Now;
  uint32_t Width = 0, Height = 0;
  const std::vector<uint32_t> Pixels = Picture(Width, Height);
  mRun->Window->Show(Pixels, Width, Height);
}

bool ConsoleService::PollWindow() {
  const auto Before = std::chrono::steady_clock::now();
  for (const EFI_INPUT_KEY &Key : mRun->Window->Poll(HostPollStep)) mKeyboard->Push(Key);
  // Checked with nothing owned alive: EndWith unwinds without destructors.
  if (mRun->Window->Closed()) {
    mEndMessage = "window closed";
    EndWith(RunEndKind::Returned, EFI_SUCCESS);
  }
  const auto Elapsed = std::chrono::steady_clock::now() - Before;
  // The virtual clock follows the host's while a person is at the keyboard.
  mMachine.AdvanceTime(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count()));
  return true;
}

bool ConsoleService::PollHost() {
  if (mHostKeyboard->Closed()) {
    mEndMessage = "console input closed";
    EndWith(RunEndKind::Returned, EFI_SUCCESS);
  }
  const auto Before = std::chrono::steady_clock::now();
  for (const EFI_INPUT_KEY &Key : mHostKeyboard->Poll(HostPollStep)) mKeyboard->Push(Key);
  uint32_t Columns = 0;
  uint32_t Rows = 0;
  if (TerminalSession::TakeResized() && mRenderer != nullptr && TerminalSession::Size(1, Columns, Rows)) {
    mRenderer->HostResized(Columns, Rows);
  }
  const auto Elapsed = std::chrono::steady_clock::now() - Before;
  // The virtual clock follows the host's while a person is at the keyboard.
  mMachine.AdvanceTime(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count()));
  return true;
}

}  // namespace Emulator
