// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL over a FileVolume.
#include "Storage/SimpleFileSystem.h"

#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Uefi/UefiSpec.h>

#include "Core/LittleEndian.h"
#include "Core/Platform.h"

#include <cstring>
#include <unordered_set>

namespace Emulator::Storage {

namespace {

// Longest file name (in characters) accepted from a caller; longer text is malformed input.
constexpr size_t MaxPathCharacters = 4096;
constexpr uint64_t FileSignature = 0x454C4946454F4659ull;  // tags live file objects

// Declared early because OpenFile points back to the set that holds it.
class OpenFiles;

// State behind one handle. Each open creates its own object, so two handles to the same file have
// separate modes and positions. The shared pointer keeps the volume alive for as long as a handle
// needs it.
struct OpenFile {
  EFI_FILE_PROTOCOL Protocol;  // first member: This points at the object
  uint64_t Signature = FileSignature;
  std::shared_ptr<FileVolume> Volume;
  // Components from the root, empty for the root itself. Operations hand this path to the volume
  // on each call, so a rename through this handle has to update it.
  VolumePath Path;
  // Fixed when the handle is opened; SetFileInfo refuses to change a node between file and
  // directory, so it need not be refreshed.
  bool Directory = false;
  uint64_t Mode = 0;
  // A byte offset for a file, an index into the listing for a directory.
  uint64_t Position = 0;
  OpenFiles *Registry = nullptr;  // the platform's record of open files, when there is one
};

// Entry check for the protocol functions. It yields null for a null pointer or a wrong tag, and
// callers turn that into EFI_INVALID_PARAMETER.
OpenFile *FromThis(EFI_FILE_PROTOCOL *This) {
  auto *File = reinterpret_cast<OpenFile *>(This);
  return File != nullptr && File->Signature == FileSignature ? File : nullptr;
}

bool Writable(const OpenFile &File) { return (File.Mode & EFI_FILE_MODE_WRITE) != 0; }

// Reads a caller's NUL-terminated name, bounded.
bool ReadName(const CHAR16 *Name, std::u16string &Out) {
  Out.clear();
  // The bound is inclusive so that the terminator of a name with exactly 4096 characters is still
  // seen; a 4097th character makes the name fail.
  for (size_t Index = 0; Index <= MaxPathCharacters; ++Index) {
    if (Name[Index] == 0) return true;
    Out.push_back(Name[Index]);
  }
  return false;
}

// Checks one component after splitting, which is why the backslash is missing from the list.
// Spaces and characters above ASCII pass.
bool ValidComponent(std::u16string_view Name) {
  for (char16_t Character : Name)
    if (Character < 0x20 || std::u16string_view(u"\"*/:<>?|").find(Character) != std::u16string_view::npos)
      return false;
  return true;
}

// Resolves Name against Base: a leading "\" starts at the root, "." stays, ".." goes up, and
// ".." at the root stays at the root, so no name leads outside the volume. EFI_NOT_FOUND for a
// component no volume can hold (a separator of another system, a drive letter, control
// characters).
EFI_STATUS ResolvePath(const VolumePath &Base, std::u16string_view Name, VolumePath &Out) {
  Out = Base;
  if (!Name.empty() && Name.front() == u'\\') Out.clear();
  size_t Start = 0;
  // The comparison includes the end, giving one last, empty part after a trailing separator or for
  // an empty name. From any base, "\EFI\.\BOOT" splits into "", "EFI", "." and "BOOT" and resolves
  // to EFI, BOOT.
  while (Start <= Name.size()) {
    size_t End = Name.find(u'\\', Start);
    if (End == std::u16string_view::npos) End = Name.size();
    std::u16string_view Part = Name.substr(Start, End - Start);
    Start = End + 1;
    // Empty parts come from leading, doubled or trailing separators. An empty name consists of
    // nothing else and so resolves to Base.
    if (Part.empty() || Part == u".") continue;
    if (Part == u"..") {
      if (!Out.empty()) Out.pop_back();
      continue;
    }
    if (!ValidComponent(Part)) return EFI_NOT_FOUND;
    Out.emplace_back(Part);
  }
  return EFI_SUCCESS;
}

// Builds an EFI_FILE_INFO record into Buffer (or reports the size needed).
EFI_STATUS PutFileInfo(const NodeInfo &Node, UINTN *BufferSize, VOID *Buffer) {
  // Fixed part plus the name and its terminator: "a.txt" needs 80 + 6 * 2 = 92 bytes.
  const size_t Needed = SIZE_OF_EFI_FILE_INFO + (Node.Name.size() + 1) * sizeof(CHAR16);
  // A null buffer counts as a size query whatever size is passed with it.
  if (*BufferSize < Needed || Buffer == nullptr) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO Info{};
  // The size of the whole record including the name, not of the structure.
  Info.Size = Needed;
  Info.FileSize = Node.Size;
  Info.PhysicalSize = Node.PhysicalSize;
  Info.CreateTime = Node.CreateTime;
  Info.LastAccessTime = Node.AccessTime;
  Info.ModificationTime = Node.ModificationTime;
  Info.Attribute = Node.Attributes;
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  // Only the part before the name is copied from the structure; the name follows directly. Copying
  // bytes also avoids any demand on the alignment of the caller's buffer.
  std::memcpy(Bytes, &Info, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Bytes + SIZE_OF_EFI_FILE_INFO, Node.Name.c_str(), (Node.Name.size() + 1) * sizeof(CHAR16));
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// Declared ahead because the table below needs their addresses, while FileOpen in turn needs
// NewFile, which copies that table.
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes);
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position);
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position);
EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                             UINT64 Attributes, EFI_FILE_IO_TOKEN *Token);
EFI_STATUS EFIAPI FileReadEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
EFI_STATUS EFIAPI FileWriteEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
EFI_STATUS EFIAPI FileFlushEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);

// Template copied into every OpenFile. The pointer a caller gets is to the copy inside its own
// object, which is what lets FromThis find the state.
constexpr EFI_FILE_PROTOCOL mFileProtocol = {
    .Revision = EFI_FILE_PROTOCOL_REVISION2,
    .Open = FileOpen,
    .Close = FileClose,
    .Delete = FileDelete,
    .Read = FileRead,
    .Write = FileWrite,
    .GetPosition = FileGetPosition,
    .SetPosition = FileSetPosition,
    .GetInfo = FileGetInfo,
    .SetInfo = FileSetInfo,
    .Flush = FileFlush,
    .OpenEx = FileOpenEx,
    .ReadEx = FileReadEx,
    .WriteEx = FileWriteEx,
    .FlushEx = FileFlushEx,
};

// The files a platform's firmware has open. A program may leave files open when it ends (a boot
// loader keeps its volume's root until the operating system takes over); they are closed when the
// platform goes away.
class OpenFiles final : public PlatformService {
 public:
  // Owns the objects in it. FileClose must take a file out before deleting it, or the destructor
  // would delete it again.
  std::unordered_set<OpenFile *> Files;
  ~OpenFiles() override {
    // Deletes directly instead of calling FileClose, which would erase from the set while it is
    // being walked.
    for (OpenFile *File : Files) delete File;
  }
};

// Creates a handle with its position at 0. With an active platform it is also recorded there;
// without one, Registry stays null and the object lives until FileClose.
OpenFile *NewFile(std::shared_ptr<FileVolume> Volume, VolumePath Path, bool Directory, uint64_t Mode) {
  auto *File = new OpenFile{mFileProtocol, FileSignature, std::move(Volume), std::move(Path), Directory, Mode, 0};
  if (Platform *Machine = Platform::Active()) {
    OpenFiles *Open = Machine->FindService<OpenFiles>();
    // The service is added by the first file opened on a platform and reused by later ones.
    if (Open == nullptr) Open = &Machine->AddService(std::make_unique<OpenFiles>());
    Open->Files.insert(File);
    // Remembered so that closing removes the file from the set it was put in, whichever platform
    // is active by then.
    File->Registry = Open;
  }
  return File;
}

// Checks the arguments, resolves the name, looks the node up, creates it if asked and missing, and
// only then makes a handle. NewHandle is written only on success.
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes) {
  OpenFile *File = FromThis(This);
  if (File == nullptr || NewHandle == nullptr || FileName == nullptr) return EFI_INVALID_PARAMETER;
  // Just three combinations are accepted, so later code can rely on create implying write and
  // write implying read.
  if (OpenMode != EFI_FILE_MODE_READ && OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
      OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE))
    return EFI_INVALID_PARAMETER;
  // Attributes matter only when creating; otherwise their value is ignored.
  if ((OpenMode & EFI_FILE_MODE_CREATE) && (Attributes & ~EFI_FILE_VALID_ATTR) != 0) return EFI_INVALID_PARAMETER;
  std::u16string Name;
  if (!ReadName(FileName, Name)) return EFI_INVALID_PARAMETER;
  // A file has nothing beneath it, so from a file handle only names starting at the root make
  // sense. Without this test, "x" would resolve to a child of the file.
  if (!File->Directory && (Name.empty() || Name.front() != u'\\')) return EFI_NOT_FOUND;
  VolumePath Path;
  if (EFI_STATUS Status = ResolvePath(File->Path, Name, Path); EFI_ERROR(Status)) return Status;

  FileVolume &Volume = *File->Volume;
  VolumeInfo About;
  if (EFI_STATUS Status = Volume.Info(About); EFI_ERROR(Status)) return Status;
  NodeInfo Node;
  EFI_STATUS Status = Volume.Stat(Path, Node);
  // Creation happens only when the lookup finds nothing; a node that exists is opened as it is,
  // and Attributes are not applied to it.
  if (Status == EFI_NOT_FOUND && (OpenMode & EFI_FILE_MODE_CREATE)) {
    if (About.ReadOnly) return EFI_WRITE_PROTECTED;
    Status = Volume.Create(Path, (Attributes & EFI_FILE_DIRECTORY) != 0, Attributes);
    if (EFI_ERROR(Status)) return Status;
    // Looked up again so that the handle's Directory flag comes from the node the volume made, not
    // from the request.
    Status = Volume.Stat(Path, Node);
  }
  if (EFI_ERROR(Status)) return Status;
  if (OpenMode & EFI_FILE_MODE_WRITE) {
    if (About.ReadOnly) return EFI_WRITE_PROTECTED;
    // A read-only file opens for writing only in the call that created it.
    if ((Node.Attributes & EFI_FILE_READ_ONLY) && !(OpenMode & EFI_FILE_MODE_CREATE)) return EFI_ACCESS_DENIED;
  }
  *NewHandle = &NewFile(File->Volume, std::move(Path), (Node.Attributes & EFI_FILE_DIRECTORY) != 0, OpenMode)->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  OpenFile *File = FromThis(This);
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  File->Signature = 0;
  if (File->Registry != nullptr) File->Registry->Files.erase(File);
  delete File;
  return EFI_SUCCESS;
}

// Delete closes the handle whatever happens; a file that could not be removed gives a warning.
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  OpenFile *File = FromThis(This);
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  // The warning is the starting assumption. It gives way only when the handle is writable, is not
  // the root, and the volume reports plain success.
  EFI_STATUS Status = EFI_WARN_DELETE_FAILURE;
  if (Writable(*File) && !File->Path.empty() && File->Volume->Remove(File->Path) == EFI_SUCCESS) Status = EFI_SUCCESS;
  // This frees the object, so everything needed from File has to be settled before it.
  FileClose(This);
  return Status;
}

// For a directory each call returns one entry as an EFI_FILE_INFO record; for a file it returns
// bytes from the current position. A null buffer is allowed for a zero-length file read and for
// asking the size of a directory entry.
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  OpenFile *File = FromThis(This);
  if (File == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr && !File->Directory))
    return EFI_INVALID_PARAMETER;
  if (File->Directory) {
    // The position of a directory counts the entries already returned.
    std::vector<NodeInfo> Entries;
    // The listing is fetched anew on each call, so the position indexes the entries as they are
    // now.
    if (EFI_STATUS Status = File->Volume->List(File->Path, Entries); EFI_ERROR(Status)) return Status;
    // Success with size 0 is how the caller learns that there are no more entries.
    if (File->Position >= Entries.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    EFI_STATUS Status = PutFileInfo(Entries[size_t(File->Position)], BufferSize, Buffer);
    // Advances only when the entry was delivered. After EFI_BUFFER_TOO_SMALL the caller can retry
    // with a larger buffer and get the same entry.
    if (Status == EFI_SUCCESS) File->Position++;
    return Status;
  }
  NodeInfo Node;
  if (EFI_STATUS Status = File->Volume->Stat(File->Path, Node); EFI_ERROR(Status)) return Status;
  // FileSetPosition may have gone past the end, or the file may have shrunk since. A position
  // exactly at the end is not an error and goes on to the volume.
  if (File->Position > Node.Size) return EFI_DEVICE_ERROR;
  size_t Done = 0;
  EFI_STATUS Status =
      File->Volume->Read(File->Path, File->Position, std::span(static_cast<uint8_t *>(Buffer), *BufferSize), Done);
  if (EFI_ERROR(Status)) return Status;
  // Moves by what was read, not by what was asked for: if the volume reports 20 of 50 bytes at
  // position 80, the position becomes 100 and the caller sees 20.
  File->Position += Done;
  *BufferSize = Done;
  return EFI_SUCCESS;
}

// Writes at the current position. A position beyond the end is passed on unchanged, leaving the
// volume to deal with the gap.
EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  OpenFile *File = FromThis(This);
  if (File == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  if (File->Directory) return EFI_UNSUPPORTED;
  if (!Writable(*File)) return EFI_ACCESS_DENIED;
  EFI_STATUS Status =
      File->Volume->Write(File->Path, File->Position, std::span(static_cast<const uint8_t *>(Buffer), *BufferSize));
  // The volume reports no partial count, so a failure is shown as 0 bytes written and the position
  // stays where it was.
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Status;
  }
  File->Position += *BufferSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  OpenFile *File = FromThis(This);
  if (File == nullptr || Position == nullptr) return EFI_INVALID_PARAMETER;
  // A directory's position counts entries, so it is not offered as a byte offset.
  if (File->Directory) return EFI_UNSUPPORTED;
  *Position = File->Position;
  return EFI_SUCCESS;
}

// A directory can only be rewound; a file's position may pass its end, and all ones means the end.
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  OpenFile *File = FromThis(This);
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  if (File->Directory) {
    if (Position != 0) return EFI_UNSUPPORTED;
    File->Position = 0;
    return EFI_SUCCESS;
  }
  // The end is turned into a number at once, so the position does not follow the file if it grows
  // later.
  if (Position == ~0ull) {
    NodeInfo Node;
    if (EFI_STATUS Status = File->Volume->Stat(File->Path, Node); EFI_ERROR(Status)) return Status;
    Position = Node.Size;
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

// File information describes this handle's node. The other two kinds describe the volume, so a
// handle to any node on it can ask for them.
EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer) {
  OpenFile *File = FromThis(This);
  if (File == nullptr || InformationType == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (std::memcmp(InformationType, &gEfiFileInfoGuid, sizeof(EFI_GUID)) == 0) {
    NodeInfo Node;
    if (EFI_STATUS Status = File->Volume->Stat(File->Path, Node); EFI_ERROR(Status)) return Status;
    return PutFileInfo(Node, BufferSize, Buffer);
  }
  const bool SystemInfo = std::memcmp(InformationType, &gEfiFileSystemInfoGuid, sizeof(EFI_GUID)) == 0;
  const bool LabelInfo = std::memcmp(InformationType, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(EFI_GUID)) == 0;
  if (!SystemInfo && !LabelInfo) return EFI_UNSUPPORTED;
  VolumeInfo About;
  if (EFI_STATUS Status = File->Volume->Info(About); EFI_ERROR(Status)) return Status;
  const size_t LabelBytes = (About.Label.size() + 1) * sizeof(CHAR16);
  // Label information is the string alone; system information puts a fixed part before it. The
  // label "DATA" takes 10 bytes, or 36 + 10 = 46 with the fixed part.
  const size_t Needed = (SystemInfo ? SIZE_OF_EFI_FILE_SYSTEM_INFO : 0) + LabelBytes;
  if (*BufferSize < Needed || Buffer == nullptr) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  if (SystemInfo) {
    EFI_FILE_SYSTEM_INFO Info{};
    Info.Size = Needed;
    Info.ReadOnly = About.ReadOnly;
    Info.VolumeSize = About.VolumeSize;
    Info.FreeSpace = About.FreeSpace;
    Info.BlockSize = About.BlockSize;
    std::memcpy(Bytes, &Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
    // Moves past the fixed part so that one copy below places the label for both kinds.
    Bytes += SIZE_OF_EFI_FILE_SYSTEM_INFO;
  }
  std::memcpy(Bytes, About.Label.c_str(), LabelBytes);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// Reads the NUL-terminated name that ends a record of Size bytes at Name.
bool RecordName(const uint8_t *Name, size_t Size, std::u16string &Out) {
  Out.clear();
  // Both bytes of a character must lie within Size, so an odd last byte is never looked at: with 5
  // bytes only offsets 0 and 2 are read. Running out before a terminator is a failure.
  for (size_t Offset = 0; Offset + 1 < Size; Offset += 2) {
    char16_t Character = char16_t(LittleEndian::Reader({Name, Size}).U16(Offset));
    if (Character == 0) return true;
    Out.push_back(Character);
  }
  return false;
}

// Applies a caller's EFI_FILE_INFO record to the file. All checks come before the first change, so
// a refused request leaves the node as it was.
EFI_STATUS SetFileInfo(OpenFile &File, UINTN BufferSize, const uint8_t *Buffer) {
  // The smallest valid record is the fixed part plus the terminator of an empty name, 82 bytes.
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
  EFI_FILE_INFO Info;
  std::memcpy(&Info, Buffer, SIZE_OF_EFI_FILE_INFO);
  // Size comes from the caller and bounds the name search below, so it may not exceed the real
  // buffer. Bytes after it are ignored.
  if (Info.Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Info.Size > BufferSize) return EFI_BAD_BUFFER_SIZE;
  std::u16string Name;
  if (!RecordName(Buffer + SIZE_OF_EFI_FILE_INFO, size_t(Info.Size) - SIZE_OF_EFI_FILE_INFO, Name))
    return EFI_INVALID_PARAMETER;
  if ((Info.Attribute & ~EFI_FILE_VALID_ATTR) != 0) return EFI_INVALID_PARAMETER;
  NodeInfo Node;
  if (EFI_STATUS Status = File.Volume->Stat(File.Path, Node); EFI_ERROR(Status)) return Status;
  if ((Info.Attribute & EFI_FILE_DIRECTORY) != (Node.Attributes & EFI_FILE_DIRECTORY)) return EFI_ACCESS_DENIED;
  VolumeInfo About;
  if (EFI_STATUS Status = File.Volume->Info(About); EFI_ERROR(Status)) return Status;
  // Tested before the handle's mode, so on a read-only volume the answer is EFI_WRITE_PROTECTED
  // even for a handle opened for reading.
  if (About.ReadOnly) return EFI_WRITE_PROTECTED;
  if (!Writable(File)) return EFI_ACCESS_DENIED;

  // The new name: a path from the root when it starts with "\", else relative to the parent.
  VolumePath Target = File.Path;
  // An empty name means the name is to stay as it is.
  const bool Renames = !File.Path.empty() && !Name.empty();
  if (Renames) {
    // Everything but the last component. For EFI, BOOT the name "OLD" gives EFI, OLD, while "\OLD"
    // gives just OLD.
    VolumePath Parent(File.Path.begin(), File.Path.end() - 1);
    if (EFI_STATUS Status = ResolvePath(Parent, Name, Target); EFI_ERROR(Status)) return Status;
    // Names such as "\" or enough ".." parts resolve to the root, which cannot be the target of a
    // rename.
    if (Target.empty()) return EFI_ACCESS_DENIED;
  } else if (File.Path.empty() && !Name.empty() && Name != u"\\") {
    return EFI_ACCESS_DENIED;  // the root cannot be renamed
  }
  const bool SizeChanges = !File.Directory && Info.FileSize != Node.Size;
  // Directories are never resized. Their size is accepted when it matches the reported one or is
  // 0, so a record that was read and sent back passes.
  if (File.Directory && Info.FileSize != Node.Size && Info.FileSize != 0) return EFI_ACCESS_DENIED;
  // A file made read-only keeps its size and name.
  if ((Node.Attributes & EFI_FILE_READ_ONLY) && (SizeChanges || Target != File.Path) &&
      (Info.Attribute & EFI_FILE_READ_ONLY))
    return EFI_ACCESS_DENIED;

  // Changes start here, in the order name, size, attributes. A failure midway leaves the earlier
  // steps done. Sending back the current name makes Target equal to the path, and no rename is
  // asked for.
  if (Target != File.Path) {
    if (EFI_STATUS Status = File.Volume->Rename(File.Path, Target); EFI_ERROR(Status)) return Status;
    // The resize and attribute calls below use this path, as does later work through the handle,
    // so it must change as soon as the rename succeeds.
    File.Path = Target;
  }
  if (SizeChanges) {
    if (EFI_STATUS Status = File.Volume->Resize(File.Path, Info.FileSize); EFI_ERROR(Status)) return Status;
  }
  // The directory bit is left out because the node's type is fixed. Of the three times in the
  // record only the modification time is passed on.
  return File.Volume->SetAttributes(File.Path, Info.Attribute & ~EFI_FILE_DIRECTORY, &Info.ModificationTime);
}

// File information goes to SetFileInfo. The two volume kinds differ only in where the label sits,
// so they meet again after it has been read.
EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer) {
  OpenFile *File = FromThis(This);
  if (File == nullptr || InformationType == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  if (std::memcmp(InformationType, &gEfiFileInfoGuid, sizeof(EFI_GUID)) == 0)
    return SetFileInfo(*File, BufferSize, Bytes);
  std::u16string Label;
  if (std::memcmp(InformationType, &gEfiFileSystemInfoGuid, sizeof(EFI_GUID)) == 0) {
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
    // Size is the first field of the record and the only one used besides the label; the volume's
    // size, free space and block size cannot be set this way.
    uint64_t Size;
    std::memcpy(&Size, Bytes, sizeof(Size));
    if (Size < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16) || Size > BufferSize) return EFI_BAD_BUFFER_SIZE;
    if (!RecordName(Bytes + SIZE_OF_EFI_FILE_SYSTEM_INFO, size_t(Size) - SIZE_OF_EFI_FILE_SYSTEM_INFO, Label))
      return EFI_INVALID_PARAMETER;
  } else if (std::memcmp(InformationType, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(EFI_GUID)) == 0) {
    // This record is a bare string without a size field, so the caller's buffer size is the only
    // bound.
    if (!RecordName(Bytes, BufferSize, Label)) return EFI_BAD_BUFFER_SIZE;
  } else {
    return EFI_UNSUPPORTED;
  }
  VolumeInfo About;
  if (EFI_STATUS Status = File->Volume->Info(About); EFI_ERROR(Status)) return Status;
  if (About.ReadOnly) return EFI_WRITE_PROTECTED;
  return File->Volume->SetLabel(Label);
}

EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This) {
  OpenFile *File = FromThis(This);
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  // A handle opened only for reading has nothing of its own to flush and is refused.
  if (!Writable(*File)) return EFI_ACCESS_DENIED;
  return File->Volume->Flush();
}

// The asynchronous members finish before they return: the token's status is set and its event
// signalled (a null event means the caller wants the blocking behaviour).
EFI_STATUS Complete(EFI_FILE_IO_TOKEN *Token, EFI_STATUS Status) {
  // Stored before the event is signalled, because signalling can run a notification that reads the
  // token. The operation's outcome is found only here: the function returns EFI_SUCCESS even when
  // the operation failed.
  Token->Status = Status;
  if (Token->Event != nullptr) {
    if (Platform *Machine = Platform::Active()) Machine->BootServices().SignalEvent(Token->Event);
  }
  return EFI_SUCCESS;
}

// FileOpen runs while the arguments are evaluated, so NewHandle is already set when the event
// fires. A missing token is the one error returned directly, as there is nowhere to store it.
EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                             UINT64 Attributes, EFI_FILE_IO_TOKEN *Token) {
  if (Token == nullptr) return EFI_INVALID_PARAMETER;
  return Complete(Token, FileOpen(This, NewHandle, FileName, OpenMode, Attributes));
}
EFI_STATUS EFIAPI FileReadEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  if (Token == nullptr) return EFI_INVALID_PARAMETER;
  // The token's BufferSize serves as both request and result, just as the pointer passed to
  // FileRead does.
  return Complete(Token, FileRead(This, &Token->BufferSize, Token->Buffer));
}
EFI_STATUS EFIAPI FileWriteEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  if (Token == nullptr) return EFI_INVALID_PARAMETER;
  // When the volume fails the write, the token ends up with BufferSize 0 beside the error status.
  return Complete(Token, FileWrite(This, &Token->BufferSize, Token->Buffer));
}
EFI_STATUS EFIAPI FileFlushEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  if (Token == nullptr) return EFI_INVALID_PARAMETER;
  return Complete(Token, FileFlush(This));
}

}  // namespace

FileSystemInstance::FileSystemInstance(std::shared_ptr<FileVolume> Volume)
    : mProtocol{.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, .OpenVolume = OpenVolume},
      mVolume(std::move(Volume)) {}

EFI_STATUS EFIAPI FileSystemInstance::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  // Both pointers are checked before the cast, since the static function is called through the
  // protocol with whatever the caller supplies.
  if (This == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  // This is the first member of its instance.
  return reinterpret_cast<FileSystemInstance *>(This)->OpenRoot(Root);
}

// Every call makes a fresh handle with its own position, so one program's listing of the root does
// not disturb another's.
EFI_STATUS FileSystemInstance::OpenRoot(EFI_FILE_PROTOCOL **Root) {
  NodeInfo Node;
  // The empty path is the root. The details are not used; the call only makes sure the volume can
  // be reached before a handle is given out.
  if (EFI_STATUS Status = mVolume->Stat({}, Node); EFI_ERROR(Status)) return Status;
  VolumeInfo About;
  if (EFI_STATUS Status = mVolume->Info(About); EFI_ERROR(Status)) return Status;
  // On a read-only volume the root handle lacks the write bit, so Writable is false for it.
  uint64_t Mode = EFI_FILE_MODE_READ | (About.ReadOnly ? 0 : EFI_FILE_MODE_WRITE);
  *Root = &NewFile(mVolume, {}, true, Mode)->Protocol;
  return EFI_SUCCESS;
}

}  // namespace Emulator::Storage
