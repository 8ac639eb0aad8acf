// The device-path protocols the platform serves to firmware: utilities (size, duplicate,
// append, instances, node creation), to-text and from-text. All three work on paths checked by
// the device-path reader and return boot-services pool memory (EfiBootServicesData) allocated
// through the platform, so leak accounting sees what a caller fails to free.
//
// None of their members receives a This pointer, so they act on Platform::Active(): with no
// active platform every member returns null, 0 or FALSE.
#pragma once

#include "Core/Platform.h"

#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

namespace Emulator {

namespace DevicePathUtilities {
// Installs EFI_DEVICE_PATH_UTILITIES_PROTOCOL on a new handle.
EFI_STATUS Install(Platform &Machine);
const EFI_DEVICE_PATH_UTILITIES_PROTOCOL &Protocol();
}  // namespace DevicePathUtilities

namespace DevicePathToTextProtocol {
// Installs EFI_DEVICE_PATH_TO_TEXT_PROTOCOL on a new handle.
EFI_STATUS Install(Platform &Machine);
const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL &Protocol();
}  // namespace DevicePathToTextProtocol

namespace DevicePathFromTextProtocol {
// Installs EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL on a new handle.
EFI_STATUS Install(Platform &Machine);
const EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL &Protocol();
}  // namespace DevicePathFromTextProtocol

namespace DevicePathProtocols {
// Installs all three, each on a handle of its own.
EFI_STATUS Install(Platform &Machine);
}  // namespace DevicePathProtocols

}  // namespace Emulator
