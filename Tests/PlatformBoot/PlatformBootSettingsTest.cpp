// The boot manager's load options: UCS-2 words whose size comes from outside, read without
// passing it; and the keys that enter setup.
#include <HostCpuFixture.h>
#include <PlatformBoot.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SettingsCase {
  const char *What;
  std::u16string Options;  // the bytes handed over, terminator included where the case has one
  size_t Size;             // bytes given as the options' size (may cut the text)
  const char16_t *Key;
  bool EnterSetup;
};

TEST(PlatformBootSettings, LoadOptionsSelectTheSetupKeyAndSetup) {
  HostCpuFixture Cpu;
  const std::u16string Full = u"setup-key=F5 setup";
  const SettingsCase Cases[] = {
      {"no options", u"", 0, u"F2", false},
      {"key and setup", Full + u'\0', (Full.size() + 1) * 2, u"F5", true},
      {"no terminator", Full, Full.size() * 2, u"F5", true},
      {"blanks around words", u"  setup   setup-key=Delete ", 27 * 2, u"Delete", true},
      // Cut inside "setup": the word is "setu", which asks for nothing.
      {"size cuts the last word", Full, (Full.size() - 1) * 2, u"F5", false},
      // An odd size: the last byte is no character.
      {"odd size", Full, Full.size() * 2 - 1, u"F5", false},
      {"cut inside the key name", u"setup-key=F12", 12 * 2, u"F1", false},
      {"unknown key", u"setup-key=F13 setup", 19 * 2, u"F2", true},
      {"key name without a key", u"setup-key=", 10 * 2, u"F2", false},
      {"text after a NUL is not read", std::u16string(u"setup-key=F3\0setup", 18), 18 * 2, u"F3", false},
      {"a longer word is not setup", u"setups", 6 * 2, u"F2", false},
  };
  for (const SettingsCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    BOOT_SETTINGS Settings;
    ParseBootSettings(Case.Options.empty() ? nullptr : reinterpret_cast<const CHAR16 *>(Case.Options.data()), Case.Size,
                      &Settings);
    ASSERT_NE(Settings.SetupKey, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Settings.SetupKey->Name)), Case.Key);
    EXPECT_EQ(Settings.EnterSetup, Case.EnterSetup);
  }
}

TEST(PlatformBootSettings, TheSetupKeyAndEscEnterSetup) {
  HostCpuFixture Cpu;
  BOOT_SETTINGS Settings;
  const std::u16string Options = u"setup-key=F5";
  ParseBootSettings(reinterpret_cast<const CHAR16 *>(Options.data()), Options.size() * 2, &Settings);
  const struct {
    EFI_INPUT_KEY Key;
    bool Setup;
  } Keys[] = {
      {{SCAN_F5, 0}, true},        {{SCAN_ESC, 0}, true},    {{SCAN_F2, 0}, false},
      {{SCAN_NULL, u'\r'}, false}, {{SCAN_F5, u'x'}, false},  // a character key, whatever scan code comes with it
  };
  for (const auto &Each : Keys) {
    EXPECT_EQ(IsSetupKey(&Settings, &Each.Key), Each.Setup) << Each.Key.ScanCode << " " << int(Each.Key.UnicodeChar);
  }
}

}  // namespace
