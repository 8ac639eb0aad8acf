// Pictures of the frame buffer as PNG files, written with libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace Emulator {

// Writes a Width x Height picture of blt pixels (0x00RRGGBB) as an 8-bit RGB PNG. False and
// Error when Pixels is not Width x Height or the file cannot be written.
bool WritePng(const std::filesystem::path &File, std::span<const uint32_t> Pixels, uint32_t Width, uint32_t Height,
              std::string &Error);

}  // namespace Emulator
