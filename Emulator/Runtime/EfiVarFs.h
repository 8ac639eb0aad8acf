// Export and import of a store in the layout of Linux's efivarfs: one file per variable, named
// "<Name>-<guid>" (GUID in lower case), holding the 4-byte little-endian attributes and then the
// data. Linux tools that read and write UEFI variables can then work on an emulated machine.
#pragma once

#include "Runtime/VariableStore.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Emulator {

struct EfiVarFsReport {
  size_t Count = 0;                   // variables written or imported
  size_t Removed = 0;                 // variables an import with Replace removed
  std::vector<std::string> Warnings;  // files or variables skipped, one line each
};

// Writes every variable of Store into Folder (created if missing). False and Error (naming the
// variable or file) when a name cannot be a file name or a file cannot be written.
bool ExportEfiVarFs(const VariableStore &Store, const std::filesystem::path &Folder, EfiVarFsReport &Report,
                    std::string &Error);

// Reads every file of Folder and sets the variables in Store, replacing those that exist; with
// Replace, the variables the folder does not hold are removed, so the store equals the folder.
// All or nothing: a malformed file name or content, or a variable the store refuses, gives
// false and Error naming the file, and the store is unchanged. Volatile variables cannot live
// in a store file; they are skipped with a warning.
bool ImportEfiVarFs(VariableStore &Store, const std::filesystem::path &Folder, bool Replace, EfiVarFsReport &Report,
                    std::string &Error);

}  // namespace Emulator
