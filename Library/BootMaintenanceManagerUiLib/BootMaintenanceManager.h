// The boot maintenance manager's internal interface: the form data record every question is
// bound to, the callback record, the menus built from the variables and the serial I/O handles,
// and the routines the form set's pages, callbacks and commit share.
//
// The record BmmFakeNvData is the contents of the form set's one buffer store ("BmmData", id
// 0x1000). The form package, the run-time pages and the configuration strings address it by
// byte offset, so its layout is fixed here field by field. Menus are in-memory lists of
// entries; an entry owns its strings and its context record, a menu owns its entries.
//
// Arrays of BmmMaxOptions slots limit the whole subsystem: menus may hold more entries, but
// entries from index BmmMaxOptions on get no slot and no question. Every loop that fills or
// reads a slot array stops there.
#pragma once
#include <Library/BaseLib.h>
#include <Library/DevicePathReader.h>
#include <Library/MenuModuleLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Uefi.h>

// ---- Form set, store and fixed ids ------------------------------------------------------------

// The form set, which also names its buffer store and its package list.
inline constexpr EFI_GUID BmmFormSetGuid = {
    0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};
// The GUID of the hardware vendor node of the maintenance device path.
inline constexpr EFI_GUID BmmDevicePathGuid = {
    0x165A028F, 0x0BB2, 0x4B5F, {0x87, 0x47, 0x77, 0x59, 0x2E, 0x3F, 0x64, 0x99}};
inline constexpr CHAR16 BmmVarStoreName[] = u"BmmData";
inline constexpr EFI_VARSTORE_ID BmmVarStoreId = 0x1000;

// The four characters of the callback record, of a menu and of a menu entry.
inline constexpr UINTN BmmCallbackSignature = SIGNATURE_32('C', 'b', 'c', 'k');
inline constexpr UINTN BmmMenuSignature = SIGNATURE_32('m', 'e', 'n', 'u');
inline constexpr UINTN BmmMenuEntrySignature = SIGNATURE_32('e', 'n', 't', 'r');

// Slots per array of the record: options per order list, boxes per delete page, console plus
// COM entries per console kind, COM ports with attributes.
inline constexpr UINTN BmmMaxOptions = 100;

// BootNextIndex when no option is the next boot.
inline constexpr UINT32 BmmNoBootNext = 0x10000;

// The console device pages; they also select the console variable and menu a commit rewrites.
inline constexpr EFI_FORM_ID BmmConsoleInputPageId = 0x1009;
inline constexpr EFI_FORM_ID BmmConsoleOutputPageId = 0x100A;
inline constexpr EFI_FORM_ID BmmConsoleErrorPageId = 0x100B;

// Configuration value of the platform boot time-out, in seconds.
inline constexpr UINTN PcdPlatformBootTimeOut = 23;

// ---- The record -------------------------------------------------------------------------------

#pragma pack(push, 1)
// The contents of the "BmmData" store: 3576 bytes, little-endian, no implicit padding. Strings
// are CHAR16 arrays, NUL-terminated when shorter than the array (a browser may send them full,
// without a terminator); check boxes are 0 or 1. Reserved ranges belong to no question.
struct BmmFakeNvData {
  UINT16 AutoBootTimeout;  // boot time-out in seconds
  UINT8 Reserved002[2];
  UINT32 BootNextIndex;  // BootOptionMenu index of the next boot, or BmmNoBootNext
  UINT8 Reserved008[10];
  CHAR16 Reserved012[100];
  CHAR16 Reserved0DA[100];
  UINT8 Reserved1A2;
  UINT8 Reserved1A3;
  UINT8 Reserved1A4[6];
  UINT8 Reserved1AA[100];
  // Console check boxes: [0, n) the n entries of the console menu, then one per COM port.
  UINT8 ConInCheck[BmmMaxOptions];
  UINT8 ConOutCheck[BmmMaxOptions];
  UINT8 ErrOutCheck[BmmMaxOptions];
  UINT8 Reserved33A[2];
  // Option numbers plus one in display order; the first 0 ends the list.
  UINT32 BootOptionOrder[BmmMaxOptions];
  UINT32 DriverOptionOrder[BmmMaxOptions];
  // Delete boxes per option menu index, and whether the user changed each on this visit.
  UINT8 BootOptionDel[BmmMaxOptions];
  UINT8 DriverOptionDel[BmmMaxOptions];
  UINT8 BootOptionDelTouched[BmmMaxOptions];
  UINT8 DriverOptionDelTouched[BmmMaxOptions];
  // Per COM port: row indexes of BaudRateList, DataBitsList, StopBitsList, ParityList and
  // TerminalTypeGuid, and the flow control (0 none, 1 hardware).
  UINT8 COMBaudRate[BmmMaxOptions];
  UINT8 COMDataRate[BmmMaxOptions];
  UINT8 COMStopBits[BmmMaxOptions];
  UINT8 COMParity[BmmMaxOptions];
  UINT8 COMTermType[BmmMaxOptions];
  UINT8 COMFlowCtrl[BmmMaxOptions];
  UINT8 ReservedA44[32];
  UINT16 ConOutModeIndex;  // text mode of the console output for setup
  CHAR16 BootDescription[100];
  CHAR16 BootOptData[127];
  CHAR16 DriverDescription[100];
  CHAR16 DriverOptData[127];
  BOOLEAN BootOptionEdited;
  BOOLEAN DriverOptionEdited;
  UINT8 ReservedDF4;
  BOOLEAN DriverReconnect;
  UINT8 ReservedDF6[2];
};
#pragma pack(pop)

static_assert(sizeof(BmmFakeNvData) == 3576);
static_assert(OFFSET_OF(BmmFakeNvData, AutoBootTimeout) == 0x000);
static_assert(OFFSET_OF(BmmFakeNvData, Reserved002) == 0x002);
static_assert(OFFSET_OF(BmmFakeNvData, BootNextIndex) == 0x004);
static_assert(OFFSET_OF(BmmFakeNvData, Reserved008) == 0x008);
static_assert(OFFSET_OF(BmmFakeNvData, Reserved012) == 0x012);
static_assert(OFFSET_OF(BmmFakeNvData, Reserved0DA) == 0x0DA);
static_assert(OFFSET_OF(BmmFakeNvData, Reserved1A2) == 0x1A2);
static_assert(OFFSET_OF(BmmFakeNvData, Reserved1A3) == 0x1A3);
static_assert(OFFSET_OF(BmmFakeNvData, Reserved1A4) == 0x1A4);
static_assert(OFFSET_OF(BmmFakeNvData, Reserved1AA) == 0x1AA);
static_assert(OFFSET_OF(BmmFakeNvData, ConInCheck) == 0x20E);
static_assert(OFFSET_OF(BmmFakeNvData, ConOutCheck) == 0x272);
static_assert(OFFSET_OF(BmmFakeNvData, ErrOutCheck) == 0x2D6);
static_assert(OFFSET_OF(BmmFakeNvData, Reserved33A) == 0x33A);
static_assert(OFFSET_OF(BmmFakeNvData, BootOptionOrder) == 0x33C);
static_assert(OFFSET_OF(BmmFakeNvData, DriverOptionOrder) == 0x4CC);
static_assert(OFFSET_OF(BmmFakeNvData, BootOptionDel) == 0x65C);
static_assert(OFFSET_OF(BmmFakeNvData, DriverOptionDel) == 0x6C0);
static_assert(OFFSET_OF(BmmFakeNvData, BootOptionDelTouched) == 0x724);
static_assert(OFFSET_OF(BmmFakeNvData, DriverOptionDelTouched) == 0x788);
static_assert(OFFSET_OF(BmmFakeNvData, COMBaudRate) == 0x7EC);
static_assert(OFFSET_OF(BmmFakeNvData, COMDataRate) == 0x850);
static_assert(OFFSET_OF(BmmFakeNvData, COMStopBits) == 0x8B4);
static_assert(OFFSET_OF(BmmFakeNvData, COMParity) == 0x918);
static_assert(OFFSET_OF(BmmFakeNvData, COMTermType) == 0x97C);
static_assert(OFFSET_OF(BmmFakeNvData, COMFlowCtrl) == 0x9E0);
static_assert(OFFSET_OF(BmmFakeNvData, ReservedA44) == 0xA44);
static_assert(OFFSET_OF(BmmFakeNvData, ConOutModeIndex) == 0xA64);
static_assert(OFFSET_OF(BmmFakeNvData, BootDescription) == 0xA66);
static_assert(OFFSET_OF(BmmFakeNvData, BootOptData) == 0xB2E);
static_assert(OFFSET_OF(BmmFakeNvData, DriverDescription) == 0xC2C);
static_assert(OFFSET_OF(BmmFakeNvData, DriverOptData) == 0xCF4);
static_assert(OFFSET_OF(BmmFakeNvData, BootOptionEdited) == 0xDF2);
static_assert(OFFSET_OF(BmmFakeNvData, DriverOptionEdited) == 0xDF3);
static_assert(OFFSET_OF(BmmFakeNvData, ReservedDF4) == 0xDF4);
static_assert(OFFSET_OF(BmmFakeNvData, DriverReconnect) == 0xDF5);
static_assert(OFFSET_OF(BmmFakeNvData, ReservedDF6) == 0xDF6);

// ---- Menus and their entries ------------------------------------------------------------------

// What an entry's Context points at.
inline constexpr UINTN BmmLoadContextKind = 0;
inline constexpr UINTN BmmConsoleContextKind = 1;
inline constexpr UINTN BmmTerminalContextKind = 5;

// A boot or driver option (context kind 0). Description is also the entry's Caption: one
// allocation, freed once, as the Caption.
struct LoadContext {
  BOOLEAN IsNextBoot;
  BOOLEAN MarkedForDelete;
  BOOLEAN IsBbsOption;  // the file path begins with a BBS node (type 5, sub-type 1)
  UINT32 Attributes;    // the load option attributes
  UINT16 FilePathSize;  // bytes of FilePathList, end node included
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePathList;  // owned
  UINT8 *OptionalData;                     // owned, or null; its size is not kept
};

// A console device (context kind 1), one instance of a ...Dev variable.
struct ConsoleContext {
  BOOLEAN InUse;  // the path is an instance of the console variable
  BOOLEAN IsComTerminal;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // owned
};

// A serial port (context kind 5): its line attributes, their rows in the attribute tables,
// the console variables it is a terminal of, and its own device path, whose UART node follows
// the attributes.
struct TerminalContext {
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
  UINT8 BaudIndex;
  UINT8 DataBitsIndex;
  UINT8 ParityIndex;
  UINT8 StopBitsIndex;
  UINT8 FlowControl;  // 0 none, 1 hardware
  BOOLEAN InConIn;
  BOOLEAN InConOut;
  BOOLEAN InErrOut;
  UINT8 TerminalType;                    // row of TerminalTypeGuid, below BmmTerminalTypeCount
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // owned
};

// One entry of a menu, a pool allocation owned by its menu.
struct BmmMenuEntry {
  UINTN Signature;  // BmmMenuEntrySignature
  LIST_ENTRY Link;
  // Load options: the 16-bit option number; console entries: running index; COM ports: the
  // UART UID.
  UINTN OptionNumber;
  CHAR16 *Caption;   // owned
  CHAR16 *HelpText;  // owned, or null
  EFI_STRING_ID CaptionToken;
  EFI_STRING_ID HelpToken;  // CaptionToken when there is no help text
  UINTN ContextKind;
  VOID *Context;  // owned, the zero-filled record of ContextKind
};

// A menu: a circular list of entries and their count.
struct BmmMenu {
  UINTN Signature;  // BmmMenuSignature
  LIST_ENTRY Head;
  UINTN MenuNumber;  // the number of entries on the list
};

// An empty menu for a static initializer: constinit BmmMenu Menu = BMM_MENU_INIT (Menu);
#define BMM_MENU_INIT(Menu) \
  { BmmMenuSignature, INITIALIZE_LIST_HEAD_VARIABLE((Menu).Head), 0 }

extern BmmMenu BootOptionMenu;
extern BmmMenu DriverOptionMenu;
extern BmmMenu ConsoleInpMenu;
extern BmmMenu ConsoleOutMenu;
extern BmmMenu ConsoleErrMenu;
extern BmmMenu ComPortMenu;

// The contexts of an entry of the right kind; null for another kind or no entry.
LoadContext *BmmLoadContextOf(CONST BmmMenuEntry *Entry);
ConsoleContext *BmmConsoleContextOf(CONST BmmMenuEntry *Entry);
TerminalContext *BmmTerminalContextOf(CONST BmmMenuEntry *Entry);

// ---- The callback record ----------------------------------------------------------------------

// The one callback record of the maintenance manager. Its MenuModule part carries the
// signature "Cbck", the HII handle of the maintenance packages (every string made at run time
// is written there), the handle with the maintenance device path and the configuration access.
struct BmmCallbackInfo : MenuModule {
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser;
  // Scratch load context; its FilePathList holds the file chosen for a new option.
  ::LoadContext *LoadContext;
  UINTN CurrentComPort;  // ComPortMenu index of the port whose attribute page is open
  UINT16 CurrentPageId;
  UINT16 PreviousPageId;
  ::BmmFakeNvData BmmFakeNvData;    // the working record, following the browser
  ::BmmFakeNvData SavedFakeNvData;  // the record as last committed
};
using BMM_CALLBACK_DATA = BmmCallbackInfo;

// Defined with the form set's descriptor.
extern BmmCallbackInfo mBmmCallbackInfo;

// ---- Attribute tables -------------------------------------------------------------------------

// A row of an attribute table: the value and the string id of its text in the maintenance
// packages. The record stores row indexes.
struct BmmAttributeRow {
  UINT64 Value;
  EFI_STRING_ID StringId;
};

inline constexpr UINTN BmmBaudRateCount = 19;
inline constexpr UINTN BmmDataBitsCount = 4;
inline constexpr UINTN BmmParityCount = 5;
inline constexpr UINTN BmmStopBitsCount = 3;
inline constexpr UINTN BmmTerminalTypeCount = 5;

// The text of each rate's string is the rate in decimal.
inline constexpr BmmAttributeRow BaudRateList[BmmBaudRateCount] = {
    {115200, 53}, {57600, 54}, {38400, 55}, {19200, 56}, {9600, 57}, {7200, 58}, {4800, 59},
    {3600, 60},   {2400, 61},  {2000, 62},  {1800, 63},  {1200, 64}, {600, 65},  {300, 66},
    {150, 67},    {134, 68},   {110, 69},   {75, 70},    {50, 71},
};
inline constexpr BmmAttributeRow DataBitsList[BmmDataBitsCount] = {{5, 72}, {6, 73}, {7, 74}, {8, 75}};
// The serial I/O parity values: None, Even, Odd, Mark, Space.
inline constexpr BmmAttributeRow ParityList[BmmParityCount] = {{1, 76}, {2, 77}, {3, 78}, {4, 79}, {5, 80}};
// The serial I/O stop-bit values: One, One And A Half, Two.
inline constexpr BmmAttributeRow StopBitsList[BmmStopBitsCount] = {{1, 81}, {2, 82}, {3, 83}};

// A terminal type: the GUID of its vendor node and the string id of its option text.
struct BmmTerminalType {
  EFI_GUID Guid;
  EFI_STRING_ID StringId;
};
// Indexed by terminal type: PC-ANSI, VT-100, VT-100+, VT-UTF8, TTY.
inline constexpr BmmTerminalType TerminalTypeGuid[BmmTerminalTypeCount] = {
    {{0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}, 84},
    {{0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}, 85},
    {{0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}}, 86},
    {{0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}}, 87},
    {{0x7D916D80, 0x5BB1, 0x458C, {0xA4, 0x8F, 0xE2, 0x5F, 0xDD, 0x51, 0xEF, 0x94}}, 88},
};

// Flow control values and the string ids of their texts.
inline constexpr UINT8 BmmFlowControlNone = 0;
inline constexpr UINT8 BmmFlowControlHardware = 1;
inline constexpr EFI_STRING_ID BmmFlowControlNoneStringId = 95;
inline constexpr EFI_STRING_ID BmmFlowControlHardwareStringId = 94;

// ---- Menus and option menus (BootOption.cpp) --------------------------------------------------

// A zeroed entry with a zeroed context of Kind; null for an unknown kind or when memory is short.
BmmMenuEntry *BmmCreateMenuEntry(UINTN Kind);
// Frees the entry's context with what it owns, its strings and the entry. Null is ignored.
VOID BmmDestroyMenuEntry(BmmMenuEntry *Entry);
// Unlinks and destroys every entry; MenuNumber becomes 0.
VOID BmmFreeMenu(BmmMenu *Menu);
// The entry Index links from the head; null when Index is not below MenuNumber (so a browser
// value out of range names no entry). A bad entry signature is an assertion.
BmmMenuEntry *BmmGetMenuEntry(UINTN Index, CONST BmmMenu *Menu);
// Appends Entry to Menu and counts it.
VOID BmmAppendMenuEntry(BmmMenu *Menu, BmmMenuEntry *Entry);

// The text of a path (not display-only, shortcuts allowed) as a new pool string; null for no
// path. The device-path-to-text protocol is located on each call.
CHAR16 *BmmDevicePathText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// The part of the path's text after its last backslash, searched from the text's second
// character: a text without a backslash gives the text without its first character. A new pool
// string; null when the path has no text.
CHAR16 *BmmFileNameOfPath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Strings that the menus and pages write again and again keep their ids: a text is written to
// the id it was given before under the same kind and key, so reading a menu again or building a
// page again adds no strings, and an id always names the same thing. Kinds and their keys:
enum BmmKeptStringKind : UINTN {
  BmmKeptBootOption,    // boot option number (caption, help text)
  BmmKeptDriverOption,  // driver option number (caption, help text)
  BmmKeptConsoleMode,   // text mode number
  BmmKeptFileName,      // form id of the new-option page
  BmmKeptStringKinds
};
// Writes Text (the second string of the key when Second is set) and returns its id; 0 when it
// cannot be written. The id is made new the first time, and also when memory for the table is
// short (it is then not kept).
EFI_STRING_ID BmmWriteKeptString(BmmCallbackInfo *CallbackData, UINTN Kind, UINTN Key, BOOLEAN Second,
                                 CONST CHAR16 *Text);
// Forgets every kept id; the package list they belong to goes at tear-down.
VOID BmmForgetKeptStrings();
// Gives a load entry of Menu (the boot or the driver option menu) the kept ids of its caption and
// help text; HelpToken is the caption's id when the entry has no help text.
VOID BmmSetLoadEntryStrings(BmmCallbackInfo *CallbackData, CONST BmmMenu *Menu, BmmMenuEntry *Entry);

// Rebuild the two option menus from BootOrder / DriverOrder and the option variables.
// EFI_SUCCESS; EFI_NOT_FOUND when the order variable is absent (the menu is left empty);
// EFI_OUT_OF_RESOURCES when an entry cannot be made (the entries made so far stay listed).
EFI_STATUS BmmBuildBootOptionMenu(BmmCallbackInfo *CallbackData);
EFI_STATUS BmmBuildDriverOptionMenu(BmmCallbackInfo *CallbackData);
// Rewrite BootOptionOrder / DriverOptionOrder of the working record from the menus.
VOID BmmFillBootOptionOrder(BmmCallbackInfo *CallbackData);
VOID BmmFillDriverOptionOrder(BmmCallbackInfo *CallbackData);
// Gives the working record its first values (all menus built) and copies it to the saved one.
VOID BmmInitializeRecord(BmmCallbackInfo *CallbackData);

// ---- Record extraction (ConfigRecord.cpp) -----------------------------------------------------

// The ExtractConfig service over the working record: with no Request, or one without "OFFSET",
// the whole record (a header for the form set, "BmmData" and DriverHandle, OFFSET 0, WIDTH 3576);
// otherwise the slices the request names. EFI_INVALID_PARAMETER for a null Progress or Results;
// EFI_NOT_FOUND for a request of another store (Progress at its start); otherwise the routing
// service's status.
EFI_STATUS BmmExtractRecord(CONST BmmCallbackInfo *CallbackData, CONST EFI_STRING Request, EFI_STRING *Progress,
                            EFI_STRING *Results);

// ---- Consoles and terminals (ConsoleOption.cpp) -----------------------------------------------

// TRUE for an ISA serial node: ACPI (2, 1) whose HID is PNP0501; the node is validated.
BOOLEAN BmmIsIsaSerialNode(CONST DevicePathNode &Node);
// TRUE when the handle's device path has an ISA serial node right before its first UART node;
// *Uid is then that node's UID.
BOOLEAN BmmRetrieveUartUid(EFI_HANDLE Handle, UINT32 *Uid);
// TRUE when one instance of Multi, its end node included, equals Single byte for byte; FALSE
// when either is absent or not a valid path.
BOOLEAN BmmMatchDevicePaths(CONST EFI_DEVICE_PATH_PROTOCOL *Multi, CONST EFI_DEVICE_PATH_PROTOCOL *Single);
// TRUE when the path ends in a terminal vendor node of one of the five terminal types, has a
// UART node, and the node before its first UART node is an ISA serial node.
BOOLEAN BmmIsComTerminalPath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// A console variable (ConIn, ConOut, ErrOut, ConInDev, ...) of the global namespace read whole;
// null when it is absent or not a valid device path (a path from a variable is never trusted
// unchecked). *Size, when given, gets its byte count.
EFI_DEVICE_PATH_PROTOCOL *BmmReadConsoleVariable(CONST CHAR16 *Name, UINTN *Size OPTIONAL);
// The port's DevicePath with a terminal vendor node of TerminalType appended: a new pool path,
// null for a type past the table or when memory is short.
EFI_DEVICE_PATH_PROTOCOL *BmmComTerminalPath(CONST TerminalContext *Terminal, UINTN TerminalType);

// Builds ComPortMenu from the serial I/O handles sorted by UART UID, takes the attributes the
// console variables give, marks the ports used as terminals, then builds the three console
// menus. EFI_SUCCESS; EFI_OUT_OF_RESOURCES when a console menu entry cannot be made.
EFI_STATUS BmmBuildComPortMenu(BmmCallbackInfo *CallbackData);
// Builds ConsoleInpMenu, ConsoleOutMenu or ConsoleErrMenu from the instances of ConInDev,
// ConOutDev or ErrOutDev, leaving COM terminals out. EFI_SUCCESS; EFI_NOT_FOUND when the ...Dev
// variable is absent or not a valid path (the menu is empty); EFI_OUT_OF_RESOURCES.
EFI_STATUS BmmBuildConsoleMenu(BmmCallbackInfo *CallbackData, CONSOLE_TYPE ConsoleType);

// The row indexes of the port's attributes; a value without a row gives row 0.
VOID BmmFillComPortIndexes(TerminalContext *Terminal);
// Takes each COM port's attributes from the record's COM arrays (an index past its table is
// left out: the port keeps that attribute) and brings the UART nodes of its own path up to them.
VOID BmmApplyRecordToComPorts(CONST BmmFakeNvData *Record);
// Writes the attributes of the COM port named by each ISA serial node's UID into the UART
// nodes that follow it in DevicePath; with UpdateOwnPath, also into that port's own path, and
// stops after the first. A UID that names no ComPortMenu entry leaves its UART nodes alone.
VOID BmmUpdateUartNodes(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN UpdateOwnPath);
// Copies the attributes of each UART node of a console variable's path into the COM port its
// ISA serial node names, and into that port's own path.
VOID BmmTakeUartFromVariable(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Sets ConOutModeIndex of the working record to the first text mode of the console output of
// the setup text size; keeps it when no mode has that size.
VOID BmmFindConOutModeIndex(BmmCallbackInfo *CallbackData);
// The maintenance manager's own console geometry: captured once, then switched around a boot.
VOID BmmCaptureConsoleModes();
EFI_STATUS BmmSwitchConsoleMode(BOOLEAN IsSetup);

// ---- Pages, callbacks and commit ----------------------------------------------------------------
// Declarations of UpdatePage.cpp, BootMaintenance.cpp and Variable.cpp follow here.
