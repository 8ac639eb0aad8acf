// The host-text conversion: UTF-8 that has an exact UCS-2 form converts, everything else (broken
// sequences, overlong forms, surrogates, characters beyond the basic plane) is refused; UCS-2
// with a lone surrogate has no UTF-8 form and is shown with U+FFFD.
#include "Core/Ucs2Text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Emulator::ShownUtf8;
using Emulator::Ucs2ToUtf8;
using Emulator::Utf8ToUcs2;

// Pins the conversions from two sides. A table lists UTF-8 inputs with the exact UCS-2 result or
// nullopt for a refusal, a loop then sends the 16-bit values to UTF-8 and back, and the last test
// puts a lone surrogate inside a longer name. The optional result keeps a refused input apart from
// the empty text, which converts to an empty string.
struct Utf8Case {
  const char *Name;
  // A std::string rather than a char pointer, so that the embedded NUL case keeps its length of 3.
  std::string Text;
  std::optional<std::u16string> Ucs2;
};

TEST(Ucs2Text, Utf8HasAUcs2FormOnlyWhenExact) {
  const Utf8Case Cases[] = {
      {"empty", "", u""},
      {"ASCII", "\\EFI\\BOOT", u"\\EFI\\BOOT"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two bytes", "Bo\xC3\xB6t", u"Bo\u00F6t"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"last of the plane", "\xEF\xBF\xBF", u"\uFFFF"},
      {"beyond the plane", "\xF0\x9F\x98\x80", std::nullopt},
      {"two-byte sequence cut short", "A\xC3", std::nullopt},
      {"three-byte sequence cut short", "\xE2\x82", std::nullopt},
      {"bad continuation byte", "\xC3\x28", std::nullopt},
      {"lone continuation byte", "A\x80", std::nullopt},
      {"overlong NUL", "\xC0\x80", std::nullopt},
      {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
      {"high surrogate", "\xED\xA0\x80", std::nullopt},
      {"low surrogate", "\xED\xBF\xBF", std::nullopt},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", std::nullopt},
      {"byte FF", "\xFF", std::nullopt},
  };
  for (const Utf8Case &Case : Cases) {
    EXPECT_EQ(Utf8ToUcs2(Case.Text), Case.Ucs2) << Case.Name;
  }
}

TEST(Ucs2Text, EveryCharacterOfThePlaneRoundTrips) {
  // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (uint32_t Code = 0; Code <= 0xFFFF; ++Code) {
    const std::u16string One(1, char16_t(Code));
    const std::optional<std::string> Text = Ucs2ToUtf8(One);
    if (Emulator::IsSurrogate(Code)) {
      ASSERT_FALSE(Text) << Code;
      ASSERT_EQ(ShownUtf8(One), "\xEF\xBF\xBD") << Code;
      continue;
    }
    ASSERT_TRUE(Text) << Code;
    ASSERT_EQ(ShownUtf8(One), *Text) << Code;
    ASSERT_EQ(Utf8ToUcs2(*Text), One) << Code;
  }
}

TEST(Ucs2Text, LoneSurrogatesHaveNoUtf8Form) {
  // The literal is split because a hex escape takes all hex digits that follow it, so the digits
  // 0001 would become part of \xD800.
  const std::u16string Name =
      u"Boot\xD800"
      u"0001";
  EXPECT_FALSE(Ucs2ToUtf8(Name));
  EXPECT_EQ(ShownUtf8(Name),
            "Boot\xEF\xBF\xBD"
            "0001");
  EXPECT_EQ(Ucs2ToUtf8(u"Bo\u00F6t\u20AC"), std::optional<std::string>("Bo\xC3\xB6t\xE2\x82\xAC"));
}

}  // namespace
