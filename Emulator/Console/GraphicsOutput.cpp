// The graphics output device; see GraphicsOutput.h.
#include "Console/GraphicsOutput.h"
#include "Core/ProtocolInstance.h"

#include "Core/Platform.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace Emulator {

namespace {

EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  GraphicsOutputDevice *Owner = GraphicsOutputDevice::FromProtocol(This);
  return Owner ? Owner->QueryMode(ModeNumber, SizeOfInfo, Info) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI GopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  GraphicsOutputDevice *Owner = GraphicsOutputDevice::FromProtocol(This);
  return Owner ? Owner->SetMode(ModeNumber) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI GopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                         EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                         UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  GraphicsOutputDevice *Owner = GraphicsOutputDevice::FromProtocol(This);
  return Owner ? Owner->Blt(Buffer, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta)
               : EFI_INVALID_PARAMETER;
}

constexpr EFI_GRAPHICS_OUTPUT_PROTOCOL mGraphicsOutputTemplate = {
    .QueryMode = GopQueryMode,
    .SetMode = GopSetMode,
    .Blt = GopBlt,
    .Mode = nullptr,
};

// Largest frame buffer kept: 8192 x 8192 pixels.
constexpr uint64_t MaximumPixels = 8192ULL * 8192ULL;

// Block-transfer pixels are blue, green, red, reserved in memory; a red-green-blue frame buffer
// holds the same colour with red and blue exchanged. The exchange is its own inverse.
constexpr uint32_t ExchangeRedBlue(uint32_t Pixel) {
  return (Pixel & 0xFF00FF00U) | ((Pixel & 0xFFU) << 16) | ((Pixel >> 16) & 0xFFU);
}
static_assert(ExchangeRedBlue(0x00112233U) == 0x00332211U);

}  // namespace

GraphicsOutputDevice::GraphicsOutputDevice(std::vector<GraphicsMode> Modes, uint32_t InitialMode)
    : mModes(std::move(Modes)) {
  if (mModes.empty()) mModes.push_back(GraphicsMode{800, 600});
  mInstance.Protocol = mGraphicsOutputTemplate;
  mInstance.Protocol.Mode = &mMode;
  mInstance.Signature = Signature;
  mInstance.Owner = this;
  mMode.MaxMode = static_cast<UINT32>(mModes.size());
  mMode.Info = &mInfo;
  mMode.SizeOfInfo = sizeof(mInfo);
  Apply(InitialMode < mModes.size() ? InitialMode : 0);
}

GraphicsOutputDevice *GraphicsOutputDevice::FromProtocol(EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol) {
  if (Protocol == nullptr) return nullptr;
  auto *Entry = RecordOf<Instance>(Protocol);
  return Entry->Signature == Signature ? Entry->Owner : nullptr;
}

void GraphicsOutputDevice::FillInformation(uint32_t ModeNumber, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info) const {
  const GraphicsMode &Mode = mModes[ModeNumber];
  Info = {};
  Info.Version = 0;
  Info.HorizontalResolution = Mode.Width;
  Info.VerticalResolution = Mode.Height;
  Info.PixelFormat = Mode.Format;
  if (Mode.Format == PixelBitMask) {
    Info.PixelInformation = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  }
  Info.PixelsPerScanLine = Mode.Width;
}

void GraphicsOutputDevice::Apply(uint32_t ModeNumber) {
  mMode.Mode = ModeNumber;
  FillInformation(ModeNumber, mInfo);
  const GraphicsMode &Mode = mModes[ModeNumber];
  uint64_t Pixels = uint64_t(Mode.Width) * Mode.Height;
  if (Pixels > MaximumPixels) Pixels = MaximumPixels;
  // Fresh pages, black: the old mode's pixels go with their pages.
  mFrameBuffer = FrameMemory(Pixels);
  // A block-transfer-only mode keeps its pixels to itself: no frame buffer is published.
  const bool Published = Mode.Format != PixelBltOnly;
  mMode.FrameBufferBase = Published ? reinterpret_cast<EFI_PHYSICAL_ADDRESS>(mFrameBuffer.Pixels) : 0;
  mMode.FrameBufferSize = Published ? mFrameBuffer.Count * sizeof(uint32_t) : 0;
}

GraphicsOutputDevice::FrameMemory::FrameMemory(size_t PixelCount) {
  if (PixelCount == 0) return;
  // Every pixel is drawn soon (the console paints the whole screen at once), so the pages are
  // made present in one go rather than one fault each.
  void *Pages = mmap(nullptr, PixelCount * sizeof(uint32_t), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (Pages == MAP_FAILED) return;
  Pixels = static_cast<uint32_t *>(Pages);
  Count = PixelCount;
}

GraphicsOutputDevice::FrameMemory &GraphicsOutputDevice::FrameMemory::operator=(FrameMemory &&Other) {
  if (this != &Other) {
    if (Pixels != nullptr) munmap(Pixels, Count * sizeof(uint32_t));
    Pixels = Other.Pixels;
    Count = Other.Count;
    Other.Pixels = nullptr;
    Other.Count = 0;
  }
  return *this;
}

GraphicsOutputDevice::FrameMemory::~FrameMemory() {
  if (Pixels != nullptr) munmap(Pixels, Count * sizeof(uint32_t));
}

std::vector<uint32_t> GraphicsOutputDevice::Picture() const {
  std::vector<uint32_t> Pixels(mFrameBuffer.Pixels, mFrameBuffer.Pixels + mFrameBuffer.Count);
  if (Current().Format == PixelRedGreenBlueReserved8BitPerColor) {
    for (uint32_t &Pixel : Pixels) Pixel = ExchangeRedBlue(Pixel);
  }
  return Pixels;
}

// QueryMode: EFI_INVALID_PARAMETER for a mode beyond MaxMode or null outputs; the information
// comes from the boot-services pool of the active platform (the caller frees it), or
// EFI_OUT_OF_RESOURCES outside any platform.
EFI_STATUS GraphicsOutputDevice::QueryMode(uint32_t ModeNumber, UINTN *SizeOfInfo,
                                           EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (ModeNumber >= mModes.size() || SizeOfInfo == nullptr || Info == nullptr) return EFI_INVALID_PARAMETER;
  Platform *Machine = Platform::Active();
  void *Buffer = Machine != nullptr ? Machine->AllocatePool(EfiBootServicesData, sizeof(**Info)) : nullptr;
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Filled;
  FillInformation(ModeNumber, Filled);
  std::memcpy(Buffer, &Filled, sizeof(Filled));
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer);
  *SizeOfInfo = sizeof(Filled);
  return EFI_SUCCESS;
}

// SetMode: EFI_UNSUPPORTED for a mode beyond MaxMode. Setting a mode clears the frame buffer to
// black, even when it is the current mode.
EFI_STATUS GraphicsOutputDevice::SetMode(uint32_t ModeNumber) {
  if (ModeNumber >= mModes.size()) return EFI_UNSUPPORTED;
  if (Platform *Machine = Platform::Active()) Machine->NoteConsoleChange();
  Apply(ModeNumber);
  if (mObserver) mObserver(ModeNumber);
  return EFI_SUCCESS;
}

// Blt: fills, reads and writes rectangles of the frame buffer. EFI_INVALID_PARAMETER for an
// unknown operation, a missing buffer or a rectangle outside the screen.
EFI_STATUS GraphicsOutputDevice::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
                                     UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                                     UINTN Height, UINTN Delta) {
  if (Operation >= EfiGraphicsOutputBltOperationMax) return EFI_INVALID_PARAMETER;
  if (Width == 0 || Height == 0) return EFI_INVALID_PARAMETER;
  const uint64_t ScreenWidth = Current().Width;
  const uint64_t ScreenHeight = Current().Height;
  if (mFrameBuffer.Count < ScreenWidth * ScreenHeight) return EFI_DEVICE_ERROR;
  auto Inside = [&](UINTN X, UINTN Y) {
    return X <= ScreenWidth && Width <= ScreenWidth - X && Y <= ScreenHeight && Height <= ScreenHeight - Y;
  };
  if (Operation != EfiBltVideoToVideo && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Operation != EfiBltVideoToBltBuffer) {
    if (Platform *Machine = Platform::Active()) Machine->NoteConsoleChange();
  }
  if (Delta == 0) Delta = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  auto Pixel = [&](UINTN X, UINTN Y) -> uint32_t & { return mFrameBuffer.Pixels[Y * ScreenWidth + X]; };
  // Pixels cross between the block-transfer layout and the frame buffer's own format.
  const bool Exchange = Current().Format == PixelRedGreenBlueReserved8BitPerColor;
  auto Convert = [Exchange](uint32_t Value) { return Exchange ? ExchangeRedBlue(Value) : Value; };
  // Blt buffers are addressed in bytes per row (Delta), so rows are found by byte offsets.
  auto BufferPixel = [&](UINTN X, UINTN Y) {
    return reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(reinterpret_cast<uint8_t *>(Buffer) + Y * Delta) + X;
  };
  switch (Operation) {
    case EfiBltVideoFill: {
      if (!Inside(DestinationX, DestinationY)) return EFI_INVALID_PARAMETER;
      uint32_t Value;
      std::memcpy(&Value, Buffer, sizeof(Value));
      Value = Convert(Value);
      // The first row is filled pixel by pixel, the others are copies of it.
      std::fill_n(&Pixel(DestinationX, DestinationY), Width, Value);
      for (UINTN Y = 1; Y < Height; Y++)
        std::memcpy(&Pixel(DestinationX, DestinationY + Y), &Pixel(DestinationX, DestinationY), Width * 4);
      return EFI_SUCCESS;
    }
    case EfiBltVideoToBltBuffer:
      if (!Inside(SourceX, SourceY)) return EFI_INVALID_PARAMETER;
      for (UINTN Y = 0; Y < Height; Y++) {
        // Rows of the buffer need not be aligned: they are copied as bytes.
        auto *Row = reinterpret_cast<uint8_t *>(BufferPixel(DestinationX, DestinationY + Y));
        if (!Exchange) {
          std::memcpy(Row, &Pixel(SourceX, SourceY + Y), Width * 4);
          continue;
        }
        for (UINTN X = 0; X < Width; X++) {
          const uint32_t Value = Convert(Pixel(SourceX + X, SourceY + Y));
          std::memcpy(Row + 4 * X, &Value, 4);
        }
      }
      return EFI_SUCCESS;
    case EfiBltBufferToVideo:
      if (!Inside(DestinationX, DestinationY)) return EFI_INVALID_PARAMETER;
      for (UINTN Y = 0; Y < Height; Y++) {
        const auto *Row = reinterpret_cast<const uint8_t *>(BufferPixel(SourceX, SourceY + Y));
        if (!Exchange) {
          std::memcpy(&Pixel(DestinationX, DestinationY + Y), Row, Width * 4);
          continue;
        }
        for (UINTN X = 0; X < Width; X++) {
          uint32_t Value;
          std::memcpy(&Value, Row + 4 * X, 4);
          Pixel(DestinationX + X, DestinationY + Y) = Convert(Value);
        }
      }
      return EFI_SUCCESS;
    case EfiBltVideoToVideo: {
      if (!Inside(SourceX, SourceY) || !Inside(DestinationX, DestinationY)) return EFI_INVALID_PARAMETER;
      // Overlapping rectangles: rows are copied in the order that reads each before it is
      // overwritten, and memmove takes care of the overlap within a row.
      for (UINTN Step = 0; Step < Height; Step++) {
        const UINTN Y = DestinationY > SourceY ? Height - 1 - Step : Step;
        std::memmove(&Pixel(DestinationX, DestinationY + Y), &Pixel(SourceX, SourceY + Y), Width * 4);
      }
      return EFI_SUCCESS;
    }
    default: return EFI_INVALID_PARAMETER;
  }
}

}  // namespace Emulator
