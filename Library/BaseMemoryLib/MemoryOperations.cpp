// Copy, fill and compare of memory buffers.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

VOID *CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  if (Length == 0) return DestinationBuffer;
  // Neither range may run past the top of the address space.
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer));
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer));
  if (DestinationBuffer == SourceBuffer) return DestinationBuffer;
  // Overlapping ranges are copied as if through a temporary buffer: memmove's contract. The host
  // build gets the C library's, the efi build the image's own (CompilerIntrinsicsEfi.cpp).
  return __builtin_memmove(DestinationBuffer, SourceBuffer, Length);
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) return Buffer;
  ASSERT(Buffer != NULL);
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer));
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  UINT64 Pattern = 0x0101010101010101ULL * Value;
  UINTN Index = 0;
  for (; Length - Index >= sizeof(UINT64); Index += sizeof(UINT64)) WriteUnalignedLe<UINT64>(Bytes + Index, Pattern);
  for (; Index < Length; Index++) Bytes[Index] = Value;
  return Buffer;
}

VOID *SetMem16(VOID *Buffer, UINTN Length, UINT16 Value) {
  if (Length == 0) return Buffer;
  ASSERT(Buffer != NULL);
  // clang-format off
  ASSERT((((UINTN)Buffer) & (sizeof (Value) - 1)) == 0);
  // clang-format on
  auto *Values = static_cast<UINT16 *>(Buffer);
  for (UINTN Index = 0; Index < Length / sizeof(UINT16); Index++) Values[Index] = Value;
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  // For a null buffer the bound wraps to 0, so only Length 0 passes.
  ASSERT(Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1));
  return SetMem(Buffer, Length, 0);
}

INTN CompareMem(CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  if (Length == 0 || DestinationBuffer == SourceBuffer) return 0;
  ASSERT(DestinationBuffer != NULL);
  ASSERT(SourceBuffer != NULL);
  auto *First = static_cast<CONST UINT8 *>(DestinationBuffer);
  auto *Second = static_cast<CONST UINT8 *>(SourceBuffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (First[Index] != Second[Index]) return (INTN)First[Index] - (INTN)Second[Index];
  }
  return 0;
}

BOOLEAN IsZeroBuffer(CONST VOID *Buffer, UINTN Length) {
  if (Length == 0) return TRUE;
  ASSERT(Buffer != NULL);
  auto *Bytes = static_cast<CONST UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0) return FALSE;
  }
  return TRUE;
}

BOOLEAN CompareGuid(CONST GUID *Guid1, CONST GUID *Guid2) {
  auto *First = reinterpret_cast<CONST UINT8 *>(Guid1);
  auto *Second = reinterpret_cast<CONST UINT8 *>(Guid2);
  return (BOOLEAN)(ReadUnaligned64(First) == ReadUnaligned64(Second) &&
                   ReadUnaligned64(First + 8) == ReadUnaligned64(Second + 8));
}

GUID *CopyGuid(GUID *DestinationGuid, CONST GUID *SourceGuid) {
  auto *Destination = reinterpret_cast<UINT8 *>(DestinationGuid);
  auto *Source = reinterpret_cast<CONST UINT8 *>(SourceGuid);
  WriteUnaligned64(Destination, ReadUnaligned64(Source));
  WriteUnaligned64(Destination + 8, ReadUnaligned64(Source + 8));
  return DestinationGuid;
}
