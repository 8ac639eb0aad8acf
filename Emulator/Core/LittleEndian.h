// Little-endian stores into a byte vector, for the images the emulator writes (store files,
// exported HII package lists). Header-only, so libraries without a platform can use it.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <iterator>
#include <vector>

namespace Emulator::LittleEndian {

inline void PutU16(std::vector<uint8_t> &Out, uint16_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}

inline void PutU32(std::vector<uint8_t> &Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
  }
}

inline void PutU64(std::vector<uint8_t> &Out, uint64_t Value) {
  for (int Shift = 0; Shift < 64; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
  }
}

// The 16 bytes of a GUID as it lies in memory: Data1 to Data3 little endian, then Data4.
inline void PutGuid(std::vector<uint8_t> &Out, const EFI_GUID &Guid) {
  PutU32(Out, Guid.Data1);
  PutU16(Out, Guid.Data2);
  PutU16(Out, Guid.Data3);
  Out.insert(Out.end(), std::begin(Guid.Data4), std::end(Guid.Data4));
}

}  // namespace Emulator::LittleEndian
