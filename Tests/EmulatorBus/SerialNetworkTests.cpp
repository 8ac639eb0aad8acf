// Serial I/O attributes, control bits and the loopback stream; the network boot handles'
// load-file protocol.
#include "BusFixture.h"

#include "Storage/DiskImageMaker.h"
#include "Storage/StorageDrivers.h"

#include <Protocol/LoadFile.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SerialIo.h>

#include <TestFiles.h>

#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace BusTest {

namespace {

// The tests describe a device in configuration text, let Build turn that into a machine, connect
// the drivers and find the resulting handle by the text of its device path. They then call the
// firmware protocol on that handle as a boot program would and compare statuses, data and paths.
// The fixture's Folder holds the host files behind a device, so an image is written there before
// Build names it. A handle for a port or boot entry exists once its drivers have connected, which
// is why ConnectAll or ConnectController comes before the lookup. The RAM disk tests go further
// and follow what registration adds to the machine and what unregistering removes.
constexpr const char *SerialPort = "PciRoot(0x0)/Pci(0x6,0x0)/Uart(115200,8,N,1)";

// Opens one serial port with default settings for the tests derived from it. A fatal assertion in
// SetUp keeps GoogleTest from running the test body, so the bodies use Serial and Port without
// checking them for null.
class SerialPortTest : public BusFixture {
 protected:
  EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
  EFI_HANDLE Port = nullptr;
  void SetUp() override {
    BusFixture::SetUp();
    // No line settings are given, so the port comes up with the defaults 115200, 8, N, 1.
    // SerialPort spells out exactly those; if the defaults change, the lookup below fails for
    // every test of this class.
    ASSERT_EQ(Build("[[device]]\nkind = \"serial\"\ndevice = 6\n"), "");
    ConnectAll();
    Port = HandleAt(SerialPort);
    ASSERT_NE(Port, nullptr);
    Serial = Machine.HandleProtocol<EFI_SERIAL_IO_PROTOCOL>(Port, gEfiSerialIoProtocolGuid);
    ASSERT_NE(Serial, nullptr);
  }
  // Fetches the path from the handle on each call instead of keeping a pointer, so the text is
  // current even if a settings change has replaced the path.
  std::string PortPath() {
    return Emulator::Bus::PathText(Machine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Port, gEfiDevicePathProtocolGuid));
  }
};

TEST_F(SerialPortTest, AttributesRoundTripIntoModeAndUartNode) {
  EXPECT_EQ(Serial->Revision, EFI_SERIAL_IO_PROTOCOL_REVISION1p1);
  // DeviceTypeGuid is part of the protocol from revision 1.1 on, so it goes with the revision
  // checked just above.
  EXPECT_EQ(std::memcmp(Serial->DeviceTypeGuid, &gEfiSerialTerminalDeviceTypeGuid, sizeof(EFI_GUID)), 0);
  // The first six members are the arguments to SetAttributes, the rest the expected result. The
  // rows run in order on one port: the last one starts from 57600, 5, O, 1.5, so reaching 115200,
  // 8, N, 1 shows that zero means the default and not "leave as it is".
  struct Case {
    UINT64 Baud;
    UINT32 Fifo;
    UINT32 Timeout;
    EFI_PARITY_TYPE Parity;
    UINT8 DataBits;
    EFI_STOP_BITS_TYPE StopBits;
    // What the mode holds afterwards, and the port's path.
    UINT64 ModeBaud;
    UINT32 ModeParity;
    UINT32 ModeDataBits;
    UINT32 ModeStopBits;
    const char *Path;
  } Cases[] = {
      {9600, 1, 5000, EvenParity, 7, TwoStopBits, 9600, EvenParity, 7, TwoStopBits,
       "PciRoot(0x0)/Pci(0x6,0x0)/Uart(9600,7,E,2)"},
      {57600, 0, 0, OddParity, 5, OneFiveStopBits, 57600, OddParity, 5, OneFiveStopBits,
       "PciRoot(0x0)/Pci(0x6,0x0)/Uart(57600,5,O,1.5)"},
      // Zero and the default enumerators select the defaults.
      {0, 0, 0, DefaultParity, 0, DefaultStopBits, 115200, NoParity, 8, OneStopBit,
       "PciRoot(0x0)/Pci(0x6,0x0)/Uart(115200,8,N,1)"},
  };
  for (const Case &Item : Cases) {
    ASSERT_EQ(
        Serial->SetAttributes(Serial, Item.Baud, Item.Fifo, Item.Timeout, Item.Parity, Item.DataBits, Item.StopBits),
        EFI_SUCCESS)
        << Item.Path;
    EXPECT_EQ(Serial->Mode->BaudRate, Item.ModeBaud);
    EXPECT_EQ(Serial->Mode->Parity, Item.ModeParity);
    EXPECT_EQ(Serial->Mode->DataBits, Item.ModeDataBits);
    EXPECT_EQ(Serial->Mode->StopBits, Item.ModeStopBits);
    EXPECT_EQ(PortPath(), Item.Path);
  }
}

TEST_F(SerialPortTest, UnsupportedAttributesChangeNothing) {
  // The starting point differs from the defaults in baud rate, parity and data bits, so a rejected
  // call that fell back to the defaults would show up too.
  ASSERT_EQ(Serial->SetAttributes(Serial, 19200, 8, 1000, MarkParity, 6, OneStopBit), EFI_SUCCESS);
  // A copy of the structure, not of the pointer: Mode points at the port's live state, which would
  // otherwise be compared with itself.
  const SERIAL_IO_MODE Before = *Serial->Mode;
  const std::string PathBefore = PortPath();
  // A row has one unacceptable value or one unacceptable pairing, so its rejection points to a
  // single check. The parity and stop-bit enumerations end at 5 and 3, which makes 6 and 4 the
  // first values past them.
  struct Case {
    UINT64 Baud;
    UINT32 Fifo;
    UINT32 Timeout;
    EFI_PARITY_TYPE Parity;
    UINT8 DataBits;
    EFI_STOP_BITS_TYPE StopBits;
  } Cases[] = {
      {230400, 0, 0, NoParity, 8, OneStopBit},        // faster than the UART's clock allows
      {9600, 17, 0, NoParity, 8, OneStopBit},         // deeper than its FIFO
      {9600, 0, 100000001, NoParity, 8, OneStopBit},  // time-out too long
      {9600, 0, 0, 6, 8, OneStopBit},                 // no such parity
      {9600, 0, 0, NoParity, 4, OneStopBit},          // too few data bits
      {9600, 0, 0, NoParity, 9, OneStopBit},          // too many
      {9600, 0, 0, NoParity, 8, 4},                   // no such stop-bit setting
      {9600, 0, 0, NoParity, 5, TwoStopBits},         // five data bits take 1 or 1.5 stop bits
      {9600, 0, 0, NoParity, 8, OneFiveStopBits},     // 1.5 stop bits only with five data bits
  };
  for (const Case &Item : Cases) {
    EXPECT_EQ(
        Serial->SetAttributes(Serial, Item.Baud, Item.Fifo, Item.Timeout, Item.Parity, Item.DataBits, Item.StopBits),
        EFI_INVALID_PARAMETER);
    // Compares the whole mode, including the time-out and FIFO depth that the path does not show.
    // Checking after each row ties a partial update to the call that made it.
    EXPECT_EQ(std::memcmp(Serial->Mode, &Before, sizeof(Before)), 0);
    EXPECT_EQ(PortPath(), PathBefore);
  }
}

TEST_F(SerialPortTest, LoopbackStreamAndControlBits) {
  UINT32 Control = 0;
  ASSERT_EQ(Serial->GetControl(Serial, &Control), EFI_SUCCESS);
  // Nothing has been written yet, so the flag must be set; after the write below it must be clear,
  // because the port loops its output back to its input.
  EXPECT_TRUE(Control & EFI_SERIAL_INPUT_BUFFER_EMPTY);
  char Out[] = "ping";
  UINTN Size = 4;
  ASSERT_EQ(Serial->Write(Serial, &Size, Out), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  ASSERT_EQ(Serial->GetControl(Serial, &Control), EFI_SUCCESS);
  EXPECT_FALSE(Control & EFI_SERIAL_INPUT_BUFFER_EMPTY);
  char In[8] = {};
  // Size goes in as the room available and comes back as the bytes transferred. Asking for 2 of
  // the 4 bytes yields "pi" and must leave "ng" queued for the next read.
  Size = 2;
  ASSERT_EQ(Serial->Read(Serial, &Size, In), EFI_SUCCESS);
  EXPECT_EQ(std::string(In, 2), "pi");
  Size = sizeof(In);  // more than is there: the rest, and a time-out
  EXPECT_EQ(Serial->Read(Serial, &Size, In), EFI_TIMEOUT);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(std::string(In, 2), "ng");

  EXPECT_EQ(Serial->SetControl(Serial, EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_DATA_TERMINAL_READY), EFI_SUCCESS);
  ASSERT_EQ(Serial->GetControl(Serial, &Control), EFI_SUCCESS);
  EXPECT_TRUE(Control & EFI_SERIAL_REQUEST_TO_SEND);
  EXPECT_EQ(Serial->SetControl(Serial, EFI_SERIAL_CLEAR_TO_SEND), EFI_UNSUPPORTED);  // read-only bit
  // Leaves one byte waiting so that Reset has something to discard; with an empty buffer the read
  // below would time out whatever Reset did. The assignment inside the argument sets the length
  // and passes its address in one step.
  ASSERT_EQ(Serial->Write(Serial, &(Size = 1), Out), EFI_SUCCESS);
  EXPECT_EQ(Serial->Reset(Serial), EFI_SUCCESS);
  EXPECT_EQ(Serial->Read(Serial, &(Size = 1), In), EFI_TIMEOUT);
  EXPECT_EQ(Size, 0u);
}

// An ISA-style port: the ISA serial node with its UID sits between the PCI and the UART node,
// and the UART node still follows the port's settings.
TEST_F(BusFixture, IsaStylePortHasAnIsaSerialNode) {
  // The isa-uid of 3 becomes the Serial(0x3) node and the baud of 9600 goes into the UART node,
  // with the other settings at their defaults.
  ASSERT_EQ(Build("[[device]]\nkind = \"serial\"\ndevice = 8\nisa-uid = 3\nbaud = 9600\n"), "");
  ConnectAll();
  EFI_HANDLE Port = HandleAt("PciRoot(0x0)/Pci(0x8,0x0)/Serial(0x3)/Uart(9600,8,N,1)");
  ASSERT_NE(Port, nullptr);
  auto *Serial = Machine.HandleProtocol<EFI_SERIAL_IO_PROTOCOL>(Port, gEfiSerialIoProtocolGuid);
  ASSERT_NE(Serial, nullptr);
  ASSERT_EQ(Serial->SetAttributes(Serial, 19200, 0, 0, OddParity, 7, OneStopBit), EFI_SUCCESS);
  // Only the last node may change, from Uart(9600,8,N,1) to Uart(19200,7,O,1); the Serial(0x3)
  // node before it has to survive the rewrite.
  EXPECT_EQ(Emulator::Bus::PathText(Machine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Port, gEfiDevicePathProtocolGuid)),
            "PciRoot(0x0)/Pci(0x8,0x0)/Serial(0x3)/Uart(19200,7,O,1)");
}

TEST_F(BusFixture, SerialOutputToAHostFile) {
  // The line settings come from the configuration this time and must already be in the path under
  // which the port is first found.
  ASSERT_EQ(Build("[[device]]\nkind = \"serial\"\ndevice = 6\nbaud = 9600\nparity = \"even\"\nstop-bits = \"2\"\n"
                  "data-bits = 7\nbackend = \"file\"\noutput = \"serial.log\"\n"),
            "");
  ConnectAll();
  auto *Serial =
      ProtocolAt<EFI_SERIAL_IO_PROTOCOL>("PciRoot(0x0)/Pci(0x6,0x0)/Uart(9600,7,E,2)", gEfiSerialIoProtocolGuid);
  ASSERT_NE(Serial, nullptr);
  char Text[] = "boot\r\n";
  UINTN Size = 6;
  ASSERT_EQ(Serial->Write(Serial, &Size, Text), EFI_SUCCESS);
  // The file is read while the port is still open, so the bytes have to be in it by the time Write
  // returns, not just at shutdown. The CR LF pair must arrive unchanged.
  std::string Written = TestSupport::ReadText(Folder / "serial.log");
  EXPECT_EQ(Written, "boot\r\n");
  char In[4];
  EXPECT_EQ(Serial->Read(Serial, &(Size = 4), In), EFI_TIMEOUT);  // nothing comes back
  EXPECT_EQ(Size, 0u);
}

// A driver whose start fails leaves the controller as it found it, free for the next attempt.
TEST_F(BusFixture, FailedStartReleasesTheController) {
  ASSERT_EQ(Build("[[device]]\nkind = \"serial\"\ndevice = 6\nbackend = \"file\"\noutput = \"serial.log\"\n"), "");
  // Clears the name first, as a directory cannot be created over an existing file. Removing
  // something that is not there is no error.
  std::filesystem::remove(Folder / "serial.log");
  std::filesystem::create_directories(Folder / "serial.log");  // a folder: the port cannot open it
  // A connect that is not recursive: the root bridge creates its PCI functions but the serial
  // driver is not started on them. That leaves the failing start to the separate call below, where
  // its status can be seen.
  EXPECT_EQ(Bs.ConnectController(HandleAt("PciRoot(0x0)"), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE Function = HandleAt("PciRoot(0x0)/Pci(0x6,0x0)");
  ASSERT_NE(Function, nullptr);
  // ConnectController reports whether some driver started, not why one failed, so the unopenable
  // output shows up as EFI_NOT_FOUND.
  EXPECT_EQ(Bs.ConnectController(Function, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(HandleAt(SerialPort), nullptr);
  std::filesystem::remove(Folder / "serial.log");
  // With the folder gone the same call must work. If the failed start had kept the function's
  // protocol open for itself, the driver could not claim it again here.
  EXPECT_EQ(Bs.ConnectController(Function, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_NE(HandleAt(SerialPort), nullptr);
}

// A terminal program on the host opens the port's pseudo-terminal through the link: what it
// types arrives on the port, what the port writes reaches it.
TEST_F(BusFixture, SerialPseudoTerminal) {
  ASSERT_EQ(Build("[[device]]\nkind = \"serial\"\ndevice = 6\nbackend = \"pty\"\noutput = \"ttyS0\"\n"), "");
  ConnectAll();
  auto *Serial = ProtocolAt<EFI_SERIAL_IO_PROTOCOL>(SerialPort, gEfiSerialIoProtocolGuid);
  ASSERT_NE(Serial, nullptr);
  ASSERT_TRUE(std::filesystem::is_symlink(Folder / "ttyS0"));
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int Terminal = ::open((Folder / "ttyS0").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(Terminal, 0);
  ASSERT_EQ(::write(Terminal, "key", 3), 3);
  // The terminal hands the bytes over asynchronously: gather them for a while.
  std::string Arrived;
  // Up to 200 tries with a millisecond between them, so a slow host has time but a lost byte still
  // ends the loop. The status of Read is ignored because a short or empty read times out; Size
  // tells how many bytes came, and these are appended even when "key" arrives in pieces.
  for (int Try = 0; Try < 200 && Arrived.size() < 3; Try++) {
    char In[8] = {};
    UINTN Size = sizeof(In);
    Serial->Read(Serial, &Size, In);
    Arrived.append(In, Size);
    if (Arrived.size() < 3) ::usleep(1000);
  }
  EXPECT_EQ(Arrived, "key");
  char Out[] = "shown";
  UINTN Size = 5;
  ASSERT_EQ(Serial->Write(Serial, &Size, Out), EFI_SUCCESS);
  char Seen[8] = {};
  // The text has no newline, so a terminal in line mode would hold it back and this read would
  // block. It relies on the pseudo-terminal passing bytes through raw.
  ASSERT_EQ(::read(Terminal, Seen, 5), 5);
  EXPECT_EQ(std::string(Seen, 5), "shown");
  ::close(Terminal);
}

TEST_F(BusFixture, LoadFileServesTheBootImage) {
  std::string Image(3000, '\0');
  // Multiplying by 13 gives a pattern that repeats only every 256 bytes (index 20 gives 260,
  // stored as 4), so shifted or misplaced data does not compare equal.
  for (size_t Index = 0; Index < Image.size(); Index++) Image[Index] = static_cast<char>(Index * 13);
  // The temporary stream closes at the end of the statement, so the file is complete before Build
  // runs.
  std::ofstream(Folder / "boot.img", std::ios::binary) << Image;
  ASSERT_EQ(Build("[[device]]\nkind = \"network\"\ndevice = 3\nmac = \"00:11:22:33:44:55\"\nboot = [\"http4\"]\n"
                  "image = \"boot.img\"\n"),
            "");
  ConnectAll();
  const char *Path =
      "PciRoot(0x0)/Pci(0x3,0x0)/MAC(001122334455,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)/Uri()";
  EFI_HANDLE Handle = HandleAt(Path);
  ASSERT_NE(Handle, nullptr);
  auto *LoadFile = Machine.HandleProtocol<EFI_LOAD_FILE_PROTOCOL>(Handle, gEfiLoadFileProtocolGuid);
  ASSERT_NE(LoadFile, nullptr);
  auto *FilePath = Machine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Handle, gEfiDevicePathProtocolGuid);
  UINTN Size = 0;
  // The size query: a null buffer with Size 0 fails with EFI_BUFFER_TOO_SMALL but sets Size to the
  // 3000 bytes needed.
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Image.size());
  // The filler byte marks memory the call must not touch: the start of the buffer after the
  // refused load, and the first byte behind the image after the good one.
  std::string Buffer(Size + 16, '\x5A');
  Size = Image.size() - 1;  // one byte short
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, Buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buffer[0], '\x5A');
  // Offers 3016 bytes for a 3000-byte image; Size must come back as the image's length, not the
  // buffer's.
  Size = Buffer.size();
  ASSERT_EQ(LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, Image.size());
  EXPECT_EQ(Buffer.substr(0, Size), Image);
  EXPECT_EQ(Buffer[Size], '\x5A');
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, FilePath, TRUE, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // With the image gone the device has nothing to serve.
  std::filesystem::remove(Folder / "boot.img");
  // Size still holds 3000 and the buffer is large enough, so the missing file is what fails the
  // call. It also shows that the earlier load is not served again from a cache.
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, Buffer.data()), EFI_NOT_FOUND);
}

// A boot agent's child ends in a file-path node naming it, and serves its image like the
// network boot handles do.
TEST_F(BusFixture, BootAgentServesItsImage) {
  std::ofstream(Folder / "agent.efi", std::ios::binary) << "MZ-agent";
  ASSERT_EQ(
      Build("[[device]]\nkind = \"load-file\"\ndevice = 9\nname = \"Vendor Boot Agent\"\nimage = \"agent.efi\"\n"), "");
  ConnectAll();
  // Compares the complete list, so an extra or missing handle fails the test as well as a wrong
  // name.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"PciRoot(0x0)", "PciRoot(0x0)/Pci(0x9,0x0)",
                                               "PciRoot(0x0)/Pci(0x9,0x0)/Vendor Boot Agent"}));
  EFI_HANDLE Agent = HandleAt("PciRoot(0x0)/Pci(0x9,0x0)/Vendor Boot Agent");
  auto *LoadFile = Machine.HandleProtocol<EFI_LOAD_FILE_PROTOCOL>(Agent, gEfiLoadFileProtocolGuid);
  ASSERT_NE(LoadFile, nullptr);
  char Buffer[16] = {};
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(
      LoadFile->LoadFile(LoadFile, Machine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Agent, gEfiDevicePathProtocolGuid),
                         TRUE, &Size, Buffer),
      EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "MZ-agent");
}

// A network device serving a disk image does as HTTP boot does: the size comes with
// EFI_WARN_FILE_SYSTEM, and the load registers the buffer as a RAM disk below the serving
// handle, where the storage drivers find its file system.
TEST_F(BusFixture, DiskImageIsServedAsARamDisk) {
  std::vector<uint8_t> Fat, Disk;
  std::string Error;
  Emulator::Storage::FatImageSpec Volume;
  Volume.Size = 1u << 20;
  ASSERT_TRUE(Emulator::Storage::MakeFatImage(Volume, Fat, Error)) << Error;
  Emulator::Storage::DiskSpec Spec;
  Spec.Partitions.push_back({Fat, 0, true, 0x0C, u"EFI system"});
  ASSERT_TRUE(Emulator::Storage::MakePartitionedImage(Spec, Disk, Error)) << Error;
  std::ofstream(Folder / "disk.img", std::ios::binary)
      .write(reinterpret_cast<const char *>(Disk.data()), static_cast<std::streamsize>(Disk.size()));
  ASSERT_EQ(Build("[[device]]\nkind = \"network\"\ndevice = 3\nmac = \"00:11:22:33:44:55\"\nboot = [\"http4\"]\n"
                  "uri = \"http://192.0.2.1/disk.img\"\nimage = \"disk.img\"\nserves = \"disk-image\"\n"),
            "");
  // The storage drivers have to be on the machine before the RAM disk appears, or nothing would
  // find the partition and file system on it.
  Emulator::Storage::InstallStorageDrivers(Machine);
  ConnectAll();
  const std::string Served =
      "PciRoot(0x0)/Pci(0x3,0x0)/MAC(001122334455,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)/"
      "Uri(http://192.0.2.1/disk.img)";
  EFI_HANDLE Handle = HandleAt(Served);
  ASSERT_NE(Handle, nullptr);
  auto *LoadFile = Machine.HandleProtocol<EFI_LOAD_FILE_PROTOCOL>(Handle, gEfiLoadFileProtocolGuid);
  auto *Path = Machine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Handle, gEfiDevicePathProtocolGuid);
  UINTN Size = 0;
  // A warning status has no error bit, so a caller that tests only for errors takes it for success
  // although nothing was loaded. Hence the comparison with the exact value.
  ASSERT_EQ(LoadFile->LoadFile(LoadFile, Path, TRUE, &Size, nullptr), EFI_STATUS(6));  // EFI_WARN_FILE_SYSTEM
  ASSERT_EQ(Size, Disk.size());
  EFI_PHYSICAL_ADDRESS Pages = 0;
  // Rounds up to whole 4096-byte pages: 4096 bytes take one page, 4097 take two.
  const UINTN PageCount = (Size + 4095) / 4096;
  // The RAM disk lives in this buffer after the load, so the pages must stay allocated until it is
  // unregistered. Reserved memory is also left alone by an operating system started from the disk.
  ASSERT_EQ(Bs.AllocatePages(AllocateAnyPages, EfiReservedMemoryType, PageCount, &Pages), EFI_SUCCESS);
  ASSERT_EQ(LoadFile->LoadFile(LoadFile, Path, TRUE, &Size, reinterpret_cast<void *>(Pages)), EFI_SUCCESS);

  // The RAM disk's path runs through the serving handle and goes on with the RAM disk node.
  EFI_HANDLE RamDisk = nullptr;
  std::string RamDiskPath;
  // LocateDevicePath finds the nearest handle along the path that has the load-file protocol and
  // moves Remaining past it. A match needs that handle to be the serving one and the next node to
  // be a RAM disk. A partition on the disk would match too, as its path passes through the same
  // node, so the search belongs before the second ConnectAll.
  for (EFI_HANDLE Candidate : Machine.HandlesWith(gEfiBlockIoProtocolGuid)) {
    auto *CandidatePath = Machine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Candidate, gEfiDevicePathProtocolGuid);
    EFI_DEVICE_PATH_PROTOCOL *Remaining = CandidatePath;
    EFI_HANDLE Found = nullptr;
    if (Bs.LocateDevicePath(&gEfiLoadFileProtocolGuid, &Remaining, &Found) == EFI_SUCCESS && Found == Handle &&
        Remaining->Type == MEDIA_DEVICE_PATH && Remaining->SubType == MEDIA_RAM_DISK_DP) {
      RamDisk = Candidate;
      RamDiskPath = Emulator::Bus::PathText(CandidatePath);
    }
  }
  ASSERT_NE(RamDisk, nullptr);
  // Searching backwards from position 0 makes this a "starts with" test. Only the prefix can be
  // fixed, since the rest of the node depends on where the buffer was allocated.
  EXPECT_EQ(RamDiskPath.rfind(Served + "/VirtualDisk(", 0), 0u) << RamDiskPath;
  auto *Blocks = Machine.HandleProtocol<EFI_BLOCK_IO_PROTOCOL>(RamDisk, gEfiBlockIoProtocolGuid);
  // LastBlock counts from zero, so the number of blocks is one more.
  EXPECT_EQ((Blocks->Media->LastBlock + 1) * Blocks->Media->BlockSize, Disk.size());
  // The RAM disk came into being after the first ConnectAll, so the drivers need another pass to
  // reach it.
  ConnectAll();
  bool FileSystem = false;
  for (const std::string &Text : Paths()) {
    // Matches the first GPT partition by prefix, as the rest of its node holds values specific to
    // this image. FileSystem stays false if no such path exists.
    if (Text.rfind(RamDiskPath + "/HD(1,GPT,", 0) == 0) {
      FileSystem = ProtocolAt<void>(Text, gEfiSimpleFileSystemProtocolGuid) != nullptr;
    }
  }
  EXPECT_TRUE(FileSystem);

  // Unregistering takes the disk (and what was built on it) away; the memory is the caller's.
  auto *Protocol = Machine.LocateProtocol<EFI_RAM_DISK_PROTOCOL>(gEfiRamDiskProtocolGuid);
  ASSERT_NE(Protocol, nullptr);
  // Unregistering destroys the handle that owns the path, so the bytes are copied first. The
  // second Unregister below needs them after the handle is gone.
  std::vector<uint8_t> Copy = Emulator::Bus::PathBytes::From(
                                  Machine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(RamDisk, gEfiDevicePathProtocolGuid))
                                  .Finish();
  auto *CopyPath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy.data());
  EXPECT_EQ(Protocol->Unregister(CopyPath), EFI_SUCCESS);
  EXPECT_FALSE(Machine.IsHandle(RamDisk));
  for (const std::string &Text : Paths()) EXPECT_EQ(Text.find("VirtualDisk("), std::string::npos) << Text;
  EXPECT_EQ(Protocol->Unregister(CopyPath), EFI_NOT_FOUND);
  // Comes after unregistering, while no disk uses the pages any more. Success also shows that
  // Unregister did not free them itself.
  EXPECT_EQ(Bs.FreePages(Pages, PageCount), EFI_SUCCESS);
}

TEST_F(BusFixture, RamDiskRegistrationChecks) {
  // A bare root bridge is enough, and no driver is connected: the RAM disk protocol is there as
  // soon as the machine is built.
  ASSERT_EQ(Build("[[device]]\nkind = \"pci-root\"\n"), "");
  auto *Protocol = Machine.LocateProtocol<EFI_RAM_DISK_PROTOCOL>(gEfiRamDiskProtocolGuid);
  ASSERT_NE(Protocol, nullptr);
  std::vector<uint8_t> Memory(8192);
  const UINT64 Base = reinterpret_cast<UINT64>(Memory.data());
  EFI_GUID Unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  // The rows cover in turn a zero size, a null base, a null type, a range past the end of the
  // address space, a disk smaller than a block and an unknown type. For the wrapping row, 2^64 -
  // 101 plus 8192 comes round to 8091.
  struct Case {
    UINT64 Base;
    UINT64 Size;
    EFI_GUID *Type;
    EFI_STATUS Status;
  } Cases[] = {
      {Base, 0, &gEfiVirtualDiskGuid, EFI_INVALID_PARAMETER},
      {0, 8192, &gEfiVirtualDiskGuid, EFI_INVALID_PARAMETER},
      {Base, 8192, nullptr, EFI_INVALID_PARAMETER},
      {~0ULL - 100, 8192, &gEfiVirtualDiskGuid, EFI_INVALID_PARAMETER},  // wraps
      {Base, 1024, &gEfiVirtualCdGuid, EFI_INVALID_PARAMETER},           // less than one CD block
      {Base, 8192, &Unknown, EFI_UNSUPPORTED},
  };
  for (const Case &Item : Cases) {
    EXPECT_EQ(Protocol->Register(Item.Base, Item.Size, Item.Type, nullptr, &Path), Item.Status);
  }
  // CD blocks are 2048 bytes, so 8192 bytes make 4 blocks and LastBlock is 3. No parent path is
  // passed, so the returned path stands on its own.
  ASSERT_EQ(Protocol->Register(Base, 8192, &gEfiVirtualCdGuid, nullptr, &Path), EFI_SUCCESS);
  auto *Blocks = ProtocolAt<EFI_BLOCK_IO_PROTOCOL>(Emulator::Bus::PathText(Path), gEfiBlockIoProtocolGuid);
  ASSERT_NE(Blocks, nullptr);
  EXPECT_EQ(Blocks->Media->BlockSize, 2048u);
  EXPECT_EQ(Blocks->Media->LastBlock, 3u);
  // The same range and type would give the same path, so the second registration is refused. It
  // gets its own pointer because Path is still needed to unregister and to be freed.
  EFI_DEVICE_PATH_PROTOCOL *Again = nullptr;
  EXPECT_EQ(Protocol->Register(Base, 8192, &gEfiVirtualCdGuid, nullptr, &Again), EFI_ALREADY_STARTED);
  EXPECT_EQ(Protocol->Unregister(Path), EFI_SUCCESS);
  // The path returned by Register belongs to the caller. It is freed last, since Unregister reads
  // it to find the disk.
  Machine.FreePool(Path);
}

}  // namespace

}  // namespace BusTest
