// The machine's ACPI tables: the root pointer's two checksums, every table's checksum, the
// pointers from the root to the tables as they lie in memory, the processors of the MADT, and
// the machine entry's checks.
#include "Acpi/AcpiTables.h"

#include "Core/LittleEndian.h"

#include <Guid/Acpi.h>
#include <IndustryStandard/Acpi.h>

#include <gtest/gtest.h>

#include <cstring>

namespace Emulator {
namespace {

uint8_t SumOf(const uint8_t *Bytes, size_t Length) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
  return Sum;
}

std::string SignatureOf(const uint8_t *Table) { return std::string(reinterpret_cast<const char *>(Table), 4); }

// A table that the root names, checked as an operating system checks it: inside memory it can
// read, its length at least its header, its bytes summing to zero.
const uint8_t *TableAt(uint64_t Address) {
  const auto *Table = reinterpret_cast<const uint8_t *>(Address);
  const uint32_t Length = LittleEndian::Reader({Table, 8}).U32(4);
  EXPECT_GE(Length, sizeof(EFI_ACPI_DESCRIPTION_HEADER)) << SignatureOf(Table);
  EXPECT_EQ(SumOf(Table, Length), 0) << SignatureOf(Table);
  return Table;
}

TEST(AcpiTables, RootPointsAtAValidTableSet) {
  Platform Machine;
  AcpiSettings Settings;
  Settings.OemId = "ACME";
  Settings.Processors = 3;
  ASSERT_EQ(InstallAcpiTables(Machine, Settings), EFI_SUCCESS);
  const auto *Rsdp = static_cast<const uint8_t *>(Machine.FindConfigurationTable(gEfiAcpi20TableGuid));
  ASSERT_NE(Rsdp, nullptr);
  EXPECT_EQ(Machine.FindConfigurationTable(gEfiAcpi10TableGuid), Rsdp);
  EXPECT_EQ(reinterpret_cast<uint64_t>(Rsdp) % 16, 0u);
  const LittleEndian::Reader Root({Rsdp, sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER)});
  EXPECT_EQ(std::memcmp(Rsdp, "RSD PTR ", 8), 0);
  EXPECT_EQ(SumOf(Rsdp, 20), 0);
  EXPECT_EQ(SumOf(Rsdp, 36), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Rsdp + 9), 6), "ACME  ");
  EXPECT_EQ(Rsdp[15], 2) << "revision";
  EXPECT_EQ(Root.U32(20), 36u) << "length";

  // The XSDT and the RSDT list the FADT and the MADT.
  const uint8_t *Xsdt = TableAt(Root.U64(24));
  const uint8_t *Rsdt = TableAt(Root.U32(16));
  ASSERT_EQ(SignatureOf(Xsdt), "XSDT");
  ASSERT_EQ(SignatureOf(Rsdt), "RSDT");
  const LittleEndian::Reader XsdtReader({Xsdt, 52}), RsdtReader({Rsdt, 44});
  ASSERT_EQ(XsdtReader.U32(4), 36u + 2 * 8);
  ASSERT_EQ(RsdtReader.U32(4), 36u + 2 * 4);
  for (int Index = 0; Index < 2; Index++) EXPECT_EQ(XsdtReader.U64(36 + 8 * Index), RsdtReader.U32(36 + 4 * Index));
  const uint8_t *Fadt = TableAt(XsdtReader.U64(36));
  const uint8_t *Madt = TableAt(XsdtReader.U64(44));
  ASSERT_EQ(SignatureOf(Fadt), "FACP");
  ASSERT_EQ(SignatureOf(Madt), "APIC");

  // The FADT: revision 6, hardware-reduced, naming the DSDT and the FACS by both widths.
  const LittleEndian::Reader FadtReader({Fadt, sizeof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE)});
  EXPECT_EQ(FadtReader.U32(4), 276u);
  EXPECT_EQ(Fadt[8], 6);
  EXPECT_NE(FadtReader.U32(112) & EFI_ACPI_FADT_HW_REDUCED_ACPI, 0u);
  EXPECT_EQ(FadtReader.U64(140), FadtReader.U32(40));
  EXPECT_EQ(FadtReader.U64(132), FadtReader.U32(36));
  EXPECT_EQ(SignatureOf(TableAt(FadtReader.U64(140))), "DSDT");
  const auto *Facs = reinterpret_cast<const uint8_t *>(FadtReader.U64(132));
  EXPECT_EQ(SignatureOf(Facs), "FACS");
  EXPECT_EQ(LittleEndian::Reader({Facs, 8}).U32(4), 64u);
  EXPECT_EQ(FadtReader.U64(132) % 64, 0u);

  // The MADT: one enabled local APIC per processor, then the I/O APIC.
  const LittleEndian::Reader MadtReader({Madt, 44 + 3 * 8 + 12});
  ASSERT_EQ(MadtReader.U32(4), 44u + 3 * 8 + 12);
  EXPECT_EQ(MadtReader.U32(36), 0xFEE00000u);
  for (uint8_t Index = 0; Index < 3; Index++) {
    const uint8_t *Entry = Madt + 44 + 8 * Index;
    EXPECT_EQ(std::vector<uint8_t>(Entry, Entry + 8), (std::vector<uint8_t>{0, 8, Index, Index, 1, 0, 0, 0}));
  }
  const uint8_t *IoApic = Madt + 44 + 3 * 8;
  EXPECT_EQ(IoApic[0], 1);
  EXPECT_EQ(IoApic[1], 12);
  EXPECT_EQ(MadtReader.U32(44 + 3 * 8 + 4), 0xFEC00000u);

  // The tables lie in ACPI memory below 4 GiB, the FACS in ACPI NVS memory.
  EXPECT_LT(Root.U64(24), 0x100000000ULL);
  EXPECT_EQ(Machine.MemoryInUse(EfiACPIReclaimMemory).Pages.Count, 1u);
  EXPECT_EQ(Machine.MemoryInUse(EfiACPIMemoryNVS).Pages.Count, 1u);
}

TEST(AcpiTables, MachineEntryIsChecked) {
  struct Case {
    const char *Entry;
    const char *Error;  // empty: accepted
  } Cases[] = {
      {"kind = \"acpi\"", ""},
      {"kind = \"acpi\"\noem-id = \"ACME\"\noem-table-id = \"BOARD01\"\nprocessors = 4", ""},
      {"kind = \"acpi\"\noem-id = \"TOOLONG\"", "oem-id: expected 1 to 6 printable ASCII characters"},
      {"kind = \"acpi\"\noem-table-id = \"\"", "oem-table-id: expected 1 to 8 printable ASCII characters"},
      {"kind = \"acpi\"\noem-id = \"A\\tB\"", "oem-id: expected 1 to 6 printable ASCII characters"},
      {"kind = \"acpi\"\nprocessors = 0", "processors: expected 1 to 255"},
      {"kind = \"acpi\"\nprocessors = 256", "processors: expected 1 to 255"},
      {"kind = \"acpi\"\nprocessors = \"2\"", "processors: expected 1 to 255"},
      {"kind = \"acpi\"\nrsdp = 1", "rsdp: unknown field"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Entry);
    const toml::table Entry = toml::parse(Each.Entry);
    AcpiSettings Settings;
    std::string Error;
    EXPECT_EQ(ParseAcpiEntry(Entry, Settings, Error), *Each.Error == '\0');
    EXPECT_EQ(Error, Each.Error);
  }
}

}  // namespace
}  // namespace Emulator
