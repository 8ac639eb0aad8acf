// The four memory routines the compiler may call on its own in the efi build (for struct
// copies, large initialisers and zeroing, and CopyMem): the firmware image links no C library.
// Plain loops; no_builtin keeps the compiler from turning a loop back into a call to itself.
#include <Base.h>

extern "C" {

__attribute__((no_builtin)) void *memcpy(void *Destination, const void *Source, UINTN Length) {
  auto *To = static_cast<UINT8 *>(Destination);
  auto *From = static_cast<const UINT8 *>(Source);
  for (UINTN Index = 0; Index < Length; Index++) To[Index] = From[Index];
  return Destination;
}

__attribute__((no_builtin)) void *memmove(void *Destination, const void *Source, UINTN Length) {
  auto *To = static_cast<UINT8 *>(Destination);
  auto *From = static_cast<const UINT8 *>(Source);
  if ((UINTN)To < (UINTN)From || (UINTN)To - (UINTN)From >= Length) {
    // Forward, 8 bytes at a time. Each unit is read whole before it is written, so a destination
    // below an overlapping source is still correct: a write never reaches bytes not yet read.
    // The fixed-size copies are single loads and stores, not calls.
    UINTN Index = 0;
    for (; Length - Index >= sizeof(UINT64); Index += sizeof(UINT64)) {
      UINT64 Unit;
      __builtin_memcpy(&Unit, From + Index, sizeof(Unit));
      __builtin_memcpy(To + Index, &Unit, sizeof(Unit));
    }
    for (; Index < Length; Index++) To[Index] = From[Index];
  } else {
    // Destination above an overlapping source: copy from the end so an overlap never reads a
    // byte it wrote.
    for (UINTN Index = Length; Index > 0; Index--) To[Index - 1] = From[Index - 1];
  }
  return Destination;
}

__attribute__((no_builtin)) void *memset(void *Buffer, int Value, UINTN Length) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) Bytes[Index] = (UINT8)Value;
  return Buffer;
}

__attribute__((no_builtin)) int memcmp(const void *First, const void *Second, UINTN Length) {
  auto *A = static_cast<const UINT8 *>(First);
  auto *B = static_cast<const UINT8 *>(Second);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) return (int)A[Index] - (int)B[Index];
  }
  return 0;
}

}  // extern "C"
