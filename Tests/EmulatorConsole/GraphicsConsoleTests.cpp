// Graphics output, the console driver bound to it and the console splitter on a platform: text
// modes follow the resolution, a mode switch done the way the setup front-end does it (set the
// video mode, disconnect and reconnect every text output) gives the new text geometry behind
// unchanged system-table slots, and the console variables name the devices.
#include "Console/Console.h"
#include "Runtime/RuntimeServices.h"

#include <Guid/GlobalVariable.h>
#include <Protocol/DevicePath.h>

#include "DevicePath/DevicePathText.h"

#include <gtest/gtest.h>

using namespace Emulator;

namespace {

std::vector<TextModeSize> Sizes(const TextModeTable &Table) {
  std::vector<TextModeSize> Out;
  for (const auto &Entry : Table) Out.push_back(Entry.value_or(TextModeSize{0, 0}));
  return Out;
}

TEST(TextModesForResolution, ListsTheStandardSizesThatFit) {
  struct {
    uint32_t Width, Height;
    std::vector<TextModeSize> Expected;  // {0, 0}: a hole (mode 1 without 80x50)
  } const Cases[] = {
      {640, 480, {{80, 25}}},
      {800, 600, {{80, 25}, {0, 0}, {100, 31}}},
      {1024, 768, {{80, 25}, {0, 0}, {100, 31}, {128, 40}}},
      {1280, 1024, {{80, 25}, {80, 50}, {100, 31}, {128, 40}, {160, 53}}},
      {1920, 1080, {{80, 25}, {80, 50}, {100, 31}, {128, 40}, {160, 53}, {240, 56}}},
      {1366, 768, {{80, 25}, {0, 0}, {100, 31}, {128, 40}, {170, 40}}},
      {320, 200, {{80, 25}}},  // mode 0 exists on every console
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Sizes(TextModesForResolution(Case.Width, Case.Height)), Case.Expected)
        << Case.Width << "x" << Case.Height;
  }
}

// A machine with one graphics output (800x600 at start, 1024x768 available), a runtime with an
// in-memory store, and the consoles.
struct ConsoleMachine {
  Platform Machine;
  ConsoleService *Console = nullptr;

  explicit ConsoleMachine(uint32_t InitialMode = 1) {
    std::string Error;
    RuntimeServices::Install(Machine, VariableStore::Open("", VariableLimits{}, Error));
    ConsoleSettings Settings;
    GraphicsDeviceSettings Graphics;
    Graphics.Modes = {{640, 480}, {800, 600}, {1024, 768}};
    Graphics.InitialMode = InitialMode;
    Graphics.Path = *DevicePathFromText("PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
    Settings.Graphics.push_back(Graphics);
    Console = &ConsoleService::Install(Machine, Settings);
  }
  EFI_SYSTEM_TABLE &Table() { return Machine.SystemTable(); }
  EFI_BOOT_SERVICES &Bs() { return Machine.BootServices(); }

  // What the setup front-end does to change the resolution: set the video mode through the
  // console-out handle's graphics output, then disconnect every text output handle and connect
  // them all again.
  void SwitchResolution(uint32_t Mode) {
    PlatformScope Scope(Machine);
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
    ASSERT_EQ(Bs().HandleProtocol(Table().ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, (void **)&Gop),
              EFI_SUCCESS);
    ASSERT_EQ(Gop->SetMode(Gop, Mode), EFI_SUCCESS);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(Bs().LocateHandleBuffer(ByProtocol, &gEfiSimpleTextOutProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    for (UINTN Index = 0; Index < Count; Index++) Bs().DisconnectController(Handles[Index], nullptr, nullptr);
    for (UINTN Index = 0; Index < Count; Index++) Bs().ConnectController(Handles[Index], nullptr, nullptr, TRUE);
    Bs().FreePool(Handles);
  }

  std::vector<TextModeSize> ConOutModes() {
    std::vector<TextModeSize> Out;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = Table().ConOut;
    for (INT32 Mode = 0; Mode < ConOut->Mode->MaxMode; Mode++) {
      UINTN Columns = 0, Rows = 0;
      if (ConOut->QueryMode(ConOut, Mode, &Columns, &Rows) != EFI_SUCCESS) Columns = Rows = 0;
      Out.push_back({static_cast<uint32_t>(Columns), static_cast<uint32_t>(Rows)});
    }
    return Out;
  }
};

TEST(GraphicsConsole, SystemTableConsoleOutCarriesTextAndGraphicsOutput) {
  ConsoleMachine Machine;
  PlatformScope Scope(Machine.Machine);
  void *Interface = nullptr;
  EXPECT_EQ(Machine.Bs().HandleProtocol(Machine.Table().ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid, &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, Machine.Table().ConOut);
  EXPECT_EQ(Machine.Bs().HandleProtocol(Machine.Table().ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Interface)->Mode->Info->HorizontalResolution, 800u);
  EXPECT_EQ(Machine.Bs().HandleProtocol(Machine.Table().ConsoleInHandle, &gEfiSimpleTextInProtocolGuid, &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, Machine.Table().ConIn);
  EXPECT_EQ(Machine.Table().StdErr, Machine.Table().ConOut);

  // The header CRC covers the new slots.
  EFI_SYSTEM_TABLE Copy = Machine.Table();
  const uint32_t Stored = Copy.Hdr.CRC32;
  Copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t *>(&Copy), Copy.Hdr.HeaderSize}), Stored);
}

TEST(GraphicsConsole, ReconnectAfterAModeChangeGivesTheNewTextGeometry) {
  ConsoleMachine Machine;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = Machine.Table().ConOut;
  EFI_HANDLE ConOutHandle = Machine.Table().ConsoleOutHandle;
  EXPECT_EQ(Machine.ConOutModes(), (std::vector<TextModeSize>{{80, 25}, {0, 0}, {100, 31}}));
  TextOutputDevice *Before = Machine.Console->DisplayOutput();
  ASSERT_NE(Before, nullptr);

  // Without a reconnect the console driver keeps the geometry it started with.
  {
    PlatformScope Scope(Machine.Machine);
    ASSERT_EQ(Machine.Console->Splitter().GraphicsOutput()->SetMode(Machine.Console->Splitter().GraphicsOutput(), 2),
              EFI_SUCCESS);
  }
  EXPECT_EQ(Machine.ConOutModes().size(), 3u);

  Machine.SwitchResolution(2);
  EXPECT_EQ(Machine.ConOutModes(), (std::vector<TextModeSize>{{80, 25}, {0, 0}, {100, 31}, {128, 40}}));
  EXPECT_EQ(Machine.Table().ConOut, ConOut) << "the system table's slots stay valid";
  EXPECT_EQ(Machine.Table().ConsoleOutHandle, ConOutHandle);
  TextOutputDevice *After = Machine.Console->DisplayOutput();
  ASSERT_NE(After, nullptr);
  EXPECT_EQ(After->Modes().size(), 4u) << "a new text output on the new resolution";

  // The new geometry is usable through the system table and drives the headless screen.
  EXPECT_EQ(ConOut->SetMode(ConOut, 3), EFI_SUCCESS);
  EXPECT_EQ(ConOut->Mode->Mode, 3);
  EXPECT_EQ(Machine.Console->Display().Columns(), 128u);
  EXPECT_EQ(Machine.Console->Display().Rows(), 40u);
  ConOut->SetCursorPosition(ConOut, 120, 39);
  ConOut->OutputString(ConOut, const_cast<CHAR16 *>(u"corner"));
  EXPECT_EQ(Machine.Console->Display().RowText(39), std::string(120, ' ') + "corner");

  // Back down to 640x480: the 128x40 mode disappears; the splitter falls back to mode 0.
  Machine.SwitchResolution(0);
  EXPECT_EQ(Machine.ConOutModes(), (std::vector<TextModeSize>{{80, 25}}));
  EXPECT_EQ(ConOut->Mode->Mode, 0);
  EXPECT_EQ(Machine.Console->Display().Columns(), 80u);
}

TEST(GraphicsConsole, ConsoleKeepsItsTextSizeAcrossAReconnectWhenTheNewResolutionHasIt) {
  ConsoleMachine Machine;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = Machine.Table().ConOut;
  ASSERT_EQ(ConOut->SetMode(ConOut, 2), EFI_SUCCESS);  // 100x31
  ConOut->SetAttribute(ConOut, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  Machine.SwitchResolution(2);
  UINTN Columns = 0, Rows = 0;
  ASSERT_EQ(ConOut->QueryMode(ConOut, ConOut->Mode->Mode, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 100u);
  EXPECT_EQ(Rows, 31u);
  EXPECT_EQ(Machine.Console->Display().Columns(), 100u);
  EXPECT_EQ(ConOut->Mode->Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
}

TEST(GraphicsConsole, DriverStartsOnlyOnceAndStopsCleanly) {
  ConsoleMachine Machine;
  PlatformScope Scope(Machine.Machine);
  EFI_HANDLE Gop = Machine.Console->GraphicsHandle(0);
  EXPECT_NE(Machine.Bs().ConnectController(Gop, nullptr, nullptr, TRUE), EFI_SUCCESS) << "already started";
  EXPECT_EQ(Machine.Console->Splitter().OutputCount(), 1u);
  EXPECT_EQ(Machine.Bs().DisconnectController(Gop, nullptr, nullptr), EFI_SUCCESS);
  void *Interface = nullptr;
  EXPECT_EQ(Machine.Bs().HandleProtocol(Gop, &gEfiSimpleTextOutProtocolGuid, &Interface), EFI_UNSUPPORTED);
  EXPECT_EQ(Machine.Console->Splitter().OutputCount(), 0u);
  EXPECT_EQ(Machine.Console->DisplayOutput(), nullptr);
  // Drawing on a console with no device behind it succeeds and shows nothing.
  EXPECT_EQ(Machine.Table().ConOut->OutputString(Machine.Table().ConOut, const_cast<CHAR16 *>(u"lost")), EFI_SUCCESS);
  // The splitter's own handle is no controller for the console driver.
  EXPECT_EQ(Machine.Bs().ConnectController(Machine.Table().ConsoleOutHandle, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
}

std::string VariableText(Platform &Machine, const char16_t *Name, uint32_t *Attributes = nullptr) {
  PlatformScope Scope(Machine);
  uint8_t Data[512];
  UINTN Size = sizeof(Data);
  UINT32 Found = 0;
  if (Machine.RuntimeServices().GetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name)),
                                            &gEfiGlobalVariableGuid, &Found, &Size, Data) != EFI_SUCCESS)
    return "<absent>";
  if (Attributes) *Attributes = Found;
  return DevicePathToText({Data, Size}).value_or("<malformed>");
}

TEST(ConsoleVariables, NameTheDevicesAndKeepTheUsersChoice) {
  ConsoleMachine Machine;
  uint32_t Attributes = 0;
  EXPECT_EQ(VariableText(Machine.Machine, u"ConOut", &Attributes), "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  EXPECT_EQ(Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(VariableText(Machine.Machine, u"ConOutDev", &Attributes), "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(VariableText(Machine.Machine, u"ErrOut"), "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  EXPECT_EQ(VariableText(Machine.Machine, u"ConIn"), "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)");
  EXPECT_EQ(VariableText(Machine.Machine, u"ConInDev"), "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)");

  // Every instance of the variables leads to a handle: the graphics console's own, and the
  // controller above it for the instance cut before its display node.
  PlatformScope Scope(Machine.Machine);
  auto Locate = [&](const char *Text, const EFI_GUID &Protocol) {
    std::vector<uint8_t> Path = *DevicePathFromText(Text);
    auto *Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    EFI_HANDLE Handle = nullptr;
    const EFI_STATUS Status = Machine.Bs().LocateDevicePath(const_cast<EFI_GUID *>(&Protocol), &Node, &Handle);
    return Status == EFI_SUCCESS && Node->Type == END_DEVICE_PATH_TYPE ? Handle : nullptr;
  };
  EXPECT_EQ(Locate("PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)", gEfiSimpleTextOutProtocolGuid),
            Machine.Console->GraphicsHandle(0));
  EXPECT_NE(Locate("PciRoot(0x0)/Pci(0x2,0x0)", gEfiDevicePathProtocolGuid), nullptr);
  EXPECT_EQ(Locate("PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)", gEfiSimpleTextInProtocolGuid),
            Machine.Console->KeyboardHandle());
}

TEST(ConsoleVariables, JoinsInstancesWithEndOfInstanceNodes) {
  const DevicePathBytes One = *DevicePathFromText("PciRoot(0x0)/Pci(0x2,0x0)");
  const DevicePathBytes Two = *DevicePathFromText("PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)");
  EXPECT_EQ(DevicePathToText(JoinDevicePathInstances({One, Two})),
            "PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)");
  EXPECT_EQ(JoinDevicePathInstances({One}), One);
}

TEST(TextConsole, MachineWithoutGraphicsGetsATextConsoleOfItsSize) {
  Platform Machine;
  ConsoleSettings Settings;
  Settings.TextColumns = 100;
  Settings.TextRows = 31;
  ConsoleService &Console = ConsoleService::Install(Machine, Settings);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = Machine.SystemTable().ConOut;
  UINTN Columns = 0, Rows = 0;
  ASSERT_EQ(ConOut->QueryMode(ConOut, ConOut->Mode->Mode, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 100u);
  EXPECT_EQ(Rows, 31u);
  EXPECT_EQ(Console.Display().Columns(), 100u);
  PlatformScope Scope(Machine);
  void *Gop = nullptr;
  EXPECT_NE(Machine.BootServices().HandleProtocol(Machine.SystemTable().ConsoleOutHandle,
                                                  &gEfiGraphicsOutputProtocolGuid, &Gop),
            EFI_SUCCESS);
}

TEST(GraphicsOutput, QueryModeAndBltCheckTheirArguments) {
  GraphicsOutputDevice Device({{8, 4}, {16, 8, PixelBltOnly}});
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Device.Protocol();
  Platform Machine;
  PlatformScope Scope(Machine);
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  ASSERT_EQ(Gop->QueryMode(Gop, 1, &Size, &Info), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(*Info));
  EXPECT_EQ(Info->HorizontalResolution, 16u);
  EXPECT_EQ(Info->PixelFormat, PixelBltOnly);
  Machine.BootServices().FreePool(Info);
  EXPECT_EQ(Gop->QueryMode(Gop, 2, &Size, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Gop->SetMode(Gop, 2), EFI_UNSUPPORTED);
  EXPECT_EQ(Gop->Mode->FrameBufferSize, 8u * 4u * 4u);

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill{1, 2, 3, 0};
  EXPECT_EQ(Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, 6, 2, 2, 2, 0), EFI_SUCCESS);
  EXPECT_EQ(Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, 7, 2, 2, 2, 0), EFI_INVALID_PARAMETER) << "past the right edge";
  EXPECT_EQ(Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(Gop->Blt(Gop, &Fill, 7, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Read[4] = {};
  ASSERT_EQ(Gop->Blt(Gop, Read, EfiBltVideoToBltBuffer, 6, 2, 0, 0, 2, 2, 0), EFI_SUCCESS);
  EXPECT_EQ(Read[3].Red, 3);
  EXPECT_EQ(Gop->SetMode(Gop, 1), EFI_SUCCESS);
  EXPECT_EQ(Gop->Mode->FrameBufferBase, 0u) << "a block-transfer-only mode publishes no frame buffer";
}

// Rectangles move row by row: a block of a larger buffer (its rows Delta bytes apart) goes to the
// screen and comes back into another place of a buffer, and a move on the screen onto an
// overlapping place reads every pixel before it is overwritten, in each direction.
TEST(GraphicsOutput, BltMovesRectanglesWhole) {
  constexpr uint32_t Width = 8, Height = 6;
  // Pixel (X, Y) of the starting picture: a value of its own.
  auto Start = [](uint32_t X, uint32_t Y) { return 0x010000U * (Y + 1) + X + 1; };
  struct {
    const char *What;
    uint32_t SourceX, SourceY, DestinationX, DestinationY;
  } const Moves[] = {
      {"down and right", 1, 1, 2, 3},   {"up and left", 2, 3, 1, 1}, {"right along a row", 0, 2, 3, 2},
      {"left along a row", 3, 2, 0, 2}, {"onto itself", 1, 1, 1, 1},
  };
  for (const auto &Move : Moves) {
    GraphicsOutputDevice Device({{Width, Height}});
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Device.Protocol();
    // The picture comes from the middle of a buffer two pixels wider and one row taller.
    std::vector<uint32_t> Source((Width + 2) * (Height + 1), 0xDEAD);
    for (uint32_t Y = 0; Y < Height; Y++)
      for (uint32_t X = 0; X < Width; X++) Source[(Y + 1) * (Width + 2) + X + 1] = Start(X, Y);
    ASSERT_EQ(Gop->Blt(Gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Source.data()), EfiBltBufferToVideo, 1, 1,
                       0, 0, Width, Height, (Width + 2) * 4),
              EFI_SUCCESS);
    ASSERT_EQ(Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, Move.SourceX, Move.SourceY, Move.DestinationX,
                       Move.DestinationY, 4, 3, 0),
              EFI_SUCCESS)
        << Move.What;
    auto Expected = [&](uint32_t X, uint32_t Y) {
      const bool Moved =
          X >= Move.DestinationX && X < Move.DestinationX + 4 && Y >= Move.DestinationY && Y < Move.DestinationY + 3;
      return Moved ? Start(X - Move.DestinationX + Move.SourceX, Y - Move.DestinationY + Move.SourceY) : Start(X, Y);
    };
    // Read back whole into the middle of a buffer with a canary column on each side.
    std::vector<uint32_t> Read((Width + 2) * Height, 0xCAFE);
    ASSERT_EQ(Gop->Blt(Gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Read.data()), EfiBltVideoToBltBuffer, 0,
                       0, 1, 0, Width, Height, (Width + 2) * 4),
              EFI_SUCCESS);
    for (uint32_t Y = 0; Y < Height; Y++) {
      EXPECT_EQ(Read[Y * (Width + 2)], 0xCAFEU) << Move.What;
      EXPECT_EQ(Read[Y * (Width + 2) + Width + 1], 0xCAFEU) << Move.What;
      for (uint32_t X = 0; X < Width; X++)
        ASSERT_EQ(Read[Y * (Width + 2) + X + 1], Expected(X, Y)) << Move.What << ": pixel " << X << "," << Y;
    }
  }
}

// A mode set leaves every pixel black, whether drawn through Blt or written straight into the
// published frame buffer, and also when the mode does not change.
TEST(GraphicsOutput, SetModeClearsThePixels) {
  GraphicsOutputDevice Device({{8, 4}, {16, 8}});
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Device.Protocol();
  auto AllBlack = [&] {
    for (uint32_t Pixel : Device.FrameBuffer()) {
      if (Pixel != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(AllBlack());
  for (uint32_t Mode : {0u, 1u, 1u}) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill{1, 2, 3, 0};
    ASSERT_EQ(Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, 0, 0, 2, 2, 0), EFI_SUCCESS);
    reinterpret_cast<uint32_t *>(Gop->Mode->FrameBufferBase)[Device.FrameBuffer().size() - 1] = 0x00FFFFFF;
    EXPECT_FALSE(AllBlack());
    ASSERT_EQ(Gop->SetMode(Gop, Mode), EFI_SUCCESS);
    EXPECT_TRUE(AllBlack()) << "mode " << Mode;
    EXPECT_EQ(Device.FrameBuffer().size(), Mode == 0 ? 32u : 128u);
    EXPECT_EQ(Gop->Mode->FrameBufferSize, Device.FrameBuffer().size() * 4);
  }
}

// The frame buffer holds pixels in the mode's own format: a program writing it directly and
// one drawing through Blt must agree, and a picture of it shows the same colour either way.
TEST(GraphicsOutput, TheFrameBufferHoldsTheModesPixelFormat) {
  const struct {
    EFI_GRAPHICS_PIXEL_FORMAT Format;
    uint32_t Stored;  // the frame-buffer word of blue 0x11, green 0x22, red 0x33
  } Cases[] = {
      {PixelBlueGreenRedReserved8BitPerColor, 0x00332211U},
      {PixelRedGreenBlueReserved8BitPerColor, 0x00112233U},
      {PixelBitMask, 0x00332211U},  // its masks put red at bits 16..23, as blue-green-red does
  };
  for (const auto &Case : Cases) {
    GraphicsOutputDevice Device({{4, 2, Case.Format}});
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Device.Protocol();
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour{0x11, 0x22, 0x33, 0};
    ASSERT_EQ(Gop->Blt(Gop, &Colour, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_SUCCESS);
    ASSERT_EQ(Gop->Blt(Gop, &Colour, EfiBltBufferToVideo, 0, 0, 1, 0, 1, 1, 0), EFI_SUCCESS);
    auto *Direct = reinterpret_cast<uint32_t *>(Gop->Mode->FrameBufferBase);
    EXPECT_EQ(Direct[0], Case.Stored) << Case.Format;
    EXPECT_EQ(Direct[1], Case.Stored) << Case.Format;
    Direct[2] = Case.Stored;  // written as a program that reads the mode information would
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Read{};
    ASSERT_EQ(Gop->Blt(Gop, &Read, EfiBltVideoToBltBuffer, 2, 0, 0, 0, 1, 1, 0), EFI_SUCCESS);
    EXPECT_EQ(Read.Blue, 0x11) << Case.Format;
    EXPECT_EQ(Read.Red, 0x33) << Case.Format;
    const std::vector<uint32_t> Picture = Device.Picture();
    EXPECT_EQ(Picture[0], 0x00332211U) << Case.Format;
    EXPECT_EQ(Picture[2], 0x00332211U) << Case.Format;
  }
}

}  // namespace
