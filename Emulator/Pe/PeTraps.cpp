// Privileged instructions in PE image code. A PE image is machine code for a processor running
// at ring 0; in a host process its port I/O, MSR accesses, hlt, cli and sti raise a general
// protection fault (SIGSEGV). The handler here decodes the instruction at the faulting address,
// completes it against the active platform (the port bus, a table of model-specific registers,
// the halt of the run) and resumes after it. Any other fault in image code ends the run as a
// fault naming the image, the section and the offset. Faults outside PE image code are passed on
// to whatever handled them before (the default action, or a sanitizer's handler).
#include "CoreState.h"
#include "PeLoader.h"

#include <signal.h>
#include <ucontext.h>
#include <x86intrin.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

namespace Emulator {

namespace {

// The processor state a PE image can change through trapped instructions, one per platform.
class PeProcessorState final : public PlatformService {
 public:
  bool InterruptsEnabled = true;
  std::map<uint32_t, uint64_t> WrittenMsrs;
};

// Model-specific registers a guest of a hypervisor sees on an x64 processor in long mode; every
// other index faults (#GP) as it would there.
struct KnownMsr {
  uint32_t Index;
  uint64_t PowerOnValue;
  bool Writable;
};
constexpr KnownMsr KnownMsrs[] = {
    {0x0000001B, 0xFEE00900, true},          // IA32_APIC_BASE: xAPIC enabled at 0xFEE00000, bootstrap processor
    {0x0000003A, 0x1, false},                // IA32_FEATURE_CONTROL: locked, nothing enabled
    {0x0000008B, 0x0, true},                 // IA32_BIOS_SIGN_ID: no microcode update loaded
    {0x00000277, 0x0007040600070406, true},  // IA32_PAT: the power-on attribute table
    {0xC0000080, 0x0D01, true},              // IA32_EFER: SCE, LME, LMA, NXE (long mode)
    {0xC0000100, 0x0, true},                 // FS base
    {0xC0000101, 0x0, true},                 // GS base
    {0xC0000102, 0x0, true},                 // kernel GS base
    {0xC0010131, 0x0, false},                // SEV status: no memory encryption
};
constexpr uint32_t MsrTimeStampCounter = 0x10;

const KnownMsr *FindMsr(uint32_t Index) {
  for (const KnownMsr &Msr : KnownMsrs) {
    if (Msr.Index == Index) return &Msr;
  }
  return nullptr;
}

PeProcessorState &ProcessorOf(Platform &Machine) {
  if (auto *State = Machine.FindService<PeProcessorState>()) return *State;
  return Machine.AddService(std::make_unique<PeProcessorState>());
}

constexpr uint64_t DirectionFlag = 1u << 10;

// One decoded instruction: its length and what it is.
struct Decoded {
  size_t Length = 0;
  uint8_t Opcode = 0;
  bool TwoByte = false;  // 0F xx
  bool OperandSize16 = false;
  bool AddressSize32 = false;
  bool Repeat = false;
  uint8_t Immediate = 0;
};

// Decodes the prefixes and opcode of the few instructions served here. False for anything else.
bool Decode(const uint8_t *Code, size_t Available, Decoded &Out) {
  size_t At = 0;
  for (; At < Available && At < 15; At++) {
    const uint8_t Byte = Code[At];
    if (Byte == 0x66) {
      Out.OperandSize16 = true;
    } else if (Byte == 0x67) {
      Out.AddressSize32 = true;
    } else if (Byte == 0xF3 || Byte == 0xF2) {
      Out.Repeat = true;
    } else if (Byte == 0x2E || Byte == 0x36 || Byte == 0x3E || Byte == 0x26 || Byte == 0x64 || Byte == 0x65) {
      // Segment overrides: the flat model ignores them.
    } else {
      break;
    }
  }
  if (At < Available && (Code[At] & 0xF0) == 0x40) At++;  // REX: no meaning for these instructions
  if (At >= Available) return false;
  Out.Opcode = Code[At++];
  switch (Out.Opcode) {
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:  // in/out with an 8-bit port number
      if (At >= Available) return false;
      Out.Immediate = Code[At++];
      break;
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:  // in/out through DX
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:  // ins/outs
    case 0xF4:  // hlt
    case 0xFA:  // cli
    case 0xFB:  // sti
      break;
    case 0x0F:
      if (At >= Available) return false;
      Out.TwoByte = true;
      Out.Opcode = Code[At++];
      if (Out.Opcode != 0x30 && Out.Opcode != 0x32) return false;  // wrmsr, rdmsr
      break;
    default: return false;
  }
  Out.Length = At;
  return true;
}

// The port of an in/out: its 8-bit immediate (E4-E7) or DX.
uint16_t PortOf(const Decoded &Instruction, const greg_t *Registers) {
  return Instruction.Opcode <= 0xE7 ? Instruction.Immediate : static_cast<uint16_t>(Registers[REG_RDX]);
}

// Stores an in-result into AL, AX or EAX (a 32-bit write clears the upper half of RAX).
void SetAccumulator(greg_t &Rax, uint8_t Width, uint32_t Value) {
  const auto Old = static_cast<uint64_t>(Rax);
  uint64_t New = Value;
  if (Width == 1) New = (Old & ~0xFFULL) | (Value & 0xFF);
  if (Width == 2) New = (Old & ~0xFFFFULL) | (Value & 0xFFFF);
  Rax = static_cast<greg_t>(New);
}

// What went wrong, as text in a fixed buffer: the run may end by a longjmp out of the handler,
// which must leave no host object that owns memory behind on the way.
struct FaultText {
  char Text[160] = "";
  [[gnu::format(printf, 2, 3)]] void Set(const char *Format, ...) {
    va_list Arguments;
    va_start(Arguments, Format);
    std::vsnprintf(Text, sizeof(Text), Format, Arguments);
    va_end(Arguments);
  }
};

// Ends the run as a fault at Rip; after ExitBootServices, as the operating system taking over
// (its kernel executes what the emulator cannot follow). Every host string here is gone by the
// time EndRun unwinds.
[[noreturn]] void EndWithFault(Platform &Machine, uint64_t Rip, const char *What) {
  RunEnd End;
  End.Status = EFI_ABORTED;
  End.Message = DescribePeAddress(Machine, Rip);
  if (End.Message.empty()) End.Message = DescribeUnloadedPeAddress(Machine, Rip);
  End.Message += ": ";
  End.Message += What;
  if (Machine.Core().BootServicesEnded) {
    End.Kind = RunEndKind::OperatingSystem;
    End.Status = EFI_SUCCESS;
  } else {
    End.Kind = RunEndKind::Fault;
    Machine.Core().Fault(End.Message);
  }
  Machine.EndRun(std::move(End));
}

// "KIND instruction (instruction bytes 0F 01 ...)": the first bytes at the fault, for the report.
void DescribeInstruction(FaultText &Why, const char *Kind, const uint8_t *Code, size_t Available) {
  char Bytes[8 * 3 + 1] = "";
  for (size_t Index = 0; Index < Available && Index < 8; Index++)
    std::snprintf(Bytes + 3 * Index, sizeof(Bytes) - 3 * Index, " %02X", Code[Index]);
  Why.Set("%s instruction (instruction bytes%s)", Kind, Bytes);
}

// Completes one decoded instruction on the platform. Returns false when it must fault instead
// (an MSR the processor does not have); hlt does not return.
bool Complete(Platform &Machine, const Decoded &Instruction, greg_t *Registers, FaultText &Why) {
  PortBus &Ports = Machine.Ports();
  auto Register = [&](int Index) -> uint64_t & { return *reinterpret_cast<uint64_t *>(&Registers[Index]); };
  const uint8_t WideWidth = Instruction.OperandSize16 ? 2 : 4;
  if (Instruction.TwoByte) {
    const auto Index = static_cast<uint32_t>(Register(REG_RCX));
    PeProcessorState &Processor = ProcessorOf(Machine);
    const KnownMsr *Msr = FindMsr(Index);
    if (Instruction.Opcode == 0x32) {  // rdmsr: EDX:EAX = MSR[ECX]
      uint64_t Value;
      if (Index == MsrTimeStampCounter) {
        Value = __rdtsc();
      } else if (auto Written = Processor.WrittenMsrs.find(Index); Written != Processor.WrittenMsrs.end()) {
        Value = Written->second;
      } else if (Msr != nullptr) {
        Value = Msr->PowerOnValue;
      } else {
        Why.Set("rdmsr of MSR 0x%X, which this processor does not have (#GP)", Index);
        return false;
      }
      Register(REG_RAX) = Value & 0xFFFFFFFFU;
      Register(REG_RDX) = Value >> 32;
    } else {  // wrmsr: MSR[ECX] = EDX:EAX
      if (Msr == nullptr || !Msr->Writable) {
        Why.Set("wrmsr of MSR 0x%X, which is not writable here (#GP)", Index);
        return false;
      }
      Processor.WrittenMsrs[Index] = (Register(REG_RDX) << 32) | (Register(REG_RAX) & 0xFFFFFFFFU);
    }
    return true;
  }
  switch (Instruction.Opcode) {
    case 0xE4:
    case 0xEC: SetAccumulator(Registers[REG_RAX], 1, Ports.Read(PortOf(Instruction, Registers), 1)); break;
    case 0xE5:
    case 0xED:
      SetAccumulator(Registers[REG_RAX], WideWidth, Ports.Read(PortOf(Instruction, Registers), WideWidth));
      break;
    case 0xE6:
    case 0xEE: Ports.Write(PortOf(Instruction, Registers), 1, Register(REG_RAX) & 0xFF); break;
    case 0xE7:
    case 0xEF:
      Ports.Write(PortOf(Instruction, Registers), WideWidth,
                  static_cast<uint32_t>(Register(REG_RAX)) & (WideWidth == 2 ? 0xFFFFU : 0xFFFFFFFFU));
      break;
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F: {
      // String I/O: RCX elements (one without rep) between the port in DX and memory at RDI (ins)
      // or RSI (outs), moving up or down as the direction flag says. The image handed the
      // instruction these addresses; they are its own memory.
      const uint8_t Width = (Instruction.Opcode & 1) != 0 ? WideWidth : 1;
      const bool Input = Instruction.Opcode <= 0x6D;
      const uint64_t AddressMask = Instruction.AddressSize32 ? 0xFFFFFFFFULL : ~0ULL;
      uint64_t &Pointer = Register(Input ? REG_RDI : REG_RSI);
      uint64_t &Count = Register(REG_RCX);
      const uint64_t Step = (Register(REG_EFL) & DirectionFlag) != 0 ? uint64_t(-int64_t(Width)) : Width;
      const auto Port = static_cast<uint16_t>(Register(REG_RDX));
      uint64_t Remaining = Instruction.Repeat ? Count & AddressMask : 1;
      for (; Remaining != 0; Remaining--) {
        auto *Memory = reinterpret_cast<uint8_t *>(Pointer & AddressMask);
        if (Input) {
          const uint32_t Value = Ports.Read(Port, Width);
          std::memcpy(Memory, &Value, Width);
        } else {
          uint32_t Value = 0;
          std::memcpy(&Value, Memory, Width);
          Ports.Write(Port, Width, Value);
        }
        Pointer = (Pointer + Step) & AddressMask;
      }
      if (Instruction.Repeat) Count &= ~AddressMask;
      break;
    }
    case 0xF4: {
      // hlt: nothing can wake the processor (the platform delivers no interrupts to images), so
      // the run ends as a halt with the image's last debug line, its assertion text.
      const HOST_CPU_BUS *Bus = Ports.CpuBus();
      Bus->Halt(Bus->Context);
      break;
    }
    case 0xFA: ProcessorOf(Machine).InterruptsEnabled = false; break;
    case 0xFB: ProcessorOf(Machine).InterruptsEnabled = true; break;
    default: return false;
  }
  return true;
}

struct sigaction mPreviousActions[NSIG];
constexpr int TrappedSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE};

// A fault outside PE image code: handled as it would have been without this handler.
void PassOn(int Signal, siginfo_t *Info, void *Context) {
  const struct sigaction &Previous = mPreviousActions[Signal];
  if ((Previous.sa_flags & SA_SIGINFO) != 0 && Previous.sa_sigaction != nullptr) {
    Previous.sa_sigaction(Signal, Info, Context);
    return;
  }
  if (Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN) {
    Previous.sa_handler(Signal);
    return;
  }
  // The default action: restore it and let the fault happen again (or raise it, for a fault
  // that does not repeat).
  signal(Signal, SIG_DFL);
  raise(Signal);
}

void OnFault(int Signal, siginfo_t *Info, void *Context) {
  auto *Registers = static_cast<ucontext_t *>(Context)->uc_mcontext.gregs;
  const auto Rip = static_cast<uint64_t>(Registers[REG_RIP]);
  Platform *Machine = Platform::Active();
  const ImageRecord *Image = nullptr;
  if (Machine != nullptr) {
    for (const auto &Candidate : Machine->Core().Images) {
      const auto Base = reinterpret_cast<uint64_t>(Candidate->Code.ImageBase);
      if (!Candidate->Code.Sections.empty() && Rip >= Base && Rip - Base < Candidate->Code.ImageSize)
        Image = Candidate.get();
    }
  }
  if (Image == nullptr) {
    // Code that runs where an unloaded image was (a call through a pointer into it that
    // outlived it) faults on the pages it gave back.
    if (Machine != nullptr && (Signal == SIGSEGV || Signal == SIGBUS) &&
        !DescribeUnloadedPeAddress(*Machine, Rip).empty())
      EndWithFault(*Machine, Rip, "execution in the pages of an unloaded image");
    PassOn(Signal, Info, Context);
    return;
  }
  // The instruction bytes lie in the image, up to its end.
  const auto *Code = reinterpret_cast<const uint8_t *>(Rip);
  const size_t Available = reinterpret_cast<uint64_t>(Image->Code.ImageBase) + Image->Code.ImageSize - Rip;
  FaultText Why;
  if (Signal == SIGSEGV && Info->si_code == SI_KERNEL) {
    Decoded Instruction;
    if (Decode(Code, Available, Instruction)) {
      if (Complete(*Machine, Instruction, Registers, Why)) {
        Registers[REG_RIP] = static_cast<greg_t>(Rip + Instruction.Length);
        return;
      }
    } else {
      DescribeInstruction(Why, "protected", Code, Available);
    }
  } else if (Signal == SIGSEGV || Signal == SIGBUS) {
    const auto Address = reinterpret_cast<uint64_t>(Info->si_addr);
    const std::string Unloaded = DescribeUnloadedPeAddress(*Machine, Address);
    Why.Set("invalid memory access at address 0x%llX%s%s%s", static_cast<unsigned long long>(Address),
            Unloaded.empty() ? "" : " (", Unloaded.c_str(), Unloaded.empty() ? "" : ")");
  } else if (Signal == SIGILL) {
    DescribeInstruction(Why, "invalid", Code, Available);
  } else {
    Why.Set("arithmetic fault (division by zero or overflow)");
  }
  EndWithFault(*Machine, Rip, Why.Text);
}

}  // namespace

void InstallPeTraps() {
  static bool Installed = false;
  if (Installed) return;
  Installed = true;
  struct sigaction Action {};
  Action.sa_sigaction = OnFault;
  sigemptyset(&Action.sa_mask);
  // SA_NODEFER: the run may end inside the handler (longjmp out of it), which must not leave the
  // signal blocked for the next fault.
  Action.sa_flags = SA_SIGINFO | SA_NODEFER;
  for (int Signal : TrappedSignals) sigaction(Signal, &Action, &mPreviousActions[Signal]);
}

}  // namespace Emulator
