// A boot loader built by others on the emulated machine: Debian's systemd-boot, loaded from the
// EFI system partition of a GPT disk as a boot option's path names it. It finds its own volume
// through its loaded image, reads its configuration and entries from the FAT file system, draws
// its menu with a count-down on the console, and starts the chosen entry's program (the efi
// build's OptionsEcho) with the entry's options, reporting the status it returns.
#include "EmuProcess.h"

#include "Storage/PartitionTable.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Emulator {
namespace {

using Storage::FindPartitions;
using Storage::PartitionInfo;
using TestSupport::ReadFile;
using TestSupport::WriteFile;
using TestSupport::WriteText;

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

// The row of Text (one line per screen row) that contains Part, or -1.
int RowOf(const std::string &Text, const std::string &Part) {
  int Row = 0;
  for (size_t Start = 0; Start <= Text.size(); Row++) {
    const size_t End = std::min(Text.find('\n', Start), Text.size());
    if (Text.substr(Start, End - Start).find(Part) != std::string::npos) return Row;
    Start = End + 1;
  }
  return -1;
}

// The disk's device path, as the machine file names the disk, and the GPT partition node of its
// system partition as the partition driver makes it.
constexpr char DiskPath[] = "VenHw(0D51D0B3-6C6E-4A53-8B9C-4C6F61646572)";

std::string SystemPartitionNode(const std::vector<uint8_t> &Disk) {
  auto Read = [&](uint64_t Lba, std::span<uint8_t> Out) {
    if (Lba > Disk.size() / 512 || Out.size() > Disk.size() - Lba * 512) return EFI_DEVICE_ERROR;
    std::memcpy(Out.data(), &Disk[Lba * 512], Out.size());
    return EFI_SUCCESS;
  };
  std::vector<PartitionInfo> Partitions;
  if (FindPartitions(Read, 512, Disk.size() / 512 - 1, Partitions) != EFI_SUCCESS || Partitions.empty()) return {};
  const PartitionInfo &Esp = Partitions[0];
  EFI_GUID Guid;
  std::memcpy(&Guid, Esp.Signature, sizeof(Guid));
  char Text[128];
  std::snprintf(Text, sizeof(Text), "HD(%u,GPT,%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X,0x%llX,0x%llX)",
                Esp.Number, Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2],
                Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7],
                static_cast<unsigned long long>(Esp.StartLba), static_cast<unsigned long long>(Esp.Blocks));
  return Text;
}

// A machine with a display and one disk, whose only application is the removable-media boot
// file of the disk's system partition. The disk is a copy in the scratch folder: the loader
// may write to its volume.
class BootLoaderRun {
 public:
  BootLoaderRun() {
    const std::vector<uint8_t> Disk = ReadFile(LOADER_DISK);
    Valid = !Disk.empty();
    WriteFile(Scratch.Path() / "esp.img", Disk);
    const std::string Partition = SystemPartitionNode(Disk);
    Valid = Valid && !Partition.empty();
    WriteText(Scratch.Path() / "machine.toml",
              "[machine]\nstore = \"vars.bin\"\ndebug-log = \"debug.log\"\n\n"
              "[[device]]\nkind = \"graphics\"\nmodes = [\"800x600\", \"1024x768\"]\nmode = \"800x600\"\n\n"
              "[[device]]\nkind = \"disk\"\nimage = \"esp.img\"\ndevice-path = \"" +
                  std::string(DiskPath) +
                  "\"\n\n"
                  "[[image]]\ntype = \"application\"\ndevice-path = \"" +
                  DiskPath + "/" + Partition + "/\\\\EFI\\\\BOOT\\\\BOOTX64.EFI\"\n");
  }

  EmuResult Run(const std::string &Keys) {
    WriteText(Scratch.Path() / "keys.txt", Keys);
    return RunEmu(Scratch, {"run", "--headless", "--machine", (Scratch.Path() / "machine.toml").string(), "--images",
                            EMU_IMAGE_DIR, "--keys", (Scratch.Path() / "keys.txt").string(), "--screen-dir",
                            (Scratch.Path() / "screens").string()});
  }
  std::string Capture(const std::string &Name) const { return ReadCapture(Scratch.Path() / "screens", Name); }
  std::filesystem::path Screens() const { return Scratch.Path() / "screens"; }

  bool Valid = false;

 private:
  TemporaryFolder Scratch;
};

// The menu is the loader's first screen: both entries by title, sorted, the configured default
// highlighted, and the count-down of the configured time-out; a picture of it as a monitor
// shows it.
TEST(BootLoaderEndToEnd, FirstScreenIsItsMenuWithTheCountDown) {
  BootLoaderRun Machine;
  ASSERT_TRUE(Machine.Valid) << "no boot-loader disk at " << LOADER_DISK
                             << " (the package systemd-boot-efi is missing: Scripts/setup.sh installs it)";
  const EmuResult Result = Machine.Run("wait \"Boot in 5 s.\"\ncapture menu attributes png\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out << Result.Err;
  const std::string Menu = Machine.Capture("menu");
  const int Plain = RowOf(Menu, "Plain Echo"), Options = RowOf(Menu, "Options Echo");
  ASSERT_GE(Plain, 0) << Menu;
  ASSERT_GE(Options, 0) << Menu;
  EXPECT_EQ(Options, Plain + 1) << Menu;
  EXPECT_GT(RowOf(Menu, "Boot in 5 s."), Options) << Menu;
  // The default entry is drawn in other colours than the one beside it.
  const std::string Layer = Machine.Capture("menu.attributes");
  auto RowText = [](const std::string &Text, int Row) {
    size_t Start = 0;
    for (int Index = 0; Index < Row; Index++) Start = Text.find('\n', Start) + 1;
    return Text.substr(Start, Text.find('\n', Start) - Start);
  };
  EXPECT_NE(RowText(Layer, Options), RowText(Layer, Plain));
  EXPECT_TRUE(std::filesystem::exists(Machine.Screens() / "001-menu.png"));
  EXPECT_TRUE(Contains(Result.Err, "boot 1: BOOTX64.EFI (did not return)")) << Result.Err;
}

// An entry starts its program from the loader's volume with the entry's options, by a key or
// when the count-down runs out; the program's error comes back to the loader, which shows it
// while it stalls (the script sees that screen) and returns it to the firmware.
TEST(BootLoaderEndToEnd, EntryStartsItsProgramWithItsOptions) {
  struct Case {
    const char *Name;
    const char *Keys;
  } Cases[] = {
      {"Enter on the default", "wait \"Boot in 5 s.\"\nkey Enter\nwait \"Failed to execute\"\ncapture failed\n"},
      {"count-down",
       "wait \"Boot in 5 s.\"\nwait \"Boot in 1 s.\"\nwait \"Failed to execute\" within 3s\n"
       "capture failed\n"},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    BootLoaderRun Machine;
    ASSERT_TRUE(Machine.Valid);
    const EmuResult Result = Machine.Run(Item.Keys);
    EXPECT_EQ(Result.ExitCode, 1) << Result.Err;  // the loader returned an error to the firmware
    EXPECT_TRUE(Contains(Result.Err, "boot 1: BOOTX64.EFI EFI_NOT_FOUND, OptionsEcho.efi EFI_NOT_FOUND")) << Result.Err;
    const std::string Failed = Machine.Capture("failed");
    EXPECT_TRUE(Contains(Failed, "Load options: 14 no kernel here")) << Failed;
    EXPECT_TRUE(Contains(Failed, "Failed to execute Options Echo (\\EFI\\Tests\\OptionsEcho.efi): Not Found"))
        << Failed;
  }
}

// Editing the default entry's options ("e") shows its options line in place of the count-down,
// which a key stops; Esc leaves the editor, and the menu stays without the line.
TEST(BootLoaderEndToEnd, OptionsEditorShowsTheEntrysOptions) {
  BootLoaderRun Machine;
  ASSERT_TRUE(Machine.Valid);
  const EmuResult Result = Machine.Run(
      "wait \"Boot in 5 s.\"\nkey \"e\"\nwait \"14 no kernel here\"\ncapture editor\nkey Esc\ncapture back\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out << Result.Err;
  const std::string Editor = Machine.Capture("editor"), Back = Machine.Capture("back");
  EXPECT_FALSE(Contains(Editor, "Boot in")) << Editor;
  EXPECT_GE(RowOf(Back, "Options Echo"), 0) << Back;
  EXPECT_FALSE(Contains(Back, "14 no kernel here")) << Back;
  EXPECT_FALSE(Contains(Back, "Boot in")) << Back;
}

}  // namespace
}  // namespace Emulator
