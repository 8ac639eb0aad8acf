// The PE32+ image loader of the emulator: it checks an image file's headers, maps the image into
// page memory of the platform at its section RVAs, applies its base relocations and hands the
// core an entry point to call with the UEFI calling convention. The privileged instructions the
// image executes fault in a host process; PeTraps serves them.
#pragma once

#include "PeLayout.h"
#include "Platform.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Emulator {

// The loader for the platform's LoadImage: recognises files that start with "MZ".
std::unique_ptr<ImageLoader> MakePeLoader();

// Where Address lies in the loaded PE images of Machine, as "Name .section+0xOFFSET"; empty when
// it is in none of them.
std::string DescribePeAddress(Platform &Machine, uint64_t Address);

// Where Address lies in the pages of a PE image of Machine that has been unloaded, as
// "Name (unloaded) .section+0xOFFSET"; empty when it is in none of them. Unloaded pages are
// no memory any more: touching them faults, and the fault report names the image.
std::string DescribeUnloadedPeAddress(Platform &Machine, uint64_t Address);

// The public symbols of a linker map file (the "Publics by Value" table: address, name, the
// address with the preferred load address added, object), as RVAs in ascending order. Lines that
// do not parse are skipped; at most MaximumMapSymbols are kept.
inline constexpr size_t MaximumMapSymbols = 100000;
std::vector<LoadedCode::Symbol> ReadPeMapFile(std::string_view Text);

// Installs the process's handlers of the faults that privileged instructions and bad accesses
// in PE image code raise (once per process; later calls do nothing).
void InstallPeTraps();

}  // namespace Emulator
