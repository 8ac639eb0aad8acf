// Reads and writes of 16-, 32- and 64-bit little-endian values at any address. The machine is
// little-endian; a fixed-size byte copy compiles to one move and is correct at any alignment.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT16 ReadUnaligned16(CONST VOID *Buffer) {
  ASSERT(Buffer != NULL);
  return ReadUnalignedLe<UINT16>(Buffer);
}

UINT32 ReadUnaligned32(CONST VOID *Buffer) {
  ASSERT(Buffer != NULL);
  return ReadUnalignedLe<UINT32>(Buffer);
}

UINT64 ReadUnaligned64(CONST VOID *Buffer) {
  ASSERT(Buffer != NULL);
  return ReadUnalignedLe<UINT64>(Buffer);
}

UINT16 WriteUnaligned16(VOID *Buffer, UINT16 Value) {
  ASSERT(Buffer != NULL);
  return WriteUnalignedLe<UINT16>(Buffer, Value);
}

UINT32 WriteUnaligned32(VOID *Buffer, UINT32 Value) {
  ASSERT(Buffer != NULL);
  return WriteUnalignedLe<UINT32>(Buffer, Value);
}

UINT64 WriteUnaligned64(VOID *Buffer, UINT64 Value) {
  ASSERT(Buffer != NULL);
  return WriteUnalignedLe<UINT64>(Buffer, Value);
}
