// The emulated machine's UEFI variable store: volatile variables in memory, non-volatile ones
// persisted in a store file that is replaced atomically on every change.
//
// Store file layout (all integers little-endian, no padding):
//
//   Header, 32 bytes
//     0   8  Magic          "EmuVarSt"
//     8   4  Version        1
//    12   4  HeaderSize     32
//    16   8  ContentLength  byte count of the records after the header
//    24   4  VariableCount  number of records
//    28   4  Crc32          CRC-32 of the header (with this field zero) followed by the records
//
//   Record, one per non-volatile variable, in creation order
//     0   4  Attributes     the variable's attributes (always NON_VOLATILE | BOOTSERVICE_ACCESS ...)
//     4   4  NameSize       bytes of the name, its CHAR16 terminator included (even, >= 4)
//     8   4  DataSize       bytes of data
//    12   4  Reserved       0
//    16  16  VendorGuid
//    32   N  Name           CHAR16, NUL-terminated, no NUL before the end
//    32+N D  Data
//
// A write builds the whole image, writes it to "<file>.new" in the same folder, flushes it to
// disk, renames it over the store file and flushes the folder, so a crash or a kill at any
// moment leaves either the old or the new contents. A file that fails its checks is reported
// and never replaced: the caller decides (emu refuses to start unless asked to reset it).
#pragma once

#include <Uefi.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Emulator {

// Namespaces of the variables the store treats specially.
inline constexpr EFI_GUID VariableGlobalGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
inline constexpr EFI_GUID VariableHardwareErrorGuid = {
    0x414E6BDD, 0xE47B, 0x47CC, {0xB2, 0x44, 0xBB, 0x61, 0x02, 0x0C, 0xF5, 0x16}};

inline bool GuidEquals(const EFI_GUID &Left, const EFI_GUID &Right) {
  return Left.Data1 == Right.Data1 && Left.Data2 == Right.Data2 && Left.Data3 == Right.Data3 &&
         std::equal(std::begin(Left.Data4), std::end(Left.Data4), std::begin(Right.Data4));
}

// Attribute bits the store knows; anything else is refused.
inline constexpr uint32_t VariableKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE |
    EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
// Signed-write attributes: this platform has no key database, so it supports none of them.
inline constexpr uint32_t VariableAuthenticatedAttributes = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                                            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                                            EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;

// Size of the bookkeeping each variable costs in its space (the store file's record header).
inline constexpr uint64_t VariableRecordHeaderSize = 32;
inline constexpr uint64_t VariableStoreHeaderSize = 32;

// Capacities of the store. A variable's size is its name bytes (terminator included) plus its
// data bytes; each space is charged that plus VariableRecordHeaderSize per variable.
struct VariableLimits {
  uint64_t MaxVariableSize = 0x10000;
  uint64_t MaxHardwareErrorVariableSize = 0x8000;
  uint64_t NonVolatileSize = 0x40000;
  uint64_t VolatileSize = 0x40000;
  uint64_t HardwareErrorSize = 0x10000;
};

struct Variable {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;

  uint64_t NameSize() const { return (Name.size() + 1) * sizeof(char16_t); }
  uint64_t Cost() const { return VariableRecordHeaderSize + NameSize() + Data.size(); }
};

class VariableStore {
 public:
  // Opens the store backed by File; an empty path keeps everything in memory. A missing file is
  // a fresh, empty store. A file that exists but fails its checks gives nullptr and a message
  // naming the file and the fault in Error.
  static std::unique_ptr<VariableStore> Open(const std::filesystem::path &File, const VariableLimits &Limits,
                                             std::string &Error);

  // Checks and decodes a store file image; nullopt and a message (without the file name) when
  // it is malformed. Exposed for the tools and the tests.
  static std::optional<std::vector<Variable>> Decode(std::span<const uint8_t> Image, std::string &Error);
  static std::vector<uint8_t> Encode(const std::vector<Variable> &Variables);

  // A memory-only store holding Variables (no checks): scratch space for all-or-nothing edits.
  static std::unique_ptr<VariableStore> InMemory(const VariableLimits &Limits, std::vector<Variable> Variables);

  // Replaces every variable at once with one write of the store file (the tools' import).
  // EFI_DEVICE_ERROR leaves the store as it was.
  EFI_STATUS ReplaceAll(std::vector<Variable> Variables);

  // GetVariable on a checked name: EFI_NOT_FOUND, or the variable.
  const Variable *Find(std::u16string_view Name, const EFI_GUID &Guid) const;

  // SetVariable with the attribute rules: create, replace, append, delete. On any failure the
  // store is unchanged. Returns EFI_SUCCESS, EFI_INVALID_PARAMETER (bad name, attributes or a
  // change of attributes), EFI_UNSUPPORTED (signed writes), EFI_NOT_FOUND (deleting a variable
  // that does not exist), EFI_OUT_OF_RESOURCES (too large, or the space is full),
  // EFI_WRITE_PROTECTED (locked) or EFI_DEVICE_ERROR (the store file could not be written).
  EFI_STATUS Set(std::u16string_view Name, const EFI_GUID &Guid, uint32_t Attributes, std::span<const uint8_t> Data);

  // GetNextVariableName on a checked name: an empty name starts the walk. EFI_INVALID_PARAMETER
  // when Name/Guid is not an existing variable, EFI_NOT_FOUND past the last one.
  EFI_STATUS Next(std::u16string_view Name, const EFI_GUID &Guid, const Variable *&NextVariable) const;

  // QueryVariableInfo for the space that Attributes selects.
  EFI_STATUS QueryInfo(uint32_t Attributes, uint64_t &MaximumStorageSize, uint64_t &RemainingStorageSize,
                       uint64_t &MaximumVariableSize) const;

  // Every variable, in creation order.
  const std::vector<Variable> &Variables() const { return mVariables; }
  const std::filesystem::path &File() const { return mFile; }
  const VariableLimits &Limits() const { return mLimits; }
  // Why the last write of the store file failed.
  const std::string &LastWriteError() const { return mLastWriteError; }

  // Consulted before every change: a locked variable can be neither written nor deleted.
  void SetLockCheck(std::function<bool(std::u16string_view, const EFI_GUID &)> IsLocked) {
    mIsLocked = std::move(IsLocked);
  }
  // After ExitBootServices only variables with RUNTIME_ACCESS are visible and writable.
  void EnterRuntime() { mAtRuntime = true; }
  bool AtRuntime() const { return mAtRuntime; }
  bool Visible(const Variable &Entry) const {
    return !mAtRuntime || (Entry.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
  }

 private:
  VariableStore(std::filesystem::path File, const VariableLimits &Limits) : mFile(std::move(File)), mLimits(Limits) {}
  uint64_t Used(uint32_t Attributes) const;
  uint64_t Capacity(uint32_t Attributes) const;
  EFI_STATUS Commit(std::vector<Variable> &Candidate, bool TouchesNonVolatile);
  bool WriteFile(const std::vector<Variable> &Candidate);

  std::filesystem::path mFile;
  VariableLimits mLimits;
  std::vector<Variable> mVariables;
  std::function<bool(std::u16string_view, const EFI_GUID &)> mIsLocked;
  bool mAtRuntime = false;
  std::string mLastWriteError;
};

// Host-side helpers shared by the store tools.
uint32_t VariableCrc32(std::span<const uint8_t> Bytes, uint32_t Crc = 0);
std::string GuidToText(const EFI_GUID &Guid);                 // upper-case registry format
std::optional<EFI_GUID> GuidFromText(std::string_view Text);  // either case
// Variable names and host text, through the one conversion (Core/Ucs2Text.h): a name as it is
// shown (a surrogate as U+FFFD), and a name from host text (nullopt when the text has no UCS-2
// form or holds a NUL).
std::string NameToUtf8(std::u16string_view Name);
std::optional<std::u16string> NameFromUtf8(std::string_view Text);

}  // namespace Emulator
