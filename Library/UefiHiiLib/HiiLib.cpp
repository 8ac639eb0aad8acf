// HII protocol binding, package-list registration and removal, and handle listing.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "HiiLibInternal.h"

EFI_HII_DATABASE_PROTOCOL *gHiiDatabase = nullptr;
EFI_HII_STRING_PROTOCOL *gHiiString = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting = nullptr;
EFI_HII_FONT_PROTOCOL *gHiiFont = nullptr;
EFI_HII_IMAGE_PROTOCOL *gHiiImage = nullptr;

// Forgets the form browser that HiiBrowserExchange located (HiiConfig.cpp).
VOID HiiForgetFormBrowser();

namespace {
template <typename T>
EFI_STATUS Locate(EFI_GUID &Guid, T *&Interface) {
  VOID *Found = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&Guid, nullptr, &Found);
  Interface = EFI_ERROR(Status) ? nullptr : static_cast<T *>(Found);
  return Status;
}
}  // namespace

VOID HiiLibInitialize() {
  EFI_STATUS Status = Locate(gEfiHiiStringProtocolGuid, gHiiString);
  ASSERT_EFI_ERROR(Status);
  Status = Locate(gEfiHiiDatabaseProtocolGuid, gHiiDatabase);
  ASSERT_EFI_ERROR(Status);
  Status = Locate(gEfiHiiConfigRoutingProtocolGuid, gHiiConfigRouting);
  ASSERT_EFI_ERROR(Status);
  // Font and image support is optional: absent protocols leave the pointers null.
  Locate(gEfiHiiFontProtocolGuid, gHiiFont);
  Locate(gEfiHiiImageProtocolGuid, gHiiImage);
  HiiForgetFormBrowser();
}

EFI_HII_HANDLE HiiRegisterPackageList(CONST EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                      CONST VOID *CONST *Packages) {
  ASSERT((PackageListGuid != NULL));
  ASSERT((Packages != NULL));

  // The bytes of all packages without their 4-byte length prefixes.
  UINTN PackagesSize = 0;
  for (CONST VOID *CONST *Package = Packages; *Package != nullptr; Package++) {
    UINT32 Length = ReadUnaligned32(*Package);
    ASSERT((Length >= sizeof(UINT32)));
    if (Length < sizeof(UINT32)) return nullptr;
    PackagesSize += Length - sizeof(UINT32);
  }
  if (PackagesSize == 0) return nullptr;

  // The list: header, packages, end package; its length must fit the 32-bit header field.
  UINTN ListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackagesSize + sizeof(EFI_HII_PACKAGE_HEADER);
  if (ListSize > 0xFFFFFFFFU) return nullptr;
  PoolPtr<UINT8> List = PoolPtr<UINT8>::AllocateZero(ListSize);
  if (!List) return nullptr;
  auto *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.Get());
  CopyGuid(&Header->PackageListGuid, PackageListGuid);
  Header->PackageLength = static_cast<UINT32>(ListSize);

  UINT8 *Write = List.Get() + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  for (CONST VOID *CONST *Package = Packages; *Package != nullptr; Package++) {
    UINTN Length = ReadUnaligned32(*Package) - sizeof(UINT32);
    CopyMem(Write, static_cast<CONST UINT8 *>(*Package) + sizeof(UINT32), Length);
    Write += Length;
  }
  // The end package: length 4, type EFI_HII_PACKAGE_END.
  WriteUnaligned32(Write, (static_cast<UINT32>(EFI_HII_PACKAGE_END) << 24) | sizeof(EFI_HII_PACKAGE_HEADER));

  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_STATUS Status = gHiiDatabase->NewPackageList(gHiiDatabase, Header, DeviceHandle, &HiiHandle);
  return EFI_ERROR(Status) ? nullptr : HiiHandle;
}

EFI_HII_HANDLE EFIAPI HiiRegisterPackages(CONST EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  // The arguments become a null-terminated array of package pointers.
  VA_LIST Marker;
  UINTN Count = 0;
  VA_START(Marker, DeviceHandle);
  while (VA_ARG(Marker, CONST VOID *) != nullptr) Count++;
  VA_END(Marker);
  PoolPtr<CONST VOID *> Packages = PoolPtr<CONST VOID *>::AllocateZero(Count + 1);
  if (!Packages) return nullptr;
  VA_START(Marker, DeviceHandle);
  for (UINTN Index = 0; Index < Count; Index++) Packages[Index] = VA_ARG(Marker, CONST VOID *);
  VA_END(Marker);
  return HiiRegisterPackageList(PackageListGuid, DeviceHandle, Packages.Get());
}

VOID HiiUnregisterPackages(EFI_HII_HANDLE HiiHandle) {
  ASSERT((HiiHandle != NULL));
  EFI_STATUS Status = gHiiDatabase->RemovePackageList(gHiiDatabase, HiiHandle);
  ASSERT_EFI_ERROR(Status);
}

EFI_HII_HANDLE *HiiListPackageHandles() {
  UINTN Size = 0;
  EFI_HII_HANDLE Probe = nullptr;
  EFI_STATUS Status = gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &Probe);
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;

  // The reported handles and one more, zero-filled, so the array always ends with a null
  // handle; a reported size that is not a whole number of handles is rounded down to one.
  UINTN Count = Size / sizeof(EFI_HII_HANDLE) + 1;
  PoolPtr<EFI_HII_HANDLE> Handles = PoolPtr<EFI_HII_HANDLE>::AllocateZero(Count);
  if (!Handles) return nullptr;
  UINTN BufferSize = (Count - 1) * sizeof(EFI_HII_HANDLE);
  Status = gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &BufferSize, Handles.Get());
  if (EFI_ERROR(Status)) return nullptr;
  return Handles.Release();
}

EFI_STATUS HiiExportPackageList(EFI_HII_HANDLE HiiHandle, HiiExportFailure OnFailure, UINTN Room, PoolPtr<UINT8> &List,
                                UINTN &ListSize) {
  UINTN Size = 0;
  EFI_HII_PACKAGE_LIST_HEADER Probe;
  EFI_STATUS Status = gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, &Size, &Probe);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_VOLUME_CORRUPTED;

  UINTN Allocated;
  if (__builtin_add_overflow(Size, Room, &Allocated)) return EFI_OUT_OF_RESOURCES;
  PoolPtr<UINT8> Buffer = PoolPtr<UINT8>::Allocate(Allocated);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  UINTN ExportSize = Size;
  Status = gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, &ExportSize,
                                            reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.Get()));
  if (OnFailure == HiiExportFailure::Assert) {
    ASSERT_EFI_ERROR(Status);
  }
  if (EFI_ERROR(Status)) return Status;
  // A database that reports more bytes than it was given room for is not trusted further.
  if (ExportSize > Size) return EFI_VOLUME_CORRUPTED;
  List = static_cast<PoolPtr<UINT8> &&>(Buffer);
  ListSize = ExportSize;
  return EFI_SUCCESS;
}
