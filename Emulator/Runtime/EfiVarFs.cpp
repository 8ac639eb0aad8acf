// efivarfs-style export and import; see EfiVarFs.h.
#include "Runtime/EfiVarFs.h"

#include "Core/Ucs2Text.h"
#include "Core/LittleEndian.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace Emulator {

namespace {

// The default case clears the error bit so that the number stays short: EFI_NOT_FOUND, which is 14
// with the top bit set, reads "status 14".
std::string StatusText(EFI_STATUS Status) {
  switch (Status) {
    case EFI_INVALID_PARAMETER: return "invalid parameter";
    case EFI_UNSUPPORTED: return "unsupported attributes";
    case EFI_OUT_OF_RESOURCES: return "out of resources";
    case EFI_WRITE_PROTECTED: return "write protected";
    case EFI_DEVICE_ERROR: return "device error";
    default: return "status " + std::to_string(Status & ~MAX_BIT);
  }
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string LowerGuid(const EFI_GUID &Guid) {
  std::string Text = GuidToText(Guid);
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::tolower(C); });
  return Text;
}

}  // namespace

// Writes the files one by one straight into the folder. A failure stops at that variable: the
// files written before it stay, and Report.Count has already counted them. Files in the folder
// under other names are left alone.
bool ExportEfiVarFs(const VariableStore &Store, const std::filesystem::path &Folder, EfiVarFsReport &Report,
                    std::string &Error) {
  std::error_code Code;
  std::filesystem::create_directories(Folder, Code);
  if (Code) {
    Error = "cannot create folder " + Folder.string() + ": " + Code.message();
    return false;
  }
  for (const Variable &Entry : Store.Variables()) {
    // The file name must give the variable's name back on import: a name without an exact
    // UTF-8 form cannot be one.
    std::optional<std::string> Exact = Ucs2ToUtf8(Entry.Name);
    // The second form only serves the error message below; no file is created under it.
    std::string Name = Exact ? *Exact : NameToUtf8(Entry.Name);
    // A slash would make the path below point into another folder instead of naming one file.
    if (!Exact || Name.find('/') != std::string::npos || Name == "." || Name == "..") {
      Error = "variable " + Name + "-" + GuidToText(Entry.Guid) + " cannot be a file name";
      return false;
    }
    std::filesystem::path File = Folder / (Name + "-" + LowerGuid(Entry.Guid));
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    // Splitting by shifts puts the lowest byte first whatever the host's byte order: attributes
    // 0x7 become the bytes 07 00 00 00.
    uint8_t Attributes[4] = {static_cast<uint8_t>(Entry.Attributes), static_cast<uint8_t>(Entry.Attributes >> 8),
                             static_cast<uint8_t>(Entry.Attributes >> 16),
                             static_cast<uint8_t>(Entry.Attributes >> 24)};
    Out.write(reinterpret_cast<const char *>(Attributes), sizeof Attributes);
    Out.write(reinterpret_cast<const char *>(Entry.Data.data()), static_cast<std::streamsize>(Entry.Data.size()));
    // Closing flushes what is still buffered, so the stream is tested only afterwards; a full disk
    // may not show before that.
    Out.close();
    if (!Out) {
      Error = "cannot write " + File.string();
      return false;
    }
    ++Report.Count;
  }
  return true;
}

// Works in three stages: list the folder, build the new contents in Scratch, then hand them to
// Store in one call. Each error return before that call leaves Store and Report untouched.
bool ImportEfiVarFs(VariableStore &Store, const std::filesystem::path &Folder, bool Replace, EfiVarFsReport &Report,
                    std::string &Error) {
  std::error_code Code;
  std::vector<std::filesystem::path> Files;
  // A folder that cannot be opened yields the end iterator and sets Code, and a failing increment
  // also sets Code. Both end the loop, and the test after it tells them from a normal end.
  for (auto It = std::filesystem::directory_iterator(Folder, Code); !Code && It != std::filesystem::end(It);
       It.increment(Code)) {
    Files.push_back(It->path());
  }
  if (Code) {
    Error = "cannot read folder " + Folder.string() + ": " + Code.message();
    return false;
  }
  // Directory order is unspecified. Sorting makes the order of the Set calls, and so which file an
  // error names first, the same for the same folder.
  std::sort(Files.begin(), Files.end());

  // Every change is tried on a scratch copy first, so a refusal half-way changes nothing. A
  // replacing import starts from an empty store.
  auto Scratch = VariableStore::InMemory(Store.Limits(), Replace ? std::vector<Variable>{} : Store.Variables());
  size_t Imported = 0;
  std::vector<std::string> Warnings;
  for (const std::filesystem::path &File : Files) {
    if (!std::filesystem::is_regular_file(File, Code)) {
      Warnings.push_back(File.string() + ": not a regular file, skipped");
      continue;
    }
    std::string FileName = File.filename().string();
    // "<Name>-<36-character GUID>"
    if (FileName.size() < 38 || FileName[FileName.size() - 37] != '-') {
      Error = File.string() + ": file name is not <Name>-<GUID>";
      return false;
    }
    auto Guid = GuidFromText(std::string_view(FileName).substr(FileName.size() - 36));
    auto Name = NameFromUtf8(std::string_view(FileName).substr(0, FileName.size() - 37));
    if (!Guid) {
      Error = File.string() + ": file name does not end in a GUID";
      return false;
    }
    if (!Name) {
      Error = File.string() + ": variable name is not UCS-2 text";
      return false;
    }
    std::ifstream In(File, std::ios::binary);
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (!In.eof() && In.fail()) {
      Error = File.string() + ": cannot read";
      return false;
    }
    // Both the 32-bit read and the subtraction of 4 below rely on this check.
    if (Bytes.size() < 4) {
      Error = File.string() + ": shorter than the 4-byte attributes";
      return false;
    }
    const uint32_t Attributes = LittleEndian::Reader(Bytes).U32(0);
    std::span<const uint8_t> Data(Bytes.data() + 4, Bytes.size() - 4);
    // A Set with no data is how this function deletes a variable further down, so an empty value
    // cannot be passed on as an import.
    if (Data.empty()) {
      Error = File.string() + ": no data after the attributes";
      return false;
    }
    if ((Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      Warnings.push_back(File.string() + ": volatile variable, skipped");
      continue;
    }
    // An import replaces a variable even when its attributes differ.
    if (const Variable *Existing = Scratch->Find(*Name, *Guid);
        Existing != nullptr && Existing->Attributes != (Attributes & ~EFI_VARIABLE_APPEND_WRITE)) {
      // UEFI refuses to rewrite a variable under different attributes, so the old one is deleted
      // first by a Set with no attributes and no data.
      Scratch->Set(*Name, *Guid, 0, {});
    }
    EFI_STATUS Status = Scratch->Set(*Name, *Guid, Attributes, Data);
    if (EFI_ERROR(Status)) {
      Error = File.string() + ": the store refuses the variable (" + StatusText(Status) + ")";
      return false;
    }
    ++Imported;
  }
  // Counted before ReplaceAll, while Store still has its old contents. If it holds A and B and the
  // folder holds B and C, only A is missing from Scratch and Removed is 1.
  size_t Removed = 0;
  if (Replace) {
    for (const Variable &Entry : Store.Variables()) {
      Removed += Scratch->Find(Entry.Name, Entry.Guid) == nullptr;
    }
  }
  // This is the one call that changes Store.
  EFI_STATUS Status = Store.ReplaceAll(Scratch->Variables());
  if (EFI_ERROR(Status)) {
    Error = "cannot write the store: " + Store.LastWriteError();
    return false;
  }
  // The report is filled in only after the store has accepted everything. The numbers are added to
  // what Report already holds, so one report can span several calls.
  Report.Count += Imported;
  Report.Removed += Removed;
  Report.Warnings.insert(Report.Warnings.end(), Warnings.begin(), Warnings.end());
  return true;
}

}  // namespace Emulator
