// A port bus for unit tests that link firmware libraries directly: it answers the debug-port
// probe, captures the debug console's text and turns the halt after a failed assertion into a
// return to the test.
//
//   HostCpuFixture Cpu;                       // attaches the bus and probes: console present
//   EXPECT_TRUE(Cpu.RunAndCatchHalt([] { ASSERT ((1 == 2)); }));
//   EXPECT_EQ(Cpu.DebugOutput(), "ASSERT Tests/X.cpp(12): (1 == 2)\r\n");
//   EXPECT_EQ(Cpu.LastAssertion(), "(1 == 2)");
//
// Debug text is captured as written: the formatter turns each "\n" of a format into "\r\n".
//
// One fixture is active at a time (the bus of the test binary is a single global).
#pragma once
#include <Library/CpuAccessLib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct PortWrite {
  UINT16 Port;
  UINT8 Width;  // bytes: 1, 2 or 4
  UINT32 Value;
  bool operator==(const PortWrite &) const = default;
};

class HostCpuFixture {
 public:
  // Attaches the bus and runs DebugPortProbe, so the library sees a console (or none).
  explicit HostCpuFixture(bool DebugConsolePresent = true);
  ~HostCpuFixture();
  HostCpuFixture(const HostCpuFixture &) = delete;
  HostCpuFixture &operator=(const HostCpuFixture &) = delete;

  // Changes what the probe reads (0xE9 for a console, 0xFF for none, or any byte) and probes again.
  void SetDebugConsolePresent(bool Present);
  void SetDebugPortAnswer(UINT8 Answer);

  // Runs Body; returns true if it halted (a failed assertion or a CpuDeadLoop), false if it
  // returned. Destructors of frames between the halt and this call do not run, as on a machine
  // that stopped.
  bool RunAndCatchHalt(const std::function<void()> &Body);

  // Text written to the debug port since construction or the last ClearDebugOutput.
  const std::string &DebugOutput() const { return mDebugOutput; }
  void ClearDebugOutput() { mDebugOutput.clear(); }

  // The description of the last "ASSERT <file>(<line>): <description>" line written, without
  // its line break; empty when no assertion line was written.
  std::string LastAssertion() const;
  // The "<file>(<line>)" part of that line.
  std::string LastAssertionLocation() const;

  // Every port write, the debug port's included, in order.
  const std::vector<PortWrite> &PortWrites() const { return mPortWrites; }
  void ClearPortWrites() { mPortWrites.clear(); }

  unsigned DebugPortReads() const { return mDebugPortReads; }
  unsigned HaltCount() const { return mHaltCount; }

  // Answers reads of ports other than the debug port; unset, they read as an open bus (all ones).
  std::function<UINT32(UINT16 Port, UINT8 Width)> PortReadHandler;

 private:
  static UINT32 BusPortRead(VOID *Context, UINT16 Port, UINT8 Width);
  static VOID BusPortWrite(VOID *Context, UINT16 Port, UINT8 Width, UINT32 Value);
  [[noreturn]] static VOID BusHalt(VOID *Context);

  HOST_CPU_BUS mBus{};
  UINT8 mDebugPortAnswer;
  std::string mDebugOutput;
  std::vector<PortWrite> mPortWrites;
  unsigned mDebugPortReads = 0;
  unsigned mHaltCount = 0;
  void *mHaltTarget = nullptr;  // the jmp_buf of the innermost RunAndCatchHalt
};
