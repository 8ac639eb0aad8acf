// The CPU-access layer: the only code that differs between the efi and the host build.
// efi build: real in/out and rep ins/outs instructions, CPUID, RDMSR and a dead loop.
// host build: port I/O goes to the port bus that the host (emulator or test) attached to this
// image, CPUID and RDMSR describe a plain processor without SEV, and the dead loop after a
// failed assertion becomes a halt that the host observes.
#pragma once
#include <Base.h>

UINT8 CpuIoRead8(UINT16 Port);
UINT16 CpuIoRead16(UINT16 Port);
UINT32 CpuIoRead32(UINT16 Port);
VOID CpuIoWrite8(UINT16 Port, UINT8 Value);
VOID CpuIoWrite16(UINT16 Port, UINT16 Value);
VOID CpuIoWrite32(UINT16 Port, UINT32 Value);

// String I/O: Count elements of 1, 2 or 4 bytes in one rep ins / rep outs.
VOID CpuIoReadString8(UINT16 Port, UINTN Count, VOID *Buffer);
VOID CpuIoReadString16(UINT16 Port, UINTN Count, VOID *Buffer);
VOID CpuIoReadString32(UINT16 Port, UINTN Count, VOID *Buffer);
VOID CpuIoWriteString8(UINT16 Port, UINTN Count, CONST VOID *Buffer);
VOID CpuIoWriteString16(UINT16 Port, UINTN Count, CONST VOID *Buffer);
VOID CpuIoWriteString32(UINT16 Port, UINTN Count, CONST VOID *Buffer);

VOID AsmCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT64 AsmReadMsr64(UINT32 Index);

// Stops this processor for good: never returns.
[[noreturn]] VOID CpuDeadLoop();

// The port bus of the host build. The host fills one and attaches it to an image (through the
// image's exported HostCpuAttach) before it calls the image's entry point; a unit test that
// links a library directly calls HostCpuAttach itself. Halt must not return: the emulator ends
// the run, a test unwinds to its check point.
struct HOST_CPU_BUS {
  VOID *Context;
  UINT32 (*PortRead)(VOID *Context, UINT16 Port, UINT8 Width);
  VOID (*PortWrite)(VOID *Context, UINT16 Port, UINT8 Width, UINT32 Value);
  VOID (*Halt)(VOID *Context);
};

extern "C" VOID HostCpuAttach(CONST HOST_CPU_BUS *Bus);
