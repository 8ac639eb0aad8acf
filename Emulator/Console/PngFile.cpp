// Pictures of the frame buffer; see PngFile.h.
#include "Console/PngFile.h"

#include <png.h>

#include <vector>

namespace Emulator {

// Repacks the 32-bit pixels into rows of three bytes each and hands them to libpng, which creates
// the file; problems come back as text in Error.
bool WritePng(const std::filesystem::path &File, std::span<const uint32_t> Pixels, uint32_t Width, uint32_t Height,
              std::string &Error) {
  // Widening Width first keeps the product from wrapping at 32 bits.
  if (Width == 0 || Height == 0 || Pixels.size() != size_t(Width) * Height) {
    Error = "the picture is empty or not " + std::to_string(Width) + "x" + std::to_string(Height);
    return false;
  }
  std::vector<uint8_t> Rgb(Pixels.size() * 3);
  for (size_t Index = 0; Index < Pixels.size(); Index++) {
    // 0x00112233 is stored as the bytes 11, 22, 33.
    Rgb[3 * Index] = uint8_t(Pixels[Index] >> 16);
    Rgb[3 * Index + 1] = uint8_t(Pixels[Index] >> 8);
    Rgb[3 * Index + 2] = uint8_t(Pixels[Index]);
  }
  // libpng's simplified interface reports errors in the image record instead of jumping out.
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  Image.width = Width;
  Image.height = Height;
  Image.format = PNG_FORMAT_RGB;
  const std::string Path = File.string();
  // A row stride of 0 tells libpng that the rows follow each other without padding.
  if (png_image_write_to_file(&Image, Path.c_str(), 0, Rgb.data(), 0, nullptr) == 0) {
    Error = std::string("cannot write ") + Path + ": " + Image.message;
    png_image_free(&Image);
    return false;
  }
  return true;
}

}  // namespace Emulator
