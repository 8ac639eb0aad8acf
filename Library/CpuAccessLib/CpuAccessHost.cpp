// CPU access in the host build: the image's port I/O goes to the bus its host attached, the
// processor has no SEV, and the dead loop asks the host to halt the machine.
#include <Library/CpuAccessLib.h>

namespace {
// One bus per image: each host image is a shared object with its own copy of this variable.
constinit CONST HOST_CPU_BUS *mBus = nullptr;

UINT32 BusRead(UINT16 Port, UINT8 Width) {
  // With no host attached, no device answers: an open bus reads all ones.
  if (mBus == nullptr || mBus->PortRead == nullptr) return 0xFFFFFFFFU >> (32 - 8 * Width);
  return mBus->PortRead(mBus->Context, Port, Width);
}

VOID BusWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  if (mBus != nullptr && mBus->PortWrite != nullptr) mBus->PortWrite(mBus->Context, Port, Width, Value);
}

template <typename ElementType>
VOID ReadString(UINT16 Port, UINTN Count, VOID *Buffer) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    ElementType Value = (ElementType)BusRead(Port, sizeof(ElementType));
    __builtin_memcpy(Bytes + Index * sizeof(ElementType), &Value, sizeof(ElementType));
  }
}

template <typename ElementType>
VOID WriteString(UINT16 Port, UINTN Count, CONST VOID *Buffer) {
  auto *Bytes = static_cast<CONST UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    ElementType Value;
    __builtin_memcpy(&Value, Bytes + Index * sizeof(ElementType), sizeof(ElementType));
    BusWrite(Port, sizeof(ElementType), Value);
  }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) VOID HostCpuAttach(CONST HOST_CPU_BUS *Bus) { mBus = Bus; }

UINT8 CpuIoRead8(UINT16 Port) { return (UINT8)BusRead(Port, 1); }
UINT16 CpuIoRead16(UINT16 Port) { return (UINT16)BusRead(Port, 2); }
UINT32 CpuIoRead32(UINT16 Port) { return BusRead(Port, 4); }
VOID CpuIoWrite8(UINT16 Port, UINT8 Value) { BusWrite(Port, 1, Value); }
VOID CpuIoWrite16(UINT16 Port, UINT16 Value) { BusWrite(Port, 2, Value); }
VOID CpuIoWrite32(UINT16 Port, UINT32 Value) { BusWrite(Port, 4, Value); }

VOID CpuIoReadString8(UINT16 Port, UINTN Count, VOID *Buffer) { ReadString<UINT8>(Port, Count, Buffer); }
VOID CpuIoReadString16(UINT16 Port, UINTN Count, VOID *Buffer) { ReadString<UINT16>(Port, Count, Buffer); }
VOID CpuIoReadString32(UINT16 Port, UINTN Count, VOID *Buffer) { ReadString<UINT32>(Port, Count, Buffer); }
VOID CpuIoWriteString8(UINT16 Port, UINTN Count, CONST VOID *Buffer) { WriteString<UINT8>(Port, Count, Buffer); }
VOID CpuIoWriteString16(UINT16 Port, UINTN Count, CONST VOID *Buffer) { WriteString<UINT16>(Port, Count, Buffer); }
VOID CpuIoWriteString32(UINT16 Port, UINTN Count, CONST VOID *Buffer) { WriteString<UINT32>(Port, Count, Buffer); }

// The emulated processor reports no hypervisor and no extended leaves, so it is never an SEV
// guest; the SEV test in the FIFO routines then always chooses string I/O.
VOID AsmCpuid(UINT32, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  if (Eax != nullptr) *Eax = 0;
  if (Ebx != nullptr) *Ebx = 0;
  if (Ecx != nullptr) *Ecx = 0;
  if (Edx != nullptr) *Edx = 0;
}

UINT64 AsmReadMsr64(UINT32) { return 0; }

[[noreturn]] VOID CpuDeadLoop() {
  if (mBus != nullptr && mBus->Halt != nullptr) mBus->Halt(mBus->Context);
  // No host to report to: stop the process rather than spin.
  __builtin_trap();
}
