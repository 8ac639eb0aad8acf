// The end-to-end boot runs' set-up: the default machine in a scratch folder with the boot probe
// (Images/BootProbe) in Foyer's place running the commands given as its load options, and what
// a run leaves behind (the probe's and OptionsEcho's lines, the store, the logs).
#pragma once
#include "EmuProcess.h"

#include <DefaultMachineVariant.h>

#include <Guid/GlobalVariable.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace Emulator {

constexpr EFI_GUID ProbeGuid = {0x7E57B007, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr EFI_GUID EchoGuid = {0x7E57EC40, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

inline bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

inline std::string Replace(std::string Text, const std::string &From, const std::string &To) {
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
    Text.replace(At, From.size(), To);
  }
  return Text;
}

inline std::string Narrow(const std::vector<uint8_t> &Ucs2) {
  std::string Out;
  for (size_t At = 0; At + 1 < Ucs2.size(); At += 2) Out.push_back(char(Ucs2[At]));
  return Out;
}

inline std::vector<std::string> Lines(const std::string &Text) {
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
  // Settings: lines added to the machine's [machine] table.
  explicit BootRun(const std::string &Commands, const std::string &Settings = "") {
    std::ifstream In(DEFAULT_MACHINE_FILE);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Machine = Text.str();
    // The database files and disk images stay where the build put them; logs and the store go
    // to the scratch folder, beside the machine file.
    Machine = Replace(Machine, "file = \"Database/", std::string("file = \"") + EMU_FOLDER + "/Database/");
    Machine = Replace(Machine, "file = \"Firmware/", std::string("file = \"") + EMU_FOLDER + "/Firmware/");
    Machine = Replace(Machine, "\"Disks/", std::string("\"") + EMU_FOLDER + "/Disks/");
    if (Contains(Settings, "boot-mode")) Machine = Replace(Machine, "boot-mode = \"full-configuration\"\n", "");
    Machine = Replace(Machine, "[machine]\n", "[machine]\n" + Settings);
    // The probe boots in the boot manager's place: the machine starts it without one.
    Machine = TestSupport::ApplicationInsteadOfBootManager(Machine, "BootProbe", Commands);
    mMachine = Machine;
    SaveMachine();
  }

  // Replaces From with To in the machine file for the next run (a disk moved to another port).
  void EditMachine(const std::string &From, const std::string &To) {
    mMachine = Replace(mMachine, From, To);
    SaveMachine();
  }
  // Appends tables (devices, volumes) to the machine file.
  void AddToMachine(const std::string &Tables) {
    mMachine += Tables;
    SaveMachine();
  }
  // A store command of emu (`boot create ...`) on the run's store.
  EmuResult Emu(std::vector<std::string> Arguments) {
    Arguments.push_back("--store");
    Arguments.push_back((Scratch.Path() / "vars.bin").string());
    return RunEmu(Scratch, std::move(Arguments));
  }
  const std::filesystem::path &Folder() const { return Scratch.Path(); }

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
  // The status codes the boots reported, as "progress 0x03058000" or "error 0x03051003 severity
  // 0x40000000", and the boot-logo changes, in order.
  std::vector<std::string> BootStatusCodes() const {
    std::vector<std::string> Codes;
    for (const std::string &Line : Lines(ReadText(Scratch.Path() / "status-codes.log"))) {
      if (Line.starts_with("boot logo: ")) Codes.push_back(Line);
      if (!Contains(Line, " 0x0305")) continue;
      std::string Code = Line.substr(std::string("status code: ").size());
      Code = Code.substr(0, Code.find(" caller"));
      Code = Replace(Code, " instance 0", "");
      Codes.push_back(Code);
    }
    return Codes;
  }

 private:
  void SaveMachine() {
    WriteFile(Scratch.Path() / "machine.toml", std::vector<uint8_t>(mMachine.begin(), mMachine.end()));
  }

  TemporaryFolder Scratch;
  std::string mMachine;
};

}  // namespace Emulator
