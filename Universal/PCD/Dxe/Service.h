// Almanac internals: the working configuration database, its derived counts, and the workers
// that the protocol members are built on. The database shape is validated once by
// PcdValidateDatabase at entry; everything here relies on that validation and never re-checks
// offsets taken from the images.
#pragma once
#include <Uefi.h>
#include <Guid/PcdDataBaseSignatureGuid.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>
#include <Protocol/GetPcdInfo.h>
#include <Protocol/Pcd.h>
#include <Protocol/PcdInfo.h>
#include <Protocol/PiPcd.h>

// Failed assertions of the driver report through an EFIAPI function: the protocol members are
// EFIAPI, and a call from them into a function of the host's convention (DebugAssert) would make
// every call save and restore the registers that convention may clobber, although the report
// never returns. The report itself is DebugAssert's, with the same text.
[[noreturn]] __attribute__((noinline, cold)) VOID EFIAPI PcdAssertFailed(CONST CHAR8 *FileName, UINTN LineNumber,
                                                                         CONST CHAR8 *Description);
#include <Library/DebugLib.h>
#undef ASSERT
#define ASSERT(...)                                                        \
  do {                                                                     \
    if (!(__VA_ARGS__)) {                                                  \
      PcdAssertFailed(__FILE__, __LINE__, DEBUG_ASSERT_TEXT(__VA_ARGS__)); \
    }                                                                      \
  } while (FALSE)

// A part larger than this cannot be addressed by descriptors (largest storage offset plus the
// largest buffer), so a header that claims more is corrupt.
#define PCD_MAXIMUM_PART_SIZE (LOCAL_TOKEN_NUMBER_OFFSET_MASK + 1ULL + 0x10000ULL)

// Condition of the assertions that report an impossible case.
// clang-format off
#define PCD_CASE_IMPOSSIBLE ((BOOLEAN)(0==1))
// clang-format on

// Variable attributes used when a variable-backed token creates its variable and its head asks
// for none: non-volatile, boot-service and runtime access.
#define PCD_DEFAULT_VARIABLE_ATTRIBUTES 0x00000007U

// The two working parts.
struct PCD_DATABASE {
  UINT8 *PeiDb;
  UINT8 *DxeDb;
};

// What the driver keeps of one part after validation: the part's base and the addresses of its
// tables. All addresses point into the part; the validated extents are recorded alongside.
struct PCD_PART {
  UINT8 *Base;  // working part (PEI: inside the HOB list; DXE: private copy)
  UINTN Size;   // ImageLength + ZeroAreaSize
  UINT32 ImageLength;
  CONST UINT8 *TokenTable;  // TokenCount descriptors
  CONST UINT8 *ExMap;       // ExMapCount map entries
  CONST UINT8 *GuidTable;   // GuidCount GUIDs
  UINT8 *StringTable;
  UINT8 *SizeTable;        // MaxSize, CurrentSize pairs
  CONST UINT8 *SkuTable;   // count, then ids (consulted for the DXE part only)
  CONST UINT8 *NameTable;  // null when the part carries no names
  UINT16 TokenCount;
  UINT16 ExMapCount;
  UINT16 GuidCount;
  CONST UINT8 *FullImage;  // image with the SKU delta records, or null
  UINTN FullImageSize;
  // The map entries grouped by token space, for the lookups by GUID: the entries of the space
  // at GUID index G are ExMapBySpace[SpaceStart[G]] up to ExMapBySpace[SpaceStart[G + 1]], in
  // map order. Both null when there is no map or no memory for the grouping (lookups then scan
  // the whole map).
  CONST UINT16 *SpaceStart;    // GuidCount + 1 positions
  CONST UINT16 *ExMapBySpace;  // ExMapCount map indices
};

// Callback registration: the list link, then the function. A cancelled registration whose
// list is being notified keeps its link with a null function until the notification ends.
struct CALLBACK_FN_ENTRY {
  LIST_ENTRY Node;
  PCD_PROTOCOL_CALLBACK CallbackFn;
};
static_assert(sizeof(CALLBACK_FN_ENTRY) == 24);

extern PCD_DATABASE mPcdDatabase;
extern PCD_PART gPcdPeiPart;
extern PCD_PART gPcdDxePart;
extern CONST UINT8 *gPcdVpdBase;  // vital-product-data region (read-only)
extern UINTN gPcdVpdSize;

// Derived counts, fixed after start-up.
extern UINTN mPcdTotalTokenCount;
extern UINTN mPeiLocalTokenCount;
extern UINTN mDxeLocalTokenCount;
extern UINTN mPeiNexTokenCount;
extern UINTN mDxeNexTokenCount;
extern UINTN mPeiExMapTableSize;
extern UINTN mDxeExMapTableSize;
extern UINTN mPeiGuidTableSize;
extern UINTN mDxeGuidTableSize;
extern BOOLEAN mPeiExMapTableEmpty;
extern BOOLEAN mDxeExMapTableEmpty;
extern BOOLEAN mPeiDatabaseEmpty;

extern EFI_LOCK mPcdDatabaseLock;
extern LIST_ENTRY *mCallbackFnTable;
extern CONST EFI_GUID **gPcdTokenSpaceList;  // filled on first GetNextTokenSpace
extern UINTN gPcdTokenSpaceCount;

// ---- Image validation (Database.cpp) ------------------------------------------------------

// Checks one part's layout: header, tables, every descriptor and its storage, names, and the
// SKU delta records of FullImage, all inside Part->Size bytes, and that nothing a set or a SKU
// change writes overlaps what addressing relies on. Fills *Part on success.
// EFI_VOLUME_CORRUPTED: the layout reaches outside the part or contradicts itself.
// EFI_OUT_OF_RESOURCES: no memory for the check.
EFI_STATUS PcdValidatePart(UINT8 *Base, UINTN Size, CONST UINT8 *FullImage, UINTN FullImageSize, BOOLEAN IsDxe,
                           PCD_PART *Part);
// Checks the extended-token maps of both parts against the global numbering.
EFI_STATUS PcdValidateExMaps(CONST PCD_PART *Pei, CONST PCD_PART *Dxe);
// Groups the map entries of a part whose maps were validated by token space (SpaceStart and
// ExMapBySpace); Storage receives the pool buffer that holds the grouping.
VOID PcdGroupExMapBySpace(PCD_PART *Part, PoolPtr<UINT16> &Storage);
// Reads the header fields a caller needs before the part is validated; FALSE when Size is
// below a header. The image must still be validated before use.
BOOLEAN PcdReadImageLengths(CONST UINT8 *Image, UINTN Size, UINT32 *ImageLength, UINT32 *ZeroAreaSize);

// ---- Accessors (Database.cpp) -------------------------------------------------------------

inline BOOLEAN IsPeiToken(UINTN TokenNumber) { return TokenNumber < mPeiLocalTokenCount + 1; }
inline PCD_PART *PartOf(BOOLEAN IsPeiDb) { return IsPeiDb ? &gPcdPeiPart : &gPcdDxePart; }

// The getters' path is kept free of calls into code of the host's own calling convention: the
// members are EFIAPI, and a call from them into a function of another convention costs a save
// and restore of every register that convention lets the callee clobber. Hence the inline
// accessors here and the EFIAPI slow paths.

// Descriptor of the 1-based global token TokenNumber of the given part.
inline UINT32 LookupLocalTokenNumber(BOOLEAN IsPeiDb, UINTN TokenNumber) {
  UINTN LocalIndex = TokenNumber - 1 - (IsPeiDb ? 0 : mPeiLocalTokenCount);
  return ReadUnalignedLe<UINT32>(PartOf(IsPeiDb)->TokenTable + LocalIndex * 4);
}

UINTN SizeTableIndexOf(UINTN LocalIndex, BOOLEAN IsPeiDb);
UINTN GetPointerSize(UINTN Index, UINTN *MaxSize);
BOOLEAN SetPointerSize(UINTN Index, UINTN *CurrentSize);
// Current size of a pointer token (its maximum for VPD).
UINTN EFIAPI PcdPointerTokenSize(UINTN TokenNumber);

// Byte size of a token's value: its datum size, or for a buffer its current size; 0 for a number
// outside the database, for which nothing is read.
inline UINTN DxePcdGetSize(UINTN TokenNumber) {
  if (TokenNumber == 0 || TokenNumber > mPcdTotalTokenCount) return 0;
  UINT32 LocalTokenNumber = LookupLocalTokenNumber(IsPeiToken(TokenNumber), TokenNumber);
  UINTN Size = (LocalTokenNumber & PCD_DATUM_TYPE_ALL_SET) >> PCD_DATUM_TYPE_SHIFT;
  return Size != 0 ? Size : PcdPointerTokenSize(TokenNumber);
}
UINTN EFIAPI ExToTokenNumber(CONST EFI_GUID *Guid, UINT32 ExNumber);
CONST EFI_GUID *EFIAPI FindGuidInTable(CONST UINT8 *Table, UINTN Length, CONST EFI_GUID *Guid);
EFI_PCD_TYPE PcdTypeOf(UINT32 LocalTokenNumber);
// Patches the working part with SkuId's delta record from its full image; FALSE when the full
// image has no record for SkuId relative to the default SKU.
BOOLEAN ApplySkuDeltasToPart(PCD_PART *Part, UINT64 SkuId);

// ---- Token value access (Service.cpp) -----------------------------------------------------

VOID PcdInitializeLock();
VOID *EFIAPI GetWorker(UINTN TokenNumber, UINTN GetSize);
VOID *EFIAPI ExGetWorker(CONST EFI_GUID *Guid, UINT32 ExNumber, UINTN GetSize);
EFI_STATUS SetWorker(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN PtrType);
EFI_STATUS ExSetWorker(UINT32 ExNumber, CONST EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN PtrType);
EFI_STATUS SetHiiVariable(EFI_GUID *Guid, CHAR16 *Name, UINT32 Attributes, CONST VOID *Data, UINTN DataSize,
                          UINTN VariableOffset);
VOID BuildDefaultVariable(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINTN *Size, UINT8 *Buffer);

// ---- SKU selection, callbacks, enumeration (Service.cpp) ----------------------------------

EFI_STATUS ApplySkuDeltas(UINT64 SkuId, BOOLEAN IsPeiDb);
VOID InvokeCallbacks(UINT32 ExNumber, CONST EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size);
VOID PcdResetServiceState();

// Protocol members.
VOID EFIAPI DxePcdSetSku(UINTN SkuId);
UINT8 EFIAPI DxePcdGet8(UINTN TokenNumber);
UINT16 EFIAPI DxePcdGet16(UINTN TokenNumber);
UINT32 EFIAPI DxePcdGet32(UINTN TokenNumber);
UINT64 EFIAPI DxePcdGet64(UINTN TokenNumber);
VOID *EFIAPI DxePcdGetPtr(UINTN TokenNumber);
BOOLEAN EFIAPI DxePcdGetBool(UINTN TokenNumber);
UINTN EFIAPI DxePcdGetSizeMember(UINTN TokenNumber);
UINT8 EFIAPI DxePcdGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT16 EFIAPI DxePcdGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT32 EFIAPI DxePcdGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT64 EFIAPI DxePcdGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
VOID *EFIAPI DxePcdGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
BOOLEAN EFIAPI DxePcdGetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINTN EFIAPI DxePcdGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
EFI_STATUS EFIAPI DxePcdSet8(UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI DxePcdSet16(UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI DxePcdSet32(UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI DxePcdSet64(UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI DxePcdSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI DxePcdSetBool(UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI DxePcdSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value);
EFI_STATUS EFIAPI DxePcdSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value);
EFI_STATUS EFIAPI DxePcdSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value);
EFI_STATUS EFIAPI DxePcdSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value);
EFI_STATUS EFIAPI DxePcdSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI DxePcdSetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI DxeRegisterCallBackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                           PCD_PROTOCOL_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI DxeUnRegisterCallBackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                             PCD_PROTOCOL_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI DxePcdGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber);
EFI_STATUS EFIAPI DxePcdGetNextTokenSpace(CONST EFI_GUID **Guid);
EFI_STATUS EFIAPI DxeGetPcdInfoGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
EFI_STATUS EFIAPI DxeGetPcdInfoGetInfoEx(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
UINTN EFIAPI DxeGetPcdInfoGetSku();
