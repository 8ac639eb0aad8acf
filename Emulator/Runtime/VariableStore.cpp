// The variable store: the attribute rules of SetVariable, the walk of GetNextVariableName, the
// space accounting behind QueryVariableInfo, and the atomic store file.
#include "Runtime/VariableStore.h"

#include "Core/Guid.h"
#include "Core/Hex.h"
#include "Core/LittleEndian.h"
#include "Core/Ucs2Text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Emulator {

namespace {

constexpr char StoreMagic[8] = {'E', 'm', 'u', 'V', 'a', 'r', 'S', 't'};
constexpr uint32_t StoreVersion = 2;

// Access bits: a write that leaves both clear deletes the variable.
constexpr uint32_t AccessAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The only attributes a hardware error record may carry.
constexpr uint32_t HardwareErrorAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                             EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD;

using LittleEndian::PutGuid;
using LittleEndian::PutU32;
using LittleEndian::PutU64;

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

bool IsHardwareErrorName(std::u16string_view Name) {
  constexpr std::u16string_view Prefix = u"HwErrRec";
  if (Name.size() != Prefix.size() + 4 || Name.substr(0, Prefix.size()) != Prefix) {
    return false;
  }
  for (char16_t Digit : Name.substr(Prefix.size())) {
    if (!((Digit >= u'0' && Digit <= u'9') || (Digit >= u'A' && Digit <= u'F') || (Digit >= u'a' && Digit <= u'f'))) {
      return false;
    }
  }
  return true;
}

// The space a variable of these attributes lives in.
enum class Space { Volatile, NonVolatile, HardwareError };

Space SpaceOf(uint32_t Attributes) {
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    return Space::HardwareError;
  }
  return (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? Space::NonVolatile : Space::Volatile;
}

}  // namespace

// ---- Helpers ------------------------------------------------------------------------------

uint32_t VariableCrc32(std::span<const uint8_t> Bytes, uint32_t Crc) {
  // Reflected CRC-32 (polynomial 0xEDB88320), the one CalculateCrc32 and zlib use.
  static const auto Table = [] {
    std::array<uint32_t, 256> Entries{};
    for (uint32_t Index = 0; Index < 256; ++Index) {
      uint32_t Value = Index;
      for (int Bit = 0; Bit < 8; ++Bit) {
        Value = (Value & 1) != 0 ? (Value >> 1) ^ 0xEDB88320U : Value >> 1;
      }
      Entries[Index] = Value;
    }
    return Entries;
  }();
  Crc = ~Crc;
  for (uint8_t Byte : Bytes) {
    Crc = Table[(Crc ^ Byte) & 0xFF] ^ (Crc >> 8);
  }
  return ~Crc;
}

std::string GuidToText(const EFI_GUID &Guid) { return GuidText(Guid); }

std::optional<EFI_GUID> GuidFromText(std::string_view Text) {
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return std::nullopt;
  }
  uint8_t Bytes[16];
  size_t Count = 0;
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    if (Text[Index] == '-') {
      continue;
    }
    if (Index + 1 >= Text.size() || Text[Index + 1] == '-') {
      return std::nullopt;
    }
    int High = HexDigitValue(Text[Index]);
    int Low = HexDigitValue(Text[Index + 1]);
    if (High < 0 || Low < 0) {
      return std::nullopt;
    }
    Bytes[Count++] = static_cast<uint8_t>(High << 4 | Low);
    ++Index;
  }
  if (Count != 16) {
    return std::nullopt;
  }
  // The text shows Data1..Data3 most significant byte first.
  EFI_GUID Guid{};
  Guid.Data1 = static_cast<uint32_t>(Bytes[0]) << 24 | static_cast<uint32_t>(Bytes[1]) << 16 |
               static_cast<uint32_t>(Bytes[2]) << 8 | Bytes[3];
  Guid.Data2 = static_cast<uint16_t>(Bytes[4] << 8 | Bytes[5]);
  Guid.Data3 = static_cast<uint16_t>(Bytes[6] << 8 | Bytes[7]);
  std::memcpy(Guid.Data4, Bytes + 8, 8);
  return Guid;
}

std::string NameToUtf8(std::u16string_view Name) { return ShownUtf8(Name); }

std::optional<std::u16string> NameFromUtf8(std::string_view Text) {
  auto Name = Utf8ToUcs2(Text);
  // A NUL would end the name early.
  if (!Name || Name->find(u'\0') != std::u16string::npos) return std::nullopt;
  return Name;
}

// ---- Store file -------------------------------------------------------------------------

namespace {

constexpr uint32_t JournalEntryHeaderSize = 8;
// The journal may grow to the snapshot's size (and at least this much) before a compaction.
constexpr uint64_t MinimumJournalSize = 0x10000;

void PutRecord(std::vector<uint8_t> &Image, const Variable &Entry) {
  PutU32(Image, Entry.Attributes);
  PutU32(Image, static_cast<uint32_t>(Entry.NameSize()));
  PutU32(Image, static_cast<uint32_t>(Entry.Data.size()));
  PutU32(Image, 0);
  PutGuid(Image, Entry.Guid);
  for (char16_t Unit : Entry.Name) {
    Image.push_back(static_cast<uint8_t>(Unit));
    Image.push_back(static_cast<uint8_t>(Unit >> 8));
  }
  Image.push_back(0);
  Image.push_back(0);
  Image.insert(Image.end(), Entry.Data.begin(), Entry.Data.end());
}

void SetU32At(std::vector<uint8_t> &Image, size_t Offset, uint32_t Value) {
  for (int Byte = 0; Byte < 4; ++Byte) {
    Image[Offset + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
  }
}

// One record at Offset of Bytes (which ends where the record must end, or later). Advances
// Offset past it; false and Error (prefixed with Where) when it is malformed. A deletion has
// Attributes 0 and no data and is allowed only where Deletion says so.
bool ReadRecord(std::span<const uint8_t> Bytes, size_t &Offset, bool Deletion, Variable &Entry,
                const std::string &Where, std::string &Error) {
  if (Bytes.size() - Offset < VariableRecordHeaderSize) {
    Error = Where + "truncated record header";
    return false;
  }
  const LittleEndian::Reader Fields(Bytes);
  Entry.Attributes = Fields.U32(Offset);
  uint64_t NameSize = Fields.U32(Offset + 4);
  uint64_t DataSize = Fields.U32(Offset + 8);
  Entry.Guid = Fields.Guid(Offset + 16);
  Offset += VariableRecordHeaderSize;
  if (NameSize < 4 || NameSize % 2 != 0) {
    Error = Where + "bad name size " + std::to_string(NameSize);
    return false;
  }
  if (NameSize > Bytes.size() - Offset || DataSize > Bytes.size() - Offset - NameSize) {
    Error = Where + "name or data runs past the end of the file";
    return false;
  }
  Entry.Name.clear();
  for (uint64_t Unit = 0; Unit < NameSize / 2; ++Unit) {
    Entry.Name.push_back(static_cast<char16_t>(Fields.U16(Offset + 2 * Unit)));
  }
  if (Entry.Name.back() != u'\0' || Entry.Name.find(u'\0') != Entry.Name.size() - 1) {
    Error = Where + "name is not a single NUL-terminated string";
    return false;
  }
  Entry.Name.pop_back();
  Offset += NameSize;
  Entry.Data.assign(Bytes.begin() + static_cast<ptrdiff_t>(Offset),
                    Bytes.begin() + static_cast<ptrdiff_t>(Offset + DataSize));
  Offset += DataSize;
  uint32_t Attributes = Entry.Attributes;
  if (Deletion && Attributes == 0 && DataSize == 0) {
    return true;
  }
  if ((Attributes & ~VariableKnownAttributes) != 0 || (Attributes & VariableAuthenticatedAttributes) != 0 ||
      (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0 ||
      (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    Error = Where + "bad attributes " + Hex(Attributes);
    return false;
  }
  return true;
}

std::vector<Variable>::iterator FindIn(std::vector<Variable> &Variables, const Variable &Entry) {
  return std::find_if(Variables.begin(), Variables.end(), [&Entry](const Variable &Candidate) {
    return Candidate.Name == Entry.Name && GuidEquals(Candidate.Guid, Entry.Guid);
  });
}

// A decoded store file: its variables, where the snapshot ends and where the last whole
// journal entry ends (a torn entry after it is a write that never completed).
struct DecodedStore {
  std::vector<Variable> Variables;
  uint64_t SnapshotEnd = 0;
  uint64_t ValidEnd = 0;
};

std::optional<DecodedStore> DecodeStore(std::span<const uint8_t> Image, std::string &Error) {
  if (Image.size() < VariableStoreHeaderSize) {
    Error = "truncated header (" + std::to_string(Image.size()) + " bytes, a header needs " +
            std::to_string(VariableStoreHeaderSize) + ")";
    return std::nullopt;
  }
  if (std::memcmp(Image.data(), StoreMagic, sizeof StoreMagic) != 0) {
    Error = "not a variable store (bad magic)";
    return std::nullopt;
  }
  const LittleEndian::Reader Fields(Image);
  const uint32_t Version = Fields.U32(8);
  if (Version != StoreVersion && Version != 1) {
    Error = "unsupported store version " + std::to_string(Version);
    return std::nullopt;
  }
  if (uint32_t HeaderSize = Fields.U32(12); HeaderSize != VariableStoreHeaderSize) {
    Error = "bad header size " + std::to_string(HeaderSize);
    return std::nullopt;
  }
  const uint64_t ContentLength = Fields.U64(16);
  const uint64_t Available = Image.size() - VariableStoreHeaderSize;
  if (Version == 1 ? ContentLength != Available : ContentLength > Available) {
    Error = "length field gives " + std::to_string(ContentLength) + " content bytes but the file has " +
            std::to_string(Available);
    return std::nullopt;
  }
  const auto Snapshot = Image.first(static_cast<size_t>(VariableStoreHeaderSize + ContentLength));
  uint32_t StoredCrc = Fields.U32(28);
  uint8_t Header[VariableStoreHeaderSize];
  std::memcpy(Header, Image.data(), 28);
  std::memset(Header + 28, 0, 4);
  uint32_t Crc = VariableCrc32(Snapshot.subspan(VariableStoreHeaderSize), VariableCrc32(Header));
  if (Crc != StoredCrc) {
    Error = "integrity check failed (CRC-32 " + Hex(Crc) + ", header says " + Hex(StoredCrc) + ")";
    return std::nullopt;
  }

  DecodedStore Store;
  uint32_t Count = Fields.U32(24);
  size_t Offset = VariableStoreHeaderSize;
  for (uint32_t Index = 0; Index < Count; ++Index) {
    Variable Entry;
    if (!ReadRecord(Snapshot, Offset, false, Entry,
                    "record " + std::to_string(Index) + " at offset " + Hex(Offset) + ": ", Error)) {
      return std::nullopt;
    }
    if (FindIn(Store.Variables, Entry) != Store.Variables.end()) {
      Error = "record " + std::to_string(Index) + ": duplicate variable " + NameToUtf8(Entry.Name) + "-" +
              GuidToText(Entry.Guid);
      return std::nullopt;
    }
    Store.Variables.push_back(std::move(Entry));
  }
  if (Offset != Snapshot.size()) {
    Error = "bytes after the last of " + std::to_string(Count) + " records";
    return std::nullopt;
  }

  // The journal: each entry replaces, adds or deletes one variable, in the order written.
  Store.SnapshotEnd = Offset;
  while (Offset < Image.size()) {
    const std::string Where = "journal entry at offset " + Hex(Offset) + ": ";
    const size_t Left = Image.size() - Offset;
    const uint32_t EntrySize = Left >= JournalEntryHeaderSize ? Fields.U32(Offset) : 0;
    if (Left < JournalEntryHeaderSize || EntrySize > Left) {
      break;  // cut short by a kill: the write never completed
    }
    if (EntrySize < JournalEntryHeaderSize + VariableRecordHeaderSize) {
      Error = Where + "bad size " + std::to_string(EntrySize);
      return std::nullopt;
    }
    const auto Record = Image.subspan(Offset + JournalEntryHeaderSize, EntrySize - JournalEntryHeaderSize);
    if (VariableCrc32(Record) != Fields.U32(Offset + 4)) {
      if (EntrySize == Left) {
        break;  // the last write, not wholly on disk when the machine stopped
      }
      Error = Where + "integrity check failed";
      return std::nullopt;
    }
    size_t RecordOffset = 0;
    Variable Entry;
    if (!ReadRecord(Record, RecordOffset, true, Entry, Where, Error)) {
      return std::nullopt;
    }
    if (RecordOffset != Record.size()) {
      Error = Where + "size does not match its record";
      return std::nullopt;
    }
    auto Existing = FindIn(Store.Variables, Entry);
    if (Entry.Attributes == 0) {
      if (Existing != Store.Variables.end()) {
        Store.Variables.erase(Existing);
      }
    } else if (Existing != Store.Variables.end()) {
      *Existing = std::move(Entry);
    } else {
      Store.Variables.push_back(std::move(Entry));
    }
    Offset += EntrySize;
  }
  Store.ValidEnd = Offset;
  return Store;
}

// Writes the whole of Bytes at Offset; false with errno set when it cannot.
bool WriteAll(int Descriptor, std::span<const uint8_t> Bytes, off_t Offset) {
  size_t Written = 0;
  while (Written < Bytes.size()) {
    ssize_t Count =
        ::pwrite(Descriptor, Bytes.data() + Written, Bytes.size() - Written, Offset + static_cast<off_t>(Written));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      if (Count == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    Written += static_cast<size_t>(Count);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> VariableStore::Encode(const std::vector<Variable> &Variables) {
  std::vector<uint8_t> Image(StoreMagic, StoreMagic + sizeof StoreMagic);
  PutU32(Image, StoreVersion);
  PutU32(Image, static_cast<uint32_t>(VariableStoreHeaderSize));
  PutU64(Image, 0);  // ContentLength, filled in below
  uint32_t Count = 0;
  PutU32(Image, 0);  // VariableCount
  PutU32(Image, 0);  // Crc32
  for (const Variable &Entry : Variables) {
    if ((Entry.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
      PutRecord(Image, Entry);
      ++Count;
    }
  }
  uint64_t Content = Image.size() - VariableStoreHeaderSize;
  for (int Byte = 0; Byte < 8; ++Byte) {
    Image[16 + Byte] = static_cast<uint8_t>(Content >> (8 * Byte));
  }
  SetU32At(Image, 24, Count);
  SetU32At(Image, 28, VariableCrc32(Image));
  return Image;
}

std::vector<uint8_t> VariableStore::EncodeJournalEntry(const Variable &Entry) {
  std::vector<uint8_t> Bytes(JournalEntryHeaderSize);
  PutRecord(Bytes, Entry);
  SetU32At(Bytes, 0, static_cast<uint32_t>(Bytes.size()));
  SetU32At(Bytes, 4, VariableCrc32(std::span(Bytes).subspan(JournalEntryHeaderSize)));
  return Bytes;
}

std::optional<std::vector<Variable>> VariableStore::Decode(std::span<const uint8_t> Image, std::string &Error) {
  auto Store = DecodeStore(Image, Error);
  if (!Store) {
    return std::nullopt;
  }
  return std::move(Store->Variables);
}

std::unique_ptr<VariableStore> VariableStore::Open(const std::filesystem::path &File, const VariableLimits &Limits,
                                                   std::string &Error) {
  std::unique_ptr<VariableStore> Store(new VariableStore(File, Limits));
  if (File.empty()) {
    return Store;
  }
  int Descriptor = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    if (errno == ENOENT) {
      return Store;  // a machine that never wrote a variable
    }
    Error = "store file " + File.string() + ": cannot open: " + std::strerror(errno);
    return nullptr;
  }
  // The store holds at most its spaces' capacities plus a journal as long again (and some), so
  // a file much larger than that is not a store: refuse it before reading it whole.
  struct stat Status {};
  const uint64_t Limit = 4 * (Limits.NonVolatileSize + Limits.HardwareErrorSize) + 4 * MinimumJournalSize;
  if (::fstat(Descriptor, &Status) != 0 || !S_ISREG(Status.st_mode) || static_cast<uint64_t>(Status.st_size) > Limit) {
    Error = "store file " + File.string() + ": " +
            (S_ISREG(Status.st_mode) ? "larger than a store can be (" + std::to_string(Limit) + " bytes)"
                                     : std::string("not a regular file"));
    ::close(Descriptor);
    return nullptr;
  }
  std::vector<uint8_t> Image(static_cast<size_t>(Status.st_size));
  size_t Read = 0;
  while (Read < Image.size()) {
    ssize_t Count = ::read(Descriptor, Image.data() + Read, Image.size() - Read);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      Error = "store file " + File.string() + ": cannot read: " + std::strerror(errno);
      ::close(Descriptor);
      return nullptr;
    }
    if (Count == 0) {
      Image.resize(Read);  // the file shrank under us; the checks below judge what is there
      break;
    }
    Read += static_cast<size_t>(Count);
  }
  ::close(Descriptor);
  std::string Fault;
  auto Decoded = DecodeStore(Image, Fault);
  if (!Decoded) {
    Error = "store file " + File.string() + ": " + Fault;
    return nullptr;
  }
  Store->mVariables = std::move(Decoded->Variables);
  Store->mSnapshotEnd = Decoded->SnapshotEnd;
  Store->mFileEnd = Decoded->ValidEnd;
  Store->mFileExists = true;
  return Store;
}

std::unique_ptr<VariableStore> VariableStore::InMemory(const VariableLimits &Limits, std::vector<Variable> Variables) {
  std::unique_ptr<VariableStore> Store(new VariableStore({}, Limits));
  Store->mVariables = std::move(Variables);
  return Store;
}

VariableStore::~VariableStore() {
  Sync();
  CloseFile();
}

void VariableStore::CloseFile() {
  if (mDescriptor >= 0) {
    ::close(mDescriptor);
    mDescriptor = -1;
  }
}

EFI_STATUS VariableStore::ReplaceAll(std::vector<Variable> Variables) {
  if (mFile.empty()) {
    mVariables = std::move(Variables);
    return EFI_SUCCESS;
  }
  std::swap(mVariables, Variables);
  if (!WriteSnapshot()) {
    std::swap(mVariables, Variables);  // the store, in memory and on disk, keeps its old contents
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

bool VariableStore::Flush(int Descriptor, const std::filesystem::path &Path) {
  if (::fsync(Descriptor) != 0) {
    mLastWriteError = "cannot flush " + Path.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool VariableStore::Sync() {
  bool Flushed = true;
  if (mUnsynced && mDescriptor >= 0) {
    Flushed = Flush(mDescriptor, mFile);
    mWriteFailures += !Flushed;
  }
  mUnsynced = false;
  if (mFolderUnsynced) {
    std::filesystem::path Folder = mFile.parent_path().empty() ? "." : mFile.parent_path();
    if (int FolderDescriptor = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); FolderDescriptor >= 0) {
      ::fsync(FolderDescriptor);
      ::close(FolderDescriptor);
    }
    mFolderUnsynced = false;
  }
  return Flushed;
}

// The whole store, written beside the store file under a name of this process's own, flushed
// and renamed over it: the rename is atomic, so a kill leaves the old or the new file.
bool VariableStore::WriteSnapshot() {
  std::vector<uint8_t> Image = Encode(mVariables);
  std::filesystem::path Temporary = mFile;
  Temporary += ".new-" + std::to_string(::getpid());
  auto Fail = [this](const std::string &What, const std::filesystem::path &Path) {
    mLastWriteError = What + " " + Path.string() + ": " + std::strerror(errno);
    return false;
  };
  int Descriptor = ::open(Temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Descriptor < 0) {
    return Fail("cannot create", Temporary);
  }
  // The data must be on disk before the rename makes it the store, or a crash could leave a
  // renamed but empty file in place of the old contents. A store that did not exist yet has no
  // old contents to lose, so with batched flushing its first flush waits for Sync.
  const bool Deferred = mBatchedSync && !mFileExists;
  bool Written = WriteAll(Descriptor, Image, 0);
  if (!Written) {
    Fail("cannot write", Temporary);
  }
  if (!Written || (!Deferred && !Flush(Descriptor, Temporary))) {
    ::close(Descriptor);
    ::unlink(Temporary.c_str());
    return false;
  }
  if (::rename(Temporary.c_str(), mFile.c_str()) != 0) {
    Fail("cannot rename over", mFile);
    ::close(Descriptor);
    ::unlink(Temporary.c_str());
    return false;
  }
  CloseFile();
  mDescriptor = Descriptor;  // the new store file, kept open for the journal
  mSnapshotEnd = mFileEnd = Image.size();
  mFileExists = true;
  // Flushing the folder makes the rename itself durable.
  mFolderUnsynced = true;
  mUnsynced = Deferred;
  if (!Deferred) {
    Sync();
  }
  return true;
}

// One journal entry appended after the last whole one (cutting off any torn entry a kill left).
bool VariableStore::AppendJournal(const Variable &Entry) {
  if (mDescriptor < 0) {
    mDescriptor = ::open(mFile.c_str(), O_RDWR | O_CLOEXEC);
    if (mDescriptor < 0) {
      mLastWriteError = "cannot open " + mFile.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  std::vector<uint8_t> Bytes = EncodeJournalEntry(Entry);
  if (!WriteAll(mDescriptor, Bytes, static_cast<off_t>(mFileEnd)) ||
      ::ftruncate(mDescriptor, static_cast<off_t>(mFileEnd + Bytes.size())) != 0) {
    mLastWriteError = "cannot write " + mFile.string() + ": " + std::strerror(errno);
    // Whatever part of the entry reached the file is cut off again (or, failing that, is a torn
    // entry that the next reader drops).
    if (::ftruncate(mDescriptor, static_cast<off_t>(mFileEnd)) != 0) {
      CloseFile();
    }
    return false;
  }
  mUnsynced = true;
  if (!mBatchedSync && !Sync()) {
    // Not known to be on disk: the write failed, so it must not reappear at the next start.
    if (::ftruncate(mDescriptor, static_cast<off_t>(mFileEnd)) != 0) {
      CloseFile();
    }
    return false;
  }
  mFileEnd += Bytes.size();
  return true;
}

bool VariableStore::Persist(const Variable &Entry) {
  const uint64_t JournalSize = mFileEnd - mSnapshotEnd;
  const bool Written =
      !mFileExists || JournalSize > std::max(mSnapshotEnd, MinimumJournalSize) ? WriteSnapshot() : AppendJournal(Entry);
  mWriteFailures += !Written;
  return Written;
}

// ---- Variable services --------------------------------------------------------------------

const Variable *VariableStore::Find(std::u16string_view Name, const EFI_GUID &Guid) const {
  for (const Variable &Entry : mVariables) {
    if (Entry.Name == Name && GuidEquals(Entry.Guid, Guid) && Visible(Entry)) {
      return &Entry;
    }
  }
  return nullptr;
}

uint64_t VariableStore::Used(uint32_t Attributes) const {
  uint64_t Total = 0;
  for (const Variable &Entry : mVariables) {
    if (SpaceOf(Entry.Attributes) == SpaceOf(Attributes)) {
      Total += Entry.Cost();
    }
  }
  return Total;
}

uint64_t VariableStore::Capacity(uint32_t Attributes) const {
  switch (SpaceOf(Attributes)) {
    case Space::HardwareError: return mLimits.HardwareErrorSize;
    case Space::NonVolatile: return mLimits.NonVolatileSize;
    default: return mLimits.VolatileSize;
  }
}

EFI_STATUS VariableStore::Set(std::u16string_view Name, const EFI_GUID &Guid, uint32_t Attributes,
                              std::span<const uint8_t> Data) {
  if (Name.empty() || Name.find(u'\0') != std::u16string_view::npos) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ~VariableKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & VariableAuthenticatedAttributes) != 0) {
    return EFI_UNSUPPORTED;
  }
  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const uint32_t Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  if ((Stored & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Stored & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Once the OS owns the machine only persistent runtime variables can be written.
  if (mAtRuntime && Stored != 0 &&
      (Stored & (EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE)) !=
          (EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE)) {
    return EFI_INVALID_PARAMETER;
  }
  const bool Delete = (!Append && Data.empty()) || (Stored & AccessAttributes) == 0;
  if ((Stored & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (Stored != HardwareErrorAttributes || !GuidEquals(Guid, VariableHardwareErrorGuid) ||
       !IsHardwareErrorName(Name))) {
    return EFI_INVALID_PARAMETER;
  }

  auto Existing = mVariables.end();
  for (auto It = mVariables.begin(); It != mVariables.end(); ++It) {
    if (It->Name == Name && GuidEquals(It->Guid, Guid) && Visible(*It)) {
      Existing = It;
      break;
    }
  }
  const bool Found = Existing != mVariables.end();

  if (Delete) {
    if (!Found) {
      return EFI_NOT_FOUND;
    }
    // Deleting with attributes 0 always names the variable; other attributes must be its own.
    if (Stored != 0 && Stored != Existing->Attributes) {
      return EFI_INVALID_PARAMETER;
    }
    if (mIsLocked && mIsLocked(Name, Guid)) {
      return EFI_WRITE_PROTECTED;
    }
    if ((Existing->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 && !mFile.empty()) {
      // The journal records a deletion as the variable with no attributes and no data.
      Variable Deleted;
      Deleted.Name = Existing->Name;
      Deleted.Guid = Guid;
      const size_t Index = static_cast<size_t>(Existing - mVariables.begin());
      Variable Removed = std::move(*Existing);
      mVariables.erase(mVariables.begin() + static_cast<ptrdiff_t>(Index));
      if (!Persist(Deleted)) {
        mVariables.insert(mVariables.begin() + static_cast<ptrdiff_t>(Index), std::move(Removed));
        return EFI_DEVICE_ERROR;  // the store, in memory and on disk, keeps its old contents
      }
      return EFI_SUCCESS;
    }
    mVariables.erase(Existing);
    return EFI_SUCCESS;
  }

  if (Found && Existing->Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  if (mIsLocked && mIsLocked(Name, Guid)) {
    return EFI_WRITE_PROTECTED;
  }
  if (Append && Data.empty()) {
    return EFI_SUCCESS;  // appending nothing changes nothing
  }
  uint64_t Limit =
      SpaceOf(Stored) == Space::HardwareError ? mLimits.MaxHardwareErrorVariableSize : mLimits.MaxVariableSize;
  if (Data.size() > Limit) {
    return EFI_OUT_OF_RESOURCES;  // refused before anything is copied
  }

  const uint64_t NameSize = (Name.size() + 1) * sizeof(char16_t);
  const uint64_t NewDataSize = (Found && Append ? Existing->Data.size() : 0) + Data.size();
  if (NameSize + NewDataSize > Limit) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint64_t UsedNow = Used(Stored) - (Found ? Existing->Cost() : 0);
  if (UsedNow + VariableRecordHeaderSize + NameSize + NewDataSize > Capacity(Stored)) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The change is made in place (a rewrite keeps the variable's place, so a walk with
  // GetNextVariableName is not disturbed), then recorded in the file; a failed record undoes it.
  const bool Persistent = (Stored & EFI_VARIABLE_NON_VOLATILE) != 0 && !mFile.empty();
  if (Found) {
    const size_t OldSize = Existing->Data.size();
    std::vector<uint8_t> Old;
    if (Append) {
      Existing->Data.insert(Existing->Data.end(), Data.begin(), Data.end());
    } else {
      Old = std::exchange(Existing->Data, std::vector<uint8_t>(Data.begin(), Data.end()));
    }
    if (Persistent && !Persist(*Existing)) {
      if (Append) {
        Existing->Data.resize(OldSize);
      } else {
        Existing->Data = std::move(Old);
      }
      return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
  }
  Variable &Created = mVariables.emplace_back();
  Created.Name = std::u16string(Name);
  Created.Guid = Guid;
  Created.Attributes = Stored;
  Created.Data.assign(Data.begin(), Data.end());
  if (Persistent && !Persist(Created)) {
    mVariables.pop_back();
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Next(std::u16string_view Name, const EFI_GUID &Guid, const Variable *&NextVariable) const {
  size_t Start = 0;
  if (!Name.empty()) {
    const Variable *Current = Find(Name, Guid);
    if (Current == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Start = static_cast<size_t>(Current - mVariables.data()) + 1;
  }
  for (size_t Index = Start; Index < mVariables.size(); ++Index) {
    if (Visible(mVariables[Index])) {
      NextVariable = &mVariables[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS VariableStore::QueryInfo(uint32_t Attributes, uint64_t &MaximumStorageSize, uint64_t &RemainingStorageSize,
                                    uint64_t &MaximumVariableSize) const {
  if (Attributes == 0 || (Attributes & ~VariableKnownAttributes) != 0 ||
      (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & VariableAuthenticatedAttributes) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;  // no space holds variables without boot-services access
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 && Attributes != HardwareErrorAttributes) {
    return EFI_INVALID_PARAMETER;
  }
  if (mAtRuntime && (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  MaximumStorageSize = Capacity(Attributes);
  uint64_t InUse = Used(Attributes);
  RemainingStorageSize = MaximumStorageSize > InUse ? MaximumStorageSize - InUse : 0;
  MaximumVariableSize =
      SpaceOf(Attributes) == Space::HardwareError ? mLimits.MaxHardwareErrorVariableSize : mLimits.MaxVariableSize;
  return EFI_SUCCESS;
}

}  // namespace Emulator
