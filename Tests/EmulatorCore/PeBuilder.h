// Small PE32+ images made in the test itself: a few sections of hand-assembled x64 code and
// data, DIR64 relocations, and every header field at hand, so a test can damage exactly one
// thing and see the loader refuse it.
#pragma once

#include "Pe/PeImage.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace CoreTest {

struct PeSectionSpec {
  std::string Name;
  std::vector<uint8_t> Data;
  uint32_t VirtualSize = 0;               // 0: the size of Data
  uint32_t Characteristics = 0xE0000020;  // code, readable, writable, executable
};

struct PeSpec {
  uint16_t Machine = Emulator::Pe::MachineX64;
  uint16_t Subsystem = Emulator::Pe::SubsystemEfiApplication;
  uint16_t Characteristics = 0x0022;  // executable, large-address aware
  uint32_t FileAlignment = 0x200;
  uint32_t SectionAlignment = 0x1000;
  uint64_t ImageBase = 0x140000000;
  std::vector<PeSectionSpec> Sections;
  uint32_t EntrySection = 0;  // the entry point is the start of this section
  // DIR64 relocations, as (section index, offset in the section); a .reloc section is added
  // when there are any or when RelocationDirectory is set.
  std::vector<std::pair<uint32_t, uint32_t>> Dir64;
  bool RelocationDirectory = true;
  uint8_t FilePadding = 0;  // fills the file beyond each section's data up to the file alignment
};

// The image and where its parts are, for tests that damage one.
struct BuiltPe {
  std::vector<uint8_t> Bytes;
  std::vector<uint32_t> SectionRvas;
  size_t FileHeaderOffset = 0;
  size_t OptionalHeaderOffset = 0;
  size_t SectionTableOffset = 0;
  size_t RelocationFileOffset = 0;  // file offset of the first relocation block (0: none)
  uint32_t SizeOfImage = 0;

  template <class T>
  void Put(size_t Offset, T Value) {
    std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));
  }
  template <class T>
  T Get(size_t Offset) const {
    T Value;
    std::memcpy(&Value, Bytes.data() + Offset, sizeof(Value));
    return Value;
  }
  size_t OptionalField(size_t FieldOffset) const { return OptionalHeaderOffset + FieldOffset; }
  size_t SectionField(size_t Index, size_t FieldOffset) const {
    return SectionTableOffset + Index * sizeof(Emulator::Pe::SectionHeader) + FieldOffset;
  }
};

inline uint32_t AlignUp(uint32_t Value, uint32_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

inline BuiltPe BuildPe(PeSpec Spec) {
  namespace Pe = Emulator::Pe;
  BuiltPe Out;
  const bool WithRelocations = Spec.RelocationDirectory || !Spec.Dir64.empty();
  const size_t SectionCount = Spec.Sections.size() + (WithRelocations ? 1 : 0);
  Out.FileHeaderOffset = 0x40 + 4;
  Out.OptionalHeaderOffset = Out.FileHeaderOffset + sizeof(Pe::FileHeader);
  const size_t OptionalSize = sizeof(Pe::OptionalHeader64) + Pe::MaximumDirectories * sizeof(Pe::DataDirectory);
  Out.SectionTableOffset = Out.OptionalHeaderOffset + OptionalSize;
  const uint32_t SizeOfHeaders =
      AlignUp(uint32_t(Out.SectionTableOffset + SectionCount * sizeof(Pe::SectionHeader)), Spec.FileAlignment);

  // Section RVAs first: the relocation blocks need them.
  uint32_t Rva = AlignUp(SizeOfHeaders, Spec.SectionAlignment);
  for (const PeSectionSpec &Section : Spec.Sections) {
    Out.SectionRvas.push_back(Rva);
    const uint32_t Size = Section.VirtualSize != 0 ? Section.VirtualSize : uint32_t(Section.Data.size());
    Rva = AlignUp(Rva + std::max<uint32_t>(Size, 1), Spec.SectionAlignment);
  }
  if (WithRelocations) {
    // One block per relocation keeps the builder simple; the loader sees a well-formed table.
    PeSectionSpec Reloc{".reloc", {}, 0, 0x42000040};
    for (const auto &[Index, Offset] : Spec.Dir64) {
      const uint32_t Target = Out.SectionRvas[Index] + Offset;
      const uint32_t Page = Target & ~0xFFFu;
      const uint16_t Entries[2] = {uint16_t((Pe::RelocationDir64 << 12) | (Target & 0xFFF)), 0};
      Pe::BaseRelocationBlock Block{Page, uint32_t(sizeof(Block) + sizeof(Entries))};
      const auto *Raw = reinterpret_cast<const uint8_t *>(&Block);
      Reloc.Data.insert(Reloc.Data.end(), Raw, Raw + sizeof(Block));
      Raw = reinterpret_cast<const uint8_t *>(Entries);
      Reloc.Data.insert(Reloc.Data.end(), Raw, Raw + sizeof(Entries));
    }
    if (Reloc.Data.empty()) Reloc.Data = {0, 0, 0, 0, 8, 0, 0, 0};  // one empty block
    Out.SectionRvas.push_back(Rva);
    Rva = AlignUp(Rva + uint32_t(Reloc.Data.size()), Spec.SectionAlignment);
    Spec.Sections.push_back(std::move(Reloc));
  }
  Out.SizeOfImage = Rva;

  std::vector<uint8_t> &File = Out.Bytes;
  File.assign(SizeOfHeaders, 0);
  Pe::DosHeader Dos{};
  Dos.Magic = Pe::DosMagic;
  Dos.NewHeaderOffset = 0x40;
  std::memcpy(File.data(), &Dos, sizeof(Dos));
  Out.Put<uint32_t>(0x40, Pe::PeSignature);
  Pe::FileHeader Coff{};
  Coff.Machine = Spec.Machine;
  Coff.NumberOfSections = uint16_t(SectionCount);
  Coff.SizeOfOptionalHeader = uint16_t(OptionalSize);
  Coff.Characteristics = Spec.Characteristics;
  std::memcpy(File.data() + Out.FileHeaderOffset, &Coff, sizeof(Coff));
  Pe::OptionalHeader64 Optional{};
  Optional.Magic = Pe::OptionalMagicPe32Plus;
  Optional.AddressOfEntryPoint = Out.SectionRvas.at(Spec.EntrySection);
  Optional.ImageBase = Spec.ImageBase;
  Optional.SectionAlignment = Spec.SectionAlignment;
  Optional.FileAlignment = Spec.FileAlignment;
  Optional.SizeOfImage = Out.SizeOfImage;
  Optional.SizeOfHeaders = SizeOfHeaders;
  Optional.Subsystem = Spec.Subsystem;
  Optional.NumberOfRvaAndSizes = Pe::MaximumDirectories;
  std::memcpy(File.data() + Out.OptionalHeaderOffset, &Optional, sizeof(Optional));
  if (WithRelocations) {
    const Pe::DataDirectory Relocations{Out.SectionRvas.back(), uint32_t(Spec.Sections.back().Data.size())};
    std::memcpy(File.data() + Out.OptionalHeaderOffset + sizeof(Optional) +
                    Pe::DirectoryBaseRelocation * sizeof(Pe::DataDirectory),
                &Relocations, sizeof(Relocations));
  }
  for (size_t Index = 0; Index < Spec.Sections.size(); Index++) {
    const PeSectionSpec &Section = Spec.Sections[Index];
    Pe::SectionHeader Header{};
    std::memcpy(Header.Name, Section.Name.data(), std::min<size_t>(Section.Name.size(), 8));
    Header.VirtualSize = Section.VirtualSize != 0 ? Section.VirtualSize : uint32_t(Section.Data.size());
    Header.VirtualAddress = Out.SectionRvas[Index];
    Header.SizeOfRawData = AlignUp(uint32_t(Section.Data.size()), Spec.FileAlignment);
    Header.PointerToRawData = Section.Data.empty() ? 0 : uint32_t(File.size());
    Header.Characteristics = Section.Characteristics;
    if (Section.Data.empty()) Header.SizeOfRawData = 0;
    std::memcpy(File.data() + Out.SectionField(Index, 0), &Header, sizeof(Header));
    if (WithRelocations && Index + 1 == Spec.Sections.size()) Out.RelocationFileOffset = File.size();
    if (Section.Data.empty()) continue;
    File.insert(File.end(), Section.Data.begin(), Section.Data.end());
    File.resize(Header.PointerToRawData + Header.SizeOfRawData, Spec.FilePadding);
  }
  return Out;
}

// x64 machine code, byte by byte, with the few encodings the tests need.
struct Code {
  std::vector<uint8_t> Bytes;
  Code &Emit(std::initializer_list<uint8_t> Values) {
    Bytes.insert(Bytes.end(), Values);
    return *this;
  }
  Code &Imm32(uint32_t Value) {
    for (int Shift = 0; Shift < 32; Shift += 8) Bytes.push_back(uint8_t(Value >> Shift));
    return *this;
  }
  // An instruction that ends in a 32-bit or 64-bit immediate or displacement.
  Code &Emit32(std::initializer_list<uint8_t> Values, uint32_t Value) { return Emit(Values).Imm32(Value); }
  Code &Emit64(std::initializer_list<uint8_t> Values, uint64_t Value) { return Emit(Values).Imm64(Value); }
  Code &Imm64(uint64_t Value) {
    for (int Shift = 0; Shift < 64; Shift += 8) Bytes.push_back(uint8_t(Value >> Shift));
    return *this;
  }
  // rip-relative displacement to Target (an offset in the same section), for an instruction
  // whose remaining bytes after the displacement number Trailing.
  Code &RipTo(uint32_t Target, uint32_t Trailing = 0) { return Imm32(Target - uint32_t(Bytes.size() + 4 + Trailing)); }
};

}  // namespace CoreTest
