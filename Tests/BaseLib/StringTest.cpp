// Length, comparison and search of UCS-2 and ASCII strings.
#include <HostCpuFixture.h>
#include <Library/BaseLib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the length, size, comparison and search functions for wide and ASCII strings, mostly with
// small tables looped over inside a test. Where a function exists in both widths, one row often
// drives both. Input that the library refuses runs under the CPU fixture, which catches the halt,
// and the assertion text shows which check failed. Bounded lengths are also taken from buffers
// without a terminator, to pin down where reading stops.
TEST(StringLengthTest, LengthAndSize) {
  struct Case {
    const char16_t *Unicode;
    const char *Ascii;
    UINTN Length;
  };
  const Case Cases[] = {{u"", "", 0}, {u"a", "a", 1}, {u"Boot0001", "Boot0001", 8}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Ascii);
    EXPECT_EQ(StrLen(C.Unicode), C.Length);
    EXPECT_EQ(AsciiStrLen(C.Ascii), C.Length);
    // Sizes are in bytes and include the terminator: "Boot0001" takes 18 bytes in wide form and 9
    // in ASCII.
    EXPECT_EQ(StrSize(C.Unicode), (C.Length + 1) * 2);
    EXPECT_EQ(AsciiStrSize(C.Ascii), C.Length + 1);
  }
}

TEST(StringLengthTest, BoundedLength) {
  struct Case {
    const char16_t *String;
    UINTN MaxSize;
    UINTN Expected;
  };
  // MaxSize counts characters, and the result is the smaller of it and the string's length: "abc"
  // gives 2 for a limit of 2 and 3 for a limit of 4. A null string gives 0 here, whereas StrLen
  // asserts on it.
  const Case Cases[] = {
      {nullptr, 10, 0}, {u"abc", 0, 0}, {u"abc", 2, 2}, {u"abc", 3, 3}, {u"abc", 4, 3}, {u"", 5, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.MaxSize);
    EXPECT_EQ(StrnLenS(C.String, C.MaxSize), C.Expected);
  }
  EXPECT_EQ(AsciiStrnLenS(nullptr, 10), 0U);
  EXPECT_EQ(AsciiStrnLenS("abc", 2), 2U);
  EXPECT_EQ(AsciiStrnLenS("abc", 9), 3U);
}

TEST(StringLengthTest, BoundedLengthNeverReadsPastMaxSize) {
  // Unterminated heap buffers of exactly MaxSize characters: a read of element MaxSize is a
  // heap overflow under the address sanitizer.
  auto Unicode = std::make_unique<CHAR16[]>(4);
  auto Ascii = std::make_unique<CHAR8[]>(4);
  for (int Index = 0; Index < 4; Index++) {
    Unicode[Index] = u'x';
    Ascii[Index] = 'x';
  }
  // Reaching the limit without finding a terminator is not an error; the limit itself is returned.
  EXPECT_EQ(StrnLenS(Unicode.get(), 4), 4U);
  EXPECT_EQ(AsciiStrnLenS(Ascii.get(), 4), 4U);
}

TEST(StringLengthTest, InvalidStringsAssert) {
  HostCpuFixture Cpu;
  // The alignment makes Bytes + 1 certain to be odd. Read from there, the bytes form a terminated
  // little-endian "ab", so the alignment is the only thing wrong with the string.
  alignas(2) static const char Bytes[] = "\0a\0b\0\0\0";
  struct Case {
    const char *Name;
    std::function<void()> Call;
    const char *Assertion;
  };
  const Case Cases[] = {
      {"StrLen null", [] { StrLen(nullptr); }, "String != ((void *) 0)"},
      {"AsciiStrLen null", [] { AsciiStrLen(nullptr); }, "String != ((void *) 0)"},
      {"StrLen odd address", [] { StrLen(reinterpret_cast<const CHAR16 *>(Bytes + 1)); },
       "((UINTN) String & 0x00000001) == 0"},
      {"StrSize null", [] { StrSize(nullptr); }, "String != ((void *) 0)"},
      {"UnicodeCompare null", [] { UnicodeCompare(u"a", nullptr); }, "String != ((void *) 0)"},
      {"UnicodeCompareN too long",
       [] { UnicodeCompareN(u"a", u"a", _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1); },
       "Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength"},
      {"AsciiCompareN too long", [] { AsciiCompareN("a", "a", _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1); },
       "Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"},
      {"UnicodeFind null", [] { UnicodeFind(nullptr, u"a"); }, "String != ((void *) 0)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Cpu.ClearDebugOutput();
    EXPECT_TRUE(Cpu.RunAndCatchHalt(C.Call));
    EXPECT_EQ(Cpu.LastAssertion(), C.Assertion);
  }
}

TEST(StringLengthTest, StringAtMaximumLengthAsserts) {
  HostCpuFixture Cpu;
  // One character more than the maximum comes before the terminator, so the limit is reached
  // before the string ends.
  std::vector<CHAR8> Long(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1, 'x');
  Long.push_back('\0');
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { AsciiStrLen(Long.data()); }));
  EXPECT_EQ(Cpu.LastAssertion(), "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength");
  // Shortens the string to the greatest accepted length. The check demands a length below the
  // maximum, so a string of exactly the maximum would fail as well.
  Long[_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength - 1] = '\0';
  EXPECT_EQ(AsciiStrLen(Long.data()), _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength - 1);
}

// Reduces a difference to -1, 0 or 1, for the bounded comparisons, which are tested for order
// only.
int Sign(INTN Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

TEST(StringCompareTest, UnicodeCompare) {
  struct Case {
    const char16_t *First;
    const char16_t *Second;
    // The exact difference, first minus second, at the first mismatch, not just its sign.
    INTN Expected;
  };
  const Case Cases[] = {
      {u"ab", u"ab", 0},    {u"ab", u"abc", -'c'},  // the shorter string ends first: its terminator is the difference
      {u"abc", u"ab", 'c'}, {u"b", u"a", 1},
      {u"", u"", 0},        {u"\xFFFF", u"a", 0xFFFF - 'a'},  // code units are unsigned
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(UnicodeCompare(C.First, C.Second), C.Expected);
  }
}

TEST(StringCompareTest, BoundedCompare) {
  struct Case {
    const char *First;
    const char *Second;
    UINTN Length;
    int ExpectedSign;
  };
  // Comparison ends at Length or at a common terminator, whichever comes first: "abX" and "abY"
  // are equal for 2 characters and differ at 3, and "same" equals itself even with a length of
  // 100.
  const Case Cases[] =
      {
          {"abX", "abY", 0, 0},     {"abX", "abY", 2, 0}, {"abX", "abY", 3, -1},
          {"abY", "abX", 9, 1},     {"ab", "abc", 2, 0},  {"ab", "abc", 3, -1},
          {"same", "same", 100, 0}, {"\x80", "a", 1, 1},  // bytes above 0x7F order after ASCII letters
      };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.First) + " / " + C.Second + " / " + std::to_string(C.Length));
    EXPECT_EQ(Sign(AsciiCompareN(C.First, C.Second, C.Length)), C.ExpectedSign);
    // Each char is converted directly, so "\x80" becomes 0xFF80 where char is signed and 0x0080
    // where it is not. Both are above 'a', so the expected sign holds either way.
    std::u16string First(C.First, C.First + strlen(C.First));
    std::u16string Second(C.Second, C.Second + strlen(C.Second));
    EXPECT_EQ(Sign(UnicodeCompareN(First.c_str(), Second.c_str(), C.Length)), C.ExpectedSign);
  }
}

TEST(StringFindTest, FirstOccurrence) {
  struct Case {
    const char16_t *String;
    const char16_t *Search;
    int ExpectedOffset;  // -1: not found
  };
  // In "aab" the search for "ab" fails at offset 0 after one matching character and has to resume
  // at offset 1. In the last row the match runs into the end of the string, which must count as a
  // mismatch.
  const Case Cases[] = {
      {u"hello world", u"world", 6},
      {u"abc", u"", 0},
      {u"abc", u"abcd", -1},
      {u"aab", u"ab", 1},
      {u"abc", u"c", 2},
      {u"", u"a", -1},
      {u"abab", u"ab", 0},
      {u"ab", u"b\xFFFF", -1},
  };
  for (const Case &C : Cases) {
    CHAR16 *Found = UnicodeFind(C.String, C.Search);
    if (C.ExpectedOffset < 0) {
      EXPECT_EQ(Found, nullptr);
    } else {
      // The result points into the searched string itself, so the addresses are compared and not
      // the text.
      EXPECT_EQ(Found, C.String + C.ExpectedOffset);
    }
  }
}

}  // namespace
