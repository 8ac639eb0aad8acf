// `emu run`: start the machine, run it and report how the run ended.
#include "Cli/Cli.h"
#include "Cli/Commands.h"

#include "Console/Console.h"
#include "Machine/MachineStartup.h"
#include "Runtime/StatusText.h"
#include "Runtime/StoreLock.h"
#include "Window/HostWindow.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace Emulator::Cli {

namespace {

// Takes one run from its arguments to a process exit code. Run checks the machine, key script,
// capture folder, window, store lock and store contents in that order, and RunMachine starts after
// all of them. The ConsoleRun is shared with the machine through Options, so after the run it
// tells what the script and the captures did, while the MachineReport tells how each boot ended.
// The helpers turn such an end into text and into an exit code, and move a damaged store out of
// the way.
std::string DescribeEnd(const RunEnd &End) {
  switch (End.Kind) {
    case RunEndKind::Returned: return "returned " + EfiStatusText(End.Status);
    case RunEndKind::Reset: {
      // The range test below guards this table: a ResetType of 2 reads "shutdown", while 4 or more
      // gives "unknown kind" without indexing past the four names.
      const char *Names[] = {"cold", "warm", "shutdown", "platform specific"};
      return std::string("reset (") + (End.ResetType < 4 ? Names[End.ResetType] : "unknown kind") + "), status " +
             EfiStatusText(End.Status);
    }
    default: return End.Describe();
  }
}

// The status matters for a plain return and for a reset, where an error status makes the run fail.
// An end of kind Fault, which a timed-out key script wait also uses, falls to the default.
int ExitCodeOf(const RunEnd &End) {
  switch (End.Kind) {
    case RunEndKind::Returned:
    case RunEndKind::Reset: return EFI_ERROR(End.Status) ? ExitRunFailed : ExitSuccess;
    case RunEndKind::OperatingSystem: return ExitSuccess;
    case RunEndKind::AssertHalt: return ExitHalted;
    case RunEndKind::WatchdogExpired: return ExitWatchdog;
    default: return ExitFault;
  }
}

// A damaged store is kept: it is moved aside, never overwritten, and the run starts empty.
bool MoveStoreAside(const std::filesystem::path &File, std::string &Error) {
  // Looks for the first free name: "vars" becomes "vars.damaged", then "vars.damaged.1",
  // "vars.damaged.2" and so on, so stores moved aside earlier stay.
  std::filesystem::path Aside = File;
  Aside += ".damaged";
  for (int Suffix = 1; std::filesystem::exists(Aside); ++Suffix) {
    // Rebuilt from File on each turn; otherwise the suffixes would pile up, as in
    // ".damaged.damaged.1".
    Aside = File;
    Aside += ".damaged." + std::to_string(Suffix);
  }
  std::error_code Code;
  // Only the end of the name differs, so the file stays in its folder and a rename is enough. The
  // error code overload reports a failure through Error instead of throwing.
  std::filesystem::rename(File, Aside, Code);
  if (Code) {
    Error = "cannot move " + File.string() + " aside: " + Code.message();
    return false;
  }
  std::cerr << "emu: moved the damaged store to " << Aside.string() << "; starting with an empty store\n";
  return true;
}

}  // namespace

int Run(const RunArguments &Arguments) {
  std::string Error;
  auto Machine = LoadMachine(Arguments.MachineFile, Error);
  if (!Machine) {
    std::cerr << "emu: " << Error << "\n";
    return ExitBadInput;
  }
  StartOptions Options;
  Options.StoreFile = Arguments.StoreFile;
  // PE mode takes the efi build's images, which the host build makes beside emu (efi/Images).
  const bool PeImages = Arguments.PeImages || Machine->Settings.PeImages;
  Options.PeImages = PeImages;
  // A folder given by the user wins, even in PE mode. Otherwise the choice follows PeImages: with
  // emu in /opt/emu that is /opt/emu/efi/Images or /opt/emu/Images.
  Options.ImageDirectory = !Arguments.ImageDirectory.empty() ? std::filesystem::path(Arguments.ImageDirectory)
                           : PeImages                        ? ExecutableFolder() / "efi" / "Images"
                                                             : ExecutableFolder() / "Images";
  Options.Headless = Arguments.Headless;
  // The key script is read whole before anything runs, so a mistake in it costs no run.
  auto Console = std::make_shared<ConsoleRun>();
  Console->Headless = Arguments.Headless;
  // The default is a relative path, so captures land below the folder emu was started in.
  Console->ScreenDirectory = Arguments.ScreenDirectory.empty() ? "screens" : Arguments.ScreenDirectory;
  if (!Arguments.KeyScript.empty()) {
    Console->Script = LoadKeyScript(Arguments.KeyScript, Error);
    if (!Console->Script) {
      std::cerr << "emu: " << Error << "\n";
      return ExitBadInput;
    }
  }
  // A capture folder that cannot take files is found before the run, not after it.
  if (Console->Script) {
    const std::filesystem::path &Folder = Console->ScreenDirectory;
    std::error_code Code;
    std::filesystem::create_directories(Folder, Code);
    // Each later check runs only while Problem is empty, so the first reason found is the one
    // reported. A folder that already exists is no error here.
    std::string Problem = Code ? Code.message() : "";
    if (Problem.empty() && !std::filesystem::is_directory(Folder, Code)) Problem = "not a folder";
    // Creating a file in a folder takes both write and search permission on it, hence the two
    // flags.
    if (Problem.empty() && ::access(Folder.c_str(), W_OK | X_OK) != 0) Problem = std::strerror(errno);
    if (!Problem.empty()) {
      std::cerr << "emu: --screen-dir: " << Folder.string() << ": " << Problem << "\n";
      return ExitBadInput;
    }
  }
  if (Arguments.Window) {
    Console->Window = HostWindow::Open("emu: " + Machine->Source, Error);
    if (Console->Window == nullptr) {
      std::cerr << "emu: " << Error << "\n";
      return ExitRunFailed;
    }
  }
  // The machine gets the same object, not a copy: everything read from Console after RunMachine
  // was put there by the run.
  Options.Console = Console;
  Options.FailAllocation = Arguments.FailAllocation;
  Options.EnterSetup = Arguments.EnterSetup;
  if (Arguments.EnterSetup && std::none_of(Machine->Images.begin(), Machine->Images.end(),
                                           [](const auto &Image) { return Image.Type == ImageType::BootManager; })) {
    std::cerr << "emu: warning: --setup: the machine has no boot manager; its applications start as listed\n";
  }
  // With neither argument the value StartOptions came with stays in force; with both, restarting
  // wins.
  if (Arguments.RestartOnReset) {
    Options.RestartOnReset = true;
  } else if (Arguments.StopOnReset) {
    Options.RestartOnReset = false;
  }

  // The store is the run's alone for as long as it runs, and is checked before anything runs: a
  // damaged one stops the run unless the user asked for it to be moved aside.
  const std::filesystem::path StoreFile = MachineStoreFile(*Machine, Options);
  std::unique_ptr<StoreLock> Lock;
  if (!StoreFile.empty()) {
    bool Unavailable = false;
    // The 0 asks for no waiting, where the store commands give StoreCommandWaitMs. No lock ends
    // the run, unless Unavailable is set: then the run goes on with a warning. Lock lives until
    // Run returns, so it covers the whole run.
    Lock = StoreLock::Acquire(StoreFile, "emu run", 0, Error, Unavailable);
    if (Lock == nullptr && !Unavailable) {
      std::cerr << "emu: " << Error << "\n";
      return ExitBadInput;
    }
    if (Lock == nullptr) {
      std::cerr << "emu: warning: " << Error << "\n"
                << "emu: warning: the store cannot be written: settings changed in this run will not be kept\n";
    }
  }
  // This opening is just a check: the returned store is dropped at once, so it is closed before
  // the file may be moved aside.
  if (!StoreFile.empty() && !VariableStore::Open(StoreFile, Machine->Settings.Limits, Error)) {
    if (!Arguments.ResetStore || !std::filesystem::exists(StoreFile)) {
      std::cerr << "emu: " << Error << "\n"
                << "emu: the store was left as it is; `emu run --reset-store` moves it aside and starts empty\n";
      return ExitBadInput;
    }
    if (!MoveStoreAside(StoreFile, Error)) {
      std::cerr << "emu: " << Error << "\n";
      return ExitBadInput;
    }
  }

  std::cerr << "emu: machine " << Machine->Source << "\n"
            << "emu: store " << (StoreFile.empty() ? "(memory only)" : StoreFile.string()) << "\n";
  MachineReport Report = RunMachine(*Machine, Options);
  // Must come before the reports below, which use Boots.front() and Boots.back() without a test
  // and so need at least one boot.
  if (!Report.Error.empty()) {
    std::cerr << "emu: " << Report.Error << "\n";
    return ExitBadInput;
  }
  for (size_t Index = 0; Index < Report.Boots.size(); ++Index) {
    const BootReport &Boot = Report.Boots[Index];
    std::cerr << "emu: boot " << Index + 1 << ":";
    if (Boot.Images.empty()) {
      std::cerr << " no image ran";
    }
    for (size_t Image = 0; Image < Boot.Images.size(); ++Image) {
      const ImageRunRecord &Record = Boot.Images[Image];
      std::cerr << (Image ? "," : "") << " " << Record.Name << " "
                << (Record.Finished ? EfiStatusText(Record.Status) : std::string("(did not return)"));
    }
    std::cerr << "\n";
    for (const std::string &Note : Boot.Notes) {
      std::cerr << "emu:   " << Note << "\n";
    }
    // DescribeEnd gives just the status for a returned run, so the message, such as "key script
    // ended", is added here for that kind.
    std::cerr << "emu: boot " << Index + 1 << " ended: " << DescribeEnd(Boot.End)
              << (Boot.End.Kind == RunEndKind::Returned && !Boot.End.Message.empty() ? " (" + Boot.End.Message + ")"
                                                                                     : "")
              << "\n";
  }
  for (const std::filesystem::path &Capture : Console->Written) {
    std::cerr << "emu: screen capture " << Capture.string() << "\n";
  }
  if (Arguments.FailAllocation != 0) {
    // Counted in the first boot alone. Asking for allocation 5 when that boot made 3 calls prints
    // "was never reached (3 allocation calls)".
    const uint64_t Calls = Report.Boots.front().AllocationCalls;
    std::cerr << "emu: allocation " << Arguments.FailAllocation
              << (Calls >= Arguments.FailAllocation ? " failed as asked" : " was never reached") << " (" << Calls
              << " allocation calls)\n";
  }
  for (const std::string &Name : Console->FailedCaptures) {
    std::cerr << "emu: screen capture " << Name << " could not be written to " << Console->ScreenDirectory.string()
              << "\n";
  }
  // A script that gave up shows the screen it was waiting on.
  if (!Console->Failure.empty()) {
    std::cerr << "emu: " << Console->Failure << "; the last screen:\n" << Console->LastScreen;
  }
  // A script whose waits were never reached did not see what it expected.
  bool WaitMissed = false;
  // NextStep stands on the first step not done. A timed-out wait leaves it on that wait, so a set
  // Failure is excluded here to keep one cause from being reported twice.
  if (Console->Script && Console->NextStep < Console->Script->Steps.size() && Console->Failure.empty()) {
    const KeyStep &Next = Console->Script->Steps[Console->NextStep];
    std::cerr << "emu: " << Console->Script->Source << ":" << Next.Line
              << ": not reached: the machine stopped before the key script was used up\n";
    for (size_t Step = Console->NextStep; Step < Console->Script->Steps.size(); Step++) {
      // Leftover keys or captures are reported but do not fail the run; one leftover wait does.
      WaitMissed = WaitMissed || Console->Script->Steps[Step].Kind == KeyStepKind::Wait;
    }
  }
  // Settings the firmware believed kept but the store could not take make the run a failure.
  bool StoreFailed = false;
  for (const BootReport &Boot : Report.Boots) {
    StoreFailed = StoreFailed || Boot.StoreWriteFailures != 0;
  }
  // The last boot decides; earlier ones, such as those that ended in a restart, do not count.
  const int Exit = ExitCodeOf(Report.Boots.back().End);
  const bool Lost = WaitMissed || StoreFailed || !Console->FailedCaptures.empty();
  // A loss turns success into ExitRunFailed, but a more telling code such as ExitWatchdog is kept.
  return Exit == ExitSuccess && Lost ? ExitRunFailed : Exit;
}

}  // namespace Emulator::Cli
