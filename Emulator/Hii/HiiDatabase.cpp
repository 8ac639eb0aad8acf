// EFI_HII_DATABASE_PROTOCOL: registration, update, removal, listing and export of package
// lists, package notifications, keyboard layouts and the driver handle of a list.
#include "Hii/HiiService.h"

#include "Core/Guid.h"

#include "DevicePath/DevicePathReader.h"

#include <Protocol/DevicePath.h>

#include <cstring>

namespace Emulator {

using Hii::Package;

namespace {

// The GUID of a GUID package (checked to be long enough when the list was parsed).
EFI_GUID PackageGuidOf(const Package &Item) {
  // Other types get an all-zero GUID, so Notify can call this for a package of whatever type and
  // hand out the result only when the type is GUID.
  if (Item.Type != EFI_HII_PACKAGE_TYPE_GUID) return EFI_GUID{};
  return LittleEndian::Reader(Item.Bytes).Guid(sizeof(EFI_HII_PACKAGE_HEADER));
}

// The four bits together are 0xF. RegisterPackageNotify refuses a type with a bit outside this
// mask, for example 0x10 or 0x11.
constexpr EFI_HII_DATABASE_NOTIFY_TYPE KnownNotifyTypes =
    EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK | EFI_HII_DATABASE_NOTIFY_EXPORT_PACK |
    EFI_HII_DATABASE_NOTIFY_ADD_PACK;

// Every keyboard layout of a checked keyboard package: views of whole layouts.
std::vector<std::span<const uint8_t>> LayoutsOf(const Package &Item) {
  // The spans point into Item.Bytes, so they hold only while the package lives and its bytes stay
  // unchanged.
  std::vector<std::span<const uint8_t>> Layouts;
  LittleEndian::Reader In(Item.Bytes);
  uint16_t Count;
  In.Skip(sizeof(EFI_HII_PACKAGE_HEADER));
  if (!In.ReadU16(Count)) return Layouts;
  for (uint16_t Index = 0; Index < Count; ++Index) {
    // The length is peeked through a second reader because it is the first field of the layout and
    // counts itself. In stays at the layout's start, so ReadBytes takes the whole of it: a layout
    // of length 40 gives a 40-byte view whose first two bytes are the length.
    LittleEndian::Reader Rest(In.Rest());
    size_t Length = Rest.U16(0);
    if (Rest.Overran()) break;
    std::span<const uint8_t> Layout;
    if (Length < sizeof(EFI_HII_KEYBOARD_LAYOUT) || !In.ReadBytes(Length, Layout)) break;
    Layouts.push_back(Layout);
  }
  return Layouts;
}

EFI_GUID LayoutGuid(std::span<const uint8_t> Layout) {
  // LayoutsOf drops layouts shorter than the fixed header, so the GUID field lies inside each span
  // it returns.
  return LittleEndian::Reader(Layout).Guid(OFFSET_OF(EFI_HII_KEYBOARD_LAYOUT, Guid));
}

// One list as ExportPackageLists writes it: the list header with the list's GUID and length,
// its packages as kept (string packages in their kept encoding), the end package.
class ListExport {
 public:
  // Keeps a pointer to the list, not a copy. The list must outlive the writer and stay unchanged
  // between construction and Write, or the size worked out here no longer fits what is written.
  explicit ListExport(const HiiService::PackageList &List) : mList(&List) {
    // The fixed part is a 20-byte list header and a 4-byte end package. A list with one 10-byte
    // package therefore takes 34 bytes, and one without packages 24.
    mSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);
    for (const Package &Item : List.Packages) mSize += BytesOf(Item).size();
  }
  size_t Size() const { return mSize; }
  // Writes the Size() bytes to Out.
  void Write(uint8_t *Out) const {
    // Copied with memcpy, as are the other fields, since Out may have no particular alignment: in
    // a multi-list export a list starts wherever the one before it ended.
    std::memcpy(Out, &mList->Guid, sizeof(EFI_GUID));
    uint32_t Length = uint32_t(mSize);
    std::memcpy(Out + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length, sizeof(Length));
    size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
    for (const Package &Item : mList->Packages) {
      const std::vector<uint8_t> &Bytes = BytesOf(Item);
      // An empty vector may return a null data pointer, which memcpy must not be given even for
      // zero bytes.
      if (!Bytes.empty()) std::memcpy(Out + At, Bytes.data(), Bytes.size());
      At += Bytes.size();
    }
    // The parser stops at the end package without keeping it, so one is made here. The header
    // packs a 24-bit length below the type byte: length 4 and type 0xDF give 0xDF000004, stored as
    // 04 00 00 DF.
    uint32_t End = uint32_t(sizeof(EFI_HII_PACKAGE_HEADER)) | uint32_t(EFI_HII_PACKAGE_END) << 24;
    std::memcpy(Out + At, &End, sizeof(End));
  }

 private:
  static const std::vector<uint8_t> &BytesOf(const Package &Item) {
    // The string encoding is made on first use and kept inside the package. The constructor and
    // Write thus see the same bytes, and the returned reference stays good as long as the package
    // does.
    return Item.Type == EFI_HII_PACKAGE_STRINGS ? Hii::EncodedStringPackage(Item.Strings) : Item.Bytes;
  }

  const HiiService::PackageList *mList;
  size_t mSize;
};

}  // namespace

// Looks at the kinds only, not at package types or GUIDs. A true answer may still lead to no call,
// while a false one lets callers skip copying packages for notifications.
bool HiiService::Notifies(EFI_HII_DATABASE_NOTIFY_TYPE Kinds) const {
  for (const auto &[Key, Entry] : Notifications) {
    if ((Entry.NotifyType & Kinds) != 0) return true;
  }
  return false;
}

HiiService::PackageList *HiiService::FindList(EFI_HII_HANDLE Handle) {
  // A handle is the map key cast to a pointer type. It is looked up as a number and not
  // dereferenced, so a stale or made-up handle simply finds nothing.
  auto Found = Lists.find(reinterpret_cast<uintptr_t>(Handle));
  return Found == Lists.end() ? nullptr : &Found->second;
}

const HiiService::PackageList *HiiService::Find(EFI_HII_HANDLE Handle) const {
  auto Found = Lists.find(reinterpret_cast<uintptr_t>(Handle));
  return Found == Lists.end() ? nullptr : &Found->second;
}

std::vector<EFI_HII_HANDLE> HiiService::Handles() const {
  std::vector<EFI_HII_HANDLE> Result;
  for (const auto &[Key, List] : Lists) Result.push_back(reinterpret_cast<EFI_HII_HANDLE>(Key));
  return Result;
}

// Produces the same bytes as ExportPackageLists for one handle, but calls no notification
// function. An unknown handle gives an empty vector, which a real export cannot be, since that has
// at least 24 bytes.
std::vector<uint8_t> HiiService::Export(EFI_HII_HANDLE Handle) const {
  const PackageList *List = Find(Handle);
  std::vector<uint8_t> Out;
  if (List == nullptr) return Out;
  ListExport Bytes(*List);
  Out.resize(Bytes.Size());
  Bytes.Write(Out.data());
  return Out;
}

std::vector<uint8_t> HiiService::ListDevicePath(const PackageList &List) const {
  for (const Package &Item : List.Packages) {
    if (Item.Type == EFI_HII_PACKAGE_DEVICE_PATH) {
      // The first device-path package wins, be it from the caller's list or added by
      // NewPackageList. Only its header is cut off, so the result begins with the first path node.
      return std::vector<uint8_t>(Item.Bytes.begin() + sizeof(EFI_HII_PACKAGE_HEADER), Item.Bytes.end());
    }
  }
  return {};
}

void HiiService::Notify(ServiceCall &Call, EFI_HII_DATABASE_NOTIFY_TYPE Kind, const Package &Item,
                        EFI_HII_HANDLE Handle) {
  // Collected first: a notification function may register or unregister others.
  std::vector<Notification> &Matching = Call.Matching;
  // The vector belongs to the service call and is used again for each package, so matches from the
  // package before must go first.
  Matching.clear();
  for (const auto &[Key, Entry] : Notifications) {
    if ((Entry.NotifyType & Kind) == 0) continue;
    // A listener for all types passes here with every package, and it also skips the GUID test
    // below, so it hears of GUID packages whatever their GUID.
    if (Entry.PackageType != EFI_HII_PACKAGE_TYPE_ALL && Entry.PackageType != Item.Type) continue;
    if (Entry.PackageType == EFI_HII_PACKAGE_TYPE_GUID && !SameGuid(Entry.PackageGuid, PackageGuidOf(Item))) continue;
    // Entries are copied, so this round is fixed: a function unregistered by an earlier one in the
    // round is still called, and one registered meanwhile is not.
    Matching.push_back(Entry);
  }
  if (Matching.empty()) return;
  std::vector<uint8_t> &Bytes = Call.Bytes;
  // The listeners of this package share one copy, header included. It stays in place while they
  // run, even if one of them removes the list the package came from.
  Bytes = Hii::PackageBytes(Item);
  EFI_GUID Guid = PackageGuidOf(Item);
  for (const Notification &Entry : Matching) {
    // The GUID argument is given for GUID packages only and is null for the other types.
    Entry.Function(Item.Type, Item.Type == EFI_HII_PACKAGE_TYPE_GUID ? &Guid : nullptr,
                   reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Bytes.data()), Handle, Kind);
  }
}

EFI_STATUS HiiService::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE DriverHandle,
                                      EFI_HII_HANDLE *Handle) {
  // Up to the point where the list is stored, a failure leaves the database and *Handle untouched.
  if (List == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  PackageList Record;
  if (!Hii::ParsePackageList(List, Record.Guid, Record.Packages)) return EFI_INVALID_PARAMETER;
  // List GUIDs are unique in the database. Registering a second list under a GUID already present
  // fails; UpdatePackageList is the way to change the packages of a list that is there.
  for (const auto &[Key, Other] : Lists) {
    if (SameGuid(Other.Guid, Record.Guid)) return EFI_INVALID_PARAMETER;
  }
  Record.DriverHandle = DriverHandle;
  // A list registered for a driver handle is bound to that handle's device path: when the list
  // carries no device-path package, one is made from the handle's path.
  bool HasPath = false;
  for (const Package &Item : Record.Packages) HasPath = HasPath || Item.Type == EFI_HII_PACKAGE_DEVICE_PATH;
  if (!HasPath && DriverHandle != nullptr) {
    void *Interface = nullptr;
    // A handle without a device path is no error: the list is then registered without a
    // device-path package. The same goes for a path that fails its check or is too long.
    if (Owner.HandleProtocol(DriverHandle, gEfiDevicePathProtocolGuid, &Interface) == EFI_SUCCESS &&
        Interface != nullptr) {
      DevicePathCheck Check = CheckDevicePath(Interface);
      // The package header holds a 24-bit length and PutPackageHeader masks off anything above it,
      // so a longer path would get a wrong length. A 30-byte path makes a package of length 34.
      if (Check && Check.Size + sizeof(EFI_HII_PACKAGE_HEADER) <= EFI_HII_PACKAGE_MAX_LENGTH) {
        Package Path;
        Path.Type = EFI_HII_PACKAGE_DEVICE_PATH;
        Hii::PutPackageHeader(Path.Bytes, uint32_t(Check.Size + sizeof(EFI_HII_PACKAGE_HEADER)),
                              EFI_HII_PACKAGE_DEVICE_PATH);
        const auto *Bytes = static_cast<const uint8_t *>(Interface);
        Path.Bytes.insert(Path.Bytes.end(), Bytes, Bytes + Check.Size);
        Record.Packages.push_back(std::move(Path));
      }
    }
  }
  // Keys count up and are not given back on removal, so the handle of a removed list does not come
  // to mean a newer one here.
  uintptr_t Key = NextHandle++;
  auto &Stored = Lists.emplace(Key, std::move(Record)).first->second;
  EFI_HII_HANDLE NewHandle = reinterpret_cast<EFI_HII_HANDLE>(Key);
  *Handle = NewHandle;
  // The list is already stored and *Handle set, so a notification function can use the new handle.
  if (!Notifies(EFI_HII_DATABASE_NOTIFY_NEW_PACK)) return EFI_SUCCESS;
  return InServiceCall([&](ServiceCall &Call) {
    // Copies: a notification function may change the database.
    Call.Packages = Stored.Packages;
    for (const Package &Item : Call.Packages) Notify(Call, EFI_HII_DATABASE_NOTIFY_NEW_PACK, Item, NewHandle);
    return EFI_SUCCESS;
  });
}

// Listeners are told first and the list is erased afterwards, so they can still look it up or
// export it by its handle while they run.
EFI_STATUS HiiService::RemovePackageList(EFI_HII_HANDLE Handle) {
  PackageList *List = FindList(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  return InServiceCall([&](ServiceCall &Call) {
    // The packages are copied before the first call; after that List is not used again, since a
    // function may itself remove this list.
    Call.Packages = List->Packages;
    for (const Package &Item : Call.Packages) Notify(Call, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, Item, Handle);
    // Erased by key rather than through List, so nothing happens if a notification function has
    // already removed it.
    Lists.erase(reinterpret_cast<uintptr_t>(Handle));
    return EFI_SUCCESS;
  });
}

EFI_STATUS HiiService::UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *List) {
  if (List == nullptr) return EFI_INVALID_PARAMETER;
  PackageList *Record = FindList(Handle);
  if (Record == nullptr) return EFI_NOT_FOUND;
  // The lookup comes first, so an unknown handle gives EFI_NOT_FOUND even when the new list is
  // malformed.
  return InServiceCall([&](ServiceCall &Call) { return ReplacePackages(Call, Handle, *Record, List); });
}

// Replaces by type: types the new list does not carry stay as they are. Call.Removed is appended
// to without being cleared, so it must come in empty.
EFI_STATUS HiiService::ReplacePackages(ServiceCall &Call, EFI_HII_HANDLE Handle, PackageList &Into,
                                       const EFI_HII_PACKAGE_LIST_HEADER *List) {
  PackageList *Record = &Into;
  // Filled by the parser but not stored: the list keeps the GUID it was registered with, whatever
  // GUID the update carries.
  EFI_GUID Guid;
  std::vector<Package> &Incoming = Call.Incoming;
  // String packages coming back as they were exported are not decoded again, and forms packages
  // are walked only where they differ from the ones they replace; both are moved over from the
  // packages they replace unless a notification is to see the removed ones.
  bool Notifying = Notifies(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  // The parser moves contents out of the old packages only after the whole new list has passed, so
  // a failure here leaves the record as it was. With listeners present it copies instead, because
  // they must see the removed packages intact.
  if (!Hii::ParsePackageList(List, Guid, Incoming, {&Record->Packages, !Notifying})) return EFI_INVALID_PARAMETER;

  // The new list is known good: every registered package of a type it carries goes, then its
  // packages are added, in its order.
  auto Replaced = [&Incoming](const Package &Item) {
    // Only the type is compared, and it survives the parser's move: an old package whose text or
    // bytes were taken still counts as replaced.
    for (const Package &New : Incoming) {
      if (New.Type == Item.Type) return true;
    }
    return false;
  };
  // The kept packages close up in place. String packages go as a group too, so the list never
  // holds two packages of one language.
  std::vector<Package> &Removed = Call.Removed;
  // Kept is the next slot to fill. With strings, forms and GUID packages and an update carrying
  // forms, strings stays in slot 0, the forms package goes to Removed, and the GUID package moves
  // to slot 1. The new forms package then follows in slot 2.
  size_t Kept = 0;
  for (Package &Item : Record->Packages) {
    if (Replaced(Item)) {
      Removed.push_back(std::move(Item));
    } else {
      // While nothing has been removed yet, source and slot are the same package, and moving it
      // onto itself could empty it.
      if (&Item != &Record->Packages[Kept]) Record->Packages[Kept] = std::move(Item);
      ++Kept;
    }
  }
  Record->Packages.resize(Kept);
  // The new packages are moved into the list; the notifications, if any, get copies, since a
  // notification function may change the database.
  std::vector<Package> &Added = Call.Packages;
  // Must come before the loop below, which moves the contents out of Incoming.
  if (Notifying) Added = Incoming;
  for (Package &Item : Incoming) Record->Packages.push_back(std::move(Item));
  if (!Notifying) return EFI_SUCCESS;
  // By now the list holds its new packages, so a function that exports it during a remove
  // notification sees the new state.
  for (const Package &Item : Removed) Notify(Call, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, Item, Handle);
  for (const Package &Item : Added) Notify(Call, EFI_HII_DATABASE_NOTIFY_ADD_PACK, Item, Handle);
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                        EFI_HII_HANDLE *Handles) {
  if (HandleBufferLength == nullptr) return EFI_INVALID_PARAMETER;
  if (*HandleBufferLength > 0 && Handles == nullptr) return EFI_INVALID_PARAMETER;
  // The GUID must be given exactly when the type is GUID: both a GUID search without one and a
  // strings search with one are refused.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_HANDLE> Matching;
  for (const auto &[Key, List] : Lists) {
    // A search for all types matches at once, so it also returns lists that have no packages.
    bool Match = PackageType == EFI_HII_PACKAGE_TYPE_ALL;
    for (const Package &Item : List.Packages) {
      if (Match) break;
      Match = Item.Type == PackageType &&
              (PackageType != EFI_HII_PACKAGE_TYPE_GUID || SameGuid(PackageGuidOf(Item), *PackageGuid));
    }
    if (Match) Matching.push_back(reinterpret_cast<EFI_HII_HANDLE>(Key));
  }
  if (Matching.empty()) return EFI_NOT_FOUND;
  UINTN Needed = Matching.size() * sizeof(EFI_HII_HANDLE);
  // Lengths are in bytes. With two matches and 8-byte handles, a length of 8 is answered with 16
  // and EFI_BUFFER_TOO_SMALL. A length of 0 with a null Handles asks for the size.
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handles, Matching.data(), Needed);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                          EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*BufferSize > 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  return InServiceCall([&](ServiceCall &Call) { return ExportLists(Call, Handle, BufferSize, Buffer); });
}

// A null Handle exports every list. For a single handle Call.Handles is appended to, so it must
// come in empty.
EFI_STATUS HiiService::ExportLists(ServiceCall &Call, EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                   EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  std::vector<EFI_HII_HANDLE> &Exported = Call.Handles;
  if (Handle != nullptr) {
    if (Find(Handle) == nullptr) return EFI_NOT_FOUND;
    Exported.push_back(Handle);
  } else {
    Exported = Handles();
  }
  {
    // Each list is written straight into the caller's buffer. The writers are gone before any
    // notification function is called.
    size_t Needed = 0;
    // Find cannot fail here: each handle was just checked or just read from Lists, and no
    // notification function has run since. This pass also makes missing string encodings, which
    // the writing pass uses again.
    for (EFI_HII_HANDLE Each : Exported) Needed += ListExport(*Find(Each)).Size();
    // Returning here means that a size query notifies nobody.
    if (*BufferSize < Needed) {
      *BufferSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto *Out = reinterpret_cast<uint8_t *>(Buffer);
    for (EFI_HII_HANDLE Each : Exported) {
      ListExport List(*Find(Each));
      List.Write(Out);
      // Lists follow each other without padding: after a 34-byte list the next begins at offset
      // 34.
      Out += List.Size();
    }
    *BufferSize = Needed;
  }
  if (!Notifies(EFI_HII_DATABASE_NOTIFY_EXPORT_PACK)) return EFI_SUCCESS;
  for (EFI_HII_HANDLE Each : Exported) {
    // Looked up again because a function called for an earlier list may have removed this one,
    // which is then passed over.
    if (const PackageList *List = Find(Each)) {
      Call.Packages = List->Packages;
      for (const Package &Item : Call.Packages) Notify(Call, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, Item, Each);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::RegisterPackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                             EFI_HII_DATABASE_NOTIFY Function, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                             EFI_HANDLE *NotifyHandle) {
  if (Function == nullptr || NotifyHandle == nullptr) return EFI_INVALID_PARAMETER;
  // At least one known kind is needed. Several may be combined, and the function is then told
  // which one applies at each call.
  if (NotifyType == 0 || (NotifyType & ~KnownNotifyTypes) != 0) return EFI_INVALID_PARAMETER;
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) return EFI_INVALID_PARAMETER;
  Notification Entry;
  Entry.PackageType = PackageType;
  // For other types the GUID goes unused, as Notify compares it only for entries of the GUID type.
  if (PackageGuid != nullptr) Entry.PackageGuid = *PackageGuid;
  Entry.Function = Function;
  Entry.NotifyType = NotifyType;
  uintptr_t Key = NextNotifyHandle++;
  Notifications.emplace(Key, Entry);
  *NotifyHandle = reinterpret_cast<EFI_HANDLE>(Key);
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::UnregisterPackageNotify(EFI_HANDLE NotifyHandle) {
  if (NotifyHandle == nullptr) return EFI_INVALID_PARAMETER;
  // erase returns how many entries went, so a handle unregistered twice gives EFI_NOT_FOUND the
  // second time.
  return Notifications.erase(reinterpret_cast<uintptr_t>(NotifyHandle)) == 1 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS HiiService::FindKeyboardLayouts(UINT16 *KeyGuidBufferLength, EFI_GUID *KeyGuidBuffer) {
  if (KeyGuidBufferLength == nullptr) return EFI_INVALID_PARAMETER;
  if (*KeyGuidBufferLength > 0 && KeyGuidBuffer == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_GUID> Guids;
  for (const auto &[Key, List] : Lists) {
    for (const Package &Item : List.Packages) {
      if (Item.Type != EFI_HII_PACKAGE_KEYBOARD_LAYOUT) continue;
      // A GUID found in two layouts is listed twice, as duplicates are not filtered out.
      for (auto Layout : LayoutsOf(Item)) Guids.push_back(LayoutGuid(Layout));
    }
  }
  if (Guids.empty()) return EFI_NOT_FOUND;
  size_t Needed = Guids.size() * sizeof(EFI_GUID);
  // The length is a 16-bit byte count. 4095 GUIDs of 16 bytes take 65520 and fit, while 4096 take
  // 65536, which would wrap to 0.
  if (Needed > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  if (*KeyGuidBufferLength < Needed) {
    *KeyGuidBufferLength = UINT16(Needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(KeyGuidBuffer, Guids.data(), Needed);
  *KeyGuidBufferLength = UINT16(Needed);
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::GetKeyboardLayout(const EFI_GUID *KeyGuid, UINT16 *KeyboardLayoutLength,
                                         EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout) {
  if (KeyboardLayoutLength == nullptr) return EFI_INVALID_PARAMETER;
  if (*KeyboardLayoutLength > 0 && KeyboardLayout == nullptr) return EFI_INVALID_PARAMETER;
  // A null KeyGuid asks for the current layout, which exists only once SetKeyboardLayout has
  // succeeded.
  if (KeyGuid == nullptr) {
    if (!CurrentLayout) return EFI_NOT_FOUND;
    KeyGuid = &*CurrentLayout;
  }
  for (const auto &[Key, List] : Lists) {
    for (const Package &Item : List.Packages) {
      if (Item.Type != EFI_HII_PACKAGE_KEYBOARD_LAYOUT) continue;
      for (auto Layout : LayoutsOf(Item)) {
        if (!SameGuid(LayoutGuid(Layout), *KeyGuid)) continue;
        // The size came from the layout's own 16-bit length field, so the casts to UINT16 lose
        // nothing. The first layout with this GUID decides the answer.
        if (*KeyboardLayoutLength < Layout.size()) {
          *KeyboardLayoutLength = UINT16(Layout.size());
          return EFI_BUFFER_TOO_SMALL;
        }
        std::memcpy(KeyboardLayout, Layout.data(), Layout.size());
        *KeyboardLayoutLength = UINT16(Layout.size());
        return EFI_SUCCESS;
      }
    }
  }
  // Also reached for the current layout when its package has since been removed, since only its
  // GUID is remembered.
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiService::SetKeyboardLayout(const EFI_GUID *KeyGuid) {
  if (KeyGuid == nullptr) return EFI_INVALID_PARAMETER;
  UINT16 Length = 0;
  // A zero length makes this a pure existence test: a layout is at least as long as its header, so
  // one that exists answers EFI_BUFFER_TOO_SMALL and nothing is copied.
  if (GetKeyboardLayout(KeyGuid, &Length, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_NOT_FOUND;
  bool Changed = !CurrentLayout || !SameGuid(*CurrentLayout, *KeyGuid);
  // Set before the event is signalled, so a listener that asks for the current layout gets the new
  // one. Choosing the same layout again signals nothing.
  CurrentLayout = *KeyGuid;
  // Listeners for layout changes wait on the keyboard-layout event group.
  if (Changed) Owner.SignalEventGroup(gEfiHiiKeyBoardLayoutGuid);
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE *DriverHandle) {
  if (DriverHandle == nullptr) return EFI_INVALID_PARAMETER;
  const PackageList *List = Find(Handle);
  // An unknown list handle counts as a bad parameter here, while removal and update answer
  // EFI_NOT_FOUND.
  if (List == nullptr) return EFI_INVALID_PARAMETER;
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

// ---- Protocol members -------------------------------------------------------------------

namespace {

// This and the functions below turn the protocol's C calls into method calls. ServiceOf finds the
// service from This; when it gives null the call ends with EFI_INVALID_PARAMETER, and the other
// arguments are checked by the methods.
EFI_STATUS EFIAPI DbNewPackageList(CONST EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_HII_PACKAGE_LIST_HEADER *List,
                                   EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->NewPackageList(List, DriverHandle, Handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbRemovePackageList(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->RemovePackageList(Handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbUpdatePackageList(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                      CONST EFI_HII_PACKAGE_LIST_HEADER *List) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->UpdatePackageList(Handle, List) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbListPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                     CONST EFI_GUID *PackageGuid, UINTN *Length, EFI_HII_HANDLE *Handles) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->ListPackageLists(PackageType, PackageGuid, Length, Handles) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbExportPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *Size,
                                       EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->ExportPackageLists(Handle, Size, Buffer) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbRegisterPackageNotify(CONST EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                          CONST EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY Function,
                                          EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->RegisterPackageNotify(PackageType, PackageGuid, Function, NotifyType, NotifyHandle)
                 : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbUnregisterPackageNotify(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotifyHandle) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->UnregisterPackageNotify(NotifyHandle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbFindKeyboardLayouts(CONST EFI_HII_DATABASE_PROTOCOL *This, UINT16 *Length, EFI_GUID *Buffer) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->FindKeyboardLayouts(Length, Buffer) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbGetKeyboardLayout(CONST EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_GUID *KeyGuid, UINT16 *Length,
                                      EFI_HII_KEYBOARD_LAYOUT *Layout) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->GetKeyboardLayout(KeyGuid, Length, Layout) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbSetKeyboardLayout(CONST EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_GUID *KeyGuid) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->SetKeyboardLayout(KeyGuid) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbGetPackageListHandle(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                         EFI_HANDLE *DriverHandle) {
  HiiService *Service = ServiceOf(This);
  return Service ? Service->GetPackageListHandle(Handle, DriverHandle) : EFI_INVALID_PARAMETER;
}

}  // namespace

namespace Hii {
// Members are set by name, and C++ requires these names to follow the order in which the protocol
// structure declares them.
const EFI_HII_DATABASE_PROTOCOL DatabaseTable = {
    .NewPackageList = DbNewPackageList,
    .RemovePackageList = DbRemovePackageList,
    .UpdatePackageList = DbUpdatePackageList,
    .ListPackageLists = DbListPackageLists,
    .ExportPackageLists = DbExportPackageLists,
    .RegisterPackageNotify = DbRegisterPackageNotify,
    .UnregisterPackageNotify = DbUnregisterPackageNotify,
    .FindKeyboardLayouts = DbFindKeyboardLayouts,
    .GetKeyboardLayout = DbGetKeyboardLayout,
    .SetKeyboardLayout = DbSetKeyboardLayout,
    .GetPackageListHandle = DbGetPackageListHandle,
};
}  // namespace Hii

}  // namespace Emulator
