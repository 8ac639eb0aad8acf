// Application-wide state of Foyer: the font package list and the front page's console geometry.
#include "Foyer.h"

constinit EFI_HII_HANDLE gFontPackHandle = nullptr;
constinit ConsoleModes gFrontPageConsoleModes = {};

EFI_STATUS SwitchConsoleMode(BOOLEAN IsSetup) { return SwitchConsoleModeOf(&gFrontPageConsoleModes, IsSetup); }
