// The store tools of emu end to end: var set/get/list/delete and export/import.
#include "EmuProcess.h"
#include "Runtime/StoreLock.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace Emulator {
namespace {

// Walks one store through a whole life: three ways of encoding a value, an append, a delete, then
// the text that get and list print. Later expectations depend on the earlier commands, so their
// order matters.
TEST_F(StoreTool, SetGetListDelete) {
  // Neither --guid nor --attributes is given, so the defaults apply; the get output below pins
  // them as 8BE4DF61-93CA-11D2-AA0D-00E098032B8C and 0x00000007 (NV|BS|RT).
  ASSERT_EQ(Emu({"var", "set", "Timeout", "--hex", "05 00"}).ExitCode, 0);
  ASSERT_EQ(Emu({"var", "set", "Lang", "--guid", "11111111-2222-3333-4444-555555555555", "--attributes", "NV|BS",
                 "--text", "en-US"})
                .ExitCode,
            0);
  // Names the variable set just above in the other form, with the GUID joined to the name, and
  // gives its attributes as a number: 3 is NV|BS. The append must land on that same variable, not
  // create a second one.
  ASSERT_EQ(
      Emu({"var", "set", "Lang-11111111-2222-3333-4444-555555555555", "--attributes", "3", "--append", "--hex", "ff"})
          .ExitCode,
      0);

  ASSERT_EQ(Emu({"var", "set", "PlatformLang", "--ascii", "fr-FR"}).ExitCode, 0);
  // --ascii stores one byte per character plus a terminator, 5 + 1 = 6. The explicit length keeps
  // the final NUL, which a plain string literal would drop from the comparison.
  EXPECT_EQ(Emu({"var", "get", "PlatformLang", "--raw"}).Out, std::string("fr-FR\0", 6));
  // Removed before the listing below, which expects only Timeout and Lang.
  ASSERT_EQ(Emu({"var", "delete", "PlatformLang"}).ExitCode, 0);

  auto Got = Emu({"var", "get", "Timeout"});
  EXPECT_EQ(Got.ExitCode, 0);
  EXPECT_EQ(Got.Out,
            "Timeout-8BE4DF61-93CA-11D2-AA0D-00E098032B8C\n"
            "  attributes: 0x00000007 (NV|BS|RT)\n"
            "  size: 2 bytes\n"
            "  0000  05 00                                            ..\n");
  auto Lang = Emu({"var", "get", "Lang", "--guid", "11111111-2222-3333-4444-555555555555", "--raw"});
  // --text stores UTF-16 with a terminator: "en-US" takes (5 + 1) * 2 = 12 bytes, and the appended
  // FF makes 13.
  EXPECT_EQ(Lang.Out, std::string("e\0n\0-\0U\0S\0\0\0\xFF", 13));

  auto Listed = Emu({"var", "list"});
  // Variables appear in the order they were set, which here is neither name order nor GUID order.
  EXPECT_EQ(Listed.Out,
            "8BE4DF61-93CA-11D2-AA0D-00E098032B8C  Timeout  NV|BS|RT  2 bytes\n"
            "11111111-2222-3333-4444-555555555555  Lang  NV|BS  13 bytes\n");
  auto Filtered = Emu({"var", "list", "--guid", "11111111-2222-3333-4444-555555555555"});
  EXPECT_EQ(Filtered.Out, "11111111-2222-3333-4444-555555555555  Lang  NV|BS  13 bytes\n");

  EXPECT_EQ(Emu({"var", "delete", "Timeout"}).ExitCode, 0);
  auto Missing = Emu({"var", "get", "Timeout"});
  EXPECT_EQ(Missing.ExitCode, 1);
  EXPECT_NE(Missing.Err.find("no variable Timeout-8BE4DF61-93CA-11D2-AA0D-00E098032B8C in " + StoreFile().string()),
            std::string::npos)
      << Missing.Err;
  // Opens the store in the test itself, so the deletion is checked in the file and not just in the
  // tool's own report; Lang alone remains.
  EXPECT_EQ(Store()->Variables().size(), 1u);
}

TEST_F(StoreTool, BadRequestsChangeNothing) {
  ASSERT_EQ(Emu({"var", "set", "Keep", "--hex", "01"}).ExitCode, 0);
  // Taken after Keep exists, so the comparison after the refusals covers a store with real
  // content, byte for byte.
  const auto Before = ReadFile(StoreFile());
  // Each case holds the arguments, the expected exit code and a piece of the message. Code 2 marks
  // arguments the tool cannot accept as given; code 1 marks well-formed requests that fail on the
  // variable itself. NV|RT fails because runtime access requires BS too, and the Keep case because
  // its attributes differ from the NV|BS|RT it was created with.
  const std::vector<Refusal> Cases = {
      {{"var", "set", "A", "--hex", "123"}, 2, "odd number of digits"},
      {{"var", "set", "A", "--hex", "zz"}, 2, "is not hex digit pairs"},
      {{"var", "set", "A", "--hex", "01", "--text", "x"}, 2, "exactly one of --hex, --text, --ascii or --file"},
      {{"var", "set", "A", "--ascii", "caf\xC3\xA9"}, 2, "outside printable ASCII"},
      {{"var", "set", "A", "--hex", "01", "--guid", "nope"}, 2, "is not a GUID"},
      {{"var", "set", "A", "--hex", "01", "--attributes", "BS|RT"}, 2, "non-volatile variables only"},
      {{"var", "set", "A", "--hex", "01", "--attributes", "NV|XX"}, 2, "neither a number nor names"},
      {{"var", "set", "A", "--hex", "01", "--attributes", "NV|RT"}, 1, "EFI_INVALID_PARAMETER"},
      {{"var", "set", "Keep", "--hex", "01", "--attributes", "NV|BS"}, 1, "EFI_INVALID_PARAMETER"},
      {{"var", "set", "A", "--file", "/nonexistent/data"}, 2, "cannot read /nonexistent/data"},
      {{"var", "delete", "Nothing"}, 1, "no variable Nothing-"},
      {{"var", "set", "Keep-8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "--guid", "12345678-1234-1234-1234-123456789ABC",
        "--hex", "02"},
       2,
       "and --guid gives 12345678-1234-1234-1234-123456789ABC: give the GUID once"},
  };
  ExpectRefused({}, Cases);
  EXPECT_EQ(ReadFile(StoreFile()), Before);
  // The same GUID given both ways is one key.
  EXPECT_EQ(Emu({"var", "get", "Keep-8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "--guid",
                 "8be4df61-93ca-11d2-aa0d-00e098032b8c", "--raw"})
                .Out,
            std::string("\x01", 1));

  // A damaged store is reported by every tool and left alone.
  auto Damaged = Before;
  // Flipping one bit is certain to change the byte, whatever its value was.
  Damaged.back() ^= 1;
  WriteFile(StoreFile(), Damaged);
  auto Listed = Emu({"var", "list"});
  EXPECT_EQ(Listed.ExitCode, 2);
  EXPECT_NE(Listed.Err.find("store file " + StoreFile().string() + ": integrity check failed"), std::string::npos)
      << Listed.Err;
  EXPECT_EQ(Emu({"var", "set", "B", "--hex", "01"}).ExitCode, 2);
  // Compared with the damaged bytes, not the good ones: a failed set must neither repair nor
  // replace the file.
  EXPECT_EQ(ReadFile(StoreFile()), Damaged);
}

// Names are shown with their control characters escaped, so a store cannot drive the terminal;
// raw data still comes out as it is.
TEST_F(StoreTool, ControlCharactersAreEscaped) {
  ASSERT_EQ(Emu({"var", "set", "Clear\x1B[2J\x07", "--hex", "1b 00"}).ExitCode, 0);
  ASSERT_EQ(Emu({"var", "set", "Next\xC2\x85Line\n", "--hex", "01"}).ExitCode, 0);
  auto Listed = Emu({"var", "list"});
  EXPECT_EQ(Listed.Out,
            "8BE4DF61-93CA-11D2-AA0D-00E098032B8C  Clear\\x1B[2J\\x07  NV|BS|RT  2 bytes\n"
            "8BE4DF61-93CA-11D2-AA0D-00E098032B8C  Next\\u0085Line\\x0A  NV|BS|RT  1 bytes\n");
  auto Missing = Emu({"var", "get", "Gone\x1B]0;title\x07"});
  EXPECT_EQ(Missing.ExitCode, 1);
  EXPECT_NE(Missing.Err.find("no variable Gone\\x1B]0;title\\x07-"), std::string::npos) << Missing.Err;
  EXPECT_EQ(Missing.Err.find('\x1B'), std::string::npos);
  // The name is passed with its real control characters and still matches, so escaping affects
  // display only, not the stored key.
  EXPECT_EQ(Emu({"var", "get", "Clear\x1B[2J\x07", "--raw"}).Out, std::string("\x1B\0", 2));
}

// The store belongs to one process at a time: a run or a store command that finds it held is
// refused with the holder's name, and nothing is written.
TEST_F(StoreTool, HeldStoreIsRefusedNamingTheHolder) {
  ASSERT_EQ(Emu({"var", "set", "Keep", "--hex", "01"}).ExitCode, 0);
  const auto Before = ReadFile(StoreFile());
  std::string Error;
  bool Unavailable = false;
  // The test process takes the lock itself, which is why the expected holder carries its own
  // process id.
  auto Lock = StoreLock::Acquire(StoreFile(), "store test", 0, Error, Unavailable);
  ASSERT_NE(Lock, nullptr) << Error;
  const std::string Holder = "in use by process " + std::to_string(::getpid()) + " (store test)";
  // The list includes a command that only reads, var list: it is refused just like the writers.
  for (const std::vector<std::string> &Arguments : {std::vector<std::string>{"var", "set", "A", "--hex", "01"},
                                                    {"var", "delete", "Keep"},
                                                    {"var", "list"},
                                                    {"run", "--headless"}}) {
    auto Result = Emu(Arguments);
    EXPECT_EQ(Result.ExitCode, 2) << Arguments[0] << " " << Arguments[1] << "\n" << Result.Err;
    EXPECT_NE(Result.Err.find(Holder), std::string::npos) << Result.Err;
  }
  EXPECT_EQ(ReadFile(StoreFile()), Before);
  // Releasing the lock lets the very command refused first in the loop succeed, which shows the
  // lock was the only obstacle.
  Lock.reset();
  EXPECT_EQ(Emu({"var", "set", "A", "--hex", "01"}).ExitCode, 0);
}

// Two processes writing one store at once: every write reported done is in the store.
TEST_F(StoreTool, ConcurrentWritersLoseNothing) {
  constexpr int Writes = 15;
  pid_t Writers[2];
  for (int Writer = 0; Writer < 2; ++Writer) {
    Writers[Writer] = ::fork();
    ASSERT_GE(Writers[Writer], 0);
    // The child leaves through _exit, so it neither goes on to the parent's checks nor runs the
    // fixture's teardown a second time.
    if (Writers[Writer] == 0) {
      TemporaryFolder Own;  // the child's captured output
      int Failed = 0;
      for (int Index = 0; Index < Writes; ++Index) {
        // The writer number keeps names distinct, W0_0 to W1_14, so no write can hide the loss of
        // another by replacing it.
        const std::string Name = "W" + std::to_string(Writer) + "_" + std::to_string(Index);
        // Counts failed commands and hands the total to the parent as the exit status; at most 15,
        // it fits the 8 bits a status carries. The parent demands 0, so contention must not make a
        // command fail.
        Failed += RunEmu(Own, {"var", "set", Name, "--hex", "01", "--store", StoreFile().string()}).ExitCode != 0;
      }
      ::_exit(Failed);
    }
  }
  // Both children must have finished before the store is opened and counted, or writes could still
  // be under way.
  for (pid_t Writer : Writers) {
    int Status = 0;
    ASSERT_EQ(::waitpid(Writer, &Status, 0), Writer);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "writes refused: " << WEXITSTATUS(Status);
  }
  auto Written = Store();
  ASSERT_NE(Written, nullptr);
  EXPECT_EQ(Written->Variables().size(), 2u * Writes);
}

TEST_F(StoreTool, ExportThenImportIntoAnotherStore) {
  ASSERT_EQ(Emu({"var", "set", "BootOrder", "--hex", "0100 0000"}).ExitCode, 0);
  ASSERT_EQ(Emu({"var", "set", "Other", "--guid", "11111111-2222-3333-4444-555555555555", "--hex", "aa"}).ExitCode, 0);
  const auto Folder = Scratch.Path() / "efivars";
  auto Exported = Emu({"var", "export", Folder.string()});
  ASSERT_EQ(Exported.ExitCode, 0) << Exported.Err;
  // An exported file is the attributes as four little-endian bytes, here 7, followed by the data.
  EXPECT_EQ(ReadFile(Folder / "Other-11111111-2222-3333-4444-555555555555"), Bytes({7, 0, 0, 0, 0xAA}));

  const auto Second = Scratch.Path() / "second.bin";
  auto Imported = RunEmu(Scratch, {"var", "import", Folder.string(), "--store", Second.string()});
  ASSERT_EQ(Imported.ExitCode, 0) << Imported.Err;
  EXPECT_NE(Imported.Err.find("imported 2 variables"), std::string::npos) << Imported.Err;
  std::string Error;
  auto Copy = VariableStore::Open(Second, {}, Error);
  ASSERT_NE(Copy, nullptr) << Error;
  ASSERT_NE(Copy->Find(u"BootOrder", VariableGlobalGuid), nullptr);
  // The four attribute bytes of the exported file must not end up in the data; "0100 0000" was
  // read as four bytes, the space being mere grouping.
  EXPECT_EQ(Copy->Find(u"BootOrder", VariableGlobalGuid)->Data, Bytes({1, 0, 0, 0}));

  // A replacing import makes the store equal to the folder.
  ASSERT_EQ(RunEmu(Scratch, {"var", "set", "Stale", "--hex", "01", "--store", Second.string()}).ExitCode, 0);
  // Second holds three variables by now; the folder's two are written again and Stale goes,
  // leaving two.
  auto Replaced = RunEmu(Scratch, {"var", "import", Folder.string(), "--replace", "--store", Second.string()});
  ASSERT_EQ(Replaced.ExitCode, 0) << Replaced.Err;
  EXPECT_NE(
      Replaced.Err.find("imported 2 variables into " + Second.string() + ", removed 1 that the folder does not hold"),
      std::string::npos)
      << Replaced.Err;
  EXPECT_EQ(VariableStore::Open(Second, {}, Error)->Variables().size(), 2u);
}

}  // namespace
}  // namespace Emulator
