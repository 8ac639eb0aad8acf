// Memory copy, fill and compare, and GUID copy and compare.
#pragma once
#include <Uefi/UefiBaseType.h>

// Copies Length bytes; correct for overlapping ranges. Returns DestinationBuffer.
VOID *CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
// Fills Length bytes with Value. Returns Buffer.
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
// Fills Length / 2 16-bit values; Buffer must be 2-byte aligned. Returns Buffer.
VOID *SetMem16(VOID *Buffer, UINTN Length, UINT16 Value);
// Zero-fills Length bytes. Returns Buffer.
VOID *ZeroMem(VOID *Buffer, UINTN Length);
// 0 when the buffers are equal (always for Length 0); otherwise first byte - second byte at the
// first difference, the bytes taken as unsigned values.
INTN CompareMem(CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
// TRUE when all Length bytes are zero (also for Length 0).
BOOLEAN IsZeroBuffer(CONST VOID *Buffer, UINTN Length);

// GUIDs may sit at any alignment inside outside bytes: both work with unaligned 64-bit moves.
BOOLEAN CompareGuid(CONST GUID *Guid1, CONST GUID *Guid2);
GUID *CopyGuid(GUID *DestinationGuid, CONST GUID *SourceGuid);
