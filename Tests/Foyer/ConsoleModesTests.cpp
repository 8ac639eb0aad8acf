// The switch between the boot and the setup console geometry on an emulated console: when the
// video mode changes, the new resolution goes to configuration values 34 and 35 and the console
// drivers restart; when it does not, nothing restarts; without graphics nothing changes.
#include "FoyerFixture.h"

#include <Library/MenuModuleLib.h>
#include <Protocol/GraphicsOutput.h>

namespace FoyerTest {
namespace {

using TextSize = std::pair<UINTN, UINTN>;

TextSize CurrentTextSize() {
  UINTN Columns = 0, Rows = 0;
  gST->ConOut->QueryMode(gST->ConOut, static_cast<UINTN>(gST->ConOut->Mode->Mode), &Columns, &Rows);
  return {Columns, Rows};
}

UINT32 CurrentResolutionX(FoyerMachine &Platform) {
  auto *Gop = Platform.Machine.HandleProtocol<EFI_GRAPHICS_OUTPUT_PROTOCOL>(gST->ConsoleOutHandle,
                                                                            gEfiGraphicsOutputProtocolGuid);
  return Gop != nullptr ? Gop->Mode->Info->HorizontalResolution : 0;
}

TEST(SwitchConsoleMode, ToTheSetupGeometryAndBack) {
  struct Case {
    const char *What;
    bool Graphics;
    UINT32 SetupX, SetupY, SetupColumns, SetupRows;
    EFI_STATUS Status;
    UINT32 ResolutionX;  // after the switch to setup; 0 without graphics
    TextSize Text;       // after the switch to setup
    bool Restarted;      // the console driver started again on the new mode
    std::vector<std::pair<UINTN, UINT32>> Sets;
  } const Cases[] = {
      {"already the setup geometry", true, 800, 600, 80, 25, EFI_SUCCESS, 800, {80, 25}, false, {}},
      {"same resolution, other text size", true, 800, 600, 100, 31, EFI_SUCCESS, 800, {100, 31}, false, {}},
      {"same resolution, no such text size", true, 800, 600, 128, 40, EFI_UNSUPPORTED, 800, {80, 25}, false, {}},
      {"new resolution", true, 1024, 768, 80, 25, EFI_SUCCESS, 1024, {80, 25}, true, {{34, 1024}, {35, 768}}},
      {"no mode with the resolution", true, 1920, 1080, 80, 25, EFI_UNSUPPORTED, 800, {80, 25}, false, {}},
      {"no graphics output", false, 1024, 768, 80, 25, EFI_UNSUPPORTED, 0, {80, 25}, false, {}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    FoyerMachine Platform(Each.Graphics);
    FakePcd::Instance().Values32 = {{28, Each.SetupX}, {21, Each.SetupY}};
    gSetupConOutColumns = Each.SetupColumns;
    gSetupConOutRows = Each.SetupRows;
    ConsoleModes Modes{};
    CaptureConsoleModes(&Modes);
    EXPECT_EQ(Modes.BootResolutionX, Each.Graphics ? 800u : 0u);
    EXPECT_EQ(Modes.BootTextColumns, 80u);
    EXPECT_EQ(Modes.SetupResolutionX, Each.SetupX);
    // A console driver that starts again on a new resolution offers the text modes of that
    // resolution (three at 800x600, four at 1024x768).
    const INT32 ModesBefore = gST->ConOut->Mode->MaxMode;

    EXPECT_EQ(SwitchConsoleModeOf(&Modes, TRUE), Each.Status);
    EXPECT_EQ(CurrentResolutionX(Platform), Each.ResolutionX);
    EXPECT_EQ(CurrentTextSize(), Each.Text);
    EXPECT_EQ(gST->ConOut->Mode->MaxMode != ModesBefore, Each.Restarted);
    EXPECT_EQ(FakePcd::Instance().Sets, Each.Sets);

    // Back to the boot geometry: 800x600 and 80x25 in every case.
    FakePcd::Instance().Sets.clear();
    EXPECT_EQ(SwitchConsoleModeOf(&Modes, FALSE), Each.Graphics ? EFI_SUCCESS : EFI_UNSUPPORTED);
    EXPECT_EQ(CurrentResolutionX(Platform), Each.Graphics ? 800u : 0u);
    EXPECT_EQ(CurrentTextSize(), TextSize(80, 25));
    if (Each.Restarted) {
      EXPECT_EQ(FakePcd::Instance().Sets, (std::vector<std::pair<UINTN, UINT32>>{{34, 800}, {35, 600}}));
    }
  }
  gSetupConOutColumns = 80;
  gSetupConOutRows = 25;
}

TEST(CaptureConsoleModes, TakesTheValuesOnce) {
  FoyerMachine Platform(true);
  FakePcd::Instance().Values32 = {{28, 1024}, {21, 768}};
  ConsoleModes Modes{};
  CaptureConsoleModes(&Modes);
  FakePcd::Instance().Values32 = {{28, 640}, {21, 480}};
  CaptureConsoleModes(&Modes);
  EXPECT_TRUE(Modes.Captured);
  EXPECT_EQ(Modes.SetupResolutionX, 1024u);
  EXPECT_EQ(Modes.SetupResolutionY, 768u);
  EXPECT_EQ(Modes.BootResolutionY, 600u);
  EXPECT_EQ(Modes.BootTextRows, 25u);
}

}  // namespace
}  // namespace FoyerTest
