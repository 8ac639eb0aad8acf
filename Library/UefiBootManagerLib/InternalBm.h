// Internal interfaces of the boot manager library, shared by its sources and its tests.
#pragma once

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>

// Attributes of option and order variables: non-volatile, boot-service and runtime access.
inline constexpr UINT32 BmNonVolatileAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// PlatformRecovery#### variables are volatile.
inline constexpr UINT32 BmVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Room for the longest option variable name ("PlatformRecovery" + 4 digits + terminator).
inline constexpr UINTN BmOptionNameLength = 21;

// Where the parts of a validated option variable lie. Every offset and size is within the
// bytes that were validated.
struct BM_LOAD_OPTION_LAYOUT {
  UINT32 Attributes;
  UINTN DescriptionSize;     // bytes from offset 6, terminator included (at least 2)
  UINTN FilePathOffset;      // 6 + DescriptionSize
  UINTN FilePathListLength;  // as stored at offset 4
  UINTN FilePathSize;        // bytes up to and including the first end-of-entire-path node
  UINTN OptionalDataOffset;  // FilePathOffset + FilePathListLength
  UINT32 OptionalDataSize;   // bytes from OptionalDataOffset to the end
};

// Validates the bytes of an option variable (EFI_LOAD_OPTION layout) and reports where its
// parts lie. EFI_INVALID_PARAMETER for anything malformed; reads nothing outside Bytes[0, Size).
EFI_STATUS BmParseLoadOptionBytes(CONST UINT8 *Bytes, UINTN Size, BM_LOAD_OPTION_LAYOUT *Layout);

// Builds the variable name of an option ("Boot000A") into a BmOptionNameLength buffer.
VOID BmBuildOptionName(CHAR16 *Name, UINTN NameSize, BM_LOAD_OPTION_TYPE OptionType, UINTN OptionNumber);

// Equal as BmFindLoadOption compares options: everything but the number.
BOOLEAN BmIsSameLoadOption(CONST BM_LOAD_OPTION *Key, CONST BM_LOAD_OPTION *Candidate);

// FNV-1a over the bytes added, for the library's hash tables.
class BmHash {
 public:
  VOID Add(CONST VOID *Bytes, UINTN Size) {
    CONST UINT8 *Byte = static_cast<CONST UINT8 *>(Bytes);
    for (UINTN Index = 0; Index < Size; Index++) mValue = (mValue ^ Byte[Index]) * 0x100000001B3ULL;
  }
  template <typename T>
  VOID AddValue(T Value) {
    Add(&Value, sizeof(Value));
  }
  UINT64 Value() const { return mValue; }

 private:
  UINT64 mValue = 0xCBF29CE484222325ULL;
};

// BmFindLoadOption over one array for many keys: a hash table of the array's options, so that
// matching every stored option against every enumerated one does not grow with the product of
// their counts. Without memory for the table, Find falls back to the linear search.
class BmLoadOptionIndex {
 public:
  BmLoadOptionIndex() = default;
  BmLoadOptionIndex(const BmLoadOptionIndex &) = delete;
  BmLoadOptionIndex &operator=(const BmLoadOptionIndex &) = delete;

  // Indexes the Count options of Array, which must stay unchanged while the index is used.
  // FALSE when the table could not be built (Find then searches linearly).
  BOOLEAN Create(CONST BM_LOAD_OPTION *Array, UINTN Count);
  // The index of the first option of the array equal to Key, or -1.
  INTN Find(CONST BM_LOAD_OPTION *Key) const;

 private:
  struct Slot {
    UINT32 Entry;     // array index + 1; 0 for an empty slot
    UINT32 HashHigh;  // upper half of the option's hash, to skip most unequal options cheaply
  };
  CONST BM_LOAD_OPTION *mArray = nullptr;
  UINTN mCount = 0;
  UINTN mMask = 0;
  PoolPtr<Slot> mSlots;
};

// ---- Descriptions -----------------------------------------------------------------------

// A description handler: a new pool string for the device, or null.
typedef CHAR16 *(*BM_GET_BOOT_DESCRIPTION)(EFI_HANDLE Handle);

CHAR16 *BmGetUsbDescription(EFI_HANDLE Handle);
CHAR16 *BmGetDiskInfoDescription(EFI_HANDLE Handle);
CHAR16 *BmGetNetworkDescription(EFI_HANDLE Handle);
CHAR16 *BmGetLoadFileDescription(EFI_HANDLE Handle);
CHAR16 *BmGetNvmeDescription(EFI_HANDLE Handle);
CHAR16 *BmGetMiscDescription(EFI_HANDLE Handle);

// Drops leading spaces and every space that follows a kept space, in place.
VOID BmEliminateExtraSpaces(CHAR16 *Str);
// Gives the second, third, ... of equal descriptions the suffixes " 2", " 3", ...
VOID BmMakeDescriptionsUnique(BM_LOAD_OPTION *Options, UINTN Count);
// The boot options for the bootable devices present, unnumbered and unmarked, in enumeration
// order: removable block devices, fixed block devices, file systems without block device,
// load-file devices. Free with BmFreeLoadOptions. Complete, when given, is FALSE when a device
// got no option for want of memory.
BM_LOAD_OPTION *BmEnumerateBootOptions(UINTN *BootOptionCount, BOOLEAN *Complete = nullptr);

// ---- Connecting -------------------------------------------------------------------------

// Connects the USB host controllers toward a path that starts with a USB class or USB WWID
// node, then the USB devices that match that node. EFI_SUCCESS when a device matched.
EFI_STATUS BmConnectUsbShortFormDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// True when Node is a USB class (3/15) or USB WWID (3/16) node.
BOOLEAN BmIsUsbShortFormNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node);
// True when the USB I/O device matches the USB class (3/15) or USB WWID (3/16) node.
BOOLEAN BmMatchUsbClass(struct EFI_USB_IO_PROTOCOL *UsbIo, CONST EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN BmMatchUsbWwid(struct EFI_USB_IO_PROTOCOL *UsbIo, CONST EFI_DEVICE_PATH_PROTOCOL *Node);

// ---- Booting ----------------------------------------------------------------------------

// The page count to reserve next boot for one memory type, from the Previous count this boot
// reserved and the Current count it used: the reservation grows to 125 % of the use when it
// was too small, and shrinks to that only in a boot with default settings when it was more
// than 150 % of the use; a count of 1 to 3 becomes 4.
UINT32 BmNextMemoryTypePages(UINT32 Previous, UINT32 Current, BOOLEAN DefaultSettings);

// ---- Expanding short-form paths ---------------------------------------------------------

// HDDP: the device paths of the partitions that satisfied hard-drive short-form paths, most
// recently used first, as one multi-instance path.
inline constinit EFI_GUID BmHardDriveCacheGuid = {
    0xFAB7E9E1, 0x39DD, 0x4F2B, {0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE}};
inline constexpr CHAR16 BmHardDriveCacheVariableName[] = u"HDDP";
inline constexpr UINT32 BmHardDriveCacheAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINTN BmHardDriveCacheMaxInstances = 12;

// True when the first hard-drive node of BlockIoDevicePath names the same partition as the
// hard-drive node HardDriveNode (number, table kind, signature kind and signature).
BOOLEAN BmMatchPartitionDevicePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *BlockIoDevicePath,
                                       CONST EFI_DEVICE_PATH_PROTOCOL *HardDriveNode);
// The cache with DevicePath first: when it is cached already, it and the instances that agree
// with it over the shorter length are dropped first; at most BmHardDriveCacheMaxInstances
// instances are kept. CachedDevicePath may be null. A new pool path, or null.
EFI_DEVICE_PATH_PROTOCOL *BmCachePartitionDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *CachedDevicePath,
                                                     CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// The RAM disk protocol is kept once located; a new platform (each test's) must drop it.
VOID BmForgetRamDiskProtocol();

// ---- Driver health ----------------------------------------------------------------------

// Reconnections of controllers that ask for one: BmRepairAllControllers nests at most this deep
// (counts 0 to the limit), then reports the repair as failed.
inline constexpr UINTN BmReconnectRepairLimit = 10;
// Repair passes (Repair calls and configuration forms) of one BmRepairAllControllers call; a
// driver that still asks for repair or configuration after them is given up on, so that a
// driver that always answers "repair required" cannot hold the boot forever.
inline constexpr UINTN BmRepairPassLimit = 10;
// Entries of a driver's message list that are ever read, its terminator included; a list without
// a terminator among them is cut to BmMaxHealthMessages - 1 messages.
inline constexpr UINTN BmMaxHealthMessages = 64;

// The messages of MessageList that count: those before its terminator when the terminator is
// among the first BmMaxHealthMessages entries, else BmMaxHealthMessages - 1. Terminated (when
// given) tells which.
UINTN BmHealthMessageCount(CONST EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList, BOOLEAN *Terminated);
