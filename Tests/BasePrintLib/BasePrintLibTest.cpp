// The print library: format grammar, conversions, line breaks, truncation, character width
// conversion, the caller-error assertions, and UnicodeValueToText.
#include <HostCpuFixture.h>
#include <Library/PrintLib.h>
#include <Uefi/UefiBaseType.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Going through unsigned char keeps bytes above 0x7F from being sign-extended: '\xE9' becomes
// 0x00E9, not 0xFFE9 where char is signed.
std::u16string Widen(const std::string &Text) {
  std::u16string Wide;
  for (char Character : Text) Wide.push_back((char16_t)(unsigned char)Character);
  return Wide;
}

// Drops the upper byte of a code unit, so it suits trace labels but not comparisons.
std::string Narrow(const std::u16string &Text) {
  std::string Result;
  for (char16_t Unit : Text) Result.push_back((char)Unit);
  return Result;
}

// Every argument is one 64-bit slot, so one table drives every conversion: integers, widths,
// characters and pointers alike.
struct FormatCase {
  const char *Format;
  // Slots stand in the order the format consumes them: a '*' width, then a '*' precision, then the
  // value, so "%*.*d" takes {6, 4, 42}. Entries past the fourth would be dropped by the helpers
  // below.
  std::vector<UINT64> Slots;
  std::string Expected;
};

// The stored address must stay valid until the test runs, long after the table is built. String
// literals and the namespace-scope constants below have static storage, so they qualify; a local
// buffer would not.
UINT64 Slot(const void *Pointer) { return (UINT64)(UINTN)Pointer; }

// Calls the variadic entry points with up to four slots; unused slots are never read.
UINTN AsciiWithSlots(CHAR8 *Buffer, UINTN Size, const char *Format, const std::vector<UINT64> &Slots) {
  // Zero-filled so that the call below can pass four defined values however short the vector is.
  UINT64 A[4] = {};
  for (size_t Index = 0; Index < Slots.size() && Index < 4; ++Index) A[Index] = Slots[Index];
  return AsciiFormat(Buffer, Size, Format, A[0], A[1], A[2], A[3]);
}

// Size is in bytes here as well, although the returned length counts CHAR16 units.
UINTN UnicodeWithSlots(CHAR16 *Buffer, UINTN Size, const CHAR16 *Format, const std::vector<UINT64> &Slots) {
  UINT64 A[4] = {};
  for (size_t Index = 0; Index < Slots.size() && Index < 4; ++Index) A[Index] = Slots[Index];
  return UnicodeFormat(Buffer, Size, Format, A[0], A[1], A[2], A[3]);
}

const CHAR8 mAbcdef[] = "abcdef";
const CHAR16 mWide[] = u"wide";
const CHAR16 mWideNewline[] = u"a\nb";
// The fields and bytes all differ, so a swapped byte order or a misplaced dash changes the printed
// text.
const EFI_GUID mGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
// Month, day, hour and minute have one digit and must gain a leading zero. The 59 seconds are left
// out of the expected "03/07/2024  09:05" and must not round the minute up.
const EFI_TIME mTime = {2024, 3, 7, 9, 5, 59, 0, 0, 0, 0, 0};

class FormatTableTest : public ::testing::TestWithParam<FormatCase> {};

// The same case through both engines: ASCII format into an ASCII buffer, and the widened
// format into a UCS-2 buffer. Argument strings keep their own types (%a CHAR8, %s CHAR16).
TEST_P(FormatTableTest, AsciiAndUnicodeFormatsAgree) {
  const FormatCase &Case = GetParam();
  // Far larger than the longest expected text in the tables, so truncation plays no part here;
  // TruncationTest covers that.
  CHAR8 Ascii[128];
  UINTN AsciiLength = AsciiWithSlots(Ascii, sizeof(Ascii), Case.Format, Case.Slots);
  EXPECT_EQ(std::string(Ascii), Case.Expected);
  // Checked apart from the text because building a std::string stops at the first terminator. The
  // returned length leaves the terminator out.
  EXPECT_EQ(AsciiLength, Case.Expected.size());

  std::u16string WideFormat = Widen(Case.Format);
  CHAR16 Unicode[128];
  // The size passed is 256 bytes for 128 characters, while the result is compared with a character
  // count and so must equal the ASCII length.
  UINTN UnicodeLength = UnicodeWithSlots(Unicode, sizeof(Unicode), WideFormat.c_str(), Case.Slots);
  EXPECT_EQ(std::u16string(Unicode), Widen(Case.Expected));
  EXPECT_EQ(UnicodeLength, Case.Expected.size());
}

// A width on %X or %p brings zero fill by itself, as "%8X" of 0xAB gives "000000AB", but a
// left-aligned field is padded with blanks. %p uses the whole slot without an L, and the sign,
// blank and zero flags leave its text unchanged.
INSTANTIATE_TEST_SUITE_P(
    Integers, FormatTableTest,
    ::testing::Values(FormatCase{"%d", {42}, "42"},
                      // Without L only the low 32 bits count; the upper half of the slot may hold anything.
                      FormatCase{"%d", {0xDEADBEEFFFFFFFFFULL}, "-1"}, FormatCase{"%Ld", {0xFFFFFFFFULL}, "4294967295"},
                      FormatCase{"%u", {0xFFFFFFFFULL}, "4294967295"}, FormatCase{"%u", {0x100000005ULL}, "5"},
                      FormatCase{"%Lu", {MAX_UINT64}, "18446744073709551615"},
                      FormatCase{"%ld", {0x8000000000000000ULL}, "-9223372036854775808"}, FormatCase{"%x", {255}, "FF"},
                      FormatCase{"%x", {0x123456789ULL}, "23456789"},
                      FormatCase{"%lx", {0x123456789ABCDEF0ULL}, "123456789ABCDEF0"}, FormatCase{"%04x", {10}, "000A"},
                      FormatCase{"%X", {0xAB}, "AB"}, FormatCase{"%8X", {0xAB}, "000000AB"},
                      FormatCase{"%-8X|", {0xAB}, "AB      |"}, FormatCase{"%p", {0x1000}, "1000"},
                      FormatCase{"%16p", {0xABC}, "0000000000000ABC"}, FormatCase{"%+ 0Lp", {0x10}, "10"},
                      FormatCase{"%-6p|", {0x10}, "10    |"},
                      FormatCase{"%p", {0xFFFFFFFF00000001ULL}, "FFFFFFFF00000001"}));

// The sign counts towards the width but not the precision: -42 in "%05d" gives "-0042", while -7
// in "%.3d" gives "-007". A precision turns zero fill off, so "%05.3d" of 7 is two blanks and
// "007". Zero with precision 0 prints no digits, yet its width still applies, so "%3.0x" leaves
// three blanks. The plus flag does nothing for %u, but the blank flag does.
INSTANTIATE_TEST_SUITE_P(
    WidthPrecisionFlags, FormatTableTest,
    ::testing::Values(FormatCase{"%5d", {42}, "   42"}, FormatCase{"%-5d|", {42}, "42   |"},
                      FormatCase{"%05d", {(UINT64)-42}, "-0042"}, FormatCase{"%-05d|", {42}, "42   |"},
                      FormatCase{"%+d", {5}, "+5"}, FormatCase{"%+d", {(UINT64)-5}, "-5"}, FormatCase{"% d", {5}, " 5"},
                      FormatCase{"% +d", {5}, "+5"}, FormatCase{"%+u", {5}, "5"}, FormatCase{"% u", {5}, " 5"},
                      FormatCase{"%+05d", {7}, "+0007"}, FormatCase{"%.3d", {7}, "007"},
                      FormatCase{"%.3d", {(UINT64)-7}, "-007"}, FormatCase{"%5.3d", {7}, "  007"},
                      FormatCase{"%05.3d", {7}, "  007"}, FormatCase{"%.0d|", {0}, "|"},
                      FormatCase{"%3.0x|", {0}, "   |"}, FormatCase{"%.0d", {5}, "5"}, FormatCase{"%.d", {0}, ""},
                      FormatCase{"%,d", {1234567}, "1,234,567"}, FormatCase{"%,d", {(UINT64)-1234567}, "-1,234,567"},
                      FormatCase{"%,d", {123}, "123"}, FormatCase{"%,d", {1000}, "1,000"},
                      FormatCase{"%,Lu", {MAX_UINT64}, "18,446,744,073,709,551,615"},
                      // Grouping turns zero fill off and does not apply to hexadecimal.
                      FormatCase{"%0,10d", {1234}, "     1,234"}, FormatCase{"%,06x", {0x12345}, "012345"},
                      FormatCase{"%*d", {6, 42}, "    42"}, FormatCase{"%.*d", {4, 42}, "0042"},
                      FormatCase{"%*.*d", {6, 4, 42}, "  0042"}, FormatCase{"%-*d|", {4, 7}, "7   |"},
                      FormatCase{"%0*d", {5, (UINT64)-42}, "-0042"},
                      // A '*' width arrives as an int: the upper half of its slot is ignored.
                      FormatCase{"%*d", {0xFFFFFFFF00000003ULL, 1}, "  1"},
                      // Flags, width and precision may come in any order.
                      FormatCase{"%L-6d|", {9}, "9     |"}));

// Precision cuts a string and width only pads it, so "%2a" prints "abcdef" whole. The cut is made
// before the padding: "%5.1a" of "ab" is four blanks and "a". The placeholder for a null pointer
// obeys precision too, giving "<null" at 5. %c ignores the slot's upper bits.
INSTANTIATE_TEST_SUITE_P(
    CharactersAndStrings, FormatTableTest,
    ::testing::Values(FormatCase{"%c", {'A'}, "A"}, FormatCase{"%c", {0xFFFF0041ULL}, "A"},
                      FormatCase{"%3c|", {'A'}, "  A|"}, FormatCase{"%-3c|", {'A'}, "A  |"},
                      FormatCase{"%a", {Slot(mAbcdef)}, "abcdef"}, FormatCase{"%.3a", {Slot(mAbcdef)}, "abc"},
                      FormatCase{"%-5a|", {Slot("ab")}, "ab   |"}, FormatCase{"%5a|", {Slot("ab")}, "   ab|"},
                      FormatCase{"%5.1a|", {Slot("ab")}, "    a|"}, FormatCase{"%2a", {Slot(mAbcdef)}, "abcdef"},
                      FormatCase{"%.*a", {2, Slot(mAbcdef)}, "ab"}, FormatCase{"%a", {0}, "<null string>"},
                      FormatCase{"%.5a", {0}, "<null"}, FormatCase{"%s", {Slot(mWide)}, "wide"},
                      FormatCase{"%S", {Slot(mWide)}, "wide"},
                      FormatCase{"%.2s|%-6s|", {Slot(mWide), Slot(mWide)}, "wi|wide  |"},
                      FormatCase{"%s", {0}, "<null string>"},
                      // Line feeds inside arguments are data, not format text.
                      FormatCase{"%s", {Slot(mWideNewline)}, "a\nb"}));

// A status without a name prints as eight hexadecimal digits with the error bit gone:
// ENCODE_ERROR(34) gives "00000022". Name lookup must compare the wide code, since
// ENCODE_ERROR(0x100000001) would otherwise pass for Load Error, and 0x1234ABCD00000000 for
// Success. Width applies to the finished text, so the nine characters of "Not Found" get three
// blanks in "%12r".
INSTANTIATE_TEST_SUITE_P(
    GuidTimeStatus, FormatTableTest,
    ::testing::Values(FormatCase{"%g", {Slot(&mGuid)}, "12345678-9ABC-DEF0-0102-030405060708"},
                      FormatCase{"%g", {0}, "<null guid>"}, FormatCase{"%t", {Slot(&mTime)}, "03/07/2024  09:05"},
                      FormatCase{"%t", {0}, "<null time>"}, FormatCase{"%r", {RETURN_SUCCESS}, "Success"},
                      FormatCase{"%r", {RETURN_WARN_UNKNOWN_GLYPH}, "Warning Unknown Glyph"},
                      FormatCase{"%r", {RETURN_WARN_STALE_DATA}, "Warning Stale Data"},
                      FormatCase{"%r", {6}, "00000006"}, FormatCase{"%r", {RETURN_LOAD_ERROR}, "Load Error"},
                      FormatCase{"%r", {RETURN_NOT_FOUND}, "Not Found"},
                      FormatCase{"%r", {RETURN_MEDIA_CHANGED}, "Media changed"},
                      FormatCase{"%r", {ENCODE_ERROR(29)}, "Reserved (29)"},
                      FormatCase{"%r", {RETURN_COMPROMISED_DATA}, "Compromised Data"},
                      FormatCase{"%r", {ENCODE_ERROR(34)}, "00000022"}, FormatCase{"%r", {ENCODE_ERROR(0)}, "00000000"},
                      // The low part is the whole code below the top bit, not just its low 32 bits.
                      FormatCase{"%r", {ENCODE_ERROR(0x100000001ULL)}, "00000001"},
                      FormatCase{"%r", {0x1234ABCD00000000ULL}, "00000000"},
                      FormatCase{"%12r|%-12r|", {RETURN_NOT_FOUND, RETURN_NOT_FOUND}, "   Not Found|Not Found   |"}));

// A line feed and a carriage return side by side, in either order, make one break, and a lone
// carriage return stays as it is. Pairs are taken from the left: in "\r\n\r" the first two form
// the break and the last is copied. An unknown type prints its own character, a format that ends
// inside a conversion prints nothing for it, and a line feed after '%' still expands.
INSTANTIATE_TEST_SUITE_P(TextAndLineBreaks, FormatTableTest,
                         ::testing::Values(FormatCase{"plain text", {}, "plain text"}, FormatCase{"100%%", {}, "100%"},
                                           FormatCase{"%q%5%", {}, "q%"}, FormatCase{"abc%", {}, "abc"},
                                           FormatCase{"abc%-5", {}, "abc"}, FormatCase{"A\nB", {}, "A\r\nB"},
                                           FormatCase{"A\r\nB", {}, "A\r\nB"}, FormatCase{"A\n\rB", {}, "A\r\nB"},
                                           FormatCase{"A\rB", {}, "A\rB"}, FormatCase{"A\n\nB", {}, "A\r\n\r\nB"},
                                           FormatCase{"A\r\n\rB", {}, "A\r\n\rB"}, FormatCase{"\n", {}, "\r\n"},
                                           FormatCase{"A%\nB", {}, "A\r\nB"},
                                           FormatCase{"%d\n%d\r\n", {1, 2}, "1\r\n2\r\n"}));

// A GUID inside packed bytes need not be aligned.
TEST(FormatTest, GuidAtOddAddress) {
  // The array starts on an 8-byte boundary, so Bytes + 1 is certain to be odd; without alignas the
  // address might be aligned by chance.
  alignas(8) UINT8 Bytes[1 + sizeof(EFI_GUID)];
  // Copied as bytes because storing through a misaligned EFI_GUID pointer would be undefined
  // behaviour in the test itself.
  std::memcpy(Bytes + 1, &mGuid, sizeof(mGuid));
  CHAR8 Text[64];
  AsciiFormat(Text, sizeof(Text), "%g", Bytes + 1);
  EXPECT_STREQ(Text, "12345678-9ABC-DEF0-0102-030405060708");
}

TEST(FormatTest, FiveDigitYear) {
  EFI_TIME Time = mTime;
  // The largest value the 16-bit year can hold; the field must grow to five digits without
  // disturbing the two blanks after it.
  Time.Year = 65535;
  CHAR8 Text[64];
  AsciiFormat(Text, sizeof(Text), "%t", &Time);
  EXPECT_STREQ(Text, "03/07/65535  09:05");
}

// ASCII arguments widen byte by byte (no sign extension); UCS-2 arguments in an ASCII buffer
// keep the low byte of each code unit.
TEST(FormatTest, CharacterWidthConversion) {
  CHAR16 Wide[32];
  // The escape ends at 'l' because that is no hexadecimal digit; a letter from a to f placed there
  // would become part of the number. The UINTN cast makes the character fill a whole argument
  // slot.
  UnicodeFormat(Wide, sizeof(Wide), u"%a|%c", "h\xE9llo", (UINTN)0x263A);
  EXPECT_EQ(std::u16string(Wide), u"h\u00E9llo|\u263A");

  CHAR8 Narrow[32];
  AsciiFormat(Narrow, sizeof(Narrow), "%s|%c|%a", u"\u263Ax", (UINTN)0x263A, "<null string>");
  // 0x263A loses its upper byte and leaves 0x3A, which is ':', both inside a string and for %c.
  // The last argument is a real string that merely spells the null placeholder.
  EXPECT_STREQ(Narrow, ":x|:|<null string>");

  // An untyped nullptr passed through an ellipsis arrives as a null void pointer, so it fills the
  // slot like a typed one.
  UnicodeFormat(Wide, sizeof(Wide), u"%a", nullptr);
  EXPECT_EQ(std::u16string(Wide), u"<null string>");
}

// Output lands in the middle of a canary-filled area, so a write past the stated size shows.
class TruncationTest : public ::testing::Test {
 protected:
  static constexpr unsigned char Canary = 0xCC;
  // A multiple of 8, so the buffer behind it keeps the area's alignment and meets the even-address
  // rule for CHAR16 buffers.
  static constexpr size_t Guard = 16;

  // Tests also call this between two formatting calls, because both buffer accessors point at the
  // same bytes and old output would look like an overrun.
  void SetUp() override { std::memset(mArea, Canary, sizeof(mArea)); }

  CHAR8 *AsciiBuffer() { return (CHAR8 *)(mArea + Guard); }
  CHAR16 *UnicodeBuffer() { return (CHAR16 *)(mArea + Guard); }

  // True when every byte outside [Guard, Guard + Written) still holds the canary.
  bool CanariesIntact(size_t Written) const {
    for (size_t Index = 0; Index < sizeof(mArea); ++Index) {
      // Written is the span that may change, in bytes, not the span that did change. Leftover
      // canaries inside it are accepted.
      bool Inside = Index >= Guard && Index < Guard + Written;
      if (!Inside && mArea[Index] != Canary) return false;
    }
    return true;
  }

  // Sixteen guard bytes on either side of a 64-byte window. A new case must keep its size in bytes
  // within that window, or a correct write would damage the rear guard.
  alignas(8) unsigned char mArea[2 * Guard + 64];
};

TEST_F(TruncationTest, SizeZeroWritesNothing) {
  EXPECT_EQ(AsciiFormat(AsciiBuffer(), 0, "abc"), 0U);
  EXPECT_EQ(UnicodeFormat(UnicodeBuffer(), 0, u"abc"), 0U);
  // One byte cannot hold a UCS-2 terminator either.
  EXPECT_EQ(UnicodeFormat(UnicodeBuffer(), 1, u"abc"), 0U);
  // One check serves the three calls without a refill, since none of them may touch the area.
  EXPECT_TRUE(CanariesIntact(0));
}

TEST_F(TruncationTest, OneCharacterGetsOnlyTheTerminator) {
  EXPECT_EQ(AsciiFormat(AsciiBuffer(), 1, "abc%d", 5), 0U);
  EXPECT_EQ(AsciiBuffer()[0], '\0');
  EXPECT_TRUE(CanariesIntact(1));

  SetUp();
  // Three bytes hold one whole CHAR16, which the terminator takes. The check below allows two
  // bytes to change, so the third must still hold its canary.
  EXPECT_EQ(UnicodeFormat(UnicodeBuffer(), 3, u"abc"), 0U);
  EXPECT_EQ(UnicodeBuffer()[0], u'\0');
  EXPECT_TRUE(CanariesIntact(2));
}

struct TruncationCase {
  const char *Format;
  // Passed even when the format has no conversion; a surplus variadic argument is simply ignored.
  UINT64 Argument;
  UINTN Size;  // characters
  std::string Expected;
};

TEST_F(TruncationTest, CutAtSizeMinusOne) {
  // One place is kept for the terminator, so size 4 leaves three characters. Padding, separators
  // and line breaks are cut like other output: "%5d" at size 5 keeps four blanks and loses its
  // digit, and "ab\n" at size 4 keeps the carriage return without its line feed. The second row
  // fits exactly.
  const TruncationCase Cases[] = {
      {"abcdef", 0, 4, "abc"},
      {"abc", 0, 4, "abc"},
      {"%d", 123456, 4, "123"},
      {"%5d", 1, 5, "    "},
      {"%-5d|", 1, 4, "1  "},
      {"%a and more", Slot(mAbcdef), 5, "abcd"},
      {"%g", Slot(&mGuid), 9, "12345678"},
      {"%r", RETURN_NOT_FOUND, 4, "Not"},
      {"ab\n", 0, 4, "ab\r"},
      {"%,d", 1234567, 4, "1,2"},
  };
  for (const TruncationCase &Case : Cases) {
    SCOPED_TRACE(Case.Format);
    SetUp();
    UINTN Length = AsciiFormat(AsciiBuffer(), Case.Size, Case.Format, Case.Argument);
    EXPECT_EQ(std::string(AsciiBuffer()), Case.Expected);
    // The result counts the characters stored, unlike snprintf, which reports the length the full
    // text would have had.
    EXPECT_EQ(Length, Case.Expected.size());
    EXPECT_TRUE(CanariesIntact(Case.Size));

    SetUp();
    std::u16string WideFormat = Widen(Case.Format);
    // The same capacity in characters, converted to bytes; the canary check below needs the same
    // conversion.
    Length = UnicodeFormat(UnicodeBuffer(), Case.Size * sizeof(CHAR16), WideFormat.c_str(), Case.Argument);
    EXPECT_EQ(std::u16string(UnicodeBuffer()), Widen(Case.Expected));
    EXPECT_EQ(Length, Case.Expected.size());
    EXPECT_TRUE(CanariesIntact(Case.Size * sizeof(CHAR16)));
  }
}

// An odd UCS-2 buffer size holds only whole characters.
TEST_F(TruncationTest, OddUnicodeSizeRoundsDown) {
  // Seven bytes make three whole characters, one of which is the terminator, leaving "ab". The
  // seventh byte must stay untouched.
  EXPECT_EQ(UnicodeFormat(UnicodeBuffer(), 7, u"abcdef"), 2U);
  EXPECT_EQ(std::u16string(UnicodeBuffer()), u"ab");
  EXPECT_TRUE(CanariesIntact(6));
}

// A width far past the buffer fills the buffer and stops.
TEST_F(TruncationTest, HugeWidthStopsAtBufferEnd) {
  // The width is the largest positive 32-bit integer, because a '*' width is read as an int.
  EXPECT_EQ(AsciiFormat(AsciiBuffer(), 8, "%*d", (UINTN)0x7FFFFFFF, 1), 7U);
  EXPECT_EQ(std::string(AsciiBuffer()), std::string(7, ' '));
  EXPECT_TRUE(CanariesIntact(8));
  SetUp();
  // The digits written in the format exceed even 64 bits, so parsing them must not wrap round to a
  // small or negative width.
  EXPECT_EQ(AsciiFormat(AsciiBuffer(), 8, "%99999999999999999999999d", 1), 7U);
  EXPECT_TRUE(CanariesIntact(8));
}

TEST(FormatTest, VaListEntryPointsMatchVariadicOnes) {
  // The V functions need a live VA_LIST, which only a variadic function can start. The forwarders
  // are EFIAPI because VA_START and VA_LIST follow that calling convention.
  struct Forwarder {
    static UINTN EFIAPI Ascii(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...) {
      VA_LIST Marker;
      VA_START(Marker, Format);
      UINTN Length = AsciiFormatV(Buffer, Size, Format, Marker);
      // Held in a variable so that VA_END runs before the return.
      VA_END(Marker);
      return Length;
    }
    static UINTN EFIAPI Unicode(CHAR16 *Buffer, UINTN Size, const CHAR16 *Format, ...) {
      VA_LIST Marker;
      VA_START(Marker, Format);
      UINTN Length = UnicodeFormatV(Buffer, Size, Format, Marker);
      VA_END(Marker);
      return Length;
    }
  };
  CHAR8 Ascii[64];
  // Fourteen is "x=-3" with 4 characters, one blank and "Not Found" with 9.
  EXPECT_EQ(Forwarder::Ascii(Ascii, sizeof(Ascii), "%a=%d %r", "x", -3, RETURN_NOT_FOUND), 14U);
  EXPECT_STREQ(Ascii, "x=-3 Not Found");
  CHAR16 Wide[64];
  EXPECT_EQ(Forwarder::Unicode(Wide, sizeof(Wide), u"%s=%X", u"y", 0xBEEF), 6U);
  EXPECT_EQ(std::u16string(Wide), u"y=BEEF");
}

// Caller errors halt with the condition's text; nothing is written to the buffer.
struct CallerErrorCase {
  const char *Name;
  std::function<void()> Call;
  // The text after macro expansion, which is why NULL reads ((void *) 0) and the limits appear
  // under their generated names. Rewording a condition in the library means changing it here too.
  std::string Assertion;
};

class CallerErrorTest : public ::testing::Test {
 protected:
  // Static members can be named by the lambdas in the case table, which capture nothing. The
  // alignment matters as well: adding one byte must give an odd address for the misalignment
  // cases.
  alignas(8) static inline CHAR16 mWideBuffer[8];
  alignas(8) static inline CHAR8 mAsciiBuffer[16];
  alignas(8) static inline CHAR16 mWideFormat[4] = u"abc";
};

TEST_F(CallerErrorTest, HaltsWithConditionText) {
  // One character more than the maximum length before the terminator.
  static const std::string LongFormat(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1, 'x');
  // Static for the same reason: a captureless lambda may use it. The string does have a
  // terminator, but one place beyond the range the library searches.
  static const std::u16string LongWideFormat(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1, u'x');
  // The oversized cases state sizes far beyond the real arrays, so they depend on the halt coming
  // before any store. Apart from the one broken argument, a row keeps its call valid, so that the
  // expected assertion is the one reached.
  const std::vector<CallerErrorCase> Cases = {
      {"null ascii buffer", [] { AsciiFormat(nullptr, 4, "a"); }, "(Buffer != ((void *) 0))"},
      {"null ascii format", [] { AsciiFormat(mAsciiBuffer, 4, nullptr); }, "(Format != ((void *) 0))"},
      {"null unicode buffer", [] { UnicodeFormat(nullptr, 4, u"a"); }, "(Buffer != ((void *) 0))"},
      {"null unicode format", [] { UnicodeFormat(mWideBuffer, 4, nullptr); }, "(Format != ((void *) 0))"},
      {"odd unicode buffer", [] { UnicodeFormat((CHAR16 *)((UINT8 *)mWideBuffer + 1), 4, u"a"); },
       "(((UINTN) (StartOfBuffer)) & 0x01) == 0"},
      {"odd unicode format", [] { UnicodeFormat(mWideBuffer, 4, (CONST CHAR16 *)((CONST UINT8 *)mWideFormat + 1)); },
       "(((UINTN) (FormatString)) & 0x01) == 0"},
      {"oversized ascii buffer",
       [] { AsciiFormat(mAsciiBuffer, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1, "a"); },
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"oversized unicode buffer",
       [] {
         UnicodeFormat(mWideBuffer, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1) * sizeof(CHAR16), u"a");
       },
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"unterminated ascii format", [] { AsciiFormat(mAsciiBuffer, sizeof(mAsciiBuffer), LongFormat.c_str()); },
       "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
       "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"unterminated unicode format", [] { UnicodeFormat(mWideBuffer, sizeof(mWideBuffer), LongWideFormat.c_str()); },
       "(StrnLenS ((CHAR16 *)Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= "
       "(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
  };
  for (const CallerErrorCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Refilled for each case so that a stray write is blamed on the call that made it.
    std::memset(mWideBuffer, 0xCC, sizeof(mWideBuffer));
    std::memset(mAsciiBuffer, 0xCC, sizeof(mAsciiBuffer));
    HostCpuFixture Cpu;
    EXPECT_TRUE(Cpu.RunAndCatchHalt(Case.Call));
    EXPECT_EQ(Cpu.LastAssertion(), Case.Assertion);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
    // location elsewhere gives npos.
    EXPECT_EQ(Cpu.LastAssertionLocation().rfind("Library/BasePrintLib/", 0), 0U) << Cpu.LastAssertionLocation();
    // The UINT8 loop variable turns the signed char -52 back into 0xCC; comparing plain char
    // values would fail where char is signed. The explicit length is needed because the array
    // holds no terminator.
    for (UINT8 Byte : std::string((char *)mAsciiBuffer, sizeof(mAsciiBuffer))) EXPECT_EQ(Byte, 0xCC);
    for (CHAR16 Unit : mWideBuffer) EXPECT_EQ(Unit, 0xCCCC);
  }
}

// The format is measured a word at a time and scanned sixteen bytes at a time: a format of any
// length at any start offset, with a conversion at any position, prints exactly.
TEST(FormatTest, AnyFormatAlignmentAndLength) {
  // Offset counts bytes for the ASCII area but CHAR16 units for the wide one, where it reaches 14
  // bytes.
  for (size_t Offset = 0; Offset < 8; ++Offset) {
    for (size_t Length = 0; Length < 40; ++Length) {
      // When Percent equals Length, at lengths divisible by 7, no '%' is placed and the format is
      // plain text.
      for (size_t Percent = 0; Percent <= Length; Percent += 7) {
        std::string Text;
        // Letters that are no conversion type, so "%<letter>" prints the letter.
        static const char Letters[] = "befhijkmnoqvwyz";
        // Subtracting 1 leaves out the array's terminator and cycles through 15 letters.
        // Neighbours differ, so a skipped or repeated character shows up.
        for (size_t Index = 0; Index < Length; ++Index) Text.push_back(Letters[Index % (sizeof(Letters) - 1)]);
        std::string Format = Text;
        // Overwrites a letter instead of inserting, so the format keeps the length under test.
        if (Percent < Length) Format[Percent] = '%';
        std::string Expected = Format;
        // An unknown conversion shrinks to its letter: "%efh" becomes "efh". With length 8 and the
        // sign at 7, the trailing '%' vanishes and seven characters remain; replace clips its
        // count of 2 at the end of the string.
        if (Percent < Length)
          Expected.replace(Percent, 2, Percent + 1 < Length ? std::string(1, Format[Percent + 1]) : "");
        SCOPED_TRACE(Format + " at offset " + std::to_string(Offset));

        // The 16-byte alignment makes Offset the real misalignment. The largest use is 7 + 39 + 1
        // = 47 elements, within the 64 here and in the wide area.
        alignas(16) char AsciiArea[64] = {};
        std::memcpy(AsciiArea + Offset, Format.c_str(), Format.size() + 1);
        CHAR8 Ascii[64];
        EXPECT_EQ(AsciiFormat(Ascii, sizeof(Ascii), AsciiArea + Offset), Expected.size());
        EXPECT_EQ(std::string(Ascii), Expected);

        alignas(16) CHAR16 WideArea[64] = {};
        std::u16string WideFormat = Widen(Format);
        std::memcpy(WideArea + Offset, WideFormat.c_str(), (WideFormat.size() + 1) * sizeof(CHAR16));
        CHAR16 Wide[64];
        EXPECT_EQ(UnicodeFormat(Wide, sizeof(Wide), WideArea + Offset), Expected.size());
        EXPECT_EQ(std::u16string(Wide), Widen(Expected));
      }
    }
  }
}

// A format exactly at the length limit is still accepted.
TEST(FormatLimitTest, FormatAtTheLimitIsAccepted) {
  std::string Format(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength, 'x');
  // Deliberately tiny: the limit concerns the format's length, so a long format with a cut result
  // is still a valid call.
  CHAR8 Buffer[4];
  HostCpuFixture Cpu;
  // RunAndCatchHalt returns false when the call completes, so the inner length check is known to
  // have run.
  EXPECT_FALSE(Cpu.RunAndCatchHalt([&] { EXPECT_EQ(AsciiFormat(Buffer, sizeof(Buffer), Format.c_str()), 3U); }));
  EXPECT_STREQ(Buffer, "xxx");
}

// ---- UnicodeValueToText -------------------------------------------------------------------

struct ValueCase {
  UINTN Flags;
  INT64 Value;
  UINTN Width;
  UINTN Characters;  // buffer capacity
  std::u16string Expected;
};

TEST(UnicodeValueToTextTest, Conversions) {
  // The sign counts towards the width: -42 at width 5 gives "-0042" and needs 6 characters with
  // the terminator. Hexadecimal shows the 64-bit two's complement pattern, so -1 becomes sixteen F
  // digits.
  const ValueCase Cases[] = {
      {0, 42, 0, 38, u"42"},
      {0, -42, 0, 38, u"-42"},
      {0, 0, 0, 38, u"0"},
      {VALUE_TEXT_ZERO_FILL, 42, 5, 6, u"00042"},
      {VALUE_TEXT_ZERO_FILL, -42, 5, 6, u"-0042"},
      // Without zero fill the width shrinks to the number, so a small buffer suffices.
      {0, 42, 5, 3, u"42"},
      {0, 123, 0, 4, u"123"},
      // Width 0 turns zero fill off.
      {VALUE_TEXT_ZERO_FILL, 42, 0, 38, u"42"},
      {VALUE_TEXT_HEX, 255, 0, 38, u"FF"},
      {VALUE_TEXT_HEX | VALUE_TEXT_ZERO_FILL, 255, 4, 5, u"00FF"},
      {VALUE_TEXT_HEX, -1, 0, 38, u"FFFFFFFFFFFFFFFF"},
      {0, (INT64)0x8000000000000000ULL, 0, 38, u"-9223372036854775808"},
      // A number wider than the requested width is printed whole.
      {VALUE_TEXT_ZERO_FILL, 12345, 2, 6, u"12345"},
  };
  for (const ValueCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Expected));
    // One element more than the function is told about; it holds the canary checked at the end of
    // the loop.
    std::vector<CHAR16> Buffer(Case.Characters + 1, 0xCCCC);
    EXPECT_EQ(UnicodeValueToText(Buffer.data(), Case.Characters * sizeof(CHAR16), Case.Flags, Case.Value, Case.Width),
              RETURN_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer.data()), Case.Expected);
    EXPECT_EQ(Buffer[Case.Characters], 0xCCCC);
  }
}

struct ValueErrorCase {
  const char *Name;
  UINTN Flags;
  INT64 Value;
  UINTN Width;
  UINTN BufferSize;  // bytes
  UINTN Offset;      // bytes from an aligned start
  bool NullBuffer;
  std::string Assertion;
};

TEST(UnicodeValueToTextTest, CallerErrorsHaltAndLeaveBufferUnchanged) {
  // Sizes are compared in bytes, two per character. Width 4 needs (4 + 1) * 2 = 10, so 8 fails.
  // 12345 at width 2 counts as width 5 and needs 12, so 10 fails. Width 3 needs 8, so 7 fails. For
  // the huge width, (Width + 1) * 2 wraps to 0 in 64 bits, yet the call must still halt.
  const ValueErrorCase Cases[] = {
      {"null buffer", 0, 1, 0, 8, 0, true, "(Buffer != ((void *) 0))"},
      {"odd buffer", 0, 1, 0, 8, 1, false, "(((UINTN) (Buffer)) & 0x01) == 0"},
      {"oversized buffer", 0, 1, 0, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1) * 2, 0, false,
       "(BufferSize / Increment <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"zero fill needs width + 1", VALUE_TEXT_ZERO_FILL, 1, 4, 8, 0, false, "(BufferSize >= (Width + 1) * Increment)"},
      {"number needs its length + 1", 0, 123, 0, 6, 0, false, "(BufferSize >= (Width + 1) * Increment)"},
      {"long number, short width", VALUE_TEXT_ZERO_FILL, 12345, 2, 10, 0, false,
       "(BufferSize >= (Width + 1) * Increment)"},
      {"odd byte count", VALUE_TEXT_ZERO_FILL, 1, 3, 7, 0, false, "(BufferSize >= (Width + 1) * Increment)"},
      {"huge width", VALUE_TEXT_ZERO_FILL, 1, 0x7FFFFFFFFFFFFFFFULL, 8, 0, false,
       "(BufferSize >= (Width + 1) * Increment)"},
  };
  for (const ValueErrorCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    alignas(8) UINT8 Area[32];
    std::memset(Area, 0xCC, sizeof(Area));
    // Area is 8-byte aligned, so an Offset of 1 gives the odd address that the second row
    // requires.
    CHAR16 *Buffer = Case.NullBuffer ? nullptr : (CHAR16 *)(Area + Case.Offset);
    HostCpuFixture Cpu;
    EXPECT_TRUE(
        Cpu.RunAndCatchHalt([&] { UnicodeValueToText(Buffer, Case.BufferSize, Case.Flags, Case.Value, Case.Width); }));
    EXPECT_EQ(Cpu.LastAssertion(), Case.Assertion);
    // Covers the whole area, including bytes past the stated buffer size; in the null case it
    // simply stays as filled.
    for (UINT8 Byte : Area) EXPECT_EQ(Byte, 0xCC);
  }
}

}  // namespace
