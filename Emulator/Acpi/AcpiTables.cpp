// The machine's ACPI tables; see AcpiTables.h.
#include "Acpi/AcpiTables.h"

#include "Machine/DeviceKinds.h"

#include <Guid/Acpi.h>
#include <IndustryStandard/Acpi.h>

#include <algorithm>
#include <cstring>

namespace Emulator {

namespace {

// Lays out a small set of ACPI tables as one contiguous byte block plus a separate FACS, then
// publishes them in guest memory. BuildAcpiTables depends only on its arguments: tables go into a
// Block in dependency order, so that each one can name the addresses of those before it, and the
// root pointer at offset 0 is filled in last. InstallAcpiTables runs it twice, once for the size
// and once with the real page addresses. The "acpi" device kind ties this to a configuration
// entry, which ParseAcpiEntry turns into AcpiSettings.
constexpr uint32_t CreatorId = 0x5559464FU;  // "FOYU": the emulator made the tables
constexpr uint32_t CreatorRevision = 1;
constexpr uint32_t LocalApicAddress = 0xFEE00000U;
constexpr uint32_t IoApicAddress = 0xFEC00000U;
constexpr uint32_t MaximumProcessors = 255;

// Space-padded identifiers, as the headers carry them.
template <size_t N>
void PutPadded(uint8_t (&Field)[N], const std::string &Text) {
  // The fill comes first so that bytes not covered by the text stay spaces: "FOYER" in a 6-byte
  // field becomes "FOYER" and one space. Text longer than the field is cut, and no terminating
  // zero is written.
  std::memset(Field, ' ', N);
  std::memcpy(Field, Text.data(), std::min(N, Text.size()));
}
// The header holds this identifier as a 64-bit integer, so the padded characters are copied into
// one byte for byte; they then lie in memory in reading order.
uint64_t PaddedTableId(const std::string &Text) {
  uint8_t Bytes[8];
  PutPadded(Bytes, Text);
  uint64_t Value;
  std::memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

// Returns the byte that brings the sum of the range to zero modulo 256: bytes adding up to 0x1F0
// leave 0xF0, and the result is 0x10. If the checksum field itself lies in the range, it must be
// zero at the time of the call.
uint8_t ChecksumOf(const uint8_t *Bytes, size_t Length) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
  return static_cast<uint8_t>(-Sum);
}

// The tables are assembled in a byte block: each one starts at an 8-byte boundary (Start), its
// entries follow it without a gap (Extend), and its checksum is set once it is complete (Seal).
class Block {
 public:
  explicit Block(uint64_t Base) : mBase(Base) {}
  size_t Start(const void *Data, size_t Size) {
    // Rounds the end of the block up to a multiple of 8, and resize fills the gap with zeros.
    // After the 36-byte root pointer, (36 + 7) & ~7 gives 40, the offset of the DSDT.
    mBytes.resize((mBytes.size() + 7) & ~size_t(7));
    const size_t Offset = mBytes.size();
    Extend(Data, Size);
    return Offset;
  }
  void Extend(const void *Data, size_t Size) {
    mBytes.insert(mBytes.end(), static_cast<const uint8_t *>(Data), static_cast<const uint8_t *>(Data) + Size);
  }
  uint64_t AddressOf(size_t Offset) const { return mBase + Offset; }
  // The pointer is good only until the next Start or Extend, which may move the vector's storage.
  // That is why callers keep offsets rather than pointers.
  uint8_t *At(size_t Offset) { return mBytes.data() + Offset; }
  // Seals the description table at Offset: its checksum byte makes its Length bytes sum to zero.
  void Seal(size_t Offset) {
    EFI_ACPI_DESCRIPTION_HEADER Header;
    // Length is read back from the stored table, so all entries it counts must have been appended
    // before Seal; otherwise the sum would run past the end of the block.
    std::memcpy(&Header, At(Offset), sizeof(Header));
    At(Offset)[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = 0;
    At(Offset)[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = ChecksumOf(At(Offset), Header.Length);
  }
  std::vector<uint8_t> Take() { return std::move(mBytes); }

 private:
  uint64_t mBase;
  std::vector<uint8_t> mBytes;
};

// Length has to be that of the finished table, including entries appended later, because Seal and
// readers of the table rely on it. Checksum stays zero here until Seal sets it.
EFI_ACPI_DESCRIPTION_HEADER HeaderOf(const AcpiSettings &Settings, uint32_t Signature, uint32_t Length,
                                     uint8_t Revision) {
  EFI_ACPI_DESCRIPTION_HEADER Header{};
  Header.Signature = Signature;
  Header.Length = Length;
  Header.Revision = Revision;
  PutPadded(Header.OemId, Settings.OemId);
  Header.OemTableId = PaddedTableId(Settings.OemTableId);
  Header.OemRevision = 1;
  Header.CreatorId = CreatorId;
  Header.CreatorRevision = CreatorRevision;
  return Header;
}

}  // namespace

AcpiImage BuildAcpiTables(const AcpiSettings &Settings, uint64_t TablesBase, uint64_t FacsBase) {
  AcpiImage Image;
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE Facs{};
  Facs.Signature = EFI_ACPI_FACS_SIGNATURE;
  // The FACS has a signature and a length but no standard description header and no checksum, so
  // it is kept out of the Block and never sealed.
  Facs.Length = sizeof(Facs);
  Facs.Version = EFI_ACPI_FACS_VERSION;
  Image.Facs.resize(sizeof(Facs));
  std::memcpy(Image.Facs.data(), &Facs, sizeof(Facs));

  Block Tables(TablesBase);
  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER Rsdp{};
  // Only reserves the space: the RSDT and XSDT addresses are not known yet. Starting with it fixes
  // the root pointer at offset 0, where InstallAcpiTables expects it.
  const size_t RsdpAt = Tables.Start(&Rsdp, sizeof(Rsdp));

  // The DSDT: a definition block with no objects in it.
  const EFI_ACPI_DESCRIPTION_HEADER Dsdt = HeaderOf(Settings, EFI_ACPI_DSDT_SIGNATURE, sizeof(Dsdt), 2);
  const size_t DsdtAt = Tables.Start(&Dsdt, sizeof(Dsdt));
  Tables.Seal(DsdtAt);

  EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE Fadt{};
  Fadt.Header = HeaderOf(Settings, EFI_ACPI_FADT_SIGNATURE, sizeof(Fadt), EFI_ACPI_FADT_REVISION);
  Fadt.MinorVersion = EFI_ACPI_FADT_MINOR_REVISION;
  // Hardware-reduced ACPI does without the fixed power-management registers, so the register block
  // fields can stay zero.
  Fadt.Flags = EFI_ACPI_FADT_WBINVD | EFI_ACPI_FADT_HW_REDUCED_ACPI;
  Fadt.IaPcBootArch = EFI_ACPI_IA_PC_CMOS_RTC_NOT_PRESENT;
  // Both the 32-bit and the 64-bit fields name the tables: both addresses lie below 4 GiB.
  Fadt.FirmwareCtrl = static_cast<uint32_t>(FacsBase);
  Fadt.XFirmwareCtrl = FacsBase;
  Fadt.Dsdt = static_cast<uint32_t>(Tables.AddressOf(DsdtAt));
  Fadt.XDsdt = Tables.AddressOf(DsdtAt);
  const size_t FadtAt = Tables.Start(&Fadt, sizeof(Fadt));
  Tables.Seal(FadtAt);

  // Settings need not come from ParseAcpiEntry, so the range is enforced here too: 0 becomes 1 and
  // 300 becomes 255. At 255 the processors take ids 0 to 254 and the I/O APIC takes 255, which
  // still fits a byte.
  const uint32_t Processors = std::clamp<uint32_t>(Settings.Processors, 1, MaximumProcessors);
  // The header is written before its entries, so the total is computed up front and must match
  // what the Extend calls below add. One processor gives 44 + 8 + 12 = 64 bytes.
  const uint32_t MadtLength = sizeof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER) +
                              Processors * sizeof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE) +
                              sizeof(EFI_ACPI_IO_APIC_STRUCTURE);
  EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER Madt{};
  Madt.Header = HeaderOf(Settings, EFI_ACPI_MADT_SIGNATURE, MadtLength, EFI_ACPI_MADT_REVISION);
  Madt.LocalApicAddress = LocalApicAddress;
  const size_t MadtAt = Tables.Start(&Madt, sizeof(Madt));
  for (uint32_t Index = 0; Index < Processors; Index++) {
    const EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE Processor{EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC, sizeof(Processor),
                                                            static_cast<uint8_t>(Index), static_cast<uint8_t>(Index),
                                                            EFI_ACPI_MADT_LOCAL_APIC_ENABLED};
    Tables.Extend(&Processor, sizeof(Processor));
  }
  // The I/O APIC's id follows the processors' local APIC ids.
  const EFI_ACPI_IO_APIC_STRUCTURE IoApic{
      EFI_ACPI_MADT_IO_APIC, sizeof(IoApic), static_cast<uint8_t>(Processors), 0, IoApicAddress, 0};
  Tables.Extend(&IoApic, sizeof(IoApic));
  Tables.Seal(MadtAt);

  // The XSDT and the RSDT list the same tables, by 64-bit and by 32-bit address.
  const uint64_t Listed[] = {Tables.AddressOf(FadtAt), Tables.AddressOf(MadtAt)};
  const EFI_ACPI_DESCRIPTION_HEADER Xsdt =
      HeaderOf(Settings, EFI_ACPI_XSDT_SIGNATURE, sizeof(Xsdt) + sizeof(Listed), 1);
  const size_t XsdtAt = Tables.Start(&Xsdt, sizeof(Xsdt));
  Tables.Extend(Listed, sizeof(Listed));
  Tables.Seal(XsdtAt);
  // The narrowing loses nothing as long as the block lies below 4 GiB, which InstallAcpiTables
  // ensures through its allocation limit.
  const uint32_t Listed32[] = {static_cast<uint32_t>(Listed[0]), static_cast<uint32_t>(Listed[1])};
  const EFI_ACPI_DESCRIPTION_HEADER Rsdt =
      HeaderOf(Settings, EFI_ACPI_RSDT_SIGNATURE, sizeof(Rsdt) + sizeof(Listed32), 1);
  const size_t RsdtAt = Tables.Start(&Rsdt, sizeof(Rsdt));
  Tables.Extend(Listed32, sizeof(Listed32));
  Tables.Seal(RsdtAt);

  Rsdp.Signature = EFI_ACPI_RSDP_SIGNATURE;
  PutPadded(Rsdp.OemId, Settings.OemId);
  Rsdp.Revision = EFI_ACPI_RSDP_REVISION;
  Rsdp.RsdtAddress = static_cast<uint32_t>(Tables.AddressOf(RsdtAt));
  Rsdp.Length = sizeof(Rsdp);
  Rsdp.XsdtAddress = Tables.AddressOf(XsdtAt);
  // The order matters: the first checksum covers only the ACPI 1.0 part of the structure, while
  // the extended one covers all of it, including the first checksum. Both fields are still zero
  // when their own sum is taken.
  Rsdp.Checksum = ChecksumOf(reinterpret_cast<const uint8_t *>(&Rsdp), EFI_ACPI_RSDP_CHECKSUM_LENGTH);
  Rsdp.ExtendedChecksum = ChecksumOf(reinterpret_cast<const uint8_t *>(&Rsdp), sizeof(Rsdp));
  std::memcpy(Tables.At(RsdpAt), &Rsdp, sizeof(Rsdp));
  Image.Tables = Tables.Take();
  return Image;
}

bool ParseAcpiEntry(const toml::table &Entry, AcpiSettings &Settings, std::string &Error) {
  Settings = AcpiSettings{};
  for (auto &&[Key, Value] : Entry) {
    // "kind" and "machine-folder" are accepted but not read here. Checking the keys first means a
    // misspelled field is reported rather than silently replaced by its default.
    if (Key != "kind" && Key != "machine-folder" && Key != "oem-id" && Key != "oem-table-id" && Key != "processors") {
      Error = std::string(Key.str()) + ": unknown field";
      return false;
    }
  }
  // Identifiers are printable ASCII, as tools that dump the tables show them.
  auto Identifier = [&](std::string_view Key, size_t Limit, std::string &Out) {
    // An absent key keeps the default from AcpiSettings; only a key that is present can fail.
    if (!Entry.contains(Key)) return true;
    auto Text = Entry[Key].value<std::string>();
    bool Printable = Text && !Text->empty() && Text->size() <= Limit;
    // Bytes of 0x80 and above fail whether char is signed or not: they are either negative, thus
    // below 0x20, or not below 0x7F.
    for (char Character : Text.value_or(std::string())) Printable = Printable && Character >= 0x20 && Character < 0x7F;
    if (!Printable) {
      Error = std::string(Key) + ": expected 1 to " + std::to_string(Limit) + " printable ASCII characters";
      return false;
    }
    Out = *Text;
    return true;
  };
  // The limits are the widths of the header fields, so PutPadded never has to cut an identifier
  // accepted here.
  if (!Identifier("oem-id", 6, Settings.OemId) || !Identifier("oem-table-id", 8, Settings.OemTableId)) return false;
  if (Entry.contains("processors")) {
    auto Count = Entry["processors"].value<int64_t>();
    // The range is tested on the 64-bit value, before the cast below could wrap a huge number into
    // an acceptable one.
    if (!Count || *Count < 1 || *Count > MaximumProcessors) {
      Error = "processors: expected 1 to " + std::to_string(MaximumProcessors);
      return false;
    }
    Settings.Processors = static_cast<uint32_t>(*Count);
  }
  return true;
}

EFI_STATUS InstallAcpiTables(Platform &Machine, const AcpiSettings &Settings) {
  // Laid out once to learn the size, then again for the addresses the pages got.
  const size_t Size = BuildAcpiTables(Settings, 0, 0).Tables.size();
  // Rounds up to whole pages: 4097 bytes need 2. The size found with zero addresses holds for the
  // second layout, since addresses change the contents of the tables but not their lengths.
  const UINTN Pages = (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  // On input these are the highest acceptable addresses, which keeps both allocations below 4 GiB
  // for the 32-bit fields; on success they hold the addresses allocated.
  EFI_PHYSICAL_ADDRESS Tables = 0xFFFFFFFF, Facs = 0xFFFFFFFF;
  if (EFI_ERROR(Machine.AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, Pages, Tables)))
    return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Machine.AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, Facs))) {
    // Gives back the first allocation, so that a failure leaves no pages behind.
    Machine.FreePages(Tables, Pages);
    return EFI_OUT_OF_RESOURCES;
  }
  const AcpiImage Image = BuildAcpiTables(Settings, Tables, Facs);
  // The page memory is the tables from here on: its address is its pointer.
  std::memcpy(reinterpret_cast<void *>(Tables), Image.Tables.data(), Image.Tables.size());
  std::memcpy(reinterpret_cast<void *>(Facs), Image.Facs.data(), Image.Facs.size());
  // Both GUIDs get the same address, that of the root pointer at the start of the block. It serves
  // either generation of reader because it names both the RSDT and the XSDT.
  Machine.AddConfigurationTable(gEfiAcpi20TableGuid, reinterpret_cast<void *>(Tables));
  Machine.AddConfigurationTable(gEfiAcpi10TableGuid, reinterpret_cast<void *>(Tables));
  return EFI_SUCCESS;
}

// Two callbacks are registered: the first only checks an entry and drops the parsed settings, the
// second parses it again and installs the tables. Neither keeps state between the calls.
void RegisterAcpiDeviceKind(DeviceKinds &Kinds) {
  Kinds.Register(
      "acpi",
      [](const toml::table &Entry, std::string &Error) {
        AcpiSettings Settings;
        return ParseAcpiEntry(Entry, Settings, Error);
      },
      [](Platform &Machine, const toml::table &Entry, std::string &Error) {
        AcpiSettings Settings;
        if (!ParseAcpiEntry(Entry, Settings, Error)) return false;
        if (EFI_ERROR(InstallAcpiTables(Machine, Settings))) {
          Error = "no memory below 4 GiB for the ACPI tables";
          return false;
        }
        return true;
      });
}

}  // namespace Emulator
