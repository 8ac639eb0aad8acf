// Start-up of a machine from its description: what the installed services give firmware, and
// variable locks taking effect at the end of DXE.
#include "Machine/MachineStartup.h"

#include "Runtime/RuntimeServices.h"
#include "StoreTestSupport.h"
#include "VariableLock/VariableLock.h"

#include <Guid/EventGroup.h>
#include <Guid/HobList.h>

#include <gtest/gtest.h>

namespace Emulator {
namespace {

// Starts machines from short descriptions and looks at the result as firmware would. Most tests
// parse a text with Describe, pass it with an in-memory variable store to InstallMachine, and then
// read through the Platform's runtime services, configuration tables or registered services. The
// last one goes through RunMachine, which takes the images into account and reports its boots. A
// Platform has no services to ask until InstallMachine has succeeded, so each test asserts on that
// first.
constexpr uint32_t NVBSRT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Parses with the device kinds of the real subsystems. A bad text is recorded as a failure and an
// empty description is returned, because an ASSERT cannot be used in a function that returns a
// value.
MachineDescription Describe(const std::string &Text) {
  std::string Error;
  auto Machine = ParseMachine(Text, "test.toml", "/", MachineDeviceKinds(), Error);
  EXPECT_TRUE(Machine) << Error;
  return Machine ? *Machine : MachineDescription{};
}

// The Timeout variable as firmware reads it through the machine's runtime services.
UINT16 ReadTimeout(Platform &Machine) {
  // Has to come before the call into the runtime services and stay alive until it has returned.
  PlatformScope Scope(Machine);
  // Local copies, because GetVariable takes pointers to non-const name and GUID.
  EFI_GUID Guid = VariableGlobalGuid;
  CHAR16 Name[] = u"Timeout";
  UINT16 Timeout = 0;
  // Goes in as the room available, 2 bytes, and would come back as the stored size. A longer value
  // would fail with EFI_BUFFER_TOO_SMALL instead of being cut.
  UINTN Size = sizeof Timeout;
  EXPECT_EQ(Machine.RuntimeServices().GetVariable(Name, &Guid, nullptr, &Size, &Timeout), EFI_SUCCESS);
  return Timeout;
}

TEST(MachineStartup, InstallsIdentityHobsAndInitialVariables) {
  auto Description = Describe(R"(
[machine]
firmware-vendor = "Acme"
firmware-revision = 7
[[hob]]
guid = "11111111-2222-3333-4444-555555555555"
data = "0102"
[[variable]]
name = "Timeout"
data = "0300"
)");
  Platform Machine;
  std::vector<std::string> Notes;
  std::string Error;
  auto Store = VariableStore::InMemory({}, {});
  // The store is handed over to the machine here; the local Store is empty afterwards.
  ASSERT_TRUE(InstallMachine(Machine, Description, {}, std::move(Store), Notes, Error)) << Error;
  EXPECT_EQ(std::u16string(Machine.SystemTable().FirmwareVendor), u"Acme");
  EXPECT_EQ(Machine.SystemTable().FirmwareRevision, 7u);
  EXPECT_NE(Machine.FindConfigurationTable(gEfiHobListGuid), nullptr);
  // The data "0300" is the bytes 3, 0, which read as a little-endian UINT16 give 3.
  EXPECT_EQ(ReadTimeout(Machine), 3);
}

// The language lists a machine publishes: what its settings say, written at every start as
// volatile variables with their NUL, over a stale volatile copy but never over a store's
// non-volatile one.
TEST(MachineStartup, PublishesTheLanguageLists) {
  constexpr uint32_t BSRT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // Held is what the store contains before the start; the last three fields are what it must
  // contain afterwards.
  struct Case {
    const char *Machine;
    std::vector<Variable> Held;
    std::optional<std::string> PlatformLangCodes;  // nullopt: not there
    std::optional<std::string> LangCodes;
    uint32_t PlatformAttributes;
  };
  // The lengths are spelled out so that the strings include their NUL: "en-US;fr-FR" is 11
  // characters, hence 12. The last two rows differ only in the held copy's attributes and the
  // setting: the volatile "x" gives way to "en", while the non-volatile one stays with its
  // attributes of 7.
  const Case Cases[] = {
      {"", {}, std::string("en-US;fr-FR\0", 12), std::string("engfra\0", 7), BSRT},
      {"[machine]\nplatform-lang-codes = \"de-DE\"\nlang-codes = \"\"\n",
       {},
       std::string("de-DE\0", 6),
       std::nullopt,
       BSRT},
      {"[machine]\nplatform-lang-codes = \"en\"\n",
       {{u"PlatformLangCodes", VariableGlobalGuid, BSRT, {'x', 0}}},
       std::string("en\0", 3),
       std::string("engfra\0", 7),
       BSRT},
      {"",
       {{u"PlatformLangCodes", VariableGlobalGuid, NVBSRT, {'x', 0}}},
       std::string("x\0", 2),
       std::string("engfra\0", 7),
       NVBSRT},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Machine);
    Platform Machine;
    std::vector<std::string> Notes;
    std::string Error;
    ASSERT_TRUE(
        InstallMachine(Machine, Describe(Each.Machine), {}, VariableStore::InMemory({}, Each.Held), Notes, Error))
        << Error;
    const VariableStore &Store = Machine.FindService<RuntimeServices>()->Store();
    // Returns the raw bytes, NUL included, so a list published without its NUL fails the
    // comparison. A variable that is not there gives nullopt, which is different from one with no
    // text.
    auto Text = [&](std::u16string_view Name) -> std::optional<std::string> {
      const Variable *Found = Store.Find(Name, VariableGlobalGuid);
      if (Found == nullptr) return std::nullopt;
      return std::string(Found->Data.begin(), Found->Data.end());
    };
    EXPECT_EQ(Text(u"PlatformLangCodes"), Each.PlatformLangCodes);
    EXPECT_EQ(Text(u"LangCodes"), Each.LangCodes);
    // Dereferences the result of Find, so a new row needs a machine that ends up with
    // PlatformLangCodes.
    EXPECT_EQ(Store.Find(u"PlatformLangCodes", VariableGlobalGuid)->Attributes, Each.PlatformAttributes);
    const bool Noted = std::any_of(Notes.begin(), Notes.end(), [](const std::string &Note) {
      return Note.find("PlatformLangCodes is kept") != std::string::npos;
    });
    // The note must appear when the store's own copy wins and must be absent in the other rows.
    EXPECT_EQ(Noted, Each.PlatformAttributes == NVBSRT);
  }
}

TEST(MachineStartup, InitialVariablesDoNotOverwriteTheStore) {
  auto Description = Describe("[[variable]]\nname = \"Timeout\"\ndata = \"0300\"\n");
  std::vector<Variable> Existing(1);
  // The store says 9 and the description 3. The start must succeed and leave the 9.
  Existing[0] = {u"Timeout", VariableGlobalGuid, NVBSRT, {9, 0}};
  Platform Machine;
  std::vector<std::string> Notes;
  std::string Error;
  ASSERT_TRUE(InstallMachine(Machine, Description, {}, VariableStore::InMemory({}, Existing), Notes, Error)) << Error;
  EXPECT_EQ(ReadTimeout(Machine), 9);
}

TEST(MachineStartup, LockedVariablesBecomeReadOnlyAtEndOfDxe) {
  Platform Machine;
  std::vector<std::string> Notes;
  std::string Error;
  ASSERT_TRUE(InstallMachine(Machine, Describe(""), {}, VariableStore::InMemory({}, {}), Notes, Error)) << Error;
  auto *Lock = Machine.FindService<VariableLockService>();
  ASSERT_NE(Lock, nullptr);
  PlatformScope Scope(Machine);
  EFI_RUNTIME_SERVICES &Runtime = Machine.RuntimeServices();
  EFI_GUID Guid = VariableGlobalGuid;
  CHAR16 Name[] = u"Guarded";
  UINT8 Value = 1;
  ASSERT_EQ(Runtime.SetVariable(Name, &Guid, NVBSRT, 1, &Value), EFI_SUCCESS);
  // Only registers the request; the lock takes hold when the event group is signalled below.
  ASSERT_EQ(Lock->RequestLock(Name, &Guid), EFI_SUCCESS);
  // Requested but not yet in force: writes still pass.
  EXPECT_EQ(Runtime.SetVariable(Name, &Guid, NVBSRT, 1, &Value), EFI_SUCCESS);
  Machine.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);
  EXPECT_EQ(Runtime.SetVariable(Name, &Guid, NVBSRT, 1, &Value), EFI_WRITE_PROTECTED);
  // No attributes and no data is how UEFI deletes a variable, so the lock has to stop this as well
  // as a plain write.
  EXPECT_EQ(Runtime.SetVariable(Name, &Guid, 0, 0, nullptr), EFI_WRITE_PROTECTED);
  CHAR16 Other[] = u"Free";
  // A variable without a lock request stays writable after the signal, and can still be created.
  EXPECT_EQ(Runtime.SetVariable(Other, &Guid, NVBSRT, 1, &Value), EFI_SUCCESS);
}

TEST(MachineStartup, MissingImagesAreErrorsUnlessOptional) {
  TemporaryFolder Folder;
  StartOptions Options;
  // An empty folder, so looking up "Absent" by name has to fail.
  Options.ImageDirectory = Folder.Path();
  auto Required = RunMachine(Describe("[[image]]\nname = \"Absent\"\n"), Options);
  EXPECT_EQ(Required.Error, "test.toml:1:1: image Absent not found");
  auto Optional = RunMachine(Describe("[[image]]\nname = \"Absent\"\noptional = true\n"), Options);
  // A skipped image leaves a run without an error: one boot that simply returns, with the skip
  // recorded in its notes. These two ASSERTs guard the use of Boots[0] below.
  ASSERT_TRUE(Optional.Error.empty()) << Optional.Error;
  ASSERT_EQ(Optional.Boots.size(), 1u);
  EXPECT_EQ(Optional.Boots[0].End.Kind, RunEndKind::Returned);
  EXPECT_NE(std::find(Optional.Boots[0].Notes.begin(), Optional.Boots[0].Notes.end(),
                      "test.toml:1:1: image Absent not found (optional, skipped)"),
            Optional.Boots[0].Notes.end());
}

}  // namespace
}  // namespace Emulator
