// DeviceSetup: the configuration pages of the emulated machine's devices, as their drivers would
// register them. At its start the driver connects every controller, then registers a form set of
// the platform-setup class on the SATA controller and on every network stack (a handle whose path
// has a MAC-address node followed by an IPv4 or IPv6 node), each on the device's own handle, and
// a form set of the driver-list class, the NVMe driver's options, on the NVMe controller. Every
// form set keeps its one setting in a UEFI variable of its own, which the form browser reads and
// writes directly; the driver stays resident.
#include <Guid/DriverListClass.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathReader.h>
#include <Library/HiiLib.h>
#include <Library/HiiPackageBuilder.h>
#include <Library/ImageServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/NvmExpressPassthru.h>

namespace {

constexpr EFI_GUID SataFormSetGuid = {0x5B1E3C77, 0x2D4A, 0x4E8F, {0x9A, 0x61, 0x0C, 0x3B, 0x7D, 0x25, 0x48, 0xE1}};
constexpr EFI_GUID NetworkFormSetGuid = {0x7A2F4D18, 0x6C3B, 0x4F90, {0x8B, 0x52, 0x1E, 0x4D, 0x9C, 0x36, 0x57, 0xF2}};
constexpr EFI_GUID NvmeFormSetGuid = {0x3E6C1A95, 0x4B2D, 0x4C7E, {0xA1, 0x38, 0x5F, 0x92, 0x0B, 0x6D, 0xE4, 0x27}};
// The device manager lists the devices' form sets; the maintenance manager's driver list the
// NVMe driver's.
constexpr EFI_GUID DeviceClasses[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
constexpr EFI_GUID DriverClasses[] = {DRIVER_LIST_CLASS_GUID};
constinit EFI_GUID mSataFormSetGuid = SataFormSetGuid;
constinit EFI_GUID mNetworkFormSetGuid = NetworkFormSetGuid;
constinit EFI_GUID mNvmeFormSetGuid = NvmeFormSetGuid;

enum : EFI_STRING_ID {
  STR_LANGUAGE_NAME = 1,
  STR_TITLE,
  STR_HELP,
  STR_SETTING,
  STR_SETTING_HELP,
};

constexpr EFI_VARSTORE_ID StoreId = 1;
constexpr UINT32 StoreAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr EFI_QUESTION_ID SettingQuestion = 0x3101;

namespace H = HiiPackage;

// One form with one check box kept in variable Name of the form set's namespace.
template <UINTN N, UINTN K = 1>
constexpr auto SetupForms(const EFI_GUID &Guid, const CHAR8 (&Name)[N], const EFI_GUID (&Classes)[K] = DeviceClasses) {
  // clang-format off
  return H::FormPackage(H::FormSet(
      Guid, STR_TITLE, STR_HELP, Classes,
      H::VarStoreEfi(Guid, StoreId, StoreAttributes, 1, Name),
      H::Form(1, STR_TITLE,
              H::Subtitle(STR_HELP),
              H::CheckBox({.Id = SettingQuestion, .Prompt = STR_SETTING, .Help = STR_SETTING_HELP,
                           .VarStore = StoreId, .Offset = 0, .Flags = 0},
                          0))));
  // clang-format on
}

constexpr const CHAR8 *Languages[] = {"en-US", "fr-FR"};

// clang-format off
constexpr H::StringRow<2> SataRows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_TITLE, {u"SATA Controller", u"Contr\u00f4leur SATA"}},
    {STR_HELP, {u"Settings of the SATA controller", u"R\u00e9glages du contr\u00f4leur SATA"}},
    {STR_SETTING, {u"Write cache", u"Cache d'\u00e9criture"}},
    {STR_SETTING_HELP, {u"Let the drives cache writes", u"Les disques mettent les \u00e9critures en cache"}},
};
constexpr H::StringRow<2> Ipv4Rows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_TITLE, {u"IPv4 Network Configuration", u"Configuration r\u00e9seau IPv4"}},
    {STR_HELP, {u"Settings of the IPv4 stack", u"R\u00e9glages de la pile IPv4"}},
    {STR_SETTING, {u"Use DHCP", u"Utiliser DHCP"}},
    {STR_SETTING_HELP, {u"Ask a DHCP server for the address", u"Demander l'adresse \u00e0 un serveur DHCP"}},
};
constexpr H::StringRow<2> HttpRows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_TITLE, {u"HTTP Boot Configuration", u"Configuration du d\u00e9marrage HTTP"}},
    {STR_HELP, {u"Settings of the HTTP boot stack", u"R\u00e9glages de la pile de d\u00e9marrage HTTP"}},
    {STR_SETTING, {u"Use HTTPS only", u"HTTPS seulement"}},
    {STR_SETTING_HELP, {u"Refuse plain HTTP boot files", u"Refuser les fichiers HTTP non chiffr\u00e9s"}},
};
constexpr H::StringRow<2> Ipv6Rows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_TITLE, {u"IPv6 Network Configuration", u"Configuration r\u00e9seau IPv6"}},
    {STR_HELP, {u"Settings of the IPv6 stack", u"R\u00e9glages de la pile IPv6"}},
    {STR_SETTING, {u"Use DHCPv6", u"Utiliser DHCPv6"}},
    {STR_SETTING_HELP, {u"Ask a DHCPv6 server for the address", u"Demander l'adresse \u00e0 un serveur DHCPv6"}},
};
constexpr H::StringRow<2> NvmeRows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_TITLE, {u"NVMe Driver Options", u"Options du pilote NVMe"}},
    {STR_HELP, {u"Settings of the NVMe controller's driver", u"R\u00e9glages du pilote du contr\u00f4leur NVMe"}},
    {STR_SETTING, {u"Power saving", u"\u00c9conomie d'\u00e9nergie"}},
    {STR_SETTING_HELP, {u"Let idle namespaces enter low-power states",
                        u"Les espaces de noms inactifs passent en basse consommation"}},
};
// clang-format on

constexpr auto SataForms = SetupForms(SataFormSetGuid, "SataSetup");
constexpr auto Stack0Forms = SetupForms(NetworkFormSetGuid, "NetStack0");
constexpr auto Stack1Forms = SetupForms(NetworkFormSetGuid, "NetStack1");
constexpr auto Stack2Forms = SetupForms(NetworkFormSetGuid, "NetStack2");
constexpr auto Stack3Forms = SetupForms(NetworkFormSetGuid, "NetStack3");
constexpr auto SataStrings = H::StringTable<Languages, SataRows>();
constexpr auto Ipv4Strings = H::StringTable<Languages, Ipv4Rows>();
constexpr auto HttpStrings = H::StringTable<Languages, HttpRows>();
constexpr auto Ipv6Strings = H::StringTable<Languages, Ipv6Rows>();

constexpr auto NvmeForms = SetupForms(NvmeFormSetGuid, "NvmeDriver", DriverClasses);
constexpr auto NvmeStrings = H::StringTable<Languages, NvmeRows>();

constexpr auto SataPackages = H::Packages<SataForms, SataStrings>();
constexpr auto NvmePackages = H::Packages<NvmeForms, NvmeStrings>();
// The stack pages by stack number (each its own variable) and kind.
constexpr auto Stack0Ipv4 = H::Packages<Stack0Forms, Ipv4Strings>();
constexpr auto Stack1Ipv4 = H::Packages<Stack1Forms, Ipv4Strings>();
constexpr auto Stack2Ipv4 = H::Packages<Stack2Forms, Ipv4Strings>();
constexpr auto Stack3Ipv4 = H::Packages<Stack3Forms, Ipv4Strings>();
constexpr auto Stack0Http = H::Packages<Stack0Forms, HttpStrings>();
constexpr auto Stack1Http = H::Packages<Stack1Forms, HttpStrings>();
constexpr auto Stack2Http = H::Packages<Stack2Forms, HttpStrings>();
constexpr auto Stack3Http = H::Packages<Stack3Forms, HttpStrings>();
constexpr auto Stack0Ipv6 = H::Packages<Stack0Forms, Ipv6Strings>();
constexpr auto Stack1Ipv6 = H::Packages<Stack1Forms, Ipv6Strings>();
constexpr auto Stack2Ipv6 = H::Packages<Stack2Forms, Ipv6Strings>();
constexpr auto Stack3Ipv6 = H::Packages<Stack3Forms, Ipv6Strings>();
constexpr UINTN StackCount = 4;
constexpr CONST VOID *CONST *StackPackages[3][StackCount] = {
    {Stack0Ipv4.List, Stack1Ipv4.List, Stack2Ipv4.List, Stack3Ipv4.List},
    {Stack0Http.List, Stack1Http.List, Stack2Http.List, Stack3Http.List},
    {Stack0Ipv6.List, Stack1Ipv6.List, Stack2Ipv6.List, Stack3Ipv6.List},
};
constexpr const CHAR16 *StackVariables[StackCount] = {u"NetStack0", u"NetStack1", u"NetStack2", u"NetStack3"};
// The stacks share their form set's GUID; each package list has a name of its own.
constinit EFI_GUID mStackListGuids[StackCount] = {
    {0x7A2F4D18, 0x6C3B, 0x4F90, {0x8B, 0x52, 0x1E, 0x4D, 0x9C, 0x36, 0x57, 0x00}},
    {0x7A2F4D18, 0x6C3B, 0x4F90, {0x8B, 0x52, 0x1E, 0x4D, 0x9C, 0x36, 0x57, 0x01}},
    {0x7A2F4D18, 0x6C3B, 0x4F90, {0x8B, 0x52, 0x1E, 0x4D, 0x9C, 0x36, 0x57, 0x02}},
    {0x7A2F4D18, 0x6C3B, 0x4F90, {0x8B, 0x52, 0x1E, 0x4D, 0x9C, 0x36, 0x57, 0x03}},
};

// The browser reads and writes every store itself; nothing asks for a callback.
constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {
    .ExtractConfig = MenuStorelessExtractConfig, .RouteConfig = MenuStorelessRouteConfig, .Callback = MenuNoCallback};

// What a handle says about its device: its path, and for the NVMe controller its protocol.
enum class DeviceKind { Other, Sata, Nvme, Ipv4, Http, Ipv6 };

DeviceKind KindOf(EFI_HANDLE Handle) {
  DevicePathView View = DevicePathView::FromPointer(DevicePathFromHandle(Handle));
  if (!View) return DeviceKind::Other;
  BOOLEAN Mac = FALSE;
  DeviceKind Kind = DeviceKind::Other;
  const DevicePathNode *Last = nullptr;
  DevicePathNode LastNode;
  for (const DevicePathNode &Node : View.Nodes()) {
    if (Node.IsEnd()) break;
    LastNode = Node;
    Last = &LastNode;
    if (Node.Is(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)) Mac = TRUE;
    if (Mac && Node.Is(MESSAGING_DEVICE_PATH, MSG_IPv4_DP)) Kind = DeviceKind::Ipv4;
    if (Mac && Node.Is(MESSAGING_DEVICE_PATH, MSG_IPv6_DP)) Kind = DeviceKind::Ipv6;
    if (Kind == DeviceKind::Ipv4 && Node.Is(MESSAGING_DEVICE_PATH, MSG_URI_DP)) Kind = DeviceKind::Http;
  }
  // The SATA controller is the PCI function 0x1F.2 right below the root bridge.
  if (Kind == DeviceKind::Other && Last != nullptr && Last->Is(HARDWARE_DEVICE_PATH, HW_PCI_DP) &&
      Last->BodySize() >= 2 && Last->Body()[0] == 2 && Last->Body()[1] == 0x1F) {
    return DeviceKind::Sata;
  }
  // The NVMe controller is the handle with the NVMe pass-through protocol.
  VOID *PassThru = nullptr;
  if (Kind == DeviceKind::Other &&
      !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiNvmExpressPassThruProtocolGuid, &PassThru))) {
    return DeviceKind::Nvme;
  }
  return Kind;
}

// Makes the store exist, so the browser shows its value.
VOID EnsureStore(CONST CHAR16 *Name, EFI_GUID *Guid) {
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  if (gRT->GetVariable(const_cast<CHAR16 *>(Name), Guid, nullptr, &Size, &Value) == EFI_NOT_FOUND) {
    gRT->SetVariable(const_cast<CHAR16 *>(Name), Guid, StoreAttributes, sizeof(Value), &Value);
  }
}

VOID Register(EFI_HANDLE Handle, EFI_GUID *Guid, CONST VOID *CONST *Packages) {
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &mConfigAccess);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[DeviceSetup] configuration access: %r\n", Status));
    return;
  }
  if (HiiRegisterPackageList(Guid, Handle, Packages) == nullptr) {
    DEBUG((DEBUG_ERROR, "[DeviceSetup] the package list was refused\n"));
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  ImageServicesBind(ImageHandle, SystemTable, ImageServiceDevicePath | ImageServiceHii);

  // The devices' handles exist once their controllers are connected.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
    FreePool(Handles);
  }
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  UINTN Stacks = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    DeviceKind Kind = KindOf(Handles[Index]);
    if (Kind == DeviceKind::Sata) {
      EnsureStore(u"SataSetup", &mSataFormSetGuid);
      Register(Handles[Index], &mSataFormSetGuid, SataPackages.List);
    } else if (Kind == DeviceKind::Nvme) {
      EnsureStore(u"NvmeDriver", &mNvmeFormSetGuid);
      Register(Handles[Index], &mNvmeFormSetGuid, NvmePackages.List);
    } else if (Kind != DeviceKind::Other && Stacks < StackCount) {
      const UINTN Row = Kind == DeviceKind::Ipv4 ? 0 : Kind == DeviceKind::Http ? 1 : 2;
      EnsureStore(StackVariables[Stacks], &mNetworkFormSetGuid);
      Register(Handles[Index], &mStackListGuids[Stacks], StackPackages[Row][Stacks]);
      Stacks++;
    }
  }
  FreePool(Handles);
  return EFI_SUCCESS;
}
