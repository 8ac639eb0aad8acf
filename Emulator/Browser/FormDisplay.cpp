// The form browser's screen and keys: the layout drawn into a frame of cells, written to the
// text console row by row where it changed, and the key handling of forms and pop-ups.
//
// Layout: row 0 the form-set title, row 1 the form title, then the banner lines of the form, a
// rule, the statements (prompts on the left, values beside them) with the help panel of the
// highlighted item on the right, a rule, the status line and the key hints.
#include "Browser/FormBrowser.h"

#include <Guid/IfrVendorLabel.h>
#include <Protocol/SimpleTextOut.h>

#include <algorithm>

namespace Emulator::Browser {

namespace {

// An attribute holds the text colour in its low four bits and the background in the bits above
// them, so one of each is combined with OR. Cells compare by character and attribute, which lets a
// change of colour alone count as a change on the screen.
constexpr uint8_t TitleAttribute = EFI_WHITE | EFI_BACKGROUND_BLUE;
constexpr uint8_t NormalAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK;
constexpr uint8_t SubtitleAttribute = EFI_WHITE | EFI_BACKGROUND_BLACK;
constexpr uint8_t ValueAttribute = EFI_CYAN | EFI_BACKGROUND_BLACK;
constexpr uint8_t HighlightAttribute = EFI_BLACK | EFI_BACKGROUND_CYAN;
constexpr uint8_t GreyedAttribute = EFI_DARKGRAY | EFI_BACKGROUND_BLACK;
constexpr uint8_t HintAttribute = EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY;
constexpr uint8_t StatusAttribute = EFI_YELLOW | EFI_BACKGROUND_BLACK;
constexpr uint8_t PopupAttribute = EFI_WHITE | EFI_BACKGROUND_BLUE;
constexpr uint8_t PopupSelectAttribute = EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY;

constexpr char16_t KeyHints[] = u"\u2191\u2193=Move Highlight  Enter=Select  Esc=Exit";
constexpr char16_t ValueKeyHints[] = u"  F9=Reset to Defaults  F10=Save";

// True when the form shows a question that holds a value, which F9 and F10 change; a form of
// links, texts and actions alone has nothing for them to do.
bool HasValueQuestions(const Form &Shown) {
  for (const Statement &Each : Shown.Statements) {
    switch (Each.OpCode) {
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_CHECKBOX_OP:
      case EFI_IFR_NUMERIC_OP:
      case EFI_IFR_STRING_OP:
      case EFI_IFR_PASSWORD_OP:
      case EFI_IFR_ORDERED_LIST_OP:
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP: return true;
      default: break;
    }
  }
  return false;
}
constexpr char16_t ConfirmText[] =
    u"Changes not saved. Press Y to save and exit, N to discard and exit, ESC to cancel.";

// Each char becomes one UTF-16 unit without any decoding, so this suits ASCII text such as the
// numbers formatted below.
std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// The display bits of the question's flags choose the format, with unsigned decimal as the
// fallback. Width is the size of the value in bytes and matters for signed display alone, where it
// must be at least 1.
std::u16string Number(uint64_t Value, uint8_t Flags, uint32_t Width) {
  char Text[32];
  switch (Flags & EFI_IFR_DISPLAY) {
    case EFI_IFR_DISPLAY_UINT_HEX:
      std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
      break;
    case EFI_IFR_DISPLAY_INT_DEC: {
      // Signed: sign-extend from the question's width.
      int64_t Signed = int64_t(Value);
      if (Width < 8) {
        // Flipping the sign bit and subtracting it again extends the sign. With Width 1 and Value
        // 0xFE, Sign is 0x80, the XOR gives 0x7E, and 0x7E - 0x80 is -2. An 8-byte value already
        // fills the integer and skips this.
        const uint64_t Sign = uint64_t(1) << (8 * Width - 1);
        Signed = int64_t((Value ^ Sign) - Sign);
      }
      std::snprintf(Text, sizeof Text, "%lld", static_cast<long long>(Signed));
      break;
    }
    default: std::snprintf(Text, sizeof Text, "%llu", static_cast<unsigned long long>(Value)); break;
  }
  return Wide(Text);
}

}  // namespace

// Writes into mFrame alone; the console sees nothing until Flush. Width 0 means up to the right
// edge with no padding. Any other Width cuts the text there and blanks the rest of the field:
// "abc" at column 10 with Width 5 sets cells 10 to 12 and blanks 13 and 14.
void BrowserService::Put(uint32_t Column, uint32_t Row, std::u16string_view Text, uint8_t Attribute, uint32_t Width) {
  if (Row >= mRows) return;
  const uint32_t Limit = Width == 0 ? mColumns : std::min(mColumns, Column + Width);
  for (size_t Index = 0; Index < Text.size() && Column + Index < Limit; ++Index) {
    mFrame[Row * mColumns + Column + Index] = {Text[Index], Attribute};
  }
  for (uint32_t At = Column + uint32_t(Text.size()); Width != 0 && At < Limit; ++At) {
    mFrame[Row * mColumns + At] = {u' ', Attribute};
  }
}

// Cells past the right edge or below the last row are dropped, so a caller may pass a span that
// runs over the frame.
void BrowserService::Fill(uint32_t Column, uint32_t Row, uint32_t Width, char16_t Character, uint8_t Attribute) {
  for (uint32_t At = Column; At < Column + Width && At < mColumns && Row < mRows; ++At) {
    mFrame[Row * mColumns + At] = {Character, Attribute};
  }
}

// The area is blanked first, which hides the form beneath, and the lines are laid over it. Width
// and Height must be at least 2, because the edges are sized by subtracting the two corners.
void BrowserService::Box(uint32_t Left, uint32_t Top, uint32_t Width, uint32_t Height, uint8_t Attribute) {
  for (uint32_t Row = Top; Row < Top + Height; ++Row) Fill(Left, Row, Width, u' ', Attribute);
  Fill(Left + 1, Top, Width - 2, BOXDRAW_HORIZONTAL, Attribute);
  Fill(Left + 1, Top + Height - 1, Width - 2, BOXDRAW_HORIZONTAL, Attribute);
  for (uint32_t Row = Top + 1; Row + 1 < Top + Height; ++Row) {
    Fill(Left, Row, 1, BOXDRAW_VERTICAL, Attribute);
    Fill(Left + Width - 1, Row, 1, BOXDRAW_VERTICAL, Attribute);
  }
  // The corner characters are named after the directions in which their lines leave: the top left
  // corner runs down and right.
  Fill(Left, Top, 1, BOXDRAW_DOWN_RIGHT, Attribute);
  Fill(Left + Width - 1, Top, 1, BOXDRAW_DOWN_LEFT, Attribute);
  Fill(Left, Top + Height - 1, 1, BOXDRAW_UP_RIGHT, Attribute);
  Fill(Left + Width - 1, Top + Height - 1, 1, BOXDRAW_UP_LEFT, Attribute);
}

// Greedy wrapping at spaces. With Width 5, "ab cdefghi j" gives "ab", "cdefg" and "hi j": the long
// word ends the line before it, is cut into full pieces, and its rest starts a new line. Width
// must not be 0, or the cutting loop would make no progress. Empty text gives no lines.
std::vector<std::u16string> BrowserService::Wrap(std::u16string_view Text, uint32_t Width) {
  std::vector<std::u16string> Lines;
  std::u16string Line;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find(u' ', At);
    if (End == std::u16string_view::npos) End = Text.size();
    std::u16string_view Word = Text.substr(At, End - At);
    while (Word.size() > Width) {
      if (!Line.empty()) {
        Lines.push_back(Line);
        Line.clear();
      }
      Lines.emplace_back(Word.substr(0, Width));
      Word = Word.substr(Width);
    }
    if (!Line.empty() && Line.size() + 1 + Word.size() > Width) {
      Lines.push_back(Line);
      Line.clear();
    }
    // Two spaces in a row yield an empty word, which still adds its space here, so inner spacing
    // is kept within a line while spaces at the start of a line vanish.
    if (!Line.empty()) Line.push_back(u' ');
    Line.append(Word);
    At = End + 1;
  }
  if (!Line.empty()) Lines.push_back(Line);
  return Lines;
}

// Gives the text of the value column from the value that ValueOf reports for the session. Ordered
// lists fall into the default case and get an empty string, because DrawForm lays out their
// entries itself, one per row.
std::u16string BrowserService::ValueText(Session &Item, const Form &Shown, const Statement &Question) {
  QuestionValue Value = ValueOf(Item, Question);
  switch (Question.OpCode) {
    case EFI_IFR_CHECKBOX_OP: return Value.Number ? u"[X]" : u"[ ]";
    case EFI_IFR_ONE_OF_OP:
      // Only visible options are searched. A value that matches none of them is shown as a number
      // instead, so the user still sees what is set.
      for (const Option *Each : VisibleOptions(Item, Shown, Question)) {
        if (Each->Value == Value.Number) return u"<" + StringOf(Item, Each->Text) + u">";
      }
      return u"<" + Number(Value.Number, Question.Flags, Question.Width) + u">";
    case EFI_IFR_NUMERIC_OP: return u"[" + Number(Value.Number, Question.Flags, Question.Width) + u"]";
    case EFI_IFR_STRING_OP: return u"[" + Value.Text + u"]";
    // Just the length of the password shows, one star for each character.
    case EFI_IFR_PASSWORD_OP: return u"[" + std::u16string(Value.Text.size(), u'*') + u"]";
    case EFI_IFR_DATE_OP: {
      char Text[16];
      // The year sits in bits 0 to 15, the month in 16 to 23 and the day in 24 to 31: 0x0F0607E8
      // prints as [2024/06/15]. The widest possible result, [65535/255/255], is 15 characters and
      // fills the buffer exactly with its terminator.
      std::snprintf(Text, sizeof Text, "[%04u/%02u/%02u]", unsigned(Value.Number & 0xFFFF),
                    unsigned((Value.Number >> 16) & 0xFF), unsigned((Value.Number >> 24) & 0xFF));
      return Wide(Text);
    }
    case EFI_IFR_TIME_OP: {
      char Text[16];
      // Hour, minute and second take one byte each from the lowest up: 0x1E2D09 prints as
      // [09:45:30].
      std::snprintf(Text, sizeof Text, "[%02u:%02u:%02u]", unsigned(Value.Number & 0xFF),
                    unsigned((Value.Number >> 8) & 0xFF), unsigned((Value.Number >> 16) & 0xFF));
      return Wide(Text);
    }
    case EFI_IFR_TEXT_OP: return StringOf(Item, Question.TextTwo);
    default: return u"";
  }
}

// Every statement takes one row except an ordered list, which takes one for each entry before the
// first all-zero one, and at least one when it is empty. DrawForm stops at the same entry when it
// draws the list; the two must agree or the rows below would shift.
uint32_t BrowserService::RowsOf(Session &Item, const Statement &Subject) {
  if (Subject.OpCode != EFI_IFR_ORDERED_LIST_OP) return 1;
  QuestionValue Value = ValueOf(Item, Subject);
  // The first option's type gives the size of all entries. The lower limit of 1 keeps the loop
  // advancing if that type has no width.
  const uint32_t Entry = Subject.Options.empty() ? 1 : std::max<uint32_t>(1, ValueTypeWidth(Subject.Options[0].Type));
  uint32_t Rows = 0;
  // With 2-byte entries, the bytes 03 00 01 00 00 00 count as two rows: the third entry is zero
  // and ends the list. A trailing piece shorter than an entry is ignored.
  for (size_t Index = 0; Index + Entry <= Value.Bytes.size(); Index += Entry) {
    bool Zero = true;
    for (uint32_t Byte = 0; Byte < Entry; ++Byte) Zero = Zero && Value.Bytes[Index + Byte] == 0;
    if (Zero) break;
    ++Rows;
  }
  return std::max<uint32_t>(Rows, 1);
}

// Draws one form into mFrame and, on the way, corrects At.Top, the first form row in view. That
// scroll position stays in the page and is the starting point of the next drawing.
void BrowserService::DrawForm(Session &Item, const Form &Shown, Page &At) {
  const uint32_t Separator = mColumns * 2 / 3;  // column of the rule between form and help
  const uint32_t PromptColumn = 2;
  // On 80 columns the rule stands in column 53 and the values start in column 27, about the middle
  // of the statement area.
  const uint32_t ValueColumn = Separator / 2 + 1;
  Fill(0, 0, mColumns, u' ', TitleAttribute);
  std::u16string SetTitle = StringOf(Item, Item.Model.Title);
  // A title wider than the screen starts at column 0 and is cut by Put; testing the size first
  // keeps the unsigned subtraction from wrapping.
  Put(SetTitle.size() < mColumns ? uint32_t(mColumns - SetTitle.size()) / 2 : 0, 0, SetTitle, TitleAttribute);
  std::u16string FormTitle = StringOf(Item, Shown.Title);
  uint32_t Row = 1;
  // A form title equal to the set's title is not repeated, and everything below moves up one row.
  if (FormTitle != SetTitle) {
    Put(FormTitle.size() < mColumns ? uint32_t(mColumns - FormTitle.size()) / 2 : 0, Row, FormTitle, SubtitleAttribute);
    ++Row;
  }
  // Banner lines: one row per line number, texts left, centred or right.
  uint16_t LastLine = 0;
  for (const Banner &Each : Shown.Banners) LastLine = std::max(LastLine, Each.Line);
  const uint32_t BannerTop = Row;
  for (const Banner &Each : Shown.Banners) {
    if (Each.Line == 0 || BannerTop + Each.Line - 1 >= mRows / 2) continue;
    std::u16string Text = StringOf(Item, Each.Title);
    const uint32_t Line = BannerTop + Each.Line - 1;
    const uint32_t Length = uint32_t(std::min<size_t>(Text.size(), mColumns - 2));
    uint32_t Column = 1;
    if (Each.Alignment == IFR_VENDOR_BANNER_ALIGN_RIGHT) Column = mColumns - 1 - Length;
    if (Each.Alignment == IFR_VENDOR_BANNER_ALIGN_CENTER) Column = (mColumns - Length) / 2;
    Put(Column, Line, std::u16string_view(Text).substr(0, Length), NormalAttribute);
  }
  // The rule goes right below the highest line number, so unused line numbers in between leave
  // blank rows. BannerTop 2 with three lines puts it in row 5.
  if (LastLine != 0) Row = std::min<uint32_t>(BannerTop + LastLine, mRows / 2);
  Fill(0, Row, mColumns, BOXDRAW_HORIZONTAL, NormalAttribute);
  const uint32_t BodyTop = Row + 1;
  const uint32_t BodyBottom = mRows - 3;  // the rule above the status line
  Fill(0, BodyBottom, mColumns, BOXDRAW_HORIZONTAL, NormalAttribute);
  for (uint32_t Line = BodyTop; Line < BodyBottom; ++Line) Fill(Separator, Line, 1, BOXDRAW_VERTICAL, NormalAttribute);
  // The junctions replace single cells of the two rules and must therefore be drawn after them.
  Fill(Separator, Row, 1, BOXDRAW_DOWN_HORIZONTAL, NormalAttribute);
  Fill(Separator, BodyBottom, 1, BOXDRAW_UP_HORIZONTAL, NormalAttribute);

  // The visible statements with their first rows, so that the highlight can be scrolled to.
  struct Line_ {
    // Index is the position in Shown.Statements, the same numbering that At.Highlight uses. First
    // counts rows from the start of the form, not of the screen.
    size_t Index;
    uint32_t First;
    uint32_t Count;
  };
  std::vector<Line_> Lines;
  uint32_t Total = 0;
  for (size_t Index = 0; Index < Shown.Statements.size(); ++Index) {
    const Statement &Each = Shown.Statements[Index];
    // Hidden statements get no rows, so the rows of the shown ones follow each other without gaps.
    if (!IsVisible(Item, Shown, Each)) continue;
    const uint32_t Count = RowsOf(Item, Each);
    Lines.push_back({Index, Total, Count});
    Total += Count;
  }
  // Draw guarantees at least 10 rows. The rule above the body is then at most in row mRows / 2,
  // which leaves one body row or more even on the smallest screen, and this subtraction cannot
  // wrap.
  const uint32_t Height = BodyBottom - BodyTop;
  for (const Line_ &Each : Lines) {
    if (Each.Index != At.Highlight) continue;
    // The view moves just far enough to show the highlight. With Height 10 and Top 0, a one-row
    // statement at row 12 sets Top to 13 - 10 = 3. For a list taller than the view the second test
    // wins and its end is shown.
    if (Each.First < At.Top) At.Top = Each.First;
    if (Each.First + Each.Count > At.Top + Height) At.Top = Each.First + Each.Count - Height;
  }
  // When everything fits, a scroll position left from a time when more statements were visible is
  // dropped.
  if (Total <= Height) At.Top = 0;
  const Statement *Highlighted = nullptr;
  for (const Line_ &Each : Lines) {
    const Statement &Subject = Shown.Statements[Each.Index];
    // The highlight may rest on a statement that cannot be selected, for instance on a form with
    // no selectable one. Then no row is marked and the help panel stays empty.
    const bool Selected = Each.Index == At.Highlight && IsSelectable(Item, Shown, Subject);
    if (Selected) Highlighted = &Subject;
    if (Each.First + Each.Count <= At.Top || Each.First >= At.Top + Height) continue;
    const bool Greyed = IsGreyed(Item, Shown, Subject);
    uint8_t PromptAttribute = Greyed ? GreyedAttribute : NormalAttribute;
    if (Subject.OpCode == EFI_IFR_SUBTITLE_OP) PromptAttribute = Greyed ? GreyedAttribute : SubtitleAttribute;
    if (Selected) PromptAttribute = HighlightAttribute;
    uint32_t Column = (Subject.OpCode == EFI_IFR_SUBTITLE_OP ? 1 : PromptColumn) + 2 * Subject.Indent;
    std::u16string Prompt = StringOf(Item, Subject.Prompt);
    if (Subject.OpCode == EFI_IFR_REF_OP) Prompt = u"\u25BA" + Prompt;
    // These kinds have nothing in the value column, so their prompt may run up to the rule beside
    // the help panel.
    const bool WholeLine = Subject.OpCode == EFI_IFR_SUBTITLE_OP || Subject.OpCode == EFI_IFR_REF_OP ||
                           Subject.OpCode == EFI_IFR_ACTION_OP || Subject.OpCode == EFI_IFR_RESET_BUTTON_OP ||
                           (Subject.OpCode == EFI_IFR_TEXT_OP && Subject.TextTwo == 0);
    // On 80 columns a prompt in column 2 gets 50 characters on a whole line and 24 beside a value.
    // Limiting the subtracted column to ValueColumn - 2 keeps the width at 1 or more however deep
    // the indent is.
    const uint32_t PromptWidth = (WholeLine ? Separator - 1 : ValueColumn - 1) - std::min(Column, ValueColumn - 2);
    const uint32_t Screen = BodyTop + Each.First - At.Top;
    if (Screen < BodyBottom) {
      Put(Column, Screen, std::u16string_view(Prompt).substr(0, PromptWidth), PromptAttribute);
    }
    if (WholeLine) continue;
    const uint8_t Attribute = Greyed ? GreyedAttribute : (Selected ? HighlightAttribute : ValueAttribute);
    if (Subject.OpCode == EFI_IFR_ORDERED_LIST_OP) {
      QuestionValue Value = ValueOf(Item, Subject);
      const uint32_t Entry =
          Subject.Options.empty() ? 1 : std::max<uint32_t>(1, ValueTypeWidth(Subject.Options[0].Type));
      uint32_t Offset = 0;
      for (size_t Index = 0; Index + Entry <= Value.Bytes.size() && Offset < Each.Count; Index += Entry, ++Offset) {
        uint64_t Number = 0;
        // Entries are stored with the lowest byte first: 34 12 reads as 0x1234. HandlePopupKey
        // writes a reordered list back in the same byte order.
        for (uint32_t Byte = 0; Byte < Entry; ++Byte) Number |= uint64_t(Value.Bytes[Index + Byte]) << (8 * Byte);
        if (Number == 0) break;
        // An entry whose value belongs to no option keeps this mark, so it still occupies its row.
        std::u16string Text = u"?";
        for (const Option &Choice : Subject.Options) {
          if (Choice.Value == Number) Text = StringOf(Item, Choice.Text);
        }
        const uint32_t Line = BodyTop + Each.First + Offset - At.Top;
        // A long list can reach over the top or bottom of the view, so each entry's row is tested
        // by itself.
        if (Line >= BodyTop && Line < BodyBottom) {
          Put(ValueColumn, Line, std::u16string_view(Text).substr(0, Separator - ValueColumn - 1), Attribute);
        }
      }
      continue;
    }
    std::u16string Value = ValueText(Item, Shown, Subject);
    if (Screen < BodyBottom) {
      Put(ValueColumn, Screen, std::u16string_view(Value).substr(0, Separator - ValueColumn - 1),
          Subject.OpCode == EFI_IFR_TEXT_OP ? NormalAttribute : Attribute);
    }
  }
  // Scroll marks where more of the form lies above or below.
  if (At.Top > 0) Put(Separator - 1, BodyTop, u"\u2191", NormalAttribute);
  if (At.Top + Height < Total) Put(Separator - 1, BodyBottom - 1, u"\u2193", NormalAttribute);
  // The help panel.
  if (Highlighted != nullptr) {
    uint32_t Line = BodyTop;
    // The panel begins two columns right of the rule and leaves the last column blank: 80 - 53 - 3
    // = 24 characters. At Draw's minimum of 40 columns it is still 11, so Wrap gets a usable
    // width. Help longer than the body is cut.
    for (const std::u16string &Text : Wrap(StringOf(Item, Highlighted->Help), mColumns - Separator - 3)) {
      if (Line >= BodyBottom) break;
      Put(Separator + 2, Line++, Text, NormalAttribute);
    }
  }
}

// Draws over the form already in the frame, so it has to run after DrawForm. The pop-up belongs to
// the highlighted statement, which is looked up by its index in the same way as in HandlePopupKey;
// the form and message modes draw nothing here.
void BrowserService::DrawPopup() {
  Run &State = Active();
  if (State.Pages.empty()) return;
  Page &At = State.Pages.back();
  Session &Item = *State.Sessions[At.SessionIndex];
  const Form *Shown = Item.Model.FindForm(At.FormId);
  const Statement *Question =
      Shown != nullptr && At.Highlight < Shown->Statements.size() ? &Shown->Statements[At.Highlight] : nullptr;
  switch (State.Current) {
    case Mode::OneOf:
    case Mode::Order: {
      if (Question == nullptr) return;
      std::vector<std::u16string> Texts;
      // Choices holds option values, not texts, in the order the pop-up shows them, so each label
      // is looked up by value.
      for (uint64_t Choice : State.Choices) {
        std::u16string Text = u"?";
        for (const Option &Each : Question->Options) {
          if (Each.Value == Choice) Text = StringOf(Item, Each.Text);
        }
        Texts.push_back(Text);
      }
      uint32_t Width = 20;
      // The extra four columns are a border and a blank on each side. The width is then limited to
      // stay off the screen edges, and longer texts are cut when they are drawn.
      for (const std::u16string &Text : Texts) Width = std::max<uint32_t>(Width, uint32_t(Text.size()) + 4);
      Width = std::min(Width, mColumns - 4);
      const uint32_t Height = std::min<uint32_t>(uint32_t(Texts.size()) + 2, mRows - 4);
      const uint32_t Left = (mColumns - Width) / 2, Top = (mRows - Height) / 2;
      Box(Left, Top, Width, Height, PopupAttribute);
      // Keeps the cursor in view. A Height of 10 shows 8 entries: cursor 7 still gives First 0,
      // while cursor 8 gives First 1, which puts it on the last row.
      const size_t First = State.Cursor + 2 >= Height ? State.Cursor + 3 - Height : 0;
      for (size_t Index = First; Index < Texts.size() && Index - First + 2 < Height; ++Index) {
        // Passing the width pads the text with blanks, so the selected entry shows as a bar across
        // the whole box.
        Put(Left + 2, Top + 1 + uint32_t(Index - First), std::u16string_view(Texts[Index]).substr(0, Width - 4),
            Index == State.Cursor ? PopupSelectAttribute : PopupAttribute, Width - 4);
      }
      return;
    }
    case Mode::Numeric:
    case Mode::Text: {
      if (Question == nullptr) return;
      const uint32_t Width = std::min<uint32_t>(50, mColumns - 4), Height = 4;
      const uint32_t Left = (mColumns - Width) / 2, Top = (mRows - Height) / 2;
      Box(Left, Top, Width, Height, PopupAttribute);
      std::u16string Title = StringOf(Item, Question->Prompt);
      if (Question->OpCode == EFI_IFR_NUMERIC_OP) {
        Title += u" (" + Number(Question->Minimum, Question->Flags, Question->Width) + u"-" +
                 Number(Question->Maximum, Question->Flags, Question->Width) + u")";
      } else {
        Title += u" (" + Wide(std::to_string(Question->MinSize)) + u"-" + Wide(std::to_string(Question->MaxSize)) +
                 u" characters)";
      }
      Put(Left + 2, Top + 1, std::u16string_view(Title).substr(0, Width - 4), PopupAttribute);
      std::u16string Shown_ =
          Question->OpCode == EFI_IFR_PASSWORD_OP ? std::u16string(State.Input.size(), u'*') : State.Input;
      // Of a long input the end is shown, since typing and backspace both act there.
      if (Shown_.size() > Width - 6) Shown_ = Shown_.substr(Shown_.size() - (Width - 6));
      Put(Left + 2, Top + 2, u"[" + Shown_ + u"_]", PopupSelectAttribute, Width - 4);
      return;
    }
    case Mode::ConfirmExit: {
      // 44 is the box width of 48 less a border and a blank on each side; the height follows from
      // the number of wrapped lines.
      std::vector<std::u16string> Lines = Wrap(ConfirmText, 44);
      const uint32_t Width = 48, Height = uint32_t(Lines.size()) + 2;
      const uint32_t Left = (mColumns - Width) / 2, Top = (mRows - Height) / 2;
      Box(Left, Top, Width, Height, PopupAttribute);
      for (size_t Index = 0; Index < Lines.size(); ++Index)
        Put(Left + 2, Top + 1 + uint32_t(Index), Lines[Index], PopupAttribute);
      return;
    }
    default: return;
  }
}

// Builds the complete picture in mFrame and leaves it to Flush to send what differs from the
// console. The console size is asked for on each call, so a change of text mode between two calls
// is picked up.
void BrowserService::Draw() {
  auto *Out = mMachine.SystemTable().ConOut;
  if (Out == nullptr) return;
  UINTN Columns = 80, Rows = 25;
  if (Out->Mode == nullptr || Out->QueryMode(Out, UINTN(Out->Mode->Mode), &Columns, &Rows) != EFI_SUCCESS) {
    // Set again because a failed query may have left other numbers in the two variables.
    Columns = 80;
    Rows = 25;
  }
  // The layout subtracts its rules, margins and bottom rows from these sizes without sign, so very
  // small consoles are treated as larger ones.
  if (Columns < 40) Columns = 40;
  if (Rows < 10) Rows = 10;
  // After a change of size the old picture no longer matches cell by cell. Emptying mShown makes
  // Flush clear the console and draw everything.
  if (Columns != mColumns || Rows != mRows || mShown.size() != size_t(Columns) * Rows) {
    mColumns = uint32_t(Columns);
    mRows = uint32_t(Rows);
    mShown.clear();
  }
  // The frame starts blank each time, so a closed pop-up or a vanished statement needs no erasing
  // of its own.
  mFrame.assign(size_t(mColumns) * mRows, Cell{u' ', NormalAttribute});
  Run &State = Active();
  if (!State.Pages.empty()) {
    Page &At = State.Pages.back();
    Session &Item = *State.Sessions[At.SessionIndex];
    if (const Form *Shown = Item.Model.FindForm(At.FormId)) {
      // DrawForm keeps references to statements while it calls other methods; with a copy they
      // stay valid even if the form in the model is replaced meanwhile.
      Form Copy = *Shown;
      DrawForm(Item, Copy, At);
    }
    DrawPopup();
  } else {
    // Nothing to show but a message (a form set that cannot be shown): it gets the body.
    Fill(0, 0, mColumns, u' ', TitleAttribute);
    constexpr char16_t Title[] = u"Form Set Error";
    // std::size counts the terminating null as well, so it is taken off before centring.
    Put((mColumns - uint32_t(std::size(Title) - 1)) / 2, 0, Title, TitleAttribute);
    uint32_t Line = 2;
    for (const std::u16string &Text : Wrap(Wide(State.Status), mColumns - 4)) {
      if (Line + 3 >= mRows) break;
      Put(2, Line++, Text, StatusAttribute);
    }
    Fill(0, mRows - 1, mColumns, u' ', HintAttribute);
    Put(1, mRows - 1, u"Press any key to continue", HintAttribute);
    Flush();
    return;
  }
  // The shortened string is a temporary, which is enough because Put copies its characters into
  // the frame before returning.
  Put(1, mRows - 2, Wide(State.Status).substr(0, mColumns - 2), StatusAttribute);
  Fill(0, mRows - 1, mColumns, u' ', HintAttribute);
  std::u16string Hints;
  if (State.Current == Mode::Form || State.Current == Mode::Message) {
    Hints = KeyHints;
    const Form *Shown =
        State.Pages.empty()
            ? nullptr
            : State.Sessions[State.Pages.back().SessionIndex]->Model.FindForm(State.Pages.back().FormId);
    if (Shown != nullptr && HasValueQuestions(*Shown)) Hints += ValueKeyHints;
  } else if (State.Current == Mode::ConfirmExit) {
    Hints = u"Y=Save  N=Discard  Esc=Cancel";
  } else if (State.Current == Mode::Order) {
    Hints = u"\u2191\u2193=Move Highlight  +/-=Move Entry  Enter=Accept  Esc=Cancel";
  } else {
    Hints = u"Enter=Accept  Esc=Cancel";
  }
  Put(1, mRows - 1, std::u16string_view(Hints).substr(0, mColumns - 2), HintAttribute);
  Flush();
}

// mFrame is the picture wanted and mShown the one believed to be on the console. Cells that differ
// are written and copied over, so a second call without changes writes nothing.
void BrowserService::Flush() {
  auto *Out = mMachine.SystemTable().ConOut;
  if (Out == nullptr) return;
  // Whatever drew on the console since the last flush (a callback that cleared the screen,
  // printed or booted an image, a console driver that started again) left a picture the
  // browser does not know: the whole form is drawn again.
  if (mMachine.ConsoleChanges() != mShownChanges) mShown.clear();
  if (mShown.empty()) {
    Out->EnableCursor(Out, FALSE);
    // The attribute comes before the clearing because ClearScreen fills with the current
    // background. The console then matches the blank cells that mShown is set to, and cells that
    // are blank in the frame need no output.
    Out->SetAttribute(Out, NormalAttribute);
    Out->ClearScreen(Out);
    mShown.assign(mFrame.size(), Cell{u' ', NormalAttribute});
  }
  for (uint32_t Row = 0; Row < mRows; ++Row) {
    // The bottom-right cell is never written: the cursor would move past the end and scroll.
    const uint32_t Limit = Row + 1 == mRows ? mColumns - 1 : mColumns;
    uint32_t Column = 0;
    while (Column < Limit) {
      if (mFrame[Row * mColumns + Column] == mShown[Row * mColumns + Column]) {
        ++Column;
        continue;
      }
      // A run of changed cells of one attribute.
      const uint8_t Attribute = mFrame[Row * mColumns + Column].Attribute;
      uint32_t End = Column;
      std::u16string Text;
      // The first nine cells of a run are taken even where unchanged, which saves a new cursor
      // position for each small gap. From Column 10, an unchanged cell can end the run from column
      // 19 on; a different attribute ends it anywhere. The first cell always qualifies, so the
      // outer loop advances.
      while (End < Limit && mFrame[Row * mColumns + End].Attribute == Attribute &&
             !(mFrame[Row * mColumns + End] == mShown[Row * mColumns + End] && End > Column + 8)) {
        Text.push_back(mFrame[Row * mColumns + End].Character);
        mShown[Row * mColumns + End] = mFrame[Row * mColumns + End];
        ++End;
      }
      Out->SetAttribute(Out, Attribute);
      Out->SetCursorPosition(Out, Column, Row);
      Out->OutputString(Out, Text.data());
      Column = End;
    }
  }
  // Read after the output, so that anything the browser's own writing added to the count is not
  // taken for foreign drawing next time.
  mShownChanges = mMachine.ConsoleChanges();
}

// Asks for a key first and waits only when none is ready, then asks again, since a signalled event
// does not promise a key. It returns false without a console input or when reading or waiting
// fails, and Key must not be used then.
bool BrowserService::ReadKey(EFI_INPUT_KEY &Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = mMachine.SystemTable().ConIn;
  if (In == nullptr) return false;
  for (;;) {
    EFI_STATUS Status = In->ReadKeyStroke(In, &Key);
    if (Status == EFI_SUCCESS) return true;
    if (Status != EFI_NOT_READY) return false;
    UINTN Index = 0;
    EFI_EVENT Event = In->WaitForKey;
    if (mMachine.BootServices().WaitForEvent(1, &Event, &Index) != EFI_SUCCESS) return false;
  }
}

// Looks for the nearest selectable statement in the given direction, -1 for up and 1 for down,
// passing over texts and other unselectable ones. At the end of the form it does not wrap around:
// with nothing found, the highlight stays where it is. There must be an open page.
void BrowserService::MoveHighlight(int Direction) {
  Run &State = Active();
  Page &At = State.Pages.back();
  Session &Item = *State.Sessions[At.SessionIndex];
  const Form *Shown = Item.Model.FindForm(At.FormId);
  if (Shown == nullptr) return;
  const size_t Count = Shown->Statements.size();
  for (size_t Step = 1; Step <= Count; ++Step) {
    // Computed with a sign so that a step above the first statement gives -1 and ends the search
    // instead of wrapping to a huge index.
    const long Index = long(At.Highlight) + Direction * long(Step);
    if (Index < 0 || size_t(Index) >= Count) return;
    if (IsSelectable(Item, *Shown, Shown->Statements[size_t(Index)])) {
      At.Highlight = size_t(Index);
      return;
    }
  }
}

void BrowserService::HandleKey(const EFI_INPUT_KEY &Key) {
  Run &State = Active();
  // While a message is shown, any key merely dismisses it; the key is used up and has no effect on
  // the form.
  if (State.Current == Mode::Message) {
    State.Current = Mode::Form;
    return;
  }
  if (State.Current == Mode::Form) {
    // Cleared before the key is handled, so the old status disappears but one set by the handler
    // remains for the next Draw.
    State.Status.clear();
    HandleFormKey(Key);
  } else {
    HandlePopupKey(Key);
  }
}

void BrowserService::HandleFormKey(const EFI_INPUT_KEY &Key) {
  Run &State = Active();
  Page &At = State.Pages.back();
  Session &Item = *State.Sessions[At.SessionIndex];
  const Form *Shown = Item.Model.FindForm(At.FormId);
  switch (Key.ScanCode) {
    case SCAN_UP: MoveHighlight(-1); return;
    case SCAN_DOWN: MoveHighlight(1); return;
    case SCAN_PAGE_UP:
      // A page is ten moves over selectable statements, whatever the height of the screen. Near
      // the end of the form the surplus moves do nothing.
      for (int Step = 0; Step < 10; ++Step) MoveHighlight(-1);
      return;
    case SCAN_PAGE_DOWN:
      for (int Step = 0; Step < 10; ++Step) MoveHighlight(1);
      return;
    case SCAN_ESC: GoBack(false); return;
    case SCAN_F9:
      // F9 and F10 hand over the whole session rather than the form on the screen.
      LoadDefaults(Item, EFI_HII_DEFAULT_CLASS_STANDARD);
      State.Status = "Defaults loaded.";
      return;
    case SCAN_F10:
      State.Status = EFI_ERROR(SubmitSession(Item)) ? "Saving the changes failed." : "Changes saved.";
      return;
    default: break;
  }
  if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN || Key.UnicodeChar == u' ') {
    // Space works as a selection key for checkboxes; other statements need Enter.
    if (Key.UnicodeChar == u' ' && Shown != nullptr && At.Highlight < Shown->Statements.size() &&
        Shown->Statements[At.Highlight].OpCode != EFI_IFR_CHECKBOX_OP) {
      return;
    }
    Select();
    return;
  }
  // + and - step a numeric question in place.
  if ((Key.UnicodeChar == u'+' || Key.UnicodeChar == u'-') && Shown != nullptr &&
      At.Highlight < Shown->Statements.size()) {
    // The statement is copied into the run and used from there, so the reference given to
    // ChangeQuestion does not point into the form's own list.
    State.Question = Shown->Statements[At.Highlight];
    const Statement &Question = State.Question;
    if (Question.OpCode != EFI_IFR_NUMERIC_OP || !IsSelectable(Item, *Shown, Question)) return;
    State.Value = ValueOf(Item, Question);
    QuestionValue &Value = State.Value;
    const uint64_t Step = Question.Step == 0 ? 1 : Question.Step;
    if (Key.UnicodeChar == u'+') {
      // The result stops at the maximum: 90 with step 30 and maximum 100 becomes 100. The second
      // test catches a sum that wrapped past 64 bits and so looks small.
      Value.Number = Value.Number + Step > Question.Maximum || Value.Number + Step < Value.Number ? Question.Maximum
                                                                                                  : Value.Number + Step;
    } else {
      // Compared before subtracting, so the value cannot drop below zero and wrap: 5 with step 4
      // and minimum 2 becomes 2, since 5 is less than 6.
      Value.Number = Value.Number < Question.Minimum + Step ? Question.Minimum : Value.Number - Step;
    }
    ChangeQuestion(Question, Value);
  }
}

// Edits collect in the run's Input, Choices and Cursor, and the question itself changes only on
// Enter, through ChangeQuestion. Esc can therefore close a pop-up by resetting the mode, with
// nothing to undo.
void BrowserService::HandlePopupKey(const EFI_INPUT_KEY &Key) {
  Run &State = Active();
  Page &At = State.Pages.back();
  Session &Item = *State.Sessions[At.SessionIndex];
  const Form *Shown = Item.Model.FindForm(At.FormId);
  if (State.Current == Mode::ConfirmExit) {
    // Setting bit 0x20 turns a capital letter into its small one, 0x59 'Y' into 0x79 'y', so both
    // cases answer. Keys other than Y, N and Esc leave the question open.
    const char16_t Answer = char16_t(Key.UnicodeChar | 0x20);
    if (Key.ScanCode == SCAN_ESC) {
      State.Current = Mode::Form;
    } else if (Answer == u'y') {
      State.Current = Mode::Form;
      // If saving fails, the page stays open with the error in the status line, and the browser
      // does not go back.
      if (EFI_ERROR(SubmitSession(Item))) {
        State.Status = "Saving the changes failed.";
        return;
      }
      GoBack(true);
    } else if (Answer == u'n') {
      State.Current = Mode::Form;
      DiscardSession(Item);
      GoBack(true);
    }
    return;
  }
  // The form or the statement can be gone by the time a key arrives; the pop-up then closes
  // without changing anything.
  if (Shown == nullptr || At.Highlight >= Shown->Statements.size()) {
    State.Current = Mode::Form;
    return;
  }
  State.Question = Shown->Statements[At.Highlight];
  const Statement &Question = State.Question;
  if (Key.ScanCode == SCAN_ESC) {
    State.Current = Mode::Form;
    return;
  }
  switch (State.Current) {
    case Mode::OneOf:
      if (Key.ScanCode == SCAN_UP && State.Cursor > 0) --State.Cursor;
      if (Key.ScanCode == SCAN_DOWN && State.Cursor + 1 < State.Choices.size()) ++State.Cursor;
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        // The mode is reset before ChangeQuestion runs, so a mode set during that call is not
        // overwritten afterwards. The other cases keep the same order.
        State.Current = Mode::Form;
        // Starting from the current value keeps the fields that this kind of question does not
        // set.
        State.Value = ValueOf(Item, Question);
        QuestionValue &Value = State.Value;
        Value.Number = State.Choices[State.Cursor];
        ChangeQuestion(Question, Value);
      }
      return;
    case Mode::Order: {
      const size_t Count = State.Choices.size();
      if (Key.ScanCode == SCAN_UP && State.Cursor > 0) --State.Cursor;
      if (Key.ScanCode == SCAN_DOWN && State.Cursor + 1 < Count) ++State.Cursor;
      if ((Key.UnicodeChar == u'-' || Key.UnicodeChar == u'+') && Count > 1) {
        // '-' moves the entry down the list, '+' up.
        if (Key.UnicodeChar == u'+' && State.Cursor > 0) {
          // The cursor moves along with the entry, so pressing the key again carries the same
          // entry further.
          std::swap(State.Choices[State.Cursor], State.Choices[State.Cursor - 1]);
          --State.Cursor;
        } else if (Key.UnicodeChar == u'-' && State.Cursor + 1 < Count) {
          std::swap(State.Choices[State.Cursor], State.Choices[State.Cursor + 1]);
          ++State.Cursor;
        }
      }
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        State.Current = Mode::Form;
        State.Value = ValueOf(Item, Question);
        QuestionValue &Value = State.Value;
        const uint32_t Entry =
            Question.Options.empty() ? 1 : std::max<uint32_t>(1, ValueTypeWidth(Question.Options[0].Type));
        // The new order is written over the stored bytes, lowest byte first: choices 3 and 1 with
        // 2-byte entries give 03 00 01 00. Writing stops at the end of the buffer, and bytes after
        // the last choice keep their value.
        for (size_t Index = 0; Index < Count && (Index + 1) * Entry <= Value.Bytes.size(); ++Index) {
          for (uint32_t Byte = 0; Byte < Entry; ++Byte) {
            Value.Bytes[Index * Entry + Byte] = uint8_t(State.Choices[Index] >> (8 * Byte));
          }
        }
        ChangeQuestion(Question, Value);
      }
      return;
    }
    case Mode::Numeric: {
      const bool Hex = (Question.Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX;
      const char16_t Character = Key.UnicodeChar;
      const bool Digit = (Character >= u'0' && Character <= u'9') ||
                         (Hex && ((Character | 0x20) >= u'a' && (Character | 0x20) <= u'f'));
      // 16 hexadecimal digits are exactly 64 bits. 20 decimal digits are needed for the largest
      // 64-bit number but can also exceed it, hence the overflow test below.
      if (Digit && State.Input.size() < (Hex ? 16u : 20u)) State.Input.push_back(Character);
      if (Character == CHAR_BACKSPACE && !State.Input.empty()) State.Input.pop_back();
      if (Character == CHAR_CARRIAGE_RETURN) {
        // Enter on an empty field closes the pop-up and leaves the value as it was.
        if (State.Input.empty()) {
          State.Current = Mode::Form;
          return;
        }
        uint64_t Number = 0;
        bool Overflow = false;
        for (char16_t Each : State.Input) {
          // Letters count from 10 in either case: 'B' becomes 'b', and 'b' - 'a' + 10 is 11.
          const uint64_t Value = Each <= u'9' ? uint64_t(Each - u'0') : uint64_t((Each | 0x20) - u'a' + 10);
          const uint64_t Base = Hex ? 16 : 10;
          // Tested before multiplying, as the wrapped product could look valid. In decimal,
          // 1844674407370955161 may be followed by 5, which gives the largest 64-bit number, but a
          // 6 sets the flag. Once set, it stays set for the rest of the input.
          if (Number > (~uint64_t(0) - Value) / Base) Overflow = true;
          Number = Number * Base + Value;
        }
        // A number out of range closes the pop-up as well; the question keeps its old value and
        // the status line names the limits.
        if (Overflow || Number < Question.Minimum || Number > Question.Maximum) {
          char Range[64];
          std::snprintf(
              Range, sizeof Range, Hex ? "Value out of range: 0x%llX to 0x%llX." : "Value out of range: %llu to %llu.",
              static_cast<unsigned long long>(Question.Minimum), static_cast<unsigned long long>(Question.Maximum));
          State.Status = Range;
          State.Current = Mode::Form;
          return;
        }
        State.Current = Mode::Form;
        State.Value = ValueOf(Item, Question);
        QuestionValue &Value = State.Value;
        Value.Number = Number;
        ChangeQuestion(Question, Value);
      }
      return;
    }
    case Mode::Text: {
      const char16_t Character = Key.UnicodeChar;
      // Control characters and keys that carry no character are not taken as text, and input stops
      // growing at the question's maximum length.
      if (Character >= 0x20 && Character != 0x7F && State.Input.size() < Question.MaxSize) {
        State.Input.push_back(Character);
      }
      if (Character == CHAR_BACKSPACE && !State.Input.empty()) State.Input.pop_back();
      if (Character == CHAR_CARRIAGE_RETURN) {
        // Unlike a number out of range, a text that is too short leaves the pop-up open with its
        // input, so the user can go on typing.
        if (State.Input.size() < Question.MinSize) {
          State.Status = "Enter at least " + std::to_string(Question.MinSize) + " characters.";
          return;
        }
        State.Current = Mode::Form;
        State.Value = ValueOf(Item, Question);
        QuestionValue &Value = State.Value;
        Value.Text = State.Input;
        ChangeQuestion(Question, Value);
      }
      return;
    }
    // A mode without a key handler here falls back to the form, so the browser cannot stay stuck
    // in it.
    default: State.Current = Mode::Form; return;
  }
}

}  // namespace Emulator::Browser
