// The binding every image's entry point starts with.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/HobLib.h>
#include <Library/ImageServicesLib.h>
#include <Library/UefiLib.h>

// Sets up the library state an image relies on, in a fixed order: debug port, boot services table,
// runtime services table, and then just those optional services whose bits are set in Services.
VOID ImageServicesBind(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, UINT32 Services) {
  DebugPortProbe();
  UefiBootServicesTableBind(ImageHandle, SystemTable);
  UefiRuntimeServicesTableBind();
  if ((Services & ImageServiceDevicePath) != 0) DevicePathLibBind();
  if ((Services & ImageServiceHii) != 0) HiiLibInitialize();
  if ((Services & ImageServiceDxe) != 0) DxeServicesTableBind();
  if ((Services & ImageServiceHobList) != 0) HobLibBind();
}
