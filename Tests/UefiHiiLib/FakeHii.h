// Test doubles of the HII database, string, configuration-routing and form browser protocols,
// enough for the HII support library's unit tests, installed through FakeFirmware.
//
// The database keeps each registered list's bytes and replaces its forms packages on
// UpdatePackageList. The string service reads the UCS-2, skip and end blocks of the string
// packages it is given and keeps the strings per language. Routing converts OFFSET/WIDTH
// requests against a byte block (VALUE digits are the block's bytes from the last to the first,
// as a number). The browser keeps one text per store. Every call is counted; failures can be
// injected.
#pragma once
#include <FakeFirmware.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class FakeHii {
 public:
  // Installs the database, string and routing protocols (and the browser when WithBrowser).
  explicit FakeHii(FakeFirmware &Firmware, bool WithBrowser = true);
  ~FakeHii();
  FakeHii(const FakeHii &) = delete;
  FakeHii &operator=(const FakeHii &) = delete;

  struct PackageList {
    std::vector<uint8_t> Bytes;  // the whole list as registered or last updated
    EFI_HANDLE DriverHandle = nullptr;
    std::vector<std::string> Languages;
    std::map<std::string, std::map<EFI_STRING_ID, std::u16string>> Strings;
  };

  // ---- Database ----
  std::map<EFI_HII_HANDLE, PackageList> Lists;
  unsigned NewPackageListCalls = 0;
  unsigned UpdatePackageListCalls = 0;
  unsigned RemovePackageListCalls = 0;
  EFI_STATUS NewPackageListStatus = EFI_SUCCESS;  // an error refuses the list
  EFI_STATUS UpdatePackageListStatus = EFI_SUCCESS;
  // When set, ExportPackageLists answers these bytes instead of the registered list.
  std::optional<std::vector<uint8_t>> ExportOverride;
  // When set, the size query of ExportPackageLists answers this status and reports
  // ExportQuerySize, whatever the list holds.
  std::optional<EFI_STATUS> ExportQueryStatus;
  UINTN ExportQuerySize = 0;
  // The export proper (with room for the list) fails with this status...
  EFI_STATUS ExportStatus = EFI_SUCCESS;
  // ...or succeeds but reports this many bytes more than it wrote.
  UINTN ExportReportsExtra = 0;

  // The forms package bytes of a list (the first one), header included.
  std::vector<uint8_t> FormsPackage(EFI_HII_HANDLE Handle) const;

  // ---- Strings ----
  // Fail the NewString or SetString call number N (1-based, counted from now) with Status.
  void FailStringWrite(unsigned N) {
    FailStringWriteAt = N;
    mStringWrites = 0;
  }
  unsigned FailStringWriteAt = 0;
  EFI_STATUS FailStringWriteStatus = EFI_OUT_OF_RESOURCES;
  std::vector<std::string> StringWriteLanguages;  // language of every NewString/SetString call
  unsigned GetLanguagesCalls = 0;
  // Adds a language with no strings to a list (e.g. "x-UEFI-ns").
  void AddLanguage(EFI_HII_HANDLE Handle, const std::string &Language);

  // When set, GetLanguages, GetString and the browser's retrieval answer their text without the
  // terminating NUL, in a size that counts only the characters.
  bool Unterminated = false;

  // ---- Routing ----
  std::u16string LastConfigToBlockInput;
  std::u16string LastBlockToConfigInput;
  EFI_STATUS BlockToConfigStatus = EFI_SUCCESS;
  // When set, BlockToConfig answers this text instead of the converted block.
  std::optional<std::u16string> BlockToConfigResult;

  // ---- Browser ----
  std::map<std::u16string, std::u16string> BrowserData;  // key: store name
  std::u16string LastBrowserSet;
  unsigned BrowserCallbackCalls = 0;
  EFI_STATUS BrowserSetStatus = EFI_SUCCESS;

  static FakeHii *Current() { return mCurrent; }

 private:
  static EFI_STATUS EFIAPI NewPackageList(CONST EFI_HII_DATABASE_PROTOCOL *, CONST EFI_HII_PACKAGE_LIST_HEADER *List,
                                          EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  static EFI_STATUS EFIAPI RemovePackageList(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle);
  static EFI_STATUS EFIAPI UpdatePackageList(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                             CONST EFI_HII_PACKAGE_LIST_HEADER *List);
  static EFI_STATUS EFIAPI ListPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, UINT8 Type, CONST EFI_GUID *Guid,
                                            UINTN *Length, EFI_HII_HANDLE *Handles);
  static EFI_STATUS EFIAPI ExportPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle, UINTN *Size,
                                              EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  static EFI_STATUS EFIAPI GetPackageListHandle(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                                EFI_HANDLE *DriverHandle);

  static EFI_STATUS EFIAPI NewString(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle, EFI_STRING_ID *Id,
                                     CONST CHAR8 *Language, CONST CHAR16 *LanguageName, CONST EFI_STRING String,
                                     CONST EFI_FONT_INFO *);
  static EFI_STATUS EFIAPI GetString(CONST EFI_HII_STRING_PROTOCOL *, CONST CHAR8 *Language, EFI_HII_HANDLE Handle,
                                     EFI_STRING_ID Id, EFI_STRING String, UINTN *Size, EFI_FONT_INFO **);
  static EFI_STATUS EFIAPI SetString(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle, EFI_STRING_ID Id,
                                     CONST CHAR8 *Language, CONST EFI_STRING String, CONST EFI_FONT_INFO *);
  static EFI_STATUS EFIAPI GetLanguages(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle, CHAR8 *Languages,
                                        UINTN *Size);

  static EFI_STATUS EFIAPI BlockToConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING Request,
                                         CONST UINT8 *Block, CONST UINTN BlockSize, EFI_STRING *Config,
                                         EFI_STRING *Progress);
  static EFI_STATUS EFIAPI ConfigToBlock(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING Response,
                                         UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress);

  static EFI_STATUS EFIAPI BrowserCallback(CONST EFI_FORM_BROWSER2_PROTOCOL *, UINTN *Size, EFI_STRING Data,
                                           BOOLEAN Retrieve, CONST EFI_GUID *Guid, CONST CHAR16 *Name);

  bool StringWriteFails();
  void ReadStringPackages(PackageList &List);

  static inline FakeHii *mCurrent = nullptr;
  FakeFirmware &mFirmware;
  uintptr_t mNextHandle = 0x1000;
  unsigned mStringWrites = 0;
  EFI_HII_DATABASE_PROTOCOL mDatabase{};
  EFI_HII_STRING_PROTOCOL mString{};
  EFI_HII_CONFIG_ROUTING_PROTOCOL mRouting{};
  EFI_FORM_BROWSER2_PROTOCOL mBrowser{};
};
