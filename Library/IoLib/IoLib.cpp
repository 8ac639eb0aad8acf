// Port I/O on top of the CPU-access layer. Ports are 16 bits wide; the UINTN port argument is
// truncated to the I/O space the processor has.
#include <Library/CpuAccessLib.h>
#include <Library/IoLib.h>

namespace {
// CPUID and MSR numbers of the SEV test.
constexpr UINT32 CpuidVersionInfo = 0x00000001;
constexpr UINT32 CpuidHypervisorPresentBit = 1U << 31;  // leaf 1, ECX
constexpr UINT32 CpuidMaxExtendedLeaf = 0x80000000;
constexpr UINT32 CpuidMemoryEncryptionLeaf = 0x8000001F;
constexpr UINT32 CpuidSevSupportedBit = 1U << 1;  // leaf 0x8000001F, EAX
constexpr UINT32 MsrSevStatus = 0xC0010131;
constexpr UINT64 SevStatusEnabledMask = 0x3;  // bit 0 SEV active, bit 1 SEV-ES active
constexpr UINT64 SevStatusSevOnly = 0x1;

UINT16 PortOf(UINTN Port) { return (UINT16)Port; }
}  // namespace

UINT8 IoRead8(UINTN Port) { return CpuIoRead8(PortOf(Port)); }
UINT16 IoRead16(UINTN Port) { return CpuIoRead16(PortOf(Port)); }
UINT32 IoRead32(UINTN Port) { return CpuIoRead32(PortOf(Port)); }

UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  CpuIoWrite8(PortOf(Port), Value);
  return Value;
}
UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  CpuIoWrite16(PortOf(Port), Value);
  return Value;
}
UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  CpuIoWrite32(PortOf(Port), Value);
  return Value;
}

BOOLEAN IoIsSevWithoutEs() {
  UINT32 Eax = 0, Ecx = 0;
  AsmCpuid(CpuidVersionInfo, nullptr, nullptr, &Ecx, nullptr);
  if ((Ecx & CpuidHypervisorPresentBit) == 0) return FALSE;
  AsmCpuid(CpuidMaxExtendedLeaf, &Eax, nullptr, nullptr, nullptr);
  if (Eax < CpuidMemoryEncryptionLeaf) return FALSE;
  AsmCpuid(CpuidMemoryEncryptionLeaf, &Eax, nullptr, nullptr, nullptr);
  if ((Eax & CpuidSevSupportedBit) == 0) return FALSE;
  return (AsmReadMsr64(MsrSevStatus) & SevStatusEnabledMask) == SevStatusSevOnly ? TRUE : FALSE;
}

namespace {
// One element at a time, for SEV guests. Elements are copied with memcpy because the caller's
// buffer need not be aligned to the element size.
template <typename ElementType, ElementType (*Read)(UINT16)>
VOID ReadEach(UINT16 Port, UINTN Count, VOID *Buffer) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    ElementType Value = Read(Port);
    __builtin_memcpy(Bytes + Index * sizeof(ElementType), &Value, sizeof(ElementType));
  }
}

template <typename ElementType, VOID (*Write)(UINT16, ElementType)>
VOID WriteEach(UINT16 Port, UINTN Count, CONST VOID *Buffer) {
  auto *Bytes = static_cast<CONST UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    ElementType Value;
    __builtin_memcpy(&Value, Bytes + Index * sizeof(ElementType), sizeof(ElementType));
    Write(Port, Value);
  }
}
}  // namespace

// The SEV test runs on every transfer: it is cheap next to port I/O and keeps no state.
VOID IoReadFifo8(UINTN Port, UINTN Count, VOID *Buffer) {
  if (IoIsSevWithoutEs()) {
    ReadEach<UINT8, CpuIoRead8>(PortOf(Port), Count, Buffer);
  } else {
    CpuIoReadString8(PortOf(Port), Count, Buffer);
  }
}

VOID IoReadFifo16(UINTN Port, UINTN Count, VOID *Buffer) {
  if (IoIsSevWithoutEs()) {
    ReadEach<UINT16, CpuIoRead16>(PortOf(Port), Count, Buffer);
  } else {
    CpuIoReadString16(PortOf(Port), Count, Buffer);
  }
}

VOID IoReadFifo32(UINTN Port, UINTN Count, VOID *Buffer) {
  if (IoIsSevWithoutEs()) {
    ReadEach<UINT32, CpuIoRead32>(PortOf(Port), Count, Buffer);
  } else {
    CpuIoReadString32(PortOf(Port), Count, Buffer);
  }
}

VOID IoWriteFifo8(UINTN Port, UINTN Count, CONST VOID *Buffer) {
  if (IoIsSevWithoutEs()) {
    WriteEach<UINT8, CpuIoWrite8>(PortOf(Port), Count, Buffer);
  } else {
    CpuIoWriteString8(PortOf(Port), Count, Buffer);
  }
}

VOID IoWriteFifo16(UINTN Port, UINTN Count, CONST VOID *Buffer) {
  if (IoIsSevWithoutEs()) {
    WriteEach<UINT16, CpuIoWrite16>(PortOf(Port), Count, Buffer);
  } else {
    CpuIoWriteString16(PortOf(Port), Count, Buffer);
  }
}

VOID IoWriteFifo32(UINTN Port, UINTN Count, CONST VOID *Buffer) {
  if (IoIsSevWithoutEs()) {
    WriteEach<UINT32, CpuIoWrite32>(PortOf(Port), Count, Buffer);
  } else {
    CpuIoWriteString32(PortOf(Port), Count, Buffer);
  }
}
