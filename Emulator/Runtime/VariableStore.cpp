// The variable store: the attribute rules of SetVariable, the walk of GetNextVariableName, the
// space accounting behind QueryVariableInfo, and the atomic store file.
#include "Runtime/VariableStore.h"

#include "Core/Guid.h"
#include "Core/Hex.h"
#include "Core/LittleEndian.h"
#include "Core/Ucs2Text.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Emulator {

namespace {

// Variables live in one vector kept in creation order, and finding one is a linear search on name
// and GUID. Set builds a changed copy of that vector and hands it to Commit, which first writes
// the store file if non-volatile contents are touched and swaps the copy in only once that
// succeeds. Encode and Decode turn the list into the file image and back, with a CRC-32 over
// header and records; Open reads the file through Decode and WriteFile writes it through Encode.
// EnterRuntime narrows what Find, Set and Next can see, while space accounting still counts the
// hidden variables.
constexpr char StoreMagic[8] = {'E', 'm', 'u', 'V', 'a', 'r', 'S', 't'};
constexpr uint32_t StoreVersion = 1;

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

// Accepts exactly twelve characters, the prefix and four hex digits in either case: HwErrRec00A1
// passes, while HwErrRec1 fails on its length before a digit is looked at.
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

// The hardware error bit is tested first because such records also carry NON_VOLATILE and would
// otherwise be charged to the non-volatile space.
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
    // Built once, on the first call, and shared by later calls.
    std::array<uint32_t, 256> Entries{};
    for (uint32_t Index = 0; Index < 256; ++Index) {
      uint32_t Value = Index;
      for (int Bit = 0; Bit < 8; ++Bit) {
        // Each round shifts out one bit and folds in the polynomial when that bit was set. Index
        // 0x80 becomes 1 after seven plain shifts, and the eighth round turns it into 0xEDB88320.
        Value = (Value & 1) != 0 ? (Value >> 1) ^ 0xEDB88320U : Value >> 1;
      }
      Entries[Index] = Value;
    }
    return Entries;
  }();
  // Undoes the inversion of an earlier result, so a CRC can be continued: passing the CRC of A
  // while hashing B gives the CRC of A followed by B. Decode relies on this. Empty input returns
  // Crc unchanged.
  Crc = ~Crc;
  for (uint8_t Byte : Bytes) {
    Crc = Table[(Crc ^ Byte) & 0xFF] ^ (Crc >> 8);
  }
  return ~Crc;
}

std::string GuidToText(const EFI_GUID &Guid) { return GuidText(Guid); }

std::optional<EFI_GUID> GuidFromText(std::string_view Text) {
  // The length check comes first, so the four fixed positions can be indexed. It also caps the
  // text at 32 digits, which is what keeps Bytes from overflowing.
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return std::nullopt;
  }
  uint8_t Bytes[16];
  size_t Count = 0;
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    if (Text[Index] == '-') {
      continue;
    }
    // The two digits of a byte must be adjacent; a pair may not straddle a dash or the end of the
    // text.
    if (Index + 1 >= Text.size() || Text[Index + 1] == '-') {
      return std::nullopt;
    }
    int High = HexDigitValue(Text[Index]);
    int Low = HexDigitValue(Text[Index + 1]);
    if (High < 0 || Low < 0) {
      return std::nullopt;
    }
    Bytes[Count++] = static_cast<uint8_t>(High << 4 | Low);
    // Steps over the low digit; the loop's own increment then moves to the next pair.
    ++Index;
  }
  // Catches extra dashes inside a group: two of them in place of two digits are skipped above and
  // leave only 15 bytes.
  if (Count != 16) {
    return std::nullopt;
  }
  // The text shows Data1..Data3 most significant byte first.
  EFI_GUID Guid{};
  // Text starting 8BE4DF61 gives the bytes 8B, E4, DF, 61 and so Data1 = 0x8BE4DF61, whatever the
  // host's byte order. Data4 is a plain byte array and is copied in text order.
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

std::vector<uint8_t> VariableStore::Encode(const std::vector<Variable> &Variables) {
  // The header goes in first with zeros for the length, count and CRC, which are patched in place
  // once the records are known. The fixed offsets 16, 24 and 28 below therefore depend on the
  // order of these Put calls.
  std::vector<uint8_t> Image(StoreMagic, StoreMagic + sizeof StoreMagic);
  PutU32(Image, StoreVersion);
  PutU32(Image, static_cast<uint32_t>(VariableStoreHeaderSize));
  PutU64(Image, 0);  // ContentLength, filled in below
  uint32_t Count = 0;
  PutU32(Image, 0);  // VariableCount
  PutU32(Image, 0);  // Crc32
  for (const Variable &Entry : Variables) {
    // Volatile variables are left out, so the record count has to be tallied here and can be
    // smaller than Variables.size().
    if ((Entry.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      continue;
    }
    PutU32(Image, Entry.Attributes);
    PutU32(Image, static_cast<uint32_t>(Entry.NameSize()));
    PutU32(Image, static_cast<uint32_t>(Entry.Data.size()));
    PutU32(Image, 0);
    PutGuid(Image, Entry.Guid);
    for (char16_t Unit : Entry.Name) {
      Image.push_back(static_cast<uint8_t>(Unit));
      Image.push_back(static_cast<uint8_t>(Unit >> 8));
    }
    // The two terminator bytes, already counted in the NameSize written above.
    Image.push_back(0);
    Image.push_back(0);
    Image.insert(Image.end(), Entry.Data.begin(), Entry.Data.end());
    ++Count;
  }
  uint64_t Content = Image.size() - VariableStoreHeaderSize;
  for (int Byte = 0; Byte < 8; ++Byte) {
    // Least significant byte first: a content length of 0x130 puts 0x30 at offset 16, 0x01 at 17
    // and zeros after that.
    Image[16 + Byte] = static_cast<uint8_t>(Content >> (8 * Byte));
  }
  for (int Byte = 0; Byte < 4; ++Byte) {
    Image[24 + Byte] = static_cast<uint8_t>(Count >> (8 * Byte));
  }
  // Must come after the length and count are patched and before the CRC field is, since the sum
  // covers the final header with that field still zero.
  uint32_t Crc = VariableCrc32(Image);
  for (int Byte = 0; Byte < 4; ++Byte) {
    Image[28 + Byte] = static_cast<uint8_t>(Crc >> (8 * Byte));
  }
  return Image;
}

// Checks run from the outside in: size, magic, version, header size, length, CRC, then each
// record. Later steps lean on earlier ones, and the first failure ends decoding with Error set, so
// a caller never gets a partial list.
std::optional<std::vector<Variable>> VariableStore::Decode(std::span<const uint8_t> Image, std::string &Error) {
  if (Image.size() < VariableStoreHeaderSize) {
    Error = "truncated header (" + std::to_string(Image.size()) + " bytes, a header needs " +
            std::to_string(VariableStoreHeaderSize) + ")";
    return std::nullopt;
  }
  if (std::memcmp(Image.data(), StoreMagic, sizeof StoreMagic) != 0) {
    Error = "not a variable store (bad magic)";
    return std::nullopt;
  }
  const LittleEndian::Reader Store(Image);
  if (uint32_t Version = Store.U32(8); Version != StoreVersion) {
    Error = "unsupported store version " + std::to_string(Version);
    return std::nullopt;
  }
  if (uint32_t HeaderSize = Store.U32(12); HeaderSize != VariableStoreHeaderSize) {
    Error = "bad header size " + std::to_string(HeaderSize);
    return std::nullopt;
  }
  uint64_t ContentLength = Store.U64(16);
  // The subtraction cannot wrap because the image is known to hold at least a header. An exact
  // match is required, so both a truncated file and one with extra bytes fail here.
  if (ContentLength != Image.size() - VariableStoreHeaderSize) {
    Error = "length field gives " + std::to_string(ContentLength) + " content bytes but the file has " +
            std::to_string(Image.size() - VariableStoreHeaderSize);
    return std::nullopt;
  }
  uint32_t StoredCrc = Store.U32(28);
  // Recreates the header as Encode saw it, with the CRC field zero, in a copy because Image is
  // read-only. The sum is then continued over the records.
  std::vector<uint8_t> Header(Image.begin(), Image.begin() + VariableStoreHeaderSize);
  std::fill(Header.begin() + 28, Header.end(), 0);
  uint32_t Crc = VariableCrc32(Image.subspan(VariableStoreHeaderSize), VariableCrc32(Header));
  if (Crc != StoredCrc) {
    Error = "integrity check failed (CRC-32 " + Hex(Crc) + ", header says " + Hex(StoredCrc) + ")";
    return std::nullopt;
  }

  uint32_t Count = Store.U32(24);
  std::vector<Variable> Variables;
  size_t Offset = VariableStoreHeaderSize;
  for (uint32_t Index = 0; Index < Count; ++Index) {
    // Built before Offset advances, so every message about this record names the place where it
    // starts.
    std::string Where = "record " + std::to_string(Index) + " at offset " + Hex(Offset) + ": ";
    // Offset never passes the end of the image, which keeps this subtraction from wrapping. The
    // bounds check on name and data below preserves that for the next round.
    if (Image.size() - Offset < VariableRecordHeaderSize) {
      Error = Where + "truncated record header";
      return std::nullopt;
    }
    Variable Entry;
    Entry.Attributes = Store.U32(Offset);
    uint64_t NameSize = Store.U32(Offset + 4);
    uint64_t DataSize = Store.U32(Offset + 8);
    Entry.Guid = Store.Guid(Offset + 16);
    Offset += VariableRecordHeaderSize;
    // The smallest name is one character plus its terminator, 4 bytes; an odd size cannot be whole
    // CHAR16 units.
    if (NameSize < 4 || NameSize % 2 != 0) {
      Error = Where + "bad name size " + std::to_string(NameSize);
      return std::nullopt;
    }
    // The first test must come first, as it keeps the second subtraction from wrapping. With 40
    // bytes left and a 10-byte name, 30 bytes of data fit and 31 are refused.
    if (NameSize > Image.size() - Offset || DataSize > Image.size() - Offset - NameSize) {
      Error = Where + "name or data runs past the end of the file";
      return std::nullopt;
    }
    for (uint64_t Unit = 0; Unit < NameSize / 2; ++Unit) {
      Entry.Name.push_back(static_cast<char16_t>(Store.U16(Offset + 2 * Unit)));
    }
    // The first NUL must also be the last unit, which rules out both a missing terminator and an
    // embedded one.
    if (Entry.Name.back() != u'\0' || Entry.Name.find(u'\0') != Entry.Name.size() - 1) {
      Error = Where + "name is not a single NUL-terminated string";
      return std::nullopt;
    }
    // Names in memory carry no terminator; NameSize() adds it back when sizes are computed.
    Entry.Name.pop_back();
    Offset += NameSize;
    Entry.Data.assign(Image.begin() + static_cast<ptrdiff_t>(Offset),
                      Image.begin() + static_cast<ptrdiff_t>(Offset + DataSize));
    Offset += DataSize;
    uint32_t Attributes = Entry.Attributes;
    // Holds records to what Set can store: APPEND_WRITE is a request flag that Set strips,
    // authenticated variables are unsupported, and Encode writes only non-volatile ones.
    if ((Attributes & ~VariableKnownAttributes) != 0 || (Attributes & VariableAuthenticatedAttributes) != 0 ||
        (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0 ||
        (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      Error = Where + "bad attributes " + Hex(Attributes);
      return std::nullopt;
    }
    // Name and GUID together are the key. With two equal entries, Find would return only the first
    // and a walk could not get past the second.
    for (const Variable &Earlier : Variables) {
      if (Earlier.Name == Entry.Name && GuidEquals(Earlier.Guid, Entry.Guid)) {
        Error = Where + "duplicate variable " + NameToUtf8(Entry.Name) + "-" + GuidToText(Entry.Guid);
        return std::nullopt;
      }
    }
    Variables.push_back(std::move(Entry));
  }
  // The count and the length must agree: the records have to end exactly where the image does.
  if (Offset != Image.size()) {
    Error = "bytes after the last of " + std::to_string(Count) + " records";
    return std::nullopt;
  }
  return Variables;
}

std::unique_ptr<VariableStore> VariableStore::Open(const std::filesystem::path &File, const VariableLimits &Limits,
                                                   std::string &Error) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<VariableStore> Store(new VariableStore(File, Limits));
  if (File.empty()) {
    return Store;
  }
  int Descriptor = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    // Only a missing file counts as an empty store. Other errors, such as denied permission, must
    // fail, or the next write would replace contents that were never read.
    if (errno == ENOENT) {
      return Store;  // a machine that never wrote a variable
    }
    Error = "store file " + File.string() + ": cannot open: " + std::strerror(errno);
    return nullptr;
  }
  std::vector<uint8_t> Image;
  uint8_t Chunk[65536];
  for (;;) {
    ssize_t Count = ::read(Descriptor, Chunk, sizeof Chunk);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      Error = "store file " + File.string() + ": cannot read: " + std::strerror(errno);
      ::close(Descriptor);
      return nullptr;
    }
    if (Count == 0) {
      break;
    }
    Image.insert(Image.end(), Chunk, Chunk + Count);
  }
  ::close(Descriptor);
  std::string Fault;
  // A file that exists but is empty fails here as a truncated header, unlike a missing file.
  auto Variables = Decode(Image, Fault);
  if (!Variables) {
    Error = "store file " + File.string() + ": " + Fault;
    return nullptr;
  }
  Store->mVariables = std::move(*Variables);
  return Store;
}

// The empty path makes Commit skip the file, so changes to this store stay in memory.
std::unique_ptr<VariableStore> VariableStore::InMemory(const VariableLimits &Limits, std::vector<Variable> Variables) {
  std::unique_ptr<VariableStore> Store(new VariableStore({}, Limits));
  Store->mVariables = std::move(Variables);
  return Store;
}

// Passing true writes the file even if the new list holds only volatile variables, since the old
// list may have had non-volatile ones that must disappear from disk.
EFI_STATUS VariableStore::ReplaceAll(std::vector<Variable> Variables) { return Commit(Variables, true); }

bool VariableStore::WriteFile(const std::vector<Variable> &Candidate) {
  std::vector<uint8_t> Image = Encode(Candidate);
  // The temporary file sits beside the store file because rename is atomic only within one file
  // system.
  std::filesystem::path Temporary = mFile;
  Temporary += ".new";
  // Reads errno, so it has to be called before close or unlink, which may change it. It always
  // returns false so that a caller can return its result directly.
  auto Fail = [this](const std::string &What, const std::filesystem::path &Path) {
    mLastWriteError = What + " " + Path.string() + ": " + std::strerror(errno);
    return false;
  };
  // O_TRUNC discards what an interrupted earlier write may have left under this name.
  int Descriptor = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Descriptor < 0) {
    return Fail("cannot create", Temporary);
  }
  size_t Written = 0;
  // write may accept only part of the buffer, so the loop resumes after the bytes already taken.
  while (Written < Image.size()) {
    ssize_t Count = ::write(Descriptor, Image.data() + Written, Image.size() - Written);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      Fail("cannot write", Temporary);
      ::close(Descriptor);
      ::unlink(Temporary.c_str());
      return false;
    }
    Written += static_cast<size_t>(Count);
  }
  // The data must be on disk before the rename makes it the store, or a crash could leave a
  // renamed but empty file.
  if (::fsync(Descriptor) != 0) {
    Fail("cannot flush", Temporary);
    ::close(Descriptor);
    ::unlink(Temporary.c_str());
    return false;
  }
  ::close(Descriptor);
  if (::rename(Temporary.c_str(), mFile.c_str()) != 0) {
    Fail("cannot rename over", mFile);
    ::unlink(Temporary.c_str());
    return false;
  }
  // Flushing the folder makes the rename itself durable.
  std::filesystem::path Folder = mFile.parent_path();
  // A store path that is a bare file name has an empty parent, which means the current folder.
  if (Folder.empty()) {
    Folder = ".";
  }
  int FolderDescriptor = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FolderDescriptor >= 0) {
    ::fsync(FolderDescriptor);
    ::close(FolderDescriptor);
  }
  return true;
}

// ---- Variable services --------------------------------------------------------------------

const Variable *VariableStore::Find(std::u16string_view Name, const EFI_GUID &Guid) const {
  for (const Variable &Entry : mVariables) {
    if (Entry.Name == Name && GuidEquals(Entry.Guid, Guid) && Visible(Entry)) {
      // Points into mVariables, so it is valid only until the next successful change, when Commit
      // replaces the vector.
      return &Entry;
    }
  }
  return nullptr;
}

// Recomputed on each call, so there is no running total to keep in step. Variables hidden at
// runtime count too, as they still take up space.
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

// Candidate is moved from on success, so callers must not use it afterwards. The file write comes
// before the swap, so a failed write leaves mVariables untouched.
EFI_STATUS VariableStore::Commit(std::vector<Variable> &Candidate, bool TouchesNonVolatile) {
  if (TouchesNonVolatile && !mFile.empty() && !WriteFile(Candidate)) {
    return EFI_DEVICE_ERROR;  // the store, in memory and on disk, keeps its old contents
  }
  mVariables = std::move(Candidate);
  return EFI_SUCCESS;
}

// Request checks come first, then the lookup, then the delete or write path. Both paths edit a
// copy and end in Commit, so an early return needs no undoing.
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
  // APPEND_WRITE describes the request, not the variable, so it is dropped before attributes are
  // compared or stored.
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
  // Empty data deletes unless appending; clearing both access bits deletes even when data is
  // given. Attributes of 0 pass the runtime check above for this reason, so a visible variable can
  // still be deleted that way.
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
    // Taken from the existing variable, since Stored may be 0 here and would hide that the file
    // must be rewritten.
    bool NonVolatile = (Existing->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    std::vector<Variable> Candidate = mVariables;
    // Existing is an iterator into mVariables, so it is turned into an index before being applied
    // to the copy.
    Candidate.erase(Candidate.begin() + (Existing - mVariables.begin()));
    return Commit(Candidate, NonVolatile);
  }

  // A rewrite cannot change attributes. From here on an existing variable is in the same space as
  // the new value, which the accounting below relies on.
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

  Variable Updated;
  Updated.Name = std::u16string(Name);
  Updated.Guid = Guid;
  Updated.Attributes = Stored;
  if (Found && Append) {
    Updated.Data = Existing->Data;
  }
  Updated.Data.insert(Updated.Data.end(), Data.begin(), Data.end());

  // Checked again with the name and, for an append, the old data included. Under the default limit
  // of 65536, a four-character name takes 10 bytes and leaves 65526 for data.
  if (Updated.NameSize() + Updated.Data.size() > Limit) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The old version's cost is taken out because the new one replaces it. With 1000 bytes used,
  // growing a variable from 48 to 60 needs 952 + 60 = 1012 to fit.
  uint64_t UsedNow = Used(Stored) - (Found ? Existing->Cost() : 0);
  if (UsedNow + Updated.Cost() > Capacity(Stored)) {
    return EFI_OUT_OF_RESOURCES;
  }

  // A rewrite keeps the variable's place, so a walk with GetNextVariableName is not disturbed.
  std::vector<Variable> Candidate = mVariables;
  if (Found) {
    Candidate[static_cast<size_t>(Existing - mVariables.begin())] = std::move(Updated);
  } else {
    Candidate.push_back(std::move(Updated));
  }
  return Commit(Candidate, (Stored & EFI_VARIABLE_NON_VOLATILE) != 0);
}

EFI_STATUS VariableStore::Next(std::u16string_view Name, const EFI_GUID &Guid, const Variable *&NextVariable) const {
  size_t Start = 0;
  if (!Name.empty()) {
    const Variable *Current = Find(Name, Guid);
    if (Current == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Find returns a pointer into mVariables, so the difference is its index and the walk resumes
    // one past it.
    Start = static_cast<size_t>(Current - mVariables.data()) + 1;
  }
  for (size_t Index = Start; Index < mVariables.size(); ++Index) {
    // Entries hidden at runtime are stepped over. If none is left, NextVariable is not assigned.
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
  // Clamped because Open and ReplaceAll do not compare contents with the limits, so usage can
  // exceed the capacity and the unsigned subtraction would wrap.
  RemainingStorageSize = MaximumStorageSize > InUse ? MaximumStorageSize - InUse : 0;
  MaximumVariableSize =
      SpaceOf(Attributes) == Space::HardwareError ? mLimits.MaxHardwareErrorVariableSize : mLimits.MaxVariableSize;
  return EFI_SUCCESS;
}

}  // namespace Emulator
