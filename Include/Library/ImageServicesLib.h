// The firmware services an image binds at the start of its entry point, in one call and in one
// order for every image.
#pragma once
#include <Uefi.h>

// What an image binds besides the debug port, the image handle, the system table, boot
// services and runtime services, which every caller gets.
enum IMAGE_SERVICE : UINT32 {
  ImageServiceDevicePath = 1U << 0,  // the device-path utilities protocol (DevicePathLibBind)
  ImageServiceHii = 1U << 1,         // the HII string, database and routing protocols (HiiLibInitialize)
  ImageServiceDxe = 1U << 2,         // the DXE services table (DxeServicesTableBind)
  ImageServiceHobList = 1U << 3,     // the hand-off block list (HobLibBind)
};

// Probes the debug port first, so that nothing prints before it and every later step can
// assert through it; then records gImageHandle, gST, gBS and gRT; then binds each service of
// Services (IMAGE_SERVICE bits) in the order of the bits: device paths, HII, DXE services, HOB
// list. A service that cannot be bound is reported by its own assertion, and the steps after it
// still run.
VOID ImageServicesBind(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, UINT32 Services);
