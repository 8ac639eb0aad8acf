// End-to-end boots in `emu run --headless` on the default machine, with the boot probe (Images/
// BootProbe) standing where the boot manager menu will and calling BmBoot. The booted images
// are the efi build's test applications on the SATA disk's system partition: OptionsEcho
// records its load options and BootCurrent in its variable EchoLog, and ends with the status and
// exit data those options ask for. The probe's BootResults variable, the store, the debug log
// and the status-code log show what BmBoot did.
#include "EmuProcess.h"

#include <Guid/GlobalVariable.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace Emulator {
namespace {

constexpr EFI_GUID ProbeGuid = {0x7E57B007, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr EFI_GUID EchoGuid = {0x7E57EC40, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

std::string Replace(std::string Text, const std::string &From, const std::string &To) {
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
    Text.replace(At, From.size(), To);
  }
  return Text;
}

std::string Narrow(const std::vector<uint8_t> &Ucs2) {
  std::string Out;
  for (size_t At = 0; At + 1 < Ucs2.size(); At += 2) Out.push_back(char(Ucs2[At]));
  return Out;
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::stringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Out.push_back(Line);
  }
  return Out;
}

// The default machine in a scratch folder, with the probe in Foyer's place running Commands.
class BootRun {
 public:
  explicit BootRun(const std::string &Commands) {
    std::ifstream In(DEFAULT_MACHINE_FILE);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Machine = Text.str();
    // The database files and disk images stay where the build put them; logs and the store go
    // to the scratch folder, beside the machine file.
    Machine = Replace(Machine, "file = \"Database/", std::string("file = \"") + EMU_FOLDER + "/Database/");
    Machine = Replace(Machine, "\"Disks/", std::string("\"") + EMU_FOLDER + "/Disks/");
    Machine = Replace(Machine, "name = \"Foyer\"\ntype = \"application\"\n",
                      "name = \"BootProbe\"\ntype = \"application\"\nload-options = \"" + Commands + "\"\n");
    WriteFile(Scratch.Path() / "machine.toml", std::vector<uint8_t>(Machine.begin(), Machine.end()));
  }

  EmuResult Run() {
    return RunEmu(Scratch, {"run", "--headless", "--machine", (Scratch.Path() / "machine.toml").string(), "--images",
                            EMU_IMAGE_DIR, "--store", (Scratch.Path() / "vars.bin").string()});
  }

  std::optional<Variable> Stored(const std::u16string &Name, const EFI_GUID &Guid = gEfiGlobalVariableGuid) const {
    std::string Error;
    auto Opened = VariableStore::Open(Scratch.Path() / "vars.bin", {}, Error);
    const Variable *Found = Opened ? Opened->Find(Name, Guid) : nullptr;
    return Found ? std::optional<Variable>(*Found) : std::nullopt;
  }
  // The probe's result lines and the echo's lines, in order.
  std::vector<std::string> Results() const {
    auto Found = Stored(u"BootResults", ProbeGuid);
    return Found ? Lines(Narrow(Found->Data)) : std::vector<std::string>{};
  }
  std::vector<std::string> Echoes() const {
    auto Found = Stored(u"EchoLog", EchoGuid);
    return Found ? Lines(Narrow(Found->Data)) : std::vector<std::string>{};
  }
  std::string DebugLog() const { return ReadText(Scratch.Path() / "debug.log"); }
  // The status codes the boots reported (Foyer's caller GUID), as "progress 0x03058000" or
  // "error 0x03051003 severity 0x40000000".
  std::vector<std::string> BootStatusCodes() const {
    std::vector<std::string> Codes;
    for (const std::string &Line : Lines(ReadText(Scratch.Path() / "status-codes.log"))) {
      if (!Contains(Line, " 0x0305")) continue;
      std::string Code = Line.substr(std::string("status code: ").size());
      Code = Code.substr(0, Code.find(" caller"));
      Code = Replace(Code, " instance 0", "");
      Codes.push_back(Code);
    }
    return Codes;
  }

 private:
  TemporaryFolder Scratch;
};

// A record no variable holds boots under a temporary Boot0000, which stays after the boot and
// stays out of BootOrder; booting the stored option again reuses its number. OptionsEcho sees
// BootCurrent 0000 and its load options; the probe gets the exit data and no BootCurrent after.
TEST(Boot, TemporaryBootOfAnOptionNoVariableHolds) {
  BootRun Run("file \\\\EFI\\\\Tests\\\\OptionsEcho.efi 14 not here;option 0000");
  auto Result = Run.Run();
  // The run's report names the probe's own status beside the failures of the images it booted.
  ASSERT_TRUE(Contains(Result.Err, "BootProbe EFI_SUCCESS")) << Result.Err;

  EXPECT_EQ(Run.Results(),
            (std::vector<std::string>{
                "file \\EFI\\Tests\\OptionsEcho.efi 14 not here -> Not Found exit \"not here\" BootCurrent none",
                "option 0000 -> Not Found exit \"not here\" BootCurrent none"}))
      << Run.DebugLog();
  EXPECT_EQ(Run.Echoes(), (std::vector<std::string>{"Load options: 14 not here; BootCurrent: 0000",
                                                    "Load options: 14 not here; BootCurrent: 0000"}));
  auto Temporary = Run.Stored(u"Boot0000");
  ASSERT_TRUE(Temporary.has_value());
  EXPECT_EQ(Temporary->Attributes,
            uint32_t(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  EXPECT_FALSE(Run.Stored(u"Boot0001").has_value());
  EXPECT_FALSE(Run.Stored(u"BootOrder").has_value());
  EXPECT_FALSE(Run.Stored(u"BootCurrent").has_value());

  // Ready to boot, load, start and the failure the image returned, for each boot.
  const std::vector<std::string> OneBoot = {"progress 0x03051001", "progress 0x03058000", "progress 0x03058001",
                                            "error 0x03051003 severity 0x40000000"};
  std::vector<std::string> TwoBoots = OneBoot;
  TwoBoots.insert(TwoBoots.end(), OneBoot.begin(), OneBoot.end());
  EXPECT_EQ(Run.BootStatusCodes(), TwoBoots);

  const std::string Log = Run.DebugLog();
  EXPECT_TRUE(Contains(Log, "[Bds]Booting Probe file\r\n")) << Log;
  EXPECT_TRUE(Contains(Log, "[Bds] Expand PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,")) << Log;
  EXPECT_TRUE(Contains(Log, "/\\EFI\\Tests\\OptionsEcho.efi -> PciRoot(0x0)/Pci(0x1F,0x2)")) << Log;
  EXPECT_TRUE(Contains(Log, "Image Return Status = Not Found\r\n")) << Log;
}

// An auto-created option starts its image with the image's own (empty) load options; an
// option that carries data of its own passes it; the removable-media boot file runs and returns
// success.
TEST(Boot, LoadOptionsOnlyForUserCreatedOptions) {
  BootRun Run(
      "auto \\\\EFI\\\\Tests\\\\OptionsEcho.efi;file \\\\EFI\\\\Tests\\\\OptionsEcho.efi 0 from the user;"
      "file \\\\EFI\\\\BOOT\\\\BOOTX64.EFI");
  auto Result = Run.Run();
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Run.Echoes(), (std::vector<std::string>{"Load options: (none); BootCurrent: 0000",
                                                    "Load options: 0 from the user; BootCurrent: 0001"}));
  EXPECT_EQ(Run.Results(),
            (std::vector<std::string>{
                "auto \\EFI\\Tests\\OptionsEcho.efi -> Success exit \"\" BootCurrent none",
                "file \\EFI\\Tests\\OptionsEcho.efi 0 from the user -> Success exit \"from the user\" BootCurrent none",
                "file \\EFI\\BOOT\\BOOTX64.EFI -> Success exit \"\" BootCurrent none"}));
  EXPECT_TRUE(Contains(Run.DebugLog(), "Image Return Status = Success\r\n"));
}

// A legacy option ends unsupported, and an image for another machine is no boot image: both
// leave BootCurrent set, and the second reports the load error.
TEST(Boot, LegacyAndForeignImagesLeaveBootCurrent) {
  BootRun Run("bbs;file \\\\EFI\\\\Tests\\\\OtherMachine.efi");
  auto Result = Run.Run();
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Run.Results(),
            (std::vector<std::string>{"bbs -> Unsupported exit \"\" BootCurrent 0000",
                                      "file \\EFI\\Tests\\OtherMachine.efi -> Not Found exit \"\" BootCurrent 0001"}));
  EXPECT_EQ(Run.BootStatusCodes(), (std::vector<std::string>{"progress 0x03051001", "progress 0x03051001",
                                                             "error 0x03051002 severity 0x40000000"}));
  EXPECT_TRUE(Run.Echoes().empty());
}

}  // namespace
}  // namespace Emulator
