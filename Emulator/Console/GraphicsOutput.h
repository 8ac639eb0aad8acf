// A graphics output device: EFI_GRAPHICS_OUTPUT_PROTOCOL with the video modes a machine lists
// and a frame buffer in host memory. Nothing is shown from the frame buffer; the text consoles
// bound to the device show the machine's screen instead.
#pragma once

#include <Protocol/GraphicsOutput.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Emulator {

struct GraphicsMode {
  uint32_t Width = 0;
  uint32_t Height = 0;
  EFI_GRAPHICS_PIXEL_FORMAT Format = PixelBlueGreenRedReserved8BitPerColor;
  bool operator==(const GraphicsMode &) const = default;
};

class GraphicsOutputDevice {
 public:
  // Modes must not be empty; the device starts in mode InitialMode (0 when out of range).
  GraphicsOutputDevice(std::vector<GraphicsMode> Modes, uint32_t InitialMode = 0);
  GraphicsOutputDevice(const GraphicsOutputDevice &) = delete;
  GraphicsOutputDevice &operator=(const GraphicsOutputDevice &) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol() { return &mInstance.Protocol; }
  static GraphicsOutputDevice *FromProtocol(EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol);

  const std::vector<GraphicsMode> &Modes() const { return mModes; }
  const GraphicsMode &Current() const { return mModes[mMode.Mode]; }
  uint32_t CurrentMode() const { return mMode.Mode; }
  // Called after every successful SetMode, with the new mode (the console driver watches it).
  void SetModeObserver(std::function<void(uint32_t Mode)> Observer) { mObserver = std::move(Observer); }

  // The protocol members. QueryMode's information is allocated from Allocate (boot-services
  // pool when firmware asks; the caller frees it).
  EFI_STATUS QueryMode(uint32_t ModeNumber, UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  EFI_STATUS SetMode(uint32_t ModeNumber);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX,
                 UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

  // The frame buffer as the mode's pixel format lays it out.
  std::span<const uint32_t> FrameBuffer() const { return {mFrameBuffer.Pixels, mFrameBuffer.Count}; }
  // The frame buffer as 0x00RRGGBB words (the block-transfer pixel layout), whatever the format:
  // what a picture or a window shows.
  std::vector<uint32_t> Picture() const;

 private:
  static constexpr uint64_t Signature = 0x54554F5048504152ULL;  // "RAPHPOUT"
  struct Instance {
    EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;  // first: the protocol pointer is the instance
    uint64_t Signature;
    GraphicsOutputDevice *Owner;
  };
  void FillInformation(uint32_t ModeNumber, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info) const;
  void Apply(uint32_t ModeNumber);

  // Frame-buffer memory: anonymous pages mapped for each mode set, which the host hands out
  // zeroed (black) as they are first touched, so that neither start-up nor a mode set has to
  // write every pixel. Count is 0 when no memory could be had.
  struct FrameMemory {
    uint32_t *Pixels = nullptr;
    size_t Count = 0;
    FrameMemory() = default;
    explicit FrameMemory(size_t PixelCount);
    FrameMemory(const FrameMemory &) = delete;
    FrameMemory &operator=(const FrameMemory &) = delete;
    FrameMemory &operator=(FrameMemory &&Other);
    ~FrameMemory();
  };

  Instance mInstance{};
  std::vector<GraphicsMode> mModes;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mMode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mInfo{};
  FrameMemory mFrameBuffer;
  std::function<void(uint32_t)> mObserver;
};

}  // namespace Emulator
