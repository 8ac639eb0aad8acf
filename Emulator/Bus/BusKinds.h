// The device kinds of the emulated buses, for the machine description:
//
//   pci-root   uid                                   a PCI root bridge (made implicitly by
//                                                    any controller that names its uid)
//   pci        root, device, function, vendor-id, device-id, class-code   a plain function
//   ahci       PCI fields, drives = [{port, model, serial, DISK}]
//   ata        PCI fields, drives = [{channel, device, model, serial, DISK}]   (IDE)
//   scsi       PCI fields, targets = [{target, lun, vendor, product, revision, DISK}]
//   sd, emmc   PCI fields, cards = [{slot, manufacturer-id, name, serial, DISK}]
//   nvme       PCI fields, model, serial, firmware, namespaces = [{id, eui64, DISK}]
//   usb        PCI fields, devices = [{port, vendor-id, product-id, class (the interface's),
//              device-class (0xCCSSPP: class, sub-class and protocol in the device
//              descriptor; 0 by default), interface (its number, 0 by default), manufacturer,
//              product, serial, strings = [{language, manufacturer, product, serial}],
//              no-strings, DISK, devices (a hub's, as for the controller)}]
//   network    PCI fields, mac, vlan, boot = ["pxe4", "pxe6", "http4", "http6"], uri, image,
//              serves ("image", or "disk-image": served as a RAM disk)
//   load-file  PCI fields, name, image: a boot agent, Pci(..)/<name> with the load-file protocol
//   serial     PCI fields, baud, data-bits, parity, stop-bits, isa-uid (an ISA-style COM port:
//              Acpi(PNP0501,uid) between the PCI and the UART node), backend ("loopback",
//              "file" or "pty"), output (file backend: the file; pty: a link made to the terminal)
//
// PCI fields: root (uid, default 0), device, function (default 0), vendor-id, device-id.
// DISK: image (file; relative to the machine file's folder), create-size (bytes: the image is
// made, zero-filled, when missing), or memory (bytes of a zeroed in-memory disk); block-size,
// read-only, removable.
#pragma once

#include "Machine/DeviceKinds.h"

namespace Emulator::Bus {

void RegisterBusDeviceKinds(DeviceKinds &Kinds);

}  // namespace Emulator::Bus
