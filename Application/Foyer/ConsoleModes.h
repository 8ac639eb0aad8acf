// Boot and setup console geometry, and the switch between them.
#pragma once
#include <Uefi.h>

// Configuration values the geometry comes from and goes to.
#define PCD_TOKEN_SETUP_VIDEO_HORIZONTAL_RESOLUTION 28
#define PCD_TOKEN_SETUP_VIDEO_VERTICAL_RESOLUTION 21
#define PCD_TOKEN_VIDEO_HORIZONTAL_RESOLUTION 34
#define PCD_TOKEN_VIDEO_VERTICAL_RESOLUTION 35

// The console geometry at boot (captured once) and the one setup wants.
struct ConsoleModes {
  UINT32 BootResolutionX;
  UINT32 BootResolutionY;
  UINT32 BootTextColumns;
  UINT32 BootTextRows;
  UINT32 SetupResolutionX;
  UINT32 SetupResolutionY;
  UINT32 SetupTextColumns;
  UINT32 SetupTextRows;
  BOOLEAN Captured;
};

// The setup text size; the console output mode commit of the maintenance manager may change it.
extern UINT32 gSetupConOutColumns;
extern UINT32 gSetupConOutRows;

// The front page's record.
extern ConsoleModes gFrontPageConsoleModes;

// Fills Modes once: the current graphics resolution and text size of the console output, the
// setup resolution from configuration values 28 and 21, the setup text size.
VOID CaptureConsoleModes(ConsoleModes *Modes);

// Switches the console to the setup geometry of Modes (IsSetup) or back to its boot geometry.
// A new video mode is written to configuration values 34 and 35 and every text output is
// reconnected so its driver starts on the new mode. EFI_SUCCESS; EFI_UNSUPPORTED when the
// console has no graphics or text output, or no mode has the wanted resolution or text size.
EFI_STATUS SwitchConsoleModeOf(CONST ConsoleModes *Modes, BOOLEAN IsSetup);
// The same on the front page's record.
EFI_STATUS SwitchConsoleMode(BOOLEAN IsSetup);
