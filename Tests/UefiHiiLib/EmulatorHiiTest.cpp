// The HII library on the emulator's HII database, string and configuration-routing services:
// the compiled test form set registered, read and written in two languages, spliced, and a
// whole buffer store carried through BlockToConfig and ConfigToBlock.
#include <Guid/GlobalVariable.h>
#include <HostCpuFixture.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestFormSet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hii/HiiService.h"
#include "Runtime/RuntimeServices.h"

namespace {
using namespace TestFormSet;

// Every test gets its own emulated machine with the form set registered in English and French.
// Machine is declared before Scope because Scope is built from it, and the constructor body runs
// after both exist.
class EmulatorHiiTest : public testing::Test {
 protected:
  // The order matters: the runtime and HII services are installed on Machine, then the global
  // table pointers are set, then the library is initialised, and registration comes last because
  // it goes through that library.
  EmulatorHiiTest() {
    Emulator::RuntimeServices::Install(Machine, Emulator::VariableStore::InMemory({}, {}));
    Service = &Emulator::Hii::Install(Machine);
    gST = &Machine.SystemTable();
    gBS = &Machine.BootServices();
    gRT = &Machine.RuntimeServices();
    HiiLibInitialize();
    HiiHandle =
        HiiRegisterPackages(&PackageListGuid, nullptr, Forms.Data, StringsEnglish.Data, StringsFrench.Data, nullptr);
  }
  // The global pointers lead to tables obtained from Machine, which is destroyed after this body,
  // so they are cleared to keep them from dangling into the next test.
  ~EmulatorHiiTest() override {
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }

  // The stored size counts the terminating NUL, so "fr-FR" is written as 5 + 1 = 6 bytes.
  void SetPlatformLang(const char *Language) {
    EXPECT_EQ(
        gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                         std::char_traits<char>::length(Language) + 1, const_cast<char *>(Language)),
        EFI_SUCCESS);
  }
  std::u16string Read(EFI_STRING_ID Id) {
    EFI_STRING Text = HiiReadString(HiiHandle, Id);
    if (Text == nullptr) return u"<none>";
    std::u16string Copy(Text);
    FreePool(Text);
    return Copy;
  }

  HostCpuFixture Cpu;
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope{Machine};
  Emulator::HiiService *Service = nullptr;
  EFI_HII_HANDLE HiiHandle = nullptr;
};

TEST_F(EmulatorHiiTest, RegistersTheCompiledPackages) {
  ASSERT_NE(HiiHandle, nullptr);
  CHAR8 *Languages = HiiSupportedLanguages(HiiHandle);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;fr-FR");
  FreePool(Languages);
  // The handle array ends with a null entry, so a null at index 1 proves that exactly one list is
  // registered.
  EFI_HII_HANDLE *Handles = HiiListPackageHandles();
  ASSERT_NE(Handles, nullptr);
  EXPECT_EQ(Handles[0], HiiHandle);
  EXPECT_EQ(Handles[1], nullptr);
  FreePool(Handles);
}

TEST_F(EmulatorHiiTest, ReadsInTheBestLanguage) {
  EXPECT_EQ(Read(STR_CHECKBOX), u"Enabled");
  EXPECT_EQ(Read(STR_AFTER_GAP), u"After the gap");
  SetPlatformLang("fr-FR");
  EXPECT_EQ(Read(STR_CHECKBOX), u"Activ\u00e9");
  // No German strings are registered, so the read falls back to English.
  SetPlatformLang("de-DE");
  EXPECT_EQ(Read(STR_CHECKBOX), u"Enabled");
}

TEST_F(EmulatorHiiTest, NewStringHoldsTheTextInBothLanguages) {
  // Id 0 asks for a new string; the later call passes the id it got back and expects the same id
  // again.
  EFI_STRING_ID Id = HiiWriteString(HiiHandle, 0, u"UEFI Shell");
  ASSERT_NE(Id, 0);
  EXPECT_EQ(Read(Id), u"UEFI Shell");
  SetPlatformLang("fr-FR");
  EXPECT_EQ(Read(Id), u"UEFI Shell");
  EXPECT_EQ(HiiWriteString(HiiHandle, Id, u"Coquille"), Id);
  EXPECT_EQ(Read(Id), u"Coquille");
}

TEST_F(EmulatorHiiTest, SpliceSurvivesTheDatabaseRoundTrip) {
  OpCodesPtr Start = OpCodesPtr::Create();
  OpCodesPtr End = OpCodesPtr::Create();
  HiiEmitLabel(Start.Get(), StartLabel);
  HiiEmitText(Start.Get(), STR_TEXT, 0, 0);
  HiiEmitLabel(End.Get(), EndLabel);
  ASSERT_EQ(HiiUpdateFormBetweenLabels(HiiHandle, &FormSetGuid, MainFormId, Start.Get(), End.Get()), EFI_SUCCESS);
  // A second update finds the same labels in what the database now holds.
  OpCodesPtr Again = OpCodesPtr::Create();
  // With the label alone in the start handle, this update empties the space between the labels.
  HiiEmitLabel(Again.Get(), StartLabel);
  ASSERT_EQ(HiiUpdateFormBetweenLabels(HiiHandle, &FormSetGuid, MainFormId, Again.Get(), End.Get()), EFI_SUCCESS);

  UINT8 *FormSets = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(HiiFormSetsOf(HiiHandle, &FormSets, &Size), EFI_SUCCESS);
  // The 8 skipped bytes are the compiled array's 4-byte length and the 4-byte package header. The
  // form set opcode takes 23 fixed bytes and two 16-byte class GUIDs, 55 in all.
  EXPECT_EQ(std::vector<uint8_t>(FormSets, FormSets + Size), std::vector<uint8_t>(Forms.Data + 8, Forms.Data + 8 + 55));
  FreePool(FormSets);
  // The strings are still there after the forms package was replaced.
  EXPECT_EQ(Read(STR_CHECKBOX), u"Enabled");
  // The forms package is its compiled size minus the 8-byte text that stood between the labels.
  std::vector<uint8_t> Exported = Service->Export(HiiHandle);
  size_t FormsLength = 0;
  // Each package starts with a 24-bit little-endian length and a type byte. A length below 4 could
  // not even cover that header, and 0 would loop forever, so the walk stops there.
  for (size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= Exported.size();) {
    size_t Length = Exported[At] | Exported[At + 1] << 8 | Exported[At + 2] << 16;
    if (Length < 4) break;
    if (Exported[At + 3] == EFI_HII_PACKAGE_FORMS) FormsLength = Length;
    At += Length;
  }
  EXPECT_EQ(FormsLength, Forms.Size - 4 - 8);
}

TEST_F(EmulatorHiiTest, WholeBufferRoundTripsThroughRouting) {
  // 3576 is 0xDF8, the WIDTH in the request, so a single element covers the whole record.
  std::vector<uint8_t> Record(3576);
  // The bytes run 1, 14, 27 and so on, so neighbours differ and a shifted or reversed copy would
  // not compare equal.
  for (size_t Index = 0; Index < Record.size(); Index++) Record[Index] = uint8_t(Index * 13 + 1);
  std::u16string Request = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&OFFSET=0&WIDTH=0000000000000DF8";
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request.data(), Record.data(), Record.size(), &Config,
                                             &Progress),
            EFI_SUCCESS);
  std::vector<uint8_t> Back(Record.size());
  UINTN Size = Back.size();
  ASSERT_EQ(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Config, Back.data(), &Size, &Progress), EFI_SUCCESS);
  EXPECT_EQ(Back, Record);
  FreePool(Config);
}
}  // namespace
