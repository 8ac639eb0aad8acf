// Language choice, whole-variable reads, the TPL lock, console printing, table binding and the
// configuration-value client.
#include <FakeFirmware.h>
#include <HostCpuFixture.h>
#include <Guid/DxeServices.h>
#include <Guid/GlobalVariable.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Each TEST_F gets a new instance, so the fake firmware's variables, console and pool counts start
// afresh for every test. Library globals and function-local or class statics live outside it, and
// the tests that use them set or restore them by hand.
class UefiLibTest : public ::testing::Test {
 protected:
  HostCpuFixture Cpu;
  // Declared after Cpu, so it is constructed second and destroyed first; the CPU fixture is still
  // there while the firmware's destructor runs.
  FakeFirmware Firmware;
};

// ---- GetBestLanguage ----------------------------------------------------------------------

struct LanguageCase {
  const char *Supported;
  bool Iso639;
  // At most four, in order of preference: CallGetBestLanguage cuts the list to four, so a fifth
  // would silently go untested.
  std::vector<const char *> Candidates;
  const char *Expected;  // null: no match
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LanguageCase for failed cases to show their lists as text.
void PrintTo(const LanguageCase &Case, std::ostream *Out) {
  *Out << '"' << Case.Supported << '"' << (Case.Iso639 ? " ISO 639-2" : " RFC 4646");
  for (const char *Candidate : Case.Candidates) *Out << " \"" << Candidate << '"';
}

class GetBestLanguageTest : public UefiLibTest, public ::testing::WithParamInterface<LanguageCase> {};

// GetBestLanguage takes its candidates as variable arguments; the table gives up to four.
CHAR8 *CallGetBestLanguage(const LanguageCase &Case) {
  std::vector<const char *> C = Case.Candidates;
  // Pads with nulls so that C[0] to C[3] exist. A case with only "en" passes "en" and then nulls,
  // the first of which ends the argument list; the literal nullptr in the call ends it when all
  // four are used.
  C.resize(4, nullptr);
  return GetBestLanguage(Case.Supported, Case.Iso639 ? TRUE : FALSE, C[0], C[1], C[2], C[3], nullptr);
}

TEST_P(GetBestLanguageTest, ChoosesTheFirstServableCandidate) {
  const LanguageCase &Case = GetParam();
  CHAR8 *Result = CallGetBestLanguage(Case);
  if (Case.Expected == nullptr) {
    EXPECT_EQ(Result, nullptr);
  } else {
    // ASSERT rather than EXPECT, because the lines below hand Result to the pool functions.
    ASSERT_NE(Result, nullptr);
    EXPECT_STREQ(Result, Case.Expected);
    // The match comes back as a pool copy of the entry, not as a pointer into Supported, so the
    // caller must free it.
    EXPECT_TRUE(Firmware.Boot().IsLivePool(Result));
    FreePool(Result);
  }
  // Also runs when nothing matched, where a leftover buffer would otherwise go unnoticed.
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), 0U);
}

// Candidates are tried in order, and each is shortened subtag by subtag before the next one is
// tried. "zh-Hant-HK" matches nothing whole, but cut to "zh-Hant" it is a prefix of "zh-Hant-TW".
// For "en-U", shortening first would give "en" and pick "en-GB", so the expected "en-US" pins the
// order. In ISO mode "xengfr" splits into "xen" and "gfr", which is why "eng" is not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetBestLanguageTest,
    ::testing::Values(
        // RFC 4646 lists.
        LanguageCase{"en-US;fr-FR", false, {"en"}, "en-US"}, LanguageCase{"en-US;fr-FR", false, {"fr-CA"}, "fr-FR"},
        LanguageCase{"en-US;fr-FR", false, {"fr-FR"}, "fr-FR"},
        LanguageCase{"en-US;fr-FR", false, {"de-DE", "fr"}, "fr-FR"},
        LanguageCase{"en-US;fr-FR", false, {"de-DE", "it"}, nullptr},
        LanguageCase{"en-US;fr-FR", false, {"", "fr"}, "fr-FR"}, LanguageCase{"en-US;fr-FR", false, {}, nullptr},
        LanguageCase{"zh-Hant-TW;en", false, {"zh-Hant-HK"}, "zh-Hant-TW"},
        LanguageCase{";;en-US;;fr-FR;", false, {"fr"}, "fr-FR"}, LanguageCase{"", false, {"en"}, nullptr},
        // The candidate's text after ";" is not part of it.
        LanguageCase{"en-US;fr-FR", false, {"fr;en"}, "fr-FR"},
        // A match is a plain prefix of the supported entry, not a whole subtag: "fr" selects
        // "fra", and "en-U" selects "en-US" before any shortening.
        LanguageCase{"fra;en-US", false, {"fr"}, "fra"}, LanguageCase{"en-GB;en-US", false, {"en-U"}, "en-US"},
        // An entry shorter than the candidate cannot match it.
        LanguageCase{"en;en-US", false, {"en-US"}, "en-US"},
        // ISO 639-2 runs of 3-character codes.
        LanguageCase{"engfra", true, {"fra"}, "fra"}, LanguageCase{"engfra", true, {"deu", "eng"}, "eng"},
        LanguageCase{"engfra", true, {"english"}, "eng"}, LanguageCase{"engfra", true, {"deu"}, nullptr},
        // A trailing fragment is not a code and is never read past.
        LanguageCase{"engfr", true, {"fr"}, nullptr},
        // ISO codes are compared on 3-character boundaries only.
        LanguageCase{"xengfr", true, {"eng"}, nullptr}));

TEST_F(UefiLibTest, GetBestLanguageFailedCopyGivesNull) {
  // The list does hold a match for "fr", so the null comes from the failed copy. No halt is caught
  // here: unlike GetVariable2, this function reports the failure without asserting.
  Firmware.Boot().FailPoolAllocation(1);
  EXPECT_EQ(GetBestLanguage("en-US;fr-FR", FALSE, "fr", nullptr), nullptr);
}

TEST_F(UefiLibTest, GetBestLanguageWithoutSupportedListAsserts) {
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { GetBestLanguage(nullptr, FALSE, "en", nullptr); }));
  // The recorded text is the condition after macro expansion, with NULL already turned into ((void
  // *) 0). Rewording a condition in the library means changing the string expected here.
  EXPECT_EQ(Cpu.LastAssertion(), "SupportedLanguages != ((void *) 0)");
}

// ---- GetVariable2 -------------------------------------------------------------------------

TEST_F(UefiLibTest, GetVariable2AbsentVariable) {
  // Both outputs start with junk, so the null and the zero below prove that the function wrote
  // them even though it found nothing.
  VOID *Value = reinterpret_cast<VOID *>(0x1);
  UINTN Size = 99;
  EXPECT_EQ(GetEfiGlobalVariable2(u"Timeout", &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0U);
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), 0U);
}

TEST_F(UefiLibTest, GetVariable2PresentVariableInTheRightNamespace) {
  EFI_GUID Other = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  Firmware.SetVariable(u"Timeout", gEfiGlobalVariableGuid, {5, 0});
  // Same name, but different length and bytes, so a lookup that ignored the GUID would show up in
  // the size and in the data.
  Firmware.SetVariable(u"Timeout", Other, {1, 2, 3});

  VOID *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(GetEfiGlobalVariable2(u"Timeout", &Value, &Size), EFI_SUCCESS);
  ASSERT_NE(Value, nullptr);
  EXPECT_EQ(Size, 2U);
  // Compared by length because the data is binary: its second byte is zero and would end a string
  // comparison early.
  EXPECT_EQ(std::memcmp(Value, "\x05\x00", 2), 0);
  EXPECT_EQ(Firmware.Boot().PoolSize(Value), 2U);
  FreePool(Value);

  ASSERT_EQ(GetVariable2(u"Timeout", &Other, &Value, nullptr), EFI_SUCCESS);  // size is optional
  EXPECT_EQ(std::memcmp(Value, "\x01\x02\x03", 3), 0);
  FreePool(Value);
}

TEST_F(UefiLibTest, GetVariable2AllocationFailure) {
  Firmware.SetVariable(u"BootOrder", gEfiGlobalVariableGuid, {1, 0});
  Firmware.Boot().FailPoolAllocation(1);
  VOID *Value = nullptr;
  UINTN Size = 7;
  EFI_STATUS Status = EFI_SUCCESS;
  // A failed allocation is asserted; the status is what a caller would see after it.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { Status = GetEfiGlobalVariable2(u"BootOrder", &Value, &Size); }));
  EXPECT_EQ(Cpu.LastAssertion(), "*Value != ((void *) 0)");
  EXPECT_EQ(Value, nullptr);
  // Size started at 7, so zero shows it was reset and does not keep the 2 bytes the variable
  // holds.
  EXPECT_EQ(Size, 0U);
}

// The size is learnt first, then the variable is read into a buffer of that size. When the
// second read fails (the variable grew in between, or the store failed) the caller gets the
// status and no buffer, and nothing stays allocated.
struct SecondReadFailure {
  // Static because GetVariable is installed as a bare function pointer and has no object to keep
  // its state in. The test sets both fields before each round.
  static inline EFI_STATUS SecondStatus = EFI_SUCCESS;
  static inline unsigned Calls = 0;
  static EFI_STATUS EFIAPI GetVariable(CHAR16 *, EFI_GUID *, UINT32 *, UINTN *DataSize, VOID *) {
    if (Calls++ == 0) {
      *DataSize = 4;
      // The usual answer to a size query: the needed size, here 4, together with
      // EFI_BUFFER_TOO_SMALL.
      return EFI_BUFFER_TOO_SMALL;
    }
    *DataSize = 8;
    return SecondStatus;
  }
};

TEST_F(UefiLibTest, GetVariable2SecondReadFailureLeavesNoBuffer) {
  Firmware.RuntimeServices().GetVariable = SecondReadFailure::GetVariable;
  for (EFI_STATUS Status : {EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR}) {
    SCOPED_TRACE(Status);
    SecondReadFailure::SecondStatus = Status;
    // Without this reset the second round would start with Calls at 2, so its size query would
    // already get the final status.
    SecondReadFailure::Calls = 0;
    VOID *Value = reinterpret_cast<VOID *>(0x1);
    UINTN Size = 99;
    EXPECT_EQ(GetEfiGlobalVariable2(u"BootOrder", &Value, &Size), Status);
    // Exactly two calls: even when the second answer is EFI_BUFFER_TOO_SMALL with a new size of 8,
    // the function gives up instead of trying again.
    EXPECT_EQ(SecondReadFailure::Calls, 2U);
    EXPECT_EQ(Value, nullptr);
    // Neither the 4 of the first answer nor the 8 of the second may reach the caller.
    EXPECT_EQ(Size, 0U);
    EXPECT_EQ(Firmware.Boot().LivePoolCount(), 0U);
  }
}

TEST_F(UefiLibTest, GetVariable2NullArgumentsAssert) {
  VOID *Value = nullptr;
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { GetVariable2(nullptr, &gEfiGlobalVariableGuid, &Value, nullptr); }));
  // One assertion covers all three pointers, so its text is the same whichever of them is null.
  EXPECT_EQ(Cpu.LastAssertion(), "Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0)");
}

// ---- EFI_LOCK -----------------------------------------------------------------------------

TEST_F(UefiLibTest, LockRaisesAndRestoresTheTpl) {
  EFI_LOCK Lock;
  EfiInitializeLock(&Lock, TPL_NOTIFY);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
  // Starts below the lock's level, so that acquiring has to raise the TPL and releasing has to
  // bring back this level.
  Firmware.SetCurrentTpl(TPL_CALLBACK);
  EfiAcquireLock(&Lock);
  EXPECT_EQ(Lock.Lock, EfiLockAcquired);
  EXPECT_EQ(Firmware.CurrentTpl(), TPL_NOTIFY);
  EfiReleaseLock(&Lock);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
  EXPECT_EQ(Firmware.CurrentTpl(), TPL_CALLBACK);
  {
    // The inner scope ends the guard's life before the checks that follow, so they see what its
    // destructor did.
    EfiLockGuard Guard(Lock);
    EXPECT_EQ(Lock.Lock, EfiLockAcquired);
  }
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
  EXPECT_EQ(Firmware.CurrentTpl(), TPL_CALLBACK);
}

TEST_F(UefiLibTest, LockMisuseAsserts) {
  // constinit makes the build fail if the macro stops being a constant initializer. Static storage
  // lets the captureless lambdas below use the lock.
  constinit static EFI_LOCK Lock = EFI_INITIALIZE_LOCK_VARIABLE(TPL_NOTIFY);
  // The static outlives the test body, so its state is set again in case the test runs more than
  // once in a process.
  Lock.Lock = EfiLockReleased;
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { EfiReleaseLock(&Lock); }));
  EXPECT_EQ(Cpu.LastAssertion(), "Lock->Lock == EfiLockAcquired");

  EfiAcquireLock(&Lock);
  // The lock is not recursive: a second acquire by its holder asserts.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { EfiAcquireLock(&Lock); }));
  EXPECT_EQ(Cpu.LastAssertion(), "Lock->Lock == EfiLockReleased");
  // rfind with position 0 tests for a prefix; the line number after the parenthesis is left open
  // so that edits to the library file do not break the test.
  EXPECT_EQ(Cpu.LastAssertionLocation().rfind("Library/UefiLib/Lock.cpp(", 0), 0U);
  EfiReleaseLock(&Lock);
}

// ---- ConsoleFormatPrint -------------------------------------------------------------------

TEST_F(UefiLibTest, ConsoleFormatPrintWritesAndFreesItsBuffer) {
  Firmware.AttachConsole();
  // The count includes the carriage return added before the line feed: "3 of five" is 9 characters
  // and "\r\n" makes 11.
  EXPECT_EQ(ConsoleFormatPrint(u"%d of %s\n", 3, u"five"), 11U);
  EXPECT_EQ(Firmware.ConsoleText(), u"3 of five\r\n");
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), 0U);
  EXPECT_EQ(Firmware.Boot().PoolAllocationCalls(), 1U);

  Firmware.ConsoleFailStatus = EFI_DEVICE_ERROR;
  // A failed write reports 0 although one character was formatted, and the buffer must still be
  // freed.
  EXPECT_EQ(ConsoleFormatPrint(u"x"), 0U);
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), 0U);
}

TEST_F(UefiLibTest, ConsoleFormatPrintCutsAt320Characters) {
  Firmware.AttachConsole();
  std::u16string Long(400, u'y');
  // The return value counts what was printed, 320, not the 400 characters the format asked for.
  EXPECT_EQ(ConsoleFormatPrint(u"%s", Long.c_str()), 320U);
  EXPECT_EQ(Firmware.ConsoleText(), std::u16string(320, u'y'));
}

TEST_F(UefiLibTest, ConsoleFormatPrintAssertions) {
  // Must come before AttachConsole, since it relies on there being no console yet.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { ConsoleFormatPrint(u"no console"); }));
  EXPECT_EQ(Cpu.LastAssertion(), "Console != ((void *) 0)");

  Firmware.AttachConsole();
  // The alignment makes Bytes + 1 certain to be odd. From there the bytes still read as "a" and a
  // terminator on a little-endian machine, so only the alignment is wrong.
  alignas(2) static const char Bytes[6] = {0, 'a', 0, 0, 0, 0};
  auto *Odd = reinterpret_cast<const CHAR16 *>(Bytes + 1);
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { ConsoleFormatPrint(Odd); }));
  EXPECT_EQ(Cpu.LastAssertion(), "((UINTN) Format & 0x00000001) == 0");

  Firmware.Boot().FailPoolAllocation(1);
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { ConsoleFormatPrint(u"x"); }));
  EXPECT_EQ(Cpu.LastAssertion(), "Buffer != ((void *) 0)");
}

// ---- Binding the tables -------------------------------------------------------------------

TEST_F(UefiLibTest, BindingRecordsTheTablesAndAssertsOnMissingOnes) {
  // Cleared so that the comparisons below can only pass through what the two bind calls store.
  gImageHandle = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  UefiBootServicesTableBind(Firmware.ImageHandle(), &Firmware.SystemTable());
  // Takes no arguments because it reads the runtime table through gST, so the boot services
  // binding has to come first.
  UefiRuntimeServicesTableBind();
  EXPECT_EQ(gImageHandle, Firmware.ImageHandle());
  EXPECT_EQ(gST, &Firmware.SystemTable());
  EXPECT_EQ(gBS, &Firmware.Boot().Table());
  EXPECT_EQ(gRT, &Firmware.RuntimeServices());

  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { UefiBootServicesTableBind(nullptr, &Firmware.SystemTable()); }));
  EXPECT_EQ(Cpu.LastAssertion(), "gImageHandle != ((void *) 0)");
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { UefiBootServicesTableBind(Firmware.ImageHandle(), nullptr); }));
  EXPECT_EQ(Cpu.LastAssertion(), "gST != ((void *) 0)");

  EFI_SYSTEM_TABLE Empty{};
  // Besides asserting on the null boot services, this leaves gST pointing at Empty, which the
  // runtime binding below needs to fail in turn. Empty is a local, so gST must be set back before
  // the test returns.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { UefiBootServicesTableBind(Firmware.ImageHandle(), &Empty); }));
  EXPECT_EQ(Cpu.LastAssertion(), "gBS != ((void *) 0)");
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { UefiRuntimeServicesTableBind(); }));
  EXPECT_EQ(Cpu.LastAssertion(), "gRT != ((void *) 0)");

  // Put the fake's tables back for the destructor's restore.
  gST = &Firmware.SystemTable();
  gBS = &Firmware.Boot().Table();
  gRT = &Firmware.RuntimeServices();
}

TEST_F(UefiLibTest, DxeServicesTableIsFoundByGuid) {
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { DxeServicesTableBind(); }));
  // A status assertion prints the status instead of a condition, so the debug output is searched
  // for it.
  EXPECT_NE(Cpu.DebugOutput().find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos);

  EFI_GUID Other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  int OtherTable = 0;
  alignas(8) UINT8 DxeTable[64] = {};
  // Added ahead of the wanted entry, so taking the first table without comparing GUIDs would fail
  // the test.
  Firmware.AddConfigurationTable(Other, &OtherTable);
  Firmware.AddConfigurationTable(gEfiDxeServicesTableGuid, DxeTable);
  DxeServicesTableBind();
  EXPECT_EQ(static_cast<void *>(gDS), static_cast<void *>(DxeTable));
  // DxeTable is on this function's stack, and the global must not keep pointing at it.
  gDS = nullptr;
}

// ---- Configuration-value client -----------------------------------------------------------

struct FakePcd {
  static inline std::vector<std::pair<UINTN, UINT32>> Sets;
  // The result depends on the token, so 280 for token 28 shows that the right number came through.
  static UINT32 EFIAPI Get32(UINTN TokenNumber) { return (UINT32)TokenNumber * 10; }
  static EFI_STATUS EFIAPI Set32(UINTN TokenNumber, UINT32 Value) {
    Sets.push_back({TokenNumber, Value});
    // Token 99 stands for a refused set; it is recorded first, so the test can tell a refused call
    // from one that was never made.
    return TokenNumber == 99 ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
};

TEST_F(UefiLibTest, PcdClientLocatesOnceAndCallsGet32AndSet32) {
  PCD_PROTOCOL Pcd{};
  Pcd.Get32 = FakePcd::Get32;
  Pcd.Set32 = FakePcd::Set32;
  // Installed before the first client call, because that call does the lookup.
  Firmware.InstallProtocol(gPcdProtocolGuid, &Pcd);
  EXPECT_EQ(PcdGet32(28), 280U);
  EXPECT_EQ(PcdSet32S(21, 768), EFI_SUCCESS);
  EXPECT_EQ(PcdSet32S(99, 1), EFI_NOT_FOUND);
  EXPECT_EQ(GetPcdProtocol(), &Pcd);
  // Three value calls and GetPcdProtocol share one lookup: the client keeps the pointer it found
  // first.
  EXPECT_EQ(Firmware.LocateProtocolCalls(gPcdProtocolGuid), 1U);
  EXPECT_EQ(FakePcd::Sets, (std::vector<std::pair<UINTN, UINT32>>{{21, 768}, {99, 1}}));
}

}  // namespace
