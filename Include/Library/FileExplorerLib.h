// The file explorer: lets a caller have the user pick a file on any file system the firmware
// can read, filtered by extension, or create a file or folder, and hands back its device path.
// Its form set is registered by the set-up in Foyer's start-up list (first) and removed by the
// tear-down; the explorer is shown only while a caller waits in FileExplorerChooseFile.
#pragma once
#include <Protocol/DevicePath.h>
#include <Uefi.h>

// Told the device path of every file the user selects; TRUE closes the explorer, FALSE keeps it
// open on the same page.
typedef BOOLEAN(EFIAPI *CHOOSE_HANDLER)(EFI_DEVICE_PATH_PROTOCOL *FilePath);

// Installs the explorer's vendor device path (the application's module GUID) and configuration
// access on a handle of its own and registers its package list. EFI_SUCCESS also when the path
// is installed already (nothing is then registered); otherwise the installation's error.
EFI_STATUS FileExplorerSetUp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Removes what the set-up registered; nothing when it registered nothing.
VOID FileExplorerTearDown();

// Shows the volumes and lets the user walk their directories, listing directories and the
// files whose extension occurs in FileType (".efi"; every file when FileType is null), and
// create files and folders. Each selected file goes to ChooseHandler (none: the first selected
// file closes the explorer). On EFI_SUCCESS *File is the device path of the last selected or
// created item, owned by the caller, or null when the user left without one; on failure *File
// is not written. EFI_INVALID_PARAMETER without File; EFI_NOT_READY when the explorer's form
// set or the form browser is missing; EFI_OUT_OF_RESOURCES.
EFI_STATUS FileExplorerChooseFile(CONST CHAR16 *FileType, CHOOSE_HANDLER ChooseHandler,
                                  EFI_DEVICE_PATH_PROTOCOL **File);
