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
// Moves Count elements through one port: one string instruction normally, one in/out per
// element in an SEV guest without SEV-ES. Elements are copied with memcpy because the caller's
// buffer need not be aligned to the element size. The SEV test runs on every transfer: it is
// cheap next to port I/O and keeps no state.
template <typename ElementType, ElementType (*Read)(UINT16), VOID (*ReadString)(UINT16, UINTN, VOID *)>
VOID ReadFifo(UINTN Port, UINTN Count, VOID *Buffer) {
  if (!IoIsSevWithoutEs()) {
    ReadString(PortOf(Port), Count, Buffer);
    return;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    ElementType Value = Read(PortOf(Port));
    __builtin_memcpy(Bytes + Index * sizeof(ElementType), &Value, sizeof(ElementType));
  }
}

template <typename ElementType, VOID (*Write)(UINT16, ElementType), VOID (*WriteString)(UINT16, UINTN, CONST VOID *)>
VOID WriteFifo(UINTN Port, UINTN Count, CONST VOID *Buffer) {
  if (!IoIsSevWithoutEs()) {
    WriteString(PortOf(Port), Count, Buffer);
    return;
  }
  auto *Bytes = static_cast<CONST UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    ElementType Value;
    __builtin_memcpy(&Value, Bytes + Index * sizeof(ElementType), sizeof(ElementType));
    Write(PortOf(Port), Value);
  }
}
}  // namespace

VOID IoReadFifo8(UINTN Port, UINTN Count, VOID *Buffer) {
  ReadFifo<UINT8, CpuIoRead8, CpuIoReadString8>(Port, Count, Buffer);
}
VOID IoReadFifo16(UINTN Port, UINTN Count, VOID *Buffer) {
  ReadFifo<UINT16, CpuIoRead16, CpuIoReadString16>(Port, Count, Buffer);
}
VOID IoReadFifo32(UINTN Port, UINTN Count, VOID *Buffer) {
  ReadFifo<UINT32, CpuIoRead32, CpuIoReadString32>(Port, Count, Buffer);
}

VOID IoWriteFifo8(UINTN Port, UINTN Count, CONST VOID *Buffer) {
  WriteFifo<UINT8, CpuIoWrite8, CpuIoWriteString8>(Port, Count, Buffer);
}
VOID IoWriteFifo16(UINTN Port, UINTN Count, CONST VOID *Buffer) {
  WriteFifo<UINT16, CpuIoWrite16, CpuIoWriteString16>(Port, Count, Buffer);
}
VOID IoWriteFifo32(UINTN Port, UINTN Count, CONST VOID *Buffer) {
  WriteFifo<UINT32, CpuIoWrite32, CpuIoWriteString32>(Port, Count, Buffer);
}
