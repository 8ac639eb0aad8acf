// Serial ports: a 16550-style PCI serial controller whose driver makes one Uart(..) child with
// the serial I/O protocol (an ISA-style port has an ISA serial node Acpi(PNP0501,uid) before
// the UART node). The line settings are kept in the protocol's mode and mirrored in the child's
// UART node; the byte stream loops back (what is written is read back) or goes to
// a host file or a host pseudo-terminal.
#include "Bus/Devices.h"

#include <Protocol/SerialIo.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace Emulator::Bus {

namespace {

constexpr uint64_t DefaultBaudRate = 115200;
constexpr uint32_t DefaultTimeout = 1000000;  // microseconds per character
constexpr uint32_t MaximumFifoDepth = 16;
constexpr size_t ReceiveLimit = 4096;  // bytes held for reading; later ones are lost, as on a full FIFO

constexpr UINT32 WritableControlBits = EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_DATA_TERMINAL_READY |
                                       EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE |
                                       EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE;

struct SerialInstance {
  EFI_SERIAL_IO_PROTOCOL Protocol;  // first
  SERIAL_IO_MODE Mode;
  SerialControllerModel *Controller;
  uint8_t *UartNode = nullptr;  // the child's UART node, inside its installed device path
  std::deque<uint8_t> Received;
  std::ofstream Output;
};

SerialInstance &InstanceOf(EFI_SERIAL_IO_PROTOCOL *This) { return *reinterpret_cast<SerialInstance *>(This); }

// Writes the current settings into the UART node (its fields may sit at any alignment).
void MirrorSettings(SerialInstance &Instance) {
  if (Instance.UartNode == nullptr) return;
  UART_DEVICE_PATH Node;
  std::memcpy(&Node, Instance.UartNode, sizeof(Node));
  Node.BaudRate = Instance.Mode.BaudRate;
  Node.DataBits = static_cast<UINT8>(Instance.Mode.DataBits);
  Node.Parity = static_cast<UINT8>(Instance.Mode.Parity);
  Node.StopBits = static_cast<UINT8>(Instance.Mode.StopBits);
  std::memcpy(Instance.UartNode, &Node, sizeof(Node));
}

EFI_STATUS EFIAPI Reset(EFI_SERIAL_IO_PROTOCOL *This) {
  InstanceOf(This).Received.clear();
  return EFI_SUCCESS;
}

// EFI_SERIAL_IO_PROTOCOL.SetAttributes: zero (or the default enumerators) selects the
// device's default for that setting. EFI_INVALID_PARAMETER for a value the UART cannot do,
// and then nothing changes.
EFI_STATUS EFIAPI SetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  SerialInstance &Instance = InstanceOf(This);
  if (BaudRate == 0) BaudRate = DefaultBaudRate;
  if (ReceiveFifoDepth == 0) ReceiveFifoDepth = MaximumFifoDepth;
  if (Timeout == 0) Timeout = DefaultTimeout;
  if (Parity == DefaultParity) Parity = NoParity;
  if (DataBits == 0) DataBits = 8;
  if (StopBits == DefaultStopBits) StopBits = OneStopBit;
  // The divisor of a 1.8432 MHz clock must be whole: rates above 115200 cannot be made.
  if (BaudRate > DefaultBaudRate || ReceiveFifoDepth > MaximumFifoDepth || Timeout > 100000000 ||
      Parity > SpaceParity || DataBits < 5 || DataBits > 8 || StopBits > TwoStopBits ||
      (DataBits == 5 && StopBits == TwoStopBits) || (DataBits >= 6 && StopBits == OneFiveStopBits)) {
    return EFI_INVALID_PARAMETER;
  }
  Instance.Mode.BaudRate = BaudRate;
  Instance.Mode.ReceiveFifoDepth = ReceiveFifoDepth;
  Instance.Mode.Timeout = Timeout;
  Instance.Mode.Parity = Parity;
  Instance.Mode.DataBits = DataBits;
  Instance.Mode.StopBits = StopBits;
  MirrorSettings(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control) {
  if ((Control & ~WritableControlBits) != 0) return EFI_UNSUPPORTED;
  SerialInstance &Instance = InstanceOf(This);
  Instance.Mode.ControlMask = Control;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control) {
  if (Control == nullptr) return EFI_INVALID_PARAMETER;
  SerialInstance &Instance = InstanceOf(This);
  UINT32 Bits = Instance.Mode.ControlMask | EFI_SERIAL_OUTPUT_BUFFER_EMPTY | EFI_SERIAL_CLEAR_TO_SEND |
                EFI_SERIAL_DATA_SET_READY | EFI_SERIAL_CARRIER_DETECT;
  if (Instance.Received.empty() && Instance.Controller->Backend == SerialBackend::Pty) {
    uint8_t Byte = 0;
    if (::read(Instance.Controller->PtyMaster, &Byte, 1) == 1) Instance.Received.push_back(Byte);
  }
  if (Instance.Received.empty()) Bits |= EFI_SERIAL_INPUT_BUFFER_EMPTY;
  *Control = Bits;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) return EFI_INVALID_PARAMETER;
  SerialInstance &Instance = InstanceOf(This);
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  const SerialControllerModel &Controller = *Instance.Controller;
  if (Controller.Backend == SerialBackend::Loopback) {
    for (UINTN Index = 0; Index < *BufferSize; Index++) {
      if (Instance.Received.size() < ReceiveLimit) Instance.Received.push_back(Bytes[Index]);
    }
  } else if (Controller.Backend == SerialBackend::Pty) {
    // Bytes nobody reads on the host side are dropped once the terminal's buffer is full, as a
    // UART without flow control drops them; the count written is what went out.
    UINTN Done = 0;
    while (Done < *BufferSize) {
      const ssize_t Count = ::write(Controller.PtyMaster, Bytes + Done, *BufferSize - Done);
      if (Count <= 0) break;
      Done += static_cast<UINTN>(Count);
    }
    if (Done < *BufferSize) {
      *BufferSize = Done;
      return EFI_TIMEOUT;
    }
  } else if (Instance.Output.is_open()) {
    Instance.Output.write(reinterpret_cast<const char *>(Bytes), static_cast<std::streamsize>(*BufferSize));
    Instance.Output.flush();
    if (!Instance.Output) return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Reads what has arrived; EFI_TIMEOUT with the count read when fewer bytes than asked are there.
EFI_STATUS EFIAPI Read(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) return EFI_INVALID_PARAMETER;
  SerialInstance &Instance = InstanceOf(This);
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  UINTN Count = 0;
  if (Instance.Controller->Backend == SerialBackend::Pty) {
    // What the host side typed is waiting in the terminal; take what fits.
    uint8_t Chunk[256];
    while (Instance.Received.size() < ReceiveLimit) {
      const ssize_t Got = ::read(Instance.Controller->PtyMaster, Chunk, sizeof(Chunk));
      if (Got <= 0) break;
      Instance.Received.insert(Instance.Received.end(), Chunk, Chunk + Got);
    }
  }
  while (Count < *BufferSize && !Instance.Received.empty()) {
    Bytes[Count++] = Instance.Received.front();
    Instance.Received.pop_front();
  }
  const bool Short = Count < *BufferSize;
  *BufferSize = Count;
  return Short ? EFI_TIMEOUT : EFI_SUCCESS;
}

class SerialDriver : public PciControllerDriver<SerialControllerModel> {
 public:
  const char *Name() const override { return "serial"; }

 protected:
  // Base class 07 (communication), sub-class 00 (serial controller).
  bool Accepts(const SerialControllerModel &, uint32_t ClassCode) override { return (ClassCode >> 8) == 0x0700; }
  EFI_STATUS StartOn(BusService &Bus, EFI_HANDLE, SerialControllerModel &Function, const PathBytes &Parent,
                     StartResult &Result) override {
    auto Instance = std::make_shared<SerialInstance>();
    Instance->Mode = {0,
                      DefaultTimeout,
                      Function.BaudRate,
                      Function.FifoDepth,
                      Function.DataBits,
                      Function.Parity,
                      Function.StopBits};
    Instance->Protocol = {.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION1p1,
                          .Reset = &Reset,
                          .SetAttributes = &SetAttributes,
                          .SetControl = &SetControl,
                          .GetControl = &GetControl,
                          .Write = &Write,
                          .Read = &Read,
                          .Mode = &Instance->Mode,
                          .DeviceTypeGuid = &gEfiSerialTerminalDeviceTypeGuid};
    Instance->Controller = &Function;
    if (Function.Backend == SerialBackend::File) {
      Instance->Output.open(Function.Output, std::ios::binary | std::ios::app);
      if (!Instance->Output) return EFI_DEVICE_ERROR;
    }
    Bus.Own(&Instance->Protocol);
    PathBytes Path(Parent);
    if (Function.IsaUid) {
      ACPI_HID_DEVICE_PATH Isa{};
      Isa.HID = EISA_PNP_ID(0x0501);
      Isa.UID = *Function.IsaUid;
      Path.Append(Isa, ACPI_DEVICE_PATH, ACPI_DP);
    }
    UART_DEVICE_PATH Node{};
    ChildSpec Child;
    Child.DevicePath = Path.Append(Node, MESSAGING_DEVICE_PATH, MSG_UART_DP).Finish();
    // The UART node is the last before the end node; its bytes stay where they are while the
    // child exists (the vector's buffer moves with it).
    Instance->UartNode = Child.DevicePath.data() + Child.DevicePath.size() - 4 - sizeof(UART_DEVICE_PATH);
    MirrorSettings(*Instance);
    Child.Protocols.push_back({&gEfiSerialIoProtocolGuid, &Instance->Protocol});
    Child.Keep.push_back(Instance);
    Result.Children.push_back(std::move(Child));
    return EFI_SUCCESS;
  }
};

}  // namespace

SerialControllerModel::~SerialControllerModel() {
  if (PtyMaster >= 0) ::close(PtyMaster);
  if (Backend == SerialBackend::Pty && !Output.empty()) {
    std::error_code Ignored;
    std::filesystem::remove(Output, Ignored);
  }
}

bool SerialControllerModel::OpenPty(std::string &Error) {
  PtyMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (PtyMaster < 0 || ::grantpt(PtyMaster) != 0 || ::unlockpt(PtyMaster) != 0) {
    Error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  const char *Name = ::ptsname(PtyMaster);
  if (Name == nullptr) {
    Error = "cannot name the pseudo-terminal";
    return false;
  }
  PtyName = Name;
  // Raw mode on the terminal side: bytes pass as they are, no echo, no line editing.
  const int Slave = ::open(Name, O_RDWR | O_NOCTTY);
  if (Slave >= 0) {
    termios Settings{};
    if (::tcgetattr(Slave, &Settings) == 0) {
      ::cfmakeraw(&Settings);
      ::tcsetattr(Slave, TCSANOW, &Settings);
    }
    ::close(Slave);
  }
  if (!Output.empty()) {
    std::error_code Code;
    std::filesystem::remove(Output, Code);
    std::filesystem::create_symlink(PtyName, Output, Code);
    if (Code) {
      Error = "cannot link " + Output.string() + " to " + PtyName + ": " + Code.message();
      return false;
    }
  }
  return true;
}

std::unique_ptr<BusDriver> MakeSerialDriver() { return std::make_unique<SerialDriver>(); }

}  // namespace Emulator::Bus
