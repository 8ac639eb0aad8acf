// Whole-file reads of the host files the emulator is pointed at (machine files and the files
// they name, key scripts, SMBIOS dumps, variable data, efivarfs folders, boot images). Each
// caller states the largest file it takes, so that a device, a folder or a huge file is refused
// with a message before anything is read, instead of growing memory until the process aborts.
// Header-only, so libraries without a platform can use it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Emulator {

inline constexpr uint64_t KiB = 1024;
inline constexpr uint64_t MiB = 1024 * KiB;

inline constexpr uint64_t GiB = 1024 * MiB;

// True when Status is that of a regular file of at most Limit bytes; else false and Error says
// which it is not (the limit stated when the file is too large).
inline bool HostFileFits(const struct stat &Status, uint64_t Limit, std::string &Error) {
  if (!S_ISREG(Status.st_mode)) {
    Error = S_ISDIR(Status.st_mode) ? "a folder, not a file" : "not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(Status.st_size) > Limit) {
    Error = std::to_string(Status.st_size) + " bytes, larger than the limit of " + std::to_string(Limit) + " bytes";
    return false;
  }
  return true;
}

// The check of ReadHostFile without the read, for a file that is read later: false and Error
// (without the file name) when File cannot be found, is not a regular file or is larger than
// Limit bytes.
inline bool CheckHostFile(const std::filesystem::path &File, uint64_t Limit, std::string &Error) {
  struct stat Status {};
  if (::stat(File.c_str(), &Status) != 0) {
    Error = std::strerror(errno);
    return false;
  }
  return HostFileFits(Status, Limit, Error);
}

// Reads File into Bytes. False and Error (the problem, without the file name; the limit stated
// when the file is too large) when it is not a regular file, is larger than Limit bytes or
// cannot be read.
inline bool ReadHostFile(const std::filesystem::path &File, uint64_t Limit, std::vector<uint8_t> &Bytes,
                         std::string &Error) {
  const int Descriptor = ::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (Descriptor < 0) {
    Error = std::strerror(errno);
    return false;
  }
  struct stat Status {};
  if (::fstat(Descriptor, &Status) != 0) {
    Error = std::strerror(errno);
    ::close(Descriptor);
    return false;
  }
  if (!HostFileFits(Status, Limit, Error)) {
    ::close(Descriptor);
    return false;
  }
  Bytes.resize(static_cast<size_t>(Status.st_size));
  size_t Read = 0;
  while (Read < Bytes.size()) {
    const ssize_t Count = ::read(Descriptor, Bytes.data() + Read, Bytes.size() - Read);
    if (Count < 0 && errno == EINTR) continue;
    if (Count < 0) {
      Error = std::strerror(errno);
      ::close(Descriptor);
      return false;
    }
    if (Count == 0) break;  // the file shrank while it was read: what is there is the file
    Read += static_cast<size_t>(Count);
  }
  Bytes.resize(Read);
  ::close(Descriptor);
  return true;
}

inline bool ReadHostText(const std::filesystem::path &File, uint64_t Limit, std::string &Text, std::string &Error) {
  std::vector<uint8_t> Bytes;
  if (!ReadHostFile(File, Limit, Bytes, Error)) return false;
  Text.assign(Bytes.begin(), Bytes.end());
  return true;
}

}  // namespace Emulator
