// Reading the machine description; see MachineDescription.h.
#include "Machine/MachineDescription.h"
#include "Runtime/VariableAttributes.h"

#include "Core/Hex.h"
#include "Core/HostFile.h"
#include "Core/TomlText.h"
#include "DevicePath/DevicePathText.h"
#include "FirmwareVolume/FirmwareVolumeImage.h"

#include <Guid/MemoryTypeInformation.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace Emulator {

namespace {

// Boot modes of the phase hand-off HOB, by the names a machine file uses.
const std::map<std::string, uint32_t, std::less<>> BootModes = {
    {"full-configuration", 0x00},
    {"minimal-configuration", 0x01},
    {"assuming-no-configuration-changes", 0x02},
    {"full-configuration-plus-diagnostics", 0x03},
    {"default-settings", 0x04},
    {"s4-resume", 0x05},
    {"s5-resume", 0x06},
    {"s2-resume", 0x10},
    {"s3-resume", 0x11},
    {"flash-update", 0x12},
    {"recovery", 0x20},
};

// Reads fields of one table and reports the first problem with its place in the file.
class Reader {
 public:
  // Source and Error are kept by reference, so both must outlive the Reader; the base folder is
  // copied. Error has to arrive empty, because Fail takes a non-empty text as a problem already
  // reported.
  Reader(const std::string &Source, const std::filesystem::path &BaseFolder, std::string &Error)
      : mSource(Source), mBase(BaseFolder), mError(Error) {}

  // ReadDevices passes this folder on to the device builders, which resolve their own paths later.
  const std::filesystem::path &Base() const { return mBase; }

  std::string Where(const toml::source_region &Region) const {
    return mSource + ":" + std::to_string(Region.begin.line) + ":" + std::to_string(Region.begin.column);
  }

  // Keeps the first problem and drops later ones, so the message names the place where reading
  // went wrong first. It returns false in either case, which lets callers write "return Fail(...)"
  // from any bool reader.
  bool Fail(const toml::source_region &Region, std::string_view Field, std::string_view Problem) {
    if (mError.empty()) {
      mError = Where(Region) + ": " + std::string(Field) + ": " + std::string(Problem);
    }
    return false;
  }

  // Every key of Table must be one of Known.
  bool OnlyKnown(const toml::table &Table, std::string_view Section, std::initializer_list<std::string_view> Known) {
    // The position reported is that of the key itself, not of its value, so a misspelled name is
    // what the message points at. The first unknown key ends the check.
    for (auto &&[Key, Node] : Table) {
      if (std::find(Known.begin(), Known.end(), Key.str()) == Known.end()) {
        return Fail(Key.source(), std::string(Section) + "." + std::string(Key.str()), "unknown field");
      }
    }
    return true;
  }

  // An absent key is success and leaves Out as it was, so the caller puts the default there
  // beforehand. Integer, Boolean and Path follow the same rule; a caller that must tell "absent"
  // from "given" asks the table itself.
  bool String(const toml::table &Table, std::string_view Section, std::string_view Key, std::string &Out) {
    const toml::node *Node = Table.get(Key);
    if (Node == nullptr) {
      return true;
    }
    if (!Node->is_string()) {
      return Fail(Node->source(), Name(Section, Key), "expected a string");
    }
    Out = Node->as_string()->get();
    return true;
  }

  // Minimum and Maximum are both allowed values. Out is written only after the type and range
  // checks pass, so a failed read leaves the default in place.
  bool Integer(const toml::table &Table, std::string_view Section, std::string_view Key, uint64_t Minimum,
               uint64_t Maximum, uint64_t &Out) {
    const toml::node *Node = Table.get(Key);
    if (Node == nullptr) {
      return true;
    }
    if (!Node->is_integer()) {
      return Fail(Node->source(), Name(Section, Key), "expected an integer");
    }
    int64_t Value = Node->as_integer()->get();
    // The sign is tested before the casts: -1 cast to uint64_t becomes 18446744073709551615, which
    // would pass a Minimum check and, with a large enough Maximum, the whole test.
    if (Value < 0 || static_cast<uint64_t>(Value) < Minimum || static_cast<uint64_t>(Value) > Maximum) {
      return Fail(Node->source(), Name(Section, Key),
                  "out of range " + std::to_string(Minimum) + ".." + std::to_string(Maximum));
    }
    Out = static_cast<uint64_t>(Value);
    return true;
  }

  // For targets of other types than uint64_t, such as 32-bit fields. The range check runs on the
  // 64-bit value in the overload above, and the cast afterwards checks nothing, so Maximum must
  // fit in T.
  template <class T>
  bool Integer(const toml::table &Table, std::string_view Section, std::string_view Key, uint64_t Minimum,
               uint64_t Maximum, T &Out) {
    // Starting from the current value means an absent key writes the same value back, which keeps
    // the default.
    uint64_t Value = Out;
    if (!Integer(Table, Section, Key, Minimum, Maximum, Value)) {
      return false;
    }
    Out = static_cast<T>(Value);
    return true;
  }

  // Accepts only a TOML boolean: the string "true" or the number 1 is reported as a problem.
  bool Boolean(const toml::table &Table, std::string_view Section, std::string_view Key, bool &Out) {
    const toml::node *Node = Table.get(Key);
    if (Node == nullptr) {
      return true;
    }
    if (!Node->is_boolean()) {
      return Fail(Node->source(), Name(Section, Key), "expected true or false");
    }
    Out = Node->as_boolean()->get();
    return true;
  }

  // Reads the text through String and resolves it against the base folder. Nothing is opened here,
  // so a path to a file that does not exist passes.
  bool Path(const toml::table &Table, std::string_view Section, std::string_view Key, std::filesystem::path &Out) {
    std::string Text;
    if (!String(Table, Section, Key, Text)) {
      return false;
    }
    // Text is also empty when the key is absent, so presence is asked separately: an absent key
    // keeps Out, while path = "" is an error.
    if (Table.get(Key) != nullptr) {
      if (Text.empty()) {
        return Fail(Table.get(Key)->source(), Name(Section, Key), "empty path");
      }
      Out = Resolve(Text);
    }
    return true;
  }

  // With Required false an absent key keeps the GUID the caller preset, as ReadVariables does with
  // the global variable GUID. With Required true the message points at the whole table, as there
  // is no field to point at.
  bool Guid(const toml::table &Table, std::string_view Section, std::string_view Key, bool Required, EFI_GUID &Out) {
    const toml::node *Node = Table.get(Key);
    if (Node == nullptr) {
      return Required ? Fail(Table.source(), Name(Section, Key), "missing") : true;
    }
    // A value that is not a string and a string that does not parse both end as an empty optional,
    // so one message covers both.
    auto Parsed = Node->is_string() ? GuidFromText(Node->as_string()->get()) : std::nullopt;
    if (!Parsed) {
      return Fail(Node->source(), Name(Section, Key), "expected a GUID \"XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX\"");
    }
    Out = *Parsed;
    return true;
  }

  // The bytes of an entry: exactly one of the given sources (data = hex, text = UCS-2,
  // file = path).
  bool Bytes(const toml::table &Table, std::string_view Section, bool AllowText, std::vector<uint8_t> &Out) {
    // The text source is looked up only when AllowText is set. Where it is not, a "text" key is
    // not counted here and is left to the caller's OnlyKnown to reject.
    const toml::node *Data = Table.get("data");
    const toml::node *Text = AllowText ? Table.get("text") : nullptr;
    const toml::node *File = Table.get("file");
    // Each comparison adds 0 or 1. An entry with data and file gives 2 and one with no source
    // gives 0; both are refused, so below this check exactly one pointer is set.
    int Count = (Data != nullptr) + (Text != nullptr) + (File != nullptr);
    if (Count != 1) {
      return Fail(Table.source(), std::string(Section),
                  AllowText ? "needs exactly one of data, text or file" : "needs exactly one of data or file");
    }
    if (Data != nullptr) {
      if (!Data->is_string()) {
        return Fail(Data->source(), Name(Section, "data"), "expected a string of hex digits");
      }
      // An odd digit or a character outside the hex digits and separators rejects the whole
      // string; no partial bytes reach Out.
      auto Parsed = ParseHex(Data->as_string()->get());
      if (!Parsed) {
        return Fail(Data->source(), Name(Section, "data"), "expected hex digit pairs (spaces allowed)");
      }
      Out = std::move(*Parsed);
      return true;
    }
    if (Text != nullptr) {
      auto Name16 = Text->is_string() ? NameFromUtf8(Text->as_string()->get()) : std::nullopt;
      if (!Name16) {
        return Fail(Text->source(), Name(Section, "text"), "expected UCS-2 text");
      }
      // Each unit is stored low byte first, followed by a two-byte terminator: "Hi" becomes 48 00
      // 69 00 00 00. The bytes are appended, so Out must come in empty.
      for (char16_t Unit : *Name16) {
        Out.push_back(static_cast<uint8_t>(Unit));
        Out.push_back(static_cast<uint8_t>(Unit >> 8));
      }
      // The terminating null character is part of the data, so it counts towards the size of the
      // value.
      Out.push_back(0);
      Out.push_back(0);
      return true;
    }
    if (!File->is_string()) {
      return Fail(File->source(), Name(Section, "file"), "expected a path");
    }
    // A relative path is taken from the machine file's folder, not from the folder the process
    // runs in. The message below shows the resolved path, so the reader sees where the file was
    // looked for.
    std::filesystem::path Resolved = Resolve(File->as_string()->get());
    std::string Problem;
    if (!ReadHostFile(Resolved, MachineDataFileLimit, Out, Problem)) {
      return Fail(File->source(), Name(Section, "file"), "cannot read " + Resolved.string() + ": " + Problem);
    }
    return true;
  }

  // With base folder "conf", "logo.bin" becomes "conf/logo.bin"; a path that is not relative is
  // used as written.
  std::filesystem::path Resolve(const std::string &Text) const {
    std::filesystem::path Value(Text);
    return Value.is_relative() ? mBase / Value : Value;
  }

  // The dotted name used in messages, for example "machine.boot-mode".
  static std::string Name(std::string_view Section, std::string_view Key) {
    return std::string(Section) + "." + std::string(Key);
  }

  // Spaces, tabs and newlines may separate the bytes, so long data can be laid out in a multi-line
  // TOML string.
  static std::optional<std::vector<uint8_t>> ParseHex(std::string_view Text) {
    std::vector<uint8_t> Bytes;
    if (AppendHexBytes(Text, " \n\t", Bytes) != HexBytesError::None) {
      return std::nullopt;
    }
    return Bytes;
  }

 private:
  // A reference to the name given to ParseMachine; it appears at the start of each message.
  const std::string &mSource;
  std::filesystem::path mBase;
  // The caller's error text, shared by all the section readers that are handed this Reader. Empty
  // means that no problem was found so far.
  std::string &mError;
};

// An array of tables ([[name]]), or a failure when the key holds something else.
bool TablesOf(Reader &Fields, const toml::table &Root, std::string_view Key, std::vector<const toml::table *> &Out) {
  // An absent key adds nothing and counts as success, which makes each kind of entry optional.
  const toml::node *Node = Root.get(Key);
  if (Node == nullptr) {
    return true;
  }
  const toml::array *Array = Node->as_array();
  if (Array == nullptr) {
    return Fields.Fail(Node->source(), Key, "expected [[" + std::string(Key) + "]] entries");
  }
  for (const toml::node &Element : *Array) {
    if (!Element.is_table()) {
      return Fields.Fail(Element.source(), Key, "expected [[" + std::string(Key) + "]] entries");
    }
    // The pointers lead into Root and are valid only while it lives. They are added in file order,
    // which ReadImages needs when it pairs its results with these entries again.
    Out.push_back(Element.as_table());
  }
  return true;
}

// A list of language codes: platform-lang-codes holds RFC 4646 codes (letters, digits and '-',
// at most 35 characters each) separated by ';'; lang-codes holds three-letter ISO 639-2 codes
// run together. Empty text publishes no variable.
// memory-type-information: an array of tables { type = memory type number (0-14), pages = page
// count }, each type at most once.
bool ReadMemoryTypeInformation(Reader &Fields, const toml::table &Machine,
                               std::vector<std::pair<uint32_t, uint32_t>> &Out) {
  constexpr std::string_view Key = "memory-type-information";
  const toml::node *Node = Machine.get(Key);
  if (Node == nullptr) return true;
  const toml::array *Entries = Node->as_array();
  if (Entries == nullptr) return Fields.Fail(Node->source(), "machine.memory-type-information", "expected an array");
  // Entries are gathered in a local list and moved to Out at the end, so a problem in a later
  // entry leaves the setting as it was. An empty array replaces the setting with an empty list.
  std::vector<std::pair<uint32_t, uint32_t>> List;
  for (const toml::node &Entry : *Entries) {
    const toml::table *EntryTable = Entry.as_table();
    if (EntryTable == nullptr) {
      return Fields.Fail(Entry.source(), "machine.memory-type-information", "expected { type = ..., pages = ... }");
    }
    // The end type marks the end of such a list and is not a type an entry may name, hence the
    // upper bound of one less in the read below.
    uint32_t Type = MemoryTypeInformationEndType;
    uint32_t Pages = 0;
    constexpr std::string_view Section = "machine.memory-type-information";
    if (!Fields.OnlyKnown(*EntryTable, Section, {"type", "pages"}) ||
        !Fields.Integer(*EntryTable, Section, "type", 0, MemoryTypeInformationEndType - 1, Type) ||
        !Fields.Integer(*EntryTable, Section, "pages", 0, 0xFFFFFFFF, Pages)) {
      return false;
    }
    // Integer accepts an absent key, so without this test { type = 3 } would be listed with 0
    // pages and { pages = 8 } with the end type.
    if (EntryTable->get("type") == nullptr || EntryTable->get("pages") == nullptr) {
      return Fields.Fail(Entry.source(), Section, "expected both type and pages");
    }
    // A linear search is enough, as the bound on type and this very check keep the list short.
    for (const auto &[Listed, Unused] : List) {
      if (Listed == Type) return Fields.Fail(Entry.source(), Section, "type " + std::to_string(Type) + " listed twice");
    }
    List.emplace_back(Type, Pages);
  }
  Out = std::move(List);
  return true;
}

// Checks the text by the rule of the given key and copies it to Out unchanged; the codes are not
// split or stored one by one. With the key absent, Out keeps its default.
bool ReadLanguageCodes(Reader &Fields, const toml::table &Machine, std::string_view Key, std::string &Out) {
  std::string Text;
  if (Machine.get(Key) == nullptr) return true;
  if (!Fields.String(Machine, "machine", Key, Text)) return false;
  const bool Rfc4646 = Key == "platform-lang-codes";
  // Called only after the key was found, since it takes the position from the node without a null
  // test.
  auto Bad = [&](const std::string &Problem) {
    return Fields.Fail(Machine.get(Key)->source(), "machine." + std::string(Key), Problem);
  };
  if (Rfc4646) {
    size_t Start = 0;
    // Start may equal the size, so that a trailing separator is noticed. "en;fr" gives "en" (0 to
    // 2) and "fr" (3 to 5), then Start is 6 and the loop ends. "en;" gives "en" and then an empty
    // code at 3, which is refused. Empty text skips the loop.
    while (!Text.empty() && Start <= Text.size()) {
      // For the last code find returns npos, which min turns into the end of the text.
      const size_t End = std::min(Text.find(';', Start), Text.size());
      const std::string_view Code = std::string_view(Text).substr(Start, End - Start);
      const bool Valid =
          !Code.empty() && Code.size() <= 35 && Code.front() != '-' && Code.back() != '-' &&
          std::all_of(Code.begin(), Code.end(), [](char C) { return std::isalnum(uint8_t(C)) || C == '-'; });
      if (!Valid)
        return Bad("\"" + std::string(Code) + "\" is not a language code such as en-US (codes are separated by ';')");
      Start = End + 1;
    }
  } else {
    // Empty text passes: its length is a multiple of 3 and it has no letter to refuse. "engfra"
    // has 6 letters and passes, "engfr" has 5 and fails.
    const bool Valid =
        Text.size() % 3 == 0 && std::all_of(Text.begin(), Text.end(), [](char C) { return C >= 'a' && C <= 'z'; });
    if (!Valid) return Bad("expected three-letter lower-case codes run together, such as engfra");
  }
  Out = Text;
  return true;
}

// Fills Settings field by field and stops at the first problem, so after a failure some fields are
// already changed; ParseMachine then drops the whole description. Without a [machine] table the
// defaults stay.
bool ReadSettings(Reader &Fields, const toml::table &Root, MachineSettings &Settings) {
  const toml::node *Node = Root.get("machine");
  if (Node == nullptr) {
    return true;
  }
  const toml::table *Machine = Node->as_table();
  if (Machine == nullptr) {
    return Fields.Fail(Node->source(), "machine", "expected a [machine] table");
  }
  constexpr std::string_view S = "machine";
  // A new setting must be added to this list as well as read below, otherwise a file that uses it
  // is refused as having an unknown field.
  if (!Fields.OnlyKnown(
          *Machine, S,
          {"firmware-vendor", "firmware-revision", "platform-lang-codes", "lang-codes", "boot-mode",
           "memory-type-information", "boot-logo", "store", "console-columns", "console-rows", "debug-console",
           "debug-log", "status-code-log", "start-time", "on-reset", "max-restarts", "images", "setup-key"})) {
    return false;
  }
  std::string Vendor;
  if (!Fields.String(*Machine, S, "firmware-vendor", Vendor)) {
    return false;
  }
  // Presence is tested because an absent vendor keeps the default, while firmware-vendor = "" is
  // an error; the text alone cannot tell the two apart.
  if (Machine->get("firmware-vendor") != nullptr) {
    auto Vendor16 = NameFromUtf8(Vendor);
    if (!Vendor16 || Vendor16->empty()) {
      return Fields.Fail(Machine->get("firmware-vendor")->source(), "machine.firmware-vendor",
                         "expected non-empty UCS-2 text");
    }
    Settings.FirmwareVendor = *Vendor16;
  }
  if (!ReadLanguageCodes(Fields, *Machine, "platform-lang-codes", Settings.PlatformLangCodes) ||
      !ReadLanguageCodes(Fields, *Machine, "lang-codes", Settings.LangCodes)) {
    return false;
  }
  // The reads run in this order and the first failure ends them, so with several wrong fields the
  // one reported is the first in this chain, not the first in the file.
  if (!Fields.Integer(*Machine, S, "firmware-revision", 0, 0xFFFFFFFF, Settings.FirmwareRevision) ||
      !Fields.Path(*Machine, S, "store", Settings.StoreFile) ||
      !Fields.Integer(*Machine, S, "console-columns", 20, 1000, Settings.ConsoleColumns) ||
      !Fields.Integer(*Machine, S, "console-rows", 5, 1000, Settings.ConsoleRows) ||
      !Fields.Boolean(*Machine, S, "debug-console", Settings.DebugConsole) ||
      !Fields.Boolean(*Machine, S, "boot-logo", Settings.BootLogo) ||
      !ReadMemoryTypeInformation(Fields, *Machine, Settings.MemoryTypeInformation) ||
      !Fields.Path(*Machine, S, "debug-log", Settings.DebugLog) ||
      !Fields.Path(*Machine, S, "status-code-log", Settings.StatusCodeLog) ||
      !Fields.Integer(*Machine, S, "max-restarts", 0, 1000, Settings.MaxRestarts)) {
    return false;
  }
  // A number may be any 32-bit value, also one without a name in BootModes. A string must match a
  // name there exactly, including case.
  if (const toml::node *Mode = Machine->get("boot-mode")) {
    if (Mode->is_integer()) {
      if (!Fields.Integer(*Machine, S, "boot-mode", 0, 0xFFFFFFFF, Settings.BootMode)) {
        return false;
      }
    } else if (Mode->is_string() && BootModes.count(Mode->as_string()->get()) != 0) {
      Settings.BootMode = BootModes.find(Mode->as_string()->get())->second;
    } else {
      // The accepted names are taken from the map, so a mode added to BootModes shows up in the
      // message too, in alphabetical order.
      std::string Known;
      for (auto &[Name, Value] : BootModes) {
        Known += (Known.empty() ? "" : ", ") + Name;
      }
      return Fields.Fail(Mode->source(), "machine.boot-mode", "expected a number or one of " + Known);
    }
  }
  if (const toml::node *Reset = Machine->get("on-reset")) {
    // A value that is not a string becomes empty text, which matches neither word and so gets the
    // same message as a wrong word.
    std::string Value = Reset->is_string() ? std::string(Reset->as_string()->get()) : "";
    if (Value != "stop" && Value != "restart") {
      return Fields.Fail(Reset->source(), "machine.on-reset", "expected \"stop\" or \"restart\"");
    }
    Settings.RestartOnReset = Value == "restart";
  }
  if (const toml::node *Images = Machine->get("images")) {
    std::string Value = Images->is_string() ? std::string(Images->as_string()->get()) : "";
    if (Value != "host" && Value != "pe") {
      return Fields.Fail(Images->source(), "machine.images", "expected \"host\" or \"pe\"");
    }
    Settings.PeImages = Value == "pe";
  }
  if (const toml::node *Key = Machine->get("setup-key")) {
    static constexpr std::string_view Keys[] = {"F1", "F2", "F3",  "F4",  "F5",  "F6",  "F7",
                                                "F8", "F9", "F10", "F11", "F12", "Esc", "Delete"};
    std::string Value = Key->is_string() ? std::string(Key->as_string()->get()) : "";
    // Names match in any letter case. The sizes are compared first because std::equal takes its
    // length from Name alone and would otherwise read past a shorter Value.
    const auto Known = std::find_if(std::begin(Keys), std::end(Keys), [&](std::string_view Name) {
      return Name.size() == Value.size() && std::equal(Name.begin(), Name.end(), Value.begin(), [](char A, char B) {
               return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
             });
    });
    if (Known == std::end(Keys)) {
      return Fields.Fail(Key->source(), "machine.setup-key", "expected one of F1 ... F12, Esc, Delete");
    }
    // The spelling of the table is stored, not that of the file: "esc" gives "Esc" and "f10" gives
    // "F10". Code that uses the setting can therefore compare exactly.
    Settings.SetupKey = std::string(*Known);
  }
  // Three cases: an absent key keeps the setting, "host" clears it, and a date-time becomes
  // seconds since 1970-01-01. A TOML date or time on its own is not a date-time and is refused.
  if (const toml::node *Start = Machine->get("start-time")) {
    if (Start->is_string() && Start->as_string()->get() == "host") {
      Settings.StartTime.reset();
    } else if (Start->is_date_time()) {
      toml::date_time When = Start->as_date_time()->get();
      EFI_TIME Time{};
      Time.Year = When.date.year;
      Time.Month = When.date.month;
      Time.Day = When.date.day;
      Time.Hour = When.time.hour;
      Time.Minute = When.time.minute;
      Time.Second = When.time.second;
      // Seconds of the calendar fields, then to UTC when the text gives an offset.
      int64_t Days = 0;
      // The Gregorian rule: 2024 and 2000 are leap years, 1900 and 2100 are not.
      auto Leap = [](int64_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; };
      // The loop below counts up from 1970, so an earlier year would add no days and be taken for
      // 1970.
      if (Time.Year < 1970) {
        return Fields.Fail(Start->source(), "machine.start-time", "must not be before 1970");
      }
      // Adds the whole years before the given one. For 2024 these are 54 years, 13 of them leap
      // years: 54 * 365 + 13 = 19723 days.
      for (int64_t Year = 1970; Year < Time.Year; ++Year) {
        Days += Leap(Year) ? 366 : 365;
      }
      static constexpr int MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // Adds the whole months before the given one. For March 2024 that is 31 for January and 28 +
      // 1 for February, so 19723 becomes 19783.
      for (int Month = 1; Month < Time.Month; ++Month) {
        Days += MonthDays[Month - 1] + (Month == 2 && Leap(Time.Year) ? 1 : 0);
      }
      // The first of the month is zero days into it.
      Days += Time.Day - 1;
      // Continuing with 2024-03-01T00:00:00: 19783 * 86400 = 1709251200. Days is 64-bit, so the
      // product does not overflow an int.
      int64_t Seconds = Days * 86400 + Time.Hour * 3600 + Time.Minute * 60 + Time.Second;
      // The offset says how far local time is ahead of UTC, so it is subtracted: +01:00 is 60
      // minutes and turns 1709251200 into 1709247600. A date-time without an offset is taken as
      // UTC.
      if (When.offset) {
        Seconds -= static_cast<int64_t>(When.offset->minutes) * 60;
      }
      Settings.StartTime = Seconds;
    } else {
      return Fields.Fail(Start->source(), "machine.start-time",
                         "expected a date-time (2024-01-01T00:00:00Z) or \"host\"");
    }
  }
  return true;
}

// Reads the sizes of the variable store; each one left out keeps its default. The sizes are
// checked one by one, not against each other.
bool ReadLimits(Reader &Fields, const toml::table &Root, VariableLimits &Limits) {
  const toml::node *Node = Root.get("variable-store");
  if (Node == nullptr) {
    return true;
  }
  const toml::table *Store = Node->as_table();
  if (Store == nullptr) {
    return Fields.Fail(Node->source(), "variable-store", "expected a [variable-store] table");
  }
  constexpr std::string_view S = "variable-store";
  // 64 MiB, or 67108864 bytes, the upper bound shared by all five sizes.
  constexpr uint64_t Largest = 64ull << 20;
  return Fields.OnlyKnown(*Store, S,
                          {"max-variable-size", "max-hardware-error-variable-size", "non-volatile-size",
                           "volatile-size", "hardware-error-size"}) &&
         Fields.Integer(*Store, S, "max-variable-size", 64, Largest, Limits.MaxVariableSize) &&
         Fields.Integer(*Store, S, "max-hardware-error-variable-size", 64, Largest,
                        Limits.MaxHardwareErrorVariableSize) &&
         Fields.Integer(*Store, S, "non-volatile-size", 64, Largest, Limits.NonVolatileSize) &&
         Fields.Integer(*Store, S, "volatile-size", 64, Largest, Limits.VolatileSize) &&
         Fields.Integer(*Store, S, "hardware-error-size", 64, Largest, Limits.HardwareErrorSize);
}

// images = "host" | "pe" of an entry (absent: both modes).
bool ReadImageMode(Reader &Fields, const toml::table &Entry, std::string_view Section, ImageMode &Mode) {
  // Used for firmware files, volumes and variables' neighbours alike through Section, which names
  // the entry kind in messages.
  std::string Text;
  if (!Fields.String(Entry, Section, "images", Text)) return false;
  // Mode is left alone here, so the "both modes" default must already be in the description that
  // the caller passes.
  if (Entry.get("images") == nullptr) return true;
  if (Text != "host" && Text != "pe") {
    return Fields.Fail(Entry.get("images")->source(), std::string(Section) + ".images", "expected \"host\" or \"pe\"");
  }
  Mode = Text == "pe" ? ImageMode::Pe : ImageMode::Host;
  return true;
}

// [[hob]] and [[firmware-file]] entries; a firmware file may be for one image mode.
bool ReadBlobs(Reader &Fields, const toml::table &Root, std::string_view Key, std::vector<BlobDescription> &Out) {
  std::vector<const toml::table *> Entries;
  if (!TablesOf(Fields, Root, Key, Entries)) {
    return false;
  }
  // Both kinds of entry share this loop; the key decides whether "images" is a known field and
  // whether it is read. In a [[hob]] entry it is reported as unknown.
  const bool FirmwareFile = Key == "firmware-file";
  for (const toml::table *Entry : Entries) {
    BlobDescription Blob;
    // The place in the file is stored with the entry, so a problem found after parsing can still
    // name it.
    Blob.Where = Fields.Where(Entry->source());
    if (!(FirmwareFile ? Fields.OnlyKnown(*Entry, Key, {"guid", "data", "file", "images"})
                       : Fields.OnlyKnown(*Entry, Key, {"guid", "data", "file"})) ||
        !Fields.Guid(*Entry, Key, "guid", true, Blob.Guid) || !Fields.Bytes(*Entry, Key, false, Blob.Data) ||
        (FirmwareFile && !ReadImageMode(Fields, *Entry, Key, Blob.Mode))) {
      return false;
    }
    Out.push_back(std::move(Blob));
  }
  return true;
}

// [[firmware-volume]] entries: each image is read whole and checked here, so a damaged volume
// is reported with its entry before anything runs; a volume file of one image mode is only
// named here and read when a machine of that mode starts, so the other mode needs no such file.
bool ReadVolumes(Reader &Fields, const toml::table &Root, std::vector<VolumeDescription> &Out) {
  constexpr std::string_view S = "firmware-volume";
  std::vector<const toml::table *> Entries;
  if (!TablesOf(Fields, Root, S, Entries)) return false;
  for (const toml::table *Entry : Entries) {
    VolumeDescription Volume;
    Volume.Where = Fields.Where(Entry->source());
    if (!Fields.OnlyKnown(*Entry, S, {"data", "file", "memory-mapped", "images", "dispatch"}) ||
        !Fields.Boolean(*Entry, S, "memory-mapped", Volume.MemoryMapped) ||
        !Fields.Boolean(*Entry, S, "dispatch", Volume.Dispatch) || !ReadImageMode(Fields, *Entry, S, Volume.Mode)) {
      return false;
    }
    // Only an entry with a file and no data is put off; LoadVolumeImage reads and checks it later.
    // An entry with both goes on to Bytes, which refuses it, and one with data is checked now
    // whatever its mode.
    if (Volume.Mode != ImageMode::Both && Entry->get("file") != nullptr && Entry->get("data") == nullptr) {
      if (!Fields.Path(*Entry, S, "file", Volume.File)) return false;
      Out.push_back(std::move(Volume));
      continue;
    }
    std::vector<uint8_t> Bytes;
    if (!Fields.Bytes(*Entry, S, false, Bytes)) return false;
    // The parsed form serves only to check the bytes and is dropped afterwards; what the
    // description keeps is the raw image.
    VolumeImage Checked;
    std::string Problem;
    if (!ReadVolume(Bytes, Checked, Problem, VolumeContents::Located)) {
      // Bytes has succeeded, so exactly one of the two fields exists and Field cannot be null.
      const toml::node *Field = Entry->get("file") ? Entry->get("file") : Entry->get("data");
      return Fields.Fail(Field->source(), std::string(S) + (Entry->get("file") ? ".file" : ".data"), Problem);
    }
    // The image is shared and constant, so copies of the description and LoadVolumeImage hand on
    // the same bytes instead of copying a whole volume.
    Volume.Image = std::make_shared<const std::vector<uint8_t>>(std::move(Bytes));
    Out.push_back(std::move(Volume));
  }
  return true;
}

bool ReadVariables(Reader &Fields, const toml::table &Root, std::vector<VariableDescription> &Out) {
  std::vector<const toml::table *> Entries;
  if (!TablesOf(Fields, Root, "variable", Entries)) {
    return false;
  }
  constexpr std::string_view S = "variable";
  for (const toml::table *Entry : Entries) {
    VariableDescription Variable;
    Variable.Where = Fields.Where(Entry->source());
    // These presets are what an entry without guid or attributes gets: the global variable GUID
    // and a non-volatile variable visible to boot services and at runtime.
    Variable.Guid = VariableGlobalGuid;
    Variable.Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    std::string Name;
    if (!Fields.OnlyKnown(*Entry, S, {"name", "guid", "attributes", "data", "text", "file"}) ||
        !Fields.String(*Entry, S, "name", Name) || !Fields.Guid(*Entry, S, "guid", false, Variable.Guid) ||
        !Fields.Bytes(*Entry, S, true, Variable.Data)) {
      return false;
    }
    // attributes: a number (7) or names as the store tools write them ("NV|BS|RT").
    if (const toml::node *Attributes = Entry->get("attributes"); Attributes != nullptr && Attributes->is_string()) {
      // Zero is refused here as the minimum of 1 refuses it for a TOML number below, so both
      // spellings accept the same range. An absent field also takes the number branch, which then
      // keeps the preset.
      const std::optional<uint32_t> Parsed = ParseAttributes(Attributes->as_string()->get());
      if (!Parsed || *Parsed == 0) {
        return Fields.Fail(Attributes->source(), "variable.attributes", "expected a number or names like \"NV|BS|RT\"");
      }
      Variable.Attributes = *Parsed;
    } else if (!Fields.Integer(*Entry, S, "attributes", 1, 0xFFFFFFFF, Variable.Attributes)) {
      return false;
    }
    // An absent name leaves Name empty and is caught by the same test as name = ""; the message
    // then tells the two apart by looking the field up again.
    auto Name16 = NameFromUtf8(Name);
    if (!Name16 || Name16->empty()) {
      return Fields.Fail(Entry->get("name") ? Entry->get("name")->source() : Entry->source(), "variable.name",
                         Entry->get("name") ? "expected non-empty UCS-2 text" : "missing");
    }
    Variable.Name = *Name16;
    Out.push_back(std::move(Variable));
  }
  return true;
}

// Works in two passes: each entry is read and checked by itself, then the list is checked as a
// whole for the rules about the boot manager.
bool ReadImages(Reader &Fields, const toml::table &Root, std::vector<ImageDescription> &Out) {
  std::vector<const toml::table *> Entries;
  if (!TablesOf(Fields, Root, "image", Entries)) {
    return false;
  }
  constexpr std::string_view S = "image";
  for (const toml::table *Entry : Entries) {
    ImageDescription Image;
    Image.Where = Fields.Where(Entry->source());
    // The default for an entry without a type. As it is a valid word, the error for a wrong type
    // is reached only when the field exists, and its position can be taken without a null test.
    std::string Type = "driver";
    std::string Options;
    std::string DevicePathText;
    if (!Fields.OnlyKnown(*Entry, S,
                          {"name", "path", "device-path", "type", "load-options", "optional", "firmware-file"}) ||
        !Fields.String(*Entry, S, "name", Image.Name) || !Fields.Path(*Entry, S, "path", Image.Path) ||
        !Fields.String(*Entry, S, "device-path", DevicePathText) || !Fields.String(*Entry, S, "type", Type) ||
        !Fields.String(*Entry, S, "load-options", Options) || !Fields.Boolean(*Entry, S, "optional", Image.Optional) ||
        !Fields.Guid(*Entry, S, "firmware-file", false, Image.FirmwareFile)) {
      return false;
    }
    // An empty name or path counts as not given, but device-path counts as soon as the key is
    // there. So device-path = "" passes this test and is refused below as not a device path.
    if (int(!Image.Name.empty()) + int(!Image.Path.empty()) + int(Entry->contains("device-path")) != 1) {
      return Fields.Fail(Entry->source(), "image", "needs exactly one of name, path or device-path");
    }
    if (Entry->contains("device-path")) {
      auto Path = DevicePathFromText(DevicePathText);
      // The end node that closes a device path is 4 bytes long, so a path of that size or less
      // names nothing.
      if (!Path || Path->size() <= 4) {
        return Fields.Fail(Entry->get("device-path")->source(), "image.device-path", "not a device path");
      }
      Image.DevicePath = std::move(*Path);
      // The image has no name of its own in this case, so the text of the path serves as one.
      Image.Name = DevicePathText;
    } else if (Image.Name.empty()) {
      // A path "images/Shell.efi" gives the name "Shell.efi".
      Image.Name = Image.Path.filename().string();
    } else if (Image.Name.find('/') != std::string::npos) {
      return Fields.Fail(Entry->get("name")->source(), "image.name", "an image name is not a path (use path =)");
    }
    if (Type == "driver") {
      Image.Type = ImageType::Driver;
    } else if (Type == "application") {
      Image.Type = ImageType::Application;
    } else if (Type == "boot-manager") {
      Image.Type = ImageType::BootManager;
    } else {
      return Fields.Fail(Entry->get("type")->source(), "image.type",
                         "expected \"driver\", \"application\" or \"boot-manager\"");
    }
    auto Options16 = NameFromUtf8(Options);
    if (!Options16) {
      return Fields.Fail(Entry->get("load-options")->source(), "image.load-options", "expected UCS-2 text");
    }
    Image.LoadOptions = *Options16;
    Out.push_back(std::move(Image));
  }
  // A boot manager starts the applications from the firmware volume, so each must be a file of
  // it; a second boot manager would never run.
  const EFI_GUID None{};
  // Set by the first boot manager entry; it makes a second one an error and switches on the check
  // of the applications below.
  bool BootManager = false;
  // Out and Entries are walked with one index, which is right only because Out starts empty and
  // each entry adds exactly one image. Skipping an entry in the loop above would make messages
  // point at the wrong place.
  for (size_t Index = 0; Index < Out.size(); ++Index) {
    if (Out[Index].Type != ImageType::BootManager) continue;
    if (BootManager) {
      return Fields.Fail(Entries[Index]->source(), "image.type", "a machine has one boot manager");
    }
    BootManager = true;
  }
  // A separate loop, since an application may stand in the file before the boot manager. Without a
  // boot manager it does nothing.
  for (size_t Index = 0; BootManager && Index < Out.size(); ++Index) {
    // GUIDs are compared as raw bytes; a FirmwareFile equal to None counts as not given. Drivers
    // are not held to this rule.
    if (Out[Index].Type == ImageType::Application && std::memcmp(&Out[Index].FirmwareFile, &None, sizeof(None)) == 0) {
      return Fields.Fail(Entries[Index]->source(), "image.firmware-file",
                         "an application of a machine with a boot manager is loaded by it from the firmware volume: "
                         "give it a firmware-file");
    }
  }
  return true;
}

bool ReadDevices(Reader &Fields, const toml::table &Root, const DeviceKinds &Kinds,
                 std::vector<DeviceDescription> &Out) {
  std::vector<const toml::table *> Entries;
  if (!TablesOf(Fields, Root, "device", Entries)) {
    return false;
  }
  for (const toml::table *Entry : Entries) {
    DeviceDescription Device;
    Device.Where = Fields.Where(Entry->source());
    // The kind is read by hand, not through String, because it is required and decides which check
    // sees the rest of the entry.
    const toml::node *Kind = Entry->get("kind");
    if (Kind == nullptr || !Kind->is_string()) {
      return Fields.Fail(Kind ? Kind->source() : Entry->source(), "device.kind",
                         Kind ? "expected a string" : "missing");
    }
    Device.Kind = Kind->as_string()->get();
    const DeviceKinds::Check *Checker = Kinds.FindCheck(Device.Kind);
    if (Checker == nullptr) {
      // The list of registered kinds goes into the message, as which ones exist depends on what
      // was registered before parsing.
      std::string Known;
      for (const std::string &Name : Kinds.Names()) {
        Known += (Known.empty() ? "" : ", ") + Name;
      }
      return Fields.Fail(Kind->source(), "device.kind",
                         "unknown kind \"" + Device.Kind + "\" (known: " + (Known.empty() ? "none" : Known) + ")");
    }
    std::string Problem;
    // A kind may be registered with an empty Check; calling an empty std::function would throw, so
    // it is tested first. The checker sees the entry as written, before machine-folder is added,
    // so it need not know that key.
    if (*Checker && !(*Checker)(*Entry, Problem)) {
      // The position is that of the entry; the field at fault is named by the checker's own text.
      return Fields.Fail(Entry->source(), "device (" + Device.Kind + ")", Problem);
    }
    // A copy, because Entry points into the parsed document, which is gone when ParseMachine
    // returns, while the device is built later.
    Device.Fields = *Entry;
    // The builder resolves the entry's relative paths against the machine file's folder.
    Device.Fields.insert_or_assign("machine-folder", Fields.Base().string());
    Out.push_back(std::move(Device));
  }
  return true;
}

}  // namespace

// Goes from characters to TOML to the sections, each step only if the one before succeeded. A
// problem yields an empty optional and a message with its place in Error, which the caller must
// pass in empty.
std::optional<MachineDescription> ParseMachine(std::string_view Text, const std::string &Source,
                                               const std::filesystem::path &BaseFolder, const DeviceKinds &Kinds,
                                               std::string &Error) {
  if (auto Fault = CheckTomlCharacters(Text)) {
    Error = Source + ":" + std::to_string(Fault->Line) + ":" + std::to_string(Fault->Column) + ": " + Fault->Problem;
    return std::nullopt;
  }
  toml::table Root;
  try {
    // toml++ reports bad syntax by throwing; the exception is turned into the same
    // source:line:column form here and does not reach the caller.
    Root = toml::parse(Text, Source);
  } catch (const toml::parse_error &Failure) {
    Error = Source + ":" + std::to_string(Failure.source().begin.line) + ":" +
            std::to_string(Failure.source().begin.column) + ": " + std::string(Failure.description());
    return std::nullopt;
  }
  MachineDescription Machine;
  Machine.Source = Source;
  // Fields writes straight into the caller's Error, so the failure branch below has nothing left
  // to copy.
  Reader Fields(Source, BaseFolder, Error);
  // The chain stops at the first reader that returns false, and the partly filled Machine is then
  // dropped. Unknown top-level names are refused before any section is read, so a misspelled
  // [[devise]] is not silently ignored.
  if (!Fields.OnlyKnown(
          Root, "machine file",
          {"machine", "variable-store", "hob", "firmware-file", "firmware-volume", "variable", "image", "device"}) ||
      !ReadSettings(Fields, Root, Machine.Settings) || !ReadLimits(Fields, Root, Machine.Settings.Limits) ||
      !ReadBlobs(Fields, Root, "hob", Machine.Hobs) ||
      !ReadBlobs(Fields, Root, "firmware-file", Machine.FirmwareFiles) ||
      !ReadVolumes(Fields, Root, Machine.FirmwareVolumes) || !ReadVariables(Fields, Root, Machine.Variables) ||
      !ReadImages(Fields, Root, Machine.Images) || !ReadDevices(Fields, Root, Kinds, Machine.Devices)) {
    return std::nullopt;
  }
  return Machine;
}

// Gives the bytes of a volume when a machine starts: those kept by ReadVolumes if there are any,
// else the file that was only named there. Image changes only on success.
bool LoadVolumeImage(const VolumeDescription &Volume, VolumeBytes &Image, std::string &Error) {
  if (Volume.Image != nullptr) {
    Image = Volume.Image;
    return true;
  }
  std::vector<uint8_t> Bytes;
  std::string Problem;
  // The path was resolved during parsing, so it no longer depends on the machine file's folder.
  if (!ReadHostFile(Volume.File, MachineDataFileLimit, Bytes, Problem)) {
    Error = Volume.Where + ": firmware-volume.file: cannot read " + Volume.File.string() + ": " + Problem;
    return false;
  }
  VolumeImage Checked;
  // The same check that ReadVolumes makes for images read early, so a damaged file is reported
  // here with its entry and path.
  if (!ReadVolume(Bytes, Checked, Problem, VolumeContents::Located)) {
    Error = Volume.Where + ": firmware-volume.file: " + Volume.File.string() + ": " + Problem;
    return false;
  }
  Image = std::make_shared<const std::vector<uint8_t>>(std::move(Bytes));
  return true;
}

// Reads the file and leaves the rest to ParseMachine, with the file's path as the source name in
// messages and its folder as the base for relative paths.
std::optional<MachineDescription> LoadMachineFile(const std::filesystem::path &File, const DeviceKinds &Kinds,
                                                  std::string &Error) {
  std::string Text;
  std::string Problem;
  if (!ReadHostText(File, MachineFileLimit, Text, Problem)) {
    Error = File.string() + ": cannot read the machine file: " + Problem;
    return std::nullopt;
  }
  // A bare "machine.toml" has an empty parent path, so "." stands in for it; "conf/machine.toml"
  // gives "conf".
  std::filesystem::path Folder = File.parent_path();
  return ParseMachine(Text, File.string(), Folder.empty() ? std::filesystem::path(".") : Folder, Kinds, Error);
}

}  // namespace Emulator
