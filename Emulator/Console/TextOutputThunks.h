// The EFIAPI members of EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL for a host object that implements them
// as methods of the same names (the text output device and the console-out splitter). Each
// member finds its owner from This with Owner::FromProtocol, which answers null for an
// interface that is not one of the owner's; a null owner is EFI_INVALID_PARAMETER.
#pragma once

#include <Protocol/SimpleTextOut.h>

namespace Emulator {

template <class Owner>
struct TextOutputThunks {
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
    Owner *Found = Owner::FromProtocol(This);
    return Found ? Found->Reset(ExtendedVerification) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
    Owner *Found = Owner::FromProtocol(This);
    return Found ? Found->OutputString(String) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
    Owner *Found = Owner::FromProtocol(This);
    return Found ? Found->TestString(String) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                     UINTN *Rows) {
    Owner *Found = Owner::FromProtocol(This);
    return Found ? Found->QueryMode(ModeNumber, Columns, Rows) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
    Owner *Found = Owner::FromProtocol(This);
    return Found ? Found->SetMode(ModeNumber) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
    Owner *Found = Owner::FromProtocol(This);
    return Found ? Found->SetAttribute(Attribute) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
    Owner *Found = Owner::FromProtocol(This);
    return Found ? Found->ClearScreen() : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
    Owner *Found = Owner::FromProtocol(This);
    return Found ? Found->SetCursorPosition(Column, Row) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
    Owner *Found = Owner::FromProtocol(This);
    return Found ? Found->EnableCursor(Visible) : EFI_INVALID_PARAMETER;
  }

  // The protocol table; Mode is filled in by the owner.
  static constexpr EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Table = {
      .Reset = Reset,
      .OutputString = OutputString,
      .TestString = TestString,
      .QueryMode = QueryMode,
      .SetMode = SetMode,
      .SetAttribute = SetAttribute,
      .ClearScreen = ClearScreen,
      .SetCursorPosition = SetCursorPosition,
      .EnableCursor = EnableCursor,
      .Mode = nullptr,
  };
};

}  // namespace Emulator
