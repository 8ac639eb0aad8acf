// Almanac on the emulated machine: the firmware volume that serves the machine's files, and the
// default machine starting the real Almanac image from it with its generated database.
#include "FirmwareVolume/FirmwareVolume.h"
#include "Machine/MachineStartup.h"
#include "VariableLock/VariableLock.h"

#include <Guid/PcdDataBaseSignatureGuid.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Pcd.h>

#include <ImageMode.h>
#include <gtest/gtest.h>

#include <cstring>

namespace Emulator {
namespace {

// Name of the one file in the small test volumes. It differs from gPcdDxeFileGuid, which the tests
// below use as a name the volume does not hold.
const EFI_GUID kFile = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};

// The parentheses of a Raw call also keep the commas of the byte list from splitting the arguments
// of a gtest macro.
std::vector<uint8_t> Raw(std::initializer_list<uint8_t> Bytes) { return Bytes; }

// A section starts with a 3-byte little-endian length, which counts the header, and a type byte.
// The length FF FF FF means that a 32-bit length follows, which makes the header 8 bytes. The
// cases break one of these rules at a time: 3 is below the 4-byte header, 9 exceeds the 8 bytes
// present, and the large length 7 is below 8. In the last case the first section is valid, 5 bytes
// padded to 8, but the second claims 12 bytes where 4 remain.
TEST(FirmwareVolumeSections, MalformedStreamsAreRefused) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Stream;
  } Cases[] = {
      {"header cut short", Raw({8, 0, 0})},
      {"length below the header", Raw({3, 0, 0, 0x19})},
      {"length beyond the stream", Raw({9, 0, 0, 0x19, 1, 2, 3, 4})},
      {"large header cut short", Raw({0xFF, 0xFF, 0xFF, 0x19, 1})},
      {"large length below its header", Raw({0xFF, 0xFF, 0xFF, 0x19, 7, 0, 0, 0})},
      {"second section beyond the stream", Raw({5, 0, 0, 0x19, 0xAA, 0, 0, 0, 12, 0, 0, 0x10})},
  };
  for (const Case &Case : Cases) {
    std::vector<FirmwareSection> Sections;
    std::string Error;
    EXPECT_FALSE(ParseSections(Case.Stream, Sections, Error)) << Case.What;
    EXPECT_FALSE(Error.empty()) << Case.What;
  }
}

// Offset and Size describe the payload without its header. The second header starts at 8, so its
// payload is at 12 and ends at 14; the third header then starts at 16. A section with an empty
// payload still counts as a section.
TEST(FirmwareVolumeSections, StreamsRoundTripWithAlignment) {
  std::vector<uint8_t> Stream =
      BuildSectionStream({{EFI_SECTION_RAW, {1}}, {EFI_SECTION_PE32, {2, 3}}, {EFI_SECTION_RAW, {}}});
  std::vector<FirmwareSection> Sections;
  std::string Error;
  ASSERT_TRUE(ParseSections(Stream, Sections, Error)) << Error;
  ASSERT_EQ(Sections.size(), 3u);
  EXPECT_EQ(Sections[0].Offset, 4u);  // 5-byte section, then padding to 8
  EXPECT_EQ(Sections[1].Offset, 12u);
  EXPECT_EQ(Sections[1].Type, EFI_SECTION_PE32);
  EXPECT_EQ(Sections[2].Size, 0u);
}

class FirmwareVolumeTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use Volume and Protocol
  // without checking them again.
  void SetUp() override {
    std::string Error;
    Volume = FirmwareVolume::Install(
        Machine, {{kFile, BuildSectionStream({{EFI_SECTION_RAW, {1, 2, 3}}, {EFI_SECTION_RAW, {4, 5}}})}}, Error);
    ASSERT_NE(Volume, nullptr) << Error;
    Protocol = Machine.HandleProtocol<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Volume->Handle(), gEfiFirmwareVolume2ProtocolGuid);
    ASSERT_NE(Protocol, nullptr);
  }
  Platform Machine;
  FirmwareVolumeService *Volume = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol = nullptr;
};

// Instance counts from zero among the sections of the requested type. With a null Buffer the
// service allocates the result, and the caller has to free it.
TEST_F(FirmwareVolumeTest, ReadSectionServesEachInstance) {
  PlatformScope Scope(Machine);
  for (UINTN Instance : {0u, 1u}) {
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    // Starts at 1 so that the check for 0 below proves the call wrote it.
    UINT32 Authentication = 1;
    ASSERT_EQ(Protocol->ReadSection(Protocol, &kFile, EFI_SECTION_RAW, Instance, &Buffer, &Size, &Authentication),
              EFI_SUCCESS);
    std::vector<uint8_t> Expected = Instance == 0 ? Raw({1, 2, 3}) : Raw({4, 5});
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + Size), Expected);
    EXPECT_EQ(Authentication, 0u);
    Machine.FreePool(Buffer);
  }
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication;
  // Three ways to miss: instance 2 of two raw sections, a type the file does not contain, and a
  // file the volume does not contain. Buffer must still be null after them, since there is nothing
  // to free.
  EXPECT_EQ(Protocol->ReadSection(Protocol, &kFile, EFI_SECTION_RAW, 2, &Buffer, &Size, &Authentication),
            EFI_NOT_FOUND);
  EXPECT_EQ(Protocol->ReadSection(Protocol, &kFile, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication),
            EFI_NOT_FOUND);
  EXPECT_EQ(Protocol->ReadSection(Protocol, &gPcdDxeFileGuid, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication),
            EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, nullptr);
}

// A non-null Buffer is used as it is. Of the 3 payload bytes 2 fit, so the call warns, reports the
// full size 3 and leaves the bytes behind the second at 0xEE.
TEST_F(FirmwareVolumeTest, CallerBufferIsFilledUpToItsSize) {
  PlatformScope Scope(Machine);
  uint8_t Storage[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  VOID *Buffer = Storage;
  UINTN Size = 2;
  UINT32 Authentication;
  EXPECT_EQ(Protocol->ReadSection(Protocol, &kFile, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(std::vector<uint8_t>(Storage, Storage + 4), Raw({1, 2, 0xEE, 0xEE}));
}

TEST_F(FirmwareVolumeTest, ReadFileAndGetNextFile) {
  PlatformScope Scope(Machine);
  UINTN Size = 0;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  UINT32 Authentication;
  ASSERT_EQ(Protocol->ReadFile(Protocol, &kFile, nullptr, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  // The null buffer asks for the size alone. The first section takes 4 + 3 = 7 bytes and is padded
  // to 8, and the second adds 4 + 2 = 6, which gives 14.
  EXPECT_EQ(Size, 14u);
  EXPECT_EQ(Type, EFI_FV_FILETYPE_FREEFORM);
  // A zeroed key starts the enumeration from the beginning. GetNextFile keeps its position in the
  // key, so the same key has to go into the second call.
  std::vector<uint8_t> Key(Protocol->KeySize, 0);
  EFI_GUID Name;
  Type = EFI_FV_FILETYPE_ALL;
  ASSERT_EQ(Protocol->GetNextFile(Protocol, Key.data(), &Type, &Name, &Attributes, &Size), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Name, &kFile, sizeof(Name)), 0);
  // Type is also an output and now holds the type of the file just found, so the filter has to be
  // set back to all types.
  Type = EFI_FV_FILETYPE_ALL;
  EXPECT_EQ(Protocol->GetNextFile(Protocol, Key.data(), &Type, &Name, &Attributes, &Size), EFI_NOT_FOUND);
}

TEST(FirmwareVolumeInstall, DuplicateOrDamagedFilesAreRefused) {
  Platform Machine;
  std::string Error;
  EXPECT_EQ(FirmwareVolume::Install(Machine, {{kFile, {}}, {kFile, {}}}, Error), nullptr);
  // Three bytes are too few for a section header. The message check below looks at the error of
  // this call.
  EXPECT_EQ(FirmwareVolume::Install(Machine, {{kFile, Raw({1, 0, 0})}}, Error), nullptr);
  EXPECT_NE(Error.find("firmware file"), std::string::npos);
}

// The default machine: Almanac loaded from the volume reads its generated database and serves
// Foyer's tokens.
TEST(AlmanacOnTheDefaultMachine, StartsFromTheVolumeAndServesFoyersTokens) {
  std::string Error;
  auto Description =
      ParseMachine(DefaultMachineText(), "<default machine>", ALMANAC_BUILD_DIR, MachineDeviceKinds(), Error);
  ASSERT_TRUE(Description) << Error;
  Platform Machine;
  std::vector<std::string> Notes;
  StartOptions Options;
  Options.ImageDirectory = TestSupport::ImageFolder(ALMANAC_BUILD_DIR "/Images");
  Options.PeImages = TestSupport::PeImageMode();
  ASSERT_TRUE(InstallMachine(Machine, *Description, Options, VariableStore::InMemory({}, {}), Notes, Error)) << Error;
  auto *Volume = Machine.FindService<FirmwareVolumeService>();
  ASSERT_NE(Volume, nullptr);
  auto Image = Machine.FindImage("Almanac");
  ASSERT_TRUE(Image);
  // The image is loaded with the device path of its file in the volume. That path is what ties the
  // loaded image to the volume's handle, which the DeviceHandle check below confirms before the
  // driver is started.
  std::vector<uint8_t> Path = Volume->FilePath(gPcdDxeFileGuid);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(
      Machine.LoadImageFile(*Image, Handle, nullptr, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data())),
      EFI_SUCCESS);
  auto *Loaded = Machine.HandleProtocol<EFI_LOADED_IMAGE_PROTOCOL>(Handle, gEfiLoadedImageProtocolGuid);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->DeviceHandle, Volume->Handle());
  ASSERT_EQ(Machine.StartImage(Handle), EFI_SUCCESS) << Machine.LastDebugLine();

  PlatformScope Scope(Machine);
  auto *Pcd = Machine.LocateProtocol<PCD_PROTOCOL>(gPcdProtocolGuid);
  ASSERT_NE(Pcd, nullptr);
  // The literal numbers are global token numbers of the generated database, so a change that
  // renumbers its tokens has to update them here.
  EXPECT_EQ(Pcd->Get32(28), 1024u);
  EXPECT_EQ(Pcd->Get32(21), 768u);
  EXPECT_EQ(Pcd->Get16(23), 5);
  EXPECT_EQ(Pcd->GetBool(32), FALSE);
  EXPECT_EQ(Pcd->Set32(34, 800), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(34), 800u);
  // The boot time-out is backed by the Timeout variable.
  EFI_GUID Global = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  CHAR16 Name[] = u"Timeout";
  UINT16 Timeout = 9;
  // Attributes 7 combine non-volatile, boot-service and runtime access. The value is two bytes
  // long, to match the 16-bit token.
  ASSERT_EQ(Machine.RuntimeServices().SetVariable(Name, &Global, 7, sizeof Timeout, &Timeout), EFI_SUCCESS);
  // The same token read 5 before the variable was set, so the driver must look at the variable on
  // this read and not keep the earlier value.
  EXPECT_EQ(Pcd->Get16(23), 9);
  // Read-only variable-backed tokens asked for their variable to be locked.
  auto *Lock = Machine.FindService<VariableLockService>();
  ASSERT_NE(Lock, nullptr);
  bool Requested = false;
  // One matching request is enough; its position and requests for other variables do not matter.
  for (const auto &[Variable, Guid] : Lock->Requests()) Requested = Requested || Variable == u"PlatformSetup";
  EXPECT_TRUE(Requested);
}

}  // namespace
}  // namespace Emulator
