// libFuzzer target: the SMBIOS dump and table readers on arbitrary bytes. The first byte picks
// the reader (dump file, or bare table); with it, the sample machine's dump is mutated too. Every
// structure kept must have a header, lie inside the input, and end in a closed string set, and
// a dump written from what was read must read back to the same structures.
#include "Smbios/Smbios.h"

#include <cstdlib>
#include <cstring>

namespace {

void CheckRecords(const Emulator::SmbiosTables &Tables, size_t InputSize) {
  size_t Total = 0;
  for (const Emulator::SmbiosRecord &Record : Tables.Records) {
    const auto &Bytes = Record.Bytes;
    if (Bytes.size() < 6 || Bytes[1] < 4 || Bytes[1] + 2u > Bytes.size()) std::abort();
    if (Bytes[Bytes.size() - 1] != 0 || Bytes[Bytes.size() - 2] != 0) std::abort();
    Total += Bytes.size();
  }
  if (Total > InputSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  const std::span<const uint8_t> Input(Data + 1, Size - 1);
  if (Data[0] & 1) {
    std::string Error;
    auto Tables = Emulator::ParseSmbiosDump(Input, Error);
    if (!Tables) {
      if (Error.empty()) std::abort();
      return 0;
    }
    CheckRecords(*Tables, Input.size());
    auto Again = Emulator::ParseSmbiosDump(Emulator::WriteSmbiosDump(*Tables), Error);
    if (!Again || Again->Records.size() != Tables->Records.size()) std::abort();
    for (size_t Index = 0; Index < Tables->Records.size(); Index++) {
      if (Again->Records[Index].Bytes != Tables->Records[Index].Bytes) std::abort();
    }
  } else {
    CheckRecords(Emulator::ParseSmbiosTable(Input), Input.size());
  }
  return 0;
}
