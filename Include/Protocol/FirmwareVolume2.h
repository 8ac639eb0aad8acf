// Firmware volume 2 protocol: file-level access to a firmware volume (read a file or one of
// its sections, write files, walk the files, volume attributes and information).
#pragma once
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

// Gives callers that find the interface by this GUID a table of calls on one firmware volume, each
// taking the table itself as This. Files are addressed by name GUID, so a caller that does not
// know the names first walks the volume with GetNextFile and hands each returned NameGuid to
// ReadFile or ReadSection. The walk's position lives in a caller-owned key whose size the table
// publishes.
inline constinit EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

// Write policies of WriteFile.
typedef UINT32 EFI_FV_WRITE_POLICY;
#define EFI_FV_UNRELIABLE_WRITE ((EFI_FV_WRITE_POLICY)0x00000000)
#define EFI_FV_RELIABLE_WRITE ((EFI_FV_WRITE_POLICY)0x00000001)

// One file for WriteFile.
struct EFI_FV_WRITE_FILE_DATA {
  EFI_GUID *NameGuid;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
};
// NameGuid fills bytes 0 to 7 and Type starts at 8; FileAttributes must land on 12, with padding
// covering whatever Type leaves unused.
static_assert(OFFSET_OF(EFI_FV_WRITE_FILE_DATA, FileAttributes) == 12);
// Buffer sits at 16 and BufferSize at 24, ending at 28; pointer alignment rounds the size up to
// 32, which is the stride between entries when FileData holds several files.
static_assert(sizeof(EFI_FV_WRITE_FILE_DATA) == 32);

typedef EFI_STATUS(EFIAPI *EFI_FV_GET_ATTRIBUTES)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
// FvAttributes is read and written: it brings in the requested attributes and returns the
// resulting ones.
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_ATTRIBUTES)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
// Reads a whole file. With *Buffer null the service allocates the buffer (pool).
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                             VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                             EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
// Reads the data of one section of a file. With *Buffer null the service allocates the buffer.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                                UINTN *BufferSize, UINT32 *AuthenticationStatus);
typedef EFI_STATUS(EFIAPI *EFI_FV_WRITE_FILE)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                              EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData);
// Key must be KeySize bytes, zeroed before the first call and then passed back unchanged, because
// it records where the search continues.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_NEXT_FILE)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                                 EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                                 EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_INFO)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *InformationType,
                                            UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_INFO)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *InformationType,
                                            UINTN BufferSize, CONST VOID *Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Four bytes of padding follow, since ParentHandle needs 8-byte alignment and so starts at 56.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48);
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetInfo) == 64);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
