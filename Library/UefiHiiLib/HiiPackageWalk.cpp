// The form-set reader of the HII walks.
#include <Library/BaseMemoryLib.h>
#include <Library/HiiPackageWalk.h>

namespace HiiWalk {

BOOLEAN FormSetView::HasClass(CONST EFI_GUID *Class) const {
  for (UINTN Index = 0; Index < ClassCount; Index++) {
    if (CompareMem(Classes + Index * sizeof(EFI_GUID), Class, sizeof(EFI_GUID)) == 0) return TRUE;
  }
  return FALSE;
}

BOOLEAN ReadFormSet(CONST UINT8 *OpCode, UINTN Length, FormSetView &Out) {
  // The opcode, the GUID, the title and the help come before the optional flags byte.
  if (Length < OFFSET_OF(EFI_IFR_FORM_SET, Flags) || OpCode[0] != EFI_IFR_FORM_SET_OP) return FALSE;
  UINTN ClassCount = 0;
  if (Length >= EFI_IFR_FORM_SET_FIXED_SIZE) {
    ClassCount = OpCode[OFFSET_OF(EFI_IFR_FORM_SET, Flags)] & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK;
    if (Length < EFI_IFR_FORM_SET_FIXED_SIZE + ClassCount * sizeof(EFI_GUID)) return FALSE;
  }
  CopyMem(&Out.Guid, OpCode + OFFSET_OF(EFI_IFR_FORM_SET, Guid), sizeof(EFI_GUID));
  Out.Title = ReadUnaligned16(OpCode + OFFSET_OF(EFI_IFR_FORM_SET, FormSetTitle));
  Out.Help = ReadUnaligned16(OpCode + OFFSET_OF(EFI_IFR_FORM_SET, Help));
  Out.Classes = OpCode + EFI_IFR_FORM_SET_FIXED_SIZE;
  Out.ClassCount = ClassCount;
  return TRUE;
}

}  // namespace HiiWalk
