// The SEV decision of the FIFO routines. This binary replaces the CPU-access layer with its own
// definitions (its objects come before the library archives, so the archive's are never linked)
// to describe processors that the host build's layer never shows: SEV guests with and without
// SEV-ES.
#include <Library/CpuAccessLib.h>
#include <Library/IoLib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {
// The processor a case describes, with the log of what the routines did to it. It is global
// because the replaced functions have fixed signatures without a context argument. SetUp fills it
// by position, so a field that moves here must move in that initializer too.
struct FakeCpu {
  UINT32 Leaf1Ecx = 0;
  UINT32 MaxExtendedLeaf = 0;
  UINT32 MemoryEncryptionEax = 0;
  UINT64 SevStatus = 0;
  std::vector<std::string> Calls;  // "out8" per single write, "outs8 xN" per string write, ...
};
FakeCpu gCpu;
}  // namespace

// The single reads answer with one repeated byte, 0x11, 0x22 or 0x44 by width, and the string
// reads store the same bytes. One expected buffer therefore serves both paths.
UINT8 CpuIoRead8(UINT16) {
  gCpu.Calls.push_back("in8");
  return 0x11;
}
UINT16 CpuIoRead16(UINT16) {
  gCpu.Calls.push_back("in16");
  return 0x2222;
}
UINT32 CpuIoRead32(UINT16) {
  gCpu.Calls.push_back("in32");
  return 0x44444444;
}
VOID CpuIoWrite8(UINT16, UINT8) { gCpu.Calls.push_back("out8"); }
VOID CpuIoWrite16(UINT16, UINT16) { gCpu.Calls.push_back("out16"); }
VOID CpuIoWrite32(UINT16, UINT32) { gCpu.Calls.push_back("out32"); }
VOID CpuIoReadString8(UINT16, UINTN Count, VOID *Buffer) {
  std::memset(Buffer, 0x11, Count);
  gCpu.Calls.push_back("ins8 x" + std::to_string(Count));
}
VOID CpuIoReadString16(UINT16, UINTN Count, VOID *Buffer) {
  // Count is in elements, so the fill is scaled to bytes: one 16-bit element sets 2 bytes.
  std::memset(Buffer, 0x22, Count * 2);
  gCpu.Calls.push_back("ins16 x" + std::to_string(Count));
}
VOID CpuIoReadString32(UINT16, UINTN Count, VOID *Buffer) {
  std::memset(Buffer, 0x44, Count * 4);
  gCpu.Calls.push_back("ins32 x" + std::to_string(Count));
}
VOID CpuIoWriteString8(UINT16, UINTN Count, CONST VOID *) { gCpu.Calls.push_back("outs8 x" + std::to_string(Count)); }
VOID CpuIoWriteString16(UINT16, UINTN Count, CONST VOID *) { gCpu.Calls.push_back("outs16 x" + std::to_string(Count)); }
VOID CpuIoWriteString32(UINT16, UINTN Count, CONST VOID *) { gCpu.Calls.push_back("outs32 x" + std::to_string(Count)); }

// Leaf 0x8000001F answers even when MaxExtendedLeaf is lower, so a decision that skipped the
// maximum check would see SEV support and fail the NoMemoryEncryptionLeaf case.
VOID AsmCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A = 0, C = 0;
  if (Leaf == 1) C = gCpu.Leaf1Ecx;
  if (Leaf == 0x80000000) A = gCpu.MaxExtendedLeaf;
  if (Leaf == 0x8000001F) A = gCpu.MemoryEncryptionEax;
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = 0;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = 0;
}

UINT64 AsmReadMsr64(UINT32 Index) { return Index == 0xC0010131 ? gCpu.SevStatus : 0; }

// Aborting ends the run at once where a real dead loop would hang it.
[[noreturn]] VOID CpuDeadLoop() { std::abort(); }
extern "C" VOID HostCpuAttach(CONST HOST_CPU_BUS *) {}

namespace {

struct SevCase {
  const char *Name;
  UINT32 Leaf1Ecx;
  UINT32 MaxExtendedLeaf;
  UINT32 MemoryEncryptionEax;
  UINT64 SevStatus;
  bool OneAtATime;
};

class IoFifoSevTest : public ::testing::TestWithParam<SevCase> {
 protected:
  void SetUp() override {
    const SevCase &Case = GetParam();
    // The whole object is replaced, so neither registers nor logged calls carry over from the
    // previous case.
    gCpu = FakeCpu{Case.Leaf1Ecx, Case.MaxExtendedLeaf, Case.MemoryEncryptionEax, Case.SevStatus, {}};
  }
};

TEST_P(IoFifoSevTest, ChoosesSingleOrStringInstructions) {
  const bool Single = GetParam().OneAtATime;
  // The answer differs between cases that can run in one process, so a decision cached across them
  // would fail here.
  EXPECT_EQ(IoIsSevWithoutEs(), Single ? TRUE : FALSE);

  UINT8 Buffer[12];
  std::memset(Buffer, 0, sizeof(Buffer));
  gCpu.Calls.clear();
  IoWriteFifo8(0x402, 3, Buffer);
  IoWriteFifo16(0x1F0, 2, Buffer);
  IoWriteFifo32(0xCFC, 1, Buffer);
  // The three reads fill the 12 bytes without a gap: 2 of one byte, 1 of two bytes at offset 2,
  // and 2 of four bytes at offset 4.
  IoReadFifo8(0x60, 2, Buffer);
  IoReadFifo16(0x1F0, 1, Buffer + 2);
  IoReadFifo32(0xCFC, 2, Buffer + 4);
  std::vector<std::string> Expected =
      Single ? std::vector<std::string>{"out8", "out8", "out8", "out16", "out16", "out32",
                                        "in8",  "in8",  "in16", "in32",  "in32"}
             : std::vector<std::string>{"outs8 x3", "outs16 x2", "outs32 x1", "ins8 x2", "ins16 x1", "ins32 x2"};
  EXPECT_EQ(gCpu.Calls, Expected);
  // Both paths fill the buffer with the elements in order.
  const UINT8 Filled[12] = {0x11, 0x11, 0x22, 0x22, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44};
  EXPECT_EQ(std::memcmp(Buffer, Filled, sizeof(Buffer)), 0);
}

// Bit 31 of leaf 1 ECX reports a hypervisor; bit 1 of leaf 0x8000001F EAX reports SEV support.
constexpr UINT32 Hypervisor = 1U << 31;
constexpr UINT32 SevSupported = 1U << 1;

// Each processor expected to use string instructions lacks one condition and keeps the other signs
// of SEV. In the status value bit 0 is SEV and bit 1 is SEV-ES: 0x5 has bit 0 without bit 1 and
// needs single accesses, while 3 has both and does not.
INSTANTIATE_TEST_SUITE_P(
    Processors, IoFifoSevTest,
    ::testing::Values(SevCase{"BareMetal", 0, 0x80000021, SevSupported, 1, false},
                      SevCase{"NoMemoryEncryptionLeaf", Hypervisor, 0x8000001E, SevSupported, 1, false},
                      SevCase{"NoSevSupport", Hypervisor, 0x8000001F, 0, 1, false},
                      SevCase{"SevInactive", Hypervisor, 0x8000001F, SevSupported, 0, false},
                      SevCase{"SevGuest", Hypervisor, 0x8000001F, SevSupported, 1, true},
                      SevCase{"SevGuestWithOtherStatusBits", Hypervisor, 0x80000021, SevSupported | 1, 0x5, true},
                      SevCase{"SevEsGuest", Hypervisor, 0x8000001F, SevSupported, 3, false},
                      SevCase{"EsWithoutSev", Hypervisor, 0x8000001F, SevSupported, 2, false}),
    [](const ::testing::TestParamInfo<SevCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
