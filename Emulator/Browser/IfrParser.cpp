// The IFR parser: one forms package into FormSet models; see FormModel.h.
//
// The walk reads opcode headers with explicit bounds checks: an opcode must hold at least its
// two-byte header and must end inside the package; each structure is read only after its
// opcode is known to be long enough for it. Fields are copied out byte by byte (little endian),
// so no structure is ever overlaid on package bytes.
#include "Browser/FormModel.h"
#include "Core/LittleEndian.h"

#include <Guid/IfrVendorLabel.h>

#include <cstdio>
#include <cstring>

namespace Emulator::Browser {

// The fixed widths come from the value layouts: a date is a 2-byte year plus a month and a day, a
// time is three single bytes, and a string value is a 2-byte string id. The parser adds the result
// to an opcode's fixed size before it reads a value, so a 0 here asks for no value bytes at all.
uint32_t ValueTypeWidth(uint8_t Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING: return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_DATE: return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    case EFI_IFR_TYPE_TIME: return 3;
    default: return 0;
  }
}

// ReadExpression uses this to find where an unscoped expression stops, so an opcode missing from
// the list would cut a condition's test short and reach HandleInForm instead. The end opcode gives
// false, which keeps ReadExpression from swallowing the end of the scope around the expression.
bool IsExpressionOpCode(uint8_t OpCode) {
  switch (OpCode) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
    case EFI_IFR_RULE_REF_OP:
    case EFI_IFR_TO_LOWER_OP:
    case EFI_IFR_TO_UPPER_OP:
    case EFI_IFR_MAP_OP:
    case EFI_IFR_MATCH_OP:
    case EFI_IFR_MATCH2_OP:
    case EFI_IFR_GET_OP:
    case EFI_IFR_SET_OP:
    case EFI_IFR_SECURITY_OP:
    case EFI_IFR_VERSION_OP:
    case EFI_IFR_UNDEFINED_OP:
    case EFI_IFR_LENGTH_OP:
    case EFI_IFR_DUP_OP:
    case EFI_IFR_THIS_OP:
    case EFI_IFR_SPAN_OP:
    case EFI_IFR_CATENATE_OP:
    case EFI_IFR_CONDITIONAL_OP:
    case EFI_IFR_QUESTION_REF3_OP:
    case EFI_IFR_ZERO_OP:
    case EFI_IFR_ONE_OP:
    case EFI_IFR_ONES_OP: return true;
    default:
      // The contiguous blocks of expression opcodes.
      return (OpCode >= EFI_IFR_EQUAL_OP && OpCode <= EFI_IFR_STRING_REF2_OP) || OpCode == EFI_IFR_VALUE_OP;
  }
}

// Returns the first form with the id, or null. Handle relies on that order: a form just appended
// that is not its own first match repeats an earlier id. The pointer is good until Forms grows or
// is cleared.
const Form *FormSet::FindForm(EFI_FORM_ID Id) const {
  for (const Form &Each : Forms) {
    if (Each.Id == Id) return &Each;
  }
  return nullptr;
}

// Linear search, null when there is no match. AddStore refuses id 0 and repeated ids, so a match
// in a parsed form set is the only one.
const VarStore *FormSet::FindStore(EFI_VARSTORE_ID Id) const {
  for (const VarStore &Each : Stores) {
    if (Each.Id == Id) return &Each;
  }
  return nullptr;
}

// FinishFormSet adds this to VarOffset to check that a question fits its store. Opcodes without a
// case, such as references and actions, give 0, so for them only the offset itself is held against
// the store size.
uint32_t Statement::StorageWidth() const {
  switch (OpCode) {
    case EFI_IFR_CHECKBOX_OP: return 1;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP: return Width;
    case EFI_IFR_STRING_OP:
    // Sizes are in characters of two bytes each: a MaxSize of 20 occupies 40 bytes.
    case EFI_IFR_PASSWORD_OP: return uint32_t(MaxSize) * 2;
    // The entry width comes from the first option, so the result is right only once the options
    // have been read. With MaxContainers 8 and 16-bit options it is 8 * 2 = 16 bytes; with no
    // options, or a type of unknown width, an entry counts as one byte and the result is 8.
    case EFI_IFR_ORDERED_LIST_OP: {
      uint32_t Entry = Options.empty() ? 1 : ValueTypeWidth(Options.front().Type);
      return uint32_t(MaxContainers) * (Entry == 0 ? 1 : Entry);
    }
    case EFI_IFR_DATE_OP: return 4;
    case EFI_IFR_TIME_OP: return 3;
    default: return 0;
  }
}

namespace {

// Little-endian fields of one opcode, read through the checked reader; the parser checks that
// an opcode is long enough for its fields before it reads them.
using Fields = LittleEndian::Reader;

// The kind tells EndScope what to undo when the scope closes. Other stands for scopes that change
// no state and are tracked only so that each end opcode is paired with its opener.
enum class ScopeKind { FormSet, Form, Question, Subtitle, Condition, Validation, Default, Other };

struct Scope {
  ScopeKind Kind;
  uint32_t Offset;  // of the opcode that opened it
  bool CountsCondition = false;
};

char HexDigit(unsigned Value) { return "0123456789ABCDEF"[Value & 0xF]; }

// The longest text is "0x" with eight digits and the terminator, 11 characters, so the buffer
// cannot truncate it.
std::string Hex(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%X", Value);
  return Text;
}

// Gives two digits even for small opcodes, unlike Hex: 0x0E becomes "opcode 0x0E", where Hex would
// print "0xE".
std::string OpName(uint8_t OpCode) {
  std::string Name = "opcode 0x";
  Name += HexDigit(OpCode >> 4);
  Name += HexDigit(OpCode);
  return Name;
}

// Single-use walker over one package: Run moves Result out at the end. Step decodes an opcode,
// Handle sends it on by where it stands, and EndScope undoes what its opener set up. Errors are
// recorded rather than thrown, so after most of them the walk continues and can still reach later
// form sets.
class Parser {
 public:
  explicit Parser(std::span<const uint8_t> Package) : Package(Package) {}

  std::vector<FormSet> Run() {
    if (Package.size() < sizeof(EFI_HII_PACKAGE_HEADER)) return Broken("package shorter than its header");
    // The package header packs a 24-bit length and an 8-bit type. Bytes 2C 00 00 02 give length
    // 0x2C = 44 and, in byte 3, type 2, a forms package. The length must equal the span exactly,
    // so trailing bytes are refused as well as missing ones.
    uint32_t Header = LittleEndian::Reader(Package).U24(0);
    if (Header != Package.size()) return Broken("package length does not match its bytes");
    if (Package[3] != EFI_HII_PACKAGE_FORMS) return Broken("not a forms package");
    Position = sizeof(EFI_HII_PACKAGE_HEADER);
    while (Position < Package.size()) {
      if (!Step()) break;
    }
    // After a hard stop the scopes are open merely because the walk was cut off, and Step has
    // already reported why. Without the Stopped test, a stop outside any form set would add a
    // second placeholder for the same fault.
    if (!Stopped && !Scopes.empty()) {
      Fail("scope opened at offset " + Hex(Scopes.back().Offset) + " never closes");
    }
    // Covers a form set still open when the bytes run out. The check above comes first so that
    // FinishFormSet sees its error and drops the forms.
    if (Current != nullptr) FinishFormSet();
    // Result is a member, so a plain return would copy it.
    return std::move(Result);
  }

 private:
  std::vector<FormSet> Broken(const std::string &Why) {
    FormSet Bad;
    Bad.Error = Why;
    Result.push_back(std::move(Bad));
    return std::move(Result);
  }

  // Marks the form set being read (or a new placeholder) as malformed.
  void Fail(const std::string &Why) {
    if (Current == nullptr) {
      // Outside any form set: a form set of its own carries the line.
      FormSet Bad;
      Bad.Error = Why;
      Result.push_back(std::move(Bad));
      return;
    }
    // The first error is kept, since later ones are often consequences of it. The forms read so
    // far stay in place until FinishFormSet clears them, which keeps Form_ usable for the rest of
    // the walk.
    if (Current->Error.empty()) Current->Error = Why;
  }

  // Reads one opcode. False when the walk cannot go on (the bytes no longer describe opcodes).
  bool Step() {
    // The offset fits in 32 bits because Run has matched the package size to a 24-bit length.
    const uint32_t At = uint32_t(Position);
    if (Package.size() - Position < sizeof(EFI_IFR_OP_HEADER)) {
      Fail("opcode header at offset " + Hex(At) + " overruns the package");
      Stopped = true;
      return false;
    }
    const uint8_t OpCode = Package[Position];
    // The second header byte holds the length in its low seven bits and the scope flag in the top
    // bit: 0x8E is a 14-byte opcode that opens a scope, 0x0E the same length without one.
    const uint8_t Length = Package[Position + 1] & 0x7F;
    const bool OpensScope = (Package[Position + 1] & 0x80) != 0;
    // A length of 0 would leave Position where it is and loop forever. With a wrong length there
    // is no way to find the next opcode, so this ends the walk for the whole package, not just for
    // the current form set.
    if (Length < sizeof(EFI_IFR_OP_HEADER)) {
      Fail(OpName(OpCode) + " at offset " + Hex(At) + " is shorter than its header");
      Stopped = true;
      return false;
    }
    if (Length > Package.size() - Position) {
      Fail(OpName(OpCode) + " at offset " + Hex(At) + " overruns the package");
      Stopped = true;
      return false;
    }
    Fields Op(Package.subspan(Position, Length));
    // Position must move past the opcode before Handle runs, because Handle may call
    // ReadExpression, which starts at Position and moves it further.
    Position += Length;
    Handle(OpCode, OpensScope, Op, At);
    return true;
  }

  // Checks that the opcode has at least Size bytes, header included, and records an error if not.
  // Callers then skip the fields but still push the opcode's scope, so the end opcodes that follow
  // stay paired with their openers.
  bool Need(const Fields &Op, size_t Size, uint8_t OpCode, uint32_t At) {
    if (Op.Size() >= Size) return true;
    Fail(OpName(OpCode) + " at offset " + Hex(At) + " is too short for its fields");
    return false;
  }

  void Push(ScopeKind Kind, uint32_t At, bool CountsCondition = false) {
    Scopes.push_back({Kind, At, CountsCondition});
  }

  // Searches outward from the innermost scope, passing through conditions and subtitles, so an
  // option under a suppress-if inside a one-of still finds the one-of. The search stops at the
  // form, and null means that no question is open.
  Statement *CurrentQuestion() {
    for (size_t Index = Scopes.size(); Index > 0; --Index) {
      if (Scopes[Index - 1].Kind == ScopeKind::Question) return QuestionOf.empty() ? nullptr : QuestionOf.back();
      if (Scopes[Index - 1].Kind == ScopeKind::Form) return nullptr;
    }
    return nullptr;
  }

  // Collects the expression opcodes that follow into Out, including any scopes they open.
  void ReadExpression(Expression &Out) {
    int Depth = 0;
    while (Position < Package.size()) {
      // On a broken header this returns without moving Position, so Step meets the same bytes and
      // records the error.
      if (Package.size() - Position < 2) return;  // the main walk reports it
      const uint8_t OpCode = Package[Position];
      const uint8_t Length = Package[Position + 1] & 0x7F;
      const bool OpensScope = (Package[Position + 1] & 0x80) != 0;
      if (Length < 2 || Length > Package.size() - Position) return;
      // At depth 0 the first opcode that is not part of an expression belongs to the caller's
      // scope and is left unread. Inside a scope every opcode is taken, whatever it is, until the
      // matching end.
      if (Depth == 0 && !IsExpressionOpCode(OpCode)) return;
      if (OpCode == EFI_IFR_END_OP) {
        --Depth;
      } else if (OpensScope) {
        ++Depth;
      }
      Out.Code.insert(Out.Code.end(), Package.begin() + Position, Package.begin() + Position + Length);
      Position += Length;
      // An expression wrapped in a scope is complete when that scope closes. For an opener, a
      // constant, a comparison and an end, depth goes 1, 1, 1, 0 and all four opcodes, the end
      // included, are in Code. The end of the condition itself is still ahead for EndScope.
      if (Depth == 0 && OpCode == EFI_IFR_END_OP) return;
    }
  }

  // If the opcode is too short, Current stays null: Fail adds a placeholder with the error, and
  // the contents are then walked as opcodes outside a form set.
  void StartFormSet(const Fields &Op, uint32_t At) {
    if (!Need(Op, EFI_IFR_FORM_SET_FIXED_SIZE, EFI_IFR_FORM_SET_OP, At)) return;
    Result.emplace_back();
    Current = &Result.back();
    Current->Guid = Op.Guid(2);
    Current->Title = Op.U16(18);
    Current->Help = Op.U16(20);
    // The low bits of the flags byte count the class GUIDs that start at offset 23. With two of
    // them the opcode needs 16 * 2 = 32 bytes beyond its fixed size.
    const size_t Classes = Op.U8(22) & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK;
    if (Op.Size() < EFI_IFR_FORM_SET_FIXED_SIZE + 16 * Classes) {
      Fail("form set at offset " + Hex(At) + " is too short for its class GUIDs");
      return;
    }
    for (size_t Index = 0; Index < Classes; ++Index) Current->Classes.push_back(Op.Guid(23 + 16 * Index));
  }

  // Checks what needs the whole form set: reference targets and question storage.
  void FinishFormSet() {
    FormSet &Set = *Current;
    // Clearing Current closes the form set for the walk, so the next one may be appended to
    // Result. Set stays valid here because nothing below adds to Result.
    Current = nullptr;
    if (!Set.Error.empty()) {
      Set.Forms.clear();
      return;
    }
    for (const Form &Each : Set.Forms) {
      for (const Statement &Item : Each.Statements) {
        // These checks wait for the end of the form set because a reference may lead to a form
        // declared after it. Kinds 3 and 4 name another form set and kind 5 takes its target from
        // the question's value, so none of them can be looked up here.
        if (Item.OpCode == EFI_IFR_REF_OP && (Item.RefKind == 1 || Item.RefKind == 2) && Item.RefFormId != 0 &&
            Set.FindForm(Item.RefFormId) == nullptr) {
          Set.Error = "reference at offset " + Hex(Item.Offset) + " leads to form " + std::to_string(Item.RefFormId) +
                      ", which the form set does not have";
        } else if (Item.IsQuestion && Item.VarStoreId != 0) {
          const VarStore *Store = Set.FindStore(Item.VarStoreId);
          if (Store == nullptr) {
            Set.Error = "question " + Hex(Item.QuestionId) + " at offset " + Hex(Item.Offset) +
                        " uses variable store " + std::to_string(Item.VarStoreId) +
                        ", which the form set does not have";
          } else if (Store->Kind != StoreKind::NameValue &&
                     uint32_t(Item.VarOffset) + Item.StorageWidth() > Store->Size) {
            Set.Error = "question " + Hex(Item.QuestionId) + " at offset " + Hex(Item.Offset) +
                        " lies outside its variable store";
          }
        }
        if (!Set.Error.empty()) break;
      }
      if (!Set.Error.empty()) break;
    }
    if (!Set.Error.empty()) Set.Forms.clear();
  }

  bool InForm() const { return Current != nullptr && Form_ != nullptr; }

  std::vector<size_t> ActiveConditions() const { return ConditionStack; }

  // Copies the conditions open now, outermost first, and the current subtitle depth. The reference
  // is good only until the next statement is added, which may move the vector. Callers must be
  // inside a form.
  Statement &NewStatement(uint8_t OpCode, uint32_t At) {
    Form_->Statements.emplace_back();
    Statement &Item = Form_->Statements.back();
    Item.OpCode = OpCode;
    Item.Offset = At;
    Item.Conditions = ConditionStack;
    Item.Indent = SubtitleDepth;
    return Item;
  }

  // Expects at least 13 bytes, which each caller ensures through Need before it creates the
  // statement.
  void ReadQuestionHeader(Statement &Item, const Fields &Op) {
    Item.IsQuestion = true;
    Item.Prompt = Op.U16(2);
    Item.Help = Op.U16(4);
    Item.QuestionId = Op.U16(6);
    Item.VarStoreId = Op.U16(8);
    Item.VarOffset = Op.U16(10);
    Item.QuestionFlags = Op.U8(12);
  }

  // Opens the scope of a question when its opcode has one; the question stays current inside.
  void QuestionScope(bool OpensScope, uint32_t At) {
    if (!OpensScope) return;
    Push(ScopeKind::Question, At);
    QuestionOf.push_back(&Form_->Statements.back());
    QuestionIndex.push_back(Form_->Statements.size() - 1);
  }

  void Handle(uint8_t OpCode, bool OpensScope, const Fields &Op, uint32_t At) {
    // Statements are pointed to while their scope is open; Form_->Statements may grow inside a
    // question scope only through nested statements, so the pointer is refreshed from the index.
    // A malformed package may open another form inside a question's scope; the index is then
    // not one of this form's statements, and the pointer is left as it was.
    if (!QuestionIndex.empty() && Form_ != nullptr && QuestionIndex.back() < Form_->Statements.size())
      QuestionOf.back() = &Form_->Statements[QuestionIndex.back()];

    switch (OpCode) {
      case EFI_IFR_END_OP: EndScope(At); return;
      case EFI_IFR_FORM_SET_OP:
        if (Current != nullptr) {
          Fail("form set at offset " + Hex(At) + " is nested in another form set");
        } else {
          StartFormSet(Op, At);
        }
        if (OpensScope) Push(ScopeKind::FormSet, At);
        return;
      default: break;
    }
    if (Current == nullptr) {
      // Opcodes outside any form set are not part of anything the browser shows.
      if (OpensScope) Push(ScopeKind::Other, At);
      return;
    }
    switch (OpCode) {
      case EFI_IFR_FORM_OP:
      case EFI_IFR_FORM_MAP_OP:
        if (Form_ != nullptr) Fail("form at offset " + Hex(At) + " is nested in another form");
        // A question's scope left open past its form would keep pointing at that form's
        // statements while the new form's grow: such a form is refused.
        if (!QuestionIndex.empty()) Fail("form at offset " + Hex(At) + " is inside a question's scope");
        // Id and title are read only when the form can really be added, but the scope is pushed
        // below in either case. A form map may carry no method, hence the minimum of 4 bytes; its
        // title is that of its first method, or 0.
        if (Need(Op, OpCode == EFI_IFR_FORM_OP ? sizeof(EFI_IFR_FORM) : 4, OpCode, At) && Form_ == nullptr &&
            QuestionIndex.empty()) {
          Current->Forms.emplace_back();
          Form_ = &Current->Forms.back();
          Form_->Id = Op.U16(2);
          Form_->Title = OpCode == EFI_IFR_FORM_OP ? Op.U16(4) : (Op.Size() >= 6 ? Op.U16(4) : 0);
          if (Current->FindForm(Form_->Id) != Form_) Fail("form " + std::to_string(Form_->Id) + " is declared twice");
        }
        if (OpensScope) Push(ScopeKind::Form, At);
        return;
      case EFI_IFR_VARSTORE_OP:
        // The extra byte is the least a name can take, its terminator.
        if (Need(Op, OFFSET_OF(EFI_IFR_VARSTORE, Name) + 1, OpCode, At)) {
          VarStore Store;
          Store.Kind = StoreKind::Buffer;
          Store.Guid = Op.Guid(2);
          Store.Id = Op.U16(18);
          Store.Size = Op.U16(20);
          if (ReadName(Op, OFFSET_OF(EFI_IFR_VARSTORE, Name), Store.Name, At)) AddStore(Store, At);
        }
        break;
      case EFI_IFR_VARSTORE_EFI_OP:
        if (Need(Op, OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name) + 1, OpCode, At)) {
          VarStore Store;
          Store.Kind = StoreKind::Efi;
          Store.Id = Op.U16(2);
          Store.Guid = Op.Guid(4);
          Store.Attributes = Op.U32(20);
          Store.Size = Op.U16(24);
          if (ReadName(Op, OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name), Store.Name, At)) AddStore(Store, At);
        }
        break;
      case EFI_IFR_VARSTORE_NAME_VALUE_OP:
        if (Need(Op, sizeof(EFI_IFR_VARSTORE_NAME_VALUE), OpCode, At)) {
          VarStore Store;
          Store.Kind = StoreKind::NameValue;
          Store.Id = Op.U16(2);
          Store.Guid = Op.Guid(4);
          AddStore(Store, At);
        }
        break;
      case EFI_IFR_DEFAULTSTORE_OP:
        if (Need(Op, sizeof(EFI_IFR_DEFAULTSTORE), OpCode, At)) {
          // The opcode stores the name before the id, while DefaultStore has the id first, hence
          // offsets 4 and 2.
          Current->DefaultStores.push_back({Op.U16(4), Op.U16(2)});
        }
        break;
      default:
        if (InForm()) {
          HandleInForm(OpCode, OpensScope, Op, At);
          return;
        }
        break;
    }
    if (OpensScope) Push(ScopeKind::Other, At);
  }

  // The terminator must lie inside the opcode. Each byte of the name is widened to one UTF-16
  // unit. On failure the store is not added.
  bool ReadName(const Fields &Op, size_t At, std::u16string &Name, uint32_t OpAt) {
    for (size_t Index = At; Index < Op.Size(); ++Index) {
      if (Op.U8(Index) == 0) return true;
      Name.push_back(char16_t(Op.U8(Index)));
    }
    Fail("variable store at offset " + Hex(OpAt) + " has a name without its terminator");
    return false;
  }

  void AddStore(const VarStore &Store, uint32_t At) {
    // Id 0 cannot be a store because questions use it to say that they have no storage.
    if (Store.Id == 0 || Current->FindStore(Store.Id) != nullptr) {
      Fail("variable store at offset " + Hex(At) + " has the id " + std::to_string(Store.Id) +
           (Store.Id == 0 ? ", which is reserved" : " of an earlier store"));
      return;
    }
    Current->Stores.push_back(Store);
  }

  // Cases that push a scope of their own return; the others break to the end, where an opened
  // scope is recorded as Other. Question is used only in cases that add no statement, because
  // NewStatement may move the statements and leave it dangling.
  void HandleInForm(uint8_t OpCode, bool OpensScope, const Fields &Op, uint32_t At) {
    Statement *Question = CurrentQuestion();
    switch (OpCode) {
      case EFI_IFR_SUBTITLE_OP:
        if (Need(Op, sizeof(EFI_IFR_SUBTITLE), OpCode, At)) {
          Statement &Item = NewStatement(OpCode, At);
          Item.Prompt = Op.U16(2);
          Item.Help = Op.U16(4);
          Item.Flags = Op.U8(6);
        }
        if (OpensScope) {
          Push(ScopeKind::Subtitle, At);
          // Raised after the subtitle was created, so the subtitle keeps the outer indent and the
          // statements in its scope get one more.
          ++SubtitleDepth;
        }
        return;
      case EFI_IFR_TEXT_OP:
        if (Need(Op, sizeof(EFI_IFR_TEXT), OpCode, At)) {
          Statement &Item = NewStatement(OpCode, At);
          Item.Prompt = Op.U16(2);
          Item.Help = Op.U16(4);
          Item.TextTwo = Op.U16(6);
        }
        break;
      case EFI_IFR_RESET_BUTTON_OP:
        if (Need(Op, sizeof(EFI_IFR_RESET_BUTTON), OpCode, At)) {
          Statement &Item = NewStatement(OpCode, At);
          Item.Prompt = Op.U16(2);
          Item.Help = Op.U16(4);
          Item.DefaultId = Op.U16(6);
        }
        break;
      case EFI_IFR_REF_OP:
        if (Need(Op, sizeof(EFI_IFR_REF5), OpCode, At)) {
          Statement &Item = NewStatement(OpCode, At);
          ReadQuestionHeader(Item, Op);
          // The reference forms share one opcode and differ in length, each adding a field to the
          // one before, so the longest is tested first. A 17-byte opcode matches REF2 and becomes
          // kind 2, with a form at 13 and a question at 15; a 13-byte one has no target fields and
          // is kind 5.
          if (Op.Size() >= sizeof(EFI_IFR_REF4)) {
            Item.RefKind = 4;
            Item.RefDevicePath = Op.U16(33);
          } else if (Op.Size() >= sizeof(EFI_IFR_REF3)) {
            Item.RefKind = 3;
          } else if (Op.Size() >= sizeof(EFI_IFR_REF2)) {
            Item.RefKind = 2;
          } else if (Op.Size() >= sizeof(EFI_IFR_REF)) {
            Item.RefKind = 1;
          } else {
            Item.RefKind = 5;
          }
          if (Item.RefKind <= 4) Item.RefFormId = Op.U16(13);
          if (Item.RefKind >= 2 && Item.RefKind <= 4) Item.RefQuestionId = Op.U16(15);
          if (Item.RefKind == 3 || Item.RefKind == 4) Item.RefFormSet = Op.Guid(17);
          QuestionScope(OpensScope, At);
          if (OpensScope) return;
        }
        break;
      case EFI_IFR_ACTION_OP:
        if (Need(Op, sizeof(EFI_IFR_ACTION_1), OpCode, At)) {
          Statement &Item = NewStatement(OpCode, At);
          ReadQuestionHeader(Item, Op);
          if (Op.Size() >= sizeof(EFI_IFR_ACTION)) Item.TextTwo = Op.U16(13);
          QuestionScope(OpensScope, At);
          if (OpensScope) return;
        }
        break;
      case EFI_IFR_CHECKBOX_OP:
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP:
        if (Need(Op, sizeof(EFI_IFR_CHECKBOX), OpCode, At)) {
          Statement &Item = NewStatement(OpCode, At);
          ReadQuestionHeader(Item, Op);
          Item.Flags = Op.U8(13);
          QuestionScope(OpensScope, At);
          if (OpensScope) return;
        }
        break;
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_NUMERIC_OP:
        if (Need(Op, EFI_IFR_NUMERIC_FIXED_SIZE, OpCode, At)) {
          const uint8_t Flags = Op.U8(13);
          // The low two flag bits give the width as a power of two: 2 means 1 << 2 = 4 bytes, so
          // minimum, maximum and step are read at 14, 18 and 22 and the opcode needs 26 bytes.
          // Hence the second Need, once the width is known.
          const uint8_t Width = uint8_t(1u << (Flags & EFI_IFR_NUMERIC_SIZE));
          if (!Need(Op, EFI_IFR_NUMERIC_FIXED_SIZE + 3u * Width, OpCode, At)) break;
          Statement &Item = NewStatement(OpCode, At);
          ReadQuestionHeader(Item, Op);
          Item.Flags = Flags;
          Item.Width = Width;
          Item.Minimum = Op.Unsigned(14, Width);
          Item.Maximum = Op.Unsigned(14 + Width, Width);
          Item.Step = Op.Unsigned(14 + 2 * Width, Width);
          QuestionScope(OpensScope, At);
          if (OpensScope) return;
        }
        break;
      case EFI_IFR_STRING_OP:
        if (Need(Op, sizeof(EFI_IFR_STRING), OpCode, At)) {
          Statement &Item = NewStatement(OpCode, At);
          ReadQuestionHeader(Item, Op);
          Item.MinSize = Op.U8(13);
          Item.MaxSize = Op.U8(14);
          Item.Flags = Op.U8(15);
          QuestionScope(OpensScope, At);
          if (OpensScope) return;
        }
        break;
      case EFI_IFR_PASSWORD_OP:
        if (Need(Op, sizeof(EFI_IFR_PASSWORD), OpCode, At)) {
          Statement &Item = NewStatement(OpCode, At);
          ReadQuestionHeader(Item, Op);
          Item.MinSize = Op.U16(13);
          Item.MaxSize = Op.U16(15);
          QuestionScope(OpensScope, At);
          if (OpensScope) return;
        }
        break;
      case EFI_IFR_ORDERED_LIST_OP:
        if (Need(Op, sizeof(EFI_IFR_ORDERED_LIST), OpCode, At)) {
          Statement &Item = NewStatement(OpCode, At);
          ReadQuestionHeader(Item, Op);
          Item.MaxContainers = Op.U8(13);
          Item.Flags = Op.U8(14);
          QuestionScope(OpensScope, At);
          if (OpensScope) return;
        }
        break;
      case EFI_IFR_ONE_OF_OPTION_OP:
        if (Need(Op, EFI_IFR_ONE_OF_OPTION_FIXED_SIZE, OpCode, At)) {
          Option Item;
          Item.Text = Op.U16(2);
          Item.Flags = Op.U8(4);
          Item.Type = Op.U8(5);
          const uint32_t Width = ValueTypeWidth(Item.Type);
          if (!Need(Op, EFI_IFR_ONE_OF_OPTION_FIXED_SIZE + Width, OpCode, At)) break;
          Item.Value = Op.Unsigned(6, Width);
          // The whole stack is copied, so conditions around the question come first and those
          // between the question and the option follow.
          Item.Conditions = ConditionStack;
          if (Question != nullptr) Question->Options.push_back(Item);
        }
        break;
      case EFI_IFR_DEFAULT_OP:
        if (Need(Op, EFI_IFR_DEFAULT_FIXED_SIZE, OpCode, At)) {
          QuestionDefault Item;
          Item.DefaultId = Op.U16(2);
          Item.Type = Op.U8(4);
          // A scope means that the value is computed by the opcodes inside. They are collected
          // now, and the default's own end opcode then closes the Other scope pushed at the
          // bottom.
          if (OpensScope) {
            ReadExpression(Item.Computed);
          } else {
            const uint32_t Width = ValueTypeWidth(Item.Type);
            if (!Need(Op, EFI_IFR_DEFAULT_FIXED_SIZE + Width, OpCode, At)) break;
            Item.Value = Op.Unsigned(5, Width);
          }
          if (Question != nullptr) Question->Defaults.push_back(Item);
        }
        break;
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        if (OpensScope) {
          Condition Item;
          Item.OpCode = OpCode;
          // The test comes first in the scope, and taking it here leaves the walk at the
          // statements it covers. Conditions stay in the form for good, while ConditionStack holds
          // the indexes of the open ones: a suppress-if inside a grey-out-if gives its statements
          // {0, 1}, and {0} applies again after its end.
          ReadExpression(Item.Test);
          Form_->Conditions.push_back(std::move(Item));
          ConditionStack.push_back(Form_->Conditions.size() - 1);
          Push(ScopeKind::Condition, At, true);
          return;
        }
        break;
      case EFI_IFR_INCONSISTENT_IF_OP:
      case EFI_IFR_NO_SUBMIT_IF_OP:
        if (OpensScope && Need(Op, sizeof(EFI_IFR_INCONSISTENT_IF), OpCode, At)) {
          Validation Item;
          Item.OpCode = OpCode;
          Item.Error = Op.U16(2);
          // The test is consumed even when no question is open, so that its opcodes are not walked
          // as part of the form.
          ReadExpression(Item.Test);
          if (Question != nullptr) Question->Validations.push_back(std::move(Item));
          Push(ScopeKind::Validation, At);
          return;
        }
        break;
      case EFI_IFR_LOCKED_OP:
        if (Question != nullptr) Question->Locked = true;
        break;
      case EFI_IFR_GUID_OP:
        if (Need(Op, sizeof(EFI_IFR_GUID), OpCode, At)) {
          const EFI_GUID Guid = Op.Guid(2);
          // The length is tested before byte 18 is read, since a GUID opcode may end right after
          // its GUID.
          if (SameGuid(Guid, gIfrVendorLabelGuid) && Op.Size() >= sizeof(IFR_VENDOR_BANNER) &&
              Op.U8(18) == IFR_VENDOR_EXTEND_OP_BANNER) {
            Form_->Banners.push_back({Op.U16(19), Op.U16(21), Op.U8(23)});
          }
          // Labels and other vendor opcodes mark places; they show nothing.
        }
        break;
      default:
        // Expression opcodes outside a condition, images, refresh, and the rest: nothing to show.
        break;
    }
    if (OpensScope) Push(ScopeKind::Other, At);
  }

  // Pairs each end opcode with the innermost open scope. An end with nothing open is an error but
  // does not stop the walk.
  void EndScope(uint32_t At) {
    if (Scopes.empty()) {
      Fail("end opcode at offset " + Hex(At) + " closes no scope");
      return;
    }
    const Scope Closed = Scopes.back();
    Scopes.pop_back();
    switch (Closed.Kind) {
      case ScopeKind::FormSet:
        if (Form_ != nullptr) Form_ = nullptr;
        // Current is already null when the form set's opcode was too short to be read.
        if (Current != nullptr) FinishFormSet();
        break;
      case ScopeKind::Form:
        Form_ = nullptr;
        // Conditions and indents belong to one form; the indexes on the stack would mean nothing
        // in the next form's Conditions.
        ConditionStack.clear();
        SubtitleDepth = 0;
        break;
      case ScopeKind::Question:
        QuestionOf.pop_back();
        QuestionIndex.pop_back();
        break;
      case ScopeKind::Subtitle:
        if (SubtitleDepth > 0) --SubtitleDepth;
        break;
      case ScopeKind::Condition:
        if (!ConditionStack.empty()) ConditionStack.pop_back();
        break;
      default: break;
    }
  }

  std::span<const uint8_t> Package;
  size_t Position = 0;
  bool Stopped = false;
  std::vector<FormSet> Result;
  FormSet *Current = nullptr;  // points into Result; Result grows only when no form set is open
  // Points into Current->Forms, which grows only while this is null, so the pointer is not
  // invalidated by a new form.
  Form *Form_ = nullptr;
  std::vector<Scope> Scopes;
  std::vector<size_t> ConditionStack;
  // Runs parallel to QuestionIndex: both are pushed in QuestionScope and popped in EndScope, with
  // the innermost question last. Only the last pointer is refreshed, so an outer one may be stale
  // until it is last again and the next opcode arrives.
  std::vector<Statement *> QuestionOf;
  std::vector<size_t> QuestionIndex;
  uint8_t SubtitleDepth = 0;
};

}  // namespace

std::vector<FormSet> ParseFormsPackage(std::span<const uint8_t> Bytes) { return Parser(Bytes).Run(); }

}  // namespace Emulator::Browser
