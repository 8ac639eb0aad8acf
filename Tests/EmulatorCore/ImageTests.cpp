// Image services with a real host image (Images/CoreTestImage): separate globals per load,
// Exit with exit data, the loaded-image protocol, loads from device paths, halts, port I/O,
// the watchdog inside an image, unloading and the DXE dispatcher.
#include "CoreFixture.h"

#include <Guid/DxeServices.h>
#include <Pi/PiDxeCis.h>
#include <Protocol/LoadedImage.h>

#include <ImageMode.h>
#include <TestFiles.h>

using namespace CoreTest;

namespace {

const std::filesystem::path ImageFolder = CORE_TEST_IMAGE_DIR;

class Images : public CoreFixture {
 protected:
  Images() { Machine.SetImageDirectory(TestSupport::ImageFolder(ImageFolder), TestImage.extension().string()); }

  const std::filesystem::path TestImage = TestSupport::ImageFile(ImageFolder, "CoreTestImage");
  EFI_HANDLE Load(char Command = 0) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Machine.LoadImageFile(TestImage, Image), EFI_SUCCESS);
    if (Command != 0) {
      const uint8_t Options[] = {uint8_t(Command), 0};
      EXPECT_EQ(Machine.SetLoadOptions(Image, Options), EFI_SUCCESS);
    }
    return Image;
  }
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(EFI_HANDLE Image) {
    return Machine.HandleProtocol<EFI_LOADED_IMAGE_PROTOCOL>(Image, gEfiLoadedImageProtocolGuid);
  }
};

TEST_F(Images, EveryLoadHasItsOwnGlobals) {
  EFI_HANDLE First = Load();
  EFI_HANDLE Second = Load();
  ASSERT_NE(First, Second);
  EXPECT_NE(LoadedImage(First)->ImageBase, LoadedImage(Second)->ImageBase);
  // The image returns its start counter: 1 for each, since they do not share it.
  EXPECT_EQ(Machine.StartImage(First), 1u);
  EXPECT_EQ(Machine.StartImage(Second), 1u);
  // A started image cannot be started again.
  EXPECT_EQ(Machine.StartImage(First), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Machine.ImageRuns().size(), 2u);
  EXPECT_EQ(Machine.ImageRuns()[0].Name, "CoreTestImage");
  EXPECT_TRUE(Machine.ImageRuns()[0].Finished);
}

// A load of a file that another platform holds, or held and has let go of, is as fresh as the
// first: the dynamic loader must not hand out that load's globals again.
TEST_F(Images, ALoadOnAnotherPlatformHasItsOwnGlobalsToo) {
  auto StartOn = [&](Emulator::Platform &On) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(On.LoadImageFile(TestImage, Image), EFI_SUCCESS);
    return On.StartImage(Image);
  };
  {
    Emulator::Platform Earlier;
    EXPECT_EQ(StartOn(Earlier), 1u);
    Emulator::Platform Alongside;
    EXPECT_EQ(StartOn(Alongside), 1u) << "while another platform holds the image";
  }
  EXPECT_EQ(StartOn(Machine), 1u) << "after the platforms that held it went away";
  EXPECT_EQ(StartOn(Machine), 1u) << "a second load on the same platform";
}

TEST_F(Images, ExitUnwindsToStartImageWithItsData) {
  EFI_HANDLE Image = Load('X');
  const auto Before = Machine.MemoryInUse(EfiBootServicesData).Pool;
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  ASSERT_EQ(Bs.StartImage(Image, &Size, &Data), EFI_ABORTED);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(std::u16string(Data), u"bye");
  EXPECT_EQ(Bs.FreePool(Data), EFI_SUCCESS);
  // The failed image was unloaded; of its memory only what it handed over was left.
  EXPECT_FALSE(Machine.IsHandle(Image));
  EXPECT_LE(Machine.MemoryInUse(EfiBootServicesData).Pool.Count, Before.Count);
  EXPECT_EQ(Machine.CurrentTpl(), TPL_APPLICATION);

  // Without somewhere to put it, the exit data is freed by the core.
  EFI_HANDLE Again = Load('X');
  const auto BeforeAgain = Machine.MemoryInUse(EfiBootServicesData).Pool;
  EXPECT_EQ(Bs.StartImage(Again, nullptr, nullptr), EFI_ABORTED);
  EXPECT_LT(Machine.MemoryInUse(EfiBootServicesData).Pool.Count, BeforeAgain.Count);
}

TEST_F(Images, LoadedImageProtocolDescribesTheLoad) {
  EFI_HANDLE Image = Load('S');
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImage(Image);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(Loaded->ParentHandle, Machine.CoreImageHandle());
  EXPECT_EQ(Loaded->SystemTable, &Machine.SystemTable());
  EXPECT_EQ(Loaded->LoadOptionsSize, 2u);
  EXPECT_EQ(*static_cast<char *>(Loaded->LoadOptions), 'S');
  EXPECT_EQ(Machine.StartImage(Image), EFI_SUCCESS);
}

TEST_F(Images, LoadFromADevicePathFindsTheDeviceAndTheFile) {
  auto DevicePath = PathBuilder().Acpi(0).Pci(2, 0).Build();
  EFI_HANDLE Device = NewHandle(gEfiDevicePathProtocolGuid, DevicePath.data());
  auto Full = PathBuilder().Acpi(0).Pci(2, 0).File(u"\\EFI\\Tests\\CoreTestImage.efi").Build();
  EFI_HANDLE Parent = Load();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs.LoadImage(TRUE, Parent, AsPath(Full), nullptr, 0, &Image), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImage(Image);
  EXPECT_EQ(Loaded->ParentHandle, Parent);
  EXPECT_EQ(Loaded->DeviceHandle, Device);
  auto FileOnly = PathBuilder().File(u"\\EFI\\Tests\\CoreTestImage.efi").Build();
  ASSERT_NE(Loaded->FilePath, nullptr);
  EXPECT_EQ(std::memcmp(Loaded->FilePath, FileOnly.data(), FileOnly.size()), 0);
  // The loaded-image device path is the whole path.
  auto *WholePath = Machine.HandleProtocol<uint8_t>(Image, gEfiLoadedImageDevicePathProtocolGuid);
  ASSERT_NE(WholePath, nullptr);
  EXPECT_EQ(std::memcmp(WholePath, Full.data(), Full.size()), 0);
  EXPECT_EQ(Machine.StartImage(Image), 1u);
}

TEST_F(Images, LoadFailures) {
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Core = Machine.CoreImageHandle();
  auto Missing = PathBuilder().File(u"NoSuchImage.efi").Build();
  EXPECT_EQ(Bs.LoadImage(TRUE, Core, AsPath(Missing), nullptr, 0, &Image), EFI_NOT_FOUND);
  EXPECT_EQ(Bs.LoadImage(TRUE, Core, nullptr, nullptr, 0, &Image), EFI_NOT_FOUND);
  uint8_t Text[] = "not an image";
  EXPECT_EQ(Bs.LoadImage(TRUE, Core, nullptr, Text, sizeof(Text), &Image), EFI_UNSUPPORTED);
  uint8_t BrokenElf[64] = {0x7F, 'E', 'L', 'F'};
  EXPECT_EQ(Bs.LoadImage(TRUE, Core, nullptr, BrokenElf, sizeof(BrokenElf), &Image), EFI_LOAD_ERROR);
  int NotAnImage = 0;
  EXPECT_EQ(Bs.LoadImage(TRUE, &NotAnImage, nullptr, Text, sizeof(Text), &Image), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Image, nullptr);
}

TEST_F(Images, LoadFromAMemoryBuffer) {
  std::vector<uint8_t> Bytes = TestSupport::ReadFile(TestImage);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs.LoadImage(FALSE, Machine.CoreImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Image), EFI_SUCCESS);
  // Loaded from a buffer without a path: the loaded-image device path interface is null.
  void *Path = &Image;
  EXPECT_EQ(Bs.HandleProtocol(Image, &gEfiLoadedImageDevicePathProtocolGuid, &Path), EFI_SUCCESS);
  EXPECT_EQ(Path, nullptr);
  EXPECT_EQ(Machine.StartImage(Image), 1u);
}

TEST_F(Images, HaltEndsTheRunWithTheAssertionLine) {
  EFI_HANDLE Image = Load('A');
  const auto End = Machine.Run([&] { Machine.StartImage(Image); });
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::AssertHalt);
  EXPECT_EQ(End.Message, "ASSERT Tests/EmulatorCore/Images/CoreTestImage.cpp(52): Ready");
  ASSERT_EQ(Machine.ImageRuns().size(), 1u);
  EXPECT_FALSE(Machine.ImageRuns()[0].Finished);
  EXPECT_EQ(Emulator::Platform::Active(), &Machine);
}

TEST_F(Images, PortIoReachesThePlatformBus) {
  Machine.Ports().Register(
      0x80, 1, [](uint16_t, uint8_t) { return 0x3Cu; }, nullptr);
  EXPECT_EQ(Machine.StartImage(Load('P')), 0x3Cu);
  // An unhandled port reads all ones.
  Machine.Ports().Register(0x80, 1, nullptr, nullptr);
  EXPECT_EQ(Machine.StartImage(Load('P')), 0xFFu);
}

TEST_F(Images, WatchdogArmedByAnImageEndsTheRun) {
  EFI_HANDLE Image = Load('W');
  const auto End = Machine.Run([&] { Machine.StartImage(Image); });
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::WatchdogExpired);
  EXPECT_EQ(End.WatchdogCode, 0x10000u);
}

TEST_F(Images, ReturnedRunReportsTheLastImageStatus) {
  EFI_HANDLE Image = Load('X');
  const auto End = Machine.Run([&] { Machine.StartImage(Image); });
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::Returned);
  EXPECT_EQ(End.Status, EFI_ABORTED);
}

TEST_F(Images, UnloadImage) {
  EFI_HANDLE Fresh = Load();
  EXPECT_EQ(Bs.UnloadImage(Fresh), EFI_SUCCESS);
  EXPECT_FALSE(Machine.IsHandle(Fresh));
  // A started driver without an unload function stays.
  EFI_HANDLE Started = Load();
  EXPECT_EQ(Machine.StartImage(Started), 1u);
  EXPECT_EQ(Bs.UnloadImage(Started), EFI_UNSUPPORTED);
  EXPECT_TRUE(Machine.IsHandle(Started));
  EXPECT_EQ(Bs.UnloadImage(Machine.CoreImageHandle()), EFI_INVALID_PARAMETER);
  // Exit on an image that never started unloads it.
  EFI_HANDLE Unstarted = Load();
  EXPECT_EQ(Bs.Exit(Unstarted, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Machine.IsHandle(Unstarted));
  // Exit for an image that is not the running one is refused.
  EXPECT_EQ(Bs.Exit(Started, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Images, DispatchStartsQueuedDriversOnce) {
  auto *Dxe = static_cast<EFI_DXE_SERVICES *>(Machine.FindConfigurationTable(gEfiDxeServicesTableGuid));
  ASSERT_NE(Dxe, nullptr);
  EXPECT_EQ(Dxe->Dispatch(), EFI_NOT_FOUND);
  Machine.QueueDriver(Load());
  Machine.QueueDriver(Load());
  EXPECT_EQ(Dxe->Dispatch(), EFI_SUCCESS);
  ASSERT_EQ(Machine.ImageRuns().size(), 2u);
  EXPECT_EQ(Machine.ImageRuns()[1].Status, 1u);
  EXPECT_EQ(Dxe->Dispatch(), EFI_NOT_FOUND);
}

}  // namespace
