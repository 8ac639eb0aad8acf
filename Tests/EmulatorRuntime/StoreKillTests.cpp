// Kills a process while it rewrites the store file, many times, and checks that every variable
// is either as it was or as it was last written: never lost, never torn, never out of order.
#include "Runtime/VariableStore.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace Emulator {
namespace {

constexpr EFI_GUID KillGuid = {0x6B1E0F00, 0xAAAA, 0xBBBB, {0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11, 0x22, 0x33}};
constexpr uint32_t NVBSRT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr int VariableCount = 8;

std::u16string NameOf(int Index) { return u"Kill" + std::u16string(1, static_cast<char16_t>(u'A' + Index)); }

// Generation Gen of variable Index: its generation and index, then a length and fill that both
// depend on them, so a torn or mixed-up value cannot pass for a whole one.
std::vector<uint8_t> Pattern(uint32_t Gen, uint32_t Index) {
  size_t Length = 8 + (Gen * 7 + Index * 13) % 700;
  std::vector<uint8_t> Data(Length);
  for (int Byte = 0; Byte < 4; ++Byte) {
    Data[Byte] = static_cast<uint8_t>(Gen >> (8 * Byte));
    Data[4 + Byte] = static_cast<uint8_t>(Index >> (8 * Byte));
  }
  for (size_t Offset = 8; Offset < Length; ++Offset) {
    Data[Offset] = static_cast<uint8_t>(Gen * 31 + Index + Offset);
  }
  return Data;
}

// The generation a stored value is whole for, or -1 when it is not a whole value.
int64_t GenerationOf(const Variable &Entry, uint32_t Index) {
  if (Entry.Data.size() < 8 || Entry.Attributes != NVBSRT) {
    return -1;
  }
  uint32_t Gen = Entry.Data[0] | Entry.Data[1] << 8 | Entry.Data[2] << 16 | static_cast<uint32_t>(Entry.Data[3]) << 24;
  return Entry.Data == Pattern(Gen, Index) ? static_cast<int64_t>(Gen) : -1;
}

// Writes generation after generation, from variable FirstIndex of FirstGen on, until killed.
// Never returns.
// Ready is written once the store is open, so the kill lands while the writer writes.
[[noreturn]] void Writer(const std::filesystem::path &File, uint32_t FirstGen, int FirstIndex, int Ready) {
  std::string Error;
  auto Store = VariableStore::Open(File, {}, Error);
  if (Store == nullptr) {
    ::_exit(2);
  }
  const char Byte = 1;
  if (::write(Ready, &Byte, 1) != 1) {
    ::_exit(4);
  }
  for (uint32_t Gen = FirstGen;; ++Gen) {
    for (int Index = Gen == FirstGen ? FirstIndex : 0; Index < VariableCount; ++Index) {
      if (Store->Set(NameOf(Index), KillGuid, NVBSRT, Pattern(Gen, static_cast<uint32_t>(Index))) != EFI_SUCCESS) {
        ::_exit(3);
      }
    }
    // A variable that comes and goes, so that the file also shrinks and grows.
    Store->Set(u"Churn", KillGuid, Gen % 2 ? NVBSRT : 0, std::vector<uint8_t>(Gen % 2 ? 300 : 0, 0x11));
  }
}

// The generation of every variable (-1 absent), failing the test on a torn value.
std::vector<int64_t> Snapshot(const std::filesystem::path &File) {
  std::string Error;
  auto Store = VariableStore::Open(File, {}, Error);
  EXPECT_NE(Store, nullptr) << Error;
  std::vector<int64_t> Gens(VariableCount, -1);
  if (Store == nullptr) {
    return Gens;
  }
  for (int Index = 0; Index < VariableCount; ++Index) {
    if (const Variable *Entry = Store->Find(NameOf(Index), KillGuid)) {
      Gens[Index] = GenerationOf(*Entry, static_cast<uint32_t>(Index));
      EXPECT_GE(Gens[Index], 0) << "torn value of variable " << Index;
    }
  }
  return Gens;
}

TEST(VariableStoreKill, EveryVariableIsOldOrNewAfterAKill) {
  TemporaryFolder Folder;
  const auto File = Folder.Path() / "vars.bin";
  std::mt19937 Random(12345);
  std::vector<int64_t> Before(VariableCount, -1);
  int RoundsWithProgress = 0;
  constexpr int Rounds = 300;
  for (int Round = 0; Round < Rounds; ++Round) {
    // Resume the sequence where the last writer was killed: the rest of generation Before[0],
    // or the next generation when it was complete.
    int Resume = 0;
    while (Resume < VariableCount && Before[Resume] == Before[0]) {
      ++Resume;
    }
    uint32_t Gen = static_cast<uint32_t>(Before[0] + (Resume == VariableCount || Before[0] < 0 ? 1 : 0));
    if (Resume == VariableCount || Before[0] < 0) {
      Resume = 0;
    }
    int Ready[2];
    ASSERT_EQ(::pipe(Ready), 0);
    pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      ::close(Ready[0]);
      Writer(File, Gen, Resume, Ready[1]);
    }
    ::close(Ready[1]);
    char Byte = 0;
    EXPECT_EQ(::read(Ready[0], &Byte, 1), 1) << "writer could not open the store";
    ::close(Ready[0]);
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(Random));
    ::kill(Child, SIGKILL);
    int WaitStatus = 0;
    ASSERT_EQ(::waitpid(Child, &WaitStatus, 0), Child);
    ASSERT_TRUE(WIFSIGNALED(WaitStatus)) << "writer stopped by itself, status " << WaitStatus;

    std::vector<int64_t> After = Snapshot(File);
    // Writes land in order: the store is a prefix of the writer's sequence, so the variables
    // read G..G then G-1..G-1 (or are still absent at the tail before their first write).
    for (int Index = 0; Index < VariableCount; ++Index) {
      EXPECT_GE(After[Index], Before[Index]) << "round " << Round << ": variable " << Index << " lost or rolled back";
      if (Index > 0) {
        EXPECT_LE(After[Index], After[Index - 1]) << "round " << Round << ": write order broken at " << Index;
        if (After[Index] >= 0) {
          EXPECT_GE(After[Index], After[0] - 1) << "round " << Round << ": variable " << Index << " skipped a write";
        }
      }
    }
    if (::testing::Test::HasFailure()) {
      return;
    }
    RoundsWithProgress += After != Before;
    Before = After;
  }
  // Some kills must have hit a writer that had written, or the test shows nothing.
  EXPECT_GT(RoundsWithProgress, 0);
}

}  // namespace
}  // namespace Emulator
