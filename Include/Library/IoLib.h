// Port I/O: single reads and writes, and FIFO transfers that move a run of elements through one
// port. Everything goes through the CPU-access layer, so the same code serves both builds.
#pragma once
#include <Base.h>

UINT8 IoRead8(UINTN Port);
UINT16 IoRead16(UINTN Port);
UINT32 IoRead32(UINTN Port);
UINT8 IoWrite8(UINTN Port, UINT8 Value);
UINT16 IoWrite16(UINTN Port, UINT16 Value);
UINT32 IoWrite32(UINTN Port, UINT32 Value);

// Reads Count elements of 1, 2 or 4 bytes from Port into Buffer, in order.
VOID IoReadFifo8(UINTN Port, UINTN Count, VOID *Buffer);
VOID IoReadFifo16(UINTN Port, UINTN Count, VOID *Buffer);
VOID IoReadFifo32(UINTN Port, UINTN Count, VOID *Buffer);

// Writes Count elements of 1, 2 or 4 bytes from Buffer to Port, in order.
VOID IoWriteFifo8(UINTN Port, UINTN Count, CONST VOID *Buffer);
VOID IoWriteFifo16(UINTN Port, UINTN Count, CONST VOID *Buffer);
VOID IoWriteFifo32(UINTN Port, UINTN Count, CONST VOID *Buffer);

// TRUE when the processor runs as an AMD SEV guest without SEV-ES. Such a guest cannot let the
// hypervisor emulate string I/O (the hypervisor cannot read encrypted guest memory), so the FIFO
// routines then move one element per in/out instruction.
BOOLEAN IoIsSevWithoutEs();
