// The form browser's IFR parser: the test form set read into its model, and malformed packages
// (overrunning lengths, scopes that never close, missing forms and stores) reported as one
// error line for the form set concerned without reading outside the package.
#include "Browser/FormModel.h"

#include <TestFormSet.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Emulator::Browser;
namespace H = HiiPackage;

namespace {

// The bytes of a length-prefixed package of the builder, without the prefix.
template <class Package>
std::vector<uint8_t> Unprefixed(const Package &Built) {
  return std::vector<uint8_t>(Built.Data + 4, Built.Data + Built.Size);
}

// Parses from a heap block of exactly the package's size, so the sanitizer sees any read past it.
std::vector<FormSet> ParseExact(const std::vector<uint8_t> &Bytes) {
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Bytes.size() == 0 ? 1 : Bytes.size()]);
  std::copy(Bytes.begin(), Bytes.end(), Copy.get());
  return ParseFormsPackage(std::span<const uint8_t>(Copy.get(), Bytes.size()));
}

// A forms package of raw opcode bytes, its header set to its length.
std::vector<uint8_t> Package(std::vector<uint8_t> Opcodes) {
  const uint32_t Length = uint32_t(Opcodes.size() + 4);
  std::vector<uint8_t> Bytes = {uint8_t(Length), uint8_t(Length >> 8), uint8_t(Length >> 16), EFI_HII_PACKAGE_FORMS};
  Bytes.insert(Bytes.end(), Opcodes.begin(), Opcodes.end());
  return Bytes;
}

template <UINTN N>
std::vector<uint8_t> Of(const H::Bytes<N> &Part) {
  return std::vector<uint8_t>(Part.Data, Part.Data + N);
}

constexpr EFI_GUID GoodGuid = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID BadGuid = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};
constexpr EFI_GUID Classes[] = {{0x9, 0x9, 0x9, {9, 9, 9, 9, 9, 9, 9, 9}}};

// A well-formed form set that follows the damaged one in the same package.
std::vector<uint8_t> GoodFormSet() { return Of(H::FormSet(GoodGuid, 1, 2, Classes, H::Form(1, 3, H::Subtitle(4)))); }

const Statement *FindQuestion(const Form &Shown, EFI_QUESTION_ID Id) {
  for (const Statement &Each : Shown.Statements) {
    if (Each.IsQuestion && Each.QuestionId == Id) return &Each;
  }
  return nullptr;
}

}  // namespace

TEST(BrowserIfrParser, ReadsTheTestFormSet) {
  auto Sets = ParseExact(Unprefixed(TestFormSet::Forms));
  ASSERT_EQ(Sets.size(), 1u);
  const FormSet &Set = Sets[0];
  EXPECT_EQ(Set.Error, "");
  EXPECT_TRUE(SameGuid(Set.Guid, TestFormSet::FormSetGuid));
  EXPECT_EQ(Set.Title, TestFormSet::STR_FORM_SET_TITLE);
  ASSERT_EQ(Set.Classes.size(), 2u);
  ASSERT_EQ(Set.Forms.size(), 3u);
  ASSERT_EQ(Set.Stores.size(), 2u);
  EXPECT_EQ(Set.Stores[0].Kind, StoreKind::Buffer);
  EXPECT_EQ(Set.Stores[0].Name, u"TestData");
  EXPECT_EQ(Set.Stores[0].Size, TestFormSet::BufferStoreSize);
  EXPECT_EQ(Set.Stores[1].Kind, StoreKind::Efi);
  EXPECT_EQ(Set.Stores[1].Name, u"TestVar");
  EXPECT_EQ(Set.Stores[1].Attributes, TestFormSet::EfiStoreAttributes);
  ASSERT_EQ(Set.DefaultStores.size(), 2u);
  EXPECT_EQ(Set.DefaultStores[1].Id, EFI_HII_DEFAULT_CLASS_MANUFACTURING);

  const Form &Main = Set.Forms[0];
  std::vector<uint8_t> Kinds;
  for (const Statement &Each : Main.Statements) Kinds.push_back(Each.OpCode);
  const std::vector<uint8_t> Expected = {
      EFI_IFR_SUBTITLE_OP, EFI_IFR_TEXT_OP,     EFI_IFR_REF_OP,     EFI_IFR_REF_OP,    EFI_IFR_ACTION_OP,
      EFI_IFR_CHECKBOX_OP, EFI_IFR_ONE_OF_OP,   EFI_IFR_NUMERIC_OP, EFI_IFR_STRING_OP, EFI_IFR_ORDERED_LIST_OP,
      EFI_IFR_CHECKBOX_OP, EFI_IFR_CHECKBOX_OP, EFI_IFR_TEXT_OP,    EFI_IFR_TEXT_OP};
  EXPECT_EQ(Kinds, Expected);

  const Statement *Goto = FindQuestion(Main, TestFormSet::QuestionGotoSub);
  ASSERT_NE(Goto, nullptr);
  EXPECT_EQ(Goto->RefKind, 1);
  EXPECT_EQ(Goto->RefFormId, TestFormSet::SubFormId);
  const Statement *Other = FindQuestion(Main, TestFormSet::QuestionGotoOther);
  ASSERT_NE(Other, nullptr);
  EXPECT_EQ(Other->RefKind, 3);
  EXPECT_TRUE(SameGuid(Other->RefFormSet, TestFormSet::OtherFormSetGuid));

  const Statement *OneOf = FindQuestion(Main, TestFormSet::QuestionOneOf);
  ASSERT_NE(OneOf, nullptr);
  EXPECT_EQ(OneOf->Width, 1);
  ASSERT_EQ(OneOf->Options.size(), 3u);
  EXPECT_EQ(OneOf->Options[1].Value, 2u);
  EXPECT_EQ(OneOf->Options[0].Flags, EFI_IFR_OPTION_DEFAULT);

  const Statement *Numeric = FindQuestion(Main, TestFormSet::QuestionNumeric);
  ASSERT_NE(Numeric, nullptr);
  EXPECT_EQ(Numeric->Width, 2);
  EXPECT_EQ(Numeric->Maximum, 600u);
  EXPECT_EQ(Numeric->Step, 1u);
  ASSERT_EQ(Numeric->Defaults.size(), 1u);
  EXPECT_EQ(Numeric->Defaults[0].Value, 5u);

  const Statement *String = FindQuestion(Main, TestFormSet::QuestionString);
  ASSERT_NE(String, nullptr);
  EXPECT_EQ(String->MinSize, 2);
  EXPECT_EQ(String->MaxSize, 8);
  EXPECT_EQ(String->StorageWidth(), 16u);

  const Statement *Ordered = FindQuestion(Main, TestFormSet::QuestionOrderedList);
  ASSERT_NE(Ordered, nullptr);
  EXPECT_EQ(Ordered->MaxContainers, 3);
  EXPECT_EQ(Ordered->Options.size(), 3u);

  // The conditions cover exactly the questions inside them.
  const Statement *Hidden = FindQuestion(Main, TestFormSet::QuestionHidden);
  const Statement *Greyed = FindQuestion(Main, TestFormSet::QuestionGreyed);
  ASSERT_NE(Hidden, nullptr);
  ASSERT_NE(Greyed, nullptr);
  ASSERT_EQ(Hidden->Conditions.size(), 1u);
  EXPECT_EQ(Main.Conditions[Hidden->Conditions[0]].OpCode, EFI_IFR_SUPPRESS_IF_OP);
  ASSERT_EQ(Greyed->Conditions.size(), 1u);
  EXPECT_EQ(Main.Conditions[Greyed->Conditions[0]].OpCode, EFI_IFR_GRAY_OUT_IF_OP);
  EXPECT_TRUE(OneOf->Conditions.empty());

  const Form &Sub = Set.Forms[1];
  ASSERT_EQ(Sub.Banners.size(), 2u);
  EXPECT_EQ(Sub.Banners[1].Title, TestFormSet::STR_BANNER_RIGHT);
  EXPECT_EQ(Sub.Banners[1].Line, 4);
  EXPECT_EQ(Sub.Banners[1].Alignment, IFR_VENDOR_BANNER_ALIGN_RIGHT);
}

TEST(BrowserIfrParser, SubtitleScopesIndentTheirStatements) {
  // A subtitle with a scope around a text, inside form 1 of a form set.
  std::vector<uint8_t> Subtitle = Of(H::Subtitle(4));
  Subtitle[1] |= 0x80;
  auto Text = Of(H::Text(5));
  Subtitle.insert(Subtitle.end(), Text.begin(), Text.end());
  Subtitle.insert(Subtitle.end(), {EFI_IFR_END_OP, 2});
  Subtitle.insert(Subtitle.end(), Text.begin(), Text.end());  // after the scope: not indented
  auto Head = Of(H::FormSet(GoodGuid, 1, 2, Classes, H::Form(1, 3, H::Zero())));
  // The form's only child (a 2-byte zero opcode) is replaced by the subtitle and its texts.
  std::vector<uint8_t> Opcodes(Head.begin(), Head.end() - 6);
  Opcodes.insert(Opcodes.end(), Subtitle.begin(), Subtitle.end());
  Opcodes.insert(Opcodes.end(), Head.end() - 4, Head.end());
  auto Sets = ParseExact(Package(Opcodes));
  ASSERT_EQ(Sets.size(), 1u);
  ASSERT_EQ(Sets[0].Error, "");
  ASSERT_EQ(Sets[0].Forms[0].Statements.size(), 3u);
  EXPECT_EQ(Sets[0].Forms[0].Statements[1].Indent, 1);
  EXPECT_EQ(Sets[0].Forms[0].Statements[2].Indent, 0);
}

// Each damaged form set gets an error line naming the fault; the good form set after it in the
// same package is still read.
TEST(BrowserIfrParser, MalformedFormSetsGetOneErrorLine) {
  auto WithQuestion = [](auto Question) {
    return Of(H::FormSet(BadGuid, 1, 2, Classes, H::VarStore(BadGuid, 1, 8, "Data"), H::Form(1, 3, Question)));
  };
  // A one-of that claims 4-byte values but carries the fields of 1-byte values.
  std::vector<uint8_t> ShortOneOf =
      Of(H::FormSet(BadGuid, 1, 2, Classes, H::VarStore(BadGuid, 1, 8, "Data"),
                    H::Form(1, 3, H::OneOf<UINT8>({.Id = 1, .VarStore = 1}, 0, H::Option<UINT8>(1, 0, 1)))));
  // The one-of opcode follows the form set (39 bytes), the store (27) and the form (6); its flags
  // byte is at 13.
  ShortOneOf[23 + 16 + 27 + 6 + 13] = EFI_IFR_NUMERIC_SIZE_4;
  // An end opcode that closes nothing, before the form set.
  std::vector<uint8_t> StrayEnd = {EFI_IFR_END_OP, 2};
  auto Tail = WithQuestion(H::Text(1));
  StrayEnd.insert(StrayEnd.end(), Tail.begin(), Tail.end());

  struct Case {
    const char *What;
    std::vector<uint8_t> Bad;
    const char *Expected;
  } Cases[] = {
      {"reference to a missing form", WithQuestion(H::Goto(9, {.Id = 1})), "leads to form 9"},
      {"question in a missing store", WithQuestion(H::CheckBox({.Id = 1, .VarStore = 4}, 0)),
       "uses variable store 4, which the form set does not have"},
      {"question past the end of its store", WithQuestion(H::CheckBox({.Id = 1, .VarStore = 1, .Offset = 8}, 0)),
       "lies outside its variable store"},
      {"string longer than its store", WithQuestion(H::String({.Id = 1, .VarStore = 1, .Offset = 2}, 1, 4, 0)),
       "lies outside its variable store"},
      {"opcode too short for its fields", ShortOneOf, "is too short for its fields"},
      {"end without a scope", StrayEnd, "closes no scope"},
      {"store id 0", Of(H::FormSet(BadGuid, 1, 2, Classes, H::VarStore(BadGuid, 0, 8, "Data"), H::Form(1, 3))),
       "reserved"},
      {"two forms with one id", Of(H::FormSet(BadGuid, 1, 2, Classes, H::Form(1, 3), H::Form(1, 4))), "declared twice"},
  };
  for (const Case &Each : Cases) {
    std::vector<uint8_t> Opcodes = Each.Bad;
    auto Good = GoodFormSet();
    Opcodes.insert(Opcodes.end(), Good.begin(), Good.end());
    auto Sets = ParseExact(Package(Opcodes));
    const FormSet *Damaged = nullptr;
    const FormSet *Fine = nullptr;
    for (const FormSet &Set : Sets) {
      if (!Set.Error.empty()) Damaged = &Set;
      if (SameGuid(Set.Guid, GoodGuid)) Fine = &Set;
    }
    ASSERT_NE(Damaged, nullptr) << Each.What;
    EXPECT_NE(Damaged->Error.find(Each.Expected), std::string::npos) << Each.What << ": " << Damaged->Error;
    EXPECT_TRUE(Damaged->Forms.empty()) << Each.What;
    ASSERT_NE(Fine, nullptr) << Each.What;
    EXPECT_EQ(Fine->Error, "") << Each.What;
    EXPECT_EQ(Fine->Forms.size(), 1u) << Each.What;
  }
}

TEST(BrowserIfrParser, StructuralDamageStopsTheWalkWithAnError) {
  auto Good = GoodFormSet();
  std::vector<uint8_t> Unclosed(Good.begin(), Good.end() - 2);  // the form set's end is missing
  std::vector<uint8_t> Overrun = Good;
  Overrun[23 + 16 + 1] = 0x7F;  // the form opcode claims 127 bytes
  std::vector<uint8_t> ZeroLength = Good;
  ZeroLength[23 + 16 + 1] = 0x80;  // a length of 0 with the scope bit
  std::vector<uint8_t> LoneByte = Good;
  LoneByte.push_back(EFI_IFR_TEXT_OP);  // half an opcode header at the end

  struct Case {
    const char *What;
    std::vector<uint8_t> Opcodes;
    const char *Expected;
  } Cases[] = {
      {"scope never closes", Unclosed, "never closes"},
      {"opcode overruns", Overrun, "overruns the package"},
      {"opcode shorter than its header", ZeroLength, "shorter than its header"},
      {"header cut by the package end", LoneByte, "overruns the package"},
  };
  for (const Case &Each : Cases) {
    auto Sets = ParseExact(Package(Each.Opcodes));
    ASSERT_FALSE(Sets.empty()) << Each.What;
    bool Found = false;
    for (const FormSet &Set : Sets) Found = Found || Set.Error.find(Each.Expected) != std::string::npos;
    EXPECT_TRUE(Found) << Each.What << ": " << Sets[0].Error;
  }
}

TEST(BrowserIfrParser, BadPackageHeaders) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Bytes;
  } Cases[] = {
      {"empty", {}},
      {"shorter than a header", {4, 0, 0}},
      {"length larger than the bytes", {9, 0, 0, EFI_HII_PACKAGE_FORMS, EFI_IFR_END_OP}},
      {"not a forms package", {4, 0, 0, EFI_HII_PACKAGE_STRINGS}},
  };
  for (const Case &Each : Cases) {
    auto Sets = ParseExact(Each.Bytes);
    ASSERT_EQ(Sets.size(), 1u) << Each.What;
    EXPECT_NE(Sets[0].Error, "") << Each.What;
  }
}

// Every prefix of the test form set's package, relabelled as a whole package, parses without
// reading past it and, short of the whole, reports an error.
TEST(BrowserIfrParser, EveryTruncationIsReportedNotOverread) {
  const std::vector<uint8_t> Whole = Unprefixed(TestFormSet::Forms);
  for (size_t Size = 4; Size < Whole.size(); ++Size) {
    std::vector<uint8_t> Cut(Whole.begin(), Whole.begin() + Size);
    Cut[0] = uint8_t(Size);
    Cut[1] = uint8_t(Size >> 8);
    Cut[2] = uint8_t(Size >> 16);
    auto Sets = ParseExact(Cut);
    bool AnyError = false;
    for (const FormSet &Set : Sets) AnyError = AnyError || !Set.Error.empty();
    EXPECT_TRUE(AnyError || Sets.empty()) << "prefix of " << Size << " bytes";
  }
}
