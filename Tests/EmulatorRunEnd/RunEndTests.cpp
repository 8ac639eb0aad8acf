// A reset, an Exit or the end of the keys from inside each kind of call the emulator makes into
// firmware: the form browser's callbacks (form open, retrieve, changing, changed), a key wait in
// a callback, a SendForm nested in a callback, an image started from a callback, an HII package
// notification, the configuration routing's ExtractConfig, an event notification and a
// driver's Start. Every run
// must end as reported, with the documented exit code, and leave nothing allocated behind (the
// sanitizer build's leak checker turns a stranded host object into a failed exit code).
#include "EmuProcess.h"

#include <gtest/gtest.h>

namespace Emulator {
namespace {

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

TEST(EmuRunEnd, EndsCleanlyFromEveryCallIntoFirmware) {
  constexpr char Reset[] = "emu: boot 1 ended: reset (warm), status EFI_SUCCESS\n";
  struct Case {
    const char *Options;
    const char *Keys;  // key script, or nullptr for none
    const char *End;
  } const Cases[] = {
      {"entry", nullptr, Reset},
      {"open", nullptr, Reset},
      {"retrieve", nullptr, Reset},
      {"changing", "key Enter\n", Reset},
      {"changed", "key Enter\n", Reset},
      {"keywait", nullptr, "emu: boot 1 ended: returned EFI_SUCCESS (no key script: the run ended at the first wait"},
      {"nested", nullptr, Reset},
      {"image", nullptr, Reset},
      {"exit", nullptr, "emu: boot 1 ended: returned EFI_SUCCESS\n"},
      {"package", nullptr, Reset},
      {"extract", nullptr, Reset},
      {"notify", nullptr, Reset},
      {"connect", nullptr, Reset},
  };
  for (const Case &Each : Cases) {
    TemporaryFolder Scratch;
    const auto Machine = Scratch.Path() / "machine.toml";
    const std::string Text = std::string(
                                 "[machine]\nstore = \"vars.bin\"\ndebug-log = \"debug.log\"\n"
                                 "on-reset = \"stop\"\n"
                                 "[[image]]\nname = \"RunEndingApp\"\ntype = \"application\"\n"
                                 "load-options = \"") +
                             Each.Options + "\"\n";
    WriteFile(Machine, std::vector<uint8_t>(Text.begin(), Text.end()));
    std::vector<std::string> Arguments = {"run",      "--headless", "--machine", Machine.string(),
                                          "--images", EMU_IMAGE_DIR};
    if (Each.Keys != nullptr) {
      const auto Keys = Scratch.Path() / "keys.txt";
      const std::string Script = Each.Keys;
      WriteFile(Keys, std::vector<uint8_t>(Script.begin(), Script.end()));
      Arguments.insert(Arguments.end(), {"--keys", Keys.string()});
    }
    const auto Result = RunEmu(Scratch, Arguments);
    EXPECT_EQ(Result.ExitCode, 0) << Each.Options << "\n" << Result.Err;
    EXPECT_TRUE(Contains(Result.Err, Each.End)) << Each.Options << "\n" << Result.Err;
    EXPECT_FALSE(Contains(Result.Err, "Sanitizer")) << Each.Options << "\n" << Result.Err;
  }
}

}  // namespace
}  // namespace Emulator
