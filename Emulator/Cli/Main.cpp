// emu: the host platform that runs Foyer and Almanac, and the tools that inspect and edit an
// emulated machine's variable store.
#include "Cli/BootCommands.h"
#include "Cli/Cli.h"
#include "Cli/Commands.h"

#include <CLI/CLI.hpp>

#include <iostream>

using namespace Emulator::Cli;

// --store and --machine on every store command.
void Emulator::Cli::AddStoreOptions(CLI::App *Command, StoreArguments &Store) {
  // CLI11 keeps a reference to each string and writes it during parse, so Store has to outlive the
  // parse. An option left out leaves its string empty.
  Command->add_option("--store", Store.StoreFile, "store file (default: the machine's store)")->type_name("FILE");
  Command
      ->add_option("--machine", Store.MachineFile,
                   "machine description whose store to use (default: the built-in machine)")
      ->type_name("FILE");
}

namespace {

// CLI11 reports a word that names no subcommand as a missing subcommand. Walks the leading
// words of the command line down the subcommand tree and names the first one that is not a
// subcommand of the command before it, with the ones it could have been. Stops at the first
// option, since options may take values.
bool ReportUnknownSubcommand(const CLI::App &App, int Argc, char **Argv) {
  // For `emu var lst`, "var" matches at the top level and Command moves to it. "lst" then matches
  // none of its children, so the message reads "emu: var: unknown subcommand 'lst'" followed by
  // the six names under var.
  const CLI::App *Command = &App;
  for (int Index = 1; Index < Argc && Argv[Index][0] != '-'; Index++) {
    // Passing a filter makes CLI11 return the defined subcommands. The overload without one
    // returns those already parsed, which would be an empty list here because parse has not run
    // yet.
    const auto Subcommands = Command->get_subcommands([](const CLI::App *) { return true; });
    // In `emu var get Boot0000` the walk reaches get, which has no children, so Boot0000 is left
    // for CLI11 to bind as the name.
    if (Subcommands.empty()) return false;  // a command's own positional argument
    const CLI::App *Next = nullptr;
    std::string Known;
    // The loop goes on after a match because Known has to list every sibling should no match turn
    // up.
    for (const CLI::App *Each : Subcommands) {
      if (Each->get_name() == Argv[Index]) Next = Each;
      Known += (Known.empty() ? "" : ", ") + Each->get_name();
    }
    if (Next == nullptr) {
      std::cerr << (Command == &App ? std::string("emu") : "emu: " + Command->get_name()) << ": unknown subcommand '"
                << Argv[Index] << "' (one of: " << Known << ")\nRun with --help for more information.\n";
      return true;
    }
    Command = Next;
  }
  // Every leading word was a known command, or there were none. Bare `emu` ends here too, and
  // parse then reports the missing subcommand.
  return false;
}

// Every command's help ends with the exit codes, which all commands share.
void SetFooterEverywhere(CLI::App &Command, const std::string &Footer) {
  // The recursion reaches only the subcommands that exist at the time of the call, so one added to
  // the tree later would not get this footer.
  Command.footer(Footer);
  for (CLI::App *Each : Command.get_subcommands([](const CLI::App *) { return true; })) {
    SetFooterEverywhere(*Each, Footer);
  }
}

}  // namespace

// Builds the command tree, checks the leading words, parses, then hands the filled arguments to
// one command and returns its result as the exit code. The options write into locals of this
// function, which therefore have to be declared here and not in a narrower scope. Escaped comes
// first so that it is destroyed last and covers whatever the others print.
int main(int Argc, char **Argv) {
  // Names, descriptions and messages may carry text from a store, a machine file or an image.
  EscapedConsoleStreams Escaped;
  CLI::App App{
      "emu: runs the Foyer and Almanac firmware modules on an emulated UEFI machine, and inspects and\n"
      "edits the machine's variable store.",
      "emu"};
  // Exactly one subcommand is required, which lets the dispatch at the end test the commands one
  // by one.
  App.require_subcommand(1);
  // EMU_VERSION has to expand to a string literal, since it is joined to "emu " by literal
  // concatenation.
  App.set_version_flag("--version", "emu " EMU_VERSION);
  // Every error of the command line names the program, as the run's own errors do.
  App.failure_message([](const CLI::App *, const CLI::Error &Error) {
    return std::string("emu: ") + Error.what() + "\nRun with --help for more information.\n";
  });

  RunArguments RunArgs;
  CLI::App *RunCommand = App.add_subcommand("run", "start the machine and report how the run ended");
  RunCommand
      ->add_option("--machine", RunArgs.MachineFile, "machine description (TOML); the built-in machine when omitted")
      ->type_name("FILE");
  RunCommand->add_option("--store", RunArgs.StoreFile, "store file, instead of the machine's")->type_name("FILE");
  RunCommand
      ->add_option(
          "--images", RunArgs.ImageDirectory,
          "folder of the images (default: Images beside emu; with --pe, the efi build's efi/Images beside emu)")
      ->type_name("DIR");
  RunCommand->add_flag("--pe", RunArgs.PeImages,
                       "run the efi build's PE32+ images (Name.efi) instead of the host shared objects");
  RunCommand->add_flag("--headless", RunArgs.Headless, "no host terminal: consoles take scripted keys");
  RunCommand->add_flag("--window", RunArgs.Window,
                       "show the display in a window on the host's display (SDL2); its keys feed the console");
  RunCommand
      ->add_option("--keys", RunArgs.KeyScript,
                   "key script to type, wait and capture with (Emulator/Console/KeyScript.md)")
      ->type_name("FILE");
  RunCommand->add_option("--screen-dir", RunArgs.ScreenDirectory, "folder for screen captures (default: screens)")
      ->type_name("DIR");
  RunCommand->add_flag("--setup", RunArgs.EnterSetup,
                       "enter setup at power-on, as the setup key pressed during the boot count-down does");
  RunCommand->add_flag("--reset-store", RunArgs.ResetStore,
                       "move a store that fails its integrity check aside (to FILE.damaged) and start empty");
  // The option pointer is kept so that --stop-on-reset can name it below. CLI11 applies an
  // exclusion in both directions, so giving both flags is a parse error in either order and ends
  // with exit code 2.
  auto *Restart = RunCommand->add_flag("--restart-on-reset", RunArgs.RestartOnReset,
                                       "restart the machine after a cold or warm reset");
  RunCommand->add_flag("--stop-on-reset", RunArgs.StopOnReset, "end the run at a reset")->excludes(Restart);
  RunCommand
      ->add_option("--fail-allocation", RunArgs.FailAllocation,
                   "test mode: the Nth AllocatePool or AllocatePages call of the firmware fails "
                   "(EFI_OUT_OF_RESOURCES)")
      ->type_name("N");

  CLI::App *Var = App.add_subcommand("var", "list, show, set, delete, export and import variables");
  Var->require_subcommand(1);
  // The var subcommands share these locals. That works because require_subcommand(1) lets only one
  // of them be parsed, so no two commands write the same variable in one run.
  StoreArguments Store;
  std::string Name;
  std::string Guid;
  std::string Folder;
  bool Raw = false;

  CLI::App *List = Var->add_subcommand("list", "list every variable: GUID, name, attributes, size");
  AddStoreOptions(List, Store);
  // GUID is only the placeholder shown in the help. The value is bound as a plain string, so parse
  // accepts any text and VarList receives it unchanged.
  List->add_option("--guid", Guid, "only variables of this GUID")->type_name("GUID");

  CLI::App *Get = Var->add_subcommand("get", "show a variable's attributes and data (hex dump)");
  AddStoreOptions(Get, Store);
  Get->add_option("name", Name, "variable name, or Name-GUID")->required()->type_name("NAME");
  Get->add_option("--guid", Guid, "vendor GUID (default: the global variable GUID)")->type_name("GUID");
  Get->add_flag("--raw", Raw, "write the data bytes alone to standard output");

  // set binds its name and GUID to its own structure. The shared Name and Guid stay empty when it
  // runs, and the dispatch passes SetArgs instead.
  VarSetArguments SetArgs;
  CLI::App *Set = Var->add_subcommand("set", "set a variable from hex, UCS-2 or ASCII text, or a file");
  AddStoreOptions(Set, Store);
  Set->add_option("name", SetArgs.Name, "variable name, or Name-GUID")->required()->type_name("NAME");
  Set->add_option("--guid", SetArgs.Guid, "vendor GUID (default: the global variable GUID)")->type_name("GUID");
  // The attributes stay text here and reach VarSet unparsed. In a shell the form with names needs
  // quotes, or the bars would be taken as pipes.
  Set->add_option("--attributes", SetArgs.Attributes, "number or names, e.g. 7 or NV|BS|RT (default NV|BS|RT)")
      ->type_name("ATTRIBUTES");
  Set->add_option("--hex", SetArgs.Hex, "data as hex digit pairs, e.g. \"01 00 02 00\"")->type_name("HEX");
  Set->add_option("--text", SetArgs.Text, "data as UCS-2 text with its terminator")->type_name("TEXT");
  Set->add_option("--ascii", SetArgs.Ascii, "data as ASCII text with its terminator, e.g. PlatformLang's en-US")
      ->type_name("TEXT");
  Set->add_option("--file", SetArgs.File, "data from a file")->type_name("FILE");
  Set->add_flag("--append", SetArgs.Append, "append to the variable's data");

  CLI::App *Delete = Var->add_subcommand("delete", "delete a variable");
  AddStoreOptions(Delete, Store);
  Delete->add_option("name", Name, "variable name, or Name-GUID")->required()->type_name("NAME");
  Delete->add_option("--guid", Guid, "vendor GUID (default: the global variable GUID)")->type_name("GUID");

  CLI::App *Export = Var->add_subcommand("export", "write every variable to an efivarfs-style folder");
  AddStoreOptions(Export, Store);
  Export->add_option("folder", Folder, "folder to write Name-GUID files into")->required()->type_name("DIR");

  CLI::App *Import = Var->add_subcommand("import", "set the variables of an efivarfs-style folder");
  AddStoreOptions(Import, Store);
  Import->add_option("folder", Folder, "folder of Name-GUID files")->required()->type_name("DIR");
  bool Replace = false;
  Import->add_flag("--replace", Replace, "remove the variables the folder does not hold: the store equals the folder");

  // The constructor adds `boot` to the tree, so it has to run before the footers are set and the
  // leading words are checked. Otherwise `emu boot` would be reported as unknown.
  BootCommandLine Boot(App);

  CLI::App *Smbios = App.add_subcommand("smbios", "work on the machine's SMBIOS tables");
  Smbios->require_subcommand(1);
  // smbios has a machine string of its own and does not use AddStoreOptions, because SmbiosDump
  // takes a machine and an output file but no store.
  std::string SmbiosMachine;
  std::string DumpFile;
  CLI::App *SmbiosDumpCommand =
      Smbios->add_subcommand("dump", "write the machine's SMBIOS tables as a dmidecode --dump-bin file");
  SmbiosDumpCommand->add_option("--machine", SmbiosMachine, "machine description (default: the built-in machine)")
      ->type_name("FILE");
  SmbiosDumpCommand->add_option("file", DumpFile, "dump file to write")->required()->type_name("FILE");

  // This call and the check after it both walk the finished tree, so new commands belong above
  // this point.
  SetFooterEverywhere(App,
                      "Exit codes: 0 success, 1 the run or the request failed, 2 bad command line, machine or store "
                      "file,\n3 halted at an assertion, 4 watchdog expired, 5 deadlock or fault.");
  // Runs before parse so that a mistyped command gets the message listing the valid names, and not
  // CLI11's complaint about a missing subcommand.
  if (ReportUnknownSubcommand(App, Argc, Argv)) return ExitBadInput;
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError &Error) {
    // CLI11 also throws for --help and --version, with exit code 0. App.exit prints the requested
    // text and returns that 0.
    if (Error.get_exit_code() == 0) {
      return App.exit(Error);  // --help, --version
    }
    // Called only to print the message. Its return value is CLI11's own error number, which is
    // dropped so that the process ends with the 2 the footer promises.
    App.exit(Error);
    return ExitBadInput;
  }

  // The tests use the innermost commands, not var or smbios, since those groups only lead to a
  // subcommand. At most one test holds, so their order does not matter.
  if (RunCommand->parsed()) return Emulator::Cli::Run(RunArgs);
  if (List->parsed()) return VarList(Store, Guid);
  if (Get->parsed()) return VarGet(Store, Name, Guid, Raw);
  if (Set->parsed()) return VarSet(Store, SetArgs);
  if (Delete->parsed()) return VarDelete(Store, Name, Guid);
  if (Export->parsed()) return VarExport(Store, Folder);
  if (Import->parsed()) return VarImport(Store, Folder, Replace);
  if (Boot.Parsed()) return Boot.Run();
  if (SmbiosDumpCommand->parsed()) return SmbiosDump(SmbiosMachine, DumpFile);
  // A subcommand added above without a line in this dispatch would parse correctly and then end
  // here, with exit code 2 and no message.
  return ExitBadInput;
}
