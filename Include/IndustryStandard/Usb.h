// USB standard definitions: the setup packet, the standard descriptors, request codes and the
// class codes the firmware looks at. All layouts are packed, as they travel on the bus.
#pragma once
#include <Base.h>

// Class codes (bInterfaceClass / bDeviceClass).
#define USB_CLASS_AUDIO 0x01
#define USB_CLASS_CDCCONTROL 0x02
#define USB_CLASS_HID 0x03
#define USB_CLASS_PHYSICAL 0x05
#define USB_CLASS_IMAGE 0x06
#define USB_CLASS_PRINTER 0x07
#define USB_CLASS_MASS_STORAGE 0x08
#define USB_CLASS_HUB 0x09
#define USB_CLASS_CDCDATA 0x0A
#define USB_CLASS_SMART_CARD 0x0B
#define USB_CLASS_CONTENT_SECURITY 0x0D
#define USB_CLASS_VIDEO 0x0E
#define USB_CLASS_DIAGNOSTIC 0xDC
#define USB_CLASS_WIRELESS 0xE0
#define USB_CLASS_MISCELLANEOUS 0xEF
#define USB_CLASS_APPLICATION_SPECIFIC 0xFE
#define USB_CLASS_VENDOR_SPECIFIC 0xFF

// Mass storage subclasses and protocols.
#define USB_MASS_STORE_RBC 0x01
#define USB_MASS_STORE_8020I 0x02
#define USB_MASS_STORE_QIC 0x03
#define USB_MASS_STORE_UFI 0x04
#define USB_MASS_STORE_8070I 0x05
#define USB_MASS_STORE_SCSI 0x06
#define USB_MASS_STORE_CBI0 0x00
#define USB_MASS_STORE_CBI1 0x01
#define USB_MASS_STORE_BOT 0x50

// HID boot interface subclass and protocols.
#define USB_HID_SUBCLASS_BOOT 0x01
#define USB_HID_PROTOCOL_KEYBOARD 0x01
#define USB_HID_PROTOCOL_MOUSE 0x02

// Descriptor types.
#define USB_DESC_TYPE_DEVICE 0x01
#define USB_DESC_TYPE_CONFIG 0x02
#define USB_DESC_TYPE_STRING 0x03
#define USB_DESC_TYPE_INTERFACE 0x04
#define USB_DESC_TYPE_ENDPOINT 0x05
#define USB_DESC_TYPE_INTERFACE_ASSOCIATION 0x0B
#define USB_DESC_TYPE_BOS 0x0F
#define USB_DESC_TYPE_HID 0x21
#define USB_DESC_TYPE_REPORT 0x22
#define USB_DESC_TYPE_CS_INTERFACE 0x24
#define USB_DESC_TYPE_CS_ENDPOINT 0x25

// Standard requests (bRequest).
#define USB_REQ_GET_STATUS 0x00
#define USB_REQ_CLEAR_FEATURE 0x01
#define USB_REQ_SET_FEATURE 0x03
#define USB_REQ_SET_ADDRESS 0x05
#define USB_REQ_GET_DESCRIPTOR 0x06
#define USB_REQ_SET_DESCRIPTOR 0x07
#define USB_REQ_GET_CONFIG 0x08
#define USB_REQ_SET_CONFIG 0x09
#define USB_REQ_GET_INTERFACE 0x0A
#define USB_REQ_SET_INTERFACE 0x0B
#define USB_REQ_SYNCH_FRAME 0x0C

// Request type bits (bmRequestType): direction, type and recipient.
#define USB_REQ_TYPE_DIR_IN 0x80
#define USB_REQ_TYPE_STANDARD 0x00
#define USB_REQ_TYPE_CLASS 0x20
#define USB_REQ_TYPE_VENDOR 0x40
#define USB_TARGET_DEVICE 0x00
#define USB_TARGET_INTERFACE 0x01
#define USB_TARGET_ENDPOINT 0x02
#define USB_TARGET_OTHER 0x03

// Endpoint address direction bit and transfer types (bmAttributes bits 0..1).
#define USB_ENDPOINT_DIR_IN 0x80
#define USB_ENDPOINT_CONTROL 0x00
#define USB_ENDPOINT_ISO 0x01
#define USB_ENDPOINT_BULK 0x02
#define USB_ENDPOINT_INTERRUPT 0x03
#define USB_ENDPOINT_TYPE_MASK 0x03

// The language id of US English, the usual first entry of string descriptor 0.
#define USB_US_LANG_ID 0x0409

#pragma pack(push, 1)

// Setup packet of a control transfer.
struct USB_DEVICE_REQUEST {
  UINT8 RequestType;
  UINT8 Request;
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
};
static_assert(sizeof(USB_DEVICE_REQUEST) == 8);

// Device descriptor.
struct USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(OFFSET_OF(USB_DEVICE_DESCRIPTOR, IdVendor) == 8);
static_assert(OFFSET_OF(USB_DEVICE_DESCRIPTOR, StrManufacturer) == 14);

// Configuration descriptor; TotalLength covers the interface and endpoint descriptors after it.
struct USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  UINT8 MaxPower;
};
static_assert(sizeof(USB_CONFIG_DESCRIPTOR) == 9);

// Interface descriptor.
struct USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);

// Endpoint descriptor.
struct USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 EndpointAddress;
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);
static_assert(OFFSET_OF(USB_ENDPOINT_DESCRIPTOR, MaxPacketSize) == 4);

// String descriptor: Length bytes in all, UTF-16LE text (not terminated) after the header.
struct EFI_USB_STRING_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  CHAR16 String[1];
};
static_assert(sizeof(EFI_USB_STRING_DESCRIPTOR) == 4);
static_assert(OFFSET_OF(EFI_USB_STRING_DESCRIPTOR, String) == 2);

#pragma pack(pop)

typedef USB_DEVICE_REQUEST EFI_USB_DEVICE_REQUEST;
typedef USB_DEVICE_DESCRIPTOR EFI_USB_DEVICE_DESCRIPTOR;
typedef USB_CONFIG_DESCRIPTOR EFI_USB_CONFIG_DESCRIPTOR;
typedef USB_INTERFACE_DESCRIPTOR EFI_USB_INTERFACE_DESCRIPTOR;
typedef USB_ENDPOINT_DESCRIPTOR EFI_USB_ENDPOINT_DESCRIPTOR;
