// Firmware volume images: the bytes a flash part holds. A volume is its header (signature
// "_FVH", the firmware file system it holds, its length, attributes, a block map ended by a
// zero entry, and a 16-bit checksum that makes the header's words sum to zero), an optional
// extended header that names it, then FFS files, each on an 8-byte boundary: a 24-byte header
// (32 with the large-file attribute) with the file's name, type, attributes, 24-bit size and
// state, an 8-bit header checksum and a data checksum; a file's data is a stream of sections
// on 4-byte boundaries. The rest of the volume is erased bytes (0xFF in a volume whose erase
// polarity is 1).
//
// ReadVolume checks every length, offset, checksum and count against the bytes it is given
// before it uses them; BuildVolume writes what ReadVolume accepts.
#pragma once

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Emulator {

// The bytes of a volume image, shared by the machine description and the volume services that
// serve its files in place: an image is read from its file once and never copied after that.
using VolumeBytes = std::shared_ptr<const std::vector<uint8_t>>;

// One section of a section stream: its type and where its data lies in the stream.
struct FirmwareSection {
  EFI_SECTION_TYPE Type = 0;
  size_t Offset = 0;  // of the section's data inside the stream
  size_t Size = 0;    // of the section's data
};

// Splits a section stream into its sections; false and Error when a header or a length reaches
// outside the stream.
bool ParseSections(std::span<const uint8_t> Stream, std::vector<FirmwareSection> &Sections, std::string &Error);

// Builds a section stream from (type, data) pairs, for tools and tests.
std::vector<uint8_t> BuildSectionStream(const std::vector<std::pair<EFI_SECTION_TYPE, std::vector<uint8_t>>> &Sections);

// One file of a volume.
struct VolumeFile {
  EFI_GUID Name{};
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_FREEFORM;
  EFI_FFS_FILE_ATTRIBUTES Attributes = 0;
  std::vector<uint8_t> Data;  // the file's contents after its header (a section stream for most types)
  // Filled by ReadVolume:
  size_t Offset = 0;             // of the file header in the volume
  size_t DataOffset = 0;         // of the contents in the volume
  size_t DataSize = 0;           // of the contents
  EFI_FFS_FILE_STATE State = 0;  // with the erase polarity taken out (bits set as written)
  bool Present = true;           // false: deleted, or its header or data never completed
};

struct VolumeImage {
  EFI_GUID FileSystem{};
  uint64_t Length = 0;
  EFI_FVB_ATTRIBUTES_2 Attributes = 0;
  std::vector<EFI_FV_BLOCK_MAP_ENTRY> BlockMap;  // without the zero entry
  std::optional<EFI_GUID> Name;                  // from the extended header
  std::vector<VolumeFile> Files;                 // pad files left out
};

// File types whose data is a section stream (all but raw files and pad files).
bool HasSections(EFI_FV_FILETYPE Type);

// What ReadVolume gives of each file's contents: a copy in VolumeFile::Data, or only their
// place in the volume (DataOffset, DataSize) for a caller that keeps the volume's bytes.
enum class VolumeContents { Copied, Located };

// Reads a volume. False and Error (naming the offset and, for a file, its name) when the
// header, the block map, a file header, a checksum, a size or a section stream is malformed,
// or when two present files share a name.
bool ReadVolume(std::span<const uint8_t> Bytes, VolumeImage &Volume, std::string &Error,
                VolumeContents Contents = VolumeContents::Copied);

// Writes a volume of Files (present, in order) on the second firmware file system with erase
// polarity 1, named Name when given, its size rounded up to whole blocks of BlockSize. Every
// file gets the data-checksum attribute. False and Error when BlockSize is not a power of two
// from 8 to 16 MiB or a file is too large.
bool BuildVolume(const std::vector<VolumeFile> &Files, uint32_t BlockSize, const std::optional<EFI_GUID> &Name,
                 std::vector<uint8_t> &Out, std::string &Error);

// The text of a user-interface section (UCS-2, up to its terminator): ASCII shown as is, other
// characters, quotes and backslashes as \uXXXX.
std::string InterfaceText(std::span<const uint8_t> Section);

// Names of file and section types as a listing prints them ("driver", "PE32", ...).
std::string FileTypeName(EFI_FV_FILETYPE Type);
std::string SectionTypeName(EFI_SECTION_TYPE Type);

}  // namespace Emulator
