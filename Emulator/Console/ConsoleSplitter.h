// The console splitter: the console-out handle of the system table. It carries one simple text
// output that draws on every console output device at once (the graphics consoles and the
// terminals), and, when the machine has graphics output, a graphics output that passes through
// to the first one. Its handle and interfaces stay the same while the devices behind it stop and
// start again, so the system table's console slots remain valid across a video mode change.
//
// Its text modes are those of the first device that every other device can show too, numbered
// as the first device numbers them; when a device joins, it is put into the splitter's current
// text size if it has it, and otherwise the splitter falls back to mode 0.
#pragma once

#include "Console/TextOutput.h"
#include "Core/Platform.h"

#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

#include <vector>

namespace Emulator {

class ConsoleSplitter {
 public:
  // Creates the handle with the text output, and the graphics output pass-through when
  // Graphics is given.
  ConsoleSplitter(Platform &Machine, EFI_GRAPHICS_OUTPUT_PROTOCOL *Graphics);
  ~ConsoleSplitter();
  ConsoleSplitter(const ConsoleSplitter &) = delete;
  ConsoleSplitter &operator=(const ConsoleSplitter &) = delete;

  EFI_HANDLE Handle() const { return mHandle; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput() { return &mText.Protocol; }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput() { return mGraphicsTarget ? &mGraphics.Protocol : nullptr; }

  // Devices join and leave as their drivers start and stop. Adding one that is already there
  // changes nothing.
  void AddOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output);
  void RemoveOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output);
  size_t OutputCount() const { return mOutputs.size(); }

  // The text output members, forwarded to every device.
  EFI_STATUS Reset(bool ExtendedVerification);
  EFI_STATUS OutputString(CHAR16 *String);
  EFI_STATUS TestString(CHAR16 *String);
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const;
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(bool Visible);

  static ConsoleSplitter *FromProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol);
  static ConsoleSplitter *FromProtocol(EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsTarget() const { return mGraphicsTarget; }

 private:
  static constexpr uint64_t Signature = 0x52455454494C5053ULL;  // "SPLITTER"
  struct TextInstance {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;  // first: the protocol pointer is the instance
    uint64_t Signature;
    ConsoleSplitter *Owner;
  };
  struct GraphicsInstance {
    EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;  // first, likewise
    uint64_t Signature;
    ConsoleSplitter *Owner;
  };

  // Rebuilds the mode table from the devices; keeps the current size when it can.
  void RebuildModes();
  // The mode number of a device that has the size of splitter mode ModeNumber, or -1.
  static INTN DeviceModeFor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output, const TextModeSize &Size);
  // Copies the cursor and attribute of the first device into the splitter's mode record.
  void SyncFromFirst();

  Platform &mMachine;
  EFI_HANDLE mHandle = nullptr;
  TextInstance mText{};
  GraphicsInstance mGraphics{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL *mGraphicsTarget;
  SIMPLE_TEXT_OUTPUT_MODE mMode{};
  TextModeTable mModes;
  std::vector<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *> mOutputs;
};

}  // namespace Emulator
