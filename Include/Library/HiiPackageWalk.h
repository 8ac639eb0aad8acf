// Bounds-checked readers of HII bytes that come from outside the module: the packages of an
// exported package list, the opcodes of a forms package (or of any run of opcodes, such as the
// form sets HiiFormSetsOf collects), and the fields of a form-set opcode. Every length is
// checked against what is left before it is used, so a walk never reads past its buffer.
//
//   HiiWalk::PackageWalker Packages(List, ListSize);
//   HiiWalk::Record Package;
//   while (Packages.Next(Package)) {
//     if (Package.Type != EFI_HII_PACKAGE_FORMS) continue;
//     HiiWalk::OpCodeWalker OpCodes(List + Package.Offset, Package.Length);
//     ...
//   }
//   if (!Packages.Valid()) return EFI_VOLUME_CORRUPTED;
#pragma once
#include <Library/BaseLib.h>
#include <Uefi/UefiInternalFormRepresentation.h>

namespace HiiWalk {

// One record (a package of a list, or an opcode of a forms package): its offset from the start
// of the walked bytes, its whole length (header included) and its type (package type or opcode).
struct Record {
  UINTN Offset;
  UINTN Length;
  UINT8 Type;
};

// Walks records of the layout Format describes, back to back from Offset up to End. Format
// gives HeaderSize (the bytes a record needs before its length can be read), LengthOf and
// TypeOf (both read from a record's first HeaderSize bytes).
template <typename Format>
class RecordWalker {
 public:
  RecordWalker(CONST UINT8 *Bytes, UINTN Offset, UINTN End) : mBytes(Bytes), mOffset(Offset), mEnd(End) {}

  BOOLEAN Valid() const { return mValid; }

  // The next record; FALSE at the end, or (Valid() turning FALSE) for a truncated header, a
  // length below the header or a record running past End.
  BOOLEAN Next(Record &Out) {
    if (!mValid || mOffset >= mEnd) return FALSE;
    if (mEnd - mOffset < Format::HeaderSize) return Fail();
    CONST UINT8 *At = mBytes + mOffset;
    UINTN Length = Format::LengthOf(At);
    if (Length < Format::HeaderSize || Length > mEnd - mOffset) return Fail();
    Out = {mOffset, Length, Format::TypeOf(At)};
    mOffset += Length;
    return TRUE;
  }

 protected:
  BOOLEAN Fail() {
    mValid = FALSE;
    return FALSE;
  }
  CONST UINT8 *mBytes;
  UINTN mOffset;
  UINTN mEnd;
  BOOLEAN mValid = TRUE;
};

// A package header: 24-bit length (low bits), 8-bit type (high byte).
struct PackageFormat {
  static constexpr UINTN HeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
  static UINTN LengthOf(CONST UINT8 *At) { return ReadUnaligned32(At) & 0x00FFFFFFU; }
  static UINT8 TypeOf(CONST UINT8 *At) { return At[3]; }
};

// An opcode header: the opcode, then a 7-bit length with the scope bit above it.
struct OpCodeFormat {
  static constexpr UINTN HeaderSize = sizeof(EFI_IFR_OP_HEADER);
  static UINTN LengthOf(CONST UINT8 *At) { return At[1] & 0x7F; }
  static UINT8 TypeOf(CONST UINT8 *At) { return At[0]; }
};

// Walks the packages of a package list of ListSize bytes, up to the list header's own length
// field, which must cover the header and fit inside ListSize (else the walker is not Valid()).
class PackageWalker : public RecordWalker<PackageFormat> {
 public:
  PackageWalker(CONST UINT8 *List, UINTN ListSize)
      : RecordWalker(List, sizeof(EFI_HII_PACKAGE_LIST_HEADER), DeclaredLength(List, ListSize)) {
    if (mEnd == 0) Fail();
  }

 private:
  // The declared length, or 0 when it is out of range.
  static UINTN DeclaredLength(CONST UINT8 *List, UINTN ListSize) {
    if (ListSize < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return 0;
    UINTN Declared = ReadUnaligned32(List + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
    return Declared < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || Declared > ListSize ? 0 : Declared;
  }
};

// Walks the opcodes of one forms package (Package points at its header, Length bytes).
class OpCodeWalker : public RecordWalker<OpCodeFormat> {
 public:
  OpCodeWalker(CONST UINT8 *Package, UINTN Length) : RecordWalker(Package, sizeof(EFI_HII_PACKAGE_HEADER), Length) {}
};

// Walks Size bytes of opcodes placed back to back, with no package header before them.
class OpCodeRunWalker : public RecordWalker<OpCodeFormat> {
 public:
  OpCodeRunWalker(CONST UINT8 *OpCodes, UINTN Size) : RecordWalker(OpCodes, 0, Size) {}
};

// The fields of a form-set opcode. Classes points at ClassCount unaligned class GUIDs inside the
// opcode.
struct FormSetView {
  EFI_GUID Guid;
  EFI_STRING_ID Title;
  EFI_STRING_ID Help;
  CONST UINT8 *Classes;
  UINTN ClassCount;

  // TRUE when Class is one of the form set's class GUIDs.
  BOOLEAN HasClass(CONST EFI_GUID *Class) const;
};

// Reads the form-set opcode OpCode of Length bytes (its header's length). FALSE when it is not a
// form-set opcode, is too short for its GUID, title and help, or has a flags byte announcing
// more class GUIDs than it holds. An opcode that ends before its flags byte has no classes.
BOOLEAN ReadFormSet(CONST UINT8 *OpCode, UINTN Length, FormSetView &Out);

}  // namespace HiiWalk
