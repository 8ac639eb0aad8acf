// The run-time opcode builder: exact bytes of every creator, buffer growth and pointers that
// stay right across growth.
#include <Library/HiiPackageBuilder.h>
#include <Library/MemoryAllocationLib.h>

#include <functional>

#include "HiiTestFixture.h"

namespace {
// Checks the run-time opcode builder against hand-written byte vectors and against its own buffer
// bookkeeping. Creator calls append opcodes at a handle's Position, and the tests compare the
// written part of the buffer, its size and the returned pointers. Questions with nested content
// take a second handle that must be filled first, because its opcodes are placed between the
// question and a closing end opcode. A length byte holds the opcode size in its low seven bits and
// the scope flag in bit 7, so 0x91 means 17 bytes with an open scope. The later tests cover
// growth, assertions and failed allocations.
constexpr EFI_GUID mTarget = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// The base constructor has already run HiiLibInitialize when these handles are created. On
// teardown they are destroyed before the firmware double in the base, so their destructors still
// find it in place.
class OpCodeBuilderTest : public HiiTest {
 protected:
  OpCodeBuilderTest() : Handle(OpCodesPtr::Create()), Options(OpCodesPtr::Create()) {}
  OpCodesPtr Handle;
  // Holds nested options apart from the question that will enclose them.
  OpCodesPtr Options;
};

// One row of the byte table. Emit gets the output handle first and a second, empty handle for
// nested opcodes; rows without nested content ignore the second.
struct CreatorCase {
  const char *Name;
  std::function<UINT8 *(OpCodeHandle *, OpCodeHandle *)> Emit;
  // The whole content of the output handle, including copied options and the closing end opcode,
  // not just the opcode named by the row.
  std::vector<uint8_t> Expected;
};

// This is the memory image of the GUID, so the integer fields appear in host order: on a
// little-endian host 0x01020304 gives 04 03 02 01, while the last eight bytes keep their written
// order.
std::vector<uint8_t> TargetBytes() { return BytesOf(&mTarget, sizeof(mTarget)); }

// Concatenates the parts in argument order, which lets a row put GUID bytes between literal bytes.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> All;
  for (const auto &Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

std::vector<CreatorCase> CreatorCases() {
  // The lambdas below capture this by value. Each keeps its own copy inside the returned vector,
  // so the address passed to HiiEmitGotoEx stays valid after this function returns; a capture by
  // reference would dangle.
  EFI_GUID Target = mTarget;
  return {
      {"End", [](OpCodeHandle *H, OpCodeHandle *) { return HiiEmitEnd(H); }, {0x29, 0x02}},
      {"Subtitle with scope",
       [](OpCodeHandle *H, OpCodeHandle *) { return HiiEmitSubtitle(H, 0x0011, 0x0022, 0, 1); },
       {0x02, 0x87, 0x11, 0x00, 0x22, 0x00, 0x00}},
      {"Text",
       [](OpCodeHandle *H, OpCodeHandle *) { return HiiEmitText(H, 1, 2, 3); },
       {0x03, 0x08, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00}},
      {"Action",
       [](OpCodeHandle *H, OpCodeHandle *) { return HiiEmitAction(H, 0x1234, 5, 6, EFI_IFR_FLAG_CALLBACK, 0); },
       {0x0C, 0x0F, 0x05, 0x00, 0x06, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
      {"Goto",
       [](OpCodeHandle *H, OpCodeHandle *) { return HiiEmitGoto(H, 0x1000, 7, 8, 0, 0x0099); },
       {0x0F, 0x0F, 0x07, 0x00, 0x08, 0x00, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}},
      {"GotoEx with device path",
       [Target](OpCodeHandle *H, OpCodeHandle *) { return HiiEmitGotoEx(H, 0, 7, 8, 0, 0x2001, 0, &Target, 0x33); },
       Join({{0x0F, 0x23, 0x07, 0x00, 0x08, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
             TargetBytes(),
             {0x33, 0x00}})},
      {"GotoEx without device path",
       [Target](OpCodeHandle *H, OpCodeHandle *) { return HiiEmitGotoEx(H, 0, 7, 8, 0, 0x2001, 0, &Target, 0); },
       Join({{0x0F, 0x21, 0x07, 0x00, 0x08, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
             TargetBytes()})},
      {"GotoEx carries form id and target question in both sizes",
       [Target](OpCodeHandle *H, OpCodeHandle *) { return HiiEmitGotoEx(H, 3, 7, 8, 0, 0x2001, 0x0042, &Target, 0); },
       Join({{0x0F, 0x21, 0x07, 0x00, 0x08, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x42, 0x00},
             TargetBytes()})},
      {"CheckBox",
       [](OpCodeHandle *H, OpCodeHandle *) { return HiiEmitCheckBox(H, 0x1200, 0x1000, 0x0010, 9, 10, 4, 1); },
       {0x06, 0x0E, 0x09, 0x00, 0x0A, 0x00, 0x00, 0x12, 0x00, 0x10, 0x10, 0x00, 0x04, 0x01}},
      {"One-of with 8-bit values",
       [](OpCodeHandle *H, OpCodeHandle *O) {
         // The option must be in O before the one-of is emitted, since O is read during that call.
         // The one-of has 14 fixed bytes plus minimum, maximum and step at one byte each: 17 is
         // 0x11, and the scope bit makes it 0x91.
         HiiEmitOneOfOption(O, 3, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 1);
         return HiiEmitOneOf(H, 0x1201, 0x1000, 0x0002, 11, 12, 0, 0, O);
       },
       {0x05, 0x91, 0x0B, 0x00, 0x0C, 0x00, 0x01, 0x12, 0x00, 0x10, 0x02, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x07, 0x03, 0x00, 0x10, 0x00, 0x01,  //
        0x29, 0x02}},
      {"One-of with 32-bit values",
       [](OpCodeHandle *H, OpCodeHandle *O) {
         // With four-byte values the three limits take 12 bytes, so the length is 14 + 12 = 26, or
         // 0x1A, and 0x9A with the scope bit. The option grows to 6 + 4 = 10 bytes, its value
         // stored low byte first.
         HiiEmitOneOfOption(O, 3, 0, EFI_IFR_TYPE_NUM_SIZE_32, 0x11223344);
         return HiiEmitOneOf(H, 0x1201, 0x1000, 0x0002, 11, 12, 0, EFI_IFR_NUMERIC_SIZE_4, O);
       },
       {0x05, 0x9A, 0x0B, 0x00, 0x0C, 0x00, 0x01, 0x12, 0x00, 0x10, 0x02, 0x00, 0x00, 0x02,  //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              //
        0x09, 0x0A, 0x03, 0x00, 0x00, 0x02, 0x44, 0x33, 0x22, 0x11,                          //
        0x29, 0x02}},
      {"Ordered list",
       [](OpCodeHandle *H, OpCodeHandle *O) {
         // An ordered list has no minimum, maximum or step. Its 15 bytes end with the container
         // count 8 and the list flags, and the length byte is 0x0F with the scope bit, 0x8F.
         HiiEmitOneOfOption(O, 5, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x0102);
         return HiiEmitOrderedList(H, 0x1300, 0x1000, 0x0100, 13, 14, 0, EFI_IFR_UNIQUE_SET, 8, O);
       },
       {0x23, 0x8F, 0x0D, 0x00, 0x0E, 0x00, 0x00, 0x13, 0x00, 0x10, 0x00, 0x01, 0x00, 0x08, 0x01,  //
        0x09, 0x08, 0x05, 0x00, 0x00, 0x01, 0x02, 0x01,                                            //
        0x29, 0x02}},
      {"String question",
       [](OpCodeHandle *H, OpCodeHandle *) { return HiiEmitString(H, 0x2001, 0, 0, 8, 9, 4, 0, 2, 20); },
       {0x1C, 0x10, 0x08, 0x00, 0x09, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02, 0x14, 0x00}},
      {"Numeric with no defaults still opens a scope",
       [](OpCodeHandle *H, OpCodeHandle *O) {
         // O is passed empty, not null, and the end opcode is still expected. The low bits of
         // flags 0x11 select two-byte limits, giving 14 + 3 * 2 = 20 bytes, or 0x94 with scope;
         // the maximum 65535 fills both of its bytes.
         return HiiEmitNumeric(H, 0x1012, 0x1000, 0, 37, 38, 4, 0x11, 0, 65535, 0, O);
       },
       {0x07, 0x94, 0x25, 0x00, 0x26, 0x00, 0x12, 0x10, 0x00, 0x10, 0x00, 0x00, 0x04, 0x11,  //
        0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,                                                  //
        0x29, 0x02}},
      {"Numeric with defaults: a scope",
       [](OpCodeHandle *H, OpCodeHandle *O) {
         EFI_IFR_DEFAULT Default = {};
         Default.Type = EFI_IFR_TYPE_NUM_SIZE_8;
         Default.Value.u8 = 7;
         // The size limits the copy to the fixed part plus the one value byte in use. The result
         // is the six bytes 5B 06 00 00 00 07, without the rest of the value union.
         HiiEmitOpCode(O, &Default, EFI_IFR_DEFAULT_OP, EFI_IFR_DEFAULT_FIXED_SIZE + 1, 0, 0);
         return HiiEmitNumeric(H, 0x1013, 0x1000, 4, 1, 2, 0, 0, 1, 9, 1, O);
       },
       {0x07, 0x91, 0x01, 0x00, 0x02, 0x00, 0x13, 0x10, 0x00, 0x10, 0x04, 0x00,
        0x00, 0x00, 0x01, 0x09, 0x01, 0x5B, 0x06, 0x00, 0x00, 0x00, 0x07,  //
        0x29, 0x02}},
      {"Label", [](OpCodeHandle *H, OpCodeHandle *) { return reinterpret_cast<UINT8 *>(HiiEmitLabel(H, 0x1000)); },
       Join({{0x5F, 0x15}, BytesOf(&gIfrVendorLabelGuid, 16), {0x00, 0x00, 0x10}})},
  };
}

// Every row starts with fresh handles, so the opcode returned must sit at the very start of the
// buffer. For questions with options this also shows that the result points to the question and
// not to the last opcode appended.
TEST_F(OpCodeBuilderTest, CreatorsWriteExactBytes) {
  for (const CreatorCase &Case : CreatorCases()) {
    SCOPED_TRACE(Case.Name);
    OpCodesPtr Target = OpCodesPtr::Create();
    OpCodesPtr Inner = OpCodesPtr::Create();
    UINT8 *Result = Case.Emit(Target.Get(), Inner.Get());
    EXPECT_EQ(Result, Target.Get()->Buffer);
    EXPECT_EQ(ContentOf(Target.Get()), Case.Expected);
  }
}

// An option is six fixed bytes followed by a value whose width depends on its type: a time takes
// three bytes, giving 9, and a string id takes two, giving 8.
TEST_F(OpCodeBuilderTest, OptionWidthFollowsValueType) {
  struct {
    UINT8 Type;
    UINTN Size;
  } const Cases[] = {{EFI_IFR_TYPE_NUM_SIZE_8, 7},   {EFI_IFR_TYPE_NUM_SIZE_16, 8}, {EFI_IFR_TYPE_NUM_SIZE_32, 10},
                     {EFI_IFR_TYPE_NUM_SIZE_64, 14}, {EFI_IFR_TYPE_BOOLEAN, 7},     {EFI_IFR_TYPE_TIME, 9},
                     {EFI_IFR_TYPE_DATE, 10},        {EFI_IFR_TYPE_STRING, 8}};
  for (const auto &Case : Cases) {
    // Without the cast the one-byte type would be printed as a character.
    SCOPED_TRACE(static_cast<int>(Case.Type));
    OpCodesPtr Target = OpCodesPtr::Create();
    HiiEmitOneOfOption(Target.Get(), 1, 0, Case.Type, 0x0807060504030201ULL);
    // A fatal check, because the loop below reads the buffer up to this size.
    ASSERT_EQ(Target.Get()->Position, Case.Size);
    // Comparing the whole length byte also proves that the scope bit is clear.
    EXPECT_EQ(Target.Get()->Buffer[1], Case.Size);
    // The value is the low bytes of the argument, little-endian.
    for (UINTN Index = 6; Index < Case.Size; Index++) EXPECT_EQ(Target.Get()->Buffer[Index], Index - 5);
  }
}

// Both label forms must agree byte for byte, so that a label written at run time can match one in
// a compiled form package.
TEST_F(OpCodeBuilderTest, RuntimeLabelEqualsCompiledLabel) {
  HiiEmitLabel(Handle.Get(), 0xFFFF);
  constexpr auto Compiled = HiiPackage::Label(0xFFFF);
  EXPECT_EQ(ContentOf(Handle.Get()), BytesOf(Compiled.Data, Compiled.Size));
}

// The size is 2 header bytes, 16 GUID bytes, 1 extension byte and 2 number bytes, 21 in total. The
// returned pointer leads into the handle's buffer, so the caller fills in the extension in place,
// at offset 2 + 16 = 18.
TEST_F(OpCodeBuilderTest, GuidLabelLeavesExtensionToCaller) {
  IFR_VENDOR_LABEL *Label = HiiEmitGuidLabel(Handle.Get(), &gIfrVendorLabelGuid);
  EXPECT_EQ(Handle.Get()->Position, 21U);
  // The cast makes a copy, so the check binds its reference to a temporary and not to a member of
  // the opcode structure.
  EXPECT_EQ(static_cast<UINT8>(Label->ExtendOpCode), 0);
  EXPECT_EQ(static_cast<UINT16>(Label->Number), 0);
  Label->ExtendOpCode = IFR_VENDOR_EXTEND_OP_BANNER;
  EXPECT_EQ(Handle.Get()->Buffer[18], IFR_VENDOR_EXTEND_OP_BANNER);
}

TEST_F(OpCodeBuilderTest, NewHandleIsEmptyWith512Bytes) {
  EXPECT_EQ(Handle.Get()->BufferSize, 512U);
  EXPECT_EQ(Handle.Get()->Position, 0U);
}

// A request that does not fit enlarges the buffer by its own size plus 512 spare bytes. Here 513
// bytes go into an empty 512-byte buffer, one more than it holds, and the new size is 1537.
TEST_F(OpCodeBuilderTest, GrowsByRequestPlus512) {
  std::vector<uint8_t> Raw(513);
  for (size_t Index = 0; Index < Raw.size(); Index++) Raw[Index] = static_cast<uint8_t>(Index);
  // This handle borrows the vector's memory, which did not come from the pool, so it must not be
  // released like an allocated handle.
  OpCodeHandle RawHandle = {Raw.data(), Raw.size(), Raw.size()};
  HiiEmitRawOpCodes(Handle.Get(), &RawHandle);
  EXPECT_EQ(Handle.Get()->BufferSize, 512U + 513U + 512U);
  EXPECT_EQ(ContentOf(Handle.Get()), Raw);
  // The real allocation must match the size recorded in the handle, otherwise later appends could
  // run past its end.
  EXPECT_EQ(Firmware.Boot().PoolSize(Handle.Get()->Buffer), 512U + 513U + 512U);
}

// A buffer filled to its last byte must not grow: 64 texts of 8 bytes are exactly 512. The
// two-byte end opcode is then the first that does not fit, and the size becomes 1026.
TEST_F(OpCodeBuilderTest, AppendsThatFitDoNotReallocate) {
  UINT8 *Before = Handle.Get()->Buffer;
  for (int Index = 0; Index < 64; Index++) HiiEmitText(Handle.Get(), 1, 2, 3);  // exactly 512 bytes
  EXPECT_EQ(Handle.Get()->Buffer, Before);
  HiiEmitEnd(Handle.Get());
  EXPECT_NE(Handle.Get()->Buffer, Before);
  EXPECT_EQ(Handle.Get()->BufferSize, 512U + 2U + 512U);
}

// The returned pointer must refer to the final buffer, not to one replaced while the options were
// appended. The one-of starts at 63 * 8 = 504, and the content ends at 504 + 17 + 700 + 2 = 1223,
// far beyond the first 512 bytes.
TEST_F(OpCodeBuilderTest, ScopedQuestionPointerSurvivesGrowth) {
  // Fill the buffer so the options and end opcode of the one-of force a reallocation.
  for (int Index = 0; Index < 63; Index++) HiiEmitText(Handle.Get(), 1, 2, 3);
  // At seven bytes an option this is 700 bytes, so the options handle outgrows its own first
  // buffer too. The values 0 to 99 fit the one-byte type.
  for (int Index = 0; Index < 100; Index++) HiiEmitOneOfOption(Options.Get(), 1, 0, EFI_IFR_TYPE_NUM_SIZE_8, Index);
  UINT8 *OneOf = HiiEmitOneOf(Handle.Get(), 0x1000, 1, 0, 2, 3, 0, 0, Options.Get());
  EXPECT_EQ(OneOf, Handle.Get()->Buffer + 63 * 8);
  EXPECT_EQ(OneOf[0], EFI_IFR_ONE_OF_OP);
  EXPECT_EQ(Handle.Get()->Position, 63U * 8 + 17 + 700 + 2);
}

// A required handle or GUID must be checked before anything is appended. The cases share one
// handle, so its position must still be zero after each. The expected texts contain the expanded
// NULL macro, because the assertion prints its condition after macro expansion.
TEST_F(OpCodeBuilderTest, MissingRequiredArgumentsAreAssertions) {
  struct {
    const char *Assertion;
    std::function<void(OpCodeHandle *)> Emit;
  } const Cases[] = {
      {"(RefFormSetId != ((void *) 0))", [](OpCodeHandle *H) { HiiEmitGotoEx(H, 0, 1, 2, 0, 0x2001, 0, nullptr, 5); }},
      {"(OptionsHandle != ((void *) 0))", [](OpCodeHandle *H) { HiiEmitOneOf(H, 0x1000, 1, 0, 2, 3, 0, 0, nullptr); }},
      {"(OptionsHandle != ((void *) 0))",
       [](OpCodeHandle *H) { HiiEmitOrderedList(H, 0x1000, 1, 0, 2, 3, 0, 0, 4, nullptr); }},
      {"(DefaultsHandle != ((void *) 0))",
       [](OpCodeHandle *H) { HiiEmitNumeric(H, 0x1000, 1, 0, 2, 3, 0, 0, 0, 9, 1, nullptr); }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Assertion);
    EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { Case.Emit(Handle.Get()); }));
    EXPECT_EQ(Cpu.LastAssertion(), Case.Assertion);
    EXPECT_EQ(Handle.Get()->Position, 0U);
  }
}

// The sizes add up to 0x70 + 0x10 = 0x80, one more than seven bits can hold. Stored in the length
// byte, that would read as length zero with an open scope.
TEST_F(OpCodeBuilderTest, OverlongOpCodeIsAnAssertion) {
  UINT8 Template[0x80] = {};
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { HiiEmitOpCode(Handle.Get(), Template, EFI_IFR_GUID_OP, 0x70, 0x10, 0); }));
  EXPECT_EQ(Cpu.LastAssertion(), "(OpCodeSize + ExtensionSize <= 0x7F)");
  EXPECT_EQ(Handle.Get()->Position, 0U);
}

// A new handle needs more than one allocation. Skip 0 fails the first, and Skip 1 lets that
// succeed and fails the second, so the block already obtained has to be freed.
TEST_F(OpCodeBuilderTest, AllocationFailureGivesNoHandleAndLeaksNothing) {
  // Counted after the fixture made its two handles, so the baseline includes them.
  size_t Live = Firmware.Boot().LivePoolCount();
  for (size_t Skip : {0U, 1U}) {
    Firmware.Boot().FailPoolAllocation(1, Skip);
    EXPECT_EQ(HiiAllocateOpCodes(), nullptr);
    EXPECT_EQ(Firmware.Boot().LivePoolCount(), Live);
  }
}
}  // namespace
