// Token enumeration and information services: the plain tokens by global number, the extended
// tokens of one token space, the token spaces, and a token's type, size and name. These only
// read the maps, tables and names, which never change after start-up.
#include "Service.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

// Answers which token or token space comes next and what a given token is, looking in the PEI part
// before the DXE part. Calls without a GUID are settled by range checks on the token counts; calls
// with one walk a part's extended map and match on the GUID-table index. The list below borrows
// pointers into the GUID tables of both parts. The driver entry allocates it zeroed, with one slot
// per map entry plus a spare, and the first token-space request fills it, so the entry must have
// set the parts, counts and list beforehand.
constinit CONST EFI_GUID **gPcdTokenSpaceList = nullptr;
constinit UINTN gPcdTokenSpaceCount = 0;

namespace {

struct EX_MAP_ENTRY {
  UINT32 ExNumber;
  UINT16 TokenNumber;
  UINT16 SpaceGuidIndex;
};

// Decodes one map entry with unaligned reads. Index is not checked here, so it must be below
// ExMapCount.
EX_MAP_ENTRY MapEntry(CONST PCD_PART *Part, UINTN Index) {
  CONST UINT8 *Map = Part->ExMap + Index * sizeof(PCD_EX_MAP_ENTRY);
  return {ReadUnalignedLe<UINT32>(Map + OFFSET_OF(PCD_EX_MAP_ENTRY, ExNumber)),
          ReadUnalignedLe<UINT16>(Map + OFFSET_OF(PCD_EX_MAP_ENTRY, TokenNumber)),
          ReadUnalignedLe<UINT16>(Map + OFFSET_OF(PCD_EX_MAP_ENTRY, SpaceGuidIndex))};
}

CONST EFI_GUID *SpaceGuidOf(CONST PCD_PART *Part, UINTN GuidIndex) {
  return reinterpret_cast<CONST EFI_GUID *>(Part->GuidTable + GuidIndex * sizeof(EFI_GUID));
}

// GUID-table index of Guid in Part, or -1 when absent.
INTN GuidIndexOf(CONST PCD_PART *Part, CONST EFI_GUID *Guid) {
  CONST EFI_GUID *Match = FindGuidInTable(Part->GuidTable, Part->GuidCount * sizeof(EFI_GUID), Guid);
  if (Match == nullptr) return -1;
  // The byte distance becomes an index: a match 32 bytes into the table is index 2.
  return (reinterpret_cast<CONST UINT8 *>(Match) - Part->GuidTable) / sizeof(EFI_GUID);
}

// True when t is neither a PEI extended token nor beyond the DXE plain tokens.
BOOLEAN IsPlainOrZero(UINTN TokenNumber) {
  // With 5 plain tokens among 8 PEI tokens and 4 plain DXE tokens, 0 to 5 and 9 to 12 pass, while
  // 6 to 8 and anything above 12 fail.
  return !((TokenNumber > mPeiNexTokenCount && TokenNumber <= mPeiLocalTokenCount) ||
           TokenNumber > mPeiLocalTokenCount + mDxeNexTokenCount);
}

// Steps *ExNumber to the next map entry of the same space, with 0 asking for the first. An unknown
// space or number leaves *ExNumber untouched, but running off the end sets it to 0.
// DxePcdGetNextToken relies on both results when it moves from the PEI map to the DXE map.
EFI_STATUS NextExInPart(CONST EFI_GUID *Guid, UINTN *ExNumber, CONST PCD_PART *Part) {
  INTN GuidIndex = GuidIndexOf(Part, Guid);
  if (GuidIndex < 0) return EFI_NOT_FOUND;
  UINTN First = 0;
  while (First < Part->ExMapCount && MapEntry(Part, First).SpaceGuidIndex != GuidIndex) First++;
  if (First == Part->ExMapCount) return EFI_NOT_FOUND;
  if (*ExNumber == 0) {
    *ExNumber = MapEntry(Part, First).ExNumber;
    return EFI_SUCCESS;
  }
  UINTN Index = First;
  while (Index < Part->ExMapCount &&
         !(MapEntry(Part, Index).SpaceGuidIndex == GuidIndex && MapEntry(Part, Index).ExNumber == *ExNumber)) {
    Index++;
  }
  if (Index == Part->ExMapCount) return EFI_NOT_FOUND;
  for (Index++; Index < Part->ExMapCount; Index++) {
    if (MapEntry(Part, Index).SpaceGuidIndex == GuidIndex) {
      *ExNumber = MapEntry(Part, Index).ExNumber;
      return EFI_SUCCESS;
    }
  }
  *ExNumber = 0;
  return EFI_NOT_FOUND;
}

// The token spaces of Part's map in order of first appearance; the caller frees the array.
CONST EFI_GUID **DistinctSpaces(CONST PCD_PART *Part, UINTN *Count) {
  // Sized for the worst case, in which each map entry belongs to a different space.
  CONST EFI_GUID **DistinctTokenSpace =
      static_cast<CONST EFI_GUID **>(AllocateZeroPool(Part->ExMapCount * sizeof(EFI_GUID *)));
  ASSERT(DistinctTokenSpace != NULL);
  *Count = 0;
  if (DistinctTokenSpace == nullptr) return nullptr;
  for (UINTN Index = 0; Index < Part->ExMapCount; Index++) {
    CONST EFI_GUID *Space = SpaceGuidOf(Part, MapEntry(Part, Index).SpaceGuidIndex);
    BOOLEAN Seen = FALSE;
    // Comparing addresses is enough inside one part, because equal GUID indexes give the same
    // address.
    for (UINTN Known = 0; Known < *Count && !Seen; Known++) Seen = DistinctTokenSpace[Known] == Space;
    if (!Seen) DistinctTokenSpace[(*Count)++] = Space;
  }
  return DistinctTokenSpace;
}

VOID BuildTokenSpaceList() {
  UINTN Count = 0;
  if (!mPeiExMapTableEmpty) {
    UINTN PeiCount;
    CONST EFI_GUID **Pei = DistinctSpaces(&gPcdPeiPart, &PeiCount);
    for (UINTN Index = 0; Index < PeiCount; Index++) gPcdTokenSpaceList[Count++] = Pei[Index];
    if (Pei != nullptr) FreePool(Pei);
  }
  UINTN PeiDerived = Count;
  if (!mDxeExMapTableEmpty) {
    UINTN DxeCount;
    CONST EFI_GUID **Dxe = DistinctSpaces(&gPcdDxePart, &DxeCount);
    for (UINTN Index = 0; Index < DxeCount; Index++) {
      BOOLEAN Known = FALSE;
      // The two parts have separate GUID tables, so equality across them needs a comparison of
      // contents. Checking the PEI slots is enough, since Dxe holds no repeated pointer. Two PEI
      // spaces and two DXE spaces with one in common give three slots.
      for (UINTN Pei = 0; Pei < PeiDerived && !Known; Pei++) Known = CompareGuid(gPcdTokenSpaceList[Pei], Dxe[Index]);
      if (!Known) gPcdTokenSpaceList[Count++] = Dxe[Index];
    }
    if (Dxe != nullptr) FreePool(Dxe);
  }
  gPcdTokenSpaceCount = Count;
}

// The ASCII name of token t (1-based global) of a part: "Space.Token", or the token-space name
// alone; null when the part carries no names. The caller frees it.
CHAR8 *TokenName(BOOLEAN OnlySpaceName, BOOLEAN IsPeiDb, UINTN TokenNumber) {
  CONST PCD_PART *Part = PartOf(IsPeiDb);
  if (Part->NameTable == nullptr) return nullptr;
  // Name entries are counted from 0 within each part: with 8 PEI tokens, global token 9 is entry 0
  // of the DXE table.
  UINTN LocalIndex = TokenNumber - 1 - (IsPeiDb ? 0 : mPeiLocalTokenCount);
  CONST UINT8 *Entry = Part->NameTable + LocalIndex * sizeof(PCD_NAME_ENTRY);
  // Both names were checked at entry to end inside the part.
  CONST CHAR8 *SpaceName = reinterpret_cast<CONST CHAR8 *>(
      Part->StringTable + ReadUnalignedLe<UINT32>(Entry + OFFSET_OF(PCD_NAME_ENTRY, TokenSpaceNameOffset)));
  CONST CHAR8 *Token = reinterpret_cast<CONST CHAR8 *>(
      Part->StringTable + ReadUnalignedLe<UINT32>(Entry + OFFSET_OF(PCD_NAME_ENTRY, TokenNameOffset)));
  UINTN SpaceLength = AsciiStrLen(SpaceName);
  if (OnlySpaceName) return static_cast<CHAR8 *>(AllocateCopyPool(SpaceLength + 1, SpaceName));
  UINTN TokenLength = AsciiStrLen(Token);
  // The 2 extra bytes hold the dot and the terminator, which the zeroed pool supplies. Lengths 3
  // and 5 need 10 bytes.
  CHAR8 *Name = static_cast<CHAR8 *>(AllocateZeroPool(SpaceLength + TokenLength + 2));
  ASSERT(Name != NULL);
  if (Name == nullptr) return nullptr;
  CopyMem(Name, SpaceName, SpaceLength);
  Name[SpaceLength] = '.';
  CopyMem(Name + SpaceLength + 1, Token, TokenLength);
  return Name;
}

// Leaves PcdInfo unwritten when nothing matches, so the caller can try the other part with the
// same structure.
EFI_STATUS InfoFromExMap(BOOLEAN IsPeiDb, CONST EFI_GUID *Guid, UINTN ExNumber, EFI_PCD_INFO *PcdInfo) {
  CONST PCD_PART *Part = PartOf(IsPeiDb);
  INTN GuidIndex = GuidIndexOf(Part, Guid);
  if (GuidIndex < 0) return EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Part->ExMapCount; Index++) {
    EX_MAP_ENTRY Entry = MapEntry(Part, Index);
    if (Entry.SpaceGuidIndex != GuidIndex) continue;
    // Number 0 asks about the space itself; its first map entry serves just to reach the space
    // name.
    if (ExNumber == 0) {
      PcdInfo->PcdType = EFI_PCD_TYPE_8;
      PcdInfo->PcdSize = 0;
      PcdInfo->PcdName = TokenName(TRUE, IsPeiDb, Entry.TokenNumber);
      return EFI_SUCCESS;
    }
    if (Entry.ExNumber == ExNumber) {
      PcdInfo->PcdSize = DxePcdGetSize(Entry.TokenNumber);
      PcdInfo->PcdType = PcdTypeOf(LookupLocalTokenNumber(IsPeiDb, Entry.TokenNumber));
      PcdInfo->PcdName = TokenName(FALSE, IsPeiDb, Entry.TokenNumber);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS EFIAPI DxePcdGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber) {
  if (Guid == nullptr) {
    UINTN Token = *TokenNumber;
    // This bound also keeps the increment below from wrapping.
    if (!IsPlainOrZero(Token)) return EFI_NOT_FOUND;
    Token++;
    // With 5 plain tokens among 8 in the PEI part, 5 steps to 6, lands among the extended tokens
    // and jumps to 9. Without PEI extended tokens this range is empty, and the increment reaches
    // the DXE part by itself.
    if (Token > mPeiNexTokenCount && Token <= mPeiLocalTokenCount) {
      // The PEI plain tokens are used up: go on with the first DXE token.
      if (mDxeNexTokenCount == 0) {
        *TokenNumber = 0;
        return EFI_NOT_FOUND;
      }
      Token = mPeiLocalTokenCount + 1;
    } else if (Token > mPeiLocalTokenCount + mDxeNexTokenCount) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    *TokenNumber = Token;
    return EFI_SUCCESS;
  }
  if (mPeiExMapTableEmpty && mDxeExMapTableEmpty) return EFI_NOT_FOUND;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (!mPeiExMapTableEmpty) {
    Status = NextExInPart(Guid, TokenNumber, &gPcdPeiPart);
    if (!EFI_ERROR(Status)) return Status;
  }
  // After the last PEI token of the space the number is now 0, so this call starts at the space's
  // first DXE token. A DXE number missing from the PEI map arrives unchanged. PEI numbers 10 and
  // 20 and DXE number 30 are thus returned in that order.
  if (!mDxeExMapTableEmpty) return NextExInPart(Guid, TokenNumber, &gPcdDxePart);
  return Status;
}

EFI_STATUS EFIAPI DxePcdGetNextTokenSpace(CONST EFI_GUID **Guid) {
  ASSERT(Guid != NULL);
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  if (mPeiExMapTableEmpty && mDxeExMapTableEmpty) return EFI_NOT_FOUND;
  // A null first slot marks the list as not yet built.
  if (gPcdTokenSpaceList[0] == nullptr) BuildTokenSpaceList();
  if (*Guid == nullptr) {
    *Guid = gPcdTokenSpaceList[0];
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < gPcdTokenSpaceCount; Index++) {
    // Matched by contents, so the caller may pass its own copy of the GUID.
    if (!CompareGuid(*Guid, gPcdTokenSpaceList[Index])) continue;
    if (Index + 1 == gPcdTokenSpaceCount) {
      *Guid = nullptr;
      return EFI_NOT_FOUND;
    }
    *Guid = gPcdTokenSpaceList[Index + 1];
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DxeGetPcdInfoGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  ASSERT(PcdInfo != NULL);
  if (PcdInfo == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsPlainOrZero(TokenNumber)) return EFI_NOT_FOUND;
  if (TokenNumber == 0) {
    PcdInfo->PcdType = EFI_PCD_TYPE_8;
    PcdInfo->PcdSize = 0;
    PcdInfo->PcdName = nullptr;
    return EFI_SUCCESS;
  }
  // The extended PEI range was refused above, so a number past the PEI plain tokens belongs to the
  // DXE part.
  BOOLEAN IsPeiDb = TokenNumber <= mPeiNexTokenCount;
  PcdInfo->PcdSize = DxePcdGetSize(TokenNumber);
  PcdInfo->PcdType = PcdTypeOf(LookupLocalTokenNumber(IsPeiDb, TokenNumber));
  PcdInfo->PcdName = TokenName(FALSE, IsPeiDb, TokenNumber);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeGetPcdInfoGetInfoEx(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  if (Guid == nullptr) return DxeGetPcdInfoGetInfo(TokenNumber, PcdInfo);
  ASSERT(PcdInfo != NULL);
  if (PcdInfo == nullptr) return EFI_INVALID_PARAMETER;
  if (mPeiExMapTableEmpty && mDxeExMapTableEmpty) return EFI_NOT_FOUND;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (!mPeiExMapTableEmpty) {
    Status = InfoFromExMap(TRUE, Guid, TokenNumber, PcdInfo);
    if (!EFI_ERROR(Status)) return Status;
  }
  if (!mDxeExMapTableEmpty) return InfoFromExMap(FALSE, Guid, TokenNumber, PcdInfo);
  return Status;
}

UINTN EFIAPI DxeGetPcdInfoGetSku() {
  // The entry copies the SKU of a PEI part that was handed over into this header, so the DXE copy
  // also reflects the earlier phase's choice.
  return ReadUnalignedLe<UINT64>(mPcdDatabase.DxeDb + OFFSET_OF(PCD_DATABASE_HEADER, CurrentSkuId));
}
