// The form browser's model of a forms package: form sets, their variable stores and default
// stores, forms, and the statements and questions of each form with the conditions that hide,
// grey out or disable them.
//
// ParseFormsPackage reads the IFR bytes of one forms package once, checking every opcode
// against the package bounds and against the size of its own structure. A form set whose
// opcodes are malformed (an opcode that overruns, a scope that never closes, a reference to a
// form or a store that the form set does not have) is kept with an Error line and no forms, so
// the browser can say what is wrong with it and go on showing the others.
#pragma once

#include "Core/Guid.h"

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Emulator::Browser {

enum class StoreKind { Buffer, Efi, NameValue };

struct VarStore {
  EFI_VARSTORE_ID Id = 0;
  StoreKind Kind = StoreKind::Buffer;
  EFI_GUID Guid{};
  std::u16string Name;
  uint16_t Size = 0;
  uint32_t Attributes = 0;
};

struct DefaultStore {
  EFI_DEFAULT_ID Id = 0;
  EFI_STRING_ID Name = 0;
};

// A postfix expression: the opcodes that compute it, back to back, each one whole.
struct Expression {
  std::vector<uint8_t> Code;
  bool Empty() const { return Code.empty(); }
};

// A hide / grey-out / disable condition that covers the statements of its scope.
struct Condition {
  uint8_t OpCode = 0;  // EFI_IFR_SUPPRESS_IF_OP, EFI_IFR_GRAY_OUT_IF_OP or EFI_IFR_DISABLE_IF_OP
  Expression Test;
};

struct Option {
  EFI_STRING_ID Text = 0;
  uint8_t Flags = 0;
  uint8_t Type = 0;
  uint64_t Value = 0;
  std::vector<size_t> Conditions;  // suppress-if conditions around the option (indexes into Form::Conditions)
};

// A question's default for one default store: a constant, or an expression.
struct QuestionDefault {
  EFI_DEFAULT_ID DefaultId = 0;
  uint8_t Type = 0;
  uint64_t Value = 0;
  Expression Computed;  // set when the default is an expression
};

// A validation rule inside a question: inconsistent-if or no-submit-if.
struct Validation {
  uint8_t OpCode = 0;
  EFI_STRING_ID Error = 0;
  Expression Test;
};

struct Statement {
  uint8_t OpCode = 0;
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  EFI_STRING_ID TextTwo = 0;  // text: the second text; action: the configuration string
  // Questions.
  bool IsQuestion = false;
  EFI_QUESTION_ID QuestionId = 0;
  EFI_VARSTORE_ID VarStoreId = 0;
  uint16_t VarOffset = 0;  // or the name's string id in a name/value store
  uint8_t QuestionFlags = 0;
  uint8_t Flags = 0;  // the opcode's own flags
  // One-of and numeric: width in bytes and range.
  uint8_t Width = 0;
  uint64_t Minimum = 0;
  uint64_t Maximum = 0;
  uint64_t Step = 0;
  // String and password: sizes in characters. Ordered list: entries.
  uint16_t MinSize = 0;
  uint16_t MaxSize = 0;
  uint8_t MaxContainers = 0;
  // Reference: what it leads to. RefKind counts how much the opcode names (1: a form of this
  // form set ... 4: another form set with a device path, 5: the question's own value).
  uint8_t RefKind = 0;
  EFI_FORM_ID RefFormId = 0;
  EFI_QUESTION_ID RefQuestionId = 0;
  EFI_GUID RefFormSet{};
  EFI_STRING_ID RefDevicePath = 0;
  // Reset button: the default store it loads.
  EFI_DEFAULT_ID DefaultId = 0;

  std::vector<Option> Options;
  std::vector<QuestionDefault> Defaults;
  std::vector<Validation> Validations;
  std::vector<size_t> Conditions;  // indexes into Form::Conditions, outermost first
  uint8_t Indent = 0;              // subtitle scopes around the statement
  bool Locked = false;
  uint32_t Offset = 0;  // of the opcode in the package, for messages

  // Bytes the question occupies in its store.
  uint32_t StorageWidth() const;
};

// A banner line: text at a line and an alignment of the banner area.
struct Banner {
  EFI_STRING_ID Title = 0;
  uint16_t Line = 0;
  uint8_t Alignment = 0;
};

struct Form {
  EFI_FORM_ID Id = 0;
  EFI_STRING_ID Title = 0;
  std::vector<Statement> Statements;
  std::vector<Condition> Conditions;
  std::vector<Banner> Banners;
};

struct FormSet {
  EFI_GUID Guid{};
  EFI_STRING_ID Title = 0;
  EFI_STRING_ID Help = 0;
  std::vector<EFI_GUID> Classes;
  std::vector<VarStore> Stores;
  std::vector<DefaultStore> DefaultStores;
  std::vector<Form> Forms;
  // Set when the form set is malformed: one line that says what and where. Forms is then empty.
  std::string Error;

  const Form *FindForm(EFI_FORM_ID Id) const;
  const VarStore *FindStore(EFI_VARSTORE_ID Id) const;
};

// The form sets of one forms package (Bytes: the whole package, header included). A package
// whose own header is wrong gives a single form set with an Error and a zero GUID.
std::vector<FormSet> ParseFormsPackage(std::span<const uint8_t> Bytes);

// Width in bytes of a value of IFR value type Type (numbers, boolean, time, date, string id),
// 0 for the others.
uint32_t ValueTypeWidth(uint8_t Type);

// True for the opcodes that belong to expressions.
bool IsExpressionOpCode(uint8_t OpCode);

using Emulator::GuidText;
using Emulator::SameGuid;

}  // namespace Emulator::Browser
