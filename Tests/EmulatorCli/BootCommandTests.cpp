// `emu boot` end to end: creating, listing and editing load options on a store, the listing
// compared line by line with what efibootmgr shows for the same store, and created options
// seen by the firmware's boot manager library in a run of the default machine.
#include "EmuProcess.h"

#include "DevicePath/DevicePathText.h"
#include "Storage/DiskImageMaker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

namespace Emulator {
namespace {

using Storage::PartitionScheme;

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Result.push_back(Line);
  return Result;
}

uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, Bytes.data() + Offset, 4);
  return Value;
}
uint64_t Le64(const std::vector<uint8_t> &Bytes, size_t Offset) {
  uint64_t Value;
  std::memcpy(&Value, Bytes.data() + Offset, 8);
  return Value;
}
std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

class BootCommand : public StoreTool {
 protected:
  // Runs emu and expects it to succeed.
  std::string Ok(std::vector<std::string> Arguments) {
    auto Result = Emu(Arguments);
    EXPECT_EQ(Result.ExitCode, 0) << Arguments.front() << " " << (Arguments.size() > 1 ? Arguments[1] : "") << "\n"
                                  << Result.Err;
    return Result.Out;
  }
  // A disk image with two FAT partitions; the loader goes on the second.
  std::filesystem::path MakeDisk(PartitionScheme Scheme, const std::string &Name) {
    Storage::FatImageSpec Fat;
    Fat.Size = 2u << 20;
    std::vector<uint8_t> Volume;
    std::string Error;
    EXPECT_TRUE(Storage::MakeFatImage(Fat, Volume, Error)) << Error;
    Storage::DiskSpec Spec;
    Spec.Scheme = Scheme;
    Spec.Partitions = {{Volume, 0, true}, {Volume, 0, false}};
    Spec.Seed = 7;
    std::vector<uint8_t> Image;
    EXPECT_TRUE(Storage::MakePartitionedImage(Spec, Image, Error)) << Error;
    auto File = Scratch.Path() / Name;
    WriteFile(File, Image);
    return File;
  }

  // The hard-drive node text of a partition, read from the table's bytes themselves: the GPT
  // entry array at block 2 (unique GUID, first and last block), or the MBR's disk signature and
  // partition entries.
  static std::string PartitionText(const std::filesystem::path &Disk, unsigned Number) {
    auto Image = ReadFile(Disk);
    if (Image[450] == 0xEE) {  // protective MBR
      const size_t Entry = 2 * 512 + (Number - 1) * 128;
      EFI_GUID Unique;
      std::memcpy(&Unique, Image.data() + Entry + 16, sizeof Unique);
      const uint64_t First = Le64(Image, Entry + 32), Last = Le64(Image, Entry + 40);
      return "HD(" + std::to_string(Number) + ",GPT," + GuidToText(Unique) + "," + Hex(First) + "," +
             Hex(Last - First + 1) + ")";
    }
    const size_t Entry = 446 + (Number - 1) * 16;
    return "HD(" + std::to_string(Number) + ",MBR," + Hex(Le32(Image, 440)) + "," + Hex(Le32(Image, Entry + 8)) + "," +
           Hex(Le32(Image, Entry + 12)) + ")";
  }
};

// Each kind of create gives the option its listing shows, and the newest option boots first.
TEST_F(BootCommand, CreateBuildsTheOptionsItLists) {
  const auto Gpt = MakeDisk(PartitionScheme::Gpt, "gpt.img");
  const auto Mbr = MakeDisk(PartitionScheme::Mbr, "mbr.img");
  struct Case {
    std::vector<std::string> Arguments;
    std::string Line;
  } Cases[] = {
      {{"--disk", Gpt.string(), "--partition", "2", "--label", "Debian", "--data", "root=/dev/sda2 \"quiet\""},
       "Boot0000* Debian\t" + PartitionText(Gpt, 2) + "/\\EFI\\BOOT\\BOOTX64.EFI\t\"root=/dev/sda2 \\\"quiet\\\"\""},
      // Slashes in the loader become backslashes, and the path starts at the root.
      {{"--disk", Mbr.string(), "--loader", "EFI/Linux/linux.efi", "--inactive"},
       "Boot0001  Linux\t" + PartitionText(Mbr, 1) + "/\\EFI\\Linux\\linux.efi"},
      {{"--path", "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", "--label", "SATA", "--data-hex", "4EAC0881 119F"},
       "Boot0002* SATA\tPciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)\t4EAC0881119F"},
      // UCS-2 text that ends in a NUL shows the NUL; text with control characters is hex.
      {{"--path", "Pci(0x1,0x0)", "--data-hex", "41 00 0A 00"}, "Boot0003* Linux\tPci(0x1,0x0)\t41000A00"},
      {{"--path", "VenHw(11111111-2222-3333-4444-555555555555)", "--number", "1f", "--data-hex", "41 00 00 00"},
       "Boot001F* Linux\tVenHw(11111111-2222-3333-4444-555555555555)\t\"A\\0\""},
  };
  std::string Expected;
  for (const Case &Each : Cases) {
    std::vector<std::string> Arguments = {"boot", "create"};
    Arguments.insert(Arguments.end(), Each.Arguments.begin(), Each.Arguments.end());
    auto Result = Emu(Arguments);
    ASSERT_EQ(Result.ExitCode, 0) << Each.Line << "\n" << Result.Err;
    Expected += Each.Line + "\n";
  }
  EXPECT_EQ(Ok({"boot"}), "BootOrder: 001F,0003,0002,0001,0000\n" + Expected);
}

// A new option takes a number that no option variable uses, even one that no order names (the
// library's own choice looks at the order and BootNext only), nor BootNext.
TEST_F(BootCommand, CreateNeverReusesTheNumberOfAnExistingOption) {
  Ok({"boot", "create", "--path", "Pci(0x1,0x0)", "--label", "Orphan"});
  Ok({"var", "delete", "BootOrder"});
  Ok({"var", "set", "BootNext", "--hex", "0100"});
  const auto Orphan = Store()->Find(u"Boot0000", VariableGlobalGuid)->Data;
  Ok({"boot", "create", "--path", "Pci(0x2,0x0)", "--label", "New"});
  EXPECT_EQ(Store()->Find(u"Boot0000", VariableGlobalGuid)->Data, Orphan);
  EXPECT_EQ(Ok({"boot"}),
            "BootNext: 0001\n"
            "BootOrder: 0002\n"
            "Boot0000* Orphan\tPci(0x1,0x0)\n"
            "Boot0002* New\tPci(0x2,0x0)\n");
}

// How efibootmgr (version 17) writes an IPv4 node, which is not the firmware's text form
// IPv4(remote,protocol,DHCP|Static,local,gateway,mask): "IPv4(", the local address, ":port" when
// the local port is not 0, then the remote address with no separator before it, ":port" when
// the remote port is not 0, ",", the protocol number in hex digits without "0x", ",", the
// static flag as 0 or 1, ")"; gateway and subnet mask are left out. Node is the whole node.
std::string EfibootmgrIpv4(const std::vector<uint8_t> &Node) {
  auto Address = [&](size_t At, size_t PortAt) {
    std::string Text = std::to_string(Node[At]) + "." + std::to_string(Node[At + 1]) + "." +
                       std::to_string(Node[At + 2]) + "." + std::to_string(Node[At + 3]);
    const unsigned Port = Node[PortAt] | Node[PortAt + 1] << 8;
    return Port != 0 ? Text + ":" + std::to_string(Port) : Text;
  };
  char Protocol[8];
  std::snprintf(Protocol, sizeof(Protocol), "%x", unsigned(Node[16] | Node[17] << 8));
  return "IPv4(" + Address(4, 12) + Address(8, 14) + "," + Protocol + "," + std::to_string(Node[18]) + ")";
}

// The IPv4 nodes of a device path, each whole.
std::vector<std::vector<uint8_t>> Ipv4Nodes(const std::vector<uint8_t> &Path) {
  std::vector<std::vector<uint8_t>> Nodes;
  for (size_t At = 0; At + 4 <= Path.size() && Path[At] != 0x7F;) {
    const size_t Length = Path[At + 2] | Path[At + 3] << 8;
    if (Length < 4 || Length > Path.size() - At) break;
    if (Path[At] == 3 && Path[At + 1] == 12 && Length >= 19)
      Nodes.emplace_back(Path.begin() + std::ptrdiff_t(At), Path.begin() + std::ptrdiff_t(At + Length));
    At += Length;
  }
  return Nodes;
}

// `efibootmgr -v` on the exported store and `emu boot` on the store agree line by line. The
// two tools write some device-path nodes differently (efibootmgr: "Pci(0x1f,0x2)",
// "Sata(0,65535,0)", "File(\EFI\...)"; emu: the firmware's text forms), and efibootmgr shows
// optional data as its bytes with "." for the unprintable ones: a path is the same when both
// texts read back to the same bytes, and the data when efibootmgr's rendering of emu's bytes
// is what efibootmgr printed. IPv4 nodes efibootmgr writes in a form of its own that does not
// read back (EfibootmgrIpv4): each must be that form of emu's node. An NVMe node's EUI-64 both
// write as its octets in the order the node holds them.
TEST_F(BootCommand, ListingAgreesWithEfibootmgr) {
  const auto Gpt = MakeDisk(PartitionScheme::Gpt, "gpt.img");
  const auto Mbr = MakeDisk(PartitionScheme::Mbr, "mbr.img");
  Ok({"boot", "create", "--disk", Gpt.string(), "--label", "Fedora", "--data", "initrd=\\initramfs.img quiet"});
  Ok({"boot", "create", "--disk", Mbr.string(), "--partition", "2", "--label", "Windows", "--loader",
      "\\EFI\\Microsoft\\Boot\\bootmgfw.efi", "--data-hex", "57494E444F5753000100000088000000"});
  Ok({"boot", "create", "--path",
      "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/" + PartitionText(Gpt, 1) + "/\\EFI\\BOOT\\BOOTX64.EFI",
      "--label", "Full path", "--inactive"});
  Ok({"boot", "create", "--path", "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)", "--label", "USB", "--number", "000A"});
  Ok({"boot", "create", "--path", "PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x1,00-11-22-33-44-55-66-77)", "--label", "NVMe"});
  Ok({"boot", "create", "--path",
      "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/"
      "IPv4(192.168.0.1:69,UDP,Static,192.168.0.2:1024,192.168.0.254,255.255.255.0)",
      "--label", "TFTP"});
  Ok({"boot", "create", "--path",
      "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)", "--label",
      "PXE"});
  Ok({"boot", "create", "--driver", "--path", "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)", "--label", "NIC",
      "--data-hex", "00FF"});
  Ok({"boot", "timeout", "3"});
  Ok({"boot", "next", "0001"});
  Ok({"var", "set", "BootCurrent", "--hex", "0200"});
  const auto Folder = Scratch.Path() / "efivars";
  Ok({"var", "export", Folder.string()});

  auto BackToBytes = [](const std::string &Data) {
    std::vector<uint8_t> Bytes;
    if (Data.empty()) return Bytes;
    if (Data.front() != '"') {
      for (size_t Index = 0; Index + 1 < Data.size(); Index += 2)
        Bytes.push_back(static_cast<uint8_t>(std::stoi(Data.substr(Index, 2), nullptr, 16)));
      return Bytes;
    }
    for (size_t Index = 1; Index + 1 < Data.size(); Index++) {
      char Unit = Data[Index];
      if (Unit == '\\') Unit = Data[++Index] == '0' ? '\0' : Data[Index];
      Bytes.insert(Bytes.end(), {static_cast<uint8_t>(Unit), 0});
    }
    return Bytes;
  };
  auto Dotted = [](const std::vector<uint8_t> &Bytes) {
    std::string Text;
    for (uint8_t Byte : Bytes) Text += Byte >= 0x20 && Byte < 0x7F ? char(Byte) : '.';
    return Text;
  };
  const std::regex FileNode(R"(File\(([^)]*)\))");

  for (const char *Driver : {"", "-r"}) {
    std::vector<std::string> EmuArguments = {"boot"}, ToolArguments = {"-v"};
    if (*Driver) {
      EmuArguments.push_back(Driver);
      ToolArguments.push_back(Driver);
    }
    const auto Ours = Lines(Ok(EmuArguments));
    auto Tool = RunProgram(Scratch, "efibootmgr", ToolArguments, {"EFIVARFS_PATH=" + Folder.string() + "/"});
    ASSERT_EQ(Tool.ExitCode, 0) << "efibootmgr (install it with Scripts/setup.sh): " << Tool.Err;
    const auto Theirs = Lines(Tool.Out);
    ASSERT_EQ(Ours.size(), Theirs.size()) << "emu:\n" << Ok(EmuArguments) << "efibootmgr:\n" << Tool.Out;
    for (size_t Index = 0; Index < Ours.size(); Index++) {
      const std::string &Line = Ours[Index];
      const size_t Tab = Line.find('\t');
      if (Tab == std::string::npos) {
        EXPECT_EQ(Line, Theirs[Index]);
        continue;
      }
      // "Boot0001* Description" before the tab is the same text.
      ASSERT_EQ(Line.substr(0, Tab + 1), Theirs[Index].substr(0, Tab + 1));
      const size_t DataTab = Line.find('\t', Tab + 1);
      const std::string Path =
          Line.substr(Tab + 1, DataTab == std::string::npos ? std::string::npos : DataTab - Tab - 1);
      const std::string Data = DataTab == std::string::npos ? "" : Line.substr(DataTab + 1);
      const std::string Suffix = Dotted(BackToBytes(Data));
      std::string TheirPath = Theirs[Index].substr(Tab + 1);
      ASSERT_TRUE(TheirPath.ends_with(Suffix)) << Theirs[Index] << "\n" << Line;
      TheirPath = std::regex_replace(TheirPath.substr(0, TheirPath.size() - Suffix.size()), FileNode, "$1");
      auto OurBytes = DevicePathFromText(Path);
      ASSERT_TRUE(OurBytes) << Path;
      std::smatch OurIpv4;
      std::string OurRest = Path;
      for (const std::vector<uint8_t> &Node : Ipv4Nodes(*OurBytes)) {
        ASSERT_TRUE(std::regex_search(OurRest, OurIpv4, std::regex(R"(IPv4\([^)]*\))"))) << Path;
        const size_t At = TheirPath.find(EfibootmgrIpv4(Node));
        ASSERT_NE(At, std::string::npos) << TheirPath << "\nhas no " << EfibootmgrIpv4(Node);
        TheirPath.replace(At, EfibootmgrIpv4(Node).size(), OurIpv4.str());
        OurRest = OurIpv4.suffix();
      }
      auto TheirBytes = DevicePathFromText(TheirPath);
      ASSERT_TRUE(OurBytes && TheirBytes) << Path << "\n" << TheirPath;
      EXPECT_EQ(*OurBytes, *TheirBytes) << Path << "\n" << TheirPath;
    }
  }
}

// Each edit changes what it names and nothing else; the listing after it shows the change.
TEST_F(BootCommand, EditsChangeTheOrderNextTimeoutAndAttributes) {
  for (const char *Label : {"Zero", "One", "Two"}) Ok({"boot", "create", "--path", "Pci(0x1,0x0)", "--label", Label});
  Ok({"boot", "create", "--driver", "--path", "Pci(0x2,0x0)", "--label", "Driver"});
  const std::string Zero = "Boot0000* Zero\tPci(0x1,0x0)\n", One = "Boot0001* One\tPci(0x1,0x0)\n",
                    Two = "Boot0002* Two\tPci(0x1,0x0)\n";
  struct Step {
    std::vector<std::string> Arguments;
    std::string Listing;  // `emu boot` afterwards, `emu boot -r` for the steps on driver options
  } Steps[] = {
      {{"order", "0,1", "2"}, "BootOrder: 0000,0001,0002\n" + Zero + One + Two},
      {{"next", "2"}, "BootNext: 0002\nBootOrder: 0000,0001,0002\n" + Zero + One + Two},
      {{"timeout", "7"}, "BootNext: 0002\nTimeout: 7 seconds\nBootOrder: 0000,0001,0002\n" + Zero + One + Two},
      {{"inactive", "1", "2"},
       "BootNext: 0002\nTimeout: 7 seconds\nBootOrder: 0000,0001,0002\n" + Zero +
           "Boot0001  One\tPci(0x1,0x0)\nBoot0002  Two\tPci(0x1,0x0)\n"},
      {{"delete-next"},
       "Timeout: 7 seconds\nBootOrder: 0000,0001,0002\n" + Zero +
           "Boot0001  One\tPci(0x1,0x0)\nBoot0002  Two\tPci(0x1,0x0)\n"},
      {{"active", "1"},
       "Timeout: 7 seconds\nBootOrder: 0000,0001,0002\n" + Zero + One + "Boot0002  Two\tPci(0x1,0x0)\n"},
      {{"delete-timeout"}, "BootOrder: 0000,0001,0002\n" + Zero + One + "Boot0002  Two\tPci(0x1,0x0)\n"},
      {{"delete", "0,2"}, "BootOrder: 0001\n" + One},
      {{"inactive", "0", "-r"}, "DriverOrder: 0000\nDriver0000  Driver\tPci(0x2,0x0)\n"},
      {{"delete", "0", "-r"}, "No DriverOrder is set\n"},
      {{"delete", "1"}, "No BootOrder is set; firmware will attempt recovery\n"},
  };
  for (const Step &Each : Steps) {
    std::vector<std::string> Arguments = {"boot"};
    Arguments.insert(Arguments.end(), Each.Arguments.begin(), Each.Arguments.end());
    Ok(Arguments);
    const bool Driver = Each.Arguments.back() == "-r";
    EXPECT_EQ(Ok(Driver ? std::vector<std::string>{"boot", "-r"} : std::vector<std::string>{"boot"}), Each.Listing)
        << Each.Arguments.front();
  }
}

// A bad command line exits 2 and a request that cannot be done exits 1, each with a message;
// neither changes the store.
TEST_F(BootCommand, BadRequestsChangeNothing) {
  Ok({"boot", "create", "--path", "Pci(0x1,0x0)", "--label", "Kept"});
  Ok({"var", "set", "Boot0005", "--hex", "01000000 0400 4100"});  // malformed: no terminator
  // A second device path after the first one's end node.
  Ok({"var", "set", "Boot0006", "--hex", "01000000 0E00 0000 010106000001 7FFF0400 7FFF0400"});
  WriteFile(Scratch.Path() / "blank.img", std::vector<uint8_t>(0x10000, 0));
  const auto Gpt = MakeDisk(PartitionScheme::Gpt, "gpt.img");
  const auto Before = ReadFile(StoreFile());
  const std::vector<Refusal> Cases = {
      {{"create"}, 2, "exactly one of --disk or --path"},
      {{"create", "--disk", Gpt.string(), "--path", "Pci(0x1,0x0)"}, 2, "excludes"},
      {{"create", "--loader", "x.efi", "--path", "Pci(0x1,0x0)"}, 2, "requires --disk"},
      {{"create", "--path", "Pci(0x1"}, 2, "is not a device path"},
      {{"create", "--path", "Pci(0x1,0x0)", "--label", ""}, 2, "is not a description"},
      {{"create", "--path", "Pci(0x1,0x0)", "--number", "12345"}, 2, "is not an option number"},
      {{"create", "--path", "Pci(0x1,0x0)", "--data-hex", "123"}, 2, "odd number of digits"},
      {{"create", "--path", "Pci(0x1,0x0)", "--data", "a", "--data-hex", "00"}, 2, "excludes"},
      {{"create", "--path", "Pci(0x1,0x0)", "--data-file", "/nonexistent"}, 2, "cannot read /nonexistent"},
      {{"create", "--disk", "/nonexistent.img"}, 2, "cannot read /nonexistent.img"},
      {{"create", "--disk", Gpt.string(), "--partition", "3"}, 2, "has no partition 3 (it has 1, 2)"},
      {{"create", "--disk", (Scratch.Path() / "blank.img").string()}, 2, "holds no GPT or MBR partition table"},
      {{"create", "--path", "Pci(0x1,0x0)", "--number", "0"}, 1, "Boot0000 is in use already"},
      {{"delete", "7"}, 1, "no Boot0007"},
      {{"delete", "zz"}, 2, "\"zz\" is not an option number"},
      {{"delete", "0,0"}, 2, "0000 is named twice"},
      {{"order", "0", "9"}, 1, "no Boot0009"},
      {{"next", "9"}, 1, "no Boot0009"},
      {{"next", "0", "-r"}, 2, "--driver does not apply"},
      {{"delete-next"}, 1, "BootNext is not set"},
      {{"delete-timeout"}, 1, "Timeout is not set"},
      {{"timeout", "65536"}, 2, "65536"},
      {{"timeout", "-1"}, 2, "-1"},
      {{"active", "5"}, 1, "Boot0005 is not a valid load option"},
      {{"inactive", "6"}, 1, "Boot0006 holds 4 bytes of device paths after its first one"},
      {{"inactive", "0", "-r"}, 1, "no Driver0000"},
      {{"frobnicate"}, 2, "frobnicate"},
  };
  ExpectRefused({"boot"}, Cases);
  EXPECT_EQ(ReadFile(StoreFile()), Before);
  // Malformed options are listed as such, the rest as usual.
  EXPECT_EQ(Ok({"boot"}),
            "BootOrder: 0000\n"
            "Boot0000* Kept\tPci(0x1,0x0)\n"
            "Boot0005? malformed load option (8 bytes)\n"
            "Boot0006* \tPci(0x1,0x0) (+4 bytes of further paths)\n");
}

// The firmware takes a created option as its own: a run of the default machine on the store
// keeps it first in BootOrder beside the options the boot manager library enumerates, and
// removes a stale option that carries the library's auto-created mark for a device that is gone.
TEST_F(BootCommand, FirmwareKeepsCreatedOptions) {
  const std::filesystem::path Sata = std::filesystem::path(EMU_DISK_DIR) / "sata0.img";
  Ok({"boot", "create", "--path", "PciRoot(0x0)/Pci(0x9,0x0)", "--label", "Gone", "--data-hex",
      "4EAC0881119F594D850EE21A522C59B2"});
  Ok({"boot", "create", "--disk", Sata.string(), "--label", "ESP loader", "--data", "console=ttyS0"});
  const std::string Created =
      "Boot0001* ESP loader\t" + PartitionText(Sata, 1) + "/\\EFI\\BOOT\\BOOTX64.EFI\t\"console=ttyS0\"";
  auto Run = RunEmu(Scratch, {"run", "--headless", "--machine", ScratchDefaultMachine(Scratch).string(), "--store",
                              StoreFile().string()});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  const auto Listing = Lines(Ok({"boot"}));
  ASSERT_GE(Listing.size(), 3u);
  EXPECT_TRUE(Listing[0].starts_with("BootOrder: 0001,")) << Listing[0];
  EXPECT_NE(std::find(Listing.begin(), Listing.end(), Created), Listing.end()) << Ok({"boot"});
  bool Enumerated = false;
  for (const std::string &Line : Listing) {
    EXPECT_FALSE(Line.starts_with("Boot0000* Gone")) << "the stale option survived";
    Enumerated = Enumerated || Line.find("* UEFI Foyer Emulated SATA Disk") != std::string::npos;
  }
  EXPECT_TRUE(Enumerated) << Ok({"boot"});
}

}  // namespace
}  // namespace Emulator
