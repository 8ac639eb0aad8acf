// USB I/O protocol: transfers to one USB interface and its descriptors.
#pragma once
#include <Uefi/UefiBaseType.h>
#include <IndustryStandard/Usb.h>

// Describes how a driver talks to one interface of a USB device. Control, bulk, interrupt and
// isochronous transfers each have their own function, and the asynchronous ones deliver their data
// later through a callback. The descriptor calls let a driver recognise its device and find
// endpoint addresses before it starts a transfer. Transfers report in two layers: the EFI_STATUS
// of the call and a separate word of USB result bits.
inline constinit EFI_GUID gEfiUsbIoProtocolGuid = {
    0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};

struct EFI_USB_IO_PROTOCOL;

// Data direction of a control transfer.
typedef UINT32 EFI_USB_DATA_DIRECTION;
#define EfiUsbDataIn ((EFI_USB_DATA_DIRECTION)0)
#define EfiUsbDataOut ((EFI_USB_DATA_DIRECTION)1)
// For requests without a data stage, where only the setup packet and the status stage are sent.
#define EfiUsbNoData ((EFI_USB_DATA_DIRECTION)2)

// Transfer result bits.
#define EFI_USB_NOERROR 0x00U
// Each error is its own bit, so test with & rather than ==. A result of 0x42, for instance, is a
// stall together with a timeout.
#define EFI_USB_ERR_NOTEXECUTE 0x01U
#define EFI_USB_ERR_STALL 0x02U
#define EFI_USB_ERR_BUFFER 0x04U
#define EFI_USB_ERR_BABBLE 0x08U
#define EFI_USB_ERR_NAK 0x10U
#define EFI_USB_ERR_CRC 0x20U
#define EFI_USB_ERR_TIMEOUT 0x40U
#define EFI_USB_ERR_BITSTUFF 0x80U
#define EFI_USB_ERR_SYSTEM 0x100U

// Context is the pointer handed over when the transfer was queued, and so must still be valid when
// the callback runs. Status carries the EFI_USB_ERR bits and should be checked before Data is
// used.
typedef EFI_STATUS(EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(VOID *Data, UINTN DataLength, VOID *Context, UINT32 Status);

// Timeout is in milliseconds, and 0 waits without limit. DataLength is passed by value, so a short
// answer is not reported through it.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_CONTROL_TRANSFER)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                                        EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, VOID *Data,
                                                        UINTN DataLength, UINT32 *Status);
// DeviceEndpoint is the endpoint address with the direction in bit 7: 0x81 is IN endpoint 1, 0x01
// is OUT endpoint 1. DataLength is updated to the bytes really transferred.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_BULK_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                                     UINTN *DataLength, UINTN Timeout, UINT32 *Status);
// IsNewTransfer TRUE starts polling every PollingInterval milliseconds; FALSE cancels the transfer
// on that endpoint. A driver has to cancel before it frees Context, or a later poll would call
// back with a stale pointer.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                                BOOLEAN IsNewTransfer, UINTN PollingInterval,
                                                                UINTN DataLength,
                                                                EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack,
                                                                VOID *Context);
// One blocking interrupt transfer, with DataLength used in both directions as for bulk.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_SYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                               VOID *Data, UINTN *DataLength, UINTN Timeout,
                                                               UINT32 *Status);
// Has no timeout parameter, and the length is not handed back.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                                            UINTN DataLength, UINT32 *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                                  VOID *Data, UINTN DataLength,
                                                                  EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack,
                                                                  VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_DEVICE_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                             EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
// Fills only the fixed configuration descriptor, not the interface and endpoint descriptors that
// follow it on the device.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_CONFIG_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                             EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_INTERFACE_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                                EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
// EndpointIndex is a zero-based position, not an endpoint address: with two endpoints, 0 and 1 are
// valid. The address for transfers is read from the returned descriptor.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex,
                                                               EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
// Returns the string in pool memory (the caller frees it), NUL-terminated.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_STRING_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID,
                                                             CHAR16 **String);
// TableSize is in bytes.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_SUPPORTED_LANGUAGE)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable,
                                                              UINT16 *TableSize);
// Resets the port of the whole device, so other interfaces of the same device are affected too.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_PORT_RESET)(EFI_USB_IO_PROTOCOL *This);

struct EFI_USB_IO_PROTOCOL {
  // I/O transfer services
  EFI_USB_IO_CONTROL_TRANSFER UsbControlTransfer;
  EFI_USB_IO_BULK_TRANSFER UsbBulkTransfer;
  EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER UsbAsyncInterruptTransfer;
  EFI_USB_IO_SYNC_INTERRUPT_TRANSFER UsbSyncInterruptTransfer;
  EFI_USB_IO_ISOCHRONOUS_TRANSFER UsbIsochronousTransfer;
  EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER UsbAsyncIsochronousTransfer;
  // Common device request services
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;
  EFI_USB_IO_GET_CONFIG_DESCRIPTOR UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;
  EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;
  EFI_USB_IO_GET_SUPPORTED_LANGUAGE UsbGetSupportedLanguages;
  // Reset service
  EFI_USB_IO_PORT_RESET UsbPortReset;
};
static_assert(OFFSET_OF(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 48);
// Six transfer pointers take 48 bytes, and the four descriptor getters before this one bring the
// offset to 80.
static_assert(OFFSET_OF(EFI_USB_IO_PROTOCOL, UsbGetStringDescriptor) == 80);
// Thirteen pointers of 8 bytes; the table has no revision or data member.
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 104);
