// The fixture of the HII library tests: a host CPU bus that catches assertions, a small
// firmware with the HII test doubles, and the library bound to them.
#pragma once
#include <FakeFirmware.h>
#include <HostCpuFixture.h>
#include <Library/HiiLib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FakeHii.h"

class HiiTest : public ::testing::Test {
 protected:
  explicit HiiTest(bool WithBrowser = true) : Hii(Firmware, WithBrowser) { HiiLibInitialize(); }

  HostCpuFixture Cpu;
  FakeFirmware Firmware;
  FakeHii Hii;
};

inline std::vector<uint8_t> BytesOf(const void *Data, size_t Size) {
  const auto *Begin = static_cast<const uint8_t *>(Data);
  return {Begin, Begin + Size};
}

inline std::vector<uint8_t> ContentOf(const OpCodeHandle *Handle) { return BytesOf(Handle->Buffer, Handle->Position); }
