// The system table and its companions: header CRCs, CalculateCrc32, configuration tables, the
// HOB list and CopyMem/SetMem.
#include "CoreFixture.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiHob.h>

using namespace CoreTest;

namespace {

// Adds one shared check to the core fixture: recomputing a table's CRC through the boot service
// under test and comparing it with the stored value.
class Tables : public CoreFixture {
 protected:
  // True when the header's CRC matches the table's first HeaderSize bytes.
  bool Sealed(EFI_TABLE_HEADER &Header) {
    // The CRC is defined with its own field counted as zero, so the stored value is set aside, the
    // field cleared for the computation, and then put back. Without the restore, the live table
    // would be left with a zero CRC and the next check on it would fail.
    const UINT32 Stored = Header.CRC32;
    Header.CRC32 = 0;
    UINT32 Computed = 0;
    EXPECT_EQ(Bs.CalculateCrc32(&Header, Header.HeaderSize, &Computed), EFI_SUCCESS);
    Header.CRC32 = Stored;
    return Computed == Stored;
  }
};

TEST_F(Tables, CalculateCrc32IsTheStandardCrc) {
  // The array holds ten bytes with its terminator; passing 9 keeps the NUL out, which the
  // well-known CRC-32 check value 0xCBF43926 depends on.
  char Check[] = "123456789";
  UINT32 Crc = 0;
  ASSERT_EQ(Bs.CalculateCrc32(Check, 9, &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, 0xCBF43926u);
  EXPECT_EQ(Bs.CalculateCrc32(Check, 0, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.CalculateCrc32(nullptr, 9, &Crc), EFI_INVALID_PARAMETER);
}

TEST_F(Tables, HeadersStaySealedAcrossChanges) {
  EFI_SYSTEM_TABLE &System = Machine.SystemTable();
  EXPECT_EQ(System.Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_GE(System.Hdr.Revision, 0x20000u);
  EXPECT_EQ(System.BootServices, &Bs);
  EXPECT_TRUE(Sealed(System.Hdr));
  EXPECT_TRUE(Sealed(Bs.Hdr));
  EXPECT_TRUE(Sealed(System.RuntimeServices->Hdr));
  EXPECT_TRUE(Sealed(Machine.DxeServices().Hdr));

  // Installing a table changes the entry count inside the system table, so its CRC has to be
  // recomputed. The local only supplies a distinct address.
  int Table = 0;
  ASSERT_EQ(Bs.InstallConfigurationTable(&ProtocolA, &Table), EFI_SUCCESS);
  EXPECT_TRUE(Sealed(System.Hdr));
  Machine.SetFirmwareVendor(u"Test Vendor", 0x42);
  EXPECT_EQ(std::u16string(System.FirmwareVendor), u"Test Vendor");
  EXPECT_EQ(System.FirmwareRevision, 0x42u);
  EXPECT_TRUE(Sealed(System.Hdr));
}

TEST_F(Tables, ConfigurationTableAddReplaceRemove) {
  EFI_SYSTEM_TABLE &System = Machine.SystemTable();
  // The core registers tables of its own, so counts are relative to this one, and a new entry is
  // expected at index Before.
  const UINTN Before = System.NumberOfTableEntries;
  int First = 0, Second = 0;
  ASSERT_EQ(Bs.InstallConfigurationTable(&ProtocolA, &First), EFI_SUCCESS);
  ASSERT_EQ(System.NumberOfTableEntries, Before + 1);
  EXPECT_EQ(System.ConfigurationTable[Before].VendorTable, &First);
  // A GUID already present has its pointer replaced in place, so the count stays at Before + 1.
  ASSERT_EQ(Bs.InstallConfigurationTable(&ProtocolA, &Second), EFI_SUCCESS);
  EXPECT_EQ(System.NumberOfTableEntries, Before + 1);
  EXPECT_EQ(Machine.FindConfigurationTable(ProtocolA), &Second);
  // A null table means removal, which succeeds once; repeating it finds no entry.
  ASSERT_EQ(Bs.InstallConfigurationTable(&ProtocolA, nullptr), EFI_SUCCESS);
  EXPECT_EQ(System.NumberOfTableEntries, Before);
  EXPECT_EQ(Machine.FindConfigurationTable(ProtocolA), nullptr);
  EXPECT_EQ(Bs.InstallConfigurationTable(&ProtocolA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs.InstallConfigurationTable(nullptr, &First), EFI_INVALID_PARAMETER);

  // The core's own tables are there from the start.
  EXPECT_EQ(Machine.FindConfigurationTable(gEfiDxeServicesTableGuid), &Machine.DxeServices());
  EXPECT_EQ(Machine.FindConfigurationTable(gEfiHobListGuid), Machine.HobList());
}

TEST_F(Tables, HobListStartsWithTheHandOffAndEndsWithTheEndHob) {
  Machine.SetBootMode(0x11);
  // Five bytes are deliberately not a multiple of 8: the GUID HOB is 24 bytes of header and name
  // plus 8 of padded data, 32 in all.
  const uint8_t Payload[] = {1, 2, 3, 4, 5};
  Machine.AddGuidHob(ProtocolB, Payload);
  const auto *Hob = static_cast<const uint8_t *>(Machine.FindConfigurationTable(gEfiHobListGuid));
  ASSERT_EQ(Hob, Machine.HobList());

  EFI_HOB_HANDOFF_INFO_TABLE Handoff;
  std::memcpy(&Handoff, Hob, sizeof(Handoff));
  EXPECT_EQ(Handoff.Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Handoff.Header.HobLength, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  EXPECT_EQ(Handoff.BootMode, 0x11u);

  // HOBs lie back to back, so adding each HobLength to the current address reaches the next one.
  const uint8_t *Next = Hob + Handoff.Header.HobLength;
  EFI_HOB_GUID_TYPE Guid;
  std::memcpy(&Guid, Next, sizeof(Guid));
  EXPECT_EQ(Guid.Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Guid.Header.HobLength, sizeof(EFI_HOB_GUID_TYPE) + 8);  // data padded to 8 bytes
  EXPECT_EQ(std::memcmp(&Guid.Name, &ProtocolB, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(Next + sizeof(Guid), Payload, sizeof(Payload)), 0);

  Next += Guid.Header.HobLength;
  EFI_HOB_GENERIC_HEADER End;
  std::memcpy(&End, Next, sizeof(End));
  EXPECT_EQ(End.HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  // The hand-off field holds the address of the end HOB itself, not the address just past it.
  EXPECT_EQ(Handoff.EfiEndOfHobList, reinterpret_cast<uint64_t>(Next));

  // A HOB too big for its 16-bit length is refused, not truncated.
  std::vector<uint8_t> Huge(0x10000);
  // 0x10000 bytes of data alone exceed the 16-bit maximum of 0xFFFF. The refusal shows up as
  // exactly one recorded fault, so the earlier steps must record none.
  Machine.AddGuidHob(ProtocolC, Huge);
  EXPECT_EQ(Machine.Faults().size(), 1u);
}

TEST_F(Tables, CopyMemHandlesOverlapAndSetMemFills) {
  char Text[] = "abcdef";
  // The destination overlaps the source from above; a plain forward byte copy would smear the
  // first letter and give "aaaaaf".
  Bs.CopyMem(Text + 1, Text, 4);
  EXPECT_STREQ(Text, "aabcdf");
  // Now the destination lies below the source, where a backward copy would give "dcdcdf".
  Bs.CopyMem(Text, Text + 2, 3);
  EXPECT_STREQ(Text, "bcdcdf");
  // SetMem takes the length before the value, the reverse of memset.
  Bs.SetMem(Text, 3, 'z');
  EXPECT_EQ(std::string(Text, 3), "zzz");
}

VOID EFIAPI CountCalls(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

TEST_F(Tables, ExitBootServicesNeedsTheCurrentMapKeyAndSignalsItsGroup) {
  int Calls = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs.CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, CountCalls, &Calls, &Event), EFI_SUCCESS);
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // With a size of zero the call fails but reports the size needed, which dimensions the buffer
  // for the second call.
  ASSERT_EQ(Bs.GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_MEMORY_DESCRIPTOR> Map(Size / sizeof(EFI_MEMORY_DESCRIPTOR));
  ASSERT_EQ(Bs.GetMemoryMap(&Size, Map.data(), &Key, &DescriptorSize, &Version), EFI_SUCCESS);

  // A wrong key must leave everything as it was: no notification and boot services still present.
  // This has to come before the successful exit, which clears the pointer.
  EXPECT_EQ(Bs.ExitBootServices(Machine.CoreImageHandle(), Key + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Calls, 0);
  EXPECT_NE(Machine.SystemTable().BootServices, nullptr);
  ASSERT_EQ(Bs.ExitBootServices(Machine.CoreImageHandle(), Key), EFI_SUCCESS);
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Machine.SystemTable().BootServices, nullptr);
  // Clearing the pointer changes the table, so it must be sealed again. Sealed still calls through
  // Bs here, so CalculateCrc32 has to keep working after the exit.
  EXPECT_TRUE(Sealed(Machine.SystemTable().Hdr));
}

}  // namespace
