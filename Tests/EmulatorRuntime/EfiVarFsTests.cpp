// Export to and import from an efivarfs-style folder.
#include "Runtime/EfiVarFs.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

namespace Emulator {
namespace {

// Checks how variables move between a VariableStore and a folder that holds one file per variable,
// with four attribute bytes ahead of the data. Each test fills a store in its own temporary
// folder, runs an import (the round trip exports first), then opens the same store file a second
// time, so the final checks see what reached the disk and not what the first object holds in
// memory. NVBSRT is 1 | 2 | 4 = 7, the leading byte of the well-formed files written by hand here.
constexpr uint32_t NVBSRT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_GUID VendorGuid = {0x0EF1F00D, 0x0001, 0x0002, {0xAB, 0xCD, 0, 0, 0, 0, 0, 0x42}};

TEST(EfiVarFs, RoundTripKeepsNamesAttributesAndData) {
  TemporaryFolder Folder;
  std::string Error;
  auto Source = VariableStore::Open(Folder.Path() / "a.bin", {}, Error);
  ASSERT_EQ(Source->Set(u"BootOrder", VariableGlobalGuid, NVBSRT, Bytes({1, 0, 0, 0})), EFI_SUCCESS);
  // The name has a letter beyond ASCII, so it has to survive becoming a file name on export and a
  // UCS-2 name again on import. Its attributes are 1 | 2 = 3.
  ASSERT_EQ(
      Source->Set(u"Setup\u00E9", VendorGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes({9})),
      EFI_SUCCESS);
  EfiVarFsReport Report;
  ASSERT_TRUE(ExportEfiVarFs(*Source, Folder.Path() / "vars", Report, Error)) << Error;
  EXPECT_EQ(Report.Count, 2u);
  // The efivarfs file: lower-case GUID in the name, attributes then data.
  EXPECT_EQ(ReadFile(Folder.Path() / "vars" / "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c"),
            Bytes({7, 0, 0, 0, 1, 0, 0, 0}));

  auto Target = VariableStore::Open(Folder.Path() / "b.bin", {}, Error);
  // An existing variable with other attributes is replaced by the imported one.
  ASSERT_EQ(Target->Set(u"BootOrder", VariableGlobalGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                        Bytes({5})),
            EFI_SUCCESS);
  // Attributes 6 lack the non-volatile bit (1). The import still succeeds, but of the three files
  // now in the folder it counts two and gives one warning that names this one.
  WriteFile(Folder.Path() / "vars" / "BootCurrent-8be4df61-93ca-11d2-aa0d-00e098032b8c", Bytes({6, 0, 0, 0, 1, 0}));
  EfiVarFsReport Imported;
  ASSERT_TRUE(ImportEfiVarFs(*Target, Folder.Path() / "vars", false, Imported, Error)) << Error;
  EXPECT_EQ(Imported.Count, 2u);
  ASSERT_EQ(Imported.Warnings.size(), 1u);
  EXPECT_NE(Imported.Warnings[0].find("BootCurrent"), std::string::npos);

  auto Reopened = VariableStore::Open(Folder.Path() / "b.bin", {}, Error);
  ASSERT_NE(Reopened, nullptr) << Error;
  const Variable *Order = Reopened->Find(u"BootOrder", VariableGlobalGuid);
  ASSERT_NE(Order, nullptr);
  EXPECT_EQ(Order->Attributes, NVBSRT);
  EXPECT_EQ(Order->Data, Bytes({1, 0, 0, 0}));
  ASSERT_NE(Reopened->Find(u"Setup\u00E9", VendorGuid), nullptr);
  EXPECT_EQ(Reopened->Find(u"Setup\u00E9", VendorGuid)->Data, Bytes({9}));
}

TEST(EfiVarFs, MalformedFolderIsRefusedAndChangesNothing) {
  // Each row spoils one thing. "Short" has 3 bytes where the attributes need 4, "Empty" has the
  // attributes and nothing after them, and "Runtime" has 5 = non-volatile | runtime, which UEFI
  // does not allow without boot-service access. In the last name 0xC3 opens a two-byte UTF-8
  // sequence that '-' cannot complete.
  struct Case {
    const char *FileName;
    std::vector<uint8_t> Content;
    const char *Message;
  } Cases[] = {
      {"NoGuid", {7, 0, 0, 0, 1}, "not <Name>-<GUID>"},
      {"Bad-8be4df61-93ca-11d2-aa0d-00e098032bzz", {7, 0, 0, 0, 1}, "does not end in a GUID"},
      {"Short-8be4df61-93ca-11d2-aa0d-00e098032b8c", {7, 0, 0}, "shorter than the 4-byte attributes"},
      {"Empty-8be4df61-93ca-11d2-aa0d-00e098032b8c", {7, 0, 0, 0}, "no data"},
      {"Runtime-8be4df61-93ca-11d2-aa0d-00e098032b8c", {5, 0, 0, 0, 1}, "refuses the variable"},
      {"Name\xC3-8be4df61-93ca-11d2-aa0d-00e098032b8c", {7, 0, 0, 0, 1}, "not UCS-2"},
  };
  for (const Case &Each : Cases)
    for (bool Replace : {false, true}) {
      TemporaryFolder Folder;
      std::string Error;
      auto Store = VariableStore::Open(Folder.Path() / "s.bin", {}, Error);
      ASSERT_EQ(Store->Set(u"Keep", VendorGuid, NVBSRT, Bytes({1})), EFI_SUCCESS);
      std::filesystem::create_directory(Folder.Path() / "in");
      // A good file first (in name order), so a half-done import would show.
      WriteFile(Folder.Path() / "in" / "AAAGood-8be4df61-93ca-11d2-aa0d-00e098032b8c", Bytes({7, 0, 0, 0, 1}));
      WriteFile(Folder.Path() / "in" / Each.FileName, Each.Content);
      EfiVarFsReport Report;
      EXPECT_FALSE(ImportEfiVarFs(*Store, Folder.Path() / "in", Replace, Report, Error)) << Each.FileName;
      // Error has to be checked before the reopen below, which is handed the same string.
      EXPECT_NE(Error.find(Each.FileName), std::string::npos) << Error;
      EXPECT_NE(Error.find(Each.Message), std::string::npos) << Error;
      auto Reopened = VariableStore::Open(Folder.Path() / "s.bin", {}, Error);
      // Only "Keep" may be left. A second variable would mean AAAGood was stored before the bad
      // file was noticed; none at all would mean a replacing import removed the old variables too
      // early.
      EXPECT_EQ(Reopened->Variables().size(), 1u) << Each.FileName;
    }
}

// A merging import keeps the variables the folder does not hold; a replacing one removes them.
TEST(EfiVarFs, ReplacingImportMakesTheStoreEqualToTheFolder) {
  for (bool Replace : {false, true}) {
    TemporaryFolder Folder;
    std::string Error;
    auto Store = VariableStore::Open(Folder.Path() / "s.bin", {}, Error);
    ASSERT_EQ(Store->Set(u"Stale", VendorGuid, NVBSRT, Bytes({1})), EFI_SUCCESS);
    ASSERT_EQ(Store->Set(u"Timeout", VariableGlobalGuid, NVBSRT, Bytes({9, 0})), EFI_SUCCESS);
    std::filesystem::create_directory(Folder.Path() / "in");
    WriteFile(Folder.Path() / "in" / "Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c", Bytes({7, 0, 0, 0, 3, 0}));
    EfiVarFsReport Report;
    ASSERT_TRUE(ImportEfiVarFs(*Store, Folder.Path() / "in", Replace, Report, Error)) << Error;
    EXPECT_EQ(Report.Count, 1u);
    // Removed counts "Stale" alone. "Timeout" is in the folder as well, so it is overwritten, from
    // {9, 0} to {3, 0}, and counts as imported in both modes.
    EXPECT_EQ(Report.Removed, Replace ? 1u : 0u);
    auto Reopened = VariableStore::Open(Folder.Path() / "s.bin", {}, Error);
    ASSERT_NE(Reopened, nullptr) << Error;
    EXPECT_EQ(Reopened->Find(u"Stale", VendorGuid) != nullptr, !Replace);
    ASSERT_NE(Reopened->Find(u"Timeout", VariableGlobalGuid), nullptr);
    EXPECT_EQ(Reopened->Find(u"Timeout", VariableGlobalGuid)->Data, Bytes({3, 0}));
  }
}

}  // namespace
}  // namespace Emulator
