// The variable services on raw firmware arguments: null pointers, the size-query protocol and
// output buffers left untouched beyond what the service may write (canary bytes).
#include "Runtime/VariableServices.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Emulator {
namespace {

// Calls the variable service functions directly on a store, with the raw pointers and byte sizes
// that firmware passes. A fixture gives each test a fresh store holding two variables, and the
// tests then look at the status, the size written back and the bytes around the output. Sizes work
// in both directions: the caller passes the room it has and gets back the length needed or used.
// The refusals cover missing pointers, names that do not end in time and keys that match no
// variable.
constexpr uint32_t NVBSRT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_GUID VendorGuid = {0xCAFE0001, 0x1111, 0x2222, {3, 3, 3, 3, 4, 4, 4, 4}};
// None of the stored data bytes, 1 to 5, has this value, so a stray write shows up.
constexpr uint8_t Canary = 0xC5;

// The order of creation matters: the walk expects First before LongerName. First is also the only
// non-volatile variable, so deleting it must give the whole non-volatile space back.
class VariableServices : public ::testing::Test {
 protected:
  void SetUp() override {
    Store = MemoryStore();
    const uint8_t Data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(VariableServiceSet(*Store, u"First", &VendorGuid, NVBSRT, sizeof Data, Data), EFI_SUCCESS);
    ASSERT_EQ(VariableServiceSet(*Store, u"LongerName", &VendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, Data),
              EFI_SUCCESS);
  }
  std::unique_ptr<VariableStore> Store;
};

TEST_F(VariableServices, GetVariableSizeQuery) {
  UINTN Size = 0;
  UINT32 Attributes = 0;
  // The attributes are delivered even though the call fails for lack of room.
  EXPECT_EQ(VariableServiceGet(*Store, u"First", &VendorGuid, &Attributes, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Attributes, NVBSRT);

  uint8_t Buffer[16];
  std::memset(Buffer, Canary, sizeof Buffer);
  // One byte too few. The service must report 5 and write nothing, not the four bytes that would
  // fit.
  Size = 4;
  EXPECT_EQ(VariableServiceGet(*Store, u"First", &VendorGuid, nullptr, &Size, Buffer + 4), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Buffer[4], Canary);

  Size = 5;
  Attributes = 0;
  EXPECT_EQ(VariableServiceGet(*Store, u"First", &VendorGuid, &Attributes, &Size, Buffer + 4), EFI_SUCCESS);
  // Data lands in bytes 4 to 8 only. The four bytes before and the seven after must keep the
  // canary.
  const uint8_t Expected[16] = {Canary, Canary, Canary, Canary, 1,      2,      3,      4,
                                5,      Canary, Canary, Canary, Canary, Canary, Canary, Canary};
  EXPECT_EQ(std::memcmp(Buffer, Expected, sizeof Buffer), 0);
  EXPECT_EQ(Attributes, NVBSRT);

  // A larger buffer gets the real size back.
  Size = 11;
  EXPECT_EQ(VariableServiceGet(*Store, u"First", &VendorGuid, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
}

TEST_F(VariableServices, GetVariableErrors) {
  UINTN Size = 16;
  uint8_t Buffer[16];
  EXPECT_EQ(VariableServiceGet(*Store, nullptr, &VendorGuid, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceGet(*Store, u"First", nullptr, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceGet(*Store, u"First", &VendorGuid, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
  // A null buffer is an error here because Size is 16 and the five bytes would fit. With too small
  // a size the same null pointer is a valid size query.
  EXPECT_EQ(VariableServiceGet(*Store, u"First", &VendorGuid, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceGet(*Store, u"Missing", &VendorGuid, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  // Reading an empty name finds nothing, while setting one is refused as an invalid parameter.
  EXPECT_EQ(VariableServiceGet(*Store, u"", &VendorGuid, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  Size = 0;
  EXPECT_EQ(VariableServiceGet(*Store, u"Missing", &VendorGuid, nullptr, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Size, 0u);
}

TEST_F(VariableServices, GetNextVariableNameSizeQueryAndWalk) {
  CHAR16 Name[32];
  std::memset(Name, Canary, sizeof Name);
  // Only the first character is a terminator; the rest stays canary, so the name is empty but
  // overruns remain visible.
  Name[0] = u'\0';
  EFI_GUID Guid{};
  UINTN Size = 2;  // room for the empty start name only
  // "First" with its NUL needs 12 bytes. The start name must survive the failure, or the retry
  // would continue from a broken key.
  EXPECT_EQ(VariableServiceGetNextName(*Store, &Size, Name, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(u"First"));
  EXPECT_EQ(Name[0], u'\0');

  // Size still holds the 12 from the failed call, so this is an exact fit. Name and Guid then
  // become the key for the next step.
  EXPECT_EQ(VariableServiceGetNextName(*Store, &Size, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"First");
  EXPECT_EQ(Size, sizeof(u"First"));
  EXPECT_TRUE(GuidEquals(Guid, VendorGuid));
  EXPECT_EQ(reinterpret_cast<uint8_t *>(Name)[sizeof(u"First")], Canary);

  // The caller passes the buffer size, not the name size, in the usual loop.
  Size = sizeof Name;
  EXPECT_EQ(VariableServiceGetNextName(*Store, &Size, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"LongerName");
  Size = sizeof Name;
  EXPECT_EQ(VariableServiceGetNextName(*Store, &Size, Name, &Guid), EFI_NOT_FOUND);
}

TEST_F(VariableServices, GetNextVariableNameErrors) {
  CHAR16 Name[8] = u"First";
  EFI_GUID Guid = VendorGuid;
  UINTN Size = sizeof Name;
  EXPECT_EQ(VariableServiceGetNextName(*Store, nullptr, Name, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceGetNextName(*Store, &Size, nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceGetNextName(*Store, &Size, Name, nullptr), EFI_INVALID_PARAMETER);
  // The current name must end within the size the caller gives.
  Size = 4;
  // Four bytes cover only "Fi", so no terminator lies within the given size although the array
  // holds one.
  EXPECT_EQ(VariableServiceGetNextName(*Store, &Size, Name, &Guid), EFI_INVALID_PARAMETER);
  Size = 0;
  EXPECT_EQ(VariableServiceGetNextName(*Store, &Size, Name, &Guid), EFI_INVALID_PARAMETER);
  // A name and GUID that are not a variable.
  Size = sizeof Name;
  // One changed GUID bit is enough: the name alone does not identify a variable.
  Guid.Data1 ^= 1;
  EXPECT_EQ(VariableServiceGetNextName(*Store, &Size, Name, &Guid), EFI_INVALID_PARAMETER);
}

TEST_F(VariableServices, SetVariableAndQueryInfoArguments) {
  const uint8_t Data[1] = {9};
  EXPECT_EQ(VariableServiceSet(*Store, nullptr, &VendorGuid, NVBSRT, 1, Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceSet(*Store, u"X", nullptr, NVBSRT, 1, Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceSet(*Store, u"X", &VendorGuid, NVBSRT, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceSet(*Store, u"", &VendorGuid, NVBSRT, 1, Data), EFI_INVALID_PARAMETER);
  // A name longer than any variable may be is refused without reading past it.
  std::u16string Long(Store->Limits().MaxVariableSize / 2 + 1, u'N');
  // With the default limit of 0x10000 bytes the name has 32769 characters, or 65538 bytes, and is
  // over the limit even before its terminator.
  EXPECT_EQ(VariableServiceSet(*Store, Long.c_str(), &VendorGuid, NVBSRT, 1, Data), EFI_INVALID_PARAMETER);
  // Deletion needs no data.
  EXPECT_EQ(VariableServiceSet(*Store, u"First", &VendorGuid, 0, 0, nullptr), EFI_SUCCESS);

  UINT64 Maximum = 0, Remaining = 0, Largest = 0;
  // All three results are required, so each is left out once while the other two are valid.
  EXPECT_EQ(VariableServiceQueryInfo(*Store, NVBSRT, nullptr, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceQueryInfo(*Store, NVBSRT, &Maximum, nullptr, &Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceQueryInfo(*Store, NVBSRT, &Maximum, &Remaining, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableServiceQueryInfo(*Store, NVBSRT, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, Remaining);  // the only non-volatile variable was deleted
}

}  // namespace
}  // namespace Emulator
