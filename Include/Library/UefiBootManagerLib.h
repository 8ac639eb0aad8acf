// The boot manager library: load options and their variables, enumeration of bootable
// devices with their descriptions, and the connection of devices and consoles.
//
// Load options live in UEFI variables of the global variable namespace: Boot####, Driver####,
// SysPrep#### and PlatformRecovery####, with the order variables BootOrder, DriverOrder and
// SysPrepOrder. Every operation here reads and writes them in one layout (EFI_LOAD_OPTION) and
// validates every variable it reads before trusting a byte of it.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverHealth.h>

// Load option attributes (the first word of an option variable).
#ifndef LOAD_OPTION_ACTIVE
#define LOAD_OPTION_ACTIVE 0x00000001U
#endif
#ifndef LOAD_OPTION_FORCE_RECONNECT
#define LOAD_OPTION_FORCE_RECONNECT 0x00000002U
#endif
#ifndef LOAD_OPTION_HIDDEN
#define LOAD_OPTION_HIDDEN 0x00000008U
#endif
#ifndef LOAD_OPTION_CATEGORY
#define LOAD_OPTION_CATEGORY 0x00001F00U
#define LOAD_OPTION_CATEGORY_BOOT 0x00000000U
#define LOAD_OPTION_CATEGORY_APP 0x00000100U
#endif

// Kind of a load option; selects the variable name prefix and the order variable.
typedef UINT32 BM_LOAD_OPTION_TYPE;
inline constexpr BM_LOAD_OPTION_TYPE LoadOptionTypeDriver = 0;            // Driver####, DriverOrder
inline constexpr BM_LOAD_OPTION_TYPE LoadOptionTypeSysPrep = 1;           // SysPrep####, SysPrepOrder
inline constexpr BM_LOAD_OPTION_TYPE LoadOptionTypeBoot = 2;              // Boot####, BootOrder
inline constexpr BM_LOAD_OPTION_TYPE LoadOptionTypePlatformRecovery = 3;  // PlatformRecovery####, no order
inline constexpr BM_LOAD_OPTION_TYPE LoadOptionTypeMax = 4;

// OptionNumber of a record that has no variable (and so no number) yet. Stored numbers are
// 16-bit: every value from this one upward is refused where a stored number is required.
inline constexpr UINTN LoadOptionNumberUnassigned = 0x10000;
inline constexpr UINTN LoadOptionNumberMax = 0x10000;

// One load option in memory. The record owns Description, FilePath and OptionalData (each a
// separate pool allocation); ExitData belongs to whoever started the image.
struct BM_LOAD_OPTION {
  UINTN OptionNumber;  // 0x0000-0xFFFF, or LoadOptionNumberUnassigned
  BM_LOAD_OPTION_TYPE OptionType;
  UINT32 Attributes;  // LOAD_OPTION_* bits, kept unchanged
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;  // may be a short-form path
  UINT8 *OptionalData;                 // null exactly when OptionalDataSize is 0
  UINT32 OptionalDataSize;
  EFI_GUID VendorGuid;  // namespace the option was read from
  EFI_STATUS Status;    // result of the last boot attempt
  CHAR16 *ExitData;     // exit data of the started image (not freed here)
  UINTN ExitDataSize;
};
static_assert(OFFSET_OF(BM_LOAD_OPTION, OptionType) == 8);
static_assert(OFFSET_OF(BM_LOAD_OPTION, Description) == 16);
static_assert(OFFSET_OF(BM_LOAD_OPTION, OptionalDataSize) == 40);
static_assert(OFFSET_OF(BM_LOAD_OPTION, VendorGuid) == 44);
static_assert(OFFSET_OF(BM_LOAD_OPTION, Status) == 64);
static_assert(sizeof(BM_LOAD_OPTION) == 88);

// The optional data that marks a boot option created by BmRefreshAllBootOptions; only options
// carrying exactly these 16 bytes are ever deleted by a refresh.
inline constinit EFI_GUID BmAutoCreatedOptionGuid = {
    0x8108AC4E, 0x9F11, 0x4D59, {0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2}};

// Firmware file GUID of the boot manager menu application (Foyer); a load-file device that
// serves this file gets no enumerated boot option.
inline constinit EFI_GUID BootManagerMenuFile = {
    0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

// ---- Load option records and variables --------------------------------------------------

// Fills Option with copies of Description, FilePath and OptionalData. EFI_INVALID_PARAMETER
// for an absent record, description or path, for OptionalData without a size (or a size
// without data), or for a type above LoadOptionTypePlatformRecovery.
EFI_STATUS BmInitializeLoadOption(BM_LOAD_OPTION *Option, UINTN OptionNumber, BM_LOAD_OPTION_TYPE OptionType,
                                  UINT32 Attributes, CONST CHAR16 *Description,
                                  CONST EFI_DEVICE_PATH_PROTOCOL *FilePath, CONST UINT8 *OptionalData,
                                  UINT32 OptionalDataSize);
// Frees the members of one record (not the record, not ExitData). EFI_NOT_FOUND for null.
EFI_STATUS BmFreeLoadOption(BM_LOAD_OPTION *LoadOption);
// Frees the members of Count records and then the array. EFI_NOT_FOUND for null.
EFI_STATUS BmFreeLoadOptions(BM_LOAD_OPTION *LoadOptions, UINTN Count);
// Index of the first record of Array equal to Key (all but OptionNumber compared), or -1.
INTN BmFindLoadOption(CONST BM_LOAD_OPTION *Key, CONST BM_LOAD_OPTION *Array, UINTN Count);

// True when VariableName is a load option name: a type prefix and four upper-case hex digits.
// OptionType and OptionNumber are optional.
BOOLEAN BmIsValidLoadOptionVariableName(CONST CHAR16 *VariableName, BM_LOAD_OPTION_TYPE *OptionType,
                                        UINT16 *OptionNumber);
// Reads and validates one option variable into Option (members then owned by the caller).
// EFI_INVALID_PARAMETER for a bad name or malformed contents, EFI_NOT_FOUND when absent.
EFI_STATUS BmVariableToLoadOption(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, BM_LOAD_OPTION *Option);
// Writes the option's variable. EFI_INVALID_PARAMETER for an unassigned number, no path or a
// bad type; otherwise the variable service's status.
EFI_STATUS BmLoadOptionToVariable(CONST BM_LOAD_OPTION *Option);
// The lowest number not used by the type's order variable (nor BootNext for boot options).
// EFI_OUT_OF_RESOURCES when every number is taken.
EFI_STATUS BmGetFreeOptionNumber(BM_LOAD_OPTION_TYPE LoadOptionType, UINT16 *FreeOptionNumber);
// Numbers the option when needed, appends it to its order variable and writes it.
// EFI_ALREADY_STARTED when its number is already in the order variable.
EFI_STATUS BmAddLoadOptionVariable(BM_LOAD_OPTION *Option);
// Removes the number from the order variable and deletes the option variable.
EFI_STATUS BmDeleteLoadOptionVariable(UINTN OptionNumber, BM_LOAD_OPTION_TYPE OptionType);
// All boot options in BootOrder order (null and 0 when there are none); entries that are missing
// or malformed are removed from BootOrder (one that cannot be read for want of memory is only
// left out of the list). Free with BmFreeLoadOptions.
BM_LOAD_OPTION *BmGetBootOptions(UINTN *OptionCount);
// BmGetBootOptions, telling whether the list holds every option of BootOrder: AllRead is FALSE
// when an option could not be read for want of memory (it stays stored, and the list lacks it).
BM_LOAD_OPTION *BmReadBootOptions(UINTN *OptionCount, BOOLEAN *AllRead);

// ---- Enumeration and descriptions -------------------------------------------------------

// Makes the stored boot options match the bootable devices present: adds options for new
// devices and deletes auto-created options whose device is gone.
VOID BmRefreshAllBootOptions();
// "UEFI " followed by the first description a handler gives for Handle (new pool string).
CHAR16 *BmGetBootDescription(EFI_HANDLE Handle);
// True when DevicePath names the boot manager menu's file in a firmware volume.
BOOLEAN BmIsBootManagerMenuFilePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// ---- Connecting devices and consoles ----------------------------------------------------

// Console variables: ConIn, ConOut, ErrOut.
typedef UINT32 CONSOLE_TYPE;
inline constexpr CONSOLE_TYPE ConIn = 0;
inline constexpr CONSOLE_TYPE ConOut = 1;
inline constexpr CONSOLE_TYPE ErrOut = 2;
inline constexpr CONSOLE_TYPE ConsoleTypeMax = 3;

// Connects the controllers along DevicePath until the whole path exists. MatchingHandle, when
// given, receives the last handle connected. EFI_NOT_FOUND when no progress can be made.
EFI_STATUS BmConnectDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePathToConnect, EFI_HANDLE *MatchingHandle OPTIONAL);
// Connects every controller, dispatching new drivers until none is left, and the consoles.
VOID BmConnectAll();
// Connects ConOut, ConIn and ErrOut and repairs the system table's console slots.
// EFI_SUCCESS when at least one variable connected something, else EFI_DEVICE_ERROR.
EFI_STATUS BmConnectAllDefaultConsoles();
// Connects the instances of one console variable, dropping those that fail. EFI_NOT_FOUND
// when none connected, EFI_UNSUPPORTED when the variable is absent or has no instance.
EFI_STATUS BmConnectConsoleVariable(CONSOLE_TYPE ConsoleType);
// Points a system-table console slot pair at the first working instance of VariableName when
// the current one is missing or no longer valid. True when the slots changed.
BOOLEAN BmUpdateSystemTableConsole(CONST CHAR16 *VariableName, CONST EFI_GUID *ConsoleGuid, EFI_HANDLE *ConsoleHandle,
                                   VOID **ProtocolInterface);

// ---- Booting a load option --------------------------------------------------------------

// Boots one boot option: gives it a Boot#### variable when it has none, publishes
// BootCurrent, signals ready-to-boot, repairs unhealthy controllers, finds, checks, loads and
// starts the image behind the (possibly short-form) path. The outcome is left in the record:
// Status, and ExitData/ExitDataSize when the image was started (the caller frees ExitData).
VOID BmBoot(BM_LOAD_OPTION *BootOption);
// Number of the Boot#### variable equal to the record, or LoadOptionNumberUnassigned.
UINTN BmFindBootOptionNumber(CONST BM_LOAD_OPTION *Key);
// Tunes the MemoryTypeInformation variable from this boot's usage for the next boot.
VOID BmUpdateMemoryTypeInformation();
// Reads the boot image behind FilePath; FullPath receives the path it was read through. The
// caller frees the buffer and *FullPath. Null when no image is found.
VOID *BmGetBootImage(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_DEVICE_PATH_PROTOCOL **FullPath, UINTN *FileSize);
// Reads the file a full device path names (file system or load file). Null when unreadable.
VOID *BmReadFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize);
// True when the buffer holds a PE/COFF image this machine can start as a boot application.
BOOLEAN BmIsBootImageValid(CONST VOID *FileBuffer, UINTN FileSize);
// SetVariable that reports a failed write as an error status code with the variable in the
// extended data. Returns the status of the write.
EFI_STATUS BmSetVariableReportingFailure(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 Attributes,
                                         UINTN DataSize, CONST VOID *Data);

// ---- Expanding short-form device paths --------------------------------------------------

// The next full path that FilePath (a full or short-form option path) expands to after
// Previous, or the first one when Previous is null; null when there are no more. Callers start
// with null, pass each answer back and free every answer.
EFI_DEVICE_PATH_PROTOCOL *BmGetNextLoadOptionDevicePath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                        EFI_DEVICE_PATH_PROTOCOL *Previous OPTIONAL);
// The part of DevicePath up to and including the RAM disk node it reaches through a load-file
// device, as a new path; null when it reaches none.
EFI_DEVICE_PATH_PROTOCOL *BmGetRamDiskDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Unregisters the RAM disk RamDiskDevicePath names and frees its memory.
VOID BmDestroyRamDisk(EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath);

// ---- Driver health ----------------------------------------------------------------------

// One health report; an array of them is one pool allocation.
struct BM_DRIVER_HEALTH_INFO {
  EFI_DRIVER_HEALTH_PROTOCOL *DriverHealth;
  EFI_HANDLE DriverHealthHandle;
  EFI_HANDLE ControllerHandle;                 // null for a driver-level report
  EFI_HANDLE ChildHandle;                      // null when not about a child
  EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList;  // owned; ends with a null HiiHandle
  EFI_HII_HANDLE FormHiiHandle;
  EFI_DRIVER_HEALTH_STATUS HealthStatus;
};
static_assert(OFFSET_OF(BM_DRIVER_HEALTH_INFO, MessageList) == 32);
static_assert(OFFSET_OF(BM_DRIVER_HEALTH_INFO, HealthStatus) == 48);
static_assert(sizeof(BM_DRIVER_HEALTH_INFO) == 56);

// The form set shown when a driver asks for configuration: the first package list holding a
// form set of this GUID is handed to the form browser.
inline constinit EFI_GUID DriverHealthConfigureForm = {
    0x4296D9F4, 0xF6FC, 0x4DDE, {0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0}};

// Every health report of every driver publishing the driver health protocol; null and a count
// of 0 when there is none. Freed with BmFreeDriverHealthInfo.
BM_DRIVER_HEALTH_INFO *BmGetDriverHealthInfo(UINTN *Count);
// Frees each report's MessageList, then the array.
VOID BmFreeDriverHealthInfo(BM_DRIVER_HEALTH_INFO *DriverHealthInfo, UINTN Count);
// Repairs, configures and reconnects until every controller is healthy or the limits are met;
// ReconnectRepairCount is 0 on the first call.
VOID BmRepairAllControllers(UINTN ReconnectRepairCount);
// Progress callback handed to every Repair call.
EFI_STATUS EFIAPI BmRepairNotify(UINTN Value, UINTN Limit);
// Name of the controller (or child) a report is about, as a new pool string.
CHAR16 *BmGetControllerName(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle);
// Prints the messages of one report on the console and in the debug output.
VOID BmDisplayMessages(CONST BM_DRIVER_HEALTH_INFO *DriverHealthInfo);
