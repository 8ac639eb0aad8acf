// Driver-health drivers of the emulated machine: drivers that publish the driver health
// protocol with the reports the machine description sets, so that the boot manager's repair of
// unhealthy controllers meets every kind of answer a driver can give, bad ones included.
//
//   [[device]]
//   kind = "driver-health"
//   name = "RAID Controller"         the controller's name, given by the component name protocols
//   component-name = "name2"         "name2" (RFC 4646 "en-US"), "name" (ISO 639-2 "eng"), "both"
//                                    or "none" (then the boot manager names it by its device path)
//   path = "PciRoot(0x0)/Pci(0x9,0x0)"   the controller's device path (default: a hardware
//                                    vendor node of the emulator and Ctrl(n), n counting from 0)
//   status = "repair-required"       healthy, repair-required, configuration-required,
//                                    reconnect-required, reboot-required, failed, or a number
//                                    (a status no driver should report)
//   repairs = 2                      repair-required: Repair calls before it is repaired
//   reconnects = 1                   reconnect-required: reconnects (stopped, then started
//                                    again) before it is repaired
//   then = "healthy"                 the status once repaired, configured or reconnected:
//                                    healthy, configuration-required, reboot-required or failed
//   never-healthy = false            true: repairs, configuration and reconnects never help
//   messages = ["Cache battery low"] the report's messages (HII strings of the driver's list)
//   message-list = "terminated"      "unterminated": the list has no terminating entry (1024
//                                    entries, all naming messages)
//   form = true                      false: the driver asks for configuration without a form:
//                                    no package list holds its form set, the report names none
//   disconnect-fails = false         true: Stop fails, so the controller cannot be disconnected
//   children = [{ name, status, repairs, reconnects, then, never-healthy, messages }]
//                                    child controllers, each with a report of its own
//
// A driver whose controller or child needs configuration registers a form set of GUID
// DriverHealthConfigureForm: one check box "Configured" kept in the variable "Configured" of a
// namespace of the driver's own. Its configuration requests are met once the box is saved
// checked. The driver is a driver-binding driver of its controller, so a reconnect stops and
// starts it; the driver as a whole reports the first unhealthy status of its controller and
// children.
#pragma once

#include "Machine/DeviceKinds.h"

#include <Uefi.h>

namespace Emulator {

class Platform;

// Registers the "driver-health" device kind.
void RegisterDriverHealthDeviceKind(DeviceKinds &Kinds);

namespace DriverHealth {
// The namespace of the "Configured" variable of driver Index (in build order).
EFI_GUID ConfigurationStoreGuid(uint32_t Index);
}  // namespace DriverHealth

}  // namespace Emulator
