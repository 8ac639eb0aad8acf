/*
 * Connects a firmware library's port reads, port writes and halts to a test object through static
 * callbacks that recover the fixture from Context. Port traffic feeds the write log and the
 * captured text, which the assertion getters parse anew on each call. A halt jumps back into the
 * innermost RunAndCatchHalt, or aborts the process when none is active.
 */
#include "HostCpuFixture.h"

#include <Library/DebugLib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

HostCpuFixture::HostCpuFixture(bool DebugConsolePresent)
    : mDebugPortAnswer(DebugConsolePresent ? DEBUG_PORT_PROBE_ANSWER : 0xFF) {
  mBus.Context = this;
  mBus.PortRead = BusPortRead;
  mBus.PortWrite = BusPortWrite;
  mBus.Halt = BusHalt;
  // The callbacks must be in place before attaching, and the bus attached before the probe, whose
  // read BusPortRead answers.
  HostCpuAttach(&mBus);
  DebugPortProbe();
}

HostCpuFixture::~HostCpuFixture() {
  // Leave the library with no console and no bus, so a later test starts from the same state.
  mDebugPortAnswer = 0xFF;
  // Must precede the detach, because the probe reads through the bus.
  DebugPortProbe();
  HostCpuAttach(nullptr);
}

void HostCpuFixture::SetDebugConsolePresent(bool Present) {
  SetDebugPortAnswer(Present ? DEBUG_PORT_PROBE_ANSWER : 0xFF);
}

void HostCpuFixture::SetDebugPortAnswer(UINT8 Answer) {
  mDebugPortAnswer = Answer;
  DebugPortProbe();
}

bool HostCpuFixture::RunAndCatchHalt(const std::function<void()> &Body) {
  std::jmp_buf Target;
  // Nested calls restore the outer target; volatile keeps the value intact across the longjmp.
  void *volatile SavedOuter = mHaltTarget;
  // The direct call yields 0 and runs Body; the longjmp in BusHalt comes back here with 1.
  if (setjmp(Target) != 0) {
    mHaltTarget = SavedOuter;
    return true;
  }
  // Published only after setjmp has filled Target, which lives in this frame, so the pointer must
  // be replaced before returning.
  mHaltTarget = &Target;
  Body();
  mHaltTarget = SavedOuter;
  return false;
}

namespace {
// The last assertion line of the captured text, split into location and description.
bool SplitLastAssertion(const std::string &Output, std::string &Location, std::string &Description) {
  size_t Start = Output.rfind("ASSERT ");
  if (Start == std::string::npos) return false;
  size_t End = Output.find('\n', Start);
  std::string Line = Output.substr(Start + 7, End == std::string::npos ? std::string::npos : End - Start - 7);
  if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  // In "Tests/X.cpp(12): (1 == 2)" the match is at 14: Location keeps 15 characters, through the
  // parenthesis, and Description starts at 17.
  size_t Separator = Line.find("): ");
  if (Separator == std::string::npos) return false;
  Location = Line.substr(0, Separator + 1);
  Description = Line.substr(Separator + 3);
  return true;
}
}  // namespace

std::string HostCpuFixture::LastAssertion() const {
  std::string Location, Description;
  return SplitLastAssertion(mDebugOutput, Location, Description) ? Description : std::string();
}

std::string HostCpuFixture::LastAssertionLocation() const {
  std::string Location, Description;
  return SplitLastAssertion(mDebugOutput, Location, Description) ? Location : std::string();
}

UINT32 HostCpuFixture::BusPortRead(VOID *Context, UINT16 Port, UINT8 Width) {
  auto *Self = static_cast<HostCpuFixture *>(Context);
  if (Port == DEBUG_PORT_NUMBER && Width == 1) {
    Self->mDebugPortReads++;
    return Self->mDebugPortAnswer;
  }
  if (Self->PortReadHandler) return Self->PortReadHandler(Port, Width);
  // Width 1 shifts by 24 and gives 0xFF, width 2 gives 0xFFFF, width 4 all 32 bits; a width of 0
  // would make the shift invalid.
  return 0xFFFFFFFFU >> (32 - 8 * Width);
}

VOID HostCpuFixture::BusPortWrite(VOID *Context, UINT16 Port, UINT8 Width, UINT32 Value) {
  auto *Self = static_cast<HostCpuFixture *>(Context);
  Self->mPortWrites.push_back({Port, Width, Value});
  if (Port == DEBUG_PORT_NUMBER && Width == 1) Self->mDebugOutput.push_back(static_cast<char>(Value));
}

VOID HostCpuFixture::BusHalt(VOID *Context) {
  auto *Self = static_cast<HostCpuFixture *>(Context);
  Self->mHaltCount++;
  if (Self->mHaltTarget == nullptr) {
    std::fprintf(stderr, "machine halted outside RunAndCatchHalt; debug output:\n%s\n", Self->mDebugOutput.c_str());
    std::abort();
  }
  std::longjmp(*static_cast<std::jmp_buf *>(Self->mHaltTarget), 1);
}
