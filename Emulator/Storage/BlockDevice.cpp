// EFI_BLOCK_IO_PROTOCOL and EFI_DISK_IO_PROTOCOL over a BlockDevice, and the image-file disk.
#include "Storage/BlockDevice.h"

#include "DevicePath/DevicePathText.h"

#include <Protocol/DevicePath.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Emulator::Storage {

// Serves firmware's block I/O and disk I/O calls from an image file on the host. A call enters
// through a static thunk, which finds the owning device from the interface pointer, and passes a
// media and range check before it reaches the virtual Read or Write in whole blocks. Disk I/O
// requests name byte ranges and are first cut at block boundaries. Both protocols share one media
// record whose address sits in the block I/O table, so firmware sees changes to it directly.
// DiskDevice::Create fills that record from the image before it installs the protocols.
BlockDevice::BlockDevice()
    : mBlock{{.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3,
              .Media = &mMedia,
              .Reset = BlockReset,
              .ReadBlocks = BlockRead,
              .WriteBlocks = BlockWrite,
              .FlushBlocks = BlockFlush},
             this},
      mDisk{{.Revision = EFI_DISK_IO_PROTOCOL_REVISION, .ReadDisk = DiskRead, .WriteDisk = DiskWrite}, this} {
  // MediaPresent and LastBlock keep their zero values here, so non-empty requests end in
  // EFI_NO_MEDIA until the subclass describes its medium. IoAlign 0 means that caller buffers need
  // no particular alignment.
  mMedia.MediaId = 1;
  mMedia.BlockSize = 512;
  mMedia.IoAlign = 0;
  mMedia.LogicalBlocksPerPhysicalBlock = 1;
}

// The order of the tests decides which error a caller sees: a missing medium hides a stale media
// id, and both hide bad arguments.
EFI_STATUS BlockDevice::CheckRequest(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer) const {
  if (!mMedia.MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != mMedia.MediaId) return EFI_MEDIA_CHANGED;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (BufferSize % mMedia.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  const uint64_t Blocks = BufferSize / mMedia.BlockSize;
  // Lba is tested first so that the subtraction cannot wrap, and comparing block counts avoids an
  // overflow in Lba + Blocks. With LastBlock 99 and Lba 98, two blocks pass and three are refused.
  if (Lba > mMedia.LastBlock || Blocks > mMedia.LastBlock - Lba + 1) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  // An empty read succeeds on a current medium whatever Lba and Buffer are, so a null buffer is
  // accepted here although CheckRequest refuses it.
  if (BufferSize == 0 && mMedia.MediaPresent && MediaId == mMedia.MediaId) return EFI_SUCCESS;
  if (EFI_STATUS Status = CheckRequest(MediaId, Lba, BufferSize, Buffer); EFI_ERROR(Status)) return Status;
  return Read(Lba, std::span(static_cast<uint8_t *>(Buffer), BufferSize));
}

EFI_STATUS BlockDevice::WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  // Write protection comes before the empty-request and media-id tests, so even a zero-length
  // write to a read-only medium is refused. WriteDisk differs: CheckDiskRequest looks at the media
  // id first.
  if (mMedia.MediaPresent && mMedia.ReadOnly) return EFI_WRITE_PROTECTED;
  if (BufferSize == 0 && mMedia.MediaPresent && MediaId == mMedia.MediaId) return EFI_SUCCESS;
  if (EFI_STATUS Status = CheckRequest(MediaId, Lba, BufferSize, Buffer); EFI_ERROR(Status)) return Status;
  return Write(Lba, std::span(static_cast<const uint8_t *>(Buffer), BufferSize));
}

// Disk I/O: byte ranges, done as whole-block transfers with a bounce buffer for the partial
// blocks at either end.
namespace {

// Splits [Offset, Offset + Size) at block boundaries: a run of whole blocks goes to
// Whole(Lba, Done, Length), a part of one block to Partial(Lba, Within, Done, Length), in order;
// Done is how far into the range the piece starts. Stops at the first error.
template <typename WholeBlocks, typename PartBlock>
EFI_STATUS SplitAtBlocks(uint32_t BlockSize, uint64_t Offset, size_t Size, WholeBlocks Whole, PartBlock Partial) {
  // With 512-byte blocks, Offset 500 and Size 1100, this gives Partial(0, 500, 0, 12), then
  // Whole(1, 12, 1024), then Partial(3, 0, 1036, 64). An empty range calls neither function and
  // succeeds.
  for (size_t Done = 0; Done < Size;) {
    const uint64_t At = Offset + Done, Lba = At / BlockSize, Within = At % BlockSize;
    const size_t Part = size_t(std::min<uint64_t>(BlockSize - Within, Size - Done));
    if (Within == 0 && Part == BlockSize) {
      // The division drops the tail that does not fill a block, so one call covers the longest
      // possible run and the tail comes back as a partial piece in the next round.
      const size_t Length = (Size - Done) / BlockSize * BlockSize;
      if (EFI_STATUS Status = Whole(Lba, Done, Length); EFI_ERROR(Status)) return Status;
      Done += Length;
      continue;
    }
    if (EFI_STATUS Status = Partial(Lba, size_t(Within), Done, Part); EFI_ERROR(Status)) return Status;
    Done += Part;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS BlockDevice::CheckDiskRequest(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, const VOID *Buffer,
                                         bool Writing) const {
  if (!mMedia.MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != mMedia.MediaId) return EFI_MEDIA_CHANGED;
  if (Writing && mMedia.ReadOnly) return EFI_WRITE_PROTECTED;
  if (Buffer == nullptr && BufferSize != 0) return EFI_INVALID_PARAMETER;
  // LastBlock is an inclusive index, hence the + 1 to get the size of the medium in bytes.
  const uint64_t Size = (mMedia.LastBlock + 1) * mMedia.BlockSize;
  // Testing Offset first keeps Size - Offset from wrapping. An empty request exactly at the end of
  // the medium passes.
  if (Offset > Size || BufferSize > Size - Offset) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::ReadDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer) {
  if (EFI_STATUS Status = CheckDiskRequest(MediaId, Offset, BufferSize, Buffer, false); EFI_ERROR(Status))
    return Status;
  auto *Out = static_cast<uint8_t *>(Buffer);
  // One bounce block is enough, because each partial piece is copied out before the next one is
  // read.
  std::vector<uint8_t> Block(mMedia.BlockSize);
  return SplitAtBlocks(
      mMedia.BlockSize, Offset, BufferSize,
      // Whole blocks go straight into the caller's buffer.
      [&](EFI_LBA Lba, size_t Done, size_t Length) -> EFI_STATUS { return Read(Lba, std::span(Out + Done, Length)); },
      [&](EFI_LBA Lba, size_t Within, size_t Done, size_t Length) -> EFI_STATUS {
        if (EFI_STATUS Status = Read(Lba, Block); EFI_ERROR(Status)) return Status;
        std::memcpy(Out + Done, Block.data() + Within, Length);
        return EFI_SUCCESS;
      });
}

// Pieces are written in ascending order with no rollback: when a later piece fails, the earlier
// ones stay changed on the medium.
EFI_STATUS BlockDevice::WriteDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer) {
  if (EFI_STATUS Status = CheckDiskRequest(MediaId, Offset, BufferSize, Buffer, true); EFI_ERROR(Status)) return Status;
  const auto *In = static_cast<const uint8_t *>(Buffer);
  std::vector<uint8_t> Block(mMedia.BlockSize);
  return SplitAtBlocks(
      mMedia.BlockSize, Offset, BufferSize,
      [&](EFI_LBA Lba, size_t Done, size_t Length) -> EFI_STATUS { return Write(Lba, std::span(In + Done, Length)); },
      // A partial block: read, patch, write back.
      [&](EFI_LBA Lba, size_t Within, size_t Done, size_t Length) -> EFI_STATUS {
        // The whole block has to be loaded first, since Write takes full blocks and the bytes
        // around the patched part must survive.
        if (EFI_STATUS Status = Read(Lba, Block); EFI_ERROR(Status)) return Status;
        std::memcpy(Block.data() + Within, In + Done, Length);
        return Write(Lba, Block);
      });
}

// The protocol thunks: each interface is the first member of a header naming its device.
EFI_STATUS EFIAPI BlockDevice::BlockReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
  // No device state needs restarting, so the verification flag is ignored and a reset succeeds
  // even without a medium.
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
EFI_STATUS EFIAPI BlockDevice::BlockRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                         VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // The owner is found through the interface pointer itself, so This must be the table embedded in
  // the device, as BlockIo() returns it; a copy of the table alone has no owner beside it.
  return OwnerOf<BlockDevice>(This)->ReadBlocks(MediaId, Lba, BufferSize, Buffer);
}
EFI_STATUS EFIAPI BlockDevice::BlockWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                          VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return OwnerOf<BlockDevice>(This)->WriteBlocks(MediaId, Lba, BufferSize, Buffer);
}
EFI_STATUS EFIAPI BlockDevice::BlockFlush(EFI_BLOCK_IO_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  BlockDevice *Owner = OwnerOf<BlockDevice>(This);
  if (!Owner->mMedia.MediaPresent) return EFI_NO_MEDIA;
  return Owner->Flush();
}
EFI_STATUS EFIAPI BlockDevice::DiskRead(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                        VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return OwnerOf<BlockDevice>(This)->ReadDisk(MediaId, Offset, BufferSize, Buffer);
}
EFI_STATUS EFIAPI BlockDevice::DiskWrite(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                         VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return OwnerOf<BlockDevice>(This)->WriteDisk(MediaId, Offset, BufferSize, Buffer);
}

// Everything that can be wrong with the options or the image is checked before the platform takes
// the device over. Until then the unique_ptr owns it, and an early return closes the file through
// the destructor.
DiskDevice *DiskDevice::Create(Platform &Machine, const DiskOptions &Options, std::string &Error) {
  // A power of two has a single bit set, so ANDing it with itself minus one gives zero: 4096
  // passes, while 1536 leaves 1024 and is refused.
  if (Options.BlockSize < 512 || (Options.BlockSize & (Options.BlockSize - 1)) != 0) {
    Error = "block size must be a power of two from 512 on";
    return nullptr;
  }
  // The conversion serves purely as a validity check; its text is thrown away.
  if (!DevicePathToText(Options.DevicePath)) {
    Error = "malformed device path";
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<DiskDevice> Disk(new DiskDevice());
  Disk->mFile = ::open(Options.Image.c_str(), (Options.ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (Disk->mFile < 0) {
    Error = "cannot open image " + Options.Image.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat About {};
  // Requiring at least one full block keeps mBlocks above zero, without which LastBlock would wrap
  // around below.
  if (::fstat(Disk->mFile, &About) != 0 || !S_ISREG(About.st_mode) || uint64_t(About.st_size) < Options.BlockSize) {
    Error = "image " + Options.Image.string() + " is not a file of at least one block";
    return nullptr;
  }
  // A partial block at the end of the image is not part of the disk.
  Disk->mBlocks = uint64_t(About.st_size) / Options.BlockSize;
  EFI_BLOCK_IO_MEDIA &Media = Disk->Media();
  Media.RemovableMedia = Options.Removable;
  Media.MediaPresent = Options.MediaPresent;
  Media.ReadOnly = Options.ReadOnly;
  Media.BlockSize = Options.BlockSize;
  // An image of 1,000,000 bytes with 512-byte blocks has 1953 blocks, so LastBlock is 1952 and the
  // last 64 bytes cannot be reached.
  Media.LastBlock = Disk->mBlocks - 1;
  // The device keeps its own copy because the protocol is installed on this vector's storage;
  // resizing it later would leave firmware with a dangling pointer.
  Disk->mDevicePath = Options.DevicePath;

  DiskDevice &Device = Machine.AddService(std::move(Disk));
  // The null handle asks the first installation for a new handle; the next two add their protocols
  // to that same one.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Machine.InstallProtocol(Handle, gEfiDevicePathProtocolGuid, Device.mDevicePath.data());
  if (!EFI_ERROR(Status)) Status = Machine.InstallProtocol(Handle, gEfiBlockIoProtocolGuid, Device.BlockIo());
  if (!EFI_ERROR(Status)) Status = Machine.InstallProtocol(Handle, gEfiDiskIoProtocolGuid, Device.DiskIo());
  if (EFI_ERROR(Status)) {
    Error = "cannot install the disk's protocols";
    return nullptr;
  }
  Device.mHandle = Handle;
  return &Device;
}

DiskDevice::~DiskDevice() {
  if (mFile >= 0) ::close(mFile);
}

void DiskDevice::SetMediaPresent(bool Present) {
  // The id moves on only when a medium goes in after being out, so repeated calls with true change
  // nothing. Starting from id 1, taking the medium out and putting it back gives 2, and requests
  // still carrying 1 get EFI_MEDIA_CHANGED.
  if (Present && !Media().MediaPresent) Media().MediaId++;
  Media().MediaPresent = Present;
}

// The condition groups as (fsync succeeded or read-only), so a failing fsync is ignored on a
// read-only disk, which has no writes to lose.
EFI_STATUS DiskDevice::Flush() { return ::fsync(mFile) == 0 || Media().ReadOnly ? EFI_SUCCESS : EFI_DEVICE_ERROR; }

namespace {

// Moves all of Bytes from or to the image at Offset with Io (pread or pwrite), going on after a
// short transfer or an interruption.
template <typename Byte, typename FileIo>
EFI_STATUS TransferAll(int File, off_t Offset, std::span<Byte> Bytes, FileIo Io) {
  for (size_t Done = 0; Done < Bytes.size();) {
    ssize_t Moved = Io(File, Bytes.data() + Done, Bytes.size() - Done, Offset + off_t(Done));
    if (Moved < 0 && errno == EINTR) continue;
    // Zero bytes moved counts as a failure too: pread returns it at the end of the file, for
    // instance when the image was shortened after opening, and looping on would never finish.
    if (Moved <= 0) return EFI_DEVICE_ERROR;
    Done += size_t(Moved);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS DiskDevice::Read(EFI_LBA Lba, std::span<uint8_t> Bytes) {
  // The block number becomes a byte offset, for example block 3 of 512 bytes at 1536. Passing the
  // offset to pread leaves the descriptor's file position out of play.
  return TransferAll(mFile, off_t(Lba * Media().BlockSize), Bytes, ::pread);
}

EFI_STATUS DiskDevice::Write(EFI_LBA Lba, std::span<const uint8_t> Bytes) {
  return TransferAll(mFile, off_t(Lba * Media().BlockSize), Bytes, ::pwrite);
}

std::vector<uint8_t> StandaloneDiskPath(std::string_view Interface, uint32_t Index) {
  std::string I = std::to_string(Index);
  std::string Text;
  // For "ata", bit 1 of Index picks the channel and bit 0 the drive: 0 is primary master, 1
  // primary slave, 2 secondary master and 3 secondary slave. For "nvme" the index is raised by one
  // because namespace ids start at 1.
  if (Interface == "ata")
    Text = "PciRoot(0x0)/Pci(0x1,0x1)/Ata(" + std::string(Index & 2 ? "Secondary" : "Primary") + "," +
           (Index & 1 ? "Slave" : "Master") + ",0x0)";
  else if (Interface == "ahci")
    Text = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(" + I + ",0xFFFF,0x0)";
  else if (Interface == "scsi")
    Text = "PciRoot(0x0)/Pci(0x3,0x0)/Scsi(" + I + ",0x0)";
  else if (Interface == "usb")
    Text = "PciRoot(0x0)/Pci(0x14,0x0)/USB(" + I + ",0x0)";
  else if (Interface == "nvme")
    Text = "PciRoot(0x0)/Pci(0x4,0x0)/NVMe(" + std::to_string(Index + 1) + ",00-00-00-00-00-00-00-00)";
  else if (Interface == "sd")
    Text = "PciRoot(0x0)/Pci(0x5,0x0)/SD(" + I + ")";
  else if (Interface == "virtio")
    Text = "PciRoot(0x0)/Pci(0x6," + I + ")";
  else {
    // Any other interface name lands here as well. The index becomes four bytes of vendor data,
    // lowest byte first, so 258 is written as 02010000.
    char Data[16];
    std::snprintf(Data, sizeof(Data), "%02X%02X%02X%02X", Index & 0xFF, (Index >> 8) & 0xFF, (Index >> 16) & 0xFF,
                  Index >> 24);
    Text = "VenHw(5B8E4A36-9D15-4C2B-8E61-0C3F7A2D9B14," + std::string(Data) + ")";
  }
  auto Path = DevicePathFromText(Text);
  // Text that does not parse gives an empty vector, so callers have to test for that.
  return Path ? *Path : std::vector<uint8_t>{};
}

}  // namespace Emulator::Storage
