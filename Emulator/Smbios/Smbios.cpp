// SMBIOS tables of a machine: the bounds-checked table and dump readers, the dump writer, the
// sample table set, the host's tables and the SMBIOS protocol.
#include "Smbios/Smbios.h"

#include "Core/HostFile.h"
#include "Core/LittleEndian.h"
#include "Machine/DeviceKinds.h"

#include <Guid/SmBios.h>
#include <IndustryStandard/SmBios.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Emulator {

namespace {

// The length byte of a structure counts these four bytes too, so ParseSmbiosTable and Add both
// refuse a smaller length.
constexpr size_t HeaderSize = 4;  // type, length, handle
constexpr uint8_t EndOfTableType = 127;
// Longest structure Add reads from firmware memory while looking for the end of its strings.
constexpr size_t MaxRecordSize = 0x10000;

// The longest result for a 64-bit value is "0x", 16 digits and the NUL, 19 characters, so it fits
// in Text.
std::string Hex(size_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%zX", Value);
  return Text;
}

// The end of the string set that starts at At (one past its final NUL), or nullopt when the set
// is not closed inside Bytes. An empty set is two NULs.
std::optional<size_t> StringSetEnd(std::span<const uint8_t> Bytes, size_t At) {
  if (At + 2 <= Bytes.size() && Bytes[At] == 0 && Bytes[At + 1] == 0) return At + 2;
  size_t Position = At;
  // For the bytes 'A', 0, 'B', 0, 0 the first string ends at 1 and 'B' follows, so the loop goes
  // on; the second ends at 3 and the NUL at 4 closes the set, which gives 5. A start at or past
  // the end of Bytes skips the loop and yields nullopt.
  while (Position < Bytes.size()) {
    // One string: up to and past its NUL.
    while (Position < Bytes.size() && Bytes[Position] != 0) Position++;
    if (Position == Bytes.size()) return std::nullopt;
    Position++;
    if (Position < Bytes.size() && Bytes[Position] == 0) return Position + 1;
  }
  return std::nullopt;
}

// The sum wraps at 256, and a block passes when its bytes, the checksum byte included, add up to
// zero. An empty span passes too, so callers check the length before they call.
bool ChecksumOk(std::span<const uint8_t> Bytes) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Bytes) Sum = static_cast<uint8_t>(Sum + Byte);
  return Sum == 0;
}

// A dump holds an entry point and one table, whose length field is 32 bits at most; real
// tables are a few kilobytes, so 16 MiB is far beyond any of them.
constexpr uint64_t SmbiosFileLimit = 16ULL << 20;

// The error text of ReadHostFile is dropped here; callers see only nullopt and word their own
// message.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path &File) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (!ReadHostFile(File, SmbiosFileLimit, Bytes, Error)) return std::nullopt;
  return Bytes;
}

}  // namespace

// Each kept record has its full formatted area, at least four bytes, plus at least two bytes of
// string set. Type, Handle and UpdateString index into Bytes without checks and depend on this.
// The version fields keep their defaults, because a bare table does not carry a version; the
// callers fill them in.
SmbiosTables ParseSmbiosTable(std::span<const uint8_t> Table) {
  SmbiosTables Tables;
  size_t Offset = 0;
  while (Offset < Table.size()) {
    // The loop condition keeps Offset below the size, so the subtraction cannot wrap. Passing this
    // check is what makes the length byte at Offset + 1 readable.
    if (Table.size() - Offset < HeaderSize) {
      Tables.Problems.push_back("structure at " + Hex(Offset) + ": header runs past the table end");
      break;
    }
    const uint8_t Length = Table[Offset + 1];
    if (Length < HeaderSize) {
      Tables.Problems.push_back("structure at " + Hex(Offset) + ": length " + std::to_string(Length) +
                                " is below the header size");
      break;
    }
    // A formatted area that ends exactly at the table end passes here and is then dropped by the
    // string set check, since no bytes are left for the two NULs.
    if (Length > Table.size() - Offset) {
      Tables.Problems.push_back("structure at " + Hex(Offset) + ": length " + std::to_string(Length) +
                                " runs past the table end");
      break;
    }
    std::optional<size_t> End = StringSetEnd(Table, Offset + Length);
    if (!End) {
      Tables.Problems.push_back("structure at " + Hex(Offset) + ": string set runs past the table end");
      break;
    }
    // The bytes are copied, so the records do not depend on the caller's buffer. End is one past
    // the final NUL and therefore also the start of the next structure.
    Tables.Records.push_back(SmbiosRecord{std::vector<uint8_t>(Table.begin() + static_cast<ptrdiff_t>(Offset),
                                                               Table.begin() + static_cast<ptrdiff_t>(*End))});
    // The end-of-table structure is kept as the last record and whatever follows it is ignored.
    // That matters for version 3 tables, whose stated size is only a maximum. A table that runs
    // out without one is accepted, and no problem is noted.
    if (Table[Offset] == EndOfTableType) break;
    Offset = *End;
  }
  return Tables;
}

// The table address of the entry point is used as an offset into Dump. Error covers only the entry
// point and that address; damage inside the table leaves a successful result with an entry in
// Problems.
std::optional<SmbiosTables> ParseSmbiosDump(std::span<const uint8_t> Dump, std::string &Error) {
  uint8_t Major = 0;
  uint8_t Minor = 0;
  uint64_t Address = 0;
  uint64_t Length = 0;
  const LittleEndian::Reader Entry(Dump);
  // The size is tested first so that memcmp stays inside a short dump. "_SM3_" and "_SM_" differ
  // in their fourth character, so one dump cannot match both.
  auto Starts = [&](const char *Anchor) {
    size_t Size = std::strlen(Anchor);
    return Dump.size() >= Size && std::memcmp(Dump.data(), Anchor, Size) == 0;
  };
  if (Starts("_SM3_")) {
    // 64-bit entry point: length at 6, version at 7 and 8, table maximum size at 12, address at 16.
    if (Dump.size() < 0x18 || Dump[6] < 0x18 || Dump[6] > Dump.size()) {
      Error = "SMBIOS dump: the version 3 entry point is truncated";
      return std::nullopt;
    }
    // The sum runs over the length the entry point states, not over a fixed 0x18 bytes; the check
    // above has already bounded that length by the dump size.
    if (!ChecksumOk(Dump.first(Dump[6]))) {
      Error = "SMBIOS dump: bad entry point checksum";
      return std::nullopt;
    }
    Major = Dump[7];
    Minor = Dump[8];
    Length = Entry.U32(0x0C);
    Address = Entry.U64(0x10);
  } else if (Starts("_SM_")) {
    // 32-bit entry point: length at 5, version at 6 and 7, then the "_DMI_" part with the table
    // length at 0x16 and address at 0x18.
    if (Dump.size() < 0x1F || Dump[5] < 0x1F || Dump[5] > Dump.size()) {
      Error = "SMBIOS dump: the entry point is truncated";
      return std::nullopt;
    }
    // Two sums must hold: one over the whole entry point and one over the 15 bytes from 0x10 to
    // 0x1E, the "_DMI_" part.
    if (!ChecksumOk(Dump.first(Dump[5])) || !ChecksumOk(Dump.subspan(0x10, 0x0F))) {
      Error = "SMBIOS dump: bad entry point checksum";
      return std::nullopt;
    }
    Major = Dump[6];
    Minor = Dump[7];
    // This form has a 16-bit table length and a 32-bit address, where version 3 has 32 and 64
    // bits.
    Length = Entry.U16(0x16);
    Address = Entry.U32(0x18);
  } else if (Starts("_DMI_")) {
    if (Dump.size() < 0x0F || !ChecksumOk(Dump.first(0x0F))) {
      Error = "SMBIOS dump: bad legacy entry point";
      return std::nullopt;
    }
    // The version is packed into one byte with the major number in the high half: 0x28 gives 2 and
    // 8.
    Major = static_cast<uint8_t>(Dump[0x0E] >> 4);
    Minor = static_cast<uint8_t>(Dump[0x0E] & 0x0F);
    Length = Entry.U16(0x06);
    Address = Entry.U32(0x08);
  } else {
    Error = "SMBIOS dump: no entry point (\"_SM3_\", \"_SM_\" or \"_DMI_\") at the start of the file";
    return std::nullopt;
  }
  // This must come before the subtraction below, which would wrap for an address past the end. An
  // address equal to the file size passes and gives an empty table without records.
  if (Address > Dump.size()) {
    Error = "SMBIOS dump: the table address " + Hex(Address) + " lies outside the file";
    return std::nullopt;
  }
  // A version 3 length is a maximum; a table longer than the file is read up to its end, and the
  // table parser reports a structure cut off there.
  Length = std::min<uint64_t>(Length, Dump.size() - Address);
  SmbiosTables Tables = ParseSmbiosTable(Dump.subspan(Address, Length));
  // The version of the entry point replaces the defaults that ParseSmbiosTable left.
  Tables.MajorVersion = Major;
  Tables.MinorVersion = Minor;
  return Tables;
}

// Each string is copied with its own NUL, then one more closes the set: {"A", "B"} becomes 'A', 0,
// 'B', 0, 0. An empty list gives two NULs, the form StringSetEnd expects. Bytes is moved into the
// result, so a builder makes one record only.
SmbiosRecord SmbiosRecordBuilder::Finish(std::initializer_list<const char *> Strings) {
  for (const char *Text : Strings) Bytes.insert(Bytes.end(), Text, Text + std::strlen(Text) + 1);
  if (Strings.size() == 0) Bytes.push_back(0);
  Bytes.push_back(0);
  return SmbiosRecord{std::move(Bytes)};
}

// Nothing is put between records: each one carries the NULs that end it, so the parser finds the
// next one directly behind.
std::vector<uint8_t> JoinSmbiosRecords(std::span<const SmbiosRecord> Records) {
  std::vector<uint8_t> Table;
  for (const SmbiosRecord &Record : Records) Table.insert(Table.end(), Record.Bytes.begin(), Record.Bytes.end());
  return Table;
}

// Produces an image that ParseSmbiosDump accepts. The checksum comes last because it covers the
// other entry point fields.
std::vector<uint8_t> WriteSmbiosDump(const SmbiosTables &Tables) {
  const std::vector<uint8_t> Table = JoinSmbiosRecords(Tables.Records);
  // The entry point takes 24 bytes and the table starts at 32. The zero fill supplies the gap, the
  // reserved byte and the upper address bytes.
  std::vector<uint8_t> Dump(32 + Table.size(), 0);
  std::copy(Table.begin(), Table.end(), Dump.begin() + 32);
  std::memcpy(Dump.data(), "_SM3_", 5);
  Dump[6] = 0x18;  // entry point length
  Dump[7] = Tables.MajorVersion;
  Dump[8] = Tables.MinorVersion;
  Dump[9] = 0;   // document revision
  Dump[10] = 1;  // entry point revision: the 3.0 layout
  const uint32_t Size = static_cast<uint32_t>(Table.size());
  // The size is stored lowest byte first: 0x1234 becomes 34 12 00 00.
  for (int Index = 0; Index < 4; Index++) Dump[0x0C + Index] = static_cast<uint8_t>(Size >> (8 * Index));
  // Only the lowest of the eight address bytes is set; the others are already zero, so the address
  // reads as 32.
  Dump[0x10] = 32;  // the table follows the padded entry point
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < 0x18; Index++) Sum = static_cast<uint8_t>(Sum + Dump[Index]);
  // Dump[5] was still zero while the sum was taken, so storing the negated sum brings the total to
  // zero modulo 256. A sum of 0xF0 stores 0x10.
  Dump[5] = static_cast<uint8_t>(-Sum);
  return Dump;
}

// Builds the image in a vector and does not touch memory at Base. Base affects the address fields
// and whether the 32-bit entry point is written, but not the size of the result; Publish relies on
// that to measure the image before it has an address.
std::vector<uint8_t> PlaceSmbiosTables(const SmbiosTables &Tables, uint64_t Base) {
  const std::vector<uint8_t> Table = JoinSmbiosRecords(Tables.Records);
  std::vector<uint8_t> Bytes(SmbiosTableOffset + Table.size(), 0);
  std::copy(Table.begin(), Table.end(), Bytes.begin() + SmbiosTableOffset);
  const uint64_t TableAddress = Base + SmbiosTableOffset;
  // Gives the byte that makes the range sum to zero. The checksum byte itself must still be zero
  // in Bytes when this runs, which the zeroed entry structures ensure.
  auto Checksum = [&](size_t Offset, size_t Length) {
    uint8_t Sum = 0;
    for (size_t Index = Offset; Index < Offset + Length; Index++) Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
    return static_cast<uint8_t>(-Sum);
  };

  SMBIOS_TABLE_3_0_ENTRY_POINT Entry3{};
  std::memcpy(Entry3.AnchorString, "_SM3_", 5);
  Entry3.EntryPointLength = sizeof(Entry3);
  Entry3.MajorVersion = Tables.MajorVersion;
  Entry3.MinorVersion = Tables.MinorVersion;
  Entry3.EntryPointRevision = 1;  // the 3.0 layout
  Entry3.TableMaximumSize = static_cast<uint32_t>(Table.size());
  Entry3.TableAddress = TableAddress;
  std::memcpy(Bytes.data(), &Entry3, sizeof(Entry3));
  // The checksum is written into Bytes after the copy because the lambda sums Bytes, not Entry3.
  Bytes[offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointStructureChecksum)] = Checksum(0, sizeof(Entry3));

  // The 32-bit entry point stores the table address in 32 bits and its length in 16. With Base
  // 0xFFFFF000 the table starts at 0xFFFFF040, so up to 0xFC0 bytes still qualify. When the test
  // fails, the area at 32 stays zero, and Publish recognises the missing entry point by that.
  if (TableAddress + Table.size() <= 0x100000000ULL && Table.size() <= 0xFFFF) {
    SMBIOS_TABLE_ENTRY_POINT Entry2{};
    std::memcpy(Entry2.AnchorString, "_SM_", 4);
    Entry2.EntryPointLength = sizeof(Entry2);
    Entry2.MajorVersion = Tables.MajorVersion;
    Entry2.MinorVersion = Tables.MinorVersion;
    size_t Largest = 0;
    // The size of a structure counts its strings as well as its formatted area, so whole records
    // are compared.
    for (const SmbiosRecord &Record : Tables.Records) Largest = std::max(Largest, Record.Bytes.size());
    Entry2.MaxStructureSize = static_cast<uint16_t>(std::min<size_t>(Largest, 0xFFFF));
    std::memcpy(Entry2.IntermediateAnchorString, "_DMI_", 5);
    Entry2.TableLength = static_cast<uint16_t>(Table.size());
    Entry2.TableAddress = static_cast<uint32_t>(TableAddress);
    Entry2.NumberOfSmbiosStructures = static_cast<uint16_t>(std::min<size_t>(Tables.Records.size(), 0xFFFF));
    // The revision as two BCD digits; 0 when a part has two digits.
    if (Tables.MajorVersion < 10 && Tables.MinorVersion < 10)
      Entry2.SmbiosBcdRevision = static_cast<uint8_t>(Tables.MajorVersion << 4 | Tables.MinorVersion);
    std::memcpy(Bytes.data() + SmbiosEntryPoint21Offset, &Entry2, sizeof(Entry2));
    // The intermediate checksum covers the "_DMI_" part (offset 0x10 to the end), the
    // structure checksum the whole entry point, the intermediate checksum included.
    constexpr size_t Intermediate = offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString);
    // This one has to be stored first: the structure checksum below sums over it, and writing it
    // later would spoil that total. Its range is 31 - 16 = 15 bytes, the same 0x0F bytes
    // ParseSmbiosDump verifies.
    Bytes[SmbiosEntryPoint21Offset + offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateChecksum)] =
        Checksum(SmbiosEntryPoint21Offset + Intermediate, sizeof(Entry2) - Intermediate);
    Bytes[SmbiosEntryPoint21Offset + offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointStructureChecksum)] =
        Checksum(SmbiosEntryPoint21Offset, sizeof(Entry2));
  }
  return Bytes;
}

// Fields are written by their offset within the structure. A text field holds a number counted
// from 1 into the list given to Finish, so reordering or removing a string means renumbering the
// fields. Handles must stay unique, since Find, Remove and GetNext stop at the first match.
SmbiosTables SampleSmbiosTables() {
  SmbiosTables Tables;
  auto &Out = Tables.Records;
  // BIOS information.
  Out.push_back(SmbiosRecordBuilder(0, 0x18, 0x0000)
                    .Put8(4, 1)
                    .Put8(5, 2)
                    .Put16(6, 0xE800)
                    .Put8(8, 3)
                    .Put8(9, 0xFF)
                    .Put64(0x0A, 0x0000000000010880ULL)  // PCI, selectable boot, EDD
                    .Put8(0x12, 0x03)
                    .Put8(0x13, 0x0C)  // ACPI, USB legacy; boot spec, UEFI
                    .Put8(0x14, 1)
                    .Put8(0x15, 0)
                    .Put8(0x16, 0xFF)
                    .Put8(0x17, 0xFF)
                    .Finish({"Foyer Project", "FOYER.0.1.0", "12/20/2026"}));
  // System information.
  static const uint8_t Uuid[16] = {0x46, 0x6F, 0x79, 0x65, 0x72, 0x00, 0x4D, 0x61,
                                   0x63, 0x68, 0x69, 0x6E, 0x65, 0x00, 0x00, 0x01};
  SmbiosRecordBuilder System(1, 0x1B, 0x0001);
  // The bytes at 4 to 7 refer to strings 1 to 4, and those at 0x19 and 0x1A to strings 5 and 6.
  // The value at 0x18 is not a string number.
  System.Put8(4, 1).Put8(5, 2).Put8(6, 3).Put8(7, 4).Put8(0x18, 0x06).Put8(0x19, 5).Put8(0x1A, 6);
  // The builder has no call for raw bytes, so the 16 bytes are copied straight in. They fill
  // offsets 8 to 0x17 and end just before the field at 0x18.
  std::memcpy(System.Bytes.data() + 8, Uuid, sizeof(Uuid));
  Out.push_back(System.Finish({"Foyer Project", "Foyer Emulated Machine", "1.0", "EMU-0001", "FOYER-EMU", "Emulator"}));
  // Two processor sockets: the first populated and enabled, the second empty.
  for (uint16_t Socket = 0; Socket < 2; Socket++) {
    const bool Populated = Socket == 0;
    // The sockets get the handles 0x0400 and 0x0401.
    SmbiosRecordBuilder Processor(4, 0x2A, static_cast<uint16_t>(0x0400 + Socket));
    Processor.Put8(4, 1)
        .Put8(5, 3)
        .Put8(6, 0xFE)
        .Put8(7, Populated ? 2 : 0)
        .Put64(8, Populated ? 0xBFEBFBFF000906EAULL : 0)
        .Put8(0x10, Populated ? 3 : 0)
        .Put8(0x11, 0x8C)
        .Put16(0x12, 100)
        .Put16(0x14, 4000)
        .Put16(0x16, Populated ? 2400 : 0)
        .Put8(0x18, Populated ? 0x41 : 0x00)  // socket populated, processor enabled
        .Put8(0x19, 0x01)
        .Put16(0x1A, 0xFFFF)
        .Put16(0x1C, 0xFFFF)
        .Put16(0x1E, 0xFFFF)
        .Put8(0x23, Populated ? 4 : 0)
        .Put8(0x24, Populated ? 4 : 0)
        .Put8(0x25, Populated ? 8 : 0)
        .Put16(0x26, 0x00FC)
        .Put16(0x28, 0x00C6);
    // The empty socket has a single string, so its fields at 7 and 0x10 are 0, which means no
    // string; a 2 or 3 there would point past its set.
    Out.push_back(Populated ? Processor.Finish({"CPU0", "Foyer Emulated", "Emulated x86-64 Processor @ 2.40GHz"})
                            : Processor.Finish({"CPU1"}));
  }
  // The physical memory array: 8 GiB in two devices.
  Out.push_back(SmbiosRecordBuilder(16, 0x17, 0x1000)
                    .Put8(4, 0x03)
                    .Put8(5, 0x03)
                    .Put8(6, 0x03)
                    .Put32(7, 0x01000000)
                    .Put16(0x0B, 0xFFFE)
                    .Put16(0x0D, 2)
                    .Finish({}));
  // Each device gives 4096 MiB at 0x0C, together the 8 GiB that the mapped ranges below cover. The
  // loop count must agree with the 2 at offset 0x0D of the array, and the value at offset 4 is the
  // array's handle, 0x1000.
  for (uint16_t Slot = 0; Slot < 2; Slot++) {
    Out.push_back(SmbiosRecordBuilder(17, 0x28, static_cast<uint16_t>(0x1100 + Slot))
                      .Put16(4, 0x1000)
                      .Put16(6, 0xFFFE)
                      .Put16(8, 64)
                      .Put16(0x0A, 64)
                      .Put16(0x0C, 4096)
                      .Put8(0x0E, 0x09)
                      .Put8(0x10, 1)
                      .Put8(0x11, 2)
                      .Put8(0x12, 0x1A)
                      .Put16(0x13, 0x0080)
                      .Put16(0x15, 3200)
                      .Put8(0x17, 3)
                      .Put8(0x18, 4)
                      .Put8(0x1A, 5)
                      .Put8(0x1B, 1)
                      .Put16(0x20, 3200)
                      .Put16(0x22, 1200)
                      .Put16(0x24, 1200)
                      .Put16(0x26, 1200)
                      .Finish({Slot == 0 ? "DIMM 0" : "DIMM 1", Slot == 0 ? "BANK 0" : "BANK 1", "Foyer Memory",
                               Slot == 0 ? "0000A0" : "0000A1", "EMU-DDR4-4G"}));
  }
  // Mapped addresses: 3 GiB below 4 GiB (in KiB), 5 GiB above it (extended form, in bytes).
  Out.push_back(SmbiosRecordBuilder(19, 0x1F, 0x1300)
                    .Put32(4, 0x00000000)
                    .Put32(8, 0x002FFFFF)
                    .Put16(0x0C, 0x1000)
                    .Put8(0x0E, 2)
                    .Finish({}));
  // 0xFFFFFFFF in both 32-bit fields tells the reader to use the 64-bit addresses at 0x0F and
  // 0x17. End addresses are inclusive: 0x100000000 to 0x23FFFFFFF is 0x140000000 bytes, 5 GiB, and
  // the record before ends at KiB 0x2FFFFF, which makes 0x300000 KiB, 3 GiB.
  Out.push_back(SmbiosRecordBuilder(19, 0x1F, 0x1301)
                    .Put32(4, 0xFFFFFFFF)
                    .Put32(8, 0xFFFFFFFF)
                    .Put16(0x0C, 0x1000)
                    .Put8(0x0E, 2)
                    .Put64(0x0F, 0x100000000ULL)
                    .Put64(0x17, 0x23FFFFFFFULL)
                    .Finish({}));
  // System boot information: no errors.
  Out.push_back(SmbiosRecordBuilder(32, 0x0B, 0x2000).Finish({}));
  // This has to stay last: ParseSmbiosTable and GetNext stop at it, so a structure behind it would
  // not be seen.
  Out.push_back(SmbiosRecordBuilder(EndOfTableType, 4, 0xFEFF).Finish({}));
  return Tables;
}

// The host offers the entry point and the table as separate files, so the address in the entry
// point is not needed and only the version is taken from it.
std::optional<SmbiosTables> HostSmbiosTables(std::string &Error) {
  const std::filesystem::path Folder = "/sys/firmware/dmi/tables";
  auto Entry = ReadWholeFile(Folder / "smbios_entry_point");
  auto Table = ReadWholeFile(Folder / "DMI");
  // An empty table file counts as no tables, which lets the "auto" source fall back to the sample
  // set.
  if (!Entry || !Table || Table->empty()) {
    Error = "this host has no readable SMBIOS tables in " + Folder.string();
    return std::nullopt;
  }
  SmbiosTables Tables = ParseSmbiosTable(*Table);
  // The version sits at 7 and 8 here but at 6 and 7 in the "_SM_" form, hence the different
  // minimum sizes. With neither anchor the default version stays.
  if (Entry->size() >= 9 && std::memcmp(Entry->data(), "_SM3_", 5) == 0) {
    Tables.MajorVersion = (*Entry)[7];
    Tables.MinorVersion = (*Entry)[8];
  } else if (Entry->size() >= 8 && std::memcmp(Entry->data(), "_SM_", 4) == 0) {
    Tables.MajorVersion = (*Entry)[6];
    Tables.MinorVersion = (*Entry)[7];
  }
  return Tables;
}

// Checks only the entry itself and opens no file, so it serves both the check of a machine
// description and the later build.
bool ParseSmbiosEntry(const toml::table &Entry, SmbiosSource &Source, std::string &Error) {
  // Runs before Source is touched, so an entry with an unknown field leaves the caller's Source as
  // it was.
  for (auto &&[Key, Value] : Entry) {
    if (Key != "kind" && Key != "machine-folder" && Key != "source" && Key != "file") {
      Error = "unknown field " + std::string(Key.str());
      return false;
    }
  }
  // Starting from the defaults means an entry without a source field selects "sample", whatever
  // Source held before.
  Source = SmbiosSource{};
  if (auto Kind = Entry["source"].value<std::string>()) Source.Kind = *Kind;
  if (Source.Kind != "sample" && Source.Kind != "host" && Source.Kind != "auto" && Source.Kind != "dump") {
    Error = "source: expected \"sample\", \"host\", \"auto\" or \"dump\"";
    return false;
  }
  auto File = Entry["file"].value<std::string>();
  if (Source.Kind == "dump") {
    if (!File || File->empty()) {
      Error = "file: a dump source needs the dump file";
      return false;
    }
    Source.File = *File;
    // A relative file is relative to the folder of the machine file the entry came from.
    if (auto Folder = Entry["machine-folder"].value<std::string>(); Folder && Source.File.is_relative()) {
      Source.File = std::filesystem::path(*Folder) / Source.File;
    }
  } else if (File) {
    // A file next to another source is refused rather than ignored, so the entry cannot appear to
    // load a dump that is never read.
    Error = "file: only a dump source reads a file";
    return false;
  }
  return true;
}

// Expects a Source that ParseSmbiosEntry accepted: a kind other than the three tested first is
// handled as a dump.
std::optional<SmbiosTables> LoadSmbiosTables(const SmbiosSource &Source, std::string &Error) {
  if (Source.Kind == "sample") return SampleSmbiosTables();
  if (Source.Kind == "host") return HostSmbiosTables(Error);
  if (Source.Kind == "auto") {
    // The reason the host tables failed is discarded, because falling back to the sample set is a
    // normal outcome and "auto" leaves Error alone.
    std::string Ignored;
    auto Host = HostSmbiosTables(Ignored);
    return Host ? Host : SampleSmbiosTables();
  }
  auto Dump = ReadWholeFile(Source.File);
  if (!Dump) {
    Error = "cannot read the SMBIOS dump " + Source.File.string();
    return std::nullopt;
  }
  auto Tables = ParseSmbiosDump(*Dump, Error);
  // The parser does not know the file name, so it is put in front of the message here.
  if (!Tables) Error = Source.File.string() + ": " + Error;
  return Tables;
}

// ---- The protocol ---------------------------------------------------------------------------

SmbiosService::SmbiosService(Platform &Machine, SmbiosTables Tables)
    : mMachine(Machine),
      mTables(std::move(Tables)),
      mInstance{{.Add = AddThunk,
                 .UpdateString = UpdateStringThunk,
                 .Remove = RemoveThunk,
                 .GetNext = GetNextThunk,
                 .MajorVersion = mTables.MajorVersion,
                 .MinorVersion = mTables.MinorVersion},
                this} {}

// The machine takes ownership before the protocol is installed, because the installed pointer
// leads into the service object and needs it to stay alive.
SmbiosService &SmbiosService::Install(Platform &Machine, SmbiosTables Tables) {
  // The constructor is private, so std::make_unique could not call it; the object is created with
  // new inside this member.
  auto &Service = Machine.AddService(std::unique_ptr<SmbiosService>(new SmbiosService(Machine, std::move(Tables))));
  PlatformScope Scope(Machine);
  Machine.InstallProtocol(Service.mHandle, gEfiSmbiosProtocolGuid, &Service.mInstance.Table);
  // The result of placing the tables is not reported: without room for them the protocol is still
  // installed and answers from mTables.
  Service.Publish();
  return Service;
}

// Runs at installation and after each successful Add, UpdateString or Remove. The new copy is
// allocated, filled and announced before the old pages are freed, so the configuration tables do
// not name freed memory in between.
void SmbiosService::Publish() {
  // The address is not known yet; Base 0 is enough because only the size is used.
  const size_t Size = PlaceSmbiosTables(mTables, 0).size();
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes need 2.
  const UINTN Pages = (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  // For AllocateMaxAddress this is the highest acceptable address on input and the chosen one on
  // output. The limit keeps the table where a 32-bit address field can reach it.
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  // Returning here leaves the previous pages, their configuration tables and mPlaced together as
  // they were.
  if (EFI_ERROR(mMachine.AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, Pages, Address))) return;
  // Built a second time, now that the real address can go into the entry points and their
  // checksums.
  const std::vector<uint8_t> Bytes = PlaceSmbiosTables(mTables, Address);
  // The page memory holds the placement from here on: its address is its pointer.
  auto *Placed = reinterpret_cast<uint8_t *>(Address);
  std::memcpy(Placed, Bytes.data(), Bytes.size());
  mMachine.AddConfigurationTable(gEfiSmbios3TableGuid, Placed);
  // A written 32-bit entry point begins with '_', so a zero byte means PlaceSmbiosTables left it
  // out.
  const bool Has21 = Bytes[SmbiosEntryPoint21Offset] != 0;
  if (Has21) {
    mMachine.AddConfigurationTable(gEfiSmbiosTableGuid, Placed + SmbiosEntryPoint21Offset);
  } else if (mMachine.FindConfigurationTable(gEfiSmbiosTableGuid) != nullptr) {
    // Happens when the table has outgrown the 16-bit length. The earlier entry gets a null pointer
    // so that it no longer names the pages freed below.
    mMachine.AddConfigurationTable(gEfiSmbiosTableGuid, nullptr);
  }
  // mPlaced is zero until the first placement succeeds, so there is nothing to free then.
  if (mPlaced != 0) mMachine.FreePages(mPlaced, mPlacedPages);
  mPlaced = Address;
  mPlacedPages = Pages;
}

// This is the first member of an Instance (standard layout), so the casts below recover it.
EFI_STATUS EFIAPI SmbiosService::AddThunk(CONST EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                          EFI_SMBIOS_TABLE_HEADER *Record) {
  // The owner is derived from This, so a null pointer has to be turned away first. The other
  // thunks do the same.
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return OwnerOf<SmbiosService>(This)->Add(SmbiosHandle, Record);
}
EFI_STATUS EFIAPI SmbiosService::UpdateStringThunk(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                   UINTN *StringNumber, CHAR8 *String) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return OwnerOf<SmbiosService>(This)->UpdateString(SmbiosHandle, StringNumber, String);
}
EFI_STATUS EFIAPI SmbiosService::RemoveThunk(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return OwnerOf<SmbiosService>(This)->Remove(SmbiosHandle);
}
EFI_STATUS EFIAPI SmbiosService::GetNextThunk(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                              EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                              EFI_HANDLE *ProducerHandle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // The output is optional. It is set to null because the handle passed to AddThunk is not
  // recorded.
  if (ProducerHandle != nullptr) *ProducerHandle = nullptr;
  return OwnerOf<SmbiosService>(This)->GetNext(SmbiosHandle, Type, Record);
}

// The pointer leads into mTables.Records, so it must not be kept across an insertion or removal.
SmbiosRecord *SmbiosService::Find(uint16_t Handle) {
  for (SmbiosRecord &Record : mTables.Records) {
    if (Record.Handle() == Handle) return &Record;
  }
  return nullptr;
}

// Returns the lowest unused handle. In the sample set 0 and 1 are taken, so the first result is 2.
// The reserved value stands for "none left", and Add tests for it.
uint16_t SmbiosService::FreeHandle() const {
  for (uint32_t Candidate = 0; Candidate < SMBIOS_HANDLE_RESERVED_BEGIN; Candidate++) {
    bool Used = std::any_of(mTables.Records.begin(), mTables.Records.end(),
                            [&](const SmbiosRecord &Record) { return Record.Handle() == Candidate; });
    if (!Used) return static_cast<uint16_t>(Candidate);
  }
  return SMBIOS_HANDLE_PI_RESERVED;
}

EFI_STATUS SmbiosService::Add(EFI_SMBIOS_HANDLE *SmbiosHandle, const EFI_SMBIOS_TABLE_HEADER *Record) {
  if (SmbiosHandle == nullptr || Record == nullptr || Record->Length < HeaderSize) return EFI_INVALID_PARAMETER;
  // The record's size is not given: read it up to the end of its strings, within a bound.
  std::span<const uint8_t> Bytes(reinterpret_cast<const uint8_t *>(Record), MaxRecordSize);
  // The search starts behind the formatted area, because zero bytes inside that area are ordinary
  // field values and would look like string ends.
  std::optional<size_t> End = StringSetEnd(Bytes, Record->Length);
  if (!End) return EFI_INVALID_PARAMETER;
  uint16_t Handle = *SmbiosHandle;
  // The reserved value asks for a handle to be assigned; any other value is used as given,
  // provided no structure has it yet.
  if (Handle == SMBIOS_HANDLE_PI_RESERVED) {
    Handle = FreeHandle();
    if (Handle == SMBIOS_HANDLE_PI_RESERVED) return EFI_OUT_OF_RESOURCES;
  } else if (Find(Handle) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  SmbiosRecord Copy{std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + static_cast<ptrdiff_t>(*End))};
  // The header still holds the handle the caller wrote into the record. It is replaced, low byte
  // first, so that Find and GetNext see the one reported back.
  Copy.Bytes[2] = static_cast<uint8_t>(Handle);
  Copy.Bytes[3] = static_cast<uint8_t>(Handle >> 8);
  // New structures go before the end-of-table structure.
  auto Position = std::find_if(mTables.Records.begin(), mTables.Records.end(),
                               [](const SmbiosRecord &Each) { return Each.Type() == EndOfTableType; });
  // Without an end-of-table structure the position is the end of the list, and the record is
  // appended.
  mTables.Records.insert(Position, std::move(Copy));
  *SmbiosHandle = Handle;
  Publish();
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosService::UpdateString(EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber, const CHAR8 *String) {
  if (SmbiosHandle == nullptr || StringNumber == nullptr || String == nullptr || *StringNumber == 0) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Length = 0;
  while (String[Length] != '\0') {
    // A string of exactly the maximum length passes; one more character ends the scan with
    // EFI_UNSUPPORTED, so an overlong string is not read further.
    if (++Length > SMBIOS_STRING_MAX_LENGTH) return EFI_UNSUPPORTED;
  }
  SmbiosRecord *Record = Find(*SmbiosHandle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  // Split the set into its strings, replace one, and rebuild the set.
  std::vector<std::string> Strings;
  const size_t FormattedLength = Record->Bytes[1];
  size_t Position = FormattedLength;
  // Both reads stay inside Bytes, because ParseSmbiosTable and Add accept only records with at
  // least two bytes after the formatted area.
  if (!(Record->Bytes[Position] == 0 && Record->Bytes[Position + 1] == 0)) {
    while (Record->Bytes[Position] != 0) {
      const char *Start = reinterpret_cast<const char *>(&Record->Bytes[Position]);
      Strings.emplace_back(Start);
      Position += Strings.back().size() + 1;
    }
  }
  // String numbers count from 1 and zero was refused above, so the index below is in range. A
  // number past the set is an error; no string is appended.
  if (*StringNumber > Strings.size()) return EFI_NOT_FOUND;
  Strings[*StringNumber - 1] = std::string(String, Length);
  // The formatted area is kept unchanged. Its fields refer to strings by number, so they remain
  // right as long as the rebuilt set keeps its order.
  std::vector<uint8_t> Bytes(Record->Bytes.begin(), Record->Bytes.begin() + static_cast<ptrdiff_t>(FormattedLength));
  for (const std::string &Text : Strings) {
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
    Bytes.push_back(0);
  }
  if (Strings.empty()) Bytes.push_back(0);
  Bytes.push_back(0);
  // The old buffer is released here, so a record pointer GetNext gave out for this structure is no
  // longer valid.
  Record->Bytes = std::move(Bytes);
  Publish();
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosService::Remove(EFI_SMBIOS_HANDLE SmbiosHandle) {
  auto Position = std::find_if(mTables.Records.begin(), mTables.Records.end(),
                               [&](const SmbiosRecord &Each) { return Each.Handle() == SmbiosHandle; });
  // An unknown handle returns before Publish, so the placed copy is left alone.
  if (Position == mTables.Records.end()) return EFI_INVALID_PARAMETER;
  mTables.Records.erase(Position);
  Publish();
  return EFI_SUCCESS;
}

// A walk starts with the reserved handle and passes each returned handle back in. With type 17 on
// the sample set it yields 0x1100, then 0x1101, then EFI_NOT_FOUND. The record pointer leads into
// the service's own bytes, not a copy, and lasts until that structure is updated or removed.
EFI_STATUS SmbiosService::GetNext(EFI_SMBIOS_HANDLE *SmbiosHandle, const EFI_SMBIOS_TYPE *Type,
                                  EFI_SMBIOS_TABLE_HEADER **Record) {
  if (SmbiosHandle == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  size_t Start = 0;
  if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED) {
    auto Current = std::find_if(mTables.Records.begin(), mTables.Records.end(),
                                [&](const SmbiosRecord &Each) { return Each.Handle() == *SmbiosHandle; });
    // The handle is left unchanged here, unlike at the end of a walk, where it is set back to the
    // reserved value.
    if (Current == mTables.Records.end()) return EFI_NOT_FOUND;
    Start = static_cast<size_t>(Current - mTables.Records.begin()) + 1;
  }
  for (size_t Index = Start; Index < mTables.Records.size(); Index++) {
    SmbiosRecord &Each = mTables.Records[Index];
    // The end-of-table structure marks the end of the walk; it is not handed out.
    if (Each.Type() == EndOfTableType) break;
    // A null Type accepts every structure up to the end marker.
    if (Type != nullptr && Each.Type() != *Type) continue;
    *SmbiosHandle = Each.Handle();
    *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Each.Bytes.data());
    return EFI_SUCCESS;
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  // With the handle reset, another call with the same variable starts from the first structure.
  // Record is not written.
  return EFI_NOT_FOUND;
}

// The first callback only checks an entry and discards the parsed source; the second parses it
// again, because nothing is carried over between the two.
void RegisterSmbiosDeviceKind(DeviceKinds &Kinds) {
  Kinds.Register(
      "smbios",
      [](const toml::table &Entry, std::string &Error) {
        SmbiosSource Source;
        return ParseSmbiosEntry(Entry, Source, Error);
      },
      [](Platform &Machine, const toml::table &Entry, std::string &Error) {
        SmbiosSource Source;
        if (!ParseSmbiosEntry(Entry, Source, Error)) return false;
        auto Tables = LoadSmbiosTables(Source, Error);
        // Error was already filled in by LoadSmbiosTables. Nothing has been installed in the
        // machine at this point.
        if (!Tables) return false;
        SmbiosService::Install(Machine, std::move(*Tables));
        return true;
      });
}

}  // namespace Emulator
