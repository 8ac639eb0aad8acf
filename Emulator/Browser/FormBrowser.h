// The emulator's form browser: EFI_FORM_BROWSER2_PROTOCOL (SendForm, BrowserCallback) and the
// form browser extension interface, drawn on the system table's text console.
//
// SendForm shows form sets of the HII database until the user leaves: a title bar, the banner
// lines of a form, the statements and questions with their values, a help panel for the
// highlighted item, a status line and key hints. Questions keep their values in the browser's
// uncommitted copy of their variable store: buffer stores are read and written through
// configuration routing (ExtractConfig / RouteConfig), EFI variable stores with GetVariable /
// SetVariable, questions without a store in the browser itself. The owner of a form set hears
// of form open and close, retrieve, changing, changed and submitted through its
// configuration-access Callback, and can steer the browser with the action requests.
//
// All state lives in the service (one Run per active SendForm, so a callback may call SendForm
// again), not on the stack: a callback or a key wait may end the run or exit its image, which
// unwinds past the browser's frames without destructors (see Platform::Run). Each Run is
// registered with the platform for that unwind, which drops it.
#pragma once

#include "Browser/Expression.h"
#include "Browser/FormModel.h"
#include "Core/Platform.h"
#include "Core/ProtocolInstance.h"

#include <Protocol/FormBrowser2.h>
#include <Protocol/FormBrowserExtension.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SimpleTextIn.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Emulator {

class HiiService;

namespace Browser {

// A question's value as the browser holds it.
struct QuestionValue {
  uint8_t Type = EFI_IFR_TYPE_UNDEFINED;
  uint64_t Number = 0;         // numbers, booleans, dates and times (little-endian bytes)
  std::u16string Text;         // strings and passwords
  std::vector<uint8_t> Bytes;  // ordered lists
  bool operator==(const QuestionValue &) const = default;
};

// The uncommitted and the last committed copy of one variable store.
struct StoreState {
  std::vector<uint8_t> Edit;
  std::vector<uint8_t> Saved;
};

// One form set being shown: its package list, model and values.
struct Session {
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_GUID Guid{};
  FormSet Model;
  std::vector<uint8_t> FormsBytes;  // the forms packages the model was parsed from
  std::map<EFI_VARSTORE_ID, StoreState> Stores;
  std::map<EFI_QUESTION_ID, QuestionValue> Local;  // questions without a store
  bool ResetPending = false;                       // a changed question asks for a reset
};

// One entry of the navigation stack.
struct Page {
  size_t SessionIndex = 0;
  EFI_FORM_ID FormId = 0;
  size_t Highlight = 0;  // index into the form's statements
  size_t Top = 0;        // first row shown
  bool Opened = false;   // form-open callbacks done
};

enum class Mode { Form, OneOf, Numeric, Text, Order, ConfirmExit, Message };

// One active SendForm.
struct Run {
  std::vector<std::unique_ptr<Session>> Sessions;
  std::vector<Page> Pages;
  Mode Current = Mode::Form;
  // Pop-up state.
  std::vector<uint64_t> Choices;  // one-of: option values; ordered list: entries
  size_t Cursor = 0;
  std::u16string Input;
  std::string Status;  // status line text
  // The question being changed and its values, the questions that hear a form event and the
  // one being told, and the text of a problem met opening a form set. They live here rather
  // than on the stack: a callback may end the run (a reset, a key script that ends) or exit
  // its image, which unwinds without destructors.
  Statement Question;
  QuestionValue Value, Working, Before, After;
  std::vector<EFI_QUESTION_ID> CallbackIds;
  Statement CallbackQuestion;
  QuestionValue CallbackValue;
  std::string Problem;
  // The form sets looked through when a form set is opened, and when one is refreshed.
  std::vector<EFI_HII_HANDLE> Candidates;
  std::vector<uint8_t> CandidateBytes, RefreshBytes;
  std::vector<FormSet> CandidateSets, RefreshSets;
  bool ExitAfterConfirm = false;  // the confirmation leaves the browser, not only the form set
  bool Done = false;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Result = EFI_SUCCESS;
};

// A drawn screen cell.
struct Cell {
  char16_t Character = u' ';
  uint8_t Attribute = 0;
  bool operator==(const Cell &) const = default;
};

class BrowserService : public PlatformService {
 public:
  explicit BrowserService(Platform &Machine);
  BrowserService(const BrowserService &) = delete;
  BrowserService &operator=(const BrowserService &) = delete;

  // ---- EFI_FORM_BROWSER2_PROTOCOL ---------------------------------------------------------
  // EFI_SUCCESS when the user left; EFI_INVALID_PARAMETER (no handle), EFI_NOT_FOUND (no such
  // form set or form in the handles).
  EFI_STATUS SendForm(EFI_HII_HANDLE *Handles, UINTN HandleCount, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                      const EFI_SCREEN_DESCRIPTOR *Screen, EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  // Reads or replaces uncommitted data of a buffer store shown now, as OFFSET/WIDTH/VALUE text
  // (sizes in bytes). EFI_NOT_FOUND when no form set being shown has the store.
  EFI_STATUS BrowserCallback(UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
                             const EFI_GUID *VariableGuid, const CHAR16 *VariableName);

  // ---- Extension ----------------------------------------------------------------------------
  bool IsResetRequired() const { return mResetRequired; }
  bool IsDataModified() const;

  EFI_FORM_BROWSER2_PROTOCOL *Protocol() { return &mInstance.Table; }
  FORM_BROWSER_EXTENSION_PROTOCOL *Extension() { return &mExtension.Table; }

  // The line shown for the form set with a malformed package, when one was met.
  const std::string &LastError() const { return mLastError; }

 private:
  using Instance = ProtocolInstance<EFI_FORM_BROWSER2_PROTOCOL, BrowserService>;
  struct ExtensionInstance {
    FORM_BROWSER_EXTENSION_PROTOCOL Table;
    BrowserService *Owner;
  };

  HiiService *Hii();
  Run &Active() { return *mRuns.back(); }

  // ---- Sessions and storage (FormBrowser.cpp) --------------------------------------------
  // Finds the form set in the handles (all package lists when HandleCount is 0) and opens a
  // session for it. nullopt and a message when it cannot be shown.
  std::optional<size_t> OpenSession(Run &State, EFI_HII_HANDLE *Handles, UINTN HandleCount, const EFI_GUID *Guid,
                                    std::string &Problem);
  std::vector<uint8_t> FormsBytesOf(EFI_HII_HANDLE Handle);
  bool Refresh(Session &Item);  // re-reads the model when the package changed
  // Loads every store of the session; false and Problem when the owner of a buffer store
  // failed to give it (an error other than EFI_NOT_FOUND, which an owner answers for a store it
  // does not serve): its questions would show, and a save would write, values nobody gave.
  bool LoadStores(Session &Item, std::string &Problem);
  // One buffer store through the configuration routing; Status is the owner's answer.
  bool LoadBufferStore(Session &Item, const VarStore &Store, std::vector<uint8_t> &Out, EFI_STATUS &Status);
  bool LoadEfiStore(const VarStore &Store, std::vector<uint8_t> &Out);
  EFI_STATUS SubmitSession(Session &Item);
  void DiscardSession(Session &Item);
  bool SessionDirty(const Session &Item) const;
  std::u16string ConfigHeader(const Session &Item, const VarStore &Store);
  EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessOf(const Session &Item);

  // ---- Values -------------------------------------------------------------------------------
  QuestionValue ValueOf(Session &Item, const Statement &Question);
  void SetValue(Session &Item, const Statement &Question, const QuestionValue &Value, bool AlsoSaved = false);
  std::optional<ExpressionValue> ExpressionValueOf(Session &Item, EFI_QUESTION_ID Id);
  const Statement *FindQuestion(const Session &Item, EFI_QUESTION_ID Id) const;
  bool ConditionHolds(Session &Item, const Form &Shown, const Statement &Subject, uint8_t OpCode);
  bool IsVisible(Session &Item, const Form &Shown, const Statement &Subject);
  bool IsGreyed(Session &Item, const Form &Shown, const Statement &Subject);
  bool IsSelectable(Session &Item, const Form &Shown, const Statement &Subject);
  std::optional<QuestionValue> DefaultOf(Session &Item, const Statement &Question, EFI_DEFAULT_ID DefaultId);
  void LoadDefaults(Session &Item, EFI_DEFAULT_ID DefaultId);
  std::vector<const Option *> VisibleOptions(Session &Item, const Form &Shown, const Statement &Question);

  // ---- Callbacks ----------------------------------------------------------------------------
  // Calls the form set owner's Callback. Value in and out; the action request is acted on by
  // the caller.
  EFI_STATUS Callback(Session &Item, EFI_BROWSER_ACTION Action, const Statement &Question, QuestionValue &Value,
                      EFI_BROWSER_ACTION_REQUEST &Request);
  void FormCallbacks(Session &Item, EFI_FORM_ID FormId, EFI_BROWSER_ACTION Action);
  // SendForm's work on the run it pushed.
  EFI_STATUS ShowForms(Run &State, EFI_HII_HANDLE *Handles, UINTN HandleCount, const EFI_GUID *FormSetGuid,
                       EFI_FORM_ID FormId);
  // Drops the innermost run: the platform's release when an Exit or the end of the run unwinds
  // past a SendForm.
  static void DropRun(void *Service);
  void EnterForm();
  void LeaveForm();
  // Applies a new value the user chose, with the changing and changed callbacks.
  void ChangeQuestion(const Statement &Question, const QuestionValue &Value);
  void ActOn(EFI_BROWSER_ACTION_REQUEST Request);
  void Select();
  void GoBack(bool AfterConfirm);
  void PopPage();
  std::u16string StringOf(const Session &Item, EFI_STRING_ID Id);
  std::string Language();

  // ---- Display and keys (FormDisplay.cpp) ----------------------------------------------------
  void Draw();
  void DrawForm(Session &Item, const Form &Shown, Page &At);
  void DrawPopup();
  void Put(uint32_t Column, uint32_t Row, std::u16string_view Text, uint8_t Attribute, uint32_t Width = 0);
  void Fill(uint32_t Column, uint32_t Row, uint32_t Width, char16_t Character, uint8_t Attribute);
  void Box(uint32_t Left, uint32_t Top, uint32_t Width, uint32_t Height, uint8_t Attribute);
  void Flush();
  std::u16string ValueText(Session &Item, const Form &Shown, const Statement &Question);
  std::vector<std::u16string> Wrap(std::u16string_view Text, uint32_t Width);
  bool ReadKey(EFI_INPUT_KEY &Key);
  void HandleKey(const EFI_INPUT_KEY &Key);
  void HandleFormKey(const EFI_INPUT_KEY &Key);
  void HandlePopupKey(const EFI_INPUT_KEY &Key);
  void MoveHighlight(int Direction);
  // The rows a statement takes in the form area.
  uint32_t RowsOf(Session &Item, const Statement &Subject);

  Platform &mMachine;
  Instance mInstance;
  ExtensionInstance mExtension;
  std::vector<std::unique_ptr<Run>> mRuns;
  bool mResetRequired = false;
  std::string mLastError;
  // The screen being drawn and the one last written to the console.
  uint32_t mColumns = 80;
  uint32_t mRows = 25;
  std::vector<Cell> mFrame;
  std::vector<Cell> mShown;
  // The platform's console change count when mShown was last written out.
  uint64_t mShownChanges = 0;
};

}  // namespace Browser

namespace FormBrowser {
// Adds the form browser to the platform and installs EFI_FORM_BROWSER2_PROTOCOL and the
// extension interface on one new handle. Needs the HII service installed first.
Browser::BrowserService &Install(Platform &Machine);
}  // namespace FormBrowser

}  // namespace Emulator
