// The emulator's HII: one HiiService per platform owns the package-list database and serves
// the HII database, HII string and HII configuration-routing protocols to firmware.
//
// Package lists are checked completely when they arrive (HiiPackageReader) and kept as their
// packages, string packages decoded, so that the string protocol edits real strings and an
// export writes them back as string blocks. Each protocol instance is the protocol table
// followed by a pointer to its service, so a member finds its service from This.
//
// Every member that returns memory to firmware allocates it from the platform's boot-services
// pool (EfiBootServicesData); the caller frees it. Host code (the form browser, tests) finds
// the service with Platform::FindService<HiiService>() and may call the members directly.
#pragma once

#include "Core/Platform.h"
#include "Core/ProtocolInstance.h"
#include "Hii/HiiPackageReader.h"

#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Emulator {

class HiiService;

// The database, string and routing tables, each placed before the HII service that serves it.
template <class Protocol>
using HiiProtocolInstance = ProtocolInstance<Protocol, HiiService>;

// The HII service behind one of its protocol tables; nullptr for a null This.
template <class Protocol>
HiiService *ServiceOf(const Protocol *This) {
  return OwnerOf<HiiService>(This);
}

class HiiService : public PlatformService {
 public:
  explicit HiiService(Platform &Machine);
  HiiService(const HiiService &) = delete;
  HiiService &operator=(const HiiService &) = delete;

  Platform &Machine() { return Owner; }

  // ---- EFI_HII_DATABASE_PROTOCOL ------------------------------------------------------
  // NewPackageList: EFI_SUCCESS, EFI_INVALID_PARAMETER (null argument, a malformed list, or a
  // list GUID already registered: nothing stored), EFI_OUT_OF_RESOURCES.
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  // Every package type the new list carries replaces the registered packages of that type;
  // a malformed list changes nothing (EFI_INVALID_PARAMETER).
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *List);
  EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                              EFI_HII_HANDLE *Handles);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  EFI_STATUS RegisterPackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY Function,
                                   EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle);
  EFI_STATUS UnregisterPackageNotify(EFI_HANDLE NotifyHandle);
  EFI_STATUS FindKeyboardLayouts(UINT16 *KeyGuidBufferLength, EFI_GUID *KeyGuidBuffer);
  EFI_STATUS GetKeyboardLayout(const EFI_GUID *KeyGuid, UINT16 *KeyboardLayoutLength,
                               EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
  EFI_STATUS SetKeyboardLayout(const EFI_GUID *KeyGuid);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE *DriverHandle);

  // ---- EFI_HII_STRING_PROTOCOL --------------------------------------------------------
  EFI_STATUS NewString(EFI_HII_HANDLE Handle, EFI_STRING_ID *StringId, const CHAR8 *Language,
                       const CHAR16 *LanguageName, const CHAR16 *String, const EFI_FONT_INFO *FontInfo);
  EFI_STATUS GetString(const CHAR8 *Language, EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, CHAR16 *String,
                       UINTN *StringSize, EFI_FONT_INFO **FontInfo);
  EFI_STATUS SetString(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String,
                       const EFI_FONT_INFO *FontInfo);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE Handle, CHAR8 *Languages, UINTN *LanguagesSize);
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE Handle, const CHAR8 *PrimaryLanguage, CHAR8 *Languages,
                                   UINTN *LanguagesSize);

  // ---- EFI_HII_CONFIG_ROUTING_PROTOCOL ------------------------------------------------
  EFI_STATUS ExtractConfig(const CHAR16 *Request, EFI_STRING *Progress, EFI_STRING *Results);
  EFI_STATUS ExportConfig(EFI_STRING *Results);
  EFI_STATUS RouteConfig(const CHAR16 *Configuration, EFI_STRING *Progress);
  EFI_STATUS BlockToConfig(const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize, EFI_STRING *Config,
                           EFI_STRING *Progress);
  EFI_STATUS ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress);
  EFI_STATUS GetAltConfig(const CHAR16 *ConfigResp, const EFI_GUID *Guid, const CHAR16 *Name,
                          const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

  // ---- Host side ----------------------------------------------------------------------
  struct PackageList {
    EFI_GUID Guid{};
    EFI_HANDLE DriverHandle = nullptr;
    std::vector<Hii::Package> Packages;
  };
  // The registered lists, in registration order.
  std::vector<EFI_HII_HANDLE> Handles() const;
  const PackageList *Find(EFI_HII_HANDLE Handle) const;
  // One list as ExportPackageLists writes it (empty for an unknown handle).
  std::vector<uint8_t> Export(EFI_HII_HANDLE Handle) const;

  EFI_HII_DATABASE_PROTOCOL *DatabaseProtocol() { return &Database.Table; }
  EFI_HII_STRING_PROTOCOL *StringProtocol() { return &Strings.Table; }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *RoutingProtocol() { return &Routing.Table; }

  // Returns a copy of Text in pool memory (NUL-terminated), or nullptr.
  CHAR16 *PoolString(const std::u16string &Text);

  // The device path bound to a list: its device-path package, if any.
  std::vector<uint8_t> ListDevicePath(const PackageList &List) const;

 private:
  struct Notification {
    UINT8 PackageType = 0;
    EFI_GUID PackageGuid{};
    EFI_HII_DATABASE_NOTIFY Function = nullptr;
    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType = 0;
  };

  PackageList *FindList(EFI_HII_HANDLE Handle);
  // True when a notification is registered for any of Kinds.
  bool Notifies(EFI_HII_DATABASE_NOTIFY_TYPE Kinds) const;
  // Calls every notification registered for Kind that matches Item.
  struct ServiceCall;
  void Notify(ServiceCall &Call, EFI_HII_DATABASE_NOTIFY_TYPE Kind, const Hii::Package &Item, EFI_HII_HANDLE Handle);
  // The configuration-access interface of the list whose form set declares the store named by
  // the header, or nullptr.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *FindConfigAccess(const EFI_GUID &Guid, const std::u16string &Name,
                                                   const std::vector<uint8_t> &Path, bool AnyPath);
  // One section of a multi-store string (at Start in the string at Base) handed to the driver
  // that owns its store: Call gets the driver's interface, a pool copy of the section and the
  // driver's progress pointer. On failure *Progress points into the caller's string: at the
  // section for a bad header (EFI_INVALID_PARAMETER) or an unknown store (EFI_NOT_FOUND), where
  // the driver stopped for the driver's own failure.
  using SectionCall = std::function<EFI_STATUS(EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_STRING, EFI_STRING *)>;
  EFI_STATUS RouteSection(const CHAR16 *Base, size_t Start, std::u16string_view Section, EFI_STRING *Progress,
                          const SectionCall &Call);
  // What a database or routing call builds and walks while it calls firmware (package
  // notification functions, drivers' ExtractConfig and RouteConfig): the service owns it, one
  // record per call in progress, since firmware may end the run or exit from inside those
  // calls (see Platform::Run).
  struct ServiceCall {
    std::vector<std::pair<size_t, size_t>> Sections;
    std::u16string Out;
    std::vector<std::pair<EFI_HII_CONFIG_ACCESS_PROTOCOL *, std::u16string>> Requests;
    std::vector<Hii::Package> Packages, Incoming, Removed;
    std::vector<EFI_HII_HANDLE> Handles;
    std::vector<Notification> Matching;  // of the package being announced
    std::vector<uint8_t> Bytes;          // that package as the functions see it
    // Empties every list, keeping its room.
    void Clear() {
      Sections.clear();
      Out.clear();
      Requests.clear();
      Packages.clear();
      Incoming.clear();
      Removed.clear();
      Handles.clear();
      Matching.clear();
      Bytes.clear();
    }
  };
  // Runs Work on a record, registered with the platform while it runs. The record of a finished
  // call is kept, emptied, for the next one: a call's scratch lists then grow into room they had.
  template <class Work>
  EFI_STATUS InServiceCall(Work &&Body) {
    Calls.push_back(SpareCall ? std::move(SpareCall) : std::make_unique<ServiceCall>());
    Owner.PushUnwind(DropServiceCall, this);
    const EFI_STATUS Status = Body(*Calls.back());
    Owner.PopUnwind();
    SpareCall = std::move(Calls.back());
    Calls.pop_back();
    SpareCall->Clear();
    return Status;
  }
  static void DropServiceCall(void *Service);
  EFI_STATUS ExtractSections(ServiceCall &Call, CHAR16 *Base, std::u16string_view Text, EFI_STRING *Progress,
                             EFI_STRING *Results);
  EFI_STATUS ExportStores(ServiceCall &Call, EFI_STRING *Results);
  EFI_STATUS ReplacePackages(ServiceCall &Call, EFI_HII_HANDLE Handle, PackageList &Into,
                             const EFI_HII_PACKAGE_LIST_HEADER *List);
  EFI_STATUS ExportLists(ServiceCall &Call, EFI_HII_HANDLE Handle, UINTN *BufferSize,
                         EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  std::vector<std::unique_ptr<ServiceCall>> Calls;
  std::unique_ptr<ServiceCall> SpareCall;

  Platform &Owner;
  std::map<uintptr_t, PackageList> Lists;  // keyed by handle value, which grows with each list
  uintptr_t NextHandle;
  std::map<uintptr_t, Notification> Notifications;
  uintptr_t NextNotifyHandle;
  std::optional<EFI_GUID> CurrentLayout;

  HiiProtocolInstance<EFI_HII_DATABASE_PROTOCOL> Database;
  HiiProtocolInstance<EFI_HII_STRING_PROTOCOL> Strings;
  HiiProtocolInstance<EFI_HII_CONFIG_ROUTING_PROTOCOL> Routing;
};

namespace Hii {
// The protocol tables (defined beside each protocol's members).
extern const EFI_HII_DATABASE_PROTOCOL DatabaseTable;
extern const EFI_HII_STRING_PROTOCOL StringTable;
extern const EFI_HII_CONFIG_ROUTING_PROTOCOL RoutingTable;

// Adds the HII service to the platform and installs the database, string and configuration
// routing protocols on one new handle.
HiiService &Install(Platform &Machine);

// The configuration header naming a store, "GUID=<guid>&NAME=<name>&PATH=<device path>": the
// GUID and path bytes in memory order and each name character as four digits, all in lower-case
// hex.
std::u16string ConfigHeaderText(const EFI_GUID &Guid, std::u16string_view Name, std::span<const uint8_t> DevicePath);
}  // namespace Hii

}  // namespace Emulator
