// Splicing run-time opcodes between labels of a registered form, and listing form sets, over the
// compiled test form set; exported bytes that do not parse are refused.
#include <Library/HiiPackageWalk.h>
#include <Library/MemoryAllocationLib.h>
#include <TestFormSet.h>

#include <cstring>
#include <functional>
#include <optional>

#include "HiiTestFixture.h"

namespace {
using namespace TestFormSet;

// The opcodes strictly between label Start and label End of form FormId in a forms package.
std::optional<std::vector<uint8_t>> Between(const std::vector<uint8_t> &Package, EFI_FORM_ID FormId, UINT16 Start,
                                            UINT16 End) {
  // Type and length are checked first, so the label fields are read only from an opcode large
  // enough to hold them. The number is read unaligned because opcodes are packed without padding.
  auto IsLabel = [&](const HiiWalk::Record &Op, UINT16 Number) {
    const uint8_t *Bytes = Package.data() + Op.Offset;
    return Op.Type == EFI_IFR_GUID_OP && Op.Length == sizeof(IFR_VENDOR_LABEL) &&
           Bytes[OFFSET_OF(IFR_VENDOR_LABEL, ExtendOpCode)] == IFR_VENDOR_EXTEND_OP_LABEL &&
           ReadUnaligned16(Bytes + OFFSET_OF(IFR_VENDOR_LABEL, Number)) == Number;
  };
  bool InForm = false;
  std::optional<size_t> From;
  HiiWalk::OpCodeWalker OpCodes(Package.data(), Package.size());
  HiiWalk::Record Op;
  while (OpCodes.Next(Op)) {
    if (Op.Type == EFI_IFR_FORM_OP) {
      // Each form opcode switches the flag on or off, which keeps equal label numbers in other
      // forms from matching.
      InForm = ReadUnaligned16(Package.data() + Op.Offset + OFFSET_OF(EFI_IFR_FORM, FormId)) == FormId;
    }
    if (!InForm) continue;
    // The end label counts only after the start label has been found.
    if (!From && IsLabel(Op, Start)) {
      From = Op.Offset + Op.Length;
    } else if (From && IsLabel(Op, End)) {
      // The range runs from just after the start label to just before the end label. Adjacent
      // labels therefore give an empty vector, which differs from the nullopt returned when a
      // label is missing.
      return std::vector<uint8_t>(Package.begin() + static_cast<ptrdiff_t>(*From),
                                  Package.begin() + static_cast<ptrdiff_t>(Op.Offset));
    }
  }
  return std::nullopt;
}

// Builds the expected bytes with the compile-time builder, so what HiiEmitText produced is
// compared with an independent encoding.
std::vector<uint8_t> TextOp(EFI_STRING_ID Prompt) {
  auto Op = HiiPackage::Text(Prompt);
  return BytesOf(Op.Data, Op.Size);
}

// Registers the form set for every test and wraps the splice call. Tests read the outcome from the
// fake database in Hii, either as raw list bytes or through MainBetween.
class FormUpdateTest : public HiiTest {
 protected:
  FormUpdateTest() {
    // The forms package goes first, so it directly follows the list header in the registered
    // bytes. The FormsAt and FormSetAt offsets depend on this.
    HiiHandle = HiiRegisterPackages(&PackageListGuid, nullptr, Forms.Data, StringsEnglish.Data, nullptr);
    EXPECT_NE(HiiHandle, nullptr);
  }

  // A start handle with label Start followed by texts with the given prompts.
  OpCodesPtr StartWith(UINT16 Start, std::initializer_list<EFI_STRING_ID> Prompts) {
    OpCodesPtr Handle = OpCodesPtr::Create();
    HiiEmitLabel(Handle.Get(), Start);
    for (EFI_STRING_ID Prompt : Prompts) HiiEmitText(Handle.Get(), Prompt, 0, 0);
    return Handle;
  }
  OpCodesPtr EndLabelHandle(UINT16 End = EndLabel) {
    OpCodesPtr Handle = OpCodesPtr::Create();
    HiiEmitLabel(Handle.Get(), End);
    return Handle;
  }
  EFI_STATUS Update(EFI_FORM_ID FormId, const OpCodesPtr &Start, const OpCodesPtr *End,
                    const EFI_GUID &Guid = FormSetGuid) {
    // A missing End is passed on as a null handle, which asks for insertion after the start label
    // with nothing removed.
    return HiiUpdateFormBetweenLabels(HiiHandle, &Guid, FormId, Start.Get(), End ? End->Get() : nullptr);
  }
  std::optional<std::vector<uint8_t>> MainBetween() {
    return Between(Hii.FormsPackage(HiiHandle), MainFormId, StartLabel, EndLabel);
  }

  EFI_HII_HANDLE HiiHandle = nullptr;
};

TEST_F(FormUpdateTest, ReplacesWhatLiesBetweenTheLabels) {
  // Pins down the starting content, so the later comparison shows a real replacement.
  ASSERT_EQ(MainBetween(), TextOp(STR_BETWEEN_LABELS));
  OpCodesPtr Start = StartWith(StartLabel, {101, 102});
  OpCodesPtr End = EndLabelHandle();
  ASSERT_EQ(Update(MainFormId, Start, &End), EFI_SUCCESS);

  std::vector<uint8_t> Expected = TextOp(101);
  std::vector<uint8_t> Second = TextOp(102);
  Expected.insert(Expected.end(), Second.begin(), Second.end());
  EXPECT_EQ(MainBetween(), Expected);
  // The list and package lengths follow the new size; the other forms are untouched.
  const std::vector<uint8_t> &List = Hii.Lists.at(HiiHandle).Bytes;
  // Forms.Size and StringsEnglish.Size each include a 4-byte array length that does not go into
  // the list. The + 4 is the end package, and the + 8 is the net growth when two 8-byte texts
  // replace one.
  EXPECT_EQ(List.size(), sizeof(EFI_HII_PACKAGE_LIST_HEADER) + Forms.Size - 4 + StringsEnglish.Size - 4 + 4 + 8);
  EXPECT_EQ(Hii.FormsPackage(HiiHandle).size(), Forms.Size - 4 + 8);
  EXPECT_EQ(Between(Hii.FormsPackage(HiiHandle), EmptyFormId, StartLabel, EndLabel), std::vector<uint8_t>{});
}

TEST_F(FormUpdateTest, StartLabelAloneRemovesTheOpCodes) {
  OpCodesPtr Start = StartWith(StartLabel, {});
  OpCodesPtr End = EndLabelHandle();
  ASSERT_EQ(Update(MainFormId, Start, &End), EFI_SUCCESS);
  // An empty vector rather than nullopt: the text is gone, but both labels are still in the form.
  EXPECT_EQ(MainBetween(), std::vector<uint8_t>{});
}

TEST_F(FormUpdateTest, SecondUpdateReplacesTheFirst) {
  OpCodesPtr End = EndLabelHandle();
  OpCodesPtr First = StartWith(StartLabel, {101, 102});
  ASSERT_EQ(Update(MainFormId, First, &End), EFI_SUCCESS);
  OpCodesPtr Second = StartWith(StartLabel, {103});
  // This works because the first update left both labels in place to be found again.
  ASSERT_EQ(Update(MainFormId, Second, &End), EFI_SUCCESS);
  EXPECT_EQ(MainBetween(), TextOp(103));
  EXPECT_EQ(Hii.UpdatePackageListCalls, 2U);
}

TEST_F(FormUpdateTest, WithoutEndHandleInsertsAfterTheStartLabel) {
  OpCodesPtr Start = StartWith(StartLabel, {101});
  ASSERT_EQ(Update(MainFormId, Start, nullptr), EFI_SUCCESS);
  // The new text is expected first and the original one after it, since insertion happens right
  // behind the start label.
  std::vector<uint8_t> Expected = TextOp(101);
  std::vector<uint8_t> Kept = TextOp(STR_BETWEEN_LABELS);
  Expected.insert(Expected.end(), Kept.begin(), Kept.end());
  EXPECT_EQ(MainBetween(), Expected);
}

// Two forms packages that both hold the form are both spliced: the list grows by the new
// opcodes twice, more than the room a single splice needs.
TEST_F(FormUpdateTest, EveryFormsPackageHoldingTheFormIsSpliced) {
  EFI_HII_HANDLE Handle = HiiRegisterPackages(&PackageListGuid, nullptr, Forms.Data, Forms.Data, nullptr);
  ASSERT_NE(Handle, nullptr);
  OpCodesPtr Start = StartWith(StartLabel, {101, 102, 103, 104, 105});
  size_t Before = Hii.Lists.at(Handle).Bytes.size();
  ASSERT_EQ(HiiUpdateFormBetweenLabels(Handle, &FormSetGuid, MainFormId, Start.Get(), nullptr), EFI_SUCCESS);

  const std::vector<uint8_t> &List = Hii.Lists.at(Handle).Bytes;
  // Two packages each gain five texts of 8 bytes, 80 bytes in total.
  ASSERT_EQ(List.size(), Before + 2 * 5 * 8);
  std::vector<uint8_t> Expected;
  // The cast gives all elements of the braced list the same type, which the range loop needs to
  // deduce it.
  for (EFI_STRING_ID Prompt : {101, 102, 103, 104, 105, int(STR_BETWEEN_LABELS)}) {
    std::vector<uint8_t> Text = TextOp(EFI_STRING_ID(Prompt));
    Expected.insert(Expected.end(), Text.begin(), Text.end());
  }
  size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  for (int Package = 0; Package < 2; Package++) {
    size_t Length = List[At] | List[At + 1] << 8 | List[At + 2] << 16;
    // Checked before the iterators are formed, so a wrong length ends the test instead of reading
    // past the list.
    ASSERT_LE(At + Length, List.size());
    std::vector<uint8_t> Bytes(List.begin() + At, List.begin() + At + Length);
    EXPECT_EQ(Between(Bytes, MainFormId, StartLabel, EndLabel), Expected) << "package " << Package;
    At += Length;
  }
}

TEST_F(FormUpdateTest, PicksTheFormById) {
  // The empty form carries the same labels as the main form.
  OpCodesPtr Start = StartWith(StartLabel, {101});
  OpCodesPtr End = EndLabelHandle();
  ASSERT_EQ(Update(EmptyFormId, Start, &End), EFI_SUCCESS);
  EXPECT_EQ(Between(Hii.FormsPackage(HiiHandle), EmptyFormId, StartLabel, EndLabel), TextOp(101));
  // The main form has the same label numbers, so its unchanged text shows that the form id decided
  // the target.
  EXPECT_EQ(MainBetween(), TextOp(STR_BETWEEN_LABELS));
}

TEST_F(FormUpdateTest, MissingTargetsChangeNothing) {
  constexpr EFI_GUID OtherGuid = {0xDEADBEEF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // Each case spoils one argument and keeps the other three valid, so EFI_NOT_FOUND can be traced
  // to that argument.
  struct {
    const char *Name;
    EFI_GUID Guid;
    EFI_FORM_ID FormId;
    UINT16 Start;
    UINT16 End;
  } const Cases[] = {
      {"other form set", OtherGuid, MainFormId, StartLabel, EndLabel},
      {"unknown form", FormSetGuid, 9, StartLabel, EndLabel},
      {"start label not in the form", FormSetGuid, MainFormId, SubStartLabel, EndLabel},
      {"end label not in the form", FormSetGuid, MainFormId, StartLabel, 0x4444},
  };
  std::vector<uint8_t> Before = Hii.Lists.at(HiiHandle).Bytes;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    OpCodesPtr Start = StartWith(Case.Start, {101});
    OpCodesPtr End = EndLabelHandle(Case.End);
    EXPECT_EQ(Update(Case.FormId, Start, &End, Case.Guid), EFI_NOT_FOUND);
  }
  // A count of zero shows that the update was dropped before reaching the database, not sent and
  // refused there.
  EXPECT_EQ(Hii.UpdatePackageListCalls, 0U);
  EXPECT_EQ(Hii.Lists.at(HiiHandle).Bytes, Before);
}

TEST_F(FormUpdateTest, HandlesWithoutAWholeFirstOpCodeMatchNothing) {
  // A label whose length runs past the bytes the handle holds, and an empty handle.
  IFR_VENDOR_LABEL Label = {};
  OpCodesPtr Whole = StartWith(StartLabel, {});
  std::memcpy(&Label, Whole.Get()->Buffer, sizeof(Label));
  // The opcode's own length field still states the full label size, while the handle claims one
  // byte less.
  OpCodeHandle Cut = {reinterpret_cast<UINT8 *>(&Label), sizeof(Label), sizeof(Label) - 1};
  OpCodesPtr Empty = OpCodesPtr::Create();
  OpCodesPtr Start = StartWith(StartLabel, {101});
  OpCodesPtr End = EndLabelHandle();
  struct {
    const char *Name;
    const OpCodeHandle *Start;
    const OpCodeHandle *End;
  } const Cases[] = {
      {"empty start handle", Empty.Get(), End.Get()},
      {"start label cut short", &Cut, End.Get()},
      {"start label cut short, no end handle", &Cut, nullptr},
      {"empty end handle", Start.Get(), Empty.Get()},
      {"end label cut short", Start.Get(), &Cut},
  };
  std::vector<uint8_t> Before = Hii.Lists.at(HiiHandle).Bytes;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(HiiUpdateFormBetweenLabels(HiiHandle, &FormSetGuid, MainFormId, Case.Start, Case.End), EFI_NOT_FOUND);
  }
  EXPECT_EQ(Hii.UpdatePackageListCalls, 0U);
  EXPECT_EQ(Hii.Lists.at(HiiHandle).Bytes, Before);
}

TEST_F(FormUpdateTest, PackageOutgrowingItsLengthFieldIsRefused) {
  // The start label and enough new bytes to push the forms package past 24 bits of length.
  OpCodesPtr Label = StartWith(StartLabel, {});
  std::vector<uint8_t> Bytes = ContentOf(Label.Get());
  // The label is followed by as many zero bytes as a package may hold in total. The rest of the
  // forms package then pushes the result over the limit, even though one 8-byte text is removed.
  Bytes.resize(Bytes.size() + EFI_HII_PACKAGE_MAX_LENGTH);
  // This handle borrows the vector's memory, so Bytes has to stay alive and unchanged during the
  // call.
  OpCodeHandle Start = {Bytes.data(), Bytes.size(), Bytes.size()};
  OpCodesPtr End = EndLabelHandle();
  std::vector<uint8_t> Before = Hii.Lists.at(HiiHandle).Bytes;
  // Taken after the handles are created, so the comparison at the end covers just what the refused
  // update allocated.
  size_t Live = Firmware.Boot().LivePoolCount();
  EXPECT_EQ(HiiUpdateFormBetweenLabels(HiiHandle, &FormSetGuid, MainFormId, &Start, End.Get()), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Hii.UpdatePackageListCalls, 0U);
  EXPECT_EQ(Hii.Lists.at(HiiHandle).Bytes, Before);
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), Live);
}

TEST_F(FormUpdateTest, ExportAnswersThatCannotBeReadAreRefused) {
  // QueryStatus steers the size query and ReportsExtra the export that follows. The size of 19 is
  // one byte short of the 20-byte list header, a 16-byte GUID and a 4-byte length.
  struct {
    const char *Name;
    std::optional<EFI_STATUS> QueryStatus;
    UINTN QuerySize;
    UINTN ReportsExtra;
    EFI_STATUS Expected;
  } const Cases[] = {
      // A size query that succeeds leaves nothing to read: not reported as a success.
      {"size query succeeds", EFI_SUCCESS, 0, 0, EFI_NOT_FOUND},
      {"size query fails", EFI_DEVICE_ERROR, 0, 0, EFI_DEVICE_ERROR},
      {"reported size below the list header", EFI_BUFFER_TOO_SMALL, 19, 0, EFI_VOLUME_CORRUPTED},
      {"export claims more than its room", std::nullopt, 0, 1, EFI_VOLUME_CORRUPTED},
  };
  OpCodesPtr Start = StartWith(StartLabel, {101});
  OpCodesPtr End = EndLabelHandle();
  size_t Live = Firmware.Boot().LivePoolCount();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // All three fields are assigned for every case, so no setting carries over; nullopt gives back
    // the normal size query.
    Hii.ExportQueryStatus = Case.QueryStatus;
    Hii.ExportQuerySize = Case.QuerySize;
    Hii.ExportReportsExtra = Case.ReportsExtra;
    EXPECT_EQ(Update(MainFormId, Start, &End), Case.Expected);
    UINT8 *Buffer = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(HiiFormSetsOf(HiiHandle, &Buffer, &Size), Case.Expected);
    // A failed listing must leave the caller with a null buffer, so there is nothing to free.
    EXPECT_EQ(Buffer, nullptr);
  }
  EXPECT_EQ(Hii.UpdatePackageListCalls, 0U);
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), Live);
}

TEST_F(FormUpdateTest, FailedExportIsReturnedBySpliceAndAssertedByFormSetListing) {
  // The size query still succeeds with this setting, so the error comes from the second export
  // call, after a buffer size is known.
  Hii.ExportStatus = EFI_DEVICE_ERROR;
  OpCodesPtr Start = StartWith(StartLabel, {101});
  OpCodesPtr End = EndLabelHandle();
  EXPECT_EQ(Update(MainFormId, Start, &End), EFI_DEVICE_ERROR);
  // The splice hands the error back as a status without asserting, unlike the listing below.
  EXPECT_EQ(Cpu.DebugOutput().find("ASSERT"), std::string::npos);

  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  // The listing is expected to halt at its assertion, so it runs under RunAndCatchHalt and no
  // status is compared.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { HiiFormSetsOf(HiiHandle, &Buffer, &Size); }));
  EXPECT_NE(Cpu.DebugOutput().find("ASSERT_EFI_ERROR (Status = Device Error)"), std::string::npos);
}

TEST_F(FormUpdateTest, DatabaseRefusalIsReturned) {
  // The splice itself goes through; the error arises at the last step, when the new list is handed
  // to the database.
  Hii.UpdatePackageListStatus = EFI_OUT_OF_RESOURCES;
  OpCodesPtr Start = StartWith(StartLabel, {101});
  OpCodesPtr End = EndLabelHandle();
  EXPECT_EQ(Update(MainFormId, Start, &End), EFI_OUT_OF_RESOURCES);
}

TEST_F(FormUpdateTest, FreesEverythingItAllocated) {
  OpCodesPtr Start = StartWith(StartLabel, {101});
  OpCodesPtr End = EndLabelHandle();
  // The two handles are already allocated at this point, so equal counts mean that the update
  // freed its own buffers on both the successful and the not-found path.
  size_t Live = Firmware.Boot().LivePoolCount();
  ASSERT_EQ(Update(MainFormId, Start, &End), EFI_SUCCESS);
  ASSERT_EQ(Update(9, Start, &End), EFI_NOT_FOUND);
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), Live);
}

// Offsets inside the exported list of the test form set: header, then the forms package.
constexpr size_t FormsAt = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
// 20 bytes of list header and 4 of package header put the form set opcode at offset 24. Its second
// byte holds the length in the low seven bits and the scope flag in 0x80.
constexpr size_t FormSetAt = FormsAt + sizeof(EFI_HII_PACKAGE_HEADER);

// One way to damage an exported list: Apply edits a copy of the bytes in place, and Name labels
// the case in failure output.
struct Corruption {
  const char *Name;
  std::function<void(std::vector<uint8_t> &)> Apply;
};

// Writes little-endian. At offset 16 this sets the list length, which follows the 16-byte GUID; at
// FormsAt it sets a package header, where the low 24 bits are the length and the top byte is the
// type.
void Put32(std::vector<uint8_t> &Bytes, size_t At, uint32_t Value) {
  for (int Index = 0; Index < 4; Index++) Bytes[At + Index] = uint8_t(Value >> (8 * Index));
}

std::vector<Corruption> Corruptions() {
  // Each entry breaks one rule and keeps the rest plausible. Cutting 2 bytes leaves half of the
  // 4-byte end package, and the list length is corrected to match so that the short header is what
  // gets noticed. A form set with two class GUIDs needs 55 bytes, so 40 is too short; 21 is one
  // less than the 22 bytes of opcode header, GUID, title and help.
  return {
      {"list length beyond the export", [](auto &B) { Put32(B, 16, uint32_t(B.size() + 1)); }},
      {"list length below its header", [](auto &B) { Put32(B, 16, 19); }},
      {"package length 0", [](auto &B) { Put32(B, FormsAt, EFI_HII_PACKAGE_FORMS << 24); }},
      {"package running past the list",
       [](auto &B) { Put32(B, FormsAt, uint32_t(B.size()) | EFI_HII_PACKAGE_FORMS << 24); }},
      {"truncated package header", [](auto &B) { B.resize(B.size() - 2), Put32(B, 16, uint32_t(B.size())); }},
      {"opcode length 0", [](auto &B) { B[FormSetAt + 1] = 0x80; }},
      {"form set shorter than its class GUIDs", [](auto &B) { B[FormSetAt + 1] = 0x80 | 40; }},
      {"form set shorter than its title and help", [](auto &B) { B[FormSetAt + 1] = 0x80 | 21; }},
      {"opcode running past the package",
       [](auto &B) {
         // The final opcode is 2 bytes long and begins at Length - 2, so its length byte is one
         // further on. 0x7F claims 127 bytes where 2 are left.
         size_t Length = (B[FormsAt] | B[FormsAt + 1] << 8 | B[FormsAt + 2] << 16);
         B[FormsAt + Length - 2 + 1] = 0x7F;  // the last opcode (the end of the form set)
       }},
  };
}

TEST_F(FormUpdateTest, CorruptExportsAreRefused) {
  OpCodesPtr Start = StartWith(StartLabel, {101});
  OpCodesPtr End = EndLabelHandle();
  for (const Corruption &Case : Corruptions()) {
    SCOPED_TRACE(Case.Name);
    // Starts from the registered bytes each time, so the damage of one case does not add to the
    // next.
    std::vector<uint8_t> Bytes = Hii.Lists.at(HiiHandle).Bytes;
    Case.Apply(Bytes);
    Hii.ExportOverride = Bytes;
    EXPECT_EQ(Update(MainFormId, Start, &End), EFI_VOLUME_CORRUPTED);
    UINT8 *Buffer = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(HiiFormSetsOf(HiiHandle, &Buffer, &Size), EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(Buffer, nullptr);
  }
  // All the damage was found while reading the export; nothing was sent back to the database.
  EXPECT_EQ(Hii.UpdatePackageListCalls, 0U);
}

TEST_F(FormUpdateTest, FormSetsOfGivesTheFormSetOpCode) {
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(HiiFormSetsOf(HiiHandle, &Buffer, &Size), EFI_SUCCESS);
  // Fixed part and two class GUIDs.
  ASSERT_EQ(Size, 23U + 2 * 16);
  EXPECT_EQ(BytesOf(Buffer, Size), BytesOf(Forms.Data + 8, Size));
  FreePool(Buffer);
}

TEST_F(FormUpdateTest, FormSetsOfTakesTheFirstOfEachFormsPackage) {
  constexpr EFI_GUID Second = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  // One class GUID makes each form set opcode 23 + 16 = 39 bytes.
  constexpr EFI_GUID Classes[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
  // clang-format off
  constexpr auto Two = HiiPackage::FormPackage(HiiPackage::FormSet(Second, 1, 2, Classes, HiiPackage::Form(1, 1)),
                                               HiiPackage::FormSet(Second, 3, 4, Classes, HiiPackage::Form(1, 1)));
  // clang-format on
  EFI_HII_HANDLE Handle = HiiRegisterPackages(&PackageListGuid, nullptr, Forms.Data, Two.Data, nullptr);
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(HiiFormSetsOf(Handle, &Buffer, &Size), EFI_SUCCESS);
  // The expected result joins the first form set opcode of each package. The second one in Two,
  // with title 3 and help 4, must not appear.
  std::vector<uint8_t> Expected = BytesOf(Forms.Data + 8, 55);
  std::vector<uint8_t> Next = BytesOf(Two.Data + 8, 39);
  Expected.insert(Expected.end(), Next.begin(), Next.end());
  EXPECT_EQ(BytesOf(Buffer, Size), Expected);
  FreePool(Buffer);
}

TEST_F(FormUpdateTest, FormSetWithoutFlagsIsListedAndSpliced) {
  // A 22-byte form set: GUID, title and help, no flags byte and no class GUIDs.
  static constexpr EFI_GUID Old = {0x0DDF0123, 0x4567, 0x89AB, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Assembled from the builder's lower-level parts to get the short form: 2 bytes of opcode
  // header, 16 of GUID, and 2 each for title and help.
  constexpr auto Head = [] {
    auto Op = HiiPackage::Detail::OpCode<22>(EFI_IFR_FORM_SET_OP, true);
    HiiPackage::Detail::FieldsOf(Op).Guid(Old).U16(STR_FORM_SET_TITLE).U16(STR_FORM_SET_HELP);
    return Op;
  }();
  // clang-format off
  constexpr auto Package = HiiPackage::FormPackage(HiiPackage::Detail::AlwaysScope(
      Head, HiiPackage::Form(1, STR_MAIN_TITLE, HiiPackage::Label(StartLabel), HiiPackage::Label(EndLabel))));
  // clang-format on
  EFI_HII_HANDLE Handle = HiiRegisterPackages(&PackageListGuid, nullptr, Package.Data, nullptr);
  ASSERT_NE(Handle, nullptr);

  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(HiiFormSetsOf(Handle, &Buffer, &Size), EFI_SUCCESS);
  // The listing must give the 22 bytes as they are, with no flags byte made up to fill the usual
  // size.
  EXPECT_EQ(BytesOf(Buffer, Size), BytesOf(Head.Data, Head.Size));
  FreePool(Buffer);

  OpCodesPtr Start = StartWith(StartLabel, {101});
  OpCodesPtr End = EndLabelHandle();
  // The short form set is still matched by its GUID, and its labels are found as usual.
  EXPECT_EQ(HiiUpdateFormBetweenLabels(Handle, &Old, 1, Start.Get(), End.Get()), EFI_SUCCESS);
  EXPECT_EQ(Between(Hii.FormsPackage(Handle), 1, StartLabel, EndLabel), TextOp(101));
}

TEST_F(FormUpdateTest, FormSetsOfWithoutFormsIsNotFound) {
  EFI_HII_HANDLE Handle = HiiRegisterPackages(&PackageListGuid, nullptr, StringsEnglish.Data, nullptr);
  // Both outputs start with values other than null and zero, so the checks below prove that the
  // call reset them.
  UINT8 *Buffer = reinterpret_cast<UINT8 *>(1);
  UINTN Size = 1;
  EXPECT_EQ(HiiFormSetsOf(Handle, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0U);
  // An unknown handle: the export's own status.
  EXPECT_EQ(HiiFormSetsOf(reinterpret_cast<EFI_HII_HANDLE>(0x77), &Buffer, &Size), EFI_NOT_FOUND);
}
}  // namespace
