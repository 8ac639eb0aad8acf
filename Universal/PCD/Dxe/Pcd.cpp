// Almanac: the DXE driver that serves the platform configuration database. The entry point
// builds the working database from the DXE image (the raw section of the driver's own file) and
// the PEI part (a hand-off block), validates both, prepares the callback lists, publishes the
// four protocol interfaces on one handle and arms the read-only variable lock.
#include "Service.h"

#include <Guid/HobList.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/VariableLock.h>

namespace {

constinit EFI_HANDLE mPcdHandle = nullptr;

// The HOB list, from the system configuration table; found at every entry (not cached across
// starts), since the PEI part lives inside it.
constinit VOID *mHobList = nullptr;

const PCD_PROTOCOL mPcdInstance = {
    .SetSku = DxePcdSetSku,
    .Get8 = DxePcdGet8,
    .Get16 = DxePcdGet16,
    .Get32 = DxePcdGet32,
    .Get64 = DxePcdGet64,
    .GetPtr = DxePcdGetPtr,
    .GetBool = DxePcdGetBool,
    .GetSize = DxePcdGetSizeMember,
    .Get8Ex = DxePcdGet8Ex,
    .Get16Ex = DxePcdGet16Ex,
    .Get32Ex = DxePcdGet32Ex,
    .Get64Ex = DxePcdGet64Ex,
    .GetPtrEx = DxePcdGetPtrEx,
    .GetBoolEx = DxePcdGetBoolEx,
    .GetSizeEx = DxePcdGetSizeEx,
    .Set8 = DxePcdSet8,
    .Set16 = DxePcdSet16,
    .Set32 = DxePcdSet32,
    .Set64 = DxePcdSet64,
    .SetPtr = DxePcdSetPtr,
    .SetBool = DxePcdSetBool,
    .Set8Ex = DxePcdSet8Ex,
    .Set16Ex = DxePcdSet16Ex,
    .Set32Ex = DxePcdSet32Ex,
    .Set64Ex = DxePcdSet64Ex,
    .SetPtrEx = DxePcdSetPtrEx,
    .SetBoolEx = DxePcdSetBoolEx,
    .CallbackOnSet = DxeRegisterCallBackOnSet,
    .CancelCallback = DxeUnRegisterCallBackOnSet,
    .GetNextToken = DxePcdGetNextToken,
    .GetNextTokenSpace = DxePcdGetNextTokenSpace,
};

// The token-space form: every member takes a GUID, so each is the extended implementation.
const EFI_PCD_PROTOCOL mEfiPcdInstance = {
    .SetSku = DxePcdSetSku,
    .Get8 = DxePcdGet8Ex,
    .Get16 = DxePcdGet16Ex,
    .Get32 = DxePcdGet32Ex,
    .Get64 = DxePcdGet64Ex,
    .GetPtr = DxePcdGetPtrEx,
    .GetBool = DxePcdGetBoolEx,
    .GetSize = DxePcdGetSizeEx,
    .Set8 = DxePcdSet8Ex,
    .Set16 = DxePcdSet16Ex,
    .Set32 = DxePcdSet32Ex,
    .Set64 = DxePcdSet64Ex,
    .SetPtr = DxePcdSetPtrEx,
    .SetBool = DxePcdSetBoolEx,
    .CallbackOnSet = DxeRegisterCallBackOnSet,
    .CancelCallback = DxeUnRegisterCallBackOnSet,
    .GetNextToken = DxePcdGetNextToken,
    .GetNextTokenSpace = DxePcdGetNextTokenSpace,
};

const GET_PCD_INFO_PROTOCOL mPcdInfoInstance = {
    .GetInfo = DxeGetPcdInfoGetInfo,
    .GetInfoEx = DxeGetPcdInfoGetInfoEx,
    .GetSku = DxeGetPcdInfoGetSku,
};

const EFI_GET_PCD_INFO_PROTOCOL mEfiPcdInfoInstance = {
    .GetInfo = DxeGetPcdInfoGetInfoEx,
    .GetSku = DxeGetPcdInfoGetSku,
};

// Protocol interfaces are installed as VOID *; the tables themselves are never written.
VOID *InterfaceOf(CONST VOID *Table) { return const_cast<VOID *>(Table); }

// Asks the variable-lock service to lock every read-only variable that backs a token, PEI part
// first. Runs once at entry and again whenever a variable-lock service is installed.
VOID EFIAPI VariableLockCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  EFI_VARIABLE_LOCK_PROTOCOL *VariableLock = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiVariableLockProtocolGuid, nullptr, reinterpret_cast<VOID **>(&VariableLock));
  if (EFI_ERROR(Status) || VariableLock == nullptr) return;
  const BOOLEAN Parts[] = {TRUE, FALSE};
  for (BOOLEAN IsPeiDb : Parts) {
    CONST PCD_PART *Part = PartOf(IsPeiDb);
    for (UINTN Index = 0; Index < Part->TokenCount; Index++) {
      UINT32 LocalTokenNumber = ReadUnalignedLe<UINT32>(Part->TokenTable + Index * 4);
      if ((LocalTokenNumber & PCD_TYPE_HII) == 0) continue;
      // Variable head fields: offsets and indices checked at entry.
      CONST UINT8 *Head = Part->Base + (LocalTokenNumber & LOCAL_TOKEN_NUMBER_OFFSET_MASK);
      if ((ReadUnalignedLe<UINT16>(Head + OFFSET_OF(VARIABLE_HEAD, PropertyFlags)) & VARIABLE_PROPERTY_READ_ONLY) ==
          0) {
        continue;
      }
      CONST CHAR16 *Name = reinterpret_cast<CONST CHAR16 *>(
          Part->StringTable + ReadUnalignedLe<UINT32>(Head + OFFSET_OF(VARIABLE_HEAD, NameOffset)));
      CONST EFI_GUID *Guid = reinterpret_cast<CONST EFI_GUID *>(
          Part->GuidTable + ReadUnalignedLe<UINT16>(Head + OFFSET_OF(VARIABLE_HEAD, GuidIndex)) * sizeof(EFI_GUID));
      Status = VariableLock->RequestLock(VariableLock, Name, Guid);
      ASSERT_EFI_ERROR(Status);
    }
  }
}

// A section of the driver's own file in the firmware volume it was loaded from; the caller
// owns the returned buffer. EFI_NOT_FOUND when the image has no volume or the section is absent.
EFI_STATUS ReadOwnSection(UINTN Instance, VOID **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&LoadedImage));
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status) || LoadedImage == nullptr || LoadedImage->DeviceHandle == nullptr) return EFI_NOT_FOUND;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  Status = gBS->HandleProtocol(LoadedImage->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid,
                               reinterpret_cast<VOID **>(&Volume));
  if (EFI_ERROR(Status) || Volume == nullptr) return EFI_NOT_FOUND;
  UINT32 AuthenticationStatus = 0;
  return Volume->ReadSection(Volume, &gPcdDxeFileGuid, EFI_SECTION_RAW, Instance, Buffer, Size, &AuthenticationStatus);
}

// The data and size of a GUID-extension HOB; FALSE when its length is below its own header.
BOOLEAN GuidHobData(VOID *Hob, UINT8 **Data, UINTN *Size) {
  UINT16 Length = GET_HOB_LENGTH(Hob);
  if (Length < sizeof(EFI_HOB_GUID_TYPE)) return FALSE;
  *Data = static_cast<UINT8 *>(GET_GUID_HOB_DATA(Hob));
  *Size = GET_GUID_HOB_DATA_SIZE(Hob);
  return TRUE;
}

// Everything the entry builds before anything becomes visible. On failure the owners free what
// was allocated, so a refused image leaves nothing behind.
struct STARTUP {
  PoolPtr<VOID> Section;     // the DXE full image
  PoolPtr<VOID> VpdSection;  // the vital-product-data region
  PoolPtr<UINT8> DxeDb;
  PoolPtr<UINT8> EmptyPeiDb;
  PoolPtr<UINT16> DxeSpaces;  // the map entries of each part grouped by token space
  PoolPtr<UINT16> PeiSpaces;
  PCD_PART Dxe{};
  PCD_PART Pei{};
};

EFI_STATUS BuildDatabase(STARTUP &Startup) {
  // The DXE image, and the optional vital-product-data region beside it.
  UINTN SectionSize;
  EFI_STATUS Status = ReadOwnSection(0, Startup.Section.OutPointer(), &SectionSize);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) return Status;
  UINTN VpdSize = 0;
  if (EFI_ERROR(ReadOwnSection(1, Startup.VpdSection.OutPointer(), &VpdSize))) {
    Startup.VpdSection.Reset();
    VpdSize = 0;
  }
  gPcdVpdBase = static_cast<CONST UINT8 *>(Startup.VpdSection.Get());
  gPcdVpdSize = VpdSize;

  // An image that is not a database of this format is refused: it is not served, and the
  // entry fails rather than halting the machine.
  CONST UINT8 *Section = static_cast<CONST UINT8 *>(Startup.Section.Get());
  if (Section == nullptr || SectionSize < sizeof(PCD_DATABASE_HEADER) ||
      !CompareGuid(reinterpret_cast<CONST EFI_GUID *>(Section), &gPcdDataBaseSignatureGuid)) {
    DEBUG((DEBUG_ERROR, "Almanac - the DXE database image has no database signature\n"));
    return EFI_VOLUME_CORRUPTED;
  }
  if (ReadUnalignedLe<UINT32>(Section + OFFSET_OF(PCD_DATABASE_HEADER, FormatVersion)) != PCD_DATABASE_FORMAT_VERSION) {
    DEBUG((DEBUG_ERROR, "Almanac - the DXE database image is not of format version %d\n", PCD_DATABASE_FORMAT_VERSION));
    return EFI_INCOMPATIBLE_VERSION;
  }
  UINT32 ImageLength;
  UINT32 ZeroAreaSize;
  PcdReadImageLengths(Section, SectionSize, &ImageLength, &ZeroAreaSize);
  UINTN WorkingSize = UINTN{ImageLength} + ZeroAreaSize;
  if (ImageLength < sizeof(PCD_DATABASE_HEADER) || ImageLength > SectionSize || WorkingSize > PCD_MAXIMUM_PART_SIZE) {
    DEBUG((DEBUG_ERROR, "Almanac - the DXE database image is corrupt\n"));
    return EFI_VOLUME_CORRUPTED;
  }

  // The working DXE part: the initialised image, then zeros for the zero-initialised storage.
  UINT8 *AlmanacDb = static_cast<UINT8 *>(AllocateZeroPool(WorkingSize));
  ASSERT(AlmanacDb != NULL);
  if (AlmanacDb == nullptr) return EFI_OUT_OF_RESOURCES;
  Startup.DxeDb.Reset(AlmanacDb);
  CopyMem(AlmanacDb, Section, ImageLength);
  Status = PcdValidatePart(AlmanacDb, WorkingSize, Section, SectionSize, TRUE, &Startup.Dxe);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Almanac - the DXE database image is corrupt\n"));
    return Status;
  }

  // The PEI part lives in the first hand-off block, its full image in the second.
  VOID *PeiHob = mHobList != nullptr ? GetNextGuidHob(&gPcdDataBaseHobGuid, mHobList) : nullptr;
  if (PeiHob != nullptr) {
    UINT8 *PeiData;
    UINTN PeiSize;
    UINT8 *FullData = nullptr;
    UINTN FullSize = 0;
    if (!GuidHobData(PeiHob, &PeiData, &PeiSize)) return EFI_VOLUME_CORRUPTED;
    VOID *FullHob = GetNextGuidHob(&gPcdDataBaseHobGuid, GET_NEXT_HOB(PeiHob));
    if (FullHob != nullptr && !GuidHobData(FullHob, &FullData, &FullSize)) return EFI_VOLUME_CORRUPTED;
    Status = PcdValidatePart(PeiData, PeiSize, FullData, FullSize, FALSE, &Startup.Pei);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Almanac - the PEI database part is corrupt\n"));
      return Status;
    }
  } else {
    // No PEI part: an all-zero header, all counts 0.
    UINT8 *Empty = static_cast<UINT8 *>(AllocateZeroPool(sizeof(PCD_DATABASE_HEADER)));
    Startup.EmptyPeiDb.Reset(Empty);
    if (Empty == nullptr) {
      // The empty part becomes mPcdDatabase.PeiDb; its allocation failing is that pointer's
      // assertion.
      PcdAssertFailed(__FILE__, __LINE__, "mPcdDatabase.PeiDb != ((void *) 0)");
    }
    Startup.Pei.Base = Empty;
    Startup.Pei.Size = sizeof(PCD_DATABASE_HEADER);
    Startup.Pei.TokenTable = Startup.Pei.ExMap = Startup.Pei.GuidTable = Startup.Pei.SkuTable = Empty;
    Startup.Pei.StringTable = Startup.Pei.SizeTable = Empty;
  }
  Status = PcdValidateExMaps(&Startup.Pei, &Startup.Dxe);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Almanac - the extended-token maps are corrupt\n"));
    return Status;
  }
  PcdGroupExMapBySpace(&Startup.Pei, Startup.PeiSpaces);
  PcdGroupExMapBySpace(&Startup.Dxe, Startup.DxeSpaces);
  return EFI_SUCCESS;
}

VOID ComputeDerivedCounts() {
  mPeiLocalTokenCount = gPcdPeiPart.TokenCount;
  mDxeLocalTokenCount = gPcdDxePart.TokenCount;
  mPcdTotalTokenCount = mPeiLocalTokenCount + mDxeLocalTokenCount;
  mPeiNexTokenCount = mPeiLocalTokenCount - gPcdPeiPart.ExMapCount;
  mDxeNexTokenCount = mDxeLocalTokenCount - gPcdDxePart.ExMapCount;
  mPeiExMapTableSize = gPcdPeiPart.ExMapCount * sizeof(PCD_EX_MAP_ENTRY);
  mDxeExMapTableSize = gPcdDxePart.ExMapCount * sizeof(PCD_EX_MAP_ENTRY);
  mPeiGuidTableSize = gPcdPeiPart.GuidCount * sizeof(EFI_GUID);
  mDxeGuidTableSize = gPcdDxePart.GuidCount * sizeof(EFI_GUID);
  mPeiExMapTableEmpty = gPcdPeiPart.ExMapCount == 0;
  mDxeExMapTableEmpty = gPcdDxePart.ExMapCount == 0;
  mPeiDatabaseEmpty = mPeiLocalTokenCount == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  // Base binding: the debug port, the firmware tables, the device-path utilities protocol
  // (bound for the libraries; the driver itself makes no use of it), then runtime services.
  DebugPortProbe();
  UefiBootServicesTableBind(ImageHandle, SystemTable);
  DevicePathLibBind();
  UefiRuntimeServicesTableBind();
  mHobList = nullptr;
  EFI_STATUS HobStatus = EfiGetSystemConfigurationTable(&gEfiHobListGuid, &mHobList);
  ASSERT_EFI_ERROR(HobStatus);
  ASSERT(mHobList != NULL);

  mPcdHandle = nullptr;
  PcdResetServiceState();
  PcdInitializeLock();

  VOID *Existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, &Existing))) {
    DebugAssert(__FILE__, __LINE__, "&gPcdProtocolGuid already installed in database");
  }

  // Build and check everything first; nothing is published unless both parts are sound.
  STARTUP Startup;
  EFI_STATUS Status = BuildDatabase(Startup);
  if (EFI_ERROR(Status)) return Status;

  mPcdDatabase.DxeDb = Startup.DxeDb.Release();
  ASSERT(mPcdDatabase.DxeDb != NULL);
  Startup.Section.Release();     // the DXE full image stays for the whole boot
  Startup.VpdSection.Release();  // so does the vital-product-data region
  Startup.DxeSpaces.Release();   // and the grouped maps
  Startup.PeiSpaces.Release();
  gPcdDxePart = Startup.Dxe;
  gPcdPeiPart = Startup.Pei;
  mPcdDatabase.PeiDb = gPcdPeiPart.Base;
  // Without a hand-off block the PEI part is the empty header allocated here.
  BOOLEAN PeiPartFound = Startup.EmptyPeiDb.Get() == nullptr;
  Startup.EmptyPeiDb.Release();
  ASSERT(mPcdDatabase.PeiDb != NULL);

  if (PeiPartFound) {
    UINT64 PeiSku = ReadUnalignedLe<UINT64>(mPcdDatabase.PeiDb + OFFSET_OF(PCD_DATABASE_HEADER, CurrentSkuId));
    if (PeiSku != 0) {
      // The earlier phase chose a SKU and patched its own part; patch the DXE part to match.
      Status = ApplySkuDeltas(PeiSku, FALSE);
      ASSERT_EFI_ERROR(Status);
    }
    // The SKU in force is the earlier phase's choice, the default SKU included.
    WriteUnalignedLe<UINT64>(mPcdDatabase.DxeDb + OFFSET_OF(PCD_DATABASE_HEADER, CurrentSkuId), PeiSku);
  }

  ComputeDerivedCounts();
  gPcdTokenSpaceCount = 0;
  gPcdTokenSpaceList = static_cast<CONST EFI_GUID **>(
      AllocateZeroPool((gPcdPeiPart.ExMapCount + gPcdDxePart.ExMapCount + 1) * sizeof(EFI_GUID *)));
  ASSERT(gPcdTokenSpaceList != NULL);

  // One empty callback list per token (one spare head keeps the allocation non-empty).
  mCallbackFnTable = static_cast<LIST_ENTRY *>(AllocatePool((mPcdTotalTokenCount + 1) * sizeof(LIST_ENTRY)));
  ASSERT(mCallbackFnTable != NULL);
  for (UINTN Index = 0; Index < mPcdTotalTokenCount + 1; Index++) InitializeListHead(&mCallbackFnTable[Index]);

  // Both installations use the same handle, so all four interfaces end on one handle.
  Status = gBS->InstallMultipleProtocolInterfaces(&mPcdHandle, &gPcdProtocolGuid, InterfaceOf(&mPcdInstance),
                                                  &gEfiPcdProtocolGuid, InterfaceOf(&mEfiPcdInstance), nullptr);
  ASSERT_EFI_ERROR(Status);
  Status =
      gBS->InstallMultipleProtocolInterfaces(&mPcdHandle, &gPcdInfoProtocolGuid, InterfaceOf(&mPcdInfoInstance),
                                             &gEfiGetPcdInfoProtocolGuid, InterfaceOf(&mEfiPcdInfoInstance), nullptr);
  ASSERT_EFI_ERROR(Status);

  // Lock read-only variables now if a lock service is already there, and whenever one appears.
  EFI_EVENT Event = nullptr;
  EFI_STATUS EventStatus = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, VariableLockCallBack, nullptr, &Event);
  ASSERT_EFI_ERROR(EventStatus);
  VOID *Registration = nullptr;
  EventStatus = gBS->RegisterProtocolNotify(&gEfiVariableLockProtocolGuid, Event, &Registration);
  ASSERT_EFI_ERROR(EventStatus);
  gBS->SignalEvent(Event);
  return Status;
}
