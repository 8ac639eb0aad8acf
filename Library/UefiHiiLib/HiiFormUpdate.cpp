// Form sets of a package list and the splice of run-time opcodes between two labels of a form.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include <Library/HiiPackageWalk.h>

#include "HiiLibInternal.h"

namespace {
// The first opcode of a handle: its length, or 0 when the handle holds no whole opcode (such a
// label matches nothing, so the splice reports EFI_NOT_FOUND instead of reading past the handle).
UINTN FirstOpCodeLength(CONST OpCodeHandle *Handle) {
  HiiWalk::OpCodeRunWalker OpCodes(Handle->Buffer, Handle->Position);
  HiiWalk::Record First;
  return OpCodes.Next(First) ? First.Length : 0;
}

// A form-set opcode long enough for its GUID, title and help and, when it has a flags byte, for
// the class GUIDs the flags announce.
BOOLEAN IsWholeFormSet(CONST UINT8 *OpCode, UINTN Length) {
  HiiWalk::FormSetView FormSet;
  return HiiWalk::ReadFormSet(OpCode, Length, FormSet);
}

// Every opcode of a forms package lies whole inside it.
BOOLEAN IsWholeFormsPackage(CONST UINT8 *Package, UINTN Length) {
  HiiWalk::OpCodeWalker Walker(Package, Length);
  HiiWalk::Record Op;
  while (Walker.Next(Op)) {
  }
  return Walker.Valid();
}

BOOLEAN SameOpCode(CONST UINT8 *OpCode, UINTN Length, CONST UINT8 *Label, UINTN LabelLength) {
  return LabelLength != 0 && Length == LabelLength && CompareMem(OpCode, Label, Length) == 0;
}

// Where one forms package is to be spliced: the head is kept up to StartEnd (the end of the start
// label), the tail from TailOffset (the end label, or right after the start label).
struct SplicePoint {
  UINTN StartEnd;
  UINTN TailOffset;
};

enum class SpliceResult { Found, NotFound, Corrupted };

// The rest of a walk once the splice point is known: the package is spliced only when every
// opcode after the point is whole too, so a splice never keeps a broken tail.
SpliceResult FoundIfTheRestIsWhole(HiiWalk::OpCodeWalker &Walker) {
  HiiWalk::Record Op;
  while (Walker.Next(Op)) {
  }
  return Walker.Valid() ? SpliceResult::Found : SpliceResult::Corrupted;
}

// Looks for the start label inside form FormId of form set FormSetGuid of one forms package, in
// one walk that also checks that every opcode of the package is whole.
SpliceResult FindSplicePoint(CONST UINT8 *Package, UINTN PackageLength, CONST EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                             CONST OpCodeHandle *Start, UINTN StartLength, CONST OpCodeHandle *End, UINTN EndLength,
                             SplicePoint &Point) {
  HiiWalk::OpCodeWalker Walker(Package, PackageLength);
  HiiWalk::Record Op;
  BOOLEAN InFormSet = FALSE;
  BOOLEAN InForm = FALSE;
  while (Walker.Next(Op)) {
    CONST UINT8 *Bytes = Package + Op.Offset;
    switch (Op.Type) {
      case EFI_IFR_FORM_SET_OP:
        if (!IsWholeFormSet(Bytes, Op.Length)) return SpliceResult::Corrupted;
        InFormSet = CompareMem(Bytes + OFFSET_OF(EFI_IFR_FORM_SET, Guid), FormSetGuid, sizeof(EFI_GUID)) == 0;
        continue;
      case EFI_IFR_FORM_OP:
      case EFI_IFR_FORM_MAP_OP:
        // Both begin with the header and the form id.
        if (Op.Length < OFFSET_OF(EFI_IFR_FORM, FormTitle)) return SpliceResult::Corrupted;
        InForm = ReadUnaligned16(Bytes + OFFSET_OF(EFI_IFR_FORM, FormId)) == FormId;
        continue;
      default: break;
    }
    if (!InFormSet || !InForm || !SameOpCode(Bytes, Op.Length, Start->Buffer, StartLength)) continue;

    Point.StartEnd = Op.Offset + Op.Length;
    if (End == nullptr) {
      Point.TailOffset = Point.StartEnd;
      return FoundIfTheRestIsWhole(Walker);
    }
    // Skip what lies between the labels, up to the end label.
    while (Walker.Next(Op)) {
      if (SameOpCode(Package + Op.Offset, Op.Length, End->Buffer, EndLength)) {
        Point.TailOffset = Op.Offset;
        return FoundIfTheRestIsWhole(Walker);
      }
    }
    return Walker.Valid() ? SpliceResult::NotFound : SpliceResult::Corrupted;
  }
  return Walker.Valid() ? SpliceResult::NotFound : SpliceResult::Corrupted;
}
}  // namespace

EFI_STATUS HiiFormSetsOf(EFI_HII_HANDLE HiiHandle, UINT8 **Buffer, UINTN *BufferSize) {
  ASSERT((Buffer != NULL));
  ASSERT((BufferSize != NULL));
  *Buffer = nullptr;
  *BufferSize = 0;

  PoolPtr<UINT8> List;
  UINTN ListSize = 0;
  EFI_STATUS Status = HiiExportPackageList(HiiHandle, HiiExportFailure::Assert, 0, List, ListSize);
  if (EFI_ERROR(Status)) return Status;

  PoolPtr<UINT8> Result;
  UINTN ResultSize = 0;
  HiiWalk::PackageWalker Packages(List.Get(), ListSize);
  HiiWalk::Record Package;
  while (Packages.Next(Package)) {
    if (Package.Type != EFI_HII_PACKAGE_FORMS) continue;
    CONST UINT8 *Bytes = List.Get() + Package.Offset;
    if (!IsWholeFormsPackage(Bytes, Package.Length)) return EFI_VOLUME_CORRUPTED;
    HiiWalk::OpCodeWalker OpCodes(Bytes, Package.Length);
    HiiWalk::Record Op;
    while (OpCodes.Next(Op)) {
      if (Op.Type != EFI_IFR_FORM_SET_OP) continue;
      if (!IsWholeFormSet(Bytes + Op.Offset, Op.Length)) return EFI_VOLUME_CORRUPTED;
      // Only the first form set of each forms package counts.
      if (!Result.Reallocate(ResultSize, ResultSize + Op.Length)) return EFI_OUT_OF_RESOURCES;
      CopyMem(Result.Get() + ResultSize, Bytes + Op.Offset, Op.Length);
      ResultSize += Op.Length;
      break;
    }
    if (!OpCodes.Valid()) return EFI_VOLUME_CORRUPTED;
  }
  if (!Packages.Valid()) return EFI_VOLUME_CORRUPTED;
  if (ResultSize == 0) return EFI_NOT_FOUND;
  *BufferSize = ResultSize;
  *Buffer = Result.Release();
  return EFI_SUCCESS;
}

BOOLEAN FindFormSetByClass(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                           EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid) {
  PoolPtr<UINT8> Buffer;
  UINTN BufferSize = 0;
  if (EFI_ERROR(HiiFormSetsOf(HiiHandle, Buffer.OutPointer(), &BufferSize))) return FALSE;
  BOOLEAN Found = FALSE;
  HiiWalk::OpCodeRunWalker OpCodes(Buffer.Get(), BufferSize);
  HiiWalk::Record Op;
  while (OpCodes.Next(Op)) {
    HiiWalk::FormSetView FormSet;
    if (!HiiWalk::ReadFormSet(Buffer.Get() + Op.Offset, Op.Length, FormSet)) continue;
    // Every match overwrites the outputs: the last matching form set of the list supplies them.
    if (!FormSet.HasClass(ClassGuid)) continue;
    *FormSetTitle = FormSet.Title;
    *FormSetHelp = FormSet.Help;
    CopyGuid(FormSetGuid, &FormSet.Guid);
    Found = TRUE;
  }
  return Found;
}

EFI_STATUS HiiUpdateFormBetweenLabels(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                      CONST OpCodeHandle *StartHandle, CONST OpCodeHandle *EndHandle) {
  ASSERT((HiiHandle != NULL));
  ASSERT((FormSetGuid != NULL));
  ASSERT((StartHandle != NULL));
  UINTN StartLength = FirstOpCodeLength(StartHandle);
  UINTN EndLength = EndHandle != nullptr ? FirstOpCodeLength(EndHandle) : 0;

  // The splice is made in the exported copy itself, which is made with room for the new
  // opcodes: the kept head and tail of a package stay where they are, and only what follows the
  // splice point moves, by the difference in size (not at all when the new opcodes take as many
  // bytes as the old ones).
  UINTN Inserted = StartLength != 0 ? StartHandle->Position - StartLength : 0;
  PoolPtr<UINT8> List;
  UINTN ListSize = 0;
  EFI_STATUS Status = HiiExportPackageList(HiiHandle, HiiExportFailure::Return, Inserted, List, ListSize);
  if (EFI_ERROR(Status)) return Status;
  HiiWalk::PackageWalker Checked(List.Get(), ListSize);
  if (!Checked.Valid()) return EFI_VOLUME_CORRUPTED;
  // The list's own length: where its packages end.
  UINTN End = ReadUnaligned32(List.Get() + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  UINTN Capacity = ListSize + Inserted;

  BOOLEAN Updated = FALSE;
  HiiWalk::RecordWalker<HiiWalk::PackageFormat> Packages(List.Get(), sizeof(EFI_HII_PACKAGE_LIST_HEADER), End);
  HiiWalk::Record Package;
  while (Packages.Next(Package)) {
    if (Package.Type != EFI_HII_PACKAGE_FORMS) continue;
    UINT8 *Bytes = List.Get() + Package.Offset;
    SplicePoint Point = {};
    SpliceResult Found = FindSplicePoint(Bytes, Package.Length, FormSetGuid, FormId, StartHandle, StartLength,
                                         EndHandle, EndLength, Point);
    if (Found == SpliceResult::Corrupted) return EFI_VOLUME_CORRUPTED;
    if (Found != SpliceResult::Found) continue;

    // Head up to and including the start label, the new opcodes, then the kept tail.
    UINTN NewLength = Point.StartEnd + Inserted + (Package.Length - Point.TailOffset);
    if (NewLength > EFI_HII_PACKAGE_MAX_LENGTH) return EFI_BAD_BUFFER_SIZE;
    UINTN NewEnd = End - Package.Length + NewLength;
    if (NewEnd > Capacity) {
      // A second spliced package: room for its new opcodes too.
      if (!List.Reallocate(Capacity, NewEnd)) return EFI_OUT_OF_RESOURCES;
      Capacity = NewEnd;
      Bytes = List.Get() + Package.Offset;
    }
    // The tail and every later package move to their new place, then the new opcodes go between.
    CopyMem(Bytes + Point.StartEnd + Inserted, Bytes + Point.TailOffset, End - (Package.Offset + Point.TailOffset));
    CopyMem(Bytes + Point.StartEnd, StartHandle->Buffer + StartLength, Inserted);
    // New 24-bit length, type byte kept.
    WriteUnaligned32(Bytes, (ReadUnaligned32(Bytes) & 0xFF000000U) | static_cast<UINT32>(NewLength));
    End = NewEnd;
    Updated = TRUE;
    // The walk goes on after the spliced package, in the moved bytes.
    Packages = HiiWalk::RecordWalker<HiiWalk::PackageFormat>(List.Get(), Package.Offset + NewLength, End);
  }
  if (!Packages.Valid()) return EFI_VOLUME_CORRUPTED;
  if (!Updated) return EFI_NOT_FOUND;
  if (End > 0xFFFFFFFFU) return EFI_BAD_BUFFER_SIZE;

  auto *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.Get());
  WriteUnaligned32(&Header->PackageLength, static_cast<UINT32>(End));
  return gHiiDatabase->UpdatePackageList(gHiiDatabase, HiiHandle, Header);
}
