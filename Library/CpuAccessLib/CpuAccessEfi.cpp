// CPU access on real hardware: port I/O, string I/O, CPUID, RDMSR and the dead loop.
#include <Library/CpuAccessLib.h>

UINT8 CpuIoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT16 CpuIoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT32 CpuIoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID CpuIoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
VOID CpuIoWrite16(UINT16 Port, UINT16 Value) { __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port)); }
VOID CpuIoWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

VOID CpuIoReadString8(UINT16 Port, UINTN Count, VOID *Buffer) {
  __asm__ __volatile__("cld; rep insb" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}
VOID CpuIoReadString16(UINT16 Port, UINTN Count, VOID *Buffer) {
  __asm__ __volatile__("cld; rep insw" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}
VOID CpuIoReadString32(UINT16 Port, UINTN Count, VOID *Buffer) {
  __asm__ __volatile__("cld; rep insl" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}
VOID CpuIoWriteString8(UINT16 Port, UINTN Count, CONST VOID *Buffer) {
  __asm__ __volatile__("cld; rep outsb" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}
VOID CpuIoWriteString16(UINT16 Port, UINTN Count, CONST VOID *Buffer) {
  __asm__ __volatile__("cld; rep outsw" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}
VOID CpuIoWriteString32(UINT16 Port, UINTN Count, CONST VOID *Buffer) {
  __asm__ __volatile__("cld; rep outsl" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

VOID AsmCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
}

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

// Halts with interrupts off, so the processor stops for good; a debugger can set Index to leave
// the loop (and a platform that traps hlt sees the halt at once).
[[noreturn]] VOID CpuDeadLoop() {
  volatile UINTN Index = 0;
  for (;;) {
    while (Index == 0) {
      __asm__ __volatile__("cli; hlt" ::: "memory");
    }
    Index = 0;
  }
}

// The efi build has no host bus; the symbol exists so both builds export the same names.
extern "C" VOID HostCpuAttach(CONST HOST_CPU_BUS *) {}
