// Bounded copies and appends: results, the failing check of each bad request, and that a
// failure leaves the destination as it was. A failed check halts this build before the status
// is returned, so each failure is identified by its assertion text.
#include <HostCpuFixture.h>
#include <Library/BaseLib.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Runs the bounded copy, append and widening functions from a table whose rows give the call, its
// inputs, and either the resulting string or the assertion that must stop it. For each row the
// test fills a canary-padded destination, keeps a copy, makes the call under the CPU fixture and
// compares both buffers in full with what the row allows. RunCase turns a row into pointers,
// including a null destination or a source inside the destination. Separate tests cover the
// widening of high bytes, an ASCII source inside a wide destination, and the overlap predicate
// itself.
constexpr UINTN BufferSize = 16;
constexpr CHAR16 Canary16 = 0xCCCC;
// Neither canary value occurs in the strings of the table, so an overwritten element shows up in
// the comparison.
constexpr CHAR8 Canary8 = '#';
// One more than the largest capacity or length the wide functions accept. The real buffer has only
// BufferSize elements, so a row using this depends on the limit check to stop the call.
constexpr UINTN TooLong = _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1;

enum class Operation { Copy, CopyN, Append, AsciiAppend, AsciiToUnicode };

struct SafeStringCase {
  const char *Name;
  Operation Op;
  const char *Initial;  // destination content before the call (written with its terminator)
  // The capacity passed to the call, not the real size of the buffer. It may be smaller than the
  // initial string, which is how a row makes a destination that is unterminated within its
  // capacity.
  UINTN DestMax;
  const char *Source;     // nullptr: a null source
  UINTN Length;           // CopyN only
  const char *Expected;   // destination string after success; nullptr when the call must fail
  const char *Assertion;  // the failing check
  bool NullDestination = false;
  // Takes precedence over Source, which such rows leave null.
  int SourceAt = -1;  // >= 0: the source is the destination buffer from this element on
};

// These texts are the check expressions after macro expansion, which is why null appears as ((void
// *) 0). They are compared character by character, so rewording a check in the library means
// changing its text here.
constexpr char NullDest[] = "(Destination != ((void *) 0))";
constexpr char NullSource[] = "(Source != ((void *) 0))";
constexpr char ZeroMax[] = "(DestMax != 0)";
constexpr char UnicodeMax[] = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
constexpr char AsciiMax[] = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
// SourceLen leaves out the terminator, hence the strict comparison: "abc" fits a capacity of 4 but
// not one of 3.
constexpr char NoRoom[] = "(DestMax > SourceLen)";
// CopyLen is the room left after the string already in the destination. "abcd" in a capacity of 4
// leaves 0 and fails here, even when the source is empty.
constexpr char AppendFull[] = "(CopyLen != 0)";
// "ab" in a capacity of 4 leaves 2, which is not more than the 2 characters of "cd"; a capacity of
// 5 leaves 3 and the append succeeds.
constexpr char AppendNoRoom[] = "(CopyLen > SourceLen)";
// The ranges compared are the whole capacity and the source with its terminator. With a capacity
// of 3, a source starting at element 4 of the same buffer is therefore accepted.
constexpr char UnicodeOverlap[] =
    "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)";
constexpr char AsciiOverlap[] =
    "InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1)";

// For UnicodeCopyNS the shorter of the source and Length has to fit: "ab" with Length 5 fits a
// capacity of 3, and "abcdefgh" with Length 3 fits 4, but "abcd" with Length 4 does not fit 4.
const SafeStringCase Cases[] = {
    // UnicodeCopyS
    {"copy fits", Operation::Copy, "zzzzzz", 4, "abc", 0, "abc", nullptr},
    {"copy empty", Operation::Copy, "zz", 1, "", 0, "", nullptr},
    {"copy needs room for terminator", Operation::Copy, "zz", 3, "abc", 0, nullptr, NoRoom},
    {"copy null destination", Operation::Copy, "", 4, "a", 0, nullptr, NullDest, true},
    {"copy null source", Operation::Copy, "zz", 4, nullptr, 0, nullptr, NullSource},
    {"copy zero capacity", Operation::Copy, "zz", 0, "a", 0, nullptr, ZeroMax},
    {"copy capacity above maximum", Operation::Copy, "zz", TooLong, "a", 0, nullptr, UnicodeMax},
    {"copy onto itself", Operation::Copy, "abc", 8, nullptr, 0, nullptr, UnicodeOverlap, false, 0},
    {"copy from inside destination", Operation::Copy, "abcdef", 8, nullptr, 0, nullptr, UnicodeOverlap, false, 2},
    {"copy from just past capacity", Operation::Copy, "abcdef", 3, nullptr, 0, "ef", nullptr, false, 4},
    // UnicodeCopyNS
    {"copyn cuts long source", Operation::CopyN, "zzzzzz", 4, "abcdefgh", 3, "abc", nullptr},
    {"copyn short source", Operation::CopyN, "zzzzzz", 3, "ab", 5, "ab", nullptr},
    {"copyn zero length", Operation::CopyN, "zzzzzz", 3, "ab", 0, "", nullptr},
    {"copyn no room", Operation::CopyN, "zz", 4, "abcd", 4, nullptr, NoRoom},
    {"copyn long source no room", Operation::CopyN, "zz", 4, "abcdefgh", 9, nullptr, NoRoom},
    {"copyn length above maximum", Operation::CopyN, "zz", 4, "a", TooLong, nullptr,
     "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
    {"copyn zero capacity", Operation::CopyN, "zz", 0, "a", 1, nullptr, ZeroMax},
    // The capacity is checked in full before the length.
    {"copyn zero capacity and length above maximum", Operation::CopyN, "zz", 0, "a", TooLong, nullptr, ZeroMax},
    // UnicodeAppendS
    {"append fits", Operation::Append, "ab", 5, "cd", 0, "abcd", nullptr},
    {"append to empty", Operation::Append, "", 3, "cd", 0, "cd", nullptr},
    {"append needs room for terminator", Operation::Append, "ab", 4, "cd", 0, nullptr, AppendNoRoom},
    {"append to full buffer", Operation::Append, "abc", 4, "d", 0, nullptr, AppendNoRoom},
    {"append empty to full buffer", Operation::Append, "abc", 4, "", 0, "abc", nullptr},
    {"append to unterminated buffer", Operation::Append, "abcd", 4, "", 0, nullptr, AppendFull},
    {"append null source", Operation::Append, "ab", 4, nullptr, 0, nullptr, NullSource},
    {"append capacity above maximum", Operation::Append, "ab", TooLong, "c", 0, nullptr, UnicodeMax},
    {"append to itself", Operation::Append, "ab", 8, nullptr, 0, nullptr, UnicodeOverlap, false, 0},
    // AsciiAppendS
    {"ascii append fits", Operation::AsciiAppend, "Pcd", 9, "Token", 0, "PcdToken", nullptr},
    {"ascii append no room", Operation::AsciiAppend, "Pcd", 9, "Tokens", 0, nullptr, AppendNoRoom},
    {"ascii append unterminated", Operation::AsciiAppend, "abcd", 4, "", 0, nullptr, AppendFull},
    {"ascii append null destination", Operation::AsciiAppend, "", 4, "a", 0, nullptr, NullDest, true},
    {"ascii append zero capacity", Operation::AsciiAppend, "", 0, "a", 0, nullptr, ZeroMax},
    {"ascii append capacity above maximum", Operation::AsciiAppend, "",
     _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1, "a", 0, nullptr, AsciiMax},
    {"ascii append to itself", Operation::AsciiAppend, "ab", 8, nullptr, 0, nullptr, AsciiOverlap, false, 1},
    // AsciiToUnicodeS
    {"widen fits", Operation::AsciiToUnicode, "zzzzzz", 4, "abc", 0, "abc", nullptr},
    {"widen no room", Operation::AsciiToUnicode, "zzzzzz", 3, "abc", 0, nullptr, NoRoom},
    {"widen null source", Operation::AsciiToUnicode, "zz", 3, nullptr, 0, nullptr, NullSource},
    {"widen null destination", Operation::AsciiToUnicode, "", 3, "a", 0, nullptr, NullDest, true},
    {"widen capacity above maximum", Operation::AsciiToUnicode, "zz", TooLong, "a", 0, nullptr, UnicodeMax},
};

// A destination buffer with canaries beyond its initial content, in both character widths.
struct Destination {
  // An operation writes to only one of the two arrays; the other must come out unchanged.
  std::array<CHAR16, BufferSize> Unicode;
  std::array<CHAR8, BufferSize> Ascii;

  explicit Destination(const char *Initial) {
    Unicode.fill(Canary16);
    Ascii.fill(Canary8);
    // The bound includes the terminator, so Initial must be shorter than BufferSize. For "abcd"
    // the terminator lands in element 4, just outside a capacity of 4.
    for (size_t Index = 0; Index <= strlen(Initial); Index++) {
      // Going through UINT8 keeps a char above 0x7F from being sign-extended.
      Unicode[Index] = (CHAR16)(UINT8)Initial[Index];
      Ascii[Index] = Initial[Index];
    }
  }
};

// Tells which array receives the result. AsciiToUnicode reads narrow text but writes wide text, so
// it does not count as ASCII.
bool IsAscii(Operation Op) { return Op == Operation::AsciiAppend; }

RETURN_STATUS RunCase(const SafeStringCase &C, Destination &Buffer, const std::u16string &WideSource) {
  CHAR16 *Unicode = C.NullDestination ? nullptr : Buffer.Unicode.data();
  CHAR8 *Ascii = C.NullDestination ? nullptr : Buffer.Ascii.data();
  // WideSource is merely empty for a null source and its c_str() is never null, so the null has to
  // be passed on explicitly.
  const CHAR16 *Source16 = C.Source == nullptr ? nullptr : WideSource.c_str();
  const CHAR8 *Source8 = C.Source;
  // Points the source into the live destination, so the call sees real aliasing. Offset 4 in
  // "abcdef" makes the source "ef".
  if (C.SourceAt >= 0) {
    Source16 = Buffer.Unicode.data() + C.SourceAt;
    Source8 = Buffer.Ascii.data() + C.SourceAt;
  }
  switch (C.Op) {
    case Operation::Copy: return UnicodeCopyS(Unicode, C.DestMax, Source16);
    case Operation::CopyN: return UnicodeCopyNS(Unicode, C.DestMax, Source16, C.Length);
    case Operation::Append: return UnicodeAppendS(Unicode, C.DestMax, Source16);
    case Operation::AsciiAppend: return AsciiAppendS(Ascii, C.DestMax, Source8);
    // This function takes its source first, unlike the other four.
    case Operation::AsciiToUnicode: return AsciiToUnicodeS(Source8, Unicode, C.DestMax);
  }
  return RETURN_UNSUPPORTED;
}

class SafeStringTest : public testing::TestWithParam<SafeStringCase> {};

TEST_P(SafeStringTest, ResultOrFailedCheck) {
  const SafeStringCase &C = GetParam();
  HostCpuFixture Cpu;
  Destination Buffer(C.Initial);
  // Taken before the call, as the baseline for failed and successful rows alike.
  const Destination Before = Buffer;
  std::u16string WideSource;
  if (C.Source != nullptr) WideSource.assign(C.Source, C.Source + strlen(C.Source));

  // Starts as an error, so that a call which never returned cannot pass for a success.
  RETURN_STATUS Status = RETURN_UNSUPPORTED;
  bool Halted = Cpu.RunAndCatchHalt([&] { Status = RunCase(C, Buffer, WideSource); });

  if (C.Expected == nullptr) {
    // Stops here if nothing halted, since there would be no assertion text of this call to
    // compare.
    ASSERT_TRUE(Halted);
    EXPECT_EQ(Cpu.LastAssertion(), C.Assertion);
    EXPECT_EQ(Buffer.Unicode, Before.Unicode) << "destination changed by a failed call";
    EXPECT_EQ(Buffer.Ascii, Before.Ascii) << "destination changed by a failed call";
    return;
  }
  ASSERT_FALSE(Halted) << Cpu.DebugOutput();
  EXPECT_EQ(Status, RETURN_SUCCESS);
  // The result string and its terminator, and nothing else, replaced the old content.
  Destination Expected = Before;
  size_t Length = strlen(C.Expected);
  // Copies the terminator too. For "copy fits", "zzzzzz" becomes a, b, c, 0, z, z, 0: the old
  // characters after the new terminator must survive.
  for (size_t Index = 0; Index <= Length; Index++) {
    if (IsAscii(C.Op)) {
      Expected.Ascii[Index] = C.Expected[Index];
    } else {
      Expected.Unicode[Index] = (CHAR16)(UINT8)C.Expected[Index];
    }
  }
  EXPECT_EQ(Buffer.Unicode, Expected.Unicode);
  EXPECT_EQ(Buffer.Ascii, Expected.Ascii);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so two row names must differ in more than punctuation. "copy fits" becomes "copy_fits".
INSTANTIATE_TEST_SUITE_P(Cases, SafeStringTest, testing::ValuesIn(Cases), [](const auto &Info) {
  std::string Name = Info.param.Name;
  for (char &Character : Name) {
    if (!isalnum((unsigned char)Character)) Character = '_';
  }
  return Name;
});

TEST(SafeStringWidenTest, BytesAboveAsciiWidenWithoutSignExtension) {
  CHAR16 Destination[4];
  ASSERT_EQ(AsciiToUnicodeS("\xE9\x7F", Destination, 4), RETURN_SUCCESS);
  // Where char is signed, widening without a cast to an unsigned type would give 0xFFE9.
  EXPECT_EQ(Destination[0], 0x00E9);
  EXPECT_EQ(Destination[1], 0x007F);
  EXPECT_EQ(Destination[2], 0);
}

TEST(SafeStringWidenTest, SourceInsideWideDestinationIsRefused) {
  HostCpuFixture Cpu;
  // The ASCII source sits in the second half of the destination's bytes, where the widened
  // text would land.
  alignas(2) CHAR8 Bytes[16] = "zzzzzzzzabc";
  auto *Destination = reinterpret_cast<CHAR16 *>(Bytes);
  CHAR8 Before[16];
  memcpy(Before, Bytes, sizeof(Bytes));
  // The capacity of 8 CHAR16 spans all 16 bytes and so includes the source at bytes 8 to 11. The
  // widened "abc" with its terminator would need only bytes 0 to 7, so the refusal depends on the
  // capacity, not on the length of the text.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { AsciiToUnicodeS(Bytes + 8, Destination, 8); }));
  EXPECT_EQ(Cpu.LastAssertion(),
            "!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1)");
  EXPECT_EQ(memcmp(Bytes, Before, sizeof(Bytes)), 0);
}

TEST(SafeStringOverlapTest, RangesTouchingButNotOverlapping) {
  alignas(8) UINT8 Memory[32];
  struct Case {
    UINTN Offset1, Size1, Offset2, Size2;
    bool Overlap;
  };
  // The first six rows are three layouts, each in both argument orders. Bytes 0 to 7 and 8 to 15
  // only touch, while a size of 9 also takes in byte 8. An empty range overlaps nothing, even at
  // the same address.
  const Case Cases[] = {
      {0, 8, 8, 8, false}, {8, 8, 0, 8, false}, {0, 9, 8, 8, true},  {8, 8, 0, 9, true},
      {4, 1, 0, 16, true}, {0, 16, 4, 1, true}, {0, 0, 0, 4, false}, {3, 4, 3, 4, true},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(InternalSafeStringIsOverlap(Memory + C.Offset1, C.Size1, Memory + C.Offset2, C.Size2), C.Overlap)
        << C.Offset1 << "+" << C.Size1 << " vs " << C.Offset2 << "+" << C.Size2;
  }
  // A range that ends at the very top of the address space.
  auto *Top = reinterpret_cast<const VOID *>(MAX_UINTN - 15);
  // Top + 16 wraps to 0, so a comparison with a plain end address would go wrong. The one-byte
  // range is the last byte of the first range.
  EXPECT_TRUE(InternalSafeStringIsOverlap(Top, 16, reinterpret_cast<const VOID *>(MAX_UINTN), 1));
  EXPECT_FALSE(InternalSafeStringIsOverlap(Top, 16, Memory, 16));
}

}  // namespace
