// Identifiers of the boot maintenance form set: its forms and their labels, the fixed question
// ids, the question-id ranges of the questions made at run time, and the string ids the pages
// name. The form package and the string table (BootMaintenanceForms.h) and the page builders
// share them.
#pragma once
#include "BootMaintenanceManager.h"

namespace Bmm {

// ---- Forms --------------------------------------------------------------------------------
// Every dynamic form holds a start label whose number is its form id and the end label 0xFFFF.
constexpr EFI_FORM_ID FormMain = 0x1001;
constexpr EFI_FORM_ID FormBootAdd = 0x1002;
constexpr EFI_FORM_ID FormBootDelete = 0x1003;
constexpr EFI_FORM_ID FormBootOrder = 0x1004;
constexpr EFI_FORM_ID FormDriverAdd = 0x1005;
constexpr EFI_FORM_ID FormDriverDelete = 0x1006;
constexpr EFI_FORM_ID FormDriverOrder = 0x1007;
constexpr EFI_FORM_ID FormConsole = 0x1008;
constexpr EFI_FORM_ID FormConsoleIn = BmmConsoleInputPageId;
constexpr EFI_FORM_ID FormConsoleOut = BmmConsoleOutputPageId;
constexpr EFI_FORM_ID FormConsoleErr = BmmConsoleErrorPageId;
constexpr EFI_FORM_ID FormUnused100C = 0x100C;
constexpr EFI_FORM_ID FormUnused100D = 0x100D;
constexpr EFI_FORM_ID FormDriverAddFile = 0x100E;
constexpr EFI_FORM_ID FormUnused100F = 0x100F;
constexpr EFI_FORM_ID FormUnused1010 = 0x1010;
constexpr EFI_FORM_ID FormBoot = 0x1014;
constexpr EFI_FORM_ID FormDriver = 0x1015;
constexpr EFI_FORM_ID FormComList = 0x1017;
constexpr EFI_FORM_ID FormComAttributes = 0x1018;
constexpr EFI_FORM_ID FormConsoleMode = 0x1021;

// The main form's run-time part lies between these two labels.
constexpr UINT16 LabelMainStart = 0xFFFC;
constexpr UINT16 LabelMainEnd = 0xFFFD;
constexpr UINT16 LabelEnd = 0xFFFF;

// ---- Question ids ---------------------------------------------------------------------------
// The "Go Back To Main Page" references of the form package and the reconnect check box.
constexpr EFI_QUESTION_ID QuestionBackFromBoot = 0x0001;
constexpr EFI_QUESTION_ID QuestionBackFromDriver = 0x0002;
constexpr EFI_QUESTION_ID QuestionBackFromDriverAdd = 0x0003;
constexpr EFI_QUESTION_ID QuestionDriverReconnect = 0x0004;
constexpr EFI_QUESTION_ID QuestionBackFromConsole = 0x0005;
// A static reference's question id is the id of the form it opens (0x1002 - 0x1021); the main
// page's references to 0x1008, 0x1014 and 0x1015 follow the same rule.
constexpr EFI_QUESTION_ID QuestionTimeout = 0x1012;
constexpr EFI_QUESTION_ID QuestionCommit = 0x110B;
constexpr EFI_QUESTION_ID QuestionDiscard = 0x110C;
constexpr EFI_QUESTION_ID QuestionBootFromFile = 0x110D;
constexpr EFI_QUESTION_ID QuestionBootDescription = 0x110F;
constexpr EFI_QUESTION_ID QuestionBootOptionalData = 0x1110;
constexpr EFI_QUESTION_ID QuestionDriverDescription = 0x1111;
constexpr EFI_QUESTION_ID QuestionDriverOptionalData = 0x1112;
constexpr EFI_QUESTION_ID QuestionBootCommit = 0x1113;
constexpr EFI_QUESTION_ID QuestionBootDiscard = 0x1114;
constexpr EFI_QUESTION_ID QuestionDriverCommit = 0x1115;
constexpr EFI_QUESTION_ID QuestionDriverDiscard = 0x1116;
constexpr EFI_QUESTION_ID QuestionMainFormOpen = 0x1117;
// A question made at run time for a record field has the id 0x1200 + the field's offset.
constexpr EFI_QUESTION_ID QuestionRecordBase = 0x1200;
// The reference to the attribute page of COM port p is 0x5000 + p.
constexpr EFI_QUESTION_ID QuestionComPortBase = 0x5000;
constexpr EFI_QUESTION_ID QuestionComPortLast = 0x5FFF;
// Questions of this range belong to form 0x1010, which no page reaches.
constexpr EFI_QUESTION_ID QuestionUnusedBase = 0x7000;
constexpr EFI_QUESTION_ID QuestionUnusedLast = 0x7FFF;

// ---- String ids -----------------------------------------------------------------------------
enum : EFI_STRING_ID {
  STR_LANGUAGE_NAME = 1,
  STR_NULL_STRING = 2,
  STR_NONE = 3,
  STR_MISSING_STRING = 4,
  STR_FORM_SET_TITLE = 5,
  STR_FORM_BOOT_TITLE = 6,
  STR_FORM_SET_HELP = 7,
  STR_FORM_BOOT_HELP = 8,
  STR_FORM_DRIVER_TITLE = 9,
  STR_FORM_DRIVER_HELP = 10,
  STR_GO_BACK = 11,
  STR_BOOT_ADD = 12,
  STR_BOOT_ADD_HELP = 13,
  STR_BOOT_DELETE = 14,
  STR_BOOT_DELETE_HELP = 15,
  STR_BOOT_ORDER = 16,
  STR_BOOT_ORDER_HELP = 17,
  STR_DRIVER_ADD = 18,
  STR_DRIVER_DELETE = 19,
  STR_DRIVER_ORDER = 20,
  STR_FORM_CONSOLE_TITLE = 21,
  STR_FORM_CONSOLE_HELP = 22,
  STR_DRIVER_ADD_FILE = 23,
  STR_BOOT_ADD_FORM_TITLE = 24,
  STR_DRIVER_ADD_FORM_TITLE = 25,
  STR_DESCRIPTION = 26,
  STR_OPTIONAL_DATA = 27,
  STR_RECONNECT = 28,
  STR_CONSOLE_IN = 29,
  STR_CONSOLE_OUT = 30,
  STR_CONSOLE_ERR = 31,
  STR_CONSOLE_MODE = 32,
  STR_COM_LIST = 33,
  STR_COM_ATTRIBUTES = 34,
  STR_GO_BACK_HELP = 35,
  STR_DESCRIPTION_HELP = 36,
  STR_TIMEOUT = 37,
  STR_TIMEOUT_HELP = 38,
  STR_BOOT_NEXT = 39,
  STR_BOOT_NEXT_HELP = 40,
  STR_OPTIONAL_DATA_HELP = 41,
  STR_RECONNECT_HELP = 42,
  STR_COMMIT_CHANGES = 43,
  STR_DISCARD_CHANGES = 44,
  STR_SET_CONSOLE_MODE = 45,
  STR_DRIVER_HELP = 46,
  STR_COM_TERMINAL_TYPE = 47,
  STR_COM_FLOW_CONTROL = 48,
  STR_COM_BAUD_RATE = 49,
  STR_COM_DATA_BITS = 50,
  STR_COM_PARITY = 51,
  STR_COM_STOP_BITS = 52,
  STR_BAUD_FIRST = 53,       // 53 - 71: the rates of the baud rate table
  STR_DATA_BITS_FIRST = 72,  // 72 - 75
  STR_PARITY_FIRST = 76,     // 76 - 80
  STR_STOP_BITS_FIRST = 81,  // 81 - 83
  STR_TERMINAL_FIRST = 84,   // 84 - 88
  STR_CONSOLE_HELP = 89,
  STR_BOOT_FROM_FILE = 90,
  STR_BOOT_FROM_FILE_HELP = 91,
  STR_UNUSED_FORM_TITLE = 92,
  STR_CHANGE_ORDER = 93,
  STR_FLOW_HARDWARE = 94,
  STR_FLOW_NONE = 95,
};

}  // namespace Bmm
