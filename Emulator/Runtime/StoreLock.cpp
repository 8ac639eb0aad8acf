// The store file's advisory lock (flock on "<store>.lock").
#include "Runtime/StoreLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Emulator {

namespace {

// Who holds the lock, as the holder wrote it ("1234 emu run"), printable and short.
std::string Holder(int Descriptor) {
  char Text[128];
  ssize_t Count = ::pread(Descriptor, Text, sizeof Text - 1, 0);
  std::string Shown;
  for (ssize_t Index = 0; Index < Count && Text[Index] != '\n'; ++Index) {
    auto Character = static_cast<unsigned char>(Text[Index]);
    Shown.push_back(Character >= 0x20 && Character < 0x7F ? static_cast<char>(Character) : '?');
  }
  const size_t Space = Shown.find(' ');
  if (Shown.empty() || Space == std::string::npos) {
    return "another process";
  }
  return "process " + Shown.substr(0, Space) + " (" + Shown.substr(Space + 1) + ")";
}

}  // namespace

std::unique_ptr<StoreLock> StoreLock::Acquire(const std::filesystem::path &File, const std::string &Purpose, int WaitMs,
                                              std::string &Error, bool &Unavailable) {
  Unavailable = false;
  std::filesystem::path LockFile = File;
  LockFile += ".lock";
  int Descriptor = ::open(LockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (Descriptor < 0) {
    Error = "cannot lock the store file " + File.string() + ": " + LockFile.string() + ": " + std::strerror(errno);
    Unavailable = true;
    return nullptr;
  }
  for (int Waited = 0;; Waited += 10) {
    if (::flock(Descriptor, LOCK_EX | LOCK_NB) == 0) {
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      Error = "cannot lock the store file " + File.string() + ": " + std::strerror(errno);
      ::close(Descriptor);
      Unavailable = true;
      return nullptr;
    }
    if (Waited >= WaitMs) {
      Error = "the store file " + File.string() + " is in use by " + Holder(Descriptor) + "; it is left as it is";
      ::close(Descriptor);
      return nullptr;
    }
    ::usleep(10000);
  }
  const std::string Text = std::to_string(::getpid()) + " " + Purpose + "\n";
  // Should this fail, the lock holds all the same; only the holder's name is missing for others.
  const bool Named = ::ftruncate(Descriptor, 0) == 0 && ::pwrite(Descriptor, Text.data(), Text.size(), 0) >= 0;
  static_cast<void>(Named);
  return std::unique_ptr<StoreLock>(new StoreLock(Descriptor));
}

StoreLock::~StoreLock() {
  // The holder's line goes before the lock, so a later refusal never names a process that has
  // let go; closing the file releases the lock.
  const bool Cleared = ::ftruncate(mDescriptor, 0) == 0;
  static_cast<void>(Cleared);
  ::close(mDescriptor);
}

}  // namespace Emulator
