// The PE32+ loader and the traps of privileged instructions, with small images assembled in the
// tests (PeBuilder.h): mapping at both section alignments, relocations, zeroed tails, the
// relocation-free rules, writable code, the calling convention, Exit with exit data, unloading;
// a table of malformed images, each refused with its status and message and nothing left behind;
// port I/O, MSRs, halts and faults executed by image code.
#include "CoreFixture.h"
#include "DebugConsole/DebugConsole.h"
#include "PeBuilder.h"
#include "Pe/PeLoader.h"

#include <Protocol/LoadedImage.h>

#include <TestFiles.h>

#include <cpuid.h>
#include <cstddef>
#include <cstring>
#include <functional>

using namespace CoreTest;
namespace Pe = Emulator::Pe;

namespace {

constexpr uint32_t DataOffset = 0x100;  // data of the one-section test programs starts here

// An application of one RWX section: Program's code, then Data at DataOffset.
PeSpec OneSection(const Code &Program, std::vector<uint8_t> Data = {}) {
  PeSectionSpec Text{".text", Program.Bytes};
  if (!Data.empty()) {
    Text.Data.resize(DataOffset, 0xCC);
    Text.Data.insert(Text.Data.end(), Data.begin(), Data.end());
  }
  PeSpec Spec;
  Spec.Sections.push_back(std::move(Text));
  return Spec;
}

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%llX", static_cast<unsigned long long>(Value));
  return Text;
}

const Code ReturnFortyTwo = Code().Emit32({0xB8}, 42).Emit({0xC3});  // mov eax, 42; ret

class PeImages : public CoreFixture {
 protected:
  TestSupport::TemporaryFolder Folder;

  // Loads Bytes as the file Name.efi; EFI_SUCCESS and Image set, or the load's status.
  EFI_STATUS Load(const std::vector<uint8_t> &Bytes, EFI_HANDLE &Image, const char *Name = "Test") {
    const auto File = Folder.Path() / (std::string(Name) + ".efi");
    TestSupport::WriteFile(File, Bytes);
    Image = nullptr;
    return Machine.LoadImageFile(File, Image);
  }
  EFI_HANDLE LoadOrFail(const BuiltPe &Built, const char *Name = "Test") {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Load(Built.Bytes, Image, Name), EFI_SUCCESS) << (Machine.Faults().empty() ? "" : Machine.Faults().back());
    return Image;
  }
  uint8_t *BaseOf(EFI_HANDLE Image) {
    auto *Loaded = Machine.HandleProtocol<EFI_LOADED_IMAGE_PROTOCOL>(Image, gEfiLoadedImageProtocolGuid);
    return Loaded != nullptr ? static_cast<uint8_t *>(Loaded->ImageBase) : nullptr;
  }
  // Runs an image inside a run, so halts and faults end the run instead of the test.
  Emulator::RunEnd RunImage(EFI_HANDLE Image) {
    return Machine.Run([&] { Machine.StartImage(Image); });
  }
};

// ---- Loading ------------------------------------------------------------------------------

class PeAlignments : public PeImages, public ::testing::WithParamInterface<uint32_t> {};

// Sections land at their RVAs for both alignments the format allows for EFI images; the file
// padding past a section's virtual size and its uninitialised tail are zero; the DIR64 field is
// moved by the load delta and the code that reads it sees the image's real address.
TEST_P(PeAlignments, SectionsRelocationsAndTails) {
  // mov rax, [rip + pointer]; ret
  Code Program;
  Program.Emit({0x48, 0x8B, 0x05}).RipTo(DataOffset).Emit({0xC3});
  std::vector<uint8_t> Pointer(8);
  PeSpec Spec = OneSection(Program, Pointer);
  Spec.SectionAlignment = GetParam();
  Spec.FileAlignment = 0x200;
  Spec.FilePadding = 0xEE;
  Spec.Sections[0].VirtualSize = uint32_t(Spec.Sections[0].Data.size());
  Spec.Sections.push_back(PeSectionSpec{".bss", {}, 0x2345, 0xC0000080});
  Spec.Dir64 = {{0, DataOffset}};
  BuiltPe Built = BuildPe(Spec);
  // The pointer names the byte after itself at the preferred base.
  Built.Put<uint64_t>(
      Built.Get<uint32_t>(Built.SectionField(0, offsetof(Pe::SectionHeader, PointerToRawData))) + DataOffset,
      Spec.ImageBase + Built.SectionRvas[0] + DataOffset + 8);

  EFI_HANDLE Image = LoadOrFail(Built);
  ASSERT_NE(Image, nullptr);
  uint8_t *Base = BaseOf(Image);
  ASSERT_NE(Base, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Base) % EFI_PAGE_SIZE, 0u);
  EXPECT_EQ(std::memcmp(Base + Built.SectionRvas[0], Program.Bytes.data(), Program.Bytes.size()), 0);
  const uint8_t *Text = Base + Built.SectionRvas[0];
  const size_t TextSize = Spec.Sections[0].Data.size();
  for (size_t Offset = TextSize; Offset < TextSize + 16; Offset++) EXPECT_EQ(Text[Offset], 0) << Offset;
  const uint8_t *Bss = Base + Built.SectionRvas[1];
  EXPECT_TRUE(std::all_of(Bss, Bss + 0x2345, [](uint8_t Byte) { return Byte == 0; }));
  // The header's ImageBase names where the image is now.
  uint64_t HeaderBase;
  std::memcpy(&HeaderBase, Base + Built.OptionalField(offsetof(Pe::OptionalHeader64, ImageBase)), 8);
  EXPECT_EQ(HeaderBase, reinterpret_cast<uint64_t>(Base));
  EXPECT_EQ(Machine.StartImage(Image), reinterpret_cast<uint64_t>(Base) + Built.SectionRvas[0] + DataOffset + 8);
}

INSTANTIATE_TEST_SUITE_P(Pe, PeAlignments, ::testing::Values(0x200u, 0x1000u));

// The image's pages are writable and executable (some boot programs patch their own code); the
// entry point is called with the stack 16-byte aligned before the call pushed its return
// address; an application's pages are loader code until it returns, a driver's stay.
TEST_F(PeImages, CodeRunsWritableAlignedAndIsFreedAfterwards) {
  // mov byte [rip + target], 0x5A; movzx eax, byte [rip + target]; ret
  Code Patch;
  Patch.Emit({0xC6, 0x05}).RipTo(DataOffset, 1).Emit({0x5A});
  Patch.Emit({0x0F, 0xB6, 0x05}).RipTo(DataOffset).Emit({0xC3});
  EFI_HANDLE Image = LoadOrFail(BuildPe(OneSection(Patch, {0x00})));
  EXPECT_GT(Machine.MemoryInUse(EfiLoaderCode).Pages.Count, 0u);
  EXPECT_EQ(Machine.StartImage(Image), 0x5Au);
  EXPECT_FALSE(Machine.IsHandle(Image));
  EXPECT_EQ(Machine.MemoryInUse(EfiLoaderCode).Pages, Emulator::MemoryUsage{});

  // lea rax, [rsp + 8]; and rax, 15; ret: 0 when the caller's stack was aligned.
  const Code Alignment = Code().Emit({0x48, 0x8D, 0x44, 0x24, 0x08, 0x48, 0x83, 0xE0, 0x0F, 0xC3});
  PeSpec Driver = OneSection(Alignment);
  Driver.Subsystem = Pe::SubsystemEfiBootServiceDriver;
  EFI_HANDLE Resident = LoadOrFail(BuildPe(Driver));
  EXPECT_EQ(Machine.StartImage(Resident), 0u);
  EXPECT_TRUE(Machine.IsHandle(Resident));
  EXPECT_GT(Machine.MemoryInUse(EfiBootServicesCode).Pages.Count, 0u);
  EXPECT_EQ(Machine.MemoryInUse(EfiLoaderCode).Pages, Emulator::MemoryUsage{});
}

// Without a relocation directory an image that does not forbid moving runs wherever it lands
// (such images relocate themselves); one whose relocations were stripped loads at its base or
// not at all.
TEST_F(PeImages, ImagesWithoutRelocations) {
  PeSpec Movable = OneSection(ReturnFortyTwo);
  Movable.RelocationDirectory = false;
  Movable.ImageBase = 0;
  EXPECT_EQ(Machine.StartImage(LoadOrFail(BuildPe(Movable))), 42u);

  PeSpec Fixed = OneSection(ReturnFortyTwo);
  Fixed.RelocationDirectory = false;
  Fixed.Characteristics |= Pe::FileRelocsStripped;
  // A base in free RAM: where a page allocation just was.
  EFI_PHYSICAL_ADDRESS Free = 0;
  ASSERT_EQ(Bs.AllocatePages(AllocateAnyPages, EfiLoaderData, 16, &Free), EFI_SUCCESS);
  ASSERT_EQ(Bs.FreePages(Free, 16), EFI_SUCCESS);
  Fixed.ImageBase = Free;
  EFI_HANDLE Image = LoadOrFail(BuildPe(Fixed));
  EXPECT_EQ(reinterpret_cast<uint64_t>(BaseOf(Image)), Fixed.ImageBase);
  // A second load cannot have the same base, nor can one whose base is no RAM.
  EFI_HANDLE Second = nullptr;
  EXPECT_EQ(Load(BuildPe(Fixed).Bytes, Second), EFI_LOAD_ERROR);
  char Expected[96];
  std::snprintf(Expected, sizeof(Expected), "relocations were stripped and its base address 0x%llX is not free",
                static_cast<unsigned long long>(Free));
  EXPECT_NE(Machine.Faults().back().find(Expected), std::string::npos) << Machine.Faults().back();
  Fixed.ImageBase = 0x6F0000000000;
  EXPECT_EQ(Load(BuildPe(Fixed).Bytes, Second), EFI_LOAD_ERROR);
  EXPECT_EQ(Machine.StartImage(Image), 42u);
}

// The image calls boot services through the system table with the UEFI calling convention:
// AllocatePool for its exit data, then Exit, which unwinds to StartImage with both.
TEST_F(PeImages, ExitWithExitDataFromImageCode) {
  const auto BootServicesField = uint32_t(offsetof(EFI_SYSTEM_TABLE, BootServices));
  const auto AllocatePoolSlot = uint32_t(offsetof(EFI_BOOT_SERVICES, AllocatePool));
  const auto ExitSlot = uint32_t(offsetof(EFI_BOOT_SERVICES, Exit));
  Code Program;
  Program
      .Emit({0x53, 0x56, 0x48, 0x83, 0xEC, 0x38})                     // push rbx; push rsi; sub rsp, 0x38
      .Emit({0x48, 0x89, 0xCB})                                       // mov rbx, rcx (image handle)
      .Emit32({0x48, 0x8B, 0xB2}, BootServicesField)                  // mov rsi, [rdx + BootServices]
      .Emit32({0xB9}, EfiBootServicesData)                            // mov ecx, EfiBootServicesData
      .Emit32({0xBA}, 8)                                              // mov edx, 8
      .Emit({0x4C, 0x8D, 0x44, 0x24, 0x28})                           // lea r8, [rsp + 0x28]
      .Emit32({0xFF, 0x96}, AllocatePoolSlot)                         // call [rsi + AllocatePool]
      .Emit({0x48, 0x8B, 0x44, 0x24, 0x28})                           // mov rax, [rsp + 0x28]
      .Emit({0xC7, 0x00, 'h', 0, 'i', 0})                             // mov dword [rax], u"hi"
      .Emit({0xC7, 0x40, 0x04, 0, 0, 0, 0})                           // mov dword [rax + 4], 0
      .Emit({0x48, 0x89, 0xD9})                                       // mov rcx, rbx
      .Emit64({0x48, 0xBA}, EFI_ABORTED)                              // mov rdx, EFI_ABORTED
      .Emit32({0x41, 0xB8}, 8)                                        // mov r8d, 8
      .Emit({0x49, 0x89, 0xC1})                                       // mov r9, rax
      .Emit32({0xFF, 0x96}, ExitSlot)                                 // call [rsi + Exit]
      .Emit({0x48, 0x83, 0xC4, 0x38, 0x5E, 0x5B, 0x31, 0xC0, 0xC3});  // not reached: return 0
  EFI_HANDLE Image = LoadOrFail(BuildPe(OneSection(Program)));
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  ASSERT_EQ(Bs.StartImage(Image, &Size, &Data), EFI_ABORTED);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(std::u16string(Data), u"hi");
  EXPECT_EQ(Bs.FreePool(Data), EFI_SUCCESS);
  EXPECT_FALSE(Machine.IsHandle(Image));
  EXPECT_EQ(Machine.TotalMemoryInUse().Pages.Count, 0u);
}

// Every malformed image is refused with its status and a message naming what is wrong, and
// leaves no handle, no memory and no loaded image behind.
TEST_F(PeImages, MalformedImagesAreRefused) {
  struct Case {
    const char *Name;
    std::function<void(BuiltPe &)> Damage;
    EFI_STATUS Status;
    const char *Message;
  };
  const auto Optional = [](size_t Field) {
    return [Field](const BuiltPe &Built) { return Built.OptionalField(Field); };
  };
  const Case Cases[] = {
      {"too short", [](BuiltPe &Built) { Built.Bytes.resize(40); }, EFI_LOAD_ERROR, "too short for an MS-DOS header"},
      {"cut in the headers", [](BuiltPe &Built) { Built.Bytes.resize(0x60); }, EFI_LOAD_ERROR,
       "optional header is cut short"},
      {"cut in a section", [](BuiltPe &Built) { Built.Bytes.resize(Built.Bytes.size() - 0x300); }, EFI_LOAD_ERROR,
       "runs past the end of the file"},
      {"no PE signature", [](BuiltPe &Built) { Built.Put<uint32_t>(0x3C, 0x7FFFFFF0); }, EFI_LOAD_ERROR,
       "no PE signature at offset 0x7FFFFFF0"},
      {"IA-32", [](BuiltPe &Built) { Built.Put<uint16_t>(Built.FileHeaderOffset, Pe::MachineI386); }, EFI_UNSUPPORTED,
       "machine type 0x014C is not x64"},
      {"AArch64", [](BuiltPe &Built) { Built.Put<uint16_t>(Built.FileHeaderOffset, Pe::MachineArm64); },
       EFI_UNSUPPORTED, "machine type 0xAA64 is not x64"},
      {"EFI byte code", [](BuiltPe &Built) { Built.Put<uint16_t>(Built.FileHeaderOffset, Pe::MachineEbc); },
       EFI_UNSUPPORTED, "EFI byte code images are not supported"},
      {"PE32", [&](BuiltPe &Built) { Built.Put<uint16_t>(Optional(0)(Built), Pe::OptionalMagicPe32); }, EFI_UNSUPPORTED,
       "a PE32 image"},
      {"console subsystem",
       [&](BuiltPe &Built) { Built.Put<uint16_t>(Optional(offsetof(Pe::OptionalHeader64, Subsystem))(Built), 3); },
       EFI_UNSUPPORTED, "subsystem 3 is not an EFI application or driver"},
      {"odd section alignment",
       [&](BuiltPe &Built) {
         Built.Put<uint32_t>(Optional(offsetof(Pe::OptionalHeader64, SectionAlignment))(Built), 0x300);
       },
       EFI_LOAD_ERROR, "is not a power of two"},
      {"section outside the image",
       [](BuiltPe &Built) {
         Built.Put<uint32_t>(Built.SectionField(0, offsetof(Pe::SectionHeader, VirtualAddress)), 0x7FFFF000);
       },
       EFI_LOAD_ERROR, "section .text (RVA 0x7FFFF000"},
      {"overlapping sections",
       [](BuiltPe &Built) {
         Built.Put<uint32_t>(Built.SectionField(1, offsetof(Pe::SectionHeader, VirtualAddress)), Built.SectionRvas[0]);
       },
       EFI_LOAD_ERROR, "overlaps the headers or the section before it"},
      {"entry outside every section",
       [&](BuiltPe &Built) {
         Built.Put<uint32_t>(Optional(offsetof(Pe::OptionalHeader64, AddressOfEntryPoint))(Built), 0x10);
       },
       EFI_LOAD_ERROR, "the entry point RVA 0x10 lies in no section"},
      {"relocation block too small", [](BuiltPe &Built) { Built.Put<uint32_t>(Built.RelocationFileOffset + 4, 6); },
       EFI_LOAD_ERROR, "has a bad size of 6 bytes"},
      {"relocation block past its directory",
       [](BuiltPe &Built) { Built.Put<uint32_t>(Built.RelocationFileOffset + 4, 0x1000); }, EFI_LOAD_ERROR,
       "has a bad size of 4096 bytes"},
      {"relocation target outside the image",
       [](BuiltPe &Built) { Built.Put<uint32_t>(Built.RelocationFileOffset, 0x7FFFF000); }, EFI_LOAD_ERROR,
       "outside the image"},
      {"HIGHLOW relocation",
       [](BuiltPe &Built) {
         const auto Entry = Built.Get<uint16_t>(Built.RelocationFileOffset + 8);
         Built.Put<uint16_t>(Built.RelocationFileOffset + 8, uint16_t((3u << 12) | (Entry & 0xFFF)));
       },
       EFI_UNSUPPORTED, "relocation type 3 at RVA"},
      {"relocation directory outside the image",
       [&](BuiltPe &Built) {
         Built.Put<uint32_t>(Optional(sizeof(Pe::OptionalHeader64) + 5 * sizeof(Pe::DataDirectory))(Built), 0x7FFFFF00);
       },
       EFI_LOAD_ERROR, "the relocation directory (RVA 0x7FFFFF00"},
      {"stripped relocations at base 0",
       [](BuiltPe &Built) {
         Built.Put<uint16_t>(Built.FileHeaderOffset + offsetof(Pe::FileHeader, Characteristics),
                             Pe::FileRelocsStripped);
         Built.Put<uint32_t>(Built.OptionalField(sizeof(Pe::OptionalHeader64) + 5 * sizeof(Pe::DataDirectory) + 4), 0);
         Built.Put<uint64_t>(Built.OptionalField(offsetof(Pe::OptionalHeader64, ImageBase)), 0);
       },
       EFI_LOAD_ERROR, "its relocations were stripped and its base address 0x0 is not free memory"},
  };
  PeSpec Spec = OneSection(ReturnFortyTwo, std::vector<uint8_t>(0x400, 0x90));
  Spec.Dir64 = {{0, DataOffset}};
  const BuiltPe Valid = BuildPe(Spec);
  const auto Handles = Machine.Handles().size();
  const auto Memory = Machine.TotalMemoryInUse();
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    BuiltPe Damaged = Valid;
    Each.Damage(Damaged);
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Load(Damaged.Bytes, Image, "Damaged"), Each.Status);
    EXPECT_EQ(Image, nullptr);
    ASSERT_FALSE(Machine.Faults().empty());
    EXPECT_EQ(Machine.Faults().back().rfind("LoadImage(Damaged): ", 0), 0u) << Machine.Faults().back();
    EXPECT_NE(Machine.Faults().back().find(Each.Message), std::string::npos) << Machine.Faults().back();
    EXPECT_EQ(Machine.Handles().size(), Handles);
    EXPECT_EQ(Machine.TotalMemoryInUse(), Memory);
  }
  // The undamaged image loads, so every refusal above came from its one change.
  EFI_HANDLE Image = LoadOrFail(Valid);
  EXPECT_EQ(Machine.StartImage(Image), 42u);
}

// A relocation may move any 64-bit field of the image, the headers' too: one over the MS-DOS
// header's last field (which holds the offset of the PE signature) is applied like any other,
// and the header's ImageBase is still found where the file had it, not through the moved offset.
TEST_F(PeImages, RelocationOverTheHeadersKeepsTheImageBaseFieldInPlace) {
  PeSpec Spec = OneSection(ReturnFortyTwo, std::vector<uint8_t>(8));
  Spec.Dir64 = {{0, DataOffset}};
  BuiltPe Built = BuildPe(Spec);
  constexpr uint32_t Field = offsetof(Pe::DosHeader, NewHeaderOffset) - 4;
  Built.Put<uint32_t>(Built.RelocationFileOffset, 0);
  Built.Put<uint16_t>(Built.RelocationFileOffset + sizeof(Pe::BaseRelocationBlock),
                      uint16_t((Pe::RelocationDir64 << 12) | Field));
  const auto Before = Built.Get<uint64_t>(Field);

  EFI_HANDLE Image = LoadOrFail(Built);
  ASSERT_NE(Image, nullptr);
  uint8_t *Base = BaseOf(Image);
  uint64_t Moved, HeaderBase;
  std::memcpy(&Moved, Base + Field, sizeof(Moved));
  std::memcpy(&HeaderBase, Base + Built.OptionalField(offsetof(Pe::OptionalHeader64, ImageBase)), sizeof(HeaderBase));
  EXPECT_EQ(Moved, Before + (reinterpret_cast<uint64_t>(Base) - Spec.ImageBase));
  EXPECT_NE(Moved >> 32, Before >> 32) << "the load moved the signature's offset";
  EXPECT_EQ(HeaderBase, reinterpret_cast<uint64_t>(Base));
  EXPECT_EQ(Machine.StartImage(Image), 42u);
}

// ---- Trapped instructions -----------------------------------------------------------------

// A debug-console write from image code: rep outsb and out through DX reach the log file, and
// the probe read through in answers as the console does.
TEST_F(PeImages, DebugConsoleWriteThroughTrappedOut) {
  const auto Log = Folder.Path() / "debug.log";
  Emulator::DebugConsole::Install(Machine, {true, Log});
  const std::string Message = "hello from PE";
  Code Program;
  Program
      .Emit({0x56, 0x66, 0xBA, 0x02, 0x04})  // push rsi; mov dx, 0x402
      .Emit({0x48, 0x8D, 0x35})
      .RipTo(DataOffset)                            // lea rsi, [rip + message]
      .Emit32({0xB9}, uint32_t(Message.size()))     // mov ecx, length
      .Emit({0xF3, 0x6E})                           // rep outsb
      .Emit({0xB0, '!', 0xEE, 0xB0, '\n', 0xEE})    // out dx, '!'; out dx, '\n'
      .Emit({0xEC, 0x0F, 0xB6, 0xC0, 0x5E, 0xC3});  // in al, dx; movzx eax, al; pop rsi; ret
  EFI_HANDLE Image = LoadOrFail(BuildPe(OneSection(Program, std::vector<uint8_t>(Message.begin(), Message.end()))));
  EXPECT_EQ(Machine.StartImage(Image), Emulator::DebugConsoleProbeAnswer);
  EXPECT_EQ(Machine.LastDebugLine(), "hello from PE!");
  EXPECT_NE(TestSupport::ReadText(Log).find("hello from PE!\n"), std::string::npos);
}

// Port I/O of every form through the platform's port bus, with the widths and registers each
// form uses; string forms move RCX elements and honour the direction flag.
TEST_F(PeImages, PortInstructionsReachThePortBus) {
  std::vector<std::tuple<uint16_t, uint8_t, uint32_t>> Writes;
  Machine.Ports().Register(
      0x80, 8, [](uint16_t Port, uint8_t Width) { return 0x11223344u + Port + Width; },
      [&](uint16_t Port, uint8_t Width, uint32_t Value) { Writes.emplace_back(Port, Width, Value); });
  struct Case {
    const char *Name;
    Code Program;
    uint64_t Result;
    std::vector<std::tuple<uint16_t, uint8_t, uint32_t>> Writes;
  };
  const Case Cases[] = {
      {"in al, imm8",
       Code().Emit({0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xE4, 0x81, 0xC3}),
       0xFFFFFFFFFFFFFFC6,
       {}},
      {"in ax, dx", Code().Emit({0x48, 0x31, 0xC0, 0x66, 0xBA, 0x82, 0x00, 0x66, 0xED, 0xC3}), 0x33C8, {}},
      {"in eax, dx",
       Code().Emit({0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0xBA, 0x83, 0x00, 0xED, 0xC3}),
       0x112233CB,
       {}},
      {"out imm8, al / ax / eax",
       Code().Emit32({0xB8}, 0xA1B2C3D4).Emit({0xE6, 0x80, 0x66, 0xE7, 0x81, 0xE7, 0x82, 0x31, 0xC0, 0xC3}),
       0,
       {{0x80, 1, 0xD4}, {0x81, 2, 0xC3D4}, {0x82, 4, 0xA1B2C3D4}}},
      {"rep outsw upwards",
       Code()
           .Emit({0x56, 0x66, 0xBA, 0x84, 0x00, 0x48, 0x8D, 0x35})
           .RipTo(DataOffset)
           .Emit({0xB9, 2, 0, 0, 0, 0xF3, 0x66, 0x6F})
           .Emit({0x48, 0x89, 0xC8, 0x5E, 0xC3}),  // return rcx (0 after rep)
       0,
       {{0x84, 2, 0x0201}, {0x84, 2, 0x0403}}},
      {"outsb downwards without rep",
       Code()
           .Emit({0x56, 0xFD, 0x66, 0xBA, 0x85, 0x00, 0x48, 0x8D, 0x35})
           .RipTo(DataOffset + 3)
           .Emit({0xB9, 9, 0, 0, 0, 0x6E, 0x6E, 0xFC})  // two single outsb, direction flag set
           .Emit({0x48, 0x89, 0xC8, 0x5E, 0xC3}),       // rcx untouched without rep
       9,
       {{0x85, 1, 0x04}, {0x85, 1, 0x03}}},
      {"rep insd",
       Code()
           .Emit({0x57, 0x66, 0xBA, 0x86, 0x00, 0x48, 0x8D, 0x3D})
           .RipTo(DataOffset)
           .Emit({0xB9, 2, 0, 0, 0, 0xF3, 0x6D})
           .Emit({0x48, 0x8B, 0x05})
           .RipTo(DataOffset)
           .Emit({0x5F, 0xC3}),  // return the 8 bytes read
       (uint64_t(0x11223344 + 0x86 + 4) << 32) | (0x11223344 + 0x86 + 4),
       {}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Writes.clear();
    EFI_HANDLE Image = LoadOrFail(BuildPe(OneSection(Each.Program, {1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_EQ(Machine.StartImage(Image), Each.Result);
    EXPECT_EQ(Writes, Each.Writes);
  }
}

// MSRs read and write as a guest processor's do; hlt ends the run as a halt with the assertion
// line already written; unknown MSRs, bad accesses and invalid instructions end it as a fault
// naming the image, the section and the offset.
TEST_F(PeImages, MsrsHaltsAndFaults) {
  const Code ReadApicBase =
      Code()
          .Emit32({0xB9}, 0x1B)
          .Emit({0x0F, 0x32, 0x48, 0xC1, 0xE2, 0x20, 0x48, 0x09, 0xD0, 0xC3});  // rdmsr; rax = edx:eax
  EXPECT_EQ(Machine.StartImage(LoadOrFail(BuildPe(OneSection(ReadApicBase)))), 0xFEE00900u);
  // wrmsr IA32_PAT, then read it back.
  Code WritePat;
  WritePat.Emit32({0xB9}, 0x277).Emit32({0xB8}, 0x06060606).Emit32({0xBA}, 0x01020304);
  WritePat.Emit({0x0F, 0x30, 0x31, 0xC0, 0x31, 0xD2, 0x0F, 0x32, 0x48, 0xC1, 0xE2, 0x20, 0x48, 0x09, 0xD0, 0xC3});
  EXPECT_EQ(Machine.StartImage(LoadOrFail(BuildPe(OneSection(WritePat)))), 0x0102030406060606u);
  // cli and sti are served and execution goes on.
  const Code Interrupts = Code().Emit({0xFA, 0xFB, 0xB8, 7, 0, 0, 0, 0xC3});
  EXPECT_EQ(Machine.StartImage(LoadOrFail(BuildPe(OneSection(Interrupts)))), 7u);

  const std::string Assertion = "ASSERT Test.cpp(1): Ready\r\n";
  Code Halt;
  Halt.Emit({0x66, 0xBA, 0x02, 0x04, 0x48, 0x8D, 0x35})
      .RipTo(DataOffset)
      .Emit32({0xB9}, uint32_t(Assertion.size()))
      .Emit({0xF3, 0x6E, 0xFA, 0xF4, 0xEB, 0xFC});  // rep outsb; cli; hlt; jmp back to cli
  auto End = RunImage(LoadOrFail(BuildPe(OneSection(Halt, std::vector<uint8_t>(Assertion.begin(), Assertion.end())))));
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::AssertHalt);
  EXPECT_EQ(End.Message, "ASSERT Test.cpp(1): Ready");

  struct Case {
    const char *Name;
    Code Program;
    const char *Message;
  };
  const Case Faults[] = {
      {"unknown MSR", Code().Emit32({0xB9}, 0x12345).Emit({0x0F, 0x32, 0xC3}),
       "Faulty .text+0x5: rdmsr of MSR 0x12345, which this processor does not have (#GP)"},
      {"read-only MSR", Code().Emit32({0xB9}, 0xC0010131).Emit({0x0F, 0x30, 0xC3}),
       "Faulty .text+0x5: wrmsr of MSR 0xC0010131, which is not writable here (#GP)"},
      {"null pointer", Code().Emit({0x48, 0x31, 0xC0, 0x48, 0x8B, 0x00, 0xC3}),
       "Faulty .text+0x3: invalid memory access at address 0x0"},
      {"ud2", Code().Emit({0x90, 0x0F, 0x0B}), "Faulty .text+0x1: invalid instruction (instruction bytes 0F 0B"},
      {"lgdt", Code().Emit({0x0F, 0x01, 0x10}), "Faulty .text+0x0: protected instruction (instruction bytes 0F 01 10"},
  };
  for (const Case &Each : Faults) {
    SCOPED_TRACE(Each.Name);
    End = RunImage(LoadOrFail(BuildPe(OneSection(Each.Program)), "Faulty"));
    EXPECT_EQ(End.Kind, Emulator::RunEndKind::Fault);
    EXPECT_EQ(End.Message.rfind(Each.Message, 0), 0u) << End.Message;
  }
}

// An unloaded image's pages are no memory: code that jumps there, or reads there, ends the run
// as a fault that names the unloaded image and where in it the address lies.
TEST_F(PeImages, UnloadedImagesPagesFaultNamingTheImage) {
  EFI_HANDLE Gone = LoadOrFail(BuildPe(OneSection(ReturnFortyTwo)), "Gone");
  const auto GoneBase = reinterpret_cast<uint64_t>(BaseOf(Gone));
  const uint32_t TextRva = BuildPe(OneSection(ReturnFortyTwo)).SectionRvas[0];
  struct Case {
    const char *Name;
    Code Program;
    std::string Message;
  } Cases[] = {
      {"jumps into it", Code().Emit64({0x48, 0xB8}, GoneBase + TextRva + 5).Emit({0xFF, 0xE0}),  // mov rax; jmp rax
       "Gone (unloaded) .text+0x5: execution in the pages of an unloaded image"},
      {"reads from it", Code().Emit64({0x48, 0xB8}, GoneBase + TextRva).Emit({0x48, 0x8B, 0x00, 0xC3}),
       "Reader .text+0xA: invalid memory access at address 0x" + Hex(GoneBase + TextRva) +
           " (Gone (unloaded) .text+0x0)"},
  };
  // Both images are loaded before the first one runs, so none gets its pages afterwards.
  std::vector<EFI_HANDLE> Images;
  for (const Case &Each : Cases) Images.push_back(LoadOrFail(BuildPe(OneSection(Each.Program)), "Reader"));
  EXPECT_EQ(Machine.StartImage(Gone), 42u);  // an application: unloaded when it returns
  for (size_t Index = 0; Index < Images.size(); Index++) {
    SCOPED_TRACE(Cases[Index].Name);
    const auto End = RunImage(Images[Index]);
    EXPECT_EQ(End.Kind, Emulator::RunEndKind::Fault);
    EXPECT_EQ(End.Message, Cases[Index].Message);
  }
}

// cpuid in image code answers as the host processor does (it is not privileged, so it runs as
// it is): the vendor's first four characters of leaf 0.
TEST_F(PeImages, CpuidAnswersAsTheHost) {
  const Code Vendor =
      Code().Emit({0x53, 0x31, 0xC0, 0x0F, 0xA2, 0x89, 0xD8, 0x5B, 0xC3});  // push rbx; cpuid; eax = ebx
  unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  __cpuid(0, Eax, Ebx, Ecx, Edx);
  EXPECT_EQ(Machine.StartImage(LoadOrFail(BuildPe(OneSection(Vendor)))), Ebx);
}

// The public symbols of a linker map as lld-link writes it, by RVA; lines of other shapes and
// damaged ones are passed over.
TEST(PeMapFile, PublicSymbolsBecomeRvas) {
  const std::string Map =
      " Test\n\n Timestamp is 00000000 (Repro mode)\n\n Preferred load address is 0000000140000000\n\n"
      " Start         Length     Name                   Class\n"
      " 0001:00000000 00000190H .text                   CODE\n\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
      " 0001:00000040       Second                     0000000140001040 f   Test.cpp.obj\n"
      " 0001:00000000       ImageEntryPoint            0000000140001000 f   Test.cpp.obj\n"
      " 0003:00000000       ?gGuid@@3UEFI_GUID@@A      0000000140003000     Test.cpp.obj\n"
      " 0001:00000000       BelowTheBase               0000000130000000     Test.cpp.obj\n"
      " 0001:00000000       NotHex                     00000001400010zz     Test.cpp.obj\n"
      " 0001:0000       Short\n"
      "\n entry point at         0001:00000000\n\n Static symbols\n\n";
  const auto Symbols = Emulator::ReadPeMapFile(Map);
  ASSERT_EQ(Symbols.size(), 3u);
  EXPECT_EQ(Symbols[0].Rva, 0x1000u);
  EXPECT_EQ(Symbols[0].Name, "ImageEntryPoint");
  EXPECT_EQ(Symbols[1].Rva, 0x1040u);
  EXPECT_EQ(Symbols[1].Name, "Second");
  EXPECT_EQ(Symbols[2].Rva, 0x3000u);
  EXPECT_TRUE(Emulator::ReadPeMapFile("no map at all\n").empty());
}

// With the map file of its build beside it, a fault names the symbol it happened in.
TEST_F(PeImages, FaultReportNamesTheSymbolFromTheMapFile) {
  const Code NullRead = Code().Emit({0x90, 0x90, 0x48, 0x31, 0xC0, 0x48, 0x8B, 0x00, 0xC3});  // nop; nop; xor; mov
  const BuiltPe Built = BuildPe(OneSection(NullRead));
  char Map[512];
  std::snprintf(Map, sizeof(Map),
                " Preferred load address is 0000000140000000\n\n  Address  Publics by Value  Rva+Base  Lib:Object\n\n"
                " 0001:00000000       Entry                      %016llX f   Faulty.cpp.obj\n"
                " 0001:00000002       ReadsNull                  %016llX f   Faulty.cpp.obj\n",
                0x140000000ULL + Built.SectionRvas[0], 0x140000000ULL + Built.SectionRvas[0] + 2);
  TestSupport::WriteFile(Folder.Path() / "Faulty.map", std::vector<uint8_t>(Map, Map + std::strlen(Map)));
  const auto End = RunImage(LoadOrFail(Built, "Faulty"));
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::Fault);
  EXPECT_EQ(End.Message, "Faulty .text+0x5 (ReadsNull+0x3): invalid memory access at address 0x0");
}

// A boot loader's hand-over: GetMemoryMap, ExitBootServices with the map's key, then either a
// return into the firmware or the kernel's first privileged instruction. Either way the run ends
// as the operating system taking over, not as a fault.
TEST_F(PeImages, ExitBootServicesHandsTheMachineOver) {
  const auto BootServicesField = uint32_t(offsetof(EFI_SYSTEM_TABLE, BootServices));
  const auto GetMemoryMapSlot = uint32_t(offsetof(EFI_BOOT_SERVICES, GetMemoryMap));
  const auto ExitBootServicesSlot = uint32_t(offsetof(EFI_BOOT_SERVICES, ExitBootServices));
  auto HandOver = [&](std::initializer_list<uint8_t> After) {
    Code Program;
    Program
        .Emit({0x53, 0x56, 0x57, 0x48, 0x83, 0xEC, 0x60})  // push rbx, rsi, rdi; sub rsp, 0x60
        .Emit({0x48, 0x89, 0xCB})                          // mov rbx, rcx (image handle)
        .Emit32({0x48, 0x8B, 0xB2}, BootServicesField)     // mov rsi, [rdx + BootServices]
        .Emit32({0x48, 0xC7, 0x44, 0x24, 0x30}, 0x1000)    // map size [rsp + 0x30] = 4096
        .Emit({0x48, 0x8D, 0x4C, 0x24, 0x30})              // lea rcx, [rsp + 0x30]
        .Emit({0x48, 0x8D, 0x15})
        .RipTo(DataOffset)                           // lea rdx, [rip + map buffer]
        .Emit({0x4C, 0x8D, 0x44, 0x24, 0x38})        // lea r8, [rsp + 0x38] (map key)
        .Emit({0x4C, 0x8D, 0x4C, 0x24, 0x40})        // lea r9, [rsp + 0x40] (descriptor size)
        .Emit({0x48, 0x8D, 0x44, 0x24, 0x48})        // lea rax, [rsp + 0x48] (version)
        .Emit({0x48, 0x89, 0x44, 0x24, 0x20})        // fifth argument: mov [rsp + 0x20], rax
        .Emit32({0xFF, 0x96}, GetMemoryMapSlot)      // call [rsi + GetMemoryMap]
        .Emit({0x48, 0x89, 0xD9})                    // mov rcx, rbx
        .Emit({0x48, 0x8B, 0x54, 0x24, 0x38})        // mov rdx, [rsp + 0x38] (map key)
        .Emit32({0xFF, 0x96}, ExitBootServicesSlot)  // call [rsi + ExitBootServices]
        .Emit(After);
    return BuildPe(OneSection(Program, std::vector<uint8_t>(0x1000)));
  };
  struct Case {
    const char *Name;
    std::initializer_list<uint8_t> After;
    const char *Message;
  } Cases[] = {
      {"returns",
       {0x48, 0x83, 0xC4, 0x60, 0x5F, 0x5E, 0x5B, 0xC3},  // add rsp, 0x60; pop rdi, rsi, rbx; ret
       "Loader returned after ExitBootServices"},
      {"runs a kernel", {0x0F, 0x01, 0x10}, "Loader .text+0x"},  // lgdt [rax]
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Emulator::Platform Fresh;
    Emulator::PlatformScope FreshScope(Fresh);
    const auto File = Folder.Path() / "Loader.efi";
    TestSupport::WriteFile(File, HandOver(Each.After).Bytes);
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(Fresh.LoadImageFile(File, Image), EFI_SUCCESS);
    const auto End = Fresh.Run([&] { Fresh.StartImage(Image); });
    EXPECT_EQ(End.Kind, Emulator::RunEndKind::OperatingSystem) << End.Describe();
    EXPECT_EQ(End.Message.rfind(Each.Message, 0), 0u) << End.Message;
    EXPECT_EQ(Fresh.SystemTable().BootServices, nullptr);
    EXPECT_TRUE(Fresh.Faults().empty());
  }
}

}  // namespace
