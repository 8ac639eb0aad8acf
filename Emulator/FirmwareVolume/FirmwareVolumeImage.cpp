// Firmware volume images; see FirmwareVolumeImage.h.
#include "FirmwareVolume/FirmwareVolumeImage.h"

#include "Core/Guid.h"
#include "Core/LittleEndian.h"

#include <cstring>

namespace Emulator {

namespace {

// The block map has a variable length, so the header's fixed part ends where the map begins.
constexpr size_t VolumeHeaderFixed = OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);  // 56
// The three state bits a completely written file has set, seen with erase polarity removed: 0x07.
constexpr uint8_t ValidState = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

// Writes Width bytes in little-endian order whatever the host's order is. Width 3 serves the
// 24-bit size fields: 0x012345 becomes 45 23 01. Out must already reach At + Width, because
// nothing is grown here.
template <class Value>
void Put(std::vector<uint8_t> &Out, size_t At, Value Number, size_t Width = sizeof(Value)) {
  for (size_t Byte = 0; Byte < Width; Byte++) Out[At + Byte] = uint8_t(uint64_t(Number) >> (8 * Byte));
}

// The sum wraps modulo 256, which is what the file checksums rely on.
uint8_t Sum8(std::span<const uint8_t> Bytes) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Bytes) Sum = uint8_t(Sum + Byte);
  return Sum;
}

// Adds little-endian 16-bit words modulo 65536. An odd last byte would be left out, which is why
// ReadVolume insists on an even header length.
uint16_t Sum16(std::span<const uint8_t> Bytes) {
  uint16_t Sum = 0;
  for (size_t At = 0; At + 1 < Bytes.size(); At += 2) Sum = uint16_t(Sum + LittleEndian::Reader(Bytes).U16(At));
  return Sum;
}

// The caller must have checked that 16 bytes lie at At; the copy avoids any need for alignment.
EFI_GUID GuidAt(std::span<const uint8_t> Bytes, size_t At) {
  EFI_GUID Guid;
  std::memcpy(&Guid, &Bytes[At], sizeof(Guid));
  return Guid;
}

std::string Hex(uint64_t Value) {
  // The longest result is 0x, 16 digits and the terminator, 19 characters.
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// The header checksum of an FFS file header: the byte that makes the header sum to zero with
// the state and the data checksum counted as zero.
uint8_t HeaderChecksum(std::span<const uint8_t> Header) {
  // The excluded bytes are subtracted from the sum instead of being zeroed, so the header can stay
  // read-only. For a large file the span must cover the longer header, so that the extended size
  // is summed too.
  uint8_t Sum = Sum8(Header);
  Sum = uint8_t(Sum - Header[OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck)]);
  Sum = uint8_t(Sum - Header[OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1]);
  Sum = uint8_t(Sum - Header[OFFSET_OF(EFI_FFS_FILE_HEADER, State)]);
  // A sum of 0x30 gives 0xD0; a sum of 0 gives 0x100, which the cast turns back into 0.
  return uint8_t(0x100 - Sum);
}

// Reads one file at Offset (8-byte aligned, header inside the volume). Size is the file's
// length, header included.
bool ReadFile(std::span<const uint8_t> Volume, size_t Offset, bool ErasedHigh, VolumeContents Contents,
              VolumeFile &File, size_t &Size, std::string &Error) {
  // Rest reaches to the end of the volume, so each size below is checked against the space that is
  // really left.
  const std::span<const uint8_t> Rest = Volume.subspan(Offset);
  File.Offset = Offset;
  File.Name = GuidAt(Rest, 0);
  File.Type = Rest[OFFSET_OF(EFI_FFS_FILE_HEADER, Type)];
  File.Attributes = Rest[OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes)];
  const uint8_t RawState = Rest[OFFSET_OF(EFI_FFS_FILE_HEADER, State)];
  // With erase polarity 1 a bit counts as set when it is cleared in the image: raw 0xF8 becomes
  // 0x07. After this step one set of tests serves both polarities.
  File.State = ErasedHigh ? uint8_t(~RawState) : RawState;
  const std::string Where = "file " + GuidText(File.Name) + " at " + Hex(Offset) + ": ";
  size_t HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
  Size = LittleEndian::Reader(Rest).U24(OFFSET_OF(EFI_FFS_FILE_HEADER, Size));
  if (File.Attributes & FFS_ATTRIB_LARGE_FILE) {
    HeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
    // The caller vouches only for the short header, so the longer one is checked before its size
    // field is read.
    if (Rest.size() < HeaderSize) {
      Error = Where + "the large-file header runs past the end of the volume";
      return false;
    }
    const uint64_t Extended = LittleEndian::Reader(Rest).U64(OFFSET_OF(EFI_FFS_FILE_HEADER2, ExtendedSize));
    // An oversized value is replaced by one just past the limit, so that it cannot be cut down to
    // a plausible size where size_t is narrower than 64 bits. The next check then refuses it.
    Size = Extended > Rest.size() ? Rest.size() + 1 : size_t(Extended);
  }
  // The lower bound keeps the data length from wrapping and also guarantees that ReadVolume moves
  // forward after each file. Even a deleted file must pass, since its size leads to the next one.
  if (Size < HeaderSize || Size > Rest.size()) {
    Error = Where + "its size " + Hex(Size) + " is below its header or past the end of the volume";
    return false;
  }
  // A file whose header was never completed, or that was deleted, takes its space but is not
  // there; its checksums are not looked at.
  File.Present = (File.State & EFI_FILE_DATA_VALID) != 0 &&
                 (File.State & (EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID)) == 0 &&
                 (File.State & EFI_FILE_HEADER_VALID) != 0;
  const std::span<const uint8_t> Header = Rest.first(HeaderSize);
  const std::span<const uint8_t> Data = Rest.subspan(HeaderSize, Size - HeaderSize);
  if (File.Present) {
    if (Header[OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck)] != HeaderChecksum(Header)) {
      Error = Where + "the header checksum is wrong";
      return false;
    }
    const uint8_t FileChecksum = Header[OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1];
    // With the checksum attribute the data and this byte must sum to zero: data 01 02 needs FD.
    // Without it the byte must hold the fixed value and the data goes unverified.
    if ((File.Attributes & FFS_ATTRIB_CHECKSUM) ? uint8_t(Sum8(Data) + FileChecksum) != 0
                                                : FileChecksum != FFS_FIXED_CHECKSUM) {
      Error = Where + "the data checksum is wrong";
      return false;
    }
  }
  // Set in both modes and counted from the start of the volume, so a caller using Located can cut
  // the data out of its own image.
  File.DataOffset = Offset + HeaderSize;
  File.DataSize = Data.size();
  if (Contents == VolumeContents::Copied) File.Data.assign(Data.begin(), Data.end());
  if (File.Present && HasSections(File.Type)) {
    // The parsed list is thrown away; it is built only so that a present file with malformed
    // sections makes the whole volume fail here, with the file named in the error.
    std::vector<FirmwareSection> Sections;
    std::string Problem;
    if (!ParseSections(Data, Sections, Problem)) {
      Error = Where + Problem;
      return false;
    }
  }
  return true;
}

}  // namespace

// The offsets it records are relative to Stream. An empty stream is valid and has no sections; on
// failure the list holds the sections read before the bad one.
bool ParseSections(std::span<const uint8_t> Stream, std::vector<FirmwareSection> &Sections, std::string &Error) {
  Sections.clear();
  size_t Offset = 0;
  while (Offset < Stream.size()) {
    // Offset is below the stream's size here, so this is at least 1 and cannot wrap.
    size_t Remaining = Stream.size() - Offset;
    if (Remaining < 4) {
      Error = "section header at offset " + std::to_string(Offset) + " is cut short";
      return false;
    }
    size_t Size = LittleEndian::Reader(Stream).U24(Offset);
    size_t Header = 4;
    if (Size == 0xFFFFFF) {
      // Large section: the real size follows the common header.
      if (Remaining < 8) {
        Error = "large section header at offset " + std::to_string(Offset) + " is cut short";
        return false;
      }
      Size = LittleEndian::Reader(Stream).U32(Offset + 4);
      Header = 8;
    }
    // Requiring at least the header's length keeps the data size from wrapping and makes each
    // round advance, so a size of 0 cannot loop forever.
    if (Size < Header || Size > Remaining) {
      Error = "section at offset " + std::to_string(Offset) + " has a length outside the file";
      return false;
    }
    // The type is the fourth byte of the common header. A 13-byte section at offset 0 is recorded
    // with offset 4 and size 9, and the next one starts at 16.
    Sections.push_back({Stream[Offset + 3], Offset + Header, Size - Header});
    // The next section starts on a 4-byte boundary; padding past the end ends the stream.
    Offset += (Size + 3) & ~size_t{3};
  }
  return true;
}

std::vector<uint8_t> BuildSectionStream(
    const std::vector<std::pair<EFI_SECTION_TYPE, std::vector<uint8_t>>> &Sections) {
  std::vector<uint8_t> Stream;
  for (const auto &[Type, Data] : Sections) {
    // Padding goes in front of a section, not behind it, so the stream ends with the last
    // section's data and has no trailing filler.
    Stream.resize((Stream.size() + 3) & ~size_t{3}, 0);
    size_t Size = Data.size() + 4;
    // A size of 0xFFFFFF is itself the marker for the large form, so it must already use the long
    // header: 0xFFFFFB data bytes are the first such case.
    const bool Large = Size >= 0xFFFFFF;
    if (Large) Size = Data.size() + 8;
    const size_t At = Stream.size();
    Stream.resize(At + (Large ? 8 : 4));
    // The 24-bit field holds either the size or the marker; the type then fills the fourth byte.
    Put(Stream, At, Large ? 0xFFFFFFu : uint32_t(Size), 3);
    Stream[At + 3] = Type;
    if (Large) Put(Stream, At + 4, uint32_t(Size));
    Stream.insert(Stream.end(), Data.begin(), Data.end());
  }
  return Stream;
}

// Raw files are arbitrary bytes and pad files are filler, so neither may be parsed as sections.
bool HasSections(EFI_FV_FILETYPE Type) { return Type != EFI_FV_FILETYPE_RAW && Type != EFI_FV_FILETYPE_FFS_PAD; }

// Checks the header from its fixed fields outward and then walks the files. On failure Volume may
// hold what was read up to that point, so it counts only when the result is true.
bool ReadVolume(std::span<const uint8_t> Bytes, VolumeImage &Volume, std::string &Error, VolumeContents Contents) {
  Volume = {};
  // The smallest header is 72 bytes: 56 fixed, one block run and the zero entry. After this check
  // the fixed fields can be read without further bounds tests.
  if (Bytes.size() < VolumeHeaderFixed + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    Error = "too short for a firmware volume header (" + std::to_string(Bytes.size()) + " bytes)";
    return false;
  }
  if (LittleEndian::Reader(Bytes).U32(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Signature)) != EFI_FVH_SIGNATURE) {
    Error = "no firmware volume signature \"_FVH\" at offset 0x28";
    return false;
  }
  Volume.FileSystem = GuidAt(Bytes, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid));
  Volume.Length = LittleEndian::Reader(Bytes).U64(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  Volume.Attributes = LittleEndian::Reader(Bytes).U32(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Attributes));
  const size_t HeaderLength = LittleEndian::Reader(Bytes).U16(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  const size_t ExtHeaderOffset =
      LittleEndian::Reader(Bytes).U16(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  const uint8_t Revision = Bytes[OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Revision)];
  if (Revision != EFI_FVH_REVISION) {
    Error = "header revision " + std::to_string(Revision) + " is not 2";
    return false;
  }
  if (!SameGuid(Volume.FileSystem, gEfiFirmwareFileSystem2Guid) &&
      !SameGuid(Volume.FileSystem, gEfiFirmwareFileSystem3Guid)) {
    Error = "file system " + GuidText(Volume.FileSystem) + " is not a firmware file system";
    return false;
  }
  // The order matters: the length is tied to the bytes given first, then the header to the length,
  // so the spans taken below stay inside. The header must hold at least one run and the end entry.
  if (Volume.Length > Bytes.size() || HeaderLength > Volume.Length ||
      HeaderLength < VolumeHeaderFixed + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY) || HeaderLength % 2 != 0) {
    Error = "volume length " + Hex(Volume.Length) + " or header length " + Hex(HeaderLength) + " does not fit the " +
            Hex(Bytes.size()) + " bytes given";
    return false;
  }
  // Bytes after the volume's stated length are ignored, so a larger buffer may be passed in.
  const std::span<const uint8_t> Image = Bytes.first(size_t(Volume.Length));
  // The stored checksum is part of the sum, so an intact header adds up to zero.
  if (Sum16(Image.first(HeaderLength)) != 0) {
    Error = "the header checksum is wrong";
    return false;
  }
  // The block map: runs of blocks up to the zero entry, inside the header, covering the volume.
  uint64_t Covered = 0;
  bool Ended = false;
  // The step of 8 is the size of an entry, two 32-bit numbers.
  for (size_t At = VolumeHeaderFixed; At + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= HeaderLength; At += 8) {
    const EFI_FV_BLOCK_MAP_ENTRY Entry{LittleEndian::Reader(Image).U32(At), LittleEndian::Reader(Image).U32(At + 4)};
    if (Entry.NumBlocks == 0 && Entry.Length == 0) {
      Ended = true;
      break;
    }
    if (Entry.NumBlocks == 0 || Entry.Length == 0) {
      Error = "block map entry at " + Hex(At) + " has no blocks or blocks of no size";
      return false;
    }
    // Both factors are below 2^32, so the product cannot wrap; the running total stops before
    // it passes the volume's length.
    const uint64_t Run = uint64_t(Entry.NumBlocks) * Entry.Length;
    // Covered never exceeds the length, so the subtraction cannot wrap. Leaving the loop here
    // keeps Ended false, and the check after the loop reports the error.
    if (Run > Volume.Length - Covered) break;
    Covered += Run;
    Volume.BlockMap.push_back(Entry);
  }
  if (!Ended || Covered != Volume.Length) {
    Error =
        "the block map does not end inside the header or does not cover the volume's " + Hex(Volume.Length) + " bytes";
    return false;
  }
  // Files start after the header, or after the extended header when there is one.
  size_t FilesStart = HeaderLength;
  if (ExtHeaderOffset != 0) {
    // The offset is compared with the image size before it is subtracted from it, which keeps the
    // subtraction from wrapping.
    if (ExtHeaderOffset < HeaderLength || ExtHeaderOffset > Image.size() ||
        Image.size() - ExtHeaderOffset < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)) {
      Error = "the extended header at " + Hex(ExtHeaderOffset) + " is outside the volume";
      return false;
    }
    const size_t ExtSize =
        LittleEndian::Reader(Image).U32(ExtHeaderOffset + OFFSET_OF(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize));
    if (ExtSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || ExtSize > Image.size() - ExtHeaderOffset) {
      Error = "the extended header's size " + Hex(ExtSize) + " is outside the volume";
      return false;
    }
    // The volume's name is the first field of the extended header; without that header the volume
    // has no name.
    Volume.Name = GuidAt(Image, ExtHeaderOffset);
    FilesStart = ExtHeaderOffset + ExtSize;
  }
  const bool ErasedHigh = (Volume.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  const uint8_t Erased = ErasedHigh ? 0xFF : 0x00;
  // File headers lie on 8-byte boundaries counted from the start of the volume: files that could
  // begin at 92 begin at 96.
  for (size_t Offset = (FilesStart + 7) & ~size_t{7}; Offset < Image.size();) {
    // A tail shorter than a file header cannot hold another file, so it ends the walk without an
    // error.
    if (Image.size() - Offset < sizeof(EFI_FFS_FILE_HEADER)) break;
    // A header of erased bytes starts the free space.
    const std::span<const uint8_t> Header = Image.subspan(Offset, sizeof(EFI_FFS_FILE_HEADER));
    // The whole header must be erased. A single other byte makes it a file, which then has to pass
    // ReadFile.
    bool Free = true;
    for (uint8_t Byte : Header) Free = Free && Byte == Erased;
    if (Free) break;
    VolumeFile File;
    size_t Size = 0;
    if (!ReadFile(Image, Offset, ErasedHigh, Contents, File, Size, Error)) return false;
    // Only present files compete for a name. A deleted copy may share its name with its
    // replacement, and pad files are not told apart by name.
    if (File.Present && File.Type != EFI_FV_FILETYPE_FFS_PAD) {
      for (const VolumeFile &Earlier : Volume.Files) {
        if (Earlier.Present && SameGuid(Earlier.Name, File.Name)) {
          Error = "file " + GuidText(File.Name) + " at " + Hex(Offset) + ": a file of that name came before";
          return false;
        }
      }
    }
    // Pad files are dropped, but files that are not present stay in the list, so a user of
    // Volume.Files has to look at Present.
    if (File.Type != EFI_FV_FILETYPE_FFS_PAD) Volume.Files.push_back(std::move(File));
    // A 29-byte file takes up 32 bytes, so after one at 72 the next header is looked for at 104.
    Offset += (Size + 7) & ~size_t{7};
  }
  return true;
}

bool BuildVolume(const std::vector<VolumeFile> &Files, uint32_t BlockSize, const std::optional<EFI_GUID> &Name,
                 std::vector<uint8_t> &Out, std::string &Error) {
  // A power of two shares no bit with the number below it, as 0x1000 and 0xFFF show. Zero is
  // already excluded by the lower bound.
  if (BlockSize < 8 || BlockSize > 0x1000000 || (BlockSize & (BlockSize - 1)) != 0) {
    Error = "block size " + Hex(BlockSize) + " is not a power of two from 8 to 16 MiB";
    return false;
  }
  constexpr size_t HeaderLength = VolumeHeaderFixed + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  // The zero fill does part of the work: the second block map entry becomes the end entry, and the
  // checksum field counts as zero until it is computed at the end.
  std::vector<uint8_t> Volume(HeaderLength, 0);
  if (Name) {
    // The extended header directly follows the block map, so its offset equals the header length.
    Put(Volume, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset), uint16_t(HeaderLength));
    Volume.resize(HeaderLength + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER));
    std::memcpy(&Volume[HeaderLength], &*Name, sizeof(EFI_GUID));
    Put(Volume, HeaderLength + OFFSET_OF(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize),
        uint32_t(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)));
  }
  for (const VolumeFile &File : Files) {
    // The gap between files is filled with 0xFF, the erased value for the polarity set in the
    // attributes below. With a name the first file starts at 96, without one at 72.
    Volume.resize((Volume.size() + 7) & ~size_t{7}, 0xFF);
    // The test uses the short header's size, since the question is whether the file still fits the
    // 24-bit size field with it.
    const bool Large = File.Data.size() + sizeof(EFI_FFS_FILE_HEADER) >= MAX_FFS_SIZE;
    const size_t HeaderSize = Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
    const size_t At = Volume.size();
    Volume.resize(At + HeaderSize, 0);
    std::memcpy(&Volume[At], &File.Name, sizeof(EFI_GUID));
    Volume[At + OFFSET_OF(EFI_FFS_FILE_HEADER, Type)] = File.Type;
    // The large-file bit follows from the actual size, whatever the caller passed, and the
    // checksum bit is set on each file so that its data can be verified on reading.
    Volume[At + OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes)] =
        uint8_t((File.Attributes & ~FFS_ATTRIB_LARGE_FILE) | FFS_ATTRIB_CHECKSUM | (Large ? FFS_ATTRIB_LARGE_FILE : 0));
    // The size counts the header too, just as ReadFile expects it.
    const uint64_t Size = HeaderSize + File.Data.size();
    if (Large) {
      // A large file leaves the 24-bit size at zero; the large-file bit sends the reader to the
      // extended size.
      Put(Volume, At + OFFSET_OF(EFI_FFS_FILE_HEADER, Size), 0u, 3);
      Put(Volume, At + OFFSET_OF(EFI_FFS_FILE_HEADER2, ExtendedSize), Size);
    } else {
      Put(Volume, At + OFFSET_OF(EFI_FFS_FILE_HEADER, Size), uint32_t(Size), 3);
    }
    // Has to come after the name, type, attributes and size, since the sum covers them. The data
    // checksum and the state may follow later because they are left out of it.
    Volume[At + OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck)] =
        HeaderChecksum(std::span<const uint8_t>(Volume).subspan(At, HeaderSize));
    Volume[At + OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1] = uint8_t(0x100 - Sum8(File.Data));
    // Erase polarity 1: the state bits are written by clearing them.
    Volume[At + OFFSET_OF(EFI_FFS_FILE_HEADER, State)] = uint8_t(~ValidState);
    Volume.insert(Volume.end(), File.Data.begin(), File.Data.end());
  }
  // Rounds up to whole blocks: 5000 bytes with blocks of 4096 give 8192, which is 2 blocks.
  const uint64_t Length = (uint64_t(Volume.size()) + BlockSize - 1) / BlockSize * BlockSize;
  // The block map stores the number of blocks in 32 bits.
  if (Length / BlockSize > 0xFFFFFFFF) {
    Error = "the volume needs more than 2^32 blocks";
    return false;
  }
  // The rest of the last block is left erased, so ReadVolume takes it for free space and stops
  // there.
  Volume.resize(size_t(Length), 0xFF);
  std::memcpy(&Volume[OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid)], &gEfiFirmwareFileSystem2Guid,
              sizeof(EFI_GUID));
  Put(Volume, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength), Length);
  Put(Volume, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Signature), uint32_t(EFI_FVH_SIGNATURE));
  Put(Volume, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Attributes),
      uint32_t(EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY |
               EFI_FVB2_ALIGNMENT_8));
  Put(Volume, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), uint16_t(HeaderLength));
  Volume[OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Revision)] = EFI_FVH_REVISION;
  // A single run of equal blocks covers the whole volume, as ReadVolume demands of the block map.
  Put(Volume, VolumeHeaderFixed, uint32_t(Length / BlockSize));
  Put(Volume, VolumeHeaderFixed + 4, BlockSize);
  // Must be the last header write, because the sum covers all the fields above. Adding this value
  // brings the 16-bit sum of the header to zero.
  Put(Volume, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Checksum),
      uint16_t(0x10000 - Sum16(std::span<const uint8_t>(Volume).first(HeaderLength))));
  // Out is touched only here, so a failed build leaves the caller's bytes unchanged.
  Out = std::move(Volume);
  return true;
}

// Reads 16-bit units up to a zero unit or the end of the section, so a missing terminator does no
// harm and an odd last byte is dropped.
std::string InterfaceText(std::span<const uint8_t> Section) {
  std::string Text;
  for (size_t At = 0; At + 1 < Section.size(); At += 2) {
    const uint16_t Unit = LittleEndian::Reader(Section).U16(At);
    if (Unit == 0) break;
    // Printable ASCII passes through. The quote and the backslash are escaped as well, so the
    // result can stand between quotes and an escape cannot be mistaken for text.
    if (Unit >= 0x20 && Unit < 0x7F && Unit != '"' && Unit != '\\') {
      Text += char(Unit);
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\u%04X", Unit);
      Text += Escape;
    }
  }
  return Text;
}

std::string FileTypeName(EFI_FV_FILETYPE Type) {
  switch (Type) {
    case EFI_FV_FILETYPE_RAW: return "raw";
    case EFI_FV_FILETYPE_FREEFORM: return "freeform";
    case EFI_FV_FILETYPE_SECURITY_CORE: return "security core";
    case EFI_FV_FILETYPE_PEI_CORE: return "PEI core";
    case EFI_FV_FILETYPE_DXE_CORE: return "DXE core";
    case EFI_FV_FILETYPE_PEIM: return "PEIM";
    case EFI_FV_FILETYPE_DRIVER: return "driver";
    case EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER: return "PEIM and driver";
    case EFI_FV_FILETYPE_APPLICATION: return "application";
    case EFI_FV_FILETYPE_MM: return "MM";
    case EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE: return "firmware volume image";
    case EFI_FV_FILETYPE_FFS_PAD: return "pad";
    // An unlisted type still gets a readable text that tells it from others: 0xC0 gives "type
    // 0xC0".
    default: return "type " + Hex(Type);
  }
}

// Like FileTypeName, falls back to the number in hexadecimal for a type without a name here.
std::string SectionTypeName(EFI_SECTION_TYPE Type) {
  switch (Type) {
    case EFI_SECTION_COMPRESSION: return "compression";
    case EFI_SECTION_GUID_DEFINED: return "GUID-defined";
    case EFI_SECTION_PE32: return "PE32";
    case EFI_SECTION_PIC: return "PIC";
    case EFI_SECTION_TE: return "TE";
    case EFI_SECTION_DXE_DEPEX: return "DXE dependency";
    case EFI_SECTION_VERSION: return "version";
    case EFI_SECTION_USER_INTERFACE: return "user interface";
    case EFI_SECTION_FIRMWARE_VOLUME_IMAGE: return "firmware volume image";
    case EFI_SECTION_FREEFORM_SUBTYPE_GUID: return "freeform subtype";
    case EFI_SECTION_RAW: return "raw";
    case EFI_SECTION_PEI_DEPEX: return "PEI dependency";
    default: return "type " + Hex(Type);
  }
}

}  // namespace Emulator
