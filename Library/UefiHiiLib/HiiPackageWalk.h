// Bounds-checked walks over exported package lists and the IFR of a forms package. The bytes
// come from the HII database, outside this module: every length is checked against what is
// left before it is used, so a walk never reads past the exported buffer.
#pragma once
#include <Library/BaseLib.h>
#include <Uefi/UefiInternalFormRepresentation.h>

namespace HiiWalk {

// One package inside an exported list: its offset from the start of the list, its whole length
// (header included) and its type.
struct Package {
  UINTN Offset;
  UINTN Length;
  UINT8 Type;
};

// Walks the packages of a package list of ListSize bytes (the list header's own length field
// must fit inside ListSize and cover the header).
class PackageWalker {
 public:
  PackageWalker(CONST UINT8 *List, UINTN ListSize) : mList(List) {
    if (ListSize < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
      mValid = FALSE;
      return;
    }
    UINTN Declared = ReadUnaligned32(List + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
    if (Declared < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || Declared > ListSize) {
      mValid = FALSE;
      return;
    }
    mEnd = Declared;
    mOffset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  }

  // The list's own length, header included.
  UINTN ListLength() const { return mEnd; }
  BOOLEAN Valid() const { return mValid; }

  // The next package; FALSE at the end of the list or when a package header is truncated or its
  // length is below the header or runs past the list (then Valid() turns FALSE).
  BOOLEAN Next(Package &Out) {
    if (!mValid || mOffset >= mEnd) return FALSE;
    if (mEnd - mOffset < sizeof(EFI_HII_PACKAGE_HEADER)) return Fail();
    UINT32 Header = ReadUnaligned32(mList + mOffset);
    UINTN Length = Header & 0x00FFFFFFU;  // low 24 bits: the length; high 8 bits: the type
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > mEnd - mOffset) return Fail();
    Out = {mOffset, Length, static_cast<UINT8>(Header >> 24)};
    mOffset += Length;
    return TRUE;
  }

 private:
  BOOLEAN Fail() {
    mValid = FALSE;
    return FALSE;
  }
  CONST UINT8 *mList;
  UINTN mEnd = 0;
  UINTN mOffset = 0;
  BOOLEAN mValid = TRUE;
};

// One opcode inside a forms package: offset from the start of the package and length.
struct OpCode {
  UINTN Offset;
  UINTN Length;
  UINT8 Code;
};

// Walks the opcodes of one forms package (Package points at its header, Length bytes).
class OpCodeWalker {
 public:
  OpCodeWalker(CONST UINT8 *Package, UINTN Length) : mPackage(Package), mEnd(Length) {}

  BOOLEAN Valid() const { return mValid; }

  // The next opcode; FALSE at the end, or (Valid() turning FALSE) for an opcode shorter than
  // its header or running past the package.
  BOOLEAN Next(OpCode &Out) {
    if (!mValid || mOffset >= mEnd) return FALSE;
    if (mEnd - mOffset < sizeof(EFI_IFR_OP_HEADER)) return Fail();
    UINTN Length = mPackage[mOffset + 1] & 0x7F;  // bit 7 is the scope bit
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > mEnd - mOffset) return Fail();
    Out = {mOffset, Length, mPackage[mOffset]};
    mOffset += Length;
    return TRUE;
  }

 private:
  BOOLEAN Fail() {
    mValid = FALSE;
    return FALSE;
  }
  CONST UINT8 *mPackage;
  UINTN mEnd;
  UINTN mOffset = sizeof(EFI_HII_PACKAGE_HEADER);
  BOOLEAN mValid = TRUE;
};

}  // namespace HiiWalk
