// Dependency expressions of DXE drivers (the contents of a DXE dependency section): a program
// for a stack of booleans, one opcode byte each, PUSH, BEFORE and AFTER followed by a GUID,
// ended by END. PUSH pushes whether a protocol of that GUID is installed.
#pragma once
#include <Uefi/UefiBaseType.h>

typedef UINT8 EFI_DEP_OPCODE;
#define EFI_DEP_BEFORE ((EFI_DEP_OPCODE)0x00)  // GUID: start just before that driver; the only opcode
#define EFI_DEP_AFTER ((EFI_DEP_OPCODE)0x01)   // GUID: start just after that driver; the only opcode
#define EFI_DEP_PUSH ((EFI_DEP_OPCODE)0x02)    // GUID: push whether the protocol is installed
#define EFI_DEP_AND ((EFI_DEP_OPCODE)0x03)
#define EFI_DEP_OR ((EFI_DEP_OPCODE)0x04)
#define EFI_DEP_NOT ((EFI_DEP_OPCODE)0x05)
#define EFI_DEP_TRUE ((EFI_DEP_OPCODE)0x06)
#define EFI_DEP_FALSE ((EFI_DEP_OPCODE)0x07)
#define EFI_DEP_END ((EFI_DEP_OPCODE)0x08)
#define EFI_DEP_SOR ((EFI_DEP_OPCODE)0x09)  // first opcode only: started when scheduled on request
