// The form browser's protocols, sessions, storage, callbacks and navigation; see FormBrowser.h.
// The display and key handling are in FormDisplay.cpp.
#include "Browser/FormBrowser.h"

#include "Core/LittleEndian.h"
#include "Core/Ucs2Text.h"
#include "Hii/HiiService.h"

#include <Guid/GlobalVariable.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/SimpleTextOut.h>

#include <cstring>

namespace Emulator::Browser {

namespace {

// The protocol table and its owner are stored side by side in mInstance, so OwnerOf can get from
// the This pointer back to the service. A This that leads to no service is refused with
// EFI_INVALID_PARAMETER before anything is dereferenced.
EFI_STATUS EFIAPI SendFormThunk(CONST EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                                EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, CONST EFI_SCREEN_DESCRIPTOR *Screen,
                                EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  BrowserService *Owner = OwnerOf<BrowserService>(This);
  if (Owner == nullptr) return EFI_INVALID_PARAMETER;
  return Owner->SendForm(Handle, HandleCount, FormSetGuid, FormId, Screen, ActionRequest);
}

EFI_STATUS EFIAPI BrowserCallbackThunk(CONST EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                       EFI_STRING ResultsData, BOOLEAN RetrieveData, CONST EFI_GUID *VariableGuid,
                                       CONST CHAR16 *VariableName) {
  BrowserService *Owner = OwnerOf<BrowserService>(This);
  if (Owner == nullptr) return EFI_INVALID_PARAMETER;
  return Owner->BrowserCallback(ResultsDataSize, ResultsData, RetrieveData, VariableGuid, VariableName);
}

// The extension interface's members take no This: they reach the one browser of the active
// platform.
BrowserService *ActiveBrowser() {
  // Null when no platform is active or when the active one has no browser service.
  // ExtIsDataModified and ExtIsResetRequired test for null and then answer FALSE.
  Platform *Machine = Platform::Active();
  return Machine == nullptr ? nullptr : Machine->FindService<BrowserService>();
}

// The members that do nothing still need an entry here, because the constructor fills the
// extension table by position. They answer EFI_UNSUPPORTED or a fixed value and touch no browser
// state.
EFI_STATUS EFIAPI ExtSetScope(UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ExtRegisterHotKey(EFI_INPUT_KEY *, UINT32, UINT16, EFI_STRING) { return EFI_UNSUPPORTED; }
VOID EFIAPI ExtRegisterExitHandler(FORM_BROWSER_EXIT_HANDLER) {}
BOOLEAN EFIAPI ExtIsDataModified() {
  BrowserService *Owner = ActiveBrowser();
  return Owner != nullptr && Owner->IsDataModified();
}
EFI_STATUS EFIAPI ExtExecuteAction(UINT32, UINT16) { return EFI_UNSUPPORTED; }
UINT32 EFIAPI ExtGetScope() { return 0; }
VOID *EFIAPI ExtFindHotKey(EFI_INPUT_KEY *) { return nullptr; }
EFI_STATUS EFIAPI ExtDiscardChanges(EFI_HII_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ExtSubmitChanges(EFI_HII_HANDLE) { return EFI_UNSUPPORTED; }
BOOLEAN EFIAPI ExtIsReconnectRequired() { return FALSE; }
BOOLEAN EFIAPI ExtIsResetRequired() {
  BrowserService *Owner = ActiveBrowser();
  return Owner != nullptr && Owner->IsResetRequired();
}

// Widens char by char without decoding, which is right for ASCII only. Here it is given
// hexadecimal widths printed by snprintf.
std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// The template header that makes OFFSET/WIDTH/VALUE text well-formed for the routing
// conversions when the store is named otherwise.
constexpr char16_t TemplateHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

}  // namespace

// Both tables carry this beside them, so the service must stay at one address for as long as the
// protocols are installed. The extension table is initialised by position: a function moved in
// this list would land in another member's slot.
BrowserService::BrowserService(Platform &Machine)
    : mMachine(Machine),
      mInstance{{.SendForm = SendFormThunk, .BrowserCallback = BrowserCallbackThunk}, this},
      mExtension{
          {ExtSetScope, ExtRegisterHotKey, ExtRegisterExitHandler, ExtIsDataModified, ExtExecuteAction, ExtGetScope,
           ExtFindHotKey, ExtDiscardChanges, ExtSubmitChanges, ExtIsReconnectRequired, ExtIsResetRequired},
          this} {}

// Looked up on each call instead of being kept, and null when the platform has no HII service.
// Callers check for null before using the result.
HiiService *BrowserService::Hii() { return mMachine.FindService<HiiService>(); }

// Covers the sessions of all runs, so a SendForm made from inside a callback still reports the
// unsaved edits of the browser underneath it.
bool BrowserService::IsDataModified() const {
  for (const auto &State : mRuns) {
    for (const auto &Item : State->Sessions) {
      if (Item && SessionDirty(*Item)) return true;
    }
  }
  return false;
}

// ---- Sessions ------------------------------------------------------------------------------

std::vector<uint8_t> BrowserService::FormsBytesOf(EFI_HII_HANDLE Handle) {
  // The result serves two purposes: ParseAll turns it into form sets, and Refresh compares it with
  // the bytes kept in the session to see whether the forms have changed. An unknown handle and a
  // list without forms packages both give an empty vector.
  std::vector<uint8_t> Bytes;
  HiiService *Database = Hii();
  const HiiService::PackageList *List = Database ? Database->Find(Handle) : nullptr;
  if (List == nullptr) return Bytes;
  for (const Hii::Package &Item : List->Packages) {
    if (Item.Type != EFI_HII_PACKAGE_FORMS) continue;
    // Packages are kept back to back with a 4-byte length prefix so that two packages are
    // never taken for one.
    uint32_t Size = uint32_t(Item.Bytes.size());
    // The length goes out low byte first, as ParseAll reads it back: a package of 0x1234 bytes
    // gets the prefix 34 12 00 00.
    for (int Shift = 0; Shift < 32; Shift += 8) Bytes.push_back(uint8_t(Size >> Shift));
    Bytes.insert(Bytes.end(), Item.Bytes.begin(), Item.Bytes.end());
  }
  return Bytes;
}

namespace {
// The form sets of prefixed forms packages (see FormsBytesOf).
std::vector<FormSet> ParseAll(const std::vector<uint8_t> &Bytes) {
  std::vector<FormSet> Sets;
  size_t At = 0;
  // Fewer than four bytes left cannot hold a length, so the walk ends there. The form sets found
  // up to that point are still returned.
  while (At + 4 <= Bytes.size()) {
    uint32_t Size = LittleEndian::Reader(Bytes).U32(At);
    At += 4;
    // Compared with what is left instead of adding Size to At, so a huge length cannot wrap around
    // and pass the test.
    if (Size > Bytes.size() - At) break;
    auto Found = ParseFormsPackage(std::span<const uint8_t>(Bytes.data() + At, Size));
    for (FormSet &Each : Found) Sets.push_back(std::move(Each));
    At += Size;
  }
  return Sets;
}
}  // namespace

std::optional<size_t> BrowserService::OpenSession(Run &State, EFI_HII_HANDLE *Handles, UINTN HandleCount,
                                                  const EFI_GUID *Guid, std::string &Problem) {
  // Goes through the handles in order and opens the first form set that has forms and matches
  // Guid; a null Guid matches any. The result is an index into State.Sessions, which is what a
  // Page stores. On failure no session is added and Problem holds the text to show.
  HiiService *Database = Hii();
  if (Database == nullptr) {
    Problem = "no HII database";
    return std::nullopt;
  }
  // The candidates and their parsed form sets are the run's (see Run): loading the stores of
  // the one found calls their owner.
  std::vector<EFI_HII_HANDLE> &Candidates = State.Candidates;
  Candidates.clear();
  // A count of zero means every package list in the database. Select uses this when a link names a
  // form set but no particular list.
  if (HandleCount == 0) {
    Candidates = Database->Handles();
  } else {
    for (UINTN Index = 0; Index < HandleCount; ++Index) Candidates.push_back(Handles[Index]);
  }
  for (EFI_HII_HANDLE Handle : Candidates) {
    std::vector<uint8_t> &Bytes = State.CandidateBytes;
    Bytes = FormsBytesOf(Handle);
    std::vector<FormSet> &Sets = State.CandidateSets;
    Sets = ParseAll(Bytes);
    for (FormSet &Set : Sets) {
      if (Guid != nullptr && !SameGuid(Set.Guid, *Guid)) continue;
      // Without a GUID an empty form set is passed over, but only if it parsed without error. One
      // with an error goes on to the next test and ends the search with its message.
      if (Guid == nullptr && Set.Forms.empty() && Set.Error.empty()) continue;
      if (!Set.Error.empty()) {
        Problem = "Form set " + GuidText(Set.Guid) + ": " + Set.Error;
        // The same text goes into mLastError because ShowForms compares the two to tell a
        // malformed form set from one that was not found.
        mLastError = Problem;
        return std::nullopt;
      }
      if (Set.Forms.empty()) continue;
      // The session is on the list before its stores are loaded, since LoadStores fills it in
      // place, and it is taken off again if that fails. Sessions are held by pointer, so
      // references to the sessions already open survive the growth of this vector.
      State.Sessions.push_back(std::make_unique<Session>());
      Session &Item = *State.Sessions.back();
      Item.HiiHandle = Handle;
      Item.Guid = Set.Guid;
      Item.Model = std::move(Set);
      // Bytes and Set refer to the run's own vectors and are moved from here. That is fine because
      // both paths below return, so the loops do not go on with the emptied objects.
      Item.FormsBytes = std::move(Bytes);
      if (!LoadStores(Item, Problem)) {
        State.Sessions.pop_back();
        return std::nullopt;
      }
      return State.Sessions.size() - 1;
    }
  }
  Problem = Guid ? "Form set " + GuidText(*Guid) + " is not registered" : "No form set to show";
  return std::nullopt;
}

// Brings the session's model up to date with the HII database. True means the model is current;
// false means the form set is gone or malformed, and the old model stays in place. When the model
// is replaced, pointers and references to its forms and statements dangle, so callers look them up
// again or work on copies.
bool BrowserService::Refresh(Session &Item) {
  // The bytes and form sets are the run's (see Run): a store that appeared is loaded from its
  // owner.
  std::vector<uint8_t> &Bytes = Active().RefreshBytes;
  Bytes = FormsBytesOf(Item.HiiHandle);
  // Comparing bytes first spares the parsing when nothing changed, which matters because ShowForms
  // calls this before each drawing.
  if (Bytes == Item.FormsBytes) return true;
  std::vector<FormSet> &Sets = Active().RefreshSets;
  Sets = ParseAll(Bytes);
  for (FormSet &Set : Sets) {
    if (!SameGuid(Set.Guid, Item.Guid)) continue;
    if (!Set.Error.empty()) {
      mLastError = "Form set " + GuidText(Set.Guid) + ": " + Set.Error;
      return false;
    }
    Item.Model = std::move(Set);
    Item.FormsBytes = std::move(Bytes);
    // Stores that appeared with the update start from their owner's data.
    for (const VarStore &Store : Item.Model.Stores) {
      // A store the session already has keeps its state, so the user's unsaved edits survive an
      // update of the forms.
      if (Item.Stores.count(Store.Id) == 0) {
        StoreState State;
        std::vector<uint8_t> Data;
        EFI_STATUS Status = EFI_SUCCESS;
        bool Loaded = Store.Kind == StoreKind::Buffer ? LoadBufferStore(Item, Store, Data, Status)
                                                      : Store.Kind == StoreKind::Efi && LoadEfiStore(Store, Data);
        // A failed load leaves Data empty or short; the resize fills it with zeros, so a new store
        // has exactly Store.Size bytes whether or not its owner answered. Edit and Saved start
        // equal, so the store does not count as changed.
        Data.resize(Store.Size, 0);
        State.Edit = State.Saved = Data;
        Item.Stores[Store.Id] = std::move(State);
        (void)Loaded;
      }
    }
    return true;
  }
  return false;
}

// Null when the package list is gone, has no driver handle, or the driver has no config access
// protocol. Callback turns that into EFI_UNSUPPORTED, which its callers treat as an owner with no
// opinion.
EFI_HII_CONFIG_ACCESS_PROTOCOL *BrowserService::AccessOf(const Session &Item) {
  HiiService *Database = Hii();
  const HiiService::PackageList *List = Database ? Database->Find(Item.HiiHandle) : nullptr;
  if (List == nullptr || List->DriverHandle == nullptr) return nullptr;
  return mMachine.HandleProtocol<EFI_HII_CONFIG_ACCESS_PROTOCOL>(List->DriverHandle, gEfiHiiConfigAccessProtocolGuid);
}

// The header names the store by GUID, name and the device path of the list's driver. The same text
// is built for reading and for saving, so both are routed to the same owner. A missing list gives
// an empty path.
std::u16string BrowserService::ConfigHeader(const Session &Item, const VarStore &Store) {
  HiiService *Database = Hii();
  const HiiService::PackageList *List = Database ? Database->Find(Item.HiiHandle) : nullptr;
  std::vector<uint8_t> Path;
  if (List != nullptr) Path = Database->ListDevicePath(*List);
  return Hii::ConfigHeaderText(Store.Guid, Store.Name, Path);
}

bool BrowserService::LoadBufferStore(Session &Item, const VarStore &Store, std::vector<uint8_t> &Out,
                                     EFI_STATUS &Status) {
  HiiService *Database = Hii();
  // Status is left as the caller set it when there is no database. LoadStores passes EFI_NOT_FOUND
  // in, so there the store simply starts as zeros.
  if (Database == nullptr) return false;
  // One block for the whole store; WIDTH is hexadecimal in configuration text.
  char Width[16];
  // A store of 300 bytes gives the request "...&OFFSET=0&WIDTH=12C", since 300 is 0x12C.
  std::snprintf(Width, sizeof Width, "%X", unsigned(Store.Size));
  // The request text is a temporary, gone before the owner is called.
  CHAR16 *Copy = Database->PoolString(ConfigHeader(Item, Store) + u"&OFFSET=0&WIDTH=" + Wide(Width));
  if (Copy == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
    return false;
  }
  EFI_STRING Progress = nullptr, Results = nullptr;
  Status = Database->ExtractConfig(Copy, &Progress, &Results);
  mMachine.FreePool(Copy);
  // Success without a result text counts as a failure too. Status is then not EFI_NOT_FOUND, so
  // LoadStores reports the store as unreadable instead of starting it from zeros.
  if (EFI_ERROR(Status) || Results == nullptr) {
    if (Results != nullptr) mMachine.FreePool(Results);
    return false;
  }
  // The block is zeroed and sized first: ConfigToBlock writes into it, and Size tells it how much
  // room there is.
  Out.assign(Store.Size, 0);
  UINTN Size = Out.size();
  Status = Database->ConfigToBlock(Results, Out.data(), &Size, &Progress);
  mMachine.FreePool(Results);
  return !EFI_ERROR(Status);
}

bool BrowserService::LoadEfiStore(const VarStore &Store, std::vector<uint8_t> &Out) {
  // GetVariable takes pointers to data that is not const, so the name and GUID are passed as local
  // copies.
  std::u16string Name = Store.Name;
  EFI_GUID Guid = Store.Guid;
  // One byte at least, so that data() gives a usable pointer even for a store of size zero; the
  // resize further down cuts it back.
  std::vector<uint8_t> Data(Store.Size == 0 ? 1 : Store.Size, 0);
  UINTN Size = Data.size();
  UINT32 Attributes = 0;
  EFI_STATUS Status = mMachine.RuntimeServices().GetVariable(Name.data(), &Guid, &Attributes, &Size, Data.data());
  // GetVariable has by now put the needed length in Size. For a 4-byte store and a 10-byte
  // variable, Size becomes 10, the second call reads all 10 bytes and the resize keeps the first
  // 4. A variable shorter than the store is filled up with zeros instead.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // A variable longer than the store: the store's bytes are its first Size bytes.
    std::vector<uint8_t> Whole(Size, 0);
    Status = mMachine.RuntimeServices().GetVariable(Name.data(), &Guid, &Attributes, &Size, Whole.data());
    if (EFI_ERROR(Status)) return false;
    Whole.resize(Store.Size, 0);
    Out = std::move(Whole);
    return true;
  }
  if (EFI_ERROR(Status)) return false;
  Data.resize(Store.Size, 0);
  Out = std::move(Data);
  return true;
}

// Fills Item.Stores with one state per store of the model. A buffer store whose owner answers
// EFI_NOT_FOUND starts as zeros, while other errors fail the whole session. A variable that cannot
// be read is no error: its questions get their standard defaults in the second pass.
bool BrowserService::LoadStores(Session &Item, std::string &Problem) {
  bool AnyMissing = false;
  for (const VarStore &Store : Item.Model.Stores) {
    std::vector<uint8_t> Data;
    bool Loaded = false;
    if (Store.Kind == StoreKind::Buffer) {
      EFI_STATUS Status = EFI_NOT_FOUND;
      Loaded = LoadBufferStore(Item, Store, Data, Status);
      if (!Loaded && Status != EFI_NOT_FOUND) {
        Problem = "Form set " + GuidText(Item.Guid) + ": its store " + ShownUtf8(Store.Name) + " could not be read";
        return false;
      }
    } else if (Store.Kind == StoreKind::Efi) {
      Loaded = LoadEfiStore(Store, Data);
    }
    Data.resize(Store.Size, 0);
    StoreState State;
    State.Edit = State.Saved = Data;
    Item.Stores[Store.Id] = std::move(State);
    if (!Loaded && Store.Kind == StoreKind::Efi) AnyMissing = true;
  }
  // A variable that does not exist yet starts from the standard defaults of its questions.
  if (AnyMissing) {
    // Runs after the loop above because a computed default may read other questions, whose stores
    // must all be in place by then.
    for (const Form &Each : Item.Model.Forms) {
      for (const Statement &Question : Each.Statements) {
        if (!Question.IsQuestion || Question.VarStoreId == 0) continue;
        const VarStore *Store = Item.Model.FindStore(Question.VarStoreId);
        if (Store == nullptr || Store->Kind != StoreKind::Efi) continue;
        std::vector<uint8_t> Probe;
        // AnyMissing only says that some variable was absent. Reading this one again tells whether
        // it is the one, so that values from an existing variable are not overwritten by defaults.
        if (LoadEfiStore(*Store, Probe)) continue;
        if (auto Default = DefaultOf(Item, Question, EFI_HII_DEFAULT_CLASS_STANDARD)) {
          // Written to Saved as well as Edit, so defaults filled in here do not make the session
          // look changed by the user.
          SetValue(Item, Question, *Default, true);
        }
      }
    }
  }
  return true;
}

// Contents are compared instead of keeping a flag, so a value changed and then put back leaves the
// session unmodified. Values held in Item.Local do not count.
bool BrowserService::SessionDirty(const Session &Item) const {
  for (const auto &[Id, State] : Item.Stores) {
    if (State.Edit != State.Saved) return true;
  }
  return false;
}

// Writes the stores that differ from their saved image: buffer stores as configuration text
// through their owner, EFI stores with SetVariable. A failure does not stop the others. Stores
// that were written become clean, the failed one stays modified for another try, and the last
// error is returned.
EFI_STATUS BrowserService::SubmitSession(Session &Item) {
  HiiService *Database = Hii();
  EFI_STATUS Result = EFI_SUCCESS;
  for (const VarStore &Store : Item.Model.Stores) {
    auto Found = Item.Stores.find(Store.Id);
    if (Found == Item.Stores.end()) continue;
    StoreState &State = Found->second;
    if (State.Edit == State.Saved) continue;
    EFI_STATUS Status = EFI_SUCCESS;
    if (Store.Kind == StoreKind::Buffer && Database != nullptr) {
      char Width[16];
      std::snprintf(Width, sizeof Width, "%X", unsigned(Store.Size));
      CHAR16 *Copy = Database->PoolString(ConfigHeader(Item, Store) + u"&OFFSET=0&WIDTH=" + Wide(Width));
      EFI_STRING Config = nullptr, Progress = nullptr;
      // BlockToConfig turns the edited bytes into text under the store's header. Config is used
      // and freed only when this succeeded, and the request copy is freed either way.
      Status = Copy == nullptr
                   ? EFI_OUT_OF_RESOURCES
                   : Database->BlockToConfig(Copy, State.Edit.data(), State.Edit.size(), &Config, &Progress);
      if (Copy != nullptr) mMachine.FreePool(Copy);
      if (!EFI_ERROR(Status)) {
        Status = Database->RouteConfig(Config, &Progress);
        mMachine.FreePool(Config);
      }
    } else if (Store.Kind == StoreKind::Efi) {
      std::u16string Name = Store.Name;
      EFI_GUID Guid = Store.Guid;
      Status = mMachine.RuntimeServices().SetVariable(Name.data(), &Guid, Store.Attributes, State.Edit.size(),
                                                      State.Edit.data());
    }
    if (EFI_ERROR(Status)) {
      Result = Status;
      continue;
    }
    State.Saved = State.Edit;
  }
  // After a failure neither the reset request nor the SUBMITTED callbacks below take place.
  // ResetPending stays set, so a later successful save still raises it.
  if (EFI_ERROR(Result)) return Result;
  if (Item.ResetPending) {
    mResetRequired = true;
    Item.ResetPending = false;
  }
  // Every question that asks for callbacks hears that the data was submitted.
  for (const Form &Each : Item.Model.Forms) {
    for (const Statement &Question : Each.Statements) {
      // These callbacks are made even if no store had changed. They are notices only: the value
      // the owner leaves behind and the action it asks for are both dropped.
      if (!Question.IsQuestion || (Question.QuestionFlags & EFI_IFR_FLAG_CALLBACK) == 0) continue;
      QuestionValue Value = ValueOf(Item, Question);
      EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
      Callback(Item, EFI_BROWSER_ACTION_SUBMITTED, Question, Value, Ignored);
    }
  }
  return EFI_SUCCESS;
}

// Goes back to the last saved image, which is the loaded one until a save succeeds. The pending
// reset belonged to the dropped edits and goes with them.
void BrowserService::DiscardSession(Session &Item) {
  for (auto &[Id, State] : Item.Stores) State.Edit = State.Saved;
  Item.ResetPending = false;
}

// ---- Values --------------------------------------------------------------------------------

const Statement *BrowserService::FindQuestion(const Session &Item, EFI_QUESTION_ID Id) const {
  // The pointer leads into the session's model and is good until Refresh replaces that model.
  // Callers that run callbacks in between copy the statement first.
  for (const Form &Each : Item.Model.Forms) {
    for (const Statement &Question : Each.Statements) {
      if (Question.IsQuestion && Question.QuestionId == Id) return &Question;
    }
  }
  return nullptr;
}

namespace {
uint8_t TypeOfWidth(uint32_t Width) {
  switch (Width) {
    case 1: return EFI_IFR_TYPE_NUM_SIZE_8;
    case 2: return EFI_IFR_TYPE_NUM_SIZE_16;
    case 4: return EFI_IFR_TYPE_NUM_SIZE_32;
    default: return EFI_IFR_TYPE_NUM_SIZE_64;
  }
}

// The type follows from the opcode and, for one-of and numeric, from the width. ValueOf, SetValue
// and DefaultOf all take it from here, so a value is read and written in the same form.
uint8_t ValueTypeOf(const Statement &Question) {
  switch (Question.OpCode) {
    case EFI_IFR_CHECKBOX_OP: return EFI_IFR_TYPE_BOOLEAN;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP: return TypeOfWidth(Question.Width);
    case EFI_IFR_STRING_OP:
    case EFI_IFR_PASSWORD_OP: return EFI_IFR_TYPE_STRING;
    case EFI_IFR_ORDERED_LIST_OP: return EFI_IFR_TYPE_BUFFER;
    case EFI_IFR_DATE_OP: return EFI_IFR_TYPE_DATE;
    case EFI_IFR_TIME_OP: return EFI_IFR_TYPE_TIME;
    case EFI_IFR_REF_OP: return EFI_IFR_TYPE_REF;
    case EFI_IFR_ACTION_OP: return EFI_IFR_TYPE_ACTION;
    default: return EFI_IFR_TYPE_UNDEFINED;
  }
}
}  // namespace

// Reads the edited image, so unsaved changes are visible to display, conditions and callbacks
// alike. Questions without a store, in a name/value store or in one the session has no state for
// live in Item.Local, keyed by question id.
QuestionValue BrowserService::ValueOf(Session &Item, const Statement &Question) {
  QuestionValue Value;
  Value.Type = ValueTypeOf(Question);
  const uint32_t Width = Question.StorageWidth();
  const VarStore *Store = Question.VarStoreId ? Item.Model.FindStore(Question.VarStoreId) : nullptr;
  auto State = Store ? Item.Stores.find(Store->Id) : Item.Stores.end();
  if (Store == nullptr || Store->Kind == StoreKind::NameValue || State == Item.Stores.end()) {
    auto Local = Item.Local.find(Question.QuestionId);
    if (Local != Item.Local.end()) {
      QuestionValue Kept = Local->second;
      // The type is set afresh because the stored copy carries whatever type its writer gave it.
      Kept.Type = Value.Type;
      return Kept;
    }
    if (Value.Type == EFI_IFR_TYPE_STRING) return Value;
    // No value kept yet: a list reads as zeros of its full width, a string as empty and the rest
    // as a default value.
    if (Value.Type == EFI_IFR_TYPE_BUFFER) Value.Bytes.assign(Width, 0);
    return Value;
  }
  const std::vector<uint8_t> &Bytes = State->second.Edit;
  // The parser checked that the question lies inside its store.
  if (size_t(Question.VarOffset) + Width > Bytes.size()) return Value;
  const uint8_t *At = Bytes.data() + Question.VarOffset;
  const LittleEndian::Reader Field({At, Width});
  switch (Value.Type) {
    case EFI_IFR_TYPE_STRING:
      // The text ends at the first zero character or at the end of the field, so a completely
      // filled field needs no terminator. An odd last byte is left out: with Width 5 the
      // characters at 0 and 2 are read and the byte at 4 is not.
      for (uint32_t Index = 0; Index + 1 < Width; Index += 2) {
        char16_t Character = char16_t(Field.U16(Index));
        if (Character == 0) break;
        Value.Text.push_back(Character);
      }
      break;
    case EFI_IFR_TYPE_BUFFER: Value.Bytes.assign(At, At + Width); break;
    // Dates and times come through here as well, as one raw number of up to eight bytes. Bytes 34
    // 12 in a two-byte field read as 0x1234.
    default: Value.Number = Field.Unsigned(0, Width < 8 ? Width : 8); break;
  }
  return Value;
}

// The counterpart of ValueOf, with the same rule for what goes to Item.Local. AlsoSaved writes the
// saved image too, for values that come from the owner or from defaults at load time and must not
// count as user edits.
void BrowserService::SetValue(Session &Item, const Statement &Question, const QuestionValue &Value, bool AlsoSaved) {
  const uint32_t Width = Question.StorageWidth();
  const VarStore *Store = Question.VarStoreId ? Item.Model.FindStore(Question.VarStoreId) : nullptr;
  auto State = Store ? Item.Stores.find(Store->Id) : Item.Stores.end();
  if (Store == nullptr || Store->Kind == StoreKind::NameValue || State == Item.Stores.end()) {
    Item.Local[Question.QuestionId] = Value;
    return;
  }
  for (std::vector<uint8_t> *Bytes : {&State->second.Edit, &State->second.Saved}) {
    if (Bytes == &State->second.Saved && !AlsoSaved) continue;
    // A question that would reach past the end of the image is left unwritten, matching the check
    // in ValueOf.
    if (size_t(Question.VarOffset) + Width > Bytes->size()) continue;
    uint8_t *At = Bytes->data() + Question.VarOffset;
    switch (ValueTypeOf(Question)) {
      case EFI_IFR_TYPE_STRING:
        // Clearing the whole field first removes the tail of a longer old text. After that a
        // 6-byte field takes up to three characters, and three of them leave no room for a
        // terminator.
        std::memset(At, 0, Width);
        for (size_t Index = 0; Index < Value.Text.size() && 2 * Index + 1 < Width; ++Index) {
          At[2 * Index] = uint8_t(Value.Text[Index]);
          At[2 * Index + 1] = uint8_t(Value.Text[Index] >> 8);
        }
        break;
      case EFI_IFR_TYPE_BUFFER:
        for (uint32_t Index = 0; Index < Width; ++Index)
          At[Index] = Index < Value.Bytes.size() ? Value.Bytes[Index] : 0;
        break;
      default:
        // Low byte first and cut to the field: 0x1234 in a two-byte field is written as 34 12, and
        // in a one-byte field only 34 remains.
        for (uint32_t Index = 0; Index < Width && Index < 8; ++Index) At[Index] = uint8_t(Value.Number >> (8 * Index));
        break;
    }
  }
}

// Two kinds of absence are kept apart: nothing means the form set has no such question, while
// Undefined means it exists but its type has no single value an expression could use, such as an
// ordered list or a link.
std::optional<ExpressionValue> BrowserService::ExpressionValueOf(Session &Item, EFI_QUESTION_ID Id) {
  const Statement *Question = FindQuestion(Item, Id);
  if (Question == nullptr) return std::nullopt;
  QuestionValue Value = ValueOf(Item, *Question);
  switch (Value.Type) {
    case EFI_IFR_TYPE_BOOLEAN: return ExpressionValue::Bool(Value.Number != 0);
    case EFI_IFR_TYPE_STRING: return ExpressionValue::Str(Value.Text);
    case EFI_IFR_TYPE_BUFFER:
    case EFI_IFR_TYPE_ACTION:
    case EFI_IFR_TYPE_REF:
    case EFI_IFR_TYPE_UNDEFINED: return ExpressionValue::Undefined();
    default: return ExpressionValue::Of(Value.Number);
  }
}

// True as soon as one condition of the given opcode around the item evaluates to true.
// Subject.Conditions are indexes into Shown.Conditions, so the item must come from that form; an
// index out of range is ignored.
bool BrowserService::ConditionHolds(Session &Item, const Form &Shown, const Statement &Subject, uint8_t OpCode) {
  ExpressionContext Context;
  Context.QuestionValue = [this, &Item](EFI_QUESTION_ID Id) { return ExpressionValueOf(Item, Id); };
  Context.String = [this, &Item](EFI_STRING_ID Id) { return StringOf(Item, Id); };
  Context.This = Subject.IsQuestion ? Subject.QuestionId : 0;
  for (size_t Index : Subject.Conditions) {
    if (Index >= Shown.Conditions.size()) continue;
    const Condition &Each = Shown.Conditions[Index];
    if (Each.OpCode != OpCode) continue;
    // An undefined or non-boolean result counts as not holding, so an expression that cannot be
    // computed neither hides nor greys the item.
    if (EvaluateCondition(Each.Test, Context).value_or(false)) return true;
  }
  return false;
}

// Disable-if is treated like suppress-if here: both are evaluated against the current values each
// time, so an item can appear or vanish as the user edits.
bool BrowserService::IsVisible(Session &Item, const Form &Shown, const Statement &Subject) {
  return !ConditionHolds(Item, Shown, Subject, EFI_IFR_SUPPRESS_IF_OP) &&
         !ConditionHolds(Item, Shown, Subject, EFI_IFR_DISABLE_IF_OP);
}

// Three independent causes: a gray-out condition, a statement marked Locked, or the read-only flag
// of a question.
bool BrowserService::IsGreyed(Session &Item, const Form &Shown, const Statement &Subject) {
  return ConditionHolds(Item, Shown, Subject, EFI_IFR_GRAY_OUT_IF_OP) || Subject.Locked ||
         (Subject.IsQuestion && (Subject.QuestionFlags & EFI_IFR_FLAG_READ_ONLY) != 0);
}

bool BrowserService::IsSelectable(Session &Item, const Form &Shown, const Statement &Subject) {
  // A reset button is no question but can still be activated, so it is let through here. Text and
  // other plain statements cannot take the highlight.
  if (!Subject.IsQuestion && Subject.OpCode != EFI_IFR_RESET_BUTTON_OP) return false;
  return IsVisible(Item, Shown, Subject) && !IsGreyed(Item, Shown, Subject);
}

// The pointers lead into Question.Options, so they are good only as long as that statement is.
// Select keeps the statement in the run and copies the option values out at once.
std::vector<const Option *> BrowserService::VisibleOptions(Session &Item, const Form &Shown,
                                                           const Statement &Question) {
  std::vector<const Option *> Result;
  ExpressionContext Context;
  Context.QuestionValue = [this, &Item](EFI_QUESTION_ID Id) { return ExpressionValueOf(Item, Id); };
  Context.This = Question.QuestionId;
  for (const Option &Each : Question.Options) {
    bool Hidden = false;
    for (size_t Index : Each.Conditions) {
      // Conditions around the question itself were already applied to the question.
      bool AroundQuestion = false;
      // If the question stands under condition 0 and the option under 0 and 2, only 2 is evaluated
      // for the option.
      for (size_t Outer : Question.Conditions) AroundQuestion = AroundQuestion || Outer == Index;
      if (AroundQuestion || Index >= Shown.Conditions.size()) continue;
      const Condition &Test = Shown.Conditions[Index];
      // A gray-out condition does not remove an option from the list; any other kind that
      // evaluates to true does.
      if (Test.OpCode == EFI_IFR_GRAY_OUT_IF_OP) continue;
      Hidden = Hidden || EvaluateCondition(Test.Test, Context).value_or(false);
    }
    if (!Hidden) Result.push_back(&Each);
  }
  return Result;
}

// Explicit defaults with the wanted id come first, in their order in the form. Then the checkbox
// and option flags are consulted, which exist for the standard and manufacturing classes only.
// Nothing is returned when no source gives a value, and the caller then leaves the question as it
// is.
std::optional<QuestionValue> BrowserService::DefaultOf(Session &Item, const Statement &Question,
                                                       EFI_DEFAULT_ID DefaultId) {
  QuestionValue Value;
  Value.Type = ValueTypeOf(Question);
  for (const QuestionDefault &Each : Question.Defaults) {
    if (Each.DefaultId != DefaultId) continue;
    if (!Each.Computed.Empty()) {
      ExpressionContext Context;
      Context.QuestionValue = [this, &Item](EFI_QUESTION_ID Id) { return ExpressionValueOf(Item, Id); };
      Context.String = [this, &Item](EFI_STRING_ID Id) { return StringOf(Item, Id); };
      ExpressionValue Result = Evaluate(Each.Computed, Context);
      if (Result.Type == ExpressionValue::Kind::String) {
        Value.Text = Result.Text;
      } else if (!Result.IsUndefined()) {
        Value.Number = Result.Number;
      } else {
        // An expression without a result does not end the search: a later default with the same
        // id, or the flags below, may still supply the value.
        continue;
      }
      return Value;
    }
    if (Value.Type == EFI_IFR_TYPE_STRING) {
      // For a string question the literal default is a string id, so the text is looked up instead
      // of using the number.
      Value.Text = StringOf(Item, EFI_STRING_ID(Each.Value));
    } else {
      Value.Number = Each.Value;
    }
    return Value;
  }
  const bool Manufacturing = DefaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING;
  if (DefaultId != EFI_HII_DEFAULT_CLASS_STANDARD && !Manufacturing) return std::nullopt;
  if (Question.OpCode == EFI_IFR_CHECKBOX_OP) {
    // A checkbox has a default even with no flag set: unchecked. Loading defaults therefore clears
    // such a box instead of skipping it.
    Value.Number = (Question.Flags & (Manufacturing ? EFI_IFR_CHECKBOX_DEFAULT_MFG : EFI_IFR_CHECKBOX_DEFAULT)) ? 1 : 0;
    return Value;
  }
  if (Question.OpCode == EFI_IFR_ONE_OF_OP) {
    for (const Option &Each : Question.Options) {
      // The first option carrying the flag wins. Hidden options are considered too, since no
      // conditions are evaluated here.
      if (Each.Flags & (Manufacturing ? EFI_IFR_OPTION_DEFAULT_MFG : EFI_IFR_OPTION_DEFAULT)) {
        Value.Number = Each.Value;
        return Value;
      }
    }
  }
  return std::nullopt;
}

// Each question's owner is asked first if the question has callbacks. If it gives no answer,
// DefaultOf supplies the value, and a question with neither keeps its current one.
void BrowserService::LoadDefaults(Session &Item, EFI_DEFAULT_ID DefaultId) {
  for (const Form &Each : Item.Model.Forms) {
    for (const Statement &Question : Each.Statements) {
      if (!Question.IsQuestion) continue;
      std::optional<QuestionValue> Value;
      if (Question.QuestionFlags & EFI_IFR_FLAG_CALLBACK) {
        // The owner may supply the default itself.
        QuestionValue Offered = ValueOf(Item, Question);
        EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
        // Callbacks know two default actions here, so any class other than manufacturing is
        // offered as standard. DefaultOf still gets the exact class.
        EFI_BROWSER_ACTION Action = DefaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING
                                        ? EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING
                                        : EFI_BROWSER_ACTION_DEFAULT_STANDARD;
        // Only a plain success means that the owner supplied the value. EFI_UNSUPPORTED, which is
        // also the answer when there is no callback at all, falls through to DefaultOf.
        if (Callback(Item, Action, Question, Offered, Ignored) == EFI_SUCCESS) Value = Offered;
      }
      if (!Value) Value = DefaultOf(Item, Question, DefaultId);
      if (!Value) continue;
      // Must come before SetValue: afterwards the stored value would match the new one and no
      // reset would be asked for.
      if (ValueOf(Item, Question) != *Value && (Question.QuestionFlags & EFI_IFR_FLAG_RESET_REQUIRED)) {
        Item.ResetPending = true;
      }
      SetValue(Item, Question, *Value);
    }
  }
}

std::string BrowserService::Language() {
  std::vector<uint8_t> Data(64, 0);
  // One byte less than the buffer is offered, so the last byte stays zero and the text is
  // terminated even if the variable is not.
  UINTN Size = Data.size() - 1;
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  CHAR16 Name[] = u"PlatformLang";
  // Without a GetVariable service, or with the variable missing or empty, the language is en-US.
  if (mMachine.RuntimeServices().GetVariable == nullptr) return "en-US";
  EFI_STATUS Status = mMachine.RuntimeServices().GetVariable(Name, &Guid, nullptr, &Size, Data.data());
  if (EFI_ERROR(Status) || Size == 0) return "en-US";
  return std::string(reinterpret_cast<const char *>(Data.data()),
                     strnlen(reinterpret_cast<const char *>(Data.data()), Size));
}

// Chooses among the string packages that hold this id: the exact language first, then a regional
// form of it, then any package that has the string, with en-US preferred. Id 0 and ids found in no
// package give an empty text.
std::u16string BrowserService::StringOf(const Session &Item, EFI_STRING_ID Id) {
  if (Id == 0) return u"";
  HiiService *Database = Hii();
  const HiiService::PackageList *List = Database ? Database->Find(Item.HiiHandle) : nullptr;
  if (List == nullptr) return u"";
  const std::string Wanted = Language();
  const Hii::StringPackage *Best = nullptr;
  const Hii::StringPackage *Any = nullptr;
  for (const Hii::Package &Each : List->Packages) {
    if (Each.Type != EFI_HII_PACKAGE_STRINGS) continue;
    const Hii::StringPackage &Strings = Each.Strings;
    // String ids start at 1 while the vector starts at 0. Packages lacking the string are skipped,
    // so a missing translation falls back to another language.
    if (Id > Strings.Strings.size() || !Strings.Strings[Id - 1].Present) continue;
    std::string Primary = Strings.Primary();
    // "fr" picks "fr-FR"; an exact code wins over a prefix.
    if (Primary == Wanted) {
      Best = &Strings;
      break;
    }
    // With "fr" wanted, "fr-FR" matches because the character after the prefix is '-', while a
    // code such as "fro" does not. The first such package is kept, and the search goes on in case
    // an exact match follows.
    if (Best == nullptr && Primary.size() > Wanted.size() && Primary.compare(0, Wanted.size(), Wanted) == 0 &&
        Primary[Wanted.size()] == '-') {
      Best = &Strings;
    }
    if (Any == nullptr || Primary == "en-US") Any = &Strings;
  }
  if (Best == nullptr) Best = Any;
  return Best ? Best->Strings[Id - 1].Text : u"";
}

// ---- Callbacks -----------------------------------------------------------------------------

EFI_STATUS BrowserService::Callback(Session &Item, EFI_BROWSER_ACTION Action, const Statement &Question,
                                    QuestionValue &Value, EFI_BROWSER_ACTION_REQUEST &Request) {
  // Packs Value into the union that EFI callbacks take, calls the owner, and on EFI_SUCCESS
  // unpacks what the owner left there back into Value. With any other status Value is unchanged.
  // EFI_UNSUPPORTED also stands for a form set that has no callback to call.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AccessOf(Item);
  if (Access == nullptr || Access->Callback == nullptr) return EFI_UNSUPPORTED;
  // Room for the widest value: an ordered list of 255 eight-byte entries follows in place.
  alignas(8) uint8_t Buffer[sizeof(EFI_IFR_TYPE_VALUE) + 255 * 8] = {};
  auto *Raw = reinterpret_cast<EFI_IFR_TYPE_VALUE *>(Buffer);
  EFI_STRING_ID TextId = 0;
  switch (Value.Type) {
    case EFI_IFR_TYPE_STRING: {
      // The value of a string question is a string id of the form set's list holding the text.
      HiiService *Database = Hii();
      // An empty text creates no string, so the owner sees string id 0.
      if (Database != nullptr && !Value.Text.empty()) {
        std::u16string Text = Value.Text;
        const HiiService::PackageList *List = Database->Find(Item.HiiHandle);
        bool First = true;
        if (List != nullptr) {
          // The language codes are copied out first because NewString and SetString work on the
          // very list whose packages are being walked.
          std::vector<std::string> Languages;
          for (const Hii::Package &Each : List->Packages) {
            if (Each.Type == EFI_HII_PACKAGE_STRINGS) Languages.push_back(Each.Strings.Primary());
          }
          // The first language creates the string and yields its id; the others store the same
          // text under that id. The owner then finds the text whichever language it reads.
          for (const std::string &Code : Languages) {
            if (First) {
              if (Database->NewString(Item.HiiHandle, &TextId, Code.c_str(), nullptr, Text.c_str(), nullptr) !=
                  EFI_SUCCESS)
                break;
              First = false;
            } else {
              Database->SetString(Item.HiiHandle, TextId, Code.c_str(), Text.c_str(), nullptr);
            }
          }
        }
      }
      Raw->string = TextId;
      break;
    }
    case EFI_IFR_TYPE_BUFFER:
      // At most 255 * 8 = 2040 bytes are copied, which the buffer holds with the size of the union
      // to spare.
      for (size_t Index = 0; Index < Value.Bytes.size() && Index < 255 * 8; ++Index) Buffer[Index] = Value.Bytes[Index];
      break;
    // The value of an action question is its second text, passed as a string id and not read back
    // afterwards.
    case EFI_IFR_TYPE_ACTION: Raw->string = Question.TextTwo; break;
    case EFI_IFR_TYPE_REF:
      Raw->ref.QuestionId = Question.RefQuestionId;
      Raw->ref.FormId = Question.RefFormId;
      Raw->ref.FormSetGuid = Question.RefFormSet;
      Raw->ref.DevicePath = Question.RefDevicePath;
      break;
    default: Raw->u64 = Value.Number; break;
  }
  EFI_BROWSER_ACTION_REQUEST Asked = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Status = Access->Callback(Access, Action, Question.QuestionId, Value.Type, Raw, &Asked);
  // Passed on whatever the status was, so an owner that refuses a change can still ask for an
  // action; ChangeQuestion carries it out in both cases.
  Request = Asked;
  if (Status == EFI_SUCCESS) {
    switch (Value.Type) {
      case EFI_IFR_TYPE_STRING:
        // The owner answers with a string id of its own choosing. The id it was given, or 0, means
        // that the text stays as it was.
        if (Raw->string != 0 && Raw->string != TextId) Value.Text = StringOf(Item, Raw->string);
        break;
      case EFI_IFR_TYPE_BUFFER:
        for (size_t Index = 0; Index < Value.Bytes.size(); ++Index) Value.Bytes[Index] = Buffer[Index];
        break;
      case EFI_IFR_TYPE_ACTION:
      case EFI_IFR_TYPE_REF: break;
      default: {
        // Keeps only the bytes that belong to the question, since the owner may set a narrow
        // member of the union: width 2 gives the mask 0xFFFF. Widths of 8 and 0 are handled apart,
        // because shifting a 64-bit value by 64 is undefined and a shift by 0 would give an empty
        // mask.
        uint64_t Mask = Question.StorageWidth() >= 8 || Question.StorageWidth() == 0
                            ? ~uint64_t(0)
                            : (uint64_t(1) << (8 * Question.StorageWidth())) - 1;
        Value.Number = Raw->u64 & Mask;
        break;
      }
    }
  }
  return Status;
}

// Runs one callback action for each question of the form that has the callback flag. Used by
// EnterForm for open and retrieve and by LeaveForm for close.
void BrowserService::FormCallbacks(Session &Item, EFI_FORM_ID FormId, EFI_BROWSER_ACTION Action) {
  Run &State = Active();
  const Form *Shown = Item.Model.FindForm(FormId);
  if (Shown == nullptr) return;
  // Ids first: a callback may update the form, which replaces the model. The ids, and the
  // question and value each callback is given, are the run's (see Run).
  State.CallbackIds.clear();
  for (const Statement &Question : Shown->Statements) {
    if (Question.IsQuestion && (Question.QuestionFlags & EFI_IFR_FLAG_CALLBACK))
      State.CallbackIds.push_back(Question.QuestionId);
  }
  for (size_t Index = 0; Index < State.CallbackIds.size(); ++Index) {
    // Looked up by id each round, as the Refresh at the end of the previous one may have replaced
    // the model. A question that an earlier callback removed is skipped.
    const Statement *Question = FindQuestion(Item, State.CallbackIds[Index]);
    if (Question == nullptr) continue;
    State.CallbackQuestion = *Question;
    State.CallbackValue = ValueOf(Item, State.CallbackQuestion);
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_STATUS Status = Callback(Item, Action, State.CallbackQuestion, State.CallbackValue, Request);
    // Values from a retrieve go to the saved image as well, so merely opening a form does not make
    // its data look modified. Results of the open and close actions are not stored.
    if (Action == EFI_BROWSER_ACTION_RETRIEVE && Status == EFI_SUCCESS)
      SetValue(Item, State.CallbackQuestion, State.CallbackValue, true);
    Refresh(Item);
  }
}

// Opens the page on top of the stack: runs its open and retrieve callbacks and then places the
// highlight. The Opened flag keeps the callbacks to one round per visit, and LeaveForm clears it.
void BrowserService::EnterForm() {
  Run &State = Active();
  Page &At = State.Pages.back();
  Session &Item = *State.Sessions[At.SessionIndex];
  if (At.Opened) return;
  At.Opened = true;
  // A page entered again (Esc back from the form a link opened) keeps its highlight on the item
  // that was used: found by its question id, since the form-open callbacks may rebuild the form.
  EFI_QUESTION_ID Used = 0;
  if (const Form *Before = Item.Model.FindForm(At.FormId);
      Before != nullptr && At.Highlight < Before->Statements.size()) {
    Used = Before->Statements[At.Highlight].QuestionId;
  }
  const size_t UsedIndex = At.Highlight;
  FormCallbacks(Item, At.FormId, EFI_BROWSER_ACTION_FORM_OPEN);
  FormCallbacks(Item, At.FormId, EFI_BROWSER_ACTION_RETRIEVE);
  // Fetched again after the callbacks, since the form found before them may belong to a replaced
  // model or may no longer exist.
  const Form *Shown = Item.Model.FindForm(At.FormId);
  if (Shown == nullptr) return;
  auto Selectable = [&](size_t Index) {
    return Index < Shown->Statements.size() && IsSelectable(Item, *Shown, Shown->Statements[Index]);
  };
  // The used item gets the highlight back only if it can still be selected; a callback may have
  // hidden or greyed it. In that case the search below starts from the top.
  for (size_t Index = 0; Used != 0 && Index < Shown->Statements.size(); ++Index) {
    if (Shown->Statements[Index].QuestionId == Used && Selectable(Index)) {
      At.Highlight = Index;
      return;
    }
  }
  if (Used == 0 && Selectable(UsedIndex)) return;  // an item without a question id, by place
  // Otherwise the highlight starts on the first item that can be selected.
  At.Highlight = 0;
  for (size_t Index = 0; Index < Shown->Statements.size(); ++Index) {
    if (Selectable(Index)) {
      At.Highlight = Index;
      break;
    }
  }
}

// The close callbacks run only for a page that was opened. Clearing Opened is also what makes the
// loop in ShowForms enter the page again once it is back on top.
void BrowserService::LeaveForm() {
  Run &State = Active();
  Page &At = State.Pages.back();
  if (!At.Opened) return;
  At.Opened = false;
  Session &Item = *State.Sessions[At.SessionIndex];
  FormCallbacks(Item, At.FormId, EFI_BROWSER_ACTION_FORM_CLOSE);
}

// Closes the top page and drops its session if no other page uses it. Unsaved edits are not looked
// at here, so callers save or discard them first. Emptying the stack ends the run.
void BrowserService::PopPage() {
  Run &State = Active();
  LeaveForm();
  const size_t SessionIndex = State.Pages.back().SessionIndex;
  State.Pages.pop_back();
  // A form set no page shows any more is closed.
  bool StillShown = false;
  for (const Page &Each : State.Pages) StillShown = StillShown || Each.SessionIndex == SessionIndex;
  // Pages refer to sessions by index, so only the last session can be removed: erasing one in the
  // middle would shift the indexes the remaining pages hold.
  if (!StillShown && SessionIndex + 1 == State.Sessions.size()) State.Sessions.pop_back();
  if (State.Pages.empty()) {
    State.Done = true;
  }
}

void BrowserService::GoBack(bool AfterConfirm) {
  Run &State = Active();
  Page &At = State.Pages.back();
  Session &Item = *State.Sessions[At.SessionIndex];
  // The page is the last of its form set when it is the bottom one or when the page below shows
  // another session. For pages of sessions 0, 0, 1 this holds for the top page; once that is gone,
  // it does not hold for the second page of session 0.
  const bool LastPageOfSession =
      State.Pages.size() == 1 || State.Pages[State.Pages.size() - 2].SessionIndex != At.SessionIndex;
  // Changed data first leads to the confirmation and the page stays where it is. Between two forms
  // of one form set nothing is asked, as the session and its edits live on.
  if (LastPageOfSession && SessionDirty(Item) && !AfterConfirm) {
    State.Current = Mode::ConfirmExit;
    State.ExitAfterConfirm = false;
    return;
  }
  // After a completed save this changes no store, because Edit and Saved are equal. When the user
  // chose not to save, it drops the edits.
  if (LastPageOfSession) DiscardSession(Item);
  PopPage();
}

// Carries out what a callback asked for, on the session of the top page. PopPage can destroy that
// session or end the run, so callers do nothing with the session after this call.
void BrowserService::ActOn(EFI_BROWSER_ACTION_REQUEST Request) {
  Run &State = Active();
  if (State.Pages.empty()) return;
  Session &Item = *State.Sessions[State.Pages.back().SessionIndex];
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_NONE: break;
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      mResetRequired = true;
      State.Request = EFI_BROWSER_ACTION_REQUEST_RESET;
      State.Done = true;
      break;
    // Edits are held per session, so all three requests save the whole form set, even the one that
    // names a single question.
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
    case EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY:
      if (EFI_ERROR(SubmitSession(Item))) State.Status = "Saving the changes failed.";
      break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      // Leaving the browser drops the edits of all sessions in this run, including form sets that
      // lie below the current page.
      for (auto &Each : State.Sessions) DiscardSession(*Each);
      State.Request = EFI_BROWSER_ACTION_REQUEST_EXIT;
      State.Done = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      // When saving fails the page stays open with its edits, and no exit request is recorded.
      if (EFI_ERROR(SubmitSession(Item))) {
        State.Status = "Saving the changes failed.";
        break;
      }
      // Recorded before the pop, since closing the last page ends the run and SendForm then hands
      // this request to its caller.
      State.Request = Request;
      PopPage();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      DiscardSession(Item);
      State.Request = Request;
      PopPage();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD: DiscardSession(Item); break;
    default: break;
  }
}

void BrowserService::ChangeQuestion(const Statement &Original, const QuestionValue &Chosen) {
  // Order of a change: the CHANGING callback may refuse or alter the value, then the value is
  // written to the edited image, then CHANGED reports it. Questions without the callback flag go
  // straight to the write.
  Run &State = Active();
  Session &Item = *State.Sessions[State.Pages.back().SessionIndex];
  // Original is the run's copy of the question (the model may be replaced by a callback).
  const Statement &Question = Original;
  // A working copy that the owner may alter. Chosen itself is left alone, so it can be put back
  // when the callback turns out to be unsupported.
  State.Working = Chosen;
  QuestionValue &Value = State.Working;
  // Taken before the callback, which may itself rewrite the store through BrowserCallback; the
  // later comparison must be with the value the user saw.
  State.Before = ValueOf(Item, Question);
  const QuestionValue &Before = State.Before;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (Question.QuestionFlags & EFI_IFR_FLAG_CALLBACK) {
    EFI_STATUS Status = Callback(Item, EFI_BROWSER_ACTION_CHANGING, Question, Value, Request);
    // EFI_UNSUPPORTED counts as consent, so questions whose owner does not handle this action can
    // still be edited.
    if (Status != EFI_SUCCESS && Status != EFI_UNSUPPORTED) {
      // The owner refused the change.
      Value = Before;
      Refresh(Item);
      // A refusal writes nothing, but a request that came with it is still carried out.
      ActOn(Request);
      return;
    }
    if (Status == EFI_UNSUPPORTED) Value = Chosen;
    if (Request != EFI_BROWSER_ACTION_REQUEST_NONE) {
      // The value is stored before the request is acted on, so that a submit includes it. The
      // CHANGED callback is not made on this path, as the request may have closed the session.
      SetValue(Item, Question, Value);
      Refresh(Item);
      ActOn(Request);
      return;
    }
  }
  // The owner may have replaced the store's data through BrowserCallback; the chosen value
  // goes on top.
  SetValue(Item, Question, Value);
  // Choosing the value that was already there asks for no reset.
  if (!(Value == Before) && (Question.QuestionFlags & EFI_IFR_FLAG_RESET_REQUIRED)) Item.ResetPending = true;
  if (Question.QuestionFlags & EFI_IFR_FLAG_CALLBACK) {
    // Read back from the store, so the owner is told the value as it was stored, cut to the
    // question's width, and not as it was entered.
    State.After = ValueOf(Item, Question);
    Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    Callback(Item, EFI_BROWSER_ACTION_CHANGED, Question, State.After, Request);
    Refresh(Item);
    ActOn(Request);
  }
}

// Acts on the highlighted item. Checkboxes, actions and reset buttons take effect at once, links
// open a page, and the other kinds switch the run into an input mode in which the key handling
// finishes the job.
void BrowserService::Select() {
  Run &State = Active();
  Page &At = State.Pages.back();
  Session &Item = *State.Sessions[At.SessionIndex];
  const Form *Shown = Item.Model.FindForm(At.FormId);
  if (Shown == nullptr || At.Highlight >= Shown->Statements.size()) return;
  // Copied into the run because the callbacks below may replace the model that Shown points into.
  State.Question = Shown->Statements[At.Highlight];
  const Statement &Question = State.Question;
  if (!IsSelectable(Item, *Shown, Question)) return;
  State.Value = ValueOf(Item, Question);
  QuestionValue &Value = State.Value;
  switch (Question.OpCode) {
    case EFI_IFR_CHECKBOX_OP:
      Value.Number = Value.Number ? 0 : 1;
      ChangeQuestion(Question, Value);
      return;
    case EFI_IFR_ONE_OF_OP: {
      State.Choices.clear();
      State.Cursor = 0;
      for (const Option *Each : VisibleOptions(Item, *Shown, Question)) {
        // The cursor starts on the current value, or on the first choice when that value is hidden
        // or matches no option. With no visible option the mode does not change.
        if (Each->Value == Value.Number) State.Cursor = State.Choices.size();
        State.Choices.push_back(Each->Value);
      }
      if (!State.Choices.empty()) State.Current = Mode::OneOf;
      return;
    }
    case EFI_IFR_NUMERIC_OP: {
      State.Input.clear();
      State.Current = Mode::Numeric;
      return;
    }
    case EFI_IFR_STRING_OP:
    case EFI_IFR_PASSWORD_OP:
      // A string is edited from its current text, while a password starts empty, so the stored one
      // is not put into the input line.
      State.Input = Question.OpCode == EFI_IFR_STRING_OP ? Value.Text : u"";
      State.Current = Mode::Text;
      return;
    case EFI_IFR_ORDERED_LIST_OP: {
      State.Choices.clear();
      // Entry size in bytes, taken from the type of the first option. The lower limit of 1
      // matters: with 0 the loop below would not advance.
      const uint32_t Entry =
          Question.Options.empty() ? 1 : std::max<uint32_t>(1, ValueTypeWidth(Question.Options[0].Type));
      for (size_t Index = 0; Index + Entry <= Value.Bytes.size(); Index += Entry) {
        uint64_t Number = 0;
        // Entries are put together low byte first. With one-byte entries, 03 01 02 00 gives the
        // choices 3, 1, 2.
        for (uint32_t Byte = 0; Byte < Entry; ++Byte) Number |= uint64_t(Value.Bytes[Index + Byte]) << (8 * Byte);
        if (Number == 0) break;  // a zero entry ends the list
        State.Choices.push_back(Number);
      }
      State.Cursor = 0;
      if (!State.Choices.empty()) State.Current = Mode::Order;
      return;
    }
    case EFI_IFR_ACTION_OP: ChangeQuestion(Question, Value); return;
    case EFI_IFR_RESET_BUTTON_OP:
      LoadDefaults(Item, Question.DefaultId);
      State.Status = "Defaults loaded.";
      return;
    case EFI_IFR_REF_OP: {
      EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
      if (Question.QuestionFlags & EFI_IFR_FLAG_CALLBACK) {
        EFI_STATUS Status = Callback(Item, EFI_BROWSER_ACTION_CHANGING, Question, Value, Request);
        // A refusal keeps the user on this page. An unsupported callback lets the link go ahead,
        // as with a changed value.
        if (Status != EFI_SUCCESS && Status != EFI_UNSUPPORTED) return;
        if (State.Done) return;
        Refresh(Item);
        // A request from the owner takes the place of following the link, because acting on it may
        // already have closed this page.
        if (Request != EFI_BROWSER_ACTION_REQUEST_NONE) {
          ActOn(Request);
          return;
        }
        Callback(Item, EFI_BROWSER_ACTION_CHANGED, Question, Value, Request);
        Refresh(Item);
        if (Request != EFI_BROWSER_ACTION_REQUEST_NONE) {
          ActOn(Request);
          return;
        }
      }
      // These two kinds lead to another form set, which gets its own session even if it is one
      // that is already open.
      if (Question.RefKind == 3 || Question.RefKind == 4) {
        std::string &Problem = State.Problem;
        EFI_GUID Target = Question.RefFormSet;
        EFI_HII_HANDLE Handle = nullptr;
        // A device-path string names the package list by its driver's device path.
        if (Question.RefKind == 4 && Question.RefDevicePath != 0) {
          std::u16string Wanted = StringOf(Item, Question.RefDevicePath);
          auto *ToText = mMachine.LocateProtocol<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>(gEfiDevicePathToTextProtocolGuid);
          HiiService *Database = Hii();
          for (EFI_HII_HANDLE Each : Database ? Database->Handles() : std::vector<EFI_HII_HANDLE>{}) {
            const HiiService::PackageList *List = Database->Find(Each);
            if (List == nullptr || List->DriverHandle == nullptr || ToText == nullptr) continue;
            auto *Path =
                mMachine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(List->DriverHandle, gEfiDevicePathProtocolGuid);
            if (Path == nullptr) continue;
            // The text is allocated for the caller, so it is freed on each round, whether or not
            // it matched.
            CHAR16 *Text = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
            if (Text == nullptr) continue;
            bool Same = std::u16string_view(Text) == Wanted;
            mMachine.FreePool(Text);
            if (Same) {
              Handle = Each;
              break;
            }
          }
        }
        // Without a matching list the handle stays null and the count is 0, which makes
        // OpenSession search every list for the form set. On failure the current page has not been
        // left yet, so only the status line changes.
        auto Opened = OpenSession(State, Handle ? &Handle : nullptr, Handle ? 1 : 0, &Target, Problem);
        if (!Opened) {
          State.Status = Problem;
          return;
        }
        const Form *First = State.Sessions[*Opened]->Model.FindForm(Question.RefFormId);
        // The fallback is the first form of the set; front() is valid because OpenSession accepts
        // only form sets that have forms.
        if (First == nullptr) First = &State.Sessions[*Opened]->Model.Forms.front();
        // LeaveForm works on the top page, so it must run before the new page is pushed, and
        // EnterForm after it.
        LeaveForm();
        State.Pages.push_back({*Opened, First->Id, 0, 0, false});
        EnterForm();
        return;
      }
      if (Question.RefKind == 5) return;  // the target is a value the menus never set
      // Checked before LeaveForm, so a link to nowhere leaves the current page open and runs no
      // close callbacks.
      if (Item.Model.FindForm(Question.RefFormId) == nullptr) {
        State.Status = "The form this item leads to does not exist.";
        return;
      }
      // Copied out because At refers into Pages, and push_back may move that vector's elements.
      const size_t SessionIndex = At.SessionIndex;
      LeaveForm();
      State.Pages.push_back({SessionIndex, Question.RefFormId, 0, 0, false});
      EnterForm();
      return;
    }
    default: return;
  }
}

// ---- Protocol members ----------------------------------------------------------------------

EFI_STATUS BrowserService::SendForm(EFI_HII_HANDLE *Handles, UINTN HandleCount, const EFI_GUID *FormSetGuid,
                                    EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *Screen,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  (void)Screen;  // the browser always uses the whole screen
  // The protocol wants explicit handles. The "all lists" meaning of a zero count in OpenSession is
  // for internal use and is refused here.
  if (Handles == nullptr || HandleCount == 0) return EFI_INVALID_PARAMETER;
  // Each call gets a run of its own, so a callback may call SendForm again without disturbing the
  // pages, input and copies of the browser that called it.
  mRuns.push_back(std::make_unique<Run>());
  // DropRun stands by while ShowForms is running, for the case that control leaves without coming
  // back here. It is withdrawn before the normal pop below, so the run is not removed twice.
  mMachine.PushUnwind(DropRun, this);
  const EFI_STATUS Status = ShowForms(Active(), Handles, HandleCount, FormSetGuid, FormId);
  // Read while the run still exists. A required reset then outranks whatever request the run ended
  // with.
  EFI_BROWSER_ACTION_REQUEST Request = Active().Request;
  if (mResetRequired) Request = EFI_BROWSER_ACTION_REQUEST_RESET;
  mMachine.PopUnwind();
  mRuns.pop_back();
  // On an error the caller's ActionRequest is not written and the screen is not cleared.
  if (EFI_ERROR(Status)) return Status;
  if (ActionRequest != nullptr) *ActionRequest = Request;
  // The caller's screen comes back clean.
  mShown.clear();
  auto *Out = mMachine.SystemTable().ConOut;
  if (Out != nullptr) {
    Out->SetAttribute(Out, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
    Out->ClearScreen(Out);
  }
  return EFI_SUCCESS;
}

// Runs in place of the end of SendForm and removes the innermost run, which is the one SendForm
// pushed last.
void BrowserService::DropRun(void *Service) {
  auto &Browser = *static_cast<BrowserService *>(Service);
  if (!Browser.mRuns.empty()) Browser.mRuns.pop_back();
}

EFI_STATUS BrowserService::ShowForms(Run &State, EFI_HII_HANDLE *Handles, UINTN HandleCount,
                                     const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId) {
  auto Opened = OpenSession(State, Handles, HandleCount, FormSetGuid, State.Problem);
  if (!Opened) {
    // A malformed form set shows its error line; the caller learns that nothing was shown.
    const bool Malformed = State.Problem == mLastError;
    if (Malformed) {
      State.Status = State.Problem;
      State.Current = Mode::Message;
      Draw();
      EFI_INPUT_KEY Key;
      // Waits for a key so that the message can be read before SendForm returns.
      ReadKey(Key);
    }
    return Malformed ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  const FormSet &Model = State.Sessions[*Opened]->Model;
  // Form id 0 asks for the first form. An unknown id ends the call with EFI_NOT_FOUND before any
  // page is shown.
  const Form *First = FormId == 0 ? &Model.Forms.front() : Model.FindForm(FormId);
  if (First == nullptr) return EFI_NOT_FOUND;
  State.Pages.push_back({*Opened, First->Id, 0, 0, false});
  EnterForm();
  while (!State.Done && !State.Pages.empty()) {
    Page &At = State.Pages.back();
    Session &Item = *State.Sessions[At.SessionIndex];
    // Done each round, as drivers may update their forms between keys. If the form set is gone or
    // malformed, the old model is still drawn, with the error in the status line.
    if (!Refresh(Item)) State.Status = mLastError;
    // An update can remove the form being shown; its page is closed, and the loop goes on with the
    // one below or ends.
    if (Item.Model.FindForm(At.FormId) == nullptr) {
      PopPage();
      continue;
    }
    Draw();
    EFI_INPUT_KEY Key;
    if (!ReadKey(Key)) break;
    HandleKey(Key);
    // True after a page was closed by the key: the page underneath had been left when it was
    // covered, so its open and retrieve callbacks run again.
    if (!State.Done && !State.Pages.empty() && !State.Pages.back().Opened) EnterForm();
  }
  return EFI_SUCCESS;
}

EFI_STATUS BrowserService::BrowserCallback(UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                           const EFI_GUID *VariableGuid, const CHAR16 *VariableName) {
  // A size is always needed; text to set must be there. A retrieve without a buffer is a size
  // query.
  if (ResultsDataSize == nullptr || (!RetrieveData && ResultsData == nullptr)) return EFI_INVALID_PARAMETER;
  std::u16string Name;
  if (VariableName != nullptr) {
    for (size_t Index = 0; VariableName[Index] != 0; ++Index) {
      // Bounds the read when the name has no terminator: up to 257 characters are accepted, and a
      // longer name is refused.
      if (Index > 256) return EFI_INVALID_PARAMETER;
      Name.push_back(VariableName[Index]);
    }
  }
  // The store: in the innermost run first, the form set shown now first.
  Session *Owner = nullptr;
  const VarStore *Store = nullptr;
  for (size_t RunIndex = mRuns.size(); RunIndex > 0 && Store == nullptr; --RunIndex) {
    Run &State = *mRuns[RunIndex - 1];
    for (size_t Index = State.Sessions.size(); Index > 0 && Store == nullptr; --Index) {
      Session &Item = *State.Sessions[Index - 1];
      for (const VarStore &Each : Item.Model.Stores) {
        // Only buffer stores can be reached this way. A null GUID or name leaves that part
        // unchecked, so with both null the first buffer store found is taken.
        if (Each.Kind != StoreKind::Buffer) continue;
        if (VariableGuid != nullptr && !SameGuid(Each.Guid, *VariableGuid)) continue;
        if (VariableName != nullptr && Each.Name != Name) continue;
        Owner = &Item;
        Store = &Each;
        break;
      }
    }
  }
  if (Store == nullptr) return EFI_NOT_FOUND;
  HiiService *Database = Hii();
  if (Database == nullptr) return EFI_NOT_FOUND;
  StoreState &State = Owner->Stores[Store->Id];
  // Brings both images to the size the model gives now, so the conversions below work on exactly
  // Store->Size bytes.
  State.Edit.resize(Store->Size, 0);
  State.Saved.resize(Store->Size, 0);
  if (RetrieveData) {
    char Width[16];
    std::snprintf(Width, sizeof Width, "%X", unsigned(Store->Size));
    std::u16string Request = std::u16string(TemplateHeader) + u"&OFFSET=0&WIDTH=" + Wide(Width);
    CHAR16 *Copy = Database->PoolString(Request);
    if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
    EFI_STRING Config = nullptr, Progress = nullptr;
    // Reads the edited image, so the owner sees the user's unsaved changes and not the last saved
    // state.
    EFI_STATUS Status = Database->BlockToConfig(Copy, State.Edit.data(), State.Edit.size(), &Config, &Progress);
    mMachine.FreePool(Copy);
    if (EFI_ERROR(Status)) return Status;
    // Only the OFFSET/WIDTH/VALUE pairs go back: the text after the header and its '&'.
    std::u16string_view Whole(Config);
    // std::size counts the literal's closing zero and is thus one more than the header's length;
    // that one extra character removes the '&' after the header.
    std::u16string_view Body = Whole.size() > std::size(TemplateHeader) ? Whole.substr(std::size(TemplateHeader)) : u"";
    // Counted in bytes with the terminator: a body of 20 characters needs 42.
    const UINTN Needed = (Body.size() + 1) * sizeof(CHAR16);
    if (*ResultsDataSize < Needed || ResultsData == nullptr) {
      *ResultsDataSize = Needed;
      mMachine.FreePool(Config);
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(ResultsData, Body.data(), Body.size() * sizeof(CHAR16));
    ResultsData[Body.size()] = 0;
    *ResultsDataSize = Needed;
    mMachine.FreePool(Config);
    return EFI_SUCCESS;
  }
  // Setting: the text is OFFSET/WIDTH/VALUE pairs for the store.
  std::u16string Text;
  for (size_t Index = 0; ResultsData[Index] != 0; ++Index) {
    // Bounds the read of a text without a terminator, in proportion to the store: for a store of
    // 16 bytes the limit is 16 * 8 + 4096 = 4224.
    if (Index > (size_t(Store->Size) * 8 + 4096)) return EFI_INVALID_PARAMETER;
    Text.push_back(ResultsData[Index]);
  }
  std::u16string Config = std::u16string(TemplateHeader) + u"&" + Text;
  CHAR16 *Copy = Database->PoolString(Config);
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  // The conversion works on a copy of the edited image. Bytes the text does not mention keep their
  // value, and if it fails halfway the image in use is untouched.
  std::vector<uint8_t> Updated = State.Edit;
  UINTN Size = Updated.size();
  EFI_STRING Progress = nullptr;
  EFI_STATUS Status = Database->ConfigToBlock(Copy, Updated.data(), &Size, &Progress);
  mMachine.FreePool(Copy);
  // Too small a buffer here means that the text names bytes beyond the end of the store. That is
  // the caller's mistake, so it is reported as an invalid parameter.
  if (EFI_ERROR(Status)) return Status == EFI_BUFFER_TOO_SMALL ? EFI_INVALID_PARAMETER : Status;
  // Only the edited image changes, so data set by the owner counts as unsaved until it is
  // submitted.
  State.Edit = std::move(Updated);
  return EFI_SUCCESS;
}

}  // namespace Emulator::Browser

namespace Emulator::FormBrowser {

// Hands the service to the platform and publishes its two protocols. The platform holds the object
// from then on, and the returned reference is good as long as it does.
Browser::BrowserService &Install(Platform &Machine) {
  auto &Service = Machine.AddService(std::make_unique<Browser::BrowserService>(Machine));
  PlatformScope Scope(Machine);
  // Starts as null, which in UEFI asks for a new handle. Both calls use this one variable, so the
  // two protocols end up together.
  EFI_HANDLE Handle = nullptr;
  Machine.InstallProtocol(Handle, gEfiFormBrowser2ProtocolGuid, Service.Protocol());
  Machine.InstallProtocol(Handle, gFormBrowserExtensionProtocolGuid, Service.Extension());
  return Service;
}

}  // namespace Emulator::FormBrowser
