// HII support library of the setup front-end: package-list registration, strings in the best
// language, the run-time IFR opcode builder and form splice, and the configuration strings that
// move a buffer variable store between a menu and the form browser.
//
// HiiLibInitialize locates the HII protocols once, from the image's entry point, after the
// firmware tables are bound; every other function uses the interfaces it stored.
#pragma once
#include <Guid/IfrVendorLabel.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>
#include <Uefi.h>

// ---- Protocols ------------------------------------------------------------------------------

extern EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
extern EFI_HII_STRING_PROTOCOL *gHiiString;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting;
extern EFI_HII_FONT_PROTOCOL *gHiiFont;    // null when the platform has none
extern EFI_HII_IMAGE_PROTOCOL *gHiiImage;  // null when the platform has none

// Locates the HII database, string and configuration-routing protocols (each asserted) and the
// optional font and image protocols, and forgets a form browser located earlier.
VOID HiiLibInitialize();

// ---- Package lists --------------------------------------------------------------------------

// Registers one package list named PackageListGuid on DeviceHandle (or none). The variable
// arguments are length-prefixed packages (CONST VOID *: a 32-bit length that counts itself,
// then the package), ended by a null pointer. Returns the new HII handle, or null when the
// packages are all empty, memory runs out or the database refuses the list.
EFI_HII_HANDLE EFIAPI HiiRegisterPackages(CONST EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
// The same for a null-terminated array of length-prefixed packages (HiiPackage::Packages makes
// one at compile time).
EFI_HII_HANDLE HiiRegisterPackageList(CONST EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                      CONST VOID *CONST *Packages);

// Removes a package list; a failure is an assertion.
VOID HiiUnregisterPackages(EFI_HII_HANDLE HiiHandle);

// Every registered package list: a pool array ended by a null handle, or null when there is
// none or memory runs out.
EFI_HII_HANDLE *HiiListPackageHandles();

// ---- Strings and languages ------------------------------------------------------------------

// The ";"-separated ASCII languages of a package list, as a NUL-terminated pool string, or null.
CHAR8 *HiiSupportedLanguages(EFI_HII_HANDLE HiiHandle);

// String StringId of the list in the best language: PlatformLang when the list has it (or a
// prefix of it), otherwise the list's first language. A pool string, or null.
EFI_STRING HiiReadString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId);

// Writes String as StringId (0: a new id) in every language of the list except "x-UEFI"
// configuration languages. Returns the id written, or 0 when nothing was written or a write
// failed (earlier languages may then already hold the text).
EFI_STRING_ID HiiWriteString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, CONST CHAR16 *String);

// ---- Run-time IFR ---------------------------------------------------------------------------

// A growing buffer of opcodes. Buffer is BufferSize bytes; Position bytes are in use. A pointer
// into Buffer is valid only until the next append.
struct OpCodeHandle {
  UINT8 *Buffer;
  UINTN BufferSize;
  UINTN Position;
};

// Initial size of a handle's buffer and the extra room of every growth.
constexpr UINTN HiiOpCodeBufferStep = 512;

// A new, empty handle, or null when memory runs out.
OpCodeHandle *HiiAllocateOpCodes();
VOID HiiFreeOpCodes(OpCodeHandle *Handle);

// Owns a handle and frees it at the end of a scope.
class OpCodesPtr {
 public:
  OpCodesPtr() = default;
  explicit OpCodesPtr(OpCodeHandle *Handle) : mHandle(Handle) {}
  OpCodesPtr(const OpCodesPtr &) = delete;
  OpCodesPtr &operator=(const OpCodesPtr &) = delete;
  ~OpCodesPtr() {
    if (mHandle != nullptr) HiiFreeOpCodes(mHandle);
  }
  static OpCodesPtr Create() { return OpCodesPtr(HiiAllocateOpCodes()); }
  OpCodesPtr(OpCodesPtr &&Other) : mHandle(Other.mHandle) { Other.mHandle = nullptr; }
  OpCodeHandle *Get() const { return mHandle; }
  explicit operator bool() const { return mHandle != nullptr; }

 private:
  OpCodeHandle *mHandle = nullptr;
};

// Appends OpCodeSize bytes of OpCodeTemplate and ExtensionSize bytes for the caller to fill,
// after writing the opcode and its header into the template. The total must fit the 7-bit
// length (asserted). Returns the new opcode inside the buffer.
UINT8 *HiiEmitOpCode(OpCodeHandle *Handle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize, UINTN ExtensionSize,
                     UINT8 Scope);
// Appends the opcodes of RawHandle; returns the copy.
UINT8 *HiiEmitRawOpCodes(OpCodeHandle *Handle, CONST OpCodeHandle *RawHandle);

// Creators: each appends one opcode (or a scope) and returns a pointer to what it appended.
UINT8 *HiiEmitEnd(OpCodeHandle *Handle);
// A vendor GUID opcode with room for a label; the caller sets ExtendOpCode and Number.
IFR_VENDOR_LABEL *HiiEmitGuidLabel(OpCodeHandle *Handle, CONST EFI_GUID *Guid);
// A label of IfrVendorLabelGuid with the given number.
IFR_VENDOR_LABEL *HiiEmitLabel(OpCodeHandle *Handle, UINT16 Number);
UINT8 *HiiEmitSubtitle(OpCodeHandle *Handle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags, UINT8 Scope);
UINT8 *HiiEmitText(OpCodeHandle *Handle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo);
UINT8 *HiiEmitAction(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                     UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig);
// Reference to a form of this form set (15 bytes).
UINT8 *HiiEmitGoto(OpCodeHandle *Handle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                   UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId);
// Reference to a form set (RefFormSetId required): 35 bytes with a device-path string id, 33
// without one (RefDevicePath 0).
UINT8 *HiiEmitGotoEx(OpCodeHandle *Handle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                     UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId, EFI_QUESTION_ID RefQuestionId,
                     CONST EFI_GUID *RefFormSetId, EFI_STRING_ID RefDevicePath);
UINT8 *HiiEmitCheckBox(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset,
                       EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags);
// One-of over the options of OptionsHandle, value width from the low bits of OneOfFlags
// (14 + 3 * width bytes), closed by an end opcode.
UINT8 *HiiEmitOneOf(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset,
                    EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags,
                    CONST OpCodeHandle *OptionsHandle);
// An option of Type (EFI_IFR_TYPE_*) whose value is the low bytes of Value (6 + width bytes).
UINT8 *HiiEmitOneOfOption(OpCodeHandle *Handle, EFI_STRING_ID StringId, UINT8 Flags, UINT8 Type, UINT64 Value);
UINT8 *HiiEmitOrderedList(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                          UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                          UINT8 OrderedListFlags, UINT8 MaxContainers, CONST OpCodeHandle *OptionsHandle);
UINT8 *HiiEmitString(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset,
                     EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 StringFlags, UINT8 MinSize,
                     UINT8 MaxSize);
// Numeric question (14 + 3 * width bytes) opening a scope that holds the opcodes of
// DefaultsHandle (required; it may be empty) and an end opcode. A numeric without scope is
// appended as a raw opcode with HiiEmitOpCode.
UINT8 *HiiEmitNumeric(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset,
                      EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 NumericFlags, UINT64 Minimum,
                      UINT64 Maximum, UINT64 Step, CONST OpCodeHandle *DefaultsHandle);

// Width in bytes of a value of IFR value type Type (0 for types without a fixed width).
UINTN HiiValueWidth(UINT8 Type);

// The form-set opcodes of a package list (the first of each forms package, back to back) in a
// new pool buffer; a form set of 22 bytes (no flags, no class GUIDs) is included as it is.
// EFI_SUCCESS; EFI_NOT_FOUND when there is none; EFI_OUT_OF_RESOURCES; EFI_VOLUME_CORRUPTED for
// exported bytes that do not parse; the status of a failed size query, or of a failed export
// (asserted).
EFI_STATUS HiiFormSetsOf(EFI_HII_HANDLE HiiHandle, UINT8 **Buffer, UINTN *BufferSize);

// TRUE when a form set of the package list carries ClassGuid among its class GUIDs; the title,
// help and form-set GUID then come from the last such form set of the list. FALSE also when the
// list's form sets cannot be read.
BOOLEAN FindFormSetByClass(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                           EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid);

// Replaces everything strictly between the start label (the first opcode of StartHandle) and
// the end label (the first opcode of EndHandle) in form FormId of form set FormSetGuid with the
// rest of StartHandle's opcodes; without EndHandle, inserts them after the start label.
// EFI_NOT_FOUND when the form set, form or a label is missing, or a handle holds no whole first
// opcode (nothing changes); EFI_VOLUME_CORRUPTED for exported bytes that do not parse;
// EFI_BAD_BUFFER_SIZE when the spliced package would outgrow its 24-bit length;
// EFI_OUT_OF_RESOURCES; a failure of the export; or the status of the database update.
EFI_STATUS HiiUpdateFormBetweenLabels(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                      CONST OpCodeHandle *StartHandle, CONST OpCodeHandle *EndHandle);

// ---- Configuration strings ------------------------------------------------------------------

// "GUID=...&NAME=...&PATH=..." naming a variable store, hex digits of the values in lower case;
// PATH holds DriverHandle's device path, or nothing without a handle. A pool string, or null
// (also when DriverHandle has no device path).
EFI_STRING HiiBuildConfigHeader(CONST EFI_GUID *Guid, CONST CHAR16 *Name, EFI_HANDLE DriverHandle);

// TRUE when ConfigHeader names the maintenance store "BmmData" (GUID and NAME compared exactly,
// PATH ignored); FALSE also when the header to compare with cannot be built.
BOOLEAN HiiConfigHeaderMatches(CONST CHAR16 *ConfigHeader);
// The same comparison for a configuration-access service, which must not call a request its
// own store foreign only because memory ran out: EFI_SUCCESS when ConfigHeader names "BmmData",
// EFI_NOT_FOUND when it names another store, EFI_OUT_OF_RESOURCES when the header to compare
// with cannot be built.
EFI_STATUS HiiMatchConfigHeader(CONST CHAR16 *ConfigHeader);

// TRUE when the sections of both strings from StartMarker up to StopMarker are equal.
BOOLEAN HiiCompareSection(CONST CHAR16 *First, CONST CHAR16 *Second, CONST CHAR16 *StartMarker,
                          CONST CHAR16 *StopMarker);

// Without SetText: the browser's uncommitted configuration text of the store, as a new pool
// string (empty when the browser holds none). With SetText: hands it to the browser and returns
// SetText. Null on any failure.
EFI_STRING HiiBrowserExchange(CONST EFI_GUID *Guid, CONST CHAR16 *Name, CONST CHAR16 *SetText);

// Fills Buffer with the browser's uncommitted values of the store. Without a browser, or when
// the browser or routing fails, Buffer keeps what it held (or what routing wrote before failing).
VOID HiiGetBrowserValues(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINTN BufferSize, UINT8 *Buffer);
// Puts the whole Buffer (required) into the browser's uncommitted state of the store. When
// routing fails, or answers with text that does not begin with the request's header, nothing is
// sent to the browser.
VOID HiiSetBrowserValues(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINTN BufferSize, CONST UINT8 *Buffer);
