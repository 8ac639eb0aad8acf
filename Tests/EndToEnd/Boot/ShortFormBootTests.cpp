// Boots by short-form paths in `emu run --headless`, through the boot probe and BmBoot: Boot####
// options made with `emu boot create` whose paths start with a hard-drive node, name a whole
// removable device, a file relative to any file system, a URI that a network device serves as a
// disk image, a USB device by WWID or by class, or a file of a memory-mapped firmware volume
// that moved.
// OptionsEcho (or the removable-media boot file) is the image each one reaches.
#include "BootRun.h"

#include "DevicePath/DevicePathText.h"

namespace Emulator {
namespace {

constexpr EFI_GUID HddpGuid = {0xFAB7E9E1, 0x39DD, 0x4F2B, {0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE}};

// The instances of a stored multi-instance path, as text: "," separates instances at the top
// level, inside parentheses it separates a node's arguments.
std::vector<std::string> Instances(const std::optional<Variable> &Stored) {
  if (!Stored) return {};
  const std::string Text = DevicePathToText(Stored->Data).value_or("<malformed>");
  std::vector<std::string> Out(1);
  int Depth = 0;
  for (char Character : Text) {
    Depth += Character == '(' ? 1 : Character == ')' ? -1 : 0;
    if (Character == ',' && Depth == 0) {
      Out.emplace_back();
    } else {
      Out.back() += Character;
    }
  }
  return Out;
}

// A boot option of Path (device-path text) with the optional data Data, as Boot0000.
void CreateOption(BootRun &Run, const std::string &Path, const std::string &Data) {
  auto Created = Run.Emu({"boot", "create", "--path", Path, "--label", "Short form", "--data", Data});
  ASSERT_EQ(Created.ExitCode, 0) << Created.Err;
}

// The first boot looks for the partition of the hard-drive node on every disk and fills HDDP;
// after the disk moved to another port the cached place fails, the search finds it again and
// the new place goes first, ahead of the old one.
TEST(ShortFormBoot, HardDriveShortFormFollowsTheDiskToAnotherPort) {
  BootRun Run("option 0000");
  auto Created = Run.Emu({"boot", "create", "--disk", std::string(EMU_FOLDER) + "/Disks/sata0.img", "--loader",
                          "\\EFI\\Tests\\OptionsEcho.efi", "--data", "0 by partition"});
  ASSERT_EQ(Created.ExitCode, 0) << Created.Err;

  auto First = Run.Run();
  ASSERT_EQ(First.ExitCode, 0) << First.Err;
  EXPECT_EQ(Run.Results(), (std::vector<std::string>{"option 0000 -> Success exit \"by partition\" BootCurrent none"}))
      << Run.DebugLog();
  EXPECT_EQ(Run.Echoes(), (std::vector<std::string>{"Load options: 0 by partition; BootCurrent: 0000"}));
  auto Cache = Instances(Run.Stored(u"HDDP", HddpGuid));
  ASSERT_EQ(Cache.size(), 1u);
  EXPECT_TRUE(Cache[0].starts_with("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,")) << Cache[0];

  Run.EditMachine("drives = [{ port = 0,", "drives = [{ port = 3,");
  auto Second = Run.Run();
  ASSERT_EQ(Second.ExitCode, 0) << Second.Err;
  EXPECT_EQ(Run.Echoes(), (std::vector<std::string>{"Load options: 0 by partition; BootCurrent: 0000",
                                                    "Load options: 0 by partition; BootCurrent: 0000"}));
  auto Moved = Instances(Run.Stored(u"HDDP", HddpGuid));
  ASSERT_EQ(Moved.size(), 2u);
  EXPECT_TRUE(Moved[0].starts_with("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)/HD(1,GPT,")) << Moved[0];
  EXPECT_EQ(Moved[1], Cache[0]);
}

// Each kind of short form reaches its image: the removable-media boot file of a whole device
// (the USB stick; the stick again by its WWID and by its class), a file relative to any file
// system, a file of a firmware volume that is no longer where the option says.
TEST(ShortFormBoot, RemovableMediaUsbAndRelativeFilePaths) {
  struct Case {
    const char *Name;
    std::string Path;
    std::string Data;
    std::string Result;
  };
  const Case Cases[] = {
      {"whole removable device", "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)", "", "Success exit \"\""},
      {"USB WWID", "UsbWwid(0x781,0x5567,0x0,\"0000001\")", "", "Success exit \"\""},
      {"USB class", "UsbClass(0x781,0x5567,0x8,0x6,0x50)", "", "Success exit \"\""},
      {"relative file path", "\\EFI\\Tests\\OptionsEcho.efi", "0 relative", "Success exit \"relative\""},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    BootRun Run("option 0000");
    CreateOption(Run, Item.Path, Item.Data);
    auto Result = Run.Run();
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_EQ(Run.Results(), (std::vector<std::string>{"option 0000 -> " + Item.Result + " BootCurrent none"}))
        << Run.DebugLog();
  }
}

// A URI boot: a network device serves a disk image, which becomes a RAM disk whose
// removable-media boot file (OptionsEcho) is booted; the RAM disk is gone after the boot.
TEST(ShortFormBoot, UriServedAsADiskImageBootsFromARamDisk) {
  BootRun Run("option 0000");
  Run.AddToMachine(std::string(R"(
[[device]]
kind = "network"
device = 0x1A
mac = "52:54:00:00:09:01"
boot = ["http4"]
uri = "http://192.0.2.1/netdisk.img"
serves = "disk-image"
image = ")") + EMU_FOLDER +
                   "/Disks/netdisk.img\"\n");
  CreateOption(Run, "Uri(http://192.0.2.1/netdisk.img)", "0 over http");
  auto Result = Run.Run();
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Run.Echoes(), (std::vector<std::string>{"Load options: 0 over http; BootCurrent: 0000"})) << Run.DebugLog();
  const std::string Log = Run.DebugLog();
  EXPECT_TRUE(Contains(Log, "/Uri(http://192.0.2.1/netdisk.img)/VirtualDisk(")) << Log;
  EXPECT_TRUE(Contains(Log, "[Bds] RAM disk destroyed: ")) << Log;
}

// A file of a memory-mapped firmware volume, by an option written when the volume lay at
// another address: the volume that holds the file now is found and OptionsEcho is read from it.
TEST(ShortFormBoot, FirmwareVolumeFileOfAVolumeThatMoved) {
  BootRun Run("option 0000");
  const std::string Volume = (Run.Folder() / "apps.fv").string();
  TemporaryFolder Tools;
  auto Built = RunProgram(Tools, FVTOOL_BINARY,
                          {"build", Volume, "--file",
                           std::string("application,5A0F11E2-0004-4000-8000-000000000004,pe32=") + EMU_FOLDER +
                               "/efi/Images/OptionsEcho.efi,ui=OptionsEcho"});
  ASSERT_EQ(Built.ExitCode, 0) << Built.Err;
  Run.AddToMachine("\n[[firmware-volume]]\nfile = \"" + Volume + "\"\nmemory-mapped = true\n");
  CreateOption(Run, "MemoryMapped(0xB,0x1000,0x1FFF)/FvFile(5A0F11E2-0004-4000-8000-000000000004)", "0 from flash");
  auto Result = Run.Run();
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Run.Echoes(), (std::vector<std::string>{"Load options: 0 from flash; BootCurrent: 0000"}))
      << Run.DebugLog();
  const std::string Log = Run.DebugLog();
  EXPECT_TRUE(Contains(Log,
                       "[Bds] Expand MemoryMapped(0xB,0x1000,0x1FFF)/FvFile(5A0F11E2-0004-4000-8000-000000000004) -> "
                       "MemoryMapped(0xB,"))
      << Log;
}

}  // namespace
}  // namespace Emulator
