// Compile-time authoring of the form packages and string packages that menu modules carry.
//
// A module writes its form set as nested calls and its strings as one table with every language
// of each string in a row; both are evaluated by the compiler into the exact package bytes,
// stored as constant data in the length-prefixed layout HiiRegisterPackages takes (a 32-bit
// length that counts itself, then the package). String ids are named constants shared by the
// form and the string table.
//
//   enum : EFI_STRING_ID { STR_LANGUAGE = 1, STR_TITLE, STR_HELP, STR_ENABLE };
//   constexpr EFI_GUID mFormSetGuid = {0x...};
//   constexpr EFI_GUID mClasses[] = {FRONT_PAGE_CLASS_GUID};
//
//   constexpr auto mForms = HiiPackage::FormPackage(
//       HiiPackage::FormSet(mFormSetGuid, STR_TITLE, STR_HELP, mClasses,
//           HiiPackage::VarStore(mFormSetGuid, 1, 16, "Settings"),
//           HiiPackage::Form(1, STR_TITLE,
//               HiiPackage::Subtitle(STR_TITLE),
//               HiiPackage::CheckBox({.Id = 0x1001, .Prompt = STR_ENABLE, .Help = STR_HELP, .VarStore = 1}, 0),
//               HiiPackage::Label(0x1000), HiiPackage::Label(0xFFFF))));
//
//   constexpr const CHAR8 *mLanguages[] = {"en-US", "fr-FR"};
//   constexpr HiiPackage::StringRow<2> mRows[] = {
//       {STR_LANGUAGE, {u"English", u"Fran\u00e7ais"}}, {STR_TITLE, {u"Title", u"Titre"}}, ...};
//   constexpr auto mStrings = HiiPackage::StringTable<mLanguages, mRows>();  // one package per language
//   constexpr auto mPackages = HiiPackage::Packages<mForms, mStrings>();
//
//   HiiRegisterPackageList(&Guid, Handle, mPackages.List);
//
// Everything here runs in constant evaluation; a mistake that the types cannot catch (string ids
// out of order, a language missing from a row, an opcode too long) stops compilation at a call of
// a function named after it.
#pragma once
#include <Guid/IfrVendorLabel.h>
#include <Uefi/UefiInternalFormRepresentation.h>

namespace HiiPackage {

// ---- Bytes ----------------------------------------------------------------------------------

// N bytes of encoded IFR or package data.
template <UINTN N>
struct Bytes {
  UINT8 Data[N];
  static constexpr UINTN Size = N;
};
template <>
struct Bytes<0> {
  static constexpr UINTN Size = 0;
};

// Compile-time diagnostics: reaching one of these in constant evaluation is a compile error that
// names the mistake.
inline VOID StringIdsMustBeAscendingAndNonZero() {}
inline VOID StringTextIsTooLong() {}

namespace Detail {

// Writes little-endian values into a byte array during constant evaluation.
struct Writer {
  UINT8 *Data;
  UINTN At;
  constexpr Writer &U8(UINT8 Value) {
    Data[At++] = Value;
    return *this;
  }
  constexpr Writer &U16(UINT16 Value) { return U8(static_cast<UINT8>(Value)).U8(static_cast<UINT8>(Value >> 8)); }
  constexpr Writer &U32(UINT32 Value) { return U16(static_cast<UINT16>(Value)).U16(static_cast<UINT16>(Value >> 16)); }
  constexpr Writer &U64(UINT64 Value) { return U32(static_cast<UINT32>(Value)).U32(static_cast<UINT32>(Value >> 32)); }
  constexpr Writer &Value(UINT64 Value, UINTN Width) {
    for (UINTN Index = 0; Index < Width; Index++) U8(static_cast<UINT8>(Value >> (8 * Index)));
    return *this;
  }
  constexpr Writer &Guid(const EFI_GUID &Guid) {
    U32(Guid.Data1).U16(Guid.Data2).U16(Guid.Data3);
    for (UINT8 Byte : Guid.Data4) U8(Byte);
    return *this;
  }
};

template <UINTN N, UINTN M>
constexpr VOID CopyInto(Bytes<N> &Target, UINTN &At, const Bytes<M> &Part) {
  if constexpr (M != 0) {
    for (UINTN Index = 0; Index < M; Index++) Target.Data[At++] = Part.Data[Index];
  }
}

// An opcode of N bytes with its header written; the writer is placed after the header.
template <UINTN N>
constexpr Bytes<N> OpCode(UINT8 Code, bool Scope) {
  static_assert(N >= sizeof(EFI_IFR_OP_HEADER) && N <= EFI_IFR_MAX_OPCODE_LENGTH, "opcode length out of range");
  Bytes<N> Out{};
  Out.Data[0] = Code;
  Out.Data[1] = static_cast<UINT8>((Scope ? 0x80 : 0) | N);
  return Out;
}

template <UINTN N>
constexpr Writer FieldsOf(Bytes<N> &Op) {
  return Writer{Op.Data, sizeof(EFI_IFR_OP_HEADER)};
}

// The IFR value type of a C++ integer type.
template <typename T>
constexpr UINT8 TypeOf() {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "unsupported value type");
  if constexpr (sizeof(T) == 1) return EFI_IFR_TYPE_NUM_SIZE_8;
  if constexpr (sizeof(T) == 2) return EFI_IFR_TYPE_NUM_SIZE_16;
  if constexpr (sizeof(T) == 4) return EFI_IFR_TYPE_NUM_SIZE_32;
  return EFI_IFR_TYPE_NUM_SIZE_64;
}

constexpr UINTN AsciiLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') Length++;
  return Length;
}

constexpr UINTN TextLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != u'\0') Length++;
  return Length;
}

}  // namespace Detail

// Bytes of several parts back to back.
template <UINTN... Ns>
constexpr Bytes<(Ns + ... + 0)> Concat(const Bytes<Ns> &...Parts) {
  Bytes<(Ns + ... + 0)> Out{};
  if constexpr ((Ns + ... + 0) != 0) {
    UINTN At = 0;
    (Detail::CopyInto(Out, At, Parts), ...);
  }
  return Out;
}

// ---- Question description -------------------------------------------------------------------

// The common header of every question, written with designated initializers:
// {.Id = 0x1001, .Prompt = STR_X, .Help = STR_Y, .VarStore = 1, .Offset = 4, .Flags = 0}.
struct Question {
  EFI_QUESTION_ID Id = 0;
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  EFI_VARSTORE_ID VarStore = 0;
  UINT16 Offset = 0;  // or the name's string id in a name/value store
  UINT8 Flags = 0;
};

namespace Detail {
constexpr Writer &PutQuestion(Writer &Out, const Question &Q) {
  return Out.U16(Q.Prompt).U16(Q.Help).U16(Q.Id).U16(Q.VarStore).U16(Q.Offset).U8(Q.Flags);
}

// The opcode, the children and an end opcode when there are children; the opcode alone
// otherwise.
template <UINTN N, UINTN... Cs>
constexpr auto WithScope(Bytes<N> Head, const Bytes<Cs> &...Children) {
  if constexpr (sizeof...(Cs) == 0) {
    return Head;
  } else {
    Head.Data[1] |= 0x80;
    return Concat(Head, Children..., OpCode<sizeof(EFI_IFR_END)>(EFI_IFR_END_OP, false));
  }
}

// The opcode, the children and an end opcode, always.
template <UINTN N, UINTN... Cs>
constexpr auto AlwaysScope(Bytes<N> Head, const Bytes<Cs> &...Children) {
  Head.Data[1] |= 0x80;
  return Concat(Head, Children..., OpCode<sizeof(EFI_IFR_END)>(EFI_IFR_END_OP, false));
}
}  // namespace Detail

// ---- Form sets and forms --------------------------------------------------------------------

constexpr Bytes<2> End() { return Detail::OpCode<2>(EFI_IFR_END_OP, false); }

// A form set with K class GUIDs (1 to 3) and its children (stores, default stores, forms).
template <UINTN K, UINTN... Cs>
constexpr auto FormSet(const EFI_GUID &Guid, EFI_STRING_ID Title, EFI_STRING_ID Help, const EFI_GUID (&Classes)[K],
                       const Bytes<Cs> &...Children) {
  static_assert(K >= 1 && K <= EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK, "a form set carries 1 to 3 class GUIDs");
  auto Head = Detail::OpCode<EFI_IFR_FORM_SET_FIXED_SIZE + 16 * K>(EFI_IFR_FORM_SET_OP, true);
  Detail::Writer Out = Detail::FieldsOf(Head);
  Out.Guid(Guid).U16(Title).U16(Help).U8(static_cast<UINT8>(K));
  for (const EFI_GUID &Class : Classes) Out.Guid(Class);
  return Detail::AlwaysScope(Head, Children...);
}

template <UINTN... Cs>
constexpr auto Form(EFI_FORM_ID Id, EFI_STRING_ID Title, const Bytes<Cs> &...Children) {
  auto Head = Detail::OpCode<sizeof(EFI_IFR_FORM)>(EFI_IFR_FORM_OP, true);
  Detail::FieldsOf(Head).U16(Id).U16(Title);
  return Detail::AlwaysScope(Head, Children...);
}

// ---- Statements -----------------------------------------------------------------------------

constexpr auto Subtitle(EFI_STRING_ID Prompt, EFI_STRING_ID Help = 0, UINT8 Flags = 0) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_SUBTITLE)>(EFI_IFR_SUBTITLE_OP, false);
  Detail::FieldsOf(Op).U16(Prompt).U16(Help).U8(Flags);
  return Op;
}

constexpr auto Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help = 0, EFI_STRING_ID TextTwo = 0) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_TEXT)>(EFI_IFR_TEXT_OP, false);
  Detail::FieldsOf(Op).U16(Prompt).U16(Help).U16(TextTwo);
  return Op;
}

// ---- Questions ------------------------------------------------------------------------------

// A reference to another form of this form set (15 bytes).
constexpr auto Goto(EFI_FORM_ID FormId, const Question &Q) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_REF)>(EFI_IFR_REF_OP, false);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Detail::PutQuestion(Out, Q).U16(FormId);
  return Op;
}

// A reference to a form (0: the first) of another form set (33 bytes).
constexpr auto GotoFormSet(const EFI_GUID &FormSetGuid, EFI_FORM_ID FormId, const Question &Q,
                           EFI_QUESTION_ID TargetQuestion = 0) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_REF3)>(EFI_IFR_REF_OP, false);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Detail::PutQuestion(Out, Q).U16(FormId).U16(TargetQuestion).Guid(FormSetGuid);
  return Op;
}

constexpr auto Action(const Question &Q, EFI_STRING_ID QuestionConfig = 0) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_ACTION)>(EFI_IFR_ACTION_OP, false);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Detail::PutQuestion(Out, Q).U16(QuestionConfig);
  return Op;
}

namespace Detail {
// A question whose only own field is one flags byte (checkbox, date, time), with a scope when it
// has children.
template <UINTN N, UINTN... Cs>
constexpr auto FlagsQuestion(UINT8 Code, const Question &Q, UINT8 Flags, const Bytes<Cs> &...Children) {
  auto Op = OpCode<N>(Code, false);
  Writer Out = FieldsOf(Op);
  PutQuestion(Out, Q).U8(Flags);
  return WithScope(Op, Children...);
}
}  // namespace Detail

// Children: defaults and conditions that belong to the question.
template <UINTN... Cs>
constexpr auto CheckBox(const Question &Q, UINT8 Flags, const Bytes<Cs> &...Children) {
  return Detail::FlagsQuestion<sizeof(EFI_IFR_CHECKBOX)>(EFI_IFR_CHECKBOX_OP, Q, Flags, Children...);
}

// A one-of whose values are of type T; DisplayFlags are the EFI_IFR_DISPLAY_* bits. Children
// are its options (and defaults).
template <typename T, UINTN... Cs>
constexpr auto OneOf(const Question &Q, UINT8 DisplayFlags, const Bytes<Cs> &...Children) {
  auto Op = Detail::OpCode<EFI_IFR_NUMERIC_FIXED_SIZE + 3 * sizeof(T)>(EFI_IFR_ONE_OF_OP, true);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Detail::PutQuestion(Out, Q).U8(static_cast<UINT8>(Detail::TypeOf<T>() | DisplayFlags));
  return Detail::AlwaysScope(Op, Children...);
}

template <typename T>
constexpr auto Option(EFI_STRING_ID Text, UINT8 Flags, T Value) {
  auto Op = Detail::OpCode<EFI_IFR_ONE_OF_OPTION_FIXED_SIZE + sizeof(T)>(EFI_IFR_ONE_OF_OPTION_OP, false);
  Detail::FieldsOf(Op).U16(Text).U8(Flags).U8(Detail::TypeOf<T>()).Value(static_cast<UINT64>(Value), sizeof(T));
  return Op;
}

template <typename T, UINTN... Cs>
constexpr auto Numeric(const Question &Q, UINT8 DisplayFlags, T Minimum, T Maximum, T Step,
                       const Bytes<Cs> &...Children) {
  auto Op = Detail::OpCode<EFI_IFR_NUMERIC_FIXED_SIZE + 3 * sizeof(T)>(EFI_IFR_NUMERIC_OP, false);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Detail::PutQuestion(Out, Q).U8(static_cast<UINT8>(Detail::TypeOf<T>() | DisplayFlags));
  Out.Value(static_cast<UINT64>(Minimum), sizeof(T)).Value(static_cast<UINT64>(Maximum), sizeof(T));
  Out.Value(static_cast<UINT64>(Step), sizeof(T));
  return Detail::WithScope(Op, Children...);
}

template <UINTN... Cs>
constexpr auto String(const Question &Q, UINT8 MinSize, UINT8 MaxSize, UINT8 Flags, const Bytes<Cs> &...Children) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_STRING)>(EFI_IFR_STRING_OP, false);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Detail::PutQuestion(Out, Q).U8(MinSize).U8(MaxSize).U8(Flags);
  return Detail::WithScope(Op, Children...);
}

template <UINTN... Cs>
constexpr auto Password(const Question &Q, UINT16 MinSize, UINT16 MaxSize, const Bytes<Cs> &...Children) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_PASSWORD)>(EFI_IFR_PASSWORD_OP, false);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Detail::PutQuestion(Out, Q).U16(MinSize).U16(MaxSize);
  return Detail::WithScope(Op, Children...);
}

// Children: the options whose values the list orders.
template <UINTN... Cs>
constexpr auto OrderedList(const Question &Q, UINT8 MaxContainers, UINT8 Flags, const Bytes<Cs> &...Children) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_ORDERED_LIST)>(EFI_IFR_ORDERED_LIST_OP, true);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Detail::PutQuestion(Out, Q).U8(MaxContainers).U8(Flags);
  return Detail::AlwaysScope(Op, Children...);
}

template <UINTN... Cs>
constexpr auto Date(const Question &Q, UINT8 Flags, const Bytes<Cs> &...Children) {
  return Detail::FlagsQuestion<sizeof(EFI_IFR_DATE)>(EFI_IFR_DATE_OP, Q, Flags, Children...);
}

template <UINTN... Cs>
constexpr auto Time(const Question &Q, UINT8 Flags, const Bytes<Cs> &...Children) {
  return Detail::FlagsQuestion<sizeof(EFI_IFR_TIME)>(EFI_IFR_TIME_OP, Q, Flags, Children...);
}

// A question's default for one default store, a value of type T.
template <typename T>
constexpr auto Default(UINT16 DefaultId, T Value) {
  auto Op = Detail::OpCode<EFI_IFR_DEFAULT_FIXED_SIZE + sizeof(T)>(EFI_IFR_DEFAULT_OP, false);
  Detail::FieldsOf(Op).U16(DefaultId).U8(Detail::TypeOf<T>()).Value(static_cast<UINT64>(Value), sizeof(T));
  return Op;
}

// ---- Stores ---------------------------------------------------------------------------------

constexpr auto DefaultStore(EFI_STRING_ID Name, UINT16 DefaultId) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_DEFAULTSTORE)>(EFI_IFR_DEFAULTSTORE_OP, false);
  Detail::FieldsOf(Op).U16(Name).U16(DefaultId);
  return Op;
}

// A buffer store of Size bytes named Name (the ASCII name is stored with its terminator).
template <UINTN N>
constexpr auto VarStore(const EFI_GUID &Guid, EFI_VARSTORE_ID Id, UINT16 Size, const CHAR8 (&Name)[N]) {
  auto Op = Detail::OpCode<OFFSET_OF(EFI_IFR_VARSTORE, Name) + N>(EFI_IFR_VARSTORE_OP, false);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Out.Guid(Guid).U16(Id).U16(Size);
  for (UINTN Index = 0; Index < N; Index++) Out.U8(static_cast<UINT8>(Name[Index]));
  return Op;
}

// A UEFI variable store: variable Name of namespace Guid with Attributes, Size bytes.
template <UINTN N>
constexpr auto VarStoreEfi(const EFI_GUID &Guid, EFI_VARSTORE_ID Id, UINT32 Attributes, UINT16 Size,
                           const CHAR8 (&Name)[N]) {
  auto Op = Detail::OpCode<OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name) + N>(EFI_IFR_VARSTORE_EFI_OP, false);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Out.U16(Id).Guid(Guid).U32(Attributes).U16(Size);
  for (UINTN Index = 0; Index < N; Index++) Out.U8(static_cast<UINT8>(Name[Index]));
  return Op;
}

constexpr auto VarStoreNameValue(EFI_VARSTORE_ID Id, const EFI_GUID &Guid) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_VARSTORE_NAME_VALUE)>(EFI_IFR_VARSTORE_NAME_VALUE_OP, false);
  Detail::FieldsOf(Op).U16(Id).Guid(Guid);
  return Op;
}

// ---- Conditions -----------------------------------------------------------------------------

// Hides, greys out or disables the children while Condition (an expression) is true.
template <UINTN E, UINTN... Cs>
constexpr auto SuppressIf(const Bytes<E> &Condition, const Bytes<Cs> &...Children) {
  return Detail::AlwaysScope(Detail::OpCode<2>(EFI_IFR_SUPPRESS_IF_OP, true), Condition, Children...);
}
template <UINTN E, UINTN... Cs>
constexpr auto GrayOutIf(const Bytes<E> &Condition, const Bytes<Cs> &...Children) {
  return Detail::AlwaysScope(Detail::OpCode<2>(EFI_IFR_GRAY_OUT_IF_OP, true), Condition, Children...);
}
template <UINTN E, UINTN... Cs>
constexpr auto DisableIf(const Bytes<E> &Condition, const Bytes<Cs> &...Children) {
  return Detail::AlwaysScope(Detail::OpCode<2>(EFI_IFR_DISABLE_IF_OP, true), Condition, Children...);
}

// Validation inside a question: refuses submission (or the value) while Condition holds.
template <UINTN E>
constexpr auto NoSubmitIf(EFI_STRING_ID Error, const Bytes<E> &Condition) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_NO_SUBMIT_IF)>(EFI_IFR_NO_SUBMIT_IF_OP, true);
  Detail::FieldsOf(Op).U16(Error);
  return Detail::AlwaysScope(Op, Condition);
}
template <UINTN E>
constexpr auto InconsistentIf(EFI_STRING_ID Error, const Bytes<E> &Condition) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_INCONSISTENT_IF)>(EFI_IFR_INCONSISTENT_IF_OP, true);
  Detail::FieldsOf(Op).U16(Error);
  return Detail::AlwaysScope(Op, Condition);
}
template <UINTN E>
constexpr auto WarningIf(EFI_STRING_ID Warning, UINT8 TimeOut, const Bytes<E> &Condition) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_WARNING_IF)>(EFI_IFR_WARNING_IF_OP, true);
  Detail::FieldsOf(Op).U16(Warning).U8(TimeOut);
  return Detail::AlwaysScope(Op, Condition);
}

// ---- Expressions (postfix: operands first, then the operator) -------------------------------

constexpr auto True() { return Detail::OpCode<2>(EFI_IFR_TRUE_OP, false); }
constexpr auto False() { return Detail::OpCode<2>(EFI_IFR_FALSE_OP, false); }
constexpr auto One() { return Detail::OpCode<2>(EFI_IFR_ONE_OP, false); }
constexpr auto Zero() { return Detail::OpCode<2>(EFI_IFR_ZERO_OP, false); }
constexpr auto Ones() { return Detail::OpCode<2>(EFI_IFR_ONES_OP, false); }
constexpr auto Undefined() { return Detail::OpCode<2>(EFI_IFR_UNDEFINED_OP, false); }

constexpr auto Uint8(UINT8 Value) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_UINT8)>(EFI_IFR_UINT8_OP, false);
  Detail::FieldsOf(Op).U8(Value);
  return Op;
}
constexpr auto Uint16(UINT16 Value) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_UINT16)>(EFI_IFR_UINT16_OP, false);
  Detail::FieldsOf(Op).U16(Value);
  return Op;
}
constexpr auto Uint32(UINT32 Value) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_UINT32)>(EFI_IFR_UINT32_OP, false);
  Detail::FieldsOf(Op).U32(Value);
  return Op;
}
constexpr auto Uint64(UINT64 Value) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_UINT64)>(EFI_IFR_UINT64_OP, false);
  Detail::FieldsOf(Op).U64(Value);
  return Op;
}

// True while question QuestionId holds Value.
constexpr auto EqIdVal(EFI_QUESTION_ID QuestionId, UINT16 Value) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_EQ_ID_VAL)>(EFI_IFR_EQ_ID_VAL_OP, false);
  Detail::FieldsOf(Op).U16(QuestionId).U16(Value);
  return Op;
}
// True while two questions hold equal values.
constexpr auto EqIdId(EFI_QUESTION_ID First, EFI_QUESTION_ID Second) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_EQ_ID_ID)>(EFI_IFR_EQ_ID_ID_OP, false);
  Detail::FieldsOf(Op).U16(First).U16(Second);
  return Op;
}
// True while the question holds one of the K values.
template <UINTN K>
constexpr auto EqIdValList(EFI_QUESTION_ID QuestionId, const UINT16 (&Values)[K]) {
  auto Op = Detail::OpCode<OFFSET_OF(EFI_IFR_EQ_ID_VAL_LIST, ValueList) + 2 * K>(EFI_IFR_EQ_ID_VAL_LIST_OP, false);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Out.U16(QuestionId).U16(static_cast<UINT16>(K));
  for (UINT16 Value : Values) Out.U16(Value);
  return Op;
}
// The value of question QuestionId.
constexpr auto QuestionRef1(EFI_QUESTION_ID QuestionId) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_QUESTION_REF1)>(EFI_IFR_QUESTION_REF1_OP, false);
  Detail::FieldsOf(Op).U16(QuestionId);
  return Op;
}

template <UINTN A, UINTN B>
constexpr auto And(const Bytes<A> &Left, const Bytes<B> &Right) {
  return Concat(Left, Right, Detail::OpCode<2>(EFI_IFR_AND_OP, false));
}
template <UINTN A, UINTN B>
constexpr auto Or(const Bytes<A> &Left, const Bytes<B> &Right) {
  return Concat(Left, Right, Detail::OpCode<2>(EFI_IFR_OR_OP, false));
}
template <UINTN A>
constexpr auto Not(const Bytes<A> &Operand) {
  return Concat(Operand, Detail::OpCode<2>(EFI_IFR_NOT_OP, false));
}
template <UINTN A, UINTN B>
constexpr auto Equal(const Bytes<A> &Left, const Bytes<B> &Right) {
  return Concat(Left, Right, Detail::OpCode<2>(EFI_IFR_EQUAL_OP, false));
}
template <UINTN A, UINTN B>
constexpr auto NotEqual(const Bytes<A> &Left, const Bytes<B> &Right) {
  return Concat(Left, Right, Detail::OpCode<2>(EFI_IFR_NOT_EQUAL_OP, false));
}
template <UINTN A, UINTN B>
constexpr auto GreaterThan(const Bytes<A> &Left, const Bytes<B> &Right) {
  return Concat(Left, Right, Detail::OpCode<2>(EFI_IFR_GREATER_THAN_OP, false));
}
template <UINTN A, UINTN B>
constexpr auto LessThan(const Bytes<A> &Left, const Bytes<B> &Right) {
  return Concat(Left, Right, Detail::OpCode<2>(EFI_IFR_LESS_THAN_OP, false));
}

// ---- Miscellaneous --------------------------------------------------------------------------

// A label of IfrVendorLabelGuid (21 bytes), byte-for-byte what HiiEmitLabel emits at run time.
constexpr auto Label(UINT16 Number) {
  auto Op = Detail::OpCode<sizeof(IFR_VENDOR_LABEL)>(EFI_IFR_GUID_OP, false);
  Detail::FieldsOf(Op).Guid(EFI_GUID IFR_VENDOR_LABEL_GUID).U8(IFR_VENDOR_EXTEND_OP_LABEL).U16(Number);
  return Op;
}

// A banner line of IfrVendorLabelGuid (24 bytes).
constexpr auto Banner(EFI_STRING_ID Title, UINT16 LineNumber, UINT8 Alignment) {
  auto Op = Detail::OpCode<sizeof(IFR_VENDOR_BANNER)>(EFI_IFR_GUID_OP, false);
  Detail::FieldsOf(Op)
      .Guid(EFI_GUID IFR_VENDOR_LABEL_GUID)
      .U8(IFR_VENDOR_EXTEND_OP_BANNER)
      .U16(Title)
      .U16(LineNumber)
      .U8(Alignment);
  return Op;
}

// A vendor GUID opcode with K bytes of vendor data.
template <UINTN K>
constexpr auto GuidOp(const EFI_GUID &Guid, const UINT8 (&Data)[K]) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_GUID) + K>(EFI_IFR_GUID_OP, false);
  Detail::Writer Out = Detail::FieldsOf(Op);
  Out.Guid(Guid);
  for (UINT8 Byte : Data) Out.U8(Byte);
  return Op;
}

constexpr auto Refresh(UINT8 Interval) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_REFRESH)>(EFI_IFR_REFRESH_OP, false);
  Detail::FieldsOf(Op).U8(Interval);
  return Op;
}
constexpr auto RefreshId(const EFI_GUID &EventGroup) {
  auto Op = Detail::OpCode<sizeof(EFI_IFR_REFRESH_ID)>(EFI_IFR_REFRESH_ID_OP, false);
  Detail::FieldsOf(Op).Guid(EventGroup);
  return Op;
}
constexpr auto Locked() { return Detail::OpCode<2>(EFI_IFR_LOCKED_OP, false); }
constexpr auto Version() { return Detail::OpCode<2>(EFI_IFR_VERSION_OP, false); }
constexpr auto ModalTag() { return Detail::OpCode<2>(EFI_IFR_MODAL_TAG_OP, false); }

// ---- Packages -------------------------------------------------------------------------------

// A length-prefixed forms package holding the given form sets.
template <UINTN... Ns>
constexpr auto FormPackage(const Bytes<Ns> &...FormSets) {
  constexpr UINTN PackageLength = sizeof(EFI_HII_PACKAGE_HEADER) + (Ns + ... + 0);
  static_assert(PackageLength <= EFI_HII_PACKAGE_MAX_LENGTH, "forms package too long");
  Bytes<sizeof(UINT32) + sizeof(EFI_HII_PACKAGE_HEADER)> Head{};
  Detail::Writer{Head.Data, 0}
      .U32(static_cast<UINT32>(sizeof(UINT32) + PackageLength))
      .U32(static_cast<UINT32>(PackageLength) | (static_cast<UINT32>(EFI_HII_PACKAGE_FORMS) << 24));
  return Concat(Head, FormSets...);
}

// One string of a single-language string table.
struct StringEntry {
  EFI_STRING_ID Id;
  const CHAR16 *Text;
};

// One string of a form set's string table: its id and its text in each of the table's L
// languages, in the order of the table's language codes.
template <UINTN L>
struct StringRow {
  EFI_STRING_ID Id;
  const CHAR16 *Text[L];
};

// Compile-time diagnostics of string tables.
inline VOID EveryLanguageNeedsEveryString() {}
inline VOID LanguageCodeMissing() {}

namespace Detail {

// The strings of one language: an array of StringEntry.
struct EntryColumn {
  const StringEntry *Entries;
  UINTN Count;
  constexpr EFI_STRING_ID Id(UINTN Index) const { return Entries[Index].Id; }
  constexpr const CHAR16 *Text(UINTN Index) const { return Entries[Index].Text; }
};

// The strings of one language: column Column of an array of StringRow.
template <UINTN L>
struct RowColumn {
  const StringRow<L> *Rows;
  UINTN Count;
  UINTN Column;
  constexpr EFI_STRING_ID Id(UINTN Index) const { return Rows[Index].Id; }
  constexpr const CHAR16 *Text(UINTN Index) const {
    if (Rows[Index].Text[Column] == nullptr) EveryLanguageNeedsEveryString();
    return Rows[Index].Text[Column];
  }
};

// Size of the length-prefixed string package of one language: prefix, header with the language
// code, one UCS-2 block per string, a skip block before each gap in the ids, the end block. The
// ids must be ascending and non-zero.
template <typename Column>
constexpr UINTN StringPackageSize(const CHAR8 *Language, const Column &Strings) {
  if (Language == nullptr) LanguageCodeMissing();
  UINTN Size = sizeof(UINT32) + EFI_HII_STRING_PACKAGE_FIXED_HDR_SIZE + AsciiLength(Language) + 1;
  EFI_STRING_ID Next = 1;
  for (UINTN Index = 0; Index < Strings.Count; Index++) {
    if (Strings.Id(Index) < Next) StringIdsMustBeAscendingAndNonZero();
    UINTN Gap = Strings.Id(Index) - Next;
    if (Gap != 0) Size += Gap <= 0xFF ? sizeof(EFI_HII_SIBT_SKIP1_BLOCK) : sizeof(EFI_HII_SIBT_SKIP2_BLOCK);
    Size += 1 + 2 * (TextLength(Strings.Text(Index)) + 1);
    Next = static_cast<EFI_STRING_ID>(Strings.Id(Index) + 1);
  }
  Size += sizeof(EFI_HII_SIBT_END_BLOCK);
  if (Size - sizeof(UINT32) > EFI_HII_PACKAGE_MAX_LENGTH) StringTextIsTooLong();
  return Size;
}

// Writes the package StringPackageSize measured (Size bytes) at Out.
template <typename Column>
constexpr VOID WriteStringPackage(Writer &Out, UINTN Size, const CHAR8 *Language, const Column &Strings) {
  UINTN LanguageLength = AsciiLength(Language);
  UINT32 HeaderSize = static_cast<UINT32>(EFI_HII_STRING_PACKAGE_FIXED_HDR_SIZE + LanguageLength + 1);
  BOOLEAN HasLanguageName = Strings.Count != 0 && Strings.Id(0) == 1;
  Out.U32(static_cast<UINT32>(Size));
  Out.U32(static_cast<UINT32>(Size - sizeof(UINT32)) | (static_cast<UINT32>(EFI_HII_PACKAGE_STRINGS) << 24));
  Out.U32(HeaderSize).U32(HeaderSize);                    // the string blocks follow the header directly
  for (UINTN Index = 0; Index < 16; Index++) Out.U16(0);  // no language window
  // String 1 is, by convention, the language's own name.
  Out.U16(HasLanguageName ? 1 : 0);
  for (UINTN Index = 0; Index <= LanguageLength; Index++) Out.U8(static_cast<UINT8>(Language[Index]));

  EFI_STRING_ID Next = 1;
  for (UINTN Index = 0; Index < Strings.Count; Index++) {
    UINTN Gap = Strings.Id(Index) - Next;
    if (Gap > 0xFF) {
      Out.U8(EFI_HII_SIBT_SKIP2).U16(static_cast<UINT16>(Gap));
    } else if (Gap != 0) {
      Out.U8(EFI_HII_SIBT_SKIP1).U8(static_cast<UINT8>(Gap));
    }
    Out.U8(EFI_HII_SIBT_STRING_UCS2);
    for (const CHAR16 *Character = Strings.Text(Index); *Character != u'\0'; Character++) Out.U16(*Character);
    Out.U16(0);
    Next = static_cast<EFI_STRING_ID>(Strings.Id(Index) + 1);
  }
  Out.U8(EFI_HII_SIBT_END);
}

}  // namespace Detail

// Size of the length-prefixed string package of Entries in Language.
template <UINTN N>
constexpr UINTN StringPackageSize(const CHAR8 *Language, const StringEntry (&Entries)[N]) {
  return Detail::StringPackageSize(Language, Detail::EntryColumn{Entries, N});
}

// The length-prefixed string package; Size must be StringPackageSize(Language, Entries) (the
// HII_STRING_PACKAGE macro passes it).
template <UINTN Size, UINTN N>
constexpr Bytes<Size> StringPackage(const CHAR8 *Language, const StringEntry (&Entries)[N]) {
  Bytes<Size> Out{};
  Detail::Writer Write{Out.Data, 0};
  Detail::WriteStringPackage(Write, Size, Language, Detail::EntryColumn{Entries, N});
  return Out;
}

// The string packages of a form set's table, one per language, back to back (each keeps its
// own length prefix, so each can be handed to HiiRegisterPackages on its own).
template <UINTN Size, UINTN L>
struct StringPackages {
  static constexpr UINTN LanguageCount = L;
  UINT8 Data[Size];
  UINTN Offsets[L];
  constexpr CONST VOID *Package(UINTN Index) const { return Data + Offsets[Index]; }
};

namespace Detail {
template <UINTN L, UINTN N>
constexpr UINTN StringTableSize(const CHAR8 *const (&Languages)[L], const StringRow<L> (&Rows)[N]) {
  UINTN Size = 0;
  for (UINTN Column = 0; Column < L; Column++) {
    Size += StringPackageSize(Languages[Column], RowColumn<L>{Rows, N, Column});
  }
  return Size;
}
}  // namespace Detail

// One string package per language of a form set's table: Languages are the codes ("en-US",
// ...), Rows hold every language of each string. A row that lacks a language stops compilation
// at EveryLanguageNeedsEveryString.
//
//   constexpr const CHAR8 *mLanguages[] = {"en-US", "fr-FR"};
//   constexpr HiiPackage::StringRow<2> mRows[] = {{STR_LANGUAGE, {u"English", u"Fran\u00e7ais"}}, ...};
//   constexpr auto mStrings = HiiPackage::StringTable<mLanguages, mRows>();
template <const auto &Languages, const auto &Rows>
constexpr auto StringTable() {
  constexpr UINTN L = sizeof(Languages) / sizeof(Languages[0]);
  constexpr UINTN N = sizeof(Rows) / sizeof(Rows[0]);
  constexpr UINTN Size = Detail::StringTableSize<L, N>(Languages, Rows);
  StringPackages<Size, L> Out{};
  Detail::Writer Write{Out.Data, 0};
  for (UINTN Column = 0; Column < L; Column++) {
    Detail::RowColumn<L> Strings{Rows, N, Column};
    Out.Offsets[Column] = Write.At;
    Detail::WriteStringPackage(Write, Detail::StringPackageSize(Languages[Column], Strings), Languages[Column],
                               Strings);
  }
  return Out;
}

// ---- Package lists --------------------------------------------------------------------------

// The packages of one package list as HiiRegisterPackageList takes them: Count - 1 pointers to
// length-prefixed packages and a null pointer.
template <UINTN Count>
struct PackageList {
  CONST VOID *List[Count];
};

namespace Detail {
template <UINTN N>
constexpr UINTN PackageCount(const Bytes<N> &) {
  return 1;
}
template <UINTN Size, UINTN L>
constexpr UINTN PackageCount(const StringPackages<Size, L> &) {
  return L;
}
template <UINTN Count, UINTN N>
constexpr VOID AppendPackages(PackageList<Count> &Out, UINTN &At, const Bytes<N> &Package) {
  Out.List[At++] = Package.Data;
}
template <UINTN Count, UINTN Size, UINTN L>
constexpr VOID AppendPackages(PackageList<Count> &Out, UINTN &At, const StringPackages<Size, L> &Strings) {
  for (UINTN Index = 0; Index < L; Index++) Out.List[At++] = Strings.Package(Index);
}
}  // namespace Detail

// The null-terminated package pointers of Parts (form packages, font packages, string tables),
// in order: constexpr auto mPackages = HiiPackage::Packages<mForms, mStrings>();
template <const auto &...Parts>
constexpr auto Packages() {
  constexpr UINTN Count = (Detail::PackageCount(Parts) + ... + 0) + 1;
  PackageList<Count> Out{};
  UINTN At = 0;
  (Detail::AppendPackages(Out, At, Parts), ...);
  Out.List[At] = nullptr;
  return Out;
}

}  // namespace HiiPackage

// A length-prefixed string package of the constant table Entries in Language, e.g.
// constexpr auto mStringsEn = HII_STRING_PACKAGE("en-US", mEnglish);
#define HII_STRING_PACKAGE(Language, Entries) \
  ::HiiPackage::StringPackage<::HiiPackage::StringPackageSize(Language, Entries)>(Language, Entries)
