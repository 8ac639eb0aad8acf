// Key script parsing; see KeyScript.h and KeyScript.md.
#include "Console/KeyScript.h"

#include "Console/Screen.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace Emulator {

namespace {

// Turns the text of a key script into a list of steps, one for each line that holds words.
// ParseKeyScript cuts the text into lines, SplitWords cuts a line into words, and ParseStep checks
// the words and fills one KeyStep. The first problem ends the parse: it travels up as plain text,
// and ParseKeyScript puts the source and line number in front. No state passes between lines
// except the line count and the steps gathered so far. The name table below serves both
// directions, from name to key and from key back to name.
struct NamedKey {
  const char *Name;
  EFI_INPUT_KEY Key;
};

// The order matters for KeyName, which prints the first entry that matches a key. Where a key has
// two spellings, the one listed first is shown: Insert before Ins, Esc before Escape. KeyFromName
// accepts either.
constexpr NamedKey mKeyNames[] = {
    {"Up", {SCAN_UP, 0}},
    {"Down", {SCAN_DOWN, 0}},
    {"Right", {SCAN_RIGHT, 0}},
    {"Left", {SCAN_LEFT, 0}},
    {"Home", {SCAN_HOME, 0}},
    {"End", {SCAN_END, 0}},
    {"Insert", {SCAN_INSERT, 0}},
    {"Ins", {SCAN_INSERT, 0}},
    {"Delete", {SCAN_DELETE, 0}},
    {"Del", {SCAN_DELETE, 0}},
    {"PageUp", {SCAN_PAGE_UP, 0}},
    {"PgUp", {SCAN_PAGE_UP, 0}},
    {"PageDown", {SCAN_PAGE_DOWN, 0}},
    {"PgDn", {SCAN_PAGE_DOWN, 0}},
    {"F1", {SCAN_F1, 0}},
    {"F2", {SCAN_F2, 0}},
    {"F3", {SCAN_F3, 0}},
    {"F4", {SCAN_F4, 0}},
    {"F5", {SCAN_F5, 0}},
    {"F6", {SCAN_F6, 0}},
    {"F7", {SCAN_F7, 0}},
    {"F8", {SCAN_F8, 0}},
    {"F9", {SCAN_F9, 0}},
    {"F10", {SCAN_F10, 0}},
    {"F11", {SCAN_F11, 0}},
    {"F12", {SCAN_F12, 0}},
    {"Esc", {SCAN_ESC, 0}},
    {"Escape", {SCAN_ESC, 0}},
    {"Enter", {SCAN_NULL, CHAR_CARRIAGE_RETURN}},
    {"Return", {SCAN_NULL, CHAR_CARRIAGE_RETURN}},
    {"Tab", {SCAN_NULL, CHAR_TAB}},
    {"Backspace", {SCAN_NULL, CHAR_BACKSPACE}},
    {"Space", {SCAN_NULL, u' '}},
};

// The sizes are compared first so that std::equal cannot run past the end of Right. The casts are
// needed because std::tolower is undefined for a negative char, which a UTF-8 byte can be.
bool SameName(std::string_view Left, std::string_view Right) {
  return Left.size() == Right.size() && std::equal(Left.begin(), Left.end(), Right.begin(), [](char A, char B) {
           return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
         });
}

// Splits a line into words; a word in double quotes keeps its blanks and may use \" \\ \n \t.
// A '#' outside quotes starts a comment. Quoted words are marked so that `wait "Up"` is text.
struct Word {
  std::string Text;
  bool Quoted = false;
};

// `wait "a b" within 5s # note` gives four words: wait, a b (quoted), within and 5s. On failure
// Words may already hold the words before the bad one, so the caller must drop them.
bool SplitWords(std::string_view Line, std::vector<Word> &Words, std::string &Problem) {
  size_t Position = 0;
  while (Position < Line.size()) {
    const char Character = Line[Position];
    // A carriage return counts as a blank because ParseKeyScript cuts at '\n' alone; the '\r' of a
    // CRLF file would otherwise stick to the last word.
    if (Character == ' ' || Character == '\t' || Character == '\r') {
      Position++;
      continue;
    }
    if (Character == '#') break;
    Word Next;
    if (Character == '"') {
      Next.Quoted = true;
      Position++;
      bool Closed = false;
      while (Position < Line.size()) {
        // Position moves on before the character is looked at, so the closing quote is already
        // consumed when the loop ends. Text right behind it starts a new word: `"a"b` is two
        // words.
        char Inner = Line[Position++];
        if (Inner == '"') {
          Closed = true;
          break;
        }
        if (Inner == '\\') {
          // A backslash at the very end of the line leaves Closed false and is reported as a
          // missing closing quote.
          if (Position >= Line.size()) break;
          const char Escaped = Line[Position++];
          switch (Escaped) {
            case 'n': Inner = '\n'; break;
            case 't': Inner = '\t'; break;
            case '"': Inner = '"'; break;
            case '\\': Inner = '\\'; break;
            default: Problem = std::string("unknown escape \\") + Escaped + " in quoted text"; return false;
          }
        }
        Next.Text += Inner;
      }
      if (!Closed) {
        Problem = "quoted text without its closing quote";
        return false;
      }
    } else {
      // The first character is known to be no blank, '#' or quote, so the word gets at least one
      // character and the outer loop advances. A '#' ends the word even without a blank before it,
      // while a quote inside the word is an ordinary character.
      while (Position < Line.size() && Line[Position] != ' ' && Line[Position] != '\t' && Line[Position] != '\r' &&
             Line[Position] != '#')
        Next.Text += Line[Position++];
    }
    // An empty pair of quotes is kept as an empty word, which lets ParseStep say that the text is
    // empty instead of missing.
    Words.push_back(std::move(Next));
  }
  return true;
}

// "500ms", "2s", "3min"; at most a day.
std::optional<uint64_t> ParseDuration(std::string_view Text) {
  size_t Digits = 0;
  while (Digits < Text.size() && std::isdigit(static_cast<unsigned char>(Text[Digits]))) Digits++;
  // The digit limit keeps std::stoull below from throwing, as nine digits fit its result type.
  if (Digits == 0 || Digits > 9) return std::nullopt;
  const uint64_t Value = std::stoull(std::string(Text.substr(0, Digits)));
  // The unit is all that follows the digits and must match exactly: "500ms" becomes 500 *
  // 1,000,000 = 500,000,000 ns, while "5", "5S" and "1.5s" are refused.
  const std::string_view Unit = Text.substr(Digits);
  uint64_t Scale = 0;
  if (Unit == "ms")
    Scale = 1'000'000ULL;
  else if (Unit == "s")
    Scale = 1'000'000'000ULL;
  else if (Unit == "min")
    Scale = 60'000'000'000ULL;
  else
    return std::nullopt;
  const uint64_t Nanoseconds = Value * Scale;
  if (Nanoseconds > 86'400'000'000'000ULL) return std::nullopt;
  return Nanoseconds;
}

// The name ends up in a file name, so path separators and blanks are refused. Refusing a leading
// dot also rules out "." and "..", while a later dot as in "menu.2" is accepted.
bool IsCaptureName(std::string_view Name) {
  if (Name.empty() || Name.size() > 64 || Name.front() == '.') return false;
  return std::all_of(Name.begin(), Name.end(), [](char Character) {
    return std::isalnum(static_cast<unsigned char>(Character)) || Character == '-' || Character == '_' ||
           Character == '.';
  });
}

// Parses one non-empty line into Step; false and Problem when it is malformed.
bool ParseStep(const std::vector<Word> &Words, KeyStep &Step, std::string &Problem) {
  // Words must not be empty; ParseKeyScript skips such lines. Commands are matched with their
  // case, unlike key names. When this returns false, Step may be partly filled and must be thrown
  // away.
  const std::string &Command = Words[0].Text;
  auto Fail = [&](std::string Text) {
    Problem = std::move(Text);
    return false;
  };
  if (Words[0].Quoted)
    return Fail("a line starts with a command (key, type, wait, pause, capture, end), not with text");

  if (Command == "key" || Command == "keys") {
    Step.Kind = KeyStepKind::Keys;
    if (Words.size() < 2) return Fail("key: name at least one key");
    for (size_t Index = 1; Index < Words.size(); Index++) {
      std::string_view Name = Words[Index].Text;
      uint64_t Count = 1;
      // A star means a repeat count in unquoted words alone, so `key "*"` presses the star itself.
      // In Down*3 the name is Down and the count text is 3.
      if (const size_t Star = Name.find('*'); Star != std::string_view::npos && !Words[Index].Quoted) {
        const std::string_view CountText = Name.substr(Star + 1);
        // At most three digits are let through, which bounds the keys one word can add to 999 and
        // keeps std::stoull from throwing.
        if (CountText.empty() || CountText.size() > 3 || !std::all_of(CountText.begin(), CountText.end(), [](char C) {
              return std::isdigit(static_cast<unsigned char>(C));
            }))
          return Fail("key: malformed repeat count in \"" + std::string(Name) + "\" (write Name*N, N up to 999)");
        Count = std::stoull(std::string(CountText));
        // A count of 0 would leave a key step without keys.
        if (Count == 0)
          return Fail("key: malformed repeat count in \"" + std::string(Name) + "\" (write Name*N, N up to 999)");
        // The count is cut off after its checks, so their messages still quote the word as it was
        // written.
        Name = Name.substr(0, Star);
      }
      std::optional<EFI_INPUT_KEY> Key;
      // The length is tested after conversion, so one character of several UTF-8 bytes is
      // accepted, while "ab" is refused as an unknown key.
      if (Words[Index].Quoted) {
        const std::optional<std::u16string> Characters = Utf8ToUcs2(Name);
        if (Characters && Characters->size() == 1) Key = KeyFromCharacter((*Characters)[0]);
      } else {
        Key = KeyFromName(Name);
      }
      if (!Key) return Fail("unknown key name \"" + std::string(Name) + "\"");
      // Repeats are written out: Down*3 adds three separate keys to the step.
      for (uint64_t Repeat = 0; Repeat < Count; Repeat++) Step.Keys.push_back(*Key);
    }
    return true;
  }
  if (Command == "type") {
    // Typed text becomes an ordinary key step: `type "ls\n"` gives the keys l, s and carriage
    // return, just as naming them after `key` would.
    Step.Kind = KeyStepKind::Keys;
    if (Words.size() != 2 || !Words[1].Quoted) return Fail("type: give the text in double quotes");
    const std::optional<std::u16string> Text = Utf8ToUcs2(Words[1].Text);
    if (!Text) return Fail("type: the text is not UTF-8 of the basic plane");
    for (char16_t Character : *Text) Step.Keys.push_back(KeyFromCharacter(Character));
    if (Step.Keys.empty()) return Fail("type: the text is empty");
    return true;
  }
  if (Command == "wait") {
    Step.Kind = KeyStepKind::Wait;
    if (Words.size() < 2 || !Words[1].Quoted) return Fail("wait: give the text to wait for in double quotes");
    const std::optional<std::u16string> Text = Utf8ToUcs2(Words[1].Text);
    if (!Text) return Fail("wait: the text is not UTF-8 of the basic plane");
    Step.Text = *Text;
    if (Step.Text.empty()) return Fail("wait: the text is empty");
    Step.Timeout = DefaultWaitTimeout;
    // Index walks over the optional parts in a fixed order, "within" before "wall". In the other
    // order, "within" is left over and reported as unexpected.
    size_t Index = 2;
    if (Index < Words.size() && Words[Index].Text == "within" && !Words[Index].Quoted) {
      if (Index + 1 >= Words.size()) return Fail("wait: \"within\" needs a duration such as 5s or 500ms");
      auto Duration = ParseDuration(Words[Index + 1].Text);
      // A wait of zero is refused here, whereas pause accepts "0s".
      if (!Duration || *Duration == 0) return Fail("wait: malformed duration \"" + Words[Index + 1].Text + "\"");
      Step.Timeout = *Duration;
      Index += 2;
    }
    if (Index < Words.size() && Words[Index].Text == "wall" && !Words[Index].Quoted) {
      Step.WallClock = true;
      Index++;
    }
    if (Index < Words.size())
      return Fail("wait: unexpected \"" + Words[Index].Text + "\" (write wait \"TEXT\" [within DURATION] [wall])");
    return true;
  }
  if (Command == "pause") {
    Step.Kind = KeyStepKind::Pause;
    if (Words.size() != 2) return Fail("pause: give one duration such as 2s or 500ms");
    auto Duration = ParseDuration(Words[1].Text);
    if (!Duration) return Fail("pause: malformed duration \"" + Words[1].Text + "\"");
    Step.Timeout = *Duration;
    return true;
  }
  if (Command == "capture") {
    Step.Kind = KeyStepKind::Capture;
    if (Words.size() < 2 || Words.size() > 4)
      return Fail("capture: give a name, optionally followed by \"attributes\" and \"png\"");
    if (!IsCaptureName(Words[1].Text))
      return Fail("capture: the name \"" + Words[1].Text + "\" may only hold letters, digits, '-', '_' and '.'");
    Step.Name = Words[1].Text;
    for (size_t Index = 2; Index < Words.size(); Index++) {
      // Any word but "attributes" binds to Picture at first, so the word itself has to be checked
      // before Option is set. An Option that is already true means the word came twice, as in
      // `capture a png png`.
      bool &Option = Words[Index].Text == "attributes" ? Step.Attributes : Step.Picture;
      if ((Words[Index].Text != "attributes" && Words[Index].Text != "png") || Option)
        return Fail("capture: unexpected \"" + Words[Index].Text + "\"");
      Option = true;
    }
    return true;
  }
  if (Command == "end") {
    Step.Kind = KeyStepKind::End;
    if (Words.size() != 1) return Fail("end: takes nothing after it");
    return true;
  }
  return Fail("unknown command \"" + Command + "\" (key, type, wait, pause, capture, end)");
}

}  // namespace

std::optional<EFI_INPUT_KEY> KeyFromName(std::string_view Name) {
  for (const NamedKey &Entry : mKeyNames) {
    if (SameName(Entry.Name, Name)) return Entry.Key;
  }
  return std::nullopt;
}

EFI_INPUT_KEY KeyFromCharacter(char16_t Character) {
  // Both line ends become the key that Enter stands for in the table. Other characters pass
  // unchanged, and a tab thereby equals the table's Tab key.
  if (Character == u'\n' || Character == u'\r') return {SCAN_NULL, CHAR_CARRIAGE_RETURN};
  return {SCAN_NULL, Character};
}

std::string KeyName(const EFI_INPUT_KEY &Key) {
  for (const NamedKey &Entry : mKeyNames) {
    // Both fields have to match, since the character keys share SCAN_NULL and the others share a
    // zero character. A blank is found here and shows as Space, not as a quoted blank.
    if (Entry.Key.ScanCode == Key.ScanCode && Entry.Key.UnicodeChar == Key.UnicodeChar) return Entry.Name;
  }
  if (Key.ScanCode == SCAN_NULL) return "'" + ShownUtf8(std::u16string(1, Key.UnicodeChar)) + "'";
  return "scan 0x" + [&] {
    char Text[8];
    std::snprintf(Text, sizeof(Text), "%02X", Key.ScanCode);
    return std::string(Text);
  }();
}

std::optional<KeyScript> ParseKeyScript(std::string_view Text, const std::string &Source, std::string &Error) {
  KeyScript Script;
  Script.Source = Source;
  uint32_t LineNumber = 0;
  size_t Start = 0;
  // The comparison includes the end of Text, so a last line without a newline, an empty text and
  // the empty rest after a final newline all pass through the loop.
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string_view::npos) End = Text.size();
    const std::string_view Line = Text.substr(Start, End - Start);
    LineNumber++;
    std::vector<Word> Words;
    std::string Problem;
    if (!SplitWords(Line, Words, Problem)) {
      Error = Source + ":" + std::to_string(LineNumber) + ": " + Problem;
      return std::nullopt;
    }
    if (!Words.empty()) {
      KeyStep Step;
      Step.Line = LineNumber;
      if (!ParseStep(Words, Step, Problem)) {
        Error = Source + ":" + std::to_string(LineNumber) + ": " + Problem;
        return std::nullopt;
      }
      Script.Steps.push_back(std::move(Step));
    }
    if (End == Text.size()) break;
    Start = End + 1;
  }
  return Script;
}

std::optional<KeyScript> LoadKeyScript(const std::string &File, std::string &Error) {
  std::ifstream Input(File, std::ios::binary);
  if (!Input) {
    Error = File + ": cannot read the key script";
    return std::nullopt;
  }
  std::stringstream Buffer;
  // An empty file sets the fail bit of Buffer because nothing was inserted, but str() still
  // returns an empty string, and the result is a script without steps, not an error.
  Buffer << Input.rdbuf();
  return ParseKeyScript(Buffer.str(), File, Error);
}

}  // namespace Emulator
