// Start-up of a machine; see MachineStartup.h.
#include "Machine/MachineStartup.h"

#include "Acpi/AcpiTables.h"
#include "BootLogo/BootLogo.h"
#include "Browser/FormBrowser.h"
#include "Bus/BusKinds.h"
#include "Console/Console.h"
#include "Core/HostFile.h"
#include "DebugConsole/DebugConsole.h"
#include "DevicePath/DevicePathProtocols.h"
#include "DriverHealth/DriverHealth.h"
#include "FirmwareVolume/DependencyExpression.h"
#include "FirmwareVolume/FirmwareVolume.h"
#include "Hii/HiiService.h"
#include "Runtime/RuntimeServices.h"
#include "Runtime/StatusText.h"
#include "Smbios/Smbios.h"
#include "StatusCode/StatusCode.h"
#include "Storage/StorageDrivers.h"
#include "VariableLock/VariableLock.h"

#include <Guid/EventGroup.h>
#include <Guid/MemoryTypeInformation.h>
#include <Guid/GlobalVariable.h>

#include <Library/DevicePathReader.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <fstream>

namespace Emulator {

namespace {

// An image resolved to a file before the run starts, so that the run itself allocates nothing
// that an EndRun (which unwinds without destructors) could strand.
struct PlannedImage {
  std::string Name;
  std::filesystem::path File;
  ImageType Type = ImageType::Driver;
  std::vector<uint8_t> LoadOptions;
  EFI_GUID FirmwareFile{};  // zero: not loaded from the firmware volume
  // The device path of the image's firmware-volume file (empty: none). An image of the
  // firmware volume is loaded through it, so that its loaded-image device handle is the volume
  // (Almanac reads its database from there). Its code comes from File (the images folder's
  // shared object or PE image), or, for a file of a dispatched volume (FromVolume), from the
  // file's PE32 section.
  std::vector<uint8_t> FilePath;
  // A file on a volume (device-path = in the machine): loaded through LoadImage from there.
  std::vector<uint8_t> DevicePath;
  // The image is its firmware file's PE32 section in a dispatched volume, loaded through
  // LoadImage of FilePath; Announce is the debug-log line the dispatcher writes first.
  bool FromVolume = false;
  std::string Announce;
  // A driver file's dependency expression (none: it may start at once).
  std::optional<DependencyExpression> Dependency;
};

// The files of the dispatched volumes ([[firmware-volume]] with dispatch = true), found at
// installation: every file of such a volume is loaded from its PE32 section there, and its
// driver files are the drivers the dispatcher starts, in the volumes' file order.
class VolumeDispatch : public PlatformService {
 public:
  struct File {
    EFI_GUID Name{};
    bool Driver = false;
    std::optional<DependencyExpression> Dependency;  // of its DXE dependency section
  };
  std::vector<File> Files;
  const File *Find(const EFI_GUID &Name) const {
    for (const File &Each : Files) {
      if (std::memcmp(&Each.Name, &Name, sizeof(Name)) == 0) return &Each;
    }
    return nullptr;
  }
};

// The name a file of a dispatched volume goes by: its user-interface section's text, else its
// GUID.
std::string VolumeFileName(const FirmwareVolumeService &Volume, const EFI_GUID &File) {
  const std::string Text = InterfaceText(Volume.FirstSection(File, EFI_SECTION_USER_INTERFACE));
  return Text.empty() ? GuidText(File) : Text;
}

bool PlanImages(Platform &Machine, const MachineDescription &Description, std::vector<PlannedImage> &Plan,
                std::vector<std::string> &Notes, std::string &Error) {
  FirmwareVolumeService *Volume = Machine.FindService<FirmwareVolumeService>();
  const VolumeDispatch *Dispatch = Machine.FindService<VolumeDispatch>();
  for (const ImageDescription &Image : Description.Images) {
    PlannedImage Entry;
    Entry.Name = Image.Name;
    Entry.Type = Image.Type;
    Entry.FirmwareFile = Image.FirmwareFile;
    const EFI_GUID None{};
    if (Volume != nullptr && std::memcmp(&Image.FirmwareFile, &None, sizeof(None)) != 0)
      Entry.FilePath = Volume->FilePath(Image.FirmwareFile);
    if (!Image.LoadOptions.empty()) {
      for (char16_t Unit : Image.LoadOptions) {
        Entry.LoadOptions.push_back(static_cast<uint8_t>(Unit));
        Entry.LoadOptions.push_back(static_cast<uint8_t>(Unit >> 8));
      }
      Entry.LoadOptions.push_back(0);
      Entry.LoadOptions.push_back(0);
    }
    if (const VolumeDispatch::File *File = Dispatch != nullptr ? Dispatch->Find(Image.FirmwareFile) : nullptr) {
      // The dispatched volume holds the image: a driver there must be one of its driver files
      // (the dispatcher starts it), any image must have its code in a PE32 section.
      if (Volume->FirstSection(Image.FirmwareFile, EFI_SECTION_PE32).empty() ||
          (Image.Type == ImageType::Driver) != File->Driver) {
        Error = Image.Where + ": image " + Image.Name + ": the firmware volume's file " + GuidText(Image.FirmwareFile) +
                (Image.Type == ImageType::Driver ? " is no driver file with a PE32 section"
                                                 : " is a driver file or has no PE32 section");
        return false;
      }
      Entry.FromVolume = true;
      Plan.push_back(std::move(Entry));
      continue;
    }
    if (!Image.DevicePath.empty()) {
      Entry.DevicePath = Image.DevicePath;
    } else if (!Image.Path.empty()) {
      Entry.File = Image.Path;
    } else if (auto Found = Machine.FindImage(Image.Name)) {
      Entry.File = *Found;
    }
    if (Entry.DevicePath.empty() && (Entry.File.empty() || !std::filesystem::is_regular_file(Entry.File))) {
      std::string Missing = Image.Where + ": image " + Image.Name + " not found" +
                            (Image.Path.empty() ? "" : " at " + Image.Path.string());
      if (Image.Optional) {
        Notes.push_back(Missing + " (optional, skipped)");
        continue;
      }
      Error = Missing;
      return false;
    }
    // An image file is read whole when it starts: one that cannot be is refused before the run.
    if (!Entry.File.empty() && !CheckHostFile(Entry.File, MaxImageFileSize, Error)) {
      Error = Image.Where + ": image " + Image.Name + ": " + Entry.File.string() + ": " + Error;
      return false;
    }
    Plan.push_back(std::move(Entry));
  }
  return true;
}

// Connects every controller recursively until a pass makes no new handle, so that every disk's
// partitions and file systems exist. The handle lists are pool memory, as firmware's are: a
// driver may end the run inside ConnectController, and the platform frees pool at its end.
void ConnectAllControllers(Platform &Machine) {
  EFI_BOOT_SERVICES &Bs = Machine.BootServices();
  for (UINTN Known = 0;;) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(Bs.LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) return;
    for (UINTN Index = 0; Index < Count; Index++) Bs.ConnectController(Handles[Index], nullptr, nullptr, TRUE);
    Bs.FreePool(Handles);
    if (Count == Known) return;
    Known = Count;
  }
}

// Loads and starts one image. Messages are built only after StartImage has returned.
void RunImage(Platform &Machine, const PlannedImage &Image, std::vector<std::string> &Notes) {
  // Nothing here owns memory while the image runs: a run that ends inside it unwinds without
  // destructors, so the file's path was made by the plan.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status;
  if (Image.FromVolume) {
    // The dispatcher names the file in the debug log, then loads it from the volume (the
    // image source of the dispatched volumes serves its PE32 section in place).
    if (auto *Log = Machine.FindService<DebugConsoleService>()) {
      for (char Character : Image.Announce) Log->Write(1, uint8_t(Character));
    }
    auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Image.FilePath.data()));
    Status = Machine.BootServices().LoadImage(TRUE, Machine.CoreImageHandle(), Path, nullptr, 0, &Handle);
  } else if (!Image.DevicePath.empty()) {
    // The file lies on a volume that exists once its disk is connected; the image is loaded
    // from there as the boot manager loads a boot option's file (the plan's bytes are a valid
    // device path, which LoadImage only reads).
    ConnectAllControllers(Machine);
    auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Image.DevicePath.data()));
    Status = Machine.BootServices().LoadImage(TRUE, Machine.CoreImageHandle(), Path, nullptr, 0, &Handle);
  } else {
    Status = Machine.LoadImageFile(
        Image.File, Handle, nullptr,
        Image.FilePath.empty() ? nullptr : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Image.FilePath.data()));
  }
  if (EFI_ERROR(Status)) {
    Notes.push_back("cannot load " + Image.Name + (Image.File.empty() ? "" : " from " + Image.File.string()) + ": " +
                    EfiStatusText(Status));
    return;
  }
  if (!Image.LoadOptions.empty()) {
    Machine.SetLoadOptions(Handle, Image.LoadOptions);
  }
  Status = Machine.StartImage(Handle);
  if (EFI_ERROR(Status)) {
    Notes.push_back(Image.Name + " returned " + EfiStatusText(Status));
  }
}

// The boot manager's load options: the platform's settings (the setup key, and "setup" when
// setup is entered at once), then the image entry's own text.
std::vector<uint8_t> BootManagerOptions(const MachineSettings &Settings, bool EnterSetup,
                                        const std::vector<uint8_t> &Own) {
  std::string Text = "setup-key=" + Settings.SetupKey + (EnterSetup ? " setup" : "");
  std::vector<uint8_t> Options;
  for (char Character : Text) {
    Options.push_back(static_cast<uint8_t>(Character));
    Options.push_back(0);
  }
  if (!Own.empty()) {
    Options.push_back(' ');
    Options.push_back(0);
    Options.insert(Options.end(), Own.begin(), Own.end());  // ends with its terminator
  } else {
    Options.push_back(0);
    Options.push_back(0);
  }
  return Options;
}

// The applications of the firmware volume: LoadImage of the path of a firmware file that an
// application entry names loads that entry's image file (the host shared object or the PE
// image), as a DXE core loads an image from its volume. The boot manager starts setup so.
void AddVolumeApplications(Platform &Machine, const std::vector<PlannedImage> &Plan) {
  struct Application {
    std::vector<uint8_t> Path;
    std::filesystem::path File;
    std::string Name;
  };
  std::vector<Application> Applications;
  for (const PlannedImage &Image : Plan) {
    if (Image.Type == ImageType::Application && !Image.FilePath.empty() && !Image.FromVolume)
      Applications.push_back({Image.FilePath, Image.File, Image.Name});
  }
  if (Applications.empty()) return;
  Machine.AddImageSource(
      [Applications = std::move(Applications)](const EFI_DEVICE_PATH_PROTOCOL *Path) -> std::optional<ImageSourceFile> {
        const DevicePathView View = DevicePathView::FromPointer(Path);
        if (!View) return std::nullopt;
        for (const Application &Each : Applications) {
          if (View.Size() != Each.Path.size() || std::memcmp(View.Bytes(), Each.Path.data(), View.Size()) != 0)
            continue;
          // The file, not its bytes: LoadImage maps it (a host image is then opened as it stands).
          ImageSourceFile Found;
          Found.Name = Each.Name;
          Found.File = Each.File;
          return Found;
        }
        return std::nullopt;
      });
}

// The dispatcher's order: the driver files of the dispatched volumes first, in the volumes'
// file order (the a-priori order of a platform whose files carry no dependency expressions),
// each with the load options of the [[image]] entry that names it; then the other drivers in
// the machine's order. The boot manager and applications keep their places.
void OrderDispatch(Platform &Machine, std::vector<PlannedImage> &Plan) {
  const VolumeDispatch *Dispatch = Machine.FindService<VolumeDispatch>();
  FirmwareVolumeService *Volume = Machine.FindService<FirmwareVolumeService>();
  if (Dispatch == nullptr || Volume == nullptr) return;
  std::vector<PlannedImage> Ordered;
  for (const VolumeDispatch::File &File : Dispatch->Files) {
    if (!File.Driver) continue;
    auto Named = std::find_if(Plan.begin(), Plan.end(), [&](const PlannedImage &Image) {
      return Image.FromVolume && std::memcmp(&Image.FirmwareFile, &File.Name, sizeof(File.Name)) == 0;
    });
    PlannedImage Entry;
    if (Named != Plan.end()) {
      Entry = std::move(*Named);
      Plan.erase(Named);
    } else {
      Entry.Name = VolumeFileName(*Volume, File.Name);
      Entry.Type = ImageType::Driver;
      Entry.FirmwareFile = File.Name;
      Entry.FilePath = Volume->FilePath(File.Name);
      Entry.FromVolume = true;
    }
    Entry.Announce = "Loading driver " + GuidText(File.Name) + " (" + Entry.Name + ") from the firmware volume\n";
    Entry.Dependency = File.Dependency;
    Ordered.push_back(std::move(Entry));
  }
  for (PlannedImage &Image : Plan) {
    if (Image.FromVolume && Image.Type == ImageType::BootManager)
      Image.Announce =
          "Loading boot manager " + GuidText(Image.FirmwareFile) + " (" + Image.Name + ") from the firmware volume\n";
    Ordered.push_back(std::move(Image));
  }
  Plan = std::move(Ordered);
}

// The images of the dispatched volumes: LoadImage of the path of one of their files (the
// dispatcher's, or the boot manager's of the setup application) gets the file's PE32 section,
// served from the volume's bytes without a copy, named by its [[image]] entry or its
// user-interface section.
void AddDispatchedImages(Platform &Machine, const std::vector<PlannedImage> &Plan) {
  const VolumeDispatch *Dispatch = Machine.FindService<VolumeDispatch>();
  FirmwareVolumeService *Volume = Machine.FindService<FirmwareVolumeService>();
  if (Dispatch == nullptr || Volume == nullptr) return;
  struct Image {
    std::vector<uint8_t> Path;
    std::span<const uint8_t> Code;
    std::string Name;
  };
  std::vector<Image> Images;
  for (const VolumeDispatch::File &File : Dispatch->Files) {
    const std::span<const uint8_t> Code = Volume->FirstSection(File.Name, EFI_SECTION_PE32);
    if (Code.empty()) continue;
    std::string Name = VolumeFileName(*Volume, File.Name);
    for (const PlannedImage &Planned : Plan) {
      if (Planned.FromVolume && std::memcmp(&Planned.FirmwareFile, &File.Name, sizeof(File.Name)) == 0)
        Name = Planned.Name;
    }
    Images.push_back({Volume->FilePath(File.Name), Code, std::move(Name)});
  }
  Machine.AddImageSource(
      [Images = std::move(Images)](const EFI_DEVICE_PATH_PROTOCOL *Path) -> std::optional<ImageSourceFile> {
        const DevicePathView View = DevicePathView::FromPointer(Path);
        if (!View) return std::nullopt;
        for (const Image &Each : Images) {
          if (View.Size() == Each.Path.size() && std::memcmp(View.Bytes(), Each.Path.data(), View.Size()) == 0)
            return ImageSourceFile{{}, Each.Name, Each.Code};
        }
        return std::nullopt;
      });
}

// The DXE dispatcher over the drivers of the dispatched volumes, in the volumes' file order:
// each pass starts, in that order, every driver not started yet whose dependency expression
// holds now (a driver without one may start at once: the emulator's core offers the
// architectural services from the beginning), and the passes go on until one starts nothing.
// A driver whose expression is BEFORE or AFTER another driver file starts just before or just
// after that one. A driver that never starts (its expression never held, it waits to be
// scheduled on request, or the driver it is placed beside never started) gets a note.
// It is made before the machine runs and used inside the run: a halt ends the run with a long
// jump that skips the destructors of everything on the way, so the dispatcher keeps no memory
// of its own on that stack.
class VolumeDispatcher {
 public:
  VolumeDispatcher(Platform &Machine, const std::vector<PlannedImage> &Plan) : mMachine(Machine) {
    for (const PlannedImage &Image : Plan) {
      if (Image.Type == ImageType::Driver && Image.FromVolume) mDrivers.push_back(&Image);
    }
    mStarted.assign(mDrivers.size(), false);
  }

  void Dispatch(std::vector<std::string> &Notes) {
    const std::function<bool(const EFI_GUID &)> Installed = [this](const EFI_GUID &Protocol) {
      void *Interface = nullptr;
      return !EFI_ERROR(mMachine.BootServices().LocateProtocol(const_cast<EFI_GUID *>(&Protocol), nullptr, &Interface));
    };
    for (bool Progress = true; Progress;) {
      Progress = false;
      for (size_t Index = 0; Index < mDrivers.size(); Index++) {
        const auto &Dependency = mDrivers[Index]->Dependency;
        if (mStarted[Index] ||
            (Dependency && (Dependency->Form != DependencyExpression::Kind::Program || Dependency->ScheduleOnRequest ||
                            !EvaluateDependencyExpression(*Dependency, Installed))))
          continue;
        Start(Index, Notes);
        Progress = true;
      }
    }
    for (size_t Index = 0; Index < mDrivers.size(); Index++) {
      if (mStarted[Index]) continue;
      const DependencyExpression &Dependency = *mDrivers[Index]->Dependency;
      Notes.push_back(mDrivers[Index]->Name + " was not started: " +
                      (Dependency.Form != DependencyExpression::Kind::Program
                           ? "the driver it is placed beside, " + GuidText(Dependency.Driver) + ", never started"
                       : Dependency.ScheduleOnRequest ? "it waits to be scheduled on request"
                                                      : "its dependency expression never held"));
    }
  }

 private:
  // True when driver Other, not started yet, is placed by Form beside driver Index.
  bool Beside(size_t Index, DependencyExpression::Kind Form, size_t Other) const {
    const auto &Dependency = mDrivers[Other]->Dependency;
    return !mStarted[Other] && Dependency && Dependency->Form == Form &&
           std::memcmp(&Dependency->Driver, &mDrivers[Index]->FirmwareFile, sizeof(EFI_GUID)) == 0;
  }

  void Start(size_t Index, std::vector<std::string> &Notes) {
    mStarted[Index] = true;
    for (size_t Other = 0; Other < mDrivers.size(); Other++) {
      if (Beside(Index, DependencyExpression::Kind::Before, Other)) Start(Other, Notes);
    }
    RunImage(mMachine, *mDrivers[Index], Notes);
    for (size_t Other = 0; Other < mDrivers.size(); Other++) {
      if (Beside(Index, DependencyExpression::Kind::After, Other)) Start(Other, Notes);
    }
  }

  Platform &mMachine;
  std::vector<const PlannedImage *> mDrivers;
  std::vector<bool> mStarted;
};

// The boot: every driver in the machine's order, as the DXE dispatcher starts them; then the end
// of DXE, which makes variable locks take effect; then the boot manager, which boots the
// machine and starts the applications from the firmware volume, or, on a machine without one,
// the applications in their order.
void Boot(Platform &Machine, const std::vector<PlannedImage> &Plan, VolumeDispatcher &Dispatcher,
          std::vector<std::string> &Notes) {
  Dispatcher.Dispatch(Notes);
  for (const PlannedImage &Image : Plan) {
    if (Image.Type == ImageType::Driver && !Image.FromVolume) {
      RunImage(Machine, Image, Notes);
    }
  }
  Machine.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);
  for (const PlannedImage &Image : Plan) {
    if (Image.Type == ImageType::BootManager) {
      RunImage(Machine, Image, Notes);
      return;
    }
  }
  for (const PlannedImage &Image : Plan) {
    if (Image.Type == ImageType::Application) {
      RunImage(Machine, Image, Notes);
    }
  }
}

// The machine's status-code log: one line per report, written as it happens so that a run that
// ends abruptly keeps every line.
class StatusCodeLog : public PlatformService {
 public:
  explicit StatusCodeLog(const std::filesystem::path &File) : mOut(File, std::ios::trunc) {}
  bool Open() const { return mOut.is_open(); }
  void Write(const std::string &Line) { mOut << Line << std::endl; }

 private:
  std::ofstream mOut;
};

// Writes PlatformLangCodes and LangCodes (ASCII, with their terminating NUL) unless the
// settings leave them empty. A store holding one of them with other attributes (written by hand
// as non-volatile) keeps it, with a note; false only when the store refuses a write outright.
bool PublishLanguageCodes(VariableStore &Variables, const MachineSettings &Settings, std::vector<std::string> &Notes) {
  constexpr uint32_t Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  const std::pair<std::u16string_view, const std::string *> Lists[] = {
      {u"PlatformLangCodes", &Settings.PlatformLangCodes}, {u"LangCodes", &Settings.LangCodes}};
  for (const auto &[Name, Codes] : Lists) {
    if (Codes->empty()) continue;
    if (const Variable *Held = Variables.Find(Name, gEfiGlobalVariableGuid);
        Held != nullptr && Held->Attributes != Attributes) {
      Notes.push_back("variable " + NameToUtf8(Name) + " is kept as the store holds it (not volatile)");
      continue;
    }
    std::vector<uint8_t> Data(Codes->begin(), Codes->end());
    Data.push_back(0);
    if (EFI_ERROR(Variables.Set(Name, gEfiGlobalVariableGuid, Attributes, Data))) return false;
  }
  return true;
}

bool HasGuidHob(const MachineDescription &Description, const EFI_GUID &Guid) {
  for (const BlobDescription &Hob : Description.Hobs) {
    if (std::memcmp(&Hob.Guid, &Guid, sizeof(Guid)) == 0) return true;
  }
  return false;
}

// The memory-type information this boot starts with, terminator included: what the store's
// MemoryTypeInformation variable says (an earlier boot tuned it), unless the boot is one with
// default settings or the variable is not a well-formed list (whole entries of known types,
// each once, ended by the terminator); then the machine's own list.
std::vector<EFI_MEMORY_TYPE_INFORMATION> PreviousMemoryTypeInformation(const MachineDescription &Description,
                                                                       const VariableStore *Store) {
  constexpr uint32_t BootWithDefaultSettings = 0x04;
  const Variable *Saved = Store != nullptr && Description.Settings.BootMode != BootWithDefaultSettings
                              ? Store->Find(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid)
                              : nullptr;
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Entries;
  if (Saved != nullptr && Saved->Data.size() % sizeof(EFI_MEMORY_TYPE_INFORMATION) == 0) {
    for (size_t At = 0; At < Saved->Data.size(); At += sizeof(EFI_MEMORY_TYPE_INFORMATION)) {
      EFI_MEMORY_TYPE_INFORMATION Entry;
      std::memcpy(&Entry, Saved->Data.data() + At, sizeof(Entry));
      Entries.push_back(Entry);
    }
    bool WellFormed = !Entries.empty() && Entries.back().Type == MemoryTypeInformationEndType;
    for (size_t Index = 0; WellFormed && Index + 1 < Entries.size(); Index++) {
      WellFormed = Entries[Index].Type < MemoryTypeInformationEndType;
      for (size_t Earlier = 0; WellFormed && Earlier < Index; Earlier++)
        WellFormed = Entries[Earlier].Type != Entries[Index].Type;
    }
    if (WellFormed) return Entries;
    Entries.clear();
  }
  for (const auto &[Type, Pages] : Description.Settings.MemoryTypeInformation) Entries.push_back({Type, Pages});
  Entries.push_back({MemoryTypeInformationEndType, 0});
  return Entries;
}

}  // namespace

DeviceKinds MachineDeviceKinds() {
  DeviceKinds Kinds;
  // Subsystems that implement [[device]] kinds register them here.
  Bus::RegisterBusDeviceKinds(Kinds);
  Storage::RegisterStorageDeviceKinds(Kinds);
  RegisterConsoleDeviceKinds(Kinds);
  RegisterSmbiosDeviceKind(Kinds);
  RegisterAcpiDeviceKind(Kinds);
  RegisterDriverHealthDeviceKind(Kinds);
  return Kinds;
}

std::filesystem::path MachineStoreFile(const MachineDescription &Description, const StartOptions &Options) {
  return Options.StoreFile.empty() ? Description.Settings.StoreFile : Options.StoreFile;
}

bool InstallMachine(Platform &Machine, const MachineDescription &Description, const StartOptions &Options,
                    std::unique_ptr<VariableStore> Store, std::vector<std::string> &Notes, std::string &Error) {
  const MachineSettings &Settings = Description.Settings;

  // 1. The system table's identity: images read FirmwareVendor and FirmwareRevision at entry.
  Machine.SetFirmwareVendor(Settings.FirmwareVendor, Settings.FirmwareRevision);

  // 2. The HOB list, complete before any driver runs: drivers read their hand-off data (the
  //    configuration database's HOB among it) in their entry points. The memory-type
  //    information the boot starts with is handed over as the phase before DXE does it, and the
  //    core counts this boot's use of the same types from here on.
  Machine.SetBootMode(Settings.BootMode);
  for (const BlobDescription &Hob : Description.Hobs) {
    Machine.AddGuidHob(Hob.Guid, Hob.Data);
  }
  std::vector<EFI_MEMORY_TYPE_INFORMATION> PreviousSettings =
      PreviousMemoryTypeInformation(Description, Store != nullptr ? Store.get() : nullptr);
  if (!HasGuidHob(Description, gEfiMemoryTypeInformationGuid)) {
    Machine.AddGuidHob(gEfiMemoryTypeInformationGuid, {reinterpret_cast<const uint8_t *>(PreviousSettings.data()),
                                                       PreviousSettings.size() * sizeof(EFI_MEMORY_TYPE_INFORMATION)});
  }
  std::vector<uint32_t> CountedTypes;
  for (const EFI_MEMORY_TYPE_INFORMATION &Entry : PreviousSettings) {
    if (Entry.Type != MemoryTypeInformationEndType) CountedTypes.push_back(Entry.Type);
  }
  Machine.PublishMemoryTypeInformation(CountedTypes);

  // 3. Runtime services and the variable store.
  RuntimeSettings Runtime;
  Runtime.StartTime = Settings.StartTime;
  RuntimeServices &Services = RuntimeServices::Install(Machine, std::move(Store), Runtime);
  VariableStore &Variables = Services.Store();
  // Writes reach the store file at once (a kill loses none of them) and are flushed to disk
  // together whenever the firmware waits: a start-up step's writes cost one flush, not one each.
  Variables.SetBatchedSync(true);
  Machine.AddIdleHandler([&Variables] {
    Variables.Sync();
    return false;
  });

  // 4. The debug console on port 0x402: every image probes it first thing in its entry
  //    point, so it must answer before the first image starts.
  DebugConsoleSettings Debug;
  Debug.Enabled = Settings.DebugConsole;
  Debug.LogFile = Settings.DebugLog;
  DebugConsoleService &Console = DebugConsole::Install(Machine, Debug);
  if (!Console.LogError().empty()) {
    Notes.push_back("debug log: " + Console.LogError());
  }

  // 5. Platform protocols the modules locate at entry: status codes (and the boot logo, whose
  //    changes the status-code log shows among the codes), the device-path utilities and text
  //    conversions.
  StatusCodeService &StatusCodes = StatusCode::Install(Machine);
  BootLogoService *Logo = Settings.BootLogo ? &BootLogo::Install(Machine) : nullptr;
  if (!Settings.StatusCodeLog.empty()) {
    auto &Log = Machine.AddService(std::make_unique<StatusCodeLog>(Settings.StatusCodeLog));
    if (Log.Open()) {
      StatusCodes.SetLogSink([&Log](const std::string &Line) { Log.Write(Line); });
      if (Logo != nullptr) Logo->SetLogSink([&Log](const std::string &Line) { Log.Write(Line); });
    } else {
      Notes.push_back("status-code log: cannot open " + Settings.StatusCodeLog.string());
    }
  }
  if (EFI_STATUS Status = DevicePathProtocols::Install(Machine); EFI_ERROR(Status)) {
    Error = "cannot install the device-path protocols: " + EfiStatusText(Status);
    return false;
  }

  // 5b. The firmware volume with the machine's files and the files of its volume images (those
  //     of this image mode); drivers loaded from it read their sections (Almanac its database)
  //     in their entry points. The images' files are served from their bytes in place.
  const bool PeImages = Options.PeImages.value_or(Settings.PeImages);
  std::vector<FirmwareFile> Files;
  for (const BlobDescription &File : Description.FirmwareFiles) {
    if (ForImageMode(File.Mode, PeImages)) Files.push_back({File.Guid, File.Data});
  }
  std::vector<VolumeBytes> Merged;
  std::vector<std::pair<const VolumeDescription *, VolumeBytes>> Mapped;
  auto Dispatch = std::make_unique<VolumeDispatch>();
  for (const VolumeDescription &Volume : Description.FirmwareVolumes) {
    if (!ForImageMode(Volume.Mode, PeImages)) continue;
    VolumeBytes Image;
    if (!LoadVolumeImage(Volume, Image, Error)) return false;
    if (Volume.MemoryMapped) {
      Mapped.emplace_back(&Volume, std::move(Image));
      continue;
    }
    if (Volume.Dispatch) {
      VolumeImage Layout;
      if (!ReadVolume(*Image, Layout, Error, VolumeContents::Located)) {
        Error = Volume.Where + ": firmware volume: " + Error;
        return false;
      }
      for (const VolumeFile &File : Layout.Files) {
        if (!File.Present) continue;
        // A driver's dependency section is checked here, so a malformed one stops the machine
        // before anything runs; ReadVolume checked the file's sections already.
        const std::span<const uint8_t> Data = std::span<const uint8_t>(*Image).subspan(File.DataOffset, File.DataSize);
        std::vector<FirmwareSection> Sections;
        if (HasSections(File.Type)) ParseSections(Data, Sections, Error);
        VolumeDispatch::File Entry{File.Name, File.Type == EFI_FV_FILETYPE_DRIVER, std::nullopt};
        for (const FirmwareSection &Section : Sections) {
          if (!Entry.Driver || Section.Type != EFI_SECTION_DXE_DEPEX || Entry.Dependency) continue;
          DependencyExpression Expression;
          if (!ParseDependencyExpression(Data.subspan(Section.Offset, Section.Size), Expression, Error)) {
            Error = Volume.Where + ": firmware volume: file " + GuidText(File.Name) + ": " + Error;
            return false;
          }
          Entry.Dependency = std::move(Expression);
        }
        Dispatch->Files.push_back(std::move(Entry));
      }
    }
    Merged.push_back(std::move(Image));
  }
  if (FirmwareVolume::Install(Machine, std::move(Files), Error, Merged) == nullptr) {
    Error = "firmware volume: " + Error;
    return false;
  }
  if (!Dispatch->Files.empty()) Machine.AddService(std::move(Dispatch));
  // Memory-mapped volumes come after the machine's, which stays the one images load from.
  for (auto &[Volume, Image] : Mapped) {
    if (FirmwareVolume::InstallMemoryMapped(Machine, std::move(Image), Error) == nullptr) {
      Error = Volume->Where + ": firmware volume: " + Error;
      return false;
    }
  }

  // 5c. The HII database, string and configuration-routing protocols: every menu module
  //     registers its package list in its entry point, so they must be there before any image.
  Hii::Install(Machine);

  // 6. The variable-lock protocol, and SetVariable's check against it. Until the end of DXE
  //    the service locks nothing, so the start-up writes below always pass.
  VariableLockService &Lock = VariableLock::Install(Machine);
  Variables.SetLockCheck([&Lock](std::u16string_view Name, const EFI_GUID &Guid) { return Lock.IsLocked(Name, Guid); });

  // 7. The machine's initial variables, where the store does not hold them yet.
  for (const VariableDescription &Variable : Description.Variables) {
    if (Variables.Find(Variable.Name, Variable.Guid) != nullptr) {
      continue;
    }
    EFI_STATUS Status = Variables.Set(Variable.Name, Variable.Guid, Variable.Attributes, Variable.Data);
    if (EFI_ERROR(Status)) {
      Error = Variable.Where + ": variable " + NameToUtf8(Variable.Name) +
              " refused by the store: " + EfiStatusText(Status) +
              (Status == EFI_DEVICE_ERROR ? " (" + Variables.LastWriteError() + ")" : "");
      return false;
    }
  }

  // 7b. The platform's language lists, written anew at every start (volatile, boot-service and
  //     runtime access) as firmware publishes them: Foyer's language choice lists these codes.
  if (!PublishLanguageCodes(Variables, Settings, Notes)) {
    Error = "the variable store refused the platform's language lists";
    return false;
  }

  // 8. Devices, after the platform protocols they may use. The partition and FAT drivers are
  //    part of every machine, so that connecting any disk (a bus's or a standalone one) finds
  //    its partitions and file systems.
  Storage::InstallStorageDrivers(Machine);
  DeviceKinds Kinds = MachineDeviceKinds();
  for (const DeviceDescription &Device : Description.Devices) {
    const DeviceKinds::Build *Builder = Kinds.FindBuild(Device.Kind);
    std::string Problem;
    if (Builder == nullptr || !*Builder || !(*Builder)(Machine, Device.Fields, Problem)) {
      Error = Device.Where + ": device " + Device.Kind + ": " + (Problem.empty() ? "cannot be built" : Problem);
      return false;
    }
  }

  // 8b. The consoles, after the devices and the variable services: the console variables are
  //     written and the system table's console slots filled before the first image starts.
  std::vector<const toml::table *> Graphics;
  for (const DeviceDescription &Device : Description.Devices) {
    if (Device.Kind == "graphics") Graphics.push_back(&Device.Fields);
  }
  if (!InstallConsoles(Machine, Graphics, Description.Settings.ConsoleColumns, Description.Settings.ConsoleRows,
                       Options.Console, Options.Headless, Error)) {
    return false;
  }

  // 8c. The form browser, after the HII database it reads form sets from and the consoles it
  //     draws on: Foyer locates it in its entry point and hands it the front page.
  FormBrowser::Install(Machine);

  // 9. Where images are found by name.
  if (!Options.ImageDirectory.empty()) {
    Machine.SetImageDirectory(Options.ImageDirectory, PeImages ? ".efi" : ".so");
  }
  if (MachineStoreFile(Description, Options).empty()) {
    Notes.push_back("no store file: variables live in memory for this run only");
  }
  return true;
}

MachineReport RunMachine(const MachineDescription &Description, const StartOptions &Options) {
  MachineReport Report;
  const bool Restart = Options.RestartOnReset.value_or(Description.Settings.RestartOnReset);
  for (uint32_t Restarts = 0;; ++Restarts) {
    std::string Error;
    auto Store = VariableStore::Open(MachineStoreFile(Description, Options), Description.Settings.Limits, Error);
    if (Store == nullptr) {
      Report.Error = Error;
      return Report;
    }
    VariableStore &Variables = *Store;
    Platform Machine;
    BootReport Boot;
    if (!InstallMachine(Machine, Description, Options, std::move(Store), Boot.Notes, Error)) {
      Report.Error = Error;
      return Report;
    }
    std::vector<PlannedImage> Plan;
    if (!PlanImages(Machine, Description, Plan, Boot.Notes, Error)) {
      Report.Error = Error;
      return Report;
    }
    for (PlannedImage &Image : Plan) {
      if (Image.Type == ImageType::BootManager)
        Image.LoadOptions =
            BootManagerOptions(Description.Settings, Options.EnterSetup && Restarts == 0, Image.LoadOptions);
    }
    OrderDispatch(Machine, Plan);
    AddDispatchedImages(Machine, Plan);
    AddVolumeApplications(Machine, Plan);
    Boot.Notes.reserve(Boot.Notes.size() + 2 * Plan.size());
    if (Restarts == 0) Machine.FailAllocation(Options.FailAllocation);
    VolumeDispatcher Dispatcher(Machine, Plan);
    Boot.End = Machine.Run([&] { Emulator::Boot(Machine, Plan, Dispatcher, Boot.Notes); });
    Boot.Images = Machine.ImageRuns();
    Boot.AllocationCalls = Machine.AllocationCalls();
    Variables.Sync();  // the writes since the firmware last waited
    Boot.StoreWriteFailures = Variables.WriteFailures();
    if (Boot.StoreWriteFailures != 0) {
      Boot.Notes.push_back("store: " + std::to_string(Boot.StoreWriteFailures) + " writes of " +
                           Variables.File().string() + " failed (last: " + Variables.LastWriteError() +
                           "): the settings they carried were not kept");
    }
    Report.Boots.push_back(std::move(Boot));
    const RunEnd &End = Report.Boots.back().End;
    if (End.Kind == RunEndKind::Reset && Restart && End.ResetType != EfiResetShutdown &&
        Restarts < Description.Settings.MaxRestarts) {
      continue;
    }
    return Report;
  }
}

}  // namespace Emulator
