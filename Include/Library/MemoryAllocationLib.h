// Pool and page allocation from the boot services, and PoolPtr, the owner of a pool buffer.
// Pool memory is always EfiBootServicesData; whoever receives a buffer frees it.
#pragma once
#include <Uefi.h>

// Boot-services AllocatePool of AllocationSize bytes; null when the allocation fails.
VOID *AllocatePool(UINTN AllocationSize);
// As AllocatePool, then zero-filled.
VOID *AllocateZeroPool(UINTN AllocationSize);
// As AllocatePool, then AllocationSize bytes copied from Buffer.
VOID *AllocateCopyPool(UINTN AllocationSize, CONST VOID *Buffer);
// A new zero-filled buffer of NewSize bytes holding the first min(OldSize, NewSize) bytes of
// OldBuffer, which is then freed. OldBuffer may be null. When the allocation fails the result
// is null and OldBuffer is left allocated and unchanged.
VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
// Boot-services FreePool; a failure is a status assertion.
VOID FreePool(VOID *Buffer);

// Pages of 4 KiB: EfiBootServicesData (AllocatePages) or EfiReservedMemoryType
// (AllocateReservedPages, for memory the operating system must keep, such as a RAM disk).
// Null for Pages 0 or when the allocation fails.
VOID *AllocatePages(UINTN Pages);
VOID *AllocateReservedPages(UINTN Pages);
// Boot-services FreePages; Pages must not be 0, a failure is a status assertion.
VOID FreePages(VOID *Buffer, UINTN Pages);

template <typename T>
struct PoolElementSize {
  static constexpr UINTN Value = sizeof(T);
};
template <>
struct PoolElementSize<VOID> {
  static constexpr UINTN Value = 1;
};
template <>
struct PoolElementSize<CONST VOID> {
  static constexpr UINTN Value = 1;
};

// Owns one pool buffer and frees it with FreePool when it goes out of scope. Not copyable;
// moving hands the buffer over. Use Release() to pass ownership to a caller or a record.
//
//   PoolPtr<CHAR16> Name = PoolPtr<CHAR16>::AllocateZero(Length + 1);
//   if (!Name) return EFI_OUT_OF_RESOURCES;
//   ...
//   *Result = Name.Release();
template <typename T>
class PoolPtr {
 public:
  constexpr PoolPtr() = default;
  constexpr explicit PoolPtr(T *Pointer) : mPointer(Pointer) {}
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  PoolPtr(PoolPtr &&Other) : mPointer(Other.Release()) {}
  PoolPtr &operator=(PoolPtr &&Other) {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  ~PoolPtr() { Reset(); }

  // Count elements of uninitialised (Allocate) or zeroed (AllocateZero) pool; empty when the
  // allocation fails or Count * element size overflows.
  static PoolPtr Allocate(UINTN Count) {
    UINTN Size;
    if (__builtin_mul_overflow(Count, PoolElementSize<T>::Value, &Size)) return PoolPtr();
    return PoolPtr(static_cast<T *>(AllocatePool(Size)));
  }
  static PoolPtr AllocateZero(UINTN Count) {
    UINTN Size;
    if (__builtin_mul_overflow(Count, PoolElementSize<T>::Value, &Size)) return PoolPtr();
    return PoolPtr(static_cast<T *>(AllocateZeroPool(Size)));
  }
  // A pool copy of Size bytes at Source.
  static PoolPtr Copy(UINTN Size, CONST VOID *Source) {
    return PoolPtr(static_cast<T *>(AllocateCopyPool(Size, Source)));
  }

  T *Get() const { return mPointer; }
  explicit operator bool() const { return mPointer != nullptr; }
  T *operator->() const { return mPointer; }
  template <typename U = T>
  U &operator*() const {
    return *mPointer;
  }
  template <typename U = T>
  U &operator[](UINTN Index) const {
    return mPointer[Index];
  }

  // Gives up ownership without freeing.
  T *Release() {
    T *Pointer = mPointer;
    mPointer = nullptr;
    return Pointer;
  }
  // Frees the owned buffer (if any) and takes Pointer instead.
  VOID Reset(T *Pointer = nullptr) {
    T *Old = mPointer;
    mPointer = Pointer;
    if (Old != nullptr) FreePool(const_cast<VOID *>(static_cast<CONST VOID *>(Old)));
  }
  // The slot for a service that returns a new pool buffer through a T ** parameter: frees the
  // owned buffer first, so the owner then holds whatever the service stored.
  T **OutPointer() {
    Reset();
    return &mPointer;
  }
  // Grows or shrinks the buffer from OldCount to NewCount elements (ReallocatePool). On failure
  // the owner keeps its old buffer and FALSE is returned.
  BOOLEAN Reallocate(UINTN OldCount, UINTN NewCount) {
    UINTN OldSize;
    UINTN NewSize;
    if (__builtin_mul_overflow(OldCount, PoolElementSize<T>::Value, &OldSize) ||
        __builtin_mul_overflow(NewCount, PoolElementSize<T>::Value, &NewSize)) {
      return FALSE;
    }
    VOID *New = ReallocatePool(OldSize, NewSize, const_cast<VOID *>(static_cast<CONST VOID *>(mPointer)));
    if (New == nullptr) return FALSE;
    mPointer = static_cast<T *>(New);
    return TRUE;
  }

 private:
  T *mPointer = nullptr;
};
