// The boot logo protocol records where the logo is and when it is marked gone, and refuses an
// image without a usable rectangle without recording it.
#include "BootLogo/BootLogo.h"

#include <gtest/gtest.h>

using namespace Emulator;

namespace {

TEST(BootLogoTest, RecordsShownAndGoneAndRefusesEmptyRectangles) {
  Platform Machine;
  PlatformScope Scope{Machine};
  BootLogoService &Service = BootLogo::Install(Machine);
  auto *Protocol = Machine.LocateProtocol<EFI_BOOT_LOGO_PROTOCOL>(gEfiBootLogoProtocolGuid);
  ASSERT_EQ(Protocol, Service.Protocol());
  std::vector<std::string> Log;
  Service.SetLogSink([&](const std::string &Line) { Log.push_back(Line); });
  EXPECT_FALSE(Service.Shown());

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixels[4] = {};
  EXPECT_EQ(Protocol->SetBootLogo(Protocol, Pixels, 10, 20, 2, 2), EFI_SUCCESS);
  EXPECT_TRUE(Service.Shown());
  struct Refused {
    UINTN X, Y, Width, Height;
  } Cases[] = {{0, 0, 0, 2}, {0, 0, 2, 0}, {MAX_UINTN, 0, 2, 2}, {0, MAX_UINTN - 1, 2, 2}};
  for (const Refused &Each : Cases) {
    EXPECT_EQ(Protocol->SetBootLogo(Protocol, Pixels, Each.X, Each.Y, Each.Width, Each.Height), EFI_INVALID_PARAMETER);
  }
  // No image: gone, whatever the rectangle says.
  EXPECT_EQ(Protocol->SetBootLogo(Protocol, nullptr, 5, 5, 0, 0), EFI_SUCCESS);
  EXPECT_FALSE(Service.Shown());
  EXPECT_EQ(Service.Calls(), (std::vector<BootLogoCall>{{true, 10, 20, 2, 2}, {false, 0, 0, 0, 0}}));
  EXPECT_EQ(Log, (std::vector<std::string>{"boot logo: at 10,20 size 2x2", "boot logo: gone"}));
}

}  // namespace
