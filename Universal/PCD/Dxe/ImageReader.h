// Bounds-checked access to database image bytes that come from outside the driver (the raw
// section, the hand-off blocks). Every range is checked as offset <= size && length <= size -
// offset, so no sum can wrap; array lengths are checked for multiplication overflow.
#pragma once
#include <Uefi.h>
#include <Library/BaseLib.h>

class ImageReader {
 public:
  constexpr ImageReader(CONST UINT8 *Data, UINTN Size) : mData(Data), mSize(Size) {}

  UINTN Size() const { return mSize; }

  BOOLEAN Contains(UINTN Offset, UINTN Length) const { return Offset <= mSize && Length <= mSize - Offset; }

  BOOLEAN ContainsArray(UINTN Offset, UINTN Count, UINTN ElementSize) const {
    UINTN Length;
    if (__builtin_mul_overflow(Count, ElementSize, &Length)) return FALSE;
    return Contains(Offset, Length);
  }

  // Reads a little-endian integer at Offset; FALSE (and *Value untouched) when it does not fit.
  template <typename T>
  BOOLEAN Read(UINTN Offset, T *Value) const {
    if (!Contains(Offset, sizeof(T))) return FALSE;
    *Value = ReadUnalignedLe<T>(mData + Offset);
    return TRUE;
  }

  // Length in bytes of the NUL-terminated string of CharSize-byte characters at Offset, its
  // terminator included; 0 when no terminator lies inside the image.
  UINTN TerminatedLength(UINTN Offset, UINTN CharSize) const {
    if (Offset > mSize || CharSize == 0) return 0;
    // Where the whole characters from Offset on end inside the image.
    UINTN End = Offset + (mSize - Offset) / CharSize * CharSize;
    for (UINTN Position = Offset; Position != End; Position += CharSize) {
      UINTN Byte = 0;
      while (Byte < CharSize && mData[Position + Byte] == 0) Byte++;
      if (Byte == CharSize) return Position + CharSize - Offset;
    }
    return 0;
  }

 private:
  CONST UINT8 *mData;
  UINTN mSize;
};
