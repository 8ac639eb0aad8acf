// The run-time IFR opcode builder: growing opcode buffers and one creator per opcode the menus
// emit. Each creator fills a zero-filled template on the stack and appends it.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "HiiLibInternal.h"

namespace {
// Room for Size more bytes: grows the buffer to BufferSize + Size + HiiOpCodeBufferStep when
// it would overflow, so a long menu reallocates rarely. Returns the first new byte.
UINT8 *Grow(OpCodeHandle *Handle, UINTN Size) {
  ASSERT((Handle != NULL));
  // Position counts the bytes in use and BufferSize the bytes allocated, so a request that exactly
  // fills the buffer does not grow it.
  if (Handle->Position + Size > Handle->BufferSize) {
    // Position never exceeds BufferSize, so adding Size to the old capacity always covers this
    // request, and the step is spare room for later ones.
    UINTN NewSize = Handle->BufferSize + Size + HiiOpCodeBufferStep;
    // The used bytes are carried over and the old block is freed, so a pointer handed out by an
    // earlier append is stale once this runs.
    auto *NewBuffer = static_cast<UINT8 *>(ReallocatePool(Handle->BufferSize, NewSize, Handle->Buffer));
    ASSERT((NewBuffer != NULL));
    Handle->Buffer = NewBuffer;
    Handle->BufferSize = NewSize;
  }
  UINT8 *Start = Handle->Buffer + Handle->Position;
  // The range counts as used from here on, before anything is in it; the caller has to write all
  // Size bytes.
  Handle->Position += Size;
  return Start;
}

// Appends a template struct whose full size is the opcode's size.
template <typename T>
UINT8 *Emit(OpCodeHandle *Handle, T &Template, UINT8 OpCode, UINT8 Scope = 0, UINTN Size = sizeof(T)) {
  // Only the first Size bytes of the template are copied, so a creator whose opcode has a variable
  // tail passes less than sizeof(T).
  return HiiEmitOpCode(Handle, &Template, OpCode, Size, 0, Scope);
}

// Fills what the question opcodes have in common. The opcode header is left alone because
// HiiEmitOpCode writes it when the template is appended.
VOID FillQuestion(EFI_IFR_QUESTION_HEADER &Question, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                  UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags) {
  Question.Header.Prompt = Prompt;
  Question.Header.Help = Help;
  Question.QuestionId = QuestionId;
  Question.VarStoreId = VarStoreId;
  Question.VarStoreInfo.VarOffset = VarOffset;
  Question.Flags = Flags;
}

// Width of the minimum, maximum and step of a one-of or numeric from its size flags.
UINTN NumericWidth(UINT8 Flags) { return static_cast<UINTN>(1) << (Flags & EFI_IFR_NUMERIC_SIZE); }

// Writes the low Width bytes of Value little-endian.
VOID PutValue(UINT8 *Target, UINT64 Value, UINTN Width) {
  // Higher bytes are dropped: 0x1234 with a width of 2 gives 34 12, with a width of 1 just 34, and
  // a width of 0 writes nothing. A negative number passed as UINT64 keeps its two's complement
  // form in the narrower field.
  for (UINTN Index = 0; Index < Width; Index++) Target[Index] = static_cast<UINT8>(Value >> (8 * Index));
}

// The question opcode (scope set), the options, then an end opcode; returns the question.
UINT8 *EmitScope(OpCodeHandle *Handle, VOID *Template, UINT8 OpCode, UINTN Size, CONST OpCodeHandle *Inner) {
  UINT8 *Question = HiiEmitOpCode(Handle, Template, OpCode, Size, 0, 1);
  // The pointer is re-derived from the offset: the appends below may move the buffer.
  UINTN Offset = static_cast<UINTN>(Question - Handle->Buffer);
  // The nested opcodes are copied, so Inner stays with the caller. An empty Inner is fine and
  // leaves the question followed directly by its end opcode.
  HiiEmitRawOpCodes(Handle, Inner);
  HiiEmitEnd(Handle);
  // Valid only until the next append to Handle, which may move the buffer again.
  return Handle->Buffer + Offset;
}
}  // namespace

// Gives an empty buffer with its first step already allocated, or null when either allocation
// fails. The caller owns the result and hands it back through HiiFreeOpCodes.
OpCodeHandle *HiiAllocateOpCodes() {
  PoolPtr<OpCodeHandle> Handle = PoolPtr<OpCodeHandle>::AllocateZero(1);
  if (!Handle) return nullptr;
  Handle->Buffer = static_cast<UINT8 *>(AllocateZeroPool(HiiOpCodeBufferStep));
  if (Handle->Buffer == nullptr) return nullptr;  // the record is freed with the owner
  Handle->BufferSize = HiiOpCodeBufferStep;
  Handle->Position = 0;
  return Handle.Release();
}

VOID HiiFreeOpCodes(OpCodeHandle *Handle) {
  ASSERT((Handle != NULL));
  // The buffer goes first, as it is reachable only through the record. Every pointer the creators
  // returned into it dies here too.
  if (Handle->Buffer != nullptr) FreePool(Handle->Buffer);
  FreePool(Handle);
}

UINT8 *HiiEmitOpCode(OpCodeHandle *Handle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize, UINTN ExtensionSize,
                     UINT8 Scope) {
  ASSERT((OpCodeTemplate != NULL));
  // The length shares its byte with the scope bit and has seven bits, so template and extension
  // together may take at most 127 bytes.
  ASSERT((OpCodeSize + ExtensionSize <= 0x7F));
  auto *Template = static_cast<UINT8 *>(OpCodeTemplate);
  // The header is written into the caller's own template, which therefore must be writable and at
  // least two bytes long; whatever it held there is replaced.
  Template[0] = OpCode;
  // A 6-byte opcode that opens a scope gets 0x86, the same one without a scope 0x06. Only the
  // lowest bit of Scope survives the cast.
  Template[1] = static_cast<UINT8>((Scope << 7) | ((OpCodeSize + ExtensionSize) & 0x7F));
  UINT8 *Target = Grow(Handle, OpCodeSize + ExtensionSize);
  CopyMem(Target, Template, OpCodeSize);
  // The extension bytes are the caller's to fill; they start zeroed.
  ZeroMem(Target + OpCodeSize, ExtensionSize);
  return Target;
}

UINT8 *HiiEmitRawOpCodes(OpCodeHandle *Handle, CONST OpCodeHandle *RawHandle) {
  ASSERT((RawHandle != NULL));
  ASSERT((RawHandle->Buffer != NULL));
  // The used bytes count, not the capacity. An empty source appends nothing.
  UINTN Size = RawHandle->Position;
  UINT8 *Target = Grow(Handle, Size);
  CopyMem(Target, RawHandle->Buffer, Size);
  return Target;
}

// Closes the innermost open scope. EmitScope does this for its questions; whoever sets the scope
// bit another way has to call it after the nested opcodes.
UINT8 *HiiEmitEnd(OpCodeHandle *Handle) {
  EFI_IFR_END End = {};
  return Emit(Handle, End, EFI_IFR_END_OP);
}

IFR_VENDOR_LABEL *HiiEmitGuidLabel(OpCodeHandle *Handle, CONST EFI_GUID *Guid) {
  ASSERT((Guid != NULL));
  EFI_IFR_GUID Template = {};
  CopyGuid(&Template.Guid, Guid);
  // The label fields behind the GUID are the extension, so they are counted in the opcode's length
  // and start as zero.
  UINTN Extension = sizeof(IFR_VENDOR_LABEL) - sizeof(EFI_IFR_GUID);
  return reinterpret_cast<IFR_VENDOR_LABEL *>(
      HiiEmitOpCode(Handle, &Template, EFI_IFR_GUID_OP, sizeof(Template), Extension, 0));
}

IFR_VENDOR_LABEL *HiiEmitLabel(OpCodeHandle *Handle, UINT16 Number) {
  IFR_VENDOR_LABEL *Label = HiiEmitGuidLabel(Handle, &gIfrVendorLabelGuid);
  // The fields are written straight into the opcode buffer, which works because nothing is
  // appended between getting the pointer and using it.
  Label->ExtendOpCode = IFR_VENDOR_EXTEND_OP_LABEL;
  Label->Number = Number;
  return Label;
}

UINT8 *HiiEmitSubtitle(OpCodeHandle *Handle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags, UINT8 Scope) {
  EFI_IFR_SUBTITLE Subtitle = {};
  Subtitle.Statement.Prompt = Prompt;
  Subtitle.Statement.Help = Help;
  Subtitle.Flags = Flags;
  // With Scope 1 the opcodes appended next nest under the subtitle until the caller emits the
  // matching end opcode.
  return Emit(Handle, Subtitle, EFI_IFR_SUBTITLE_OP, Scope);
}

UINT8 *HiiEmitText(OpCodeHandle *Handle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo) {
  EFI_IFR_TEXT Text = {};
  Text.Statement.Prompt = Prompt;
  Text.Statement.Help = Help;
  Text.TextTwo = TextTwo;
  return Emit(Handle, Text, EFI_IFR_TEXT_OP);
}

UINT8 *HiiEmitAction(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                     UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig) {
  EFI_IFR_ACTION Action = {};
  // An action stores no value, so its variable store and offset are both 0.
  FillQuestion(Action.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  Action.QuestionConfig = QuestionConfig;
  return Emit(Handle, Action, EFI_IFR_ACTION_OP);
}

UINT8 *HiiEmitGoto(OpCodeHandle *Handle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                   UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId) {
  EFI_IFR_REF Ref = {};
  FillQuestion(Ref.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  // The short form names only a form, so the target lies in the same form set; HiiEmitGotoEx
  // reaches further.
  Ref.FormId = FormId;
  return Emit(Handle, Ref, EFI_IFR_REF_OP);
}

UINT8 *HiiEmitGotoEx(OpCodeHandle *Handle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                     UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId, EFI_QUESTION_ID RefQuestionId,
                     CONST EFI_GUID *RefFormSetId, EFI_STRING_ID RefDevicePath) {
  ASSERT((RefFormSetId != NULL));
  // The widest form is filled; without a device-path string it is cut after the form-set GUID.
  EFI_IFR_REF4 Ref = {};
  FillQuestion(Ref.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  Ref.FormId = FormId;
  // This is the question to jump to. The goto's own id is the one FillQuestion put in
  // Ref.Question.
  Ref.QuestionId = RefQuestionId;
  CopyGuid(&Ref.FormSetId, RefFormSetId);
  Ref.DevicePath = RefDevicePath;
  // All goto forms share one opcode and a reader tells them apart by length, so a missing device
  // path has to shorten the opcode; a zero field alone would still announce the widest form.
  UINTN Size = RefDevicePath != 0 ? sizeof(EFI_IFR_REF4) : sizeof(EFI_IFR_REF3);
  return Emit(Handle, Ref, EFI_IFR_REF_OP, 0, Size);
}

UINT8 *HiiEmitCheckBox(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset,
                       EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags) {
  EFI_IFR_CHECKBOX CheckBox = {};
  FillQuestion(CheckBox.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  CheckBox.Flags = CheckBoxFlags;
  // Emitted without a scope, so nothing nests in it and no end opcode follows.
  return Emit(Handle, CheckBox, EFI_IFR_CHECKBOX_OP);
}

UINT8 *HiiEmitOneOf(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset,
                    EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags,
                    CONST OpCodeHandle *OptionsHandle) {
  ASSERT((OptionsHandle != NULL));
  EFI_IFR_ONE_OF OneOf = {};
  FillQuestion(OneOf.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OneOf.Flags = OneOfFlags;
  // No minimum, maximum or step: the options are the values.
  UINTN Size = EFI_IFR_NUMERIC_FIXED_SIZE + 3 * NumericWidth(OneOfFlags);
  // The size bits 0 to 3 give widths 1, 2, 4 and 8, so a 16-bit one-of carries 6 zero bytes behind
  // its fixed part.
  return EmitScope(Handle, &OneOf, EFI_IFR_ONE_OF_OP, Size, OptionsHandle);
}

UINTN HiiValueWidth(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16: return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32: return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    case EFI_IFR_TYPE_BOOLEAN: return 1;
    // Time and date are packed structures, filled from the low byte of the value up: 0x001E0C as a
    // time is hour 12, minute 30, second 0.
    case EFI_IFR_TYPE_TIME: return sizeof(EFI_HII_TIME);
    case EFI_IFR_TYPE_DATE: return sizeof(EFI_HII_DATE);
    case EFI_IFR_TYPE_STRING: return sizeof(EFI_STRING_ID);
    // An unlisted type has no width, so HiiEmitOneOfOption emits such an option without value
    // bytes.
    default: return 0;
  }
}

UINT8 *HiiEmitOneOfOption(OpCodeHandle *Handle, EFI_STRING_ID StringId, UINT8 Flags, UINT8 Type, UINT64 Value) {
  EFI_IFR_ONE_OF_OPTION Option = {};
  Option.Option = StringId;
  Option.Flags = Flags;
  Option.Type = Type;
  UINTN Width = HiiValueWidth(Type);
  PutValue(reinterpret_cast<UINT8 *>(&Option.Value), Value, Width);
  // The opcode ends right after the value: a 16-bit option is the fixed part plus 2 bytes, not the
  // whole value union.
  return Emit(Handle, Option, EFI_IFR_ONE_OF_OPTION_OP, 0, EFI_IFR_ONE_OF_OPTION_FIXED_SIZE + Width);
}

UINT8 *HiiEmitOrderedList(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                          UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                          UINT8 OrderedListFlags, UINT8 MaxContainers, CONST OpCodeHandle *OptionsHandle) {
  ASSERT((OptionsHandle != NULL));
  EFI_IFR_ORDERED_LIST List = {};
  FillQuestion(List.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  List.MaxContainers = MaxContainers;
  List.Flags = OrderedListFlags;
  // This opcode has no width-dependent tail, so its full structure size is used.
  return EmitScope(Handle, &List, EFI_IFR_ORDERED_LIST_OP, sizeof(List), OptionsHandle);
}

UINT8 *HiiEmitString(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset,
                     EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 StringFlags, UINT8 MinSize,
                     UINT8 MaxSize) {
  EFI_IFR_STRING String = {};
  FillQuestion(String.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  String.MinSize = MinSize;
  String.MaxSize = MaxSize;
  String.Flags = StringFlags;
  return Emit(Handle, String, EFI_IFR_STRING_OP);
}

UINT8 *HiiEmitNumeric(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset,
                      EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 NumericFlags, UINT64 Minimum,
                      UINT64 Maximum, UINT64 Step, CONST OpCodeHandle *DefaultsHandle) {
  // A handle is required even when there are no defaults; an empty one will do.
  ASSERT((DefaultsHandle != NULL));
  EFI_IFR_NUMERIC Numeric = {};
  FillQuestion(Numeric.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  Numeric.Flags = NumericFlags;
  // Minimum, maximum and step sit back to back in the width the flags give.
  UINTN Width = NumericWidth(NumericFlags);
  auto *Data = reinterpret_cast<UINT8 *>(&Numeric.data);
  // For width 2, minimum 0, maximum 0x1FF and step 1 the bytes are 00 00 FF 01 01 00.
  PutValue(Data, Minimum, Width);
  PutValue(Data + Width, Maximum, Width);
  PutValue(Data + 2 * Width, Step, Width);
  // The length has to follow the same width as the data: 3 bytes of limits at width 1, 24 at width
  // 8. The unused rest of the union is not emitted.
  UINTN Size = EFI_IFR_NUMERIC_FIXED_SIZE + 3 * Width;
  return EmitScope(Handle, &Numeric, EFI_IFR_NUMERIC_OP, Size, DefaultsHandle);
}
