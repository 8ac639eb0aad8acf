// SMBIOS tables of the emulated machine: the parser keeps the structures before a damaged one
// and never reads past the table, dump files of each entry-point kind are read and bad ones
// refused, the writer's dumps read back, and the protocol walks and edits the structures.
#include "Smbios/Smbios.h"

#include "Machine/MachineDescription.h"

#include <Guid/SmBios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace Emulator {
namespace {

using Bytes = std::vector<uint8_t>;

// A structure of Length formatted bytes (header included) and the given string-set bytes.
Bytes Structure(uint8_t Type, uint8_t Length, uint16_t Handle, const Bytes &Strings) {
  // Length must be at least 4, because the header bytes are written without a check. The handle is
  // stored low byte first, and the rest of the formatted area stays zero.
  Bytes Out(Length, 0);
  Out[0] = Type;
  Out[1] = Length;
  Out[2] = static_cast<uint8_t>(Handle);
  Out[3] = static_cast<uint8_t>(Handle >> 8);
  Out.insert(Out.end(), Strings.begin(), Strings.end());
  return Out;
}

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

// A string set ends with an extra NUL after its last string. With no strings it is still two NUL
// bytes, so the smallest structure takes 4 + 2 = 6 bytes.
const Bytes NoStrings = {0, 0};
const Bytes TwoStrings = {'A', 0, 'B', 'C', 0, 0};

TEST(SmbiosTable, KeepsTheStructuresBeforeADamagedOne) {
  // Takes 8 + 6 = 14 bytes, so in each row the second structure begins at offset 14. The row with
  // length 0x30, for example, claims 48 bytes there while only 4 remain.
  const Bytes Good = Structure(1, 8, 1, TwoStrings);
  struct {
    const char *What;
    Bytes Table;
    size_t Records;
    const char *Problem;  // part of the one problem reported, or nullptr
  } const Cases[] = {
      {"whole table with end structure", Join({Good, Structure(127, 4, 2, NoStrings), Structure(1, 8, 3, NoStrings)}),
       2, nullptr},
      {"table without end structure", Join({Good, Structure(2, 4, 2, NoStrings)}), 2, nullptr},
      {"length below the header", Join({Good, Bytes{2, 3, 2, 0, 0, 0}}), 1, "below the header size"},
      {"formatted area past the end", Join({Good, Bytes{4, 0x30, 2, 0}}), 1, "runs past the table end"},
      {"string set without its final NUL", Join({Good, Structure(2, 4, 2, {'X', 0})}), 1, "string set runs past"},
      {"string without its NUL", Join({Good, Structure(2, 4, 2, {'X', 'Y'})}), 1, "string set runs past"},
      {"no room for the empty set", Join({Good, Structure(2, 4, 2, {0})}), 1, "string set runs past"},
      {"header cut off", Join({Good, Bytes{2, 4}}), 1, "header runs past"},
  };
  // In the first row a structure follows the end structure, and the count of 2 shows that parsing
  // stops at type 127 but keeps that record.
  for (const auto &Case : Cases) {
    SmbiosTables Tables = ParseSmbiosTable(Case.Table);
    EXPECT_EQ(Tables.Records.size(), Case.Records) << Case.What;
    if (Case.Problem == nullptr) {
      // The streamed message is evaluated only when the check fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(Tables.Problems.empty()) << Case.What << ": " << Tables.Problems.front();
    } else {
      ASSERT_EQ(Tables.Problems.size(), 1u) << Case.What;
      EXPECT_NE(Tables.Problems[0].find(Case.Problem), std::string::npos) << Case.What << ": " << Tables.Problems[0];
    }
    // Fatal, since the next line indexes the list. Whatever follows it, the good structure must
    // come back byte for byte, string set included.
    ASSERT_GE(Tables.Records.size(), 1u);
    EXPECT_EQ(Tables.Records[0].Bytes, Good) << Case.What;
  }
}

// The 32-bit entry point ("_SM_" with its "_DMI_" part) as older firmware publishes it, with
// both checksums fixed.
Bytes EntryPoint21(const Bytes &Table, uint32_t Address) {
  Bytes Entry(0x1F, 0);
  std::memcpy(Entry.data(), "_SM_", 4);
  Entry[5] = 0x1F;
  Entry[6] = 2;
  Entry[7] = 8;
  std::memcpy(Entry.data() + 0x10, "_DMI_", 5);
  // The length field has 16 bits, so Table must be shorter than 64 KiB to be described correctly.
  Entry[0x16] = static_cast<uint8_t>(Table.size());
  Entry[0x17] = static_cast<uint8_t>(Table.size() >> 8);
  std::memcpy(Entry.data() + 0x18, &Address, 4);
  // The inner checksum has to be set first, because its byte at 0x15 also counts in the outer sum.
  // Each checksum is the negated sum modulo 256: a sum of 0xF0 gives 0x10, and together they wrap
  // to zero.
  uint8_t Sum = 0;
  for (size_t Index = 0x10; Index < 0x1F; Index++) Sum = static_cast<uint8_t>(Sum + Entry[Index]);
  Entry[0x15] = static_cast<uint8_t>(-Sum);
  Sum = 0;
  // The outer checksum byte is still zero here, so it does not disturb the sum it is computed
  // from.
  for (uint8_t Byte : Entry) Sum = static_cast<uint8_t>(Sum + Byte);
  Entry[4] = static_cast<uint8_t>(-Sum);
  return Entry;
}

TEST(SmbiosDump, ReadsEachEntryPointKindAndRefusesBadOnes) {
  // 0x18 + 6 = 30 bytes for the first structure and 6 for the end structure, 36 in all.
  const Bytes Table = Join({Structure(0, 0x18, 0, TwoStrings), Structure(127, 4, 1, NoStrings)});
  SmbiosTables Written;
  Written.MajorVersion = 3;
  Written.MinorVersion = 4;
  Written.Records = ParseSmbiosTable(Table).Records;
  const Bytes Version3 = WriteSmbiosDump(Written);

  // The entry point is 31 bytes long. One byte of padding brings the table to offset 32, the
  // address written into the entry point.
  Bytes Version21 = EntryPoint21(Table, 32);
  Version21.resize(32, 0);
  Version21.insert(Version21.end(), Table.begin(), Table.end());

  Bytes BadChecksum = Version3;
  // Changing a single bit alters the byte sum, so the entry point no longer adds up to zero.
  BadChecksum[5] ^= 1;
  // Both checksums are right here, so only the address, far beyond the 31 bytes of the file, can
  // cause the refusal.
  Bytes AddressOutside = EntryPoint21(Table, 0x1000);
  Bytes Truncated = Version3;
  Truncated.resize(Version3.size() - 3);  // the end structure's strings are cut off

  struct {
    const char *What;
    Bytes Dump;
    bool Read;
    size_t Records;
    uint8_t Major, Minor;
  } const Cases[] = {
      {"version 3 entry point", Version3, true, 2, 3, 4},
      {"32-bit entry point", Version21, true, 2, 2, 8},
      {"bad checksum", BadChecksum, false, 0, 0, 0},
      {"table address outside the file", AddressOutside, false, 0, 0, 0},
      {"no entry point", Table, false, 0, 0, 0},
      {"empty file", {}, false, 0, 0, 0},
      {"table cut short", Truncated, true, 1, 3, 4},
  };
  for (const auto &Case : Cases) {
    std::string Error;
    auto Tables = ParseSmbiosDump(Case.Dump, Error);
    // Fatal on a mismatch, because the code below relies on the result matching the row. A damaged
    // table behind a good entry point still counts as read, with fewer records.
    ASSERT_EQ(Tables.has_value(), Case.Read) << Case.What << ": " << Error;
    if (!Tables) {
      EXPECT_FALSE(Error.empty()) << Case.What;
      // A refused dump has no tables to compare, so the zeros in those rows are not looked at.
      continue;
    }
    EXPECT_EQ(Tables->Records.size(), Case.Records) << Case.What;
    EXPECT_EQ(Tables->MajorVersion, Case.Major) << Case.What;
    EXPECT_EQ(Tables->MinorVersion, Case.Minor) << Case.What;
  }
}

TEST(SmbiosDump, TheSampleMachineReadsBackFromItsDump) {
  SmbiosTables Sample = SampleSmbiosTables();
  std::string Error;
  auto Read = ParseSmbiosDump(WriteSmbiosDump(Sample), Error);
  ASSERT_TRUE(Read.has_value()) << Error;
  EXPECT_TRUE(Read->Problems.empty());
  // Equal sizes are required before the loop, which indexes both lists with the same index.
  ASSERT_EQ(Read->Records.size(), Sample.Records.size());
  for (size_t Index = 0; Index < Sample.Records.size(); Index++) {
    EXPECT_EQ(Read->Records[Index].Bytes, Sample.Records[Index].Bytes) << Index;
  }
  // A plausible machine: BIOS, system, processors, memory array and devices, mapped addresses.
  std::vector<uint8_t> Types;
  for (const SmbiosRecord &Record : Sample.Records) Types.push_back(Record.Type());
  // Each type must occur at least once; repeats and further types are accepted.
  for (uint8_t Wanted : {0, 1, 4, 16, 17, 19, 127}) {
    EXPECT_NE(std::find(Types.begin(), Types.end(), Wanted), Types.end()) << int(Wanted);
  }
}

TEST(SmbiosEntry, NamesItsSource) {
  struct {
    const char *Toml;
    bool Valid;
    const char *Kind;
  } const Cases[] = {
      {"kind = \"smbios\"", true, "sample"},
      {"kind = \"smbios\"\nsource = \"host\"", true, "host"},
      {"kind = \"smbios\"\nsource = \"dump\"\nfile = \"t.bin\"", true, "dump"},
      {"kind = \"smbios\"\nsource = \"dump\"", false, ""},
      {"kind = \"smbios\"\nsource = \"sample\"\nfile = \"t.bin\"", false, ""},
      {"kind = \"smbios\"\nsource = \"bios\"", false, ""},
      {"kind = \"smbios\"\nsorce = \"sample\"", false, ""},
  };
  // The refused rows cover a dump without a file, a file given to a source that takes none, an
  // unknown source and a misspelt key. The last must not fall back silently to the default sample.
  for (const auto &Case : Cases) {
    toml::table Entry = toml::parse(Case.Toml);
    SmbiosSource Source;
    std::string Error;
    EXPECT_EQ(ParseSmbiosEntry(Entry, Source, Error), Case.Valid) << Case.Toml << ": " << Error;
    if (Case.Valid) {
      EXPECT_EQ(Source.Kind, Case.Kind);
    }
  }
  // A relative file name is resolved against the machine folder, so "t.bin" with "/m" becomes
  // "/m/t.bin".
  toml::table Relative = toml::parse("kind = \"smbios\"\nsource = \"dump\"\nfile = \"t.bin\"\nmachine-folder = \"/m\"");
  SmbiosSource Source;
  std::string Error;
  ASSERT_TRUE(ParseSmbiosEntry(Relative, Source, Error)) << Error;
  EXPECT_EQ(Source.File, std::filesystem::path("/m/t.bin"));
}

// Each test starts with handles 0, 4 and 5 plus an end structure with handle 9. The gap after 0
// and the two structures of type 4 are what the handle assignment and type filter tests depend on.
class SmbiosProtocol : public ::testing::Test {
 protected:
  Platform Machine;
  PlatformScope Scope{Machine};
  EFI_SMBIOS_PROTOCOL *Protocol = nullptr;

  void SetUp() override {
    SmbiosTables Tables = ParseSmbiosTable(Join({Structure(0, 0x18, 0, TwoStrings), Structure(4, 0x2A, 4, NoStrings),
                                                 Structure(4, 0x2A, 5, TwoStrings), Structure(127, 4, 9, NoStrings)}));
    SmbiosService::Install(Machine, std::move(Tables));
    Protocol = Machine.LocateProtocol<EFI_SMBIOS_PROTOCOL>(gEfiSmbiosProtocolGuid);
    ASSERT_NE(Protocol, nullptr);
  }

  // Handles of a walk from the start, optionally of one type.
  std::vector<uint16_t> Walk(std::optional<uint8_t> Type = std::nullopt) {
    std::vector<uint16_t> Handles;
    // The reserved handle asks for the first structure. GetNext then stores the handle it found in
    // the same variable, which makes it the cursor for the next call.
    EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
    // Type 0 is a real structure type, so "no filter" is expressed by passing a null pointer below
    // and not by this value.
    EFI_SMBIOS_TYPE Filter = Type.value_or(0);
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    while (Protocol->GetNext(Protocol, &Handle, Type ? &Filter : nullptr, &Record, nullptr) == EFI_SUCCESS) {
      EXPECT_EQ(Record->Handle, Handle);
      Handles.push_back(Handle);
    }
    return Handles;
  }
};

TEST_F(SmbiosProtocol, WalksInTableOrderWithoutTheEndStructure) {
  EXPECT_EQ(Walk(), (std::vector<uint16_t>{0, 4, 5}));
  EXPECT_EQ(Walk(4), (std::vector<uint16_t>{4, 5}));
  EXPECT_EQ(Walk(17), (std::vector<uint16_t>{}));
  // The cursor has to name an existing structure; an unknown handle gives "not found" and does not
  // restart the walk.
  EFI_SMBIOS_HANDLE Unknown = 0x77;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  EXPECT_EQ(Protocol->GetNext(Protocol, &Unknown, nullptr, &Record, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Protocol->GetNext(Protocol, nullptr, nullptr, &Record, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(SmbiosProtocol, AddUpdateStringAndRemove) {
  // The handle in these bytes is 0, which is already in use. The handle passed separately to Add
  // decides, so this does not clash.
  Bytes Added = Structure(17, 0x28, 0, {'D', 'I', 'M', 'M', 0, 0});
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(Protocol->Add(Protocol, nullptr, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Added.data())),
            EFI_SUCCESS);
  // 0 is taken and 1 is the first gap. The new structure still goes behind handle 5, so table
  // order is not handle order.
  EXPECT_EQ(Handle, 1) << "the lowest free handle";
  EXPECT_EQ(Walk(), (std::vector<uint16_t>{0, 4, 5, 1})) << "added before the end structure";
  EFI_SMBIOS_HANDLE Taken = 4;
  EXPECT_EQ(Protocol->Add(Protocol, nullptr, &Taken, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Added.data())),
            EFI_ALREADY_STARTED);

  // String numbers start at 1. Replacing "DIMM" with "DIMM A1" makes the structure three bytes
  // longer.
  UINTN Number = 1;
  CHAR8 Text[] = "DIMM A1";
  ASSERT_EQ(Protocol->UpdateString(Protocol, &Handle, &Number, Text), EFI_SUCCESS);
  // Handle 1 follows handle 5 in the table, so a cursor of 5 fetches the updated structure.
  EFI_SMBIOS_HANDLE Cursor = 5;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  ASSERT_EQ(Protocol->GetNext(Protocol, &Cursor, nullptr, &Record, nullptr), EFI_SUCCESS);
  // The string set starts right after the formatted area, whose size is Length.
  EXPECT_STREQ(reinterpret_cast<const char *>(Record) + Record->Length, "DIMM A1");
  Number = 2;
  EXPECT_EQ(Protocol->UpdateString(Protocol, &Handle, &Number, Text), EFI_NOT_FOUND) << "only one string";
  // One character over the limit, with a valid string number, so the length alone is the reason
  // for refusal.
  std::string Long(SMBIOS_STRING_MAX_LENGTH + 1, 'x');
  Number = 1;
  EXPECT_EQ(Protocol->UpdateString(Protocol, &Handle, &Number, Long.data()), EFI_UNSUPPORTED);

  EXPECT_EQ(Protocol->Remove(Protocol, 4), EFI_SUCCESS);
  // The handle is gone after the first call, so removing it again is an error and leaves the other
  // structures alone.
  EXPECT_EQ(Protocol->Remove(Protocol, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Walk(), (std::vector<uint16_t>{0, 5, 1}));
}

// Adds bytes modulo 256; a block with a correct checksum byte gives 0.
uint8_t SumOf(const uint8_t *Bytes, size_t Length) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
  return Sum;
}

// The placement firmware leaves in memory for programs that read SMBIOS without the protocol:
// both entry points with sums of zero, naming the copy of the table that follows them.
TEST(SmbiosEntryPoints, BothEntryPointsNameTheTable) {
  SmbiosTables Tables = ParseSmbiosTable(Join({Structure(0, 0x18, 0, TwoStrings), Structure(127, 4, 9, NoStrings)}));
  Tables.MajorVersion = 3;
  Tables.MinorVersion = 2;
  const Bytes Table = JoinSmbiosRecords(Tables.Records);
  // Below 4 GiB, so that the 32-bit entry point can hold the table address.
  const uint64_t Base = 0x7F000;
  const Bytes Placed = PlaceSmbiosTables(Tables, Base);
  // The table is the last part of the placement, with nothing after it.
  ASSERT_EQ(Placed.size(), SmbiosTableOffset + Table.size());
  EXPECT_EQ(Bytes(Placed.begin() + SmbiosTableOffset, Placed.end()), Table);

  // Anchor, (checksum), length 0x18, version 3.2, document revision 0, the 3.0 layout.
  EXPECT_EQ(std::memcmp(Placed.data(), "_SM3_", 5), 0);
  // Starts at offset 6, behind the five anchor characters and the checksum byte, which is covered
  // by the sum check instead.
  EXPECT_EQ(Bytes(Placed.begin() + 6, Placed.begin() + 12), (Bytes{0x18, 3, 2, 0, 1, 0}));
  EXPECT_EQ(SumOf(Placed.data(), 0x18), 0);
  EXPECT_EQ(LittleEndian::Reader(Placed).U32(0x0C), Table.size());
  EXPECT_EQ(LittleEndian::Reader(Placed).U64(0x10), Base + SmbiosTableOffset);

  const uint8_t *Entry2 = Placed.data() + SmbiosEntryPoint21Offset;
  const LittleEndian::Reader Reader2({Entry2, 0x1F});
  EXPECT_EQ(std::memcmp(Entry2, "_SM_", 4), 0);
  EXPECT_EQ(Entry2[5], 0x1F);
  EXPECT_EQ(SumOf(Entry2, 0x1F), 0);
  EXPECT_EQ(std::memcmp(Entry2 + 0x10, "_DMI_", 5), 0);
  // The inner part runs from 0x10 for 0x0F bytes and so ends with the outer entry point at 0x1F.
  // It must add up to zero by itself as well.
  EXPECT_EQ(SumOf(Entry2 + 0x10, 0x0F), 0);
  // The first structure is 0x18 + 6 = 30 bytes against 6 for the end structure; the string set
  // counts towards the size.
  EXPECT_EQ(Reader2.U16(8), Tables.Records[0].Bytes.size()) << "the largest structure";
  EXPECT_EQ(Reader2.U16(0x16), Table.size());
  EXPECT_EQ(Reader2.U32(0x18), Base + SmbiosTableOffset);
  // The structure count includes the end structure.
  EXPECT_EQ(Reader2.U16(0x1C), 2u);
  // Major version 3 goes in the high four bits and minor version 2 in the low four, giving 0x32.
  EXPECT_EQ(Entry2[0x1E], 0x32) << "the revision in BCD";

  // A table above 4 GiB has no 32-bit entry point.
  const Bytes High = PlaceSmbiosTables(Tables, 0x100000000ULL);
  // The space up to the table offset is left zeroed and not removed, so the table keeps its place
  // and the 64-bit entry point remains valid.
  EXPECT_TRUE(std::all_of(High.begin() + SmbiosEntryPoint21Offset, High.begin() + SmbiosTableOffset,
                          [](uint8_t Byte) { return Byte == 0; }));
  EXPECT_EQ(SumOf(High.data(), 0x18), 0);
}

// The configuration tables point at the placement in memory, which follows the protocol's edits.
TEST_F(SmbiosProtocol, ConfigurationTablesFollowTheEdits) {
  // Looks the address up again on every call, which matters because an edit can move the
  // placement.
  auto TableOf = [&](const EFI_GUID &Guid) {
    return static_cast<const uint8_t *>(Machine.FindConfigurationTable(Guid));
  };
  const uint8_t *Entry3 = TableOf(gEfiSmbios3TableGuid);
  const uint8_t *Entry2 = TableOf(gEfiSmbiosTableGuid);
  ASSERT_NE(Entry3, nullptr);
  // Both entry points belong to one placement, at a fixed distance from each other.
  ASSERT_EQ(Entry2, Entry3 + SmbiosEntryPoint21Offset);
  // Follows the address in the 64-bit entry point and copies as many bytes as its size field
  // gives, so the comparison covers what a program reading memory would find.
  auto TableBytes = [](const uint8_t *Entry) {
    const LittleEndian::Reader Reader({Entry, 0x18});
    return Bytes(reinterpret_cast<const uint8_t *>(Reader.U64(0x10)),
                 reinterpret_cast<const uint8_t *>(Reader.U64(0x10)) + Reader.U32(0x0C));
  };
  EXPECT_EQ(TableBytes(Entry3), JoinSmbiosRecords(Machine.FindService<SmbiosService>()->Tables().Records));
  // The 32-bit entry point can name the table only if the placement lies below 4 GiB.
  EXPECT_LE(reinterpret_cast<uint64_t>(Entry3), 0xFFFFFFFFu);

  EXPECT_EQ(Protocol->Remove(Protocol, 4), EFI_SUCCESS);
  // Entry3 and Entry2 must not be read after the edit, since their placement has been freed; the
  // new address comes from the configuration table.
  const uint8_t *Edited = TableOf(gEfiSmbios3TableGuid);
  ASSERT_NE(Edited, nullptr);
  EXPECT_EQ(TableBytes(Edited), JoinSmbiosRecords(Machine.FindService<SmbiosService>()->Tables().Records));
  EXPECT_EQ(SumOf(Edited, 0x18), 0);
  // One page in use means that only the current placement is held. Without the release each edit
  // would leave another one behind.
  EXPECT_EQ(Machine.MemoryInUse(EfiRuntimeServicesData).Pages.Count, 1u) << "the old placement was freed";
}

}  // namespace
}  // namespace Emulator
