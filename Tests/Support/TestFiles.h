// File helpers of the host tests: a scratch folder that removes itself, and whole files read
// into bytes or text and written from bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace TestSupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string Template = (std::filesystem::temp_directory_path() / "emu-test-XXXXXX").string();
    mPath = ::mkdtemp(Template.data());
  }
  ~TemporaryFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(mPath, Ignored);
  }
  TemporaryFolder(const TemporaryFolder &) = delete;
  TemporaryFolder &operator=(const TemporaryFolder &) = delete;
  const std::filesystem::path &Path() const { return mPath; }

 private:
  std::filesystem::path mPath;
};

// The bytes of File; empty when it cannot be read.
inline std::vector<uint8_t> ReadFile(const std::filesystem::path &File) {
  std::ifstream In(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The bytes of File as text; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path &File) {
  auto Bytes = ReadFile(File);
  return std::string(Bytes.begin(), Bytes.end());
}

inline void WriteFile(const std::filesystem::path &File, const std::vector<uint8_t> &Image) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Image.data()), static_cast<std::streamsize>(Image.size()));
}

inline void WriteText(const std::filesystem::path &File, std::string_view Text) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
}

}  // namespace TestSupport
