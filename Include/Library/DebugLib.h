// Debug output to the debug console on I/O port 0x402, assertions that halt the machine, and
// status assertions. Debug printing and assertions are always enabled in this build.
#pragma once
#include <Uefi/UefiBaseType.h>

// Message levels; the output routine prints every level.
#define DEBUG_INIT 0x00000001U
#define DEBUG_WARN 0x00000002U
#define DEBUG_LOAD 0x00000004U
#define DEBUG_INFO 0x00000040U
#define DEBUG_VERBOSE 0x00400000U
#define DEBUG_ERROR 0x80000000U

// I/O port of the debug console, and the value a present console answers to a read of it.
#define DEBUG_PORT_NUMBER 0x402
#define DEBUG_PORT_PROBE_ANSWER 0xE9

// Reads the debug port once and records whether a debug console answered. Every image calls it
// first thing in its entry point; until then debug text is dropped.
VOID DebugPortProbe();
BOOLEAN DebugPortPresent();

// Formats one message (AsciiFormatV, at most 255 characters) and writes it to the debug port
// if present. Every level is printed.
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...);

// Writes "ASSERT <file>(<line>): <description>" and a line break ("\r\n", as the formatter
// writes a format's "\n") to the debug port if present, then halts. The line is cut to 255
// characters.
[[noreturn]] VOID DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);

// The assertion text is the condition after macro expansion, so that NULL reads as
// ((void *) 0) and named limits keep their names.
#define DEBUG_ASSERT_TEXT_(...) #__VA_ARGS__
#define DEBUG_ASSERT_TEXT(...) DEBUG_ASSERT_TEXT_(__VA_ARGS__)

#define ASSERT(...)                                                    \
  do {                                                                 \
    if (!(__VA_ARGS__)) {                                              \
      DebugAssert(__FILE__, __LINE__, DEBUG_ASSERT_TEXT(__VA_ARGS__)); \
    }                                                                  \
  } while (FALSE)

// A status that is only asserted on: prints the status line, then asserts.
#define ASSERT_EFI_ERROR(StatusParameter)                                           \
  do {                                                                              \
    EFI_STATUS AssertStatus_ = (StatusParameter);                                   \
    if (EFI_ERROR(AssertStatus_)) {                                                 \
      DebugPrint(DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", AssertStatus_); \
      DebugAssert(__FILE__, __LINE__, "!EFI_ERROR (Status)");                       \
    }                                                                               \
  } while (FALSE)

// DEBUG ((Level, Format, ...)): a debug message.
#define DEBUG(Expression) DebugPrint Expression
