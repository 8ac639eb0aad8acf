// Reading machine descriptions: the embedded default machine, every section, and malformed
// files reported with file, line, column and field.
#include "Machine/MachineDescription.h"
#include "Machine/MachineStartup.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Emulator {
namespace {

// Turns TOML text into a MachineDescription, or into an error that starts with the file name, line
// and column. Most tests go through this helper, whose fixed file name "test.toml" and base folder
// "/machines" reappear in the expected messages; tests that read or check real folders call
// ParseMachine with their own base. Without a Kinds argument no device kind is known. A failed
// parse gives an empty optional and fills Error, so callers assert on the result before they look
// inside it.
std::optional<MachineDescription> Parse(std::string_view Text, std::string &Error, const DeviceKinds &Kinds = {}) {
  return ParseMachine(Text, "test.toml", "/machines", Kinds, Error);
}

TEST(MachineDescription, DefaultMachineStartsAlmanacThenItsBootManager) {
  std::string Error;
  // The default machine names the device kinds that the platform's subsystems register.
  auto Machine = ParseMachine(DefaultMachineText(), "<default machine>", EMU_BUILD_DIR, MachineDeviceKinds(), Error);
  ASSERT_TRUE(Machine) << Error;
  // Almanac, the platform's and the devices' setup drivers, the boot manager, and Foyer as the
  // boot manager menu's file of the firmware volume, entered with F2.
  ASSERT_EQ(Machine->Images.size(), 5u);
  EXPECT_EQ(Machine->Images[0].Name, "Almanac");
  EXPECT_EQ(Machine->Images[0].Type, ImageType::Driver);
  EXPECT_EQ(Machine->Images[1].Name, "PlatformSetup");
  EXPECT_EQ(Machine->Images[1].Type, ImageType::Driver);
  EXPECT_EQ(Machine->Images[2].Name, "DeviceSetup");
  EXPECT_EQ(Machine->Images[2].Type, ImageType::Driver);
  EXPECT_EQ(Machine->Images[3].Name, "PlatformBoot");
  EXPECT_EQ(Machine->Images[3].Type, ImageType::BootManager);
  EXPECT_EQ(Machine->Images[4].Name, "Foyer");
  EXPECT_EQ(Machine->Images[4].Type, ImageType::Application);
  constexpr EFI_GUID BootManagerMenuFile = {
      0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
  // Comparing raw bytes is sound here because EFI_GUID is 16 bytes (4 + 2 + 2 + 8) with no padding
  // between its fields.
  EXPECT_EQ(std::memcmp(&Machine->Images[4].FirmwareFile, &BootManagerMenuFile, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Machine->Settings.SetupKey, "F2");
  // A relative store name is joined to the base folder passed to ParseMachine, here EMU_BUILD_DIR,
  // and not to the working directory.
  EXPECT_EQ(Machine->Settings.StoreFile, std::filesystem::path(EMU_BUILD_DIR) / "vars.bin");
  EXPECT_FALSE(Machine->Settings.StartTime);
}

TEST(MachineDescription, EverySection) {
  TemporaryFolder Folder;
  // Has to exist before the parse: the second [[hob]] entry names it, and its content is read into
  // the description while parsing.
  WriteFile(Folder.Path() / "blob.bin", Bytes({0xDE, 0xAD}));
  const std::string Text = R"(
[machine]
firmware-vendor = "Acme Firmware"
firmware-revision = 0x20
boot-mode = "recovery"
store = "state/vars.bin"
debug-console = false
start-time = 2024-02-29T12:00:00Z
on-reset = "restart"
images = "pe"
setup-key = "delete"
boot-logo = true
memory-type-information = [{ type = 4, pages = 0x400 }, { type = 9, pages = 0 }]

[variable-store]
non-volatile-size = 4096

[[hob]]
guid = "11111111-2222-3333-4444-555555555555"
data = "01 02 0a0B"

[[hob]]
guid = "11111111-2222-3333-4444-555555555556"
file = "blob.bin"

[[variable]]
name = "Timeout"
data = "0500"

[[variable]]
name = "Lang"
guid = "11111111-2222-3333-4444-555555555555"
attributes = 6
text = "en"

[[variable]]
name = "Named"
attributes = "NV|BS"
data = "00"

[[image]]
path = "/images/Tool.so"
type = "application"
load-options = "-v"
optional = true
)";
  std::string Error;
  // The temporary folder is the base, so both "blob.bin" and "state/vars.bin" resolve inside it.
  auto Machine = ParseMachine(Text, "m.toml", Folder.Path(), {}, Error);
  ASSERT_TRUE(Machine) << Error;
  const MachineSettings &Settings = Machine->Settings;
  EXPECT_EQ(Settings.FirmwareVendor, u"Acme Firmware");
  EXPECT_EQ(Settings.FirmwareRevision, 0x20u);
  // The word "recovery" becomes the PI boot mode number 0x20. That it equals the firmware revision
  // above is a coincidence of the test text.
  EXPECT_EQ(Settings.BootMode, 0x20u);
  EXPECT_EQ(Settings.StoreFile, Folder.Path() / "state/vars.bin");
  EXPECT_FALSE(Settings.DebugConsole);
  ASSERT_TRUE(Settings.StartTime);
  // A leap day, so a day count that misses 29 February would show: 1704067200 for 1 January, plus
  // 59 days of 86400 seconds, plus 43200 for noon.
  EXPECT_EQ(*Settings.StartTime, 1709208000);  // 2024-02-29 12:00:00 UTC
  EXPECT_TRUE(Settings.RestartOnReset);
  EXPECT_TRUE(Settings.PeImages);
  EXPECT_EQ(Settings.SetupKey, "Delete");  // key names are read without regard to case
  EXPECT_TRUE(Settings.BootLogo);
  // Pairs of type and pages in file order. An entry with zero pages is kept, not dropped.
  EXPECT_EQ(Settings.MemoryTypeInformation, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 0x400}, {9, 0}}));
  EXPECT_EQ(Settings.Limits.NonVolatileSize, 4096u);
  ASSERT_EQ(Machine->Hobs.size(), 2u);
  // Spaces between pairs are optional and either letter case is accepted: "01 02 0a0B" gives four
  // bytes.
  EXPECT_EQ(Machine->Hobs[0].Data, Bytes({1, 2, 0x0A, 0x0B}));
  EXPECT_EQ(Machine->Hobs[1].Data, Bytes({0xDE, 0xAD}));
  ASSERT_EQ(Machine->Variables.size(), 3u);
  // "Timeout" gives neither guid nor attributes, so it shows the defaults: the UEFI global
  // variable GUID and 7, which is non-volatile, boot service and runtime access.
  EXPECT_TRUE(GuidEquals(Machine->Variables[0].Guid, VariableGlobalGuid));
  EXPECT_EQ(Machine->Variables[0].Attributes, 7u);
  EXPECT_EQ(Machine->Variables[1].Attributes, 6u);
  // A text value is stored as UCS-2 with its NUL: "en" takes 3 units, so 6 bytes.
  EXPECT_EQ(Machine->Variables[1].Data, Bytes({'e', 0, 'n', 0, 0, 0}));
  // "NV|BS" adds up to 1 | 2 = 3; "Lang" above gives its attributes as a plain number instead.
  EXPECT_EQ(Machine->Variables[2].Attributes, 3u);
  ASSERT_EQ(Machine->Images.size(), 1u);
  // An image given by path takes the last part of that path as its name, extension included.
  EXPECT_EQ(Machine->Images[0].Name, "Tool.so");
  EXPECT_EQ(Machine->Images[0].LoadOptions, u"-v");
  EXPECT_TRUE(Machine->Images[0].Optional);
}

// An image on a volume keeps its path as device-path bytes: a hardware vendor node, a file node
// and the end node.
TEST(MachineDescription, ImageFromAVolumeFileKeepsItsDevicePath) {
  std::string Error;
  // The backslash is escaped twice, once for C++ and once for TOML, so the device-path parser sees
  // a single one: /\A.EFI.
  auto Machine = Parse(
      "[[image]]\ntype = \"application\"\ndevice-path = \"VenHw(11111111-2222-3333-4444-555555555555)/\\\\A.EFI\"\n",
      Error);
  ASSERT_TRUE(Machine) << Error;
  ASSERT_EQ(Machine->Images.size(), 1u);
  const std::vector<uint8_t> &Path = Machine->Images[0].DevicePath;
  // 42 bytes in all: a 4-byte header and a 16-byte GUID, a 4-byte header and 14 bytes of name,
  // then the 4-byte end node.
  ASSERT_EQ(Path.size(), 20u + 4u + 14u + 4u);  // the file name "\\A.EFI" and its NUL: 7 UCS-2 units
  using Span = std::vector<uint8_t>;
  // A node header is type, subtype and a little-endian 16-bit length that includes the header
  // itself. Here that is hardware (1), vendor (4), 20 bytes.
  EXPECT_EQ(Span(Path.begin(), Path.begin() + 4), Bytes({0x01, 0x04, 20, 0}));
  // The file node starts right after the vendor node, at offset 20: media (4), file path (4),
  // length 4 + 14 = 18.
  EXPECT_EQ(Span(Path.begin() + 20, Path.begin() + 24), Bytes({0x04, 0x04, 18, 0}));
  EXPECT_EQ(Span(Path.end() - 4, Path.end()), Bytes({0x7F, 0xFF, 4, 0}));
}

TEST(MachineDescription, DeviceKindsCheckTheirEntries) {
  DeviceKinds Kinds;
  // The check that is registered with a kind sees the entry's own table and reports only the field
  // and the trouble. The parser puts the position and the kind in front, so "image: missing" comes
  // out as "test.toml:1:1: device (disk): image: missing".
  Kinds.Register(
      "disk",
      [](const toml::table &Entry, std::string &Error) {
        if (!Entry.get("image")) {
          Error = "image: missing";
          return false;
        }
        return true;
      },
      nullptr);
  std::string Error;
  auto Machine = Parse("[[device]]\nkind = \"disk\"\nimage = \"a.img\"\n", Error, Kinds);
  ASSERT_TRUE(Machine) << Error;
  ASSERT_EQ(Machine->Devices.size(), 1u);
  EXPECT_EQ(Machine->Devices[0].Kind, "disk");
  // Where keeps the position of the [[device]] header as text, in the form the error messages use.
  EXPECT_EQ(Machine->Devices[0].Where, "test.toml:1:1");

  EXPECT_FALSE(Parse("[[device]]\nkind = \"disk\"\n", Error, Kinds));
  EXPECT_EQ(Error, "test.toml:1:1: device (disk): image: missing");
}

// One malformed text and how its error must begin.
struct MalformedCase {
  const char *Text;
  const char *Message;  // the whole message
};

TEST(MachineDescription, MalformedFilesNameLineAndField) {
  // The position depends on the kind of mistake. A bad value is reported at the value (store = 5
  // at column 9), an unknown field at its key (column 1), and a missing field or a wrong choice of
  // fields at the header of its entry (1:1). A rule across entries points at the later one, so a
  // second boot manager is reported at 4:1 and a repeated memory type at its second listing.
  const MalformedCase Cases[] = {
      {"[machine\n", "test.toml:1:9: "},
      {"[machine]\nstore = 5\n", "test.toml:2:9: machine.store: expected a string"},
      {"[machine]\nstor = \"x\"\n", "test.toml:2:1: machine.stor: unknown field"},
      {"[machnie]\n", "test.toml:1:2: machine file.machnie: unknown field"},
      {"[machine]\nfirmware-revision = -1\n", "test.toml:2:21: machine.firmware-revision: out of range 0..4294967295"},
      {"[machine]\nconsole-columns = 3\n", "test.toml:2:19: machine.console-columns: out of range 20..1000"},
      {"[machine]\ndebug-console = \"yes\"\n", "test.toml:2:17: machine.debug-console: expected true or false"},
      {"[machine]\non-reset = \"reboot\"\n", "test.toml:2:12: machine.on-reset: expected \"stop\" or \"restart\""},
      {"[machine]\nimages = \"elf\"\n", "test.toml:2:10: machine.images: expected \"host\" or \"pe\""},
      {"[machine]\nmemory-type-information = 4\n",
       "test.toml:2:27: machine.memory-type-information: expected an array"},
      {"[machine]\nmemory-type-information = [4]\n",
       "test.toml:2:28: machine.memory-type-information: expected { type = ..., pages = ... }"},
      {"[machine]\nmemory-type-information = [{ type = 15, pages = 1 }]\n",
       "test.toml:2:37: machine.memory-type-information.type: out of range 0..14"},
      {"[machine]\nmemory-type-information = [{ type = 4 }]\n",
       "test.toml:2:28: machine.memory-type-information: expected both type and pages"},
      {"[machine]\nmemory-type-information = [{ type = 4, pages = 1, bins = 2 }]\n",
       "test.toml:2:51: machine.memory-type-information.bins: unknown field"},
      {"[machine]\nmemory-type-information = [{ type = 4, pages = 1 }, { type = 4, pages = 2 }]\n",
       "test.toml:2:53: machine.memory-type-information: type 4 listed twice"},
      {"[machine]\nstart-time = \"noon\"\n",
       "test.toml:2:14: machine.start-time: expected a date-time (2024-01-01T00:00:00Z) or \"host\""},
      {"[machine]\nfirmware-vendor = \"\"\n", "test.toml:2:19: machine.firmware-vendor: expected non-empty UCS-2 text"},
      {"[machine]\nplatform-lang-codes = \"en-US;;fr\"\n",
       "test.toml:2:23: machine.platform-lang-codes: \"\" is not a language code such as en-US (codes are separated by "
       "';')"},
      {"[machine]\nplatform-lang-codes = \"en_US\"\n",
       "test.toml:2:23: machine.platform-lang-codes: \"en_US\" is not a language code such as en-US (codes are "
       "separated by ';')"},
      {"[machine]\nlang-codes = \"enfr\"\n",
       "test.toml:2:14: machine.lang-codes: expected three-letter lower-case codes run together, such as engfra"},
      {"[[firmware-volume]]\ndata = \"00\"\n",
       "test.toml:2:8: firmware-volume.data: too short for a firmware volume header (1 bytes)"},
      {"[[firmware-volume]]\nfile = \"a.fv\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n",
       "test.toml:3:1: firmware-volume.guid: unknown field"},
      {"[[hob]]\ndata = \"00\"\n", "test.toml:1:1: hob.guid: missing"},
      {"[[hob]]\nguid = \"not-a-guid\"\ndata = \"00\"\n",
       "test.toml:2:8: hob.guid: expected a GUID \"XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX\""},
      {"[[hob]]\nguid = \"11111111-2222-3333-4444-555555555555\"\ndata = \"0g\"\n",
       "test.toml:3:8: hob.data: expected hex digit pairs (spaces allowed)"},
      {"[[hob]]\nguid = \"11111111-2222-3333-4444-555555555555\"\ndata = \"0 1\"\n",
       "test.toml:3:8: hob.data: expected hex digit pairs (spaces allowed)"},
      {"[[hob]]\nguid = \"11111111-2222-3333-4444-555555555555\"\n",
       "test.toml:1:1: hob: needs exactly one of data or file"},
      {"[[hob]]\nguid = \"11111111-2222-3333-4444-555555555555\"\nfile = \"missing.bin\"\n",
       "test.toml:3:8: hob.file: cannot read /machines/missing.bin"},
      {"hob = 3\n", "test.toml:1:7: hob: expected [[hob]] entries"},
      {"[[variable]]\ndata = \"00\"\n", "test.toml:1:1: variable.name: missing"},
      {"[[variable]]\nname = \"X\"\nattributes = \"NV|XX\"\ndata = \"00\"\n",
       "test.toml:3:14: variable.attributes: expected a number or names like \"NV|BS|RT\""},
      {"[[variable]]\nname = \"X\"\ndata = \"00\"\ntext = \"a\"\n",
       "test.toml:1:1: variable: needs exactly one of data, text or file"},
      {"[[image]]\ntype = \"driver\"\n", "test.toml:1:1: image: needs exactly one of name, path or device-path"},
      {"[[image]]\nname = \"Foyer\"\ndevice-path = \"\\\\A.EFI\"\n",
       "test.toml:1:1: image: needs exactly one of name, path or device-path"},
      {"[[image]]\ndevice-path = \"PciRoot(\"\n", "test.toml:2:15: image.device-path: not a device path"},
      {"[[image]]\nname = \"a/b\"\n", "test.toml:2:8: image.name: an image name is not a path (use path =)"},
      {"[[image]]\nname = \"Foyer\"\ntype = \"app\"\n",
       "test.toml:3:8: image.type: expected \"driver\", \"application\" or \"boot-manager\""},
      {"[[image]]\nname = \"A\"\ntype = \"boot-manager\"\n[[image]]\nname = \"B\"\ntype = \"boot-manager\"\n",
       "test.toml:4:1: image.type: a machine has one boot manager"},
      {"[[image]]\nname = \"Boot\"\ntype = \"boot-manager\"\n[[image]]\nname = \"App\"\ntype = \"application\"\n",
       "test.toml:4:1: image.firmware-file: an application of a machine with a boot manager is loaded by it from the "
       "firmware volume: give it a firmware-file"},
      {"[machine]\nsetup-key = \"F13\"\n",
       "test.toml:2:13: machine.setup-key: expected one of F1 ... F12, Esc, Delete"},
      {"[[device]]\nmodel = 1\n", "test.toml:1:1: device.kind: missing"},
      {"[[device]]\nkind = \"floppy\"\n", "test.toml:2:8: device.kind: unknown kind \"floppy\" (known: none)"},
      // Beyond ASCII outside a string: refused before the TOML library, whose whitespace test
      // has no answer for U+01FC.
      {"[machine]\nconsole-columns = [1, \xC7\xBC]\n",
       "test.toml:2:23: a character beyond ASCII outside a string or a comment"},
  };
  for (const MalformedCase &Case : Cases) {
    // Fresh for each row, so that a message left by the row before cannot satisfy the comparison.
    std::string Error;
    EXPECT_FALSE(Parse(Case.Text, Error)) << Case.Text;
    // Compares as many characters as Message has. That lets the first row give only the position
    // of the syntax error and leave the wording after it open.
    EXPECT_EQ(Error.substr(0, std::string(Case.Message).size()), Case.Message) << Case.Text;
  }
}

TEST(MachineDescription, TextBeyondAsciiInStringsAndCommentsIsKept) {
  std::string Error;
  // Puts U+01FC in a comment, a basic string, a literal string and a multi-line string, each with
  // its own rule for where it ends. The check for characters beyond ASCII has to follow all of
  // them. The escaped quote in firmware-vendor must not close the string, or the letter after it
  // would seem to stand outside and be refused.
  auto Machine = Parse(
      "# Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xC7\xBC\n[machine]\nfirmware-vendor = \"\xC7\xBC \\\" \xC3\x84\" # \xC7\xBC\n"
      "[[variable]]\nname = '\xC7\xBC'\nguid = \"11111111-2222-3333-4444-555555555555\"\n"
      "text = \"\"\"\n\xC7\xBC\"\"\"\n",
      Error);
  ASSERT_TRUE(Machine) << Error;
  // TOML's \" arrives as a plain quote, and the UTF-8 text arrives as UCS-2.
  EXPECT_EQ(Machine->Settings.FirmwareVendor, u"\u01FC \" \u00C4");
}

TEST(MachineDescription, MissingFileIsNamed) {
  std::string Error;
  EXPECT_FALSE(LoadMachineFile("/nonexistent/machine.toml", {}, Error));
  // There is no line or column, since no text was read; the end of the message is the system's own
  // wording for a file that does not exist.
  EXPECT_EQ(Error, "/nonexistent/machine.toml: cannot read the machine file: No such file or directory");
}

}  // namespace
}  // namespace Emulator
