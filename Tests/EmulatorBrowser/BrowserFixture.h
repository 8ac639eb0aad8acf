// A platform for form browser tests: the HII database, runtime services with a memory store,
// the browser, a recorded text console (a character grid that keeps every screen shown when a
// key was read) with scripted keys, and a form set owner that keeps its buffer store in memory
// and records every callback.
#pragma once

#include "Browser/FormBrowser.h"
#include "Hii/HiiService.h"
#include "Runtime/RuntimeServices.h"

#include <Protocol/DevicePath.h>
#include <Protocol/SimpleTextOut.h>
#include <TestFormSet.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace BrowserTest {

using namespace Emulator;

// A console of 80 x 25 cells behind the system table's ConOut and ConIn.
struct RecordedConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out;  // first: This points here
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In;
  SIMPLE_TEXT_OUTPUT_MODE Mode{1, 0, 0x07, 0, 0, FALSE};
  static constexpr uint32_t Columns = 80, Rows = 25;
  std::u16string Cells = std::u16string(Columns * Rows, u' ');
  std::vector<uint8_t> Attributes = std::vector<uint8_t>(Columns * Rows, 0x07);
  std::deque<EFI_INPUT_KEY> Keys;
  std::vector<std::string> Screens;                    // the screen each time a key was asked for
  std::vector<std::vector<uint8_t>> AttributeScreens;  // and its attributes
  std::function<void()> BeforeKey;                     // runs before each key is handed out

  // The screen as UTF-8 text, trailing blanks dropped, one line per row.
  std::string Text() const;
  std::string Row(uint32_t Index) const;
  // The attribute of a cell of screen number Screen (as recorded when a key was asked for).
  uint8_t AttributeAt(size_t Screen, uint32_t Column, uint32_t Row_) const {
    return Screen < AttributeScreens.size() ? AttributeScreens[Screen][Row_ * Columns + Column] : 0xFF;
  }
  // The row of screen number Screen that contains Needle, or -1.
  int FindRow(size_t Screen, const std::string &Needle) const;
};

// One callback as the owner heard it.
struct CallRecord {
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID Question;
  uint64_t Value;
  bool operator==(const CallRecord &) const = default;
};

// The owner of a form set: configuration access over a 32-byte buffer store.
struct FormSetOwner {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;  // first: This points here
  HiiService *Hii = nullptr;
  uint8_t Data[TestFormSet::BufferStoreSize] = {};
  std::vector<CallRecord> Calls;
  std::vector<std::u16string> Routed;  // each RouteConfig's configuration
  bool ExtractFails = false;           // ExtractConfig answers EFI_OUT_OF_RESOURCES
  // The action request (and status) the callback answers, by action and question.
  std::function<EFI_STATUS(EFI_BROWSER_ACTION, EFI_QUESTION_ID, EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *)>
      Answer;
};

EFI_INPUT_KEY Key(const std::string &Name);

class BrowserFixture : public testing::Test {
 public:
  void SetUp() override;

  // Registers a package list of the given packages (length-prefixed, as the builder makes them)
  // for the owner's driver handle.
  EFI_HII_HANDLE Register(const EFI_GUID &ListGuid, std::vector<std::vector<uint8_t>> Packages);
  // Queues keys by name ("Down", "Enter", "Esc", "F10", "'x'" for a character, "text:abc").
  void Press(std::initializer_list<std::string> Names);
  // SendForm on the test form set (or Guid of Handle); returns the status and the request.
  EFI_STATUS Show(EFI_BROWSER_ACTION_REQUEST &Request, EFI_FORM_ID FormId = 0, EFI_HII_HANDLE Handle = nullptr,
                  const EFI_GUID *Guid = &TestFormSet::FormSetGuid);
  // The callbacks recorded, without RETRIEVE and FORM_OPEN/CLOSE when only changes matter.
  std::vector<CallRecord> CallsOf(EFI_BROWSER_ACTION Action) const;

  Platform Machine;
  PlatformScope Scope{Machine};
  HiiService *Hii = nullptr;
  Browser::BrowserService *Service = nullptr;
  EFI_FORM_BROWSER2_PROTOCOL *Protocol = nullptr;
  RecordedConsole Console;
  FormSetOwner Owner;
  EFI_HANDLE DriverHandle = nullptr;
  EFI_HII_HANDLE TestHandle = nullptr;
  std::vector<uint8_t> DevicePath;
};

}  // namespace BrowserTest
