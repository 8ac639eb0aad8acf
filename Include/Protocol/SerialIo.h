// Serial I/O protocol: a UART's line settings, control bits and byte stream.
#pragma once
#include <Uefi/UefiBaseType.h>

// Describes a serial port as a table of functions plus a pointer to its current settings. A caller
// sets the line with SetAttributes and the modem and flow-control lines with SetControl, then
// moves bytes with Write and Read; Mode shows the settings in force. The revision tells whether
// the last member of the table exists.
inline constinit EFI_GUID gEfiSerialIoProtocolGuid = {
    0xBB25CF6F, 0xF1D4, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD}};
// DeviceTypeGuid of a serial device that is a terminal.
inline constinit EFI_GUID gEfiSerialTerminalDeviceTypeGuid = {
    0x6AD9A60F, 0x5815, 0x4C7C, {0x8A, 0x10, 0x50, 0x53, 0xD2, 0xBF, 0x7A, 0x1B}};

struct EFI_SERIAL_IO_PROTOCOL;
typedef EFI_SERIAL_IO_PROTOCOL SERIAL_IO_INTERFACE;

#define EFI_SERIAL_IO_PROTOCOL_REVISION 0x00010000U
// Major version in the upper 16 bits, minor in the lower. DeviceTypeGuid may be read only if
// Revision is at least this value, as older tables end before it.
#define EFI_SERIAL_IO_PROTOCOL_REVISION1p1 0x00010001U
#define SERIAL_IO_INTERFACE_REVISION EFI_SERIAL_IO_PROTOCOL_REVISION

// Parity settings.
typedef UINT32 EFI_PARITY_TYPE;
#define DefaultParity ((EFI_PARITY_TYPE)0)
#define NoParity ((EFI_PARITY_TYPE)1)
#define EvenParity ((EFI_PARITY_TYPE)2)
#define OddParity ((EFI_PARITY_TYPE)3)
#define MarkParity ((EFI_PARITY_TYPE)4)
#define SpaceParity ((EFI_PARITY_TYPE)5)

// Stop-bit settings.
typedef UINT32 EFI_STOP_BITS_TYPE;
#define DefaultStopBits ((EFI_STOP_BITS_TYPE)0)
#define OneStopBit ((EFI_STOP_BITS_TYPE)1)
// The constants are codes, not counts: 2 means one and a half stop bits, and two stop bits are 3.
#define OneFiveStopBits ((EFI_STOP_BITS_TYPE)2)
#define TwoStopBits ((EFI_STOP_BITS_TYPE)3)

// Control bits: the first group is read-only, the second read-write (SetControl).
#define EFI_SERIAL_CLEAR_TO_SEND 0x00000010U
#define EFI_SERIAL_DATA_SET_READY 0x00000020U
#define EFI_SERIAL_RING_INDICATE 0x00000040U
#define EFI_SERIAL_CARRIER_DETECT 0x00000080U
#define EFI_SERIAL_INPUT_BUFFER_EMPTY 0x00000100U
#define EFI_SERIAL_OUTPUT_BUFFER_EMPTY 0x00000200U
#define EFI_SERIAL_REQUEST_TO_SEND 0x00000002U
#define EFI_SERIAL_DATA_TERMINAL_READY 0x00000001U
#define EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE 0x00001000U
#define EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE 0x00002000U
#define EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE 0x00004000U

// Current settings of the device.
struct SERIAL_IO_MODE {
  // Tells which control bits the device supports.
  UINT32 ControlMask;
  // In microseconds; 1000000 is one second.
  UINT32 Timeout;
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;
  UINT32 StopBits;
};
typedef SERIAL_IO_MODE EFI_SERIAL_IO_MODE;
static_assert(OFFSET_OF(SERIAL_IO_MODE, BaudRate) == 8);
// 4 + 4 + 8 + 4 * 4 = 32, with no padding.
static_assert(sizeof(SERIAL_IO_MODE) == 32);

typedef EFI_STATUS(EFIAPI *EFI_SERIAL_RESET)(EFI_SERIAL_IO_PROTOCOL *This);
// The FIFO depth comes before the timeout, the reverse of SERIAL_IO_MODE, and DataBits is one byte
// here but 32 bits there. A zero baud rate, depth, timeout or data bit count asks for the device's
// default.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_SET_ATTRIBUTES)(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                                      UINT32 ReceiveFifoDepth, UINT32 Timeout, EFI_PARITY_TYPE Parity,
                                                      UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_SET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_GET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
// BufferSize holds the bytes to send on entry and the bytes actually sent on return, so after a
// timeout the caller can tell where to resume.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_WRITE)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_READ)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  EFI_SERIAL_RESET Reset;
  EFI_SERIAL_SET_ATTRIBUTES SetAttributes;
  EFI_SERIAL_SET_CONTROL_BITS SetControl;
  EFI_SERIAL_GET_CONTROL_BITS GetControl;
  EFI_SERIAL_WRITE Write;
  EFI_SERIAL_READ Read;
  SERIAL_IO_MODE *Mode;
  // Revision 1.1
  CONST EFI_GUID *DeviceTypeGuid;
};
// The 4-byte revision is padded so that the first pointer starts at 8.
static_assert(OFFSET_OF(EFI_SERIAL_IO_PROTOCOL, Reset) == 8);
static_assert(OFFSET_OF(EFI_SERIAL_IO_PROTOCOL, Mode) == 56);
static_assert(sizeof(EFI_SERIAL_IO_PROTOCOL) == 72);
