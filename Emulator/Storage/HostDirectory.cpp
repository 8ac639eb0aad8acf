// A host folder served as a volume. Every access walks from a descriptor of the folder one
// component at a time with openat and O_NOFOLLOW, so no name can leave the folder: ".." never
// reaches the host (paths arrive normalised), a component holding "/" is refused, and any
// symbolic link met on the way (one that points out, or a loop) is refused with
// EFI_ACCESS_DENIED. Names match case-insensitively, as on the firmware's own volumes.
#include "Storage/FatVolume.h"
#include "Storage/SimpleFileSystem.h"
#include "Storage/StorageDrivers.h"

#include "DevicePath/DevicePathText.h"

#include <Protocol/DevicePath.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Emulator::Storage {

namespace {

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int Value = -1) : mValue(Value) {}
  ~Fd() {
    if (mValue >= 0) ::close(mValue);
  }
  Fd(Fd &&Other) noexcept : mValue(Other.mValue) { Other.mValue = -1; }
  Fd &operator=(Fd &&Other) noexcept {
    std::swap(mValue, Other.mValue);
    return *this;
  }
  int Get() const { return mValue; }
  bool Valid() const { return mValue >= 0; }

 private:
  int mValue;
};

EFI_STATUS FromErrno(int Error) {
  switch (Error) {
    case ENOENT:
    case ENOTDIR: return EFI_NOT_FOUND;
    case ELOOP:
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case EXDEV: return EFI_ACCESS_DENIED;
    case EROFS: return EFI_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return EFI_VOLUME_FULL;
    default: return EFI_DEVICE_ERROR;
  }
}

bool SameNameFold(const std::string &Left, const std::string &Right) {
  if (Left.size() != Right.size()) return false;
  for (size_t Index = 0; Index < Left.size(); ++Index) {
    unsigned char A = uint8_t(Left[Index]), B = uint8_t(Right[Index]);
    if (A >= 'a' && A <= 'z') A = uint8_t(A - 32);
    if (B >= 'a' && B <= 'z') B = uint8_t(B - 32);
    if (A != B) return false;
  }
  return true;
}

// A directory stream of its own over Dir: a duplicated descriptor would share the read
// position of Dir, so the folder is opened afresh.
DIR *OpenStream(int Dir) {
  int Own = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Own < 0) return nullptr;
  DIR *Stream = ::fdopendir(Own);
  if (Stream == nullptr) ::close(Own);
  return Stream;
}

class HostDirectoryVolume : public FileVolume {
 public:
  HostDirectoryVolume(Fd Root, const HostDirectoryOptions &Options)
      : mRoot(std::move(Root)), mLabel(Options.Label), mReadOnly(Options.ReadOnly) {}

  EFI_STATUS Stat(const VolumePath &Path, NodeInfo &Info) override {
    Fd Parent;
    std::string Name;
    if (EFI_STATUS Status = Locate(Path, Parent, Name, false); EFI_ERROR(Status)) return Status;
    struct stat About {};
    if (::fstatat(Parent.Get(), Name.empty() ? "." : Name.c_str(), &About, AT_SYMLINK_NOFOLLOW) != 0)
      return FromErrno(errno);
    if (S_ISLNK(About.st_mode)) return EFI_ACCESS_DENIED;
    if (!S_ISREG(About.st_mode) && !S_ISDIR(About.st_mode)) return EFI_NOT_FOUND;
    std::optional<std::u16string> Wide = Path.empty() ? std::u16string() : Utf8ToUcs2(Name);
    if (!Wide) return EFI_NOT_FOUND;  // a host name without a UCS-2 form is not part of the volume
    Info = Describe(*Wide, About);
    return EFI_SUCCESS;
  }

  EFI_STATUS List(const VolumePath &Directory, std::vector<NodeInfo> &Entries) override {
    Fd Dir;
    if (EFI_STATUS Status = OpenDirectory(Directory, Dir); EFI_ERROR(Status)) return Status;
    Entries.clear();
    DIR *Stream = OpenStream(Dir.Get());
    if (Stream == nullptr) return FromErrno(errno);
    std::vector<std::string> Names;
    while (dirent *Item = ::readdir(Stream)) {
      std::string Name = Item->d_name;
      if (Name != "." && Name != "..") Names.push_back(Name);
    }
    ::closedir(Stream);
    std::sort(Names.begin(), Names.end());
    // A subdirectory begins with "." and "..", as a FAT subdirectory does on disk; they describe
    // the folder and its parent inside the volume, never the host's parent of the volume's
    // folder. The root, like a FAT root, has neither.
    if (!Directory.empty()) {
      Fd Up;
      struct stat Self {
      }, Parent{};
      if (::fstat(Dir.Get(), &Self) != 0) return FromErrno(errno);
      if (EFI_STATUS Status = OpenDirectory(VolumePath(Directory.begin(), Directory.end() - 1), Up); EFI_ERROR(Status))
        return Status;
      if (::fstat(Up.Get(), &Parent) != 0) return FromErrno(errno);
      Entries.push_back(Describe(u".", Self));
      Entries.push_back(Describe(u"..", Parent));
    }
    for (const std::string &Name : Names) {
      struct stat About {};
      // Links, devices and sockets are not part of the volume.
      if (::fstatat(Dir.Get(), Name.c_str(), &About, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(About.st_mode) && !S_ISDIR(About.st_mode)) continue;
      // Names firmware cannot spell (malformed UTF-8, characters beyond the basic plane) are not
      // listed: no open could reach them.
      std::optional<std::u16string> Wide = Utf8ToUcs2(Name);
      if (!Wide) continue;
      Entries.push_back(Describe(*Wide, About));
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Create(const VolumePath &Path, bool Directory, uint64_t Attributes) override {
    if (mReadOnly) return EFI_WRITE_PROTECTED;
    Fd Parent;
    std::string Name;
    if (EFI_STATUS Status = Locate(Path, Parent, Name, true); EFI_ERROR(Status)) return Status;
    if (Name.empty()) return EFI_ACCESS_DENIED;
    const mode_t Mode = (Attributes & EFI_FILE_READ_ONLY) ? 0444 : 0644;
    if (Directory) {
      if (::mkdirat(Parent.Get(), Name.c_str(), Mode | 0111) != 0) return FromErrno(errno);
      return EFI_SUCCESS;
    }
    Fd File(::openat(Parent.Get(), Name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, Mode));
    return File.Valid() ? EFI_SUCCESS : FromErrno(errno);
  }

  EFI_STATUS Read(const VolumePath &Path, uint64_t Offset, std::span<uint8_t> Buffer, size_t &Done) override {
    Done = 0;
    Fd File;
    if (EFI_STATUS Status = OpenFile(Path, O_RDONLY, File); EFI_ERROR(Status)) return Status;
    while (Done < Buffer.size()) {
      ssize_t Got = ::pread(File.Get(), Buffer.data() + Done, Buffer.size() - Done, off_t(Offset + Done));
      if (Got < 0 && errno == EINTR) continue;
      if (Got < 0) return FromErrno(errno);
      if (Got == 0) break;
      Done += size_t(Got);
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Write(const VolumePath &Path, uint64_t Offset, std::span<const uint8_t> Bytes) override {
    if (mReadOnly) return EFI_WRITE_PROTECTED;
    Fd File;
    if (EFI_STATUS Status = OpenFile(Path, O_WRONLY, File); EFI_ERROR(Status)) return Status;
    for (size_t Done = 0; Done < Bytes.size();) {
      ssize_t Put = ::pwrite(File.Get(), Bytes.data() + Done, Bytes.size() - Done, off_t(Offset + Done));
      if (Put < 0 && errno == EINTR) continue;
      if (Put <= 0) return FromErrno(errno);
      Done += size_t(Put);
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Resize(const VolumePath &Path, uint64_t Size) override {
    if (mReadOnly) return EFI_WRITE_PROTECTED;
    Fd File;
    if (EFI_STATUS Status = OpenFile(Path, O_WRONLY, File); EFI_ERROR(Status)) return Status;
    return ::ftruncate(File.Get(), off_t(Size)) == 0 ? EFI_SUCCESS : FromErrno(errno);
  }

  EFI_STATUS Remove(const VolumePath &Path) override {
    if (mReadOnly) return EFI_WRITE_PROTECTED;
    NodeInfo Info;
    if (EFI_STATUS Status = Stat(Path, Info); EFI_ERROR(Status)) return Status;
    Fd Parent;
    std::string Name;
    if (EFI_STATUS Status = Locate(Path, Parent, Name, false); EFI_ERROR(Status)) return Status;
    if (Name.empty()) return EFI_ACCESS_DENIED;
    int Flags = (Info.Attributes & EFI_FILE_DIRECTORY) ? AT_REMOVEDIR : 0;
    return ::unlinkat(Parent.Get(), Name.c_str(), Flags) == 0 ? EFI_SUCCESS : FromErrno(errno);
  }

  EFI_STATUS Rename(const VolumePath &From, const VolumePath &To) override {
    if (mReadOnly) return EFI_WRITE_PROTECTED;
    Fd FromParent, ToParent;
    std::string FromName, ToName;
    if (EFI_STATUS Status = Locate(From, FromParent, FromName, false); EFI_ERROR(Status)) return Status;
    if (EFI_STATUS Status = Locate(To, ToParent, ToName, true); EFI_ERROR(Status)) return Status;
    if (FromName.empty() || ToName.empty()) return EFI_ACCESS_DENIED;
    struct stat About {};
    // The target must not exist, unless it is the same entry under another case.
    if (::fstatat(ToParent.Get(), ToName.c_str(), &About, AT_SYMLINK_NOFOLLOW) == 0 &&
        !(SameNameFold(FromName, ToName) && From.size() == To.size()))
      return EFI_ACCESS_DENIED;
    return ::renameat(FromParent.Get(), FromName.c_str(), ToParent.Get(), ToName.c_str()) == 0 ? EFI_SUCCESS
                                                                                               : FromErrno(errno);
  }

  EFI_STATUS SetAttributes(const VolumePath &Path, uint64_t Attributes, const EFI_TIME *) override {
    if (mReadOnly) return EFI_WRITE_PROTECTED;
    Fd Parent;
    std::string Name;
    if (EFI_STATUS Status = Locate(Path, Parent, Name, false); EFI_ERROR(Status)) return Status;
    if (Name.empty()) return EFI_SUCCESS;
    struct stat About {};
    if (::fstatat(Parent.Get(), Name.c_str(), &About, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno);
    if (S_ISLNK(About.st_mode)) return EFI_ACCESS_DENIED;
    mode_t Mode = About.st_mode & 07777;
    Mode = (Attributes & EFI_FILE_READ_ONLY) ? (Mode & ~mode_t(0222)) : (Mode | 0200);
    return ::fchmodat(Parent.Get(), Name.c_str(), Mode, 0) == 0 ? EFI_SUCCESS : FromErrno(errno);
  }

  EFI_STATUS Flush() override { return EFI_SUCCESS; }

  EFI_STATUS Info(VolumeInfo &Info) override {
    struct statvfs About {};
    if (::fstatvfs(mRoot.Get(), &About) != 0) return FromErrno(errno);
    Info.ReadOnly = mReadOnly;
    Info.BlockSize = uint32_t(About.f_frsize);
    Info.VolumeSize = uint64_t(About.f_blocks) * About.f_frsize;
    Info.FreeSpace = uint64_t(About.f_bavail) * About.f_frsize;
    Info.Label = mLabel;
    return EFI_SUCCESS;
  }

  EFI_STATUS SetLabel(std::u16string_view Label) override {
    if (mReadOnly) return EFI_WRITE_PROTECTED;
    mLabel = Label;
    return EFI_SUCCESS;
  }

 private:
  static NodeInfo Describe(std::u16string Name, const struct stat &About) {
    NodeInfo Info;
    Info.Name = std::move(Name);
    const bool Directory = S_ISDIR(About.st_mode);
    Info.Size = Directory ? 0 : uint64_t(About.st_size);
    Info.PhysicalSize = uint64_t(About.st_blocks) * 512;
    Info.Attributes =
        (Directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE) | ((About.st_mode & 0200) ? 0 : EFI_FILE_READ_ONLY);
    Info.CreateTime = UtcTime(About.st_ctim);
    Info.AccessTime = UtcTime(About.st_atim);
    Info.ModificationTime = UtcTime(About.st_mtim);
    return Info;
  }

  // The host name of Wanted in Dir: the name itself when it exists, else an entry that
  // matches it ignoring case; Wanted when neither exists (for creation).
  static std::string HostName(int Dir, const std::string &Wanted) {
    struct stat About {};
    if (::fstatat(Dir, Wanted.c_str(), &About, AT_SYMLINK_NOFOLLOW) == 0) return Wanted;
    DIR *Stream = OpenStream(Dir);
    if (Stream == nullptr) return Wanted;
    std::string Found = Wanted;
    while (dirent *Item = ::readdir(Stream)) {
      if (SameNameFold(Item->d_name, Wanted)) {
        Found = Item->d_name;
        break;
      }
    }
    ::closedir(Stream);
    return Found;
  }

  // A component the host would read as something other than one name in one folder.
  static bool Unsafe(const std::string &Name) {
    return Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos ||
           Name.find('\0') != std::string::npos;
  }

  // Opens the folder holding the last component of Path (the root itself for the empty path,
  // with Name empty) and gives the last component's host name.
  EFI_STATUS Locate(const VolumePath &Path, Fd &Parent, std::string &Name, bool ForCreate) {
    Name.clear();
    Parent = Fd(::dup(mRoot.Get()));
    if (!Parent.Valid()) return FromErrno(errno);
    for (size_t Index = 0; Index < Path.size(); ++Index) {
      // A component with a lone surrogate names no host file.
      std::optional<std::string> Exact = Ucs2ToUtf8(Path[Index]);
      if (!Exact) return ForCreate ? EFI_ACCESS_DENIED : EFI_NOT_FOUND;
      std::string Part = *Exact;
      if (Unsafe(Part)) return EFI_ACCESS_DENIED;
      Part = HostName(Parent.Get(), Part);
      if (Index + 1 == Path.size()) {
        Name = Part;
        break;
      }
      Fd Next(::openat(Parent.Get(), Part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!Next.Valid()) {
        // O_NOFOLLOW on a link gives ELOOP (or ENOTDIR with O_DIRECTORY): either way, refused.
        struct stat About {};
        if (::fstatat(Parent.Get(), Part.c_str(), &About, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(About.st_mode))
          return EFI_ACCESS_DENIED;
        return FromErrno(errno);
      }
      Parent = std::move(Next);
    }
    (void)ForCreate;
    return EFI_SUCCESS;
  }

  EFI_STATUS OpenDirectory(const VolumePath &Path, Fd &Dir) {
    Fd Parent;
    std::string Name;
    if (EFI_STATUS Status = Locate(Path, Parent, Name, false); EFI_ERROR(Status)) return Status;
    if (Name.empty()) {
      Dir = std::move(Parent);
      return EFI_SUCCESS;
    }
    Dir = Fd(::openat(Parent.Get(), Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (Dir.Valid()) return EFI_SUCCESS;
    return errno == ELOOP ? EFI_ACCESS_DENIED : FromErrno(errno);
  }

  EFI_STATUS OpenFile(const VolumePath &Path, int Flags, Fd &File) {
    Fd Parent;
    std::string Name;
    if (EFI_STATUS Status = Locate(Path, Parent, Name, false); EFI_ERROR(Status)) return Status;
    if (Name.empty()) return EFI_INVALID_PARAMETER;
    File = Fd(::openat(Parent.Get(), Name.c_str(), Flags | O_NOFOLLOW | O_CLOEXEC));
    if (!File.Valid()) return errno == ELOOP ? EFI_ACCESS_DENIED : FromErrno(errno);
    struct stat About {};
    if (::fstat(File.Get(), &About) != 0 || !S_ISREG(About.st_mode)) return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
  }

  Fd mRoot;
  std::u16string mLabel;
  bool mReadOnly;
};

// Owns the simple file system instance of one host folder volume and its device path.
class HostDirectoryDevice : public PlatformService {
 public:
  std::unique_ptr<FileSystemInstance> Instance;
  std::vector<uint8_t> DevicePath;
};

}  // namespace

std::shared_ptr<FileVolume> OpenHostDirectory(const HostDirectoryOptions &Options, std::string &Error) {
  Fd Root(::open(Options.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!Root.Valid()) {
    Error = "cannot open folder " + Options.Folder.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_shared<HostDirectoryVolume>(std::move(Root), Options);
}

EFI_HANDLE InstallHostDirectory(Platform &Machine, const HostDirectoryOptions &Options, std::string &Error) {
  auto Volume = OpenHostDirectory(Options, Error);
  if (Volume == nullptr) return nullptr;
  auto Device = std::make_unique<HostDirectoryDevice>();
  Device->Instance = std::make_unique<FileSystemInstance>(std::move(Volume));
  Device->DevicePath = Options.DevicePath;
  if (Device->DevicePath.empty()) {
    char Text[96];
    std::snprintf(Text, sizeof(Text), "VenHw(0C95A928-A006-11D4-BCFA-0080C73C8881,%02X%02X%02X%02X)",
                  Options.Index & 0xFF, (Options.Index >> 8) & 0xFF, (Options.Index >> 16) & 0xFF, Options.Index >> 24);
    auto Path = DevicePathFromText(Text);
    if (!Path) {
      Error = "cannot build the volume's device path";
      return nullptr;
    }
    Device->DevicePath = *Path;
  } else if (!DevicePathToText(Device->DevicePath)) {
    Error = "malformed device path";
    return nullptr;
  }
  HostDirectoryDevice &Owned = Machine.AddService(std::move(Device));
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Machine.InstallProtocol(Handle, gEfiDevicePathProtocolGuid, Owned.DevicePath.data());
  if (!EFI_ERROR(Status))
    Status = Machine.InstallProtocol(Handle, gEfiSimpleFileSystemProtocolGuid, Owned.Instance->Protocol());
  if (EFI_ERROR(Status)) {
    Error = "cannot install the volume's protocols";
    return nullptr;
  }
  return Handle;
}

}  // namespace Emulator::Storage
