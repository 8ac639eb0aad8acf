// The configuration database image: validation of both parts at entry, and the small accessors
// every service uses to find a token's descriptor, size slots and storage.
#include "ImageReader.h"
#include "Service.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

constinit PCD_DATABASE mPcdDatabase = {};
constinit PCD_PART gPcdPeiPart = {};
constinit PCD_PART gPcdDxePart = {};
constinit CONST UINT8 *gPcdVpdBase = nullptr;
constinit UINTN gPcdVpdSize = 0;

constinit UINTN mPcdTotalTokenCount = 0;
constinit UINTN mPeiLocalTokenCount = 0;
constinit UINTN mDxeLocalTokenCount = 0;
constinit UINTN mPeiNexTokenCount = 0;
constinit UINTN mDxeNexTokenCount = 0;
constinit UINTN mPeiExMapTableSize = 0;
constinit UINTN mDxeExMapTableSize = 0;
constinit UINTN mPeiGuidTableSize = 0;
constinit UINTN mDxeGuidTableSize = 0;
constinit BOOLEAN mPeiExMapTableEmpty = TRUE;
constinit BOOLEAN mDxeExMapTableEmpty = TRUE;
constinit BOOLEAN mPeiDatabaseEmpty = TRUE;

namespace {

constexpr UINTN MaximumPartSize = PCD_MAXIMUM_PART_SIZE;

constexpr UINTN VariableHeadSize = sizeof(VARIABLE_HEAD);

// One bit per byte of a part: set for the bytes that addressing depends on (header, tables,
// storage records, variable heads, names). Values that sets and SKU patches write must stay
// clear of them, so no write can ever redirect a later access.
class ProtectedBytes {
 public:
  BOOLEAN Create(UINTN Size) {
    mSize = Size;
    mBits = PoolPtr<UINT8>::AllocateZero(Size / 8 + 1);
    return static_cast<bool>(mBits);
  }
  // Both take a range inside the part; they work a byte of bits at a time, with masks for the
  // partial bytes at either end.
  VOID Mark(UINTN Offset, UINTN Length) {
    if (Length == 0) return;
    Span Bits = SpanOf(Offset, Length);
    if (Bits.First == Bits.Last) {
      mBits[Bits.First] |= Bits.HeadMask & Bits.TailMask;
      return;
    }
    mBits[Bits.First] |= Bits.HeadMask;
    SetMem(&mBits[Bits.First + 1], Bits.Last - Bits.First - 1, 0xFF);
    mBits[Bits.Last] |= Bits.TailMask;
  }
  BOOLEAN AnyMarked(UINTN Offset, UINTN Length) const {
    if (Length == 0) return FALSE;
    Span Bits = SpanOf(Offset, Length);
    if (Bits.First == Bits.Last) return (mBits[Bits.First] & Bits.HeadMask & Bits.TailMask) != 0;
    if ((mBits[Bits.First] & Bits.HeadMask) != 0 || (mBits[Bits.Last] & Bits.TailMask) != 0) return TRUE;
    for (UINTN Byte = Bits.First + 1; Byte < Bits.Last; Byte++) {
      if (mBits[Byte] != 0) return TRUE;
    }
    return FALSE;
  }

 private:
  // The bytes of the map that hold the bits of [Offset, Offset + Length), Length > 0, and the
  // bits of the first and the last of them that belong to the range.
  struct Span {
    UINTN First;
    UINTN Last;
    UINT8 HeadMask;
    UINT8 TailMask;
  };
  static Span SpanOf(UINTN Offset, UINTN Length) {
    UINTN End = Offset + Length - 1;
    return {Offset / 8, End / 8, static_cast<UINT8>(0xFFU << (Offset % 8)), static_cast<UINT8>(0xFFU >> (7 - End % 8))};
  }

  PoolPtr<UINT8> mBits;
  UINTN mSize = 0;
};

struct HEADER_FIELDS {
  UINT32 ImageLength;
  UINT32 ZeroAreaSize;
  UINT32 TokenTableOffset;
  UINT32 ExMapOffset;
  UINT32 GuidTableOffset;
  UINT32 StringTableOffset;
  UINT32 SizeTableOffset;
  UINT32 SkuTableOffset;
  UINT32 NameTableOffset;
  UINT16 TokenCount;
  UINT16 ExMapCount;
  UINT16 GuidCount;
};

BOOLEAN ReadHeader(CONST ImageReader &Image, HEADER_FIELDS *Header) {
  return Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, ImageLength), &Header->ImageLength) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, ZeroAreaSize), &Header->ZeroAreaSize) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, TokenTableOffset), &Header->TokenTableOffset) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, ExMapOffset), &Header->ExMapOffset) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, GuidTableOffset), &Header->GuidTableOffset) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, StringTableOffset), &Header->StringTableOffset) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, SizeTableOffset), &Header->SizeTableOffset) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, SkuTableOffset), &Header->SkuTableOffset) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, NameTableOffset), &Header->NameTableOffset) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, TokenCount), &Header->TokenCount) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, ExMapCount), &Header->ExMapCount) &&
         Image.Read(OFFSET_OF(PCD_DATABASE_HEADER, GuidCount), &Header->GuidCount);
}

// Walks the storage of local token Index and reports every range it occupies: Protect for the
// bytes addressing depends on, Value for the bytes sets and variable reads write. FALSE when the
// descriptor or any range is invalid or reaches outside the part. PointerSlot counts the
// pointer tokens seen so far (their size pairs).
template <typename ProtectFn, typename ValueFn>
BOOLEAN WalkTokenStorage(CONST ImageReader &Part, CONST HEADER_FIELDS &Header, UINTN Index, UINTN *PointerSlot,
                         ProtectFn Protect, ValueFn Value) {
  UINT32 LocalTokenNumber;
  if (!Part.Read(Header.TokenTableOffset + Index * 4, &LocalTokenNumber)) return FALSE;
  UINT32 Kind = LocalTokenNumber & PCD_TYPE_ALL_SET;
  UINT32 SizeCode = (LocalTokenNumber & PCD_DATUM_TYPE_ALL_SET) >> PCD_DATUM_TYPE_SHIFT;
  UINTN Offset = LocalTokenNumber & LOCAL_TOKEN_NUMBER_OFFSET_MASK;
  // Sizes 0 (a buffer), 1, 2, 4 and 8: the set bits of 0x117.
  if (SizeCode > 8 || ((0x117U >> SizeCode) & 1) == 0) return FALSE;
  if ((LocalTokenNumber & PCD_DATUM_TYPE_UINT8_BOOLEAN) != 0 && SizeCode != 1) return FALSE;

  UINTN ValueSize = SizeCode;
  if (SizeCode == 0) {
    UINT16 MaxSize;
    UINT16 CurrentSize;
    UINTN Slot = Header.SizeTableOffset + *PointerSlot * 2;
    if (!Part.Read(Slot, &MaxSize) || !Part.Read(Slot + 2, &CurrentSize) || CurrentSize > MaxSize) return FALSE;
    *PointerSlot += 2;
    ValueSize = MaxSize;
  }

  UINT32 StringOffset;
  switch (Kind) {
    case PCD_TYPE_DATA: return Part.Contains(Offset, ValueSize) && Value(Offset, ValueSize);
    case PCD_TYPE_STRING:
      // The string kind stores buffers only: its size lives in the size table.
      if (SizeCode != 0 || !Part.Read(Offset, &StringOffset) || !Protect(Offset, 4)) return FALSE;
      return Part.Contains(Header.StringTableOffset + UINTN{StringOffset}, ValueSize) &&
             Value(Header.StringTableOffset + UINTN{StringOffset}, ValueSize);
    case PCD_TYPE_VPD: {
      UINT32 VpdOffset;
      if (!Part.Read(Offset, &VpdOffset) || !Protect(Offset, 4)) return FALSE;
      return ImageReader(gPcdVpdBase, gPcdVpdSize).Contains(VpdOffset, ValueSize);
    }
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING: {
      UINT32 NameOffset;
      UINT32 DefaultOffset;
      UINT16 GuidIndex;
      if (!Part.Read(Offset + OFFSET_OF(VARIABLE_HEAD, NameOffset), &NameOffset) ||
          !Part.Read(Offset + OFFSET_OF(VARIABLE_HEAD, DefaultOffset), &DefaultOffset) ||
          !Part.Read(Offset + OFFSET_OF(VARIABLE_HEAD, GuidIndex), &GuidIndex) ||
          !Part.Contains(Offset, VariableHeadSize) || !Protect(Offset, VariableHeadSize)) {
        return FALSE;
      }
      if (GuidIndex >= Header.GuidCount) return FALSE;
      UINTN NameStart = Header.StringTableOffset + UINTN{NameOffset};
      UINTN NameLength = Part.TerminatedLength(NameStart, sizeof(CHAR16));
      // Variable names are handed to the variable services as CHAR16 strings: they must be
      // aligned (the part itself starts 8-byte aligned).
      if (NameStart % 2 != 0 || NameLength == 0 || !Protect(NameStart, NameLength)) return FALSE;
      if (Kind == PCD_TYPE_HII) return Part.Contains(DefaultOffset, ValueSize) && Value(DefaultOffset, ValueSize);
      if (!Part.Read(DefaultOffset, &StringOffset) || !Protect(DefaultOffset, 4)) return FALSE;
      return Part.Contains(Header.StringTableOffset + UINTN{StringOffset}, ValueSize) &&
             Value(Header.StringTableOffset + UINTN{StringOffset}, ValueSize);
    }
    default: return FALSE;
  }
}

// Checks the delta records of a full image: each record inside the image, each patch inside the
// part and clear of the protected bytes.
BOOLEAN ValidateDeltas(CONST UINT8 *FullImage, UINTN FullImageSize, UINT32 ImageLength, UINTN PartSize,
                       CONST ProtectedBytes &Protected) {
  ImageReader Full(FullImage, FullImageSize);
  for (UINTN Record = ALIGN_VALUE(UINTN{ImageLength}, 8); Record < FullImageSize;) {
    UINT32 RecordLength;
    if (!Full.Read(Record + OFFSET_OF(PCD_SKU_DELTA_HEADER, RecordLength), &RecordLength)) return FALSE;
    if (RecordLength < sizeof(PCD_SKU_DELTA_HEADER) || (RecordLength - sizeof(PCD_SKU_DELTA_HEADER)) % 4 != 0 ||
        !Full.Contains(Record, RecordLength)) {
      return FALSE;
    }
    for (UINTN Entry = Record + sizeof(PCD_SKU_DELTA_HEADER); Entry < Record + RecordLength; Entry += 4) {
      UINT32 Patch = 0;
      Full.Read(Entry, &Patch);
      UINTN Offset = Patch & PCD_SKU_DELTA_OFFSET_MASK;
      if (Offset >= PartSize || Protected.AnyMarked(Offset, 1)) return FALSE;
    }
    Record = ALIGN_VALUE(Record + RecordLength, 8);
  }
  return TRUE;
}

}  // namespace

BOOLEAN PcdReadImageLengths(CONST UINT8 *Image, UINTN Size, UINT32 *ImageLength, UINT32 *ZeroAreaSize) {
  ImageReader Reader(Image, Size);
  return Reader.Read(OFFSET_OF(PCD_DATABASE_HEADER, ImageLength), ImageLength) &&
         Reader.Read(OFFSET_OF(PCD_DATABASE_HEADER, ZeroAreaSize), ZeroAreaSize);
}

EFI_STATUS PcdValidatePart(UINT8 *Base, UINTN Size, CONST UINT8 *FullImage, UINTN FullImageSize, BOOLEAN IsDxe,
                           PCD_PART *Part) {
  HEADER_FIELDS Header;
  if (Base == nullptr || Size < sizeof(PCD_DATABASE_HEADER) || !ReadHeader(ImageReader(Base, Size), &Header)) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINTN PartSize = UINTN{Header.ImageLength} + Header.ZeroAreaSize;
  if (Header.ImageLength < sizeof(PCD_DATABASE_HEADER) || PartSize > Size || PartSize > MaximumPartSize) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (FullImage != nullptr && FullImageSize < Header.ImageLength) return EFI_VOLUME_CORRUPTED;

  // Tables are initialised data: they lie inside the image proper. Stored values may also
  // live in the zero area behind it.
  ImageReader Initialised(Base, Header.ImageLength);
  ImageReader Whole(Base, PartSize);
  if (Header.ExMapCount > Header.TokenCount ||
      !Initialised.ContainsArray(Header.TokenTableOffset, Header.TokenCount, 4) ||
      !Initialised.ContainsArray(Header.ExMapOffset, Header.ExMapCount, sizeof(PCD_EX_MAP_ENTRY)) ||
      !Initialised.ContainsArray(Header.GuidTableOffset, Header.GuidCount, sizeof(EFI_GUID)) ||
      Header.GuidTableOffset % 4 != 0 || Header.StringTableOffset > PartSize ||
      (Header.NameTableOffset != 0 &&
       !Initialised.ContainsArray(Header.NameTableOffset, Header.TokenCount, sizeof(PCD_NAME_ENTRY)))) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 SkuCount = 0;
  if (IsDxe && (!Initialised.Read(Header.SkuTableOffset, &SkuCount) ||
                !Initialised.ContainsArray(Header.SkuTableOffset + 8ULL, SkuCount, 8))) {
    return EFI_VOLUME_CORRUPTED;
  }

  // Pointer tokens own the size table's pairs, in local order.
  // (The token table and the name table were found inside the image above, so their entries
  // are read directly.)
  UINTN PointerCount = 0;
  for (UINTN Index = 0; Index < Header.TokenCount; Index++) {
    UINT32 LocalTokenNumber = ReadUnalignedLe<UINT32>(Base + Header.TokenTableOffset + Index * 4);
    if ((LocalTokenNumber & PCD_DATUM_TYPE_ALL_SET) == PCD_DATUM_TYPE_POINTER) PointerCount++;
  }
  if (!Initialised.ContainsArray(Header.SizeTableOffset, PointerCount, 4)) return EFI_VOLUME_CORRUPTED;

  ProtectedBytes Protected;
  if (!Protected.Create(PartSize)) return EFI_OUT_OF_RESOURCES;
  Protected.Mark(0, sizeof(PCD_DATABASE_HEADER));
  Protected.Mark(Header.TokenTableOffset, Header.TokenCount * 4ULL);
  Protected.Mark(Header.ExMapOffset, Header.ExMapCount * sizeof(PCD_EX_MAP_ENTRY));
  Protected.Mark(Header.GuidTableOffset, Header.GuidCount * sizeof(EFI_GUID));
  Protected.Mark(Header.SizeTableOffset, PointerCount * 4);
  if (IsDxe) Protected.Mark(Header.SkuTableOffset, 8 + SkuCount * 8);
  if (Header.NameTableOffset != 0) {
    Protected.Mark(Header.NameTableOffset, Header.TokenCount * sizeof(PCD_NAME_ENTRY));
    // The tokens of one space share its name: a name just checked and marked is not scanned again.
    // The first entry's offsets are always checked: no 32-bit offset equals the start value.
    UINT64 Previous[2] = {MAX_UINT64, MAX_UINT64};
    for (UINTN Index = 0; Index < Header.TokenCount; Index++) {
      for (UINTN Field = 0; Field < 2; Field++) {
        UINT32 NameOffset =
            ReadUnalignedLe<UINT32>(Base + Header.NameTableOffset + Index * sizeof(PCD_NAME_ENTRY) + Field * 4);
        if (NameOffset == Previous[Field]) continue;
        Previous[Field] = NameOffset;
        UINTN Start = Header.StringTableOffset + UINTN{NameOffset};
        UINTN Length = Whole.TerminatedLength(Start, 1);
        if (Length == 0) return EFI_VOLUME_CORRUPTED;
        Protected.Mark(Start, Length);
      }
    }
  }

  // One walk: every record inside the part, addressing bytes marked, and where each token's
  // value lies (a VPD token's lies outside the part: length 0). Then every value must be clear
  // of all that the walk marked.
  struct VALUE_RANGE {
    UINTN Offset;
    UINTN Length;
  };
  PoolPtr<VALUE_RANGE> Values = PoolPtr<VALUE_RANGE>::AllocateZero(UINTN{Header.TokenCount} + 1);
  if (!Values) return EFI_OUT_OF_RESOURCES;
  UINTN PointerSlot = 0;
  for (UINTN Index = 0; Index < Header.TokenCount; Index++) {
    auto Mark = [&](UINTN Offset, UINTN Length) {
      if (!Whole.Contains(Offset, Length)) return FALSE;
      Protected.Mark(Offset, Length);
      return TRUE;
    };
    auto Record = [&](UINTN Offset, UINTN Length) {
      Values[Index] = {Offset, Length};
      return Whole.Contains(Offset, Length);
    };
    if (!WalkTokenStorage(Whole, Header, Index, &PointerSlot, Mark, Record)) return EFI_VOLUME_CORRUPTED;
  }
  for (UINTN Index = 0; Index < Header.TokenCount; Index++) {
    if (Protected.AnyMarked(Values[Index].Offset, Values[Index].Length)) return EFI_VOLUME_CORRUPTED;
  }

  if (FullImage != nullptr && !ValidateDeltas(FullImage, FullImageSize, Header.ImageLength, PartSize, Protected)) {
    return EFI_VOLUME_CORRUPTED;
  }

  Part->Base = Base;
  Part->Size = PartSize;
  Part->ImageLength = Header.ImageLength;
  Part->TokenTable = Base + Header.TokenTableOffset;
  Part->ExMap = Base + Header.ExMapOffset;
  Part->GuidTable = Base + Header.GuidTableOffset;
  Part->StringTable = Base + Header.StringTableOffset;
  Part->SizeTable = Base + Header.SizeTableOffset;
  Part->SkuTable = Base + Header.SkuTableOffset;
  Part->NameTable = Header.NameTableOffset != 0 ? Base + Header.NameTableOffset : nullptr;
  Part->TokenCount = Header.TokenCount;
  Part->ExMapCount = Header.ExMapCount;
  Part->GuidCount = Header.GuidCount;
  Part->FullImage = FullImage;
  Part->FullImageSize = FullImage != nullptr ? FullImageSize : 0;
  return EFI_SUCCESS;
}

EFI_STATUS PcdValidateExMaps(CONST PCD_PART *Pei, CONST PCD_PART *Dxe) {
  // Map entries must name an extended token of their own part: the last ExMapCount tokens.
  struct {
    CONST PCD_PART *Part;
    UINTN FirstToken;  // global number of the part's first token
  } Parts[] = {{Pei, 1}, {Dxe, UINTN{Pei->TokenCount} + 1}};
  for (auto &Entry : Parts) {
    CONST PCD_PART *Part = Entry.Part;
    UINTN FirstExtended = Entry.FirstToken + Part->TokenCount - Part->ExMapCount;
    UINTN End = Entry.FirstToken + Part->TokenCount;
    for (UINTN Index = 0; Index < Part->ExMapCount; Index++) {
      CONST UINT8 *Map = Part->ExMap + Index * sizeof(PCD_EX_MAP_ENTRY);
      UINT16 TokenNumber = ReadUnalignedLe<UINT16>(Map + OFFSET_OF(PCD_EX_MAP_ENTRY, TokenNumber));
      UINT16 GuidIndex = ReadUnalignedLe<UINT16>(Map + OFFSET_OF(PCD_EX_MAP_ENTRY, SpaceGuidIndex));
      if (TokenNumber < FirstExtended || TokenNumber >= End || GuidIndex >= Part->GuidCount) {
        return EFI_VOLUME_CORRUPTED;
      }
    }
  }
  return EFI_SUCCESS;
}

UINTN SizeTableIndexOf(UINTN LocalIndex, BOOLEAN IsPeiDb) {
  CONST UINT8 *TokenTable = PartOf(IsPeiDb)->TokenTable;
  UINTN SizeTableIndex = 0;
  for (UINTN Index = 0; Index < LocalIndex; Index++) {
    if ((ReadUnalignedLe<UINT32>(TokenTable + Index * 4) & PCD_DATUM_TYPE_ALL_SET) == PCD_DATUM_TYPE_POINTER) {
      SizeTableIndex += 2;
    }
  }
  return SizeTableIndex;
}

namespace {

// Address of the MaxSize word of pointer token Index (0-based global); asserts that the token
// is a pointer datum.
UINT8 *SizeSlotOf(UINTN Index, UINT32 *Descriptor) {
  BOOLEAN IsPeiDb = Index < mPeiLocalTokenCount;
  UINTN LocalIndex = IsPeiDb ? Index : Index - mPeiLocalTokenCount;
  UINT32 LocalTokenNumber = LookupLocalTokenNumber(IsPeiDb, Index + 1);
  ASSERT((LocalTokenNumber & PCD_DATUM_TYPE_ALL_SET) == PCD_DATUM_TYPE_POINTER);
  *Descriptor = LocalTokenNumber;
  return PartOf(IsPeiDb)->SizeTable + SizeTableIndexOf(LocalIndex, IsPeiDb) * 2;
}

}  // namespace

UINTN GetPointerSize(UINTN Index, UINTN *MaxSize) {
  UINT32 LocalTokenNumber;
  UINT8 *Slot = SizeSlotOf(Index, &LocalTokenNumber);
  *MaxSize = ReadUnalignedLe<UINT16>(Slot);
  if ((LocalTokenNumber & PCD_TYPE_ALL_SET) == PCD_TYPE_VPD) return *MaxSize;
  return ReadUnalignedLe<UINT16>(Slot + 2);
}

BOOLEAN SetPointerSize(UINTN Index, UINTN *CurrentSize) {
  UINT32 LocalTokenNumber;
  UINT8 *Slot = SizeSlotOf(Index, &LocalTokenNumber);
  if ((LocalTokenNumber & PCD_TYPE_ALL_SET) == PCD_TYPE_VPD) {
    ASSERT(PCD_CASE_IMPOSSIBLE);
    return FALSE;
  }
  UINTN MaxSize = ReadUnalignedLe<UINT16>(Slot);
  if (*CurrentSize > MaxSize) {
    *CurrentSize = MaxSize;
    return FALSE;
  }
  WriteUnalignedLe<UINT16>(Slot + 2, static_cast<UINT16>(*CurrentSize));
  return TRUE;
}

UINTN EFIAPI PcdPointerTokenSize(UINTN TokenNumber) {
  UINTN MaxSize;
  return GetPointerSize(TokenNumber - 1, &MaxSize);
}

CONST EFI_GUID *EFIAPI FindGuidInTable(CONST UINT8 *Table, UINTN Length, CONST EFI_GUID *Guid) {
  ASSERT((((UINTN)Table) & 0x03) == 0);
  ASSERT((Length % sizeof(EFI_GUID)) == 0);
  UINT64 Low = ReadUnalignedLe<UINT64>(Guid);
  UINT64 High = ReadUnalignedLe<UINT64>(reinterpret_cast<CONST UINT8 *>(Guid) + 8);
  // Length is a whole number of entries, so the walk meets End exactly.
  for (CONST UINT8 *Entry = Table, *End = Table + Length; Entry != End; Entry += sizeof(EFI_GUID)) {
    if (ReadUnalignedLe<UINT64>(Entry) == Low && ReadUnalignedLe<UINT64>(Entry + 8) == High) {
      return reinterpret_cast<CONST EFI_GUID *>(Entry);
    }
  }
  return nullptr;
}

namespace {

UINT16 SpaceOfMapEntry(CONST PCD_PART *Part, UINTN Index) {
  return ReadUnalignedLe<UINT16>(Part->ExMap + Index * sizeof(PCD_EX_MAP_ENTRY) +
                                 OFFSET_OF(PCD_EX_MAP_ENTRY, SpaceGuidIndex));
}

}  // namespace

VOID PcdGroupExMapBySpace(PCD_PART *Part, PoolPtr<UINT16> &Storage) {
  Part->SpaceStart = nullptr;
  Part->ExMapBySpace = nullptr;
  if (Part->ExMapCount == 0) return;
  UINTN Spaces = Part->GuidCount;
  Storage = PoolPtr<UINT16>::AllocateZero(Spaces + 1 + Part->ExMapCount);
  if (!Storage) return;
  UINT16 *Start = Storage.Get();
  UINT16 *BySpace = Start + Spaces + 1;
  // A counting sort, stable, so each space keeps its entries in map order. Every entry's GUID
  // index is below GuidCount (checked with the maps), and counts fit 16 bits (at most
  // ExMapCount entries).
  for (UINTN Index = 0; Index < Part->ExMapCount; Index++) Start[SpaceOfMapEntry(Part, Index)]++;
  UINT16 Sum = 0;
  for (UINTN Space = 0; Space < Spaces; Space++) {
    UINT16 Count = Start[Space];
    Start[Space] = Sum;
    Sum = static_cast<UINT16>(Sum + Count);
  }
  // Each space's start now advances to its end, which is the next space's start: shifted back
  // by one place afterwards.
  for (UINTN Index = 0; Index < Part->ExMapCount; Index++) {
    BySpace[Start[SpaceOfMapEntry(Part, Index)]++] = static_cast<UINT16>(Index);
  }
  for (UINTN Space = Spaces; Space > 0; Space--) Start[Space] = Start[Space - 1];
  Start[0] = 0;
  Part->SpaceStart = Start;
  Part->ExMapBySpace = BySpace;
}

namespace {

// The first map entry of Part with ExNumber in the space at GUID-table index GuidIndex.
UINTN FindInExMap(CONST PCD_PART *Part, UINTN GuidIndex, UINT32 ExNumber) {
  auto Matches = [&](UINTN Index, UINTN *TokenNumber) {
    CONST UINT8 *Map = Part->ExMap + Index * sizeof(PCD_EX_MAP_ENTRY);
    if (ReadUnalignedLe<UINT32>(Map + OFFSET_OF(PCD_EX_MAP_ENTRY, ExNumber)) != ExNumber) return FALSE;
    *TokenNumber = ReadUnalignedLe<UINT16>(Map + OFFSET_OF(PCD_EX_MAP_ENTRY, TokenNumber));
    return TRUE;
  };
  UINTN TokenNumber = 0;
  if (Part->SpaceStart != nullptr) {
    for (UINTN Position = Part->SpaceStart[GuidIndex]; Position < Part->SpaceStart[GuidIndex + 1]; Position++) {
      if (Matches(Part->ExMapBySpace[Position], &TokenNumber)) return TokenNumber;
    }
    return 0;
  }
  for (UINTN Index = 0; Index < Part->ExMapCount; Index++) {
    if (SpaceOfMapEntry(Part, Index) == GuidIndex && Matches(Index, &TokenNumber)) return TokenNumber;
  }
  return 0;
}

}  // namespace

UINTN EFIAPI ExToTokenNumber(CONST EFI_GUID *Guid, UINT32 ExNumber) {
  if (!mPeiDatabaseEmpty) {
    CONST EFI_GUID *MatchGuid = FindGuidInTable(gPcdPeiPart.GuidTable, mPeiGuidTableSize, Guid);
    if (MatchGuid != nullptr) {
      UINTN GuidIndex = (reinterpret_cast<CONST UINT8 *>(MatchGuid) - gPcdPeiPart.GuidTable) / sizeof(EFI_GUID);
      UINTN TokenNumber = FindInExMap(&gPcdPeiPart, GuidIndex, ExNumber);
      if (TokenNumber != 0) return TokenNumber;
    }
  }
  CONST EFI_GUID *MatchGuid = FindGuidInTable(gPcdDxePart.GuidTable, mDxeGuidTableSize, Guid);
  ASSERT(MatchGuid != NULL);
  if (MatchGuid == nullptr) return 0;
  UINTN GuidIndex = (reinterpret_cast<CONST UINT8 *>(MatchGuid) - gPcdDxePart.GuidTable) / sizeof(EFI_GUID);
  UINTN TokenNumber = FindInExMap(&gPcdDxePart, GuidIndex, ExNumber);
  if (TokenNumber != 0) return TokenNumber;
  ASSERT(PCD_CASE_IMPOSSIBLE);
  return 0;
}

EFI_PCD_TYPE PcdTypeOf(UINT32 LocalTokenNumber) {
  switch (LocalTokenNumber & PCD_DATUM_TYPE_ALL_SET) {
    case PCD_DATUM_TYPE_UINT8:
      return (LocalTokenNumber & PCD_DATUM_TYPE_UINT8_BOOLEAN) != 0 ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case PCD_DATUM_TYPE_UINT16: return EFI_PCD_TYPE_16;
    case PCD_DATUM_TYPE_UINT32: return EFI_PCD_TYPE_32;
    case PCD_DATUM_TYPE_UINT64: return EFI_PCD_TYPE_64;
    case PCD_DATUM_TYPE_POINTER: return EFI_PCD_TYPE_PTR;
    default: ASSERT(PCD_CASE_IMPOSSIBLE); return EFI_PCD_TYPE_8;
  }
}

UINTN FindSkuDeltaRecord(CONST PCD_PART *Part, UINT64 SkuId) {
  if (Part->FullImage == nullptr) return 0;
  CONST UINT8 *Full = Part->FullImage;
  // The records were validated at entry: each lies inside the full image.
  for (UINTN Record = ALIGN_VALUE(UINTN{Part->ImageLength}, 8); Record < Part->FullImageSize;) {
    UINT64 RecordSku = ReadUnalignedLe<UINT64>(Full + Record + OFFSET_OF(PCD_SKU_DELTA_HEADER, SkuId));
    UINT64 BaseSku = ReadUnalignedLe<UINT64>(Full + Record + OFFSET_OF(PCD_SKU_DELTA_HEADER, BaseSkuId));
    if (RecordSku == SkuId && BaseSku == 0) return Record;
    Record =
        ALIGN_VALUE(Record + ReadUnalignedLe<UINT32>(Full + Record + OFFSET_OF(PCD_SKU_DELTA_HEADER, RecordLength)), 8);
  }
  return 0;
}

VOID ApplySkuDeltaRecord(PCD_PART *Part, UINTN Record) {
  CONST UINT8 *Full = Part->FullImage;
  UINT32 RecordLength = ReadUnalignedLe<UINT32>(Full + Record + OFFSET_OF(PCD_SKU_DELTA_HEADER, RecordLength));
  // Validated at entry: every patch lands on value bytes of the part.
  for (UINTN Entry = Record + sizeof(PCD_SKU_DELTA_HEADER); Entry < Record + RecordLength; Entry += 4) {
    UINT32 Patch = ReadUnalignedLe<UINT32>(Full + Entry);
    Part->Base[Patch & PCD_SKU_DELTA_OFFSET_MASK] = static_cast<UINT8>(Patch >> PCD_SKU_DELTA_VALUE_SHIFT);
  }
}
