// Image services: LoadImage, StartImage, Exit and UnloadImage with the loaded-image and
// loaded-image device-path protocols, the core's own image handle, and the loader of host
// shared-object images.
#include "CoreState.h"
#include "HostFile.h"
#include "LittleEndian.h"
#include "Pe/PeLoader.h"

#include <Guid/EventGroup.h>
#include <Protocol/LoadedImage.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace Emulator {

namespace {

// ---- Host shared objects ------------------------------------------------------------------

// Loads a host image from its bytes. Each load goes through an anonymous in-memory file of its
// own, opened as /proc/self/fd/N, so nothing is written to disk and two loads of one image never
// share globals. The dynamic loader recognises an object it has loaded already by that name, so
// the file stays open (its descriptor number taken) until the object is closed.
class SharedObjectLoader final : public ImageLoader {
 public:
  bool Recognizes(std::span<const uint8_t> Bytes) const override {
    return Bytes.size() >= 4 && Bytes[0] == 0x7F && Bytes[1] == 'E' && Bytes[2] == 'L' && Bytes[3] == 'F';
  }

  EFI_STATUS Load(std::span<const uint8_t> Bytes, const std::string &Name, LoadedCode &Code,
                  std::string &Error) override {
    const int File = memfd_create(Name.substr(0, 200).c_str(), MFD_CLOEXEC);
    if (File < 0) {
      Error = "cannot create an in-memory file for the image";
      return EFI_OUT_OF_RESOURCES;
    }
    size_t Written = 0;
    while (Written < Bytes.size()) {
      const ssize_t Count = write(File, Bytes.data() + Written, Bytes.size() - Written);
      if (Count <= 0) break;
      Written += size_t(Count);
    }
    void *Library = nullptr;
    if (Written == Bytes.size()) {
      const std::string Path = "/proc/self/fd/" + std::to_string(File);
      Library = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (Written != Bytes.size()) {
      close(File);
      Error = "cannot write the image to its in-memory file";
      return EFI_OUT_OF_RESOURCES;
    }
    if (Library == nullptr) {
      close(File);
      const char *Reason = dlerror();
      Error = Reason != nullptr ? Reason : "dlopen failed";
      return EFI_LOAD_ERROR;
    }
    auto *Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Library, "ImageEntryPoint"));
    if (Entry == nullptr) {
      dlclose(Library);
      close(File);
      Error = "the image exports no ImageEntryPoint";
      return EFI_LOAD_ERROR;
    }
    Code.EntryPoint = Entry;
    Code.Attach = reinterpret_cast<void (*)(const HOST_CPU_BUS *)>(dlsym(Library, "HostCpuAttach"));
    // The image's subsystem (10 application, 11 driver), exported by every host image.
    if (const auto *Subsystem = static_cast<const unsigned short *>(dlsym(Library, "HostImageSubsystem"))) {
      Code.Subsystem = *Subsystem;
    }
    link_map *Map = nullptr;
    if (dlinfo(Library, RTLD_DI_LINKMAP, &Map) == 0 && Map != nullptr) {
      Code.ImageBase = reinterpret_cast<void *>(Map->l_addr);
    }
    Code.ImageSize = Bytes.size();
    Code.Release = [Library, File] {
      dlclose(Library);
      close(File);
    };
    return EFI_SUCCESS;
  }
};

// The bytes of an image file, or nothing when it cannot be read, is empty or is larger than
// MaxImageFileSize.
std::optional<std::vector<uint8_t>> ReadImageFile(const std::filesystem::path &Path) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (!ReadHostFile(Path, MaxImageFileSize, Bytes, Error) || Bytes.empty()) return std::nullopt;
  return Bytes;
}

// The file name (without folders) of the last file-path node of a device path; empty when the
// path has none.
std::u16string LastFileName(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto Total = DevicePathTotalSize(Path);
  if (!Total) return {};
  std::u16string FileName;
  for (DevicePathNode Node : DevicePathNodeRange(reinterpret_cast<const uint8_t *>(Path), *Total)) {
    if (Node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP) && Node.Length > 4) {
      FileName.clear();
      // The node holds a NUL-terminated UCS-2 name; copied byte-wise, it may be unaligned.
      for (size_t Position = 0; Position + 1 < Node.BodySize(); Position += 2) {
        const char16_t Character = char16_t(LittleEndian::Reader({Node.Body(), Node.BodySize()}).U16(Position));
        if (Character == 0) break;
        FileName.push_back(Character);
      }
    }
  }
  if (const auto Slash = FileName.find_last_of(u"\\/"); Slash != std::u16string::npos) FileName.erase(0, Slash + 1);
  return FileName;
}

// The bytes of the image file a device path names: the last file-path node gives a file name
// whose base name (without folders and extension) is looked up in the image folder.
std::optional<std::vector<uint8_t>> ImageFromDirectory(const Platform &Machine, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const std::u16string FileName = LastFileName(Path);
  if (FileName.empty()) return std::nullopt;
  std::string Name;
  for (char16_t Character : FileName) {
    if (Character >= 0x80) return std::nullopt;
    Name.push_back(char(Character));
  }
  if (const auto Dot = Name.rfind('.'); Dot != std::string::npos && Dot > 0) Name.resize(Dot);
  const auto File = Machine.FindImage(Name);
  if (!File) return std::nullopt;
  return ReadImageFile(*File);
}

// Copies a validated device path into pool memory.
void *CopyPath(Platform::CoreState &Core, const void *Path) {
  const auto Size = DevicePathTotalSize(Path);
  if (!Size) return nullptr;
  void *Copy = nullptr;
  if (EFI_ERROR(Core.AllocatePool(EfiBootServicesData, *Size, &Copy))) return nullptr;
  std::memcpy(Copy, Path, *Size);
  return Copy;
}

}  // namespace

std::unique_ptr<ImageLoader> MakeSharedObjectLoader() { return std::make_unique<SharedObjectLoader>(); }

// The firmware core's own image handle: the agent of the core's protocol opens and the parent
// of images the host loads.
void SetUpCoreImage(Platform::CoreState &Core) {
  auto Record = std::make_unique<ImageRecord>();
  Record->Name = "Core";
  Record->Started = true;
  Record->LoadedImage.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Record->LoadedImage.SystemTable = &Core.SystemTable;
  Record->LoadedImage.ImageCodeType = EfiBootServicesCode;
  Record->LoadedImage.ImageDataType = EfiBootServicesData;
  EFI_HANDLE Handle = nullptr;
  Core.InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Record->LoadedImage);
  Record->Handle = Handle;
  Core.CoreImage = Handle;
  Core.Images.push_back(std::move(Record));
}

ImageRecord *Platform::CoreState::ToImage(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return nullptr;
  for (const auto &Image : Images) {
    if (Image->Handle == Handle) return Image.get();
  }
  return nullptr;
}

// LoadImage. The image comes from SourceBuffer or, without one, from the file DevicePath
// names (asked of the image sources, then the image folder). The device handle is the deepest
// handle of the path; the file path is the rest. EFI_NOT_FOUND when neither is given or the
// file is unknown, EFI_UNSUPPORTED for bytes no loader recognises, EFI_LOAD_ERROR when the
// loader fails.
EFI_STATUS Platform::CoreState::LoadImage(BOOLEAN, EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                          const void *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle,
                                          const std::string &Name) {
  if (ImageHandle == nullptr) return EFI_INVALID_PARAMETER;
  if (Parent == nullptr || ToImage(Parent) == nullptr) return EFI_INVALID_PARAMETER;
  if (SourceBuffer == nullptr && DevicePath == nullptr) return EFI_NOT_FOUND;
  if (DevicePath != nullptr && !DevicePathTotalSize(DevicePath)) return EFI_INVALID_PARAMETER;

  std::vector<uint8_t> FromSource;
  std::string SourceName;  // the name an image source gives the file it found
  std::span<const uint8_t> Bytes;
  if (SourceBuffer != nullptr) {
    if (SourceSize == 0) return EFI_LOAD_ERROR;
    Bytes = {static_cast<const uint8_t *>(SourceBuffer), SourceSize};
  } else {
    std::optional<ImageSourceFile> Found;
    for (const auto &Source : Sources) {
      if ((Found = Source(DevicePath))) break;
    }
    if (!Found) {
      if (auto File = ImageFromDirectory(Owner, DevicePath)) Found = ImageSourceFile{std::move(*File), {}, {}};
    }
    if (!Found) return EFI_NOT_FOUND;
    FromSource = std::move(Found->Bytes);
    SourceName = std::move(Found->Name);
    Bytes = Found->View.empty() ? std::span<const uint8_t>(FromSource) : Found->View;
  }

  ImageLoader *Loader = nullptr;
  for (const auto &Candidate : Loaders) {
    if (Candidate->Recognizes(Bytes)) {
      Loader = Candidate.get();
      break;
    }
  }
  if (Loader == nullptr) return EFI_UNSUPPORTED;
  auto Record = std::make_unique<ImageRecord>();
  Record->Name = Name.empty() ? SourceName : Name;
  if (Record->Name.empty() && DevicePath != nullptr) {
    // Named after its file, as reports show it; characters outside printable ASCII become '?'.
    for (char16_t Character : LastFileName(DevicePath))
      Record->Name.push_back(Character >= 0x20 && Character < 0x7F ? char(Character) : '?');
  }
  if (Record->Name.empty()) Record->Name = "<buffer>";
  std::string Error;
  const EFI_STATUS Status = Loader->Load(Bytes, Record->Name, Record->Code, Error);
  if (EFI_ERROR(Status)) {
    Fault("LoadImage(" + Record->Name + "): " + Error);
    return Status;
  }

  // Device handle and file path relative to it.
  EFI_HANDLE Device = nullptr;
  const void *FilePath = DevicePath;
  if (DevicePath != nullptr) {
    auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
    if (LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Device) == EFI_SUCCESS) FilePath = Remaining;
  }
  EFI_LOADED_IMAGE_PROTOCOL &Loaded = Record->LoadedImage;
  Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Loaded.ParentHandle = Parent;
  Loaded.SystemTable = &SystemTable;
  Loaded.DeviceHandle = Device;
  Loaded.FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath != nullptr ? CopyPath(*this, FilePath) : nullptr);
  Loaded.ImageBase = Record->Code.ImageBase;
  Loaded.ImageSize = Record->Code.ImageSize;
  Loaded.ImageCodeType = Record->Code.CodeType;
  Loaded.ImageDataType = Record->Code.DataType;
  Record->DevicePath = DevicePath != nullptr ? CopyPath(*this, DevicePath) : nullptr;

  EFI_HANDLE Handle = nullptr;
  InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Loaded);
  InstallProtocolInterface(&Handle, &gEfiLoadedImageDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Record->DevicePath);
  Record->Handle = Handle;
  Images.push_back(std::move(Record));
  *ImageHandle = Handle;
  return EFI_SUCCESS;
}

// StartImage: attaches the port bus, calls the entry point and returns its status, or the
// status the image gave Exit. Exit data goes to the caller (pool memory it frees) or is freed.
// Applications, and any image that fails, are unloaded afterwards; a driver that succeeds
// stays. EFI_INVALID_PARAMETER for an unknown image or one started already.
EFI_STATUS Platform::CoreState::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  ImageRecord *Image = ToImage(ImageHandle);
  if (Image == nullptr || Image->Started) return EFI_INVALID_PARAMETER;
  Image->Started = true;
  const size_t RunIndex = ImageRuns.size();
  ImageRuns.push_back(ImageRunRecord{Image->Name, ImageHandle, EFI_SUCCESS, false, !StartStack.empty()});

  auto *Frame = new StartFrame{Image, {}, Tpl, Unwinds.size(), ConnectDepth};
  StartStack.push_back(Frame);
  if (Image->Code.Attach != nullptr) Image->Code.Attach(Ports.CpuBus());
  EFI_STATUS Status;
  if (setjmp(Frame->ExitJump) == 0) {
    Status = Image->Code.EntryPoint(ImageHandle, &SystemTable);
    Image->ExitData = nullptr;
    Image->ExitDataSize = 0;
  } else {
    // Exit unwound to here; Image and Frame were set before setjmp and are unchanged.
    Status = Image->ExitStatus;
  }
  StartStack.pop_back();
  CheckUnwindsAt(Frame->UnwindMark, "an image returned");
  if (Tpl != Frame->Tpl) {
    Fault(Image->Name + " returned at a raised TPL");
    Tpl = Frame->Tpl;
  }
  delete Frame;
  ImageRuns[RunIndex].Status = Status;
  ImageRuns[RunIndex].Finished = true;
  if (BootServicesEnded && Owner.Running()) {
    // There is no firmware left to return to: the program handed the machine over, and the
    // emulator cannot follow it further.
    RunEnd End;
    End.Kind = RunEndKind::OperatingSystem;
    End.Status = Status;
    End.Message = Image->Name + " returned after ExitBootServices";
    Owner.EndRun(std::move(End));
  }

  CHAR16 *Data = Image->ExitData;
  const UINTN DataSize = Image->ExitDataSize;
  Image->ExitData = nullptr;
  Image->ExitDataSize = 0;
  if (ExitDataSize != nullptr && ExitData != nullptr) {
    *ExitDataSize = Data != nullptr ? DataSize : 0;
    *ExitData = Data;
  } else if (Data != nullptr) {
    FreePool(Data);
  }
  if (Image->Code.Subsystem == 10 || EFI_ERROR(Status)) FreeImage(Image);
  return Status;
}

// Exit: ends the image that is running (the innermost StartImage) and unwinds to its
// StartImage. An image that was loaded but never started is simply unloaded. ExitData must be
// pool memory (or null); anything else is dropped as a fault.
EFI_STATUS Platform::CoreState::Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                     CHAR16 *ExitData) {
  ImageRecord *Image = ToImage(ImageHandle);
  if (Image == nullptr || ImageHandle == CoreImage) return EFI_INVALID_PARAMETER;
  if (!Image->Started) {
    FreeImage(Image);
    return EFI_SUCCESS;
  }
  if (StartStack.empty() || StartStack.back()->Image != Image) return EFI_INVALID_PARAMETER;
  if (ExitData != nullptr && Pools.count(ExitData) == 0) {
    Fault(Image->Name + ": Exit data is not pool memory");
    ExitData = nullptr;
    ExitDataSize = 0;
  }
  Image->ExitStatus = ExitStatus;
  Image->ExitData = ExitData;
  Image->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  ExitToStart(StartStack.back());
}

// Releases the host state registered inside the image (a SendForm it called, say) and restores
// the connect depth of its caller before unwinding to its StartImage.
void Platform::CoreState::ExitToStart(StartFrame *Frame) {
  ReleaseUnwinds(Frame->UnwindMark);
  ConnectDepth = Frame->ConnectDepth;
  std::longjmp(Frame->ExitJump, 1);
}

// UnloadImage: a started image is asked through its loaded-image Unload member (EFI_UNSUPPORTED
// without one; its error is returned as is); then its protocols and opens go.
EFI_STATUS Platform::CoreState::UnloadImage(EFI_HANDLE ImageHandle) {
  ImageRecord *Image = ToImage(ImageHandle);
  if (Image == nullptr || ImageHandle == CoreImage) return EFI_INVALID_PARAMETER;
  for (const StartFrame *Frame : StartStack) {
    if (Frame->Image == Image) return EFI_ACCESS_DENIED;  // it is running
  }
  if (Image->Started) {
    if (Image->LoadedImage.Unload == nullptr) return EFI_UNSUPPORTED;
    const EFI_STATUS Status = Image->LoadedImage.Unload(ImageHandle);
    if (EFI_ERROR(Status)) return Status;
    Image = ToImage(ImageHandle);
    if (Image == nullptr) return EFI_SUCCESS;
  }
  FreeImage(Image);
  return EFI_SUCCESS;
}

void Platform::CoreState::FreeImage(ImageRecord *Image) {
  const EFI_HANDLE Handle = Image->Handle;
  CloseOpensOfAgent(Handle);
  if (HandleObject *Object = ToHandle(Handle)) {
    std::erase_if(Object->Protocols, [](const ProtocolInterface &Protocol) {
      return SameGuid(*Protocol.Guid, gEfiLoadedImageProtocolGuid) ||
             SameGuid(*Protocol.Guid, gEfiLoadedImageDevicePathProtocolGuid);
    });
    FreeHandleIfEmpty(Object);
  }
  if (Image->LoadedImage.FilePath != nullptr) FreePool(Image->LoadedImage.FilePath);
  if (Image->LoadedImage.LoadOptions != nullptr && Pools.count(Image->LoadedImage.LoadOptions) != 0 &&
      Image->LoadedImage.LoadOptions == Image->OwnedLoadOptions)
    FreePool(Image->LoadedImage.LoadOptions);
  if (Image->DevicePath != nullptr) FreePool(Image->DevicePath);
  if (Image->Code.Unload) Image->Code.Unload();
  if (Image->Code.Release) Retired.push_back(std::move(Image->Code.Release));
  std::erase_if(DriverQueue, [&](EFI_HANDLE Queued) { return Queued == Handle; });
  std::erase_if(Images, [&](const std::unique_ptr<ImageRecord> &Record) { return Record.get() == Image; });
}

// Dispatch of the DXE services: starts the queued drivers that have not run yet, in queue
// order. EFI_NOT_FOUND when there was nothing to start; EFI_ALREADY_STARTED when called from a
// driver that Dispatch is starting.
EFI_STATUS Platform::CoreState::Dispatch() {
  if (Dispatching) return EFI_ALREADY_STARTED;
  Dispatching = true;
  bool Ran = false;
  while (!DriverQueue.empty()) {
    const EFI_HANDLE Next = DriverQueue.front();
    DriverQueue.erase(DriverQueue.begin());
    ImageRecord *Image = ToImage(Next);
    if (Image == nullptr || Image->Started) continue;
    StartImage(Next, nullptr, nullptr);
    Ran = true;
  }
  Dispatching = false;
  return Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// ExitBootServices: with the current memory map key, signals the exit-boot-services groups,
// stops timers and the watchdog and removes boot services from the system table.
EFI_STATUS Platform::CoreState::ExitBootServices(EFI_HANDLE ImageHandle, UINTN Key) {
  if (ToImage(ImageHandle) == nullptr) return EFI_INVALID_PARAMETER;
  if (Key != MapKey) return EFI_INVALID_PARAMETER;
  SignalGroup(gEfiEventBeforeExitBootServicesGuid);
  SignalGroup(gEfiEventExitBootServicesGuid);
  for (EventObject *Event : Events) Event->TimerArmed = false;
  WatchdogDue.reset();
  BootServicesEnded = true;
  SystemTable.ConsoleInHandle = nullptr;
  SystemTable.ConIn = nullptr;
  SystemTable.ConsoleOutHandle = nullptr;
  SystemTable.ConOut = nullptr;
  SystemTable.StandardErrorHandle = nullptr;
  SystemTable.StdErr = nullptr;
  SystemTable.BootServices = nullptr;
  RefreshCrcs();
  return EFI_SUCCESS;
}

// ---- Host side ----------------------------------------------------------------------------

void Platform::AddImageLoader(std::unique_ptr<ImageLoader> Loader) {
  // Newer loaders are asked first, so a platform can put a PE loader before the default one.
  State->Loaders.insert(State->Loaders.begin(), std::move(Loader));
}

void Platform::AddImageSource(ImageSource Source) { State->Sources.push_back(std::move(Source)); }

void Platform::SetImageDirectory(const std::filesystem::path &Directory, std::string_view Suffix) {
  State->ImageDirectory = Directory;
  State->ImageSuffix = Suffix;
}

std::optional<std::filesystem::path> Platform::FindImage(std::string_view Name) const {
  if (State->ImageDirectory.empty() || Name.empty() || Name.find('/') != std::string_view::npos || Name == "." ||
      Name == "..")
    return std::nullopt;
  std::filesystem::path Candidate = State->ImageDirectory / (std::string(Name) + State->ImageSuffix);
  std::error_code Error;
  if (std::filesystem::is_regular_file(Candidate, Error)) return Candidate;
  return std::nullopt;
}

EFI_STATUS Platform::LoadImageFile(const std::filesystem::path &File, EFI_HANDLE &ImageHandle, EFI_HANDLE Parent,
                                   const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  PlatformScope Scope(*this);
  std::error_code Missing;
  if (!std::filesystem::exists(File, Missing)) return EFI_NOT_FOUND;
  const std::optional<std::vector<uint8_t>> Bytes = ReadImageFile(File);
  if (!Bytes) return EFI_LOAD_ERROR;
  EFI_STATUS Status = State->LoadImage(TRUE, Parent != nullptr ? Parent : State->CoreImage, nullptr, Bytes->data(),
                                       Bytes->size(), &ImageHandle, File.stem().string());
  if (EFI_ERROR(Status)) return Status;
  ImageRecord *Image = State->ToImage(ImageHandle);
  // A PE image's build may have left its linker map beside it: its symbols name fault sites.
  if (!Image->Code.Sections.empty()) {
    std::filesystem::path MapFile = File;
    if (const auto Map = ReadImageFile(MapFile.replace_extension(".map")))
      Image->Code.Symbols = ReadPeMapFile({reinterpret_cast<const char *>(Map->data()), Map->size()});
  }
  if (FilePath == nullptr) return Status;
  // Record where the image came from, as a load from that path would have.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath);
  EFI_HANDLE Device = nullptr;
  if (State->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Device) != EFI_SUCCESS) {
    Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath);
    Device = nullptr;
  }
  Image->LoadedImage.DeviceHandle = Device;
  Image->LoadedImage.FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(CopyPath(*State, Remaining));
  void *Path = CopyPath(*State, FilePath);
  if (Path != nullptr) {
    State->ReinstallProtocolInterface(ImageHandle, &gEfiLoadedImageDevicePathProtocolGuid, Image->DevicePath, Path);
    Image->DevicePath = Path;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Platform::StartImage(EFI_HANDLE ImageHandle, std::u16string *ExitData) {
  PlatformScope Scope(*this);
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  const EFI_STATUS Status = State->StartImage(ImageHandle, &Size, &Data);
  if (Data != nullptr) {
    if (ExitData != nullptr) {
      // The exit data starts with a NUL-terminated text; anything after it is dropped here.
      ExitData->clear();
      for (UINTN Index = 0; Index < Size / 2 && Data[Index] != 0; Index++) ExitData->push_back(Data[Index]);
    }
    State->FreePool(Data);
  } else if (ExitData != nullptr) {
    ExitData->clear();
  }
  return Status;
}

EFI_STATUS Platform::SetLoadOptions(EFI_HANDLE ImageHandle, std::span<const uint8_t> Options) {
  ImageRecord *Image = State->ToImage(ImageHandle);
  if (Image == nullptr || Image->Started) return EFI_INVALID_PARAMETER;
  if (Options.size() > MAX_UINT32) return EFI_INVALID_PARAMETER;
  void *Copy = nullptr;
  if (!Options.empty()) {
    if (EFI_ERROR(State->AllocatePool(EfiBootServicesData, Options.size(), &Copy))) return EFI_OUT_OF_RESOURCES;
    std::memcpy(Copy, Options.data(), Options.size());
  }
  if (Image->OwnedLoadOptions != nullptr && Image->LoadedImage.LoadOptions == Image->OwnedLoadOptions)
    State->FreePool(Image->OwnedLoadOptions);
  Image->OwnedLoadOptions = Copy;
  Image->LoadedImage.LoadOptions = Copy;
  Image->LoadedImage.LoadOptionsSize = static_cast<UINT32>(Options.size());
  return EFI_SUCCESS;
}

void Platform::QueueDriver(EFI_HANDLE ImageHandle) { State->DriverQueue.push_back(ImageHandle); }

}  // namespace Emulator
