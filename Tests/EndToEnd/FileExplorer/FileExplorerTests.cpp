// End-to-end runs of the file explorer in `emu run --headless`: the probe image (Images/
// ChooseFileProbe) calls FileExplorerChooseFile on machines with FAT12, FAT16 and FAT32 disks
// and a host-folder volume. The screens show the volume list and the directory pages; the
// probe's variables show what the handler and the caller got back; mtools and the host file
// system show what the explorer created.
#include "EmuProcess.h"

#include "Storage/DiskImageMaker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Emulator {
namespace {

using Storage::FatType;

constexpr EFI_GUID ProbeGuid = {0x7E57F11E, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

std::string Utf8(const std::vector<uint8_t> &Ucs2) {
  std::string Out;
  for (size_t At = 0; At + 1 < Ucs2.size(); At += 2) Out.push_back(char(Ucs2[At]));
  return Out;
}

// The menu rows of a capture (between the title rule and the bottom rule), left column only,
// trailing blanks dropped.
std::vector<std::string> MenuRows(const std::string &Screen) {
  std::vector<std::string> Rows;
  std::stringstream In(Screen);
  std::string Line;
  int Rules = 0;
  while (std::getline(In, Line)) {
    if (Contains(Line, "───")) {
      if (++Rules == 2) break;
      continue;
    }
    if (Rules != 1) continue;
    const size_t Bar = Line.find("│");
    std::string Left = Line.substr(0, Bar);
    Left.erase(Left.find_last_not_of(' ') + 1);
    if (!Left.empty()) Rows.push_back(Left);
  }
  return Rows;
}

struct Volume {
  std::string Kind;  // "fat12", "fat16", "fat32" or "host"
  std::string Label;
  std::vector<Storage::ImageFile> Files = {};
};

std::vector<uint8_t> Bytes(const std::string &Text) { return {Text.begin(), Text.end()}; }

// A machine that starts the probe with the given volumes, in a scratch folder of its own.
class ExplorerRun {
 public:
  explicit ExplorerRun(const std::vector<Volume> &Volumes, const std::string &Filter = "") {
    std::string Machine = "[machine]\nstore = \"vars.bin\"\ndebug-console = true\ndebug-log = \"" +
                          (Scratch.Path() / "debug.log").string() + "\"\n\n[[image]]\nname = \"ChooseFileProbe\"\n" +
                          "type = \"application\"\n" + (Filter.empty() ? "" : "load-options = \"" + Filter + "\"\n");
    unsigned Number = 0;
    for (const Volume &Each : Volumes) {
      if (Each.Kind == "host") {
        const auto Folder = Scratch.Path() / ("host" + std::to_string(Number++));
        std::filesystem::create_directories(Folder);
        for (const auto &File : Each.Files) {
          std::string Relative(File.Path.begin() + 1, File.Path.end());
          for (char &C : Relative) C = C == '\\' ? '/' : C;
          std::filesystem::create_directories((Folder / Relative).parent_path());
          WriteFile(Folder / Relative, File.Bytes);
        }
        HostFolders.push_back(Folder);
        Machine +=
            "\n[[device]]\nkind = \"hostdir\"\npath = \"" + Folder.string() + "\"\nlabel = \"" + Each.Label + "\"\n";
        continue;
      }
      Storage::FatImageSpec Spec;
      Spec.Type = Each.Kind == "fat12" ? FatType::Fat12 : Each.Kind == "fat16" ? FatType::Fat16 : FatType::Fat32;
      Spec.Size = Each.Kind == "fat12" ? (2u << 20) : Each.Kind == "fat16" ? (16u << 20) : (64u << 20);
      Spec.Label = Each.Label;
      Spec.Files = Each.Files;
      std::vector<uint8_t> Image;
      std::string Error;
      EXPECT_TRUE(Storage::MakeFatImage(Spec, Image, Error)) << Error;
      const auto File = Scratch.Path() / (Each.Kind + "-" + std::to_string(Number++) + ".img");
      WriteFile(File, Image);
      Disks.push_back(File);
      Machine += "\n[[device]]\nkind = \"disk\"\nimage = \"" + File.string() + "\"\ninterface = \"usb\"\n";
    }
    WriteFile(Scratch.Path() / "machine.toml", Bytes(Machine));
  }

  EmuResult Run(const std::string &Keys) {
    WriteFile(Scratch.Path() / "keys.txt", Bytes(Keys));
    return RunEmu(Scratch, {"run", "--headless", "--machine", (Scratch.Path() / "machine.toml").string(), "--images",
                            EMU_IMAGE_DIR, "--store", (Scratch.Path() / "vars.bin").string(), "--keys",
                            (Scratch.Path() / "keys.txt").string(), "--screen-dir", Screens().string()});
  }
  std::filesystem::path Screens() const { return Scratch.Path() / "screens"; }
  // The debug console's output, its CR LF line ends as LF.
  std::string DebugLog() const {
    std::string Text = ReadText(Scratch.Path() / "debug.log");
    std::erase(Text, '\r');
    return Text;
  }
  std::string Capture(const std::string &Name) const { return ReadCapture(Screens(), Name); }
  // A probe variable as text; "" when it is missing.
  std::string ProbeText(const std::u16string &Name) const {
    std::string Error;
    auto Store = VariableStore::Open(Scratch.Path() / "vars.bin", {}, Error);
    const Variable *Found = Store ? Store->Find(Name, ProbeGuid) : nullptr;
    return Found ? Utf8(Found->Data) : "";
  }
  // `mdir -b` of a folder of a disk: the paths it lists, one per line.
  std::string Mdir(size_t Disk, const std::string &Folder) const {
    const std::string Command =
        "MTOOLS_SKIP_CHECK=1 mdir -b -i '" + Disks.at(Disk).string() + "' '::" + Folder + "' 2>&1";
    std::string Out;
    if (FILE *Pipe = popen(Command.c_str(), "r")) {
      char Buffer[256];
      while (std::fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) Out += Buffer;
      pclose(Pipe);
    }
    return Out;
  }

  std::vector<std::filesystem::path> Disks;
  std::vector<std::filesystem::path> HostFolders;

 private:
  TemporaryFolder Scratch;
};

const std::vector<Storage::ImageFile> BootFiles = {
    {u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes("boot")},
    {u"\\EFI\\BOOT\\NOTES.TXT", Bytes("notes")},
    {u"\\EFI\\BOOT\\SHORT.e", Bytes("e")},
    {u"\\EFI\\BOOT\\MAKEFILE", Bytes("m")},
    {u"\\README.TXT", Bytes("r")},
    {u"\\LOADER.EFI", Bytes("l")},
};

TEST(FileExplorer, VolumeListShowsEveryLabelWithItsDevicePath) {
  ExplorerRun Run({{.Kind = "fat12", .Label = "SMALL"},
                   {.Kind = "fat16", .Label = "MIDDLE"},
                   {.Kind = "fat32", .Label = ""},
                   {.Kind = "host", .Label = "HOST"}});
  auto Result = Run.Run("wait \"File Explorer\"\ncapture volumes\nkey Esc\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const auto Rows = MenuRows(Run.Capture("volumes"));
  ASSERT_EQ(Rows.size(), 4u) << Run.Capture("volumes");
  std::vector<std::string> Labels;
  for (const std::string &Row : Rows) {
    // "  ►LABEL, [device path" (the path is cut at the column's edge).
    ASSERT_TRUE(Row.starts_with("  ►")) << Row;
    const size_t Comma = Row.find(", [");
    ASSERT_NE(Comma, std::string::npos) << Row;
    Labels.push_back(Row.substr(std::string("  ►").size(), Comma - std::string("  ►").size()));
    EXPECT_TRUE(Contains(Row, ", [PciRoot(") || Contains(Row, ", [VenHw(")) << Row;
  }
  std::sort(Labels.begin(), Labels.end());
  EXPECT_EQ(Labels, (std::vector<std::string>{"HOST", "MIDDLE", "NO VOLUME LABEL", "SMALL"}));
  // Leaving without a choice hands back success and no path.
  EXPECT_EQ(Run.ProbeText(u"ChosenFile"), "0 <none>");
}

// Directories first, then the files the ".efi" filter lets through: an .EFI name, a name whose
// extension ".e" occurs in ".efi", and a name without an extension.
TEST(FileExplorer, DirectoryPagesListDirectoriesFirstAndFilterFiles) {
  for (const char *Kind : {"fat12", "fat16", "fat32", "host"}) {
    SCOPED_TRACE(Kind);
    ExplorerRun Run({{.Kind = Kind, .Label = "DISK", .Files = BootFiles}});
    auto Result = Run.Run(
        "wait \"DISK\"\nkey Enter\nwait \"NEW FILE\"\ncapture root\nkey Down*2 Enter\nwait \"<BOOT>\"\n"
        "key Down*4 Enter\nwait \"BOOTX64\"\ncapture boot\nkey Down*4 Enter\n");
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_EQ(MenuRows(Run.Capture("root")),
              (std::vector<std::string>{"  ►***NEW FILE***", "  ►***NEW FOLDER***", "  ►<EFI>", "  LOADER.EFI"}))
        << Run.Capture("root");
    const auto Boot = MenuRows(Run.Capture("boot"));
    ASSERT_EQ(Boot.size(), 7u) << Run.Capture("boot");
    EXPECT_EQ(std::vector<std::string>(Boot.begin(), Boot.begin() + 4),
              (std::vector<std::string>{"  ►***NEW FILE***", "  ►***NEW FOLDER***", "  ►<.>", "  ►<..>"}));
    std::vector<std::string> Files(Boot.begin() + 4, Boot.end());
    std::sort(Files.begin(), Files.end());
    EXPECT_EQ(Files, (std::vector<std::string>{"  BOOTX64.EFI", "  MAKEFILE", "  SHORT.e"}));
  }
}

// A file two levels down, chosen on the second level's page (whose question ids are fresh):
// the handler and the caller get its device path.
TEST(FileExplorer, TheChosenFileTwoLevelsDownIsHandedBack) {
  ExplorerRun Run({{.Kind = "fat16", .Label = "DISK", .Files = {{u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes("boot")}}}});
  auto Result = Run.Run(
      "wait \"DISK\"\nkey Enter\nwait \"<EFI>\"\nkey Down*2 Enter\nwait \"<BOOT>\"\nkey Down*4 Enter\n"
      "wait \"BOOTX64\"\nkey Down*4 Enter\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Chosen = Run.ProbeText(u"ChosenFile");
  EXPECT_TRUE(Chosen.starts_with("0 ")) << Chosen;
  EXPECT_TRUE(Chosen.ends_with("/\\EFI\\BOOT\\BOOTX64.EFI")) << Chosen;
  EXPECT_EQ(Run.ProbeText(u"HandlerPaths"), Chosen.substr(2) + "\n");
}

// Into \EFI\BOOT and back to \EFI through its ".." entry, on every kind of volume: each
// subdirectory page lists "." and ".." first, the page reached through ".." is \EFI's again, and
// each page's questions stand for its own entries (the explorer's debug lines name the entry of
// every question chosen: the volume list's ids start at 0x8000 + 200, and each page opened adds
// 200). The file chosen after the way back has a path in which "BOOT\.." has collapsed.
TEST(FileExplorer, TheTwoDotEntryLeadsBackToTheParent) {
  for (const char *Kind : {"fat12", "fat16", "fat32", "host"}) {
    SCOPED_TRACE(Kind);
    ExplorerRun Run({{.Kind = Kind, .Label = "DISK", .Files = BootFiles}});
    auto Result = Run.Run(
        "wait \"DISK\"\nkey Enter\nwait \"<EFI>\"\nkey Down*2 Enter\nwait \"<BOOT>\"\ncapture efi\n"
        "key Down*4 Enter\nwait \"BOOTX64\"\ncapture boot\nkey Down*3 Enter\nwait \"<BOOT>\"\ncapture back\n"
        "key Down*4 Enter\nwait \"BOOTX64\"\nkey Down*4 Enter\n");
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    const std::vector<std::string> Efi = {"  ►***NEW FILE***", "  ►***NEW FOLDER***", "  ►<.>", "  ►<..>", "  ►<BOOT>"};
    EXPECT_EQ(MenuRows(Run.Capture("efi")), Efi) << Run.Capture("efi");
    const auto Boot = MenuRows(Run.Capture("boot"));
    ASSERT_EQ(Boot.size(), 7u) << Run.Capture("boot");
    EXPECT_EQ(Boot[3], "  ►<..>");
    EXPECT_EQ(Boot[4], "  BOOTX64.EFI");
    EXPECT_EQ(MenuRows(Run.Capture("back")), Efi) << Run.Capture("back");

    const std::string Log = Run.DebugLog();
    size_t At = 0;
    for (const char *Line :
         {"[FileExplorer] question 0x80C8: \\\n", "[FileExplorer] question 0x8190: \\EFI\n",
          "[FileExplorer] question 0x825A: \\EFI\\BOOT\n", "[FileExplorer] question 0x8321: \\EFI\\BOOT\\..\n",
          "[FileExplorer] question 0x83EA: \\EFI\\BOOT\n",
          "[FileExplorer] question 0x84B2: \\EFI\\BOOT\\BOOTX64.EFI\n"}) {
      At = Log.find(Line, At);
      ASSERT_NE(At, std::string::npos) << Line << Log;
    }
    const std::string Chosen = Run.ProbeText(u"ChosenFile");
    EXPECT_TRUE(Chosen.starts_with("0 ")) << Chosen;
    EXPECT_TRUE(Chosen.ends_with("/\\EFI\\BOOT\\BOOTX64.EFI")) << Chosen;
  }
}

// A file and a folder created in a directory of each kind of volume are found there by a reader
// of its own (mtools for FAT, the host for the folder volume); the created item's path comes
// back to the caller. A name of 20 characters, the most the page takes, is kept whole.
TEST(FileExplorer, CreatedFilesAndFoldersAreOnTheVolume) {
  struct Case {
    const char *Kind;
    bool Folder;
    const char *Name;
  };
  const Case Cases[] = {
      {"fat12", false, "NEWFILE.TXT"},          {"fat16", true, "NEWDIR"},
      {"fat32", false, "twenty-characters.ef"}, {"fat32", true, "LOGS"},
      {"host", false, "twenty-characters.ef"},  {"host", true, "made"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(std::string(Each.Kind) + " " + Each.Name);
    ExplorerRun Run({{.Kind = Each.Kind, .Label = "DISK", .Files = {{u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes("boot")}}}});
    const std::string Page = Each.Folder ? "Create a new folder" : "Create a new file";
    auto Result = Run.Run(std::string("wait \"DISK\"\nkey Enter\nwait \"<EFI>\"\nkey Down*2 Enter\nwait \"<BOOT>\"\n") +
                          (Each.Folder ? "key Down Enter\n" : "key Enter\n") + "wait \"" + Page +
                          "\"\nkey Enter\ntype \"" + Each.Name + "\\n\"\nkey Down Enter\n");
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    const std::string Chosen = Run.ProbeText(u"ChosenFile");
    EXPECT_TRUE(Chosen.ends_with(std::string("/\\EFI\\") + Each.Name)) << Chosen;
    if (std::string(Each.Kind) == "host") {
      const auto Made = Run.HostFolders.at(0) / "EFI" / Each.Name;
      EXPECT_TRUE(Each.Folder ? std::filesystem::is_directory(Made) : std::filesystem::is_regular_file(Made)) << Made;
    } else {
      const std::string Listing = Run.Mdir(0, "/EFI");
      EXPECT_TRUE(Contains(Listing, std::string("::/EFI/") + Each.Name + "\n") ||
                  Contains(Listing, std::string("::/EFI/") + Each.Name + "/\n"))
          << Listing;
      if (Each.Folder) {
        EXPECT_EQ(Run.Mdir(0, std::string("/EFI/") + Each.Name).find("not found"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace Emulator
